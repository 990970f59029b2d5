// The information tree builders on device texts: well-formed, truncated,
// oversized and repeated.
#include "InfoTree.h"
#include "mString.h"
#include "mTranslate.h"

#include <QFile>
#include <QtTest>

using InfoTree::Builder;
using InfoTree::Tree;

namespace {
// The three addresses differ only in the fourth byte (0B, 28, 10), which is what sets the kinds of
// device apart here.
const QString Plain = QStringLiteral("02:5E:71:0B:00:01");    // first family, no wireless
const QString Wireless = QStringLiteral("02:5E:71:28:00:01"); // first family with wireless
const QString Second = QStringLiteral("02:5E:71:10:00:01");   // second family

// The last line gets its CR LF too, because Builder::ReadLine does not return a line that lacks
// it. An empty list gives one empty line, not an empty text.
QString crlf(const QStringList &lines) { return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

QString fixture(const QString &name)
{
    // A file that can't be opened gives an empty string, so a test has to check for that itself.
    // Latin-1 maps each byte to one character and cannot fail.
    QFile f(qEnvironmentVariable("VESK_TEST_DATA") + QStringLiteral("/devinfo/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll());
}

// The fixed top that the window makes before a builder runs.
void top(Tree &t, const QString &mac, bool first)
{
    // The order matters: Tree::add refuses a node whose parent is not there yet, so Root comes
    // first and Network before its MAC.
    t.add({}, QStringLiteral("Root"), QStringLiteral("model"), QStringLiteral("OV7"));
    t.add(QStringLiteral("Root"), QStringLiteral("Network"), QStringLiteral("Network"), QStringLiteral("Net"));
    // Compares with the one constant, so a test with another wireless address would get no
    // Wireless node from here.
    if (mac == Wireless)
        t.add(QStringLiteral("Root"), QStringLiteral("Wireless"), QStringLiteral("802.11"), QStringLiteral("Wan"));
    t.add(QStringLiteral("Network"), QStringLiteral("MAC"), QStringLiteral("MAC Address: ") + mac, QStringLiteral("Line"));
    if (first) {
        t.add(QStringLiteral("Root"), QStringLiteral("Desktop"), QStringLiteral("Desktop"));
        t.add(QStringLiteral("Root"), QStringLiteral("Sessions"), QStringLiteral("Sessions"));
    }
    t.add(QStringLiteral("Root"), QStringLiteral("Aux"), QStringLiteral("Aux"));
}

// "key=text" of every node, plus "key@image" and "key^parent".
QStringList dump(const Tree &t)
{
    // Puts key, text, image and parent into plain strings, so a table row can ask for any one of
    // them: "Traffic^Network" checks where the node hangs without fixing its text.
    QStringList out;
    for (const auto &n : t.nodes()) {
        out << n.key + QLatin1Char('=') + n.text << n.key + QLatin1Char('@') + n.image
            << n.key + QLatin1Char('^') + n.parent;
    }
    return out;
}

// One tree with the builder that fills it. The builder holds a pointer to the tree beside it, so a
// Run must stay where it is: the builder in a copy would still write into the tree of the
// original.
struct Run {
    Tree tree;
    Builder b;
    // All inputs have to be in place before the last line, for that one call builds the nodes from
    // the statistics as well as those from the set-up. The same MAC goes to the fixed top and to
    // the parser, which keeps the two in agreement on whether there is a Wireless node.
    void first(const QString &mac, const QString &stats, const QString &setup, bool offLine = false)
    {
        top(tree, mac, true);
        b.tree = &tree;
        b.StatisticsText = stats;
        b.StatisticsPos = 1;
        b.SetupBuffer = setup;
        b.OffLineMode = offLine;
        b.ParseStatistics(mac);
    }
    // The second family is entered through ParsePortTraffic, which takes no MAC, and its fixed top
    // has no Desktop or Sessions node.
    void second(const QString &stats, const QString &setup, bool offLine = false)
    {
        top(tree, Second, false);
        b.tree = &tree;
        b.StatisticsText = stats;
        b.StatisticsPos = 1;
        b.SetupBuffer = setup;
        b.OffLineMode = offLine;
        b.ParsePortTraffic();
    }
};

// The least set-up with which the Network node survives. Without an ethernet address that node is
// removed, and the Traffic node below it would go too.
const QString BaseSetup = crlf({QStringLiteral("#ethernet_ipaddr=10.1.2.3")});
} // namespace

// Tests the tree from the bottom up: first Tree itself, then the line and word readers of Builder,
// then whole builds for both device families. The builds go through Run, which makes the fixed
// top, hands the texts to the builder and starts it; the tables then name the strings that dump
// must contain and the keys that must be absent. Expected texts are the English ones, so
// initTestCase has to find the language file first.
class TestInfoTree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Labels such as "IP Address: " depend on the language file. If this check fails, Qt Test
        // runs none of the test functions, which is clearer than a failure in every table.
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY(QFile::exists(mTranslate::LanguagePath));
    }

    void tree_keysStayUnique()
    {
        Tree t;
        QVERIFY(t.add({}, QStringLiteral("Root"), QStringLiteral("r")));
        QVERIFY(t.add(QStringLiteral("Root"), QStringLiteral("A"), QStringLiteral("a")));
        // A second node with the same key is refused and the first one stays. The builders rely on
        // this when a device repeats a block.
        QVERIFY(!t.add(QStringLiteral("Root"), QStringLiteral("A"), QStringLiteral("again")));
        QVERIFY(!t.add(QStringLiteral("Nowhere"), QStringLiteral("B"), QStringLiteral("b")));
        QVERIFY(t.add(QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("c")));
        QVERIFY(t.add(QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("d")));
        // Removing A takes its child C and grandchild D along, so only Root is left of the four
        // nodes.
        t.remove(QStringLiteral("A"));
        QCOMPARE(t.size(), 1);
        QCOMPARE(t.find(QStringLiteral("A")), nullptr);
        // The key of a node removed with its parent is free again, so C can be added in another
        // place.
        QVERIFY(t.add(QStringLiteral("Root"), QStringLiteral("C"), QStringLiteral("c")));
    }

    void readLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // ReadLine drops the LF but keeps the CR at the end of each line.
        QTest::newRow("two lines") << QStringLiteral("a b\r\nc\r\n") << QStringList{QStringLiteral("a b\r"), QStringLiteral("c\r")};
        // Because the CR is kept, an empty line reads as "\r", and an empty string can only mean
        // the end of the text.
        QTest::newRow("empty line is a CR") << QStringLiteral("a\r\n\r\nb\r\n")
                                            << QStringList{QStringLiteral("a\r"), QStringLiteral("\r"), QStringLiteral("b\r")};
        // A line still without its CR LF counts as not fully received and is left alone.
        QTest::newRow("last line without CR LF is not read") << QStringLiteral("a\r\nb") << QStringList{QStringLiteral("a\r")};
        QTest::newRow("lone LF") << QStringLiteral("a\nb\r\n") << QStringList{QStringLiteral("a\nb\r")};
        QTest::newRow("empty") << QString() << QStringList{};
    }
    void readLine()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        Builder b;
        b.StatisticsText = text;
        QStringList got;
        // The limit ends the test with a failed comparison, not a hang, should ReadLine keep
        // returning text.
        for (int guard = 0; guard < 100; ++guard) {
            const QString l = b.ReadLine();
            if (l.isEmpty())
                break;
            got << l;
        }
        QCOMPARE(got, lines);
        // At the end of the text ReadLine must not move the position, however often it is called.
        // The row with an unfinished last line checks that its text is not passed over.
        const qsizetype pos = b.StatisticsPos;
        QVERIFY(b.ReadLine().isEmpty());
        QCOMPARE(b.StatisticsPos, pos);
    }

    void splitWords_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("blanks only") << QStringLiteral("   \t \r") << QStringList{};
        QTest::newRow("separators") << QStringLiteral("  a\tb  c\r") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        // Control characters separate words just as blanks and tabs do.
        QTest::newRow("control chars") << QStringLiteral("x\x01y\x1fz") << QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
        QStringList many;
        for (int i = 1; i <= 40; ++i)
            many << QString::number(i);
        // Words beyond the thirtieth are dropped, and the returned count says 30, not 40.
        QTest::newRow("40 words keep 30") << many.join(u' ') << many.mid(0, 30);
    }
    void splitWords()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        Builder b;
        // Fills the first five words beforehand. The loop below looks at all MaxWords places, so a
        // word left over from this line would show up behind a shorter one.
        b.SplitWords(QStringLiteral("old words that must go"));
        QCOMPARE(b.SplitWords(line), int(words.size()));
        // Words are counted from 1 and the list from 0. QStringList::value gives an empty string
        // beyond the end, which is what unused places must hold.
        for (int i = 1; i <= Builder::MaxWords; ++i)
            QCOMPARE(b.LineWords[size_t(i)], words.value(i - 1));
    }

    void leadingNumber_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<qint64>("value");
        QTest::newRow("digits") << QStringLiteral("42") << qint64(42);
        QTest::newRow("digits then text") << QStringLiteral("3x") << qint64(3);
        // Text without leading digits counts as 0. Error sums depend on this, since they add up
        // whole lines with words between the numbers.
        QTest::newRow("text") << QStringLiteral("x") << qint64(0);
        QTest::newRow("negative") << QStringLiteral("-7") << qint64(-7);
        // 200 nines stop at the cap of 2 to the power 40 and do not overflow. The parentheses are
        // needed because << would otherwise write into the row.
        QTest::newRow("huge saturates") << QString(200, u'9') << (qint64(1) << 40);
    }
    void leadingNumber()
    {
        QFETCH(QString, word);
        QFETCH(qint64, value);
        QCOMPARE(mString::LeadingInteger(word, InfoTree::NumberCap), value);
    }

    // First family statistics: nodes present (key=text) and keys absent.
    void firstStatistics_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("stats");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // A traffic block has four lines: the head, the line with the two counts, one that is
        // skipped and the errors. Here the errors are 0 + 3 + 0 + 2 = 5, with "x" counted as 0.
        const QStringList block{QStringLiteral("Output  Input"), QStringLiteral("1200 3400"), QStringLiteral("ignored"),
                                QStringLiteral("0 3 x 2")};
        QTest::newRow("one block, wireless device")
            << Wireless << crlf(block)
            << QStringList{QStringLiteral("Traffic=Traffic: in=1200 / out=3400 / Errors=5"), QStringLiteral("Traffic^Network")}
            << QStringList{QStringLiteral("WTraffic")};
        // The first block belongs to the Network node and the second to the Wireless node, under a
        // key of its own because keys are unique in the tree.
        QTest::newRow("two blocks, wireless device")
            << Wireless << crlf(block + block)
            << QStringList{QStringLiteral("Traffic^Network"), QStringLiteral("WTraffic^Wireless")} << QStringList{};
        QTest::newRow("three blocks, wireless device: the third is dropped")
            << Wireless << crlf(block + block + block)
            << QStringList{QStringLiteral("Traffic^Network"), QStringLiteral("WTraffic^Wireless")} << QStringList{};
        // The same text as for the wireless device, but without a Wireless node the second block
        // is not shown.
        QTest::newRow("two blocks, no wireless")
            << Plain << crlf(block + block) << QStringList{QStringLiteral("Traffic^Network")}
            << QStringList{QStringLiteral("WTraffic")};
        // The text ends in the middle of the block. The node is still made: the missing count
        // stays empty, and the missing error line adds up to 0.
        QTest::newRow("truncated inside a block")
            << Plain << crlf({QStringLiteral("Output"), QStringLiteral("12")})
            << QStringList{QStringLiteral("Traffic=Traffic: in=12 / out= / Errors=0")} << QStringList{};
        // The sum is 90000, more than the 65535 that 16 bits can hold.
        QTest::newRow("error sum beyond 16 bits")
            << Plain << crlf({QStringLiteral("Output"), QStringLiteral("1 2"), QStringLiteral("-"), QStringLiteral("30000 30000 30000")})
            << QStringList{QStringLiteral("Traffic=Traffic: in=1 / out=2 / Errors=90000")} << QStringList{};
        // The line after the title is a head and not a device, so the Usb node is there but has no
        // children.
        QTest::newRow("USB head without devices")
            << Plain << crlf({QStringLiteral("USB DEVICES"), QStringLiteral("head")})
            << QStringList{QStringLiteral("Usb=USB Devices"), QStringLiteral("Usb@USB")} << QStringList{QStringLiteral("usbdev1")};
        // The word in brackets picks the image, but "(not supported)" comes before the class. A
        // number with a dot, 1.1, is indented by three blanks. Keys follow the order of the lines,
        // so device 2 becomes usbdev3. The line that begins with a blank ends the section, and the
        // mouse after it is never read.
        QTest::newRow("USB devices, classes and indent")
            << Plain
            << crlf({QStringLiteral("USB DEVICES"), QStringLiteral("head"), QStringLiteral("1 hub (HUB)"),
                     QStringLiteral("1.1 kbd (Keyboard) (not supported)"), QStringLiteral("2 stick (storage)"),
                     QStringLiteral(" after the section"), QStringLiteral("3 never (MOUSE)")})
            << QStringList{QStringLiteral("usbdev1=1 hub (HUB)"), QStringLiteral("usbdev1@USB"),
                           QStringLiteral("usbdev2=   1.1 kbd (Keyboard) (not supported)"), QStringLiteral("usbdev2@NotAlive"),
                           QStringLiteral("usbdev3@USB_MSC"), QStringLiteral("usbdev1^Usb")}
            << QStringList{QStringLiteral("usbdev4")};
        // With no statistics the set-up is still read, as the IP node shows.
        QTest::newRow("no statistics") << Plain << QString() << QStringList{QStringLiteral("IP=IP Address: 10.1.2.3")}
                                       << QStringList{QStringLiteral("Traffic"), QStringLiteral("Usb")};
    }
    void firstStatistics()
    {
        QFETCH(QString, mac);
        QFETCH(QString, stats);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        Run r;
        // The wireless address is there for the wireless rows: without it the builder removes the
        // Wireless node and WTraffic with it.
        r.first(mac, stats, BaseSetup + crlf({QStringLiteral("#wireless_ipaddr=10.9.9.9")}));
        const QStringList d = dump(r.tree);
        // On a failure the whole tree is printed, since the missing string alone would not show
        // what was built in its place.
        for (const QString &p : present)
            QVERIFY2(d.contains(p), qPrintable(p + QStringLiteral(" in ") + d.join(u'|')));
        for (const QString &a : absent)
            QVERIFY2(!r.tree.contains(a), qPrintable(a));
    }

    void connectedList()
    {
        Run r;
        // The first entry is listed under "para." but found as "parallel". The second has no
        // address and counts as connected with an empty peer. The line with only a tab is passed
        // over and does not end the list, so S1 becomes the third entry.
        r.first(Plain,
                crlf({QStringLiteral("para. x Connected to 10.0.0.9"), QStringLiteral("S2 is Connected"),
                      QStringLiteral("\t"), QStringLiteral("S1 x Connected to 10.0.0.7")}),
                BaseSetup);
        QCOMPARE(r.b.ConnectedCount, 3);
        QCOMPARE(r.b.FindSession(QStringLiteral("parallel")), 1);
        QCOMPARE(r.b.ConnectedPeers[1], QStringLiteral("10.0.0.9"));
        QCOMPARE(r.b.FindSession(QStringLiteral("S2")), 2);
        QCOMPARE(r.b.ConnectedPeers[2], QString());
        QCOMPARE(r.b.FindSession(QStringLiteral("S1")), 3);
        // 0 stands for not found, which is why entries are counted from 1. Session names are
        // compared with regard to case.
        QCOMPARE(r.b.FindSession(QStringLiteral("s1")), 0);
    }

    // The error line of a traffic block is also looked at as a connected
    // entry; its words add up as errors all the same.
    void connectedOnTheErrorLine()
    {
        Run r;
        r.first(Plain,
                crlf({QStringLiteral("Output"), QStringLiteral("5 6"), QStringLiteral("-"),
                      QStringLiteral("S3 x Connected to 10.0.0.3")}),
                BaseSetup + crlf({QStringLiteral("s3_predefined_setup=RDP")}));
        QCOMPARE(r.b.ConnectedCount, 1);
        QCOMPARE(r.tree.find(QStringLiteral("S3"))->text, QStringLiteral("Session 3 (connected to 10.0.0.3)"));
        QCOMPARE(r.tree.find(QStringLiteral("Traffic"))->text, QStringLiteral("Traffic: in=5 / out=6 / Errors=10"));
    }

    // Tables of the device overflow: 25 connected entries, 30 USB lines,
    // 35-word lines, a text beyond 32,767 characters. Nothing overruns and
    // the rest of the tree is built.
    void oversizedStatistics()
    {
        QStringList lines;
        for (int i = 1; i <= 25; ++i)
            lines << QStringLiteral("S%1 x Connected to 10.0.0.%1").arg(i);
        QString longLine;
        for (int i = 0; i < 35; ++i)
            longLine += QStringLiteral("w%1 ").arg(i);
        // Each line has more words than SplitWords keeps, and 1500 of them put the USB section far
        // behind character 32,767. The USB nodes checked below prove that the position is not held
        // in 16 bits.
        for (int i = 0; i < 1500; ++i)
            lines << longLine;
        lines << QStringLiteral("USB DEVICES") << QStringLiteral("head");
        for (int i = 1; i <= 30; ++i)
            lines << QStringLiteral("%1 dev (MOUSE)").arg(i);
        const QString stats = crlf(lines);
        // Makes sure that the text really is long enough, in case someone shortens the lines
        // above.
        QVERIFY(stats.size() > 40000);
        Run r;
        r.first(Plain, stats, BaseSetup + crlf({QStringLiteral("s1_predefined_setup=RDP")}));
        // The entries beyond the limit are dropped and the first ones kept; the peer of S1, the
        // very first line, is looked up below.
        QCOMPARE(r.b.ConnectedCount, Builder::MaxConnected);
        QCOMPARE(r.b.UsbDeviceCount, Builder::MaxUsbDevices);
        QVERIFY(r.tree.contains(QStringLiteral("usbdev20")));
        QVERIFY(!r.tree.contains(QStringLiteral("usbdev21")));
        QVERIFY(r.tree.find(QStringLiteral("S1"))->text.contains(QStringLiteral("10.0.0.1)")));
        // The address comes from the set-up, so this shows that the build went on after both
        // tables were full.
        QVERIFY(r.tree.contains(QStringLiteral("IP")));
    }

    // First family set-up.
    void firstSetup_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("stats");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Removing Network takes the MAC node below it along, and the device name is not shown
        // either although the set-up has one.
        QTest::newRow("no ethernet address removes Network")
            << Plain << QString() << QStringList{QStringLiteral("ethernet_ovname=T1")} << QStringList{}
            << QStringList{QStringLiteral("Network"), QStringLiteral("MAC"), QStringLiteral("FQDN")};
        QTest::newRow("DHCP address")
            << Plain << QString() << QStringList{QStringLiteral("#ethernet_ipaddr=10.1.2.3"), QStringLiteral("ethernet_dhcp_used=yes")}
            << QStringList{QStringLiteral("IP=IP Address: 10.1.2.3 (DHCP)")} << QStringList{};
        // A key that is there with an empty value is treated like a missing one, so the name comes
        // from tcp_ovname.
        QTest::newRow("tcp_ovname when ethernet_ovname is empty")
            << Plain << QString()
            << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("ethernet_ovname="), QStringLiteral("tcp_ovname=T42")}
            << QStringList{QStringLiteral("FQDN=Device Name: T42")} << QStringList{};
        QTest::newRow("wireless without address loses its node")
            << Wireless << QString() << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4")} << QStringList{}
            << QStringList{QStringLiteral("Wireless")};
        // Both branches show the name from ethernet_ovname, and the W in front keeps their keys
        // apart. The wireless MAC is taken from behind the word WIRELESS and ends at the blank, so
        // "rest" is not part of it.
        QTest::newRow("ethernet and wireless both shown with their own keys")
            << Wireless << QString()
            << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("ethernet_ovname=T7"),
                           QStringLiteral("#wireless_ipaddr=5.6.7.8"), QStringLiteral("wireless_dhcp_used=yes"),
                           QStringLiteral("WIRELESS"), QStringLiteral("MAC address: 02:5E:71:28:AA:BB rest")}
            << QStringList{QStringLiteral("FQDN^Network"), QStringLiteral("IP=IP Address: 1.2.3.4"), QStringLiteral("MAC^Network"),
                           QStringLiteral("WFQDN=Device Name: T7"), QStringLiteral("WIP=IP Address: 5.6.7.8 (DHCP)"),
                           QStringLiteral("WMAC=MAC Address: 02:5E:71:28:AA:BB"), QStringLiteral("WMAC^Wireless")}
            << QStringList{};
        QTest::newRow("desktop off") << Plain << QString() << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("remdsk_active=no")}
                                     << QStringList{} << QStringList{QStringLiteral("Desktop")};
        // Any type other than "no" keeps the Desktop node; the value itself is shown as the type,
        // and server and port are joined to "srv:177".
        QTest::newRow("desktop on")
            << Plain << QString()
            << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("remdsk_active=xdmcp"),
                           QStringLiteral("remdsk_masterbr=srv"), QStringLiteral("remdsk_portbr=177"), QStringLiteral("remdsk_nbsession=4")}
            << QStringList{QStringLiteral("dsk_type=Type: xdmcp"), QStringLiteral("dsk_srv=Server: srv:177"), QStringLiteral("dsk_nb=Sessions: 4")}
            << QStringList{};
        // Session 1 takes its peer from the statistics and, as its own geometry is empty, the
        // default one. Session 2 shows its label in place of "Session 2" and is not connected
        // because the statistics do not list it. Undefined means no session at all, and without a
        // host no server node is made.
        QTest::newRow("sessions")
            << Plain << crlf({QStringLiteral("S1 x Connected to 10.0.0.7")})
            << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("s1_predefined_setup=RDP"),
                           QStringLiteral("s1_rdp_geometry="), QStringLiteral("term_default_geometry=800x600"),
                           QStringLiteral("s2_predefined_setup=ICA"), QStringLiteral("s2_associate_label=Main"),
                           QStringLiteral("s2_associate_host=h2"), QStringLiteral("s2_associate_devname=d2"),
                           QStringLiteral("s3_predefined_setup=Undefined")}
            << QStringList{QStringLiteral("S1=Session 1 (connected to 10.0.0.7)"), QStringLiteral("S1@Connect"),
                           QStringLiteral("protoS1=Type: RDP"), QStringLiteral("resolutionS1=Resolution: 800x600"),
                           QStringLiteral("S2=Main (not connected)"), QStringLiteral("S2@Disconnect"), QStringLiteral("serverS2=Server: h2"),
                           QStringLiteral("devnameS2=DEVNAME=d2")}
            << QStringList{QStringLiteral("S3"), QStringLiteral("serverS1")};
        // The first place where the key occurs decides. It is commented out, so the active line
        // after it is not looked at. The ethernet address is different: it is read from a line
        // that begins with #.
        QTest::newRow("commented first occurrence reads as absent")
            << Plain << QString()
            << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("#s1_predefined_setup=RDP"),
                           QStringLiteral("s1_predefined_setup=RDP")}
            << QStringList{} << QStringList{QStringLiteral("S1")};
        QTest::newRow("ports")
            << Plain << QString()
            << QStringList{QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("aux2_associate_prnname="), QStringLiteral("aux2_associate_prnname2=p2"),
                           QStringLiteral("aux1_service=lpd"), QStringLiteral("net2_service=raw"), QStringLiteral("net2_host=prn1"),
                           QStringLiteral("tcp_host4_name=prn1"), QStringLiteral("tcp_host4_ip=10.0.0.50"),
                           QStringLiteral("net3_associate_comname=3"), QStringLiteral("net3_host=nobody"),
                           QStringLiteral("parallel_associate_prnname=hp"), QStringLiteral("parallel_associate_prndriver=drv")}
            << QStringList{QStringLiteral("aux1=aux1 (not connected)"), QStringLiteral("srvaux1=Service: lpd"),
                           QStringLiteral("serveraux1=Server: "), QStringLiteral("netnet2=Network printer: prn1 (10.0.0.50)"),
                           QStringLiteral("netnet3=Network printer: nobody (DNS)"), QStringLiteral("comnet3=COM Port Name: COM3"),
                           QStringLiteral("redirnet3=RDP/ICA Redirection: "), QStringLiteral("prnparallel=Printer: hp (drv)"),
                           QStringLiteral("prnparallel^redirparallel")}
            << QStringList{QStringLiteral("aux2"), QStringLiteral("srvnet3")};
    }
    void firstSetup()
    {
        QFETCH(QString, mac);
        QFETCH(QString, stats);
        QFETCH(QStringList, setup);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        Run r;
        r.first(mac, stats, crlf(setup));
        const QStringList d = dump(r.tree);
        for (const QString &p : present)
            QVERIFY2(d.contains(p), qPrintable(p + QStringLiteral(" in ") + d.join(u'|')));
        for (const QString &a : absent)
            QVERIFY2(!r.tree.contains(a), qPrintable(a));
    }

    void offLineLabels()
    {
        Run r;
        // Off line there are no statistics to judge by, so the labels carry neither "connected"
        // nor "not connected", and the image is the one for disconnected.
        r.first(Plain, QString(),
                crlf({QStringLiteral("#ethernet_ipaddr=1.2.3.4"), QStringLiteral("s1_predefined_setup=RDP"),
                      QStringLiteral("aux1_service=lpd")}),
                true);
        QCOMPARE(r.tree.find(QStringLiteral("S1"))->text, QStringLiteral("Session 1"));
        QCOMPARE(r.tree.find(QStringLiteral("aux1"))->text, QStringLiteral("aux1"));
        QCOMPARE(r.tree.find(QStringLiteral("aux1"))->image, QStringLiteral("Disconnect"));
    }

    void wirelessMac_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("mac");
        QTest::newRow("found") << QStringLiteral("x\r\nWIRELESS\r\nMAC address: 02:5E:71:28:00:01\r\n") << QStringLiteral("02:5E:71:28:00:01");
        // Only a MAC address behind the word WIRELESS counts; the one before it belongs to
        // something else.
        QTest::newRow("MAC before WIRELESS only") << QStringLiteral("MAC address: 1\r\nWIRELESS\r\n") << QString();
        // When the buffer ends inside the address, the part that is there is returned, without
        // looking for a line end that never comes.
        QTest::newRow("cut short") << QStringLiteral("WIRELESS MAC address: 02:5E") << QStringLiteral("02:5E");
        QTest::newRow("nothing after") << QStringLiteral("WIRELESS MAC address") << QString();
    }
    void wirelessMac()
    {
        QFETCH(QString, setup);
        QFETCH(QString, mac);
        Builder b;
        b.SetupBuffer = setup;
        QCOMPARE(b.GetWirelessMac(), mac);
    }

    // Second family.
    void secondFamily_data()
    {
        QTest::addColumn<QString>("stats");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // One channel for each case: ch2 is a server without a port number, ch3 a client with host
        // and line settings, ch4 is switched off by "none" in spite of its port, and ch5 is a
        // server with port and queue. ch1 is not mentioned and so must not appear.
        const QStringList chans{QStringLiteral("ch2_service_mode=server"), QStringLiteral("ch2_service_type=raw"),
                                QStringLiteral("ch3_service_mode=client"), QStringLiteral("ch3_service_type=tcp"),
                                QStringLiteral("ch3_associate_host=10.0.0.3"), QStringLiteral("ch3_service_tcpport=9100"),
                                QStringLiteral("ch3_speed=9600"), QStringLiteral("ch3_data=8N1"),
                                QStringLiteral("ch4_service_mode=none"), QStringLiteral("ch4_service_tcpport=1"),
                                QStringLiteral("ch5_service_mode=server"), QStringLiteral("ch5_service_tcpport=2001"),
                                QStringLiteral("ch5_service_qname=q5"), QStringLiteral("#ethernet_ipaddr=10.2.2.2")};
        // In is the seventh word of the receive line and out the third of the send line. The
        // errors are the other numbers, 1+2+3+4+5+6 = 21 and 10+20+30 = 60, together 81; the 99 is
        // not counted. In the channel list the number after the star is the port and the fifth
        // word the peer. For ch3 that peer differs from the configured server, and each is shown
        // in its own node.
        QTest::newRow("traffic and channels")
            << crlf({QStringLiteral("Intr"), QStringLiteral("rx 1 2 3 4 5 777 6"), QStringLiteral("skip"),
                     QStringLiteral("tx 10 888 20 99 30"), QStringLiteral("Chan x"), QStringLiteral("- - -"),
                     QStringLiteral("*2 a b c 10.0.0.2"), QStringLiteral("*3 a b c 10.0.0.8"), QStringLiteral("Intr ends the list"),
                     QStringLiteral("rx 1 1 1 1 1 1 1")})
            << chans
            << QStringList{QStringLiteral("Traffic=Traffic: in=777 / out=888 / Errors=81"),
                           QStringLiteral("IP=IP Address: 10.2.2.2"),
                           QStringLiteral("ch3=Port #3: connected to 10.0.0.8"), QStringLiteral("ch3@Connect"),
                           QStringLiteral("cltch3=Server: 10.0.0.3:9100"), QStringLiteral("linech3=Baud Rate: 9600 bds / Data: 8N1"),
                           QStringLiteral("protoch3=Service: client tcp"), QStringLiteral("ch2@Connect"),
                           QStringLiteral("ch5=Port #5: not connected"), QStringLiteral("cltch5=TCP Port: 2001"),
                           QStringLiteral("qnamech5=Queue Name: q5")}
            << QStringList{QStringLiteral("ch4"), QStringLiteral("cltch2"), QStringLiteral("ch1")};
        // Without a block before it, an "Intr" line that ends the list would
        // show as a traffic node if it were read as one.
        QTest::newRow("line that ends the list is not a traffic block")
            << crlf({QStringLiteral("Chan"), QStringLiteral("*2 a b c 10.0.0.2"), QStringLiteral("Intr"),
                     QStringLiteral("rx 1 2 3 4 5 777 6"), QStringLiteral("skip"), QStringLiteral("tx 10 888 20 99 30")})
            << QStringList{QStringLiteral("ch2_service_mode=server")}
            << QStringList{QStringLiteral("ch2=Port #2: connected to 10.0.0.2")} << QStringList{QStringLiteral("Traffic")};
        // Missing words leave in and out empty, and the errors are what is there, 1 + 2 = 3.
        // Without an address the IP node stays with an empty value, whereas the first family
        // removes its Network node.
        QTest::newRow("short receive line")
            << crlf({QStringLiteral("Intr"), QStringLiteral("rx 1 2")}) << QStringList{}
            << QStringList{QStringLiteral("Traffic=Traffic: in= / out= / Errors=3"), QStringLiteral("IP=IP Address: ")}
            << QStringList{};
        // The second block has a 5 where the incoming count stands, but its node is refused
        // because the key exists. The first block stays on show, with empty counts.
        QTest::newRow("repeated traffic block keeps one node")
            << crlf({QStringLiteral("Intr"), QStringLiteral("r"), QStringLiteral("s"), QStringLiteral("t"), QStringLiteral("Intr"),
                     QStringLiteral("r 0 0 0 0 0 5"), QStringLiteral("s"), QStringLiteral("t")})
            << QStringList{} << QStringList{QStringLiteral("Traffic=Traffic: in= / out= / Errors=0")} << QStringList{};
    }
    void secondFamily()
    {
        QFETCH(QString, stats);
        QFETCH(QStringList, setup);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        Run r;
        r.second(stats, crlf(setup));
        const QStringList d = dump(r.tree);
        for (const QString &p : present)
            QVERIFY2(d.contains(p), qPrintable(p + QStringLiteral(" in ") + d.join(u'|')));
        for (const QString &a : absent)
            QVERIFY2(!r.tree.contains(a), qPrintable(a));
    }

    void secondFamilyOffLineAndOverflow()
    {
        QStringList lines{QStringLiteral("Chan")};
        // 30 lines that name only the ports 0 to 8, again and again. The count has to stop at
        // MaxConnected, and the repeated ports must do no harm.
        for (int i = 0; i < 30; ++i)
            lines << QStringLiteral("*%1 a b c 10.0.0.%1").arg(i % 9);
        Run r;
        r.second(crlf(lines), crlf({QStringLiteral("ch1_service_mode=server")}));
        QCOMPARE(r.b.ConnectedCount, Builder::MaxConnected);
        Run off;
        // A second Run is used because the first already has its nodes, and the tree would refuse
        // them under the same keys.
        off.second(QString(), crlf({QStringLiteral("ch1_service_mode=server")}), true);
        QCOMPARE(off.tree.find(QStringLiteral("ch1"))->text, QStringLiteral("Port #1"));
        QCOMPARE(off.tree.find(QStringLiteral("ch1"))->image, QStringLiteral("Disconnect"));
    }

    // Device answers kept as files: a whole first-family pair and a second-family pair.
    void recordedAnswers()
    {
        const QString stats = fixture(QStringLiteral("ov7-stats.txt"));
        const QString setup = fixture(QStringLiteral("ov7-setup.txt"));
        // fixture returns an empty string for a file it can't open, so a missing file or an unset
        // VESK_TEST_DATA is reported here and not as a wrong tree.
        QVERIFY(!stats.isEmpty() && !setup.isEmpty());
        Run r;
        r.first(Plain, stats, setup);
        const QStringList d = dump(r.tree);
        QVERIFY2(d.contains(QStringLiteral("Traffic=Traffic: in=183744 / out=92112 / Errors=3")), qPrintable(d.join(u'|')));
        // The name comes from the label in the recorded set-up and the peer from the recorded
        // statistics, so the two files have to be kept as a pair.
        QVERIFY(d.contains(QStringLiteral("S1=Accounts (connected to 10.0.0.20)")));
        QVERIFY(d.contains(QStringLiteral("usbdev1@USB_KBD")));
        QVERIFY(d.contains(QStringLiteral("IP=IP Address: 10.0.0.41")));
        const QString stats8 = fixture(QStringLiteral("ov8-stats.txt"));
        const QString setup8 = fixture(QStringLiteral("ov8-setup.txt"));
        Run r8;
        r8.second(stats8, setup8);
        const QStringList d8 = dump(r8.tree);
        QVERIFY2(d8.contains(QStringLiteral("ch1=Port #1: connected to 10.0.0.30")), qPrintable(d8.join(u'|')));
    }
};

QTEST_GUILESS_MAIN(TestInfoTree)
#include "tst_infotree.moc"
