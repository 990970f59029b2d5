#include "ViewerStart.h"

#include "CommandLine.h"
#include "Prompt.h"
#include "frmLanguage.h"
#include "frmTelnet.h"

#include <QCoreApplication>

namespace ovviewer {

frmTelnet *OpenConnectionWindow()
{
    auto *w = new frmTelnet;
    w->setAttribute(Qt::WA_DeleteOnClose);
    // The exit code is read while the window still exists (it is deleted
    // once closed); the exit itself is queued, since in automatic mode the
    // window may close before the event loop runs.
    QObject::connect(w, &frmTelnet::closed, QCoreApplication::instance(), [w] {
        const int code = w->SessionRan || !Options.AutoMode ? 0 : 1;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    });
    w->InitBox();
    return w;
}

bool StartViewer(const QStringList &words, const QString &programName, frmLanguage &language)
{
    if (!ParseCommandLine(words)) {
        vesk::prompt::info(UsageText(programName));
        return false;
    }
    QObject::connect(&language, &frmLanguage::handOver, &language, [](const QIcon &icon) {
        frmTelnet *w = OpenConnectionWindow();
        if (!icon.isNull())
            w->setWindowIcon(icon);
    });
    return language.Form_Load() != frmLanguage::LoadResult::Ended;
}
}
