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
    // Queued: in automatic mode the window may close before the event loop runs.
    QObject::connect(
        w, &frmTelnet::closed, QCoreApplication::instance(),
        [w] { QCoreApplication::exit(w->SessionRan || !Options.AutoMode ? 0 : 1); }, Qt::QueuedConnection);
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
