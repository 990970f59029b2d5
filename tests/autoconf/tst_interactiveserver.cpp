// The console's interactive auto-configuration server against fake devices on
// loopback: the passes it runs, what it refuses, what it records in the
// inventory, the unmatched device's group and the listener's failure.
#include "AutoConfDevices.h"
#include "ConsoleSetup.h"
#include "InteractiveServer.h"
#include "LoopbackPort.h"
#include "NetNamespace.h"
#include "ProcessWaits.h"
#include "Inventory.h"
#include "Pump.h"
#include "RunnerFixture.h"
#include "Settings.h"
#include "mAutoConf.h"
#include "ServiceLog.h"
#include "mOrvaDevice.h"
#include "VeskGroup.h"
#include "HangGuard.h"
#include "MemberPty.h"
#include "PlantedName.h"
#include "OtherAccount.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <sys/un.h>
#include <sched.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using mAutoConf::AutoConfGroup;

namespace {

// A failed QVERIFY here leaves only this function: the test is marked as failed, but the caller
// carries on without the file. The destructor closes the file, so its bytes are written when the
// function returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

AutoConfGroup groupOf(const QString &name, int type, const QStringList &items = {})
{
    return vesk::test::autoConfGroup(name, type, items);
}

// Runs the server until `count` devices were served (or 20 s passed), with
// the devices connecting one after the other from a thread.
struct Bench {
    // The server's callbacks into its window. A test sets those it needs before run(), which
    // itself fills in Stopped.
    InteractiveServer::Window window;
    InteractiveServer::Options options;
    // The devices belong to the test and are not deleted here. They must outlive run(), and their
    // order is the order in which they connect.
    QList<FakeAutoConfDevice *> devices;
    int served = 0;
    bool stopped = false;
    int newGroupCalls = 0;
    // Called on each turn of the server's pump, in the thread that runs ListenConnections(). A
    // test uses it to act while the server is waiting.
    std::function<void()> onPump;

    // Returns the whole text of the status box once the server has stopped and the devices' thread
    // has ended, so a test may then read what each device recorded without a lock.
    QString run()
    {
        options.IdleMs = 20;
        options.SecondMs = 300;
        // A free port: the default, 80, may be another test's at the same time.
        options.Port = 0;
        // New devices are added under this key; inventoryRecord() checks that they land there.
        options.ParentKey = Inventory::RootKey;
        window.Stopped = [this] { stopped = true; };
        vesk::test::BootingDevices devs(devices);
        // The callbacks in options need the server, but the server is built from options. They
        // capture this pointer by reference, and it is filled in right after the construction and
        // before anything can call them.
        InteractiveServer *srv = nullptr;
        // With port 0 the system picks the port, so its number is known only once the server
        // listens. Starting the devices from here also keeps them from connecting too early.
        options.OnListening = [&](int port) { devs.start(quint16(port)); };
        // Counts the connections served, refused ones included, and asks for the stop after the
        // last device. Without it the server would go on listening until the time limit.
        options.OnServed = [&] {
            if (++served >= devices.size())
                srv->RequestStop();
        };
        InteractiveServer server(window, options);
        srv = &server;
        QElapsedTimer t;
        t.start();
        // The pump is the only way in while ListenConnections() holds this thread. It also carries
        // the limit: after 20 s a server that never served its devices is told to stop, and the
        // test fails on its checks instead of hanging.
        vesk::setPump([&] {
            if (onPump)
                onPump();
            if (t.elapsed() > 20000)
                srv->RequestStop();
        });
        // Returns only after a stop was asked for or the listener failed.
        server.ListenConnections();
        // The pump is global and its function refers to locals of run(), so it has to go before
        // they do.
        vesk::setPump({});
        // Waits for the devices' thread before the caller looks at their records.
        devs.join();
        return server.run().StatusBox.Text();
    }
};

} // namespace

// Most tests here fill mAutoConf::AutoConfGroups, let Bench run the server against fake devices,
// then compare the commands the devices got, the status text and the inventory. Groups, settings
// and inventory are global to the process, which is why init() sets them anew before each test.
class TestInteractiveServer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Holds what privateVeskGroup() sets up. It is a member so that the folder lasts as long as
    // the tests that use the group.
    QTemporaryDir m_etc;
    // The value -1 means that the group could not be made; the tests that need it then skip.
    gid_t m_vesk = gid_t(-1);
    // The reason shown by those skips.
    QString m_noGroup;
    // Written once in initTestCase() and shared by the tests, which therefore must not change
    // these files.
    QString m_setup, m_firmware, m_logo;
    vesk::test::ProcessWaits waits;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_setup = path(QStringLiteral("site.txt"));
        writeFile(m_setup, "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.1.2.3\r\nEND_OV_SETUP\r\n");
        // The name matters: the pattern %QJ%.bin in the firmware tests has to find this file.
        m_firmware = path(QStringLiteral("QJ42.bin"));
        writeFile(m_firmware, QByteArray(40000, 'F'));
        m_logo = path(QStringLiteral("logo.jpg"));
        writeFile(m_logo, QByteArray(300, 'L'));
        QDir().mkpath(path(QStringLiteral("archive")));
        // Folders the group may search, for the files a group names.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        // Giving files to another group and keeping root's own files apart from it takes root.
        // Without it m_vesk stays at -1 and the other tests still run.
        if (::geteuid() == 0)
            m_vesk = vesk::test::privateVeskGroup(m_etc.path(), 47621, &m_noGroup);
        else
            m_noGroup = QStringLiteral("needs root: root's private files and the group");
    }

    void init()
    {
        waits.open();
        runnertest::setUpEnvironment();
        vesk::test::resetConsoleInventory();
        Settings.ArchiveSetupFolder = path(QStringLiteral("archive"));
        Settings.DBUseAlwaysIP = 0;
        // Every ping is answered at once with success, so no test depends on the network or waits
        // for a retry. The hook is a global default, set again for each test.
        RunAllCmd::defaultHooks().PingWithRetry = [](const QString &t, QString &display, bool, int, const vesk::CancelFn &) {
            display = t;
            return 0;
        };
        // An environment file or a group left by the test before would change which files may be
        // read and which group a device gets.
        mAutoConf::AutoConfGroups.clear();
        mAutoConf::AutoConfEnvFile.clear();
    }
    void cleanup() { waits.close(); }

    // Whoever runs the console, a file a group names in an environment file
    // another account could change goes to the device only where group vesk
    // could read it itself; one only root may read sends none of its bytes.
    void groupNamedFile_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("readable");
        // Each of the three fields a group can name a file in is tried twice, which gives six
        // rows. Only the readable ones may send the file.
        for (const char *f : {"LOGO", "Setup", "Firmware"}) {
            QTest::addRow("%s, root-only", f) << f << false;
            QTest::addRow("%s, readable by the group", f) << f << true;
        }
    }
    void groupNamedFile()
    {
        QFETCH(QString, field);
        QFETCH(bool, readable);
        if (m_vesk == gid_t(-1))
            QSKIP(qPrintable(m_noGroup));
        // The environment file in the group's folder, as the console keeps it.
        const QString shared = path(QStringLiteral("shared"));
        // The rows share m_dir, so the folder may exist already; mkpath() accepts that where
        // mkdir() would fail.
        QDir().mkpath(shared);
        QVERIFY(::chown(QFile::encodeName(shared).constData(), 0, m_vesk) == 0);
        // The leading 2 is the set-group-ID bit: files made in the folder get group vesk. The
        // folder is writable by the group, so a member can change the environment file and what it
        // names.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 02775) == 0);
        mAutoConf::AutoConfEnvFile = shared + QStringLiteral("/AutoConfEnv.ini");
        writeFile(mAutoConf::AutoConfEnvFile, "[Global]\r\nTcpPort=80\r\n");
        // The private case is closed twice, by a folder of mode 0700 and by a file of mode 0600
        // that belongs to root's group. The public case opens the file through group vesk alone,
        // with mode 0640.
        const QString folder = path(readable ? QStringLiteral("public") : QStringLiteral("private"));
        QDir().mkpath(folder);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), readable ? 0755 : 0700) == 0);
        const QString secret = folder + QStringLiteral("/secret.bin");
        // A text found nowhere else, so that its presence in a command proves that bytes of this
        // file were sent.
        const QByteArray marker = "SECRET-7f3e";
        // The file is a valid set-up with the marker as a value, so the Setup row can pass it on
        // like any other.
        writeFile(secret, "BEGIN_OV_SETUP V1.1\r\nterm_comment_string=" + marker + "\r\nEND_OV_SETUP\r\n"
                              + QByteArray(600, 'x'));
        QVERIFY(::chown(QFile::encodeName(secret).constData(), 0, readable ? m_vesk : 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), readable ? 0640 : 0600) == 0);
        AutoConfGroup g = groupOf(QStringLiteral("G"), mAutoConf::DefaultGroup);
        // When the logo or the firmware is under test the group still needs a set-up the group may
        // read; otherwise that refusal would hide the one looked for. It is made just below.
        g.Setup = field == QLatin1String("Setup") ? secret : path(QStringLiteral("public/site.txt"));
        if (field != QLatin1String("Setup")) {
            QDir().mkpath(path(QStringLiteral("public")));
            QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("public"))).constData(), 0755) == 0);
            writeFile(g.Setup, "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.1.2.3\r\nEND_OV_SETUP\r\n");
            QVERIFY(::chmod(QFile::encodeName(g.Setup).constData(), 0644) == 0);
        }
        if (field == QLatin1String("LOGO"))
            g.LOGO = secret;
        if (field == QLatin1String("Firmware"))
            g.Firmware = secret;
        mAutoConf::AutoConfGroups = {g};
        FakeAutoConfDevice d;
        // Request 1 asks for the firmware pass and 2 for the set-up pass, which includes the logo.
        d.request = field == QLatin1String("Firmware") ? 1 : 2;
        Bench b;
        b.devices = {&d};
        const QString status = b.run();
        bool sent = false;
        // A file's bytes may travel as text or as hex digits, so the marker is sought in both
        // forms. The raw command is put in lower case because toHex() gives lower case digits.
        for (const auto &c : d.commands)
            sent = sent || c.raw.contains(marker) || c.raw.toLower().contains(marker.toHex());
        // Covers both directions: the readable file must arrive and the root-only one must not.
        QVERIFY2(sent == readable, qPrintable(status));
        if (!readable)
            QVERIFY2(status.contains(secret + QStringLiteral(": group vesk may not")), qPrintable(status));
    }

    // A FIFO a group names as its logo: refused at once, and the set-up
    // still goes.
    void fifoAsLogo()
    {
        const QString fifo = path(QStringLiteral("logo.fifo"));
        // mkfifo() fails on an existing name, so a leftover has to go first.
        QFile::remove(fifo);
        // Opening a FIFO to read blocks until somebody opens it to write, and nobody does here. A
        // server that simply opened it would hang in this test.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
        AutoConfGroup g = groupOf(QStringLiteral("G"), mAutoConf::DefaultGroup);
        g.Setup = m_setup;
        g.LOGO = fifo;
        mAutoConf::AutoConfGroups = {g};
        FakeAutoConfDevice d;
        d.request = 2;
        Bench b;
        b.devices = {&d};
        const QString status = b.run();
        // The refused logo sends no ov_object, and the set-up goes out as if no logo had been
        // named.
        QCOMPARE(d.commandNames(), QStringList{QStringLiteral("setup_send")});
        QVERIFY2(status.contains(QStringLiteral("Can not open this file: ") + fifo), qPrintable(status));
        QVERIFY2(status.contains(fifo + QStringLiteral(": a FIFO, not a regular file")), qPrintable(status));
    }

    // What a member of the group can put where the server reads (the group's
    // set-up, firmware or logo in the group's folder, or the device's archive
    // entry): refused at once with the file and the reason in the status,
    // nothing of root's sent, and no controlling terminal taken by a console
    // that runs without one.
    void plantedNames_data()
    {
        QTest::addColumn<QString>("field"); // Setup, Firmware, LOGO, archive
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("words"); // in the status, after the file's name
        // Each kind of planted name comes with the words expected in the status. At the archive
        // name, a device or a private file can only be reached through a link, so the link itself
        // is what gets refused there.
        const struct {
            const char *plant;
            const char *words;
            const char *archiveWords; // at the archive name, a member's own entry
        } plants[] = {
            {"member's pseudo-terminal", "a device, not a regular file: it is not opened", "is a link"},
            {"FIFO", "a FIFO, not a regular file: it is not opened", "a FIFO, not a regular file: it is not opened"},
            {"socket", "a socket, not a regular file: it is not opened", "a socket, not a regular file: it is not opened"},
            {"/dev/null", "a device, not a regular file: it is not opened", "is a link"},
            {"link to /dev/zero", "a device, not a regular file: it is not opened", "is a link"},
            {"root-only file in a root-only folder", "group vesk may not", "is a link"},
            {"member's link to a root-only file", "is a link", "is a link"},
        };
        // Four places times seven plants gives 28 rows. The third column picks the words that fit
        // the place.
        for (const char *f : {"Setup", "Firmware", "LOGO", "archive"})
            for (const auto &p : plants)
                QTest::addRow("%s, %s", f, p.plant)
                    << f << p.plant << (QLatin1String(f) == QLatin1String("archive") ? p.archiveWords : p.words);
    }
    void plantedNames()
    {
        QFETCH(QString, field);
        QFETCH(QString, plant);
        QFETCH(QString, words);
        if (m_vesk == gid_t(-1))
            QSKIP(qPrintable(m_noGroup));
        // The member's own user and group, different from root and from group vesk, so that what
        // is planted belongs to an ordinary account.
        constexpr uid_t kMember = 47622;
        constexpr gid_t kMemberGroup = 47623;
        // A fresh folder for each row, so that no plant of an earlier row is left at the same
        // name.
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // The group's folder (the environment file's, as the console keeps
        // it) and its archive folder; root's own folder with its secret.
        const QString group = dir.filePath(QStringLiteral("group"));
        const QString archiveFolder = group + QStringLiteral("/OrvaSetup");
        const QString privateFolder = dir.filePath(QStringLiteral("private"));
        // mkdir() makes one level only, so the group's folder must come before the archive folder
        // inside it.
        for (const QString &d : {group, archiveFolder, privateFolder})
            QVERIFY(QDir().mkdir(d));
        for (const QString &d : {group, archiveFolder}) {
            QVERIFY(::chown(QFile::encodeName(d).constData(), 0, m_vesk) == 0);
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 02775) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(privateFolder).constData(), 0700) == 0);
        const QByteArray marker = "SECRET-5c1d";
        const QString secret = privateFolder + QStringLiteral("/secret.bin");
        writeFile(secret, "BEGIN_OV_SETUP V1.1\r\nterm_comment_string=" + marker + "\r\nEND_OV_SETUP\r\n");
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0600) == 0);
        mAutoConf::AutoConfEnvFile = group + QStringLiteral("/AutoConfEnv.ini");
        writeFile(mAutoConf::AutoConfEnvFile, "[Global]\r\nTcpPort=80\r\n");
        QVERIFY(::chown(QFile::encodeName(mAutoConf::AutoConfEnvFile).constData(), 0, m_vesk) == 0);
        QVERIFY(::chmod(QFile::encodeName(mAutoConf::AutoConfEnvFile).constData(), 0640) == 0);
        // Replaces the folder init() chose, so that the archive lies where a member of the group
        // can write.
        Settings.ArchiveSetupFolder = archiveFolder;

        const bool archive = field == QLatin1String("archive");
        // A known device, added before the plant: a new device's archive
        // entry is removed as it is added.
        QVERIFY(!Inventory::instance()
                     .AddDevice(Inventory::RootKey, QStringLiteral("T1"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("02:5E:71:0B:00:2A"), QString(), QString())
                     .isEmpty());
        // The server builds the archive name itself from the MAC address, with dashes for colons,
        // so that plant must stand at exactly this name. The others can have any name, because the
        // group's field leads to them.
        const QString at = archive ? archiveFolder + QStringLiteral("/02-5E-71-0B-00-2A.txt")
                                   : group + QStringLiteral("/planted");
        vesk::test::PlantedName planted;
        QString named;
        // plant() returns an empty text on success and the reason otherwise. It also sets named,
        // the path that goes into the group's field and that the status line has to show.
        const QString planting = planted.plant(plant, at, archive, kMember, kMemberGroup, m_vesk, secret, named);
        QVERIFY2(planting.isEmpty(), qPrintable(planting));
        AutoConfGroup g = groupOf(QStringLiteral("G"), mAutoConf::DefaultGroup);
        // Just one field leads to the plant. For the archive rows Setup stays empty, so that the
        // server turns to the device's archived set-up; the firmware and logo rows get the good
        // set-up file.
        if (field == QLatin1String("Setup"))
            g.Setup = named;
        else if (!archive)
            g.Setup = m_setup;
        if (field == QLatin1String("Firmware"))
            g.Firmware = named;
        if (field == QLatin1String("LOGO"))
            g.LOGO = named;
        mAutoConf::AutoConfGroups = {g};

        // The server in a child that is a session leader without a
        // controlling terminal, so that an open that would take one does.
        const QByteArray what = "interactive server, " + field.toLatin1() + ", " + plant.toUtf8();
        // An open that blocks would hold up the whole run, so the row is given at most 240000 ms,
        // four minutes.
        const vesk::test::HangGuard guard(what.constData(), 240000);
        const QString out = vesk::test::inChild(
            [&] {
                FakeAutoConfDevice d;
                // The firmware is read only in the pass of request 1; the other three places are
                // reached with request 2.
                d.request = field == QLatin1String("Firmware") ? 1 : 2;
                Bench b;
                b.devices = {&d};
                const QString status = b.run();
                bool sent = false;
                for (const auto &c : d.commands)
                    sent = sent || c.raw.contains(marker) || c.raw.toLower().contains(marker.toHex());
                // The child can hand back only one string, so four fields are joined with the
                // character 1f: the terminal, whether the marker was sent, the commands and the
                // status. That character is used because the status has line breaks and the
                // commands have commas.
                return QString::number(vesk::test::controllingTerminal()) + u'\x1f' + (sent ? u'1' : u'0') + u'\x1f'
                       + d.commandNames().join(u',') + u'\x1f' + status;
            },
            [] { return ::setsid() < 0 ? QStringLiteral("-1\x1f?\x1f\x1fno session of its own") : QString(); });
        planted.pty.reset(); // the member hangs up: nothing of the child's heard it
        const QStringList parts = out.split(u'\x1f');
        // Checked before the fields are used, since a child that ended early gives fewer parts and
        // parts[3] would be out of range. If setsid() fails the child returns four parts too, with
        // -1 first, and the next check shows its words.
        QVERIFY2(parts.size() == 4, qPrintable(out));
        const QString &status = parts[3];
        QVERIFY2(parts[0] == QLatin1String("0"), qPrintable(QStringLiteral("controlling terminal ") + parts[0] + u'\n' + status));
        QVERIFY2(parts[1] == QLatin1String("0"), qPrintable(status));
        // The logo's refusal leaves the set-up to go; any other sends nothing.
        QCOMPARE(parts[2], field == QLatin1String("LOGO") ? QStringLiteral("setup_send") : QString());
        // One line names the file and says why.
        bool said = false;
        // Both the name and the reason have to stand in the same line; two separate lines would
        // not tell the reader which file was refused.
        for (const QString &line : status.split(QStringLiteral("\r\n")))
            said = said || (line.contains(named) && line.contains(words));
        QVERIFY2(said, qPrintable(status));
    }

    // Request 1 to a group with firmware and no set-up file: the device's
    // set-up is archived, then the firmware goes; its next request (2) gets
    // the archived set-up back. The password is never shown.
    void firmwarePassThenArchivedSetup()
    {
        AutoConfGroup g = groupOf(QStringLiteral("Firmware group"), mAutoConf::DefaultGroup);
        // A pattern, not a path: the status below has to show the file it was resolved to,
        // QJ42.bin.
        g.Firmware = path(QStringLiteral("%QJ%.bin"));
        mAutoConf::AutoConfGroups = {g};
        // Two objects with the same default MAC address play one device that comes back after the
        // firmware, this time with request 2.
        FakeAutoConfDevice first, second;
        first.request = 1;
        second.request = 2;
        Bench b;
        b.devices = {&first, &second};
        const QString status = b.run();
        // The order is what matters: the set-up has to be fetched before the firmware goes, or
        // there would be nothing to give back afterwards.
        QCOMPARE(first.commandNames(), QStringList({"setup_get", "ov_download"}));
        QVERIFY(first.commands.last().has(QStringLiteral("Firmware")));
        QCOMPARE(second.commandNames(), QStringList({"setup_send"}));
        // The group names no set-up file, so this address can only come from the set-up fetched in
        // the first connection.
        QVERIFY(second.commands.first().param(QStringLiteral("Setup")).contains(QLatin1String("10.0.0.9")));
        QVERIFY(QFile::exists(path(QStringLiteral("archive/02-5E-71-0B-00-2A.txt"))));
        QVERIFY(status.contains(QStringLiteral("Selected group: Firmware group")));
        QVERIFY(status.contains(QStringLiteral("Firmware File: ") + m_firmware));
        QVERIFY(status.contains(QStringLiteral("Listening on 127.0.0.1:")));
        QVERIFY(status.contains(QStringLiteral("==== Connection from 127.0.0.1 ====")));
        QVERIFY(status.contains(QStringLiteral("MAC Address: 02:5E:71:0B:00:2A")));
        // The status is shown on the console's window, so the group's password must not stand in
        // it, not even as part of a command.
        QVERIFY(!status.contains(vesk::test::GroupPassword));
        QVERIFY(status.endsWith(QStringLiteral(" \r\nService stopped")));
        QVERIFY(b.stopped);
    }

    // On a full disk the device's archived set-up stays whole, and the
    // status says why it was not replaced.
    void archiveKeptOnFullDisk()
    {
        const QString archive = path(QStringLiteral("full"));
        // The mount below needs an existing folder to stand on.
        QVERIFY(QDir().mkpath(archive));
        // The test gets a mount namespace of its own, and the mounts are made private first, so
        // the 64k tmpfs does not reach the rest of the system. The order counts: with shared
        // propagation the new mount would show outside. The process stays in this namespace for
        // the tests that follow.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(archive).constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            QSKIP("no mount namespace of the test's own (needs root)");
        // Unmounts on every way out, a failed check included, so that m_dir can be removed later.
        // MNT_DETACH works even while a file there is still open.
        struct Unmount {
            QString path;
            ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
        } unmount{archive};
        Settings.ArchiveSetupFolder = archive;
        // A known device: a new one's archive would be removed.
        QVERIFY(!Inventory::instance()
                     .AddDevice(Inventory::RootKey, QStringLiteral("T1"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("02:5E:71:0B:00:2A"), QString(), QString())
                     .isEmpty());
        const QString archived = archive + QStringLiteral("/02-5E-71-0B-00-2A.txt");
        // Differs from anything the device sends, so reading it back proves that the entry was
        // left alone.
        const QByteArray old = "BEGIN_OV_SETUP V1.1\r\nold=1\r\nEND_OV_SETUP\r\n";
        writeFile(archived, old);
        // Two pages left free: the new set-up fits in part only.
        writeFile(archive + QStringLiteral("/filler"), QByteArray(52 * 1024, 'z'));
        AutoConfGroup g = groupOf(QStringLiteral("Firmware group"), mAutoConf::DefaultGroup);
        g.Firmware = path(QStringLiteral("%QJ%.bin"));
        mAutoConf::AutoConfGroups = {g};
        FakeAutoConfDevice d;
        d.request = 1;
        QString big = QStringLiteral("BEGIN_OV_SETUP V1.1<BR>");
        // Each line has 28 characters before its line end, so 1000 lines are at least 28000 bytes
        // against the 8 KiB left. The write therefore starts and then fails partway.
        for (int i = 0; i < 1000; ++i)
            big += QStringLiteral("key%1=%2<BR>").arg(i, 4, 10, QLatin1Char('0')).arg(QString(20, u'v'));
        big += QStringLiteral("END_OV_SETUP<BR>");
        d.setupGetOutput = big;
        Bench b;
        b.devices = {&d};
        const QString status = b.run();
        // value(0) gives an empty string if no command came, where first() would be invalid on an
        // empty list.
        QCOMPARE(d.commandNames().value(0), QStringLiteral("setup_get"));
        QFile f(archived);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(QDir(archive).entryList(QDir::Files | QDir::Hidden).join(u' ') + status));
        // Writing in place would have emptied or cut the file before the disk filled up, so the
        // old bytes survive only if the new ones are first written elsewhere.
        QCOMPARE(f.readAll(), old);
        // Hidden files are listed too, so a partly written temporary file left behind would fail
        // here.
        QCOMPARE(QDir(archive).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("02-5E-71-0B-00-2A.txt"), QStringLiteral("filler")}));
        QVERIFY2(status.contains(QStringLiteral("Can't write ") + archived + QStringLiteral(" (")
                                 + QStringLiteral("No space left on device): the file was not replaced")),
                 qPrintable(status));
    }

    // The set-up pass: a logo first when it can be read, its error line
    // otherwise; then the set-up with the serial list's per-device values.
    void setupPass_data()
    {
        // The columns are the logo's file name, the commands expected in their order, and a text
        // the status must contain.
        QTest::addColumn<QString>("logo");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("line");
        QTest::newRow("logo") << "logo.jpg" << QStringList{"ov_object", "setup_send"} << "Value(s): ";
        QTest::newRow("missing logo") << "none.jpg" << QStringList{"setup_send"} << "Can not open this file: ";
        QTest::newRow("no logo") << "" << QStringList{"setup_send"} << "Set-Up File: ";
    }
    void setupPass()
    {
        QFETCH(QString, logo);
        QFETCH(QStringList, commands);
        QFETCH(QString, line);
        // A serial list finds its entry by the serial number, so the number is first worked out
        // from the fake device's MAC address.
        QString serial;
        QVERIFY(mOrvaDevice::MacToSerial(QStringLiteral("02:5E:71:0B:00:2A"), serial, true));
        // The entry starts with the serial number; the values after the commas are the device's
        // own and go into its set-up. The name and the address are looked for below.
        AutoConfGroup g = groupOf(QStringLiteral("List"), mAutoConf::SerialList,
                                {serial + QStringLiteral(",dev7,10.9.8.7,255.255.0.0,10.9.0.1")});
        g.Setup = m_setup;
        g.Firmware = m_firmware; // request 2: no firmware pass
        g.LOGO = logo.isEmpty() ? QString() : path(logo);
        // Makes the server add term_autoconf_force=no to the set-up that is sent; m_setup has no
        // such line.
        g.ResetAutoConf = 1;
        mAutoConf::AutoConfGroups = {g};
        FakeAutoConfDevice d;
        d.request = 2;
        Bench b;
        b.devices = {&d};
        const QString status = b.run();
        QCOMPARE(d.commandNames(), commands);
        QVERIFY2(status.contains(line), qPrintable(status));
        // The set-up is the last command in each row, after the logo where there is one.
        const QString setup = d.commands.last().param(QStringLiteral("Setup"));
        QVERIFY(setup.contains(QLatin1String("10.9.8.7")));
        QVERIFY(setup.contains(QLatin1String("dev7")));
        QVERIFY(setup.contains(QLatin1String("term_autoconf_force=no")));
        if (commands.first() == QLatin1String("ov_object")) {
            const auto &o = d.commands.first();
            QCOMPARE(o.param(QStringLiteral("Action")), QStringLiteral("add"));
            QCOMPARE(o.param(QStringLiteral("Object")), QStringLiteral("2"));
            QCOMPARE(o.param(QStringLiteral("Clear")), QStringLiteral("Logo"));
        }
    }

    // Requests that are refused: nothing is sent to the device and the
    // reason stands before "Operation aborted.".
    void refused_data()
    {
        // A row gives either a whole raw request or a MAC address for the fake device, or neither,
        // and says whether the device ends up in the inventory in spite of the refusal.
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<int>("groupType");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("no SenderInfo")
            << QByteArray("POST / HTTP/1.1\r\n\r\n<OrvaAdmin><Command><CmdName>ov_autoconf</CmdName></Command></OrvaAdmin>")
            << "" << 4 << "XML syntax error." << false;
        // A MAC address becomes part of the archive's file name, so text with path separators has
        // to be refused before any file is looked for.
        QTest::newRow("not a MAC") << QByteArray() << "../../etc/x" << 4 << "This is not a MAC address." << false;
        QTest::newRow("other command")
            << QByteArray("POST / HTTP/1.1\r\n\r\n<OrvaAdmin><Command><CmdName>ov_version</CmdName></Command>"
                          "<SenderInfo><MacAddress>02:5E:71:0B:00:2A</MacAddress></SenderInfo></OrvaAdmin>")
            << "" << 4 << "Not an autoconf command." << false;
        QTest::newRow("no group") << QByteArray() << "" << 5 << "No group found." << true;
        QTest::newRow("another maker's MAC") << QByteArray() << "00:1B:21:0B:00:2A" << 5 << "Not an Orva MAC address."
                                             << false;
        // The maker is checked even when a group would take the device, and also with lower case
        // digits.
        QTest::newRow("another maker's, matching group") << QByteArray() << "00:1b:21:0b:00:2a" << 4
                                                         << "Not an Orva MAC address." << false;
        QTest::newRow("too large") << QByteArray(70000, 'x') << "" << 4 << "The request is too large." << false;
        // The only row that gets as far as the set-up file. The device is in the inventory by
        // then, so a missing file does not undo the record.
        QTest::newRow("missing set-up") << QByteArray() << "" << 4 << "none.txt: This file doesn't exist" << true;
    }
    void refused()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, mac);
        QFETCH(int, groupType);
        QFETCH(QString, reason);
        QFETCH(bool, recorded);
        AutoConfGroup g = groupOf(QStringLiteral("G"), groupType, groupType == 5 ? QStringList{"10.99.0.0/16"} : QStringList{});
        // Names a file that does not exist in all the rows; those refused earlier never come to
        // it.
        g.Setup = path(QStringLiteral("none.txt"));
        g.LOGO = m_logo; // a logo is never sent without its set-up
        mAutoConf::AutoConfGroups = {g};
        FakeAutoConfDevice d;
        d.rawRequest = raw;
        // An empty column keeps the fake device's own address.
        if (!mac.isEmpty())
            d.mac = mac;
        Bench b;
        b.devices = {&d};
        const QString status = b.run();
        // The logo exists and could be sent, so this also shows that the set-up is checked before
        // the logo goes.
        QVERIFY(d.commands.isEmpty());
        // The reason and the closing line are matched as one text, so nothing may come between
        // them.
        QVERIFY2(status.contains(reason + QStringLiteral("\r\n==== Operation aborted. ====")), qPrintable(status));
        // The inventory is searched by a real address. Where the row has none, or has text that is
        // no MAC address, the fake device's default is looked up instead.
        const QString sent = ServiceLog::IsMacAddress(mac) ? mac : QStringLiteral("02:5E:71:0B:00:2A");
        QCOMPARE(!Inventory::instance().FindDeviceByMAC(sent).isEmpty(), recorded);
    }

    // What the inventory gets: a new device under the parent with the
    // request's name (FQDN first) and the default comment; a known device
    // keeps its name. Names that are no host names never become addresses.
    void inventoryRecord_data()
    {
        QTest::addColumn<QString>("fqdn");
        QTest::addColumn<int>("useAlwaysIP");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("comment");
        QTest::newRow("name, peer address") << "" << 0 << false << "T1" << "127.000.000.001" << "From auto-configuration";
        QTest::newRow("fqdn as address") << "t1.site.example" << 0 << false << "t1.site.example" << "t1.site.example"
                                         << "From auto-configuration";
        // The setting changes the address only; the name is still taken from the FQDN.
        QTest::newRow("always IP") << "t1.site.example" << 1 << false << "t1.site.example" << "127.000.000.001"
                                   << "From auto-configuration";
        // The semicolon and the line break make this no host name, so the request's plain name is
        // used and the peer's address is stored.
        QTest::newRow("fqdn that is no host name") << "a;b\nc" << 0 << false << "T1" << "127.000.000.001"
                                     << "From auto-configuration";
        QTest::newRow("known keeps name") << "" << 0 << true << "Old name" << "127.000.000.001" << "kept";
    }
    void inventoryRecord()
    {
        QFETCH(QString, fqdn);
        QFETCH(int, useAlwaysIP);
        QFETCH(bool, known);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, comment);
        Settings.DBUseAlwaysIP = useAlwaysIP;
        Inventory &inv = Inventory::instance();
        if (known)
            QVERIFY(!inv.AddDevice(Inventory::RootKey, QStringLiteral("Old name"), QStringLiteral("10.0.0.1"),
                                   QStringLiteral("02:5E:71:0B:00:2A"), QString(), QStringLiteral("kept"))
                         .isEmpty());
        // No group matches, which shows that a device is recorded whether or not there is anything
        // to send to it.
        mAutoConf::AutoConfGroups.clear();
        FakeAutoConfDevice d;
        d.fqdn = fqdn;
        Bench b;
        b.devices = {&d};
        b.run();
        const QString key = inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0B:00:2A"));
        QVERIFY(!key.isEmpty());
        QCOMPARE(inv.parentKey(key), Inventory::RootKey);
        QCOMPARE(inv.nodeText(key), name);
        // The record is reached through the number inside the key; the reference points into the
        // inventory, so it is used before anything else changes there.
        const DeviceRecord &r = inv.slot(Inventory::KeyNumber(key));
        QCOMPARE(r.IPAddress, address);
        QCOMPARE(r.Comment, comment);
    }

    // An unmatched device with the prompt option: the new-device dialog is
    // asked for and nothing is sent; while the dialog is open no device is
    // taken; its group fits the device's next request.
    void unmatchedDeviceGetsItsGroupNextTime()
    {
        mAutoConf::AutoConfGroups.clear();
        FakeAutoConfDevice first, second;
        // Both objects have the same MAC address, so the second stands for the same device asking
        // again, now for its set-up.
        second.request = 2;
        Bench b;
        b.devices = {&first, &second};
        bool dialogOpen = false;
        QElapsedTimer openFor;
        // Stays at -1 if the dialog is never closed, and the check at the end tells that apart
        // from a real time.
        qint64 closedAtMs = -1;
        QString askedMac;
        b.window.PromptNotListed = [] { return true; };
        // While this returns false the server must leave a waiting device alone; otherwise the
        // second connection would be handled before its group exists.
        b.window.TakesInput = [&] { return !dialogOpen; };
        // Returns at once like a dialog that does not block. The flag stands for the open window,
        // and the pump function below closes it.
        b.window.NewGroup = [&](const QString &mac, const QString &) {
            askedMac = mac;
            dialogOpen = true;
            openFor.start();
            return true;
        };
        // After 800 ms it does what the user would: it adds a group for the asked serial number
        // with a set-up file and empty values, then closes the dialog. It runs on the server's
        // thread, so the list needs no lock.
        b.onPump = [&] {
            if (dialogOpen && openFor.elapsed() > 800) {
                QString serial;
                mOrvaDevice::MacToSerial(askedMac, serial, true);
                AutoConfGroup g = groupOf(serial, mAutoConf::SerialList, {serial + QStringLiteral(",,,,")});
                g.Setup = m_setup;
                mAutoConf::AutoConfGroups.push_back(g);
                dialogOpen = false;
                // Taken from the fake device's clock, so that it can be compared with
                // firstCommandAtMs.
                closedAtMs = FakeAutoConfDevice::nowMs();
            }
        };
        const QString status = b.run();
        QCOMPARE(askedMac, QStringLiteral("02:5E:71:0B:00:2A"));
        QVERIFY(first.commands.isEmpty());
        QVERIFY(first.closedByService);
        QCOMPARE(second.commandNames(), QStringList({"setup_send"}));
        // The second device may connect while the dialog is open, but its first command must not
        // come before the dialog was closed.
        QVERIFY(closedAtMs > 0 && second.firstCommandAtMs >= closedAtMs);
        // A device that got the dialog is not reported as a refused one.
        QVERIFY(!status.contains(QStringLiteral("Operation aborted.")));
    }

    // A MAC that gives no serial number opens no dialog: a line says why.
    void unmatchedWithoutSerial()
    {
        mAutoConf::AutoConfGroups.clear();
        FakeAutoConfDevice d;
        d.mac = QStringLiteral("02:5E:71:F0:44:55"); // the maker's, of no known model
        Bench b;
        b.devices = {&d};
        b.window.PromptNotListed = [] { return true; };
        // Counts the call and returns true, as if a dialog had been opened. The count must stay at
        // 0.
        b.window.NewGroup = [&](const QString &, const QString &) { return ++b.newGroupCalls, true; };
        const QString status = b.run();
        QCOMPARE(b.newGroupCalls, 0);
        QVERIFY(status.contains(QStringLiteral("No serial number for this MAC address")));
    }

    // A port taken by another socket: the bind line, and the server stops.
    void portInUse()
    {
        // Holds its port until the test ends, so the bind below is certain to meet it.
        const vesk::test::TakenLoopbackPort other;
        QVERIFY(other.port() != 0);
        const int port = other.port();
        bool stopped = false;
        InteractiveServer::Window w;
        w.Stopped = [&] { stopped = true; };
        InteractiveServer::Options o;
        o.HostIP = QStringLiteral("127.0.0.1");
        o.Port = port;
        // Built without Bench: no connection is ever accepted, so there is no device to wait for
        // and no pump to end the loop. ListenConnections() has to come back by itself.
        InteractiveServer s(w, o);
        s.ListenConnections();
        // The window must be told that the service stopped even though it never started to listen.
        QVERIFY(stopped);
        QVERIFY(s.run().StatusBox.Text().startsWith(
            QStringLiteral("ERR: Can not bind 127.0.0.1:%1 (Err: %2)").arg(port).arg(EADDRINUSE)));
    }

    // Port 80 refused to an account without the right to bind it: the bind
    // line as it stands, then a line that names the missing right.
    void privilegedPortNamesTheRight()
    {
        // Ports from this number up are open to everybody. Where the file cannot be read the
        // kernel's usual 1024 is taken, and with a value of 80 or less the refusal could not be
        // provoked.
        QFile start(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        if ((start.open(QIODevice::ReadOnly) ? start.readAll().trimmed().toInt() : 1024) <= 80)
            QSKIP("this system lets everybody bind port 80");
        // Only a privileged process can start a child with a capability taken away; an ordinary
        // account skips.
        if (::geteuid() != 0)
            QSKIP("needs root, to run a child without cap_net_bind_service");
        // Runs this same program again with the one slot below and without the capability. The
        // child's exit code is 0 only if its checks passed.
        QCOMPARE(vesk::test::runSelfWithout(QStringLiteral("net_bind_service"), QStringLiteral("childPrivilegedPort")), 0);
    }
    // A slot of its own because the child is started by slot name. In the normal run Qt calls it
    // too, and there it skips.
    void childPrivilegedPort()
    {
        if (!vesk::test::isChildRun())
            QSKIP("runs in the child of privilegedPortNamesTheRight");
        bool stopped = false;
        InteractiveServer::Window w;
        w.Stopped = [&] { stopped = true; };
        InteractiveServer::Options o;
        o.HostIP = QStringLiteral("127.0.0.1");
        o.Port = 80;
        InteractiveServer s(w, o);
        s.ListenConnections();
        QVERIFY(stopped);
        const QStringList lines = s.run().StatusBox.Text().split(QStringLiteral("\r\n"));
        // Checked first, since the next lines read two entries of the list.
        QVERIFY(lines.size() >= 2);
        // EACCES, not EADDRINUSE as in portInUse(): the first line reports the error number, and
        // the second explains it with the port and the capability.
        QCOMPARE(lines.at(0), QStringLiteral("ERR: Can not bind 127.0.0.1:80 (Err: %1)").arg(EACCES));
        QVERIFY2(lines.at(1).contains(QStringLiteral("TCP port 80")) && lines.at(1).contains(QStringLiteral("cap_net_bind_service")),
                 qPrintable(lines.at(1)));
    }
};

// A core application without a GUI, so the program runs without a display.
QTEST_GUILESS_MAIN(TestInteractiveServer)
#include "tst_interactiveserver.moc"
