#pragma once
#include <QString>
#include <QStringList>
#include <QMap>
#include <QVariant>
#include <QtGlobal>

// The settings of the four programs, INI format. The machine's file,
// /etc/xdg/Orva/Vesk V2.conf (system scope, organisation "Orva", application
// "Vesk V2"), or the path in VESK_SETTINGS, is the administrator's: root's,
// 0644. Root's programs read and write it alone. Every other account reads
// it and, over it, its own file (userSettingsPath, 0600), where its writes
// go; the values that steer the services and who may open the console
// (machineOnly) come from the machine's file only, and an account other
// than root cannot change them.
//
// Every value keeps its type. A number is stored as "dword:" and eight
// hexadecimal digits; a text as itself, or behind "sz:" when it would
// otherwise look like a typed value. A value in another typed form
// ("expand_sz:", "multi_sz:", "hex:", "hex(N):", "qword:", or one of
// QSettings' "@" forms) is of another type. A hand-written plain value is
// a text.
//
// Each file has one writer: every write to it, its per-user sections
// included, takes an exclusive flock on "<file>.lck" around its
// read-modify-write, so programs writing at once lose nothing; the file is
// replaced by a rename (sharedfile::replaceFile), so readers need no lock,
// and only after the new content has been read back and found to hold every
// value the old one had besides the ones written. A file is read through
// the shared files' one open (a FIFO or a file over 16 MB is refused at
// once) and parsed again only when it changed since it was last read.
namespace vesk::settings {

enum class ValueType { Text, Number, Other };

struct StoredValue {
    ValueType type = ValueType::Text;
    QString text;
    qint32 number = 0;
};

enum class ReadStatus {
    Ok,
    NoFile,    // the file is missing or cannot be read (error set)
    NoValue,   // the file is there, the value is not
};

QString machineSettingsPath();

// Two value names are one name when they differ at most in the case of
// ASCII letters, as the registry matched names without regard to case. No
// other character is folded: every name the programs ask for is ASCII, and
// Unicode's folding would take a name no program asks for (HostIP spelt
// with U+017F, the long s, or with the Kelvin sign for a "k") for one they
// do.
// scripts/setup-machine.sh compares names the same way.
bool sameName(QStringView a, QStringView b);
// Whether names holds name, as sameName matches them.
bool holdsName(const QStringList &names, QStringView name);

// The values only the administrator sets: the ones the services read (the
// files they write, the address they bind, their limits) and the console's
// password. Names match as sameName matches them.
bool machineOnly(const QString &name);
// True when this program writes the machine's file (it runs as root).
bool writesMachineFile();
// The file this program's writes go to.
QString writtenSettingsPath();

// Empty when this program may take its settings from the files it reads:
// each of them, and every folder on its way, is owned by root (or, for an
// account's own programs, by that account) and writable by no one else (a
// root-owned folder with the sticky bit, such as /tmp, counts as safe). A
// missing file is no fault, but the folders it would be made in are judged.
// Otherwise the one message the programs refuse to start with: the file,
// what is wrong, and the command that mends it.
QString unsafeSettings();

// Value names match as sameName matches them. NoFile only when no settings
// file could be read at all.
ReadStatus readValue(const QString &name, StoredValue &out, int *error = nullptr);

// 0 on success, else an errno-style code (creating the folder, the lock file
// or the file failed; EPERM for a machine-only value that an account other
// than root would change: that value alone is not written, the others of
// the same write are; writing the value the machine's file already holds
// changes nothing and succeeds).
int writeText(const QString &name, const QString &text);
int writeNumber(const QString &name, qint32 number);
// Writes a value exactly as given (tests use it for values of other types).
int writeRaw(const QString &name, const QString &raw);

// Writes made on this thread while a batch is open reach the file together,
// in one replacement, when the outermost batch closes (a first start writes
// some forty values); reads meanwhile see them. commit() gives what the
// writes gave: 0, or an errno-style code.
class WriteBatch {
public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch &) = delete;
    WriteBatch &operator=(const WriteBatch &) = delete;
    int commit();
    // The names written so far in the open batches, in the order written
    // (a name written again keeps its first place).
    static QStringList names();

private:
    bool m_done = false;
    int m_error = 0;
};

// Why the last failed write of this thread failed, for the user (a refused
// link, a full folder, a value only the administrator changes); empty when
// the code says it all.
QString lastWriteFailure();
// The file the last failed write of this thread was for.
QString lastWriteFile();
// The names the last failed write of this thread did not write (every one
// of them when nothing was written).
QStringList lastUnwritten();

// What a settings file holds, as the programs read it: every key with its
// value, through QSettings' own INI reader ("#" notes dropped: a line that
// opens with "#" is a note up to its line's end, whatever quote or "\" it
// holds). Keys of the values above are the top-level ones (no "/").
using Contents = QMap<QString, QVariant>;
Contents parseContents(const QByteArray &bytes);

// How a value is kept in the file, and read back from it.
QString encodeText(const QString &text);
QString encodeNumber(qint32 number);
StoredValue decode(const QString &raw);

// This account's own settings file: its values (over the machine's, for an
// account other than root) and the window layout sections UserGUI and
// AutoConf. The path in VESK_USER_SETTINGS, else the user's own QSettings
// file for "Orva"/"Vesk V2". A write makes it (0600, in a folder only its
// owner writes) when it is missing.
QString userSettingsPath();
// Every key of this account's own file ("UserGUI/VerticalBar"); empty when
// there is none.
Contents ownFile();
// Writes keys of the per-user sections ("Section/Key") as given, through
// the file's one writer; 0 or an errno-style code (lastWriteFailure says why).
int writeOwnFile(const QList<QPair<QString, QString>> &values);

// While one lives, the writes of this thread wait their turn for a file's
// lock, bounded as any write, in short sleeps instead of serving the
// window's events between tries: for a save made by a handler that may
// itself run inside a wait (the window layout saved at close), where
// serving events would nest a wait inside a wait. Open a scope of the
// process around it on the application's thread.
class WaitUnserved {
public:
    WaitUnserved();
    ~WaitUnserved();
    WaitUnserved(const WaitUnserved &) = delete;
    WaitUnserved &operator=(const WaitUnserved &) = delete;
};

// Values the move from the earlier shared layout set aside for the
// administrator's word (scripts/setup-machine.sh): the file beside the
// machine's settings, root's alone, one "Name=value" a line. The names that
// wait; none when there is no such file (or it cannot be read).
QString setAsidePath();
QStringList setAsideNames();

// How many times this process has parsed a settings file it read or wrote.
quint64 fileParses();
}
