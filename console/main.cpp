#include <QApplication>
#include "Pump.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    vesk::setPump([] { QCoreApplication::processEvents(); });
    return 0;
}
