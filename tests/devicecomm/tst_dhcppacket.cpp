// The DHCP DISCOVER reader: real client datagrams and hostile ones.
#include "DhcpPacket.h"
#include <QtTest>

namespace {
// Turns "02:5e:71:0a:0b:0c" into its six raw bytes; upper and lower case give the same result.
QByteArray mac(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(':', "")); }

// A BOOTREQUEST of 240 bytes from the MAC, with the magic cookie, then options.
QByteArray request(const QByteArray &chaddr, const QByteArray &options, char op = 1, char htype = 1, char hlen = 6)
{
    QByteArray d(240, '\0');
    d[0] = op;
    d[1] = htype;
    d[2] = hlen;
    // Offset 28 is the client hardware address of a BOOTP message. As many bytes are replaced as
    // are put in, so the length stays 240 and the cookie below keeps its place at 236 to 239,
    // right before the options.
    d.replace(28, chaddr.size(), chaddr);
    d[236] = char(0x63);
    d[237] = char(0x82);
    d[238] = char(0x53);
    d[239] = char(0x63);
    return d + options;
}
QByteArray opt(int code, const QByteArray &data)
{
    // One byte each for code and length, then the data. The length byte limits the data to 255
    // bytes.
    return QByteArray(1, char(code)) + QByteArray(1, char(data.size())) + data;
}
// Option 53 is the DHCP message type, and 1 means DISCOVER.
const QByteArray kDiscover = opt(53, QByteArray(1, '\x01'));
const QByteArray kEnd(1, char(0xFF));
// Option 81 has three bytes, the flags and two result codes, before the name. The size is given
// explicitly because two of them are zero and would end a plain C string.
QByteArray fqdn(const QByteArray &name) { return opt(81, QByteArray("\x01\x00\x00", 3) + name); }
}

// Feeds hand-built datagrams to DhcpPacket::Parse. The table fixes which ones are accepted and
// what MAC and name come out; everyCutAndLength then varies option length and datagram size and
// checks only the limits of the name. Parse keeps nothing between calls that the tests rely on, so
// rows may be added in any order as long as their names differ.
class tst_DhcpPacket : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("name");
        const QByteArray m = mac("02:5e:71:0a:0b:0c");
        const QString M = QStringLiteral("02:5E:71:0A:0B:0C");
        // The name given when the datagram has no usable one: a fixed prefix and the last three
        // MAC bytes, 13 characters in all. everyCutAndLength counts on that length.
        const QString def = QStringLiteral("Orva-0A:0B:0C");

        QTest::newRow("discover, no name") << request(m, kDiscover + kEnd) << true << M << def;
        QTest::newRow("discover, fqdn") << request(m, kDiscover + fqdn("term-01.lan") + kEnd) << true << M
                                        << QStringLiteral("term-01.lan");
        QTest::newRow("fqdn before type") << request(m, fqdn("a1") + kDiscover + kEnd) << true << M << "a1";
        // Option 12 also carries a host name, but only option 81 is used, so the default name is
        // expected.
        QTest::newRow("host name option ignored") << request(m, kDiscover + opt(12, "hostname") + kEnd) << true << M
                                                  << def;
        QTest::newRow("two fqdn, later wins") << request(m, fqdn("first") + fqdn("second") + kDiscover + kEnd)
                                              << true << M << "second";
        // Three bytes are just the header of the option. The name behind it is empty, which counts
        // as no name.
        QTest::newRow("fqdn of length 3") << request(m, kDiscover + opt(81, QByteArray(3, '\0')) + kEnd) << true << M
                                          << def;
        // A pad is a single zero byte without a length. Reading a length after it would throw the
        // walk through the options out of step.
        QTest::newRow("pads") << request(m, QByteArray(5, '\0') + kDiscover + QByteArray(3, '\0') + fqdn("p") + kEnd)
                              << true << M << "p";
        QTest::newRow("no type option (plain BOOTP)") << request(m, kEnd) << true << M << def;
        QTest::newRow("exactly 240 bytes") << request(m, {}) << true << M << def;
        // Nothing behind the end option is read. If it were, the type 3 there would get the
        // datagram dropped.
        QTest::newRow("end before type") << request(m, kEnd + opt(53, "\x03")) << true << M << def;
        // The option announces 14 bytes (0x0e) but only 7 follow: the three header bytes and
        // "term". What is there is used as the name instead of the datagram being dropped.
        QTest::newRow("fqdn cut by the end") << request(m, kDiscover + QByteArray("\x51\x0e\x01\x00\x00term", 9))
                                             << true << M << "term";
        QTest::newRow("fqdn header cut by the end") << request(m, kDiscover + QByteArray("\x51\x0e\x01", 3)) << true
                                                    << M << def;
        QTest::newRow("length byte missing at the end") << request(m, kDiscover + QByteArray(1, char(81))) << true << M
                                                        << def;
        QTest::newRow("lower-case prefix bytes still the maker") << request(mac("02:5E:71:ff:00:01"), kDiscover)
                                                                 << true << "02:5E:71:FF:00:01" << "Orva-FF:00:01";

        // Hostile names become safe inventory text.
        QTest::newRow("line breaks and separator") << request(m, kDiscover + fqdn("a;b\r\nc")) << true << M
                                                   << "a,b c";
        // The count of 10 keeps the zero byte in the middle, where a C string would end, and takes
        // in the closing zero too. Of the escape sequence only the control byte goes; its
        // printable rest "[2J" stays.
        QTest::newRow("control characters dropped") << request(m, kDiscover + fqdn(QByteArray("x\0y\x1b[2Jz\t", 10)))
                                                    << true << M << "xy[2Jz";
        QTest::newRow("only control characters") << request(m, kDiscover + fqdn(QByteArray("\0\x01\x02", 3))) << true
                                                 << M << def;
        // The byte E9 is read as Latin-1. By itself it would not be valid UTF-8.
        QTest::newRow("high bytes") << request(m, kDiscover + fqdn("caf\xe9")) << true << M << QString::fromUtf8("caf\u00e9");

        // Dropped.
        QTest::newRow("request") << request(m, opt(53, "\x03")) << false << QString() << QString();
        QTest::newRow("release") << request(m, fqdn("x") + opt(53, "\x07")) << false << QString() << QString();
        // A type option without a value drops the datagram, although a datagram with no type
        // option at all is accepted.
        QTest::newRow("type option empty") << request(m, opt(53, {})) << false << QString() << QString();
        // 0x35 is option 53 with a length of 1, but the type byte itself is missing.
        QTest::newRow("type option cut") << request(m, QByteArray("\x35\x01", 2)) << false << QString() << QString();
        QTest::newRow("other maker") << request(mac("00:11:22:33:44:55"), kDiscover) << false << QString()
                                     << QString();
        QTest::newRow("op 2 (reply)") << request(m, kDiscover, 2) << false << QString() << QString();
        QTest::newRow("htype 6") << request(m, kDiscover, 1, 6) << false << QString() << QString();
        QTest::newRow("hlen 16") << request(m, kDiscover, 1, 1, 16) << false << QString() << QString();
        QByteArray noCookie = request(m, kDiscover);
        noCookie[239] = 0;
        QTest::newRow("no cookie") << noCookie << false << QString() << QString();
        QTest::newRow("2 bytes") << QByteArray("\x01\x01", 2) << false << QString() << QString();
        QTest::newRow("empty") << QByteArray() << false << QString() << QString();
        QTest::newRow("ends before the MAC") << QByteArray("\x01\x01\x06", 3) << false << QString() << QString();
        // One byte short of the 240 that are accepted above, so this is the lower limit from the
        // other side.
        QTest::newRow("ends before the cookie") << request(m, {}).left(239) << false << QString() << QString();
    }
    void parse()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, accepted);
        QFETCH(QString, mac);
        QFETCH(QString, name);
        const auto a = DhcpPacket::Parse(datagram);
        QCOMPARE(a.has_value(), accepted);
        // A dropped datagram has no value to look at, so MAC and name are compared only for
        // accepted ones.
        if (a) {
            QCOMPARE(a->Mac, mac);
            QCOMPARE(a->Name, name);
        }
    }

    // Every option length and every cut of a datagram full of options: no
    // read past the end (the sanitizers catch one), no name beyond the option.
    void everyCutAndLength()
    {
        const QByteArray m = mac("02:5e:71:0a:0b:0c");
        for (int len = 0; len < 256; ++len) {
            // Built by hand so that the length byte takes every value from 0 to 255. The first
            // three of the bytes count as the option header, which leaves len - 3 for the name.
            QByteArray options = kDiscover + QByteArray(1, char(81)) + QByteArray(1, char(len)) +
                                 QByteArray(len, 'n') + kEnd;
            const QByteArray full = request(m, options);
            // Cuts go in steps of 50 up to 250 and byte by byte from there. With len 255 the
            // datagram has 240 + 3 + 2 + 255 + 1 = 501 bytes, so the single steps run from inside
            // the name to the full size.
            for (qsizetype cut = 0; cut <= full.size(); cut += (cut < 250 ? 50 : 1)) {
                const auto a = DhcpPacket::Parse(full.left(cut));
                // The limit is the longer of the 13-character default name and the room in the
                // option: for len 100 it is 97, for len 10 it is 13. A dropped datagram is fine as
                // well.
                if (a)
                    QVERIFY(a->Name.size() <= qMax(13, len - 3));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_DhcpPacket)
#include "tst_dhcppacket.moc"
