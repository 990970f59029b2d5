#pragma once
#include <QString>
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
// read-modify-write, so programs writing at once lose nothing; QSettings
// replaces the file by a rename, so readers need no lock.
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
