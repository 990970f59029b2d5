// The command dialog's job building: the steps of every mode for one and for
// several devices, the input checks, output names and the list's bound.
#include "JobBuild.h"
#include "HeldBeside.h"
#include "Pump.h"
#include "Settings.h"
#include "mAutoConf.h"
#include "mTranslate.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace JobBuild;

namespace {
// Numbers run from 1 and the last MAC byte is in hex: device 10 ends in 0A, device 171 in AB. Keep
// n at 254 or below, or the addresses stop being valid; above 255 the MAC grows a third digit too.
QList<Target> devices(int n)
{
    QList<Target> out;
    for (int i = 1; i <= n; ++i)
        out.append({QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("dev%1").arg(i),
                    QStringLiteral("02:5E:71:0B:00:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper()});
    return out;
}

// One step in a line: code#ordinal and the fields that are set.
QString describe(const CommandJob &j, const QStringList &temps)
{
    // A device's first step carries its number and the follow-up steps carry 0, so 3#1 followed by
    // 0#0 reads as a send to device 1 and then its reboot.
    QStringList p{QStringLiteral("%1#%2").arg(j.CommandCode).arg(j.TargetNumber)};
    auto text = [&](const char *tag, QString v) {
        // Temporary names differ on each run, so they are replaced by a fixed word the expected
        // lists can hold.
        if (temps.contains(v))
            v = QStringLiteral("TMP");
        // Empty fields are left out, so a field set by mistake shows up as an extra word in the
        // comparison.
        if (!v.isEmpty())
            p << QString::fromLatin1(tag) + QLatin1Char('=') + v;
    };
    // Both 1 and -1 count as set and print the bare tag; another non-zero value is printed with
    // its number, so it cannot pass for a plain flag.
    auto flag = [&](const char *tag, int v) {
        if (v == 1 || v == -1)
            p << QString::fromLatin1(tag);
        else if (v != 0)
            p << QString::fromLatin1(tag) + QLatin1Char('=') + QString::number(v);
    };
    text("F", j.FileName);
    text("P", j.FirmwarePath);
    flag("full", j.FullSetup);
    // Printed with its number even when it is 1, unlike the flags, because the value itself
    // matters here.
    if (j.ResourceIndex)
        p << QStringLiteral("res=%1").arg(j.ResourceIndex);
    text("srv", j.TftpServer);
    text("rt", j.RemoteRouter);
    text("pw", j.Password);
    flag("native", j.NativeTftp);
    flag("nowait", j.NoWaitAfterReset);
    flag("dontwait", j.NoRebootWait);
    flag("arch", j.ArchiveStep);
    text("ip", j.NewIPAddress);
    text("name", j.NewName);
    text("mask", j.NewNetmask);
    text("router", j.NewRouter);
    return p.join(QLatin1Char(' '));
}

// Hands over the result's own temporary files so that their names become TMP in each step.
QStringList describe(const Result &r)
{
    QStringList out;
    for (const CommandJob &j : r.Steps)
        out << describe(j, r.TempFiles);
    return out;
}

// Serials are parted by semicolons. One item may also carry the device's own values after commas,
// as in serial,name,address,mask,router, which is how the SetupOnly group gives device 1 its name
// and addresses.
mAutoConf::AutoConfGroup autoGroup(const QString &name, const QString &serials, const QString &setup,
                                   const QString &firmware)
{
    mAutoConf::AutoConfGroup g;
    g.Name = name;
    g.Type = mAutoConf::SerialList;
    g.Items = serials.split(QLatin1Char(';'));
    // Counted before the empty closing item is appended: one serial gives NbItem 1 and a list of
    // two.
    g.NbItem = int(g.Items.size());
    g.Items << QString();
    g.Setup = setup;
    g.Firmware = firmware;
    return g;
}
} // namespace

// Checks the step lists Build makes without running any step. The input also comes from globals:
// Settings, the mAutoConf groups and TMPDIR. The first two are set afresh by init() before each
// test row, so a test may change them freely; TMPDIR is set once in initTestCase(), so a test that
// changes it has to put it back.
class TestJobBuild : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Path of a firmware file of exactly 512 bytes, the shortest length that refused() expects to
    // be accepted.
    QString m_fw512;

private slots:
    void initTestCase()
    {
        // The tests compare message texts, so the language is fixed to English first.
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        // Temporary set-up files go to a folder of this test only.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("tmp")));
        // QDir::tempPath() follows TMPDIR on Unix, which lets steps() check where the files land
        // and boundedList() compare the whole folder before and after.
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
        m_fw512 = m_dir.filePath(QStringLiteral("QJ42fw.bin"));
        QFile f(m_fw512);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(512, 'f'));
        // Mode 7 opens what its groups name before any step: they are there.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("groups/fw")));
        for (const char *name : {"s.txt", "both.txt", "fw/QJ42.bin"}) {
            QFile g(m_dir.filePath(QStringLiteral("groups/") + QLatin1String(name)));
            QVERIFY(g.open(QIODevice::WriteOnly));
            g.write("BEGIN_OV_SETUP V1.1\r\nEND_OV_SETUP\r\n");
        }
    }
    void init()
    {
        Settings.DBAutoUpdate = 0;
        Settings.UseArchiveSetup = 1;
        Settings.ArchiveSetupFolder = QStringLiteral("/arch");
        Settings.HostIP = QStringLiteral("10.0.0.254");
        mAutoConf::InitQJCodes();
        // Mode 7's groups: device 1 set-up only (with its own values),
        // device 2 nothing, device 3 firmware only, device 4 both, device 5 none.
        const QString d = m_dir.filePath(QStringLiteral("groups"));
        // With no environment file named, the groups below are the whole configuration.
        mAutoConf::AutoConfEnvFile.clear();
        mAutoConf::AutoConfGroups = {
            autoGroup("SetupOnly", "4447K8200001,one,10.1.1.1,255.0.0.0,10.1.1.254", d + "/s.txt", ""),
            autoGroup("FwOnly", "4447K8200003", "", d + "/fw/%QJ%.bin"),
            autoGroup("Both", "4447K8200004", d + "/both.txt", d + "/fw/QJ42.bin"),
            autoGroup("Neither", "4447K8200005", "", ""),
        };
    }

    void steps_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("count");
        // steps() matches whole words, so noarchive and noarchivefolder are separate options and
        // neither sets the other.
        QTest::addColumn<QString>("options"); // c1 c2 qj native dbupdate noarchive
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("tftp");

        QTest::newRow("0 reboot, resource, don't wait") << 0 << 1 << "c1 res3" << QStringList{"0#1 res=3 pw=pw dontwait"} << false;
        QTest::newRow("0 reboot, two devices") << 0 << 2 << "" << QStringList{"0#1 pw=pw", "0#2 pw=pw"} << false;
        QTest::newRow("1 version, no file") << 1 << 2 << "nopw" << QStringList{"1#1", "1#2"} << false;
        // Several devices cannot share one output file: /o/i.txt becomes i0001.txt and i0002.txt.
        QTest::newRow("1 version, files") << 1 << 2 << "nopw c1"
                                          << QStringList{"1#1 F=/o/i0001.txt", "1#2 F=/o/i0002.txt"} << false;
        // The archive file is named after the MAC with dashes in place of colons.
        QTest::newRow("2 set-up to the archive") << 2 << 1 << "c2"
                                                 << QStringList{"2#1 F=/arch/02-5E-71-0B-00-01.txt full pw=pw"} << false;
        QTest::newRow("2 set-up, archive off") << 2 << 1 << "noarchive" << QStringList{"2#1 pw=pw"} << false;
        QTest::newRow("2 set-up to a file") << 2 << 1 << "c1" << QStringList{"2#1 F=/o/i.txt pw=pw"} << false;
        // Each device is finished, reboot included, before the next one starts; the reboots are
        // not gathered at the end.
        QTest::newRow("3 send, reboot") << 3 << 2 << "c1"
                                        << QStringList{"3#1 F=/s.txt pw=pw", "0#0 pw=pw", "3#2 F=/s.txt pw=pw", "0#0 pw=pw"}
                                        << false;
        QTest::newRow("3 send, forced name, no reboot wait")
            << 3 << 1 << "c1 force" << QStringList{"3#1 F=/s.txt pw=pw ip=10.9.9.9 name=n1 mask=255.0.0.0 router=10.9.9.1",
                                                   "0#0 pw=pw ip=n110.9.9.9"} << false;
        QTest::newRow("3 send, no reboot") << 3 << 1 << "" << QStringList{"3#1 F=/s.txt pw=pw"} << false;
        // Devices with net sessions (fourth byte 0B) are archived with the short set-up.
        QTest::newRow("4 preserve, native, %QJ%, update, two devices")
            << 4 << 2 << "c1 c2 qj dbupdate"
            << QStringList{"1#1", "2#0 F=/arch/02-5E-71-0B-00-01.txt pw=pw arch",
                           "4#0 F=ORVAORVAORVA P=/fw/%QJ%.bin srv=10.0.0.254 pw=pw native",
                           "3#0 F=/arch/02-5E-71-0B-00-01.txt pw=pw", "0#0 pw=pw", "1#0",
                           "1#2", "2#0 F=/arch/02-5E-71-0B-00-02.txt pw=pw arch",
                           "4#0 F=ORVAORVAORVA P=/fw/%QJ%.bin srv=10.0.0.254 pw=pw native",
                           "3#0 F=/arch/02-5E-71-0B-00-02.txt pw=pw", "0#0 pw=pw", "1#0"}
            << true;
        // A plain download has the file path in both F and P and passes the router on. In a native
        // one F is a fixed text, only P holds the path, and the console's TFTP server is needed.
        QTest::newRow("4 plain download") << 4 << 1 << "plainfw"
                                           << QStringList{"4#1 F=/fw/QJ42.bin P=/fw/QJ42.bin srv=10.0.0.254 rt=10.0.0.1 pw=pw"} << false;
        QTest::newRow("4 native, checked file") << 4 << 1 << "c2 fw512"
                                                << QStringList{"4#1 F=ORVAORVAORVA P=FW512 srv=10.0.0.254 pw=pw native"}
                                                << true;
        // The set-up is read into a temporary file and sent back from the same one after the
        // firmware, so that file has to outlive the build. The firmware name is fixed here, so no
        // version step comes first as it does for %QJ%.
        QTest::newRow("4 preserve, archive off: temporary file")
            << 4 << 1 << "c1 plainfw noarchive"
            << QStringList{"2#1 F=TMP pw=pw arch", "4#0 F=/fw/QJ42.bin P=/fw/QJ42.bin srv=10.0.0.254 rt=10.0.0.1 pw=pw",
                           "3#0 F=TMP pw=pw", "0#0 pw=pw"} << false;
        QTest::newRow("5 factory") << 5 << 2 << ""
                                   << QStringList{"5#1 pw=pw", "0#0 pw=pw nowait", "5#2 pw=pw", "0#0 pw=pw nowait"} << false;
        // Numbers count the devices that get steps, not their place in the list: devices 2 and 5
        // get none, so device 3 becomes #2 and device 4 #3. Device 3 has no set-up of its own and
        // gets its archived one back, while device 4 is sent the group's. Unlike in mode 4, the
        // version step of the database update comes right after the firmware, before the set-up.
        QTest::newRow("7 groups, unmatched skipped")
            << 7 << 5 << "dbupdate"
            << QStringList{"3#1 F=/s.txt pw=pw ip=10.1.1.1 name=one mask=255.0.0.0 router=10.1.1.254", "0#0 pw=pw nowait",
                           "1#2", "2#0 F=/arch/02-5E-71-0B-00-03.txt pw=pw arch",
                           "4#0 F=ORVAORVAORVA P=/fw/%QJ%.bin pw=pw native", "1#0",
                           "3#0 F=/arch/02-5E-71-0B-00-03.txt pw=pw", "0#0 pw=pw nowait",
                           "4#3 F=ORVAORVAORVA P=/fw/QJ42.bin pw=pw native", "1#0",
                           "3#0 F=/both.txt pw=pw", "0#0 pw=pw nowait"}
            << true;
        // Without dbupdate the version step after the firmware is gone, but the one at the start
        // stays, as this group's firmware name holds %QJ%.
        QTest::newRow("7 archive folder not set: temporary file")
            << 7 << 3 << "noarchivefolder"
            << QStringList{"3#1 F=/s.txt pw=pw ip=10.1.1.1 name=one mask=255.0.0.0 router=10.1.1.254", "0#0 pw=pw nowait",
                           "1#2", "2#0 F=TMP pw=pw arch", "4#0 F=ORVAORVAORVA P=/fw/%QJ%.bin pw=pw native",
                           "3#0 F=TMP pw=pw", "0#0 pw=pw nowait"}
            << true;
        // The steps name a placeholder instead of a file; the text itself travels in
        // EmptySetupText, which steps() checks.
        QTest::newRow("8 auto-configuration") << 8 << 2 << "c1"
                                              << QStringList{"3#1 F=OrvaEmptySetUp pw=pw", "3#2 F=OrvaEmptySetUp pw=pw"}
                                              << false;
        // The display time travels as the resource number and the text as the server: a timer of
        // 2.5 becomes res=2.
        QTest::newRow("9 message") << 9 << 2 << "nopw msg" << QStringList{"9#1 res=2 srv=Hello", "9#2 res=2 srv=Hello"} << false;
        QTest::newRow("11 shutdown") << 11 << 1 << "" << QStringList{"11#1 pw=pw"} << false;
    }
    void steps()
    {
        QFETCH(int, mode);
        QFETCH(int, count);
        QFETCH(QString, options);
        QFETCH(QStringList, expected);
        QFETCH(bool, tftp);
        // Skipping empty parts makes an empty option text an empty list.
        const QStringList o = options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Inputs in;
        in.Mode = mode;
        in.Check1 = o.contains("c1");
        in.Check2 = o.contains("c2");
        in.Password = o.contains("nopw") ? QString() : QStringLiteral("pw");
        if (o.contains("res3"))
            in.ResourceIndex = 3;
        if (mode == 1 || mode == 2)
            in.Text1 = count > 1 ? QStringLiteral("/o/i.txt") : QStringLiteral("/o/i.txt");
        if (mode == 3)
            in.Text1 = QStringLiteral("/s.txt");
        if (o.contains("force")) {
            in.Text2 = QStringLiteral("n1");
            in.Text3 = QStringLiteral("10.9.9.9");
            in.Text4 = QStringLiteral("255.0.0.0");
            in.Text5 = QStringLiteral("10.9.9.1");
        }
        if (mode == 4) {
            in.Text1 = o.contains("qj") ? QStringLiteral("/fw/%QJ%.bin")
                       : o.contains("fw512") ? m_fw512 : QStringLiteral("/fw/QJ42.bin");
            in.Text2 = Settings.HostIP;
            if (o.contains("plainfw"))
                in.Text3 = QStringLiteral("10.0.0.1");
        }
        if (mode == 8) {
            in.Text1 = QStringLiteral("10");
            in.Text2 = QStringLiteral("10.0.0.254");
            in.Text3 = QStringLiteral("80");
        }
        if (mode == 9) {
            in.Message = QStringLiteral("Hello");
            in.Timer = QStringLiteral("2.5");
        }
        // Changes the global settings for this row only, as init() sets them again before the
        // next.
        if (o.contains("dbupdate"))
            Settings.DBAutoUpdate = 1;
        if (o.contains("noarchive"))
            Settings.UseArchiveSetup = 0;
        if (o.contains("noarchivefolder"))
            Settings.ArchiveSetupFolder.clear();

        const Result r = Build(in, devices(count));
        QCOMPARE(r.error, Error::None);
        QStringList got = describe(r);
        // The test folder has a random name, so its paths are shortened to what the expected lists
        // can spell out.
        got.replaceInStrings(m_fw512, QStringLiteral("FW512"));
        if (mode == 7)
            got.replaceInStrings(m_dir.filePath(QStringLiteral("groups")), QString());
        // QCOMPARE on lists reports just the first difference, so the whole list is printed for
        // comparing by eye.
        if (got != expected) {
            qWarning().noquote() << "got:\n" << got.join(QLatin1Char('\n'));
        }
        QCOMPARE(got, expected);
        QCOMPARE(r.TftpNeeded, tftp);
        // Checked before RemoveTempFiles, while the files still exist: they lie in the test's
        // folder, and neither the group nor others may read them.
        for (const QString &t : r.TempFiles) {
            QVERIFY(t.startsWith(m_dir.path()));
            QVERIFY(QFile::exists(t));
            QCOMPARE(QFile(t).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        }
        RemoveTempFiles(r.TempFiles);
        for (const QString &t : r.TempFiles)
            QVERIFY(!QFile::exists(t));
        if (mode == 7)
            QCOMPARE(r.StatusLines.value(1), QStringLiteral("02:5E:71:0B:00:02 -> No group found."));
        if (mode == 7 && count == 5)
            QCOMPARE(r.StatusLines.value(4), QStringLiteral("02:5E:71:0B:00:05 -> Selected group: Neither"));
        if (mode == 8) {
            // Rebuilt from the same inputs that were set above for mode 8, so the comparison
            // covers how the text boxes map to the parameters.
            QCOMPARE(r.EmptySetupText, RunAllCmd::BuildAutoConfSetup(1, "10", 0, "10.0.0.254", "80"));
            QVERIFY(r.EmptySetupText.contains(QStringLiteral("term_autoconf_ip=10.0.0.254\r\n")));
        }
    }

    // Mode 7 opens each group's Setup and Firmware once, before any step, as
    // the environment file allows: where another account could change that
    // file, only what the group could read goes, and a file refused (or a
    // FIFO or terminal there, never opened) ends that device's pass with the
    // reason; the run reads the opens handed over.
    void groupFilesOpenedFirst_data()
    {
        QTest::addColumn<QString>("field"); // Setup, Firmware
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("refusal"); // empty: the device's steps are built
        // The same five cases run for both fields, since either one can name a file the group may
        // not have.
        for (const char *field : {"Setup", "Firmware"}) {
            QTest::addRow("%s, readable by all", field) << field << "readable" << "";
            QTest::addRow("%s, root-only file in a root-only folder", field) << field << "root-only" << "may not";
            QTest::addRow("%s, FIFO", field) << field << "fifo" << "a FIFO, not a regular file: it is not opened";
            QTest::addRow("%s, a pseudo-terminal", field) << field << "pty" << "a device, not a regular file: it is not opened";
            QTest::addRow("%s, missing", field) << field << "missing" << "This file doesn't exist";
        }
    }
    void groupFilesOpenedFirst()
    {
        QFETCH(QString, field);
        QFETCH(QString, plant);
        QFETCH(QString, refusal);
        if (::geteuid() != 0)
            QSKIP("needs root: root's own files are what the group must not get");
        // Outside this test's private temporary folder: the group may search the way.
        QTemporaryDir dir(QStringLiteral("/tmp/tst_jobbuild-groupfiles-XXXXXX"));
        // QTemporaryDir makes its folder for the owner alone. Left so, even the readable file
        // would be out of the group's reach and each case would be refused for the wrong reason.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // The environment file in a folder every account may write.
        const QString open = dir.filePath("open"), priv = dir.filePath("private");
        QVERIFY(QDir().mkdir(open) && QDir().mkdir(priv));
        // Set by chmod after the folder exists, because the umask would strip bits from a mode
        // given at creation.
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(priv).constData(), 0700) == 0);
        // The place of this file is what counts, not its content: it stays empty, and the groups
        // are set in memory below.
        mAutoConf::AutoConfEnvFile = open + "/AutoConfEnv.ini";
        QFile env(mAutoConf::AutoConfEnvFile);
        QVERIFY(env.open(QIODevice::WriteOnly));
        env.close();
        // Over 600 bytes, so the same content also passes the 512-byte minimum when it stands in
        // for the firmware.
        const QByteArray content = "BEGIN_OV_SETUP V1.1\r\nsecret=1\r\nEND_OV_SETUP\r\n" + QByteArray(600, 'x');
        // Reports success only if the full content was written out and the mode set; chmod makes
        // the mode exact whatever the umask is.
        const auto put = [&](const QString &path, mode_t mode) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(content) == content.size() && f.flush()
                   && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
        };
        const QString readable = dir.filePath("readable.txt");
        QVERIFY(put(readable, 0644));
        QString named = readable;
        // Stays -1 unless the pty case opens one, which tells the guard below whether there is
        // anything to close.
        int master = -1;
        if (plant == "root-only") {
            named = priv + "/file";
            QVERIFY(put(named, 0600));
        } else if (plant == "fifo") {
            named = dir.filePath("fifo");
            QVERIFY(::mkfifo(QFile::encodeName(named).constData(), 0666) == 0);
        } else if (plant == "pty") {
            // O_NOCTTY keeps the terminal from becoming the test's controlling one. The master has
            // to stay open while Build runs, or the slave's name would no longer lead to a
            // terminal.
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
            named = QString::fromLatin1(::ptsname(master));
        } else if (plant == "missing") {
            named = dir.filePath("nothing");
        }
        // A failing QVERIFY or QCOMPARE returns from the function at once, so the close hangs on
        // the scope and not on reaching the end.
        const auto closeMaster = qScopeGuard([&] {
            if (master >= 0)
                ::close(master);
        });
        // In the Firmware cases the set-up is the readable file, so a refusal can only come from
        // the firmware. In the Setup cases there is no firmware at all.
        mAutoConf::AutoConfGroups = {field == "Setup" ? autoGroup("G", "4447K8200001", named, "")
                                                      : autoGroup("G", "4447K8200001", readable, named)};
        Inputs in;
        in.Mode = 7;
        const Result r = Build(in, devices(1));
        QCOMPARE(r.error, Error::None);
        // Follows from the 0777 folder of the environment file: others could replace the file
        // there, so its names are opened as shared ones.
        QCOMPARE(r.Files.naming, vesk::sharedfile::Naming::Shared);
        if (refusal.isEmpty()) {
            QVERIFY(!r.Steps.empty());
            // The run reads these opens, from their first byte.
            for (const QString &path : {named, readable}) {
                const auto f = r.Files.find(path);
                QVERIFY2(f && f->isOpen(), qPrintable(path));
            }
            // A copy, because the result is const and open() needs an object it may change.
            RunAllCmd::RunFiles files = r.Files;
            // Asks for one byte more than was written, so extra data at the end would fail the
            // comparison too.
            QCOMPARE(files.open(named)->read(content.size() + 1), content);
        } else {
            // A refused group file is no error of the whole build: error stays None, the device
            // gets no steps, and the second status line gives its MAC, the file and the reason.
            QVERIFY(r.Steps.empty());
            QCOMPARE(r.StatusLines.size(), 2);
            QVERIFY2(r.StatusLines.at(1).startsWith("02:5E:71:0B:00:01 -> ") && r.StatusLines.at(1).contains(named)
                         && r.StatusLines.at(1).contains(refusal),
                     qPrintable(r.StatusLines.at(1)));
        }
        mAutoConf::AutoConfEnvFile.clear();
    }

    // Several output files: the name box keeps the placeholder afterwards.
    void outputNamesWrittenBack()
    {
        Inputs in;
        in.Mode = 6;
        in.Check1 = true;
        in.Text1 = QStringLiteral("/out/stat.txt");
        // Three devices get stat0001 to stat0003, while Text1After holds xxxx in place of the
        // number, so the next build can start from the same pattern.
        const Result r = Build(in, devices(3));
        QCOMPARE(r.Steps.back().FileName, QStringLiteral("/out/stat0003.txt"));
        QCOMPARE(r.Text1After, QStringLiteral("/out/statxxxx.txt"));
        // A single device needs no number, so both the file name and the box keep the text as
        // typed.
        const Result one = Build(in, devices(1));
        QCOMPARE(one.Steps.front().FileName, QStringLiteral("/out/stat.txt"));
        QCOMPARE(one.Text1After, QStringLiteral("/out/stat.txt"));
    }

    // The number takes four digits and replaces a lower-case xxxx if there is one; otherwise it
    // goes before the last dot of the file name, or at the end if there is no dot.
    void makeTargetFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("rewritten");
        QTest::newRow("extension") << "/out/info.txt" << 3 << 2 << "/out/info0002.txt" << "/out/infoxxxx.txt";
        // Only a dot after the last folder separator starts an extension; splitting at the one in
        // out.d would change the folder.
        QTest::newRow("dot only in the folder") << "/out.d/info" << 3 << 2 << "/out.d/info0002" << "/out.d/infoxxxx";
        QTest::newRow("placeholder given") << "abcxxxxdef.txt" << 3 << 2 << "abc0002def.txt" << "abcxxxxdef.txt";
        QTest::newRow("two dots") << "info.b.txt" << 3 << 2 << "info.b0002.txt" << "info.bxxxx.txt";
        // The backslash counts as a folder separator here too, although the test runs on Unix.
        QTest::newRow("backslash folder") << "C:\\out.d\\info" << 2 << 12 << "C:\\out.d\\info0012" << "C:\\out.d\\infoxxxx";
        QTest::newRow("one target unchanged") << "/out/info.txt" << 1 << 1 << "/out/info.txt" << "/out/info.txt";
        QTest::newRow("upper case XXXX is no placeholder") << "aXXXX.txt" << 2 << 1 << "aXXXX0001.txt" << "aXXXXxxxx.txt";
        QTest::newRow("number 1234") << "a.txt" << 2000 << 1234 << "a1234.txt" << "axxxx.txt";
    }
    void makeTargetFileName()
    {
        QFETCH(QString, name);
        QFETCH(int, count);
        QFETCH(int, number);
        QFETCH(QString, result);
        QFETCH(QString, rewritten);
        // The call rewrites its first argument, so name holds the pattern by the next line and the
        // result has to be compared first.
        QCOMPARE(MakeTargetFileName(name, count, number), result);
        QCOMPARE(name, rewritten);
    }

    void confirmation_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("asks");
        for (int m : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) {
            // A question is expected just for modes 0, 3, 4 and 7, and there only with more than
            // one device.
            const bool group = m == 0 || m == 3 || m == 4 || m == 7;
            QTest::addRow("mode %d, one", m) << m << 1 << false;
            QTest::addRow("mode %d, three", m) << m << 3 << group;
        }
    }
    void confirmation()
    {
        QFETCH(int, mode);
        QFETCH(int, count);
        QFETCH(bool, asks);
        QCOMPARE(NeedsConfirmation(mode, count), asks);
    }

    void refused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text1");
        QTest::addColumn<int>("bytes"); // firmware file size; -1 none, -2 a FIFO
        QTest::addColumn<QString>("timer");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("1 file ticked, no name") << 1 << "" << -1 << "" << int(Error::FileNameRequired) << "The filename is required";
        QTest::newRow("6 file ticked, no name") << 6 << "" << -1 << "" << int(Error::FileNameRequired) << "The filename is required";
        QTest::newRow("3 no set-up file") << 3 << "" << -1 << "" << int(Error::NoFile) << "";
        QTest::newRow("4 missing firmware") << 4 << "missing" << -1 << "" << int(Error::FileMissing) << "This file doesn't exist";
        QTest::newRow("4 empty firmware") << 4 << "fw" << 0 << "" << int(Error::FileEmpty) << "This file is empty";
        // With the next row this pins the limit: 511 bytes are refused, 512 accepted.
        QTest::newRow("4 511 bytes") << 4 << "fw" << 511 << "" << int(Error::FileTooShort) << "This file is too short";
        QTest::newRow("4 512 bytes") << 4 << "fw" << 512 << "" << int(Error::None) << "";
        // A FIFO at the firmware's name is refused at once, never waited on.
        QTest::newRow("4 FIFO as the firmware") << 4 << "fw.fifo" << -2 << "" << int(Error::FileMissing)
                                                << "This file doesn't exist";
        QTest::newRow("9 timer above 16 bits") << 9 << "" << -1 << "40000" << int(Error::TimerRange)
                                               << "The display time must lie between -32768 and 32767.";
        // Rounded before the range check: 32767.4 becomes 32767 and just fits.
        QTest::newRow("9 timer 32767.4") << 9 << "" << -1 << "32767.4" << int(Error::None) << "";
    }
    void refused()
    {
        QFETCH(int, mode);
        QFETCH(QString, text1);
        QFETCH(int, bytes);
        QFETCH(QString, timer);
        QFETCH(int, error);
        QFETCH(QString, message);
        Inputs in;
        in.Mode = mode;
        in.Check1 = true;
        // Needed for the mode 4 rows, where it has the firmware file looked at; steps() names a
        // missing /fw/QJ42.bin without this box and gets no error.
        in.Check2 = true;
        // An empty name has to stay empty; filePath() would turn it into the folder's path and the
        // missing-name rows would test something else.
        in.Text1 = text1.isEmpty() ? QString() : m_dir.filePath(text1);
        in.Timer = timer;
        in.Message = QStringLiteral("m");
        if (bytes >= 0) {
            QFile f(in.Text1);
            // The size rows share the name fw, so the file is cut to nothing before each new
            // length is written.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(bytes, 'x'));
        }
        if (bytes == -2) {
            // mkfifo fails if the name already exists, so a leftover is removed first.
            QFile::remove(in.Text1);
            QVERIFY(::mkfifo(QFile::encodeName(in.Text1).constData(), 0666) == 0);
        }
        const Result r = Build(in, devices(2));
        QCOMPARE(int(r.error), error);
        QCOMPARE(ErrorMessage(r.error), message);
        // A refusal must leave nothing behind: no steps to run and no temporary file that someone
        // would have to delete.
        if (error != int(Error::None)) {
            QVERIFY(r.Steps.empty());
            QVERIFY(r.TempFiles.isEmpty());
        }
    }

    // Too many reads already hang beside the window: a group's file and the
    // firmware's look are refused at once, and say so rather than naming a
    // read that did not end or a file that is not there.
    void refusedWhileReadsHang()
    {
        // Keeps the reads hanging until it leaves scope at the end of the test; the next line
        // makes sure the limit is really reached, as the refusals below depend on it.
        const vesk::test::HeldBeside held;
        QCOMPARE(vesk::besideThreads(), vesk::MaxBesideThreads);
        QObject window;
        vesk::WaitScope scope(&window);

        Inputs seven;
        seven.Mode = 7;
        const Result groupFile = Build(seven, devices(1));
        // In mode 7 the refusal concerns one device's file, so it goes to the status lines while
        // error stays None; in mode 4 below the single firmware file makes it an error of the
        // whole build.
        QCOMPARE(int(groupFile.error), int(Error::None));
        QVERIFY(groupFile.Steps.empty());
        QCOMPARE(groupFile.StatusLines.size(), 2);
        const QString line = groupFile.StatusLines.at(1);
        QVERIFY2(line.startsWith(QStringLiteral("02:5E:71:0B:00:01 -> ") + m_dir.filePath(QStringLiteral("groups/s.txt")))
                     && line.endsWith(QStringLiteral(": ") + vesk::refusedText()) && !vesk::refusedText().isEmpty(),
                 qPrintable(line));

        Inputs four;
        four.Mode = 4;
        four.Check2 = true; // the console's TFTP server serves it
        // A file that exists and is long enough, so the refusal can only come from the hanging
        // reads.
        four.Text1 = m_fw512;
        const Result firmware = Build(four, devices(1));
        QVERIFY(firmware.error != Error::None && firmware.error != Error::FileMissing);
        QCOMPARE(ErrorMessage(firmware.error), vesk::refusedText());
        QVERIFY(firmware.Steps.empty());
    }

    void messageTimer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        // A half goes to the even neighbour, so 2.5 gives 2 while 3.5 gives 4.
        QTest::newRow("2.5 -> 2") << "2.5" << 2;
        QTest::newRow("3.5 -> 4") << "3.5" << 4;
        QTest::newRow("no digits -> 0") << "abc" << 0;
        QTest::newRow("leading number") << "12 s" << 12;
        // The lowest value still accepted, as the range ends there.
        QTest::newRow("-32768") << "-32768" << -32768;
    }
    void messageTimer()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        // A value no row expects, so a call that succeeds without setting it is caught.
        int v = 99;
        QVERIFY(MessageTimer(text, v));
        QCOMPARE(v, value);
    }

    // The list holds 1023 steps: a selection that needs more is refused
    // before anything is made, and no temporary file stays behind.
    void boundedList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("fits");
        QTest::newRow("170 devices x 6 steps = 1020") << 170 << true;
        QTest::newRow("171 devices x 6 steps = 1026") << 171 << false;
    }
    void boundedList()
    {
        QFETCH(int, count);
        QFETCH(bool, fits);
        // With this on, each device takes six steps: version, set-up read, firmware, set-up sent
        // back, reboot and version again. That makes 1020 steps for 170 devices and 1026 for 171,
        // on either side of the bound.
        Settings.DBAutoUpdate = 1;
        Settings.UseArchiveSetup = 0; // a temporary set-up file per device
        // Taken before Build and compared at the end, so a file left behind by the refused run
        // shows up even though the result does not list it.
        const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Files);
        Inputs in;
        in.Mode = 4;
        in.Check1 = true;
        in.Text1 = QStringLiteral("/fw/%QJ%.bin");
        const Result r = Build(in, devices(count));
        if (fits) {
            QCOMPARE(r.error, Error::None);
            QCOMPARE(int(r.Steps.size()), count * 6);
            QCOMPARE(int(r.TempFiles.size()), count);
            // Has to come before the final listing, which expects the folder as it was.
            RemoveTempFiles(r.TempFiles);
        } else {
            QCOMPARE(r.error, Error::TooManySteps);
            QVERIFY(r.Steps.empty());
            QVERIFY(ErrorMessage(r.error).endsWith(QStringLiteral(" 1023")));
        }
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), before);
    }

    // A set-up that must come back after the firmware but cannot be given a
    // file refuses the run: the firmware would otherwise go without it.
    void noTemporaryFile_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("4 preserve, archive off") << 4;
        QTest::newRow("7 firmware only, archive folder not set") << 7;
    }
    void noTemporaryFile()
    {
        // The device count of three matters for mode 7: device 3 is the one whose group has
        // firmware but no set-up, so it is the one that needs the temporary file.
        QFETCH(int, mode);
        Settings.UseArchiveSetup = 0;
        Settings.ArchiveSetupFolder.clear();
        // Kept so that the later tests get their own folder back; init() does not set this
        // variable.
        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", "/proc"); // a folder no one can create files in
        Inputs in;
        in.Mode = mode;
        in.Check1 = true;
        in.Text1 = QStringLiteral("/fw/QJ42.bin");
        const Result r = Build(in, devices(3));
        // Fetched while TMPDIR still points to /proc, as the message names the temporary folder.
        const QString message = ErrorMessage(r.error);
        // Put back before the first check, because a failing QCOMPARE returns at once and would
        // leave /proc in place for the tests that follow.
        qputenv("TMPDIR", tmp);
        QCOMPARE(r.error, Error::NoTempFile);
        QVERIFY(r.Steps.empty());
        QCOMPARE(message, QStringLiteral("Can not open this file: /proc/"));
    }
};

QTEST_MAIN(TestJobBuild)
#include "tst_jobbuild.moc"
