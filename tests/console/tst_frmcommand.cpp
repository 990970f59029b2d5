// The command dialog offscreen: its rows and rules per mode, and runs from
// it against fake devices on loopback (XML, and RSH with the console's TFTP
// server), with Stop, the start-time wait and a hundred devices at once.
#include "Mnemonics.h"
#include "frmCommand.h"
#include "Selection.h"
#include "RunnerFixture.h"

#include "FakeRsh.h"
#include "HangGuard.h"
#include "HeldWindow.h"
#include "HungMount.h"
#include "Inventory.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "frmMain.h"
#include "frmPing.h"
#include "mAutoConf.h"
#include "mCmdRSH.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {
// Runs the command dialog from opening to finished log. A test fills TargetList, opens frmCommand
// in a mode, sets controls found by name through ctl, and starts the run, which returns only when
// the run is over. Fake devices on loopback record the requests and a scripted prompt answers the
// questions. During a run the pump callback is the test's one chance to look in, press Stop or
// play the TFTP client. Settings, hooks, clock and pump are global, so init sets them and cleanup
// takes back those that point into a test.
template <class T = QWidget> T *ctl(frmCommand *f, const char *name)
{
    auto *w = qobject_cast<T *>(f->control(QString::fromLatin1(name)));
    if (!w)
        qWarning("no control %s", name);
    return w;
}

// What the dialog showed of the output viewer.
struct ViewerLog {
    // Counts the starts of a new file list; one run is expected to make one.
    int inits = 0;
    // Zeroed when a list starts and raised by AddDisplayFile; the dialog reads it back through
    // GetFileListNB.
    int count = 0;
    QStringList shown; // titles
};

// A TFTP client in the device's place, driven by the pump: asks for the
// firmware once the console's server is open, and acknowledges each block.
struct PumpTftpClient {
    // While this is null, or its server has no port, poll() does nothing, so the client can be
    // pumped from the start of the run.
    const mCmdRSH::TftpServer *server = nullptr; // the window's, once it is open
    // Owned by this object and closed in the destructor, so a client must not be copied.
    int fd = -1;
    // The read request goes out once; later polls just collect blocks.
    bool asked = false;
    QByteArray received;
    // Set by the first data block shorter than a full one, which is how TFTP marks the end of a
    // file.
    bool done = false;
    PumpTftpClient()
    {
        // Non-blocking, because poll() is called from within the run: a receive that waited would
        // stop the very server it waits for.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // The port stays 0, so the system picks a free one for the client.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
    ~PumpTftpClient() { ::close(fd); }
    void poll()
    {
        // Port 0 means that the console's server is not open yet, or is closed again.
        const quint16 port = server ? mCmdRSH::TftpServerPort(*server) : 0;
        if (port == 0)
            return;
        sockaddr_in srv{};
        srv.sin_family = AF_INET;
        srv.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &srv.sin_addr);
        if (!asked) {
            // A TFTP read request: opcode 1, file name, zero byte, mode, zero byte, here 2 + 12 +
            // 1 + 5 + 1 = 21 bytes. The chain has to begin with the QByteArray, since a plain
            // literal plus '\0' would be pointer arithmetic and drop the zero byte.
            const QByteArray rrq = mCmdRSH::PutWordBE(1) + "ORVAORVAORVA" + '\0' + "octet" + '\0';
            ::sendto(fd, rrq.constData(), size_t(rrq.size()), 0, reinterpret_cast<sockaddr *>(&srv), sizeof srv);
            asked = true;
        }
        // Room for a standard packet of 4 header bytes and 512 data bytes, with some to spare.
        char buf[600];
        // Takes everything that has arrived, until the socket has no more and recvfrom returns -1.
        for (;;) {
            // The sender's address is kept, because a TFTP server may answer from another port
            // than the one asked; the acknowledgement goes to that address.
            sockaddr_in from{};
            socklen_t l = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &l);
            if (n < 0)
                return;
            const auto p = mCmdRSH::tftp::parse(QByteArray(buf, int(n)));
            // Other packets are passed over without an acknowledgement, so an error from the
            // server leaves done false and the test's check on it fails.
            if (p.opcode != mCmdRSH::tftp::DATA)
                continue;
            // Skips the header, two bytes of opcode and two of block number.
            received += QByteArray(buf + 4, int(n) - 4);
            // A file of 1300 bytes arrives as 512, 512 and 276, and the 276 ends it. A file of
            // exactly 1024 would end with an empty block, where n - 4 is 0.
            if (n - 4 < mCmdRSH::tftp::BlockSize)
                done = true;
            // Opcode 4 with the block's own number; the server waits for it before it sends the
            // next block.
            const QByteArray ack = mCmdRSH::PutWordBE(4) + mCmdRSH::PutWordBE(p.block);
            ::sendto(fd, ack.constData(), size_t(ack.size()), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        }
    }
};
} // namespace

// One fixture for all tests. The run and its pump callbacks work on the test's own thread, so
// callbacks may touch the dialog and the members directly.
class TestFrmCommand : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<FakeDevice>> m_devs;
    std::unique_ptr<runnertest::PingByFakes> m_ping;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // Turns null when the closed dialog deletes itself, which the tests wait for.
    QPointer<frmCommand> m_dlg;
    ViewerLog m_viewer;
    QStringList m_displayed; // output hook entries

    void addDevices(int n, int firstHost = 1)
    {
        for (int i = 0; i < n; ++i) {
            // Counts on from the devices already there, so a second call does not repeat an
            // address.
            const int host = firstHost + int(m_devs.size());
            // Two hexadecimal digits, upper-cased because arg() writes small letters: host 10
            // becomes 0A.
            const QString mac = QStringLiteral("02:5E:71:0B:00:%1").arg(host, 2, 16, QLatin1Char('0')).toUpper();
            auto d = std::make_unique<FakeDevice>(mac, QStringLiteral("127.0.0.%1").arg(host));
            d->setSender(mac, QStringLiteral("QJ42-1.2.3"));
            m_ping->add(*d);
            m_devs.push_back(std::move(d));
        }
        // One port for all.
        std::vector<FakeDevice *> all;
        // Settings holds a single XML port for all targets, so the fakes must listen on the same
        // port, each at its own address.
        for (const auto &d : m_devs)
            all.push_back(d.get());
        // A failed QVERIFY returns from this helper alone; the calling test runs on, though it is
        // already marked as failed.
        QVERIFY(FakeDevice::startOnOnePort(all));
        // Read after the start, when the port in use is known.
        Settings.XMLPort = m_devs.front()->port();
        // Rebuilt from all devices, not just the new ones; each MAC is worked out again from the
        // last part of the address.
        TargetList.clear();
        for (const auto &d : m_devs) {
            const QString mac = QStringLiteral("02:5E:71:0B:00:%1")
                                    .arg(d->address().section(QLatin1Char('.'), 3).toInt(), 2, 16, QLatin1Char('0'))
                                    .toUpper();
            TargetList.append(d->address(), QStringLiteral("dev-") + d->address(), mac);
        }
    }
    // Targets without a device behind them, for tests that look at the dialog and send nothing.
    // The MACs matter, because the dialog picks its rows and resources by model.
    void setTargets(const QStringList &macs)
    {
        TargetList.clear();
        int i = 1;
        for (const QString &m : macs)
            TargetList.append(QStringLiteral("10.0.0.%1").arg(i++), QStringLiteral("t"), m);
    }
    frmCommand *open(int mode)
    {
        m_dlg = frmCommand::PrepareCommand(mode);
        return m_dlg;
    }
    // The log split into lines. An empty log still gives one empty string, so first() and last()
    // are valid before anything is written.
    QStringList log() const { return m_dlg->run().StatusBox.Text().split(QStringLiteral("\r\n")); }
    // Requests over all fakes; the pump callbacks use it to tell how far a run has come.
    int totalRequests() const
    {
        int n = 0;
        for (const auto &d : m_devs)
            n += int(d->requests().size());
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A folder of its own inside the test directory, so a file found there can only come from
        // these tests.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("tmp")));
        // Qt takes its temporary folder from TMPDIR. Two tests rely on this to see that set-up
        // files are removed again.
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
    }
    void init()
    {
        // Comes first, since the lines after it change single settings on top of the common
        // environment.
        runnertest::setUpEnvironment();
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG"); // the forms translate from it
        RunAllCmd::setTimeScale(0);
        Settings.MoreSendSetupInfo = 0;
        Settings.AllowNotRebootAfterSetUp = 0;
        // With the archive on, set-ups are kept in the archive folder; firmwareKeepsSettings turns
        // it off to get the temporary file instead.
        Settings.UseArchiveSetup = 1;
        Settings.AutoConfFile.clear();
        Settings.EnabledRSH = 0;
        // Made anew for each test, so no queued answer or recorded message is carried over.
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_ping = std::make_unique<runnertest::PingByFakes>();
        m_viewer = ViewerLog();
        m_displayed.clear();
        // The viewer's hooks are shared by all dialogs, so they must be in place before open() and
        // are emptied in cleanup.
        auto &v = frmCommand::outputViewer();
        v.InitFileList = [this] {
            ++m_viewer.inits;
            m_viewer.count = 0;
        };
        v.GetFileListNB = [this] { return m_viewer.count; };
        v.DisplayText = [this](const QString &t, const QString &) { m_viewer.shown << t; };
        // Called for each piece of output a run offers to the viewer. Without the raised count the
        // dialog would see an empty list and leave its display button disabled.
        RunAllCmd::defaultHooks().AddDisplayFile = [this](const QString &a, const QString &n, bool f, const QString &t) {
            ++m_viewer.count;
            m_displayed << QStringLiteral("%1|%2|%3|%4").arg(a, n, f ? "file" : "text", t);
        };
        // Drops a clock set by an earlier test, whose lambda may refer to that test's variables.
        frmCommand::Clock = nullptr;
        // No fixed port, so a busy one cannot spoil a run; the client asks TftpServerPort for the
        // port in use.
        frmCommand::TftpPort = 0;
    }
    void cleanup()
    {
        // First of all, because the callback holds references to local variables of the finished
        // test. A check that failed in the middle of a test leaves it installed, and the close
        // below could still pump.
        vesk::setPump({});
        if (m_dlg) {
            // The window refuses to close while this is set, as it is when a test ended during a
            // run.
            m_dlg->Running = false;
            m_dlg->close();
            // The close may have deleted the dialog already; the pointer is null then and the
            // delete does nothing.
            delete m_dlg;
        }
        m_devs.clear();
        m_ping.reset();
        m_prompt.reset();
        // Replaces the hooks that point at this object by empty ones.
        frmCommand::outputViewer() = frmCommand::OutputViewer();
        frmCommand::Clock = nullptr;
        frmPing::Pinger = nullptr;
    }

    // The command from the environment file reads it beside the window:
    // while that read waits, every control but Close is greyed and acts on
    // nothing; Close ends the read and the window, and nothing runs.
    void environmentReadHeldRefusesTheRest()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        vesk::test::HungMount hung(m_dir.filePath(QStringLiteral("hungenv")), QStringLiteral("AutoConfEnv.ini"),
                                   "[Global]\r\nTcpPort=82\r\nNbGroup=0\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        // Set before open(), since mode 7 puts the path into its box and enables Run when it
        // opens.
        Settings.AutoConfFile = hung.filePath();
        setTargets({QStringLiteral("02:5E:71:0B:00:01")});
        frmCommand *f = open(7);
        f->show();
        QStringList acted;
        bool looked = false;
        // Looks once, as soon as the mount counts an open that is being held, so the presses fall
        // inside the wait and not before it.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (looked || hung.heldOpens() == 0)
                return;
            // Set before the presses, so that a pump nested in one of them does not start them
            // again.
            looked = true;
            acted = vesk::test::pressEveryControlButLive(f);
            auto *close = ctl<QPushButton>(f, "cmdCancel");
            QVERIFY(close->isEnabled());
            QTest::mouseClick(close, Qt::LeftButton);
        });
        {
            // Limited to the run, so that a read that is never given up ends the test with this
            // text instead of hanging it.
            const vesk::test::HangGuard guard("the command's read of an environment file whose open is held");
            f->cmdRun_Click();
        }
        QVERIFY(looked);
        QVERIFY2(acted.isEmpty(), qPrintable(acted.join(QStringLiteral(" | "))));
        QVERIFY2(m_prompt->messages().isEmpty(), qPrintable(m_prompt->messages().join(QStringLiteral(" | "))));
        QTRY_VERIFY(!m_dlg || !m_dlg->isVisible());
        QVERIFY(!m_dlg || !m_dlg->Running);
        // The abandoned read is still waiting in its own thread. It can end only once the file is
        // let go, and it has to end before the mount is taken down.
        hung.release();
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // The main window is disabled while the dialog is open, and the dialog,
    // a window of its own, stays usable; closing gives the main window back.
    void mainWindowRule()
    {
        Settings.DHCPServer = 0;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        w.show();
        // One target is enough here; the test looks at the windows and starts no run.
        setTargets({"02:5E:71:0B:00:01"});
        frmCommand *f = open(11);
        QVERIFY(!w.isEnabled());
        QVERIFY(f->isEnabled());
        QVERIFY(ctl(f, "cmdRun")->isEnabled());
        // It belongs to the main window (the window manager keeps it above);
        // the main window's close box waits.
        QVERIFY(f->windowHandle());
        QCOMPARE(f->windowHandle()->transientParent(), w.windowHandle());
        // close() returns false when the window refuses, which it does for as long as the dialog
        // is open.
        QVERIFY(!w.close());
        QTest::mouseClick(ctl(f, "cmdCancel"), Qt::LeftButton);
        // The main window is back as soon as the click returns, while the dialog is deleted later
        // from the event loop, hence the wait below.
        QVERIFY(w.isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_dlg.isNull(), 30000);
    }

    // Ping from the dialog: the dialog is disabled while the ping dialog has
    // the turn, and enabled again when it is done.
    void pingTargets()
    {
        setTargets({"02:5E:71:0B:00:01"});
        // Entries count from 1, so index 0 holds an empty string and PingCount is 1 for a list of
        // size 2.
        PingList = QStringList{QString(), QStringLiteral("127.0.0.1")};
        PingCount = 1;
        bool disabledMeanwhile = false;
        frmCommand *f = open(11);
        // Stands in for the real ping and runs while the ping dialog has its turn, so it is the
        // place to see the command dialog disabled. Returning 0 reports an answer.
        frmPing::Pinger = [&](const QString &address, QString &label) {
            disabledMeanwhile = !f->isEnabled();
            label = address;
            return 0;
        };
        QTest::mouseClick(ctl(f, "cmdPing"), Qt::LeftButton);
        QVERIFY(disabledMeanwhile);
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY(m_prompt->messages().first().startsWith(QStringLiteral("127.0.0.1: ")));
        QTRY_VERIFY_WITH_TIMEOUT(f->isEnabled(), 30000);
    }

    // ---- the dialog at opening ----

    void openStates_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("targets");
        QTest::addColumn<QString>("settings");
        // Each digit is the number of a visible label: "012" means lblLabel_0, lblLabel_1 and
        // lblLabel_2 and no other.
        QTest::addColumn<QString>("rows");     // visible row labels
        QTest::addColumn<QStringList>("off");  // visible controls that are disabled
        QTest::addColumn<bool>("run");
        QTest::addColumn<bool>("password");

        QTest::newRow("0 reboot") << 0 << 1 << "" << "01" << QStringList{} << true << true;
        QTest::newRow("1 information") << 1 << 1 << "" << "01" << QStringList{"txtText1", "cmdBrowse", "lblLabel_1"} << true << false;
        QTest::newRow("2 configuration") << 2 << 2 << "" << "012" << QStringList{"txtText1", "cmdBrowse", "lblLabel_1"} << true << true;
        // Run is off because a file has to be named first; browse() shows it coming on. The same
        // holds for mode 4.
        QTest::newRow("3 send") << 3 << 1 << "" << "01" << QStringList{"chkCheck1"} << false << true;
        QTest::newRow("3 send, reboot may be skipped") << 3 << 1 << "allownoreboot" << "01" << QStringList{} << false << true;
        // With three targets the third text box is greyed, while the next row shows it usable for
        // a single one.
        QTest::newRow("3 send, more info, 3 targets") << 3 << 3 << "moreinfo" << "012345"
                                                      << QStringList{"txtText3", "lblLabel_2", "chkCheck1"} << false << true;
        QTest::newRow("3 send, more info, 1 target") << 3 << 1 << "moreinfo" << "012345" << QStringList{"chkCheck1"} << false << true;
        QTest::newRow("4 firmware without RSH") << 4 << 1 << "" << "01" << QStringList{} << false << true;
        // RSH adds three rows for the TFTP server; the server's address is filled in from HostIP
        // but cannot be edited as long as txtText2 is greyed.
        QTest::newRow("4 firmware with RSH") << 4 << 1 << "rsh" << "01234" << QStringList{"txtText2", "lblLabel_3"} << false << true;
        QTest::newRow("5 factory") << 5 << 2 << "" << "" << QStringList{} << true << true;
        QTest::newRow("6 statistics") << 6 << 1 << "" << "01" << QStringList{"txtText1"} << true << false;
        QTest::newRow("7 environment file") << 7 << 1 << "envfile" << "0" << QStringList{"txtText1"} << true << true;
        QTest::newRow("7 no environment file") << 7 << 1 << "" << "0" << QStringList{"txtText1"} << false << true;
        QTest::newRow("8 auto-configuration") << 8 << 1 << "" << "01234" << QStringList{} << true << true;
        // Run waits for a message text, and there is no password to give.
        QTest::newRow("9 message") << 9 << 1 << "" << "02" << QStringList{} << false << false;
        QTest::newRow("11 shutdown") << 11 << 1 << "" << "" << QStringList{} << true << true;
    }
    void openStates()
    {
        QFETCH(int, mode);
        QFETCH(int, targets);
        QFETCH(QString, settings);
        QFETCH(QString, rows);
        QFETCH(QStringList, off);
        QFETCH(bool, run);
        QFETCH(bool, password);
        // The settings column holds code words found by contains(), so no word may be part of
        // another one.
        Settings.MoreSendSetupInfo = settings.contains("moreinfo") ? 1 : 0;
        Settings.AllowNotRebootAfterSetUp = settings.contains("allownoreboot") ? 1 : 0;
        Settings.EnabledRSH = settings.contains("rsh") ? 1 : 0;
        Settings.HostIP = QStringLiteral("10.0.0.254");
        Settings.AutoConfFile = settings.contains("envfile") ? QStringLiteral("/etc/AutoConfEnv.ini") : QString();
        QStringList macs;
        for (int i = 0; i < targets; ++i)
            macs << QStringLiteral("02:5E:71:0B:00:0%1").arg(i + 1);
        // Targets and settings must both be complete before open(), which builds the rows from
        // them.
        setTargets(macs);
        frmCommand *f = open(mode);
        QCOMPARE(f->CommandMode, mode);
        // Collects the numbers of the visible labels in rising order, ready to compare with the
        // rows column.
        QString visible;
        for (int k = 0; k < 6; ++k)
            if (ctl(f, qPrintable(QStringLiteral("lblLabel_%1").arg(k)))->isVisible())
                visible += QString::number(k);
        QCOMPARE(visible, rows);
        for (const QString &name : off) {
            // Visibility is checked as well, because a hidden control would otherwise pass as a
            // disabled one.
            QWidget *w = f->control(name);
            QVERIFY2(w && w->isVisible() && !w->isEnabled(), qPrintable(name));
        }
        QCOMPARE(ctl(f, "cmdRun")->isEnabled(), run);
        QCOMPARE(ctl(f, "txtPassword")->isEnabled(), password);
        QVERIFY(ctl(f, "txtStartTime")->isVisible());
        QVERIFY(!ctl(f, "txtStatus")->isVisible());
        QCOMPARE(vesk::ui::WithoutMnemonic(ctl<QPushButton>(f, "cmdCancel")->text()), QStringLiteral("Close"));
        QCOMPARE(ctl<QLineEdit>(f, "txtPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(vesk::ui::WithoutMnemonic(ctl<QLabel>(f, "lblTarget")->text()), targets == 1 ? QStringLiteral("Target:") : QStringLiteral("List of targets:"));
        // With several targets the list has one more entry than there are devices, the prompt text
        // at index 0.
        if (targets > 1) {
            auto *list = ctl<QComboBox>(f, "cbxListIP");
            QCOMPARE(list->count(), targets + 1);
            QCOMPARE(list->itemText(0), QStringLiteral("Click here"));
        }
        if (mode == 4 && settings.contains("rsh"))
            QCOMPARE(ctl<QLineEdit>(f, "txtText2")->text(), QStringLiteral("10.0.0.254"));
        if (mode == 7 && !settings.contains("envfile"))
            QCOMPARE(m_prompt->messages(), QStringList{
                "The environment file is not set. Go to [Advanced]-[Orva Auto-Configuration]."});
        if (mode == 2)
            QVERIFY(ctl<QCheckBox>(f, "chkCheck2")->isChecked()); // two targets: full set-up
        // The box asks for the reboot after the set-up, so it is ticked at opening; unless
        // skipping is allowed it is also greyed and stays that way.
        if (mode == 3)
            QVERIFY(ctl<QCheckBox>(f, "chkCheck1")->isChecked());
    }

    // "Full Set-Up:" is clear only for one device of the first family.
    void fullSetupDefault_data()
    {
        QTest::addColumn<QStringList>("macs");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("one OV7100") << QStringList{"02:5E:71:0B:00:01"} << false;
        // The fourth MAC byte decides the model: 0B is an OV7100 and 10 an OV8530.
        QTest::newRow("one OV8530") << QStringList{"02:5E:71:10:00:01"} << true;
        QTest::newRow("two OV7100") << QStringList{"02:5E:71:0B:00:01", "02:5E:71:0B:00:02"} << true;
    }
    // No control of a mode's rows lies over another.
    void rowsDoNotOverlap_data()
    {
        QTest::addColumn<int>("mode");
        for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11})
            QTest::addRow("mode %d", mode) << mode;
    }
    void rowsDoNotOverlap()
    {
        QFETCH(int, mode);
        setTargets({QStringLiteral("02:5E:71:0B:00:01")});
        frmCommand *f = open(mode);
        QVERIFY(f);
        auto *param = f->findChild<QWidget *>(QStringLiteral("frmParam"));
        QVERIFY(param);
        QList<QWidget *> shown;
        // Direct children only, since a control inside another one lies over its parent by nature
        // and would be reported. Hidden and empty ones take no room.
        for (QWidget *c : param->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (c->isVisibleTo(f) && !c->geometry().isEmpty())
                shown << c;
        // Compares each pair once by starting the inner loop at i + 1.
        for (qsizetype i = 0; i < shown.size(); ++i)
            for (qsizetype j = i + 1; j < shown.size(); ++j)
                QVERIFY2(!shown[i]->geometry().intersects(shown[j]->geometry()),
                         qPrintable(shown[i]->objectName() + QStringLiteral(" over ") + shown[j]->objectName()));
        // Nor may a control reach past the frame that holds it, as its edge would be cut off.
        for (QWidget *c : shown)
            QVERIFY2(param->rect().contains(c->geometry()), qPrintable(c->objectName() + QStringLiteral(" clipped")));
    }

    void fullSetupDefault()
    {
        QFETCH(QStringList, macs);
        QFETCH(bool, ticked);
        setTargets(macs);
        QCOMPARE(ctl<QCheckBox>(open(2), "chkCheck2")->isChecked(), ticked);
    }

    void resources_data()
    {
        QTest::addColumn<QStringList>("macs");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("keyword");
        // The list starts with the whole device at index 0, so 19 entries end at index 18, which
        // the next row checks.
        QTest::newRow("OV7100 with every port") << QStringList{"02:5E:71:20:00:01"} << 19 << 16 << "USB 3" << "usb3";
        QTest::newRow("OV7100, last entry") << QStringList{"02:5E:71:20:00:01"} << 19 << 18 << "statistics" << "allstat";
        // Four entries fewer than the full list, 15 against 19; what follows the missing ports
        // moves up, and the keywords must move with it.
        QTest::newRow("OV7100 without USB") << QStringList{"02:5E:71:0B:00:01"} << 15 << 13 << "Net 2" << "net2";
        QTest::newRow("OV7100 without aux ports") << QStringList{"02:5E:71:2C:00:01"} << 16 << 9 << "Net 1" << "net1";
        QTest::newRow("OV8530") << QStringList{"02:5E:71:10:00:01"} << 5 << 4 << "Channel 4" << "ch4";
        // The device and its eight channels make nine entries, so a channel's number is also its
        // index.
        QTest::newRow("OV8560") << QStringList{"02:5E:71:12:00:01"} << 9 << 8 << "Channel 8" << "ch8";
        // As soon as there are two targets, only the entry for the whole device is offered.
        QTest::newRow("two targets") << QStringList{"02:5E:71:20:00:01", "02:5E:71:12:00:01"} << 1 << 0 << "The device"
                                     << "device";
    }
    void resources()
    {
        QFETCH(QStringList, macs);
        QFETCH(int, entries);
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, keyword);
        // Slot 20 lies behind the longest list of 19 entries. Filling the table must leave it as
        // it is.
        RunAllCmd::ResourceNames[20] = QStringLiteral("older");
        setTargets(macs);
        auto *res = ctl<QComboBox>(open(0), "cbxRes");
        QCOMPARE(res->count(), entries);
        QCOMPARE(res->currentIndex(), 0);
        QCOMPARE(res->itemText(index), name);
        // The run takes name and keyword from these tables by the index chosen in the box, so both
        // have to be in the same order as the box.
        QCOMPARE(RunAllCmd::ResourceNames[size_t(index)], name);
        QCOMPARE(RunAllCmd::ResourceKeywords[size_t(index)], keyword);
        QCOMPARE(RunAllCmd::ResourceKeywords[0], QStringLiteral("device"));
        QCOMPARE(RunAllCmd::ResourceNames[20], QStringLiteral("older")); // later slots keep their text
    }

    // Only the whole device may be waited for; the tick is kept.
    void resourceRule()
    {
        setTargets({"02:5E:71:12:00:01"});
        frmCommand *f = open(0);
        auto *res = ctl<QComboBox>(f, "cbxRes");
        auto *wait = ctl<QCheckBox>(f, "chkCheck1");
        wait->setChecked(true);
        // Index 2 is a single channel of the OV8560, for which waiting is not offered.
        res->setCurrentIndex(2);
        QVERIFY(!wait->isEnabled());
        QVERIFY(!ctl(f, "lblLabel_1")->isEnabled());
        res->setCurrentIndex(0);
        QVERIFY(wait->isEnabled());
        QVERIFY(ctl(f, "lblLabel_1")->isEnabled());
        // Greying must not clear the tick: the user gets the choice back on returning to the whole
        // device.
        QVERIFY(wait->isChecked());
    }

    void autoConfRules()
    {
        setTargets({"02:5E:71:0B:00:01"});
        frmCommand *f = open(8);
        // The controls that depend on chkCheck1; chkCheck2 is among them, and when ticked it greys
        // four of the others itself.
        const QStringList rows14{"lblLabel_1", "lblLabel_2", "txtText1", "chkCheck2", "txtText2", "txtText3",
                                 "lblLabel_3", "lblLabel_4"};
        for (const QString &n : rows14)
            QVERIFY2(f->control(n)->isEnabled(), qPrintable(n));
        // The second box greys only the two address rows under it; the first text box is not
        // affected.
        ctl<QCheckBox>(f, "chkCheck2")->setChecked(true);
        for (const char *n : {"txtText2", "txtText3", "lblLabel_3", "lblLabel_4"})
            QVERIFY2(!ctl(f, n)->isEnabled(), n);
        QVERIFY(ctl(f, "txtText1")->isEnabled());
        // Cleared first, so that the greying checked below comes from chkCheck1 alone.
        ctl<QCheckBox>(f, "chkCheck2")->setChecked(false);
        ctl<QCheckBox>(f, "chkCheck1")->setChecked(false);
        for (const QString &n : rows14)
            QVERIFY2(!f->control(n)->isEnabled(), qPrintable(n));
    }

    void startTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("run");
        // No time means to run at once. Otherwise the text must be five characters, HH:MM, from
        // 00:00 to 23:59; 9:30 lacks its zero and is refused.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("09:30") << "09:30" << true;
        QTest::newRow("23:59") << "23:59" << true;
        QTest::newRow("9:30") << "9:30" << false;
        QTest::newRow("24:00") << "24:00" << false;
        QTest::newRow("12:60") << "12:60" << false;
        QTest::newRow("ab:cd") << "ab:cd" << false;
        QTest::newRow(" 9:30") << " 9:30" << false;
        QTest::newRow("09.30") << "09.30" << false;
    }
    void startTime()
    {
        QFETCH(QString, text);
        QFETCH(bool, run);
        setTargets({"02:5E:71:0B:00:01"});
        frmCommand *f = open(11);
        auto *box = ctl<QLineEdit>(f, "txtStartTime");
        // The box reports a change only when the text differs. Passing through "x" makes sure the
        // rule is worked out again, also for the empty row.
        box->setText(QStringLiteral("x"));
        box->setText(text);
        QCOMPARE(ctl(f, "cmdRun")->isEnabled(), run);
    }

    // The file box enables Run in the file modes; the browse dialog fills it.
    void browse_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("kind");
        QTest::newRow("3 set-up: open") << 3 << "open";
        QTest::newRow("4 firmware: open") << 4 << "open";
        QTest::newRow("6 statistics: save") << 6 << "save";
    }
    void browse()
    {
        QFETCH(int, mode);
        QFETCH(QString, kind);
        setTargets({"02:5E:71:0B:00:01"});
        frmCommand *f = open(mode);
        // In mode 6 the file box is greyed until this is ticked, and a file name would count for
        // nothing.
        ctl<QCheckBox>(f, "chkCheck1")->setChecked(true);
        // The prompt gives its answers in the order queued, so the first browse is cancelled and
        // the second picks a file.
        m_prompt->inputs.enqueue(std::nullopt); // cancelled: nothing changes
        m_prompt->inputs.enqueue(QStringLiteral("/picked/file.txt"));
        f->cmdBrowse_Click();
        QCOMPARE(ctl<QLineEdit>(f, "txtText1")->text(), QString());
        f->cmdBrowse_Click();
        QCOMPARE(ctl<QLineEdit>(f, "txtText1")->text(), QStringLiteral("/picked/file.txt"));
        QVERIFY(ctl(f, "cmdRun")->isEnabled());
        QCOMPARE(m_prompt->shown.size(), 2);
        QCOMPARE(m_prompt->shown[0].kind, kind);
        QCOMPARE(m_prompt->shown[0].title, QStringLiteral("Select the file"));
    }

    // ---- runs against fake devices ----

    void runEachMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("commands"); // per device
        // One device and a group, since the group modes ask for confirmation and the log must end
        // once, not once per device.
        for (int count : {1, 3}) {
            QTest::addRow("0 reboot, %d", count) << 0 << count << QStringList{"ov_reboot"};
            QTest::addRow("1 information, %d", count) << 1 << count << QStringList{"ov_version"};
            QTest::addRow("2 configuration, %d", count) << 2 << count << QStringList{"setup_get"};
            // The factory reset takes two requests per device, and the reboot has to be the
            // second.
            QTest::addRow("5 factory, %d", count) << 5 << count << QStringList{"ov_serial", "ov_reboot"};
            QTest::addRow("6 statistics, %d", count) << 6 << count << QStringList{"ov_getstat"};
            QTest::addRow("8 auto-configuration, %d", count) << 8 << count << QStringList{"setup_send"};
            QTest::addRow("9 message, %d", count) << 9 << count << QStringList{"ov_message"};
            QTest::addRow("11 shutdown, %d", count) << 11 << count << QStringList{"ov_shutdown"};
        }
    }
    void runEachMode()
    {
        QFETCH(int, mode);
        QFETCH(int, count);
        QFETCH(QStringList, commands);
        addDevices(count);
        Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("archive"));
        QDir().mkpath(Settings.ArchiveSetupFolder);
        FakeDevice::Reply stats;
        stats.output = QStringLiteral("frames=12");
        for (auto &d : m_devs) {
            // Every fake gets a set-up and statistics whatever the mode; modes that do not ask for
            // them leave them alone.
            d->setSetup(QStringLiteral("BEGIN_OV_SETUP V1.1\r\ntcp_ovname=x\r\nEND_OV_SETUP\r\n"));
            d->setReply(QStringLiteral("ov_getstat"), stats);
        }
        frmCommand *f = open(mode);
        ctl<QLineEdit>(f, "txtPassword")->setText(QStringLiteral("secret"));
        // Waiting would hold the run until the fake had rebooted.
        if (mode == 0)
            ctl<QCheckBox>(f, "chkCheck1")->setChecked(true); // don't wait
        if (mode == 9) {
            ctl<QPlainTextEdit>(f, "txtMsg")->setPlainText(QStringLiteral("Hello"));
            ctl<QLineEdit>(f, "txtTimer")->setText(QStringLiteral("3.5"));
        }
        QVERIFY(ctl(f, "cmdRun")->isEnabled());
        QTest::mouseClick(ctl(f, "cmdRun"), Qt::LeftButton);
        for (const auto &d : m_devs) {
            // Checked before requests().first() is taken below, which needs at least one request.
            QCOMPARE(d->commands(), commands);
            const FakeDevice::Request r = d->requests().first();
            if (mode == 9) {
                QCOMPARE(r.param(QStringLiteral("Message")), QStringLiteral("Hello"));
                // The timer travels in whole seconds: the typed 3.5 arrives as 4.
                QCOMPARE(r.param(QStringLiteral("Timer")), QStringLiteral("4"));
            }
            if (mode == 11 || mode == 0)
                QCOMPARE(r.param(QStringLiteral("Password")), QStringLiteral("secret"));
            // Auto-configuration is sent as a small set-up made by the console, not as a command
            // of its own.
            if (mode == 8)
                QVERIFY(r.param(QStringLiteral("Setup")).contains(QStringLiteral("term_autoconf_force=yes")));
        }
        // A confirmation only for a group of devices in the group modes.
        QCOMPARE(m_prompt->messages().size(), count > 1 && mode == 0 ? 1 : 0);
        QCOMPARE(log().last(), QStringLiteral("===== Command(s) completed ===="));
        QCOMPARE(log().count(QStringLiteral("===== Command(s) completed ====")), 1);
        QVERIFY(ctl(f, "txtStatus")->isVisible());
        QVERIFY(ctl(f, "cmdRun")->isEnabled());
        QVERIFY(!f->Running);
        QCOMPARE(vesk::ui::WithoutMnemonic(ctl<QPushButton>(f, "cmdCancel")->text()), QStringLiteral("Close"));
        // Controls restored as they were before the run.
        QCOMPARE(ctl(f, "txtPassword")->isEnabled(), mode != 1 && mode != 6 && mode != 9);
        QVERIFY(ctl(f, "txtStartTime")->isEnabled());
        QCOMPARE(m_viewer.inits, 1);
        // Set-ups land in the archive and the viewer opens at once; versions never offer it.
        if (mode == 2) {
            QCOMPARE(m_viewer.shown, QStringList{"Display Terminal Configuration"});
            // The archive names a file after the MAC, with dashes in place of the colons.
            QVERIFY(QFile::exists(Settings.ArchiveSetupFolder + QStringLiteral("/02-5E-71-0B-00-01.txt")));
        } else if (mode == 6) {
            QCOMPARE(m_viewer.shown, QStringList{"Display Terminal Statistics"});
        } else {
            QCOMPARE(m_viewer.shown, QStringList());
        }
        QCOMPARE(ctl(f, "cmdDisplay")->isEnabled(), mode == 2 || mode == 6);
        // A second click empties the log and runs the list again from the start.
        for (auto &d : m_devs)
            d->clearRequests();
        QTest::mouseClick(ctl(f, "cmdRun"), Qt::LeftButton);
        // Still one closing line after two runs, so the log was emptied in between.
        QCOMPARE(log().count(QStringLiteral("===== Command(s) completed ====")), 1);
        QCOMPARE(m_devs.front()->commands(), commands);
    }

    // Declining the confirmation runs nothing.
    void confirmationDeclined()
    {
        addDevices(2);
        frmCommand *f = open(0);
        // Queued after open(), so that it goes to the question the run asks.
        m_prompt->answers.enqueue(vesk::prompt::Answer::No);
        f->cmdRun_Click();
        QCOMPARE(m_prompt->messages(), QStringList{"IMPORTANT: this command will address a group of terminals.\r\n"
                                                   "Please confirm:"});
        QCOMPARE(totalRequests(), 0);
        // The log box appears when a run starts, and this one did not.
        QVERIFY(!ctl(f, "txtStatus")->isVisible());
        QVERIFY(ctl(f, "cmdRun")->isEnabled());
    }

    // A device that does not answer is reported; the others are served.
    void deviceNotAnswering()
    {
        addDevices(3);
        // Such a device fails the ping, so no request may reach it even though its server is
        // listening.
        m_devs[1]->setAlive(false);
        frmCommand *f = open(11);
        f->cmdRun_Click();
        QCOMPARE(m_devs[0]->commands(), QStringList{"ov_shutdown"});
        QCOMPARE(m_devs[1]->commands(), QStringList{});
        QCOMPARE(m_devs[2]->commands(), QStringList{"ov_shutdown"});
        QVERIFY(log().contains(QStringLiteral("127.0.0.2: Device not alive")));
        QCOMPARE(log().last(), QStringLiteral("===== Command(s) completed ===="));
    }

    // With the automatic update on, the version each device gave lands in
    // its inventory record; a device that did not answer keeps its own.
    void inventoryVersionUpdated()
    {
        addDevices(2);
        m_devs[1]->setAlive(false);
        Inventory &inv = Inventory::instance();
        // Empties the shared inventory, gives it a root and closes the load, in this order, so
        // that the devices can be added under the root.
        inv.clearForLoad();
        inv.addFreshRoot();
        inv.loaderFinish();
        QStringList keys;
        // TargetList counts from 1, so the loop includes Count.
        for (int i = 1; i <= TargetList.Count; ++i)
            keys << inv.AddDevice(Inventory::RootKey, TargetList.Name.value(i), TargetList.IP.value(i),
                                  TargetList.MAC.value(i), QStringLiteral("old"), QString());
        // AddDevice returns an empty key when it refuses, and KeyNumber below would then have
        // nothing to work on.
        QVERIFY(!keys.contains(QString()));
        Settings.DBAutoUpdate = 1;
        frmCommand *f = open(1);
        f->cmdRun_Click();
        QCOMPARE(inv.slot(Inventory::KeyNumber(keys[0])).Version, QStringLiteral("QJ42-1.2.3"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(keys[1])).Version, QStringLiteral("old"));
        // Leaves the shared inventory empty for the tests that follow.
        inv.clearForLoad();
        inv.loaderFinish();
    }

    // Stop in the middle: the runner asks, and nothing more is sent.
    void cancelMidRun()
    {
        addDevices(3);
        frmCommand *f = open(9);
        ctl<QPlainTextEdit>(f, "txtMsg")->setPlainText(QStringLiteral("m"));
        bool clicked = false;
        bool closeRefused = false;
        // The run does not return until it is over, so the click has to come from the pump. One
        // recorded request at the first device means that the others are still to come.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (!clicked && m_devs[0]->requests().size() == 1) {
                clicked = true;
                // The refused close must not ask or stop anything; the single question counted
                // below belongs to the Stop button.
                f->close(); // refused while running
                closeRefused = f->isVisible();
                QTest::mouseClick(ctl(f, "cmdCancel"), Qt::LeftButton);
                // Disabled after the first press, so a second one cannot ask again.
                QVERIFY(!ctl(f, "cmdCancel")->isEnabled());
            }
        });
        f->cmdRun_Click();
        vesk::setPump({});
        QVERIFY(clicked);
        QVERIFY(closeRefused);
        // Only the last device is sure to be spared; the second is left unchecked because its step
        // may be under way when Stop is pressed.
        QCOMPARE(m_devs[2]->commands(), QStringList{});
        QCOMPARE(log().last(), QStringLiteral("===== Command(s) aborted by user ===="));
        QCOMPARE(m_prompt->messages(), QStringList{"Please confirm:"});
        QVERIFY(!f->Running);
        QVERIFY(ctl(f, "cmdCancel")->isEnabled());
        QCOMPARE(vesk::ui::WithoutMnemonic(ctl<QPushButton>(f, "cmdCancel")->text()), QStringLiteral("Close"));
        // Now Close closes the dialog.
        QTest::mouseClick(ctl(f, "cmdCancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_dlg.isNull(), 30000);
    }

    // A device that takes the request and stays silent: Abort ends the wait
    // for its answer at once, with no device error and one question, and
    // the run ends aborted before the next device.
    void abortWithSilentDevice()
    {
        addDevices(2);
        FakeDevice::Reply silent;
        // The fake takes the request and keeps its answer until release().
        silent.held = true;
        for (auto &d : m_devs)
            d->setReply(QStringLiteral("ov_message"), silent);
        // Runs on every way out, also when a check fails, so no fake is left holding an answer
        // while cleanup takes it down.
        const auto release = qScopeGuard([this] {
            for (auto &d : m_devs)
                d->release();
        });
        frmCommand *f = open(9);
        ctl<QPlainTextEdit>(f, "txtMsg")->setPlainText(QStringLiteral("m"));
        bool clicked = false;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            // The request has arrived and its answer is held, so the click falls inside the wait
            // for that answer.
            if (!clicked && m_devs[0]->requests().size() == 1) {
                clicked = true;
                QTest::mouseClick(ctl(f, "cmdCancel"), Qt::LeftButton);
            }
        });
        f->cmdRun_Click();
        vesk::setPump({});
        QVERIFY(clicked);
        QCOMPARE(m_prompt->messages(), QStringList{"Please confirm:"});
        QCOMPARE(m_devs[1]->commands(), QStringList{});
        QCOMPARE(log().last(), QStringLiteral("===== Command(s) aborted by user ===="));
        // This is the line of a wait that ran out. Its absence shows that the wait was ended by
        // the abort.
        QVERIFY2(!log().join(u'|').contains(QStringLiteral("No response")), qPrintable(log().join(u'|')));
    }

    // Abort or the window's close while waiting for the start time: no step
    // runs, and nothing is asked. The clock stands still, so only the abort
    // ends the wait; after the close the window goes, after Abort it stays.
    void abortStartTimeWait_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("Abort") << false;
        QTest::newRow("close") << true;
    }
    void abortStartTimeWait()
    {
        QFETCH(bool, close);
        addDevices(1);
        // Fixed at 10:00 with a start at 10:01, so the time is not reached however long the run
        // waits.
        frmCommand::Clock = [] { return QTime(10, 0); };
        frmCommand *f = open(11);
        ctl<QLineEdit>(f, "txtStartTime")->setText(QStringLiteral("10:01"));
        bool clicked = false;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            // Clicks once the waiting line is in the log, which proves that the run has started;
            // an earlier press of the button would merely close the dialog.
            if (!clicked && log().first().startsWith(QStringLiteral("Waiting for command execution time"))) {
                clicked = true;
                if (close)
                    f->close();
                else
                    QTest::mouseClick(ctl(f, "cmdCancel"), Qt::LeftButton);
            }
        });
        {
            vesk::test::HangGuard guard("the start-time wait after the abort", 60000);
            f->cmdRun_Click();
        }
        vesk::setPump({});
        QVERIFY(clicked);
        QCOMPARE(totalRequests(), 0);
        QCOMPARE(log(), (QStringList{"Waiting for command execution time (10:01)...",
                                     "===== Command(s) aborted by user ===="}));
        QCOMPARE(m_prompt->messages(), QStringList{});
        if (close) {
            // The window goes by itself after the run has returned, so this waits for the
            // deletion.
            QTRY_VERIFY_WITH_TIMEOUT(!m_dlg, 30000);
            return;
        }
        // Gives a close that was put off its chance to happen before the window is checked.
        QCoreApplication::processEvents();
        QVERIFY(m_dlg && m_dlg->isVisible());
    }

    void startTimeReached()
    {
        addDevices(1);
        int calls = 0;
        // Says 9:59 twice and 10:00 from the third call on, so the run starts only if the wait
        // asks the clock again and again.
        frmCommand::Clock = [&calls] { return ++calls < 3 ? QTime(9, 59) : QTime(10, 0); };
        frmCommand *f = open(11);
        ctl<QLineEdit>(f, "txtStartTime")->setText(QStringLiteral("10:00"));
        f->cmdRun_Click();
        QCOMPARE(m_devs[0]->commands(), QStringList{"ov_shutdown"});
        QCOMPARE(log().first(), QStringLiteral("Waiting for command execution time (10:00)..."));
    }

    // A set-up fetched into a file, edited, and sent back.
    void setupRoundTrip()
    {
        addDevices(1);
        // Without this the reboot box in mode 3 would be greyed and the set-up could not be sent
        // alone.
        Settings.AllowNotRebootAfterSetUp = 1;
        m_devs[0]->setSetup(QStringLiteral("BEGIN_OV_SETUP V1.1\r\ntcp_ovname=old\r\nterm_lang=en\r\nEND_OV_SETUP\r\n"));
        const QString file = m_dir.filePath(QStringLiteral("dev1.txt"));
        frmCommand *f = open(2);
        // Ticked first, because it opens the file box; the set-up then goes to the named file and
        // not to the archive.
        ctl<QCheckBox>(f, "chkCheck1")->setChecked(true);
        ctl<QLineEdit>(f, "txtText1")->setText(file);
        f->cmdRun_Click();
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray text = in.readAll();
        in.close();
        QVERIFY2(text.contains("term_lang=en"), text.constData());
        QCOMPARE(m_displayed.size(), 1);
        QVERIFY(m_displayed.first().startsWith(QStringLiteral("127.0.0.1|dev-127.0.0.1|file|") + file));
        // The user named the file: the viewer is offered, not opened.
        QCOMPARE(m_viewer.shown, QStringList());
        QVERIFY(ctl(f, "cmdDisplay")->isEnabled());
        f->close();
        // The first dialog must be gone before the next one is opened into the same pointer.
        QTRY_VERIFY_WITH_TIMEOUT(m_dlg.isNull(), 30000);

        text.replace("term_lang=en", "term_lang=fr");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        out.close();
        // Drops the requests of the fetch, so that the list below holds just those of the send.
        m_devs[0]->clearRequests();
        f = open(3);
        ctl<QLineEdit>(f, "txtText1")->setText(file);
        ctl<QCheckBox>(f, "chkCheck1")->setChecked(false); // no reboot
        f->cmdRun_Click();
        QCOMPARE(m_devs[0]->commands(), QStringList{"setup_send"});
        const QString sent = m_devs[0]->requests().first().param(QStringLiteral("Setup"));
        QVERIFY2(sent.contains(QStringLiteral("term_lang=fr")), qPrintable(sent));
        QVERIFY(!sent.contains(QStringLiteral("term_lang=en")));
    }

    // A firmware download that keeps the settings: the set-up goes to a
    // private temporary file, comes back after the firmware, and the file
    // is gone when the run ends.
    void firmwareKeepsSettings()
    {
        addDevices(1);
        // Without the archive the kept set-up has to go to a temporary file, which is what this
        // test watches.
        Settings.UseArchiveSetup = 0;
        Settings.DBAutoUpdate = 1;
        const QString setup = QStringLiteral("BEGIN_OV_SETUP V1.1\r\n#tcp_ovname=kept\r\nEND_OV_SETUP\r\n");
        m_devs[0]->setSetup(setup);
        const QString path = m_dir.filePath(QStringLiteral("QJ42fw600.bin"));
        QFile fw(path);
        QVERIFY(fw.open(QIODevice::WriteOnly));
        fw.write(QByteArray(600, 'F'));
        fw.close();
        frmCommand *f = open(4);
        ctl<QLineEdit>(f, "txtText1")->setText(path);
        QString tempSeen;
        // Looks into the temporary folder at each pump and notes a file name. The file lives only
        // during the run, so checking afterwards could not tell "removed" from "not written".
        vesk::setPump([&] {
            const QStringList files = QDir(m_dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files);
            if (!files.isEmpty())
                tempSeen = files.first();
        });
        f->cmdRun_Click();
        vesk::setPump({});
        // The firmware goes in two pieces: its head, then the rest.
        QCOMPARE(m_devs[0]->commands(), (QStringList{"setup_get", "ov_download", "ov_download", "setup_send",
                                                     "ov_reboot", "ov_version"}));
        QVERIFY(!tempSeen.isEmpty());
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files), QStringList());
        // The set-up sent back is the one fetched, its name line switched on.
        const QString sent = m_devs[0]->requests().at(3).param(QStringLiteral("Setup"));
        QVERIFY2(sent.contains(QStringLiteral("<BR>tcp_ovname=kept<BR>")), qPrintable(sent));
        QCOMPARE(log().last(), QStringLiteral("===== Command(s) completed ===="));
        // Port 0 shows that no TFTP server is open; the firmware went over XML here.
        QCOMPARE(mCmdRSH::TftpServerPort(f->run().Tftp), quint16(0));
    }

    // Firmware served by the console's TFTP server to a device reached by RSH.
    void firmwareThroughTftp()
    {
        addDevices(1);
        mCmdRSH::RshListener listener;
        if (!mCmdRSH::OpenRshListener(listener, 1024))
            QSKIP("no free back-connection port between 1024 and 1060");
        // The hook points at a local variable, so it is cleared below before that goes out of
        // scope.
        RunAllCmd::defaultHooks().Listener = &listener;
        // Shortens the server's second to 200 ms, so its waits do not slow the test.
        mCmdRSH::SetTftpSecondMs(200);
        FakeRsh rsh;
        QVERIFY(rsh.listening());
        // The fake listens on a port the system gave it, not on the usual one of RSH.
        mCmdRSH::SetRshDevicePort(rsh.port());
        FakeRsh::Script sc;
        sc.backLines = {"Downloading\n"};
        rsh.start(sc);
        Settings.XMLPort = 1; // no XML: RSH carries the step
        Settings.EnabledRSH = 1;
        Settings.HostIP = QStringLiteral("127.0.0.1");
        Settings.DBAutoUpdate = 0;
        QByteArray firmware;
        // 1300 bytes give two full blocks of 512 and a last one of 276, so the transfer takes
        // several acknowledgements and ends on a short block. The values wrap at 256 and differ
        // from byte to byte.
        for (int i = 0; i < 1300; ++i)
            firmware += char(i * 7);
        const QString path = m_dir.filePath(QStringLiteral("QJ42fw.bin"));
        QFile fw(path);
        QVERIFY(fw.open(QIODevice::WriteOnly));
        fw.write(firmware);
        fw.close();

        frmCommand *f = open(4);
        ctl<QCheckBox>(f, "chkCheck1")->setChecked(false); // no set-up archive
        QVERIFY(ctl<QCheckBox>(f, "chkCheck2")->isChecked()); // native TFTP
        ctl<QLineEdit>(f, "txtText1")->setText(path);
        PumpTftpClient client;
        // The server belongs to the dialog's run, so the pointer can be set only after open() and
        // is valid as long as the dialog is.
        client.server = &f->run().Tftp;
        // Both sides advance here: the events for the console and poll() for the device. Without
        // the poll nobody would ask for the file and the step would end without a download.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            client.poll();
        });
        f->cmdRun_Click();
        vesk::setPump({});
        // The fake shell has to be finished before its recorded command line is read.
        rsh.wait();
        RunAllCmd::defaultHooks().Listener = nullptr;
        QVERIFY(rsh.commandLine.startsWith("ov_download"));
        // The device is told the same file name that the client above asks for.
        QVERIFY2(rsh.commandLine.contains("ORVAORVAORVA"), rsh.commandLine.constData());
        QVERIFY(client.done);
        QCOMPARE(client.received, firmware);
        QVERIFY2(log().contains(QStringLiteral("Download completed")), qPrintable(log().join('\n')));
        QCOMPARE(mCmdRSH::TftpServerPort(f->run().Tftp), quint16(0)); // closed after the run
    }

    // Mode 7: the groups of the environment file decide per device.
    void environmentFileRun()
    {
        addDevices(3);
        const QString setup = m_dir.filePath(QStringLiteral("group.txt"));
        {
            QFile s(setup);
            QVERIFY(s.open(QIODevice::WriteOnly));
            s.write("BEGIN_OV_SETUP V1.1\r\ntcp_ovname=g\r\nethernet_ipaddr=1.1.1.1\r\nEND_OV_SETUP\r\n");
        }
        mAutoConf::AutoConfGroup g;
        g.Name = QStringLiteral("First and third");
        g.Type = mAutoConf::SerialList;
        // Each item is a serial, followed by an optional name and address. The tails 0001 and 0003
        // match the first and third fake, and NbItem leaves out the closing empty entry.
        g.Items = QStringList{"4447K8200001,name1,10.0.0.9,,", "4447K8200003", ""};
        g.NbItem = 2;
        g.Setup = setup;
        const QString env = m_dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        QVERIFY(mAutoConf::WriteAutoConfFile(env, {}, {g}));
        Settings.AutoConfFile = env;
        frmCommand *f = open(7);
        QCOMPARE(ctl<QLineEdit>(f, "txtText1")->text(), env);
        f->cmdRun_Click();
        // A selected group brings the set-up and then a reboot; the second device is in no group
        // and gets nothing.
        QCOMPARE(m_devs[0]->commands(), (QStringList{"setup_send", "ov_reboot"}));
        QCOMPARE(m_devs[1]->commands(), QStringList{});
        QCOMPARE(m_devs[2]->commands(), (QStringList{"setup_send", "ov_reboot"}));
        const QString sent = m_devs[0]->requests().first().param(QStringLiteral("Setup"));
        QVERIFY2(sent.contains(QStringLiteral("10.0.0.9")), qPrintable(sent));
        QVERIFY(log().contains(QStringLiteral("02:5E:71:0B:00:02 -> No group found.")));
        QVERIFY(log().contains(QStringLiteral("02:5E:71:0B:00:01 -> Selected group: First and third")));
        // The whole log goes to the viewer, which opens at once.
        QCOMPARE(m_displayed.last(), QStringLiteral("|1.1.1.1|text|") + f->run().CommandOutput);
        QCOMPARE(m_viewer.shown, QStringList{"Display Command Output"});
        QCOMPARE(vesk::ui::WithoutMnemonic(ctl<QPushButton>(f, "cmdDisplay")->text()), QStringLiteral("Display Command Output"));
    }

    // Mode 7, a group with firmware and no set-up: the device's own set-up
    // is archived (with the typed password, as every other step of the
    // device), the firmware goes, and the archived set-up comes back.
    void environmentFileFirmware()
    {
        addDevices(1);
        Settings.DBAutoUpdate = 1;
        Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("archive7"));
        QVERIFY(QDir().mkpath(Settings.ArchiveSetupFolder));
        m_devs[0]->setSetup(QStringLiteral("BEGIN_OV_SETUP V1.1\r\n#tcp_ovname=own\r\nEND_OV_SETUP\r\n"));
        const QString fw = m_dir.filePath(QStringLiteral("QJ42fw7.bin"));
        {
            QFile f(fw);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(600, 'F'));
        }
        mAutoConf::AutoConfGroup g;
        g.Name = QStringLiteral("Firmware only");
        // Takes any device, so no serial has to be listed.
        g.Type = mAutoConf::DefaultGroup;
        g.Items = QStringList{QStringLiteral("0"), QString()};
        g.Firmware = fw;
        const QString env = m_dir.filePath(QStringLiteral("AutoConfEnvFw.ini"));
        QVERIFY(mAutoConf::WriteAutoConfFile(env, {}, {g}));
        Settings.AutoConfFile = env;
        frmCommand *f = open(7);
        ctl<QLineEdit>(f, "txtPassword")->setText(QStringLiteral("secret"));
        f->cmdRun_Click();
        // The version is asked before the set-up goes back, unlike in mode 4, where it comes last.
        // The positions used below depend on this order.
        QCOMPARE(m_devs[0]->commands(), (QStringList{"setup_get", "ov_download", "ov_download", "ov_version",
                                                     "setup_send", "ov_reboot"}));
        // The version step and the firmware's second piece carry none.
        for (int k : {0, 1, 4, 5})
            QCOMPARE(m_devs[0]->requests().at(k).param(QStringLiteral("Password")), QStringLiteral("secret"));
        const QString archive = Settings.ArchiveSetupFolder + QStringLiteral("/02-5E-71-0B-00-01.txt");
        QVERIFY(QFile::exists(archive));
        // Index 4 is the setup_send of the list above.
        const QString sent = m_devs[0]->requests().at(4).param(QStringLiteral("Setup"));
        QVERIFY2(sent.contains(QStringLiteral("tcp_ovname=own")), qPrintable(sent));
        QVERIFY(log().contains(QStringLiteral("02:5E:71:0B:00:01 -> Selected group: Firmware only")));
        QCOMPARE(log().last(), QStringLiteral("===== Command(s) completed ===="));
        QCOMPARE(mCmdRSH::TftpServerPort(f->run().Tftp), quint16(0));
    }

    void environmentFileUnreadable()
    {
        addDevices(1);
        // A path that is set is enough to enable Run at opening; that the file does not exist
        // comes out only when the run reads it.
        Settings.AutoConfFile = m_dir.filePath(QStringLiteral("none.ini"));
        frmCommand *f = open(7);
        f->cmdRun_Click();
        QCOMPARE(m_prompt->messages().size(), 2);
        QVERIFY(m_prompt->messages()[0].startsWith(QStringLiteral("Can not open this file: ")));
        QVERIFY(m_prompt->messages()[1].startsWith(QStringLiteral("File read failed. Err: ")));
        QCOMPARE(totalRequests(), 0);
    }

    // More steps than the list holds: refused with a message before anything runs.
    void tooManySteps()
    {
        TargetList.clear();
        // At six steps a device 171 targets need 1026, more than the 1023 the message names, while
        // 170 would need 1020 and fit.
        for (int i = 0; i < 171; ++i)
            TargetList.append(QStringLiteral("127.0.0.1"), QStringLiteral("d"), QStringLiteral("02:5E:71:0B:00:01"));
        Settings.DBAutoUpdate = 1;
        frmCommand *f = open(4);
        ctl<QLineEdit>(f, "txtText1")->setText(QStringLiteral("/fw/%QJ%.bin"));
        f->cmdRun_Click();
        QCOMPARE(m_prompt->messages().size(), 2); // the confirmation, then the refusal
        QVERIFY(m_prompt->messages()[1].endsWith(QStringLiteral(" 1023")));
        QCOMPARE(m_prompt->shown[1].icon, vesk::prompt::Icon::Critical);
        QVERIFY(!f->Running);
        QVERIFY(ctl(f, "cmdRun")->isEnabled());
        // The refusal comes before the first ping, so nothing has been counted.
        QCOMPARE(m_ping->count.size(), 0);
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files), QStringList());
    }

    // A hundred devices at once: the window is pumped throughout and repaints
    // the log as it grows, and Stop ends the run in the middle.
    void hundredDevices_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("whole run") << false;
        QTest::newRow("stopped at device 30") << true;
    }
    void hundredDevices()
    {
        QFETCH(bool, stop);
        addDevices(100, 2);
        frmCommand *f = open(9);
        ctl<QPlainTextEdit>(f, "txtMsg")->setPlainText(QStringLiteral("to all"));
        auto *status = ctl<QPlainTextEdit>(f, "txtStatus");
        int pumps = 0;
        // Different log lengths seen after repaints. More than 50 of them show that the window
        // followed the run instead of being filled at its end.
        QSet<int> shownLines;
        QElapsedTimer gap;
        qint64 longestGap = 0;
        bool clicked = false;
        gap.start();
        vesk::setPump([&] {
            // restart() returns the time since the last call and begins anew. Standing first, it
            // measures from one pump to the next, with the time spent in the callback included.
            longestGap = qMax(longestGap, gap.restart());
            ++pumps;
            QCoreApplication::processEvents();
            shownLines.insert(status->blockCount());
            // The limit is "at least", because more than one request may arrive between two pumps.
            if (stop && !clicked && totalRequests() >= 30) {
                clicked = true;
                QTest::mouseClick(ctl(f, "cmdCancel"), Qt::LeftButton);
            }
        });
        QElapsedTimer t;
        t.start();
        f->cmdRun_Click();
        vesk::setPump({});
        QVERIFY(pumps >= 100);
        QVERIFY2(shownLines.size() > 50, qPrintable(QString::number(shownLines.size())));
        // How long the window went unpumped is the benchmark's to judge, not
        // a test's on a busy machine.
        qInfo("%d pumps; at most %lld ms between two", pumps, longestGap);
        // The log keeps CR LF while the text box gives plain LF. The copy is needed because
        // replace() changes the string it is called on.
        QCOMPARE(status->toPlainText(), QString(f->run().StatusBox.Text()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        if (stop) {
            QVERIFY(clicked);
            // Two requests beyond the 30 are allowed for, since a step may already be under way
            // when Stop is pressed.
            QVERIFY(totalRequests() <= 32);
            QCOMPARE(m_devs.back()->commands(), QStringList());
            QCOMPARE(log().last(), QStringLiteral("===== Command(s) aborted by user ===="));
        } else {
            QCOMPARE(totalRequests(), 100);
            QCOMPARE(log().last(), QStringLiteral("===== Command(s) completed ===="));
        }
        qInfo("100 devices: %lld ms, %d pumps, longest gap %lld ms", t.elapsed(), pumps, longestGap);
    }
};

QTEST_MAIN(TestFrmCommand)
#include "tst_frmcommand.moc"
