#include "SettingsFile.h"
#include "SharedFile.h"
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace vesk::settings {
namespace {

const QString kOrganisation = QStringLiteral("Orva");
const QString kApplication = QStringLiteral("Vesk V2");

// Type tags of values written the way registry exports write them; a value
// starting with one of them is not a plain text.
bool startsWithTypeTag(const QString &raw)
{
    static const QRegularExpression tag(
        QStringLiteral("^(sz|dword|qword|hex(\\([0-9a-f]+\\))?|expand_sz|multi_sz|none):"),
        QRegularExpression::CaseInsensitiveOption);
    return tag.match(raw).hasMatch();
}

// The stored top-level key for name: the key itself, or one spelled in
// another case.
QString findKey(const Contents &c, const QString &name)
{
    if (c.contains(name))
        return name;
    for (auto it = c.cbegin(); it != c.cend(); ++it)
        if (!it.key().contains(QLatin1Char('/')) && it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    return {};
}

// QSettings' folder for the scope, with the file name "Vesk V2.conf" (its INI
// format would name it ".ini").
QString inScopeFolder(QSettings::Scope scope)
{
    const QString ini = QSettings(QSettings::IniFormat, scope, kOrganisation, kApplication).fileName();
    return QFileInfo(ini).absolutePath() + QLatin1Char('/') + kApplication + QStringLiteral(".conf");
}

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Makes the missing folders of path, never group- or other-writable
// whatever the umask: a settings folder others could write would make the
// programs refuse it.
bool makeOwnFolders(const QString &folder, mode_t mode)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    for (QString p = clean; !QFileInfo::exists(p); p = QFileInfo(p).path()) {
        missing.prepend(p);
        if (p == QFileInfo(p).path())
            break;
    }
    for (const QString &p : missing)
        if (::mkdir(QFile::encodeName(p).constData(), mode) != 0 && errno != EEXIST)
            return false;
    return QFileInfo(clean).isDir() || (errno = ENOTDIR, false);
}

// Holds an exclusive flock on the file's lock file for its lifetime. Only
// root and the file's own account can open the lock (0600), and the wait for
// it is bounded: a writer holds it for a few milliseconds.
class WriteLock {
public:
    explicit WriteLock(const QString &file)
    {
        const QFileInfo fi(file);
        if (!makeOwnFolders(fi.absolutePath(), 0755)) {
            const int err = errno;
            fail(err, QStringLiteral("%1: %2").arg(fi.absolutePath(), systemError(err)));
            return;
        }
        const QString lock = fi.absoluteFilePath() + QStringLiteral(".lck");
        fd_ = ::open(QFile::encodeName(lock).constData(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd_ < 0 && errno == ELOOP) {
            fail(ELOOP, QStringLiteral("%1 is a link: it is not followed, and nothing is written").arg(lock));
            return;
        }
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = fd_ < 0 ? errno : EINVAL;
            fail(err, QStringLiteral("%1: %2").arg(lock, systemError(err)));
            return;
        }
        if (st.st_uid == ::geteuid() && (st.st_mode & 077))
            (void)::fchmod(fd_, 0600);
        // Bounded: the lock's holders are root's or this account's own
        // programs, which keep it for one write (a sync on a busy disk).
        constexpr int kRoundMs = 5, kRounds = 2000;
        for (int round = 0;; ++round) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const int err = errno;
                fail(err, QStringLiteral("%1: %2").arg(lock, systemError(err)));
                return;
            }
            if (round >= kRounds) {
                fail(EWOULDBLOCK, QStringLiteral("%1 is held by another program: nothing is written").arg(lock));
                return;
            }
            const struct timespec pause {0, kRoundMs * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
    }
    ~WriteLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    int error() const { return error_; }
    QString why() const { return why_; }

private:
    void fail(int err, const QString &why)
    {
        error_ = err ? err : EIO;
        why_ = why;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int error_ = 0;
    QString why_;
};

qint64 millis(const struct timespec &t)
{
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

using Values = QList<QPair<QString, QString>>;

// The writes of the open batches of this thread, in the order made.
struct Batching {
    int depth = 0;
    Values values;
};
thread_local Batching t_batch;

thread_local QString t_lastWhy;
thread_local QString t_lastFile;

int failed(int error, const QString &why)
{
    t_lastWhy = why;
    return error;
}

// A working folder of this writer's own beside the file (0700): QSettings
// lays the new content out there. Beside the file, not in the temporary
// folder, which any account can fill; a killed writer's folder goes at the
// next write, under the lock.
class WorkFolder {
public:
    explicit WorkFolder(const QString &file)
    {
        const QFileInfo fi(file);
        folder_ = fi.absolutePath();
        prefix_ = QFile::encodeName(fi.fileName()) + ".work~";
        sweep();
        QByteArray name = QFile::encodeName(folder_) + '/' + prefix_ + "XXXXXX";
        if (::mkdtemp(name.data()))
            path_ = QFile::decodeName(name);
        else
            error_ = errno;
    }
    ~WorkFolder()
    {
        if (!path_.isEmpty())
            removeFolder(QFile::encodeName(path_));
    }
    bool ok() const { return !path_.isEmpty(); }
    int error() const { return error_; }
    QString filePath(const QString &name) const { return path_ + QLatin1Char('/') + name; }

private:
    // What QSettings leaves in it: files only, removed without following links.
    static void removeFolder(const QByteArray &path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (DIR *dir = ::fdopendir(fd)) {
                while (const dirent *e = ::readdir(dir))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        (void)::unlinkat(::dirfd(dir), e->d_name, 0);
                ::closedir(dir);
            } else {
                ::close(fd);
            }
        }
        (void)::rmdir(path.constData());
    }
    void sweep() const
    {
        DIR *dir = ::opendir(QFile::encodeName(folder_).constData());
        if (!dir)
            return;
        QList<QByteArray> stale;
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            struct stat st {};
            if (name.startsWith(prefix_) && name.size() == prefix_.size() + 6
                && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
                && st.st_uid == ::geteuid())
                stale << name;
        }
        ::closedir(dir);
        for (const QByteArray &name : stale)
            removeFolder(QFile::encodeName(folder_) + '/' + name);
    }
    QString folder_, path_;
    QByteArray prefix_;
    int error_ = 0;
};

bool readFile(const QString &path, QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bytes = f.readAll();
    return f.error() == QFileDevice::NoError;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = sharedfile::writeAll(fd, bytes.constData(), bytes.size()) == bytes.size();
    const int err = errno;
    if (::close(fd) != 0 || !ok) {
        errno = ok ? errno : err;
        return false;
    }
    return true;
}

// The same values: equal, or stored alike (a value that equals nothing,
// not even itself, reads back the same all the same).
bool sameContents(const Contents &a, const Contents &b)
{
    if (a.size() != b.size())
        return false;
    const auto stored = [](const QVariant &v) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << v;
        return bytes;
    };
    for (auto i = a.cbegin(), j = b.cbegin(); i != a.cend(); ++i, ++j)
        if (i.key() != j.key() || (i.value() != j.value() && stored(i.value()) != stored(j.value())))
            return false;
    return true;
}

// Why a working copy came out wrong: a full folder is named as such.
QString workFailure(const QString &folder, int err)
{
    struct statvfs vfs {};
    if (err == 0 && ::statvfs(QFile::encodeName(folder).constData(), &vfs) == 0 && vfs.f_bavail < 16)
        err = ENOSPC;
    if (err == ENOSPC || err == EDQUOT)
        return QStringLiteral("the folder %1 is full: the new settings could not be laid out there, "
                              "and the settings file is left as it was")
            .arg(folder);
    return QStringLiteral("the new settings could not be laid out in %1 (%2): the settings file is left as it was")
        .arg(folder, err ? systemError(err) : QStringLiteral("they did not read back as written"));
}

// Puts the values into the file in one replacement. QSettings lays the file
// out, as it always has, on a copy in a working folder of this writer's own;
// the new content is read back and installed only when it holds every value
// the old one had, and the new ones. A line QSettings does not take (a "#"
// note, a line without "=", a byte-order mark) makes no difference: it is
// dropped, as QSettings always dropped it.
int writeValues(const Values &values)
{
    t_lastWhy.clear();
    const QString path = writtenSettingsPath();
    t_lastFile = path;
    const bool machine = writesMachineFile();
    Values toWrite;
    if (!machine) {
        // The administrator's values: what the machine's file holds already
        // needs no write; any other value is refused, and nothing is written.
        QByteArray bytes;
        const bool have = sharedfile::readShared(machineSettingsPath(), bytes);
        const Contents held = have ? parseContents(bytes) : Contents();
        for (const auto &[name, raw] : values) {
            if (!machineOnly(name)) {
                toWrite.append({name, raw});
                continue;
            }
            const QString key = findKey(held, name);
            if (key.isEmpty() ? raw.isEmpty()
                              : held.value(key).typeId() == QMetaType::QString && held.value(key).toString() == raw)
                continue;
            t_lastFile = machineSettingsPath();
            return failed(EPERM, QStringLiteral("%1 is a setting of the machine, kept in %2: only the administrator "
                                                "(root) changes it. Nothing is written.")
                                     .arg(name, machineSettingsPath()));
        }
        if (toWrite.isEmpty())
            return 0;
    } else {
        toWrite = values;
    }
    WriteLock lock(path);
    if (lock.error())
        return failed(lock.error(), lock.why());
    QByteArray current;
    QString why;
    const bool existed = sharedfile::readShared(path, current, &why);
    if (!existed && errno != ENOENT)
        return failed(errno, why);
    // What the new file must hold.
    Contents expected = parseContents(current);
    for (const auto &[name, raw] : toWrite) {
        QString key = findKey(expected, name);
        if (key.isEmpty())
            key = name;
        expected.insert(key, raw);
    }
    WorkFolder work(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!work.ok())
        return failed(work.error(), workFailure(folder, work.error()));
    const QString copy = work.filePath(QStringLiteral("settings.conf"));
    if (existed && !writeFile(copy, current)) {
        const int err = errno ? errno : EIO;
        return failed(err, workFailure(folder, err));
    }
    {
        QSettings s(copy, QSettings::IniFormat);
        const Contents old = parseContents(current);
        for (const auto &[name, raw] : toWrite) {
            QString key = findKey(old, name);
            if (key.isEmpty())
                key = name;
            s.setValue(key, raw);
        }
        // Its status is no guide: a file it had not read before reports a
        // line it did not take as a format error after writing, and a full
        // folder may go unreported. What it wrote is checked instead.
        s.sync();
    }
    QByteArray next;
    if (!readFile(copy, next) || !sameContents(parseContents(next), expected))
        return failed(EIO, workFailure(folder, 0));
    // QSettings takes a file as unchanged while its size and its time (to the
    // millisecond) are: two writes within one millisecond could leave another
    // program reading, or writing back, what it had read before. Every write
    // therefore moves the time forward.
    struct stat before {};
    const bool timed = existed && ::stat(QFile::encodeName(path).constData(), &before) == 0;
    const auto kind = machine ? sharedfile::Kind::Settings : sharedfile::Kind::UserSettings;
    const bool ok = sharedfile::replaceFile(path, kind, [&](sharedfile::Replacement &r) {
        return r.write(next) && (!timed || r.moveTimePast(millis(before.st_mtim)));
    }, &why);
    if (!ok)
        return failed(errno ? errno : EIO, why);
    return 0;
}

int writeStored(const QString &name, const QString &raw)
{
    if (t_batch.depth > 0) {
        for (auto &[n, r] : t_batch.values)
            if (n.compare(name, Qt::CaseInsensitive) == 0) {
                r = raw;
                return 0;
            }
        t_batch.values.append({name, raw});
        return 0;
    }
    return writeValues({{name, raw}});
}

// One file's view for a read: its contents, or why there are none.
struct FileRead {
    bool ok = false;
    int error = 0;
    Contents contents;
};

FileRead readContents(const QString &path)
{
    FileRead r;
    QByteArray bytes;
    if (!sharedfile::readShared(path, bytes)) {
        r.error = errno;
        return r;
    }
    r.ok = true;
    r.contents = parseContents(bytes);
    return r;
}

// Whether a file or folder may steer this program: owned by root or by
// this account (root's programs: root only), and writable by no one else;
// a root-owned folder with the sticky bit keeps others from replacing
// root's entries in it. Empty when it may; else what is wrong with it.
QString fault(const struct stat &st)
{
    const uid_t me = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != me) {
        const passwd *pw = ::getpwuid(st.st_uid);
        return QStringLiteral("belongs to %1").arg(pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid));
    }
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0)
        return {};
    if (st.st_mode & S_IWOTH)
        return QStringLiteral("is writable by every account");
    if (st.st_mode & S_IWGRP)
    {
        const group *g = ::getgrgid(st.st_gid);
        return QStringLiteral("is writable by the group %1").arg(g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid));
    }
    return {};
}

// The first thing on the way to path (its folders, the file, where a link
// leads) that others could change, and what is wrong with it; none when
// nothing is.
struct Unsafe {
    QString where, fault;
    bool link = false; // where is a link another account made
    bool isEmpty() const { return where.isEmpty(); }
};
Unsafe unsafeOnPath(const QString &path, int depth = 0)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The literal way, one folder at a time: a link on it must lie in a
    // folder others cannot write and be root's or this account's.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString here = QStringLiteral("/");
    QString deepest = here;
    for (qsizetype i = -1; i < parts.size(); ++i) {
        if (i >= 0)
            here = (here == QLatin1String("/") ? here : here + QLatin1Char('/')) + parts[i];
        struct stat st {};
        if (::lstat(QFile::encodeName(here).constData(), &st) != 0)
            break;
        deepest = here;
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0 && st.st_uid != ::geteuid())
                return {here, fault(st), true};
            continue;
        }
        if (const QString f = fault(st); !f.isEmpty())
            return {here, f};
    }
    // Where the links lead: every folder of the real path.
    const QString real = QFileInfo(deepest).canonicalFilePath();
    if (!real.isEmpty() && real != deepest && depth < 8)
        return unsafeOnPath(real, depth + 1);
    return {};
}

QString accountName()
{
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}
} // namespace

Contents parseContents(const QByteArray &bytes)
{
    // QSettings reads a file by its path: the bytes go to a file in memory
    // of this process, and its time is made unique, since QSettings takes a
    // file of a path, size and time it has read before as unchanged.
    static std::atomic<qint64> stamp{0};
    Contents out;
    const int fd = ::memfd_create("vesk-settings", MFD_CLOEXEC);
    if (fd < 0)
        return out;
    if (sharedfile::writeAll(fd, bytes.constData(), bytes.size()) == bytes.size()) {
        const qint64 n = ++stamp;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(1000000 + n / 1000), long(n % 1000) * 1000000L}};
        (void)::futimens(fd, times);
        QSettings s(QStringLiteral("/proc/self/fd/%1").arg(fd), QSettings::IniFormat);
        const QStringList keys = s.allKeys();
        for (const QString &k : keys)
            out.insert(k, s.value(k));
    }
    ::close(fd);
    return out;
}

WriteBatch::WriteBatch() { ++t_batch.depth; }

WriteBatch::~WriteBatch() { (void)commit(); }

int WriteBatch::commit()
{
    if (m_done)
        return m_error;
    m_done = true;
    if (--t_batch.depth > 0 || t_batch.values.isEmpty())
        return m_error = 0;
    const Values values = std::exchange(t_batch.values, {});
    return m_error = writeValues(values);
}

QStringList WriteBatch::names()
{
    QStringList out;
    for (const auto &[name, raw] : t_batch.values)
        out << name;
    return out;
}

QString lastWriteFailure() { return t_lastWhy; }

QString lastWriteFile() { return t_lastFile.isEmpty() ? writtenSettingsPath() : t_lastFile; }

QString machineSettingsPath()
{
    const QString env = qEnvironmentVariable("VESK_SETTINGS");
    if (!env.isEmpty())
        return env;
    return inScopeFolder(QSettings::SystemScope);
}

bool machineOnly(const QString &name)
{
    for (const char *key : {"HostIP", "DBTransactionFile", "ArchiveSetupFolder", "Passwd"})
        if (name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
            return true;
    // The environment file, the service log and the services' limits.
    return name.startsWith(QLatin1String("AutoConf"), Qt::CaseInsensitive);
}

bool writesMachineFile() { return ::geteuid() == 0; }

QString writtenSettingsPath() { return writesMachineFile() ? machineSettingsPath() : userSettingsPath(); }

QString unsafeSettings()
{
    const QString machine = machineSettingsPath();
    // The set-up script leaves links alone (root would change their
    // target): a link another account made is removed by hand first.
    if (const Unsafe u = unsafeOnPath(machine); !u.isEmpty())
        return QStringLiteral("The settings file %1 could be changed by accounts other than root: %2 %3. "
                              "No program takes its settings from it. To mend it, run: %4sudo scripts/setup-machine.sh")
            .arg(machine, u.where, u.fault,
                 u.link ? QStringLiteral("sudo rm '%1' (the link, not what it leads to), then ").arg(u.where) : QString());
    if (writesMachineFile())
        return {};
    const QString own = userSettingsPath();
    if (const Unsafe u = unsafeOnPath(own); !u.isEmpty()) {
        const QString mend = u.link ? QStringLiteral("rm '%1' (the link, not what it leads to)").arg(u.where)
                             : u.fault.startsWith(QLatin1String("belongs"))
                                 ? QStringLiteral("sudo chown %1 '%2'").arg(accountName(), u.where)
                                 : QStringLiteral("chmod go-w '%1'").arg(u.where);
        return QStringLiteral("The settings file %1 could be changed by accounts other than root and %2: %3 %4. "
                              "The programs take no settings from it. To mend it, run: %5")
            .arg(own, accountName(), u.where, u.fault, mend);
    }
    return {};
}

QString encodeText(const QString &text)
{
    return startsWithTypeTag(text) ? QStringLiteral("sz:") + text : text;
}

QString encodeNumber(qint32 number)
{
    return QStringLiteral("dword:%1").arg(static_cast<quint32>(number), 8, 16, QLatin1Char('0'));
}

StoredValue decode(const QString &raw)
{
    static const QRegularExpression dword(QStringLiteral("^dword:([0-9a-f]{1,8})$"),
                                          QRegularExpression::CaseInsensitiveOption);
    StoredValue v;
    const auto m = dword.match(raw);
    if (m.hasMatch()) {
        v.type = ValueType::Number;
        v.number = static_cast<qint32>(m.captured(1).toUInt(nullptr, 16));
    } else if (raw.startsWith(QLatin1String("sz:"), Qt::CaseInsensitive)) {
        v.text = raw.mid(3);
    } else if (startsWithTypeTag(raw)) {
        v.type = ValueType::Other;
    } else {
        v.text = raw;
    }
    return v;
}

ReadStatus readValue(const QString &name, StoredValue &out, int *error)
{
    for (const auto &[n, raw] : t_batch.values)
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            out = decode(raw);
            if (error)
                *error = 0;
            return ReadStatus::Ok;
        }
    // This account's own file over the machine's, but for the values only
    // the administrator sets; root's programs read the machine's alone.
    QList<FileRead> files;
    if (!writesMachineFile() && !machineOnly(name))
        files << readContents(userSettingsPath());
    files << readContents(machineSettingsPath());
    bool anyFile = false;
    for (const FileRead &f : files) {
        if (!f.ok)
            continue;
        anyFile = true;
        const QString key = findKey(f.contents, name);
        if (key.isEmpty())
            continue;
        const QVariant v = f.contents.value(key);
        switch (v.typeId()) {
        case QMetaType::QString:
            out = decode(v.toString());
            break;
        case QMetaType::QStringList:
            // An unquoted hand-written value with commas comes back split.
            out = decode(v.toStringList().join(QStringLiteral(", ")));
            break;
        default:
            out = StoredValue{};
            out.type = ValueType::Other;
            break;
        }
        if (error)
            *error = 0;
        return ReadStatus::Ok;
    }
    if (error)
        *error = anyFile ? ENOENT : files.last().error;
    return anyFile ? ReadStatus::NoValue : ReadStatus::NoFile;
}

int writeText(const QString &name, const QString &text)
{
    return writeStored(name, encodeText(text));
}

int writeNumber(const QString &name, qint32 number)
{
    return writeStored(name, encodeNumber(number));
}

int writeRaw(const QString &name, const QString &raw)
{
    return writeStored(name, raw);
}

QString userSettingsPath()
{
    const QString env = qEnvironmentVariable("VESK_USER_SETTINGS");
    if (!env.isEmpty())
        return env;
    return inScopeFolder(QSettings::UserScope);
}

std::unique_ptr<QSettings> userSettings()
{
    // QSettings would make the file and its folder by the umask, perhaps
    // group-writable, and the programs would then refuse them.
    const QString path = userSettingsPath();
    if (makeOwnFolders(QFileInfo(path).absolutePath(), 0700)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0)
            ::close(fd);
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}
}
