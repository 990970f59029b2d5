/*
 * Looks up interface texts in an INI language file and finds that file on disk. LanguageFilePath
 * builds on LanguageFolder, while the message lookups read whichever file LanguagePath names at
 * that moment. A missing text comes back as a visible marker, which GetMessageOr swaps for the
 * caller's English.
 */
#include "mTranslate.h"
#include "IniFile.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace mTranslate {

QString LanguagePath;

QString GetMessage(const QString &key)
{
    const QString text = ReadIniString(LanguagePath, QStringLiteral("MSG"), key, QString());
    if (!text.isEmpty())
        return text;
    return u'\'' + key + QStringLiteral("' not translated");
}

QString GetMessageOr(const QString &key, const QString &english)
{
    const QString t = GetMessage(key);
    // Recognises the marker by its ending, so its wording must stay the same as in GetMessage.
    return t.isEmpty() || t.endsWith(QLatin1String("' not translated")) ? english : t;
}

QString ReadIniString(const QString &file, const QString &section, const QString &key, const QString &def)
{
    return vesk::ini::readString(file, section, key, def, 255);
}

bool WriteIniString(const QString &file, const QString &section, const QString &key, const QString &value)
{
    return vesk::ini::writeString(file, section, key, value);
}

QString LanguageFolder()
{
    const QString env = qEnvironmentVariable("VESK_LANG_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    // Qt knows the program's folder only once an application object exists.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString LanguageFilePath(const QString &name)
{
    const QDir dir(LanguageFolder());
    const QString exact = dir.filePath(name);
    // Directory entries are bare names, so a name with a slash could never match one.
    if (name.isEmpty() || name.contains(u'/') || QFileInfo::exists(exact))
        return exact;
    // Sorted, so that among names differing only in case the same one wins each time.
    const QStringList all = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &f : all)
        if (f.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(f);
    return exact;
}
}
