#include "Settings.h"
#include "SharedFile.h"
#include "Paths.h"
#include "SettingsFile.h"
#include "frmTuningsPasswd.h"
#include "mRegistry.h"
#include "mString.h"
#include <QDir>
#include <QHash>
#include <algorithm>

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

// Whether a missing value's default is written back: only by root, into the
// machine's file. An operator's start keeps every default in memory for the
// run and writes nothing the operator did not ask for (its own file holds
// what it saved; the machine's values are the administrator's).
//
// Nor does root write the default of a value that waits, set aside by the
// move from the shared layout, for the administrator's word: keeping it
// later must find it missing, not replaced by a default.
bool writesBack(const QString &name, Missing missing = Missing::WriteBack)
{
    return missing == Missing::WriteBack && vesk::settings::writesMachineFile()
           && !vesk::settings::holdsName(vesk::settings::setAsideNames(), name);
}

// True when the value was there; otherwise the field takes the default.
bool text(const QString &name, QString &field, const QString &def, Missing missing = Missing::WriteBack)
{
    if (readText(name, field))
        return true;
    field = def;
    if (writesBack(name, missing))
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
    if (writesBack(name, missing))
        mRegistry::WriteValue(REG_DWORD, name, def);
    return false;
}

// The values a start-up step writes back reach the settings file together,
// in one replacement, when the step ends; a failure shows the one box.
class WrittenTogether {
public:
    ~WrittenTogether()
    {
        if (const int error = m_batch.commit())
            mRegistry::ReportWriteFailure(error);
    }

private:
    vesk::settings::WriteBatch m_batch;
};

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
    const WrittenTogether together;
    FirstRun = false;
    if (!readText(QStringLiteral("DBFile"), Settings.DBFile)) {
        FirstRun = true;
        Settings.DBFile = DefaultDBFile();
        if (writesBack(QStringLiteral("DBFile")))
            mRegistry::WriteValue(REG_SZ, QStringLiteral("DBFile"), Settings.DBFile);
    }
    text(QStringLiteral("DBTransactionFile"), Settings.DBTransactionFile, DefaultTransactionFile(Settings.DBFile));
}

void LoadSettingsNotify()
{
    const WrittenTogether together;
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

namespace {
// The remote sessions' settings, which the console and the viewer read
// alike: the ports and the capture's exit key...
void LoadSessionPorts(SettingsRecord &s)
{
    number(QStringLiteral("RemoteControlPort"), s.RemoteControlPort, 4098);
    number(QStringLiteral("VNCControlPort"), s.VNCControlPort, 5900);
    number(QStringLiteral("VNCExitModifier"), s.VNCExitModifier, 0);
    number(QStringLiteral("VNCExitKey"), s.VNCExitKey, 0);
}

// ...and the terminal's font and the remote-control session, which the
// console reads after the outside telnet program's settings.
void LoadSessionTerminal(SettingsRecord &s)
{
    number(QStringLiteral("TelnetFont"), s.TelnetFont, 1);
    number(QStringLiteral("RemoteControlEncrypt"), s.RemoteControlEncrypt, 1);
    number(QStringLiteral("RemoteControlTimer"), s.RemoteControlTimer, 0);
}
} // namespace

void LoadSettingsRemaining()
{
    const WrittenTogether together;
    SettingsRecord &s = Settings;
    number(QStringLiteral("EnabledRSH"), s.EnabledRSH, FirstRun ? 0 : 1);
    number(QStringLiteral("LocalRSHPort"), s.LocalRSHPort, 1024);
    number(QStringLiteral("XMLPort"), s.XMLPort, 80);
    // Without RSH there must be a protocol: the stored 0 stays as it is.
    if (s.XMLPort == 0 && s.EnabledRSH == 0)
        s.XMLPort = 80;
    if (number(QStringLiteral("XMLTimer"), s.XMLTimer, 10) && s.XMLTimer < 10) {
        s.XMLTimer = 10;
        if (writesBack(QStringLiteral("XMLTimer")))
            mRegistry::WriteValue(REG_DWORD, QStringLiteral("XMLTimer"), 10);
    }
    LoadSessionPorts(s);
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
    LoadSessionTerminal(s);
    number(QStringLiteral("EnabledShipping"), s.EnabledShipping, 0, Missing::KeepInMemory);
    number(QStringLiteral("MoreSendSetupInfo"), s.MoreSendSetupInfo, 0);
    number(QStringLiteral("UseArchiveSetup"), s.UseArchiveSetup, 1);
    number(QStringLiteral("UseHookMenu"), s.UseHookMenu, 1);
    if (!text(QStringLiteral("ArchiveSetupFolder"), s.ArchiveSetupFolder, DefaultArchiveSetupFolder(s.DBFile)))
        vesk::sharedfile::makeFolder(s.ArchiveSetupFolder); // an existing folder is no error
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
        if (ok && writesBack(QStringLiteral("SQLPassword")))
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
    const WrittenTogether together;
    LoadSessionPorts(s);
    LoadSessionTerminal(s);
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

QString DefaultAutoConfLogFile() { return QStringLiteral("/var/log/vesk/AutoConfLog.txt"); }

QString LoadAutoConfLogFile()
{
    if (!readText(QStringLiteral("AutoConfLogFile"), Settings.AutoConfLogFile) || Settings.AutoConfLogFile.isEmpty()) {
        Settings.AutoConfLogFile = DefaultAutoConfLogFile();
        if (writesBack(QStringLiteral("AutoConfLogFile")))
            mRegistry::WriteValue(REG_SZ, QStringLiteral("AutoConfLogFile"), Settings.AutoConfLogFile);
    }
    return Settings.AutoConfLogFile;
}

void StoreServiceFiles(const QString &logFile, const QString &transactionFile)
{
    vesk::settings::WriteBatch together;
    mRegistry::WriteValue(REG_SZ, QStringLiteral("AutoConfLogFile"), logFile);
    mRegistry::WriteValue(REG_SZ, QStringLiteral("DBTransactionFile"), transactionFile);
    const int error = together.commit();
    const QStringList unwritten = error ? vesk::settings::lastUnwritten() : QStringList();
    const auto written = [&unwritten](const char *name) {
        return !vesk::settings::holdsName(unwritten, QString::fromLatin1(name));
    };
    // What the service reads: the file's, so the import reads what it writes.
    if (written("AutoConfLogFile"))
        Settings.AutoConfLogFile = logFile;
    if (written("DBTransactionFile"))
        Settings.DBTransactionFile = transactionFile;
    if (error)
        mRegistry::ReportSaveFailure(error);
}

bool StoreDBFilePath(const QString &path)
{
    return mRegistry::WriteValue(REG_SZ, QStringLiteral("DBFile"), path);
}

std::optional<AdminProtocols> CurrentProtocols()
{
    if (Settings.EnabledRSH == 1)
        return Settings.XMLPort != 0 ? AdminProtocols::XmlAndRsh : AdminProtocols::RshOnly;
    if (Settings.EnabledRSH == 0 && Settings.XMLPort != 0)
        return AdminProtocols::XmlOnly;
    return std::nullopt;
}

int PortNumber(const QString &text) { return mString::NumberInRange(text, 0, 65535); }

std::optional<int> TypedPort(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 9)
        return std::nullopt;
    for (const QChar c : t)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int port = t.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

namespace {
// A value the save leaves alone though the dialog hands it back: unchanged,
// and either the administrator's (an operator's programs read it from the
// machine's file, or take its default when that file has none: writing it
// would be refused for a change the operator never made) or one that waits,
// set aside, for the administrator's word (a default written in its place
// would win over it).
bool leftAlone(const char *name, bool unchanged)
{
    const QString n = QString::fromLatin1(name);
    return unchanged
           && ((!vesk::settings::writesMachineFile() && vesk::settings::machineOnly(n))
               || vesk::settings::holdsName(vesk::settings::setAsideNames(), n));
}

bool writeNumber(const char *name, int &field, int value)
{
    if (leftAlone(name, field == value))
        return true;
    field = value;
    return mRegistry::WriteValue(REG_DWORD, QString::fromLatin1(name), value);
}

bool writeFlag(const char *name, int &field, bool on) { return writeNumber(name, field, on ? 1 : 0); }

// A list without a choice keeps what is stored.
bool writeIndex(const char *name, int &field, int index) { return writeNumber(name, field, index >= 0 ? index : field); }

bool writeText(const char *name, QString &field, const QString &value)
{
    if (leftAlone(name, field == value))
        return true;
    field = value;
    return mRegistry::WriteValue(REG_SZ, QString::fromLatin1(name), value);
}

// The preferences' fields by the name of their value.
const QHash<QString, QString SettingsRecord::*> &textFields()
{
    static const QHash<QString, QString SettingsRecord::*> fields{
        {QStringLiteral("languagefile"), &SettingsRecord::LanguageFile},
        {QStringLiteral("firmwarefolder"), &SettingsRecord::FirmwareFolder},
        {QStringLiteral("setupfolder"), &SettingsRecord::SetupFolder},
        {QStringLiteral("infostatfolder"), &SettingsRecord::InfoStatFolder},
        {QStringLiteral("hostip"), &SettingsRecord::HostIP},
        {QStringLiteral("passwd"), &SettingsRecord::Passwd},
        {QStringLiteral("telnetcommand"), &SettingsRecord::TelnetCommand},
        {QStringLiteral("telnetoption"), &SettingsRecord::TelnetOption},
        {QStringLiteral("archivesetupfolder"), &SettingsRecord::ArchiveSetupFolder},
        {QStringLiteral("sqlserver"), &SettingsRecord::SQLServer},
        {QStringLiteral("sqlusername"), &SettingsRecord::SQLUsername},
        {QStringLiteral("sqlpassword"), &SettingsRecord::SQLPassword},
        {QStringLiteral("sqldatabasename"), &SettingsRecord::SQLDatabaseName},
    };
    return fields;
}
const QHash<QString, int SettingsRecord::*> &numberFields()
{
    static const QHash<QString, int SettingsRecord::*> fields{
        {QStringLiteral("moresendsetupinfo"), &SettingsRecord::MoreSendSetupInfo},
        {QStringLiteral("dontnotifychangeip"), &SettingsRecord::DontNotifyChangeIP},
        {QStringLiteral("ipautoupdate"), &SettingsRecord::IPAutoUpdate},
        {QStringLiteral("localrshport"), &SettingsRecord::LocalRSHPort},
        {QStringLiteral("xmlport"), &SettingsRecord::XMLPort},
        {QStringLiteral("enabledrsh"), &SettingsRecord::EnabledRSH},
        {QStringLiteral("maxwaitforrebooted"), &SettingsRecord::MaxWaitForRebooted},
        {QStringLiteral("remotecontrolport"), &SettingsRecord::RemoteControlPort},
        {QStringLiteral("vnccontrolport"), &SettingsRecord::VNCControlPort},
        {QStringLiteral("vncexitmodifier"), &SettingsRecord::VNCExitModifier},
        {QStringLiteral("vncexitkey"), &SettingsRecord::VNCExitKey},
        {QStringLiteral("dhcpserver"), &SettingsRecord::DHCPServer},
        {QStringLiteral("dbautoupdate"), &SettingsRecord::DBAutoUpdate},
        {QStringLiteral("dbuselock"), &SettingsRecord::DBUseLock},
        {QStringLiteral("dbusealwaysip"), &SettingsRecord::DBUseAlwaysIP},
        {QStringLiteral("dbkeepname"), &SettingsRecord::DBKeepName},
        {QStringLiteral("ovviewerusedb"), &SettingsRecord::OvViewerUseDB},
        {QStringLiteral("telnetthirdparty"), &SettingsRecord::TelnetThirdParty},
        {QStringLiteral("telnetfont"), &SettingsRecord::TelnetFont},
        {QStringLiteral("remotecontrolencrypt"), &SettingsRecord::RemoteControlEncrypt},
        {QStringLiteral("remotecontroltimer"), &SettingsRecord::RemoteControlTimer},
        {QStringLiteral("usearchivesetup"), &SettingsRecord::UseArchiveSetup},
        {QStringLiteral("dbtype"), &SettingsRecord::DBType},
    };
    return fields;
}

// The field of a value a save did not write takes what it held before.
void restoreField(SettingsRecord &s, const SettingsRecord &before, const QString &name)
{
    const QString key = name.toLower();
    if (const auto t = textFields().constFind(key); t != textFields().cend())
        s.*(*t) = before.*(*t);
    else if (const auto n = numberFields().constFind(key); n != numberFields().cend())
        s.*(*n) = before.*(*n);
}
}

bool SavePreferences(const PreferenceValues &v)
{
    vesk::settings::WriteBatch together;
    SettingsRecord &S = Settings;
    // What memory holds now is what the files hold: a value the save could
    // not write goes back to it.
    const SettingsRecord before = S;
    bool secretsStored = true;
    if (v.LanguageFile)
        writeText("LanguageFile", S.LanguageFile, *v.LanguageFile);
    writeFlag("MoreSendSetupInfo", S.MoreSendSetupInfo, v.MoreSendSetupInfo);
    writeText("FirmwareFolder", S.FirmwareFolder, v.FirmwareFolder);
    writeText("SetupFolder", S.SetupFolder, v.SetupFolder);
    writeText("InfoStatFolder", S.InfoStatFolder, v.InfoStatFolder);
    writeFlag("DontNotifyChangeIP", S.DontNotifyChangeIP, v.DontNotifyChangeIP);
    writeFlag("IPAutoUpdate", S.IPAutoUpdate, v.IPAutoUpdate);
    if (v.HostIP != S.HostIP)
        writeText("HostIP", S.HostIP, v.HostIP);
    writeNumber("LocalRSHPort", S.LocalRSHPort, PortNumber(v.LocalRSHPort));
    writeNumber("XMLPort", S.XMLPort, v.Protocols == AdminProtocols::RshOnly ? 0 : PortNumber(v.XMLPort));
    writeFlag("EnabledRSH", S.EnabledRSH, v.Protocols != AdminProtocols::XmlOnly);
    // Shorter waits end before a device has come back.
    writeNumber("MaxWaitForRebooted", S.MaxWaitForRebooted, std::max(19, PortNumber(v.MaxWaitForRebooted)));
    writeNumber("RemoteControlPort", S.RemoteControlPort, PortNumber(v.RemoteControlPort));
    writeNumber("VNCControlPort", S.VNCControlPort, PortNumber(v.VNCControlPort));
    writeIndex("VNCExitModifier", S.VNCExitModifier, v.VNCExitModifier);
    writeIndex("VNCExitKey", S.VNCExitKey, v.VNCExitKey);
    writeFlag("DHCPServer", S.DHCPServer, v.DHCPServer);
    writeFlag("DBAutoUpdate", S.DBAutoUpdate, v.DBAutoUpdate);
    writeFlag("DBUseLock", S.DBUseLock, v.DBUseLock);
    writeFlag("DBUseAlwaysIP", S.DBUseAlwaysIP, v.DBUseAlwaysIP);
    writeFlag("DBKeepName", S.DBKeepName, v.DBKeepName);

    // The console password: only the one typed twice is stored, and only as a hash.
    if (!v.PasswdOn) {
        writeText("Passwd", S.Passwd, QString());
    } else if (v.Passwd1.isEmpty() && v.Passwd2.isEmpty()) {
        writeText("Passwd", S.Passwd, S.Passwd);
    } else if (v.Passwd1 == v.Passwd2) {
        bool ok = false;
        const QString stored = frmTuningsPasswd::EncodePasswd(v.Passwd1, &ok);
        if (ok)
            writeText("Passwd", S.Passwd, stored);
        else
            secretsStored = false;
    }

    writeFlag("OvViewerUseDB", S.OvViewerUseDB, v.OvViewerUseDB);
    writeFlag("TelnetThirdParty", S.TelnetThirdParty, v.TelnetThirdParty);
    writeText("TelnetCommand", S.TelnetCommand, v.TelnetCommand);
    writeText("TelnetOption", S.TelnetOption, v.TelnetOption);
    writeIndex("TelnetFont", S.TelnetFont, v.TelnetFont);
    writeFlag("RemoteControlEncrypt", S.RemoteControlEncrypt, v.RemoteControlEncrypt);
    writeIndex("RemoteControlTimer", S.RemoteControlTimer, v.RemoteControlTimer);
    writeText("ArchiveSetupFolder", S.ArchiveSetupFolder, v.ArchiveSetupFolder);
    writeFlag("UseArchiveSetup", S.UseArchiveSetup, v.UseArchiveSetup);
    writeIndex("DBType", S.DBType, v.DBType);
    writeText("SQLServer", S.SQLServer, v.SQLServer);
    writeText("SQLUsername", S.SQLUsername, v.SQLUsername);
    {
        // Stored only in its protected form.
        bool ok = false;
        const QString stored = frmTuningsPasswd::EncodeSQLPasswd(v.SQLPassword, &ok);
        if (ok) {
            S.SQLPassword = v.SQLPassword;
            mRegistry::WriteValue(REG_SZ, QStringLiteral("SQLPassword"), stored);
        } else {
            secretsStored = false;
        }
    }
    writeText("SQLDatabaseName", S.SQLDatabaseName, v.SQLDatabaseName);
    if (const int error = together.commit()) {
        for (const QString &name : vesk::settings::lastUnwritten())
            restoreField(S, before, name);
        // Told at every save that fails: the user waits to learn what was kept.
        mRegistry::ReportSaveFailure(error);
    }
    return secretsStored;
}
