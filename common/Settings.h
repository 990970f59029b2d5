#pragma once
#include <QString>
#include <functional>
#include <optional>

// The console's in-memory copy of the machine settings, one field per value,
// named as the value. Numbers are held as int (the stored 32 bits, so ports
// up to 65535 fit). Fields start at the defaults that do not depend on other
// values, so code and tests may use or fill them before LoadSettings.
struct SettingsRecord {
    // Read at start-up, in this order.
    QString DBFile;
    QString DBTransactionFile;
    int DontNotifyChangeIP = 1;
    int IPAutoUpdate = 0;
    QString HostIP;
    int EnabledRSH = 1;
    int LocalRSHPort = 1024;
    int XMLPort = 80;
    int XMLTimer = 10;
    int RemoteControlPort = 4098;
    int VNCControlPort = 5900;
    int VNCExitModifier = 0;
    int VNCExitKey = 0;
    int DHCPServer = 0;
    int DBAutoUpdate = 1;
    int DBUseLock = 0;
    int DBUseAlwaysIP = 0;
    int DBKeepName = 0;
    QString FirmwareFolder;
    QString SetupFolder;
    QString InfoStatFolder;
    int OvViewerUseDB = 0;
    int TelnetThirdParty = 0;
    QString TelnetCommand;
    QString TelnetOption;
    int TelnetFont = 1;
    int RemoteControlEncrypt = 1;
    int RemoteControlTimer = 0;
    int EnabledShipping = 0;
    int MoreSendSetupInfo = 0;
    int UseArchiveSetup = 1;
    int UseHookMenu = 1;
    QString ArchiveSetupFolder;
    int DBType = 0;
    QString SQLServer;
    QString SQLUsername;
    QString SQLPassword; // the plain password, recovered from its stored form
    QString SQLDatabaseName;
    QString AutoConfFile;
    int AllowNotRebootAfterSetUp = 0;
    int MaxWaitForRebooted = 51;
    int ListNICLegacyMethod = 1;
    int CheckDNSCache = 1;

    // Owned by other windows, not read by LoadSettings.
    QString LanguageFile;
    QString Passwd; // the stored form (hash), never the plain password
    QString DiscoverIPRange;
    QString AutoConfLogFile;
    QString ShippingIP;
    QString ShippingMAC;
    QString ShippingFirmware;
    QString ShippingArpSupport;
    QString OvViewerList;
};

extern SettingsRecord Settings;

// True when DBFile was missing at this start: the first start on the machine.
extern bool FirstRun;

// Reads every start-up value in order, writing defaults back and applying the
// corrections. hostIPStep stands where the console settles HostIP (after
// IPAutoUpdate, before EnabledRSH); without it HostIP is read as stored and a
// missing one stays empty and unwritten.
void LoadSettings(const std::function<void()> &hostIPStep = {});

// The same reading in the stages a start-up runs other steps between:
// clears mRegistry::ErrorShown and FirstRun, reads DBFile and DBTransactionFile.
void LoadSettingsPaths();
// DontNotifyChangeIP and IPAutoUpdate.
void LoadSettingsNotify();
// Everything from EnabledRSH to the end of the table.
void LoadSettingsRemaining();

// The viewer's values, in its order: the remote-session values and
// OvViewerUseDB with their defaults written back; the inventory's place
// (DBType, the SQL values, DBFile) and the host history OvViewerList only
// read, empty or 0 when missing.
void LoadViewerSettings();

// HostIP as stored; false (and ip untouched) when it is missing.
bool ReadStoredHostIP(QString &ip);
// Takes ip as HostIP, in memory and in the settings file (root's start).
void StoreHostIP(const QString &ip);

// Derived defaults, exposed for the preferences and tests.
QString DefaultDBFile();
QString DefaultTransactionFile(const QString &dbFile);
QString DefaultArchiveSetupFolder(const QString &dbFile);

// ---- writing -------------------------------------------------------------

// The service log the auto-configuration service writes when none is named.
QString DefaultAutoConfLogFile();

// AutoConfLogFile as stored; when it is missing or empty, the default, which
// is then written back. Kept in Settings.AutoConfLogFile.
QString LoadAutoConfLogFile();

// The two files the auto-configuration service reads at its start: stored as
// AutoConfLogFile and DBTransactionFile, in one save the user asked for (a
// failure shows the settings box every time), and each taken in memory once
// written, so that the console's own import of the transaction file reads
// the one the service writes.
void StoreServiceFiles(const QString &logFile, const QString &transactionFile);

// Stores path as DBFile; false when the settings file refused it. The copy
// in memory is the caller's to move once the file is really in use.
bool StoreDBFilePath(const QString &path);

// The administration protocols the console speaks: one is always on.
enum class AdminProtocols { XmlAndRsh = 0, XmlOnly = 1, RshOnly = 2 };

// The choice EnabledRSH and XMLPort stand for; none for values no choice gives.
std::optional<AdminProtocols> CurrentProtocols();

// A port text: its leading number, rounded half to even and held within
// 0..65535 so that every port fits and nothing wraps.
int PortNumber(const QString &text);

// A port typed by a user: decimal digits (blanks around them allowed) naming
// 1..65535; none for anything else.
std::optional<int> TypedPort(const QString &text);

// The preferences as their window's user left them: texts as typed, a list
// index below 0 where the list has no choice.
struct PreferenceValues {
    std::optional<QString> LanguageFile; // none when no language is offered
    bool MoreSendSetupInfo = false;
    QString FirmwareFolder, SetupFolder, InfoStatFolder;
    bool DontNotifyChangeIP = false;
    bool IPAutoUpdate = false;
    QString HostIP;
    QString LocalRSHPort;
    AdminProtocols Protocols = AdminProtocols::XmlAndRsh;
    QString XMLPort;
    QString MaxWaitForRebooted;
    QString RemoteControlPort, VNCControlPort;
    int VNCExitModifier = -1, VNCExitKey = -1;
    bool DHCPServer = false, DBAutoUpdate = false, DBUseLock = false, DBUseAlwaysIP = false, DBKeepName = false;
    // The console password: off, or the new one typed twice (both empty
    // keeps the stored one, two different texts change nothing).
    bool PasswdOn = false;
    QString Passwd1, Passwd2;
    bool OvViewerUseDB = false, TelnetThirdParty = false;
    QString TelnetCommand, TelnetOption;
    int TelnetFont = -1;
    bool RemoteControlEncrypt = false;
    int RemoteControlTimer = -1;
    QString ArchiveSetupFolder;
    bool UseArchiveSetup = false;
    int DBType = -1;
    QString SQLServer, SQLUsername, SQLPassword, SQLDatabaseName;
};

// Stores every preference, in memory and in the settings file, with the
// rules of each value, in one save. A value the file refused (one only the
// administrator sets) or could not take keeps in memory what the file
// holds, and the settings box names it at every such save. False when a
// password could not be protected: that one is not stored.
bool SavePreferences(const PreferenceValues &v);
