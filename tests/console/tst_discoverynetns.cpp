// Discovery and refresh against real peers in network namespaces the test
// makes: the system's SNMP agent on several addresses of a peer namespace
// (the maker's description, a foreign one, one that does not answer our
// community), the fake device for the ping and query fallback, a silent
// routed range, a broadcast over a bridge to two peer namespaces, and names
// from a hosts file of the test's own.
#include "ConsoleSetup.h"
#include "DiscoveryScan.h"
#include "FakeDevice.h"
#include "HangGuard.h"
#include "HostLookup.h"
#include "Inventory.h"
#include "NetNamespace.h"
#include "ScriptedPrompt.h"
#include "Selection.h"
#include "Settings.h"
#include "SnmpAgent.h"
#include "SqlBackend.h"
#include "SqlStore.h"
#include "SysDescrPeers.h"
#include "ThreadLimit.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "frmAddDevice.h"
#include "frmDiscover.h"
#include "frmListDiscover.h"
#include "frmMain.h"
#include "frmPing.h"
#include "frmRefresh.h"
#include "frmSpyScreen.h"
#include "SessionOpener.h"
#include "mCmdRSH.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTimer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QPointer>
#include <QScopeGuard>
#include <QtTest>
#include <memory>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace discovery;
using vesk::test::PeerNamespace;

namespace {

// A stand-in agent inside another namespace, on port 161 of every address:
// it answers each request from its own address (the system's agent answers
// a broadcast request from the broadcast address, which the kernel refuses).
class NsResponder {
public:
    NsResponder(qint64 pid, const QByteArray &answer)
    {
        const QByteArray ns = QStringLiteral("/proc/%1/ns/net").arg(pid).toLatin1();
        const int nsFd = ::open(ns.constData(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            return;
        std::atomic<int> state{0};
        m_thread = std::thread([this, nsFd, answer, &state] {
            const bool in = ::setns(nsFd, CLONE_NEWNET) == 0;
            ::close(nsFd);
            const int s = in ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
            timeval tv{0, 50000};
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(161);
            if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0
                || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                state = -1;
                return;
            }
            state = 1;
            char buf[1500];
            while (!m_stop) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                if (::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) > 0) {
                    ++requests;
                    ::sendto(s, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr *>(&from), len);
                }
            }
            ::close(s);
        });
        for (int i = 0; i < 200 && state == 0; ++i)
            QThread::msleep(10);
        m_ok = state == 1;
    }
    ~NsResponder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool ok() const { return m_ok; }
    std::atomic<int> requests{0};

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_ok = false;
};

QString maker(int n)
{
    return QStringLiteral("ORVA:02:5E:71:0B:77:%1 FW:QJ3.%2").arg(n, 2, 10, QLatin1Char('0')).arg(n);
}

// SNMP only, from the console's address: two tries of half a second each.
class FakeClock : public Clock {
public:
    qint64 t = 0;
    qint64 nowMs() const override { return t; }
};

ScanOptions snmpScan()
{
    ScanOptions o;
    o.requestType = RequestType::OnlySnmp;
    o.attempts = 2;
    o.timeoutMs = 500;
    o.localAddress = QHostAddress(Settings.HostIP);
    return o;
}

// One try of 500 ms, then the device query for an address that is silent.
ScanOptions deviceQueryScan()
{
    ScanOptions o;
    o.attempts = 1;
    o.timeoutMs = 500;
    o.localAddress = QHostAddress(Settings.HostIP);
    return o;
}

// The device at 10.77.0.50, silent to the scan's SNMP, known to the device query.
bool startDeviceAt50(FakeDevice &device)
{
    device.setSender(QStringLiteral("02:5E:71:0B:77:50"), QStringLiteral("QJ5.0"));
    if (!device.start())
        return false;
    Settings.XMLPort = device.port();
    return true;
}

struct Run {
    DiscoveryScan scan;
    QStringList log;
    bool done = false;
    Run()
    {
        QObject::connect(&scan, &DiscoveryScan::logLine, &scan, [this](const QString &l) { log << l; });
        QObject::connect(&scan, &DiscoveryScan::finished, &scan, [this] { done = true; });
    }
    QStringList addresses() const
    {
        QStringList out;
        for (const FoundEntry &e : scan.found())
            out << e.address;
        return out;
    }
};

// A name server that never answers, the system's resolver pointed at it,
// and a pump that counts its rounds, for the object's lifetime.
struct SilentNameServer {
    QUdpSocket socket; // bound, never read
    int pumps = 0;
    bool bound = false, used = false;
    SilentNameServer(const QString &conf, const QByteArray &options)
    {
        bound = socket.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53);
        used = bound && vesk::test::useOwnResolverConf(conf, "nameserver 127.0.0.53\noptions " + options + "\n");
        if (used)
            vesk::setPump([this] {
                ++pumps;
                QCoreApplication::processEvents();
            });
    }
    ~SilentNameServer()
    {
        if (!used)
            return;
        vesk::setPump({});
        vesk::test::dropOwnResolverConf();
    }
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;
};

} // namespace

class TestDiscoveryNetns : public QObject {
    Q_OBJECT
    PeerNamespace m_peer;
    std::vector<std::unique_ptr<vesk::test::NamespaceAgent>> m_agents;
    bool m_ready = false;
    bool m_hosts = false;
    QTemporaryDir m_dir;

    void need()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        if (!vesk::test::SnmpAgent::installed())
            QSKIP("snmpd is not installed");
        QVERIFY(m_ready);
    }

    bool agent(qint64 pid, const QString &listen, const QByteArray &descr, const QByteArray &community = "public")
    {
        m_agents.push_back(std::make_unique<vesk::test::NamespaceAgent>());
        return m_agents.back()->start(pid, listen, descr, community);
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        if (!vesk::test::inPrivateNetns() || !vesk::test::SnmpAgent::installed())
            return;
        // 10.77.0.1 here; 10.77.0.2 to .12 in the peer; 10.78/16 routed to
        // the peer, which drops it: silent.
        QVERIFY(m_peer.startVeth({"10.77.0.1/24", "10.77.0.50/24"}, {}, "10.77.0.2/24"));
        for (int n = 3; n <= 12; ++n)
            QVERIFY(m_peer.must({"ip", "addr", "add", QStringLiteral("10.77.0.%1/24").arg(n), "dev", "vx1"}));
        QVERIFY(vesk::test::must({"ip", "route", "add", "10.78.0.0/16", "via", "10.77.0.2"}));
        for (int n : {2, 5, 9})
            QVERIFY(agent(m_peer.pid(), QStringLiteral("10.77.0.%1:161").arg(n), maker(n).toLatin1()));
        QVERIFY(agent(m_peer.pid(), "10.77.0.3:161", "Linux lab host 6.1"));
        // An agent that does not know our community: silent for us.
        QVERIFY(agent(0, "10.77.0.50:161", maker(50).toLatin1(), "private"));
        Settings.HostIP = QStringLiteral("10.77.0.1");
        // Names of two of the maker's devices, for the system's resolver.
        m_hosts = vesk::test::useOwnHostsFile(m_dir.filePath(QStringLiteral("hosts")),
                                              "127.0.0.1 localhost\n10.77.0.5 desk5.lan desk5\n"
                                              "10.77.0.9 desk9.lan\n");
        m_ready = true;
    }

    void init()
    {
        vesk::test::resetConsoleInventory();
        TargetFolderNode = Inventory::RootKey;
        Settings.DBUseAlwaysIP = 0;
        Settings.DBKeepName = 0;
    }

    // The maker's devices found, the foreign one logged only when asked,
    // in the walk's order; then taken into the inventory and modified.
    void rangeScanAndAcceptance()
    {
        need();
        for (bool onlyMaker : {true, false}) {
            Run r;
            r.scan.setOnlyMaker([onlyMaker] { return onlyMaker; });
            DiscoveryAddressSet set;
            set.setRange(false, 10, 77, 0, 1, 12);
            ScanOptions o = snmpScan();
            QVERIFY(r.scan.start(set, o));
            QTRY_VERIFY_WITH_TIMEOUT(r.done, 60000);
            QCOMPARE(r.addresses(), (QStringList{"010.077.000.002", "010.077.000.005", "010.077.000.009"}));
            QCOMPARE(r.scan.found().at(1).info, maker(5));
            QCOMPARE(r.log.contains("010.077.000.003: Linux lab host 6.1"), !onlyMaker);
            if (onlyMaker)
                continue;
            ScriptedPrompt prompt;
            frmListDiscover *list = frmListDiscover::FillResultList(r.scan.found(), nullptr);
            QCOMPARE(list->lstDiscover->topLevelItemCount(), 3);
            list->cmdAccept->click();
            QVERIFY(prompt.messages().last().contains("Added Orva device(s): 3"));
        }
        Inventory &inv = Inventory::instance();
        const QString five = inv.FindDeviceByMAC("02:5E:71:0B:77:05");
        QVERIFY(!five.isEmpty());
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(five)).IPAddress, QStringLiteral("010.077.000.005"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(five)).Version, QStringLiteral("QJ3.5"));
        // A changed entry shows as to be modified and is put right.
        QVERIFY(inv.ModifyDevice(five, "moved", "010.077.000.099", "02:5E:71:0B:77:05", "QJ0", "", true));
        Run again;
        DiscoveryAddressSet one;
        one.setFile({"10.77.0.5"});
        ScanOptions o;
        o.requestType = RequestType::OnlySnmp;
        o.localAddress = QHostAddress(Settings.HostIP);
        QVERIFY(again.scan.start(one, o));
        QTRY_VERIFY_WITH_TIMEOUT(again.done, 10000);
        ScriptedPrompt prompt;
        frmListDiscover *list = frmListDiscover::FillResultList(again.scan.found(), nullptr);
        QCOMPARE(list->rowStatus(list->lstDiscover->topLevelItem(0)), frmListDiscover::ToModify);
        list->cmdAccept->click();
        QVERIFY(prompt.messages().last().contains("Modified Orva device(s): 1"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(five)).IPAddress, QStringLiteral("010.077.000.005"));
        QCOMPARE(inv.nodeText(five), QStringLiteral("Orva-0B:77:05"));
    }

    // Reverse names come from the system's resolver; rows whose name
    // resolves back keep it as their address, with no question asked.
    void namesFromTheSystemResolver()
    {
        need();
        if (!m_hosts)
            QSKIP("no hosts file of the test's own");
        Run r;
        DiscoveryAddressSet set;
        set.setRange(false, 10, 77, 0, 1, 12);
        ScanOptions o = snmpScan();
        o.resolveNames = true;
        QVERIFY(r.scan.start(set, o));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 30000);
        QCOMPARE(r.addresses(), (QStringList{"010.077.000.002", "010.077.000.005", "010.077.000.009"}));
        QVERIFY(!r.scan.found().at(0).info.contains("FQDN:"));
        QVERIFY(r.scan.found().at(1).info.endsWith(" FQDN:desk5.lan"));
        QVERIFY(r.scan.found().at(2).info.endsWith(" FQDN:desk9.lan"));
        QVERIFY(r.log.contains("010.077.000.002=???"));

        ScriptedPrompt prompt;
        frmListDiscover *list = frmListDiscover::FillResultList(r.scan.found(), nullptr);
        QVERIFY(list);
        QTRY_VERIFY(!list->Checking());
        QVERIFY(prompt.messages().isEmpty());
        list->cmdAccept->click();
        QVERIFY(prompt.messages().last().contains("Added Orva device(s): 3"));
        Inventory &inv = Inventory::instance();
        const QString five = inv.FindDeviceByMAC("02:5E:71:0B:77:05");
        QCOMPARE(inv.nodeText(five), QStringLiteral("desk5.lan"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(five)).IPAddress, QStringLiteral("desk5.lan"));
        const QString two = inv.FindDeviceByMAC("02:5E:71:0B:77:02");
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(two)).IPAddress, QStringLiteral("010.077.000.002"));
    }

    // Names behind a name server that never answers (one second per try):
    // the result window comes up at once and stays usable, the names are
    // tried together, a cancel settles at once and a close frees the window.
    void namesBehindASilentNameServer()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        QUdpSocket silent; // bound, never read
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        if (!vesk::test::useOwnResolverConf(m_dir.filePath(QStringLiteral("resolv.conf")),
                                            "nameserver 127.0.0.53\noptions timeout:3 attempts:1\n"))
            QSKIP("no resolver configuration of the test's own");
        const auto undo = qScopeGuard([] { vesk::test::dropOwnResolverConf(); });
        const auto quietNames = [](int first) {
            QList<FoundEntry> found;
            for (int i = 0; i < 8; ++i)
                found.append({QStringLiteral("ORVA:02:5E:71:0B:66:%1 FQDN:quiet%1.lab").arg(first + i, 2, 10, QLatin1Char('0')),
                              QStringLiteral("127.000.000.%1").arg(first + i, 3, 10, QLatin1Char('0'))});
            return found;
        };
        // Whether the names are being asked: the name server has questions.
        const auto drain = [&silent] {
            while (silent.hasPendingDatagrams())
                silent.readDatagram(nullptr, 0);
        };
        for (const bool cancel : {true, false}) {
            drain();
            ScriptedPrompt prompt;
            prompt.answers.enqueue(vesk::prompt::Answer::No); // by name: the next list asks again
            QPointer<frmListDiscover> w = frmListDiscover::FillResultList(quietNames(cancel ? 10 : 30), nullptr);
            // Up at once: open while its names are still being tried (their
            // answers come through the event loop, which has not run since).
            QVERIFY(w);
            QVERIFY(w->Checking());
            QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 30000);
            // Asked, and kept 3 s unanswered: still checking, the window
            // handling its events meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingDatagrams(), 30000);
            QVERIFY(w->Checking());
            w->cmdUnselectAll->click();
            QCOMPARE(w->lstDiscover->topLevelItem(0)->checkState(0), Qt::Unchecked);
            if (cancel) {
                // Ended by the click itself, while the look-ups still hang.
                w->cmdAbortResolve->click();
                QVERIFY(!w->Checking());
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(!w->Checking(), 60000);
            }
            QCOMPARE(prompt.messages().size(), 1);
            QVERIFY(w->lstDiscover->topLevelItem(0)->text(frmListDiscover::ColAddress).endsWith(QStringLiteral(".lab")));
            w->close();
        }
        // The system's look-up, through a resolver that the look-up threads
        // hold a copy of until they end.
        const auto held = std::make_shared<int>(0);
        frmListDiscover::Resolver = [held](const QString &name) {
            quint32 addr = 0;
            return vesk::hostlookup::resolveIPv4(name, addr) == vesk::hostlookup::Answer::Found;
        };
        const auto systemResolver = qScopeGuard([] { frmListDiscover::Resolver = {}; });
        drain();
        ScriptedPrompt prompt;
        QPointer<frmListDiscover> w = frmListDiscover::FillResultList(quietNames(50), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingDatagrams(), 30000); // closed while the look-ups hang
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        // The abandoned look-ups run out (3 s each): whatever they posted is
        // in the queue, and nothing is heard of it.
        QTRY_COMPARE_WITH_TIMEOUT(held.use_count(), 2L, 60000);
        QCoreApplication::processEvents();
        QVERIFY(prompt.shown.isEmpty());
    }

    // The command dialog's Abort while a step's device name is looked up
    // (a name server that never answers): asked at once, the run ends there
    // as aborted, not "completed", and no further device is tried. The
    // look-up is the step's ping, or the command's connection when the ping
    // says the device is there. A name server that gives up soon lets a run
    // that does not honour the Abort end, and shows how it ends.
    void commandAbortedDuringALookUp_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<bool>("pingAnswers");
        const QByteArray never = "options timeout:30 attempts:5\n";
        const QByteArray soon = "options timeout:2 attempts:1\n";
        // Names of the row's own: an earlier row's look-up may still run.
        QTest::newRow("the ping's look-up") << never << QStringList{QStringLiteral("ping1.lab"), QStringLiteral("ping2.lab")}
                                            << false;
        QTest::newRow("the ping's look-up, the last device") << soon << QStringList{QStringLiteral("last1.lab")} << false;
        QTest::newRow("the connection's look-up")
            << never << QStringList{QStringLiteral("connect1.lab"), QStringLiteral("connect2.lab")} << true;
    }
    void commandAbortedDuringALookUp()
    {
        QFETCH(QByteArray, options);
        QFETCH(QStringList, devices);
        QFETCH(bool, pingAnswers);
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        QUdpSocket silent; // bound, never read
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        if (!vesk::test::useOwnResolverConf(m_dir.filePath(QStringLiteral("resolv-abort.conf")),
                                            "nameserver 127.0.0.53\n" + options))
            QSKIP("no resolver configuration of the test's own");
        const auto undo = qScopeGuard([] { vesk::test::dropOwnResolverConf(); });
        RunAllCmd::InitCommandNames();
        RunAllCmd::resetDefaultHooks();
        const auto hooks = qScopeGuard([] { RunAllCmd::resetDefaultHooks(); });
        if (pingAnswers)
            RunAllCmd::defaultHooks().PingWithRetry = [](const QString &t, QString &display, bool, int,
                                                         const vesk::CancelFn &) {
                display = t;
                return 0;
            };
        ScriptedPrompt prompt;
        prompt.answers.enqueue(vesk::prompt::Answer::Yes); // "Please confirm:" the abort
        RunAllCmd::Run run;
        for (const QString &name : devices) {
            CommandJob j;
            j.Target = name;
            j.CommandCode = RunAllCmd::CMD_VERSION;
            j.TargetNumber = qint16(run.JobCount + 1);
            run.AddJob(j);
        }
        CommandJob end;
        end.CommandCode = RunAllCmd::CMD_END;
        run.AddJob(end);
        run.CurrentJob = 1;
        // Abort, once the name server has the first question.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (silent.hasPendingDatagrams() && run.CancelButton.Enabled() && prompt.messages().isEmpty())
                run.CancelButton.SetEnabled(false);
        });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        {
            // A run that waited for the resolver takes minutes.
            vesk::test::HangGuard guard("a run aborted during a look-up", 120000);
            // The test runs the list itself, with no window.
            vesk::WaitScope waits{vesk::WaitScope::Process{}};
            RunAllCmd::RunCommandList(run);
        }
        const QString log = run.StatusBox.Text();
        QVERIFY(silent.hasPendingDatagrams()); // the look-up was under way
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("===== Command(s) aborted by user ====")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("completed")), qPrintable(log));
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Please confirm:")});
        if (devices.size() > 1)
            QVERIFY2(!log.contains(devices.at(1)), qPrintable(log));
    }

    // The RSH step's own look-up of a name ends at the run's Abort, with no
    // "Unable to resolve host!" box and no wait for the resolver's end.
    void rshStepAbortedDuringItsLookUp()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        QUdpSocket silent; // bound, never read
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        if (!vesk::test::useOwnResolverConf(m_dir.filePath(QStringLiteral("resolv-rsh.conf")),
                                            "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n"))
            QSKIP("no resolver configuration of the test's own");
        const auto undo = qScopeGuard([] { vesk::test::dropOwnResolverConf(); });
        ScriptedPrompt prompt;
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        mCmdRSH::Context ctx;
        QStringList lines;
        ctx.addStatusLine = [&lines](const QString &l) { lines << l; };
        ctx.appendStatusText = [&lines](const QString &t) { lines << t; };
        // Abort, once the name server has the question.
        ctx.cancel = [&silent] { return silent.hasPendingDatagrams(); };
        mCmdRSH::RshStep step;
        step.Target = QStringLiteral("rsh1.lab"); // the row's own name: another test's look-up may still run
        step.CommandCode = RunAllCmd::CMD_VERSION;
        mCmdRSH::RshResult res;
        bool ok = true;
        {
            // Waiting for the resolver takes minutes.
            vesk::test::HangGuard guard("an RSH step aborted during its look-up", 120000);
            vesk::WaitScope waits{vesk::WaitScope::Process{}};
            ok = mCmdRSH::RunRshStep(ctx, step, res, QStringLiteral("127.0.0.1"), true, false, false, false);
        }
        QVERIFY(!ok);
        QVERIFY(silent.hasPendingDatagrams()); // the look-up was under way
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QLatin1Char('|'))));
    }

    // A name looked up, cancelled and asked again, over and over, while the
    // name server never answers: one look-up runs for it, not one per try.
    void cancelledLookUpsDoNotPileUp()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        const auto threads = [] { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); };
        const int before = threads();
        SilentNameServer ns(m_dir.filePath(QStringLiteral("resolv-pile.conf")), "timeout:30 attempts:5");
        QVERIFY(ns.bound);
        if (!ns.used)
            QSKIP("no resolver configuration of the test's own");
        vesk::WaitScope waits{vesk::WaitScope::Process{}};
        for (int i = 0; i < 20; ++i) {
            // Each try cancelled after a few rounds of its wait.
            const int start = ns.pumps;
            quint32 addr = 0;
            const auto a = vesk::hostlookup::resolveIPv4Waiting(QStringLiteral("quiet9.lab"), addr,
                                                                 [&ns, start] { return ns.pumps - start >= 3; });
            QCOMPARE(int(a), int(vesk::hostlookup::Answer::Cancelled));
        }
        QVERIFY(ns.socket.hasPendingDatagrams()); // it was asked
        QVERIFY2(threads() <= before + 1, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(threads())));
    }

    // No thread can be started for a look-up (a process limit reached): the
    // wait goes on in rounds with the pump, and the look-up starts on its own
    // thread once one can be had; it never runs on this one.
    void lookUpStartsOnceAThreadCanBeHad()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        SilentNameServer ns(m_dir.filePath(QStringLiteral("resolv-nothread.conf")), "timeout:30 attempts:1");
        QVERIFY(ns.bound);
        if (!ns.used)
            QSKIP("no resolver configuration of the test's own");
        vesk::WaitScope waits{vesk::WaitScope::Process{}};
        vesk::test::HangGuard guard("a look-up with no thread to run on");
        vesk::test::ThreadLimit limit;
        QVERIFY(limit.start());
        int askedAt = -1;
        quint32 addr = 0;
        const auto a = vesk::hostlookup::resolveIPv4Waiting(QStringLiteral("nothread.lab"), addr, [&] {
            if (askedAt < 0 && ns.socket.hasPendingDatagrams())
                askedAt = ns.pumps;
            if (ns.pumps >= 5)
                limit.lift();
            return askedAt >= 0;
        });
        limit.lift();
        QCOMPARE(int(a), int(vesk::hostlookup::Answer::Cancelled));
        QVERIFY2(askedAt > 5, qPrintable(QString::number(askedAt))); // asked only once a thread could be had
    }

    // A name that does not resolve (any more) when the remote-control window
    // connects: it says so, and nothing of the device's service, since no
    // session was tried.
    void remoteControlNameThatDoesNotResolve()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        QUdpSocket silent; // bound, never read
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        if (!vesk::test::useOwnResolverConf(m_dir.filePath(QStringLiteral("resolv-rc.conf")),
                                            "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n"))
            QSKIP("no resolver configuration of the test's own");
        const auto undo = qScopeGuard([] { vesk::test::dropOwnResolverConf(); });
        struct Opener : vesk::remote::SessionOpener {
            QStringList lines;
            int ended = 0;
            QWidget *OpenerWindow() const override { return nullptr; }
            void AddStatusLine(const QString &line) override { lines << line; }
            void AfterTelnet() override { ++ended; }
        } opener;
        ScriptedPrompt prompt;
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        QPointer<frmSpyScreen> w = new frmSpyScreen(&opener);
        w->ConnectTo(QStringLiteral("quiet1.lab"), QStringLiteral("4098"));
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 60000);
        const QString said = QStringLiteral("quiet1.lab: can not resolve hostname");
        QCOMPARE(prompt.messages(), QStringList{said});
        QVERIFY2(opener.lines.contains(said), qPrintable(opener.lines.join(u'|')));
        QVERIFY2(!opener.lines.join(u'|').contains(QStringLiteral("not enabled")), qPrintable(opener.lines.join(u'|')));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }

    // Add a Device's Ping of a name that does not resolve says so, as the
    // Ping window does, instead of only "Device not alive".
    void addDevicePingOfANameThatDoesNotResolve()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        QUdpSocket silent; // bound, never read
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        if (!vesk::test::useOwnResolverConf(m_dir.filePath(QStringLiteral("resolv-add.conf")),
                                            "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n"))
            QSKIP("no resolver configuration of the test's own");
        const auto undo = qScopeGuard([] { vesk::test::dropOwnResolverConf(); });
        ScriptedPrompt prompt;
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        QPointer<frmAddDevice> d = frmAddDevice::EditDevice(Inventory::RootKey, QString(), QString(), QString(),
                                                            QString(), QString());
        const auto closeIt = qScopeGuard([&] {
            if (d)
                d->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        d->txtIpAddr->setText(QStringLiteral("quiet2.lab"));
        d->cmdPing->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("quiet2.lab (unresolved): Device not alive")});
        QVERIFY(d && d->cmdPing->isEnabled());
    }

    // Refresh and ping of named devices behind a name server that never
    // answers (30 s before the resolver's first retry, minutes before it
    // gives up): the window goes on handling events while the
    // first name is looked up, and Cancel (Stop) ends the run there, long
    // before the resolver would give up; the second name is never tried.
    void namedDevicesBehindASilentNameServer_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::newRow("refresh") << true;
        QTest::newRow("ping") << false;
    }
    void namedDevicesBehindASilentNameServer()
    {
        QFETCH(bool, refresh);
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        QUdpSocket silent; // bound, never read
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        if (!vesk::test::useOwnResolverConf(m_dir.filePath(QStringLiteral("resolv-slow.conf")),
                                            "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n"))
            QSKIP("no resolver configuration of the test's own");
        const auto undo = qScopeGuard([] { vesk::test::dropOwnResolverConf(); });
        // As the console runs: the window's events between the rounds of a wait.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        ScriptedPrompt prompt;
        prompt.answers.enqueue(vesk::prompt::Answer::Yes); // the refresh asks before it stops

        QPointer<QWidget> window;
        QPushButton *run = nullptr;
        QPushButton *cancel = nullptr;
        std::function<QString()> log;
        QString lookingUp; // the last line while the first name is looked up
        if (refresh) {
            TargetList.clear();
            TargetList.append("quiet1.lab", "one", "02:5E:71:0B:66:01");
            TargetList.append("quiet2.lab", "two", "02:5E:71:0B:66:02");
            frmRefresh::QueryPort = 161;
            frmRefresh::Show();
            frmRefresh *w = frmRefresh::instance();
            window = w;
            run = w->cmdRun;
            cancel = w->cmdCancel;
            log = [w] { return w->statusBox().Text(); };
            lookingUp = QStringLiteral("==== quiet1.lab ====\r\nSNMP");
        } else {
            frmPing::GoPing(frmPing::FromMain, {QStringLiteral("quiet1.lab"), QStringLiteral("quiet2.lab")});
            frmPing *w = frmPing::current();
            QVERIFY(w);
            window = w;
            run = cancel = w->cmdRunStop;
            log = [w] { return w->txtStatus->toPlainText(); };
            lookingUp = QStringLiteral("Ping quiet1.lab: ");
        }
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([&] {
            if (window)
                window->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        // A timer of the window's thread: its ticks come only while events
        // are handled. Several of them during the look-up, then Cancel.
        int ticksWhileLookingUp = 0;
        bool pressed = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            if (pressed || !log().endsWith(lookingUp))
                return;
            if (++ticksWhileLookingUp < 5)
                return;
            pressed = true;
            cancel->click();
        });
        probe.start();
        {
            // A run that waited for the resolver takes minutes.
            vesk::test::HangGuard guard("the run cancelled during a look-up", 120000);
            run->click(); // returns once the run is over
        }
        probe.stop();
        QVERIFY2(pressed, qPrintable(log()));
        // Ended by Cancel, not by the resolver: the name server has had the
        // first round of questions only (one per address family); the
        // resolver asks again 30 s later, and gives up four rounds after.
        int asked1 = 0, asked2 = 0;
        while (silent.hasPendingDatagrams()) {
            QByteArray q(int(qMax<qint64>(0, silent.pendingDatagramSize())), '\0');
            silent.readDatagram(q.data(), q.size());
            asked1 += q.contains("\x06quiet1\x03lab");
            asked2 += q.contains("\x06quiet2\x03lab");
        }
        QVERIFY2(asked1 <= 2, qPrintable(QString::number(asked1)));
        QCOMPARE(asked2, 0);
        QVERIFY2(!log().contains(QStringLiteral("quiet2.lab")), qPrintable(log()));
        QVERIFY2(log().contains(mTranslate::GetMessage(QStringLiteral("CDM_STATUSBOX10"))), qPrintable(log()));
    }

    // A class C range on a bridge: three agents, the rest of the range
    // absent. The requests to absent neighbours wait in the kernel for ARP
    // answers and fill a small send buffer; the scan waits for room instead
    // of stopping, finds every device and ends with its result list.
    void classCRangeWithAFullSendBuffer()
    {
        need();
        QVERIFY(vesk::test::must({"ip", "link", "add", "br2", "type", "bridge"}));
        const auto dropBridge = qScopeGuard([] { vesk::test::run({"ip", "link", "del", "br2"}); });
        QVERIFY(vesk::test::must({"ip", "addr", "add", "10.80.0.1/24", "dev", "br2"}));
        QVERIFY(vesk::test::must({"ip", "link", "set", "br2", "up"}));
        PeerNamespace a, b;
        int n = 0;
        for (PeerNamespace *p : {&a, &b}) {
            PeerNamespace::Veth v;
            v.local = QStringLiteral("vc%1").arg(++n);
            QVERIFY(p->startVeth(v));
            QVERIFY(vesk::test::must({"ip", "link", "set", v.local, "master", "br2"}));
        }
        // Declared after the namespaces: the agents end first.
        std::vector<std::unique_ptr<vesk::test::NamespaceAgent>> agents;
        const QList<QPair<PeerNamespace *, int>> devices{{&a, 20}, {&a, 30}, {&b, 40}};
        for (const auto &[peer, host] : devices) {
            const QString addr = QStringLiteral("10.80.0.%1").arg(host);
            QVERIFY(peer->must({"ip", "addr", "add", addr + QStringLiteral("/24"), "dev", "vx1"}));
            agents.push_back(std::make_unique<vesk::test::NamespaceAgent>());
            QVERIFY(agents.back()->start(peer->pid(), addr + QStringLiteral(":161"), maker(host).toLatin1()));
        }

        const discovery::ScanOptions tuning = frmDiscover::Tuning;
        const QString hostIP = Settings.HostIP;
        const auto restore = qScopeGuard([&] {
            frmDiscover::Tuning = tuning;
            Settings.HostIP = hostIP;
        });
        frmDiscover::Tuning.sendBuffer = 65536;
        frmDiscover::QueryPort = 161;
        Settings.HostIP = QStringLiteral("10.80.0.1");
        ScriptedPrompt prompt;
        frmDiscover::Show();
        QPointer<frmDiscover> w = frmDiscover::instance();
        QVERIFY(w);
        const auto closeWindows = qScopeGuard([&] {
            if (auto *l = frmListDiscover::instance())
                l->close();
            if (w) {
                if (w->Running())
                    w->scan().abort();
                w->close();
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        w->optType[1]->click(); // a range
        const QStringList range{"10", "80", "0", "1", "254"};
        for (int i = 0; i < 5; ++i)
            w->txtPartIP[i]->setText(range[i]);
        w->cbxReqType->setCurrentIndex(1); // only SNMP: the absent rest is not pinged besides
        QElapsedTimer t;
        t.start();
        w->cmdDiscover->click();
        QVERIFY(w->Running());
        QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), 180000);
        qInfo("class C scan with a full send buffer: %lld ms, %llu requests", t.elapsed(),
              static_cast<unsigned long long>(w->scan().requestsSent()));
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QLatin1Char('|'))));
        frmListDiscover *list = frmListDiscover::instance();
        QVERIFY(list);
        QStringList found;
        for (int i = 0; i < list->lstDiscover->topLevelItemCount(); ++i)
            found << list->lstDiscover->topLevelItem(i)->text(frmListDiscover::ColAddress);
        found.sort();
        QCOMPARE(found, (QStringList{"010.080.000.020", "010.080.000.030", "010.080.000.040"}));
    }

    // The same acceptance with the inventory in the SQL tables: the rows
    // follow the additions and the changes.
    void acceptanceIntoSqlTables()
    {
        need();
        QTemporaryDir dir;
        sqltest::Target t;
        QVERIFY(sqltest::useBackend(QStringLiteral("sqlite"), dir, t));
        SqlStore store;
        sqltest::pointStore(store, t);
        Inventory &inv = Inventory::instance();
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        QVERIFY(inv.sqlMode());
        const auto scanOne = [](const QString &addr) -> std::unique_ptr<Run> {
            auto r = std::make_unique<Run>();
            DiscoveryAddressSet one;
            one.setFile({addr});
            ScanOptions o;
            o.requestType = RequestType::OnlySnmp;
            o.localAddress = QHostAddress(Settings.HostIP);
            if (r->scan.start(one, o))
                QTest::qWaitFor([&r] { return r->done; }, 60000);
            return r;
        };
        ScriptedPrompt prompt;
        auto first = scanOne("10.77.0.9");
        QVERIFY(first->done);
        QCOMPARE(first->scan.found().size(), 1);
        frmListDiscover::FillResultList(first->scan.found(), nullptr)->cmdAccept->click();
        const QString nine = inv.FindDeviceByMAC("02:5E:71:0B:77:09");
        QVERIFY(!nine.isEmpty());
        QList<mSQL::LeafRow> rows;
        QVERIFY(mSQL::SelectLeaf(nine, rows));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().ip, QStringLiteral("010.077.000.009"));
        QCOMPARE(rows.first().fw, QStringLiteral("QJ3.9"));
        QVERIFY(inv.ModifyDevice(nine, "elsewhere", "010.077.000.099", "02:5E:71:0B:77:09", "QJ0", "", true));
        auto second = scanOne("10.77.0.9");
        QVERIFY(second->done);
        frmListDiscover *list = frmListDiscover::FillResultList(second->scan.found(), nullptr);
        QCOMPARE(list->rowStatus(list->lstDiscover->topLevelItem(0)), frmListDiscover::ToModify);
        list->cmdAccept->click();
        QVERIFY(mSQL::SelectLeaf(nine, rows));
        QCOMPARE(rows.first().ip, QStringLiteral("010.077.000.009"));
        QCOMPARE(rows.first().name, QStringLiteral("Orva-0B:77:09"));
        inv.setStore(nullptr);
        mSQL::CloseDatabase();
    }

    // An address whose agent stays silent for us: ping, then the
    // administration query of the fake device identifies it.
    void fallbackToTheDeviceQuery()
    {
        need();
        FakeDevice device(QStringLiteral("02:5E:71:0B:77:50"), QStringLiteral("10.77.0.50"));
        QVERIFY(startDeviceAt50(device));
        Run r;
        DiscoveryAddressSet set;
        set.setFile({"10.77.0.50", "10.77.0.2"});
        QVERIFY(r.scan.start(set, deviceQueryScan()));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 60000);
        QCOMPARE(r.addresses(), (QStringList{"010.077.000.050", "010.077.000.002"}));
        QCOMPARE(r.scan.found().at(0).info, QStringLiteral("ORVA:02:5E:71:0B:77:50 FW:QJ5.0"));
        QVERIFY(device.commands().size() >= 1);
    }

    // The device query of a silent address finds no thread to run on (a
    // process limit reached on a loaded machine): it waits for one, and the
    // run ends with the device once a thread can be had.
    void fallbackWaitsForAThread()
    {
        need();
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        FakeDevice device(QStringLiteral("02:5E:71:0B:77:50"), QStringLiteral("10.77.0.50"));
        QVERIFY(startDeviceAt50(device));
        vesk::test::HangGuard guard("a scan whose device query has no thread");
        Run r;
        vesk::test::ThreadLimit limit;
        QVERIFY(limit.start());
        // Lifted once the query has been handed on, not before.
        bool handed = false;
        QObject::connect(&r.scan, &DiscoveryScan::statusText, &r.scan, [&](const QString &line) {
            if (!handed && line.endsWith(QStringLiteral(" - Ping"))) {
                handed = true;
                QMetaObject::invokeMethod(&r.scan, [&limit] { limit.lift(); }, Qt::QueuedConnection);
            }
        });
        DiscoveryAddressSet set;
        set.setFile({"10.77.0.50"});
        QVERIFY(r.scan.start(set, deviceQueryScan()));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 60000);
        limit.lift();
        QVERIFY(handed);
        QCOMPARE(r.addresses(), (QStringList{"010.077.000.050"}));
        QCOMPARE(r.scan.found().at(0).info, QStringLiteral("ORVA:02:5E:71:0B:77:50 FW:QJ5.0"));
    }

    // Nothing answers in the routed range: every address gets its attempts,
    // many at once, and the run ends with nothing found.
    void silentRoutedRange()
    {
        need();
        Run r;
        DiscoveryAddressSet set;
        set.setRange(false, 10, 78, 0, 1, 100);
        ScanOptions o = snmpScan(); // two attempts of 500 ms
        // The clock in the test's hands: "at once" is told from "one after
        // the other" by the scan's own time, whatever the machine's load.
        FakeClock clock;
        r.scan.setClock(&clock);
        const auto at = [&](qint64 ms) {
            clock.t = ms;
            r.scan.processDue();
        };
        // The clock moves in steps of 5 ms, as a timer would wake the scan:
        // its send rate lets through a burst of 20 ms at most. Sending also
        // waits for room in the socket's buffer meanwhile.
        const auto sentBy = [&](qint64 ms, quint64 sent) {
            return QTest::qWaitFor([&] {
                       at(std::min(ms, clock.t + 5));
                       return r.scan.requestsSent() >= sent;
                   }, 30000)
                   && r.scan.requestsSent() == sent;
        };
        QVERIFY(r.scan.start(set, o));
        // Every address asked before the first time-out.
        QVERIFY2(sentBy(200, 100), qPrintable(QString::number(r.scan.requestsSent())));
        at(499);
        QCOMPARE(r.scan.requestsSent(), quint64(100));
        // Each asked again after its time-out, and the run waits for those.
        QVERIFY2(sentBy(800, 200), qPrintable(QString::number(r.scan.requestsSent())));
        at(999);
        QCoreApplication::processEvents();
        QVERIFY(!r.done);
        at(2000);
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 30000);
        QVERIFY(r.scan.found().isEmpty());
        QCOMPARE(r.scan.requestsSent(), quint64(200));
    }

    // A broadcast over a bridge reaches the agents of two namespaces; each
    // device is entered once though it answers every attempt.
    void broadcastOverBridge()
    {
        need();
        QVERIFY(vesk::test::must({"ip", "link", "add", "br0", "type", "bridge"}));
        QVERIFY(vesk::test::must({"ip", "addr", "add", "10.79.0.1/24", "brd", "+", "dev", "br0"}));
        QVERIFY(vesk::test::must({"ip", "link", "set", "br0", "up"}));
        PeerNamespace a, b;
        std::vector<std::unique_ptr<NsResponder>> responders;
        int n = 0;
        for (PeerNamespace *p : {&a, &b}) {
            ++n;
            PeerNamespace::Veth v;
            v.local = QStringLiteral("vb%1").arg(n);
            QVERIFY(p->startVeth(v));
            // With its broadcast address, or the broadcast is not for it.
            QVERIFY(p->must({"ip", "addr", "add", QStringLiteral("10.79.0.%1/24").arg(10 + n), "brd", "+", "dev", "vx1"}));
            QVERIFY(vesk::test::must({"ip", "link", "set", v.local, "master", "br0"}));
            responders.push_back(std::make_unique<NsResponder>(p->pid(), vesk::test::SysDescrAnswer(maker(10 + n).toLatin1())));
            QVERIFY(responders.back()->ok());
        }
        Run r;
        DiscoveryAddressSet set;
        set.setBroadcast(10, 79, 0);
        ScanOptions o;
        o.attempts = 3;
        o.timeoutMs = 500;
        o.localAddress = QHostAddress(QStringLiteral("10.79.0.1"));
        QElapsedTimer t;
        t.start();
        QVERIFY(r.scan.start(set, o));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 60000);
        QVERIFY2(t.elapsed() >= 1500, qPrintable(r.log.join('\n')));
        QCOMPARE(r.scan.requestsSent(), quint64(3));
        for (const auto &resp : responders)
            QCOMPARE(resp->requests.load(), 3);
        QCOMPARE(r.addresses(), (QStringList{"010.079.000.011", "010.079.000.012"}));
        QCOMPARE(r.log.size(), 2);
        vesk::test::run({"ip", "link", "del", "br0"});
    }

    // The refresh asks the real agents: a modified entry, an added device,
    // a silent one.
    void refreshAgainstAgents()
    {
        need();
        Inventory &inv = Inventory::instance();
        const QString two = inv.AddDevice(Inventory::RootKey, "old", "010.077.000.002", "02:5E:71:0B:77:02", "QJ1", "");
        TargetList.clear();
        TargetList.append("10.77.0.2", "old", "02:5E:71:0B:77:02");
        TargetList.append("10.77.0.9", "nine", "02:5E:71:0B:77:09");
        TargetList.append("10.77.0.4", "four", "02:5E:71:0B:77:04");
        ScriptedPrompt prompt;
        frmRefresh::QueryPort = 161;
        frmRefresh::Show();
        frmRefresh *w = frmRefresh::instance();
        w->cbxRetry->setCurrentIndex(1);
        w->cbxTime->setCurrentIndex(0);
        w->cmdRun->click();
        const QString log = w->statusBox().Text();
        QVERIFY2(log.contains("==== 10.77.0.2 ====\r\nSNMP.Modified -> "), qPrintable(log));
        QVERIFY(log.contains("==== 10.77.0.9 ====\r\nSNMP.Added -> "));
        QVERIFY(log.contains("==== 10.77.0.4 ====\r\nSNMP..No answer -> "));
        QCOMPARE(inv.nodeText(two), QStringLiteral("Orva-0B:77:02"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(two)).Version, QStringLiteral("QJ3.2"));
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0B:77:09").isEmpty());
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

int main(int argc, char *argv[])
{
    vesk::test::enterPrivateNetns(argc, argv);
    QApplication app(argc, argv);
    TestDiscoveryNetns tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_discoverynetns.moc"
