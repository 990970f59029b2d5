#include "HangGuard.h"
#include "NeighbourTable.h"
#include "NetNamespace.h"
#include "ProcessWaits.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

using namespace vesk::neigh;
using vesk::test::must;

namespace {

quint32 ip(const char *text) { return ::inet_addr(text); }

// Builds one netlink attribute: two bytes of length, two of type, then the payload. The length
// counts the header but not the padding, so a 6-byte MAC gives a length of 10 in a block of 12
// bytes.
QByteArray attr(int type, const QByteArray &payload)
{
    QByteArray a(4, '\0');
    const quint16 len = quint16(4 + payload.size());
    memcpy(a.data(), &len, 2);
    const quint16 t = quint16(type);
    memcpy(a.data() + 2, &t, 2);
    a += payload;
    // Padding comes after the length was written, because the next attribute must start on a
    // multiple of 4 while the length still tells the payload's true end.
    while (a.size() % 4)
        a += '\0';
    return a;
}

// Wraps a body in a netlink header. The parser is called with sequence 5, so a message built with
// another number plays the part of an answer to some other request.
QByteArray message(int type, quint32 seq, const QByteArray &body)
{
    nlmsghdr h{};
    h.nlmsg_len = quint32(sizeof h + body.size());
    h.nlmsg_type = quint16(type);
    h.nlmsg_seq = seq;
    QByteArray m(reinterpret_cast<const char *>(&h), sizeof h);
    m += body;
    while (m.size() % 4)
        m += '\0';
    return m;
}

QByteArray neighBody(int family, int ifIndex, int state, const QByteArray &attrs)
{
    ndmsg nd{};
    nd.ndm_family = quint8(family);
    nd.ndm_ifindex = ifIndex;
    nd.ndm_state = quint16(state);
    return QByteArray(reinterpret_cast<const char *>(&nd), sizeof nd) + attrs;
}

QByteArray addr4(const char *text)
{
    const quint32 a = ip(text);
    return QByteArray(reinterpret_cast<const char *>(&a), 4);
}

const QByteArray kMac = QByteArray::fromHex("025e710b1234");

// The entries `ip neigh` shows for an address on a link.
QString ipNeigh(const QString &address, const QString &dev)
{
    QString out;
    vesk::test::run({"ip", "neigh", "show", address, "dev", dev}, &out);
    return out.trimmed();
}

} // namespace

class TestNeighbourTable : public QObject {
    Q_OBJECT
private:
    // True only once the veth pair is up; while it is false the tests that touch the kernel's
    // table skip, and cleanupTestCase leaves the links alone.
    bool m_net = false;
    int m_vx0 = 0;
    vesk::test::PeerNamespace m_peer;
    vesk::test::ProcessWaits waits;

private slots:
    void init() { waits.open(); }
    void cleanup() { waits.close(); }
    void initTestCase()
    {
        // A child run must not set up the link a second time. Returning here also keeps its m_net
        // false, so its cleanupTestCase does not delete the vx0 that the parent still uses.
        if (!vesk::test::inPrivateNetns() || vesk::test::isChildRun())
            return;
        // vx0 -- vx1 (in a peer namespace, 10.77.0.2, a MAC of our choice).
        m_net = m_peer.startVeth({"10.77.0.1/24"}, "02:5e:71:0b:00:07", "10.77.0.2/24");
        QVERIFY(m_net);
        m_vx0 = vesk::test::linkIndex("vx0");
        QVERIFY(m_vx0 > 0);
    }
    void cleanupTestCase()
    {
        // Deleting one end of a veth pair removes the other end with it.
        if (m_net)
            vesk::test::run({"ip", "link", "del", "vx0"});
    }

    void parseMessages_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QByteArray>("lladdr");
        const QByteArray good = message(RTM_NEWNEIGH, 5,
                                        neighBody(AF_INET, 3, NUD_REACHABLE,
                                                  attr(NDA_DST, addr4("10.77.0.2")) + attr(NDA_LLADDR, kMac)));
        const QByteArray done = message(NLMSG_DONE, 5, QByteArray(4, '\0'));

        // The expected result is 1 once the closing message was seen, 0 when more is to come, and
        // a negative errno on failure.
        QTest::newRow("one entry, then done") << good + done << 1 << 1 << kMac;
        QTest::newRow("one entry, more to come") << good << 0 << 1 << kMac;
        QTest::newRow("empty buffer") << QByteArray() << 0 << 0 << QByteArray();
        QTest::newRow("three bytes") << QByteArray("abc") << -EPROTO << 0 << QByteArray();
        QByteArray longLen = good;
        const quint32 tooLong = 4096;
        // The total length is the first field of the header. The message really has 48 bytes: 16
        // of header, 12 of ndmsg, 8 for the destination and 12 for the MAC.
        memcpy(longLen.data(), &tooLong, 4);
        QTest::newRow("message length past the buffer") << longLen << -EPROTO << 0 << QByteArray();
        QTest::newRow("other sequence ignored")
            << message(RTM_NEWNEIGH, 6, neighBody(AF_INET, 3, NUD_REACHABLE, attr(NDA_DST, addr4("10.0.0.1"))))
                   + done
            << 1 << 0 << QByteArray();
        QTest::newRow("IPv6 entry ignored")
            << message(RTM_NEWNEIGH, 5, neighBody(AF_INET6, 3, NUD_REACHABLE, attr(NDA_DST, QByteArray(16, '\1'))))
                   + done
            << 1 << 0 << QByteArray();
        // A destination of the wrong size drops the entry without failing the dump; the result is
        // 0 because no closing message follows.
        QTest::newRow("16-byte destination in an IPv4 entry")
            << message(RTM_NEWNEIGH, 5, neighBody(AF_INET, 3, NUD_REACHABLE, attr(NDA_DST, QByteArray(16, '\1'))))
            << 0 << 0 << QByteArray();
        // Here the entry itself survives, with its link address left empty.
        QTest::newRow("oversized link address dropped")
            << message(RTM_NEWNEIGH, 5,
                       neighBody(AF_INET, 3, NUD_REACHABLE,
                                 attr(NDA_DST, addr4("10.77.0.2")) + attr(NDA_LLADDR, QByteArray(40, 'x'))))
            << 0 << 1 << QByteArray();
        QByteArray badAttr = neighBody(AF_INET, 3, NUD_REACHABLE, attr(NDA_DST, addr4("10.77.0.2")));
        const quint16 huge = 2000;
        // Skipping the ndmsg puts the write on the length field of the first attribute. That
        // attribute held the destination, so no entry comes out, yet the buffer as a whole is not
        // an error.
        memcpy(badAttr.data() + sizeof(ndmsg), &huge, 2);  // attribute longer than its message
        QTest::newRow("attribute past its message") << message(RTM_NEWNEIGH, 5, badAttr) << 0 << 0 << QByteArray();
        // Four bytes of body cannot hold the 12 bytes of an ndmsg.
        QTest::newRow("truncated neighbour header") << message(RTM_NEWNEIGH, 5, QByteArray(4, '\0')) << -EPROTO
                                                    << 0 << QByteArray();
        nlmsgerr err{};
        err.error = -EPERM;
        // The kernel's code is already negative and is expected to come through unchanged.
        QTest::newRow("error answer")
            << message(NLMSG_ERROR, 5, QByteArray(reinterpret_cast<const char *>(&err), sizeof err)) << -EPERM
            << 0 << QByteArray();
        QTest::newRow("short error answer") << message(NLMSG_ERROR, 5, QByteArray(2, '\0')) << -EPROTO << 0
                                            << QByteArray();
    }
    void parseMessages()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, result);
        QFETCH(int, entries);
        QFETCH(QByteArray, lladdr);
        QList<Entry> out;
        QCOMPARE(vesk::neigh::parseMessages(buffer, out, 5), result);
        QCOMPARE(int(out.size()), entries);
        // first() needs an element, so the link address is compared only in rows that expect an
        // entry.
        if (entries == 1)
            QCOMPARE(out.first().lladdr, lladdr);

        // The same bytes at an address off the headers' alignment read alike.
        const QByteArray shifted = QByteArray(1, '\0') + buffer;
        QList<Entry> outShifted;
        // Slicing off the added byte gives a view of the same content that starts one byte into
        // the buffer, so a parser that relies on aligned headers would show up here.
        QCOMPARE(vesk::neigh::parseMessages(QByteArrayView(shifted).sliced(1), outShifted, 5), result);
        QCOMPARE(outShifted.size(), out.size());
    }

    void staticEntryAddReadRemove()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        const quint32 a = ip("10.77.0.9");
        QCOMPARE(add(m_vx0, a, kMac, true), 0);
        QVERIFY2(ipNeigh("10.77.0.9", "vx0").contains("lladdr 02:5e:71:0b:12:34 PERMANENT"),
                 qPrintable(ipNeigh("10.77.0.9", "vx0")));

        QList<Entry> table;
        QCOMPARE(list(table), 0);
        int found = 0;
        for (const Entry &e : table) {
            // The table may hold other entries too, such as the peer's; counting the matches also
            // catches a duplicate.
            if (e.addr != a)
                continue;
            ++found;
            QCOMPARE(e.ifIndex, m_vx0);
            QCOMPARE(e.lladdr, kMac);
            QVERIFY(e.state & Permanent);
            QVERIFY(isResolved(e));
        }
        QCOMPARE(found, 1);

        // Adding again replaces the entry.
        const QByteArray other = QByteArray::fromHex("025e710b9999");
        QCOMPARE(add(m_vx0, a, other, true), 0);
        QVERIFY(ipNeigh("10.77.0.9", "vx0").contains("02:5e:71:0b:99:99"));

        QCOMPARE(remove(m_vx0, a), 0);
        QCOMPARE(ipNeigh("10.77.0.9", "vx0"), QString());
        // The second removal finds nothing. Errors from add, remove, list and resolve are positive
        // errno values, unlike the negative ones of parseMessages.
        QCOMPARE(remove(m_vx0, a), ENOENT);
    }

    void badRequestsAreRefused_data()
    {
        QTest::addColumn<int>("ifIndex");
        QTest::addColumn<QByteArray>("mac");
        QTest::addColumn<int>("error");
        QTest::newRow("no interface") << 0 << kMac << EINVAL;
        QTest::newRow("unknown interface") << 9999 << kMac << ENODEV;
        // An index of -1 stands for vx0, which the test function puts in, so that only the link
        // address is wrong in this row.
        QTest::newRow("empty address") << -1 << QByteArray() << EINVAL;
        QTest::newRow("oversized address") << -1 << QByteArray(33, 'x') << EINVAL;
    }
    void badRequestsAreRefused()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(int, ifIndex);
        QFETCH(QByteArray, mac);
        QFETCH(int, error);
        QCOMPARE(add(ifIndex < 0 ? m_vx0 : ifIndex, ip("10.77.0.9"), mac, true), error);
        QCOMPARE(ipNeigh("10.77.0.9", "vx0"), QString());
    }

    void changeWithoutRightIsRefused()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // The checks on the refusal itself run in the child; the parent expects its result to be 0
        // and then looks for a leftover entry.
        QCOMPARE(vesk::test::runSelfWithout(QStringLiteral("net_admin"),
                                            QStringLiteral("childAddWithoutRight")), 0);
        QCOMPARE(ipNeigh("10.77.0.9", "vx0"), QString());
    }
    void childAddWithoutRight()
    {
        // As a private slot this also runs in the ordinary pass, where the process may well have
        // the right, so it skips there.
        if (!vesk::test::isChildRun())
            QSKIP("runs in the child of changeWithoutRightIsRefused");
        // initTestCase returned early in the child and left m_vx0 at 0, so the index is looked up
        // again.
        const int index = vesk::test::linkIndex("vx0");
        QCOMPARE(add(index, ip("10.77.0.9"), kMac, true), EPERM);
        QList<Entry> table;
        QCOMPARE(list(table), 0);  // reading needs no right
    }

    void resolveFindsThePeer()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // Without the flush a cached entry could answer, and the look-up would not have to ask the
        // peer.
        vesk::test::run({"ip", "neigh", "flush", "dev", "vx0"});
        QByteArray mac;
        QCOMPARE(resolve(ip("10.77.0.2"), 2000, mac), 0);
        QCOMPARE(mac, QByteArray::fromHex("025e710b0007"));
    }

    void resolveOfSilentAddressEnds()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QByteArray mac;
        QElapsedTimer t;
        t.start();
        int rc = 0;
        {
            vesk::test::HangGuard guard("the look-up of a silent address", 60000);
            // The address lies in the link's /24 but belongs to neither end, so nobody answers for
            // it.
            rc = resolve(ip("10.77.0.5"), 800, mac);
        }
        QVERIFY2(rc == ETIMEDOUT || rc == EHOSTUNREACH, qPrintable(QString::number(rc)));
        QVERIFY(mac.isEmpty());
        // Given up by the kernel earlier, or by its own time-out, not before.
        if (rc == ETIMEDOUT)
            QVERIFY2(t.elapsed() >= 800, qPrintable(QString::number(t.elapsed())));
    }
};

VESK_NETNS_TEST_MAIN(TestNeighbourTable)
#include "tst_neightable.moc"
