#include "RunnerEnv.h"
#include "RunAllCmd.h"

#if __has_include("Settings.h")
#include "Settings.h"
#define VESK_HAVE_SETTINGS 1
#endif
#if __has_include("mTranslate.h")
#include "mTranslate.h"
#define VESK_HAVE_TRANSLATE 1
#endif

#include <QRegularExpression>

namespace RunAllCmd::env {

QString msg(const QString &key)
{
#ifdef VESK_HAVE_TRANSLATE
    return mTranslate::GetMessage(key);
#else
    return key;
#endif
}

#ifdef VESK_HAVE_SETTINGS
int xmlPort() { return Settings.XMLPort; }
int xmlTimer() { return qMax(10, Settings.XMLTimer); }
bool rshEnabled() { return Settings.EnabledRSH == 1; }
bool dbAutoUpdate() { return Settings.DBAutoUpdate == 1; }
int maxWaitForRebooted() { return Settings.MaxWaitForRebooted; }
QString archiveSetupFolder() { return Settings.ArchiveSetupFolder; }
QString hostIP() { return Settings.HostIP; }
#else
int xmlPort() { return 80; }
int xmlTimer() { return 10; }
bool rshEnabled() { return false; }
bool dbAutoUpdate() { return false; }
int maxWaitForRebooted() { return 120; }
QString archiveSetupFolder() { return {}; }
QString hostIP() { return QStringLiteral("127.0.0.1"); }
#endif

bool isIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

bool isOrvaMac(const QString &mac)
{
    static const QRegularExpression re(QStringLiteral("^02:5E:71(:[0-9A-F]{2}){3}$"));
    return re.match(mac.toUpper()).hasMatch();
}

bool isOV8500Mac(const QString &mac)
{
    Q_UNUSED(mac);
    return false;
}

QString macToSerial(const QString &mac)
{
    return isOrvaMac(mac) ? mac : QString();
}

QString normalizeIP(const QString &ip)
{
    if (!isIPv4(ip))
        return ip;
    QStringList out;
    for (const QString &p : ip.split(QLatin1Char('.')))
        out << QStringLiteral("%1").arg(p.toInt(), 3, 10, QLatin1Char('0'));
    return out.join(QLatin1Char('.'));
}

void installDefaultHooks(Hooks &h)
{
    Q_UNUSED(h);
}

}
