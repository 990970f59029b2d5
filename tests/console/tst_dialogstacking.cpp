// A dialog opened from the main window stays above it under a real window
// manager after a click on the main window: an X server of its own (Xvfb)
// with openbox, the stacking order read from the root window.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmCommand.h"
#include "Selection.h"
#include "XSession.h"
#include "frmMain.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using vesk::test::XSession;
using vesk::test::stacking;


class tst_DialogStacking : public QObject {
    Q_OBJECT
public:
    explicit tst_DialogStacking(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QVERIFY(m_dir.isValid());
        vesk::test::useEnglishTexts();
        Settings.DHCPServer = 0;
    }

    // The command dialog, open over the disabled main window, is still above
    // it after the user clicks the main window.
    void dialogStaysAboveAfterAClick()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        w.setGeometry(40, 60, 900, 640);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        TargetList.clear();
        TargetList.append(QStringLiteral("10.0.0.1"), QStringLiteral("t"), QStringLiteral("02:5E:71:0B:00:01"));
        QPointer<frmCommand> f = frmCommand::PrepareCommand(11);
        QVERIFY(f);
        QVERIFY(QTest::qWaitForWindowExposed(f.data(), 30000));
        QTRY_VERIFY(stacking().contains(f->winId()) && stacking().contains(w.winId()));

        // A point of the main window that the dialog leaves uncovered.
        const QPoint at = w.geometry().topLeft() + QPoint(20, w.height() - 20);
        QVERIFY(!f->frameGeometry().contains(at));
        QProcess click;
        click.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(click.waitForFinished(10000));
        QCOMPARE(click.exitCode(), 0);
        QVERIFY(vesk::test::windowManagerCaughtUp());
        const QList<WId> order = stacking();
        QVERIFY2(order.indexOf(f->winId()) > order.indexOf(w.winId()), "the main window came above its dialog");

        f->Running = false;
        f->close();
        delete f.data();
    }

    // A window nearly as tall as the screen, or taller, opened over the main
    // window: placed by its frame, its title bar never lands above the
    // screen, and one that fits opens whole.
    void tallWindowKeepsItsTitleBarOnScreen_data()
    {
        QTest::addColumn<int>("extra"); // its height past the screen's usable height
        QTest::newRow("fits with its frame") << -60;
        QTest::newRow("taller than the screen") << 100;
    }
    void tallWindowKeepsItsTitleBarOnScreen()
    {
        QFETCH(int, extra);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        w.setGeometry(40, 60, 900, 640);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QVERIFY(vesk::test::managedFrame(w.winId()).isValid()); // framed by the window manager
        const QRect avail = w.screen()->availableGeometry();
        QWidget tall;
        tall.setWindowTitle(QStringLiteral("tall"));
        tall.resize(300, avail.height() + extra);
        tall.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tall, 30000));
        const QRect frame = vesk::test::managedFrame(tall.winId());
        QVERIFY2(frame.isValid(), "the window manager did not frame the window");
        QVERIFY2(frame.top() >= avail.top(), qPrintable(QStringLiteral("frame top %1").arg(frame.top())));
        if (extra < 0)
            QVERIFY2(avail.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                           .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    }

private:
    QString m_missing;
    QTemporaryDir m_dir;
};

int main(int argc, char **argv)
{
    XSession x;
    QApplication app(argc, argv);
    tst_DialogStacking t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_dialogstacking.moc"
