#include "Settings.h"
#include "Paths.h"
#include "frmTuningsPasswd.h"
#include "mRegistry.h"
#include <QDir>

SettingsRecord Settings;
bool FirstRun = false;

namespace {
using mRegistry::REG_DWORD;
using mRegistry::REG_SZ;

enum class Missing { WriteBack, KeepInMemory };

bool readText(const QString &name, QString &out)
{
    QVariant v;
    if (!mRegistry::ReadValue(name, REG_SZ, v, false))
        return false;
    out = v.toString();
    return true;
}

// True when the value was there; otherwise the field takes the default.
bool text(const QString &name, QString &field, const QString &def, Missing missing = Missing::WriteBack)
{
    if (readText(name, field))
        return true;
    field = def;
    if (missing == Missing::WriteBack)
        mRegistry::WriteValue(REG_SZ, name, def);
    return false;
}

bool number(const QString &name, int &field, int def, Missing missing = Missing::WriteBack)
{
    QVariant v;
    if (mRegistry::ReadValue(name, REG_DWORD, v, false)) {
        field = v.toInt();
        return true;
    }
    field = def;
    if (missing == Missing::WriteBack)
        mRegistry::WriteValue(REG_DWORD, name, def);
    return false;
}

QString withoutTrailingSeparator(QString folder)
{
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    return folder;
}
}

QString DefaultDBFile()
{
    QString folder;
    for (const char *candidate : {"%ProgramData%", "%SystemRoot%", "%WinDir%"}) {
        const QString raw = QString::fromLatin1(candidate);
        const QString expanded = vesk::paths::expandEnvironment(raw);
        if (expanded != raw) {
            folder = expanded;
            break;
        }
    }
    // The Windows folder of last resort has no Linux counterpart: the
    // machine data folder stands for it.
    if (folder.isEmpty())
        folder = vesk::paths::dataDir();
    return withoutTrailingSeparator(folder) + QStringLiteral("/Vesk2") + QStringLiteral(".ovd");
}

QString DefaultTransactionFile(const QString &dbFile)
{
    const qsizetype sep = vesk::paths::lastSeparator(dbFile);
    return (sep >= 0 ? dbFile.left(sep + 1) : QString()) + QStringLiteral("Vesk2_Transaction.txt");
}

QString DefaultArchiveSetupFolder(const QString &dbFile)
{
    const qsizetype sep = vesk::paths::lastSeparator(dbFile);
    // A bare file name has no folder; the drive root it fell back to on
    // Windows becomes the machine data folder.
    const QString prefix = sep >= 0 ? dbFile.left(sep + 1)
                                    : withoutTrailingSeparator(vesk::paths::dataDir()) + QLatin1Char('/');
    return prefix + QStringLiteral("OrvaSetup");
}

void LoadSettingsPaths()
{
    mRegistry::ErrorShown = false;
    FirstRun = false;
    if (!readText(QStringLiteral("DBFile"), Settings.DBFile)) {
        FirstRun = true;
        Settings.DBFile = DefaultDBFile();
        mRegistry::WriteValue(REG_SZ, QStringLiteral("DBFile"), Settings.DBFile);
    }
    text(QStringLiteral("DBTransactionFile"), Settings.DBTransactionFile, DefaultTransactionFile(Settings.DBFile));
}

void LoadSettingsNotify()
{
    number(QStringLiteral("DontNotifyChangeIP"), Settings.DontNotifyChangeIP, 1);
    number(QStringLiteral("IPAutoUpdate"), Settings.IPAutoUpdate, 0);
}

bool ReadStoredHostIP(QString &ip)
{
    return readText(QStringLiteral("HostIP"), ip);
}

void StoreHostIP(const QString &ip)
{
    Settings.HostIP = ip;
    mRegistry::WriteValue(REG_SZ, QStringLiteral("HostIP"), ip);
}

void LoadSettingsRemaining()
{
    SettingsRecord &s = Settings;
    number(QStringLiteral("EnabledRSH"), s.EnabledRSH, FirstRun ? 0 : 1);
    number(QStringLiteral("LocalRSHPort"), s.LocalRSHPort, 1024);
    number(QStringLiteral("XMLPort"), s.XMLPort, 80);
    // Without RSH there must be a protocol: the stored 0 stays as it is.
    if (s.XMLPort == 0 && s.EnabledRSH == 0)
        s.XMLPort = 80;
    if (number(QStringLiteral("XMLTimer"), s.XMLTimer, 10) && s.XMLTimer < 10) {
        s.XMLTimer = 10;
        mRegistry::WriteValue(REG_DWORD, QStringLiteral("XMLTimer"), 10);
    }
    number(QStringLiteral("RemoteControlPort"), s.RemoteControlPort, 4098);
    number(QStringLiteral("VNCControlPort"), s.VNCControlPort, 5900);
    number(QStringLiteral("VNCExitModifier"), s.VNCExitModifier, 0);
    number(QStringLiteral("VNCExitKey"), s.VNCExitKey, 0);
    number(QStringLiteral("DHCPServer"), s.DHCPServer, 0);
    number(QStringLiteral("DBAutoUpdate"), s.DBAutoUpdate, 1);
    number(QStringLiteral("DBUseLock"), s.DBUseLock, 0);
    number(QStringLiteral("DBUseAlwaysIP"), s.DBUseAlwaysIP, 0);
    number(QStringLiteral("DBKeepName"), s.DBKeepName, 0);
    text(QStringLiteral("FirmwareFolder"), s.FirmwareFolder, {});
    text(QStringLiteral("SetupFolder"), s.SetupFolder, {});
    text(QStringLiteral("InfoStatFolder"), s.InfoStatFolder, {});
    number(QStringLiteral("OvViewerUseDB"), s.OvViewerUseDB, 0);
    number(QStringLiteral("TelnetThirdParty"), s.TelnetThirdParty, 0);
    text(QStringLiteral("TelnetCommand"), s.TelnetCommand, {});
    text(QStringLiteral("TelnetOption"), s.TelnetOption, {});
    number(QStringLiteral("TelnetFont"), s.TelnetFont, 1);
    number(QStringLiteral("RemoteControlEncrypt"), s.RemoteControlEncrypt, 1);
    number(QStringLiteral("RemoteControlTimer"), s.RemoteControlTimer, 0);
    number(QStringLiteral("EnabledShipping"), s.EnabledShipping, 0, Missing::KeepInMemory);
    number(QStringLiteral("MoreSendSetupInfo"), s.MoreSendSetupInfo, 0);
    number(QStringLiteral("UseArchiveSetup"), s.UseArchiveSetup, 1);
    number(QStringLiteral("UseHookMenu"), s.UseHookMenu, 1);
    if (!text(QStringLiteral("ArchiveSetupFolder"), s.ArchiveSetupFolder, DefaultArchiveSetupFolder(s.DBFile)))
        QDir().mkpath(s.ArchiveSetupFolder); // an existing folder is no error
    number(QStringLiteral("DBType"), s.DBType, 0);
    text(QStringLiteral("SQLServer"), s.SQLServer, {});
    text(QStringLiteral("SQLUsername"), s.SQLUsername, {});
    QString storedSqlPassword;
    text(QStringLiteral("SQLPassword"), storedSqlPassword, {});
    s.SQLPassword = frmTuningsPasswd::DecodeSQLPasswd(storedSqlPassword);
    if (!storedSqlPassword.isEmpty() && !frmTuningsPasswd::IsProtectedSQLPasswd(storedSqlPassword)) {
        // An older installation left it in clear: protect it now rather than
        // at the next save of the preferences. Without a usable machine key
        // it stays as it is.
        bool ok = false;
        const QString sealed = frmTuningsPasswd::EncodeSQLPasswd(storedSqlPassword, &ok);
        if (ok)
            mRegistry::WriteValue(REG_SZ, QStringLiteral("SQLPassword"), sealed);
    }
    text(QStringLiteral("SQLDatabaseName"), s.SQLDatabaseName, {});
    text(QStringLiteral("AutoConfFile"), s.AutoConfFile, {}, Missing::KeepInMemory);
    number(QStringLiteral("AllowNotRebootAfterSetUp"), s.AllowNotRebootAfterSetUp, 0);
    number(QStringLiteral("MaxWaitForRebooted"), s.MaxWaitForRebooted, 51);
    number(QStringLiteral("ListNICLegacyMethod"), s.ListNICLegacyMethod, 1);
    number(QStringLiteral("CheckDNSCache"), s.CheckDNSCache, 1);
}

void LoadSettings(const std::function<void()> &hostIPStep)
{
    LoadSettingsPaths();
    LoadSettingsNotify();
    if (hostIPStep)
        hostIPStep();
    else
        ReadStoredHostIP(Settings.HostIP);
    LoadSettingsRemaining();
}

void LoadViewerSettings()
{
    SettingsRecord &s = Settings;
    mRegistry::ErrorShown = false;
    number(QStringLiteral("RemoteControlPort"), s.RemoteControlPort, 4098);
    number(QStringLiteral("VNCControlPort"), s.VNCControlPort, 5900);
    number(QStringLiteral("VNCExitModifier"), s.VNCExitModifier, 0);
    number(QStringLiteral("VNCExitKey"), s.VNCExitKey, 0);
    number(QStringLiteral("RemoteControlEncrypt"), s.RemoteControlEncrypt, 1);
    number(QStringLiteral("RemoteControlTimer"), s.RemoteControlTimer, 0);
    number(QStringLiteral("TelnetFont"), s.TelnetFont, 1);
    number(QStringLiteral("OvViewerUseDB"), s.OvViewerUseDB, 0);
    // The console owns the inventory's settings: the viewer only reads them.
    number(QStringLiteral("DBType"), s.DBType, 0, Missing::KeepInMemory);
    text(QStringLiteral("SQLServer"), s.SQLServer, {}, Missing::KeepInMemory);
    text(QStringLiteral("SQLUsername"), s.SQLUsername, {}, Missing::KeepInMemory);
    QString storedSqlPassword;
    text(QStringLiteral("SQLPassword"), storedSqlPassword, {}, Missing::KeepInMemory);
    s.SQLPassword = frmTuningsPasswd::DecodeSQLPasswd(storedSqlPassword);
    text(QStringLiteral("SQLDatabaseName"), s.SQLDatabaseName, {}, Missing::KeepInMemory);
    text(QStringLiteral("DBFile"), s.DBFile, {}, Missing::KeepInMemory);
    text(QStringLiteral("OvViewerList"), s.OvViewerList, {}, Missing::KeepInMemory);
}
