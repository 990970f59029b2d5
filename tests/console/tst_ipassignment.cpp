// The address assignment by static neighbour entry and pings, on a spy
// neighbour layer and a clock the spy ping moves: the checks before anything
// runs, the tries and their time-outs, the removal of the entry on every
// outcome, the command path's arguments, and the inventory write.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "IpAssignment.h"

#include <QTest>

using namespace IpAssignment;

namespace {
// One device spelled three ways across the tests: this form goes in, the native add expects dashes
// (02-5E-71-10-00-2A), and the command path keeps the lower-case colons it was given.
constexpr auto kMac = "02:5E:71:10:00:2A";
}

// Drives Run through an Env whose functions record what they are asked and return results set by
// the test. A test sets the m_ fields first, calls run(), then compares the outcome with m_calls
// and m_timeouts. The spy ping alone moves the clock, so elapsed times are exact and no test
// really waits.
class TestIpAssignment : public QObject {
    Q_OBJECT
    QStringList m_calls;  // neighbour layer and commands, in order
    // Time-out handed to each ping; its length doubles as the number of tries made so far.
    QList<int> m_timeouts;
    qint64 m_clock = 0;
    int m_answerAt = 0;   // try that is answered; 0 none
    // Returned by the add spy: 5 ends the run as NoPrivilege, 31 lets it go on to the pings.
    int m_addResult = 0;
    int m_deleteResult = 0;
    // Try number at whose report the run is asked to stop; 0 leaves it running.
    int m_stopAt = 0;

    // The functions capture this object and read its fields when called, so results may be set at
    // any point before run().
    Env spyEnv()
    {
        Env e;
        e.deleteLearned = [this](quint32 addr) {
            m_calls << QStringLiteral("delete %1").arg(addr, 8, 16, QLatin1Char('0'));
            return m_deleteResult;
        };
        e.addStatic = [this](int ifIndex, const QString &ip, const QString &mac) {
            m_calls << QStringLiteral("add %1 %2 %3").arg(ifIndex).arg(ip, mac);
            return m_addResult;
        };
        e.removeStatic = [this](int ifIndex, const QString &ip) {
            m_calls << QStringLiteral("remove %1 %2").arg(ifIndex).arg(ip);
            return 0;
        };
        e.runCommand = [this](const QString &program, const QStringList &args, QString *out) {
            m_calls << (program + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
            // Only the route query gets an answer text; the eth7 in it is what the later neighbour
            // commands must name as their device.
            if (out && args.contains(QStringLiteral("route")))
                *out = QStringLiteral("10.1.2.3 dev eth7 src 10.1.2.1 uid 0");
            return 0;
        };
        e.ping = [this](const QString &, int timeoutMs) {
            // Recorded before the comparison, so the size is the number of this try counted from
            // 1, and an m_answerAt of 0 can never match.
            m_timeouts << timeoutMs;
            if (m_answerAt == m_timeouts.size()) {
                // An answer costs 3 ms instead of the whole time-out, which makes the answered try
                // visible in elapsedMs.
                m_clock += 3;
                return 0;
            }
            m_clock += timeoutMs;
            return 11010;
        };
        e.pump = [] {};
        e.now = [this] { return m_clock; };
        return e;
    }
    // Leaves nativeArp at its default, with which the tests expect the add and remove functions to
    // be called rather than commands.
    Request request(const QString &ip = QStringLiteral("10.1.2.3"), const QString &mac = QString::fromLatin1(kMac))
    {
        Request r;
        r.ip = ip;
        r.mac = mac;
        r.ifIndex = 4;
        return r;
    }
    Result run(const Request &r)
    {
        int n = 0;
        // The first callback stores the try number reported, the second compares it with m_stopAt.
        // Both refer to n on this stack frame, so they are valid only until Run returns.
        return Run(r, spyEnv(), [&n](int t) { n = t; }, [this, &n] { return m_stopAt && n >= m_stopAt; });
    }

private slots:
    void init()
    {
        m_calls.clear();
        m_timeouts.clear();
        // Starts above zero so that elapsedMs has to be a difference; a raw clock reading would be
        // 1000 too high.
        m_clock = 1000;
        m_answerAt = 0;
        m_addResult = 0;
        m_deleteResult = 0;
        m_stopAt = 0;
    }

    // Nothing reaches the table or a command line before both texts pass.
    void badInputRunsNothing_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<int>("outcome");
        QTest::newRow("999") << "999.1.1.1" << kMac << int(Outcome::BadAddress);
        QTest::newRow("letters") << "ab.0.0.1" << kMac << int(Outcome::BadAddress);
        QTest::newRow("three numbers") << "10.1.2" << kMac << int(Outcome::BadAddress);
        // A leading dash could be read as an option if the text reached the ip command.
        QTest::newRow("option in address") << "-f.1.1.1" << kMac << int(Outcome::BadAddress);
        QTest::newRow("short MAC") << "10.1.2.3" << "02:5E:71:10:00" << int(Outcome::BadMac);
        // This and the next MAC have the full 17 characters, so a length check alone would let
        // them through.
        QTest::newRow("MAC with blank") << "10.1.2.3" << "02:5E:71:10:00: A" << int(Outcome::BadMac);
        QTest::newRow("MAC not hex") << "10.1.2.3" << "02:5E:71:10:00:2G" << int(Outcome::BadMac);
    }
    void badInputRunsNothing()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(int, outcome);
        // Both the native and the command path must refuse before their first call.
        for (bool native : {true, false}) {
            Request r = request(ip, mac);
            r.nativeArp = native;
            QCOMPARE(int(run(r).outcome), outcome);
            QVERIFY(m_calls.isEmpty());
            QVERIFY(m_timeouts.isEmpty());
        }
    }

    void triesAndTimeouts_data()
    {
        QTest::addColumn<int>("answerAt");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("tries");
        QTest::addColumn<qint64>("waitedMs");
        QTest::newRow("first try") << 1 << int(Outcome::Answered) << 1 << qint64(3);
        // Nine tries of 100 ms, tries 10 and 11 of 1000 ms, then 3 ms for the answer: 2903 ms.
        QTest::newRow("try 12") << 12 << int(Outcome::Answered) << 12 << qint64(9 * 100 + 2 * 1000 + 3);
        QTest::newRow("never") << 0 << int(Outcome::NoAnswer) << 30 << qint64(9 * 100 + 21 * 1000);
    }
    void triesAndTimeouts()
    {
        QFETCH(int, answerAt);
        QFETCH(int, outcome);
        QFETCH(int, tries);
        QFETCH(qint64, waitedMs);
        m_answerAt = answerAt;
        const Result r = run(request(QStringLiteral("010.001.002.003")));
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(r.tries, tries);
        QCOMPARE(r.elapsedMs, waitedMs);
        for (int i = 0; i < m_timeouts.size(); ++i)
            QCOMPARE(m_timeouts[i], i < 9 ? 100 : 1000);
        // Only the target is touched, and its static entry goes on every outcome.
        QCOMPARE(m_calls, (QStringList{QStringLiteral("delete 0302010a"),
                                       QStringLiteral("add 4 10.1.2.3 02-5E-71-10-00-2A"),
                                       QStringLiteral("remove 4 10.1.2.3")}));
    }

    void stopBeforeNextTry()
    {
        // The stop is seen once try 5 is reported but before its ping, hence four time-outs; the
        // entry must still be removed.
        m_stopAt = 5;
        const Result r = run(request());
        QCOMPARE(int(r.outcome), int(Outcome::Stopped));
        QCOMPARE(m_timeouts.size(), 4);
        QCOMPARE(m_calls.constLast(), QStringLiteral("remove 4 10.1.2.3"));
    }

    void noPrivilege_data()
    {
        QTest::addColumn<int>("deleteResult");
        QTest::addColumn<int>("addResult");
        QTest::addColumn<int>("calls");
        // The last number counts the calls made: a refused purge ends the run after the delete
        // alone, a refused entry after delete and add. No removal follows, as no entry was set.
        QTest::newRow("purge refused") << 5 << 0 << 1;
        QTest::newRow("entry refused") << 0 << 5 << 2;
    }
    void noPrivilege()
    {
        QFETCH(int, deleteResult);
        QFETCH(int, addResult);
        QFETCH(int, calls);
        m_deleteResult = deleteResult;
        m_addResult = addResult;
        QCOMPARE(int(run(request()).outcome), int(Outcome::NoPrivilege));
        QCOMPARE(m_calls.size(), calls);
        QVERIFY(m_timeouts.isEmpty());
    }

    void otherNeighbourErrorsGoOn()
    {
        m_addResult = 31;
        m_answerAt = 1;
        QCOMPARE(int(run(request()).outcome), int(Outcome::Answered));
    }

    void commandPathArguments()
    {
        Request r = request(QStringLiteral("010.001.002.003"), QStringLiteral("02:5e:71:10:00:2a"));
        r.nativeArp = false;
        // No usable index here, so the device name in the commands has to come from the route
        // answer.
        r.ifIndex = -1;
        m_answerAt = 2;
        QCOMPARE(int(run(r).outcome), int(Outcome::Answered));
        // Order matters: the route gives the device, the learned entry goes before the permanent
        // one is set, and the last command takes that one away again after the answer.
        QCOMPARE(m_calls, (QStringList{
                              QStringLiteral("ip -4 -o route get 10.1.2.3"),
                              QStringLiteral("ip -4 neigh del 10.1.2.3 dev eth7"),
                              QStringLiteral("ip -4 neigh replace 10.1.2.3 lladdr 02:5e:71:10:00:2a nud permanent dev eth7"),
                              QStringLiteral("ip -4 neigh del 10.1.2.3 dev eth7"),
                          }));
    }

    void inventoryWrite()
    {
        // The inventory is one shared instance, so it is emptied before each part that counts on
        // an unknown or a single known MAC.
        vesk::test::resetConsoleInventory();
        ::Inventory &inv = ::Inventory::instance();
        const InventoryOps ops = defaultInventory();

        // Unknown MAC: added under the root with the automatic comment.
        QVERIFY(WriteInventory(ops, QStringLiteral("10.1.2.3"), QStringLiteral("02:5e:71:10:00:2a"), true));
        // Written in lower case and looked up in upper case: the MAC lookup must ignore case.
        const QString added = inv.FindDeviceByMAC(QString::fromLatin1(kMac));
        QVERIFY(!added.isEmpty());
        QCOMPARE(inv.nodeText(added), QStringLiteral("Orva-10:00:2A"));
        // A key is one leading character followed by the slot number, so dropping the first
        // character gives the index.
        const DeviceRecord &a = inv.slot(added.mid(1).toInt());
        QCOMPARE(a.IPAddress, QStringLiteral("010.001.002.003"));
        QCOMPARE(a.Comment, AutoComment);

        // Known MAC, stored in lower case: keeps its name, version and comment.
        vesk::test::resetConsoleInventory();
        const QString key = inv.AddDevice(QStringLiteral("Root"), QStringLiteral("desk"), QString(),
                                          QStringLiteral("02:5e:71:10:00:2a"), QStringLiteral("OV7100/2.0"),
                                          QStringLiteral("hall"));
        // The false only forbids adding; a device already known by its MAC still gets the new
        // address.
        QVERIFY(WriteInventory(ops, QStringLiteral("10.1.2.4"), QString::fromLatin1(kMac), false));
        const DeviceRecord &k = inv.slot(key.mid(1).toInt());
        QCOMPARE(inv.nodeText(key), QStringLiteral("desk"));
        QCOMPARE(k.IPAddress, QStringLiteral("010.001.002.004"));
        QCOMPARE(k.Version, QStringLiteral("OV7100/2.0"));
        QCOMPARE(k.Comment, QStringLiteral("hall"));
        QCOMPARE(k.MACAddress, QStringLiteral("02:5e:71:10:00:2a")); // a merge keeps the stored text

        // Unknown MAC without adding: nothing written.
        const int next = inv.NextNodeId();
        // Differs from kMac in the last byte only; an unchanged next node id shows that no node
        // was made.
        QVERIFY(!WriteInventory(ops, QStringLiteral("10.1.2.5"), QStringLiteral("02:5E:71:10:00:2B"), false));
        QCOMPARE(inv.NextNodeId(), next);
    }
};

QTEST_MAIN(TestIpAssignment)
#include "tst_ipassignment.moc"
