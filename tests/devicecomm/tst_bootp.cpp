// The BOOTP request filter, the 300-byte reply and the repair window's
// run-button rule, with hostile requests.
#include "BootpServerProtocol.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace BootpServerProtocol;

namespace {
// A well-formed 300-byte request from mac, relayed through relay (4 bytes).
QByteArray request(const QByteArray &mac = QByteArray::fromHex("025e7110002a"),
                   const QByteArray &relay = QByteArray(4, '\0'), int size = 300)
{
    // Built at 300 bytes or more so that each field below fits, and cut to size only at the end. A
    // size of 235 thus gives a request that is right in all but its missing last byte.
    QByteArray r(std::max(size, 300), '\0');
    // The four bytes are the operation (1 is a request), the hardware type (1 is Ethernet), the
    // address length and the hop count.
    r[0] = 1;
    r[1] = 1;
    r[2] = 6;
    r[3] = 0;
    // Not zero, so that the reply test can tell copied bytes from cleared ones.
    r.replace(4, 4, QByteArray::fromHex("12345678")); // xid
    r.replace(8, 2, QByteArray::fromHex("0005"));     // secs
    r.replace(24, 4, relay);
    // The hardware address field is 16 bytes long; a MAC fills the first 6 and the other 10 stay
    // zero.
    r.replace(28, 6, mac);
    return r.left(size);
}
}

// Feeds plain values to ParseRequest, ParseAddress, BuildReply and CanStart; no socket is opened,
// so the order of the tests does not matter.
class TestBootp : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("relay");
        QTest::newRow("broadcast request") << request() << true << "02:5E:71:10:00:2A" << "0.0.0.0";
        QTest::newRow("relayed") << request(QByteArray::fromHex("025e7110002a"), QByteArray::fromHex("0a000001")) << true
                                 << "02:5E:71:10:00:2A" << "10.0.0.1";
        // 236 bytes are the fixed part up to the end of the boot file name. The 64-byte vendor
        // area behind it may be absent.
        QTest::newRow("fixed part only") << request(QByteArray::fromHex("025e7110002a"), QByteArray(4, '\0'), 236)
                                         << true << "02:5E:71:10:00:2A" << "0.0.0.0";
        QTest::newRow("one byte short") << request(QByteArray::fromHex("025e7110002a"), QByteArray(4, '\0'), 235)
                                        << false << "" << "";
        // Long enough to hold the relay and the whole hardware address, and still refused: the
        // full fixed part is required, not just the fields that are read.
        QTest::newRow("44 bytes") << request().left(44) << false << "" << "";
        QTest::newRow("empty") << QByteArray() << false << "" << "";
        QTest::newRow("zero MAC") << request(QByteArray(6, '\0')) << false << "" << "";
        QByteArray reply = request();
        // Operation 2 marks a reply, so a server's own kind of datagram is not taken for a
        // request.
        reply[0] = 2;
        QTest::newRow("a reply") << reply << false << "" << "";
        QByteArray token = request();
        token[1] = 6;
        QTest::newRow("not Ethernet") << token << false << "" << "";
        QByteArray longAddr = request();
        // 16 is the full width of the address field, but only the 6 bytes of an Ethernet MAC are
        // accepted.
        longAddr[2] = 16;
        QTest::newRow("address length 16") << longAddr << false << "" << "";
        // 2300 bytes in all; what follows the known fields does not make the request invalid.
        QTest::newRow("oversized") << request() + QByteArray(2000, 'x') << true << "02:5E:71:10:00:2A" << "0.0.0.0";
    }
    void parse()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, valid);
        QFETCH(QString, mac);
        QFETCH(QString, relay);
        const Request r = ParseRequest(datagram);
        QCOMPARE(r.valid, valid);
        // For a refused datagram only the flag counts, and the other fields are not looked at.
        if (valid) {
            QCOMPARE(r.mac, mac);
            QCOMPARE(r.relay, relay);
        }
    }

    // Random datagrams of every length around the limits: no read past the
    // end (the sanitizer build checks), and nothing short is taken.
    void parseRandom()
    {
        // A fixed seed repeats the same datagrams in each run, so a failure can be reproduced.
        QRandomGenerator rng(4711);
        for (int i = 0; i < 20000; ++i) {
            QByteArray d(int(rng.bounded(400)), '\0');
            for (char &c : d)
                c = char(rng.bounded(256));
            // Random bytes would match the head 1, 1, 6 about once in 16.7 million, so every
            // second datagram gets it to reach the later checks. The resize makes room first, as
            // the length may be 0 to 2.
            if (i % 2) {
                d.resize(std::max<qsizetype>(d.size(), 3));
                d[0] = 1, d[1] = 1, d[2] = 6;
            }
            const Request r = ParseRequest(d);
            if (r.valid) {
                QVERIFY(d.size() >= MinRequestSize);
                // The reply has its fixed size whatever the length of the accepted request, here
                // up to 399 bytes.
                QCOMPARE(BuildReply(d, ReplyFields{}).size(), ReplySize);
            }
        }
    }

    void address_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("value");
        QTest::newRow("plain") << "10.1.2.3" << true << 0x0a010203u;
        // 010 is ten and not octal eight, so the value is 0x0a01020a. The first octet is the
        // highest byte.
        QTest::newRow("leading zeros are decimal") << "010.001.002.010" << true << 0x0a01020au;
        QTest::newRow("two parts") << "10.1" << false << 0u;
        QTest::newRow("above 255") << "10.1.2.256" << false << 0u;
        QTest::newRow("empty") << "" << false << 0u;
        QTest::newRow("letters") << "a.b.c.d" << false << 0u;
        QTest::newRow("trailing dot") << "10.1.2.3." << false << 0u;
        // All ones is a proper address here, so failure is told by the empty optional and not by a
        // special value.
        QTest::newRow("broadcast") << "255.255.255.255" << true << 0xffffffffu;
    }
    void address()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(quint32, value);
        const auto v = ParseAddress(text);
        QCOMPARE(v.has_value(), ok);
        if (ok)
            QCOMPARE(*v, value);
    }

    void reply_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::addColumn<bool>("withRouter");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("native server, no router") << false << false << QByteArray("ORVAORVAORVA");
        QTest::newRow("other server, router") << false << true << QByteArray("/srv/QJ0815");
        QTest::newRow("relayed") << true << false << QByteArray("ORVAORVAORVA");
        // The file field has 128 bytes and keeps the last for the closing NUL, so 127 of the 200
        // remain.
        QTest::newRow("file name of 200 bytes is cut") << false << false << QByteArray(200, 'f');
    }
    void reply()
    {
        QFETCH(bool, relayed);
        QFETCH(bool, withRouter);
        QFETCH(QByteArray, file);
        const QByteArray req = request(QByteArray::fromHex("025e7110002a"),
                                       relayed ? QByteArray::fromHex("0a000001") : QByteArray(4, '\0'));
        ReplyFields f;
        f.yiaddr = 0x0a000063;
        f.siaddr = 0x0a000002;
        f.serverName = QStringLiteral("10.0.0.2");
        f.bootFile = file;
        if (withRouter)
            f.router = 0x0a0000fe;
        const QByteArray r = BuildReply(req, f);
        QCOMPARE(r.size(), 300);
        QCOMPARE(int(quint8(r[0])), 2);
        // Bytes 1 to 15 go back unchanged, from the hardware type through the transaction id to
        // the client's own address. The client matches the reply to its request by that id.
        QCOMPARE(r.mid(1, 15), req.mid(1, 15));
        QCOMPARE(r.mid(16, 4), QByteArray::fromHex("0a000063"));
        QCOMPARE(r.mid(20, 4), QByteArray::fromHex("0a000002"));
        // The relay address and the full 16-byte hardware address are copied too; a relayed reply
        // finds its way back by them.
        QCOMPARE(r.mid(24, 20), req.mid(24, 20));
        QCOMPARE(r.mid(44, 64), QByteArray("10.0.0.2").leftJustified(64, '\0'));
        QCOMPARE(r.mid(108, 128), file.left(127).leftJustified(128, '\0'));
        if (withRouter)
            QCOMPARE(r.mid(236, 64), QByteArray::fromHex("638253630304") + QByteArray::fromHex("0a0000feff")
                                         + QByteArray(53, '\0'));
        else
            QCOMPARE(r.mid(236, 64), QByteArray(64, '\0'));
    }

    void runButton_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("native");
        QTest::addColumn<QString>("tftp");
        QTest::addColumn<QString>("router");
        QTest::addColumn<bool>("enabled");
        const QString mac = QStringLiteral("02:5E:71:10:00:2A");
        // The accepted base case; most rows below change one input of it, so that a refusal has a
        // single cause.
        QTest::newRow("MAC, native") << 1 << "" << mac << "10.0.0.9" << "/fw" << true << "" << "" << true;
        QTest::newRow("no choice") << -1 << "" << mac << "10.0.0.9" << "/fw" << true << "" << "" << false;
        QTest::newRow("serial chosen, empty") << 0 << "" << mac << "10.0.0.9" << "/fw" << true << "" << "" << false;
        // With the serial chosen the empty MAC is no obstacle: only the identifier that choice
        // selects is required.
        QTest::newRow("serial chosen") << 0 << "x" << "" << "10.0.0.9" << "/fw" << true << "" << "" << true;
        // A well-formed MAC is not enough. This one differs from the accepted address in its
        // leading bytes and is refused.
        QTest::newRow("other maker's MAC") << 1 << "" << "00:11:22:33:44:55" << "10.0.0.9" << "/fw" << true << ""
                                           << "" << false;
        QTest::newRow("no address") << 1 << "" << mac << "" << "/fw" << true << "" << "" << false;
        QTest::newRow("address not valid") << 1 << "" << mac << "10.0.9" << "/fw" << true << "" << "" << false;
        QTest::newRow("no file") << 1 << "" << mac << "10.0.0.9" << "" << true << "" << "" << false;
        // Without the native server the address of another one is needed; the row after it
        // supplies that and is accepted.
        QTest::newRow("other server missing") << 1 << "" << mac << "10.0.0.9" << "/fw" << false << "" << "" << false;
        QTest::newRow("other server") << 1 << "" << mac << "10.0.0.9" << "/fw" << false << "10.0.0.3" << "" << true;
        // The router may be left empty, as in the base case, but once given it must be a full
        // address.
        QTest::newRow("router not valid") << 1 << "" << mac << "10.0.0.9" << "/fw" << true << "" << "1.2.3" << false;
        QTest::newRow("router") << 1 << "" << mac << "10.0.0.9" << "/fw" << true << "" << "10.0.0.254" << true;
        // One character more than the 127 that fit into the reply. The other server's address is
        // valid, so the length alone decides, and the name is refused here before BuildReply would
        // cut it.
        QTest::newRow("file name too long for the reply") << 1 << "" << mac << "10.0.0.9" << QString(128, 'f') << false
                                                          << "10.0.0.3" << "" << false;
    }
    void runButton()
    {
        Inputs in;
        QFETCH(int, choice);
        QFETCH(QString, serial);
        QFETCH(QString, mac);
        QFETCH(QString, ip);
        QFETCH(QString, file);
        QFETCH(bool, native);
        QFETCH(QString, tftp);
        QFETCH(QString, router);
        QFETCH(bool, enabled);
        in.choice = choice;
        in.serial = serial;
        in.mac = mac;
        in.ip = ip;
        in.bootFile = file;
        in.nativeTftp = native;
        in.tftpIP = tftp;
        in.routerIP = router;
        QCOMPARE(CanStart(in), enabled);
    }
};

QTEST_GUILESS_MAIN(TestBootp)
#include "tst_bootp.moc"
