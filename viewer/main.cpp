#include <QApplication>
#include "MessageBoxPrompt.h"
#include "Prompt.h"
#include "Pump.h"
#include "frmProgress.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OvViewer"));
    MessageBoxPrompt prompt;
    vesk::prompt::setHandler(&prompt);
    frmProgress::Install();
    vesk::setPump([] { QCoreApplication::processEvents(); });
    vesk::prompt::setHandler(nullptr);
    return 0;
}
