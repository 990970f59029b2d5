#pragma once
#include <QString>
#include <functional>

// Identity rules of the maker's devices: the two text forms of an IPv4
// address, MAC address tests, the model table carried in the MAC's fourth
// byte, and the conversions between a MAC address and the printed serial
// number. Pure text operations; the only state is the cached model word and
// the hook that receives the status-log line of a failed MAC conversion.
namespace mOrvaDevice {

// ---- IP and MAC address texts ------------------------------------------

// The identity module's names for the address rules of vesk::ipv4
// (IPv4Text.h): NormalizeIP is its normalize, IsIPv4 its looksDotted.
QString NormalizeIP(const QString &text, bool plain);
bool IsIPv4(const QString &text);

// 17 characters beginning "02:5E:71:" or "02:5e:71:".
bool IsOrvaMac(const QString &mac);

// "Orva-" and the last eight characters of the MAC text.
QString DefaultDeviceName(const QString &mac);

// A tree key naming a device node ("L" and a number).
bool IsDeviceKey(const QString &key);

// The number of a tree key: the digits after its first letter, up to the
// first other character (0 when none), held at 999999999.
int KeyNumber(const QString &key);

inline const QString OrvaMacPrefix = QStringLiteral("02:5E:71:");

// ---- Model table and serial numbers ------------------------------------

// The model word ("Model" in English) used in display names; filled from the
// language file at the first GetModelInfo and kept for the rest of the run.
extern QString ModelWord;

// The fourth byte (0 to 55) for a maker MAC of a supported model, with its
// 7-character serial prefix and display name ("OV7100 Model 62", "OV8560");
// -1 otherwise: both outputs emptied for a maker MAC of an unknown model,
// left untouched for a text that is not a maker MAC.
int GetModelInfo(const QString &mac, QString &serialPrefix, QString &displayName);

// 12-character serial number of a maker MAC. Unless quiet, a failure hands a
// line to the status hook. The output is untouched on failure.
bool MacToSerial(const QString &mac, QString &serial, bool quiet);

// MAC text of a 12-character serial number. Unless quiet, a failure shows a
// plain message box. The output is untouched on failure.
bool SerialToMac(const QString &serial, QString &mac, bool quiet);

// "OV7", "OV8" or "unknown".
QString GetIconKey(const QString &mac);

// Receives the status-log text of a non-quiet MacToSerial failure
// ("Orva model not supported"). The job runner points it at the running
// dialog's status log; without a hook the text is shown in a message box.
using StatusHook = std::function<void(const QString &text)>;
void SetStatusHook(StatusHook hook);

// ---- Family predicates ---------------------------------------------------
// False for a text that is not a maker MAC, except HasAuxPorts (true).
// The fourth byte's hexadecimal digits are matched in either case.
bool IsOV7100Mac(const QString &mac);
bool IsOV8530Mac(const QString &mac);
bool IsOV8560Mac(const QString &mac);
bool IsOV8500Mac(const QString &mac);
bool HasUsbPorts(const QString &mac);
bool HasWireless(const QString &mac);
bool HasAuxPorts(const QString &mac);
bool HasNetSessions(const QString &mac);
bool IsRidadModel(const QString &mac);
bool SupportsWakeOnLan(const QString &mac);
bool SupportsRemoteAccess(const QString &mac);

} // namespace mOrvaDevice
