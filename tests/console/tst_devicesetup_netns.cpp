// End to end in network namespaces of the test's own: a device without an
// address (a responder that takes the address of an echo sent to its MAC)
// behind a veth pair gets its address from the Set IP Address dialog and from
// the wizard's step 2; the static neighbour entry is gone afterwards and the
// inventory holds the device; the wizard finds the device by a broadcast SNMP
// query (the system's agent in the device's namespace) and by its name (a
// hosts file of the test's own); step 3 sends a set-up and a firmware to the
// fake device and opens the set-up terminal.
#include "ConsoleSetup.h"
#include "FakeDevice.h"
#include "Inventory.h"
#include "IpAddressEntry.h"
#include "NetNamespace.h"
#include "RunAllCmd.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SnmpAgent.h"
#include "frmChgIP.h"
#include "frmDeviceNoIP.h"
#include "frmScreen.h"
#include "mInterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>


using vesk::test::PeerNamespace;

namespace {
// startVeth gives this MAC to the peer's end of the link and the responder is started with it. The
// sysdescr line in wizardFindsDeviceBySnmp spells it out again, so both must change together.
const QString kMac = QStringLiteral("02:5E:71:00:00:2A");
const QString kLocal = QStringLiteral("10.9.0.1");

void typeAddress(IpAddressEntry *e, const QString &ip)
{
    const QStringList p = ip.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i)
        e->IPField[size_t(i)]->setText(p.value(i));
}

// A server in the peer is ready when it answers: probe is sent on a fresh
// connection until the answer starts with expected (30 s at most).
bool tcpAnswers(const QString &host, quint16 port, const QByteArray &probe, const QByteArray &expected)
{
    // Looked at between attempts only, so an attempt begun just before the end still runs out its
    // own connect and read waits.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QTcpSocket s;
        s.connectToHost(host, port);
        if (s.waitForConnected(1000) && s.write(probe) == probe.size()) {
            QByteArray got;
            // The answer may arrive in pieces, so reading goes on until there is enough to
            // compare, or until 2 s pass without data or the peer closes.
            while (got.size() < expected.size() && s.waitForReadyRead(2000))
                got += s.readAll();
            if (got.startsWith(expected))
                return true;
        }
        // The pause runs the event loop, so objects living in this process go on working between
        // two attempts.
        QTest::qWait(50);
    }
    return false;
}
}

// The veth pair is built once and shared by the tests, while each test brings the far end into the
// state it needs: startResponder() takes the address away, the SNMP test puts one there. Nothing
// may rely on the address an earlier test left behind.
class TestDeviceSetupNetns : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared before the processes and so destroyed after them: what runs in the namespace ends
    // before its holder goes.
    PeerNamespace m_peer;
    QProcess m_responder;
    QProcess m_snmpd;
    QProcess m_relay;
    QProcess m_terminalPeer;
    // Set as the last step of initTestCase(). While it is false, init() skips the test.
    bool m_ready = false;
    bool m_hosts = false;

    // Arguments for nsenter: with -n alone the command joins just the network namespace of the
    // peer's holder and still sees the same files, so paths in m_dir work on both sides.
    QStringList inPeer(const QStringList &cmd) const
    {
        return QStringList{QStringLiteral("-t"), QString::number(m_peer.pid()), QStringLiteral("-n")} + cmd;
    }
    // A successful start says nothing about the command being ready to serve, so callers wait for
    // a line of its output or for an answer. A failed QVERIFY here leaves this function only, not
    // the calling test.
    void startInPeer(QProcess &p, const QStringList &cmd)
    {
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("nsenter"), inPeer(cmd));
        QVERIFY(p.waitForStarted(30000));
    }
    // Does nothing for a process that is not running, so it may be called before the first start.
    // The wait after the kill matters because a QProcess cannot be started again while it still
    // runs.
    static void stop(QProcess &p)
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(3000);
        }
    }
    // The device forgets its address and waits for an echo to its MAC again.
    void startResponder()
    {
        // The old responder goes before the flush, or it could take an address again after it.
        stop(m_responder);
        m_peer.must({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("flush"), QStringLiteral("dev"),
                     QStringLiteral("vx1")});
        const QString script = qEnvironmentVariable("VESK_TEST_DATA") + QStringLiteral("/device_without_address.py");
        startInPeer(m_responder, {QStringLiteral("python3"), script, QStringLiteral("vx1"), kMac, QStringLiteral("24")});
        // No echo may be sent before this line has come. Reading it here also leaves the address
        // taken as the next line, which the tests read.
        QTRY_VERIFY_WITH_TIMEOUT(m_responder.canReadLine(), 30000);
        QCOMPARE(m_responder.readLine().trimmed(), QByteArray("ready"));
    }
    // What the test's side of the link knows about ip: a static entry shows as PERMANENT, a
    // learned one with another state, and no entry gives an empty text.
    QString neighbour(const QString &ip)
    {
        QString out;
        vesk::test::run({QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("neigh"), QStringLiteral("show"),
                         ip, QStringLiteral("dev"), QStringLiteral("vx0")},
                        &out);
        return out;
    }
    QString addDevice(const QString &name)
    {
        // Stored in lower case, as a hand-typed MAC may be.
        return Inventory::instance().AddDevice(QStringLiteral("Root"), name, QString(), kMac.toLower(),
                                               QStringLiteral("OV7100/2.0"), QStringLiteral("hall"));
    }
    // A key is one character followed by the slot number, so the first character is cut off before
    // the conversion.
    const DeviceRecord &record(const QString &key) { return Inventory::instance().slot(key.mid(1).toInt()); }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        // Returning here leaves m_ready false, so outside a private namespace the links of the
        // machine are not touched and the tests skip.
        if (!vesk::test::inPrivateNetns())
            return;
        QVERIFY(m_dir.isValid());
        vesk::test::PeerNamespace::Veth v;
        v.localAddresses = {kLocal + QStringLiteral("/24")};
        v.peerMac = kMac.toLower();
        v.peerLoopbackUp = true;
        QVERIFY(m_peer.startVeth(v));
        Settings.HostIP = kLocal;
        // vx0 exists only once startVeth() has run, so its index cannot be read earlier.
        mInterface::LocalInterfaceIndex = vesk::test::linkIndex(QStringLiteral("vx0"));
        QVERIFY(mInterface::LocalInterfaceIndex > 0);
        RunAllCmd::setTimeScale(0);
        // Names from a hosts file of the test's own, in a mount namespace of its own.
        m_hosts = vesk::test::useOwnHostsFile(m_dir.filePath(QStringLiteral("hosts")),
                                              "127.0.0.1 localhost\n10.9.0.7 desk7.lan desk7\n");
        m_ready = true;
    }
    void init()
    {
        if (!m_ready)
            QSKIP("needs a network namespace of its own (root)");
        // Runs before each data row too, so a row does not meet the device that the row before it
        // added.
        vesk::test::resetConsoleInventory();
    }
    // Runs after a failed check as well, which leaves the test function early; that is why the
    // tests leave their dialogs to it. Deleting a null pointer does nothing.
    void cleanup()
    {
        delete frmChgIP::current();
        delete frmDeviceNoIP::current();
    }
    void cleanupTestCase()
    {
        for (QProcess *p : {&m_responder, &m_snmpd, &m_relay, &m_terminalPeer})
            stop(*p);
    }

    // The rows differ in the state of the ARP check box and expect the same result.
    void setByDialog_data()
    {
        QTest::addColumn<bool>("native");
        QTest::newRow("neighbour layer") << true;
        QTest::newRow("ip command") << false;
    }
    void setByDialog()
    {
        QFETCH(bool, native);
        startResponder();
        const QString key = addDevice(QStringLiteral("desk"));
        ScriptedPrompt prompt;
        frmChgIP *d = frmChgIP::Show();
        d->chkARPSupport->setChecked(native);
        d->optIDOV_Click(1);
        d->txtMAC->setText(kMac);
        typeAddress(d->lblFieldIP, QStringLiteral("10.9.0.7"));
        // click() does nothing on a disabled button, so this check tells a refused input from a
        // failed setting.
        QVERIFY(d->cmdSetIt->isEnabled());
        d->cmdSetIt->click();
        // Comparing the whole list also proves that no second message came. There is no wait, so
        // the setting must be complete when click() returns.
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("IP address successfully set")});
        QTRY_VERIFY_WITH_TIMEOUT(m_responder.canReadLine(), 30000);
        QCOMPARE(m_responder.readLine().trimmed(), QByteArray("10.9.0.7"));
        // A learned entry may stay after the exchange; the static one must be gone.
        QVERIFY2(!neighbour(QStringLiteral("10.9.0.7")).contains(QStringLiteral("PERMANENT")),
                 qPrintable(neighbour(QStringLiteral("10.9.0.7"))));
        QCOMPARE(record(key).IPAddress, QStringLiteral("010.009.000.007"));
        QCOMPARE(Inventory::instance().nodeText(key), QStringLiteral("desk"));
        QCOMPARE(record(key).Comment, QStringLiteral("hall"));
    }

    void wizardFindsDeviceBySnmp()
    {
        const QString snmpd = QStandardPaths::findExecutable(QStringLiteral("snmpd"), {"/usr/sbin", "/usr/bin"});
        if (snmpd.isEmpty())
            QSKIP("the SNMP agent is not installed");
        // "replace" works whether or not an earlier test left this address on vx1, where "add"
        // would fail on an existing one.
        m_peer.must({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("replace"),
                     QStringLiteral("10.9.0.7/24"), QStringLiteral("dev"), QStringLiteral("vx1")});
        QFile conf(m_dir.filePath(QStringLiteral("snmpd.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The description is where the wizard's results come from: NAME:desk7 becomes the node's
        // text and FW:2.05 the version, both checked below.
        conf.write("rocommunity public\nsysdescr ORVA:02:5E:71:00:00:2A FW:2.05 NAME:desk7 COMMENT:lab\n");
        conf.close();
        stop(m_snmpd);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With both paths in the test's directory and -C on the command line, the agent neither
        // reads the system's configuration nor writes to its state.
        env.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), m_dir.path());
        env.insert(QStringLiteral("SNMPCONFPATH"), m_dir.path());
        m_snmpd.setProcessEnvironment(env);
        // The agent logs to its standard output (-Lo); a file takes that without anyone having to
        // read a pipe.
        m_snmpd.setStandardOutputFile(m_dir.filePath(QStringLiteral("snmpd.log")));
        // -f keeps the agent in the foreground, so the state of m_snmpd is the agent's own and
        // stop() reaches it.
        startInPeer(m_snmpd, {snmpd, QStringLiteral("-f"), QStringLiteral("-Lo"), QStringLiteral("-C"),
                              QStringLiteral("-c"), conf.fileName(), QStringLiteral("-p"),
                              m_dir.filePath(QStringLiteral("snmpd.pid")), QStringLiteral("udp:161")});
        QVERIFY(vesk::test::snmpAgentAnswers(QHostAddress(QStringLiteral("10.9.0.7")), 161, "public", 30000,
                                             [this] { return m_snmpd.state() == QProcess::Running; }));

        const QString key = addDevice(QStringLiteral("desk"));
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = frmDeviceNoIP::Start(kMac.toLower(), QStringLiteral("desk"));
        QVERIFY(w->chkSNMP->isChecked());
        w->cmdCheck->click();
        // The answer comes through the event loop after click() has returned, so first() is safe
        // to call only once the count is 1.
        QTRY_COMPARE_WITH_TIMEOUT(prompt.messages().size(), 1, 30000);
        QCOMPARE(prompt.messages().first(), QStringLiteral("IP Address was already set (010.009.000.007)."));
        QCOMPARE(Inventory::instance().nodeText(key), QStringLiteral("desk7"));
        QCOMPARE(record(key).IPAddress, QStringLiteral("010.009.000.007"));
        QCOMPARE(record(key).Version, QStringLiteral("2.05"));
        QVERIFY(w->optSetup[0]->isEnabled());
        // If a check above fails, this is not reached; the stop before the next start and
        // cleanupTestCase() cover that case.
        stop(m_snmpd);
    }

    void wizardFindsDeviceByName()
    {
        if (!m_hosts)
            QSKIP("no hosts file of the test's own");
        const QString key = addDevice(QStringLiteral("desk7"));
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = frmDeviceNoIP::Start(kMac, QStringLiteral("desk7"));
        w->chkResolve->setChecked(true);
        // With SNMP off, the name is the one way left to find the device: the hosts file maps
        // desk7 to 10.9.0.7.
        w->chkSNMP->setChecked(false);
        w->cmdCheck->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("IP Address was already set (10.9.0.7).")});
        // A device found by its name is stored under the name, while the wizard goes on with the
        // resolved address.
        QCOMPARE(record(key).IPAddress, QStringLiteral("desk7"));
        QCOMPARE(w->TargetIp, QStringLiteral("10.9.0.7"));
    }

    void wizardSetsAddressAndSetsUpDevice()
    {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            QSKIP("socat is not installed");
        startResponder();
        const QString key = addDevice(QStringLiteral("nowhere-device"));
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = frmDeviceNoIP::Start(kMac, QStringLiteral("nowhere-device"));
        w->chkResolve->setChecked(true);
        w->chkSNMP->setChecked(false);
        w->cmdCheck->click(); // the name does not resolve: step 2
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Can't retrieve terminal IP address")});
        // Without this the first message would still be in the list and the exact comparison after
        // cmdSetIP would fail.
        prompt.clear();
        typeAddress(w->lblFieldIP, QStringLiteral("10.9.0.8"));
        QVERIFY(w->cmdSetIP->isEnabled());
        w->cmdSetIP->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("IP address successfully set")});
        QTRY_VERIFY_WITH_TIMEOUT(m_responder.canReadLine(), 30000);
        QCOMPARE(m_responder.readLine().trimmed(), QByteArray("10.9.0.8"));
        QVERIFY(!neighbour(QStringLiteral("10.9.0.8")).contains(QStringLiteral("PERMANENT")));
        QCOMPARE(record(key).IPAddress, QStringLiteral("010.009.000.008"));
        QVERIFY(w->optSetup[0]->isEnabled());

        // The fake device's administration, reached on the device's address
        // through a relay in its namespace.
        FakeDevice dev(kMac, kLocal);
        QVERIFY(dev.start());
        stop(m_relay);
        startInPeer(m_relay, {socat, QStringLiteral("TCP4-LISTEN:8080,reuseaddr,fork"),
                              QStringLiteral("TCP4:%1:%2").arg(kLocal).arg(dev.port())});
        Settings.XMLPort = 8080;
        QVERIFY(tcpAnswers(QStringLiteral("10.9.0.8"), 8080, "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200"));

        QFile setup(m_dir.filePath(QStringLiteral("set.txt")));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write("BEGIN_OV_SETUP V1.1\r\ntcp_ovname=desk8\r\nEND_OV_SETUP\r\n");
        setup.close();
        w->optSetup[0]->click();
        w->txtFile->setText(setup.fileName());
        w->cmdSetUp->click();
        // The command is looked for right after click(), so the sending has to finish inside it.
        // On a failure the wizard's status text is printed.
        QVERIFY2(dev.commands().contains(QStringLiteral("setup_send")), qPrintable(w->txtStatus->toPlainText()));

        QFile fw(m_dir.filePath(QStringLiteral("QJ7100.bin")));
        QVERIFY(fw.open(QIODevice::WriteOnly));
        fw.write(QByteArray(512, '\x5a'));
        fw.close();
        dev.clearRequests();
        w->optSetup[1]->click();
        w->txtFw->setText(fw.fileName());
        w->cmdSetUp->click();
        QVERIFY2(dev.commands().contains(QStringLiteral("ov_download")), qPrintable(w->txtStatus->toPlainText()));

        // The set-up terminal on port 4096.
        stop(m_terminalPeer);
        // cat sends back what it gets, so the probe is its own expected answer. The terminal then
        // gets a connection of its own through fork.
        startInPeer(m_terminalPeer,
                    {socat, QStringLiteral("TCP4-LISTEN:4096,reuseaddr,fork"), QStringLiteral("EXEC:cat")});
        QVERIFY(tcpAnswers(QStringLiteral("10.9.0.8"), 4096, "probe", "probe"));
        w->optSetup[2]->click();
        w->cmdSetUp->click();
        // The wizard is locked while its terminal is open and must come back, with a usable
        // button, once the terminal is closed.
        QVERIFY(!w->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w->txtStatus->toPlainText().contains(QStringLiteral("Connected")), 30000);
        // A QPointer turns null if the window is deleted on close, where a plain pointer would
        // dangle.
        QPointer<frmScreen> term = frmScreen::instance();
        QVERIFY(term);
        term->close();
        QTRY_VERIFY_WITH_TIMEOUT(w->isEnabled(), 30000);
        QVERIFY(w->cmdSetUp->isEnabled());
    }
};

// The namespace is entered before QApplication exists, so that what the application opens belongs
// to it. tc is declared after app and is therefore destroyed while app still lives.
int main(int argc, char *argv[])
{
    vesk::test::enterPrivateNetns(argc, argv);
    QApplication app(argc, argv);
    TestDeviceSetupNetns tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_devicesetup_netns.moc"
