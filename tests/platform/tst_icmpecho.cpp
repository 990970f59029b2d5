/*
 * Tests the ICMP echo code at two levels. Hand-built packets go straight into checksum and
 * parsePacket, while echo itself runs against the loopback and against addresses on a veth pair.
 * initTestCase lays out that pair and records success in m_net, and the tests that need it skip
 * when it is false. Some tests change kernel settings or install a pump for the length of one
 * echo, so the setting has to be in place before echo is called. One slot does its work only in a
 * child process started by another test.
 */
#include "HangGuard.h"
#include "IcmpEcho.h"
#include "NetNamespace.h"
#include "ProcessWaits.h"
#include "Pump.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vesk::icmp;
using vesk::test::must;

namespace {

// inet_addr returns the address in network byte order, so the value can be copied into a header as
// it stands and compared with the address that echo reports.
quint32 ip(const char *text) { return ::inet_addr(text); }

// An echo request or reply: type, code, checksum, ident, seq, data.
QByteArray icmp(int type, int code, quint16 ident, quint16 seq, const QByteArray &data = {})
{
    // Bytes 2 and 3, the checksum, stay zero. A sum has to be taken over the packet in that state
    // and filled in afterwards.
    QByteArray p(8, '\0');
    p[0] = char(type);
    p[1] = char(code);
    p[4] = char(ident >> 8);
    p[5] = char(ident & 0xff);
    p[6] = char(seq >> 8);
    p[7] = char(seq & 0xff);
    return p + data;
}

// payloadLen only goes into the total length field; the caller appends the payload. With ihlWords
// above 5 the extra bytes are zeros that stand in for IP options.
QByteArray ipHeader(quint32 src, quint32 dst, int payloadLen, int protocol = 1, int ihlWords = 5)
{
    QByteArray h(ihlWords * 4, '\0');
    // The high half of the byte is the version, the low half the header length in 32-bit words: 5
    // gives 0x45 and 20 bytes, 6 gives 0x46 and 24 bytes.
    h[0] = char(0x40 | ihlWords);
    const int total = ihlWords * 4 + payloadLen;
    h[2] = char(total >> 8);
    h[3] = char(total & 0xff);
    h[8] = 64;
    h[9] = char(protocol);
    // Both addresses are in network order already, so swapping bytes here would turn them round.
    memcpy(h.data() + 12, &src, 4);
    memcpy(h.data() + 16, &dst, 4);
    return h;
}

QByteArray withIp(quint32 src, quint32 dst, const QByteArray &payload)
{
    return ipHeader(src, dst, int(payload.size())) + payload;
}

// The two bytes differ, so a parser that swapped them would read 0x3412 and miss the match.
constexpr quint16 kIdent = 0x1234;
constexpr quint16 kSeq = 7;

} // namespace

class TestIcmpEcho : public QObject {
    Q_OBJECT
private:
    // Stays false outside a private namespace and in a child run, which makes the dependent tests
    // skip instead of fail.
    bool m_net = false;
    // Opened and closed around each test function and each of its data rows, as Qt Test calls init
    // and cleanup that often.
    vesk::test::ProcessWaits waits;

private slots:
    void init() { waits.open(); }
    void cleanup() { waits.close(); }
    void initTestCase()
    {
        // A child run must not lay out the network again. As m_net stays false there, its
        // cleanupTestCase does not delete the link under the parent either.
        if (!vesk::test::inPrivateNetns() || vesk::test::isChildRun())
            return;
        // A veth pair whose far end holds no address: a silent subnet; and a
        // second local address in another subnet.
        m_net = must({"ip", "link", "add", "vx0", "type", "veth", "peer", "name", "vx1"})
                && must({"ip", "addr", "add", "10.77.0.1/24", "dev", "vx0"})
                && must({"ip", "link", "set", "vx0", "up"}) && must({"ip", "link", "set", "vx1", "up"})
                && must({"ip", "addr", "add", "192.168.1.10/24", "dev", "vx0"});
        // The && chain stops at the first command that fails. A failure here makes Qt Test pass
        // over the test functions.
        QVERIFY(m_net);
    }
    void cleanupTestCase()
    {
        // Deleting one end of a veth pair removes the other end and the addresses with it, so vx1
        // needs no command.
        if (m_net) {
            vesk::test::run({"ip", "link", "del", "vx0"});
        }
    }

    void checksumOfKnownPackets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("sum");
        QTest::newRow("zero header") << QByteArray(8, '\0') << 0xffff;
        // The 16-bit words 0x0800, 0x0000, 0x1234 and 0x0007 add up to 0x1a3b, whose complement is
        // 0xe5c4.
        QTest::newRow("echo request") << QByteArray::fromHex("0800000012340007") << 0xe5c4;
        // The last byte counts as the high half of a word padded with zero: 0x1a3b + 0xab00 =
        // 0xc53b, complement 0x3ac4.
        QTest::newRow("odd length") << QByteArray::fromHex("0800000012340007ab") << 0x3ac4;
    }
    void checksumOfKnownPackets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, sum);
        QCOMPARE(int(checksum(bytes)), sum);
        // A packet carrying its checksum sums to zero.
        QByteArray with = bytes;
        // The rows leave the checksum field zero, so writing the sum into it adds exactly the
        // complement: 0x1a3b + 0xe5c4 = 0xffff, which complements to 0.
        if (with.size() >= 4) {
            with[2] = char(sum >> 8);
            with[3] = char(sum & 0xff);
            QCOMPARE(int(checksum(with)), 0);
        }
    }

    void parsePacket_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<bool>("withIp");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("dataSize");
        const quint32 dst = ip("10.77.0.9");
        const quint32 other = ip("10.77.0.8");
        const QByteArray ours = icmp(8, 0, kIdent, kSeq, "10.77.0.9");
        // The request as an error message quotes it: 20 bytes of IP header, 8 of ICMP header and 9
        // of data, 37 in all.
        const QByteArray quoted = withIp(ip("10.77.0.1"), dst, ours);

        // A packet that is not ours is expected to leave type at -1 and the data empty.
        QTest::newRow("empty") << QByteArray() << true << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("seven bytes, no IP header") << QByteArray(7, '\0') << false << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("IP header only") << ipHeader(dst, dst, 0) << true << int(Parsed::NotOurs) << -1 << 0;
        QByteArray longIhl = withIp(dst, dst, icmp(0, 0, kIdent, kSeq));
        longIhl[0] = char(0x4f);  // 60-byte header in a 28-byte packet
        QTest::newRow("header length past end") << longIhl << true << int(Parsed::NotOurs) << -1 << 0;
        QByteArray shortIhl = withIp(dst, dst, icmp(0, 0, kIdent, kSeq));
        // Four words make 16 bytes, less than the smallest IPv4 header.
        shortIhl[0] = char(0x44);
        QTest::newRow("header length below 20") << shortIhl << true << int(Parsed::NotOurs) << -1 << 0;
        QByteArray v6 = withIp(dst, dst, icmp(0, 0, kIdent, kSeq));
        // Only the version half changes to 6; the length half stays 5, so the version alone must
        // cause the refusal.
        v6[0] = char(0x65);
        QTest::newRow("not IPv4") << v6 << true << int(Parsed::NotOurs) << -1 << 0;
        // Protocol 17 is UDP. The bytes behind the header would pass as a reply to us, so the
        // protocol field has to be looked at.
        QTest::newRow("not ICMP") << ipHeader(dst, dst, 8, 17) + icmp(0, 0, kIdent, kSeq) << true
                                  << int(Parsed::NotOurs) << -1 << 0;
        // A raw socket that pings a local address also receives the request itself, which must not
        // pass for the answer.
        QTest::newRow("our own request") << withIp(dst, dst, ours) << true << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("reply") << withIp(dst, other, icmp(0, 0, kIdent, kSeq, "10.77.0.9")) << true
                               << int(Parsed::Reply) << 0 << 9;
        // The ICMP part starts at byte 24 here. Read at a fixed offset of 20, the identifier would
        // come out as 0 and the reply would be lost.
        QTest::newRow("reply with IP options")
            << ipHeader(dst, other, 8, 1, 6) + icmp(0, 0, kIdent, kSeq) << true << int(Parsed::Reply) << 0 << 0;
        QTest::newRow("reply, other sequence") << withIp(dst, other, icmp(0, 0, kIdent, kSeq + 1)) << true
                                               << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("reply, other identifier") << withIp(dst, other, icmp(0, 0, kIdent + 1, kSeq)) << true
                                                 << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("reply from another host") << withIp(other, other, icmp(0, 0, kIdent, kSeq)) << true
                                                 << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("oversized reply data is cut")
            << withIp(dst, other, icmp(0, 0, kIdent, kSeq, QByteArray(4000, 'x'))) << true
            << int(Parsed::Reply) << 0 << MaxReplyData;
        // On a datagram socket the kernel picks the identifier and hands over only matching
        // replies, so 999 instead of kIdent is still a reply.
        QTest::newRow("datagram socket reply") << icmp(0, 0, 999, kSeq, "abc") << false << int(Parsed::Reply)
                                               << 0 << 3;
        // The sender is not the address we pinged, as errors come from routers too. What ties it
        // to our echo is the quoted request.
        QTest::newRow("host unreachable") << withIp(other, other, icmp(3, 1, 0, 0) + quoted) << true
                                          << int(Parsed::Error) << 3 << 0;
        QTest::newRow("time exceeded") << withIp(other, other, icmp(11, 0, 0, 0) + quoted) << true
                                       << int(Parsed::Error) << 11 << 0;
        // 24 bytes hold the quoted IP header and 4 bytes of ICMP; the identifier and sequence
        // follow at 4 to 7 and are cut off.
        QTest::newRow("unreachable quoting too little")
            << withIp(other, other, icmp(3, 1, 0, 0) + quoted.left(24)) << true << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("unreachable about another destination")
            << withIp(other, other, icmp(3, 1, 0, 0) + withIp(ip("10.77.0.1"), other, ours)) << true
            << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("unreachable about another sequence")
            << withIp(other, other, icmp(3, 1, 0, 0) + withIp(ip("10.77.0.1"), dst, icmp(8, 0, kIdent, 99)))
            << true << int(Parsed::NotOurs) << -1 << 0;
        QByteArray badInner = quoted;
        // The quoted header claims 60 bytes where only 37 follow, so the inner length needs the
        // same bounds check as the outer one.
        badInner[0] = char(0x4f);
        QTest::newRow("unreachable with bad quoted header")
            << withIp(other, other, icmp(3, 1, 0, 0) + badInner) << true << int(Parsed::NotOurs) << -1 << 0;
        QTest::newRow("redirect is ignored") << withIp(other, other, icmp(5, 1, 0, 0) + quoted) << true
                                             << int(Parsed::NotOurs) << -1 << 0;
    }
    void parsePacket()
    {
        QFETCH(QByteArray, packet);
        QFETCH(bool, withIp);
        QFETCH(int, kind);
        QFETCH(int, type);
        QFETCH(int, dataSize);
        // withIp is passed for two parameters, so rows with and without an IP header switch both
        // together and no row mixes them.
        const Parsed p = vesk::icmp::parsePacket(packet, withIp, kIdent, kSeq, ip("10.77.0.9"), withIp);
        QCOMPARE(int(p.kind), kind);
        QCOMPARE(p.type, type);
        QCOMPARE(int(p.data.size()), dataSize);
    }

    // The kernel answers on the loopback; without any ICMP right the echo is
    // reported as unavailable, never as answered.
    void loopbackAnswers()
    {
        const Result r = echo(ip("127.0.0.1"), "127.0.0.1", 1000);
        if (r.outcome == Outcome::Unavailable) {
            // Root has the right to open the socket, so for root an unavailable echo is a failure
            // and not a reason to skip.
            QVERIFY(::geteuid() != 0);
            QSKIP("no ICMP socket for this account");
        }
        QCOMPARE(int(r.outcome), int(Outcome::Reply));
        QCOMPARE(r.replyData, QByteArray("127.0.0.1"));
        QCOMPARE(r.from, ip("127.0.0.1"));
    }

    void bothSocketKinds_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("target");
        QTest::newRow("datagram, loopback") << int(Mode::Datagram) << "127.0.0.1";
        QTest::newRow("datagram, link address") << int(Mode::Datagram) << "10.77.0.1";
        QTest::newRow("raw, loopback") << int(Mode::Raw) << "127.0.0.1";
        QTest::newRow("raw, other local address") << int(Mode::Raw) << "192.168.1.10";
    }
    void bothSocketKinds()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(int, mode);
        QFETCH(QString, target);
        // This range lets every group open ICMP datagram sockets. The kernel checks it when the
        // socket is created, so it must be set before echo runs.
        vesk::test::PingGroupRange allowed(QStringLiteral("0 2147483647"));
        const QByteArray payload = QByteArray("payload of ") + target.toLatin1();
        const Result r = echo(ip(qPrintable(target)), payload, 1000, Mode(mode));
        QCOMPARE(int(r.outcome), int(Outcome::Reply));
        // A mode asked for by name must be the one used; falling back to the other kind would
        // still bring a reply and hide the fault.
        QCOMPARE(r.rawSocket, Mode(mode) == Mode::Raw);
        QCOMPARE(r.replyData, payload);
    }

    void silentAddressTimesOut_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("datagram") << int(Mode::Datagram);
        QTest::newRow("raw") << int(Mode::Raw);
    }
    void silentAddressTimesOut()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(int, mode);
        vesk::test::PingGroupRange allowed(QStringLiteral("0 2147483647"));
        QElapsedTimer t;
        t.start();
        // The address lies in the subnet of vx0, but no host behind the link holds it, so only the
        // 300 ms deadline ends the wait.
        const Result r = echo(ip("10.77.0.5"), "10.77.0.5", 300, Mode(mode));
        const qint64 took = t.elapsed();
        QCOMPARE(int(r.outcome), int(Outcome::Timeout));
        // The lower bound allows 10 ms of timer rounding and catches an echo that gives up early;
        // the upper one catches an echo that overruns its deadline.
        QVERIFY2(took >= 290 && took < 1500, qPrintable(QString::number(took)));
    }

    // The window whose handler pings goes: the echo ends at once, as no
    // answer, instead of looking at its cancelled scope until its deadline.
    void cancelledScopeEndsTheEcho()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        vesk::test::PingGroupRange allowed(QStringLiteral("0 2147483647"));
        QObject window;
        // The scope must exist before cancelWaits is called for its window. echo is not handed the
        // scope and has to notice the cancellation by itself.
        vesk::WaitScope scope(&window);
        vesk::WaitScope::cancelWaits(&window);
        vesk::test::HangGuard guard("an echo whose scope was cancelled", 60000);
        const Result r = echo(ip("10.77.0.5"), "10.77.0.5", 10 * 60 * 1000);
        QCOMPARE(int(r.outcome), int(Outcome::Timeout));
    }

    void noRouteIsASendError()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // The address is in neither local subnet and no default route is set up, so the send
        // itself fails. That must be told apart from silence, with the errno kept.
        const Result r = echo(ip("10.200.0.1"), "x", 500, Mode::Raw);
        QCOMPARE(int(r.outcome), int(Outcome::SendError));
        QCOMPARE(r.sysError, ENETUNREACH);
    }

    // A raw socket sees the ICMP errors about every echo of the machine: only
    // one quoting our own request (destination, identifier, sequence) is the
    // answer. The local kernel ignores the echo; while it waits, an error is
    // sent that quotes the request seen on the wire, changed as the row says.
    void onlyAnErrorQuotingOurEchoCounts_data()
    {
        QTest::addColumn<QString>("quotedDst");
        QTest::addColumn<int>("identDelta");
        QTest::addColumn<int>("seqDelta");
        QTest::addColumn<int>("outcome");
        QTest::newRow("our echo") << "10.77.0.1" << 0 << 0 << int(Outcome::IcmpError);
        QTest::newRow("another address") << "10.77.0.9" << 0 << 0 << int(Outcome::Timeout);
        QTest::newRow("another identifier") << "10.77.0.1" << 1 << 0 << int(Outcome::Timeout);
        QTest::newRow("another sequence") << "10.77.0.1" << 0 << 1 << int(Outcome::Timeout);
    }
    void onlyAnErrorQuotingOurEchoCounts()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(QString, quotedDst);
        QFETCH(int, identDelta);
        QFETCH(int, seqDelta);
        QFETCH(int, outcome);
        // Otherwise the kernel's own reply would end the echo before the made-up error arrives.
        QVERIFY(must({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}));
        // Opened before the echo starts, so that its request is queued here for the pump to read.
        const int sniff = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        QVERIFY(sniff >= 0);
        bool sent = false;
        // echo holds this thread while it waits, so the error has to be sent from the pump. The
        // lambda refers to locals of this function and must be taken out before they go.
        vesk::setPump([&] {
            if (sent)
                return;
            uchar pkt[1500];
            pollfd pfd{sniff, POLLIN, 0};
            // A timeout of 0 keeps the pump from blocking the echo it is called from.
            while (::poll(&pfd, 1, 0) > 0) {
                const ssize_t n = ::recv(sniff, pkt, sizeof pkt, MSG_DONTWAIT);
                // 28 bytes are a 20-byte IP header and the ICMP header, so byte 20 is the ICMP
                // type and 24 to 27 hold identifier and sequence.
                if (n < 28 || pkt[20] != 8)
                    continue;  // not an echo request
                // The cast wraps the sum to 16 bits, so 0xffff with a delta of 1 becomes 0.
                const quint16 ident = quint16(((pkt[24] << 8) | pkt[25]) + identDelta);
                const quint16 seq = quint16(((pkt[26] << 8) | pkt[27]) + seqDelta);
                const QByteArray quoted = withIp(ip("10.77.0.1"), ip(qPrintable(quotedDst)),
                                                 icmp(8, 0, ident, seq));
                QByteArray err = icmp(3, 1, 0, 0) + quoted;
                // Taken while the field is still zero, and over the quoted request as well.
                const quint16 sum = checksum(err);
                err[2] = char(sum >> 8);
                err[3] = char(sum & 0xff);
                // The kernel puts the IP header in front on this socket, so err starts at its ICMP
                // header.
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = ip("10.77.0.1");
                ::sendto(sniff, err.constData(), size_t(err.size()), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to);
                sent = true;
                return;
            }
        });
        const Result r = echo(ip("10.77.0.1"), "x", 600, Mode::Raw);
        // The pump, the socket and the setting are undone before the outcome is checked, because a
        // failed check returns from the function at once.
        vesk::setPump({});
        ::close(sniff);
        vesk::test::run({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=0"});
        // Without this the rows that expect a timeout would also pass when no error had been sent.
        QVERIFY(sent);
        QCOMPARE(int(r.outcome), outcome);
        if (r.outcome == Outcome::IcmpError)
            QCOMPARE(r.icmpType, 3);
    }

    void withoutRightsIsUnavailable()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // A range whose start lies above its end is empty, so no group may open a datagram socket.
        // The child loses net_raw too, which leaves it neither kind.
        vesk::test::PingGroupRange closed(QStringLiteral("1 0"));
        QCOMPARE(vesk::test::runSelfWithout(QStringLiteral("net_raw"),
                                            QStringLiteral("childEchoWithoutRights")), 0);
    }
    void childEchoWithoutRights()
    {
        // Being a private slot, this also runs in the normal pass, where the rights are still
        // there.
        if (!vesk::test::isChildRun())
            QSKIP("runs in the child of withoutRightsIsUnavailable");
        const Result r = echo(ip("127.0.0.1"), "127.0.0.1", 500);
        QCOMPARE(int(r.outcome), int(Outcome::Unavailable));
        QVERIFY(r.sysError != 0);
    }
};

VESK_NETNS_TEST_MAIN(TestIcmpEcho)
#include "tst_icmpecho.moc"
