#include "MessageBoxPrompt.h"
#include "Prompt.h"
#include "Pump.h"
#include "frmLanguage.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "frmSplash.h"
#include <QApplication>
#include <QTimer>

namespace {
// After the password step: the main window's load, then the window itself.
void ShowMain(bool goOn, const QIcon &icon)
{
    if (!goOn) {
        QCoreApplication::exit(1);
        return;
    }
    auto *main = new frmMain;
    main->setAttribute(Qt::WA_DeleteOnClose);
    if (!icon.isNull())
        main->setWindowIcon(icon);
    if (!main->Form_Load()) {
        delete main;
        QCoreApplication::exit(1);
        return;
    }
    main->show();
    // From now on the console ends with its main window.
    QApplication::setQuitOnLastWindowClosed(true);
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    // Between the windows of the start-up none is shown for a moment: the
    // program must not end then.
    QApplication::setQuitOnLastWindowClosed(false);
    MessageBoxPrompt prompt;
    vesk::prompt::setHandler(&prompt);
    frmProgress::Install();
    vesk::setPump([] { QCoreApplication::processEvents(); });

    frmLanguage language;
    QObject::connect(&language, &frmLanguage::handOver, &language,
                     [](const QIcon &icon) { frmSplash::ShowSplash(icon, &ShowMain); });
    if (language.Form_Load() == frmLanguage::LoadResult::Ended)
        return 1;
    const int code = app.exec();
    vesk::prompt::setHandler(nullptr);
    return code;
}
