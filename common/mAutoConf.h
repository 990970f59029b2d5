#pragma once
// Auto-configuration groups: the ordered group table, the values of the
// environment file's Global section, the file's reader and writer, and the
// matching of one device to its group. No widgets: the auto-configuration
// window, the interactive server and the command dialog use it alike.
//
// The services read and match the same file by their own rules; this module
// is the console's side only.
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace mAutoConf {

// One group of the environment file.
struct AutoConfGroup {
    QString Name;
    QString Password;
    QString Setup;        // empty: the device keeps its own set-up
    int ResetAutoConf = 0;
    int TypeAutoConf = 0; // 0 all requests, 1 not "other settings", 2 not "factory settings"
    QString Firmware;     // may hold "%QJ%"; empty: no firmware
    QString LOGO;
    int Type = 0;         // rule type 0..5
    int NbItem = 0;
    // Items[0..NbItem-1] are the rule values; Items[NbItem] is the spare slot.
    QStringList Items{QStringLiteral("0")};
};

// The Global section as last read (or as a writer is given it).
struct AutoConfSettingsRecord {
    QString TcpPort = QStringLiteral("80");
    int AcceptNotListed = 0;
    int AutoReRead = 0;
    int AnalyseFW = 0;
};

enum RuleType { ModelClass = 0, SerialList = 1, SerialRange = 2, FirmwareFamily = 3, DefaultGroup = 4, Subnet = 5 };

// ---- module state ---------------------------------------------------------
extern std::vector<AutoConfGroup> AutoConfGroups; // in match order
extern AutoConfSettingsRecord AutoConfSettings;
extern QString AutoConfEnvFile;  // file being edited; empty: none
extern bool AutoConfModified;
extern AutoConfGroup GroupEditBuffer;
// Per-device values (name, IP address, netmask, router) of the last
// serial-list match; empty after any other match.
extern QString AutoConfDeviceValues;
// The firmware family codes (index = the value of a type-3 group).
extern std::array<QString, 15> QJCodes;

// Longest value an INI lookup gives back (a 255-character buffer).
constexpr int MaxValueChars = 254;
// A group or item count above this in a hand-written file is taken as this.
constexpr int MaxCount = 32767;

void InitQJCodes();

// True when the file can be opened for reading.
bool FileExists(const QString &path);
// Always true on this platform; kept for the service installation's check.
bool IsWindowsNT();

// Reads AutoConfEnvFile into AutoConfSettings and AutoConfGroups. False when
// the name is empty (silently), the file cannot be opened (ALL_ERR_FILE1 and
// the path) or its Global section has no TcpPort (AUTOCONF_NOHEADER); the two
// boxes are left out when silent. After a box the name is forgotten.
bool ReadAutoConfFile(bool silent = false);

// Writes the groups and the Global values to path: the whole file is made
// anew beside the old one and renamed over it, so a reader sees either the
// old or the new file. On success AutoConfModified is cleared, AutoConfEnvFile
// takes the path and the path is stored as the setting AutoConfFile. On
// failure the box ALL_ERR_FILE1 with the path; nothing else changes. A value
// longer than MaxValueChars, which no reader would get back whole, is refused
// with the box AUTOCONF_TOOLONG before anything is written.
bool WriteAutoConfFile(const QString &path, const AutoConfSettingsRecord &globals,
                       const std::vector<AutoConfGroup> &groups);

// ---- matching -------------------------------------------------------------
// Index of the first group whose rule fits the device, or -1. factoryFlag:
// 0 not given, 1 the device reports factory settings, 2 other settings.
int FindDevice(const QString &mac, const QString &version, const QString &clientIP, int factoryFlag);
// The same over a table of one's own (AutoConfDeviceValues is set all the same).
int FindDevice(const std::vector<AutoConfGroup> &groups, const QString &mac, const QString &version,
               const QString &clientIP, int factoryFlag);

// The four per-device values of a serial-list entry, split at commas.
struct TerminalValueParts {
    QString Name, IP, Netmask, Router;
};
TerminalValueParts SplitTerminalValues(const QString &values);

// Sets NewName, NewIPAddress, NewNetmask and NewRouter of a command step
// from the values (all four emptied first). Job is the runner's CommandJob;
// the template keeps this module below the runner's layer.
template <class Job> void ParseTerminalValues(const QString &values, Job &job)
{
    const TerminalValueParts p = SplitTerminalValues(values);
    job.NewName = p.Name;
    job.NewIPAddress = p.IP;
    job.NewNetmask = p.Netmask;
    job.NewRouter = p.Router;
}
// Step jobIndex (1-based) of a run's job list; nothing outside the list.
template <class RunT> void ParseTerminalValues(const QString &values, int jobIndex, RunT &run)
{
    if (auto *job = run.Job(jobIndex))
        ParseTerminalValues(values, *job);
}

// ---- number rules of the file ---------------------------------------------
// The value of the text's leading decimal number (blanks skipped, sign,
// fraction and exponent allowed); 0 when it holds none.
double LeadingNumber(const QString &text);
// Rounded to the nearest integer, halves to the even one.
double RoundHalfEven(double v);
// LeadingNumber rounded and clamped to 16 bits.
int Number16(const QString &text);

} // namespace mAutoConf
