#pragma once
// The service log (one line per event, emptied at each start) and the
// transaction file writer, shared by the sessions of a service.
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdio>
#include <functional>
#include <mutex>

namespace mTransaction {
class FileLock;
}

namespace ServiceLog {

// "dd/mm/yyyy-hh:mm:ss" of a local time.
QString FormatTimestamp(const QDateTime &local);
// The system's short date, a blank and its long time (without a time zone),
// as the legacy service stamps its entries.
QString FormatRegionalTimestamp(const QDateTime &local);

class Log {
public:
    using Clock = std::function<QDateTime()>;
    Log();
    ~Log();
    // Creates or empties the file; false with errno kept when it cannot,
    // openError() naming the file and why.
    bool open(const QString &path);
    QString openError() const;
    void close();
    bool isOpen() const;
    // Tests fix the time.
    void setClock(Clock clock);
    QDateTime now() const;
    // A time-stamped line ("<stamp> - text", at most MaxLineChars characters
    // with its line ends kept) and a plain one; each written and flushed
    // whole, line feeds as CR LF.
    static constexpr qsizetype MaxLineChars = 399;
    void line(const QString &text, bool cut = true);
    void raw(const QString &text);
    // The legacy service's entry: "<regional stamp>: text" and CR LF; with
    // cut, at most MaxLineChars characters, its line end kept (an entry that
    // carries a device's text).
    void entry(const QString &text, bool cut = false);

private:
    void write(const QString &text);
    mutable std::mutex m_mutex;
    std::FILE *m_file = nullptr;
    QString m_openError;
    Clock m_clock;
};

struct Record {
    QString Mac, Address;
    int Dhcp = 0;
    QString Name, Version, Comment;
};

// The record line (without its line end): device fields lose CR and LF,
// and all but the last lose their commas, so the line always has six fields.
QString RecordLine(const Record &r);

// Appends one record under an exclusive lock on "<path>.lock": creates the
// file with its header when missing or empty, refuses a file whose first line
// is not the header. Logs each outcome with its service log text. Nothing for an empty path.
// keepWaiting, when given, bounds the wait for a lock held elsewhere: the
// wait is logged, and a record given up is logged as not written.
void RecordTransaction(Log &log, const QString &path, const Record &r,
                       const std::function<bool()> &keepWaiting = {});
// The same for a writer that waits for the lock itself, from a timer of its
// loop: the line of the wait, the line of a record given up, and records
// appended in one write under the lock it holds (each record's outcome
// logged; the lock's failure when it does not hold it).
void LogLockWaiting(Log &log, const QString &path, const Record &r);
void LogLockGivenUp(Log &log, const Record &r);
// "<MAC> - not recorded in the transaction file: <why>".
void LogNotRecorded(Log &log, const Record &r, const QString &why);
// A batch that meets a full disk keeps every whole record that fits, and
// tries each of the rest on its own: never fewer are written than one at a
// time would have written. A lock not held refuses each record with a line
// naming its MAC and the lock's reason.
void RecordUnderLock(Log &log, const QString &path, const QList<Record> &records, const mTransaction::FileLock &lock);

// The legacy service's record: the file is read whole and written anew
// (a temporary file renamed over it) under the same lock, the earlier lines
// of the same MAC dropped, at most MaxRewriteLines lines kept; the outcome is
// logged with the legacy texts. Full: the record was dropped at the limit.
// keepWaiting bounds the wait for a lock held elsewhere as for
// RecordTransaction.
enum class RewriteStatus { Recorded, NoPath, NotTransactionFile, Full, AccessError, LockTimedOut };
constexpr int MaxRewriteLines = 3000;
RewriteStatus RewriteTransaction(Log &log, const QString &path, const Record &r,
                                 const std::function<bool()> &keepWaiting = {});

// Six hexadecimal pairs separated by ':' (a MAC from outside is checked
// before it names a file or a record).
bool IsMacAddress(const QString &mac);

// "<folder>/<MAC with '-' for ':'>.txt".
QString ArchiveSetupPath(const QString &folder, const QString &mac);

} // namespace ServiceLog
