// Set-up text editing of the current service: exact bytes for each edit.
#include "SetupEdit.h"

#include <QtTest>

using namespace SetupEdit;

// Runs rows of set-up text through ApplyDeviceValues and compares the whole result byte for byte,
// so line order, blank lines and line ends count as much as values. Each row of edits_data feeds
// one run of edits, which changes its text in place. A separate test covers the escaped transport
// form, the empty set-up and the splitting of the value list.
class TestSetupEdit : public QObject {
    Q_OBJECT
private slots:
    void edits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("values"); // per-device values
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray b = "BEGIN_OV_SETUP V1.1\n";
        const QByteArray e = "END_OV_SETUP\n";
        QTest::newRow("commented key activated")
            << b + "#ethernet_netmask=255.0.0.0\n" + e << QByteArray(",,255.255.0.0") << false
            << b + "ethernet_netmask=255.255.0.0\n" + e;
        QTest::newRow("missing key before the end line")
            << b + e << QByteArray(",,255.255.0.0") << false << b + "ethernet_netmask=255.255.0.0\nEND_OV_SETUP\n";
        QTest::newRow("empty value: unchanged") << b + "ethernet_netmask=1\n" + e << QByteArray(",,,") << false
                                                << b + "ethernet_netmask=1\n" + e;
        // The key inside a longer key or a value is not the key.
        QTest::newRow("no substring match")
            << b + "x_ethernet_ipaddr=1\ncomment=ethernet_ipaddr=2\nethernet_ipaddr=3\n" + e
            << QByteArray(",10.0.0.5") << false
            << b + "x_ethernet_ipaddr=1\ncomment=ethernet_ipaddr=2\nethernet_ipaddr=10.0.0.5\n"
                   "ethernet_dhcp_used=no\nEND_OV_SETUP\n";
        // A router also brings its target line, and reset adds the term_autoconf_force line; keys
        // not yet in the text go in just before the end line.
        QTest::newRow("router and reset")
            << b + "tcp_router1_ip=1\n" + e << QByteArray(",,,10.0.0.1") << true
            << b + "tcp_router1_ip=10.0.0.1\ntcp_router1_target=default\nterm_autoconf_force=no\nEND_OV_SETUP\n";
        // The ethernet_ovname line loses its text but not its line feed, hence the blank line in
        // the expected bytes.
        QTest::newRow("name, encoding yes keeps a template")
            << b + "ovname_encoding_string=yes\ntcp_ovname=<$MAC>\nethernet_ovname=a\nethernet_dhcp_ovname=b\n" + e
            << QByteArray("T1") << false
            << b + "ovname_encoding_string=yes\ntcp_ovname=<$MAC>\n\nethernet_dhcp_ovname=T1\n" + e;
        QTest::newRow("name, encoding no removes it")
            << b + "ovname_encoding_string=no\ntcp_ovname=<$MAC>\nethernet_dhcp_ovname=b\n" + e << QByteArray("T1")
            << false << b + "ovname_encoding_string=no\n\nethernet_dhcp_ovname=T1\n" + e;
        // With no name key to replace, the new one goes right after the encoding line, not before
        // the end line as other missing keys do.
        QTest::newRow("name on the line after the encoding line")
            << b + "ovname_encoding_string=yes\nother=1\n" + e << QByteArray("T1") << false
            << b + "ovname_encoding_string=yes\nethernet_dhcp_ovname=T1\n" + e;
        QTest::newRow("one line without a line feed") << QByteArray("a=1") << QByteArray() << false
                                                      << QByteArray("a=1\n");
    }
    void edits()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, values);
        QFETCH(bool, reset);
        QFETCH(QByteArray, expected);
        ApplyDeviceValues(text, values, reset);
        QCOMPARE(text, expected);
    }

    void transportForm()
    {
        // The tab becomes a space, byte 0x01 is dropped and 0xe9 passes unchanged.
        const QByteArray escaped = EscapeSetup("A<B\r\nC\r\n\tx\xe9\x01");
        QCOMPARE(escaped, QByteArray("A&lt;B<BR>C<BR> x\xe9"));
        // 6 bytes for "A&lt;B", 4 for <BR>, 1 for C and 4 for the last <BR>, which is kept.
        QCOMPARE(EscapeSetup("A<B\r\nC\r\n").size(), 15);
        // The final <BR> gives no line end, so text ending in CR LF does not survive a round trip
        // exactly.
        QCOMPARE(UnescapeSetup("A&lt;B<BR>C<BR>"), QByteArray("A<B\r\nC"));
        QCOMPARE(MakeEmptySetup(), QByteArray("BEGIN_OV_SETUP V1.1\r\nEND_OV_SETUP\r\n"));
        // A fifth field is ignored and does not run into the router.
        const TerminalValues v = SplitTerminalValues("n,1.2.3.4,m,r,extra");
        QCOMPARE(QList<QByteArray>({v.Name, v.IP, v.Mask, v.Router}), QList<QByteArray>({"n", "1.2.3.4", "m", "r"}));
    }
};

QTEST_APPLESS_MAIN(TestSetupEdit)
#include "tst_setupedit.moc"
