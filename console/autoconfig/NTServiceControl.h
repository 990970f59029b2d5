#pragma once
#include <QString>
#include <QStringList>

#include <optional>

// The system services the console drives: the auto-configuration service,
// a systemd unit the console writes and controls, and the system's DNS cache
// service (systemd-resolved, else nscd), through the platform's systemctl.
namespace NTServiceControl {

// Service states, numbered as the preferences read them.
constexpr int SERVICE_STOPPED = 1, SERVICE_START_PENDING = 2, SERVICE_STOP_PENDING = 3, SERVICE_RUNNING = 4;

// Returned when no DNS cache service is installed.
constexpr int ERROR_SERVICE_DOES_NOT_EXIST = 1060;
// Returned when systemctl could not be run or did not finish in time.
constexpr int ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
// The unit file could not be written or removed.
constexpr int ERROR_ACCESS_DENIED = 5;
// The account is not a user of this machine, or not a name a unit may hold.
constexpr int ERROR_INVALID_SERVICE_ACCOUNT = 1057;
// An install over a unit that is there already.
constexpr int ERROR_SERVICE_EXISTS = 1073;

// Start types, as the window reads them.
constexpr int SERVICE_AUTO_START = 2, SERVICE_DEMAND_START = 3;

// ---- the auto-configuration service ----------------------------------------

inline const QString AutoConfServiceName = QStringLiteral("Vesk_AutoConf_Service");
inline const QString AutoConfDisplayName = QStringLiteral("Vesk Auto-configuration service");
// The program the unit runs, in the programs' folder.
inline const QString AutoConfProgramName = QStringLiteral("VeskServ");
// The account that stands for root.
inline const QString LocalSystem = QStringLiteral("LocalSystem");

// The account the service runs under: set by the window before an install,
// filled by QueryAutoConfConfig ("LocalSystem" for root).
extern QString ServiceAccount;
// Set by the window before an install. A unit has no password: the install
// only empties it.
extern QString ServicePassword;
// SERVICE_AUTO_START or SERVICE_DEMAND_START, filled by QueryAutoConfConfig.
extern int ServiceStartType;
// The folder the unit's program is taken from; empty: the running program's.
extern QString ProgramFolder;

// Where the unit file goes: VESK_UNIT_DIR when set, else /etc/systemd/system.
QString UnitDir();
// The unit file's full path.
QString UnitPath();

// The Linux user the account stands for: "" for root ("LocalSystem", a ".\"
// prefix dropped, or a user whose id is 0), else the user's name as the system
// has it. None when the account is not a user of this machine or holds signs
// a unit file cannot take; error then says why.
std::optional<QString> UnitUser(const QString &account, QString *error = nullptr);

// The unit file for the program in ProgramFolder under that user ("" root).
// None when the folder cannot be written in a unit.
std::optional<QString> UnitText(const QString &user);

// The state of the service; 0 when it is not installed or cannot be read.
int QueryAutoConfState();
// 0 when the service is installed, with ServiceAccount and ServiceStartType
// filled; else ERROR_SERVICE_DOES_NOT_EXIST or the failure's code.
int QueryAutoConfConfig();
// Writes the unit under ServiceAccount, reloads the manager and, when
// automatic is 1, enables it; empties ServicePassword in every case. 0 or the
// failure's code (LastError says more).
int InstallAutoConfService(int automatic);
// Stops (whatever the outcome), disables and deletes the unit, and reloads.
int RemoveAutoConfService();
int StartAutoConfService();
int StopAutoConfService();

// What the last failed operation above said: systemctl's own words, or the
// reason the console gave up before running it.
QString LastError();

// ---- the DNS cache ---------------------------------------------------------

// The units tried, in order, as the system's DNS cache.
QStringList DnsCacheUnits();

// The state of the DNS cache service (4 = running); 0 when no such service
// is installed or systemctl cannot tell.
int QueryDnsCacheState();

// permanently -1: the service no longer starts with the system (disabled),
// the rest of its configuration unchanged; then, in every case, it is
// stopped. 0 when every step worked; else the code of the stop when it
// failed, otherwise that of the configuration change.
int StopDnsCache(int permanently);
}
