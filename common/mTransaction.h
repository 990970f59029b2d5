#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "SharedFile.h"

// The transaction file that the auto-configuration service writes: a header
// line, then one record per configured device (MAC, IP, DHCP flag, name,
// version, comment). The console reads it into one row per MAC and removes
// it once the devices are in the inventory.
namespace mTransaction {

inline const QString Header = QStringLiteral("Vesk Transaction Header V1.0");
inline const QString SnmpPrefix = QStringLiteral("ORVA:02:5E:71:");

struct Row {
    QString Name;    // the record's name, or the MAC's default name
    QString Address; // padded IP address, or the name for a device reached by name
    QString Mac;     // as recorded
    QString Version;
    QString Comment; // the rest of the record after the fifth comma, commas kept
};

// What the file's start says: its first line is the header (judged as
// ReadFile judges it, from the first bytes only), it is not, there is no
// file, or the file cannot be opened or read (why names it and the reason).
// It blocks as long as the file's volume does: a window runs it beside.
enum class HeaderCheck { Header, NoHeader, Missing, ReadError };
HeaderCheck CheckHeader(const QString &path, QString *why = nullptr);
// True when the file's first line is the header.
bool HasHeader(const QString &path);

enum class ReadResult { Ok, BadHeader, ReadError };

// Whether the text starts with the header line; the line ends at CR LF, LF,
// CR or the end of the text, as the reader splits lines.
bool StartsWithHeader(const QByteArray &text);

// The records an import read, each kept as a digest of its line, not its
// text (a file of many records is not held twice): the removal finds them
// by content. A line read twice counts twice.
class ReadRecords {
public:
    ReadRecords() = default;
    ReadRecords(std::initializer_list<QByteArray> lines);
    ReadRecords(const QList<QByteArray> &lines);
    void add(const QByteArray &line);
    // Takes one occurrence of the line: false when none is left.
    bool take(const QByteArray &line);
    qsizetype size() const { return m_total; }
    bool isEmpty() const { return size() == 0; }

private:
    using Digest = std::array<quint64, 2>;
    static Digest digest(const QByteArray &line);
    void sort();
    std::vector<std::pair<Digest, qint64>> m_counts; // sorted and merged when m_sorted
    qsizetype m_total = 0; // occurrences not yet taken
    bool m_sorted = true;
};

// The longest line that can be a record, without its line end. The services
// write records of at most a few hundred bytes (each field a device sends is
// cut to under 60 characters), far below it: a longer line, which only a hand
// or another account could have written, is no record. The import passes over
// it and the removal keeps it as it is; neither holds it whole.
constexpr qsizetype MaxLineBytes = 64 * 1024;

// The most records one import takes; the rest stay in the file for the
// next import.
constexpr qint64 MaxImportRecords = 1000000;

// Reads the file in pieces into rows, one per MAC in order of first
// appearance (the last record of a MAC gives its values), up to
// MaxImportRecords records; left receives how many records stay for the
// next import. useAlwaysIP: the setting DBUseAlwaysIP. records receives the
// records read, so that exactly those are removed after the import.
// A file that cannot be read (a FIFO or device at its name, a refused
// link) is a ReadError, why naming it; a regular file is read whatever its
// size.
ReadResult ReadFile(const QString &path, bool useAlwaysIP, QList<Row> &rows, ReadRecords *records = nullptr,
                    QString *why = nullptr, qint64 *left = nullptr);

// One record line into a row; false for an empty or comment line.
bool ParseRecord(const QString &line, bool useAlwaysIP, Row &row);

// Removes the imported records, each found by its content, and keeps every
// other line whatever a service wrote meanwhile (appended, or the file
// rewritten); the file goes when no record is left. The file is read and
// written anew in pieces. False when the lock cannot be taken or the file
// cannot be read, rewritten or deleted: the records then stay where they
// are and why names the file and the reason.
// It blocks for as long as the lock's holder and the file's volume take: a
// window runs it beside.
// keepWaiting, when given, is asked every 50 ms while the lock is held
// elsewhere (the wait between is in the lock's own queue); false gives up,
// why then naming the file (LockHeldText). Without it the wait is at most
// 30 seconds.
// which, when given, names the records read that go (an import stopped
// part way: the records of the rows it did); every other line then stays
// where it is, blank and comment lines too.
// stillWanted, when given, is asked once the new file is written, just
// before it takes the old one's place: false gives up, and the file stays
// as it was (a caller that stopped waiting for it).
bool RemoveImported(const QString &path, ReadRecords records, QString *why = nullptr, QString *note = nullptr,
                    const std::function<bool()> &keepWaiting = {},
                    const std::function<bool(const Row &record)> &which = {},
                    const std::function<bool()> &stillWanted = {});
QString LockHeldText(const QString &path);

// Every writer of the file and the removal above hold this exclusive lock on
// "<file>.lock" (created with the transaction file's mode when missing, opened
// read-write or else read-only, never deleted) for their whole
// read-modify-write. A caller that finds it not locked does not touch the file.
class FileLock {
public:
    // Waits for the lock, at most 30 seconds.
    explicit FileLock(const QString &path);
    // Waits only while keepWaiting() says so (asked every 50 ms while the
    // lock is held elsewhere; without it, at most 30 seconds); onWait is
    // called once, when the first try finds it held. Not locked, with
    // timedOut(), when the wait was given up.
    FileLock(const QString &path, const std::function<bool()> &keepWaiting, const std::function<void()> &onWait = {});
    // Tries once, without waiting: locked(), or heldElsewhere() when another
    // holder has it, for a caller that waits from its own timer with
    // tryAgain() and holds no thread meanwhile.
    enum class NoWait { Try };
    FileLock(const QString &path, NoWait);
    ~FileLock();
    bool timedOut() const { return m_timedOut; }
    bool heldElsewhere() const { return m_fd >= 0 && !m_locked && m_error == EWOULDBLOCK; }
    // Another try after heldElsewhere(); true once locked.
    bool tryAgain();
    // Waits in the kernel's queue of the lock, at most ms, on a thread that
    // may block (a holder that lets go and takes it again at once never
    // leaves a gap that tries could see); true once locked.
    bool waitFor(int ms);
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool locked() const { return m_fd >= 0 && m_locked; }
    // "Can't lock <file>.lock (err N)" when not locked.
    QString failure() const;
    // "<file>.lock: <the system's reason>" when not locked.
    QString refusal() const;

private:
    void open(const QString &path);
    // One try: false only while the lock is held elsewhere.
    bool attempt();
    QString m_path;
    int m_fd = -1;
    bool m_locked = false;
    bool m_timedOut = false;
    int m_error = 0;
    QString m_why; // the open's own reason (a lease another program holds), when it failed
};

// The sysDescr value of an SNMP answer as the device information text, or ""
// when it is not a device of the maker (prefix compared in upper case).
QString DeviceInfoFromSysDescr(const QByteArray &value);

} // namespace mTransaction
