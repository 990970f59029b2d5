/*
 * Both functions scan the application's top-level widgets afresh on each call, so no pointer to
 * the window is kept.
 */
#include "MainWindowLink.h"
#include <QApplication>
#include <QWidget>

namespace mMainLink {

void CallMain(const char *method, bool enable)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QLatin1String("frmMain"))
            continue;
        // indexOfMethod needs the full signature, "DisableMain()", while invokeMethod takes the
        // bare name; enable then goes unused.
        if (w->metaObject()->indexOfMethod(QByteArray(method) + "()") >= 0)
            QMetaObject::invokeMethod(w, method);
        else
            w->setEnabled(enable);
    }
}

void TakeMainIcon(QWidget *dialog)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain"))
            dialog->setWindowIcon(w->windowIcon());
}
}
