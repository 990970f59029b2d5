#pragma once
#include <QString>
#include <functional>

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
// Takes ip as HostIP, in memory and in the settings file.
void StoreHostIP(const QString &ip);

// Derived defaults, exposed for the preferences and tests.
QString DefaultDBFile();
QString DefaultTransactionFile(const QString &dbFile);
QString DefaultArchiveSetupFolder(const QString &dbFile);
