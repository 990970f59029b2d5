// Preparation for shipping: the inputs and their checks, and the whole
// preparation in a network namespace of the test: the static neighbour entry,
// the ping, the console's TFTP server (fetched by a real TFTP client) and the
// RSH steps against the fake device; a close during the ping attempts.
#include "FakeRsh.h"
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "NetNamespace.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "frmShipping.h"
#include "mCmdRSH.h"
#include "mInterface.h"
#include "mRegistry.h"
#include "mTranslate.h"

#include <QApplication>
#include <QStandardPaths>
#include <QThread>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {
// Upper case on purpose: tests type kMac.toLower() and compare the box with this value, which
// shows that the window converts it. At 17 characters it is a complete address behind the prefix
// 02:5E:71:.
const QString kMac = QStringLiteral("02:5E:71:36:00:05");
QString regText(const char *name)
{
    QVariant v;
    return mRegistry::ReadValue(QString::fromLatin1(name), mRegistry::REG_SZ, v) ? v.toString() : QStringLiteral("<none>");
}
}

// QtTest runs the slots in the order they are declared, on this one object, so the veth pair and
// the RSH listener are made by the first test that needs them and shared by the later ones.
// Settings, pump and window are reset around each data row by init() and cleanup().
class tst_Shipping : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Must stay declared before m_main: the main window is built on this inventory, and members
    // are destroyed in reverse order, so the window goes first.
    Inventory m_inv;
    std::unique_ptr<frmMain> m_main;
    // Opened by the first test that runs RSH steps and closed in cleanupTestCase(). RunAllCmd's
    // default hooks keep a plain pointer to it.
    mCmdRSH::RshListener m_listener; // the console's, for the windows' runs
    bool m_link = false;
    // Lives from the first successful link() to cleanupTestCase(). Its process id is the handle by
    // which threads and tools enter the device's namespace.
    std::unique_ptr<vesk::test::PeerNamespace> m_peer;

    // The returned pointer is not owned. It dangles once the closed window's deferred deletion has
    // been delivered, so tests that close the window themselves and look again hold it in a
    // QPointer.
    frmForShipping *open()
    {
        frmForShipping::Show();
        return frmForShipping::instance();
    }
    // The device lives in a second namespace behind a veth pair: vs1 there
    // holds its address and its MAC; the console's side vs0 gets the entries.
    bool link()
    {
        // Only success is remembered, so after a failed start the next test tries again.
        if (m_link)
            return true;
        // Outside a private namespace no interface is made, which keeps vs0 out of the machine's
        // own network. Callers turn the false into a skip.
        if (!vesk::test::inPrivateNetns())
            return false;
        m_peer = std::make_unique<vesk::test::PeerNamespace>();
        vesk::test::PeerNamespace::Veth v;
        v.local = QStringLiteral("vs0");
        v.peer = QStringLiteral("vs1");
        v.localAddresses = QStringList{QStringLiteral("10.8.0.1/24")};
        // The peer carries the same MAC that the tests type, so frames sent by the static
        // neighbour entry really reach the device. With another MAC the peer would drop them and
        // the ping would go unanswered.
        v.peerMac = kMac.toLower();
        v.peerAddress = QStringLiteral("10.8.0.5/24");
        m_link = m_peer->startVeth(v);
        return m_link;
    }
    // Runs fn on a thread that has entered the device's namespace, so that
    // every socket the fake device makes there lives on the device's side.
    template <typename Fn> std::thread onDeviceSide(Fn fn)
    {
        // Built here and copied into the thread, so the thread itself never touches m_peer.
        const QByteArray ns = QStringLiteral("/proc/%1/ns/net").arg(m_peer->pid()).toLatin1();
        // fn is copied, but the callers' lambdas capture locals by reference, so those locals must
        // live until the thread is joined.
        return std::thread([ns, fn] {
            // The leading :: is needed because the class has its own open(), which would be found
            // first.
            const int fd = ::open(ns.constData(), O_RDONLY | O_CLOEXEC);
            // setns() moves only the calling thread, so the console's side stays in its own
            // namespace. If it fails, fn never runs and the caller's port stays 0.
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                return;
            ::close(fd);
            fn();
        });
    }
    // An empty result means that vs0 has no entry for the address. The exit status of the tool is
    // not looked at.
    QString neighbour(const QString &ip)
    {
        QString out;
        vesk::test::run({"ip", "neigh", "show", ip, "dev", "vs0"}, &out);
        return out.trimmed();
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        Settings.DHCPServer = 0;
        m_inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        m_main = std::make_unique<frmMain>(m_inv);
        // These times are static, so setting them once covers every window opened later. They keep
        // the waiting tests short: the 30 attempts in noAnswer() at 50 ms each come to about 1.5
        // s.
        frmForShipping::PingTimeoutMs = 50;
        frmForShipping::StepPauseMs = 20;
        mCmdRSH::SetRshSecondMs(200);
        mCmdRSH::SetTftpSecondMs(100);
        RunAllCmd::setTimeScale(2); // the reboot wait after a firmware download
    }
    void cleanupTestCase()
    {
        // The hook is cleared before the listener closes, so that no run can pick up a pointer to
        // a closed listener.
        RunAllCmd::defaultHooks().Listener = nullptr;
        mCmdRSH::CloseRshListener(m_listener);
        // Deleting one end of a veth pair removes the other end too, so this also takes vs1 out of
        // the peer namespace before that is given up.
        if (m_link)
            vesk::test::run({"ip", "link", "del", "vs0"});
        m_peer.reset();
    }
    void init()
    {
        // Each row starts with nothing stored. firstUse() relies on it for the bare prefix in the
        // MAC box, and other tests for an empty firmware box.
        QFile::remove(qEnvironmentVariable("VESK_SETTINGS"));
        // With -1 the native neighbour entry is not on offer and the window falls back to the arp
        // tool. Tests that want the native way set an index before they open the window.
        mInterface::LocalInterfaceIndex = -1;
        Settings.EnabledRSH = 1;
    }
    void cleanup()
    {
        // Comes first because the pumps capture locals of the test function, which are gone by
        // now. Closing the window with such a pump still set could call into dead variables.
        vesk::setPump(nullptr);
        // Also reached after a failed check or a skip, so no window is carried into the next row.
        if (frmForShipping::instance())
            frmForShipping::instance()->close();
        // No event loop runs between the tests, so the deferred deletion has to be delivered by
        // hand for the old window to be really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void firstUse()
    {
        frmForShipping *w = open();
        // The main window is locked while this one is open, and the close at the end of the test
        // must unlock it.
        QVERIFY(!m_main->isEnabled());
        QCOMPARE(w->txtMAC->text(), QStringLiteral("02:5E:71:"));
        QVERIFY(!w->optIDOV_0->isChecked() && !w->optIDOV_1->isChecked());
        // 255 stands for no choice yet. Choosing the MAC below turns it into 1.
        QCOMPARE(w->IdentKind, 255);
        // Follows from the interface index -1 set in init(). storedInputs() sets 1 and finds the
        // same box enabled and checked.
        QVERIFY(!w->chkARPSupport->isEnabled() && !w->chkARPSupport->isChecked());
        QVERIFY(w->cmdDummy->isHidden() && w->cmdDummy->isEnabled());
        QVERIFY(!w->cmdSetIt->isEnabled());
        QTest::mouseClick(w->txtMAC, Qt::LeftButton); // a click into the box chooses the MAC
        QCOMPARE(w->IdentKind, 1);
        QVERIFY(w->optIDOV_1->isChecked());
        w->txtIP->setText("10.8.0.5");
        // The address alone is not enough, as the MAC box still holds only the 9 characters of the
        // prefix.
        QVERIFY(!w->cmdSetIt->isEnabled());
        w->txtMAC->setText(kMac.toLower());
        QVERIFY(w->cmdSetIt->isEnabled());
        QVERIFY(!w->TxtSN->text().isEmpty()); // converted as it is typed
        w->close();
        QVERIFY(m_main->isEnabled());
    }

    void storedInputs()
    {
        // The values have to be stored before open(), because the window fills its boxes from them
        // as it is shown.
        mRegistry::WriteValue(mRegistry::REG_SZ, "ShippingIP", "10.1.2.3");
        mRegistry::WriteValue(mRegistry::REG_SZ, "ShippingMAC", kMac);
        mRegistry::WriteValue(mRegistry::REG_SZ, "ShippingFirmware", "/tmp/QJfw");
        mInterface::LocalInterfaceIndex = 1;
        frmForShipping *w = open();
        QCOMPARE(w->txtIP->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(w->txtMAC->text(), kMac);
        QCOMPARE(w->txtFirmware->text(), QStringLiteral("/tmp/QJfw"));
        // A stored complete MAC also makes the choice, so the button is ready without a click.
        QCOMPARE(w->IdentKind, 1);
        QVERIFY(w->chkARPSupport->isEnabled() && w->chkARPSupport->isChecked());
        QVERIFY(w->cmdSetIt->isEnabled());
    }

    void enableSetIt_data()
    {
        QTest::addColumn<int>("ident");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("sn");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("MAC, full") << 1 << "10.0.0.1" << kMac << "" << true;
        QTest::newRow("MAC, lower case") << 1 << "10.0.0.1" << kMac.toLower() << "" << true;
        QTest::newRow("MAC, other maker") << 1 << "10.0.0.1" << "00:11:22:33:44:55" << "" << false;
        // One character short of the 17 that a complete address has.
        QTest::newRow("MAC, 16 characters") << 1 << "10.0.0.1" << kMac.left(16) << "" << false;
        QTest::newRow("MAC, no address") << 1 << "" << kMac << "" << false;
        // The button asks only for some text here. Whether it is a real serial number is decided
        // at the click, as the "bad serial" row of refusedInputs() shows.
        QTest::newRow("serial, any text") << 0 << "10.0.0.1" << "" << "x" << true;
        QTest::newRow("serial, empty") << 0 << "10.0.0.1" << "" << "" << false;
        QTest::newRow("nothing chosen") << -1 << "10.0.0.1" << kMac << "" << false;
    }
    void enableSetIt()
    {
        QFETCH(int, ident);
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(QString, sn);
        QFETCH(bool, enabled);
        frmForShipping *w = open();
        // The -1 row leaves both options unchosen, yet its full MAC is still typed below. So the
        // row proves that a valid MAC without a choice does not enable the button.
        if (ident >= 0)
            w->optIDOV_Click(ident);
        w->txtIP->setText(ip);
        if (ident != 0)
            w->txtMAC->setText(mac);
        else
            w->TxtSN->setText(sn);
        QCOMPARE(w->cmdSetIt->isEnabled(), enabled);
    }

    // A refused input: the box, nothing sent, no neighbour entry, the inputs stored.
    void refusedInputs_data()
    {
        QTest::addColumn<int>("ident");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("box");
        QTest::newRow("bad serial") << 0 << "nonsense" << "10.8.0.5" << "Incorrect serial number";
        // Right prefix and right length, so the button's test would let it through. Only the check
        // made at the click refuses it.
        QTest::newRow("unknown model") << 1 << "02:5E:71:18:00:07" << "10.8.0.5" << "Incorrect MAC address";
        QTest::newRow("malformed MAC with the prefix") << 1 << "02:5E:71:36:0X:05" << "10.8.0.5"
                                                       << "Incorrect MAC address";
        QTest::newRow("three numbers") << 1 << kMac << "1.2.3" << "Incorrect IP address";
        QTest::newRow("number above 255") << 1 << kMac << "256.1.1.1" << "Incorrect IP address";
        QTest::newRow("limited broadcast") << 1 << kMac << "255.255.255.255" << "Incorrect IP address";
        // The text begins with a valid address, so its refusal shows that the whole input is
        // checked and not just a leading part.
        QTest::newRow("shell text") << 1 << kMac << "10.0.0.1;reboot" << "Incorrect IP address";
    }
    void refusedInputs()
    {
        QFETCH(int, ident);
        QFETCH(QString, id);
        QFETCH(QString, ip);
        QFETCH(QString, box);
        ScriptedPrompt prompt;
        frmForShipping *w = open();
        w->optIDOV_Click(ident);
        (ident == 0 ? w->TxtSN : w->txtMAC)->setText(id);
        w->txtIP->setText(ip);
        // Called directly instead of through the button, so it runs whatever the button's state
        // is. It returns only when the whole action is over, and the checks can follow at once.
        w->cmdSetIt_Click();
        QCOMPARE(prompt.messages(), QStringList{box});
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        // The log stays empty, as the refusal comes before the "Sending new IP address" line is
        // written.
        QCOMPARE(w->run().StatusBox.Text(), QString());
        // Stored exactly as typed, even though it was refused.
        QCOMPARE(regText("ShippingIP"), ip);
        // In the serial row the MAC box was not typed into, so the stored MAC is compared with
        // whatever that box shows.
        QCOMPARE(regText("ShippingMAC"), ident == 0 ? w->txtMAC->text() : id);
        QVariant v;
        QVERIFY(mRegistry::ReadValue("ShippingArpSupport", mRegistry::REG_DWORD, v));
        QCOMPARE(v.toInt(), 0);
    }

    // The whole preparation, with and without firmware.
    void prepare_data()
    {
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<bool>("native");
        QTest::newRow("factory settings, native entry") << false << true;
        QTest::newRow("firmware, native entry") << true << true;
        QTest::newRow("factory settings, arp tool") << false << false;
    }
    // The test's main thread plays the console while the driver thread plays the device. The
    // listener and the device's port must be ready before the click, because the click blocks
    // until the whole sequence has ended.
    void prepare()
    {
        QFETCH(bool, firmware);
        QFETCH(bool, native);
        if (!link())
            QSKIP("needs root for a network namespace of its own");
        if (!native && QStandardPaths::findExecutable("arp").isEmpty())
            QSKIP("the arp tool is not installed");
        if (firmware && QStandardPaths::findExecutable("tftp").isEmpty())
            QSKIP("the tftp client is not installed");
        ScriptedPrompt prompt;
        // Opens the listener only if no earlier row or test has done so, since it stays open until
        // cleanupTestCase().
        QVERIFY(mCmdRSH::ListenerPort(m_listener) != 0 || mCmdRSH::OpenRshListener(m_listener, 1024));
        RunAllCmd::defaultHooks().Listener = &m_listener;
        Settings.HostIP = QStringLiteral("10.8.0.1");
        // Removes the entry an earlier row left, so that the one found after the click was made by
        // this row. On the first row there is none to delete, and the result is ignored.
        vesk::test::run({"ip", "neigh", "del", "10.8.0.5", "dev", "vs0"});
        mInterface::LocalInterfaceIndex = native ? vesk::test::linkIndex("vs0") : -1;

        // 18 + 3000 = 3018 bytes, which is six of TFTP's standard 512-byte blocks: five full ones
        // and a last one of 458. The transfer thus covers several blocks and a short final one.
        const QByteArray image = QByteArray("QJ firmware image ") + QByteArray(3000, 'f');
        const QString fwPath = m_dir.filePath("QJ1234");
        {
            // The block's end closes the file, so all bytes are written before the server reads
            // them.
            QFile f(fwPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(image);
        }
        const int steps = firmware ? 3 : 2;
        // Filled by the device's thread without a lock, so it may be read only after
        // driver.join().
        QStringList lines;
        FakeRsh::Script sc;
        sc.backLines = {"done\n"};
        // 0 means the device is not listening yet, -1 that it could not listen, and a positive
        // value is its port.
        std::atomic<int> port{0};
        std::thread driver = onDeviceSide([&] {
            FakeRsh device("10.8.0.5");
            port = device.listening() ? device.port() : -1;
            // Each pass serves one command. The number of passes must match what the console
            // sends, or one side waits for the other.
            for (int i = 0; i < steps && device.listening(); ++i) {
                device.start(sc);
                device.wait();
                lines << QString::fromLatin1(device.commandLine);
            }
        });
        for (int i = 0; i < 3000 && port == 0; ++i) // the device's thread listens: 30 s at most
            QThread::msleep(10);
        QVERIFY(port > 0);
        mCmdRSH::SetRshDevicePort(quint16(port));
        // A real TFTP client on the device's address fetches the firmware once
        // the console's server is open.
        QProcess client;
        const QString fetched = m_dir.filePath("fetched");
        // The pump starts the client only while this file is missing, so the file of an earlier
        // row would suppress the fetch.
        QFile::remove(fetched);
        frmForShipping *w = nullptr;
        // The click does not return until the sequence is over, so the client can only be started
        // from the pump, which the console calls while it waits.
        vesk::setPump([&] {
            // A process that has not run yet reports exit code 0, so the first start passes and a
            // failed fetch is not repeated. nsenter -n changes only the network namespace, which
            // leaves the target path the same file for both sides, and octet mode keeps the bytes
            // unchanged.
            if (firmware && w && client.state() == QProcess::NotRunning && client.exitCode() == 0 &&
                mCmdRSH::TftpServerPort(w->run().Tftp) != 0 && !QFile::exists(fetched))
                client.start("nsenter", {"-t", QString::number(m_peer->pid()), "-n", "tftp", "-m", "octet",
                                         "10.8.0.1", "-c", "get", "ORVAORVAORVA", fetched});
        });

        // Assigned to the variable that the pump has captured. Until then the pump sees null and
        // does nothing.
        w = open();
        w->optIDOV_Click(1);
        w->txtMAC->setText(kMac.toLower());
        // Leading zeros are dropped and the numbers stay decimal: 010 becomes 10, not the octal 8.
        w->txtIP->setText("010.008.000.005");
        w->txtIP_LostFocus();
        QCOMPARE(w->txtIP->text(), QStringLiteral("10.8.0.5"));
        w->txtFirmware->setText(firmware ? fwPath : QString());
        w->cmdSetIt_Click();
        // Returns once the device has served all its steps, and makes lines readable here.
        driver.join();
        client.waitForFinished(5000);

        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join('|') + "\n" +
                                                           w->run().StatusBox.Text() + "\n" + lines.join('|')));
        QCOMPARE(w->txtMAC->text(), kMac);
        // (After a firmware download the runner's reboot wait purges the
        // address's entries before it pings.)
        if (!firmware) {
            QVERIFY(neighbour("10.8.0.5").contains("lladdr 02:5e:71:36:00:05"));
            QVERIFY(neighbour("10.8.0.5").contains("PERMANENT"));
        }
        QCOMPARE(lines.size(), steps);
        int i = 0;
        if (firmware) {
            // The command names the file ORVAORVAORVA, not QJ1234. The client asks for the same
            // name and must get the bytes of the chosen file.
            QVERIFY2(lines[i].startsWith("ov_download ORVAORVAORVA"), qPrintable(lines[i]));
            QVERIFY(lines[i].contains("10.8.0.1"));
            ++i;
            QFile f(fetched);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), image);
        }
        QCOMPARE(lines[i++], QStringLiteral("ov_serial reset"));
        QCOMPARE(lines[i++], QStringLiteral("ov_reboot"));
        const QString log = w->run().StatusBox.Text();
        // Each ping attempt adds one " .", so the single dot shows that the first attempt was
        // answered.
        const QString opening = firmware ? "Sending new IP address to 10.8.0.5 .\r\nOK\r\nListening on 10.8.0.1:69"
                                         : "Sending new IP address to 10.8.0.5 .\r\nOK\r\nProcessing 10.8.0.5";
        QVERIFY2(log.startsWith(opening), qPrintable(log));
        QVERIFY(log.endsWith("===== Command(s) completed ===="));
        // Port 0 means that the TFTP server has been closed again after the run.
        QCOMPARE(mCmdRSH::TftpServerPort(w->run().Tftp), quint16(0));
        QVERIFY(w->cmdSetIt->isEnabled());
        QCOMPARE(regText("ShippingIP"), QStringLiteral("10.8.0.5"));
    }

    // Without the right to change the neighbour table: the box, nothing else.
    void privilegeBox_data()
    {
        QTest::addColumn<bool>("native");
        QTest::newRow("native entry") << true;
        QTest::newRow("arp tool") << false;
    }
    void privilegeBox()
    {
        QFETCH(bool, native);
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs root for a network namespace of its own");
        if (!native && QStandardPaths::findExecutable("arp").isEmpty())
            QSKIP("the arp tool is not installed");
        // The parent has the rights to build the link, then runs this same row again in a child
        // without net_admin, and only the child goes on below. The text after the colon is the
        // data row's name, and 0 means the child's checks passed.
        if (!vesk::test::isChildRun()) {
            QVERIFY(link());
            QCOMPARE(vesk::test::runSelfWithout("net_admin", native ? "privilegeBox:native entry"
                                                                     : "privilegeBox:arp tool"),
                     0);
            return;
        }
        ScriptedPrompt prompt;
        mInterface::LocalInterfaceIndex = vesk::test::linkIndex("vs0");
        frmForShipping *w = open();
        // The interface index is valid in both rows, so it is this box that decides between the
        // native entry and the arp tool.
        w->chkARPSupport->setChecked(native);
        w->optIDOV_Click(1);
        w->txtMAC->setText(kMac);
        w->txtIP->setText("10.8.0.9");
        w->cmdSetIt_Click();
        QCOMPARE(prompt.messages(), QStringList{"Not enough privilege. Run Vesk as administrator"});
        QCOMPARE(w->run().StatusBox.Text(), QString());
        QVERIFY(w->cmdSetIt->isEnabled());
        QVERIFY(neighbour("10.8.0.9").isEmpty());
    }

    // The TFTP port is taken: the server's own line, and nothing is sent.
    void tftpPortTaken()
    {
        if (!link())
            QSKIP("needs root for a network namespace of its own");
        ScriptedPrompt prompt;
        Settings.HostIP = QStringLiteral("10.8.0.1");
        mInterface::LocalInterfaceIndex = vesk::test::linkIndex("vs0");
        QUdpSocket squatter;
        // Same address and port as the console's server will want. The socket lives to the end of
        // the test, so the port stays taken during the click.
        QVERIFY(squatter.bind(QHostAddress("10.8.0.1"), 69));
        frmForShipping *w = open();
        w->optIDOV_Click(1);
        w->txtMAC->setText(kMac);
        w->txtIP->setText("10.8.0.5");
        w->txtFirmware->setText(m_dir.filePath("QJ1234"));
        w->cmdSetIt_Click();
        const QString log = w->run().StatusBox.Text();
        QVERIFY2(log.startsWith("Sending new IP address to 10.8.0.5 .\r\nOK\r\nERR: Can not bind"), qPrintable(log));
        QVERIFY(!log.contains("Processing"));
        QVERIFY(!log.contains("completed"));
        QVERIFY(w->cmdSetIt->isEnabled());
    }

    // A step the device refuses ends the sequence.
    void failedStepEndsSequence()
    {
        if (!link())
            QSKIP("needs root for a network namespace of its own");
        ScriptedPrompt prompt;
        QVERIFY(mCmdRSH::ListenerPort(m_listener) != 0 || mCmdRSH::OpenRshListener(m_listener, 1024));
        RunAllCmd::defaultHooks().Listener = &m_listener;
        Settings.HostIP = QStringLiteral("10.8.0.1");
        mInterface::LocalInterfaceIndex = vesk::test::linkIndex("vs0");
        FakeRsh::Script sc;
        sc.connectBack = false; // the device never answers the factory-settings step
        std::atomic<int> port{0};
        QByteArray portText;
        std::thread driver = onDeviceSide([&] {
            FakeRsh device("10.8.0.5");
            port = device.listening() ? device.port() : -1;
            // Served once only. No firmware is set, so the first command is already the
            // factory-settings step.
            device.start(sc);
            device.wait();
            portText = device.portText;
        });
        for (int i = 0; i < 3000 && port == 0; ++i) // the device's thread listens: 30 s at most
            QThread::msleep(10);
        QVERIFY(port > 0);
        mCmdRSH::SetRshDevicePort(quint16(port));
        frmForShipping *w = open();
        w->optIDOV_Click(1);
        w->txtMAC->setText(kMac);
        w->txtIP->setText("10.8.0.5");
        w->cmdSetIt_Click();
        driver.join();
        // Shows that the command did reach the device, so the step failed for want of its answer
        // and not for want of a connection.
        QVERIFY(!portText.isEmpty());
        const QString log = w->run().StatusBox.Text();
        // The closing line appears after a failed step as well, so it does not tell success from
        // failure. The job list below does.
        QVERIFY(log.endsWith("===== Command(s) completed ===="));
        QCOMPARE(w->run().JobList[2].CommandCode, qint16(RunAllCmd::CMD_END)); // the reboot was not sent
    }

    // Nobody answers at the address: the box after the attempts; the entry stays.
    void noAnswer()
    {
        if (!link())
            QSKIP("needs root for a network namespace of its own");
        ScriptedPrompt prompt;
        mInterface::LocalInterfaceIndex = vesk::test::linkIndex("vs0");
        frmForShipping *w = open();
        w->optIDOV_Click(1);
        w->txtMAC->setText(kMac);
        w->txtIP->setText("10.8.0.77");
        w->cmdSetIt_Click();
        QCOMPARE(prompt.messages(), QStringList{"ERROR: can not set-up the Orva device."});
        // One " ." for each of the 30 attempts, with no OK and no line break after them.
        QCOMPARE(w->run().StatusBox.Text(), "Sending new IP address to 10.8.0.77" + QString(" .").repeated(30));
        QVERIFY(neighbour("10.8.0.77").contains("PERMANENT"));
        QVERIFY(w->cmdSetIt->isEnabled());
    }

    // A close during the attempts ends the attempt it came in; the window goes
    // only after the click has returned, and the main window is given back.
    void closeDuringPing()
    {
        if (!link())
            QSKIP("needs root for a network namespace of its own");
        ScriptedPrompt prompt;
        mInterface::LocalInterfaceIndex = vesk::test::linkIndex("vs0");
        QPointer<frmForShipping> w = open();
        w->optIDOV_Click(1);
        w->txtMAC->setText(kMac);
        w->txtIP->setText("10.8.0.78");
        int pumps = 0;
        vesk::setPump([&] {
            // The guard on w keeps later pump calls from touching a window that has been deleted.
            if (++pumps == 3 && w)
                w->close();
        });
        // Points into the window, so it may be read only while the window still exists, which is
        // checked first.
        const RunAllCmd::Run *run = &w->run();
        QString logAtEnd;
        QObject::connect(w->cmdSetIt, &QPushButton::clicked, [] {});
        w->cmdSetIt_Click();
        QVERIFY(w); // alive until the click has returned
        logAtEnd = run->StatusBox.Text();
        QVERIFY(w->isHidden());
        QVERIFY(m_main->isEnabled());
        QVERIFY(prompt.messages().isEmpty());
        QCOMPARE(logAtEnd.count(" ."), 3); // the close came in the third attempt's turn
        // The window is no longer the current instance although the object still exists. Only the
        // deferred deletion delivered next destroys it.
        QCOMPARE(frmForShipping::instance(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
    }

    // A close while the arp tool runs (its wait lets events through, and the
    // console's pump delivers deferred deletions): the window outlives the
    // click, which ends there, before any ping.
    void closeDuringArpTool()
    {
        ScriptedPrompt prompt;
        QTemporaryDir bin;
        {
            QFile tool(bin.filePath("arp"));
            QVERIFY(tool.open(QIODevice::WriteOnly));
            tool.write("#!/bin/sh\nsleep 0.3\n");
        }
        QVERIFY(QFile::setPermissions(bin.filePath("arp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // Put in front, so that this arp is found before an installed one, while the script still
        // finds sleep in the old path.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        QPointer<frmForShipping> w = open();
        QVERIFY(!w->chkARPSupport->isChecked());
        w->optIDOV_Click(1);
        w->txtMAC->setText(kMac);
        w->txtIP->setText("127.0.0.9");
        bool closed = false, aliveAfterClose = false;
        vesk::setPump([&] {
            if (closed || !w)
                return;
            // Set before the close, because processEvents() can lead back into this pump and the
            // nested call must return at once.
            closed = true;
            w->close();
            QCoreApplication::processEvents();
            aliveAfterClose = !w.isNull();
        });
        w->cmdSetIt_Click();
        // Restored ahead of the checks, since a failing check leaves the function at once and
        // later tests look for the real arp.
        qputenv("PATH", path);
        QVERIFY(closed);
        QVERIFY(aliveAfterClose);
        QVERIFY(w);
        QVERIFY(w->isHidden());
        QVERIFY(m_main->isEnabled());
        QCOMPARE(w->run().StatusBox.Text(), QString());
        QVERIFY(prompt.messages().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
    }
};

int main(int argc, char *argv[])
{
    // Comes before QApplication because a network namespace belongs to a thread and is inherited
    // by the threads it starts. Everything Qt creates afterwards is thus on the private side.
    vesk::test::enterPrivateNetns(argc, argv);
    QApplication app(argc, argv);
    // Declared after the application, so the windows it owns are destroyed while the QApplication
    // still exists.
    tst_Shipping tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_shipping.moc"
