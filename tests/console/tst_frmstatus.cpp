// The device information window against a fake device: live retrievals,
// failing steps, the archived set-up off line, malformed answers.
#include "RunnerFixture.h"
#include "Selection.h"
#include "ConsoleStartup.h"
#include "FakeDevice.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmDispFile.h"
#include "frmMain.h"
#include "frmStatus.h"
#include "HangGuard.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>
#include <QTreeWidget>
#include <QtTest>

namespace {
// The tests tell device families apart by these addresses: the window reports OV7 for the first
// two and OV8 for the third. The second also gives a Wireless node when the device is off line and
// no archive is used.
const QString Mac7 = QStringLiteral("02:5E:71:0B:00:01");
const QString MacW = QStringLiteral("02:5E:71:28:00:01");
const QString Mac8 = QStringLiteral("02:5E:71:10:00:01");

// Ends the last line too: the lines a and b become "a\r\nb\r\n".
QString crlf(const QStringList &lines) { return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

// The name T1 comes back in the FQDN node, and the s1 line is enough for a Session 1 node.
const QString Setup7 = crlf({QStringLiteral("ethernet_ovname=T1"), QStringLiteral("#ethernet_ipaddr=127.0.0.1"),
                             QStringLiteral("remdsk_active=no"), QStringLiteral("s1_predefined_setup=RDP")});
const QString Stats7 = crlf({QStringLiteral("Output"), QStringLiteral("10 20"), QStringLiteral("-"), QStringLiteral("1 1"),
                             QStringLiteral("S1 x Connected to 10.0.0.7")});

FakeDevice::Reply output(const QString &text)
{
    FakeDevice::Reply r;
    r.output = FakeDevice::escape(text);
    return r;
}
} // namespace

// Each test prepares a fake device and the settings, then calls InitBox, which runs the whole
// retrieval before it returns, so the tree can be checked straight away. Whatever has to happen
// during a retrieval must therefore be arranged beforehand: replies, queued prompt answers, timers
// served by the pump, or a wrapped ping hook.
class TestFrmStatus : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<FakeDevice> m_dev;
    std::unique_ptr<runnertest::PingByFakes> m_ping;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // A QPointer because a closed window is deleted later by itself; the tests wait for this to
    // become null, and cleanup deletes only what is still there.
    QPointer<frmStatus> m_dlg;

    // Starts the fake device and makes it the only target. It needs the m_ping that init creates,
    // and the port goes into Settings after start, so that the steps reach the port the device
    // reports. The name "desk" is the one shown in the window title.
    void device(const QString &mac, const QString &version = QStringLiteral("H1/F2"))
    {
        m_dev = std::make_unique<FakeDevice>(mac, QStringLiteral("127.0.0.1"), 0);
        QVERIFY(m_dev->start());
        m_dev->setSender(mac, version);
        m_ping->add(*m_dev);
        Settings.XMLPort = m_dev->port();
        TargetList.clear();
        TargetList.append(m_dev->address(), QStringLiteral("desk"), mac);
    }
    // Lists the keys of all nodes, nested ones included, in tree order. A node keeps its key under
    // Qt::UserRole in column 0; the role after it holds the family or device kind that some tests
    // compare.
    QStringList keys() const
    {
        QStringList out;
        for (QTreeWidgetItemIterator it(m_dlg->tvOV); *it; ++it)
            out << (*it)->data(0, Qt::UserRole).toString();
        return out;
    }
    QString text(const QString &key) const
    {
        QTreeWidgetItem *it = m_dlg->item(key);
        return it ? it->text(0) : QStringLiteral("<none>");
    }
    // Writes an archived set-up for the address and returns its path. The folder is set before
    // ArchiveFileName is asked, because the path lies in that folder. It also switches archiving
    // on, so a test that wants it off must set UseArchiveSetup after this call. A file already
    // there is overwritten, and the folder is shared by the tests of this class.
    QString archive(const QString &mac, const QByteArray &bytes)
    {
        Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("archive"));
        QDir().mkpath(Settings.ArchiveSetupFolder);
        Settings.UseArchiveSetup = 1;
        const QString path = RunAllCmd::ArchiveFileName(mac);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        runnertest::setUpEnvironment();
        mVariable::CommandTitles[1] = mTranslate::GetMessage(QStringLiteral("CMD_BOX_TITLE2"));
    }
    void init()
    {
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG"); // the forms translate from it
        runnertest::setUpEnvironment();
        m_ping = std::make_unique<runnertest::PingByFakes>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        // No folder is set to begin with; a test that needs an archive names one itself.
        Settings.ArchiveSetupFolder.clear();
        Settings.UseArchiveSetup = 1;
        // The list of viewer entries is static and outlives a window, so it starts afresh here for
        // the counts to be those of one test.
        frmDispFile::InitFileList();
    }
    void cleanup()
    {
        // The window goes before the fake device, the ping and the prompt that it was run with.
        if (m_dlg)
            delete m_dlg.data();
        m_dev.reset();
        m_ping.reset();
        m_prompt.reset();
    }

    // Retrievals that end in each way: nodes present and absent, whether the
    // status log opened, Display shown, viewer entries.
    void retrieval_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("failCommand"); // its answer is an error
        QTest::addColumn<QString>("emptyCommand"); // its answer has no output
        // An entry is either a key alone, which only has to exist, or key=text, where the text
        // must match as well.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<bool>("logOpen");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("entries");
        QTest::newRow("everything") << Mac7 << QStringLiteral("H1/F2") << QString() << QString()
                                    << QStringList{QStringLiteral("HW=Hardware: H1"), QStringLiteral("FW=Firmware: F2"),
                                                   QStringLiteral("Traffic=Traffic: in=10 / out=20 / Errors=2"),
                                                   QStringLiteral("S1=Session 1 (connected to 10.0.0.7)"),
                                                   QStringLiteral("FQDN=Device Name: T1")}
                                    << QStringList{QStringLiteral("Error2"), QStringLiteral("Wireless"), QStringLiteral("Desktop")}
                                    << false << true << 2;
        // "F2" cannot be split into hardware and firmware, so Error2 replaces HW and the log
        // opens. The later steps still run, which is why Display and both viewer entries are
        // expected.
        QTest::newRow("version without slash") << Mac7 << QStringLiteral("F2") << QString() << QString()
                                               << QStringList{QStringLiteral("Error2=Can't get terminal version"),
                                                              QStringLiteral("Traffic=Traffic: in=10 / out=20 / Errors=2")}
                                               << QStringList{QStringLiteral("HW")} << true << true << 2;
        // An error answer must end like an unreadable version: S1 shows that the set-up was still
        // fetched after the failed step.
        QTest::newRow("version step fails") << Mac7 << QStringLiteral("H1/F2") << QStringLiteral("ov_version") << QString()
                                            << QStringList{QStringLiteral("Error2=Can't get terminal version"), QStringLiteral("S1")}
                                            << QStringList{QStringLiteral("HW")} << true << true << 2;
        // HW stays from the step before, but without a set-up there are no sessions to list. Only
        // the set-up is reported as failed, not the statistics, and the viewer gets nothing.
        QTest::newRow("empty set-up") << Mac7 << QStringLiteral("H1/F2") << QString() << QStringLiteral("setup_get")
                                      << QStringList{QStringLiteral("Error3=Can't get terminal set-up"), QStringLiteral("HW=Hardware: H1")}
                                      << QStringList{QStringLiteral("Sessions"), QStringLiteral("Error4")} << true << false << 0;
        // The set-up did arrive here, so the Sessions node is there, but the single sessions are
        // not. The viewer list stays empty all the same: one half is not offered without the other
        // in a live retrieval.
        QTest::newRow("empty statistics") << Mac7 << QStringLiteral("H1/F2") << QString() << QStringLiteral("ov_getstat")
                                          << QStringList{QStringLiteral("Error4=Can't get terminal statistics"),
                                                         QStringLiteral("Sessions=Sessions")}
                                          << QStringList{QStringLiteral("S1"), QStringLiteral("Traffic")} << true << false << 0;
        QTest::newRow("wireless device") << MacW << QStringLiteral("H1/F2") << QString() << QString()
                                         << QStringList{QStringLiteral("Traffic=Traffic: in=10 / out=20 / Errors=2")}
                                         << QStringList{QStringLiteral("Wireless")} << false << true << 2;
        // The same set-up text gives a different tree for this family: serial ports and the
        // address, but no Sessions or Desktop.
        QTest::newRow("second family") << Mac8 << QStringLiteral("H1/F2") << QString() << QString()
                                       << QStringList{QStringLiteral("Aux=Serial Ports"), QStringLiteral("IP=IP Address: 127.0.0.1")}
                                       << QStringList{QStringLiteral("Sessions"), QStringLiteral("Desktop")} << false << true << 2;
    }
    void retrieval()
    {
        QFETCH(QString, mac);
        QFETCH(QString, version);
        QFETCH(QString, failCommand);
        QFETCH(QString, emptyCommand);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(bool, logOpen);
        QFETCH(bool, display);
        QFETCH(int, entries);
        device(mac, version);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        // Set after the normal replies so that it takes their place, as the empty answer below
        // does for the ov_getstat given just above.
        if (!failCommand.isEmpty()) {
            FakeDevice::Reply r;
            r.result = QStringLiteral("ERROR");
            r.output = QStringLiteral("refused");
            m_dev->setReply(failCommand, r);
        }
        if (!emptyCommand.isEmpty())
            m_dev->setReply(emptyCommand, FakeDevice::Reply{});
        m_dlg = frmStatus::InitBox();
        QVERIFY(m_dlg);
        QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Get Terminal Information (desk)"));
        for (const QString &p : present) {
            // Only the first equals sign separates. For "Traffic=Traffic: in=10 / out=20 /
            // Errors=2" the key is "Traffic" and section 1 to the end keeps "Traffic: in=10 /
            // out=20 / Errors=2" with its own equals signs.
            const QString key = p.section(u'=', 0, 0);
            QVERIFY2(m_dlg->item(key), qPrintable(key + QStringLiteral(" in ") + keys().join(u',')));
            if (p.contains(u'='))
                QCOMPARE(text(key), p.section(u'=', 1));
        }
        for (const QString &a : absent)
            QVERIFY2(!m_dlg->item(a), qPrintable(a));
        // No hardware node means that no usable version was read, and then nothing of the answer,
        // such as a bare "F2", may stay in DeviceVersion.
        if (!m_dlg->item(QStringLiteral("HW")))
            QVERIFY(m_dlg->run().DeviceVersion.isEmpty());
        // Nobody has clicked the box: a failed step must have opened the log by itself, and a good
        // run must leave it closed.
        QCOMPARE(m_dlg->chkOption->isChecked(), logOpen);
        // isVisibleTo asks whether the button would show inside the window, so the result does not
        // depend on the window being on screen.
        QCOMPARE(m_dlg->cmdDisplay->isVisibleTo(m_dlg), display);
        QVERIFY(m_dlg->cmdGetStatus->isVisibleTo(m_dlg));
        QVERIFY(!m_dlg->barCmd->isVisibleTo(m_dlg));
        QCOMPARE(frmDispFile::GetFileListNB(), entries);
        // The list counts from 1, with the set-up ahead of the statistics.
        if (entries == 2) {
            QCOMPARE(frmDispFile::FileListItem(1)->Label, QStringLiteral("Set-Up (127.0.0.1)"));
            QCOMPARE(frmDispFile::FileListItem(2)->Label, QStringLiteral("Statiscs (127.0.0.1)"));
        }
        QCOMPARE(m_dlg->item(QStringLiteral("Root"))->data(0, Qt::UserRole + 1).toString(),
                 mac == Mac8 ? QStringLiteral("OV8") : QStringLiteral("OV7"));
        // The steps went with the fields of the information window.
        const auto reqs = m_dev->requests();
        // With no requests the two loops below would pass without having checked anything.
        QVERIFY(!reqs.isEmpty());
        for (const auto &r : reqs)
            QVERIFY(r.param(QStringLiteral("Password")).isEmpty());
        for (const auto &r : reqs)
            if (r.command == QLatin1String("setup_get"))
                QCOMPARE(r.param(QStringLiteral("FullSetup")), mac == Mac8 ? QStringLiteral("True") : QStringLiteral("False"));
    }

    void refreshRebuildsTheTree()
    {
        device(Mac7);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        m_dlg = frmStatus::InitBox();
        QVERIFY(m_dlg->item(QStringLiteral("Traffic")));
        // The second answer has a USB table and no Output block, so a Traffic node that remained
        // could only come from the first run.
        m_dev->setReply(QStringLiteral("ov_getstat"), output(crlf({QStringLiteral("USB DEVICES"), QStringLiteral("h"),
                                                                   QStringLiteral("1 mouse (MOUSE)")})));
        // Forgets the first run, so that the command list compared at the end is that of the
        // refresh alone, with its three steps in order.
        m_dev->clearRequests();
        QTest::mouseClick(m_dlg->cmdGetStatus, Qt::LeftButton);
        QVERIFY(!m_dlg->item(QStringLiteral("Traffic")));
        // The number before the device name goes into the key, and the word in brackets into the
        // kind: "1 mouse (MOUSE)" gives usbdev1 and USB_MOUSE.
        QCOMPARE(m_dlg->item(QStringLiteral("usbdev1"))->data(0, Qt::UserRole + 1).toString(), QStringLiteral("USB_MOUSE"));
        QCOMPARE(m_dev->commands(), (QStringList{QStringLiteral("ov_version"), QStringLiteral("setup_get"), QStringLiteral("ov_getstat")}));
    }

    // Statistics that no device should send: everything past the tables is
    // dropped and the rest of the tree still comes.
    void malformedStatistics_data()
    {
        QTest::addColumn<QString>("stats");
        QString many;
        for (int i = 0; i < 60; ++i)
            many += QStringLiteral("S1 x Connected to 10.0.0.%1\r\nOutput\r\n1 2\r\n-\r\n").arg(i);
        QTest::newRow("repeated blocks and entries") << many + QStringLiteral("x\r\n");
        QTest::newRow("binary noise") << QString::fromLatin1(QByteArray(3000, '\x01')) + QStringLiteral("\r\n");
        QTest::newRow("70,000 characters on one line") << QString(70000, u'w') + QStringLiteral("\r\n");
        // Ends after one number, with no second count, no error line and no line end, so a reader
        // that counts on the following lines would run past the end.
        QTest::newRow("truncated block") << QStringLiteral("Output\r\n99");
    }
    void malformedStatistics()
    {
        QFETCH(QString, stats);
        device(MacW);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(stats));
        m_dlg = frmStatus::InitBox();
        // This node comes from the set-up, so it must exist whatever the statistics hold.
        QVERIFY(m_dlg->item(QStringLiteral("S1")));
        QVERIFY(m_dlg->cmdDisplay->isVisibleTo(m_dlg));
        // Nodes are looked up by key, so a key may occur once only: removing duplicates from a
        // copy must not make it shorter than the list itself.
        QStringList k = keys();
        k.removeDuplicates();
        QCOMPARE(k.size(), keys().size());
    }

    // Set-ups that no device should send: the tree is built from what can be read.
    void malformedSetup_data()
    {
        QTest::addColumn<QString>("setup");
        // Without line ends the second setting is part of the first line, so it cannot be found at
        // the start of a line of its own.
        QTest::newRow("no line ends") << QStringLiteral("#ethernet_ipaddr=1.2.3.4 s1_predefined_setup=RDP");
        QTest::newRow("binary noise") << QString::fromLatin1(QByteArray(5000, '\x02'));
        // The two lines take 26 and 25 characters with their line ends, so 2000 repeats make
        // 102,000 characters.
        QTest::newRow("100,000 characters, keys repeated")
            << QString(QStringLiteral("#ethernet_ipaddr=1.2.3.4\r\ns1_predefined_setup=RDP\r\n")).repeated(2000);
    }
    void malformedSetup()
    {
        QFETCH(QString, setup);
        device(Mac7);
        m_dev->setSetup(setup);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        m_dlg = frmStatus::InitBox();
        // Reads as a condition: if the tree has a Network node, it must have Traffic too. A set-up
        // too broken to give a Network node passes without it.
        QVERIFY(m_dlg->item(QStringLiteral("Traffic")) || !m_dlg->item(QStringLiteral("Network")));
        QVERIFY(m_dlg->cmdDisplay->isVisibleTo(m_dlg));
        QStringList k = keys();
        k.removeDuplicates();
        QCOMPARE(k.size(), keys().size());
    }

    void offLineWithArchive()
    {
        device(Mac7);
        // From here on the ping fails, which sends the window to the archive instead of to the
        // device.
        m_dev->setAlive(false);
        // The version is read from the Firmware line, H9 before the slash and F9 after it. The
        // blank and the word behind it matter: archiveWithoutVersion ends the text right after F9
        // and gets Error2.
        const QString path = archive(Mac7, Setup7.toLatin1() + "Firmware: H9/F9 rest\r\n");
        m_dlg = frmStatus::InitBox();
        QVERIFY(m_dlg->OffLineMode);
        QCOMPARE(text(QStringLiteral("Error1")), QStringLiteral("Off-Line Mode (Device not alive)"));
        QCOMPARE(text(QStringLiteral("FileName")), QStringLiteral("Set-up file:: ") + path);
        QVERIFY(text(QStringLiteral("DateFile")).startsWith(QStringLiteral("Date: ")));
        QVERIFY(!text(QStringLiteral("DateFile")).contains(QStringLiteral("???")));
        QCOMPARE(text(QStringLiteral("HW")), QStringLiteral("Hardware: H9"));
        // No "connected to" part here, because that comes from the statistics and an archive holds
        // none. The single viewer entry below has the same cause.
        QCOMPARE(text(QStringLiteral("S1")), QStringLiteral("Session 1"));
        // The device is pinged but gets no command at all.
        QCOMPARE(m_dev->commands(), QStringList{});
        QCOMPARE(frmDispFile::GetFileListNB(), 1);
        // The archive is read as it is: no blanks after its end.
        QVERIFY(m_dlg->run().SetupBuffer.endsWith(QStringLiteral("rest\r\n")));
        QVERIFY(m_dlg->cmdDisplay->isVisibleTo(m_dlg));
    }

    void offLineWithoutArchive_data()
    {
        // The content column doubles as a code: "-" stands for no file at all, "fifo" and "zero"
        // for a special file at the archive name, and anything else is written as the archive's
        // bytes.
        QTest::addColumn<int>("useArchive");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("archive switched off") << 0 << QByteArray("Firmware: A/B x\r\n");
        QTest::newRow("empty archive") << 1 << QByteArray();
        QTest::newRow("no archive file") << 1 << QByteArray("-");
        // What another account planted at the archive name is refused at
        // once: the window goes on as without an archive.
        QTest::newRow("FIFO at the archive name") << 1 << QByteArray("fifo");
        QTest::newRow("link to /dev/zero at the archive name") << 1 << QByteArray("zero");
    }
    void offLineWithoutArchive()
    {
        QFETCH(int, useArchive);
        QFETCH(QByteArray, content);
        device(MacW);
        m_dev->setAlive(false);
        // Stays empty in the ordinary rows, so that the guard removes nothing there. A guard is
        // used because a failing check returns early, and the special file would then stay in the
        // folder that later tests share.
        QByteArray planted;
        const auto unplant = qScopeGuard([&] {
            if (!planted.isEmpty())
                ::unlink(planted.constData());
        });
        if (content == "fifo" || content == "zero") {
            Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("archive"));
            QDir().mkpath(Settings.ArchiveSetupFolder);
            // The name is free only after an unlink: earlier rows write an ordinary file for this
            // same address, and both mkfifo and symlink fail when the name exists.
            planted = QFile::encodeName(RunAllCmd::ArchiveFileName(MacW));
            ::unlink(planted.constData());
            QVERIFY(content == "fifo" ? ::mkfifo(planted.constData(), 0666) == 0
                                      : ::symlink("/dev/zero", planted.constData()) == 0);
        } else if (content != "-") {
            archive(MacW, content);
        } else {
            Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("nothing-here"));
        }
        // Comes after archive(), which sets the value to 1 and would undo the row that switches
        // archiving off.
        Settings.UseArchiveSetup = useArchive;
        // Opening a FIFO that has no writer blocks, and reading /dev/zero never reaches an end, so
        // a window that tried either would not come back from InitBox.
        const vesk::test::HangGuard guard("the status window's off-line read");
        m_dlg = frmStatus::InitBox();
        // Sorted because only the set of nodes matters: these five and no others, so nothing read
        // from an archive has slipped in.
        QStringList k = keys();
        k.sort();
        QCOMPARE(k, (QStringList{QStringLiteral("Error1"), QStringLiteral("MAC"), QStringLiteral("Network"), QStringLiteral("Root"),
                                 QStringLiteral("Wireless")}));
        QCOMPARE(text(QStringLiteral("Error1")), QStringLiteral("127.0.0.1: Device not alive"));
        QCOMPARE(text(QStringLiteral("Wireless")), QStringLiteral("802.11"));
        QVERIFY(!m_dlg->cmdDisplay->isVisibleTo(m_dlg));
        QCOMPARE(frmDispFile::GetFileListNB(), 0);
    }

    // An on-line retrieval refreshes the archived set-up, only while archiving is on.
    void onLineRefreshesTheArchive_data()
    {
        QTest::addColumn<int>("useArchive");
        QTest::newRow("on") << 1;
        QTest::newRow("off") << 0;
    }
    void onLineRefreshesTheArchive()
    {
        QFETCH(int, useArchive);
        device(Mac7);
        m_dev->setSetup(QStringLiteral("BEGIN\r\n") + Setup7); // a whole set-up, as devices send it
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        // Called for the folder and the path only. The empty file is removed again, so that a file
        // found after the retrieval must have been written by it.
        const QString path = archive(Mac7, QByteArray());
        QFile::remove(path);
        // Set after archive(), which has just switched archiving on.
        Settings.UseArchiveSetup = useArchive;
        m_dlg = frmStatus::InitBox();
        QVERIFY(m_dlg->cmdDisplay->isVisibleTo(m_dlg));
        QFile f(path);
        QCOMPARE(f.exists(), useArchive == 1);
        if (useArchive == 1) {
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray got = f.readAll();
            QVERIFY2(got.contains("s1_predefined_setup=RDP"), got.constData());
        }
    }

    // The archive's name comes from the MAC text: one that is not a MAC names no file.
    void archiveNameFromABadMac()
    {
        device(Mac7);
        m_dev->setAlive(false);
        archive(Mac7, Setup7.toLatin1());
        // Puts a readable set-up at a name made of ".." and ".txt". If the bad address text were
        // turned into that name, the window would find the file, go into off-line mode and fail
        // the checks below.
        QFile::copy(RunAllCmd::ArchiveFileName(Mac7), Settings.ArchiveSetupFolder + QStringLiteral("/...txt"));
        // Only the address text of the target is replaced; its network address is still that of
        // the silent fake device.
        TargetList.clear();
        TargetList.append(m_dev->address(), QStringLiteral("desk"), QStringLiteral("../../etc/x"));
        m_dlg = frmStatus::InitBox();
        QVERIFY(!m_dlg->OffLineMode);
        QVERIFY(m_dlg->item(QStringLiteral("Error1")));
        QVERIFY(!m_dlg->item(QStringLiteral("FileName")));
    }

    void archiveWithoutVersion()
    {
        device(Mac7);
        m_dev->setAlive(false);
        // The text stops directly after the version, with no blank or line end behind it. The
        // version then counts as missing, which gives Error2, but the sessions of the set-up are
        // still listed.
        archive(Mac7, Setup7.toLatin1() + "Firmware: H9/F9");
        m_dlg = frmStatus::InitBox();
        QVERIFY(m_dlg->item(QStringLiteral("Error2")));
        QVERIFY(m_dlg->item(QStringLiteral("S1")));
    }

    void closeRefusedWhileRetrieving()
    {
        device(Mac7);
        m_dev->setSetup(Setup7);
        // The statistics step's answer waits until the close has been tried
        // while the step runs (the device has its request).
        FakeDevice::Reply held = output(Stats7);
        held.held = true;
        m_dev->setReply(QStringLiteral("ov_getstat"), held);
        bool tried = false;
        bool visibleAfterClose = false;
        bool barShown = false;
        // InitBox does not return until the retrieval ends, so the close has to come from a timer
        // that the pump below serves in the meantime. It ticks every 10 ms until the device has
        // the statistics request, and acts once.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            // m_dlg is not assigned before InitBox returns, so the window is reached through
            // current().
            frmStatus *f = frmStatus::current();
            if (tried || !f || !m_dev->commands().contains(QStringLiteral("ov_getstat")))
                return;
            tried = true;
            barShown = f->barCmd->isVisible();
            f->close();
            visibleAfterClose = f->isVisible();
            // Released only after the close has been tried and its result noted. The held answer
            // would otherwise let the step finish first, or keep the retrieval waiting if it were
            // not released.
            m_dev->release();
        });
        closer.start(10);
        vesk::setPump([] { QCoreApplication::processEvents(); });
        m_dlg = frmStatus::InitBox();
        vesk::setPump(nullptr);
        closer.stop();
        QVERIFY(tried);
        QVERIFY(barShown);
        QVERIFY(visibleAfterClose);
        QVERIFY(m_dlg);
        // The same call that was refused during the step now works. The window is deleted a little
        // later, hence the wait.
        m_dlg->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_dlg, 30000);
    }

    // The window's close during the ping asks as Stop does: Yes ends the
    // retrieval before any step and the window goes; No lets the retrieval
    // go on, live or from the archived set-up, and the window stays.
    void closeDuringThePing_data()
    {
        QTest::addColumn<bool>("alive");
        QTest::addColumn<vesk::prompt::Answer>("answer");
        QTest::newRow("device answers, Yes") << true << vesk::prompt::Answer::Yes;
        QTest::newRow("device answers, No") << true << vesk::prompt::Answer::No;
        QTest::newRow("device silent, archive, Yes") << false << vesk::prompt::Answer::Yes;
        QTest::newRow("device silent, archive, No") << false << vesk::prompt::Answer::No;
    }
    void closeDuringThePing()
    {
        QFETCH(bool, alive);
        QFETCH(vesk::prompt::Answer, answer);
        device(Mac7);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        m_dev->setAlive(alive);
        archive(Mac7, Setup7.toLatin1() + "Firmware: H9/F9 rest\r\n");
        // Queued before InitBox, because the question is asked while that call is still running.
        m_prompt->answers.enqueue(answer);
        // The close comes from the window's events while the ping waits.
        bool closed = false;
        auto &ping = RunAllCmd::defaultHooks().PingDevice;
        // The init capture copies the hook before the assignment replaces it, so plain is the
        // earlier ping and the wrapper does not call itself. The closed flag makes sure that one
        // close is sent, however often the ping is called.
        ping = [&closed, plain = ping](const QString &target, bool purge, int ms, const vesk::CancelFn &cancel) {
            if (!closed) {
                closed = true;
                // Queued, so that the close reaches the window as an event and not as a direct
                // call from inside the hook.
                QMetaObject::invokeMethod(frmStatus::current(), "close", Qt::QueuedConnection);
                vesk::pauseFor(0);
            }
            return plain(target, purge, ms, cancel);
        };
        vesk::setPump([] { QCoreApplication::processEvents(); });
        m_dlg = frmStatus::InitBox();
        vesk::setPump(nullptr);
        QVERIFY(closed);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Please confirm:")});
        if (answer == vesk::prompt::Answer::Yes) {
            // Yes must take effect before the first step, so the device has seen no command. The
            // return is needed: the window is gone and the checks below would use a null pointer.
            QCOMPARE(m_dev->commands(), QStringList{});
            QTRY_VERIFY_WITH_TIMEOUT(!m_dlg, 30000);
            return;
        }
        if (alive)
            QCOMPARE(m_dev->commands(), (QStringList{QStringLiteral("ov_version"), QStringLiteral("setup_get"),
                                                     QStringLiteral("ov_getstat")}));
        else
            QVERIFY(m_dlg->OffLineMode);
        QVERIFY(m_dlg->item(QStringLiteral("S1")));
        QVERIFY(m_dlg->cmdDisplay->isVisibleTo(m_dlg));
        // One more turn of the event loop, so that a close left over from the ping would show
        // before the window is checked.
        QCoreApplication::processEvents();
        QVERIFY(m_dlg && m_dlg->isVisible());
    }

    void mainWindowRule()
    {
        Settings.DHCPServer = 0;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        // The main window has to be open before the status window, since it is the one to be
        // locked.
        w.show();
        device(Mac7);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        m_dlg = frmStatus::InitBox();
        // InitBox has returned and the retrieval is over, yet the main window is still disabled:
        // the lock lasts as long as the status window is open, not just while the steps run.
        QVERIFY(!w.isEnabled());
        QVERIFY(m_dlg->isEnabled());
        QVERIFY(m_dlg->item(QStringLiteral("S1")));
        m_dlg->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_dlg, 30000);
        QVERIFY(w.isEnabled());
    }

    // The Stop button ends the retrieval after the step that runs, once the
    // user confirms; on No the retrieval goes on.
    void stopDuringAStep_data()
    {
        QTest::addColumn<vesk::prompt::Answer>("answer");
        QTest::addColumn<QStringList>("commands");
        // The step that runs is completed, so the list holds ov_version even on Yes; what must be
        // missing are the two steps after it.
        QTest::newRow("Yes") << vesk::prompt::Answer::Yes << QStringList{QStringLiteral("ov_version")};
        QTest::newRow("No") << vesk::prompt::Answer::No
                            << QStringList{QStringLiteral("ov_version"), QStringLiteral("setup_get"), QStringLiteral("ov_getstat")};
    }
    void stopDuringAStep()
    {
        QFETCH(vesk::prompt::Answer, answer);
        QFETCH(QStringList, commands);
        device(Mac7);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        // The version step's answer waits until Stop has been pressed while
        // the step runs (the device has its request).
        FakeDevice::Reply held;
        held.output = QStringLiteral("H1/F2");
        held.held = true;
        m_dev->setReply(QStringLiteral("ov_version"), held);
        m_prompt->answers.enqueue(answer);
        bool clicked = false;
        QTimer stopper;
        // Presses Stop once, when the device already has the version request, and lets the answer
        // go only after the click. The step can therefore not end before Stop was pressed.
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            frmStatus *f = frmStatus::current();
            if (clicked || !f || !m_dev->commands().contains(QStringLiteral("ov_version")))
                return;
            clicked = true;
            f->cmdCancel->click();
            m_dev->release();
        });
        stopper.start(10);
        vesk::setPump([] { QCoreApplication::processEvents(); });
        m_dlg = frmStatus::InitBox();
        vesk::setPump(nullptr);
        stopper.stop();
        QVERIFY(clicked);
        QCOMPARE(m_prompt->shown.size(), 1);
        QCOMPARE(m_dev->commands(), commands);
        // Display appears only for the retrieval that was allowed to go on; the button to start
        // another one is there in both cases.
        QCOMPARE(m_dlg->cmdDisplay->isVisibleTo(m_dlg), answer == vesk::prompt::Answer::No);
        QVERIFY(m_dlg->cmdGetStatus->isVisibleTo(m_dlg));
        if (answer == vesk::prompt::Answer::Yes)
            QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("===== Command(s) aborted by user ====")));
    }

    void showCommandsFoldsTheWindow()
    {
        device(Mac7);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        m_dlg = frmStatus::InitBox();
        // A retrieval without errors leaves the log closed, so this is the height of the folded
        // window. The last check wants exactly this value back.
        const int folded = m_dlg->height();
        m_dlg->chkOption->click();
        QVERIFY(m_dlg->height() > folded);
        // The ping line was written while the log was still folded, so the text is collected
        // whether it shows or not.
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("Ping 127.0.0.1...")));
        // After the run the whole log shows: no Stop button lies over it.
        QVERIFY(!m_dlg->cmdCancel->isVisibleTo(m_dlg)
                || !m_dlg->cmdCancel->geometry().intersects(m_dlg->txtStatus->geometry()));
        m_dlg->chkOption->click();
        QCOMPARE(m_dlg->height(), folded);
    }

    void displayShowsTheViewer()
    {
        device(Mac7);
        m_dev->setSetup(Setup7);
        m_dev->setReply(QStringLiteral("ov_getstat"), output(Stats7));
        m_dlg = frmStatus::InitBox();
        QString shownTitle, shownLabel;
        // Takes the place of the viewer and notes what it would be given. It refers to locals of
        // this test, so it is cleared right after the click and before the comparisons, which
        // return at once when they fail.
        frmStatus::ShowViewer = [&](const QString &t, const QString &l, QWidget *) {
            shownTitle = t;
            shownLabel = l;
        };
        QTest::mouseClick(m_dlg->cmdDisplay, Qt::LeftButton);
        frmStatus::ShowViewer = nullptr;
        QCOMPARE(shownTitle, QStringLiteral("Display Set-Up and Statistics"));
        QCOMPARE(shownLabel, QStringLiteral("Information to be displayed"));
    }
};

QTEST_MAIN(TestFrmStatus)
#include "tst_frmstatus.moc"
