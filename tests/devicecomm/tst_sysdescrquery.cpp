/*
 * Checks the SNMP query for a device's description, from the bytes sent to the answer delivered.
 * The first tests need no network: they compare the request with a fixed byte string, feed
 * hand-made datagrams to the answer reader, and check how broadcasts are recognised and senders
 * matched to waiting requests. The later ones use a real endpoint on loopback, which has to be
 * opened before it can send, and which reports each datagram with its sender through a signal.
 * Where snmpd is installed, its answer must arrive intact beside a malformed datagram from another
 * address.
 */
#include "SnmpAgent.h"
#include "SysDescrQuery.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

using SysDescrQuery::Answer;

namespace {
// These are the eight bytes that follow 06 08 in the request. The tag and length are left out, so
// a test datagram can start directly with what the reader searches for.
const QByteArray kOid = QByteArray::fromHex("2B06010201010100");
// The first 14 characters, up to and including the third colon after ORVA, are what sets the maker
// flag. The whole text is 44 characters long, so its length fits into a single byte below 0x80.
const QByteArray kMaker = "ORVA:02:5E:71:0B:12:34 FW:QJ1.2-7 NAME:term7";

// Gives the address as a number in host byte order, the form in which the endpoint and the pending
// requests take it.
quint32 ip(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}
}

class TestSysDescrQuery : public QObject {
    Q_OBJECT
private slots:
    void requestIsTheFortyFourBytes()
    {
        // The lengths nest: 0x28 says that 40 bytes follow the first four, which makes 44, and
        // 0x1B that 27 follow A0 1B. Whoever changes one field has to correct each length around
        // it. Some lengths use the longer 82 form although one byte would hold them, so an
        // equivalent shorter encoding would not pass.
        const QByteArray expected = QByteArray::fromHex("30820028" "020100" "04067075626C6963" "A01B" "020106"
                                                        "020100" "020100" "3010" "3082000C"
                                                        "06082B06010201010100" "0500");
        // Compared as spaced hex first, so that a failure prints readable bytes.
        QCOMPARE(SysDescrQuery::Request().toHex(' '), expected.toHex(' '));
        QCOMPARE(SysDescrQuery::Request(), expected);
    }

    void readAnswer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("maker");
        // Stands for what precedes the identifier in a real answer. Most rows leave it out and
        // start at the identifier, so the reader has to search for the identifier and cannot
        // depend on walking the outer structure.
        const QByteArray head = QByteArray::fromHex("3082003c02010004067075626c6963a2") + "\x20" + QByteArray(9, '\0');
        QTest::newRow("maker, short length") << head + kOid + char(0x04) + char(kMaker.size()) + kMaker
                                             << int(Answer::Value) << kMaker << true;
        // Exactly the 14 characters of the prefix (0x0e), in lower case: case does not matter and
        // nothing has to follow. The row with 13 characters, without the last colon, no longer
        // counts as the maker's.
        QTest::newRow("maker in lower case") << kOid + "\x04\x0e" + "orva:02:5e:71:" << int(Answer::Value)
                                             << QByteArray("orva:02:5e:71:") << true;
        QTest::newRow("foreign description") << kOid + "\x04\x0c" + "Linux host 6" << int(Answer::Value)
                                             << QByteArray("Linux host 6") << false;
        QTest::newRow("prefix one short") << kOid + "\x04\x0d" + "ORVA:02:5E:71" << int(Answer::Value)
                                          << QByteArray("ORVA:02:5E:71") << false;
        // From 0x80 upwards the low bits of the length byte say how many length bytes follow: 81
        // C8 is one byte, 200, and 82 01 2C is two, 1 * 256 + 44 = 300.
        QTest::newRow("81 C8: 200 bytes") << kOid + QByteArray::fromHex("0481C8") + QByteArray(200, 'a')
                                          << int(Answer::Value) << QByteArray(200, 'a') << false;
        QTest::newRow("82 01 2C: 300 bytes") << kOid + QByteArray::fromHex("0482012C") + QByteArray(300, 'b')
                                             << int(Answer::Value) << QByteArray(300, 'b') << false;
        // The length announces 32 bytes but 16 are there. The reader hands over what it has and
        // does not read past the end, and the maker is still recognised.
        QTest::newRow("value cut short by the end") << kOid + "\x04\x20" + "ORVA:02:5E:71:0B" << int(Answer::Value)
                                                    << QByteArray("ORVA:02:5E:71:0B") << true;
        // Three length bytes would say 3, which even fits "abc". The form itself is refused, with
        // a kind of its own that differs from finding no value.
        QTest::newRow("83: unknown length form") << kOid + QByteArray::fromHex("0483000003") + "abc"
                                                 << int(Answer::BadLengthForm) << QByteArray() << false;
        QTest::newRow("80: indefinite length") << kOid + QByteArray::fromHex("0480") + "abc"
                                               << int(Answer::BadLengthForm) << QByteArray() << false;
        QTest::newRow("no identifier") << QByteArray("hello") << int(Answer::NoValue) << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << int(Answer::NoValue) << QByteArray() << false;
        QTest::newRow("tag other than 04") << kOid + "\x05\x00" << int(Answer::NoValue) << QByteArray() << false;
        // The request holds the identifier too, but 05 00 follows it where an answer has 04, so a
        // request heard back is not taken for an answer.
        QTest::newRow("our own request") << SysDescrQuery::Request() << int(Answer::NoValue) << QByteArray()
                                         << false;
        QTest::newRow("ends before the length") << kOid + "\x04" << int(Answer::NoValue) << QByteArray() << false;
    }
    void readAnswer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, kind);
        QFETCH(QByteArray, value);
        QFETCH(bool, maker);
        const Answer a = SysDescrQuery::ReadAnswer(datagram);
        QCOMPARE(int(a.kind), kind);
        QCOMPARE(a.value, value);
        QCOMPARE(a.maker, maker);
    }

    void broadcastText_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("broadcast");
        QTest::newRow("class C broadcast") << "192.168.1.255" << true;
        QTest::newRow("limited broadcast") << "255.255.255.255" << true;
        // Zero padding does not matter; the last of the four numbers decides. The row "255 inside"
        // shows that a 255 elsewhere does not make a broadcast.
        QTest::newRow("padded broadcast") << "010.000.000.255" << true;
        QTest::newRow("unicast") << "192.168.1.25" << false;
        QTest::newRow("255 inside") << "192.168.255.1" << false;
    }
    void broadcastText()
    {
        QFETCH(QString, address);
        QFETCH(bool, broadcast);
        QCOMPARE(SysDescrQuery::IsBroadcastText(address), broadcast);
    }

    // An answer belongs to the request of its sender, or to a broadcast;
    // another address's answer never ends a unicast wait.
    void matchingBySender()
    {
        SysDescrQuery::PendingRequests p;
        p.expect(1, ip("10.0.0.1"), false);
        p.expect(2, ip("10.0.0.2"), false);
        // The first argument of expect() is the caller's token, and match() returns the tokens an
        // address can answer. Matching does not remove them: the same token is found again further
        // down, until forget() or clear().
        QCOMPARE(p.match(ip("10.0.0.1")), QList<int>{1});
        QCOMPARE(p.match(ip("10.0.0.2")), QList<int>{2});
        QVERIFY(p.match(ip("10.0.0.3")).isEmpty());

        p.expect(3, ip("10.0.0.255"), true);
        QCOMPARE(p.match(ip("10.0.0.3")), QList<int>{3});
        // The request sent to this very address stands before the broadcast, which any sender can
        // answer.
        QCOMPARE(p.match(ip("10.0.0.1")), (QList<int>{1, 3}));

        p.forget(1);
        QCOMPARE(p.match(ip("10.0.0.1")), QList<int>{3});
        // Expecting a token again replaces its old address and does not add a second entry, which
        // is why the count below is 2: this token and the broadcast.
        p.expect(2, ip("10.0.0.9"), false); // a token moved to another address
        QVERIFY(!p.match(ip("10.0.0.2")).contains(2));
        QCOMPARE(p.match(ip("10.0.0.9")).first(), 2);
        QCOMPARE(p.count(), 2);
        p.clear();
        QVERIFY(p.isEmpty());
        QVERIFY(p.match(ip("10.0.0.9")).isEmpty());
    }

    // Our endpoint against the system's agent, and a stray datagram from
    // another loopback address arriving at the same time.
    void endpointAgainstAgent()
    {
        if (!vesk::test::SnmpAgent::installed())
            QSKIP("snmpd is not installed");
        vesk::test::SnmpAgent agent;
        // The agent has to run first, since its port is needed below. It serves kMaker as its
        // description, so the value that comes back can be compared byte for byte.
        QVERIFY(agent.start("rocommunity public 127.0.0.1\nsysDescr " + kMaker + "\n"));

        SysDescrQuery::Endpoint ep;
        QVERIFY(ep.open(QHostAddress(QHostAddress::LocalHost)));
        ep.setRemotePort(agent.port());
        // The spy is attached before anything is sent, so neither of the two datagrams can be
        // missed.
        QSignalSpy spy(&ep, &SysDescrQuery::Endpoint::answered);

        QUdpSocket stray;
        QVERIFY(stray.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        // Identifier, 04 and 83, then one byte, hence size + 3. The stray goes to the endpoint's
        // own port and is queued there before the request leaves.
        QCOMPARE(stray.writeDatagram(kOid + QByteArray::fromHex("0483") + "x", QHostAddress::LocalHost,
                                     ep.localPort()),
                 qint64(kOid.size() + 3));
        QVERIFY(ep.send(ip("127.0.0.1")) == SysDescrQuery::Endpoint::SendResult::Sent);
        // Runs the event loop until both datagrams have been reported, and gives up after 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 2, 30000);

        bool sawAgent = false, sawStray = false;
        // The order of arrival is not fixed, so the sender address decides which expectations
        // apply. The flags make sure that each of the two was really seen, not one of them twice.
        for (const auto &args : spy) {
            const quint32 from = args.at(0).value<quint32>();
            const Answer a = args.at(1).value<Answer>();
            if (from == ip("127.0.0.1")) {
                sawAgent = true;
                QCOMPARE(int(a.kind), int(Answer::Value));
                QCOMPARE(a.value, kMaker);
                QVERIFY(a.maker);
            } else if (from == ip("127.0.0.2")) {
                sawStray = true;
                QCOMPARE(int(a.kind), int(Answer::BadLengthForm));
            }
        }
        QVERIFY(sawAgent);
        QVERIFY(sawStray);
        // Counts the endpoint's own sends; the datagram written by the stray socket does not show
        // here.
        QCOMPARE(ep.sentCount(), quint64(1));
    }

    // Sending needs an open socket, both before the first open() and after close(). A failed
    // attempt leaves an error text and does not raise the sent count.
    void sendWithoutSocketFails()
    {
        SysDescrQuery::Endpoint ep;
        QVERIFY(ep.send(ip("127.0.0.1")) == SysDescrQuery::Endpoint::SendResult::Failed);
        QVERIFY(!ep.errorString().isEmpty());
        QVERIFY(ep.open(QHostAddress(QHostAddress::LocalHost)));
        ep.close();
        QVERIFY(ep.send(ip("127.0.0.1")) == SysDescrQuery::Endpoint::SendResult::Failed);
        QCOMPARE(ep.sentCount(), quint64(0));
    }
};

// The tests need a QCoreApplication for the event loop and the sockets, but no display.
QTEST_GUILESS_MAIN(TestSysDescrQuery)
#include "tst_sysdescrquery.moc"
