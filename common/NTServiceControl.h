#pragma once
#include <QString>
#include <QStringList>

// The system services the console drives. The system's DNS cache service
// (systemd-resolved, else nscd) is reached through systemctl, run as a
// program with an argument list; VESK_SYSTEMCTL names another program to run
// in its place.
namespace NTServiceControl {

// Service states, numbered as the preferences read them.
constexpr int SERVICE_STOPPED = 1, SERVICE_START_PENDING = 2, SERVICE_STOP_PENDING = 3, SERVICE_RUNNING = 4;

// Returned when no DNS cache service is installed.
constexpr int ERROR_SERVICE_DOES_NOT_EXIST = 1060;
// Returned when systemctl could not be run or did not finish in time.
constexpr int ERROR_SERVICE_REQUEST_TIMEOUT = 1053;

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

// The program run for systemctl.
QString SystemctlProgram();
}
