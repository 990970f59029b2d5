#include "ServiceLog.h"

#include "SharedFile.h"
#include "TextCodec.h"
#include "mTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ServiceLog {

QString FormatTimestamp(const QDateTime &local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::asprintf("%.2d/%.2d/%.4d-%.2d:%.2d:%.2d", d.day(), d.month(), d.year(), t.hour(), t.minute(),
                             t.second());
}

QString FormatRegionalTimestamp(const QDateTime &local)
{
    const QLocale l = QLocale::system();
    // The long time of some locales names the zone: the entries never did.
    QString time = l.timeFormat(QLocale::LongFormat);
    time.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return l.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + l.toString(local.time(), time.trimmed());
}

Log::Log() : m_clock([] { return QDateTime::currentDateTime(); }) {}
Log::~Log() { close(); }

bool Log::open(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_openError.clear();
    // Created or emptied at each start, on the descriptor that was checked:
    // a FIFO, a device or another file's second name there is refused, and
    // a link only by the shared folders' rule.
    vesk::sharedfile::InPlace how;
    how.followLink = true;
    how.truncate = true;
    const int fd = vesk::sharedfile::openInPlace(path, how);
    if (fd < 0) {
        const int err = errno;
        m_openError = how.why;
        errno = err;
        return false;
    }
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    return true;
}

QString Log::openError() const
{
    std::lock_guard lock(m_mutex);
    return m_openError;
}

void Log::close()
{
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

bool Log::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_file != nullptr;
}

void Log::setClock(Clock clock) { m_clock = std::move(clock); }
QDateTime Log::now() const { return m_clock(); }

namespace {
// Cuts a long text (a device's error, a path) to the line's room but keeps
// its line ends: the next entry never runs on from it.
QString cutKeepingEnds(QString l)
{
    if (l.size() <= Log::MaxLineChars)
        return l;
    qsizetype body = l.size();
    while (body > 0 && (l.at(body - 1) == QLatin1Char('\n') || l.at(body - 1) == QLatin1Char('\r')))
        --body;
    const QString ends = l.mid(body);
    return l.left(qMax<qsizetype>(0, Log::MaxLineChars - ends.size())) + ends;
}
}

void Log::line(const QString &text, bool cut)
{
    const QString l = FormatTimestamp(now()) + QStringLiteral(" - ") + text;
    write(cut ? cutKeepingEnds(l) : l);
}
void Log::raw(const QString &text) { write(text); }
void Log::entry(const QString &text, bool cut)
{
    const QString l = FormatRegionalTimestamp(now()) + QStringLiteral(": ") + text + QStringLiteral("\r\n");
    write(cut ? cutKeepingEnds(l) : l);
}

void Log::write(const QString &text)
{
    QByteArray bytes = vesk::codec::toAnsi(text);
    bytes.replace("\r\n", "\n").replace("\n", "\r\n");
    std::lock_guard lock(m_mutex);
    if (!m_file)
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_file);
    std::fflush(m_file);
}

QString RecordLine(const Record &r)
{
    auto clean = [](QString s, bool commas) {
        s.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        if (!commas)
            s.remove(QLatin1Char(','));
        return s;
    };
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(clean(r.Mac, false), clean(r.Address, false), QString::number(r.Dhcp), clean(r.Name, false),
             clean(r.Version, false), clean(r.Comment, true));
}

void LogLockWaiting(Log &log, const QString &path, const Record &r)
{
    log.line(QStringLiteral("%1 - Waiting for the lock %2.lock, held elsewhere\n").arg(r.Mac, path));
}

void LogLockGivenUp(Log &log, const Record &r)
{
    log.line(QStringLiteral("%1 - not recorded in the transaction file: its lock was not free in time\n").arg(r.Mac));
}

void LogNotRecorded(Log &log, const Record &r, const QString &why)
{
    log.line(QStringLiteral("%1 - not recorded in the transaction file: %2\n").arg(r.Mac, why));
}

void RecordTransaction(Log &log, const QString &path, const Record &r, const std::function<bool()> &keepWaiting)
{
    if (path.isEmpty())
        return;
    const mTransaction::FileLock lock(path, keepWaiting, [&] { LogLockWaiting(log, path, r); });
    if (lock.timedOut()) {
        LogLockGivenUp(log, r);
        return;
    }
    RecordUnderLock(log, path, {r}, lock);
}

namespace {
// Appends bytes whole or not at all: a write that falls short (a full disk)
// is cut back to the size before it, so that no reader ever sees half a
// line. Every writer holds the lock, so the end is ours. 0, or the error.
int appendWhole(int fd, const QByteArray &bytes, off_t &size)
{
    const qsizetype done = vesk::sharedfile::writeAll(fd, bytes.constData(), bytes.size());
    if (done == bytes.size()) {
        size += off_t(bytes.size());
        return 0;
    }
    const int err = errno ? errno : EIO;
    if (done > 0)
        (void)::ftruncate(fd, size);
    return err;
}
}

void RecordUnderLock(Log &log, const QString &path, const QList<Record> &records, const mTransaction::FileLock &lock)
{
    if (records.isEmpty())
        return;
    if (!lock.locked()) {
        for (const Record &r : records)
            LogNotRecorded(log, r, lock.refusal());
        return;
    }
    const auto notRecorded = [&](const QString &why) {
        for (const Record &r : records)
            log.line(why.isEmpty() ? QStringLiteral("%1 - not recorded in the transaction file\n").arg(r.Mac)
                                   : QStringLiteral("%1 - not recorded in the transaction file: %2\n").arg(r.Mac, why));
    };
    // Opened once through the folder walk and used by its descriptor only:
    // a folder swapped on the way is not followed, a link at the name is
    // replaced, and a FIFO, device or hard link there is refused at once.
    vesk::sharedfile::InPlace how;
    how.kind = vesk::sharedfile::Kind::Transaction;
    how.append = true;
    const int fd = vesk::sharedfile::openInPlace(path, how);
    if (!how.note.isEmpty())
        log.line(how.note + QLatin1Char('\n'));
    if (fd < 0) {
        notRecorded(how.why);
        return;
    }
    const auto cannotOpen = [&] {
        for (qsizetype i = 0; i < records.size(); ++i)
            log.line(QStringLiteral("Can't open Transaction File (err: %1)\n").arg(errno, 0, 16));
        ::close(fd);
    };
    struct stat at {};
    if (::fstat(fd, &at) != 0) {
        cannotOpen();
        return;
    }
    const bool create = at.st_size == 0; // an empty file counts as new
    bool lineOpen = false;
    if (!create) {
        char start[200];
        ssize_t got = ::pread(fd, start, sizeof start, 0);
        // A file whose last line has no line end (edited by hand) would glue
        // the record onto that line.
        char last = '\n';
        if (got > 0 && ::pread(fd, &last, 1, at.st_size - 1) != 1)
            got = -1;
        if (got < 0) {
            cannotOpen();
            return;
        }
        lineOpen = last != '\r' && last != '\n';
        if (!mTransaction::StartsWithHeader(QByteArray(start, got))) {
            ::close(fd);
            for (qsizetype i = 0; i < records.size(); ++i)
                log.line(QStringLiteral("%1 is not a Transaction file \n").arg(path));
            return;
        }
    }
    // What goes before the first record: the header of a new file (the
    // console's users of the group rewrite it after an import: a new or
    // empty file got the group and mode of its lock when it was opened),
    // or the line end a hand-edited last line lacks.
    QByteArray before;
    if (create)
        before = vesk::codec::toAnsi(mTransaction::Header) + "\r\n";
    if (lineOpen)
        before += "\r\n";
    QList<QByteArray> lines;
    lines.reserve(records.size());
    QByteArray all = before;
    for (const Record &r : records) {
        lines << vesk::codec::toAnsi(RecordLine(r)) + "\r\n";
        all += lines.last();
    }
    off_t size = at.st_size;
    QList<bool> written(records.size(), false);
    int err = appendWhole(fd, all, size);
    if (err == 0) {
        written.fill(true);
    } else {
        // The disk is full, or nearly: every whole record that fits, in
        // order, each on its own once one did not, so that a shorter record
        // after a longer one still goes in.
        bool started = before.isEmpty();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray one = started ? lines.at(i) : before + lines.at(i);
            if (appendWhole(fd, one, size) == 0) {
                started = true;
                written[i] = true;
            }
        }
    }
    ::close(fd);
    if (err != 0)
        log.line(QStringLiteral("Can't write in %1 (err %2)\n").arg(path).arg(err));
    for (qsizetype i = 0; i < records.size(); ++i)
        log.line(written.at(i) ? QStringLiteral("%1 - recorded in the transaction file\n").arg(records.at(i).Mac)
                               : QStringLiteral("%1 - not recorded in the transaction file\n").arg(records.at(i).Mac));
}

RewriteStatus RewriteTransaction(Log &log, const QString &path, const Record &r, const std::function<bool()> &keepWaiting)
{
    if (path.isEmpty())
        return RewriteStatus::NoPath;
    const auto accessError = [&log] {
        log.entry(QStringLiteral("Can't access the transation file"));
        return RewriteStatus::AccessError;
    };
    const mTransaction::FileLock lock(path, keepWaiting, [&] {
        log.entry(QStringLiteral("%1 - Waiting for the lock %2.lock, held elsewhere").arg(r.Mac, path));
    });
    if (lock.timedOut()) {
        log.entry(QStringLiteral("%1 - not recorded in the transaction file: its lock was not free in time").arg(r.Mac));
        return RewriteStatus::LockTimedOut;
    }
    if (!lock.locked()) {
        log.entry(lock.failure());
        return accessError();
    }
    const QByteArray header = vesk::codec::toAnsi(mTransaction::Header);
    const QByteArray mac = vesk::codec::toAnsi(r.Mac).toUpper();
    // Read and written anew in the one folder found once: a folder swapped
    // on the way meanwhile is not followed.
    vesk::sharedfile::Replacement file;
    QString why;
    if (!file.open(path, vesk::sharedfile::Kind::Transaction, &why)) {
        log.entry(why);
        return accessError();
    }
    // The old file in pieces, whatever its size: the lines of other devices
    // go to the new file as they are read, up to the limit.
    int fd = -1;
    if (!file.openOld(fd, &why)) {
        log.entry(why);
        return accessError();
    }
    bool headerWritten = false;
    if (fd >= 0) {
        qsizetype lines = 0;
        bool first = true, full = false, notOurs = false;
        QByteArray pending;
        const auto take = [&](QByteArray line) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (std::exchange(first, false)) {
                notOurs = line != header;
                if (notOurs)
                    return false;
                file.write(header + "\r\n");
                headerWritten = true;
                return true;
            }
            if (++lines > MaxRewriteLines) {
                full = true;
                return false;
            }
            if (line.size() > mTransaction::MaxLineBytes || line.left(17).toUpper() != mac)
                file.write(line + "\r\n");
            return true;
        };
        // A line longer than a record can be is no record: it is kept as it
        // is, written out in pieces as it is read, never held whole (but a
        // CR that may come before its LF).
        bool inLong = false;
        const auto longPiece = [&](qsizetype upto) {
            const qsizetype keep = pending.left(upto).endsWith('\r') ? upto - 1 : upto;
            file.write(pending.left(keep));
            pending.remove(0, keep);
        };
        const auto longEnd = [&](QByteArray rest) {
            if (rest.endsWith('\r'))
                rest.chop(1);
            file.write(rest + "\r\n");
            inLong = false;
        };
        char piece[65536];
        bool going = true, readFailed = false;
        while (going) {
            const ssize_t n = ::read(fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readFailed = true;
                why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            if (n == 0)
                break;
            // What is left from the last piece holds no line end: only the new bytes are looked through.
            const qsizetype seen = pending.size();
            pending.append(piece, n);
            qsizetype from = 0;
            for (qsizetype lf = pending.indexOf('\n', seen); lf >= 0 && going; lf = pending.indexOf('\n', from)) {
                if (inLong)
                    longEnd(pending.mid(from, lf - from));
                else
                    going = take(pending.mid(from, lf - from));
                from = lf + 1;
            }
            pending.remove(0, from);
            // A CR at the end of what is held may be the line's end, not its byte.
            if (going && !inLong && pending.size() - (pending.endsWith('\r') ? 1 : 0) > mTransaction::MaxLineBytes) {
                // A line at least this long: counted as a line, never the header.
                if (std::exchange(first, false)) {
                    notOurs = true;
                    going = false;
                } else if (++lines > MaxRewriteLines) {
                    full = true;
                    going = false;
                } else {
                    inLong = true;
                }
            }
            if (going && inLong)
                longPiece(pending.size());
        }
        if (going && !readFailed && inLong)
            longEnd(pending);
        else if (going && !readFailed && !pending.isEmpty())
            going = take(pending);
        ::close(fd);
        if (readFailed) {
            log.entry(why);
            return accessError();
        }
        if (notOurs) {
            log.entry(path + QStringLiteral(" is not a transaction file!"));
            return RewriteStatus::NotTransactionFile;
        }
        if (full) {
            log.entry(path + QStringLiteral(" too many devices in the file!"));
            return RewriteStatus::Full;
        }
    }
    // An empty file counts as new; the kept lines are in the new file already.
    QByteArray out = headerWritten ? QByteArray() : header + "\r\n";
    out += vesk::codec::toAnsi(RecordLine(r)) + "\r\n";
    // Written beside the old file and renamed over it: a crash leaves the old
    // file or the new one, never a part of either.
    file.write(out);
    if (!file.commit())
        return accessError();
    if (!file.note().isEmpty())
        log.entry(file.note());
    log.entry(QStringLiteral("Device %1 recorded in the transaction file").arg(r.Mac));
    return RewriteStatus::Recorded;
}

bool IsMacAddress(const QString &mac)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    return re.match(mac).hasMatch();
}

QString ArchiveSetupPath(const QString &folder, const QString &mac)
{
    QString m = mac.left(19);
    m.replace(QLatin1Char(':'), QLatin1Char('-'));
    QString dir = folder;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + m + QStringLiteral(".txt");
}

} // namespace ServiceLog
