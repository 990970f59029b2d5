#include "NetNamespace.h"
#include "ProcessWaits.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "HostLookup.h"
#include "IcmpEcho.h"
#include "mInterface.h"
#include "mPing.h"
#include "mTranslate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <unistd.h>

using vesk::test::must;

namespace {

// The entries `ip neigh` shows for an address on vx0.
QString neighOf(const QString &address)
{
    QString out;
    vesk::test::run({"ip", "neigh", "show", address, "dev", "vx0"}, &out);
    return out.trimmed();
}

bool setNeigh(const QString &address, const QString &mac, const QString &state)
{
    return must({"ip", "neigh", "replace", address, "lladdr", mac, "dev", "vx0", "nud", state});
}

// The system's arp command behind a stand-in first in PATH, for the object's
// lifetime: each call is logged, then held until go() (30 s at most), then
// run; done() tells which calls have ended.
class HeldArp {
public:
    explicit HeldArp(bool held)
    {
        const QString real = QStandardPaths::findExecutable("arp", {"/usr/sbin", "/sbin"});
        QFile f(m_dir.filePath("arp"));
        if (real.isEmpty() || !f.open(QIODevice::WriteOnly))
            return;
        const QByteArray d = QFile::encodeName(m_dir.path());
        f.write("#!/bin/sh\necho \"$*\" >> '" + d + "/calls'\n"
                "i=0; while [ ! -e '" + d + "/go' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n'"
                + QFile::encodeName(real) + "' \"$@\"; rc=$?\necho \"$*\" >> '" + d + "/done'\nexit $rc\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = qgetenv("PATH");
        qputenv("PATH", d + ':' + m_path);
        m_ready = true;
        if (!held)
            go();
    }
    ~HeldArp()
    {
        go();
        if (m_ready)
            qputenv("PATH", m_path);
    }
    bool ready() const { return m_ready; }
    void go()
    {
        QFile f(m_dir.filePath("go"));
        f.open(QIODevice::WriteOnly);
    }
    QString calls() const { return read("calls"); }
    QString done() const { return read("done"); }

private:
    QString read(const char *name) const
    {
        QFile f(m_dir.filePath(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
    QTemporaryDir m_dir;
    QByteArray m_path;
    bool m_ready = false;
};

// ICMP sockets open in this namespace (the test's own): an echo is waited for
// while one of ours is open.
int icmpSockets()
{
    int n = 0;
    for (const char *table : {"/proc/net/icmp", "/proc/net/raw"}) {
        QFile f{QString::fromLatin1(table)};
        if (f.open(QIODevice::ReadOnly))
            n += qMax(0, int(f.readAll().count('\n')) - 1); // less the heading
    }
    return n;
}

// This process's eventfds: a name's look-up holds one for as long as its
// wait runs.
int eventFds()
{
    int n = 0;
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && std::strstr(target, "eventfd"))
            ++n;
    }
    return n;
}

// Counts the pump's calls: those between two echoes (calls; the first one runs
// a step), those from inside an echo's wait (inEcho) and those from inside a
// name's look-up (inLookup), told apart by what the process holds open then.
// The eventfds this process holds with no look-up under way.
int g_idleEventFds = -1;

struct PumpProbe {
    int calls = 0;
    int inEcho = 0;
    int inLookup = 0;
    std::function<void()> first;
    const int sockets = icmpSockets();
    // Taken once the look-ups of earlier tests have ended: one still ending
    // (its thread slow on a busy machine) would count in the base, and the
    // look-up under test would then pass for no look-up at all.
    const int fds = [] {
        if (g_idleEventFds >= 0)
            QTest::qWaitFor([] { return eventFds() <= g_idleEventFds; }, 30000);
        return eventFds();
    }();
    PumpProbe()
    {
        vesk::setPump([this] {
            if (icmpSockets() > sockets)
                ++inEcho;
            else if (eventFds() > fds)
                ++inLookup;
            else if (++calls == 1 && first)
                first();
        });
    }
    ~PumpProbe() { vesk::setPump({}); }
};

const QString kPeerMac = QStringLiteral("02:5e:71:0b:00:07");

} // namespace

class TestPing : public QObject {
    Q_OBJECT
private:
    bool m_net = false;
    bool m_hosts = false;
    int m_vx0 = 0;
    QTemporaryDir m_dir;
    vesk::test::PeerNamespace m_peer;
    vesk::test::ProcessWaits waits;
    bool icmpUsable()
    {
        mPing::IcmpEchoReply r;
        return mPing::SendIcmpEcho(QStringLiteral("127.0.0.1"), "x", r, 500) == 0;
    }

private slots:
    void initTestCase()
    {
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        mInterface::LocalInterfaceIndex = -1;
        g_idleEventFds = eventFds();
        if (!vesk::test::inPrivateNetns() || vesk::test::isChildRun())
            return;
        // vx0 (10.77.0.1, 192.168.1.10) -- vx1 in a peer namespace, which holds
        // no address unless a test gives it one: 10.77.0.x stay silent.
        m_net = m_peer.startVeth({"10.77.0.1/24", "192.168.1.10/24"}, kPeerMac);
        QVERIFY(m_net);
        m_vx0 = vesk::test::linkIndex("vx0");
        m_hosts = vesk::test::useOwnHostsFile(m_dir.filePath(QStringLiteral("hosts")),
                                              "127.0.0.1 localhost\n10.77.0.50 moving-terminal\n");
    }
    void cleanupTestCase()
    {
        mInterface::RemoveAddedStaticArpEntries();
        if (m_net)
            vesk::test::run({"ip", "link", "del", "vx0"});
    }
    void init()
    {
        waits.open();
        mInterface::LocalInterfaceIndex = -1;
    }
    void cleanup() { waits.close(); }

    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << 0 << "ip success";
        QTest::newRow("buffer") << 11001 << "ip buf too_small";
        QTest::newRow("net") << 11002 << "ip dest net unreachable";
        QTest::newRow("timed out") << 11010 << "ip req timed out";
        QTest::newRow("param") << 11015 << "ip param_problem";
        QTest::newRow("added") << 11023 << "ip addr added";
        QTest::newRow("unresolved") << 11024 << "can not resolve hostname";
        QTest::newRow("general") << 11050 << "ip general failure";
        QTest::newRow("pending") << 11255 << "ip pending";
        QTest::newRow("bad format") << -1 << "inet_addr: bad IP format";
        QTest::newRow("gap in the table") << 11025 << "unknown  msg returned";
        QTest::newRow("unknown") << 12345 << "unknown  msg returned";
        QTest::newRow("no ICMP") << int(mPing::StatusIcmpUnavailable)
                                 << "ICMP echo not available: run Vesk with the cap_net_raw capability or "
                                    "widen net.ipv4.ping_group_range";
    }
    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(mPing::IcmpStatusText(status), text);
    }

    void loopbackAnswers_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("display");
        QTest::newRow("address") << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("padded address") << "127.000.000.001" << "127.000.000.001";
        QTest::newRow("host name") << "localhost" << "localhost (127.0.0.1)";
    }
    void loopbackAnswers()
    {
        if (!icmpUsable())
            QSKIP("no ICMP socket for this account");
        QFETCH(QString, target);
        QFETCH(QString, display);
        QString result, shown;
        PumpProbe pump;
        QCOMPARE(int(mPing::PingWithRetry(target, result, false, 1000, &shown)), 0);
        QCOMPARE(result, QStringLiteral("OK, device alive"));
        QCOMPARE(shown, display);
        QCOMPARE(pump.calls, 0);
    }

    void paddedAddressIsPingedInPlainForm()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        mPing::IcmpEchoReply reply;
        QCOMPARE(mPing::SendIcmpEcho("192.168.001.010", "192.168.001.010", reply, 1000), 0);
        QCOMPARE(reply.Data, QByteArray("192.168.001.010"));
        QCOMPARE(reply.DataSize, quint16(15));
        QCOMPARE(reply.Address, mInterface::InetAddr("192.168.1.10"));
        QString result;
        QCOMPARE(int(mPing::PingDevice("192.168.001.010", result, false, 1000)), 0);
    }

    void badAddresses_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("number above 255") << "999.1.1.1";
        QTest::newRow("all ones") << "255.255.255.255";
    }
    void badAddresses()
    {
        QFETCH(QString, target);
        QString result;
        QCOMPARE(int(mPing::PingDevice(target, result, false, 200)), -1);
        QCOMPARE(result, "NETWORK ERROR on " + target + ": inet_addr: bad IP format");
    }

    void unresolvedNameSendsNothing()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root): a name look-up may leave the host");
        QString result = QStringLiteral("as the caller gave it");
        QString shown;
        PumpProbe pump;
        QCOMPARE(int(mPing::PingWithRetry("no-such-terminal.invalid", result, true, 1000, &shown)), 11024);
        QCOMPARE(shown, QStringLiteral("no-such-terminal.invalid (unresolved)"));
        QCOMPARE(result, QStringLiteral("as the caller gave it"));
        QCOMPARE(pump.calls, 0);
    }

    void silentDeviceTimesOutTwice()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QString result;
        PumpProbe pump;
        QElapsedTimer t;
        t.start();
        QCOMPARE(int(mPing::PingWithRetry("10.77.0.5", result, false, 600)), 11010);
        QVERIFY2(t.elapsed() >= 1190, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(pump.calls, 1);
        // Each silent wait of 600 ms is cut into rounds with the window run
        // between (a busy machine stretches rounds: only several are asked).
        QVERIFY2(pump.inEcho >= 4, qPrintable(QString::number(pump.inEcho)));
        QCOMPARE(result, QStringLiteral("NETWORK ERROR on 10.77.0.5: ip req timed out"));
    }

    // The name is looked up once per ping: when it points elsewhere after the
    // first echo (here: at a peer that answers), the retry still goes to the
    // address that was found, and the messages keep the name.
    void nameIsLookedUpOncePerPing()
    {
        if (!m_net || !m_hosts)
            QSKIP("needs a network namespace and a hosts file of its own (root)");
        PumpProbe pump;
        pump.first = [&] {
            QFile hosts(m_dir.filePath(QStringLiteral("hosts")));
            QVERIFY(hosts.open(QIODevice::WriteOnly | QIODevice::Truncate));  // in place: it is mounted
            hosts.write("127.0.0.1 localhost moving-terminal\n");
        };
        QString result, shown;
        QCOMPARE(int(mPing::PingWithRetry("moving-terminal", result, true, 200, &shown)), 11010);
        QCOMPARE(pump.calls, 1);
        QCOMPARE(shown, QStringLiteral("moving-terminal (10.77.0.50)"));
        QCOMPARE(result, QStringLiteral("NETWORK ERROR on moving-terminal: ip req timed out"));
    }

    void noRouteIsNetUnreachable()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QString result;
        QCOMPARE(int(mPing::PingDevice("10.200.0.1", result, false, 300)), 11002);
        QCOMPARE(result, QStringLiteral("NETWORK ERROR on 10.200.0.1: ip dest net unreachable"));
    }

    // The first echo purges the target's entry and gets no answer; during the
    // window-event pass the device takes its address and the console its static
    // entry; the second echo, without purge, is answered.
    void answerOnlyToSecondEcho()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        mInterface::LocalInterfaceIndex = m_vx0;
        QVERIFY(setNeigh("10.77.0.2", kPeerMac, "stale"));
        QString seenInPump;
        PumpProbe pump;
        pump.first = [&] {
            seenInPump = neighOf("10.77.0.2");
            m_peer.must({"ip", "addr", "add", "10.77.0.2/24", "dev", "vx1"});
            QCOMPARE(mInterface::AddStaticArpEntry(m_vx0, "10.77.0.2", kPeerMac.toUpper()), 0);
        };
        QString result;
        const int status = mPing::PingWithRetry("10.77.0.2", result, true, 300);
        m_peer.run({"ip", "addr", "del", "10.77.0.2/24", "dev", "vx1"});
        const QString after = neighOf("10.77.0.2");
        mInterface::RemoveStaticArpEntry(m_vx0, "10.77.0.2");
        QCOMPARE(status, 0);
        QCOMPARE(pump.calls, 1);
        QVERIFY2(!seenInPump.contains("lladdr"), qPrintable(seenInPump));  // purged by the first
        QVERIFY2(after.contains("PERMANENT"), qPrintable(after));           // not by the second
        QCOMPARE(result, QStringLiteral("OK, device alive"));
    }

    // Only the target's learned entries go; static ones stay, also one that the
    // console put there.
    void purgeTouchesOnlyTheTarget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("kept");
        QTest::newRow("learned entry of the target") << "stale" << false;
        QTest::newRow("reachable entry of the target") << "reachable" << false;
        QTest::newRow("static entry of someone else") << "permanent" << true;
        // Still needed by the device that takes its address from it.
        QTest::newRow("static entry of the console") << "console" << true;
    }
    void purgeTouchesOnlyTheTarget()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(QString, kind);
        QFETCH(bool, kept);
        const QString target = QStringLiteral("10.77.0.20");
        QVERIFY(setNeigh("10.77.0.21", "02:5e:71:0b:00:21", "stale"));  // a bystander
        if (kind == "console")
            QCOMPARE(mInterface::AddStaticArpEntry(m_vx0, target, "02:5E:71:0B:00:20"), 0);
        else
            QVERIFY(setNeigh(target, "02:5e:71:0b:00:20", kind));
        QCOMPARE(mPing::PurgeArpCache(target), 0);
        QCOMPARE(neighOf(target).contains("02:5e:71:0b:00:20"), kept);
        QVERIFY(neighOf("10.77.0.21").contains("02:5e:71:0b:00:21"));
        vesk::test::run({"ip", "neigh", "del", target, "dev", "vx0"});
        vesk::test::run({"ip", "neigh", "del", "10.77.0.21", "dev", "vx0"});
    }

    // Without the console's adapter the purge is the system's arp command for
    // the target alone, and the echo does not wait for it.
    void arpCommandPurgesOnlyTheTarget()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        mInterface::LocalInterfaceIndex = -1;
        QVERIFY(setNeigh("10.77.0.30", "02:5e:71:0b:00:30", "stale"));
        QVERIFY(setNeigh("10.77.0.31", "02:5e:71:0b:00:31", "stale"));
        // The command is held until the echo is over: the echo ends all the same.
        HeldArp arp(true);
        QVERIFY(arp.ready());
        QString result;
        QCOMPARE(int(mPing::PingDevice("10.77.0.30", result, true, 200)), 11010);
        QVERIFY(arp.done().isEmpty());
        arp.go();
        QTRY_COMPARE_WITH_TIMEOUT(arp.done(), QStringLiteral("-d 10.77.0.30\n"), 30000);
        QCOMPARE(arp.calls(), QStringLiteral("-d 10.77.0.30\n"));
        QVERIFY(!neighOf("10.77.0.30").contains("02:5e:71:0b:00:30"));
        QVERIFY(neighOf("10.77.0.31").contains("02:5e:71:0b:00:31"));
        vesk::test::run({"ip", "neigh", "del", "10.77.0.31", "dev", "vx0"});
    }

    // A static entry (the arp tool's, made for a device that takes its address
    // from it) outlives the purge of the fallback too.
    void arpCommandLeavesStaticEntry()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        mInterface::LocalInterfaceIndex = -1;
        QVERIFY(setNeigh("10.77.0.32", "02:5e:71:0b:00:32", "permanent"));
        QVERIFY(setNeigh("10.77.0.33", "02:5e:71:0b:00:33", "stale"));
        HeldArp arp(false);
        QVERIFY(arp.ready());
        QString result;
        QCOMPARE(int(mPing::PingDevice("10.77.0.32", result, true, 200)), 11010);
        // A learned entry's purge after it: once that one has run, the
        // static one's would have been started before it.
        QCOMPARE(int(mPing::PingDevice("10.77.0.33", result, true, 200)), 11010);
        QTRY_COMPARE_WITH_TIMEOUT(arp.done(), QStringLiteral("-d 10.77.0.33\n"), 30000);
        QCOMPARE(arp.calls(), QStringLiteral("-d 10.77.0.33\n"));
        QVERIFY(neighOf("10.77.0.32").contains("02:5e:71:0b:00:32"));
        vesk::test::run({"ip", "neigh", "del", "10.77.0.32", "dev", "vx0"});
    }

    void withoutIcmpNoDeviceAnswers()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        vesk::test::PingGroupRange closed(QStringLiteral("1 0"));
        QCOMPARE(vesk::test::runSelfWithout(QStringLiteral("net_raw"), QStringLiteral("childWithoutIcmp")), 0);
    }
    void childWithoutIcmp()
    {
        if (!vesk::test::isChildRun())
            QSKIP("runs in the child of withoutIcmpNoDeviceAnswers");
        QString result;
        QCOMPARE(int(mPing::PingWithRetry("127.0.0.1", result, false, 300)), int(mPing::StatusIcmpUnavailable));
        QCOMPARE(result, "NETWORK ERROR on 127.0.0.1: " + mTranslate::GetMessage("PING_ERR_NO_ICMP"));
        QVERIFY(result.contains("cap_net_raw"));
    }

    void purgeWithoutRightIsAccessDenied()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QVERIFY(setNeigh("10.77.0.40", "02:5e:71:0b:00:40", "stale"));
        QCOMPARE(vesk::test::runSelfWithout(QStringLiteral("net_admin"), QStringLiteral("childPurge")), 0);
        QVERIFY(neighOf("10.77.0.40").contains("02:5e:71:0b:00:40"));
        vesk::test::run({"ip", "neigh", "del", "10.77.0.40", "dev", "vx0"});
    }
    void childPurge()
    {
        if (!vesk::test::isChildRun())
            QSKIP("runs in the child of purgeWithoutRightIsAccessDenied");
        QCOMPARE(mPing::PurgeArpCache("10.77.0.40"), 5);
    }

    void lookups()
    {
        ScriptedPrompt prompt;
        QCOMPARE(mPing::ResolveHostIP("localhost"), QStringLiteral("127.0.0.1"));
        QCOMPARE(mPing::ReverseLookup("127.0.0.1"), QStringLiteral("localhost"));
        QVERIFY(prompt.messages().isEmpty());
        if (!m_net)
            QSKIP("needs a network namespace of its own (root): a name look-up may leave the host");
        QCOMPARE(mPing::ReverseLookup("10.77.0.5"), QStringLiteral("unknown"));
        QCOMPARE(mPing::ResolveHostIP("no-such-terminal.invalid"), QString());
        QCOMPARE(prompt.messages(), QStringList{"Unable to resolve host!"});
    }
};

VESK_NETNS_TEST_MAIN(TestPing)
#include "tst_ping.moc"
