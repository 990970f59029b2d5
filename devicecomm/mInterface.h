#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>

// The console's network adapter, MAC addresses by ARP, and the static ARP
// entries that give a device without an address its first IP address.
namespace mInterface {

// The console's adapter: its interface index, -1 when none was found. Set at
// start-up and after the preferences are saved (from FindLocalNic or
// FindFirstNicLegacy); read by the ping's ARP purge and the IP set-up dialogs.
extern int LocalInterfaceIndex;

// Error codes of the static-entry operations (the values callers test).
inline constexpr int ErrAccessDenied = 5;       // no CAP_NET_ADMIN
inline constexpr int ErrGenFailure = 31;
inline constexpr int ErrInvalidParameter = 87;  // bad index, address or MAC
inline constexpr int ErrNotFound = 1168;        // no such entry

// Nothing to start on this platform; always 0.
int InitWinsock();

// MAC of a device given by IPv4 text or host name, as 17 upper-case
// characters joined by ":". True when one was found.
bool GetMacByArp(const QString &target, QString &mac);

// Interface index of the adapter holding the address; -1 when none. text
// receives its MAC text, "NIC not found" or "NIC browsing failed: endless loop ".
int FindLocalNic(const QString &ip, QString &text);

// First interface with a physical address; -1 when none. text receives
// "NIC index: " and the index, or "NIC not found".
int FindFirstNicLegacy(QString &text);

// Puts a static entry ip -> mac on the interface (replacing one for the same
// address). 0 on success, ErrAccessDenied without the right to change the
// table, ErrInvalidParameter for a bad index, address or MAC text. The console
// remembers the entries it added, to remove them again.
int AddStaticArpEntry(int ifIndex, const QString &ip, const QString &mac);

// Removes a static entry that AddStaticArpEntry put there, once the device no
// longer needs it. An entry the console did not add, or that has changed since,
// is left alone (ErrNotFound). 0 when removed.
int RemoveStaticArpEntry(int ifIndex, const QString &ip);

// Removes every static entry the console added and still holds (at exit).
void RemoveAddedStaticArpEntries();

// Deletes the learned ARP entries of one address; static entries stay (one the
// console added goes through RemoveStaticArpEntry). Other addresses are never
// touched.
// 0 when nothing is left to delete, ErrAccessDenied without the right.
int DeleteArpEntriesOf(quint32 addr);

// Six bytes from the two characters at positions 1, 4, 7, 10, 13 and 16;
// characters that are not hexadecimal digits give 0.
void ParseMacText(const QString &mac, std::array<quint8, 6> &bytes);

// Six two-digit hexadecimal numbers with one separator between each.
bool IsValidMacText(const QString &mac);

// The address of a text of four decimal numbers 0..255 in network order,
// all ones for any other text.
quint32 InetAddr(const QString &ip);

// The text up to its first zero character.
QString TrimAtNul(const QString &text);

// Upper-case MAC text of the bytes, joined by ":".
QString MacText(const QByteArray &bytes);

// ---- the adapter walks, over lists the tests can build -----------------

struct NicRecord {
    int index = 0;
    QByteArray mac;           // physical address; empty when it has none
    QStringList addresses;    // IPv4 texts, first address first
};

// The walk of FindLocalNic over the adapters in order.
int FindNicInList(const QList<NicRecord> &adapters, const QString &ip, QString &text);

// The walk of FindFirstNicLegacy over the interfaces in order.
int FirstNicInList(const QList<NicRecord> &interfaces, QString &text);

// The machine's adapters as the walks see them; false when they cannot be read
// (errorCode set).
bool ReadAdapters(QList<NicRecord> &adapters, bool withLoopback, int &errorCode);
}
