#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

// The kernel's IPv4 neighbour (ARP) table through rtnetlink: read it, add or
// replace one entry, delete one entry, and resolve one address. Changes need
// CAP_NET_ADMIN; the functions return 0 or an errno value (EPERM without it).
namespace vesk::neigh {

// Neighbour states as the kernel reports them (linux/neighbour.h NUD_*).
enum State : quint16 {
    Incomplete = 0x01, Reachable = 0x02, Stale = 0x04, Delay = 0x08,
    Probe = 0x10, Failed = 0x20, NoArp = 0x40, Permanent = 0x80
};

inline constexpr int MaxLinkAddress = 32;   // longest link-layer address kept

struct Entry {
    int ifIndex = 0;
    quint32 addr = 0;       // network order
    QByteArray lladdr;      // empty when the kernel gave none
    quint16 state = 0;
    quint8 flags = 0;
};

// A link-layer address the entry can be used with (not incomplete or failed).
bool isResolved(const Entry &e);

// All IPv4 entries of the table; 0 or an errno value.
int list(QList<Entry> &out);

// Adds the entry, replacing one for the same address on the interface.
// permanent: a static entry (NUD_PERMANENT), otherwise a stale one.
int add(int ifIndex, quint32 addr, QByteArrayView lladdr, bool permanent = true);

// Deletes the entry of addr on the interface; ENOENT when there is none.
int remove(int ifIndex, quint32 addr);

// Finds the link-layer address of addr: from the table, else by making the
// kernel resolve it (a UDP datagram to the discard port), waiting at most
// timeoutMs in short rounds (vesk::pauseFor) in the caller's wait scope. 0 with mac filled, or ETIMEDOUT / EHOSTUNREACH / an errno value.
int resolve(quint32 addr, int timeoutMs, QByteArray &mac);

// Parses one buffer of rtnetlink messages (a dump answer); appends IPv4
// entries. Returns 1 at NLMSG_DONE, 0 when more buffers follow, or -errno for
// an error message or a malformed buffer.
int parseMessages(QByteArrayView buf, QList<Entry> &out, quint32 seq);
}
