// The service's transaction writer appends to a file the console or another
// site wrote: its header line may end at CR LF, LF or CR, as the console's
// reader accepts; anything else is not a transaction file and stays as it is.
// Both service writers and the console's removal hold the file's lock or do
// nothing, and leave the file and its lock readable and writable by the group
// whatever the umask of whoever wrote them.
#include "ServiceLog.h"
#include "mTransaction.h"
#include "TestFiles.h"
#include "SharedMode.h"
#include "VeskGroup.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <fcntl.h>
#include <functional>
#include <poll.h>

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QByteArray kHeader = "Vesk Transaction Header V1.0\r\n";

using vesk::test::readFile;
using vesk::test::writeFile;

int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

ServiceLog::Record device(int n)
{
    ServiceLog::Record r;
    r.Mac = QStringLiteral("02:5E:71:0A:00:%1").arg(n, 2, 10, QLatin1Char('0'));
    r.Address = QStringLiteral("10.0.0.%1").arg(n);
    r.Name = QStringLiteral("term%1").arg(n);
    return r;
}

QByteArray line(int n) { return ServiceLog::RecordLine(device(n)).toLatin1(); }

// A device of many: its MAC from n (up to 65535).
ServiceLog::Record manyDevice(int n)
{
    ServiceLog::Record r;
    r.Mac = QStringLiteral("02:5E:71:0C:%1:%2").arg(n >> 8, 2, 16, QLatin1Char('0')).arg(n & 0xff, 2, 16, QLatin1Char('0')).toUpper();
    r.Address = QStringLiteral("10.1.%1.%2").arg(n >> 8).arg(n & 0xff);
    r.Name = QStringLiteral("t%1").arg(n);
    return r;
}

// A child that runs fn again and again until the scope ends, each round
// whole.
struct Looping {
    pid_t pid = -1;
    int stop[2] = {-1, -1};
    explicit Looping(const std::function<void()> &fn)
    {
        if (::pipe(stop) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(stop[1]);
            for (;;) {
                pollfd p{stop[0], POLLIN, 0};
                if (::poll(&p, 1, 0) != 0)
                    ::_exit(0);
                fn();
            }
        }
        ::close(stop[0]);
    }
    ~Looping()
    {
        ::close(stop[1]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};

// True when process pid waits for a whole-file lock: the kernel lists it as
// blocked ("->") in /proc/locks.
bool waitsForFlock(pid_t pid)
{
    QFile f(QStringLiteral("/proc/locks"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &l : f.readAll().split('\n')) {
        const QList<QByteArray> c = l.simplified().split(' ');
        if (c.size() > 5 && c.at(1) == "->" && c.at(2) == "FLOCK" && c.at(5).toLongLong() == pid)
            return true;
    }
    return false;
}

// The removal as an account that is not root (root writes anywhere): a
// forked child dropped to another uid when the test runs as root.
bool removeAsUser(const QString &path, const QList<QByteArray> &records, QString &why)
{
    if (::geteuid() != 0)
        return mTransaction::RemoveImported(path, records, &why);
    int report[2];
    if (::pipe(report) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const gid_t g = 54321;
        const uid_t u = 54322;
        if (::setgroups(1, &g) != 0 || ::setresgid(g, g, g) != 0 || ::setresuid(u, u, u) != 0)
            ::_exit(2);
        QString text;
        const bool ok = mTransaction::RemoveImported(path, records, &text);
        const QByteArray w = text.toLocal8Bit();
        [[maybe_unused]] const ssize_t n = ::write(report[1], w.constData(), size_t(w.size()));
        ::_exit(ok ? 0 : 1);
    }
    ::close(report[1]);
    char buf[512] = {};
    [[maybe_unused]] const ssize_t n = ::read(report[0], buf, sizeof buf - 1);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    why = QString::fromLocal8Bit(buf);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets the process umask for a scope.
struct Umask {
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};
} // namespace

class TestTransactionWriter : public QObject {
    Q_OBJECT
private slots:
    void appendsAfterAnyHeaderLineEnd_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("appended");
        const QByteArray h = "Vesk Transaction Header V1.0";
        QTest::newRow("CR LF") << h + "\r\n" << true;
        QTest::newRow("LF") << h + "\n" << true;
        QTest::newRow("CR") << h + "\r" << true;
        QTest::newRow("CR, then a record") << h + "\r02:5E:71:0A:00:09,10.0.0.9,0,n,v,c\r" << true;
        QTest::newRow("header without line end") << h << true;
        QTest::newRow("last record without line end") << h + "\n02:5E:71:0A:00:09,10.0.0.9,0,n,v,c" << true;
        QTest::newRow("header with more on its line") << h + "x\r\n" << false;
        QTest::newRow("another file") << QByteArray("[Group1]\r\nName=a\r\n") << false;
        QTest::newRow("header on the second line") << "\r\n" + h + "\r\n" << false;
    }
    void appendsAfterAnyHeaderLineEnd()
    {
        QFETCH(QByteArray, existing);
        QFETCH(bool, appended);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trans.txt"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(existing);
        }
        ServiceLog::Log log;
        QVERIFY(log.open(dir.filePath(QStringLiteral("service.log"))));
        ServiceLog::Record r;
        r.Mac = QStringLiteral("02:5E:71:0A:00:01");
        r.Address = QStringLiteral("10.0.0.7");
        r.Name = QStringLiteral("term");
        ServiceLog::RecordTransaction(log, path, r);
        log.close();

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray now = f.readAll();
        QFile l(dir.filePath(QStringLiteral("service.log")));
        QVERIFY(l.open(QIODevice::ReadOnly));
        const QByteArray logged = l.readAll();
        if (!appended) {
            QCOMPARE(now, existing);
            QVERIFY2(logged.contains("is not a Transaction file"), logged.constData());
            return;
        }
        const bool lineOpen = !existing.endsWith('\r') && !existing.endsWith('\n');
        QCOMPARE(now, existing + (lineOpen ? "\r\n" : "") + ServiceLog::RecordLine(r).toLatin1() + "\r\n");
        // What was written reads back, header and the new record.
        QList<mTransaction::Row> rows;
        QCOMPARE(mTransaction::ReadFile(path, false, rows), mTransaction::ReadResult::Ok);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.last().Mac, r.Mac);
    }

    // Created or rewritten under a service's umask 0027 or a user's 0022, the
    // file and its lock come out 0660: the group's other account can lock and
    // rewrite them.
    // On a full disk a record that fits in part is cut back: the file stays
    // as it was, and the log gives the real reason.
    void fullDiskLeavesNoTornRecord()
    {
        QTemporaryDir dir;
        const QString disk = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=8k,mode=0755") != 0)
            QSKIP("no mount namespace of the test's own (needs root)");
        struct Unmount {
            QString path;
            ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
        } unmount{disk};
        // The file fills its page but for a few bytes; the other page is taken.
        const QString path = disk + QStringLiteral("/trans.txt");
        QByteArray existing = kHeader;
        while (existing.size() < 4090 - 40)
            existing += line(1) + "\r\n";
        existing += QByteArray(4090 - existing.size() - 2, '#') + "\r\n";
        writeFile(path, existing);
        { mTransaction::FileLock made(path); }
        writeFile(disk + QStringLiteral("/filler"), QByteArray(4096, 'z'));
        ServiceLog::Log log;
        QVERIFY(log.open(dir.filePath(QStringLiteral("service.log"))));
        ServiceLog::RecordTransaction(log, path, device(2));
        log.close();
        QCOMPARE(readFile(path), existing);
        const QByteArray logged = readFile(dir.filePath(QStringLiteral("service.log")));
        QVERIFY2(logged.contains("Can't write in " + QFile::encodeName(path) + " (err " + QByteArray::number(ENOSPC) + ")"),
                 logged.constData());
        QVERIFY2(logged.contains("02:5E:71:0A:00:02 - not recorded in the transaction file"), logged.constData());
        QVERIFY(!logged.contains("recorded in the transaction file\r\n02"));
    }

    // A batch that meets a full disk writes every whole record that fits,
    // a short one after a long one too, and names the rest: the same as
    // the records one at a time would leave.
    void fullDiskBatchKeepsWhatFits()
    {
        QTemporaryDir dir;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no mount namespace of the test's own (needs root)");
        QList<ServiceLog::Record> batch;
        for (int n = 1; n <= 8; ++n) {
            ServiceLog::Record r = device(n);
            r.Name = QString(n % 3 == 0 ? 60 : 8, QLatin1Char('a' + n)); // longer ones between short ones
            batch << r;
        }
        // Each way on a disk of its own: two pages, one taken by a filler,
        // the file 150 bytes short of its page's end.
        const auto run = [&](const QString &name, bool together, QByteArray &file, QByteArray &logged) {
            const QString disk = dir.filePath(name);
            QVERIFY(QDir().mkpath(disk));
            QVERIFY(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=8k,mode=0755") == 0);
            const QString path = disk + QStringLiteral("/trans.txt");
            QByteArray existing = kHeader;
            existing += QByteArray(4096 - 150 - existing.size() - 2, '#') + "\r\n";
            QVERIFY(writeFile(path, existing));
            { mTransaction::FileLock made(path); }
            writeFile(disk + QStringLiteral("/filler"), QByteArray(4096, 'z'));
            ServiceLog::Log log;
            QVERIFY(log.open(dir.filePath(name + QStringLiteral(".log"))));
            if (together) {
                mTransaction::FileLock lock(path);
                QVERIFY(lock.locked());
                ServiceLog::RecordUnderLock(log, path, batch, lock);
            } else {
                for (const ServiceLog::Record &r : batch)
                    ServiceLog::RecordTransaction(log, path, r);
            }
            log.close();
            file = readFile(path).mid(existing.size());
            logged.clear();
            for (const QByteArray &l : readFile(dir.filePath(name + QStringLiteral(".log"))).split('\n'))
                if (l.contains("recorded in the transaction file"))
                    logged += l.mid(l.indexOf("02:5E")) + '\n';
            ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
        };
        QByteArray batchFile, batchLog, singleFile, singleLog;
        run(QStringLiteral("batch"), true, batchFile, batchLog);
        run(QStringLiteral("single"), false, singleFile, singleLog);
        QVERIFY2(!singleFile.isEmpty() && singleLog.contains("not recorded"), singleLog.constData());
        QVERIFY2(singleFile.contains(ServiceLog::RecordLine(batch.at(3)).toLatin1()), singleFile.constData()); // a short one after a refused long one
        QCOMPARE(batchFile, singleFile);
        QCOMPARE(batchLog, singleLog);
    }

    void modesWhateverTheUmask_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("writer"); // 0 appending service, 1 rewriting service, 2 console's removal
        for (int mask : {0027, 0022, 0077})
            for (int writer : {0, 1, 2})
                QTest::addRow("umask %03o, writer %d", mask, writer) << mask << writer;
    }
    void modesWhateverTheUmask()
    {
        QFETCH(int, umask);
        QFETCH(int, writer);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trans.txt"));
        ServiceLog::Log log;
        QVERIFY(log.open(dir.filePath(QStringLiteral("service.log"))));
        {
            Umask m(mode_t(umask & 0777));
            if (writer == 0) {
                ServiceLog::RecordTransaction(log, path, device(1));
            } else if (writer == 1) {
                QCOMPARE(ServiceLog::RewriteTransaction(log, path, device(1)), ServiceLog::RewriteStatus::Recorded);
            } else {
                QVERIFY(writeFile(path, kHeader + line(1) + "\r\n" + line(2) + "\r\n"));
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
                QString why;
                QVERIFY2(mTransaction::RemoveImported(path, {line(1)}, &why), qPrintable(why));
                QCOMPARE(readFile(path), kHeader + line(2) + "\r\n");
            }
        }
        QCOMPARE(modeOf(path), vesk::test::sharedModeAt(path, 0660));
        QCOMPARE(modeOf(path + QStringLiteral(".lock")), vesk::test::lockModeAt(path + QStringLiteral(".lock")));
    }

    // A lock that cannot be taken stops every writer and the removal: nothing
    // is recorded or removed, and the failure names the lock file.
    void noLockNoChange_data()
    {
        QTest::addColumn<int>("writer");
        QTest::newRow("appending service") << 0;
        QTest::newRow("rewriting service") << 1;
        QTest::newRow("console's removal") << 2;
    }
    void noLockNoChange()
    {
        QFETCH(int, writer);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trans.txt"));
        const QByteArray before = kHeader + line(1) + "\r\n";
        QVERIFY(writeFile(path, before));
        // A folder in the lock file's place: no account can lock it.
        QVERIFY(QDir().mkdir(path + QStringLiteral(".lock")));
        const QString logPath = dir.filePath(QStringLiteral("service.log"));
        ServiceLog::Log log;
        QVERIFY(log.open(logPath));
        QString why;
        if (writer == 0)
            ServiceLog::RecordTransaction(log, path, device(2));
        else if (writer == 1)
            QCOMPARE(ServiceLog::RewriteTransaction(log, path, device(2)), ServiceLog::RewriteStatus::AccessError);
        else
            QVERIFY(!mTransaction::RemoveImported(path, {line(1)}, &why));
        log.close();
        QCOMPARE(readFile(path), before);
        const QString expected = QStringLiteral("Can't lock %1.lock (err %2)").arg(path).arg(EISDIR);
        if (writer == 2) {
            QCOMPARE(why, expected);
        } else {
            // The appending service names the device whose record it refused.
            const QString line = writer == 0
                ? QStringLiteral("02:5E:71:0A:00:02 - not recorded in the transaction file: %1.lock: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(EISDIR)))
                : expected;
            const QByteArray logged = readFile(logPath);
            QVERIFY2(logged.contains(line.toLatin1()), logged.constData());
            QVERIFY(!logged.contains(" - recorded"));
        }
    }

    // The removal cannot rewrite or delete the file (its folder is not
    // writable): it says so and the records stay.
    void removalThatCannotWriteKeepsRecords_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("rewrite") << false;
        QTest::newRow("delete") << true;
    }
    void removalThatCannotWriteKeepsRecords()
    {
        QFETCH(bool, all);
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/trans.txt");
        const QByteArray before = kHeader + line(1) + "\r\n" + line(2) + "\r\n";
        QVERIFY(writeFile(path, before));
        QVERIFY(writeFile(path + QStringLiteral(".lock"), {}));
        for (const QString &f : {path, path + QStringLiteral(".lock")})
            QVERIFY(::chmod(QFile::encodeName(f).constData(), 0666) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        QString why;
        const bool removed =
            removeAsUser(path, all ? QList<QByteArray>{line(1), line(2)} : QList<QByteArray>{line(1)}, why);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY(!removed);
        QVERIFY2(why.startsWith(all ? path : folder), qPrintable(why));
        QCOMPARE(readFile(path), before);
    }

    // Another account of the group swaps the folder of the transaction file
    // for a link to root's private folder, again and again, while the
    // service records devices: no record lands outside, and every record
    // the log calls recorded is in the file.
    void folderSwappedWhileRecording_data()
    {
        QTest::addColumn<bool>("rewrite");
        QTest::addColumn<int>("devices");
        QTest::newRow("appending service") << false << 1000;
        QTest::newRow("rewriting service") << true << 200;
    }
    void folderSwappedWhileRecording()
    {
        QFETCH(bool, rewrite);
        QFETCH(int, devices);
        if (::geteuid() != 0)
            QSKIP("needs root to act as the service and as a member of the group");
        const gid_t group = 54321;
        const uid_t member = 54322;
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString shared = dir.filePath(QStringLiteral("shared"));
        const QString sub = shared + QStringLiteral("/data");
        const QString outside = dir.filePath(QStringLiteral("private"));
        for (const QString &d : {shared, sub, outside})
            QVERIFY(QDir().mkdir(d));
        for (const QString &d : {shared, sub}) {
            QVERIFY(::chown(QFile::encodeName(d).constData(), 0, group) == 0);
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 02775) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(outside).constData(), 0700) == 0);
        // Root's private file of the same name, and its lock.
        const QByteArray rootsOwn = kHeader + "root's own line\r\n";
        QVERIFY(writeFile(outside + QStringLiteral("/trans.txt"), rootsOwn));
        QVERIFY(writeFile(outside + QStringLiteral("/trans.txt.lock"), {}));
        for (const QString &f : {outside + QStringLiteral("/trans.txt"), outside + QStringLiteral("/trans.txt.lock")})
            QVERIFY(::chmod(QFile::encodeName(f).constData(), 0600) == 0);
        const QString path = sub + QStringLiteral("/trans.txt");
        const QString logPath = dir.filePath(QStringLiteral("service.log"));
        ServiceLog::Log log;
        QVERIFY(log.open(logPath));
        {
            const QByteArray from = QFile::encodeName(sub), aside = QFile::encodeName(sub + QStringLiteral(".x")),
                             to = QFile::encodeName(outside);
            // One swap a record, made while the next record runs: on a
            // loaded machine a swapper left to loop would hold the folder
            // aside at every look, and no record would be made at all.
            int ready[2], tick[2];
            QVERIFY(::pipe(ready) == 0 && ::pipe(tick) == 0);
            Looping swapper([&] {
                static bool dropped = false;
                if (!dropped) {
                    dropped = true;
                    ::close(tick[1]);
                    if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0
                        || ::setresuid(member, member, member) != 0)
                        ::_exit(2);
                    [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
                }
                char t;
                if (::read(tick[0], &t, 1) != 1)
                    ::_exit(0); // the records are over
                if (::rename(from.constData(), aside.constData()) == 0) {
                    (void)::symlink(to.constData(), from.constData());
                    (void)::unlink(from.constData());
                    (void)::rename(aside.constData(), from.constData());
                }
            });
            char c;
            QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
            ::close(ready[0]);
            ::close(ready[1]);
            ::close(tick[0]);
            for (int n = 0; n < devices; ++n) {
                [[maybe_unused]] const ssize_t t = ::write(tick[1], "t", 1);
                if (rewrite)
                    ServiceLog::RewriteTransaction(log, path, manyDevice(n), [] { return false; });
                else
                    ServiceLog::RecordTransaction(log, path, manyDevice(n), [] { return false; });
            }
            ::close(tick[1]);
        }
        log.close();
        // The swapper is gone and the folder is back in its place.
        QVERIFY(QFileInfo(sub).isDir() && !QFileInfo(sub).isSymLink());
        QCOMPARE(readFile(outside + QStringLiteral("/trans.txt")), rootsOwn);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList({QStringLiteral("trans.txt"), QStringLiteral("trans.txt.lock")}));
        QStringList claimed, inFile;
        const QString logged = QString::fromLatin1(readFile(logPath));
        static const QRegularExpression said(QStringLiteral("(02:5E:71:0C:[0-9A-F]{2}:[0-9A-F]{2})([^\\r\\n]*)recorded in the transaction file"));
        for (auto m = said.globalMatch(logged); m.hasNext();) {
            const auto match = m.next();
            if (!match.captured(2).contains(QStringLiteral("not ")))
                claimed << match.captured(1);
        }
        for (const QByteArray &l : readFile(path).split('\n').mid(1))
            if (!l.trimmed().isEmpty())
                inFile << QString::fromLatin1(l.left(17));
        claimed.sort();
        claimed.removeDuplicates();
        inFile.sort();
        QVERIFY2(!claimed.isEmpty(), qPrintable(logged.right(2000)));
        QCOMPARE(claimed, inFile);
    }

    // A link at the file's name is replaced by the file, never written
    // through, and the log line names where it led, as it was written.
    void linkAtTheNameIsNamed_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("to nowhere") << QStringLiteral("/nonexistent/trans.txt");
        QTest::newRow("relative") << QStringLiteral("elsewhere.txt");
    }
    void linkAtTheNameIsNamed()
    {
        QFETCH(QString, target);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trans.txt"));
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0);
        const QString logPath = dir.filePath(QStringLiteral("service.log"));
        ServiceLog::Log log;
        QVERIFY(log.open(logPath));
        ServiceLog::RecordTransaction(log, path, device(1));
        log.close();
        const QByteArray logged = readFile(logPath);
        QVERIFY2(logged.contains((path + QStringLiteral(" was a link to ") + target + QStringLiteral(": ")).toLocal8Bit()),
                 logged.constData());
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readFile(path), kHeader + line(1) + "\r\n");
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere.txt"))));
    }

    // A writer of these programs that lets the lock go and takes it again
    // at once (records back to back) does not keep it from a record that
    // waits: the waiter gets its turn before the holder's next take.
    void holderThatRetakesAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trans.txt"));
        { mTransaction::FileLock made(path); }
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        {
            Looping holder([&] {
                static bool told = false;
                mTransaction::FileLock held(path);
                if (!told) {
                    told = true;
                    [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
                }
                ::usleep(100000);
            });
            char c;
            QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
            ServiceLog::Log log;
            QVERIFY(log.open(dir.filePath(QStringLiteral("service.log"))));
            for (int n = 1; n <= 3; ++n) {
                QDeadlineTimer bound(30000); // a guard: the record's own bound of the wait
                ServiceLog::RecordTransaction(log, path, device(n), [&] { return !bound.hasExpired(); });
            }
        }
        ::close(ready[0]);
        ::close(ready[1]);
        QCOMPARE(readFile(path), kHeader + line(1) + "\r\n" + line(2) + "\r\n" + line(3) + "\r\n");
    }

    // The transaction file the service makes and the lock beside it are in
    // one group, whichever the folder gives, with the modes of that group.
    void fileAndLockShareGroup()
    {
        if (::geteuid() != 0)
            QSKIP("needs root for a group vesk of the test's own");
        QTemporaryDir groupFolder;
        QString why;
        if (vesk::test::privateVeskGroup(groupFolder.path(), 54330, &why) == gid_t(-1))
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        // A folder of root's own group that hands down none.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(dir.path()).constData(), 0, 0) == 0);
        const QString path = dir.filePath(QStringLiteral("trans.txt"));
        ServiceLog::Log log;
        QVERIFY(log.open(dir.filePath(QStringLiteral("service.log"))));
        ServiceLog::RecordTransaction(log, path, device(1));
        struct stat file {}, lock {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &file), 0);
        QCOMPARE(::stat(QFile::encodeName(path + QStringLiteral(".lock")).constData(), &lock), 0);
        QCOMPARE(file.st_gid, lock.st_gid);
        QCOMPARE(modeOf(path), vesk::test::sharedModeAt(path, 0660));
        QCOMPARE(modeOf(path + QStringLiteral(".lock")), vesk::test::lockModeAt(path + QStringLiteral(".lock")));
    }

    // The service as root under umask 0027 and the console as another
    // account of the group: the removal waits for the service's lock, then
    // keeps the record the service added meanwhile and removes the imported
    // one from the service's file.
    void serviceAndConsoleAccounts()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as the service's account and a second account of the group");
        const gid_t group = 54321;
        const uid_t user = 54322;
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        const QByteArray f = QFile::encodeName(folder);
        QVERIFY(::chown(f.constData(), 0, group) == 0);
        QVERIFY(::chmod(f.constData(), 02770) == 0);
        const QString path = folder + QStringLiteral("/trans.txt");
        ServiceLog::Log log;
        QVERIFY(log.open(dir.filePath(QStringLiteral("service.log"))));
        {
            Umask m(0027);
            ServiceLog::RecordTransaction(log, path, device(1));
            ServiceLog::RecordTransaction(log, path, device(2));
        }
        QCOMPARE(modeOf(path), 0660);
        QCOMPARE(modeOf(path + QStringLiteral(".lock")), 0660);
        QList<mTransaction::Row> rows;
        mTransaction::ReadRecords imported;
        QCOMPARE(mTransaction::ReadFile(path, false, rows, &imported), mTransaction::ReadResult::Ok);
        QVERIFY(imported.take(line(2))); // the user unticked this one

        // The child starts its removal only once the service holds the
        // lock (forked before, so that it shares no locked descriptor).
        int go[2], report[2];
        QVERIFY(::pipe(go) == 0 && ::pipe(report) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(go[1]);
            ::close(report[0]);
            char c;
            if (::read(go[0], &c, 1) != 1)
                ::_exit(3);
            if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0
                || ::setresuid(user, user, user) != 0)
                ::_exit(2);
            ::umask(0022);
            QString why;
            const bool ok = mTransaction::RemoveImported(path, imported, &why);
            const QByteArray w = why.toLocal8Bit();
            [[maybe_unused]] const ssize_t n = ::write(report[1], w.constData(), size_t(w.size()));
            ::_exit(ok ? 0 : 1);
        }
        ::close(go[0]);
        ::close(report[1]);
        {
            // The service is recording: the removal must wait for it.
            mTransaction::FileLock held(path);
            QVERIFY(held.locked());
            QVERIFY(::write(go[1], "g", 1) == 1);
            // Seen once is enough: the removal waits in turns, with its
            // window's events between, so it is not listed at every look.
            bool waited = false;
            QTRY_VERIFY_WITH_TIMEOUT(waited = waited || waitsForFlock(child), 30000);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, WNOHANG), 0); // still waiting for the lock
            QFile append(path);
            QVERIFY(append.open(QIODevice::Append));
            append.write(line(3) + "\r\n");
        }
        ::close(go[1]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        char why[512] = {};
        [[maybe_unused]] const ssize_t n = ::read(report[0], why, sizeof why - 1);
        ::close(report[0]);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, why);
        QCOMPARE(readFile(path), kHeader + line(2) + "\r\n" + line(3) + "\r\n");
        QCOMPARE(modeOf(path), 0660);
        QVERIFY(QFile::exists(path + QStringLiteral(".lock")));
    }
};

QTEST_GUILESS_MAIN(TestTransactionWriter)
#include "tst_transactionwriter.moc"
