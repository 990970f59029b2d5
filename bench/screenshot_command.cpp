// Saves a picture of the command dialog open over the main window, on a
// small inventory: screenshot_command <file.png>. Run under a virtual X
// server (xvfb-run -a env QT_QPA_PLATFORM=xcb ...) so that the picture is
// the screen as the two windows leave it.
#include "ConsoleBench.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "frmMain.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>

namespace {
void fillSite(Inventory &inv)
{
    const char *const sites[] = {"Head office", "Warehouse", "Branch North"};
    int n = 0;
    for (const char *site : sites) {
        const QString folder = inv.AddFolder(Inventory::RootKey, QString::fromLatin1(site));
        for (int d = 0; d < 8; ++d, ++n)
            inv.AddDevice(folder, QStringLiteral("%1-%2").arg(QString::fromLatin1(site).left(3).toUpper()).arg(d + 1, 2, 10, QLatin1Char('0')),
                          QStringLiteral("192.168.%1.%2").arg(10 + n / 8, 3, 10, QLatin1Char('0')).arg(100 + n, 3, 10, QLatin1Char('0')),
                          QStringLiteral("02:5E:71:0B:00:%1").arg(n + 16, 2, 16, QLatin1Char('0')).toUpper(),
                          QStringLiteral("1/QJ2.%1").arg(10 + n % 3), d % 3 == 0 ? QStringLiteral("desk %1").arg(n + 1) : QString());
    }
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot_command <file.png>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    vesk::bench::UseSite(dir, fillSite);
    ScriptedPrompt prompt; // no box waits for an answer

    frmMain *m = vesk::bench::StartConsole();
    m->setGeometry(40, 40, 1180, 720);
    m->show();
    QTest::qWait(200);
    // The devices of one folder, as a click on it targets them.
    QTreeWidgetItem *site = m->tvNet()->topLevelItem(0)->child(0);
    QTest::mouseClick(m->tvNet()->viewport(), Qt::LeftButton, {}, m->tvNet()->visualItemRect(site).center());
    m->RunTerminalCommand(0);
    QTest::qWait(500);
    QRect area = m->frameGeometry();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != m && w->isVisible() && w->objectName() == QLatin1String("frmCommand"))
            area = area.united(w->frameGeometry());
    const QPixmap shot = m->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull() || !shot.save(out)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(out));
        return 1;
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != m && w->objectName() == QLatin1String("frmCommand"))
            w->hide();
    vesk::bench::EndConsole(m);
    return 0;
}
