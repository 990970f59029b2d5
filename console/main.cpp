#include "EntryPoints.h"
#include "MessageBoxPrompt.h"
#include "PlainTexts.h"
#include "ProgramStart.h"
#include "Prompt.h"
#include "Pump.h"
#include "frmLanguage.h"
#include "frmHelp.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "frmSplash.h"
#include <QApplication>
#include <QEventLoopLocker>
#include <memory>

namespace {
// Held from the language choice until the main window is shown: between the
// splash, the password prompt and the main window no window is visible for
// a moment, and the program must not end then.
std::unique_ptr<QEventLoopLocker> g_handingOver;

// After the password step: the main window's load, then the window itself.
void ShowMain(bool goOn, const QIcon &icon)
{
    if (!goOn) {
        g_handingOver.reset();
        QCoreApplication::exit(1);
        return;
    }
    auto *main = new frmMain;
    main->setAttribute(Qt::WA_DeleteOnClose);
    if (!icon.isNull())
        main->setWindowIcon(icon);
    main->ShowStartingHelp = [main] { frmHelp::DispHelp(main); };
    // The runner's outputs to the viewer, the DHCP listener's arrival handler.
    EntryPoints::InstallWindows(main);
    if (!main->Form_Load()) {
        delete main;
        g_handingOver.reset();
        QCoreApplication::exit(1);
        return;
    }
    main->show();
    // From now on the console ends with its main window.
    g_handingOver.reset();
}
}

int main(int argc, char **argv)
{
    // Before the application object: the session bus asked, within a bound.
    vesk::beforeApplication("Vesk", argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    // Before any window or socket: no proxy asked for, the threads the window
    // needs made; a start that cannot have them ends here, saying why.
    vesk::prepareProgram();
    MessageBoxPrompt prompt;
    vesk::prompt::setHandler(&prompt);
    frmProgress::Install();
    vesk::ui::InstallPlainTexts();
    vesk::setPump([] { QCoreApplication::processEvents(); });

    frmLanguage language;
    QObject::connect(&language, &frmLanguage::handOver, &language, [](const QIcon &icon) {
        g_handingOver = std::make_unique<QEventLoopLocker>();
        frmSplash::ShowSplash(icon, &ShowMain);
    });
    if (language.Form_Load() == frmLanguage::LoadResult::Ended)
        return 1;
    const int code = app.exec();
    g_handingOver.reset();
    vesk::prompt::setHandler(nullptr);
    return code;
}
