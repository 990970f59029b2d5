/*
 * Supplies the data folder and the account name, and expands %NAME% variables. expandEnvironment()
 * goes through the text once from left to right and asks lookup() for each name; nullopt leaves
 * the name as written. Values go straight to the output and are not scanned again, so a "%" inside
 * a value is plain text.
 */
#include "Paths.h"
#include <QProcessEnvironment>
#include <algorithm>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace vesk::paths {

QString accountName()
{
    const uid_t uid = ::geteuid();
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString dataDir()
{
    const QString env = qEnvironmentVariable("VESK_DATA_DIR");
    return env.isEmpty() ? QStringLiteral("/var/lib/vesk") : env;
}

namespace {
// The value of one %NAME%, or nothing when the name stays unexpanded.
std::optional<QString> lookup(const QString &name)
{
    // Tested before the environment, so a variable called ProgramData there has no effect.
    if (name.compare(QLatin1String("ProgramData"), Qt::CaseInsensitive) == 0)
        return dataDir();
    if (name.compare(QLatin1String("SystemRoot"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("WinDir"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QByteArray exact = name.toLocal8Bit();
    if (qEnvironmentVariableIsSet(exact.constData()))
        return qEnvironmentVariable(exact.constData());
    // Reached only when the exact name is not set; the first key that differs just in case gives
    // the value.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList keys = env.keys();
    for (const QString &k : keys)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return env.value(k);
    return std::nullopt;
}
}

QString expandEnvironment(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('%'), i);
        if (open < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        const qsizetype close = text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, open - i);
        const QString name = text.mid(open + 1, close - open - 1);
        const auto value = name.isEmpty() ? std::nullopt : lookup(name);
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Kept as written; its closing "%" may open the next name.
            out += QStringView(text).mid(open, close - open);
            // With "%x%ProgramData%" and x unknown, "%x" is copied and the scan resumes at the
            // second "%", so ProgramData is still expanded.
            i = close;
        }
    }
    return out;
}

qsizetype lastSeparator(const QString &path)
{
    // A missing separator counts as -1, so the larger position wins: "C:\a/b" has 2 and 4 and
    // gives 4.
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}
}
