#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

class QSettings;

// The machine settings file that all four programs share: INI format,
// /etc/xdg/Orva/Vesk V2.conf (system scope, organisation "Orva", application
// "Vesk V2"), or the path in the environment variable VESK_SETTINGS.
//
// Every value keeps its type. A number is stored as "dword:" and eight
// hexadecimal digits; a text as itself, or behind "sz:" when it would
// otherwise look like a typed value. A value in another typed form
// ("expand_sz:", "multi_sz:", "hex:", "hex(N):", "qword:", or one of
// QSettings' "@" forms) is of another type. A hand-written plain value is
// a text.
//
// Writers take an exclusive flock on "<file>.lck" around each
// read-modify-write, so programs writing at once lose nothing; the file is
// replaced by a rename (sharedfile::replaceFile), so readers need no lock.
// Neither the file nor its lock file is written through a link another
// account planted in their folder.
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

// Value names match without regard to case, as they did in the registry.
ReadStatus readValue(const QString &name, StoredValue &out, int *error = nullptr);

// 0 on success, else an errno-style code (creating the folder, the lock file
// or the file failed).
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
// link is named there); empty when the code says it all.
QString lastWriteFailure();

// How a value is kept in the file, and read back from it.
QString encodeText(const QString &text);
QString encodeNumber(qint32 number);
StoredValue decode(const QString &raw);

// The per-user settings (window layout sections UserGUI and AutoConf): the
// path in VESK_USER_SETTINGS, else the user's own QSettings file for
// "Orva"/"Vesk V2".
QString userSettingsPath();
std::unique_ptr<QSettings> userSettings();
}
