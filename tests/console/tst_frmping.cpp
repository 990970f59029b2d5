// The ping dialog: one address gives a box, several a window whose loop can
// be stopped or closed; the window stays alive until its loop has returned,
// and the caller gets its window back. Real echoes go to a namespace of the
// test's own: a peer that answers and an address nobody holds.
#include "Mnemonics.h"
#include "Inventory.h"
#include "Selection.h"
#include "ConsoleSetup.h"
#include "NetNamespace.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "frmPing.h"
#include "mInterface.h"
#include "mTranslate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using vesk::prompt::Icon;

namespace {
const QString kPeer = QStringLiteral("10.79.0.2");   // answers, in the peer namespace
const QString kSilent = QStringLiteral("10.79.0.3"); // on the link, held by nobody

void processDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
}

class tst_frmPing : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    vesk::test::PeerNamespace m_peer;
    bool m_net = false;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // Scripted echo: address -> answers; what was pinged, in order; an action
    // run while an address is being pinged (as a click arriving then would be).
    QMap<QString, bool> m_alive;
    QStringList m_pinged;
    std::function<void(const QString &)> m_during;

    void scriptPings()
    {
        frmPing::Pinger = [this](const QString &a, QString &label) {
            m_pinged << a;
            label = a;
            if (m_during)
                m_during(a);
            return m_alive.value(a) ? 0 : 11010;
        };
    }
    static QStringList logLines(frmPing *w) { return w->txtStatus->toPlainText().split(QLatin1Char('\n')); }
    bool netReady()
    {
        return m_net;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        vesk::test::useEnglishTexts();
        mInterface::LocalInterfaceIndex = -1;
        if (!vesk::test::inPrivateNetns())
            return;
        vesk::test::PeerNamespace::Veth v;
        v.local = QStringLiteral("vp0");
        v.peer = QStringLiteral("vp1");
        v.localAddresses = QStringList{QStringLiteral("10.79.0.1/24")};
        v.peerAddress = kPeer + QStringLiteral("/24");
        v.peerLoopbackUp = true;
        m_net = m_peer.startVeth(v);
        QVERIFY(m_net);
    }
    void cleanupTestCase()
    {
        if (m_net)
            vesk::test::run({"ip", "link", "del", "vp0"});
    }
    void init()
    {
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_alive.clear();
        m_pinged.clear();
        m_during = nullptr;
        frmPing::Pinger = nullptr;
        vesk::setPump([] { QCoreApplication::processEvents(); });
    }
    void cleanup()
    {
        vesk::setPump({});
        frmPing::Pinger = nullptr;
        if (frmPing *w = frmPing::current()) {
            w->Running = false;
            w->close();
        }
        processDeferredDeletes();
        m_prompt.reset();
    }

    // ---- one address: a box, no window, the caller enabled again ----------
    void oneAddress_data()
    {
        QTest::addColumn<int>("fromWho");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        for (int who : {1, 2, 3}) {
            QTest::addRow("caller %d, answers", who) << who << true << "10.0.0.9: Ping successful"
                                                      << int(Icon::Information);
            QTest::addRow("caller %d, silent", who) << who << false << "10.0.0.9: Device not alive"
                                                     << int(Icon::Critical);
        }
    }
    void oneAddress()
    {
        QFETCH(int, fromWho);
        QFETCH(bool, answers);
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmMain main(inv);
        QWidget command;
        command.setObjectName(fromWho == 3 ? "frmStore" : "frmCommand");
        main.setEnabled(false);
        command.setEnabled(false);
        m_alive["10.0.0.9"] = answers;
        scriptPings();
        // The window stands while its one address is pinged: its Stop and
        // close box end a look-up that hangs.
        m_during = [&](const QString &) {
            QVERIFY(frmPing::current() && frmPing::current()->isVisible() && frmPing::current()->Running);
        };

        frmPing::GoPing(fromWho, QStringList{"10.0.0.9"}, fromWho == 1 ? nullptr : &command);
        QCOMPARE(m_prompt->shown.size(), 1);
        QTEST(m_prompt->shown[0].text, "text");
        QTEST(int(m_prompt->shown[0].icon), "icon");
        QCOMPARE(m_prompt->shown[0].buttons, vesk::prompt::Buttons::Ok);
        QCOMPARE(m_prompt->shown[0].title, QStringLiteral("Vesk"));
        QCOMPARE(main.isEnabled(), fromWho == 1);
        QCOMPARE(command.isEnabled(), fromWho != 1);
        processDeferredDeletes();
        QVERIFY(!frmPing::current());
    }

    // ---- several addresses: the window and its loop -----------------------
    void windowOpensIdle()
    {
        scriptPings();
        frmPing::GoPing(2, QStringList{"a", "b"});
        QPointer<frmPing> w = frmPing::current();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Ping command"));
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdRunStop->text()), QStringLiteral("Start Ping"));
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdClose->text()), QStringLiteral("Close"));
        QVERIFY(w->txtStatus->toPlainText().isEmpty());
        QVERIFY(m_pinged.isEmpty()); // nothing before Start
    }

    void runs_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("starts");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("none") << QStringList{} << 1 << QStringList{"===== Command(s) completed ===="};
        QTest::newRow("mixed") << QStringList{"a", "dead", "b"} << 1
                               << QStringList{"Ping a: OK", "Ping dead: Device not alive", "Ping b: OK",
                                              "===== Command(s) completed ===="};
        QTest::newRow("started twice") << QStringList{"a", "dead"} << 2
                                       << QStringList{"Ping a: OK", "Ping dead: Device not alive",
                                                      "===== Command(s) completed ====", "Ping a: OK",
                                                      "Ping dead: Device not alive",
                                                      "===== Command(s) completed ===="};
    }
    void runs()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, starts);
        m_alive = {{"a", true}, {"b", true}};
        scriptPings();
        QString during;
        m_during = [&](const QString &) {
            // While an address is pinged its line already stands in the log,
            // and the button says Stop.
            during = logLines(frmPing::current()).last() + "|" + frmPing::current()->cmdRunStop->text();
        };
        frmPing::GoPing(1, addresses);
        frmPing *w = frmPing::current();
        for (int i = 0; i < starts; ++i)
            w->cmdRunStop->click();
        QTEST(logLines(w), "log");
        QVERIFY(!w->Running);
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdRunStop->text()), QStringLiteral("Start Ping"));
        if (!addresses.isEmpty())
            QCOMPARE(during, "Ping " + addresses.last() + ": |Stop Ping");
    }

    void stopDuringSecond()
    {
        m_alive = {{"a", true}, {"b", true}, {"c", true}};
        scriptPings();
        frmPing::GoPing(2, QStringList{"a", "b", "c"});
        frmPing *w = frmPing::current();
        m_during = [&](const QString &a) {
            if (a == "b") // the user's click arrives while the echo is out
                QTimer::singleShot(0, w->cmdRunStop, &QPushButton::click);
        };
        w->cmdRunStop->click();
        QCOMPARE(m_pinged, (QStringList{"a", "b"}));
        QCOMPARE(logLines(w), (QStringList{"Ping a: OK", "Ping b: OK", "===== Command(s) aborted by user ===="}));
        QVERIFY(w->isVisible());
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdRunStop->text()), QStringLiteral("Start Ping"));
    }

    // A close during the loop is a request: the window goes before the next
    // address (or after the last one), without a closing line, and is
    // destroyed only once the loop has returned.
    void closeDuringRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QStringList>("pinged");
        for (const char *how : {"Close button", "close box"}) {
            QTest::addRow("%s, first address", how) << how << "a" << QStringList{"a"};
            QTest::addRow("%s, last address", how) << how << "c" << QStringList{"a", "b", "c"};
        }
    }
    void closeDuringRun()
    {
        QFETCH(QString, how);
        QFETCH(QString, at);
        m_alive = {{"a", true}, {"b", true}, {"c", true}};
        scriptPings();
        QWidget caller;
        caller.setObjectName("frmCommand");
        caller.setEnabled(false);
        frmPing::GoPing(2, QStringList{"a", "b", "c"}, &caller);
        QPointer<frmPing> w = frmPing::current();
        QStringList logAtClose;
        bool aliveAfterRequest = false;
        m_during = [&](const QString &a) {
            if (a != at)
                return;
            // The close comes as in a real wait: through the pump.
            bool refused = true;
            QMetaObject::invokeMethod(
                w, [&] { how == "Close button" ? w->cmdClose->click() : void(refused = !w->close()); },
                Qt::QueuedConnection);
            vesk::pauseFor(0);
            QVERIFY(refused); // refused while the loop runs
            aliveAfterRequest = w && w->isVisible() && vesk::WaitScope::closing(w);
            logAtClose = logLines(w);
        };
        w->cmdRunStop->click();
        QVERIFY(aliveAfterRequest);
        QTEST(m_pinged, "pinged");
        QVERIFY(!logAtClose.join('\n').contains("====="));
        // Gone from the screen, still an object until the loop's caller is back
        // in the event loop; the caller has its window again.
        QVERIFY(w);
        QVERIFY(!w->isVisible());
        QVERIFY(caller.isEnabled());
        processDeferredDeletes();
        QVERIFY(!w);
    }

    void closeWhenIdle()
    {
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmMain main(inv);
        main.setEnabled(false);
        scriptPings();
        frmPing::GoPing(1, QStringList{"a", "b"});
        QPointer<frmPing> w = frmPing::current();
        QVERIFY(w->close());
        QVERIFY(main.isEnabled());
        processDeferredDeletes();
        QVERIFY(!w);
    }

    // The addresses are taken when the run starts: the main window may
    // rebuild its list while the loop runs.
    void mainWindowList()
    {
        PingList = QStringList{QString(), "a", "b"};
        PingCount = 2;
        m_alive = {{"a", true}};
        scriptPings();
        m_during = [&](const QString &) { PingList = QStringList{QString()}; PingCount = 0; };
        frmPing::GoPing(1);
        frmPing *w = frmPing::current();
        w->cmdRunStop->click();
        QCOMPARE(m_pinged, (QStringList{"a", "b"}));
        PingList = QStringList{QString()};
        PingCount = 0;
    }

    // ---- real echoes in the test's own namespace ---------------------------
    void realOneAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("loopback") << "127.0.0.1" << "127.0.0.1: Ping successful";
        QTest::newRow("peer") << kPeer << kPeer + ": Ping successful";
        QTest::newRow("padded peer") << "010.079.000.002" << "010.079.000.002: Ping successful";
        QTest::newRow("nobody") << kSilent << kSilent + ": Device not alive";
        QTest::newRow("unresolved name") << "no-such-terminal.invalid"
                                         << "no-such-terminal.invalid (unresolved): Device not alive";
    }
    void realOneAddress()
    {
        if (!netReady())
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(QString, address);
        QWidget caller;
        caller.setObjectName("frmStore");
        caller.setEnabled(false);
        frmPing::GoPing(3, QStringList{address}, &caller);
        QCOMPARE(m_prompt->messages().size(), 1);
        QTEST(m_prompt->messages().first(), "text");
        QVERIFY(caller.isEnabled());
    }

    // The window keeps handling events while the loop waits for echoes, and
    // a close through the close box ends the loop before the next address.
    void realRunStaysResponsive()
    {
        if (!netReady())
            QSKIP("needs a network namespace of its own (root)");
        QWidget caller;
        caller.setObjectName("frmCommand");
        caller.setEnabled(false);
        frmPing::GoPing(2, QStringList{kPeer, kSilent, "127.0.0.1"}, &caller);
        QPointer<frmPing> w = frmPing::current();
        // Stop pressed while the silent address is waited for (its line is
        // in the log): the window's events run between the echoes, not only
        // at the end, and the Stop is handled before the next address.
        const QString silentLine = "Ping " + kSilent + ": ";
        bool stopped = false;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] {
            if (!stopped && w && w->Running && logLines(w).last() == silentLine) {
                stopped = true;
                w->cmdRunStop->click();
            }
        });
        tick.start(10);
        w->cmdRunStop->click();
        tick.stop();
        QVERIFY(stopped);
        QCOMPARE(logLines(w), (QStringList{"Ping " + kPeer + ": OK", "Ping " + kSilent + ": Device not alive",
                                           "===== Command(s) aborted by user ===="}));
        QVERIFY(w->isVisible() && w->isEnabled());
        QVERIFY(w->close());
        processDeferredDeletes();

        // Close box during the first silent address: refused, then the loop
        // closes the window without pinging the rest.
        bool closed = false, refused = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (!closed && w && w->Running && logLines(w).last() == silentLine) {
                closed = true;
                refused = !w->close();
                refused = refused && w->isVisible();
            }
        });
        frmPing::GoPing(2, QStringList{kSilent, kSilent, kSilent}, &caller);
        w = frmPing::current();
        caller.setEnabled(false);
        closer.start(10);
        w->cmdRunStop->click();
        closer.stop();
        QVERIFY(closed);
        QVERIFY(refused);
        QVERIFY(w && !w->isVisible());
        QCOMPARE(logLines(w), QStringList{"Ping " + kSilent + ": Device not alive"}); // one silent address, not three
        QVERIFY(caller.isEnabled());
        processDeferredDeletes();
        QVERIFY(!w);
    }
};

int main(int argc, char *argv[])
{
    vesk::test::enterPrivateNetns(argc, argv);
    QApplication app(argc, argv);
    tst_frmPing tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_frmping.moc"
