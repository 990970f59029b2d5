// Every shared file a program reads, appends, replaces or locks, with
// something another account could put at its name: a FIFO, a socket, a
// folder, a device node, a member's pseudo-terminal, a link to an endless
// device, a second name of a file of root's, and a member's link standing for
// a folder on the way. Each open comes back at once, refuses what it must
// with the file named, takes no controlling terminal (each runs as a session
// leader without one, as a service does), and changes nothing outside the
// shared folder.
#include "HangGuard.h"
#include "MemberLease.h"
#include "MemberPty.h"
#include "PlantedName.h"
#include "OtherAccount.h"
#include "DatabaseLockFile.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "SecretStore.h"
#include "ServiceLog.h"
#include "SharedFile.h"
#include "TestFiles.h"
#include "RunAllCmd.h"
#include "mAutoConf.h"
#include "mTransaction.h"
#include "mXML.h"
#include "Pump.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <cstring>
#include <memory>
#include <sys/sysmacros.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vesk::test::readFile;
using vesk::test::writeFile;
using vesk::test::MemberPty;

constexpr uid_t kMember = 54322;
constexpr gid_t kGroup = 54321;
const QByteArray kRootsOwn = "root's own file\n";
const QByteArray kHeader = "Vesk Transaction Header V1.0\r\n";

enum class Plant { Fifo, Socket, Folder, DeviceNode, MemberPty, LinkToZero, HardLinkToRoots, MemberLinkOnTheWay, MemberLease };
enum class Op {
    DatabaseRead,
    DatabaseLock,
    TransactionAppend,
    TransactionAppendLock,
    TransactionRewrite,
    TransactionRewriteLock,
    ImportRead,
    ImportRemoval,
    ImportRemovalLock,
    Environment,
    MachineKey,
    ServiceLogFile,
    Archive,
    // Files a group names, read as the group could (the group's folder
    // another account writes): the runner's set-up, logo and firmware reads,
    // and an archived set-up as the services read it.
    NamedSetup,
    NamedLogo,
    NamedFirmware,
    ArchivedSetup,
    // The runner's set-up fetch to the archive (Get set-up, Refresh, a
    // firmware with keep settings): its output file's preparation.
    SetupFetch,
    // The database's save, whose first replacement in the folder sweeps the
    // temporary files a killed writer left (the plant is at such a name).
    DatabaseSweep,
};

// Sets a file's time back, as a file left before this program started.
void ageFile(const QString &path)
{
    struct timespec t[2] {};
    ::clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 3600;
    t[1] = t[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, AT_SYMLINK_NOFOLLOW);
}

ServiceLog::Record device()
{
    ServiceLog::Record r;
    r.Mac = QStringLiteral("02:5E:71:0A:00:01");
    r.Address = QStringLiteral("10.0.0.1");
    r.Name = QStringLiteral("term1");
    return r;
}

// The operation on the file at folder/name (its lock: folder/name.lock for
// the lock rows), as the program does it: whether it did its work, and the
// text it gave (its log, box or reason).
std::pair<bool, QString> run(Op op, const QString &folder)
{
    const QString logPath = QDir::tempPath() + QStringLiteral("/planted-%1.log").arg(::getpid());
    QString why;
    switch (op) {
    case Op::DatabaseRead:
    {
        const int probe = Inventory::ProbeDatabaseFile(folder + QStringLiteral("/Vesk2.ovd"), &why);
        return {probe > 0, why};
    }
    case Op::DatabaseLock: {
        ScriptedPrompt prompt;
        const auto o = DatabaseLockFile::TakeLock(folder + QStringLiteral("/Vesk2.ovd"), 1, QStringLiteral("host"),
                                                  QStringLiteral("127.0.0.1"));
        return {o == DatabaseLockFile::Outcome::Taken, prompt.messages().join(u'|')};
    }
    case Op::TransactionAppend:
    case Op::TransactionAppendLock:
    case Op::TransactionRewrite:
    case Op::TransactionRewriteLock: {
        ServiceLog::Log log;
        if (!log.open(logPath))
            return {false, QStringLiteral("no log")};
        const QString path = folder + QStringLiteral("/trans.txt");
        bool done;
        if (op == Op::TransactionAppend || op == Op::TransactionAppendLock) {
            ServiceLog::RecordTransaction(log, path, device(), [] { return false; });
            log.close();
            const QByteArray text = readFile(logPath);
            done = text.contains("- recorded in the transaction file");
        } else {
            done = ServiceLog::RewriteTransaction(log, path, device(), [] { return false; })
                   == ServiceLog::RewriteStatus::Recorded;
            log.close();
        }
        const QString text = QString::fromLocal8Bit(readFile(logPath));
        QFile::remove(logPath);
        return {done, text};
    }
    case Op::ImportRead: {
        QList<mTransaction::Row> rows;
        const bool ok = mTransaction::ReadFile(folder + QStringLiteral("/trans.txt"), false, rows, nullptr, &why)
                        == mTransaction::ReadResult::Ok;
        return {ok, why};
    }
    case Op::ImportRemoval:
    case Op::ImportRemovalLock: {
        const bool ok = mTransaction::RemoveImported(folder + QStringLiteral("/trans.txt"),
                                                     {ServiceLog::RecordLine(device()).toLatin1()}, &why, nullptr,
                                                     [] { return false; });
        return {ok, why};
    }
    case Op::Environment: {
        mAutoConf::AutoConfTable table;
        const bool ok = mAutoConf::ReadEnvironment(folder + QStringLiteral("/AutoConfEnv.ini"),
                                                   mAutoConf::Profile::Current, table, &why)
                        == mAutoConf::ReadStatus::Ok;
        return {ok, why};
    }
    case Op::MachineKey: {
        qputenv("VESK_MACHINE_KEY", QFile::encodeName(folder + QStringLiteral("/machine.key")));
        vesk::secret::KeyError e = vesk::secret::KeyError::None;
        const bool ok = vesk::secret::protect("secret", &e, &why).has_value();
        return {ok, QStringLiteral("key error %1: %2").arg(int(e)).arg(why)};
    }
    case Op::ServiceLogFile: {
        ServiceLog::Log log;
        const bool ok = log.open(folder + QStringLiteral("/service.log"));
        return {ok, log.openError()};
    }
    case Op::Archive: {
        const bool ok = vesk::sharedfile::replaceFile(folder + QStringLiteral("/02-5E-71-0A-00-01.txt"), "BEGIN_OV\n",
                                                      vesk::sharedfile::Kind::SetupArchive, &why);
        return {ok, why};
    }
    // What was read goes into the text: none of root's bytes may be in it.
    case Op::NamedSetup: {
        RunAllCmd::Run r;
        r.Files.naming = vesk::sharedfile::Naming::Shared;
        const QString path = folder + QStringLiteral("/setup.txt");
        const QString err = RunAllCmd::ReadSetupFile(r, path);
        return {err.isEmpty(), err + r.Files.open(path)->why() + r.SetupBuffer};
    }
    case Op::NamedLogo: {
        QString element;
        const int n = mXML::FileToPcdata(folder + QStringLiteral("/logo.bmp"), element, 98304,
                                         vesk::sharedfile::Naming::Shared, &why);
        return {n > 0, why + QString::fromLatin1(QByteArray::fromHex(element.toLatin1()))};
    }
    case Op::NamedFirmware: {
        RunAllCmd::RunFiles files;
        files.naming = vesk::sharedfile::Naming::Shared;
        const QString path = folder + QStringLiteral("/fw.bin");
        mXML::FirmwareStream s;
        const int n = s.ReadFirmwareChunk(path, &files);
        return {n > 0, files.open(path)->why() + s.FirmwareChunk};
    }
    case Op::SetupFetch: {
        // No device answers (no ping): the step fails after its preparation.
        vesk::WaitScope process{vesk::WaitScope::Process{}};
        RunAllCmd::Run r;
        CommandJob job;
        job.CommandCode = RunAllCmd::CMD_SETUP_GET;
        job.Target = QStringLiteral("127.0.0.1");
        job.MacAddress = QStringLiteral("02:5E:71:0A:00:01");
        job.TargetNumber = 1;
        job.FileName = folder + QStringLiteral("/02-5E-71-0A-00-01.txt");
        r.AddJob(job);
        RunAllCmd::RunCommandList(r, -1, false);
        return {false, r.StatusBox.Text()};
    }
    case Op::DatabaseSweep: {
        const bool ok = vesk::sharedfile::replaceFile(folder + QStringLiteral("/Vesk2.ovd"), "saved\n",
                                                      vesk::sharedfile::Kind::Database, &why);
        return {ok, why};
    }
    case Op::ArchivedSetup: {
        QByteArray bytes;
        const bool ok = vesk::sharedfile::readNamed(folder + QStringLiteral("/02-5E-71-0A-00-01.txt"),
                                                    vesk::sharedfile::Naming::Private, 1 << 20, bytes, nullptr, &why);
        return {ok, why + QString::fromLatin1(bytes)};
    }
    }
    return {false, {}};
}

// The name each operation opens (where the plant goes).
QString plantedName(Op op)
{
    switch (op) {
    case Op::DatabaseRead:
        return QStringLiteral("Vesk2.ovd");
    case Op::DatabaseLock:
        return QStringLiteral("Vesk2.ovd.lock");
    case Op::TransactionAppend:
    case Op::TransactionRewrite:
    case Op::ImportRead:
    case Op::ImportRemoval:
        return QStringLiteral("trans.txt");
    case Op::TransactionAppendLock:
    case Op::TransactionRewriteLock:
    case Op::ImportRemovalLock:
        return QStringLiteral("trans.txt.lock");
    case Op::Environment:
        return QStringLiteral("AutoConfEnv.ini");
    case Op::MachineKey:
        return QStringLiteral("machine.key");
    case Op::ServiceLogFile:
        return QStringLiteral("service.log");
    case Op::Archive:
    case Op::ArchivedSetup:
    case Op::SetupFetch:
        return QStringLiteral("02-5E-71-0A-00-01.txt");
    case Op::NamedSetup:
        return QStringLiteral("setup.txt");
    case Op::NamedLogo:
        return QStringLiteral("logo.bmp");
    case Op::NamedFirmware:
        return QStringLiteral("fw.bin");
    case Op::DatabaseSweep:
        return QStringLiteral("Vesk2.ovd.database~AbCdEf");
    }
    return {};
}

// The operation in a child, so that one stuck in an open ends the test with
// its name (the guard only tells a hang from a slow machine): its outcome.

std::pair<bool, QString> runGuarded(Op op, const QString &folder, int &tty)
{
    const QByteArray what = "operation " + QByteArray::number(int(op)) + " in " + QFile::encodeName(folder);
    const vesk::test::HangGuard guard(what.constData(), 240000);
    const QString out = vesk::test::inChild(
        [&] {
            const auto [ok, text] = run(op, folder);
            return (ok ? QStringLiteral("1") : QStringLiteral("0")) + QString::number(vesk::test::controllingTerminal()) + u'\x1f'
                   + text;
        },
        [] { return ::setsid() < 0 ? QStringLiteral("0-1\x1fno session of its own") : QString(); });
    if (out.isEmpty())
        return {false, QStringLiteral("the operation ended without a word")};
    const qsizetype sep = out.indexOf(u'\x1f');
    tty = out.mid(1, sep - 1).toInt();
    return {out.at(0) == u'1', out.mid(sep + 1)};
}

// What is outside the shared folder: each file's bytes, mode, owner and group.
QString snapshot(const QString &folder)
{
    QString out;
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name)) {
        struct stat st {};
        ::lstat(QFile::encodeName(f.filePath()).constData(), &st);
        out += QStringLiteral("%1 %2 %3:%4 %5\n")
                   .arg(f.fileName())
                   .arg(st.st_mode, 0, 8)
                   .arg(st.st_uid)
                   .arg(st.st_gid)
                   .arg(QString::fromLatin1(readFile(f.filePath()).toHex()));
    }
    return out;
}

} // namespace

class TestPlantedFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the second name of root's file and the member's link are made as root and the member");
    }

    void eachOpenRefusesAtOnce_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("plant");
        QTest::addColumn<bool>("done"); // the operation does its work all the same
        const struct {
            Op op;
            const char *name;
        } ops[] = {
            {Op::DatabaseRead, "database read"},
            {Op::DatabaseLock, "database lock"},
            {Op::TransactionAppend, "service's record"},
            {Op::TransactionAppendLock, "service's record lock"},
            {Op::TransactionRewrite, "legacy record"},
            {Op::TransactionRewriteLock, "legacy record lock"},
            {Op::ImportRead, "import read"},
            {Op::ImportRemoval, "import removal"},
            {Op::ImportRemovalLock, "import removal lock"},
            {Op::Environment, "environment file"},
            {Op::MachineKey, "machine key"},
            {Op::ServiceLogFile, "service log"},
            {Op::Archive, "archive"},
            {Op::NamedSetup, "group's set-up"},
            {Op::NamedLogo, "group's logo"},
            {Op::NamedFirmware, "group's firmware"},
            {Op::ArchivedSetup, "archived set-up read"},
            {Op::SetupFetch, "set-up fetch to the archive"},
            {Op::DatabaseSweep, "database save's sweep"},
        };
        const struct {
            Plant plant;
            const char *name;
        } plants[] = {
            {Plant::Fifo, "FIFO"},
            {Plant::Socket, "socket"},
            {Plant::Folder, "folder"},
            {Plant::DeviceNode, "device node"},
            {Plant::MemberPty, "link to a member's pseudo-terminal"},
            {Plant::LinkToZero, "link to /dev/zero"},
            {Plant::HardLinkToRoots, "second name of root's file"},
            {Plant::MemberLinkOnTheWay, "member's link on the way"},
            {Plant::MemberLease, "member's lease on its own file"},
        };
        for (const auto &o : ops)
            for (const auto &p : plants) {
                bool done = false;
                // A link at the name replaced by the file, or a file renamed
                // over what is there: the work is done, nothing outside
                // touched. (The rewriters read what root's link leads to
                // first, and refuse the device.)
                if ((p.plant == Plant::LinkToZero || p.plant == Plant::MemberPty)
                    && (o.op == Op::TransactionAppend || o.op == Op::Archive))
                    done = true;
                if ((p.plant == Plant::Fifo || p.plant == Plant::Socket || p.plant == Plant::DeviceNode)
                    && o.op == Op::Archive)
                    done = true;
                if (p.plant == Plant::HardLinkToRoots
                    && (o.op == Op::Archive || o.op == Op::ImportRemoval || o.op == Op::DatabaseRead
                        || o.op == Op::TransactionAppendLock || o.op == Op::TransactionRewriteLock
                        || o.op == Op::ImportRemovalLock))
                    done = true;
                // The sweep passes over what it may not remove; the save goes
                // on, but where the folder itself is the member's link.
                if (o.op == Op::DatabaseSweep && p.plant != Plant::MemberLinkOnTheWay)
                    done = true;
                // A file renamed over the member's leased one: no open, no wait.
                if (p.plant == Plant::MemberLease && o.op == Op::Archive)
                    done = true;
                // A lock or a read on a second name changes nothing: the work goes on.
                QTest::addRow("%s, %s", o.name, p.name) << int(o.op) << int(p.plant) << done;
            }
    }
    void eachOpenRefusesAtOnce()
    {
        QFETCH(int, op);
        QFETCH(int, plant);
        QFETCH(bool, done);
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // The shared folder: root's and the group's, set-group-ID, the
        // member's group may make entries in it.
        const QString shared = dir.filePath(QStringLiteral("shared"));
        const QString folder = shared + QStringLiteral("/sub");
        const QString outside = dir.filePath(QStringLiteral("private"));
        for (const QString &d : {shared, folder, outside})
            QVERIFY(QDir().mkdir(d));
        for (const QString &d : {shared, folder}) {
            QVERIFY(::chown(QFile::encodeName(d).constData(), 0, kGroup) == 0);
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 02775) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(outside).constData(), 0700) == 0);
        const QString name = plantedName(Op(op));
        const QString at = folder + u'/' + name;
        // Root's private files: one of the planted name (where a followed
        // folder link would lead) and one to give a second name.
        QVERIFY(writeFile(outside + u'/' + name, kRootsOwn));
        QVERIFY(writeFile(outside + QStringLiteral("/roots"), kRootsOwn));
        for (const QString &f : {outside + u'/' + name, outside + QStringLiteral("/roots")})
            QVERIFY(::chmod(QFile::encodeName(f).constData(), 0600) == 0);
        // The lock rows' files and the key's, so that what is planted is what
        // stops them.
        if (Op(op) == Op::TransactionAppendLock || Op(op) == Op::TransactionRewriteLock || Op(op) == Op::ImportRemovalLock)
            QVERIFY(writeFile(folder + QStringLiteral("/trans.txt"),
                              kHeader + ServiceLog::RecordLine(device()).toLatin1() + "\r\n"));
        if (Op(op) == Op::DatabaseLock)
            QVERIFY(writeFile(folder + QStringLiteral("/Vesk2.ovd"), {}));

        int sock = -1;
        std::unique_ptr<vesk::test::MemberLease> lease;
        QByteArray leasedBefore; // read before the lease: an open breaks it
        const QByteArray atName = QFile::encodeName(at);
        std::unique_ptr<MemberPty> pty(Plant(plant) == Plant::MemberPty ? new MemberPty(kMember, kGroup) : nullptr);
        switch (Plant(plant)) {
        case Plant::Fifo:
            QVERIFY(::mkfifo(atName.constData(), 0666) == 0);
            break;
        case Plant::Socket: {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            QVERIFY(size_t(atName.size()) < sizeof addr.sun_path);
            std::memcpy(addr.sun_path, atName.constData(), size_t(atName.size()));
            QVERIFY(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
            QVERIFY(::listen(sock, 1) == 0);
            break;
        }
        case Plant::Folder:
            QVERIFY(QDir().mkdir(at));
            break;
        case Plant::DeviceNode:
            // A node of the null device: its open alone acts on nothing, but
            // any device's open is refused the same way.
            QVERIFY(::mknod(atName.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0);
            break;
        case Plant::MemberPty:
            // Root's own link, so that it is followed where links are: the
            // terminal itself must be refused, never opened.
            QVERIFY2(!pty->slave.isEmpty(), "no pseudo-terminal for the member");
            QVERIFY(::symlink(QFile::encodeName(pty->slave).constData(), atName.constData()) == 0);
            break;
        case Plant::LinkToZero:
            // Root's own link: followed where links are, so the device
            // itself must be refused.
            QVERIFY(::symlink("/dev/zero", atName.constData()) == 0);
            break;
        case Plant::HardLinkToRoots:
            // Made by root on the member's behalf, as a member can where
            // the kernel does not protect hard links.
            QVERIFY(::link(QFile::encodeName(outside + QStringLiteral("/roots")).constData(), atName.constData()) == 0);
            break;
        case Plant::MemberLease: {
            // The member's own file (what it saved last), readable by every
            // account, with a lease it holds on it.
            const bool transaction = name == QLatin1String("trans.txt");
            QVERIFY(writeFile(at, transaction ? kHeader + ServiceLog::RecordLine(device()).toLatin1() + "\r\n"
                                              : vesk::test::kLeasedContent));
            QVERIFY(::chown(atName.constData(), kMember, kGroup) == 0 && ::chmod(atName.constData(), 0664) == 0);
            ageFile(at); // left before the program started, for the sweep
            leasedBefore = readFile(at);
            lease = std::make_unique<vesk::test::MemberLease>(at, kMember, kGroup);
            if (!lease->held())
                QSKIP(qPrintable(lease->why));
            break;
        }
        case Plant::MemberLinkOnTheWay: {
            // The member moves the folder away and leaves a link to root's
            // private folder in its place.
            const QByteArray sub = QFile::encodeName(folder);
            QVERIFY(::rename(sub.constData(), QFile::encodeName(folder + QStringLiteral(".gone")).constData()) == 0);
            QVERIFY(::symlink(QFile::encodeName(outside).constData(), sub.constData()) == 0);
            QVERIFY(::lchown(sub.constData(), kMember, kGroup) == 0);
            break;
        }
        }
        const QString before = snapshot(outside);
        int tty = -1;
        const auto [ok, text] = runGuarded(Op(op), folder, tty);
        if (sock >= 0)
            ::close(sock);
        QCOMPARE(snapshot(outside), before);
        QVERIFY2(tty == 0, qPrintable(QStringLiteral("controlling terminal %1 taken: %2").arg(tty).arg(text)));
        QVERIFY2(ok == done, qPrintable(text));
        QVERIFY2(!text.contains(QString::fromLatin1(kRootsOwn)), qPrintable(text)); // nothing of root's read
        // A refusal names the file it refused (the lock box's text is its own).
        if (!done && Op(op) != Op::DatabaseRead && Op(op) != Op::DatabaseLock
            && Op(op) != Op::SetupFetch
            && !(Plant(plant) == Plant::HardLinkToRoots
                 && (Op(op) == Op::TransactionRewrite || Op(op) == Op::ImportRead || Op(op) == Op::Environment)))
            QVERIFY2(text.contains(name) || text.contains(folder), qPrintable(text));
        // The member's file is left as it was (not emptied, appended to or swept).
        if (Plant(plant) == Plant::MemberLease && Op(op) != Op::Archive) {
            lease.reset();
            QCOMPARE(readFile(at), leasedBefore);
        }
        // A lease is named as such, never taken for a missing file.
        if (!done && Plant(plant) == Plant::MemberLease && Op(op) != Op::DatabaseLock && Op(op) != Op::SetupFetch
            && Op(op) != Op::DatabaseSweep)
            QVERIFY2(text.contains(QLatin1String("another program holds a lease on it")), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestPlantedFiles)
#include "tst_plantedfiles.moc"
