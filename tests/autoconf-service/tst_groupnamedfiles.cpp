// What a group names (a set-up, a firmware, a logo) and the archived set-ups
// of the shared folder, served by the real programs of both builds: where
// another account could have chosen the file, no byte of a file the group
// could not read itself reaches a device, and the log names the refusal;
// the same file readable by the group is sent, and with an environment file
// and folders root's alone root's own file is sent. A FIFO a group names
// stops no other device and no stop. The instance lock is out of every
// other account's reach, and one data folder, however it is named, runs one
// service.
#include "FakeAutoConfDevice.h"
#include "HangGuard.h"
#include "MemberLease.h"
#include "MemberPty.h"
#include "PlantedName.h"
#include "NetNamespace.h"
#include "OtherAccount.h"
#include "ProcessSignal.h"
#include "ServiceHost.h"
#include "SettingsFile.h"
#include "TestFiles.h"
#include "VeskGroup.h"
#include "LoopbackPort.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using vesk::test::readFile;
using vesk::test::writeFile;

constexpr gid_t kVeskWanted = 47521;
constexpr uid_t kMember = 47522;
constexpr gid_t kMemberGroup = 47523;
const QByteArray kSecret = "TOPSECRET-0f1e2d";
const QByteArray kContent = "BEGIN_OV_SETUP V1.1\r\nterm_comment_string=" + kSecret + "\r\nEND_OV_SETUP\r\n";
const QString kMac = QStringLiteral("02:5E:71:0B:00:2A");
const QString kArchiveName = QStringLiteral("02-5E-71-0B-00-2A.txt");

bool setOwner(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::lchown(p.constData(), uid, gid) == 0 && ::chmod(p.constData(), mode) == 0;
}

bool makeFolder(const QString &path, gid_t gid, mode_t mode) { return QDir().mkpath(path) && setOwner(path, 0, gid, mode); }

// Whether any command the device received carries the secret, as text or
// as the hexadecimal digits of a PCDATA element.
bool received(const FakeAutoConfDevice &d)
{
    const QByteArray hex = kSecret.toHex();
    for (const auto &c : d.commands)
        if (c.raw.contains(kSecret) || c.raw.toLower().contains(hex))
            return true;
    return false;
}

} // namespace

class TestGroupNamedFiles : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QTemporaryDir m_etc;
    gid_t m_vesk = gid_t(-1);
    QString m_skip;
    QString m_log, m_trans, m_private, m_public, m_groupEnv, m_rootEnv, m_archive, m_rootArchive, m_readable;
    quint16 m_port = 0;

    void setText(const char *name, const QString &v) { QCOMPARE(vesk::settings::writeText(QString::fromLatin1(name), v), 0); }

    // A program of the build, ended (killed if it must be) when it goes out of scope.
    struct Program {
        QProcess p;
        ~Program()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished();
            }
        }
    };
    std::unique_ptr<Program> start(const QString &program,
                                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        auto s = std::make_unique<Program>();
        s->p.setProcessEnvironment(env);
        // As the service manager starts it: a session of its own, no
        // controlling terminal.
        s->p.setChildProcessModifier([] { ::setsid(); });
        s->p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList args = program == QLatin1String("VeskSrvAC") ? QStringList{QStringLiteral("--foreground")}
                                                                       : QStringList();
        s->p.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + u'/' + program, args);
        return s;
    }
    // The program's stop: SIGTERM, and its normal end.
    void stop(Program &s)
    {
        QVERIFY(signalProcess(s.p, SIGTERM));
        QVERIFY(s.p.waitForFinished(60000));
        QCOMPARE(s.p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(s.p.exitCode(), 0);
    }
    void environment(const QString &path, const QByteArray &global, const QByteArray &groups)
    {
        m_port = vesk::test::freeLoopbackPort();
        writeFile(path, "[Global]\r\nTcpPort=" + QByteArray::number(m_port) + "\r\n" + global + groups);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: root's private files, the group and another account");
        m_vesk = vesk::test::privateVeskGroup(m_etc.path(), kVeskWanted, &m_skip);
        if (m_vesk == gid_t(-1))
            QSKIP(qPrintable(m_skip));
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        qputenv("VESK_DATA_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        const QString settings = m_dir.filePath(QStringLiteral("settings"));
        QVERIFY(makeFolder(settings, 0, 0755));
        qputenv("VESK_SETTINGS", QFile::encodeName(settings + QStringLiteral("/Vesk V2.conf")));
        qputenv("VESK_USER_SETTINGS", QFile::encodeName(settings + QStringLiteral("/own.conf")));
        ServiceHost::SetEventSink([](ServiceHost::EventType, unsigned, const QString &) {});
        m_log = m_dir.filePath(QStringLiteral("AutoConfLog.txt"));
        m_trans = m_dir.filePath(QStringLiteral("Transaction.txt"));
        // Root's own folder, a folder every account reads, the group's data
        // folder (where the console's environment file lives) and root's own
        // environment folder; the group's archive folder and root's own.
        m_private = m_dir.filePath(QStringLiteral("private"));
        m_public = m_dir.filePath(QStringLiteral("public"));
        const QString group = m_dir.filePath(QStringLiteral("group"));
        const QString rootEnv = m_dir.filePath(QStringLiteral("rootenv"));
        m_archive = group + QStringLiteral("/OrvaSetup");
        m_rootArchive = rootEnv + QStringLiteral("/OrvaSetup");
        QVERIFY(makeFolder(m_private, 0, 0700));
        QVERIFY(makeFolder(m_public, 0, 0755));
        QVERIFY(makeFolder(group, m_vesk, 02775));
        QVERIFY(makeFolder(m_archive, m_vesk, 02775));
        QVERIFY(makeFolder(rootEnv, 0, 0700));
        QVERIFY(makeFolder(m_rootArchive, 0, 0700));
        m_groupEnv = group + QStringLiteral("/AutoConfEnv.ini");
        m_rootEnv = rootEnv + QStringLiteral("/AutoConfEnv.ini");
        m_readable = m_public + QStringLiteral("/readable.txt");
        writeFile(m_readable, "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=1.1.1.1\r\nEND_OV_SETUP\r\n");
        QVERIFY(setOwner(m_readable, 0, m_vesk, 0640));
        QFile::remove(vesk::settings::machineSettingsPath());
        setText("AutoConfLogFile", m_log);
        setText("HostIP", QStringLiteral("127.0.0.1"));
        setText("DBTransactionFile", m_trans);
        setText("AutoConfStopGraceSeconds", QStringLiteral("5"));
    }

    // Each file a group names, and an entry of the archive folder, with a
    // file only root may read, or one the group may read, under an
    // environment file the group may change or root's own.
    void namedFile_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("field");    // Setup, Firmware, LOGO, or the archive: link, second name, file
        QTest::addColumn<QString>("file");     // root-only, group-readable
        QTest::addColumn<bool>("groupsEnv");   // the environment file is the group's
        QTest::addColumn<bool>("sent");
        for (const char *program : {"VeskServ", "VeskSrvAC"}) {
            QStringList fields{QStringLiteral("Setup"), QStringLiteral("Firmware")};
            if (QLatin1String(program) == QLatin1String("VeskServ"))
                fields << QStringLiteral("LOGO"); // no logo in the legacy build
            for (const QString &f : fields) {
                QTest::addRow("%s, %s, root-only file, group's environment", program, qPrintable(f))
                    << program << f << "root-only" << true << false;
                QTest::addRow("%s, %s, group-readable file, group's environment", program, qPrintable(f))
                    << program << f << "group-readable" << true << true;
                QTest::addRow("%s, %s, root-only file, root's environment", program, qPrintable(f))
                    << program << f << "root-only" << false << true;
            }
            // The archive: root's settings name its folder, the group writes in it.
            QTest::addRow("%s, a member's link at the archive name", program)
                << program << "archive link" << "root-only" << true << false;
            QTest::addRow("%s, a second name of root's file at the archive name", program)
                << program << "archive second name" << "root-only" << true << false;
            QTest::addRow("%s, an archive root's alone", program)
                << program << "archive file" << "root-only" << false << true;
        }
    }
    void namedFile()
    {
        QFETCH(QString, program);
        QFETCH(QString, field);
        QFETCH(QString, file);
        QFETCH(bool, groupsEnv);
        QFETCH(bool, sent);
        QFile::remove(m_log);
        QFile::remove(m_trans);
        const QString secret = (file == QLatin1String("root-only") ? m_private : m_public) + QStringLiteral("/secret.bin");
        writeFile(secret, kContent);
        QVERIFY(file == QLatin1String("root-only") ? setOwner(secret, 0, 0, 0600) : setOwner(secret, 0, m_vesk, 0640));
        const QString env = groupsEnv ? m_groupEnv : m_rootEnv;
        const bool archive = field.startsWith(QLatin1String("archive"));
        const QString archiveFolder = groupsEnv ? m_archive : m_rootArchive;
        const QString archived = archiveFolder + u'/' + kArchiveName;
        QFile::remove(archived);
        setText("AutoConfFile", env);
        setText("ArchiveSetupFolder", archiveFolder);
        // An empty Setup keeps the device's own set-up (the archive).
        QByteArray group = "[Group0]\r\nName=All\r\nType=4\r\n";
        if (archive)
            group += "Setup=\r\n";
        int request = 2;
        if (field == QLatin1String("Setup")) {
            group += "Setup=" + QFile::encodeName(secret) + "\r\n";
        } else if (field == QLatin1String("Firmware")) {
            group += "Setup=" + QFile::encodeName(m_readable) + "\r\nFirmware=" + QFile::encodeName(secret) + "\r\n";
            request = 1;
        } else if (field == QLatin1String("LOGO")) {
            group += "Setup=" + QFile::encodeName(m_readable) + "\r\nLOGO=" + QFile::encodeName(secret) + "\r\n";
        } else if (field == QLatin1String("archive link")) {
            QVERIFY(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(archived).constData()) == 0);
            QVERIFY(::lchown(QFile::encodeName(archived).constData(), kMember, m_vesk) == 0);
        } else if (field == QLatin1String("archive second name")) {
            QVERIFY(::link(QFile::encodeName(secret).constData(), QFile::encodeName(archived).constData()) == 0);
        } else {
            writeFile(archived, kContent);
            QVERIFY(setOwner(archived, 0, 0, 0600));
        }
        environment(env, "NbGroup=1\r\nAnalyseFW=0\r\n", group);
        if (groupsEnv)
            QVERIFY(setOwner(env, 0, m_vesk, 0640));
        else
            QVERIFY(setOwner(env, 0, 0, 0600));

        const auto p = start(program);
        QVERIFY(p->p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains("Listening on"), 20000);
        FakeAutoConfDevice d;
        d.mac = kMac;
        d.request = request;
        // The legacy build listens only between devices.
        QVERIFY(QTest::qWaitFor([&] { return d.run(QStringLiteral("127.0.0.1"), m_port, 30000); }, 20000));
        stop(*p);
        const QByteArray log = readFile(m_log);
        QVERIFY2(received(d) == sent, log.constData());
        if (!sent) {
            // The refusal is in the log, with the file it refused.
            const QByteArray named = QFile::encodeName(archive ? archived : secret);
            QVERIFY2(log.contains(named) && (log.contains("group vesk may not") || log.contains("is a link")),
                     log.constData());
        }
        QFile::remove(archived);
        QFile::remove(secret);
    }

    // Whatever a member plants where a group's file or an archive entry is
    // named, each program serving a device of that group, started as the
    // service manager starts it: nothing is opened that is not a regular file
    // the group could read, so no terminal becomes the program's (it reads
    // as a session leader with none), nothing of root's reaches the device,
    // and the log says what was refused and why.
    void plantedNames_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("field"); // Setup, Firmware, LOGO, archive
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("words"); // in the log, after the file's name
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
            // The member's own file, with a lease it holds: refused at once,
            // never waited out.
            {"member's lease", "another program holds a lease on it: not opened",
             "another program holds a lease on it: not opened"},
        };
        for (const char *program : {"VeskServ", "VeskSrvAC"}) {
            QStringList fields{QStringLiteral("Setup"), QStringLiteral("Firmware"), QStringLiteral("archive")};
            if (QLatin1String(program) == QLatin1String("VeskServ"))
                fields << QStringLiteral("LOGO");
            for (const QString &f : fields)
                for (const auto &p : plants)
                    QTest::addRow("%s, %s, %s", program, qPrintable(f), p.plant)
                        << program << f << p.plant << (f == QLatin1String("archive") ? p.archiveWords : p.words);
        }
    }
    void plantedNames()
    {
        QFETCH(QString, program);
        QFETCH(QString, field);
        QFETCH(QString, plant);
        QFETCH(QString, words);
        QFile::remove(m_log);
        QFile::remove(m_trans);
        const QString group = m_dir.filePath(QStringLiteral("group"));
        const QString secret = m_private + QStringLiteral("/secret.bin");
        writeFile(secret, kContent);
        QVERIFY(setOwner(secret, 0, 0, 0600));
        const bool archive = field == QLatin1String("archive");
        const QString archived = m_archive + u'/' + kArchiveName;
        // Planted in the group's folder (or at the archive name) as the
        // member would; a device or a root-only file named directly.
        const QString at = archive ? archived : group + QStringLiteral("/planted");
        QFile::remove(at);
        vesk::test::PlantedName planted;
        QString named;
        const QString planting = planted.plant(plant, at, archive, kMember, kMemberGroup, m_vesk, secret, named);
        QVERIFY2(planting.isEmpty(), qPrintable(planting));
        setText("AutoConfFile", m_groupEnv);
        setText("ArchiveSetupFolder", m_archive);
        QByteArray groupText = "[Group0]\r\nName=All\r\nType=4\r\n";
        int request = 2;
        const QByteArray n = QFile::encodeName(named);
        if (archive)
            groupText += "Setup=\r\n";
        else if (field == QLatin1String("Setup"))
            groupText += "Setup=" + n + "\r\n";
        else if (field == QLatin1String("Firmware"))
            groupText += "Setup=" + QFile::encodeName(m_readable) + "\r\nFirmware=" + n + "\r\n";
        else
            groupText += "Setup=" + QFile::encodeName(m_readable) + "\r\nLOGO=" + n + "\r\n";
        if (field == QLatin1String("Firmware"))
            request = 1;
        environment(m_groupEnv, "NbGroup=1\r\nAnalyseFW=0\r\n", groupText);
        QVERIFY(setOwner(m_groupEnv, 0, m_vesk, 0640));

        const auto p = start(program);
        QVERIFY(p->p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains("Listening on"), 20000);
        FakeAutoConfDevice d;
        d.mac = kMac;
        d.request = request;
        QVERIFY(QTest::qWaitFor([&] { return d.run(QStringLiteral("127.0.0.1"), m_port, 30000); }, 20000));
        // The refusal is logged once the device's pass is over.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains(QFile::encodeName(named)), 20000);
        QCOMPARE(vesk::test::controllingTerminal(pid_t(p->p.processId())), 0);
        planted.pty.reset(); // the member hangs up: nothing of the program's hears it
        planted.lease.reset();
        stop(*p);
        const QByteArray log = readFile(m_log);
        QVERIFY2(!received(d), log.constData());
        QVERIFY2(log.contains(QFile::encodeName(named)) && log.contains(words.toLatin1()), log.constData());
        QFile::remove(at);
        QFile::remove(secret);
    }

    // A start whose settings or environment file cannot be read ends at
    // once and says what was refused and why: a missing /proc (no file is
    // opened again by its name), a lease the environment file's owner, a
    // member, holds on it (never waited out), each named as such, never
    // taken for a missing setting or file.
    void startRefused_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("words");
        for (const char *program : {"VeskServ", "VeskSrvAC"}) {
            QTest::addRow("%s, without /proc", program)
                << program << "no /proc" << "Can't read the settings: SETTINGS: /proc is not mounted";
            QTest::addRow("%s, a member's lease on the environment file", program)
                << program << "lease"
                << (QLatin1String(program) == QLatin1String("VeskServ")
                        ? "Can't read Auto-Configuration file: ENV: another program holds a lease on it: not opened"
                        : "Error parsing Environment file (ENV): ENV: another program holds a lease on it: not opened");
        }
    }
    void startRefused()
    {
        QFETCH(QString, program);
        QFETCH(QString, refusal);
        QFETCH(QString, words);
        QFile::remove(m_log);
        setText("AutoConfFile", m_groupEnv);
        setText("ArchiveSetupFolder", m_archive);
        environment(m_groupEnv, "NbGroup=0\r\n", {});
        QVERIFY(setOwner(m_groupEnv, 0, m_vesk, 0640));
        std::unique_ptr<vesk::test::MemberLease> lease;
        if (refusal == QLatin1String("lease")) {
            // The operator's console saved it last: the member owns it.
            QVERIFY(setOwner(m_groupEnv, kMember, m_vesk, 0640));
            lease = std::make_unique<vesk::test::MemberLease>(m_groupEnv, kMember, kMemberGroup);
            if (!lease->held())
                QSKIP(qPrintable(lease->why));
        }
        QProcess p;
        const bool noProc = refusal == QLatin1String("no /proc");
        p.setChildProcessModifier([noProc] {
            ::setsid();
            if (noProc
                && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::umount2("/proc", MNT_DETACH) != 0))
                ::_exit(99);
        });
        const vesk::test::HangGuard guard("a refused start", 240000);
        p.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + u'/' + program,
                program == QLatin1String("VeskSrvAC") ? QStringList{QStringLiteral("--foreground")} : QStringList());
        QVERIFY(p.waitForStarted());
        QVERIFY(p.waitForFinished(180000));
        if (p.exitCode() == 99)
            QSKIP("no mount namespace without /proc");
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.exitCode() != 0, qPrintable(err));
        words.replace(QStringLiteral("SETTINGS"), vesk::settings::machineSettingsPath())
            .replace(QStringLiteral("ENV"), m_groupEnv);
        QVERIFY2(err.contains(words), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("registry")), qPrintable(err));
        lease.reset();
        QVERIFY(setOwner(m_groupEnv, 0, m_vesk, 0640));
    }

    // A member's lease on the environment file meets a re-read: the device
    // that asked is refused (the current build) or served by the last good
    // groups (the legacy one), the log says why, and the service serves on.
    void reReadLeased_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("VeskServ") << QStringLiteral("VeskServ");
        QTest::newRow("VeskSrvAC") << QStringLiteral("VeskSrvAC");
    }
    void reReadLeased()
    {
        QFETCH(QString, program);
        QFile::remove(m_log);
        QFile::remove(m_trans);
        setText("AutoConfFile", m_groupEnv);
        setText("ArchiveSetupFolder", m_archive);
        const QByteArray group = "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + QFile::encodeName(m_readable) + "\r\n";
        environment(m_groupEnv, "NbGroup=1\r\nAutoReRead=1\r\nAnalyseFW=0\r\n", group);
        QVERIFY(setOwner(m_groupEnv, kMember, m_vesk, 0640));
        const auto p = start(program);
        QVERIFY(p->p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains("Listening on"), 20000);
        const auto device = [&](int n) {
            auto d = std::make_unique<FakeAutoConfDevice>();
            d->mac = QStringLiteral("02:5E:71:0B:00:%1").arg(n, 2, 10, QLatin1Char('0'));
            d->request = 2;
            const bool ran = QTest::qWaitFor([&] { return d->run(QStringLiteral("127.0.0.1"), m_port, 30000); }, 20000);
            return ran ? std::move(d) : nullptr;
        };
        // Changed since it was read (so it is read again), then leased.
        const QByteArray port = QByteArray::number(m_port);
        writeFile(m_groupEnv, "[Global]\r\nTcpPort=" + port + "\r\nNbGroup=1\r\nAutoReRead=1\r\nAnalyseFW=0\r\n" + group
                                  + "\r\n");
        QVERIFY(setOwner(m_groupEnv, kMember, m_vesk, 0640));
        auto lease = std::make_unique<vesk::test::MemberLease>(m_groupEnv, kMember, kMemberGroup);
        if (!lease->held())
            QSKIP(qPrintable(lease->why));
        const QByteArray words = QFile::encodeName(m_groupEnv) + ": another program holds a lease on it: not opened";
        {
            const vesk::test::HangGuard guard("a device beside a leased environment file", 240000);
            const auto d = device(1);
            QVERIFY(d);
            QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains(words) || program == QLatin1String("VeskSrvAC"), 20000);
            // The current build refuses the device; the legacy one serves it
            // by the groups it had.
            QCOMPARE(d->commandCount > 0, program == QLatin1String("VeskSrvAC"));
        }
        lease.reset();
        const auto again = device(2);
        QVERIFY(again);
        QVERIFY(again->commandCount > 0);
        stop(*p);
        const QByteArray log = readFile(m_log);
        if (program == QLatin1String("VeskServ"))
            QVERIFY2(log.contains(words), log.constData());
        else
            QVERIFY2(log.contains("Error re-reading Environment file: the last good groups stay in use"), log.constData());
        QVERIFY(setOwner(m_groupEnv, 0, m_vesk, 0640));
    }

    // A group names a FIFO (as its set-up; as its firmware with the check,
    // for two devices, as many as the lane has threads): ten devices of
    // another group are served all the same, and the stop ends the service.
    void fifoBesideGoodDevices_data()
    {
        QTest::addColumn<QByteArray>("fifoGroup");
        QTest::addColumn<int>("fifoDevices");
        QTest::addColumn<int>("request");
        QTest::newRow("FIFO as the set-up") << QByteArray("Setup=FIFO\r\n") << 1 << 2;
        QTest::newRow("FIFO as the firmware, checked") << QByteArray("Setup=FIFO\r\nFirmware=FIFO\r\n") << 2 << 1;
    }
    void fifoBesideGoodDevices()
    {
        QFETCH(QByteArray, fifoGroup);
        QFETCH(int, fifoDevices);
        QFETCH(int, request);
        QFile::remove(m_log);
        QFile::remove(m_trans);
        const QString fifo = m_dir.filePath(QStringLiteral("group/planted"));
        QFile::remove(fifo);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
        setText("AutoConfFile", m_groupEnv);
        setText("ArchiveSetupFolder", m_archive);
        // The FIFO's devices come from 127.0.9.x, the others from 127.0.10.x.
        environment(m_groupEnv, "NbGroup=2\r\nAnalyseFW=1\r\n",
                    "[Group0]\r\nName=Planted\r\nType=5\r\nNbItem=1\r\nItem0=127.0.9.0/24\r\n"
                        + fifoGroup.replace("FIFO", QFile::encodeName(fifo))
                        + "[Group1]\r\nName=Good\r\nType=4\r\nSetup=" + QFile::encodeName(m_readable) + "\r\n");
        QVERIFY(setOwner(m_groupEnv, 0, m_vesk, 0640));
        const auto p = start(QStringLiteral("VeskServ"));
        QVERIFY(p->p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains("Listening on"), 20000);
        std::vector<FakeAutoConfDevice> planted(static_cast<size_t>(fifoDevices));
        std::vector<FakeAutoConfDevice> good(10);
        std::vector<std::thread> threads;
        for (int i = 0; i < fifoDevices; ++i) {
            FakeAutoConfDevice &d = planted[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.9.%1").arg(i + 1);
            d.mac = QStringLiteral("02:5E:71:0B:09:%1").arg(i + 1, 2, 10, QLatin1Char('0'));
            d.request = request;
            threads.emplace_back([&d, this] { d.run(QStringLiteral("127.0.0.1"), m_port, 60000); });
        }
        // The planted group's devices are matched before the others come.
        for (const FakeAutoConfDevice &d : planted)
            QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains(d.mac.toLatin1() + " - This terminal belongs to group Planted"),
                                     30000);
        for (int i = 0; i < 10; ++i) {
            FakeAutoConfDevice &d = good[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.10.%1").arg(i + 1);
            d.mac = QStringLiteral("02:5E:71:0B:10:%1").arg(i + 1, 2, 10, QLatin1Char('0'));
            threads.emplace_back([&d, this] { d.run(QStringLiteral("127.0.0.1"), m_port, 60000); });
        }
        const auto joined = qScopeGuard([&] {
            for (auto &t : threads)
                t.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(good.begin(), good.end(), [](const FakeAutoConfDevice &d) { return d.commandCount > 0; }),
                                 60000);
        stop(*p);
        for (const FakeAutoConfDevice &d : planted)
            QVERIFY(d.commands.isEmpty() || d.commands.first().name == QLatin1String("ov_object"));
        QVERIFY2(readFile(m_log).contains(QFile::encodeName(fifo) + ": a FIFO, not a regular file"), readFile(m_log).constData());
        QFile::remove(fifo);
    }

    // The instance lock: no other account can open or hold it; a folder
    // where the lock used to be changes nothing; each data folder has its own.
    void instanceLock()
    {
        setText("AutoConfFile", m_rootEnv);
        setText("ArchiveSetupFolder", m_rootArchive);
        environment(m_rootEnv, "NbGroup=0\r\n", {});
        QVERIFY(setOwner(m_rootEnv, 0, 0, 0600));
        // A member's folder at the lock's old name in the group's data folder.
        const QString data = QString::fromLocal8Bit(qgetenv("VESK_DATA_DIR"));
        QVERIFY(makeFolder(data, m_vesk, 02775));
        const QString old = data + QStringLiteral("/Vesk_AutoConf_Service.lock");
        QVERIFY(QDir().mkpath(old));
        QVERIFY(setOwner(old, kMember, m_vesk, 0700));
        QFile::remove(m_log);
        const auto p = start(QStringLiteral("VeskServ"));
        QVERIFY(p->p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_log).contains("Listening on"), 20000);

        // The lock, found by the one that holds it: no other account opens it.
        const QString pid = QString::number(p->p.processId());
        QString lock;
        const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), target, sizeof target);
            const QString at = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
            if (at.contains(QStringLiteral("Vesk_AutoConf_Service")))
                lock = at;
        }
        QVERIFY2(!lock.isEmpty() && !lock.startsWith(data), qPrintable(lock));
        const QString opened = vesk::test::asAccount(kMember, kMemberGroup, [&] {
            const int fd = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_NONBLOCK);
            const QString out = fd >= 0 ? QStringLiteral("opened") : QStringLiteral("refused %1").arg(errno);
            if (fd >= 0)
                ::close(fd);
            return out;
        }, {m_vesk});
        QCOMPARE(opened, QStringLiteral("refused %1").arg(EACCES));
        // Another copy of the same data folder is refused; one of another
        // data folder runs beside it.
        QProcess second;
        second.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskSrvAC"), {QStringLiteral("--foreground")});
        QVERIFY(second.waitForFinished(20000));
        QVERIFY(second.exitCode() != 0);
        QVERIFY(second.readAllStandardError().contains("Another copy of the service is running"));
        // So is one that names the same folder through a link.
        const QString link = m_dir.filePath(QStringLiteral("data-link"));
        QVERIFY(QFile::link(data, link));
        QProcessEnvironment linked = QProcessEnvironment::systemEnvironment();
        linked.insert(QStringLiteral("VESK_DATA_DIR"), link + QStringLiteral("/"));
        QProcess throughLink;
        throughLink.setProcessEnvironment(linked);
        throughLink.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ"),
                          {QStringLiteral("--foreground")});
        QVERIFY(throughLink.waitForFinished(20000));
        const QByteArray linkErr = throughLink.readAllStandardError();
        QVERIFY2(throughLink.exitCode() != 0 && linkErr.contains("Another copy of the service is running"), linkErr.constData());
        // One of another data folder, with settings of its own, runs beside it.
        QTemporaryDir otherData;
        const QString otherSettings = m_dir.filePath(QStringLiteral("settings2"));
        QVERIFY(makeFolder(otherSettings, 0, 0755));
        const QString otherLog = m_dir.filePath(QStringLiteral("other.log")),
                      otherEnv = m_dir.filePath(QStringLiteral("rootenv/other.ini"));
        const QByteArray mine = qgetenv("VESK_SETTINGS");
        qputenv("VESK_SETTINGS", QFile::encodeName(otherSettings + QStringLiteral("/Vesk V2.conf")));
        environment(otherEnv, "NbGroup=0\r\n", {});
        setText("AutoConfFile", otherEnv);
        setText("AutoConfLogFile", otherLog);
        setText("HostIP", QStringLiteral("127.0.0.1"));
        setText("ArchiveSetupFolder", m_rootArchive);
        qputenv("VESK_SETTINGS", mine);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_DATA_DIR"), otherData.path());
        env.insert(QStringLiteral("VESK_SETTINGS"), otherSettings + QStringLiteral("/Vesk V2.conf"));
        const auto other = start(QStringLiteral("VeskSrvAC"), env);
        QVERIFY(other->p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(otherLog).contains("Listening on"), 20000);
        stop(*other);
        stop(*p);
        QVERIFY(QFileInfo(old).isDir()); // left as it was
    }
};

VESK_NETNS_TEST_MAIN(TestGroupNamedFiles)
#include "tst_groupnamedfiles.moc"
