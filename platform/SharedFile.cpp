#include "SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <climits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <unistd.h>

namespace vesk::sharedfile {

mode_t modeOf(Kind kind)
{
    switch (kind) {
    case Kind::Settings:
    case Kind::ServiceUnit:
    case Kind::UserFile:
        return 0644;
    case Kind::UserSettings:
        return 0600;
    case Kind::Database:
    case Kind::Transaction:
        return 0660;
    case Kind::Environment:
    case Kind::SetupArchive:
    case Kind::RunnerOutput:
    case Kind::MachineKey:
        return 0640;
    case Kind::Folder:
        return S_ISGID | 0775;
    }
    return 0640;
}

namespace {

// Group vesk's id, looked up once per process and again when /etc/group is
// another file or changed (a bind over it, an edit), and at least every few
// seconds, for a group served from elsewhere (a directory service): every
// named open and every new shared file asks, and a look-up reads the whole
// group database. A look-up that failed (not "no such group": a buffer too
// small, a source that did not answer) is not kept.
std::optional<gid_t> veskGid()
{
    static std::mutex mutex;
    static bool known = false;
    static struct stat seen {};
    static struct timespec lookedAt {};
    static std::optional<gid_t> gid;
    constexpr time_t kRenewSeconds = 5;
    struct stat st {};
    const bool stamped = ::stat("/etc/group", &st) == 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto same = [&] {
        return st.st_dev == seen.st_dev && st.st_ino == seen.st_ino && st.st_size == seen.st_size
               && st.st_mtim.tv_sec == seen.st_mtim.tv_sec && st.st_mtim.tv_nsec == seen.st_mtim.tv_nsec
               && st.st_ctim.tv_sec == seen.st_ctim.tv_sec && st.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
    };
    std::lock_guard lock(mutex);
    if (known && stamped && same() && now.tv_sec - lookedAt.tv_sec < kRenewSeconds)
        return gid;
    // A group of thousands of members has a line far past any fixed buffer:
    // the buffer grows until the line fits.
    const long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(size_t(hint > 0 ? hint : 16384));
    struct group g {};
    struct group *found = nullptr;
    int err = 0;
    for (;;) {
        err = ::getgrnam_r("vesk", &g, buf.data(), buf.size(), &found);
        if (err != ERANGE || buf.size() >= (size_t(1) << 30))
            break;
        buf.resize(buf.size() * 2);
    }
    // No such group is an answer (found empty, no error); a failure is not.
    const bool answered = err == 0 || err == ENOENT || err == ESRCH || err == EBADF || err == EPERM;
    gid = err == 0 && found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
    known = stamped && answered;
    seen = st;
    lookedAt = now;
    return gid;
}

// Gives a file or folder just made in folder the group it is shared in:
// the one a set-group-ID folder hands down (the kernel gave it already), else
// group vesk in a folder of group vesk, where this account may give it. False
// where it stays in the maker's own primary group, which is no group of
// sharers: a path that leads out of the group's folders (wherever it came
// from) never hands the group a file or folder there.
// groupFolder: fd is one of the group's own folders (the data folder), which
// is the group's wherever it is made.
bool takeSharedGroup(int fd, const struct stat &folder, bool groupFolder = false)
{
    if (folder.st_mode & S_ISGID)
        return true;
    // The group before the mode: a change of group by an account other than
    // root clears the set-group-ID bit, and the caller's mode is the last word.
    const std::optional<gid_t> vesk = veskGid();
    return vesk && (groupFolder || folder.st_gid == *vesk) && ::fchown(fd, uid_t(-1), *vesk) == 0;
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
    const std::optional<gid_t> vesk = veskGid();
    return vesk && file.st_gid == *vesk && folder.st_gid == *vesk;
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

bool makeFolder(const QString &path, FolderRole role)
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
        // in a parent of group vesk that is not set-group-ID; in any other
        // parent, or for an account outside the group, it is in the maker's
        // own group and not group-writable. The mode is set apart: mkdir's is cut by the
        // umask, and the set-group-ID bit is not the caller's to ask there.
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat parent {};
        const bool shared = ::stat(QFile::encodeName(QFileInfo(p).path()).constData(), &parent) == 0
                            && takeSharedGroup(fd, parent, role == FolderRole::GroupFolder && p == clean);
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
    case Kind::Settings: // the administrator's, or an account's own: no group's
        return {"settings", false, true};
    case Kind::UserSettings:
        return {"usersettings", false, true};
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

QString notRegularText(const QString &path, const struct stat &st)
{
    const char *what = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                     : "not a regular file";
    return QStringLiteral("%1: %2, not a regular file: it is not opened").arg(path, QLatin1String(what));
}

// A handle looked at (st its stat) kept where it is a regular file, else
// closed and refused: -1 with errno and why.
int regularOrClosed(int fd, const struct stat &st, const QString &path, QString *why)
{
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        ::close(fd);
        const int err = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        if (why)
            *why = S_ISLNK(st.st_mode) ? QStringLiteral("%1: %2").arg(path, systemError(ELOOP)) : notRegularText(path, st);
        errno = err;
        return -1;
    }
    return fd;
}

// Reached, never opened: an O_PATH handle on name in dir (not following a
// link at it: ELOOP), looked at before anything opens it. An open alone can
// act on a device (a terminal taken as the controlling one, a watchdog
// armed) or wait on a FIFO, so what is not a regular file is refused here.
// Returns the handle with st filled, or -1 with errno and why.
int regularHandleAt(int dir, const QByteArray &name, const QString &path, struct stat &st, QString *why)
{
    const int fd = ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        if (why)
            *why = QStringLiteral("%1: %2").arg(path, systemError(err));
        errno = err;
        return -1;
    }
    return regularOrClosed(fd, st, path, why);
}

// Why an open of path was refused: a lease another program holds on the
// file answers a non-blocking open with EWOULDBLOCK, where a blocking one
// would wait out the kernel's lease-break time (45 s by default), again each
// time its holder takes the lease anew.
QString openRefusedText(const QString &path, int err)
{
    if (err == EWOULDBLOCK || err == EAGAIN)
        return QStringLiteral("%1: another program holds a lease on it: not opened").arg(path);
    return QStringLiteral("%1: %2").arg(path, systemError(err));
}

// Whether reads of a file of this mode would wait on a mandatory lock where
// a mount still allows them (set-group-ID without group execute): such a
// file keeps O_NONBLOCK, so that another account's lock answers at once.
bool mandatoryLocking(mode_t mode) { return (mode & (S_ISGID | S_IXGRP)) == S_ISGID; }

// An open of a regular file made non-blocking, so that nothing another
// account holds (a lease, a mandatory lock) makes it wait, made blocking again
// for the reads and writes that follow (a regular file's reads block only on
// the disk), except where a mandatory lock could hold them. One call: the
// flags it was opened with (F_SETFL takes only the status flags among them)
// without O_NONBLOCK. fd's stat is st. Returns fd.
int blockingAgain(int fd, int openFlags, const struct stat &st)
{
    if (fd >= 0 && !mandatoryLocking(st.st_mode))
        (void)::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK);
    return fd;
}

// The inode a handle was judged on, opened for flags through the handle
// itself (/proc/self/fd/N), never by its name again: whatever took the name
// meanwhile is not what is opened. Without /proc the file is not opened.
// Non-blocking, whatever the flags: a lease another program holds on the
// file refuses the open at once (EWOULDBLOCK), never waits it out.
// Returns the descriptor, or -1 with errno and why.
int reopenHandle(int handle, int flags, const struct stat &judged, const QString &path, QString *why)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(handle);
    const int openFlags = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = ::open(self.constData(), openFlags);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        struct stat procFd {};
        if (why)
            *why = err == ENOENT && ::stat("/proc/self/fd", &procFd) != 0
                       ? QStringLiteral("%1: /proc is not mounted, and the file is not opened by its name again: "
                                        "it is not opened")
                             .arg(path)
                       : openRefusedText(path, err);
        if (err == ENOENT)
            err = ENOSYS;
        errno = err;
        return -1;
    }
    if (st.st_dev != judged.st_dev || st.st_ino != judged.st_ino || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (why)
            *why = QStringLiteral("%1: not the file looked at: it is not opened").arg(path);
        errno = ESTALE;
        return -1;
    }
    return (flags & O_NONBLOCK) ? fd : blockingAgain(fd, openFlags, st);
}

// Both: a regular file at name in dir opened for flags, judged first.
int openJudgedAt(int dir, const QByteArray &name, int flags, const QString &path, QString *why)
{
    struct stat st {};
    const int handle = regularHandleAt(dir, name, path, st, why);
    if (handle < 0)
        return -1;
    const int fd = reopenHandle(handle, flags, st, path, why);
    const int err = errno;
    ::close(handle);
    errno = err;
    return fd;
}

QByteArray tempSuffix(Kind kind) { return QByteArray(".") + ruleOf(kind).tag + "~"; }

// Removes the temporary files of kind in folder that a killed writer left:
// older than this program, and not locked (a writer holds a lock on its
// temporary file until it is renamed or removed). Once per folder and kind.
void sweepOnce(int folderFd, const QString &folder, Kind kind)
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
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        const qsizetype at = name.lastIndexOf(suffix);
        if (at <= 0 || name.size() - at - suffix.size() != 6)
            continue;
        struct stat st {};
        const int handle = regularHandleAt(::dirfd(dir), name, QString(), st, nullptr);
        if (handle < 0)
            continue;
        const bool old = st.st_mtim.tv_sec < g_started.tv_sec
                         || (st.st_mtim.tv_sec == g_started.tv_sec && st.st_mtim.tv_nsec < g_started.tv_nsec);
        const int fd = old ? reopenHandle(handle, O_RDONLY, st, QString(), nullptr) : -1;
        ::close(handle);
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

// Whether accounts other than this one (and root) may make entries in a
// folder, links among them.
bool othersWrite(const struct stat &folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) || (folder.st_uid != 0 && folder.st_uid != ::geteuid());
}

// A link that no other account could have planted: made by root or by this
// account, or lying in a folder nobody else may write. In a folder the
// group shares, a member's link could send a root writer anywhere.
bool trustedLink(const struct stat &link, const struct stat &folder)
{
    return link.st_uid == 0 || link.st_uid == ::geteuid() || !othersWrite(folder);
}

// Where an absolute path, or a link's absolute target, starts.
// (opened to be read where this account may, so that its attributes are
// read from the descriptor itself; opened afresh each walk: a descriptor
// kept would stay in the mount namespace it was opened in)
int openRoot()
{
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return root >= 0 ? root : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

Place::~Place()
{
    if (dir >= 0)
        ::close(dir);
}

Place::Place(Place &&other) noexcept
    : dir(std::exchange(other.dir, -1)), dirStat(other.dirStat), name(std::move(other.name)),
      folder(std::move(other.folder)), throughLink(other.throughLink), link(std::move(other.link)),
      linkTarget(std::move(other.linkTarget))
{
}

QString Place::path() const
{
    return folder == QLatin1String("/") ? folder + QFile::decodeName(name) : folder + u'/' + QFile::decodeName(name);
}

namespace {
// Each folder a walk searches, as its descriptor, its path and the stat the
// walk took of it (judged on that one stat: no second look per folder).
using FolderSeen = std::function<void(int fd, const QString &path, const struct stat &st)>;

// A path that QFileInfo and QDir would give back as it is: absolute, ASCII,
// no empty, "." or ".." part, no slash at the end. Most paths that reach a
// walk are so, and every read walks: the round through QFileInfo (a
// conversion each way, allocations) costs more than this look.
bool absoluteAndClean(const QString &path)
{
    const qsizetype n = path.size();
    if (n == 0 || path.front() != u'/' || (n > 1 && path.back() == u'/'))
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = path[i].unicode();
        if (c >= 0x80)
            return false;
        if (c != u'/' || i + 1 == n)
            continue;
        if (path[i + 1] == u'/')
            return false;
        if (path[i + 1] == u'.') {
            const qsizetype end = i + 2 < n && path[i + 2] == u'.' ? i + 3 : i + 2;
            if (end == n || path[end] == u'/')
                return false;
        }
    }
    return true;
}
}

// readable: the folders on the way are opened to be read where this account
// may (else as handles), so that their attributes are read from the
// descriptor itself.
// last: where given, the handle on the file itself (what the walk reached at
// the last name, not a link followed) is handed over there with its stat
// instead of being closed, for a caller that judges it next.
struct LastHandle {
    int fd = -1;
    struct stat st {};
    LastHandle() = default;
    LastHandle(const LastHandle &) = delete;
    LastHandle &operator=(const LastHandle &) = delete;
    ~LastHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
static bool walkTo(const QString &path, LastLink last, Place &out, QString *why, const FolderSeen &seen,
                   bool readable = false, LastHandle *lastHandle = nullptr, const StepGate &gate = {});

bool findPlace(const QString &path, LastLink last, Place &out, QString *why)
{
    return walkTo(path, last, out, why, {});
}

static bool walkTo(const QString &path, LastLink last, Place &out, QString *why, const FolderSeen &seen,
                   bool readable, LastHandle *lastHandle, const StepGate &gate)
{
    out = Place();
    const auto failed = [&](int err, const QString &text) {
        if (why)
            *why = text;
        errno = err;
        return false;
    };
    if (path.isEmpty())
        return failed(ENOENT, QStringLiteral("%1: %2").arg(path, systemError(ENOENT)));
    // Not made canonical first: every link on the way is looked at here.
    QStringList todo =
        (absoluteAndClean(path) ? path : QFileInfo(path).absoluteFilePath()).split(u'/', Qt::SkipEmptyParts);
    const auto passes = [&](int at, const QString &atPath, const QByteArray &name) { return !gate || gate(at, atPath, name); };
    if (!passes(-1, QStringLiteral("/"), {}))
        return failed(errno, QStringLiteral("%1: %2").arg(path, systemError(errno)));
    int dir = openRoot();
    struct stat dirSt {}; // of dir, always
    if (dir < 0 || ::fstat(dir, &dirSt) != 0) {
        const int err = errno;
        if (dir >= 0)
            ::close(dir);
        return failed(err, QStringLiteral("/: %1").arg(systemError(err)));
    }
    QString dirPath = QStringLiteral("/");
    if (seen)
        seen(dir, dirPath, dirSt);
    const auto join = [](const QString &folder, const QString &name) {
        return folder == QLatin1String("/") ? folder + name : folder + u'/' + name;
    };
    // Named by the path asked for, as a save's message names its file.
    const auto failedHere = [&](int err) {
        ::close(dir);
        return failed(err, QStringLiteral("%1: %2").arg(path, systemError(err)));
    };
    int hops = 0;
    bool throughLink = false;
    while (!todo.isEmpty()) {
        const QString comp = todo.takeFirst();
        const bool isLast = todo.isEmpty();
        if (comp == QLatin1String(".") || comp == QLatin1String("..")) {
            if (isLast)
                return failedHere(EISDIR);
            if (comp == QLatin1String("..")) {
                if (!passes(dir, dirPath, QByteArrayLiteral("..")))
                    return failedHere(errno);
                const int up = ::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (up < 0)
                    return failedHere(errno);
                ::close(dir);
                dir = up;
                if (::fstat(dir, &dirSt) != 0)
                    return failedHere(errno);
                dirPath = QFileInfo(dirPath).path();
                if (seen)
                    seen(dir, dirPath, dirSt);
            }
            continue;
        }
        const QByteArray name = QFile::encodeName(comp);
        const QString here = join(dirPath, comp);
        if (!passes(dir, dirPath, name))
            return failedHere(errno);
        // A folder on the way, where it is one this account may read: a
        // link, anything but a folder, or a folder it may only search is
        // opened as a handle below. O_DIRECTORY refuses all but a folder
        // before anything is opened.
        int fd = readable && !isLast
                     ? ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                     : -1;
        if (fd < 0)
            fd = ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // The file's place: its folder handed over with its name.
        const auto found = [&] {
            out.dir = dir;
            out.dirStat = dirSt;
            out.name = name;
            out.folder = dirPath;
            out.throughLink = throughLink;
            return true;
        };
        if (fd < 0 && errno == ENOENT && isLast)
            return found();
        if (fd < 0)
            return failedHere(errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return failedHere(err);
        }
        if (S_ISLNK(st.st_mode)) {
            // Read through the handle that was looked at: a link swapped
            // meanwhile is not the one read.
            char buf[PATH_MAX];
            const ssize_t n = ::readlinkat(fd, "", buf, sizeof buf);
            ::close(fd);
            if (n < 0)
                return failedHere(errno);
            const QString target = QFile::decodeName(QByteArray(buf, n));
            const struct stat &folder = dirSt;
            if (isLast && last == LastLink::Replace) {
                out.link = here;
                out.linkTarget = target;
                return found();
            }
            if (!trustedLink(st, folder)) {
                ::close(dir);
                return failed(ELOOP, linkRefusedNote(here, target));
            }
            if (++hops > 40)
                return failedHere(ELOOP);
            if (isLast)
                throughLink = true;
            if (target.startsWith(u'/')) {
                if (!passes(-1, QStringLiteral("/"), {}))
                    return failedHere(errno);
                ::close(dir);
                dir = openRoot();
                if (dir < 0)
                    return failed(errno, QStringLiteral("/: %1").arg(systemError(errno)));
                if (::fstat(dir, &dirSt) != 0)
                    return failedHere(errno);
                dirPath = QStringLiteral("/");
                if (seen)
                    seen(dir, dirPath, dirSt);
            }
            const QStringList more = target.split(u'/', Qt::SkipEmptyParts);
            if (more.isEmpty())
                return failedHere(EISDIR);
            todo = more + todo;
            continue;
        }
        if (isLast) {
            if (lastHandle) {
                lastHandle->fd = fd;
                lastHandle->st = st;
            } else {
                ::close(fd);
            }
            return found();
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            return failedHere(ENOTDIR);
        }
        ::close(dir);
        dir = fd;
        dirSt = st;
        dirPath = here;
        if (seen)
            seen(dir, dirPath, dirSt);
    }
    return failedHere(EISDIR);
}

namespace {

} // namespace

bool followsLink(Kind kind) { return ruleOf(kind).followsLink; }

QString linkReplacedNote(const QString &path, const QString &target)
{
    return QStringLiteral("%1 was a link to %2: the link is replaced by the file, %2 is left as it was")
        .arg(path, target);
}

QString linkRefusedNote(const QString &path, const QString &target)
{
    return QStringLiteral("%1 is a link to %2 that another account made in a folder others can write: "
                          "it is not followed, and nothing is written")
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
    const KindRule rule = ruleOf(kind);
    Place place;
    QString refused;
    if (!findPlace(path, rule.followsLink ? LastLink::Follow : LastLink::Replace, place, &refused)) {
        const int err = errno;
        if (err == ELOOP)
            m_note = refused;
        if (why)
            *why = refused;
        errno = err;
        return false;
    }
    m_link.clear();
    if (!place.link.isEmpty()) {
        m_note = linkReplacedNote(place.link, place.linkTarget);
        m_link = place.link;
    }
    m_path = place.path();
    m_dir = std::exchange(place.dir, -1);
    m_name = place.name;
    sweepOnce(m_dir, place.folder, kind);
    // A name of our own beside the file (mkostemp takes no folder descriptor).
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int fd = -1;
    QByteArray temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            return fail(errno ? errno : EIO, why);
        temp = m_name + tempSuffix(kind);
        for (const unsigned char r : random)
            temp += kLetters[r % (sizeof kLetters - 1)];
        fd = ::openat(m_dir, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail(errno, why);
    }
    if (fd < 0)
        return fail(EEXIST, why);
    m_fd = fd;
    m_temp = temp;
    // Held on a descriptor of its own until the file is in place or gone,
    // so that the sweep leaves it alone while the other is written and closed:
    // a copy of the one just made (the lock stays while either is open), not
    // an open of its name, which others may have swapped in the folder meanwhile.
    m_lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX) != 0)
        return fail(errno, why);
    struct stat old {};
    const bool hadOld = ::fstatat(m_dir, m_name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    mode_t mode = fileModeOf(kind, hadOld ? &old : nullptr);
    if (place.throughLink && hadOld) {
        // Kept where the administrator's link leads (another volume): its
        // owner where this account may give it, its group, its mode.
        const bool root = ::geteuid() == 0;
        const bool keptGroup = root ? ::fchown(fd, old.st_uid, old.st_gid) == 0
                                    : ::fchown(fd, uid_t(-1), old.st_gid) == 0;
        mode = old.st_mode & 0777;
        if (!keptGroup) // in this account's own group: no more than others get
            mode = (mode & ~mode_t(S_IRWXG)) | ((mode & S_IRWXO) << 3);
    } else if (rule.shared && !takeSharedGroup(fd, place.dirStat)) {
        mode = unsharedMode(mode);
    }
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

bool Replacement::moveTimePast(qint64 ms)
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        m_error = m_error ? m_error : (m_fd < 0 ? EBADF : errno);
        return false;
    }
    if (qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 > ms)
        return true;
    const qint64 next = ms + 1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(next / 1000), long(next % 1000) * 1000000L}};
    if (::futimens(m_fd, times) != 0) {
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
    if (exclusive) {
        if (::linkat(m_dir, m_temp.constData(), m_dir, m_name.constData(), 0) != 0)
            return fail(errno, why);
        (void)::unlinkat(m_dir, m_temp.constData(), 0);
    } else if (::renameat(m_dir, m_temp.constData(), m_dir, m_name.constData()) != 0) {
        return fail(errno, why);
    }
    m_temp.clear();
    // The rename itself on disk too.
    const int dir = ::openat(m_dir, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    cancel(); // nothing left to remove: lets go of the lock and the folder
    return true;
}

void Replacement::cancel()
{
    // Removed before the lock goes: no sweep races the unlink.
    if (!m_temp.isEmpty() && m_dir >= 0)
        ::unlinkat(m_dir, m_temp.constData(), 0);
    m_temp.clear();
    for (int *fd : {&m_fd, &m_lockFd, &m_dir})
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

namespace {

// A regular file only: a FIFO or device planted at the name would hang the
// open or the read.
int regularOnly(int fd)
{
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (fd >= 0)
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A lock file an earlier version left readable by every account: any
// account could hold it. Its owner (or root) closes it to others; one with
// another name (a hard link) is left as it is.
int closedToOthers(int fd)
{
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXO) && st.st_nlink == 1
        && (::geteuid() == 0 || st.st_uid == ::geteuid()))
        (void)::fchmod(fd, st.st_mode & 07770 & ~mode_t(S_ISUID | S_ISGID));
    return fd;
}

// Opens name in folder dir for reading, a regular file only, judged before
// it is opened. Returns the descriptor or -1 with errno and why.
int openRegularAt(int dir, const QByteArray &name, const QString &path, QString *why)
{
    return openJudgedAt(dir, name, O_RDONLY, path, why);
}

// Reads fd to its end, at most maxBytes (negative: no cap). False with errno set.
bool readAllFd(int fd, QByteArray &bytes, qint64 maxBytes)
{
    bytes.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (maxBytes >= 0 && bytes.size() + n > maxBytes) {
            errno = EFBIG;
            return false;
        }
        bytes.append(buf, n);
    }
}

// The file as the user named it, and where a followed link took it.
QString namedAs(const QString &asked, const Place &place)
{
    const QString at = place.path();
    return at == (absoluteAndClean(asked) ? asked : QDir::cleanPath(QFileInfo(asked).absoluteFilePath())) ? at
                                                                      : QStringLiteral("%1 (a link to %2)").arg(asked, at);
}

} // namespace

mode_t lockModeIn(bool sharedGroup) { return sharedGroup ? 0660 : 0600; }

int openInPlace(const QString &path, InPlace &how)
{
    how.created = false;
    how.note.clear();
    how.why.clear();
    const auto failed = [&](int err, const QString &text) {
        if (how.why.isEmpty())
            how.why = text;
        errno = err;
        return -1;
    };
    const int flags = O_RDWR | O_NOCTTY | O_CLOEXEC | (how.append ? O_APPEND : 0);
    // Again when a link or a file took the name between the look and the open.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Place place;
        if (!findPlace(path, how.followLink ? LastLink::Follow : LastLink::Replace, place, &how.why))
            return -1;
        const QString at = namedAs(path, place);
        if (!place.link.isEmpty()) {
            // Not followed: the link goes, the file takes its place.
            if (::unlinkat(place.dir, place.name.constData(), 0) != 0 && errno != ENOENT)
                return failed(errno, QStringLiteral("%1: %2").arg(place.link, systemError(errno)));
            how.note = linkReplacedNote(place.link, place.linkTarget);
        }
        // Judged on a handle before anything opens it; a file already there
        // is opened through that handle, a new one made where none is.
        struct stat st {};
        QString refused;
        const int handle = regularHandleAt(place.dir, place.name, at, st, &refused);
        int fd = -1;
        bool created = false;
        if (handle < 0 && errno == ENOENT) {
            const mode_t mode = how.kind ? modeOf(*how.kind) & 0777 : how.createMode;
            fd = ::openat(place.dir, place.name.constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, mode);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return failed(errno, QStringLiteral("%1: %2").arg(at, systemError(errno)));
            created = true;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
                ::close(fd);
                return failed(err, QStringLiteral("%1: %2").arg(at, systemError(err)));
            }
            (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        } else if (handle < 0 && errno == ELOOP) {
            continue;
        } else if (handle < 0 && S_ISDIR(st.st_mode)) {
            return failed(EISDIR, QStringLiteral("%1: %2").arg(at, systemError(EISDIR))); // as an open for writing says
        } else if (handle < 0) {
            return failed(errno, refused);
        } else {
            if (st.st_nlink != 1) {
                ::close(handle);
                return failed(EMLINK,
                              QStringLiteral("%1: the file has %2 names (hard links): it is not written in place")
                                  .arg(at)
                                  .arg(qulonglong(st.st_nlink)));
            }
            fd = reopenHandle(handle, flags, st, at, &refused);
            const int err = errno;
            ::close(handle);
            if (fd < 0)
                return failed(err, refused);
        }
        if (how.truncate && ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            return failed(err, QStringLiteral("%1: %2").arg(at, systemError(err)));
        }
        if (how.kind && created) {
            // The umask took bits away; the group is the sharers' or none,
            // as the lock beside it is given.
            (void)::fchmod(fd, modeIn(*how.kind, takeSharedGroup(fd, place.dirStat)));
        } else if (how.kind && st.st_size == 0) {
            // An empty file counts as new; only its owner may set its mode.
            (void)::fchmod(fd, modeIn(*how.kind, sharedGroup(st, place.dirStat)));
        }
        how.created = created;
        return fd;
    }
    return failed(ELOOP, QStringLiteral("%1: %2").arg(path, systemError(ELOOP)));
}

int openSharedRead(const QString &path, QString *why)
{
    Place place;
    if (!findPlace(path, LastLink::Follow, place, why))
        return -1;
    return openRegularAt(place.dir, place.name, namedAs(path, place), why);
}

bool Replacement::openOld(int &fd, QString *why)
{
    fd = -1;
    m_oldDev = 0;
    m_oldIno = 0;
    if (m_dir < 0) {
        errno = EBADF;
        return false;
    }
    struct stat st {};
    if (::fstatat(m_dir, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? true : fail(errno, why);
    int opened = -1;
    if (S_ISLNK(st.st_mode)) {
        // Replaced, never written through; what it leads to is read only
        // where the shared folders' rule would follow it (root's or this
        // account's link): a member's link to a private file is not copied.
        Place behind;
        if (m_link.isEmpty() || !findPlace(m_link, LastLink::Follow, behind))
            return true;
        opened = openRegularAt(behind.dir, behind.name, namedAs(m_link, behind), why);
    } else {
        opened = openRegularAt(m_dir, m_name, m_path, why);
    }
    if (opened < 0) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP)
            return true;
        errno = err;
        return false;
    }
    struct stat at {};
    if (::fstat(opened, &at) != 0) {
        const int err = errno;
        ::close(opened);
        if (why)
            *why = QStringLiteral("%1: %2").arg(m_path, systemError(err));
        errno = err;
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        m_oldDev = at.st_dev;
        m_oldIno = at.st_ino;
    }
    fd = opened;
    return true;
}

bool Replacement::removeOld(QString *why)
{
    struct stat st {};
    if (m_dir < 0 || ::fstatat(m_dir, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(m_dir < 0 ? EBADF : errno, why);
    // A link at the name (never followed) goes as the file would; another
    // file that took its place is left as it is.
    const bool readIt = m_oldIno != 0 && st.st_ino == m_oldIno && st.st_dev == m_oldDev;
    if (!readIt && !(m_oldIno == 0 && S_ISLNK(st.st_mode)))
        return fail(ESTALE, why);
    if (::unlinkat(m_dir, m_name.constData(), 0) != 0)
        return fail(errno, why);
    cancel();
    return true;
}

bool removeShared(const QString &path, QString *why)
{
    Place place;
    if (!findPlace(path, LastLink::Replace, place, why))
        return false;
    if (::unlinkat(place.dir, place.name.constData(), 0) != 0) {
        const int err = errno;
        if (why)
            *why = QStringLiteral("%1: %2").arg(path, systemError(err));
        errno = err;
        return false;
    }
    return true;
}

int openLockFile(const QString &path, Kind kind, LockOpening &how)
{
    (void)kind; // every kind's lock is closed to accounts outside the group
    how.writeError = 0;
    how.throughLink = false;
    how.why.clear();
    const auto failed = [&](int err, const QString &where) {
        if (how.why.isEmpty())
            how.why = QStringLiteral("%1: %2").arg(where, systemError(err));
        errno = err;
        return -1;
    };
    // Again when a link took the file's place between the look and the
    // open, or the file came or went meanwhile.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Place place;
        if (!findPlace(path, LastLink::Follow, place, &how.why))
            return -1;
        how.throughLink = place.throughLink;
        struct stat st {};
        const int handle = regularHandleAt(place.dir, place.name, place.path(), st, &how.why);
        if (handle < 0 && errno == ENOENT) {
            how.why.clear();
            if (!how.create)
                return failed(ENOENT, place.path());
            const int fd = ::openat(place.dir, place.name.constData(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                    lockModeIn(true));
            if (fd >= 0) {
                // The umask took bits away; the group is the sharers' or none.
                (void)::fchmod(fd, lockModeIn(takeSharedGroup(fd, place.dirStat)));
                return regularOnly(fd);
            }
            if (errno == EEXIST)
                continue;
            return failed(errno, place.path());
        }
        if (handle < 0 && errno == ELOOP) {
            how.why.clear();
            continue;
        }
        if (handle < 0 && S_ISDIR(st.st_mode)) {
            how.why.clear();
            return failed(EISDIR, place.path()); // what an open for writing says
        }
        if (handle < 0)
            return -1;
        int fd = reopenHandle(handle, O_RDWR, st, place.path(), &how.why);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            how.writeError = errno;
            how.why.clear();
            fd = reopenHandle(handle, O_RDONLY, st, place.path(), &how.why);
        }
        const int err = errno;
        ::close(handle);
        if (fd < 0) {
            errno = err;
            return -1;
        }
        return how.writeError ? fd : closedToOthers(fd);
    }
    return failed(ELOOP, path);
}

int openLockFile(const QString &path, Kind kind)
{
    LockOpening how;
    return openLockFile(path, kind, how);
}

bool readShared(const QString &path, QByteArray &bytes, QString *why, qint64 maxBytes)
{
    bytes.clear();
    Place place;
    if (!findPlace(path, LastLink::Follow, place, why))
        return false;
    const int fd = openRegularAt(place.dir, place.name, namedAs(path, place), why);
    if (fd < 0)
        return false;
    const bool read = readAllFd(fd, bytes, maxBytes);
    const int err = errno;
    ::close(fd);
    if (!read) {
        bytes.clear();
        if (why)
            *why = err == EFBIG ? QStringLiteral("%1: larger than %2 bytes: it is not read").arg(namedAs(path, place)).arg(maxBytes)
                                : QStringLiteral("%1: %2").arg(namedAs(path, place), systemError(err));
        errno = err;
        return false;
    }
    return true;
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

// ---------------------------------------------------------------- named files

namespace {

bool ownOrRoot(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// A folder on the way whose entries another account could replace: one it
// owns, or one it may write that is not sticky (a sticky folder of root's
// keeps each entry its owner's: the entry itself is judged next).
bool folderOpenToOthers(const struct stat &folder)
{
    if (!ownOrRoot(folder.st_uid))
        return true;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) && !(folder.st_mode & S_ISVTX);
}

// The file itself: another account's, writable by others, or with a second
// name where others may make entries (whoever made that name chose the file).
bool fileOpenToOthers(const struct stat &file, const struct stat &folder)
{
    if (!ownOrRoot(file.st_uid) || (file.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    return file.st_nlink > 1 && (!ownOrRoot(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)));
}

enum class GroupMay { Yes, No, Unknown };

// Whether a member of group vesk who is not the owner (an operator) may do
// what perm asks (ACL_READ, ACL_EXECUTE) on the file or folder at fd: by its
// ACL where it has one, else by its mode.
GroupMay groupMay(int fd, const struct stat &st, std::optional<gid_t> vesk, acl_perm_t perm, bool pathHandle = false)
{
    const mode_t groupBit = perm == ACL_READ ? S_IRGRP : S_IXGRP;
    const mode_t otherBit = perm == ACL_READ ? S_IROTH : S_IXOTH;
    char procPath[32] = "";
    const auto byMode = [&] {
        if (vesk && st.st_gid == *vesk)
            return (st.st_mode & groupBit) ? GroupMay::Yes : GroupMay::No;
        return (st.st_mode & otherBit) ? GroupMay::Yes : GroupMay::No;
    };
    // Most files and folders have no ACL: one look at the descriptor's
    // attribute tells, and the mode of the walk's own stat says the rest.
    // (An O_PATH descriptor has no attribute calls of its own: its
    // /proc/self/fd name reaches the same inode.)
    ssize_t size = -1;
    errno = EBADF;
    if (!pathHandle)
        size = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
    if (size < 0 && errno == EBADF) {
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
        size = ::getxattr(procPath, "system.posix_acl_access", nullptr, 0);
    }
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP)
            return byMode();
        return GroupMay::Unknown;
    }
    acl_t acl = procPath[0] ? ::acl_get_file(procPath, ACL_TYPE_ACCESS) : ::acl_get_fd(fd);
    if (!acl) {
        // Gone between the two looks, or none where the file system keeps none.
        if (errno != ENOTSUP && errno != ENODATA)
            return GroupMay::Unknown;
        return byMode();
    }
    // As the kernel judges a process of group vesk alone: the owning group's
    // and named groups' entries when one names vesk (any of them granting,
    // within the mask), else the others' entry.
    bool matched = false, granted = false, masked = true, other = false;
    bool hasMask = false;
    acl_entry_t e;
    for (int id = ACL_FIRST_ENTRY; ::acl_get_entry(acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t ps;
        if (::acl_get_tag_type(e, &tag) != 0 || ::acl_get_permset(e, &ps) != 0) {
            ::acl_free(acl);
            return GroupMay::Unknown;
        }
        const bool has = ::acl_get_perm(ps, perm) == 1;
        if (tag == ACL_MASK) {
            hasMask = true;
            masked = has;
        } else if (tag == ACL_OTHER) {
            other = has;
        } else if (tag == ACL_GROUP_OBJ || tag == ACL_GROUP) {
            bool ours = false;
            if (tag == ACL_GROUP_OBJ) {
                ours = vesk && st.st_gid == *vesk;
            } else if (void *q = ::acl_get_qualifier(e)) {
                ours = vesk && *static_cast<gid_t *>(q) == *vesk;
                ::acl_free(q);
            }
            if (ours) {
                matched = true;
                granted = granted || has;
            }
        }
    }
    ::acl_free(acl);
    if (matched)
        return granted && (!hasMask || masked) ? GroupMay::Yes : GroupMay::No;
    return other ? GroupMay::Yes : GroupMay::No;
}

} // namespace

bool othersCouldChange(const QString &path)
{
    bool open = false;
    Place place;
    const bool found = walkTo(path, LastLink::Follow, place, nullptr, [&](int, const QString &, const struct stat &st) {
        open = open || folderOpenToOthers(st);
    });
    if (!found || open)
        return true;
    struct stat st {};
    return ::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
           || fileOpenToOthers(st, place.dirStat);
}

NamedFile::~NamedFile() { close(); }

void NamedFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool NamedFile::failed(int err, const QString &why)
{
    close();
    m_error = err;
    m_why = why;
    errno = err;
    return false;
}

bool NamedFile::open(const QString &path, Naming naming, bool followLink, const StepGate &gate)
{
    close();
    m_path = path;
    m_size = 0;
    m_asGroup = false;
    m_error = 0;
    m_why.clear();
    if (path.isEmpty())
        return failed(ENOENT, QStringLiteral("%1: %2").arg(path, systemError(ENOENT)));
    // Every folder the walk searched, judged on the descriptor it searched.
    struct Folder {
        QString path;
        struct stat st;
        GroupMay search;
    };
    std::vector<Folder> folders;
    const std::optional<gid_t> vesk = naming == Naming::Own ? std::nullopt : veskGid();
    Place place;
    QString why;
    // Each folder judged once, as the walk passes it, on its descriptor and
    // the walk's stat; a file the account named itself is read with its own
    // rights, whatever the group may.
    LastHandle last;
    if (!walkTo(
            path, followLink ? LastLink::Follow : LastLink::Replace, place, &why,
            [&](int fd, const QString &at, const struct stat &st) {
                folders.push_back(
                    {at, st, naming == Naming::Own ? GroupMay::Unknown : groupMay(fd, st, vesk, ACL_EXECUTE)});
            },
            naming != Naming::Own, &last, gate))
        return failed(errno, why);
    const QString at = namedAs(path, place);
    if (!place.link.isEmpty())
        return failed(ELOOP, QStringLiteral("%1 is a link to %2: it is not followed, and the file is not read")
                                 .arg(place.link, place.linkTarget));
    // Judged on the walk's handle, which opens nothing (no device acts, no
    // FIFO waits, no terminal becomes this program's); only then is the
    // inode judged opened, through that handle, never by its name again.
    // The walk's own handle on the file, where it reached one; else (no
    // entry at the name) this says why.
    struct stat st = last.st;
    const int handle = last.fd >= 0 ? regularOrClosed(std::exchange(last.fd, -1), st, at, &why)
                                    : regularHandleAt(place.dir, place.name, at, st, &why);
    if (handle < 0)
        return failed(errno, why);
    const struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{handle};
    const auto reopen = [&] {
        m_fd = reopenHandle(handle, O_RDONLY, st, at, &why);
        return m_fd >= 0 || failed(errno, why);
    };
    m_size = st.st_size;
    bool open = naming == Naming::Shared || fileOpenToOthers(st, place.dirStat);
    for (const Folder &f : folders)
        open = open || folderOpenToOthers(f.st);
    m_asGroup = naming == Naming::Shared || (naming == Naming::Private && open);
    if (!m_asGroup)
        return reopen();
    // Read as the group could, or not at all.
    for (const Folder &f : folders) {
        if (f.search == GroupMay::Unknown)
            return failed(EACCES, QStringLiteral("%1: the rights of the folder %2 cannot be read, and another "
                                                 "account could have chosen the file: it is not read")
                                      .arg(at, f.path));
        if (f.search == GroupMay::No)
            return failed(EACCES, QStringLiteral("%1: group vesk may not search the folder %2, and another account "
                                                 "could have chosen the file: it is not read")
                                      .arg(at, f.path));
    }
    switch (groupMay(handle, st, vesk, ACL_READ, true)) {
    case GroupMay::Yes:
        return reopen();
    case GroupMay::No:
        return failed(EACCES, QStringLiteral("%1: group vesk may not read it, and another account could have "
                                             "chosen it: it is not read")
                                  .arg(at));
    case GroupMay::Unknown:
        break;
    }
    return failed(EACCES, QStringLiteral("%1: its rights cannot be read, and another account could have chosen it: "
                                         "it is not read")
                              .arg(at));
}

qint64 NamedFile::read(char *data, qint64 max)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return -1;
    }
    m_error = 0;
    qint64 done = 0;
    while (done < max) {
        const ssize_t n = ::read(m_fd, data + done, size_t(max - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = errno;
            m_why = QStringLiteral("%1: %2").arg(m_path, systemError(errno));
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

QByteArray NamedFile::read(qint64 max)
{
    QByteArray out(qsizetype(qMax<qint64>(0, max)), Qt::Uninitialized);
    const qint64 n = read(out.data(), max);
    out.truncate(qsizetype(qMax<qint64>(0, n)));
    return out;
}

bool NamedFile::readAll(QByteArray &bytes, qint64 maxBytes)
{
    bytes.clear();
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    m_error = 0;
    if (!readAllFd(m_fd, bytes, maxBytes)) {
        m_error = errno;
        m_why = m_error == EFBIG ? QStringLiteral("%1: larger than %2 bytes: it is not read").arg(m_path).arg(maxBytes)
                                 : QStringLiteral("%1: %2").arg(m_path, systemError(m_error));
        bytes.clear();
        return false;
    }
    return true;
}

bool NamedFile::rewind()
{
    if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        m_error = m_fd < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

bool readNamed(const QString &path, Naming naming, qint64 maxBytes, QByteArray &bytes, int *err, QString *why)
{
    bytes.clear();
    NamedFile f;
    const bool ok = f.open(path, naming) && f.readAll(bytes, maxBytes);
    if (!ok) {
        if (err)
            *err = f.error();
        if (why)
            *why = f.why();
    }
    return ok;
}

} // namespace vesk::sharedfile
