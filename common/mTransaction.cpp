#include "mTransaction.h"
#include <QHash>

#include "TextCodec.h"
#include "mOrvaDevice.h"

#include <QFile>

#include <chrono>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mTransaction {

namespace {
// Lines end at CR LF, at a lone LF or CR.
QList<QByteArray> splitLines(const QByteArray &data)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == '\r' || c == '\n') {
            lines << data.mid(start, i - start);
            if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < data.size())
        lines << data.mid(start);
    return lines;
}
}

bool StartsWithHeader(const QByteArray &text)
{
    const QByteArray header = vesk::codec::toAnsi(Header);
    if (!text.startsWith(header))
        return false;
    return text.size() == header.size() || text.at(header.size()) == '\r' || text.at(header.size()) == '\n';
}

bool ParseRecord(const QString &line, bool useAlwaysIP, Row &row)
{
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return false;
    QStringList f = line.split(QLatin1Char(','));
    // The comment is everything after the fifth comma, its own commas kept.
    QString comment;
    if (f.size() > 5)
        comment = f.mid(5).join(QLatin1Char(','));
    while (f.size() < 5)
        f << QString();
    const QString mac = f.at(0);
    const QString ip = f.at(1);
    bool ok = false;
    const int dhcp = f.at(2).trimmed().toInt(&ok);
    const QString name = f.at(3);
    row.Mac = mac;
    row.Version = f.at(4);
    row.Comment = comment;
    if (useAlwaysIP || !ok || dhcp == 0 || name.isEmpty())
        row.Address = mOrvaDevice::NormalizeIP(ip, false);
    else
        row.Address = name; // a device that took its address by DHCP is reached by name
    row.Name = name.isEmpty() ? mOrvaDevice::DefaultDeviceName(mac) : name;
    return true;
}

bool HasHeader(const QString &path)
{
    if (path.isEmpty())
        return false;
    QByteArray data;
    if (!vesk::sharedfile::readShared(path, data))
        return false;
    QByteArray line = data.left(4096);
    line.truncate(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n'));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return !line.isEmpty() && QString::fromLatin1(line) == Header;
}

ReadResult ReadFile(const QString &path, bool useAlwaysIP, QList<Row> &rows, QList<QByteArray> *records, QString *why)
{
    rows.clear();
    if (records)
        records->clear();
    QByteArray data;
    if (!vesk::sharedfile::readShared(path, data, why))
        return ReadResult::ReadError;
    const QList<QByteArray> lines = splitLines(data);
    if (!StartsWithHeader(data))
        return ReadResult::BadHeader;
    QHash<QString, qsizetype> rowOfMac; // a file of many devices must not cost a search per record
    for (qsizetype i = 1; i < lines.size(); ++i) {
        Row row;
        if (!ParseRecord(vesk::codec::fromAnsi(lines.at(i)), useAlwaysIP, row))
            continue;
        if (records)
            records->append(lines.at(i));
        const auto found = rowOfMac.constFind(row.Mac);
        if (found == rowOfMac.cend()) {
            rowOfMac.insert(row.Mac, rows.size());
            rows << row;
        } else {
            rows[*found] = row;
        }
    }
    return ReadResult::Ok;
}

QString LockHeldText(const QString &path)
{
    return QStringLiteral("%1.lock is held by another program: every record stays in %1").arg(path);
}

bool RemoveImported(const QString &path, const QList<QByteArray> &records, QString *why, QString *note,
                    const std::function<bool()> &waitRound)
{
    auto failed = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (path.isEmpty())
        return true;
    std::optional<FileLock> lock;
    if (!waitRound) {
        lock.emplace(path);
    } else {
        // Tried, and tried again only while the caller's rounds go on (a
        // window pumps between them and may be closed meanwhile).
        lock.emplace(path, FileLock::NoWait::Try);
        while (lock->heldElsewhere()) {
            if (!waitRound())
                return failed(LockHeldText(path));
            lock->tryAgain();
        }
    }
    if (!lock->locked())
        return failed(lock->failure());
    {
        // Nothing there: nothing to remove (and no temporary file to make).
        vesk::sharedfile::Place place;
        struct stat st {};
        if (vesk::sharedfile::findPlace(path, vesk::sharedfile::LastLink::Replace, place)
            && ::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return true;
    }
    // Read and rewritten (or removed) in the one folder found once: a folder
    // swapped on the way meanwhile is not followed.
    vesk::sharedfile::Replacement file;
    QString whyNot;
    const bool opened = file.open(path, vesk::sharedfile::Kind::Transaction, &whyNot);
    if (note)
        *note = file.note();
    if (!opened)
        return failed(whyNot);
    QByteArray data;
    if (!file.readOld(data, vesk::sharedfile::MaxReadBytes, &whyNot))
        return failed(whyNot);
QList<QByteArray> left = records;
    QList<QByteArray> kept;
    const QList<QByteArray> lines = splitLines(data);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        Row unused;
        if (!ParseRecord(vesk::codec::fromAnsi(line), false, unused))
            continue; // blank and comment lines go with the imported records
        const qsizetype at = left.indexOf(line);
        if (at >= 0)
            left.removeAt(at); // imported: one occurrence per record read
        else
            kept << line;
    }
    if (kept.isEmpty()) {
        return file.removeOld(why);
    }
    const QByteArray out =
        (lines.isEmpty() ? vesk::codec::toAnsi(Header) : lines.first()) + "\r\n" + kept.join("\r\n") + "\r\n";
    file.write(out);
    return file.commit(why);
}

namespace {
// Ends a blocking flock of a thread when its time is up (it returns EINTR).
int wakeSignal() { return SIGRTMIN + 5; }
void onWake(int) {}

// The turnstile: a record lock on the lock file's first byte that every
// waiter of these programs holds while it waits for the whole-file lock. A
// holder of ours that lets the lock go and wants it again waits at the
// turnstile behind the one already waiting, which then gets the lock: the
// kernel's own queue would let the holder take it again first. A read-only
// descriptor cannot take it and waits without.
bool turnstile(int fd, bool take)
{
    struct flock range {};
    range.l_type = take ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, take ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0;
}

// Waits for the whole-file lock behind the turnstile; 0, or -1 with errno
// (EINTR when a signal ended the wait).
int waitInTurn(int fd)
{
    const bool turn = turnstile(fd, true);
    if (!turn && errno == EINTR)
        return -1;
    const int r = ::flock(fd, LOCK_EX);
    const int err = errno;
    if (turn)
        turnstile(fd, false);
    errno = err;
    return r;
}
}

namespace {
// The bound of a wait whose caller gave none: no caller blocks for as long as
// another program, or another account, keeps the lock.
std::function<bool()> defaultBound()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    return [until] { return std::chrono::steady_clock::now() < until; };
}
}

FileLock::FileLock(const QString &path) : FileLock(path, std::function<bool()>()) {}

FileLock::FileLock(const QString &path, const std::function<bool()> &givenBound, const std::function<void()> &onWait)
{
    open(path);
    if (m_fd < 0)
        return;
    const std::function<bool()> keepWaiting = givenBound ? givenBound : defaultBound();
    bool told = false;
    // Between the asks the wait is in the lock's own queue: a holder that
    // lets it go and takes it again at once is not given it every time.
    while (!attempt()) {
        if (!told && onWait) {
            told = true;
            onWait();
        }
        if (!keepWaiting()) {
            m_timedOut = true;
            m_error = ETIMEDOUT;
            return;
        }
        if (waitFor(50) || m_error != EWOULDBLOCK)
            return;
    }
}

FileLock::FileLock(const QString &path, NoWait)
{
    open(path);
    if (m_fd >= 0)
        attempt();
}

void FileLock::open(const QString &path)
{
    if (path.isEmpty())
        return;
    m_path = path + QStringLiteral(".lock");
    m_fd = vesk::sharedfile::openLockFile(m_path, vesk::sharedfile::Kind::Transaction);
    if (m_fd < 0)
        m_error = errno;
}

bool FileLock::attempt()
{
    // One of ours already waiting at the turnstile goes first: a holder that
    // lets the lock go and asks again at once would otherwise take it back
    // before the waiter's wake-up, for as long as it keeps doing so.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    const bool turn = ::fcntl(m_fd, F_OFD_SETLK, &range) == 0;
    if (!turn && (errno == EAGAIN || errno == EACCES)) {
        m_locked = false;
        m_error = EWOULDBLOCK;
        return false;
    }
    int r = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR)
        r = ::flock(m_fd, LOCK_EX | LOCK_NB);
    const int err = errno;
    if (turn)
        turnstile(m_fd, false);
    m_locked = r == 0;
    m_error = r == 0 ? 0 : err;
    return m_error != EWOULDBLOCK;
}

bool FileLock::waitFor(int ms)
{
    if (m_fd < 0 || locked())
        return locked();
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction sa {};
        sa.sa_handler = onWake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no restart: the flock must return
        ::sigaction(wakeSignal(), &sa, nullptr);
    });
    sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = wakeSignal();
    ev._sigev_un._tid = ::gettid();
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
        attempt();
        return locked();
    }
    // Again every few milliseconds after the first: one that came before
    // the flock began to wait would be lost.
    itimerspec when {};
    when.it_value = {ms / 1000, long(ms % 1000) * 1000000L + 1};
    when.it_interval = {0, 5 * 1000000L};
    sigset_t wake, old;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &wake, &old);
    ::timer_settime(timer, 0, &when, nullptr);
    const int r = waitInTurn(m_fd);
    const int err = errno;
    ::timer_delete(timer);
    // A signal of the timer still pending is taken here, not by a later call of this thread.
    ::pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    const timespec none {};
    while (::sigtimedwait(&wake, nullptr, &none) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    m_locked = r == 0;
    m_error = r == 0 ? 0 : (err == EINTR ? EWOULDBLOCK : err);
    return m_locked;
}

bool FileLock::tryAgain()
{
    if (heldElsewhere())
        attempt();
    return locked();
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

QString FileLock::failure() const
{
    return QStringLiteral("Can't lock %1 (err %2)").arg(m_path).arg(m_error);
}

QString FileLock::refusal() const
{
    return QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(m_error)));
}

QString DeviceInfoFromSysDescr(const QByteArray &value)
{
    const QString text = vesk::codec::fromAnsi(value);
    if (text.left(SnmpPrefix.size()).toUpper() != SnmpPrefix)
        return {};
    return text;
}

} // namespace mTransaction
