#include "MessageBoxPrompt.h"
#include "Mnemonics.h"
#include "PlainTexts.h"
#include "TextRoom.h"
#include "WindowKeys.h"
#include "ProgramStart.h"
#include "Prompt.h"
#include "Pump.h"
#include "ViewerStart.h"
#include "frmLanguage.h"
#include "frmProgress.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char **argv)
{
    // Before the application object: the session bus asked, within a bound.
    vesk::beforeApplication("OvViewer", argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OvViewer"));
    // Before any window or socket: no proxy asked for, the threads the window
    // needs made; a start that cannot have them ends here, saying why.
    vesk::prepareProgram();
    vesk::prompt::setProgramTitle(QStringLiteral("OvViewer"));
    MessageBoxPrompt prompt;
    vesk::prompt::setHandler(&prompt);
    frmProgress::Install();
    vesk::ui::InstallMnemonics();
    vesk::ui::InstallTextRoom();
    vesk::ui::InstallWindowKeys();
    vesk::ui::InstallPlainTexts();
    vesk::setPump([] { QCoreApplication::processEvents(); });

    int code = 1;
    {
        frmLanguage language;
        if (ovviewer::StartViewer(QCoreApplication::arguments().mid(1),
                                  QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(), language))
            code = app.exec();
    }
    vesk::prompt::setHandler(nullptr);
    return code;
}
