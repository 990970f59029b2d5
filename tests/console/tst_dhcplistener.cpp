// The main window's DHCP listener against a real DHCP client: udhcpc in a
// second network namespace behind a veth pair, with a MAC of the maker,
// announcing a name in its client FQDN option.
#include "DhcpListener.h"
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "NetNamespace.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "mTranslate.h"

#include <QApplication>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <unistd.h>

using vesk::test::PeerNamespace;

namespace {
// A DHCPDISCOVER of hexMac without options.
QByteArray discoverOf(const char *hexMac)
{
    QByteArray d(240, '\0');
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    d.replace(28, 6, QByteArray::fromHex(hexMac));
    d.replace(236, 4, QByteArray::fromHex("63825363"));
    return d;
}

// A DISCOVER of the maker's sent over the loopback after what came before it:
// once its device is in the inventory, the listener has read all that came
// before.
bool probeHeard(const Inventory &inv, const char *hexMac)
{
    QUdpSocket client;
    if (client.writeDatagram(discoverOf(hexMac), QHostAddress::LocalHost, frmMain::DHCPPort) != 240)
        return false;
    const QString mac = QString::fromLatin1(QByteArray::fromHex(hexMac).toHex(':')).toUpper();
    return QTest::qWaitFor([&] { return !inv.FindDeviceByMAC(mac).isEmpty(); }, 30000);
}
}

class tst_DhcpListener : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_udhcpc;
    std::unique_ptr<PeerNamespace> m_peer;

    // The peer's side of the link takes this MAC, then the client runs once.
    bool announce(const QString &mac, const QString &name)
    {
        if (!m_peer->must({"ip", "link", "set", "vd1", "down"}) ||
            !m_peer->must({"ip", "link", "set", "vd1", "address", mac}) ||
            !m_peer->must({"ip", "link", "set", "vd1", "up"}))
            return false;
        QStringList cmd{m_udhcpc, "-i", "vd1", "-n", "-q", "-t", "2", "-T", "1", "-A", "1", "-s", "/bin/true"};
        if (!name.isNull())
            cmd << "-F" << name;
        m_peer->run(cmd); // no server answers: the client gives up after its tries
        return true;
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        m_udhcpc = QStandardPaths::findExecutable("udhcpc", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
        if (!vesk::test::inPrivateNetns() || m_udhcpc.isEmpty())
            return; // the tests that need them skip
        m_peer = std::make_unique<PeerNamespace>();
        PeerNamespace::Veth v;
        v.local = QStringLiteral("vd0");
        v.peer = QStringLiteral("vd1");
        v.localAddresses = QStringList{QStringLiteral("10.67.0.1/24")};
        v.peerUp = false; // each case gives it its MAC first
        QVERIFY(m_peer->startVeth(v));
    }
    void cleanupTestCase()
    {
        if (m_peer)
            vesk::test::run({"ip", "link", "del", "vd0"});
        m_peer.reset(); // the peer namespace goes with its holder
    }

    void announcedDevices_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("fqdn"); // null: no -F
        QTest::addColumn<QString>("expected"); // "" = nothing added
        QTest::newRow("default name") << "02:5e:71:0a:0b:0c" << QString() << "Orva-0A:0B:0C";
        QTest::newRow("announced name") << "02:5e:71:0a:0b:0d" << "term-01.lan" << "term-01.lan";
        QTest::newRow("separator in the name") << "02:5e:71:0a:0b:0e" << "evil;name" << "evil,name";
        QTest::newRow("another maker") << "02:11:22:33:44:55" << "other" << "";
    }
    void announcedDevices()
    {
        if (!m_peer)
            QSKIP("needs root for a network namespace of its own, and udhcpc");
        QFETCH(QString, mac);
        QFETCH(QString, fqdn);
        QFETCH(QString, expected);
        ScriptedPrompt prompt;
        Settings.DHCPServer = 1;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmMain w(inv);
        DhcpListener::Attach(&w);
        DhcpListener::Attach(&w); // a second attach must not handle datagrams twice
        w.BindDHCPListener();
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);

        QVERIFY(announce(mac, fqdn));
        const QString upper = mac.toUpper();
        if (expected.isEmpty()) {
            QVERIFY(probeHeard(inv, "025e710a0bff"));
            QVERIFY(inv.FindDeviceByMAC(upper).isEmpty());
            QCOMPARE(inv.childKeys(Inventory::RootKey).size(), 1); // the probe's
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!inv.FindDeviceByMAC(upper).isEmpty(), 30000);
        const QString key = inv.FindDeviceByMAC(upper);
        QCOMPARE(inv.parentKey(key), Inventory::RootKey);
        QCOMPARE(inv.nodeText(key), expected);
        QCOMPARE(inv.slot(Inventory::KeyNumber(key)).IPAddress, QString());
        QCOMPARE(inv.nodeImage(key), QStringLiteral("OV7_NO_IP"));
        QVERIFY(inv.DatabaseModified());

        // The client starts again (it sends its DISCOVERs again): nothing more.
        QVERIFY(announce(mac, QStringLiteral("renamed")));
        QVERIFY(probeHeard(inv, "025e710a0bff"));
        QCOMPARE(inv.childKeys(Inventory::RootKey).size(), 2); // and the probe's
        QCOMPARE(inv.nodeText(key), expected);
        QVERIFY(prompt.messages().isEmpty());
    }

    // Short, cut and hostile datagrams are dropped and the listener goes on;
    // a flood is handled in bounded batches.
    void hostileDatagrams()
    {
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs root for a network namespace of its own (port 67)");
        ScriptedPrompt prompt;
        Settings.DHCPServer = 1;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none3.ovd"), true);
        frmMain w(inv);
        DhcpListener::Attach(&w);
        w.BindDHCPListener();
        QUdpSocket client;
        auto send = [&client](const QByteArray &d) { client.writeDatagram(d, QHostAddress::LocalHost, 67); };
        const QByteArray discover = discoverOf("025e710a0d01");
        send(QByteArray("\x01\x01", 2));
        send(discover.left(100));
        send(QByteArray());
        QByteArray evil = discover + QByteArray::fromHex("350101") + QByteArray("\x51\xff\x00\x00\x00", 5) +
                          QByteArray("\r\n;\x00\x07", 5); // length past the end
        for (int i = 0; i < 100; ++i) // more than one batch, within the socket's buffer
            send(discover.left(239));
        send(evil);
        QTRY_VERIFY_WITH_TIMEOUT(!inv.FindDeviceByMAC("02:5E:71:0A:0D:01").isEmpty(), 30000);
        const QString key = inv.FindDeviceByMAC("02:5E:71:0A:0D:01");
        QCOMPARE(inv.nodeText(key), QStringLiteral(","));
        QCOMPARE(inv.childKeys(Inventory::RootKey).size(), 1);
        QVERIFY(prompt.messages().isEmpty());
    }

    // A full device table drops announcements silently (no box per datagram).
    void fullTableDropsSilently()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none4.ovd"), true);
        frmMain w(inv);
        const QByteArray discover = discoverOf("025e710a0e01");
        QVERIFY(!DhcpListener::HandleDatagram(w, discover).isEmpty());
        QVERIFY(DhcpListener::HandleDatagram(w, discover).isEmpty()); // known MAC
        inv.loaderSetNextNodeId(Inventory::DeviceTableSize);
        QVERIFY(DhcpListener::HandleDatagram(w, discoverOf("025e710a0e02")).isEmpty());
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:0E:02").isEmpty());
        QVERIFY(prompt.messages().isEmpty());
    }

    // A datagram that arrived while the listener was bound but not attached yet
    // (a dialog's EnableMain early in the start-up) is handled once attached.
    void pendingBeforeAttach()
    {
        ScriptedPrompt prompt;
        Settings.DHCPServer = 1;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none5.ovd"), true);
        frmMain w(inv);
        const int port = frmMain::DHCPPort;
        const QString address = frmMain::DHCPBindAddress;
        frmMain::DHCPPort = 0; // any free port of the loopback: no privilege needed
        frmMain::DHCPBindAddress = QStringLiteral("127.0.0.1");
        w.BindDHCPListener();
        frmMain::DHCPPort = port;
        frmMain::DHCPBindAddress = address;
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
        const QByteArray discover = discoverOf("025e710a0f01");
        QSignalSpy arrived(w.sckDHCP(), &QUdpSocket::readyRead);
        QUdpSocket client;
        QCOMPARE(client.writeDatagram(discover, QHostAddress::LocalHost, w.sckDHCP()->localPort()),
                 qint64(discover.size()));
        QTRY_VERIFY_WITH_TIMEOUT(arrived.size() > 0, 30000); // its arrival event has gone by, unheard
        QVERIFY(w.sckDHCP()->hasPendingDatagrams());
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:0F:01").isEmpty());
        DhcpListener::Attach(&w);
        QTRY_VERIFY_WITH_TIMEOUT(!inv.FindDeviceByMAC("02:5E:71:0A:0F:01").isEmpty(), 30000);
        QVERIFY(prompt.messages().isEmpty());
    }

    // While a dialog holds the main window (DisableMain), nothing is heard;
    // after EnableMain the listener works again.
    void closedWhileDisabled()
    {
        if (!m_peer)
            QSKIP("needs root for a network namespace of its own, and udhcpc");
        ScriptedPrompt prompt;
        Settings.DHCPServer = 1;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none2.ovd"), true);
        frmMain w(inv);
        DhcpListener::Attach(&w);
        w.BindDHCPListener();
        w.DisableMain();
        QVERIFY(announce("02:5e:71:0a:0c:01", QString()));
        w.EnableMain();
        // Heard neither then nor late, from a queue, once listening again.
        QVERIFY(probeHeard(inv, "025e710a0cff"));
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:0C:01").isEmpty());
        QVERIFY(announce("02:5e:71:0a:0c:01", QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!inv.FindDeviceByMAC("02:5E:71:0A:0C:01").isEmpty(), 30000);
    }

    // Every dialog's close binds again; a failure is told once for each
    // value of the setting, with its true reason.
    void bindFailureToldOncePerValue_data()
    {
        QTest::addColumn<bool>("privilege"); // false: the port is in use
        QTest::addColumn<QString>("reason");
        QTest::newRow("port in use") << false << "port 67 already in use";
        QTest::newRow("no privilege") << true << "may not listen on UDP port 67";
    }
    void bindFailureToldOncePerValue()
    {
        QFETCH(bool, privilege);
        QFETCH(QString, reason);
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs root for a network namespace of its own (port 67, a second account)");
        // In a namespace of the test's own nothing else listens on 67, and
        // ports below 1024 need the privilege.
        QUdpSocket blocker;
        if (!privilege)
            QVERIFY(blocker.bind(QHostAddress::AnyIPv4, 67));
        const auto attempt = [] {
            ScriptedPrompt prompt;
            QUdpSocket sock;
            QStringList told;
            Settings.DHCPServer = 0;
            DhcpListener::Bind(sock, QString(), 67);
            Settings.DHCPServer = 1;
            for (int i = 0; i < 3; ++i)
                DhcpListener::Bind(sock, QString(), 67);
            told << QString::number(prompt.messages().size());
            Settings.DHCPServer = 0;
            DhcpListener::Bind(sock, QString(), 67);
            Settings.DHCPServer = 1;
            DhcpListener::Bind(sock, QString(), 67);
            DhcpListener::Bind(sock, QString(), 67);
            told << QString::number(prompt.messages().size()) << prompt.messages();
            return told.join(u'|');
        };
        // Without the privilege: another effective account for the while,
        // which drops the capabilities; root's come back with it.
        if (privilege)
            QCOMPARE(::seteuid(47321), 0);
        const QString got = attempt();
        if (privilege)
            QCOMPARE(::seteuid(0), 0);
        const QStringList parts = got.split(u'|');
        QVERIFY2(parts.size() == 4, qPrintable(got));
        QCOMPARE(parts[0], QStringLiteral("1"));
        QCOMPARE(parts[1], QStringLiteral("2"));
        QVERIFY2(parts[2].contains(reason), qPrintable(parts[2]));
        QVERIFY2(parts[2].contains(QStringLiteral("File-Perferences")), qPrintable(parts[2]));
        QCOMPARE(parts[3], parts[2]);
        if (privilege)
            QVERIFY2(parts[2].contains(QStringLiteral("cap_net_bind_service")), qPrintable(parts[2]));
    }
};

int main(int argc, char *argv[])
{
    vesk::test::enterPrivateNetns(argc, argv);
    QApplication app(argc, argv);
    tst_DhcpListener tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_dhcplistener.moc"
