// The connection window while Ping or Connect waits for a name behind a name
// server that never answers, and meanwhile its close box (through the window
// manager), Escape or the program's quit: the viewer lives, the window closes
// once the handler has returned, and no box is left open. Under Xvfb with
// openbox.
#include "BusyLoops.h"
#include "HangGuard.h"
#include "HeldLookUpPing.h"
#include "MessageBoxPrompt.h"
#include "NetNamespace.h"
#include "Pump.h"
#include "Settings.h"
#include "ViewerStart.h"
#include "WindowKeys.h"
#include "XSession.h"
#include "frmTelnet.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <optional>

// Last: Xlib's macros would clash with the headers above.
#include "XClose.h"

using namespace ovviewer;

class tst_ViewerWaitingX : public QObject {
    Q_OBJECT
    QString m_missing;
    QTemporaryDir m_dir;
    MessageBoxPrompt m_boxes;
    bool m_ready = false;
    std::optional<vesk::test::BusyLoops> m_busy; // beside the held look-ups

    QString resolverConf() const { return m_dir.filePath(QStringLiteral("resolv.conf")); }
    // The resolver reads its configuration again once the file changes.
    bool setResolverOptions(const QByteArray &options)
    {
        QFile f(resolverConf());
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && f.write("nameserver 127.0.0.53\noptions " + options + "\n") > 0;
    }

    // The connection window, shown, with the name typed in; null when it
    // was not shown.
    static QPointer<frmTelnet> shownOn(const QString &name)
    {
        QPointer<frmTelnet> w = OpenConnectionWindow();
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return nullptr;
        w->cbxIP->setEditText(name);
        return w;
    }
    // The window, if still there, closed at the end of the row.
    static auto closedAtEnd(QPointer<frmTelnet> &w)
    {
        return qScopeGuard([&w] {
            if (w)
                w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }

public:
    explicit tst_ViewerWaitingX(QString missing) : m_missing(std::move(missing)) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        if (!vesk::test::useOwnResolverConf(resolverConf(),
                                            "nameserver 127.0.0.53\noptions timeout:2 attempts:1\n"))
            QSKIP("no resolver configuration of the test's own");
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        Settings.OvViewerUseDB = 0;
        vesk::prompt::setHandler(&m_boxes);
        vesk::setPump([] { QCoreApplication::processEvents(); });
        m_ready = true;
    }
    void cleanupTestCase()
    {
        m_busy.reset();
        if (!m_ready)
            return;
        vesk::test::dropOwnResolverConf();
        vesk::prompt::setHandler(nullptr);
        vesk::setPump({});
    }

    void table_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<QString>("event");
        // Connect disables the whole window while it pings: no key reaches it.
        for (const bool connect : {false, true})
            for (const char *e : {"close box", "escape", "quit"})
                if (!connect || QLatin1String(e) != QLatin1String("escape"))
                    QTest::addRow("%s, %s", connect ? "connect" : "ping", e) << connect << QString::fromLatin1(e);
    }
    void table()
    {
        QFETCH(bool, connect);
        QFETCH(QString, event);
        QUdpSocket silent; // bound, never answered
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        QPointer<frmTelnet> w = OpenConnectionWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // A name of the row's own: a look-up of an earlier row may still run.
        static int row = 0;
        w->cbxIP->setEditText(QStringLiteral("row%1.lab").arg(++row));
        QPushButton *button = connect ? w->cmdConnect : w->cmdPing;
        QVERIFY(button->isEnabled());
        const auto closeAll = qScopeGuard([&] {
            if (w)
                w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });

        QStringList boxes;
        QTimer boxWatch;
        boxWatch.setInterval(20);
        QObject::connect(&boxWatch, &QTimer::timeout, &boxWatch, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                    boxes << box->text();
                    box->reject();
                }
        });
        boxWatch.start();
        bool during = false, returned = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            if (returned || during || !w || !silent.hasPendingDatagrams())
                return;
            during = true;
            if (event == QLatin1String("close box"))
                QVERIFY(vesk::test::closeThroughWindowManager(w->winId()));
            else if (event == QLatin1String("escape"))
                QTest::keyClick(w, Qt::Key_Escape);
            else
                QCoreApplication::quit();
        });
        probe.start();
        {
            vesk::test::HangGuard guard("the connection window's waiting handler", 120000);
            QTimer::singleShot(0, qApp, [&] {
                button->click();
                returned = true;
            });
            if (event == QLatin1String("quit")) {
                // As the viewer runs: its quit ends the application's loop,
                // once the handler has returned.
                QCoreApplication::exec();
                QVERIFY(returned);
            }
            QTRY_VERIFY_WITH_TIMEOUT(returned, 60000);
        }
        probe.stop();
        QVERIFY2(during, "the event came after the wait");
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QStringLiteral(" | "))));
    }

    // Ping on a name whose look-up the name server holds, on a loaded
    // machine, then the close box: the close is read while the look-up is
    // still held, and the window goes. The Ping comes as the user's click
    // (through the X server) or as a queued call; each row is one try.
    void closeReadDuringHeldLookUp_data()
    {
        QTest::addColumn<bool>("xClick");
        for (int i = 1; i <= 20; ++i)
            for (const bool x : {true, false})
                QTest::addRow("%s %02d", x ? "click" : "queued", i) << x;
    }
    void closeReadDuringHeldLookUp()
    {
        QFETCH(bool, xClick);
        if (!m_busy)
            QVERIFY(m_busy.emplace().start());
        QVERIFY(setResolverOptions("timeout:30 attempts:1"));
        const auto shortTries = qScopeGuard([this] { setResolverOptions("timeout:2 attempts:1"); });
        QUdpSocket silent; // bound, never answered: each try is held
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        static int row = 0;
        QPointer<frmTelnet> w = shownOn(QStringLiteral("held%1.lab").arg(++row));
        QVERIFY(w);
        QVERIFY(!vesk::test::managedFrame(w->winId()).isEmpty());
        const auto closeAll = closedAtEnd(w);
        vesk::test::HeldLookUpPing<frmTelnet> ping(w, silent);
        ping.onRound = [&] {
            if (!w && ping.returned)
                QCoreApplication::exit();
        };
        vesk::test::HangGuard guard("the connection window's Ping on a held look-up", 240000);
        QVERIFY(ping.click(xClick));
        // As the viewer runs. Its window's close asks it to exit (an earlier
        // row's may still be queued): run it again until the window is gone.
        while (w || !ping.returned)
            QCoreApplication::exec();
        QVERIFY(ping.sent && ping.closeSent);
        QVERIFY2(ping.heldAtEnd, "the close was read only once the look-up had ended");
        QVERIFY(!w);
        QVERIFY2(ping.boxes.isEmpty(), qPrintable(ping.boxes.join(QStringLiteral(" | "))));
    }

    // No thread can be started for the Ping's look-up (a process limit
    // reached on a loaded machine): the window stays alive meanwhile, its
    // close box ends the wait and the window, and the look-up never runs on
    // the window's thread (the name server would then have been asked).
    void closeWhileNoThreadForTheLookUp_data()
    {
        QTest::addColumn<bool>("xClick");
        QTest::addRow("click") << true;
        QTest::addRow("queued") << false;
    }
    void closeWhileNoThreadForTheLookUp()
    {
        QFETCH(bool, xClick);
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        QVERIFY(setResolverOptions("timeout:30 attempts:1"));
        const auto shortTries = qScopeGuard([this] { setResolverOptions("timeout:2 attempts:1"); });
        QUdpSocket silent; // bound, never answered
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        static int row = 0;
        QPointer<frmTelnet> w = shownOn(QStringLiteral("nothread%1.lab").arg(++row));
        QVERIFY(w);
        const auto closeAll = closedAtEnd(w);
        vesk::test::HeldLookUpPing<frmTelnet> ping(w, silent);
        ping.limitThreadsOnEntry();
        ping.onRound = [&] {
            if (ping.returned)
                QCoreApplication::exit();
        };
        {
            vesk::test::HangGuard guard("the connection window's Ping with no thread for its look-up", 240000);
            QVERIFY(ping.click(xClick));
            while (!ping.returned)
                QCoreApplication::exec();
        }
        ping.liftLimit();
        QVERIFY2(ping.noThreadFault().isEmpty(), qPrintable(ping.noThreadFault()));
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        QVERIFY2(ping.boxes.isEmpty(), qPrintable(ping.boxes.join(QStringLiteral(" | "))));
    }

    // No thread can be had for the Ping's look-up until the look-up gives
    // up: the box names the missing thread, not a name that did not
    // resolve, since the name was never asked.
    void noThreadForTheLookUpIsNamed()
    {
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        QUdpSocket silent; // bound, never answered
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        QPointer<frmTelnet> w = shownOn(QStringLiteral("unasked.lab"));
        QVERIFY(w);
        const auto closeAll = closedAtEnd(w);
        vesk::test::HeldLookUpPing<frmTelnet> ping(w, silent);
        vesk::test::ThreadLimit limit;
        bool limited = false;
        ping.onEnter = [&] { limited = limit.start(); };
        ping.onRound = [&] {
            if (ping.returned && !ping.boxes.isEmpty())
                QCoreApplication::exit();
        };
        {
            vesk::test::HangGuard guard("the connection window's Ping that found no thread", 240000);
            QVERIFY(ping.click(false));
            while (!ping.returned || ping.boxes.isEmpty())
                QCoreApplication::exec();
        }
        limit.lift();
        QVERIFY(limited);
        QVERIFY(!silent.hasPendingDatagrams()); // never asked
        QCOMPARE(ping.boxes, QStringList{QStringLiteral("unasked.lab: not looked up: no thread could be started for "
                                                        "the look-up (the system's task limit is reached)")});
        QVERIFY(w && w->isVisible());
    }
};

int main(int argc, char **argv)
{
    vesk::test::enterPrivateNetns(argc, argv);
    vesk::test::XSession x;
    QApplication app(argc, argv);
    vesk::ui::InstallWindowKeys(); // as the viewer's main() does
    tst_ViewerWaitingX t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_viewer_waiting_x.moc"
