/*
 * Checks the building of an SNMP request and the reading of its answer, first against fixed bytes
 * and then against a live snmpd on the loopback address. buildRequest() drives the mSNMP calls,
 * which share one packet buffer, and hands out the finished message to the other tests. The agent
 * is started once before all tests, and its port is kept for the sockets. Its replies are sorted
 * by a small BER parser of the test's own, so the code under test does not judge which datagram is
 * the answer.
 */
#include "mSNMP.h"
#include "SnmpAgent.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

// The Put calls append to the shared packet in wire order, so neither their order nor the opening
// BeginMessage() may change. EndMessage() comes last because the outer length is known only then.
// A single-byte request id lets a reply be matched to what was sent.
QByteArray buildRequest(const QByteArray &community = "public", quint8 requestId = 6)
{
    mSNMP::BeginMessage();
    mSNMP::PutInteger(0);
    mSNMP::PutOctetString(community);
    mSNMP::PutGetRequestHeader();
    mSNMP::PutInteger(requestId);
    mSNMP::PutInteger(0);
    mSNMP::PutInteger(0);
    mSNMP::PutVarBindHeader();
    mSNMP::PutNull();
    mSNMP::EndMessage();
    return mSNMP::Message();
}

// One BER element at data[pos]: its tag, and its value's span. False when the
// element does not fit.
bool element(const QByteArray &data, qsizetype &pos, quint8 &tag, qsizetype &start, qsizetype &len)
{
    // An element needs a tag and at least one length byte. On success pos is left at the start of
    // the value; the caller stays there to go inside, or moves to start + len to skip it.
    if (pos + 2 > data.size())
        return false;
    tag = quint8(data[pos]);
    quint8 first = quint8(data[pos + 1]);
    pos += 2;
    if (first < 0x80) {
        len = first;
    } else {
        // From 0x80 up, the low seven bits count the length bytes that follow: 82 00 28 gives n =
        // 2 and a length of 40. A bare 80 gives n = 0 and is refused.
        const int n = first & 0x7f;
        if (n < 1 || n > 2 || pos + n > data.size())
            return false;
        len = 0;
        for (int i = 0; i < n; ++i)
            len = (len << 8) | quint8(data[pos++]);
    }
    if (len > data.size() - pos)
        return false;
    start = pos;
    return true;
}

// The request-id of a GetResponse, or -1 when the datagram is not one.
int responseRequestId(const QByteArray &d)
{
    qsizetype pos = 0, start = 0, len = 0;
    quint8 tag = 0;
    if (!element(d, pos, tag, start, len) || tag != 0x30)
        return -1;
    // Going on from start enters the sequence. The version and community below are skipped with
    // start + len instead.
    pos = start;
    if (!element(d, pos, tag, start, len) || tag != 0x02)  // version
        return -1;
    pos = start + len;
    if (!element(d, pos, tag, start, len) || tag != 0x04)  // community
        return -1;
    pos = start + len;
    if (!element(d, pos, tag, start, len) || tag != 0xA2)  // GetResponse
        return -1;
    pos = start;
    // The id must fit one byte, which holds for the 6 and 7 used here.
    if (!element(d, pos, tag, start, len) || tag != 0x02 || len != 1)
        return -1;
    return quint8(d[start]);
}

const QByteArray kDescr = "ORVA:02:5E:71:0B:12:34 FW:QJ1.2-7 FQDN:term7.lab NAME:term7 COMMENT:bench";

} // namespace

class TestSnmp : public QObject {
    Q_OBJECT
private:
    vesk::test::SnmpAgent m_agent;
    quint16 m_port = 0;

    // Sends the request once, then a probe the agent answers (request-id 7)
    // until its answer comes: the agent answers in turn, so what came before
    // that answer is all it said to the request. Empty when the probe is
    // never answered (30 s, a guard against a hang).
    QList<QByteArray> answersBeforeProbe(const QByteArray &request)
    {
        QUdpSocket s;
        // Port 0 lets the system pick a free port. With a new socket for each call, late replies
        // to an earlier call can't be counted in this one.
        if (!s.bind(QHostAddress::LocalHost, 0))
            return {};
        s.writeDatagram(request, QHostAddress::LocalHost, m_port);
        const QByteArray probe = buildRequest("public", 7);
        QList<QByteArray> got;
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            // The probe is repeated each round because UDP may lose a datagram. The request itself
            // goes out once, so a second answer to it would show up in the count.
            s.writeDatagram(probe, QHostAddress::LocalHost, m_port);
            s.waitForReadyRead(250);
            while (s.hasPendingDatagrams()) {
                QByteArray d(int(s.pendingDatagramSize()), '\0');
                s.readDatagram(d.data(), d.size());
                if (responseRequestId(d) == 7)
                    return got;
                // Datagrams that don't parse have id -1 and are kept too, so a malformed reply
                // fails the test instead of vanishing.
                got << d;
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        const QByteArray config = "rocommunity public 127.0.0.1\n"
                                  "rocommunity vesklab 127.0.0.1\n"
                                  "sysDescr " + kDescr + "\n";
        // Without snmpd the agent is not started and the remaining tests still run; the agent test
        // skips itself.
        if (vesk::test::SnmpAgent::installed())
            QVERIFY(m_agent.start(config));
        m_port = m_agent.port();
    }

    void requestBytes()
    {
        const QByteArray expected = QByteArray::fromHex("30820028" "020100" "04067075626C6963" "A01B" "020106"
                                                        "020100" "020100" "3010" "3082000C"
                                                        "06082B06010201010100" "0500");
        const QByteArray first = buildRequest();
        // The outer header takes 4 bytes and announces 0x28 = 40 more, which makes 44. The byte at
        // index 3 is the low byte of that length, filled in at the end.
        QCOMPARE(first.size(), 44);
        QCOMPARE(first.toHex(' '), expected.toHex(' '));
        QCOMPARE(quint8(first[3]), quint8(0x28));
        QCOMPARE(mSNMP::SysDescrOid, QByteArray::fromHex("2B06010201010100"));
        QVERIFY(!mSNMP::Overflow);
        QCOMPARE(buildRequest(), first);  // a second build starts from index 0 again
    }

    void writesStopAtTheBuffer()
    {
        mSNMP::BeginMessage();
        // A write that does not fit is refused whole: PacketLength stays at the 4 header bytes and
        // Overflow is set.
        QVERIFY(!mSNMP::PutString(QByteArray(600, 'x')));
        QVERIFY(mSNMP::Overflow);
        QCOMPARE(int(mSNMP::PacketLength), 4);
        QVERIFY(!mSNMP::PutOctetString(QByteArray(256, 'x')));  // its length does not fit a byte
        QCOMPARE(int(mSNMP::PacketLength), 4);

        mSNMP::BeginMessage();
        // Filling the buffer to its last byte is allowed; one byte more is not.
        QVERIFY(mSNMP::PutString(QByteArray(mSNMP::PacketSize - 4, 'x')));
        QCOMPARE(int(mSNMP::PacketLength), mSNMP::PacketSize);
        QVERIFY(!mSNMP::PutByte(1));
        QVERIFY(!mSNMP::PutNull());
        QCOMPARE(int(mSNMP::PacketLength), mSNMP::PacketSize);
        // EndMessage() refuses a length above 255 and leaves the length byte at 0, so its result
        // must be checked before sending.
        QVERIFY(!mSNMP::EndMessage());  // a message length above 255
        QCOMPARE(quint8(mSNMP::Packet[3]), quint8(0));
        QCOMPARE(mSNMP::Message().size(), mSNMP::PacketSize);
    }

    void readSysDescr_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("value");
        const QByteArray oid = QByteArray::fromHex("2B06010201010100");
        const QByteArray head = QByteArray::fromHex("3082003c02010004067075626c6963a2") + "\x20" + QByteArray(9, '\0');
        QTest::newRow("short length") << head + oid + "\x04\x05" + "ORVA:" << int(mSNMP::AnswerResult::Ok)
                                      << QByteArray("ORVA:");
        // The literal is split because "\x03abc" would be read as one long hex escape. The row
        // starts right at the identifier, so the reader must find it without a message header in
        // front.
        QTest::newRow("81 length") << oid + "\x04\x81\x03" + "abc" << int(mSNMP::AnswerResult::Ok) << QByteArray("abc");
        // The length bytes 00 03 end the value after "abc", so "def" is not part of it. fromHex is
        // used since a zero byte would end a plain literal early.
        QTest::newRow("82 length") << oid + QByteArray::fromHex("04820003") + "abcdef"
                                   << int(mSNMP::AnswerResult::Ok) << QByteArray("abc");
        QTest::newRow("empty value") << oid + QByteArray::fromHex("0400") << int(mSNMP::AnswerResult::Ok)
                                     << QByteArray();
        QTest::newRow("empty datagram") << QByteArray() << int(mSNMP::AnswerResult::NoOid) << QByteArray();
        QTest::newRow("no identifier") << QByteArray::fromHex("300602010004017a") << int(mSNMP::AnswerResult::NoOid)
                                       << QByteArray();
        QTest::newRow("identifier at the very end") << head + oid << int(mSNMP::AnswerResult::Truncated) << QByteArray();
        // The request holds the same identifier but with a null behind it, so finding the
        // identifier alone does not make an answer.
        QTest::newRow("our own request echoed") << buildRequest() << int(mSNMP::AnswerResult::NotOctetString)
                                                << QByteArray();
        QTest::newRow("no length byte") << oid + "\x04" << int(mSNMP::AnswerResult::Truncated) << QByteArray();
        QTest::newRow("indefinite length") << oid + QByteArray::fromHex("0480") + "abc"
                                           << int(mSNMP::AnswerResult::BadLengthForm) << QByteArray();
        QTest::newRow("three length bytes") << oid + QByteArray::fromHex("0483000003") + "abc"
                                            << int(mSNMP::AnswerResult::BadLengthForm) << QByteArray();
        // The length claims 127 bytes and 3 are there. The reader hands over those 3 and reports
        // CutShort, whereas Truncated stands for a missing tag or length and gives no value.
        QTest::newRow("short length past the end") << oid + "\x04\x7f" + "abc" << int(mSNMP::AnswerResult::CutShort)
                                                   << QByteArray("abc");
        QTest::newRow("81 without its byte") << oid + QByteArray::fromHex("0481") << int(mSNMP::AnswerResult::Truncated)
                                             << QByteArray();
        QTest::newRow("82 with one byte") << oid + QByteArray::fromHex("048200") << int(mSNMP::AnswerResult::Truncated)
                                          << QByteArray();
        QTest::newRow("82 length of 65535") << oid + QByteArray::fromHex("0482ffff") + QByteArray(100, 'x')
                                            << int(mSNMP::AnswerResult::CutShort) << QByteArray(100, 'x');
    }
    void readSysDescr()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, result);
        QFETCH(QByteArray, value);
        // The old content shows that the reader clears the output on failure as well; otherwise
        // rows expecting an empty value would see "old".
        QByteArray out = "old";
        QCOMPARE(int(mSNMP::ReadSysDescr(datagram, out)), result);
        QCOMPARE(out, value);
    }

    void agentAnswersOurRequest_data()
    {
        QTest::addColumn<QByteArray>("community");
        QTest::addColumn<bool>("answered");
        QTest::newRow("public") << QByteArray("public") << true;
        // Seven characters instead of six shift what follows and raise the outer length by one, so
        // a fixed length byte would fail here.
        QTest::newRow("community of another length") << QByteArray("vesklab") << true;
        // The agent stays silent for an unknown community, and the probe turns that silence into a
        // definite result without waiting for a timeout.
        QTest::newRow("unknown community") << QByteArray("nobody-here") << false;
    }
    void agentAnswersOurRequest()
    {
        if (!m_agent.running())
            QSKIP("snmpd is not installed");
        QFETCH(QByteArray, community);
        QFETCH(bool, answered);
        const QList<QByteArray> answers = answersBeforeProbe(buildRequest(community));
        // QCOMPARE leaves the function on failure, so first() below is not reached with an empty
        // list.
        QCOMPARE(answers.size(), answered ? 1 : 0);
        if (!answered)
            return;
        const QByteArray answer = answers.first();
        QCOMPARE(responseRequestId(answer), 6);
        QByteArray value;
        QCOMPARE(int(mSNMP::ReadSysDescr(answer, value)), int(mSNMP::AnswerResult::Ok));
        QCOMPARE(value, kDescr);
    }
};

QTEST_GUILESS_MAIN(TestSnmp)
#include "tst_snmp.moc"
