#include "MessageBoxPrompt.h"
#include "Prompt.h"
#include "Pump.h"
#include "frmLanguage.h"
#include "frmProgress.h"
#include <QApplication>
#include <QTimer>

namespace {
// Where the splash window takes over the start-up chain once it exists; until
// then the console ends cleanly once the language is settled.
void ShowSplash(const QIcon &)
{
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    MessageBoxPrompt prompt;
    vesk::prompt::setHandler(&prompt);
    frmProgress::Install();
    vesk::setPump([] { QCoreApplication::processEvents(); });

    frmLanguage language;
    QObject::connect(&language, &frmLanguage::handOver, &ShowSplash);
    if (language.Form_Load() == frmLanguage::LoadResult::Ended)
        return 1;
    const int code = app.exec();
    vesk::prompt::setHandler(nullptr);
    return code;
}
