#include "mTransaction.h"
#include <QCryptographicHash>
#include <QHash>

#include "TextCodec.h"
#include "mOrvaDevice.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <utility>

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
// A file's lines read in pieces from a descriptor: a line ends at CR LF, a
// lone LF or CR, and the last one at the end of the file. A line longer than
// MaxLineBytes is no record and is never held whole: its bytes go to the
// caller's sink in pieces as they are read (or nowhere), and next() names it
// Long.
class LineReader {
public:
    enum class Got { Line, Long, End };
    using Sink = std::function<void(const QByteArray &piece)>;
    explicit LineReader(int fd) : m_fd(fd) {}
    // The next line without its end; End at the end or on a read error
    // (error() is then set).
    Got next(QByteArray &line, const Sink &longPiece = {})
    {
        bool isLong = false;
        const auto give = [&](qsizetype from, qsizetype to) {
            if (longPiece && to > from)
                longPiece(m_buf.mid(from, to - from));
        };
        for (;;) {
            bool more = false;
            // A long line is looked through once, however many pieces it takes.
            for (qsizetype i = qMax(m_pos, m_scanned); i < m_buf.size(); ++i) {
                const char c = m_buf.at(i);
                if (c != '\r' && c != '\n') {
                    m_scanned = i + 1;
                    continue;
                }
                // A CR at the end of what is read may be the first half of
                // CR LF: read on, then look again.
                if (c == '\r' && i + 1 == m_buf.size() && !m_end) {
                    more = true;
                    break;
                }
                isLong = isLong || i - m_pos > MaxLineBytes;
                if (isLong)
                    give(m_pos, i);
                else
                    line = m_buf.mid(m_pos, i - m_pos);
                m_pos = i + 1;
                if (c == '\r' && m_pos < m_buf.size() && m_buf.at(m_pos) == '\n')
                    ++m_pos;
                return isLong ? Got::Long : Got::Line;
            }
            if (m_end && !more) {
                const qsizetype rest = m_buf.size() - m_pos;
                if (rest == 0 && !isLong)
                    return Got::End;
                isLong = isLong || rest > MaxLineBytes;
                if (isLong)
                    give(m_pos, m_buf.size());
                else
                    line = m_buf.mid(m_pos);
                m_pos = m_buf.size();
                return isLong ? Got::Long : Got::Line;
            }
            // No line end in what is held: past the bound, what is held goes
            // out now (but a CR that may start CR LF), and the line on as it
            // is read. A CR held back is the line's end, not its byte.
            if (isLong || m_buf.size() - m_pos - (more ? 1 : 0) > MaxLineBytes) {
                isLong = true;
                const qsizetype upto = more ? m_buf.size() - 1 : m_buf.size();
                give(m_pos, upto);
                m_pos = m_scanned = upto;
            }
            if (!fill())
                return Got::End;
        }
    }
    int error() const { return m_error; }

private:
    // More of the file after what is left unread; false on an error.
    bool fill()
    {
        m_buf.remove(0, m_pos);
        m_scanned -= m_pos;
        m_pos = 0;
        char piece[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_error = errno;
                return false;
            }
            if (n == 0)
                m_end = true;
            else
                m_buf.append(piece, n);
            return true;
        }
    }
    int m_fd;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    qsizetype m_scanned = 0; // m_buf holds no line end before this
    bool m_end = false;
    int m_error = 0;
};

QString readError(const QString &path, int err)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}
}

ReadRecords::ReadRecords(std::initializer_list<QByteArray> lines)
{
    for (const QByteArray &l : lines)
        add(l);
}

ReadRecords::ReadRecords(const QList<QByteArray> &lines)
{
    for (const QByteArray &l : lines)
        add(l);
}

ReadRecords::Digest ReadRecords::digest(const QByteArray &line)
{
    const QByteArray d = QCryptographicHash::hash(line, QCryptographicHash::Sha256);
    Digest out{};
    std::memcpy(out.data(), d.constData(), sizeof out);
    return out;
}

void ReadRecords::add(const QByteArray &line)
{
    m_counts.push_back({digest(line), 1});
    ++m_total;
    m_sorted = false;
}

void ReadRecords::sort()
{
    if (m_sorted)
        return;
    // One entry per distinct line with its count: a file of the same record
    // many times costs no search through its copies.
    std::sort(m_counts.begin(), m_counts.end());
    std::vector<std::pair<Digest, qint64>> merged;
    for (const auto &[d, n] : m_counts) {
        if (!merged.empty() && merged.back().first == d)
            merged.back().second += n;
        else
            merged.emplace_back(d, n);
    }
    m_counts.swap(merged);
    m_sorted = true;
}

bool ReadRecords::take(const QByteArray &line)
{
    sort();
    const Digest d = digest(line);
    const auto it = std::lower_bound(m_counts.begin(), m_counts.end(), std::pair<Digest, qint64>(d, 0));
    if (it == m_counts.end() || it->first != d || it->second == 0)
        return false;
    --it->second;
    --m_total;
    return true;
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

HeaderCheck CheckHeader(const QString &path, QString *why)
{
    if (path.isEmpty())
        return HeaderCheck::Missing;
    const int fd = vesk::sharedfile::openSharedRead(path, why);
    if (fd < 0)
        return errno == ENOENT ? HeaderCheck::Missing : HeaderCheck::ReadError;
    // The header and the byte after it say all: the first line is the
    // header when the file ends there or a line end follows.
    QByteArray start(vesk::codec::toAnsi(Header).size() + 1, '\0');
    qsizetype got = 0;
    while (got < start.size()) {
        const ssize_t n = ::read(fd, start.data() + got, size_t(start.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            if (why)
                *why = readError(path, err);
            errno = err;
            return HeaderCheck::ReadError;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    start.truncate(got);
    return StartsWithHeader(start) ? HeaderCheck::Header : HeaderCheck::NoHeader;
}

bool HasHeader(const QString &path)
{
    return CheckHeader(path) == HeaderCheck::Header;
}

ReadResult ReadFile(const QString &path, bool useAlwaysIP, QList<Row> &rows, ReadRecords *records, QString *why,
                    qint64 *left)
{
    rows.clear();
    if (records)
        *records = ReadRecords();
    if (left)
        *left = 0;
    const int fd = vesk::sharedfile::openSharedRead(path, why);
    if (fd < 0)
        return ReadResult::ReadError;
    LineReader lines(fd);
    const auto failed = [&] {
        const int err = lines.error();
        ::close(fd);
        rows.clear();
        if (records)
            *records = ReadRecords();
        if (left)
            *left = 0;
        if (why)
            *why = readError(path, err);
        return ReadResult::ReadError;
    };
    QByteArray line;
    const LineReader::Got head = lines.next(line);
    if (head == LineReader::Got::End && lines.error() != 0)
        return failed();
    if (head != LineReader::Got::Line || !StartsWithHeader(line)) {
        ::close(fd);
        return ReadResult::BadHeader;
    }
    QHash<QString, qsizetype> rowOfMac; // a file of many devices must not cost a search per record
    qint64 taken = 0, over = 0;
    for (LineReader::Got got; (got = lines.next(line)) != LineReader::Got::End;) {
        if (got == LineReader::Got::Long)
            continue; // no record
        Row row;
        if (!ParseRecord(vesk::codec::fromAnsi(line), useAlwaysIP, row))
            continue;
        if (taken >= MaxImportRecords) {
            ++over; // stays in the file for the next import
            continue;
        }
        ++taken;
        if (records)
            records->add(line);
        const auto found = rowOfMac.constFind(row.Mac);
        if (found == rowOfMac.cend()) {
            rowOfMac.insert(row.Mac, rows.size());
            rows << row;
        } else {
            rows[*found] = row;
        }
    }
    if (lines.error() != 0)
        return failed();
    ::close(fd);
    if (left)
        *left = over;
    return ReadResult::Ok;
}

QString LockHeldText(const QString &path)
{
    return QStringLiteral("%1.lock is held by another program: every record stays in %1").arg(path);
}

bool RemoveImported(const QString &path, ReadRecords records, QString *why, QString *note,
                    const std::function<bool()> &keepWaiting, const std::function<bool(const Row &record)> &which,
                    const std::function<bool()> &stillWanted)
{
    auto failed = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (path.isEmpty())
        return true;
    std::optional<FileLock> lock;
    if (!keepWaiting) {
        lock.emplace(path);
    } else {
        lock.emplace(path, keepWaiting);
        if (lock->timedOut())
            return failed(LockHeldText(path));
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
    // swapped on the way meanwhile is not followed. Both in pieces: the
    // kept lines go to the new file as they are read.
    vesk::sharedfile::Replacement file;
    QString whyNot;
    const bool opened = file.open(path, vesk::sharedfile::Kind::Transaction, &whyNot);
    if (note)
        *note = file.note();
    if (!opened)
        return failed(whyNot);
    int fd = -1;
    if (!file.openOld(fd, &whyNot))
        return failed(whyNot);
    bool anyKept = false;
    if (fd >= 0) {
        // The kept lines go out in pieces of about 64 KB, not a write each.
        QByteArray out;
        const auto keep = [&](const QByteArray &text, bool last) {
            out += text;
            if (!last)
                out += "\r\n";
            if (last || out.size() >= 65536) {
                file.write(out);
                out.clear();
            }
        };
        // A line too long to be a record was not imported: it stays, copied
        // in pieces as it is read, the first line before it.
        const auto keepPiece = [&](const QByteArray &piece) {
            out += piece;
            if (out.size() >= 65536) {
                file.write(out);
                out.clear();
            }
        };
        LineReader lines(fd);
        QByteArray line, first;
        const LineReader::Got head = lines.next(first, [&](const QByteArray &piece) {
            anyKept = true;
            keepPiece(piece);
        });
        if (head == LineReader::Got::Long)
            keepPiece("\r\n");
        const auto keepLong = [&](const QByteArray &piece) {
            if (!anyKept) {
                anyKept = true;
                keep(first, false);
            }
            keepPiece(piece);
        };
        for (LineReader::Got got = head; got != LineReader::Got::End;) {
            got = lines.next(line, keepLong);
            if (got == LineReader::Got::End)
                break;
            if (got == LineReader::Got::Long) {
                keepPiece("\r\n");
                continue;
            }
            Row record;
            if (ParseRecord(vesk::codec::fromAnsi(line), false, record)) {
                // imported: one occurrence per record read
                if ((!which || which(record)) && records.take(line))
                    continue;
            } else if (!which) {
                continue; // blank and comment lines go with the imported records
            }
            if (!anyKept) {
                anyKept = true;
                keep(first, false);
            }
            keep(line, false);
        }
        keep(QByteArray(), true);
        const int err = lines.error();
        ::close(fd);
        if (err != 0)
            return failed(readError(path, err));
    }
    if (stillWanted && !stillWanted())
        return failed(QStringLiteral("%1: its rewrite did not end in time and was given up: the file stays as it was")
                          .arg(path));
    if (!anyKept)
        return file.removeOld(why);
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
    vesk::sharedfile::LockOpening how;
    m_fd = vesk::sharedfile::openLockFile(m_path, vesk::sharedfile::Kind::Transaction, how);
    if (m_fd < 0) {
        m_error = errno;
        m_why = how.why;
    }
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
    const QString text = QStringLiteral("Can't lock %1 (err %2)").arg(m_path).arg(m_error);
    if (m_fd < 0 && (m_error == EWOULDBLOCK || m_error == EAGAIN) && !m_why.isEmpty())
        return text + QStringLiteral(": ") + m_why; // not held by a writer: a lease on the file itself
    return text;
}

QString FileLock::refusal() const
{
    if (m_fd < 0 && (m_error == EWOULDBLOCK || m_error == EAGAIN) && !m_why.isEmpty())
        return m_why;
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
