#include "SettingsFile.h"
#include "SharedFile.h"
#include "Pump.h"
#include <algorithm>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

bool sameName(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const auto folded = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    for (qsizetype i = 0; i < a.size(); ++i)
        if (folded(a[i].unicode()) != folded(b[i].unicode()))
            return false;
    return true;
}

bool holdsName(const QStringList &names, QStringView name)
{
    return std::any_of(names.cbegin(), names.cend(), [name](const QString &n) { return sameName(n, name); });
}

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
// another case (sameName).
QString findKey(const Contents &c, const QString &name)
{
    if (c.contains(name))
        return name;
    for (auto it = c.cbegin(); it != c.cend(); ++it)
        if (!it.key().contains(QLatin1Char('/')) && sameName(it.key(), name))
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

// A descriptor and the file at a name: the same file.
bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes of this thread wait for the lock without serving events (WaitUnserved).
thread_local int t_unserved = 0;

// The turn of a waiting writer: a record lock on the lock file's first byte.
// Only the writer that holds it tries the lock itself, so a writer that lets
// the lock go and wants it again at once waits behind the one already
// waiting instead of taking it again first.
bool takeTurn(int fd, bool take)
{
    struct flock range {};
    range.l_type = take ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Holds an exclusive flock on the file's lock file for its lifetime. Only
// root and the file's own account can open the lock (0600). A lock file an
// earlier layout left (open to others then, so any account may have opened
// it and may hold it for ever) is not changed in place: a new one takes its
// name, in the settings folder, which is its owner's alone. A writer that got the
// lock checks that it is still the file at the lock's name, and takes that
// one when it is not, so two writers never both hold it.
//
// The wait is bounded: a writer holds the lock for one write. Waiting
// writers take turns. On the window's thread the wait goes in rounds inside
// the window's wait scope, with its events served between them (or, under
// WaitUnserved, in short sleeps); with no scope open there it is one try.
class WriteLock {
public:
    WriteLock(const QString &file, mode_t folderMode)
    {
        const QFileInfo fi(file);
        const QString folder = fi.absolutePath();
        if (!makeOwnFolders(folder, folderMode)) {
            const int err = errno;
            fail(err, QStringLiteral("%1: %2").arg(folder, systemError(err)));
            return;
        }
        path_ = fi.absoluteFilePath() + QStringLiteral(".lck");
        name_ = QFile::encodeName(fi.fileName() + QStringLiteral(".lck"));
        dir_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_ < 0) {
            const int err = errno;
            fail(err, QStringLiteral("%1: %2").arg(folder, systemError(err)));
            return;
        }
        const vesk::WaitPlace place = vesk::waitPlace();
        QElapsedTimer clock;
        clock.start();
        for (int round = 0;; ++round) {
            if (round > 20) {
                fail(EAGAIN, QStringLiteral("%1 keeps changing: nothing is written").arg(path_));
                return;
            }
            const Opened opened = openLock();
            if (opened == Opened::No)
                return;
            if (opened == Opened::Locked || lockIt(place, clock)) {
                if (stillHeld())
                    return;
                // Another writer put a new lock at the name meanwhile.
                ::close(fd_);
                fd_ = -1;
            } else if (error_) {
                return;
            }
        }
    }
    ~WriteLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
        if (dir_ >= 0)
            ::close(dir_);
    }
    int error() const { return error_; }
    QString why() const { return why_; }
    // The lock held is still the file at the lock's name.
    bool stillHeld() const
    {
        struct stat held {}, named {};
        return fd_ >= 0 && ::fstat(fd_, &held) == 0
               && ::fstatat(dir_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named);
    }

private:
    // Opens the lock at its name, putting a new one in place of one that
    // others could have opened: Opened::Locked when this writer put it
    // there and so holds it already. No when it cannot be had (error set).
    enum class Opened { No, Yes, Locked };
    Opened openLock()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            fd_ = ::openat(dir_, name_.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0 && errno == ENOENT) {
                placeNew(nullptr);
                continue;
            }
            if (fd_ < 0 && errno == ELOOP) {
                fail(ELOOP, QStringLiteral("%1 is a link: it is not followed, and nothing is written").arg(path_));
                return Opened::No;
            }
            struct stat st {};
            if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
                const int err = fd_ < 0 ? errno : EINVAL;
                fail(err, QStringLiteral("%1: %2").arg(path_, systemError(err)));
                return Opened::No;
            }
            if (!earlier(st) || !replaceable(st))
                return Opened::Yes;
            ::close(fd_);
            fd_ = -1;
            if (placeNew(&st))
                return Opened::Locked;
        }
        fail(EAGAIN, QStringLiteral("%1 keeps changing: nothing is written").arg(path_));
        return Opened::No;
    }

    // A lock an earlier layout left: open to others, or made empty by an
    // earlier build (which may have closed it to others in place, after
    // others had opened it). The lock these programs make says what it is.
    static bool earlier(const struct stat &lock) { return (lock.st_mode & 077) || lock.st_size == 0; }

    // An earlier lock of this account's in a folder of this account's alone.
    bool replaceable(const struct stat &lock) const
    {
        struct stat folder {};
        return lock.st_uid == ::geteuid() && ::fstat(dir_, &folder) == 0 && folder.st_uid == ::geteuid()
               && !(folder.st_mode & (S_IWGRP | S_IWOTH));
    }

    // A new lock file, 0600, put at the name: where there is none, or over
    // the earlier one while the name still holds it. Over an earlier one it
    // is locked before it goes in, and swapped in with the name in one step:
    // two writers replacing the same earlier lock at once would otherwise
    // each find the earlier one there, and the later rename would put a
    // second new lock over the one the first writer already holds. True
    // when this writer holds the new lock at the name (fd_).
    bool placeNew(const struct stat *old)
    {
        quint64 r = 0;
        (void)::getrandom(&r, sizeof r, 0);
        const QByteArray temp = name_ + ".new~" + QByteArray::number(r, 36);
        const int fd = ::openat(dir_, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char kMark[] = "settings lock\n";
        const bool written = sharedfile::writeAll(fd, kMark, sizeof kMark - 1) == qsizetype(sizeof kMark - 1);
        const auto dropTemp = [&] {
            ::close(fd);
            (void)::unlinkat(dir_, temp.constData(), 0);
            return false;
        };
        if (!written)
            return dropTemp();
        if (!old) {
            if (::renameat2(dir_, temp.constData(), dir_, name_.constData(), RENAME_NOREPLACE) != 0)
                return dropTemp();
            ::close(fd);
            return false; // opened again at its name, and locked in turn
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return dropTemp();
        if (::renameat2(dir_, temp.constData(), dir_, name_.constData(), RENAME_EXCHANGE) != 0) {
            // A file system that cannot swap two names (a network one): the
            // name is looked at, then replaced.
            struct stat named {};
            if ((errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                || ::fstatat(dir_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, *old)
                || ::renameat(dir_, temp.constData(), dir_, name_.constData()) != 0)
                return dropTemp();
            fd_ = fd;
            return true;
        }
        struct stat out {};
        if (::fstatat(dir_, temp.constData(), &out, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(out, *old)) {
            (void)::unlinkat(dir_, temp.constData(), 0); // the earlier lock, now under the temporary name
            fd_ = fd;
            return true;
        }
        // Another writer's new lock was there already: it goes back.
        (void)::renameat2(dir_, temp.constData(), dir_, name_.constData(), RENAME_EXCHANGE);
        return dropTemp();
    }

    // Takes the lock on fd_ by the rule of place; false with error set when
    // it could not be had, or with fd_ closed (no error) when the lock at
    // the name changed meanwhile.
    bool lockIt(vesk::WaitPlace place, const QElapsedTimer &clock)
    {
        constexpr qint64 kBoundMs = 10000;
        bool turn = false;
        const auto done = [&](bool locked) {
            if (turn)
                takeTurn(fd_, false);
            return locked;
        };
        for (;;) {
            // A writer tries the lock only in its turn: when no other waits.
            if (!turn)
                turn = takeTurn(fd_, true);
            if (turn || place == vesk::WaitPlace::NoScope) {
                if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                    return done(true);
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    const int err = errno;
                    done(false);
                    fail(err, QStringLiteral("%1: %2").arg(path_, systemError(err)));
                    return false;
                }
            }
            if (place == vesk::WaitPlace::NoScope || clock.elapsed() >= kBoundMs) {
                done(false);
                fail(EWOULDBLOCK, QStringLiteral("%1 is held by another program: nothing is written").arg(path_));
                return false;
            }
            if (place == vesk::WaitPlace::InScope && t_unserved == 0) {
                if (!vesk::pauseFor(2)) {
                    done(false);
                    fail(ECANCELED, QStringLiteral("%1 was still held by another program when the wait was "
                                                   "given up: nothing is written")
                                        .arg(path_));
                    return false;
                }
            } else {
                const struct timespec pause {0, 1000000L};
                ::nanosleep(&pause, nullptr);
            }
            // A writer that waited for a lock no longer at the name takes
            // the new one.
            if (!stillHeld()) {
                done(false);
                ::close(fd_);
                fd_ = -1;
                return false;
            }
        }
    }

    void fail(int err, const QString &why)
    {
        error_ = err ? err : EIO;
        why_ = why;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int dir_ = -1;
    int fd_ = -1;
    QString path_;
    QByteArray name_;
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
thread_local QStringList t_lastUnwritten;

int failed(int error, const QString &why)
{
    t_lastWhy = why;
    return error;
}

std::atomic<quint64> g_parses{0};

// The "#" notes of an INI file, each as {start, length}: a line, as
// QSettings' own reader splits lines, that opens with "#" is a note up to
// the next CR or LF, whatever quotes or "\" it holds, as a line opening with
// ";" is for QSettings itself. A line starts after blanks (space, tab, CR,
// LF) and after such notes, and runs to a CR or LF outside double quotes or
// to a ";" that does not open it; a "\" takes the byte after it into the
// line, a line end included (CR LF and LF CR as one), so a value ending in
// "\" goes on over the next line. A byte-order mark at the start is passed
// over. scripts/setup-machine.sh splits a file the same way.
QList<QPair<qsizetype, qsizetype>> noteLines(const QByteArray &bytes)
{
    QList<QPair<qsizetype, qsizetype>> notes;
    const qsizetype n = bytes.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto lineEnd = [&](qsizetype i) {
        while (i < n && bytes[i] != '\n' && bytes[i] != '\r')
            ++i;
        return i;
    };
    qsizetype pos = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (pos < n && blank(bytes[pos]))
            ++pos;
        if (pos >= n)
            return notes;
        if (bytes[pos] == ';' || bytes[pos] == '#') {
            const qsizetype end = lineEnd(pos);
            if (bytes[pos] == '#')
                notes.append({pos, end - pos});
            pos = end;
            continue;
        }
        bool quoted = false;
        qsizetype i = pos;
        while (i < n) {
            const char c = bytes[i++];
            if (c == '\\') {
                if (i < n) {
                    const char next = bytes[i++];
                    if (i < n && ((next == '\n' && bytes[i] == '\r') || (next == '\r' && bytes[i] == '\n')))
                        ++i;
                }
            } else if (c == '"') {
                quoted = !quoted;
            } else if ((c == '\n' || c == '\r' || c == ';') && !quoted) {
                --i;
                break;
            }
        }
        pos = i;
    }
}

// The content without its "#" notes (QSettings would take "# DBFile=/old"
// for a key, though the file's readers and the README call it a note). They
// are dropped, not read as keys nor written back; everything else, the line
// ends and a byte-order mark included, stays as it was, so the rest reads as
// the programs read it, and a note never hides the lines below it.
QByteArray withoutNotes(const QByteArray &bytes)
{
    if (!bytes.contains('#'))
        return bytes;
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype from = 0;
    for (const auto &[start, length] : noteLines(bytes)) {
        out.append(bytes.constData() + from, start - from);
        from = start + length;
    }
    if (from == 0)
        return bytes;
    out.append(bytes.constData() + from, bytes.size() - from);
    return out;
}

// QSettings' own INI reader over bytes with no notes.
Contents parseBare(const QByteArray &bytes)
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

// A settings file as last read: its values are parsed again only when the
// file changed. It is known by what its descriptor's fstat gives (device,
// inode, size, modification and change times), and, when those differ, by
// its bytes: a writer of these programs replaces the file by a rename, so a
// new file is a new inode. The blind spot: a file edited in place, to the
// same size, within one tick of the file system's time stamps, reads as
// unchanged until it changes again.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtim {}, ctim {};
    bool operator==(const FileKey &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtim.tv_sec == o.mtim.tv_sec
               && mtim.tv_nsec == o.mtim.tv_nsec && ctim.tv_sec == o.ctim.tv_sec && ctim.tv_nsec == o.ctim.tv_nsec;
    }
};
FileKey keyOf(const struct stat &st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

struct Parsed {
    FileKey key;
    QByteArray bytes;
    Contents contents;
};
QMutex g_parsedLock;
QHash<QString, Parsed> &parsedFiles()
{
    static QHash<QString, Parsed> files;
    return files;
}

// One file's view for a read: its bytes and values, or why there are none.
struct FileRead {
    bool ok = false;
    int error = 0;
    QString why;
    QByteArray bytes;
    Contents contents;
};

// Reads path whole, through the shared files' one open: O_NONBLOCK with the
// regular-file check (a FIFO at the name is refused at once) and the 16 MB
// bound; parsed only when it changed since the last read.
FileRead readContents(const QString &path)
{
    FileRead r;
    const QString &clean = path;
    {
        // Unchanged since its last read: no open, no read. A look by path
        // waits on nothing, whatever is at the name.
        struct stat now {};
        QMutexLocker lock(&g_parsedLock);
        const auto it = parsedFiles().constFind(clean);
        if (it != parsedFiles().cend() && ::stat(QFile::encodeName(path).constData(), &now) == 0
            && S_ISREG(now.st_mode) && it->key == keyOf(now)) {
            r.ok = true;
            r.bytes = it->bytes;
            r.contents = it->contents;
            return r;
        }
    }
    const int fd = sharedfile::openSharedRead(path, &r.why);
    if (fd < 0) {
        r.error = errno;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        r.why = QStringLiteral("%1: %2").arg(path, systemError(r.error));
        ::close(fd);
        return r;
    }
    const FileKey key = keyOf(st);
    {
        QMutexLocker lock(&g_parsedLock);
        const auto it = parsedFiles().constFind(clean);
        if (it != parsedFiles().cend() && it->key == key) {
            ::close(fd);
            r.ok = true;
            r.bytes = it->bytes;
            r.contents = it->contents;
            return r;
        }
    }
    if (st.st_size > sharedfile::MaxReadBytes) {
        ::close(fd);
        r.error = EFBIG;
        r.why = QStringLiteral("%1: larger than %2 bytes: it is not read").arg(path).arg(sharedfile::MaxReadBytes);
        return r;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > sharedfile::MaxReadBytes) {
            r.error = n < 0 ? errno : EFBIG;
            r.why = r.error == EFBIG ? QStringLiteral("%1: larger than %2 bytes: it is not read").arg(path).arg(sharedfile::MaxReadBytes)
                                     : QStringLiteral("%1: %2").arg(path, systemError(r.error));
            ::close(fd);
            return r;
        }
        if (n == 0)
            break;
        bytes.append(buf, n);
    }
    ::close(fd);
    QMutexLocker lock(&g_parsedLock);
    Parsed &p = parsedFiles()[clean];
    if (p.bytes != bytes || p.key.size < 0) {
        p.bytes = bytes;
        p.contents = parseBare(withoutNotes(bytes));
        ++g_parses;
    }
    p.key = key;
    r.ok = true;
    r.bytes = p.bytes;
    r.contents = p.contents;
    return r;
}

// What a writer installed: the next read of the file takes these values
// once its bytes are found the same.
void rememberWritten(const QString &path, const QByteArray &bytes, const Contents &contents)
{
    QMutexLocker lock(&g_parsedLock);
    Parsed &p = parsedFiles()[path];
    p.key = FileKey{};
    p.key.size = bytes.size(); // no file's key: the bytes decide
    p.key.ino = 0;
    p.bytes = bytes;
    p.contents = contents;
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
        if (::mkdtemp(name.data())) {
            path_ = QFile::decodeName(name);
            // Held while it is in use: a sweep passes over a live writer's folder.
            held_ = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (held_ >= 0)
                (void)::flock(held_, LOCK_EX | LOCK_NB);
        } else {
            error_ = errno;
        }
    }
    ~WorkFolder()
    {
        if (!path_.isEmpty())
            removeFolder(QFile::encodeName(path_));
        if (held_ >= 0)
            ::close(held_);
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
        for (const QByteArray &name : stale) {
            const QByteArray path = QFile::encodeName(folder_) + '/' + name;
            const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            // A writer still at work holds its folder.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                removeFolder(path);
            ::close(fd);
        }
    }
    QString folder_, path_;
    QByteArray prefix_;
    int held_ = -1;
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
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

// What is full about the folder's file system: empty when nothing is.
QString fullness(const QString &folder)
{
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0)
        return {};
    if (vfs.f_bavail < 16)
        return QStringLiteral("no room is left on its file system");
    if (vfs.f_files > 0 && vfs.f_favail < 4)
        return QStringLiteral("no inode is left on its file system for a new file");
    return {};
}

// Why a working copy came out wrong: a full folder is named as such, by
// its blocks or its inodes.
QString workFailure(const QString &folder, int err)
{
    QString full = fullness(folder);
    if (full.isEmpty() && (err == ENOSPC || err == EDQUOT))
        full = systemError(err);
    if (!full.isEmpty() && (err == 0 || err == ENOSPC || err == EDQUOT))
        return QStringLiteral("the folder %1 is full (%2): the new settings could not be laid out there, "
                              "and the settings file is left as it was")
            .arg(folder, full);
    return QStringLiteral("the new settings could not be laid out in %1 (%2): the settings file is left as it was")
        .arg(folder, err ? systemError(err) : QStringLiteral("they did not read back as written"));
}

// The content laid out by QSettings in a file of the working folder (old:
// its values), with the values set. 0 when it reads back with every value it
// had and the new ones (next and its values are what it wrote); -1 when it
// does not; else the errno of the failed write or read.
int laysOut(const QString &copy, const QByteArray &content, const Contents &old, const Values &toWrite,
            QByteArray &next, Contents &nextContents)
{
    if (!writeFile(copy, content))
        return errno ? errno : EIO;
    Contents expected = old;
    {
        QSettings s(copy, QSettings::IniFormat);
        for (const auto &[name, raw] : toWrite) {
            QString key = findKey(old, name);
            if (key.isEmpty())
                key = name;
            s.setValue(key, raw);
            expected.insert(key, raw);
        }
        // Its status is no guide: a file it had not read before reports a
        // line it did not take as a format error after writing, and a full
        // folder may go unreported. What it wrote is checked instead.
        s.sync();
    }
    if (!readFile(copy, next))
        return errno ? errno : EIO;
    nextContents = parseBare(next);
    return sameContents(nextContents, expected) ? 0 : -1;
}

// The line of content that QSettings cannot lay out again (its number from
// 1 and its text): the first whose lines up to it do not read back, or the
// section heading it lies under when that heading is not one ("[]", a "["
// alone). Not found: 0.
QPair<int, QByteArray> lineNotLaidOut(const WorkFolder &work, const QByteArray &content, const Values &toWrite)
{
    const QList<QByteArray> lines = content.split('\n');
    int good = 0, bad = int(lines.size()); // the first `good` lines lay out; the first `bad` do not
    int tries = 0;
    const auto prefixLaysOut = [&](int n) {
        const QByteArray prefix = lines.mid(0, n).join('\n') + '\n';
        QByteArray next;
        Contents nextContents;
        return laysOut(work.filePath(QStringLiteral("line%1.conf").arg(++tries)), prefix, parseBare(prefix), toWrite,
                       next, nextContents)
               != -1;
    };
    if (prefixLaysOut(bad))
        return {0, {}};
    while (bad - good > 1) {
        const int mid = good + (bad - good) / 2;
        (prefixLaysOut(mid) ? good : bad) = mid;
    }
    for (int i = bad - 1; i >= 0; --i) {
        const QByteArray t = lines[i].trimmed();
        if (!t.startsWith('['))
            continue;
        if (i == bad - 1 || !t.endsWith(']') || t.mid(1, t.size() - 2).trimmed().isEmpty())
            return {i + 1, lines[i]};
        break;
    }
    return {bad, lines[bad - 1]};
}

// Puts the values into the file at path in one replacement, under its lock.
// QSettings lays the file out, as it always has, on a copy in a working
// folder of this writer's own; the new content is read back and installed
// only when it holds every value the old one had, and the new ones. A line
// QSettings does not take (a "#" note, a line without "=", a byte-order
// mark) makes no difference: it is dropped.
int writeFileValues(const QString &path, bool machine, const Values &toWrite)
{
    t_lastFile = path;
    const auto kind = machine ? sharedfile::Kind::Settings : sharedfile::Kind::UserSettings;
    for (int attempt = 0;; ++attempt) {
        WriteLock lock(path, machine ? 0755 : 0700);
        if (lock.error())
            return failed(lock.error(), lock.why());
        const FileRead now = readContents(path);
        if (!now.ok && now.error != ENOENT)
            return failed(now.error, now.why);
        const bool existed = now.ok;
        const QByteArray current = withoutNotes(now.bytes);
        WorkFolder work(path);
        const QString folder = QFileInfo(path).absolutePath();
        if (!work.ok())
            return failed(work.error(), workFailure(folder, work.error()));
        QByteArray next;
        Contents nextContents;
        const int laid = laysOut(work.filePath(QStringLiteral("settings.conf")), current, now.contents, toWrite, next,
                                 nextContents);
        if (laid != 0) {
            if (laid == -1 && fullness(folder).isEmpty()) {
                const auto [number, text] = lineNotLaidOut(work, current, toWrite);
                if (number > 0)
                    return failed(EIO, QStringLiteral("line %1 of %2, \"%3\", cannot be written back as it reads: "
                                                      "mend or remove that line in %2 (the settings file is left "
                                                      "as it was)")
                                           .arg(number)
                                           .arg(path, QString::fromUtf8(text.trimmed().left(80))));
            }
            return failed(laid == -1 ? EIO : laid, workFailure(folder, laid == -1 ? 0 : laid));
        }
        ++g_parses; // what was laid out, read back
        // QSettings takes a file as unchanged while its size and its time (to
        // the millisecond) are: two writes within one millisecond could leave
        // another program reading, or writing back, what it had read before.
        // Every write therefore moves the time forward.
        struct stat before {};
        const bool timed = existed && ::stat(QFile::encodeName(path).constData(), &before) == 0;
        bool lost = false;
        QString why;
        const bool ok = sharedfile::replaceFile(path, kind, [&](sharedfile::Replacement &r) {
            if (!r.write(next) || (timed && !r.moveTimePast(millis(before.st_mtim))))
                return false;
            // Put in place only while this writer still holds the lock at
            // its name (another writer may have put a new one there).
            lost = !lock.stillHeld();
            return !lost;
        }, &why);
        if (lost && attempt < 5)
            continue;
        if (!ok)
            return failed(errno ? errno : EIO, why);
        rememberWritten(path, next, nextContents);
        return 0;
    }
}

QString refusedText(const QStringList &names)
{
    return QStringLiteral("%1 %2 a setting of the machine, kept in %3: only the administrator (root) changes %4.")
        .arg(names.join(QStringLiteral(", ")), names.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
             machineSettingsPath(), names.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

// The program's settings values into the file it writes. For an account
// other than root the administrator's values are refused, each alone: what
// the machine's file holds already needs no write, any other is not written
// and named, and the other values are written all the same.
int writeValues(const Values &values)
{
    t_lastWhy.clear();
    t_lastUnwritten.clear();
    const QString path = writtenSettingsPath();
    t_lastFile = path;
    const bool machine = writesMachineFile();
    Values toWrite;
    QStringList refused;
    if (!machine) {
        const FileRead held = readContents(machineSettingsPath());
        for (const auto &[name, raw] : values) {
            if (name.contains(QLatin1Char('/')) || !machineOnly(name)) {
                toWrite.append({name, raw});
                continue;
            }
            const QString key = findKey(held.contents, name);
            if (key.isEmpty() ? raw.isEmpty()
                              : held.contents.value(key).typeId() == QMetaType::QString
                                    && held.contents.value(key).toString() == raw)
                continue;
            refused << name;
        }
    } else {
        toWrite = values;
    }
    const int error = toWrite.isEmpty() ? 0 : writeFileValues(path, machine, toWrite);
    if (error)
        for (const auto &[name, raw] : toWrite)
            t_lastUnwritten << name;
    if (refused.isEmpty())
        return error;
    t_lastUnwritten += refused;
    const QString told = refusedText(refused);
    if (error)
        return failed(error, t_lastWhy + QStringLiteral("\r\n") + told);
    t_lastFile = machineSettingsPath();
    return failed(EPERM, told + (toWrite.isEmpty() ? QStringLiteral(" Nothing else was to be written.")
                                                   : QStringLiteral(" The other values are written.")));
}

int writeStored(const QString &name, const QString &raw)
{
    if (t_batch.depth > 0) {
        for (auto &[n, r] : t_batch.values)
            if (sameName(n, name)) {
                r = raw;
                return 0;
            }
        t_batch.values.append({name, raw});
        return 0;
    }
    return writeValues({{name, raw}});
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

Contents parseContents(const QByteArray &bytes) { return parseBare(withoutNotes(bytes)); }

WaitUnserved::WaitUnserved() { ++t_unserved; }

WaitUnserved::~WaitUnserved() { --t_unserved; }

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

// What the move from the shared layout sets aside is a longer list, the
// values naming a file, a folder, a program or a server besides these:
// set_aside_key in scripts/setup-machine.sh.
bool machineOnly(const QString &name)
{
    for (const char16_t *key : {u"HostIP", u"DBTransactionFile", u"ArchiveSetupFolder", u"Passwd"})
        if (sameName(name, key))
            return true;
    // The environment file, the service log and the services' limits.
    return sameName(QStringView(name).left(8), u"AutoConf");
}

bool writesMachineFile() { return ::geteuid() == 0; }

QString writtenSettingsPath() { return writesMachineFile() ? machineSettingsPath() : userSettingsPath(); }

namespace {
// A settings file at path that is not one the programs read: something
// else than a regular file (a FIFO, a device, a folder) or larger than the
// 16 MB bound. The message names it and what mends it; empty when it is
// one, or when there is none.
QString unreadable(const QString &path, bool machine)
{
    const FileRead r = readContents(path);
    if (r.ok || (r.error != EINVAL && r.error != EFBIG))
        return {};
    const QString sudo = machine ? QStringLiteral("sudo ") : QString();
    const QString mend = r.error == EFBIG ? QStringLiteral("%1mv '%2' '%2.too-large'").arg(sudo, path)
                                          : QStringLiteral("%1rm '%2'").arg(sudo, path);
    return QStringLiteral("The settings file %1 is not one the programs read (%2). No program takes its settings "
                          "from it. To mend it, run: %3")
        .arg(path, r.why, mend);
}

// What mends an account's own file that others could change: the file
// itself, or a folder of the account's own; a folder that is not its own
// (the group's data folder) is left to its owner, and the file moves to a
// folder of the account's own instead.
QString ownMend(const QString &own, const Unsafe &u)
{
    if (u.link)
        return QStringLiteral("rm '%1' (the link, not what it leads to)").arg(u.where);
    if (u.fault.startsWith(QLatin1String("belongs")))
        return QStringLiteral("sudo chown %1 '%2'").arg(accountName(), u.where);
    struct stat st {};
    const bool ownFolder = ::stat(QFile::encodeName(u.where).constData(), &st) == 0 && st.st_uid == ::geteuid();
    if (QFileInfo(u.where).absoluteFilePath() == QFileInfo(own).absoluteFilePath() || ownFolder)
        return QStringLiteral("chmod go-w '%1'").arg(u.where);
    const QString home = inScopeFolder(QSettings::UserScope);
    return QStringLiteral("mkdir -p '%1' && mv '%2' '%3', and unset VESK_USER_SETTINGS (the folder %4 is not "
                          "yours to change)")
        .arg(QFileInfo(home).absolutePath(), own, home, u.where);
}
}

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
    if (const QString told = unreadable(machine, true); !told.isEmpty())
        return told;
    if (writesMachineFile())
        return {};
    const QString own = userSettingsPath();
    if (const Unsafe u = unsafeOnPath(own); !u.isEmpty())
        return QStringLiteral("The settings file %1 could be changed by accounts other than root and %2: %3 %4. "
                              "The programs take no settings from it. To mend it, run: %5")
            .arg(own, accountName(), u.where, u.fault, ownMend(own, u));
    return unreadable(own, false);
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
        if (sameName(n, name)) {
            out = decode(raw);
            if (error)
                *error = 0;
            return ReadStatus::Ok;
        }
    // This account's own file over the machine's, but for the values only
    // the administrator sets; root's programs read the machine's alone. The
    // machine's is read only when the own file lacks the value.
    const bool ownFirst = !writesMachineFile() && !machineOnly(name);
    bool anyFile = false;
    int lastError = 0;
    for (int i = ownFirst ? 0 : 1; i < 2; ++i) {
        const FileRead f = readContents(i == 0 ? userSettingsPath() : machineSettingsPath());
        if (!f.ok) {
            lastError = f.error;
            continue;
        }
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
        *error = anyFile ? ENOENT : lastError;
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

Contents ownFile()
{
    const FileRead r = readContents(userSettingsPath());
    return r.ok ? r.contents : Contents();
}

int writeOwnFile(const QList<QPair<QString, QString>> &values)
{
    t_lastWhy.clear();
    t_lastUnwritten.clear();
    const int error = writeFileValues(userSettingsPath(), false, values);
    if (error)
        for (const auto &[name, raw] : values)
            t_lastUnwritten << name;
    return error;
}

QStringList lastUnwritten() { return t_lastUnwritten; }

QString setAsidePath() { return machineSettingsPath() + QStringLiteral(".set-aside"); }

QStringList setAsideNames()
{
    QByteArray bytes;
    if (!sharedfile::readShared(setAsidePath(), bytes))
        return {};
    // Read as the programs read a settings file: a name set aside in another
    // spelling ("%48ostIP", after a byte-order mark) waits as the value it is.
    QStringList names;
    const Contents waiting = parseContents(bytes);
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it)
        if (!it.key().contains(QLatin1Char('/')))
            names << it.key();
    return names;
}

quint64 fileParses() { return g_parses.load(); }
}
