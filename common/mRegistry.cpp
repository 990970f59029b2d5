#include "mRegistry.h"
#include "Paths.h"
#include "Prompt.h"
#include "SettingsFile.h"
#include "mTranslate.h"

#include <cerrno>

namespace mRegistry {

bool ErrorShown = false;

namespace {
const QString kCrLf = QStringLiteral("\r\n");

void reportWriteFailure(const QString &text)
{
    if (ErrorShown)
        return;
    vesk::prompt::warning(text);
    ErrorShown = true;
}
}

bool WriteValue(int type, const QString &name, const QVariant &value)
{
    int error = 0;
    if (type == REG_SZ) {
        error = vesk::settings::writeText(name, value.toString());
    } else if (type == REG_DWORD) {
        bool ok = false;
        // Stored as the 32 bits of a DWORD: anything from INT_MIN to UINT_MAX.
        const qlonglong n = value.toLongLong(&ok);
        if (!ok || n < -2147483648LL || n > 4294967295LL) {
            reportWriteFailure(QStringLiteral("Type mismatch"));
            return false;
        }
        error = vesk::settings::writeNumber(name, static_cast<qint32>(static_cast<quint32>(n)));
    } else {
        reportWriteFailure(QStringLiteral("Invalid procedure call or argument"));
        return false;
    }
    if (error != 0) {
        ReportWriteFailure(error);
        return false;
    }
    return true;
}

namespace {
// A save of an account other than root that changed a value only the
// administrator sets: that value alone was refused, the others are written.
bool refusedAlone(int error)
{
    return error == EPERM && !vesk::settings::writesMachineFile()
           && vesk::settings::lastWriteFile() == vesk::settings::machineSettingsPath();
}

// Says which file and why (a link not followed, a full folder, a line that
// cannot be written back), since later changes may be lost too; a refused
// value of the administrator's says that alone, and that the others are
// written.
QString failureText(int error)
{
    if (refusedAlone(error))
        return vesk::settings::lastWriteFailure();
    QString text = QStringLiteral("Error Creating Registry Key Entry. DLL Returned=%1").arg(error);
    if (!vesk::settings::lastWriteFailure().isEmpty())
        text += kCrLf + vesk::settings::lastWriteFailure();
    return text + kCrLf + kCrLf
           + mTranslate::GetMessageOr(QStringLiteral("SETTINGS_UNWRITABLE"),
                                      QStringLiteral("The settings file %1 cannot be written."))
                 .replace(QStringLiteral("%2"), vesk::paths::accountName())
                 .replace(QStringLiteral("%1"), vesk::settings::lastWriteFile());
}

// The box's title: what it is about when a value was refused, else the
// program's name.
QString failureTitle(int error)
{
    return refusedAlone(error) ? mTranslate::GetMessageOr(QStringLiteral("SETTINGS_REFUSED_TITLE"),
                                                          QStringLiteral("Machine setting not changed"))
                               : QString();
}
}

void ReportWriteFailure(int error)
{
    if (ErrorShown)
        return;
    vesk::prompt::warning(failureText(error), failureTitle(error));
    ErrorShown = true;
}

void ReportSaveFailure(int error)
{
    vesk::prompt::warning(failureText(error), failureTitle(error));
    ErrorShown = true;
}

bool ReadValue(const QString &name, int type, QVariant &value, bool showErrors)
{
    const QString title = QStringLiteral("ODBC Registry");
    vesk::settings::StoredValue stored;
    int error = 0;
    switch (vesk::settings::readValue(name, stored, &error)) {
    case vesk::settings::ReadStatus::NoFile:
        if (showErrors)
            vesk::prompt::warning(QStringLiteral("Error Opening Registry Key Entry:") + kCrLf
                                      + QStringLiteral("Key/Path=") + vesk::settings::machineSettingsPath() + kCrLf
                                      + QStringLiteral("DLL Returned=%1").arg(error),
                                  title);
        return false;
    case vesk::settings::ReadStatus::NoValue:
        break;
    case vesk::settings::ReadStatus::Ok:
        switch (stored.type) {
        case vesk::settings::ValueType::Other:
            value = 1;
            return true;
        case vesk::settings::ValueType::Number:
            if (type == REG_SZ)
                value = QString::number(stored.number);
            else
                value = stored.number;
            return true;
        case vesk::settings::ValueType::Text:
            if (type != REG_DWORD) {
                value = stored.text;
                return true;
            }
            {
                // A number typed in by hand into the file.
                bool ok = false;
                const QString t = stored.text.trimmed();
                qlonglong n = t.toLongLong(&ok, 10);
                if (!ok && t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                    n = t.mid(2).toLongLong(&ok, 16);
                if (ok && n >= -2147483648LL && n <= 4294967295LL) {
                    value = static_cast<int>(static_cast<qint32>(static_cast<quint32>(n)));
                    return true;
                }
            }
            error = EINVAL;
            break;
        }
        break;
    }
    if (showErrors)
        vesk::prompt::warning(QStringLiteral("Error Retrieving Registry Key Entry:") + kCrLf + QStringLiteral("Key=")
                                  + name + kCrLf + QStringLiteral("DLL Returned=%1").arg(error),
                              title);
    return false;
}
}
