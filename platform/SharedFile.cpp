#include "SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::sharedfile {

mode_t modeOf(Kind kind)
{
    switch (kind) {
    case Kind::Settings:
        return 0664;
    case Kind::Database:
    case Kind::Transaction:
        return 0660;
    case Kind::Environment:
    case Kind::SetupArchive:
    case Kind::RunnerOutput:
    case Kind::MachineKey:
        return 0640;
    case Kind::ServiceUnit:
    case Kind::UserFile:
        return 0644;
    case Kind::Folder:
        return S_ISGID | 0775;
    }
    return 0640;
}

namespace {

// Gives a file or folder just made in folder the group it is shared in:
// the one a set-group-ID folder hands down (the kernel gave it already), else
// group vesk where this account may give it. False where it stays in the
// maker's own primary group, which is no group of sharers.
bool takeSharedGroup(int fd, const struct stat &folder)
{
    if (folder.st_mode & S_ISGID)
        return true;
    // The group before the mode: a change of group by an account other than
    // root clears the set-group-ID bit, and the caller's mode is the last word.
    const group *g = ::getgrnam("vesk");
    return g && ::fchown(fd, uid_t(-1), g->gr_gid) == 0;
}

// A shared kind's mode for a file outside any group of sharers: nobody else
// writes it, and what the group alone may read (secrets) it does not read.
mode_t unsharedMode(mode_t mode)
{
    if (!(mode & S_IWGRP))
        mode &= ~mode_t(S_IRGRP);
    return mode & ~mode_t(S_IWGRP);
}

} // namespace

bool sharedGroup(const struct stat &file, const struct stat &folder)
{
    if ((folder.st_mode & S_ISGID) && file.st_gid == folder.st_gid)
        return true;
    const group *g = ::getgrnam("vesk");
    return g && file.st_gid == g->gr_gid;
}

mode_t modeIn(Kind kind, bool sharedGroup)
{
    return sharedGroup ? modeOf(kind) : unsharedMode(modeOf(kind));
}

bool applyMode(int fd, Kind kind, const QString &path)
{
    struct stat file {}, folder {};
    if (fd < 0 || ::fstat(fd, &file) != 0) {
        errno = EBADF;
        return false;
    }
    const bool shared = ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0
                        && sharedGroup(file, folder);
    return ::fchmod(fd, modeIn(kind, shared)) == 0;
}

bool applyMode(QFileDevice &file, Kind kind)
{
    return applyMode(file.handle(), kind, file.fileName());
}

bool makeFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    for (QString p = clean; !p.isEmpty() && !QFileInfo::exists(p); p = QFileInfo(p).path()) {
        missing.prepend(p);
        if (p == QFileInfo(p).path())
            break;
    }
    for (const QString &p : missing) {
        const QByteArray name = QFile::encodeName(p);
        if (::mkdir(name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue; // made meanwhile by someone else: theirs
            return false;
        }
        // Shared with the group its parent hands down, or with group vesk
        // where no set-group-ID parent does (the data folder below
        // /var/lib); in any other (an outsider's primary group) it is not
        // group-writable. The mode is set apart: mkdir's is cut by the
        // umask, and the set-group-ID bit is not the caller's to ask there.
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat parent {};
        const bool shared = ::stat(QFile::encodeName(QFileInfo(p).path()).constData(), &parent) == 0
                            && takeSharedGroup(fd, parent);
        const bool moded = ::fchmod(fd, shared ? modeOf(Kind::Folder) : mode_t(0755)) == 0;
        const int err = errno;
        ::close(fd);
        if (!moded) {
            errno = err;
            return false;
        }
    }
    if (!QFileInfo(clean).isDir()) {
        errno = ENOTDIR;
        return false;
    }
    errno = 0;
    return true;
}

qsizetype writeAll(int fd, const char *data, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            break;
        }
        done += n;
    }
    return done;
}

namespace {

struct KindRule {
    const char *tag;   // in the temporary files' names, so that each kind sweeps its own
    bool shared;       // group vesk, else the old file's
    bool followsLink;
};

KindRule ruleOf(Kind kind)
{
    switch (kind) {
    case Kind::Settings:
        return {"settings", true, true};
    case Kind::Database:
        return {"database", true, true};
    case Kind::Transaction:
        return {"transaction", true, false};
    case Kind::Environment:
        return {"environment", true, false};
    case Kind::SetupArchive:
        return {"archive", true, false};
    case Kind::RunnerOutput:
        return {"output", true, false};
    case Kind::MachineKey:
        return {"key", true, false};
    case Kind::ServiceUnit:
        return {"unit", false, true};
    case Kind::UserFile:
        return {"export", false, true};
    case Kind::Folder:
        break;
    }
    return {"folder", true, false};
}

// The process's umask, read without changing it (other threads create files).
mode_t currentUmask()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

// A user's own file keeps the mode it had (without set-ID bits), as an
// editor's save does; a new one gets the umask's.
mode_t fileModeOf(Kind kind, const struct stat *old)
{
    if (kind != Kind::UserFile)
        return modeOf(kind);
    return old ? (old->st_mode & 0777) : (0666 & ~currentUmask());
}

// When this program started: a temporary file younger than that may be a
// live writer's, whatever its lock says.
const struct timespec g_started = [] {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}();

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QByteArray tempSuffix(Kind kind) { return QByteArray(".") + ruleOf(kind).tag + "~"; }

// Removes the temporary files of kind in folder that a killed writer left:
// older than this program, and not locked (a writer holds a lock on its
// temporary file until it is renamed or removed). Once per folder and kind.
void sweepOnce(const QString &folder, Kind kind)
{
    static std::mutex lock;
    static QSet<QString> swept;
    {
        const std::lock_guard<std::mutex> guard(lock);
        const QString key = QString::number(int(kind)) + QLatin1Char('/') + folder;
        if (swept.contains(key))
            return;
        swept.insert(key);
    }
    const QByteArray suffix = tempSuffix(kind);
    const QByteArray dirName = QFile::encodeName(folder);
    DIR *dir = ::opendir(dirName.constData());
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        const qsizetype at = name.lastIndexOf(suffix);
        if (at <= 0 || name.size() - at - suffix.size() != 6)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (st.st_mtim.tv_sec > g_started.tv_sec
            || (st.st_mtim.tv_sec == g_started.tv_sec && st.st_mtim.tv_nsec >= g_started.tv_nsec))
            continue;
        const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat now {};
        // Unlocked, and still the file of that name (not renamed meanwhile).
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(::dirfd(dir), e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino
            && now.st_dev == st.st_dev)
            (void)::unlinkat(::dirfd(dir), e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The file a replacement of path writes: a link's target where the kind
// follows links (as far as links go), else path itself.
QString resolved(const QString &path, Kind kind, QString *note)
{
    QString p = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(p);
        if (!info.isSymLink())
            return p;
        const QString target = info.symLinkTarget();
        if (!ruleOf(kind).followsLink) {
            if (note)
                *note = linkReplacedNote(path, target);
            return p;
        }
        p = target;
    }
    return p;
}

} // namespace

bool followsLink(Kind kind) { return ruleOf(kind).followsLink; }

QString linkReplacedNote(const QString &path, const QString &target)
{
    return QStringLiteral("%1 was a link to %2: the link is replaced by the file, %2 is left as it was")
        .arg(path, target);
}

Replacement::~Replacement() { cancel(); }

bool Replacement::fail(int err, QString *why)
{
    cancel();
    if (why)
        *why = QStringLiteral("%1: %2").arg(m_path, systemError(err));
    errno = err;
    return false;
}

bool Replacement::open(const QString &path, Kind kind, QString *why)
{
    cancel();
    m_error = 0;
    m_note.clear();
    m_path = path;
    if (path.isEmpty())
        return fail(ENOENT, why);
    m_path = resolved(path, kind, &m_note);
    const QString folder = QFileInfo(m_path).absolutePath();
    sweepOnce(folder, kind);
    QByteArray temp = QFile::encodeName(m_path) + tempSuffix(kind) + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errno, why);
    m_fd = fd;
    m_temp = QFile::decodeName(temp);
    // Held on a descriptor of its own until the file is in place or gone,
    // so that the sweep leaves it alone while the other is written and closed.
    m_lockFd = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX) != 0)
        return fail(errno, why);
    struct stat old {};
    const bool hadOld = ::lstat(QFile::encodeName(m_path).constData(), &old) == 0 && S_ISREG(old.st_mode);
    mode_t mode = fileModeOf(kind, hadOld ? &old : nullptr);
    struct stat dir {};
    if (ruleOf(kind).shared && !(::stat(QFile::encodeName(folder).constData(), &dir) == 0 && takeSharedGroup(fd, dir)))
        mode = unsharedMode(mode);
    if (::fchmod(fd, mode) != 0)
        return fail(errno, why);
    return true;
}

bool Replacement::write(const char *data, qsizetype size)
{
    if (m_fd < 0) {
        m_error = m_error ? m_error : EBADF;
        return false;
    }
    if (m_error)
        return false;
    if (writeAll(m_fd, data, size) != size) {
        m_error = errno;
        return false;
    }
    return true;
}

bool Replacement::commit(QString *why) { return finish(false, why); }

bool Replacement::commitNew(QString *why) { return finish(true, why); }

bool Replacement::finish(bool exclusive, QString *why)
{
    if (m_temp.isEmpty())
        return fail(m_error ? m_error : EBADF, why);
    if (m_error)
        return fail(m_error, why);
    // Only a file whose every byte reached the disk takes the old one's place.
    if (::fsync(m_fd) != 0)
        return fail(errno, why);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(errno, why);
    const QByteArray temp = QFile::encodeName(m_temp);
    const QByteArray target = QFile::encodeName(m_path);
    if (exclusive) {
        if (::link(temp.constData(), target.constData()) != 0)
            return fail(errno, why);
        (void)::unlink(temp.constData());
    } else if (::rename(temp.constData(), target.constData()) != 0) {
        return fail(errno, why);
    }
    m_temp.clear();
    ::close(m_lockFd);
    m_lockFd = -1;
    // The rename itself on disk too.
    const int dir = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

void Replacement::cancel()
{
    // Removed before the lock goes: no sweep races the unlink.
    if (!m_temp.isEmpty())
        ::unlink(QFile::encodeName(m_temp).constData());
    m_temp.clear();
    for (int *fd : {&m_fd, &m_lockFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

bool replaceFile(const QString &path, Kind kind, const std::function<bool(Replacement &)> &writer, QString *why,
                 QString *note)
{
    Replacement r;
    const bool opened = r.open(path, kind, why);
    if (note)
        *note = r.note();
    if (!opened)
        return false;
    if (!writer(r))
        return r.fail(r.m_error ? r.m_error : ECANCELED, why);
    return r.commit(why);
}

bool replaceFile(const QString &path, const QByteArray &bytes, Kind kind, QString *why, QString *note)
{
    return replaceFile(path, kind, [&](Replacement &r) { return r.write(bytes); }, why, note);
}

int openLockFile(const QString &path, Kind kind)
{
    const QByteArray p = QFile::encodeName(path);
    int fd = ::open(p.constData(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT) {
        fd = ::open(p.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, modeOf(kind));
        if (fd >= 0) {
            // The umask took bits away; the group is the sharers' or none.
            struct stat dir {};
            const bool shared = ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &dir) == 0
                                && takeSharedGroup(fd, dir);
            (void)::fchmod(fd, modeIn(kind, shared));
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // Another program created it meanwhile.
        fd = ::open(p.constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS)
        return -1;
    return ::open(p.constData(), O_RDONLY | O_CLOEXEC);
}

bool canSaveBeside(const QString &path, QString *why)
{
    QString folder = QFileInfo(path).absolutePath();
    const QByteArray f = QFile::encodeName(folder);
    if (::access(f.constData(), W_OK | X_OK) == 0)
        return true;
    const int err = errno;
    if (why)
        *why = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(err)));
    errno = err;
    return false;
}
}
