#include "ServiceHost.h"

#include "Paths.h"
#include "SettingsFile.h"
#include "SharedFile.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <QFile>

#include <QByteArray>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace ServiceHost {

namespace {
std::atomic<int> g_stopFd{-1};

void onSignal(int)
{
    const int fd = g_stopFd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
}

std::mutex g_sinkMutex;
EventSink g_sink;
QByteArray g_ident;
} // namespace

void Notify(const char *state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    if (path.isEmpty() || path.size() >= int(sizeof(sockaddr_un::sun_path)))
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0'; // an abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    [[maybe_unused]] const ssize_t n =
        ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr), len);
    ::close(fd);
}

int InstallStopSignals()
{
    if (g_stopFd.load() < 0)
        g_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A hand-run service goes with its terminal: stopped as for SIGTERM, so
    // that no session in progress loses its record.
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return g_stopFd.load();
}

void RequestStop() { onSignal(0); }

bool StopRequested()
{
    const int fd = g_stopFd.load();
    if (fd < 0)
        return false;
    // The counter is never read down: once set, the stop stays visible
    // (the loops that wait on it stop watching it once seen).
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 0};
    return ::select(fd + 1, &set, nullptr, nullptr, &tv) > 0;
}

void SetEventSink(EventSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void OpenEventLog(const QString &name)
{
    g_ident = name.toUtf8();
    ::openlog(g_ident.constData(), LOG_PID, LOG_DAEMON);
}

void UseSystemLog(const QString &name)
{
    OpenEventLog(name);
    const QByteArray prefix = name.toUtf8();
    SetEventSink([prefix](EventType type, unsigned id, const QString &text) {
        const int level = type == EventType::Error ? LOG_ERR : type == EventType::Warning ? LOG_WARNING : LOG_INFO;
        const QByteArray t = text.trimmed().toUtf8();
        ::syslog(level, "[%u] %s", id, t.constData());
        std::fprintf(stderr, "%s: [%u] %s\n", prefix.constData(), id, t.constData());
    });
    // Values the move from the shared layout set aside wait for the administrator's word.
    if (const QStringList waiting = vesk::settings::setAsideNames(); !waiting.isEmpty())
        LogEvent(EventType::Warning, 1,
                 QStringLiteral("Settings wait in %1 for the administrator's word (%2): the service runs without "
                                "them until scripts/setup-machine.sh --keep-set-aside or --drop-set-aside")
                     .arg(vesk::settings::setAsidePath(), waiting.join(QStringLiteral(", "))));
}

void LogEvent(EventType type, unsigned id, const QString &text)
{
    {
        std::lock_guard lock(g_sinkMutex);
        if (g_sink) {
            g_sink(type, id, text);
            return;
        }
    }
    const int level = type == EventType::Error ? LOG_ERR : type == EventType::Warning ? LOG_WARNING : LOG_INFO;
    ::syslog(level, "[%u] %s", id, text.trimmed().toUtf8().constData());
}

void RaiseFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}


namespace {
// The folder's path resolved by the kernel on a descriptor of the folder
// itself, so that the same folder named through a link or ".." gives the
// same text; and, in *id, the folder's device and inode from that same
// descriptor, which a bind of the folder or of a parent (whose path the
// kernel names by the bind) shares too. A folder that cannot be opened
// keeps its cleaned path, *id stays zero and *err says why.
QString canonicalFolder(const QString &folder, struct stat *id = nullptr, int *err = nullptr)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (id)
        *id = {};
    if (err)
        *err = 0;
    const int fd = ::open(QFile::encodeName(clean).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (err)
            *err = errno;
        return clean;
    }
    if (id && ::fstat(fd, id) != 0)
        *id = {};
    char target[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), target, sizeof target);
    ::close(fd);
    if (n <= 0 || size_t(n) >= sizeof target || target[0] != '/')
        return clean;
    return QFile::decodeName(QByteArray(target, int(n)));
}

QString runtimeFolder()
{
    if (const QByteArray unit = qgetenv("RUNTIME_DIRECTORY"); !unit.isEmpty())
        return QFile::decodeName(unit.split(':').first());
    if (::geteuid() == 0)
        return QStringLiteral("/run/vesk");
    if (const QByteArray own = qgetenv("XDG_RUNTIME_DIR"); !own.isEmpty())
        return QFile::decodeName(own) + QStringLiteral("/vesk");
    return {};
}

// A running copy's word in each lock it holds: which folder it serves (its
// path as the kernel resolved it, its device and inode) and its process.
struct Holder {
    qint64 pid = 0;
    quint64 dev = 0, ino = 0;
    QString folder;
};

QByteArray recordOf(const Holder &h)
{
    return QByteArray::number(h.pid) + ' ' + QByteArray::number(h.dev, 16) + ' ' + QByteArray::number(h.ino) + '\n'
           + QFile::encodeName(h.folder) + '\n';
}

// False when the lock holds no whole word (a copy of an older build, or
// one that ended without letting go of it orderly).
bool readHolder(int fd, Holder &h)
{
    char buf[PATH_MAX + 128];
    ssize_t n;
    do
        n = ::pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || buf[n - 1] != '\n')
        return false;
    const QByteArray text(buf, int(n) - 1);
    const qsizetype cut = text.indexOf('\n');
    const QList<QByteArray> head = text.left(cut).split(' ');
    if (cut < 0 || head.size() != 3)
        return false;
    bool pidOk = false, devOk = false, inoOk = false;
    h.pid = head[0].toLongLong(&pidOk);
    h.dev = head[1].toULongLong(&devOk, 16);
    h.ino = head[2].toULongLong(&inoOk);
    h.folder = QFile::decodeName(text.mid(cut + 1));
    return pidOk && devOk && inoOk && h.folder.startsWith(QLatin1Char('/'));
}

// Written under the turn (below), so that a start that finds the lock
// held reads a whole word.
void writeHolder(int fd, const Holder &h)
{
    const QByteArray text = recordOf(h);
    if (::ftruncate(fd, 0) == 0)
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
}

// Whether the copy holding a lock by our folder's device and inode serves
// our folder: its folder, looked up again where it runs (its root, as
// /proc shows it, else ours), is still that device and inode. A folder
// gone from there was another folder whose numbers ours took after it was
// removed. Not known (no word, no answer): it is taken to be ours.
bool servesOurs(const Holder &h, const struct stat &ours)
{
    if (h.dev != quint64(ours.st_dev) || h.ino != quint64(ours.st_ino))
        return false;
    QString where = h.folder;
    struct stat id {};
    int err = 0;
    const QString root = QStringLiteral("/proc/%1/root").arg(h.pid);
    if (h.pid > 0 && (canonicalFolder(root, &id, &err), id.st_ino != 0))
        where = root + h.folder;
    canonicalFolder(where, &id, &err);
    if (id.st_ino == 0)
        return err != ENOENT && err != ENOTDIR;
    return id.st_dev == ours.st_dev && id.st_ino == ours.st_ino;
}

QString runningText(const QString &lock, const Holder *h)
{
    if (!h)
        return QStringLiteral("Another copy of the service is running (%1 is locked)").arg(lock);
    return QStringLiteral("Another copy of the service is running for %1 (device %2, inode %3): %4 is locked")
        .arg(h->folder)
        .arg(h->dev, 0, 16)
        .arg(h->ino)
        .arg(lock);
}

// Locks by one device and inode: the first, then more for folders that
// took the numbers of a removed folder a running copy still serves.
constexpr int IdSlots = 16;
QString idLockName(const struct stat &id, int slot)
{
    const QString base = QStringLiteral("Vesk_AutoConf_Service-dev%1-ino%2").arg(quint64(id.st_dev), 0, 16).arg(quint64(id.st_ino));
    return slot == 0 ? base + QStringLiteral(".lock") : base + QStringLiteral("-%1.lock").arg(slot);
}
} // namespace

QString InstanceLockPath()
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return {};
    const QString data = canonicalFolder(vesk::paths::dataDir());
    if (data == canonicalFolder(QStringLiteral("/var/lib/vesk")))
        return folder + QStringLiteral("/Vesk_AutoConf_Service.lock");
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(data), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/Vesk_AutoConf_Service-%1.lock").arg(QString::fromLatin1(hash.left(16)));
}

QString InstanceIdLockPath()
{
    const QString folder = runtimeFolder();
    struct stat id {};
    canonicalFolder(vesk::paths::dataDir(), &id);
    if (folder.isEmpty() || id.st_ino == 0)
        return {};
    return folder + QLatin1Char('/') + idLockName(id, 0);
}

namespace {
// The lock by the data folder's name, and by its device and inode.
std::atomic<int> g_instanceLock{-1}, g_instanceIdLock{-1};

void letGoOf(int fd)
{
    // No word of a copy that no longer holds it.
    [[maybe_unused]] const int n = ::ftruncate(fd, 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// A lock opened in the runtime folder dir (judged by the caller), never
// through a link, a regular file of one name only, 0600; -1 with err set.
int openLockIn(int dir, const QString &name, bool make, int &err)
{
    const int fd = ::openat(dir, QFile::encodeName(name).constData(),
                            O_RDWR | (make ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    err = fd < 0 ? errno : 0;
    struct stat st {};
    if (!err && ::fstat(fd, &st) != 0)
        err = errno;
    else if (!err && (!S_ISREG(st.st_mode) || st.st_nlink != 1))
        err = EINVAL; // no file of this account's making: none other can be there
    else if (!err && ::fchmod(fd, 0600) != 0)
        err = errno;
    if (err && fd >= 0)
        ::close(fd);
    return err ? -1 : fd;
}
} // namespace

bool TakeInstanceLock(QString &why)
{
    // A machine that never ran the console has no data folder yet: it is
    // made as the shared folders are.
    vesk::sharedfile::makeFolder(vesk::paths::dataDir(), vesk::sharedfile::FolderRole::GroupFolder);
    // Not in the data folder, which the group writes: a member could hold
    // the lock there, or put a folder at its name, and keep the service
    // from starting.
    const QString path = InstanceLockPath();
    if (path.isEmpty()) {
        why = QStringLiteral("No folder for the service's lock: run it from its unit (RuntimeDirectory=), as root, "
                             "or with XDG_RUNTIME_DIR set");
        return false;
    }
    const QString folder = QFileInfo(path).path();
    const QByteArray folderName = QFile::encodeName(folder);
    if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
        why = QStringLiteral("Can't make %1 (err %2)").arg(folder).arg(errno);
        return false;
    }
    const int dir = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0) {
        why = QStringLiteral("Can't open %1 (err %2)").arg(folder).arg(errno);
        if (dir >= 0)
            ::close(dir);
        return false;
    }
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(dir);
        why = QStringLiteral("%1: another account could change this folder: the service's lock is not taken there")
                  .arg(folder);
        return false;
    }
    // One start at a time takes and compares the locks (a lock on the
    // folder itself, let go with its descriptor): a start that finds a lock
    // held reads its holder's whole word.
    bool turn = ::flock(dir, LOCK_EX | LOCK_NB) == 0;
    for (int round = 0; !turn && errno == EWOULDBLOCK && round < 500; ++round) {
        ::usleep(10000);
        turn = ::flock(dir, LOCK_EX | LOCK_NB) == 0;
    }
    if (!turn) {
        why = QStringLiteral("Can't lock %1 (err %2): another start of the service holds it").arg(folder).arg(errno);
        ::close(dir);
        return false;
    }
    // Two locks, both held until ReleaseInstanceLock or the process's end:
    // by the data folder's resolved path, so that a folder replaced under
    // its name is still held by it; and by its device and inode, so that a
    // bind of it or of a parent, whose path the kernel names by the bind, is
    // the same folder. A folder that cannot be opened has only the first.
    // Each holds its holder's word: which folder it serves.
    struct stat id {};
    const QString served = canonicalFolder(vesk::paths::dataDir(), &id);
    const Holder me{qint64(::getpid()), quint64(id.st_dev), quint64(id.st_ino), served};
    std::vector<int> held;
    const auto letGo = [&] {
        for (const int fd : held)
            letGoOf(fd);
        ::close(dir);
        return false;
    };
    // Locked (true), or why not.
    const auto lockOrSay = [&](int fd, const QString &lock) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK) {
            why = QStringLiteral("Can't lock %1 (err %2)").arg(lock).arg(errno);
        } else {
            Holder h;
            const bool known = readHolder(fd, h);
            why = runningText(lock, known ? &h : nullptr);
        }
        return false;
    };

    int err = 0;
    const int byPath = openLockIn(dir, QFileInfo(path).fileName(), true, err);
    if (byPath < 0) {
        why = QStringLiteral("Can't open %1 (err %2)").arg(path).arg(err);
        return letGo();
    }
    if (!lockOrSay(byPath, path)) {
        ::close(byPath);
        return letGo();
    }
    held.push_back(byPath);
    writeHolder(byPath, me);

    if (id.st_ino != 0) {
        // Every lock by these numbers is looked at: one held by a copy that
        // serves this folder refuses the start; one held for a removed
        // folder whose numbers ours took is passed over. The first free one
        // is ours.
        int mine = -1, firstMissing = -1;
        const auto giveUp = [&] {
            if (mine >= 0)
                ::close(mine);
            return letGo();
        };
        for (int slot = 0; slot < IdSlots; ++slot) {
            const QString name = idLockName(id, slot);
            const QString lock = folder + QLatin1Char('/') + name;
            const int fd = openLockIn(dir, name, false, err);
            if (fd < 0) {
                if (err == ENOENT) {
                    if (firstMissing < 0)
                        firstMissing = slot;
                    continue;
                }
                why = QStringLiteral("Can't open %1 (err %2)").arg(lock).arg(err);
                return giveUp();
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (mine < 0) {
                    mine = fd;
                } else {
                    ::flock(fd, LOCK_UN);
                    ::close(fd);
                }
                continue;
            }
            if (errno != EWOULDBLOCK) {
                why = QStringLiteral("Can't lock %1 (err %2)").arg(lock).arg(errno);
                ::close(fd);
                return giveUp();
            }
            Holder h;
            const bool known = readHolder(fd, h);
            ::close(fd);
            if (!known || servesOurs(h, id)) {
                why = runningText(lock, known ? &h : nullptr);
                return giveUp();
            }
        }
        if (mine < 0 && firstMissing >= 0) {
            const QString name = idLockName(id, firstMissing);
            mine = openLockIn(dir, name, true, err);
            if (mine < 0 || ::flock(mine, LOCK_EX | LOCK_NB) != 0) {
                why = QStringLiteral("Can't lock %1/%2 (err %3)").arg(folder, name).arg(mine < 0 ? err : errno);
                return giveUp();
            }
        }
        if (mine < 0) {
            why = QStringLiteral("Can't lock %1/%2: the locks by that device and inode are all held for other folders")
                      .arg(folder, idLockName(id, IdSlots - 1));
            return letGo();
        }
        held.push_back(mine);
        writeHolder(mine, me);
    }
    ::close(dir);
    g_instanceLock = held[0];
    g_instanceIdLock = held.size() > 1 ? held[1] : -1;
    return true;
}

void ReleaseInstanceLock()
{
    for (std::atomic<int> *lock : {&g_instanceLock, &g_instanceIdLock}) {
        const int fd = lock->exchange(-1);
        if (fd >= 0)
            letGoOf(fd);
    }
}

bool ReadText(const QString &name, QString &out)
{
    out.clear();
    vesk::settings::StoredValue v;
    if (vesk::settings::readValue(name, v) != vesk::settings::ReadStatus::Ok)
        return false;
    if (v.type != vesk::settings::ValueType::Text)
        return false;
    out = v.text;
    return true;
}

QString SettingsRefusal()
{
    QByteArray bytes;
    QString why;
    if (vesk::sharedfile::readShared(vesk::settings::machineSettingsPath(), bytes, &why) || errno == ENOENT)
        return {};
    return QStringLiteral("Can't read the settings: %1").arg(why);
}

int ReadNumber(const QString &name, int def)
{
    vesk::settings::StoredValue v;
    if (vesk::settings::readValue(name, v) != vesk::settings::ReadStatus::Ok)
        return def;
    if (v.type == vesk::settings::ValueType::Number)
        return v.number;
    bool ok = false;
    const int n = v.text.trimmed().toInt(&ok);
    return ok ? n : def;
}

} // namespace ServiceHost
