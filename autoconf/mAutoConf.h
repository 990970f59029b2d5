#pragma once
// Auto-configuration groups: the ordered group table, the values of the
// environment file's Global section, the file's reader and writer, and the
// matching of one device to its group. No widgets: the auto-configuration
// window, the interactive server, the command dialog and the services use it
// alike; where the programs read the file differently a Profile says which.
//
// The reader and the matching keep no state of their own: a table is a value
// the caller owns, and a match gives its result back, so service sessions on
// several threads can share one table read-only.
#include "SharedFile.h"
#include "mString.h"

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

// Whose rules a read or a match follows.
// - Console: missing Name and Setup read "unknown", missing items " ", numbers
//   by the console's rounding rule in 16 bits, a spare item slot.
// - Current: the current service's: missing texts are empty, numbers are read
//   as C's atoi does (blanks, sign, digits), exactly NbItem items.
// - Legacy: the legacy service's: read as the console reads, without
//   ResetAutoConf, LOGO, TypeAutoConf and AnalyseFW; matched by rule types
//   0 to 4, model classes 0 to 5 and the first 11 family codes only, without
//   the factory flag.
enum class Profile { Console, Current, Legacy };

// Room of the group table: counts above these are cut, with a note.
constexpr int MaxGroups = 200;
constexpr int MaxItems = 500;

// One read of the environment file: its Global values, its groups in match
// order, and a note for each count that had to be cut.
struct AutoConfTable {
    AutoConfSettingsRecord Settings;
    std::vector<AutoConfGroup> Groups;
    QStringList Notes;
    // How the files its groups name are read: Shared where another account
    // could change the environment file or a folder on the way to it.
    vesk::sharedfile::Naming Names = vesk::sharedfile::Naming::Shared;
};

enum class ReadStatus {
    Ok,
    NoPath, // the path is empty
    NoFile, // the file cannot be opened for reading
    NoPort, // the Global section has no TcpPort: no environment file
};

// Reads the file once into out (out is replaced whole only on Ok), at most
// MaxEnvironmentBytes. why names the file and the reason when it is NoFile.
ReadStatus ReadEnvironment(const QString &path, Profile profile, AutoConfTable &out, QString *why = nullptr);

// The outcome of a match: the first fitting group (-1: none) and the
// per-device values (name, IP address, netmask, router) that a serial-list
// entry gives; empty for any other match.
struct Match {
    int Group = -1;
    QString DeviceValues;
};

enum RuleType { ModelClass = 0, SerialList = 1, SerialRange = 2, FirmwareFamily = 3, DefaultGroup = 4, Subnet = 5 };

// ---- module state ---------------------------------------------------------
extern std::vector<AutoConfGroup> AutoConfGroups; // in match order
extern AutoConfSettingsRecord AutoConfSettings;
extern QString AutoConfEnvFile;  // file being edited; empty: none
extern bool AutoConfModified;
extern AutoConfGroup GroupEditBuffer;
// The firmware family codes (index = the value of a type-3 group).
extern std::array<QString, 15> QJCodes;

// Longest value an INI lookup gives back (a 255-character buffer).
constexpr int MaxValueChars = 254;

// The largest environment file the console writes within the table's room
// (MaxGroups groups of MaxItems items, every value MaxValueChars characters,
// each line with its key), with room to spare: every reader takes it.
constexpr qint64 MaxEnvironmentBytes = qint64(MaxGroups) * (MaxItems + 16) * (MaxValueChars + 24) + 4096;

void InitQJCodes();

// True when a regular file is there that this account can open (a look
// only: a file a group names is read through vesk::sharedfile::NamedFile,
// which opens it once and judges it there).
bool FileExists(const QString &path);
// Always true on this platform; kept for the service installation's check.
bool IsWindowsNT();

// Reads AutoConfEnvFile into AutoConfSettings and AutoConfGroups (the table
// the console's windows edit). False when the name is empty (silently), the
// file cannot be opened (ALL_ERR_FILE1 and the path) or its Global section
// has no TcpPort (AUTOCONF_NOHEADER); the two boxes are left out when silent.
// After a box the name is forgotten.
// notes receives a line for each count that was cut to the table's room.
// The file is opened and read beside the window, in the caller's wait
// scope (see vesk::runBeside), for at most EnvironmentReadMs; a read
// refused (too many reads hang), given up or cancelled leaves the table as
// a file that cannot be opened leaves it, and says why in the box (none
// when cancelled). errno holds the read's error on return.
constexpr qint64 EnvironmentReadMs = 30000;
bool ReadAutoConfFile(bool silent = false, QStringList *notes = nullptr);
// Reads path the same way for a choice of the user: only once it has been
// read does it become AutoConfEnvFile, with its table and Global values,
// all at once; a read that fails, is refused, given up or cancelled leaves
// the name and the table as they were (its box as above, none when
// cancelled).
bool LoadAutoConfFile(const QString &path, bool silent = false, QStringList *notes = nullptr);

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
// The first group whose rule fits the device. factoryFlag: 0 not given,
// 1 the device reports factory settings, 2 other settings. The device's
// serial number follows the one rule of mOrvaDevice::MacToSerial; a device
// without one fits no group at all.
Match FindDevice(const std::vector<AutoConfGroup> &groups, const QString &mac, const QString &version,
                 const QString &clientIP, int factoryFlag, Profile profile = Profile::Console);
// The same over the console's table AutoConfGroups.
Match FindDevice(const QString &mac, const QString &version, const QString &clientIP, int factoryFlag);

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
// The old number conversion and its rounded forms (mString).
using mString::LeadingNumber;
using mString::Number16;
using mString::RoundHalfEven;
// C's atoi: leading blanks, an optional sign, digits up to the first other
// character; no digits give 0; clamped to 32 bits.
int AtoI(const QString &text);

// "%QJ%" in a firmware path replaced by the version's family code: the
// current service's rule (the first four characters of a version holding a
// '-'); the path unchanged otherwise.
QString SubstituteFamilyCode(const QString &path, const QString &version);

} // namespace mAutoConf
