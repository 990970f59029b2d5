#pragma once
#include <QString>

// Texts of the user interface come from a language file (INI format, section
// MSG for messages, one section per window for its designed texts) in the
// program's folder.
namespace mTranslate {

// Full path of the language file of the last translated window; every
// message lookup reads it. Empty until the first window is translated.
extern QString LanguagePath;

// The key's text in section MSG of LanguagePath, or "'KEY' not translated"
// when the key is missing or empty, or there is no file yet. The file is read
// at every call (the parse is reused while the file is unchanged).
QString GetMessage(const QString &key);

// The key's text, or `english` when the language file has none for it.
QString GetMessageOr(const QString &key, const QString &english);

// One INI lookup with a 255-character buffer: the value, or the default when
// the file, the section or the key is missing; at most 254 characters.
QString ReadIniString(const QString &file, const QString &section, const QString &key, const QString &def);

// Writes the key: file and section created when missing, an existing value
// replaced. True on success.
bool WriteIniString(const QString &file, const QString &section, const QString &key, const QString &value);

// The program's folder, where the language files are: the environment
// variable VESK_LANG_DIR when set, else the folder of the program file.
QString LanguageFolder();

// Full path of the language file `name` in the program's folder. The stored
// names are upper case while a file delivered on Linux may not be, so an
// exact match is taken first, then a match without regard to case; without
// any, the exact path is returned (which does not exist).
QString LanguageFilePath(const QString &name);
}
