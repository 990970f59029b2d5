#pragma once
#include "Pump.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Does a device answer on the network right now? ICMP echo with one retry,
// host name look-ups, and the ARP purge of the target before a ping.
namespace mPing {

// Ping statuses: 0 an answer, 11001..11050 and 11255 the ICMP service's codes,
// plus the module's own.
inline constexpr qint32 StatusSuccess = 0;
inline constexpr qint32 StatusTimedOut = 11010;
inline constexpr qint32 StatusUnresolved = 11024;   // host name not resolved
inline constexpr qint32 StatusBadAddress = -1;      // not a usable IPv4 address
// No ICMP socket could be opened (no CAP_NET_RAW and the account's group not in
// net.ipv4.ping_group_range): nothing was sent and nothing is known of the device.
inline constexpr qint32 StatusIcmpUnavailable = 11100;
// A name not looked up: no thread could be started for its look-up (the
// system's task limit reached). Nothing is known of the name or the device:
// callers name the limit (IcmpStatusText), never an unknown name or a device
// that does not answer.
inline constexpr qint32 StatusNoThread = 11101;

// What one echo left in its reply record (zeroed by the caller before the echo).
struct IcmpEchoReply {
    quint32 Address = 0;       // network order
    quint32 Status = 0;
    quint32 RoundTripTime = 0; // ms
    quint16 DataSize = 0;
    QByteArray Data;           // at most 250 bytes
};

// A target as given and what it stood for when it was looked up: the text
// goes into the echo's data and the messages, the address onto the wire.
struct PingTarget {
    QString text;
    quint32 addr = 0;             // network order; valid when status is 0
    qint32 status = StatusSuccess; // StatusUnresolved, StatusNoThread, StatusBadAddress or 0
    bool found = false;           // an IPv4 address was found (255.255.255.255 too)
    bool cancelled = false;       // the look-up was cancelled (status StatusUnresolved)
    bool noThread = false;        // no thread for the look-up: the name was never asked (status StatusNoThread)
};

// One look-up of the target: a dotted text made plain (a stored
// 192.168.001.010 is 192.168.1.10), else the first IPv4 address of the name.
// On the window's thread the window stays alive while a name is looked up,
// and cancel (asked between its rounds) ends the look-up.
PingTarget ResolveTarget(const QString &target, const vesk::CancelFn &cancel = {});

// One ping with the caller's purge flag and, when it gets no answer, a second
// one without purge after the window system has run once. displayText, when
// given, receives how to name the target: the address as given,
// "name (a.b.c.d)" or "name (unresolved)". A name's look-up that cancel
// ends gives StatusUnresolved with no echo; one given up for want of a
// thread gives StatusNoThread with no echo, the display text the name alone.
qint16 PingWithRetry(const QString &target, QString &result, bool purge, qint32 timeoutMs,
                     QString *displayText = nullptr, const vesk::CancelFn &cancel = {});

// Optional purge of the target's ARP entries, then one echo. result:
// "OK, device alive" or "NETWORK ERROR on <target>: <status text>".
qint16 PingDevice(const QString &target, QString &result, bool purge, qint32 timeoutMs);
qint16 PingDevice(const PingTarget &target, QString &result, bool purge, qint32 timeoutMs);

// One ICMP echo carrying data; the status (0 = answered).
qint32 SendIcmpEcho(const QString &target, const QByteArray &data, IcmpEchoReply &reply,
                    qint32 timeoutMs);
qint32 SendIcmpEcho(const PingTarget &target, const QByteArray &data, IcmpEchoReply &reply,
                    qint32 timeoutMs);

QString IcmpStatusText(qint32 status);
// "<name>: not looked up: …": a name whose look-up found no thread to run
// on (StatusNoThread), so it was never asked; the line every window shows.
QString NotLookedUpText(const QString &name);

// Dotted IPv4 text of the name's first address; "" after a message box.
QString ResolveHostIP(const QString &name);

// The host name registered for the address, or "unknown".
QString ReverseLookup(const QString &ip);

// Deletes the learned ARP entries of the target only; static entries (among
// them one the console added and still needs) and the rest of the table are
// left alone. 0 on success, 5 when the account may not change the table.
qint32 PurgeArpCache(const QString &target);
qint32 PurgeArpCache(const PingTarget &target);

// Nothing to start on this platform; always true.
bool InitWinsock();
}
