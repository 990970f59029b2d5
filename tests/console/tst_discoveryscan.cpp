/*
 * Drives DiscoveryScan through whole runs and checks which addresses it probes, how often, in what
 * order and what it reports. The SNMP tests let it talk to fake agents on loopback addresses that
 * share one port and count the requests they get; the fallback and reverse look-up tests put
 * lambdas in place of the real steps. A run goes from an address set and options through start()
 * to a finished signal, which a small recorder collects together with the log lines. Callbacks and
 * the clock are set before start(). Most tests then spin the event loop until an outcome arrives,
 * while two step time by hand through processDue().
 */
#include "DiscoveryScan.h"
#include "SysDescrQuery.h"
#include "SysDescrPeers.h"

#include <QMutex>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

using namespace discovery;

namespace {

class FakeClock : public Clock {
public:
    // Time stands still unless a test writes here, so a time-out can be placed to the exact
    // millisecond.
    qint64 t = 0;
    qint64 nowMs() const override { return t; }
};

// Builds the answer text of the n-th fake device. n becomes two hex digits and the whole text is
// put in upper case, so maker(11) holds 02:5E:71:0B:00:0B. Keep n at 255 or below, as a larger one
// would take three digits.
QString maker(int n)
{
    return QStringLiteral("ORVA:02:5E:71:0B:00:%1 FW:QJ1.2").arg(n, 2, 16, QLatin1Char('0')).toUpper();
}

// Records what one scan emits. The lambdas capture this, so a Run has to stay where it was built
// and must not be copied or moved.
struct Run {
    DiscoveryScan scan;
    QStringList log;
    QList<DiscoveryScan::Outcome> outcomes;
    bool onlyMaker = true;
    Run()
    {
        QObject::connect(&scan, &DiscoveryScan::logLine, &scan, [this](const QString &l) { log << l; });
        QObject::connect(&scan, &DiscoveryScan::finished, &scan,
                         [this](DiscoveryScan::Outcome o) { outcomes << o; });
        // The flag is read through a callback, so a test can still change it after construction,
        // as long as it does so before the scan asks.
        scan.setOnlyMaker([this] { return onlyMaker; });
    }
    QStringList addresses() const
    {
        QStringList out;
        for (const FoundEntry &e : scan.found())
            out << e.address;
        return out;
    }
};

// Turns a plain list into the address set a file would give; duplicates and zero-padded spellings
// are passed on as they are, because some tests depend on them.
DiscoveryAddressSet fileSet(const QStringList &list)
{
    DiscoveryAddressSet s;
    s.setFile(list);
    return s;
}

} // namespace

// Each test builds its own Run, so no log line, outcome or found entry carries over from one test
// to the next, or between the rows of a _data table.
class TestDiscoveryScan : public QObject {
    Q_OBJECT
private slots:
    // Many addresses at once; the found list in the walk's order; a silent
    // address gets every attempt, an answering one a single request.
    void windowedScanOverLoopback_data()
    {
        QTest::addColumn<int>("window");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("window of 8") << 8;
    }
    void windowedScanOverLoopback()
    {
        QFETCH(int, window);
        vesk::test::LoopbackAgents agents;
        // Three kinds of agent: 2 and 11 answer as the maker's devices, 5 answers with other text,
        // and the remaining nine have an empty answer and stay silent.
        for (int i = 1; i <= 12; ++i) {
            QByteArray d;
            if (i == 2 || i == 11)
                d = maker(i).toLatin1();
            if (i == 5)
                d = "Linux lab host";
            QVERIFY(agents.add(QStringLiteral("127.0.0.%1").arg(i), d));
        }
        Run r;
        r.onlyMaker = false;
        DiscoveryAddressSet set;
        set.setRange(false, 127, 0, 0, 1, 12);
        ScanOptions o;
        o.requestType = RequestType::OnlySnmp;
        o.attempts = 2;
        o.timeoutMs = 150;
        o.window = window;
        o.localAddress = QHostAddress(QHostAddress::LocalHost);
        o.remotePort = agents.port;
        QSignalSpy progress(&r.scan, &DiscoveryScan::progress);
        QVERIFY(r.scan.start(set, o));
        // Keeps the event loop turning, which the scan needs for its datagrams and timers, and
        // gives up after 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        QCOMPARE(r.outcomes.first(), DiscoveryScan::Outcome::Completed);
        // Found addresses are padded to three digits per part, unlike the agents' keys, which use
        // the plain form.
        QCOMPARE(r.addresses(), (QStringList{"127.000.000.002", "127.000.000.011"}));
        QCOMPARE(r.scan.found().first().info, maker(2));
        QCOMPARE(agents.agents["127.0.0.2"].requests, 1);
        QCOMPARE(agents.agents["127.0.0.5"].requests, 1);
        QCOMPARE(agents.agents["127.0.0.3"].requests, 2);
        // Three answering addresses take one request each and nine silent ones take both attempts:
        // 3 + 18 = 21, whatever the window.
        QCOMPARE(r.scan.requestsSent(), quint64(3 + 9 * 2));
        // The other device's answer is logged, yet it is missing from the found list checked
        // above.
        QVERIFY(r.log.contains(QStringLiteral("127.000.000.005: Linux lab host")));
        QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
        // For this range of 12 addresses the total is 13, while a file list of four entries ends
        // on 4 in the next test.
        QCOMPARE(progress.last().at(1).toInt(), 13);
    }

    // An address listed twice is probed once, whether its first probe is
    // still out or over; each entry counts in the progress and the count.
    void addressListedTwiceProbedOnce_data()
    {
        QTest::addColumn<int>("window");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("window of 8") << 8;
    }
    void addressListedTwiceProbedOnce()
    {
        QFETCH(int, window);
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.2", maker(2).toLatin1()));
        QVERIFY(agents.add("127.0.0.7"));
        Run r;
        // Guards the list because a fallback may be called on another thread than the test's.
        QMutex m;
        QStringList fallbacks;
        r.scan.setFallback([&](const QString &addr, int, const std::function<void()> &) {
            QMutexLocker l(&m);
            fallbacks << addr;
            return FallbackResult{};
        });
        ScanOptions o;
        o.attempts = 2;
        o.timeoutMs = 100;
        o.window = window;
        o.localAddress = QHostAddress(QHostAddress::LocalHost);
        o.remotePort = agents.port;
        QSignalSpy progress(&r.scan, &DiscoveryScan::progress);
        QVERIFY(r.scan.start(fileSet({"127.0.0.2", "127.0.0.7", "127.0.0.2", "127.0.0.7"}), o));
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        QCOMPARE(agents.agents["127.0.0.2"].requests, 1);
        QCOMPARE(agents.agents["127.0.0.7"].requests, 2);
        // Only the silent address reaches the fallback, and only once, although it is listed
        // twice.
        QCOMPARE(fallbacks, QStringList{"127.0.0.7"});
        QCOMPARE(r.addresses(), QStringList{"127.000.000.002"});
        QCOMPARE(r.scan.addressesDone(), qint64(4));
        QList<int> values;
        for (const QList<QVariant> &p : std::as_const(progress))
            values << p.at(0).toInt();
        QCOMPARE(values.last(), 4);
        QCOMPARE(progress.last().at(1).toInt(), 4);
        QVERIFY(values.contains(3)); // each entry moved the bar itself
    }

    // The status line names the address under way and adds each step taken
    // for it: the attempts, the ping and, once it answered, the query.
    void statusLineSteps()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.2", maker(2).toLatin1()));
        QVERIFY(agents.add("127.0.0.7"));
        QVERIFY(agents.add("127.0.0.8"));
        Run r;
        r.scan.setFallback([](const QString &addr, int, const std::function<void()> &pinged) {
            FallbackResult res;
            res.alive = addr == QLatin1String("127.0.0.8");
            if (res.alive)
                pinged();
            return res;
        });
        ScanOptions o;
        o.attempts = 2;
        o.timeoutMs = 100;
        // With one address under way at a time, the steps of different addresses can't mix in the
        // status line.
        o.window = 1;
        o.localAddress = QHostAddress(QHostAddress::LocalHost);
        o.remotePort = agents.port;
        QStringList shown;
        // Drops whatever wording stands before the address, so the test does not depend on it.
        connect(&r.scan, &DiscoveryScan::statusText, this, [&](const QString &t) { shown << t.mid(t.indexOf("127.")); });
        QVERIFY(r.scan.start(fileSet({"127.0.0.2", "127.0.0.7", "127.0.0.8"}), o));
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        QCOMPARE(shown, (QStringList{"127.0.0.2", "127.0.0.2 - SNMP #1",
                                     "127.0.0.7", "127.0.0.7 - SNMP #1", "127.0.0.7 - SNMP #1 - SNMP #2",
                                     "127.0.0.7 - SNMP #1 - SNMP #2 - Ping",
                                     "127.0.0.8", "127.0.0.8 - SNMP #1", "127.0.0.8 - SNMP #1 - SNMP #2",
                                     "127.0.0.8 - SNMP #1 - SNMP #2 - Ping", "127.0.0.8 - SNMP #1 - SNMP #2 - Ping - RSH"}));
    }

    // The probed address's wait ends only on its own answer; another
    // address's answer is taken for what it is.
    void foreignSenderDoesNotEndTheWait()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.4", "x"));
        QVERIFY(agents.add("127.0.0.9", maker(9).toLatin1()));
        agents.agents["127.0.0.4"].answerFrom = "127.0.0.9";
        Run r;
        ScanOptions o;
        o.requestType = RequestType::OnlySnmp;
        o.attempts = 3;
        o.timeoutMs = 100;
        o.window = 1;
        o.localAddress = QHostAddress(QHostAddress::LocalHost);
        o.remotePort = agents.port;
        QVERIFY(r.scan.start(fileSet({"127.0.0.4"}), o));
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        QCOMPARE(agents.agents["127.0.0.4"].requests, 3);
        // The sender is entered although it was never in the address list, with its own text and a
        // single log line despite the repeated answers.
        QCOMPARE(r.addresses(), QStringList{"127.000.000.009"});
        QCOMPARE(r.log.count(QStringLiteral("127.000.000.009: ") + maker(9)), 1);
    }

    // A broadcast address gets every attempt with its full wait; a device
    // that answers each time is entered once.
    void broadcastTakesEveryAttempt()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.255"));
        QVERIFY(agents.add("127.0.0.2", maker(2).toLatin1()));
        QVERIFY(agents.add("127.0.0.3", maker(3).toLatin1()));
        // Listed as 3 before 2, so the sorted found list below can't be a mere echo of the order
        // of arrival.
        agents.agents["127.0.0.255"].alsoFrom = QStringList{"127.0.0.3", "127.0.0.2"};
        Run r;
        ScanOptions o;
        o.attempts = 3;
        o.timeoutMs = 200;
        o.localAddress = QHostAddress(QHostAddress::LocalHost);
        o.remotePort = agents.port;
        QElapsedTimer t;
        t.start();
        QVERIFY(r.scan.start(fileSet({"127.0.0.255"}), o));
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        // Answers come early, yet three waits of 200 ms must pass, so the run lasts at least 600
        // ms of real time.
        QVERIFY(t.elapsed() >= 3 * 200);
        QCOMPARE(agents.agents["127.0.0.255"].requests, 3);
        QCOMPARE(r.addresses(), (QStringList{"127.000.000.002", "127.000.000.003"}));
        // Three requests draw answers from two devices, but only the first answer of each leaves a
        // log line.
        QCOMPARE(r.log.size(), 2);
    }

    // Window of one with the clock in the test's hands: each attempt waits
    // its whole time-out, then the fallback comes.
    void sequentialTiming()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.1"));
        QVERIFY(agents.add("127.0.0.2"));
        FakeClock clock;
        Run r;
        // The scan keeps using this clock by pointer, so the clock is declared before the Run and
        // outlives it.
        r.scan.setClock(&clock);
        QMutex m;
        QList<QPair<QString, qint64>> fallbacks;
        r.scan.setFallback([&](const QString &addr, int timeout, const std::function<void()> &) {
            QMutexLocker l(&m);
            // Stores the clock's reading at the time of the call, so the test must not move the
            // clock on before the fallback has run.
            fallbacks.append({addr, clock.t});
            FallbackResult res;
            res.alive = timeout == 1000;
            return res;
        });
        ScanOptions o;
        o.attempts = 3;
        o.timeoutMs = 1000;
        o.window = 1;
        o.sendRate = 0;
        o.localAddress = QHostAddress(QHostAddress::LocalHost);
        o.remotePort = agents.port;
        QVERIFY(r.scan.start(fileSet({"127.0.0.1", "127.0.0.2"}), o));
        // The first request leaves inside start() itself, before the event loop has turned.
        QCOMPARE(r.scan.requestsSent(), quint64(1));
        // Moves the clock and has the scan act on it at once; the counts are compared right after,
        // so processDue() has to send before it returns.
        const auto at = [&](qint64 ms) {
            clock.t = ms;
            r.scan.processDue();
        };
        // One millisecond short of the time-out, nothing may be sent; at 1000 the second attempt
        // is due.
        at(999);
        QCOMPARE(r.scan.requestsSent(), quint64(1));
        at(1000);
        QCOMPARE(r.scan.requestsSent(), quint64(2));
        at(2000);
        QCOMPARE(r.scan.requestsSent(), quint64(3));
        // The third attempt went out at 2000, so its wait lasts until 3000 and the fallback may
        // not come before that.
        at(2999);
        QVERIFY(fallbacks.isEmpty());
        at(3000);
        QTRY_COMPARE_WITH_TIMEOUT(r.scan.requestsSent(), quint64(4), 30000); // the fallback ended: the next address
        QCOMPARE(fallbacks.size(), 1);
        QCOMPARE(fallbacks.first(), (QPair<QString, qint64>{"127.0.0.1", 3000}));
        // The second address started at 3000, so its further attempts fall at 4000 and 5000 and
        // its fallback at 6000.
        at(4000);
        at(5000);
        QCOMPARE(r.scan.requestsSent(), quint64(6));
        at(6000);
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        QCOMPARE(fallbacks.size(), 2);
        QCOMPARE(fallbacks.last().second, qint64(6000));
        QCOMPARE(agents.agents["127.0.0.1"].requests + agents.agents["127.0.0.2"].requests, 6);
    }

    // Fallbacks: a bounded number at once; the maker's devices entered with
    // their MAC and firmware, another live host logged as "???? ", one entry
    // per MAC, at most 2000 entries, in the walk's order.
    void fallbacksAndCap()
    {
        Run r;
        r.onlyMaker = false;
        std::atomic<int> running{0}, peak{0};
        r.scan.setFallback([&](const QString &addr, int, const std::function<void()> &) {
            const int now = ++running;
            int p = peak.load();
            // Raises the peak without a lock. A failed exchange loads the current peak into p and
            // the test is made again: with now at 3 and p at 2, if another thread has just stored
            // 4, p becomes 4 and the loop ends.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            // Holds the call open for a moment so that calls overlap and a breach of the limit
            // would show in the peak.
            QThread::msleep(1);
            --running;
            const QStringList parts = addr.split('.');
            const int n = parts.at(2).toInt() * 256 + parts.at(3).toInt();
            FallbackResult res;
            res.alive = n != 7;
            res.maker = n != 5;
            // Two addresses share one device.
            const int dev = n == 9 ? 8 : n;
            // Splits the device number over the last two bytes, so 300 ends in 01:2C and the MACs
            // stay distinct beyond 255.
            res.mac = QStringLiteral("02:5E:71:0B:%1:%2").arg(dev / 256, 2, 16, QChar('0')).arg(dev % 256, 2, 16, QChar('0')).toUpper();
            res.firmware = n == 3 ? QString() : QStringLiteral("QJ2.0");
            return res;
        });
        QStringList list;
        // Of 2100 addresses, 5, 7 and 9 yield no entry of their own, which leaves 2097 and so
        // still overruns the cap.
        for (int n = 1; n <= 2100; ++n)
            list << QStringLiteral("127.0.%1.%2").arg(n / 256).arg(n % 256);
        ScanOptions o;
        // This type goes straight to the fallback and sends no SNMP request, so the test needs
        // neither agents nor a port.
        o.requestType = RequestType::OnlyRsh;
        o.maxFallbacks = 4;
        QVERIFY(r.scan.start(fileSet(list), o));
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        QVERIFY(peak.load() <= 4);
        QCOMPARE(r.scan.requestsSent(), quint64(0));
        QCOMPARE(r.scan.found().size(), MaxFound);
        QCOMPARE(r.scan.found().at(0).address, QStringLiteral("127.000.000.001"));
        QCOMPARE(r.scan.found().at(0).info, QStringLiteral("ORVA:02:5E:71:0B:00:01 FW:QJ2.0"));
        // Without a firmware the FW part is left out altogether.
        QCOMPARE(r.scan.found().at(2).info, QStringLiteral("ORVA:02:5E:71:0B:00:03"));
        QCOMPARE(r.scan.found().at(3).address, QStringLiteral("127.000.000.004"));
        QCOMPARE(r.scan.found().at(4).address, QStringLiteral("127.000.000.006")); // 5 unknown, 7 silent
        // The fallbacks for 8 and 9 may end in either order, yet the entry has to carry the
        // address that comes first in the walk.
        QCOMPARE(r.scan.found().at(5).address, QStringLiteral("127.000.000.008")); // 9 is the same device
        QCOMPARE(r.scan.found().at(6).address, QStringLiteral("127.000.000.010"));
        QVERIFY(r.log.contains(QStringLiteral("127.000.000.005: ???? ")));
        QVERIFY(!r.log.join('\n').contains(QStringLiteral("127.000.000.007")));
    }

    // Reverse look-ups of the plain address, lines in list order.
    void reverseLookups()
    {
        Run r;
        r.scan.setFallback([](const QString &addr, int, const std::function<void()> &) {
            FallbackResult res;
            res.alive = res.maker = true;
            // Takes only the last digit of the address, which is enough for the single-digit hosts
            // used here.
            res.mac = QStringLiteral("02:5E:71:0B:00:0") + addr.right(1);
            return res;
        });
        QStringList asked;
        QMutex m;
        r.scan.setReverse([&](const QString &addr) {
            {
                // The lock covers only the append and is released before the sleep below, so one
                // slow look-up doesn't hold up the others.
                QMutexLocker l(&m);
                asked << addr;
            }
            if (!addr.endsWith('8'))
                return QStringLiteral("unknown");
            // The named one ends last: the lines still come in list order.
            QThread::msleep(300);
            return QStringLiteral("term8.lab");
        });
        ScanOptions o;
        o.requestType = RequestType::OnlyRsh;
        o.resolveNames = true;
        QVERIFY(r.scan.start(fileSet({"127.0.0.7", "127.0.0.8", "127.000.000.009"}), o));
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes.size(), 1, 30000);
        asked.sort();
        QCOMPARE(asked, (QStringList{"127.0.0.7", "127.0.0.8", "127.0.0.9"}));
        // Finds the line of 57 equals signs that stands before the names. A position above 0 shows
        // both that it exists and that scan lines come before it.
        const int sep = int(r.log.indexOf(QString(57, '=')));
        QVERIFY(sep > 0);
        // Compares everything up to the end of the log, so no further line may follow the names.
        QCOMPARE(r.log.mid(sep + 1),
                 (QStringList{"127.000.000.007=???", "127.000.000.008=term8.lab", "127.000.000.009=???"}));
        QCOMPARE(r.scan.found().at(1).info, QStringLiteral("ORVA:02:5E:71:0B:00:08 FQDN:term8.lab"));
        QCOMPARE(r.scan.found().at(2).info, QStringLiteral("ORVA:02:5E:71:0B:00:09"));
    }

    // Paused, nothing new goes out; aborted, the run ends at once.
    void pauseAndAbort()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.1"));
        QVERIFY(agents.add("127.0.0.2"));
        FakeClock clock;
        Run r;
        r.scan.setClock(&clock);
        ScanOptions o;
        o.requestType = RequestType::OnlySnmp;
        o.window = 1;
        o.sendRate = 0;
        o.timeoutMs = 1000;
        o.localAddress = QHostAddress(QHostAddress::LocalHost);
        o.remotePort = agents.port;
        QVERIFY(r.scan.start(fileSet({"127.0.0.1", "127.0.0.2"}), o));
        QCOMPARE(r.scan.requestsSent(), quint64(1));
        r.scan.pause();
        // Far past the 1000 ms time-out, so a request would be due if the scan were not paused.
        clock.t = 5000;
        r.scan.processDue();
        QCOMPARE(r.scan.requestsSent(), quint64(1));
        QVERIFY(r.scan.running());
        r.scan.resume();
        // resume() sends the overdue request itself, with no call to processDue() in between.
        QCOMPARE(r.scan.requestsSent(), quint64(2));
        r.scan.abort();
        // The outcome is there as soon as abort() returns, without the event loop, and exactly one
        // is reported.
        QCOMPARE(r.outcomes, QList<DiscoveryScan::Outcome>{DiscoveryScan::Outcome::Aborted});
        QVERIFY(!r.scan.running());
        // Time running on after the abort must not wake the scan again: the count stays at 2.
        clock.t = 20000;
        r.scan.processDue();
        QCOMPARE(r.scan.requestsSent(), quint64(2));
    }
};

// Runs the tests with an event loop but no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDiscoveryScan)
#include "tst_discoveryscan.moc"
