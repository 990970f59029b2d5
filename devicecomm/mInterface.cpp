#include "mInterface.h"

#include "HostLookup.h"
#include "IPv4Text.h"
#include "NeighbourTable.h"
#include "NetAdapters.h"
#include "Prompt.h"
#include "mOrvaDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <optional>

namespace mInterface {

int LocalInterfaceIndex = -1;

namespace {

// Time the kernel gets to resolve a neighbour for GetMacByArp.
constexpr int ArpResolveMs = 1500;
// Records (adapters and additional addresses) walked at most.
constexpr int WalkLimit = 20;

struct AddedEntry {
    int ifIndex;
    quint32 addr;
    QByteArray mac;
};
// The static entries this program put into the table and has not removed:
// one record for the whole process, as the table is the system's.
QList<AddedEntry> g_added;
std::recursive_mutex g_addedMutex;

// Whatever is left goes when the program ends, so that no address stays
// pinned to a MAC after the console is gone.
struct RemoveAtExit {
    ~RemoveAtExit() { RemoveAddedStaticArpEntries(); }
} g_removeAtExit;

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

int codeOf(int err)
{
    switch (err) {
    case 0: return 0;
    case EPERM:
    case EACCES: return ErrAccessDenied;
    case EINVAL:
    case ENODEV:
    case ENXIO: return ErrInvalidParameter;
    case ENOENT:
    case ESRCH: return ErrNotFound;
    default: return ErrGenFailure;
    }
}

qsizetype findAdded(int ifIndex, quint32 addr)
{
    for (qsizetype i = 0; i < g_added.size(); ++i)
        if (g_added[i].ifIndex == ifIndex && g_added[i].addr == addr)
            return i;
    return -1;
}

} // namespace

int InitWinsock()
{
    return 0;
}

QString MacText(const QByteArray &bytes)
{
    QStringList parts;
    for (char b : bytes)
        parts << QStringLiteral("%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u':');
}

bool GetMacByArp(const QString &target, QString &mac)
{
    quint32 addr = 0;
    if (vesk::hostlookup::resolveTargetWaiting(target, addr) != vesk::hostlookup::Answer::Found || addr == INADDR_NONE)
        return false;
    QByteArray found;
    if (vesk::neigh::resolve(addr, ArpResolveMs, found) != 0)
        return false;
    found.truncate(6);  // the caller's buffer holds six bytes
    if (found.isEmpty())
        return false;
    if (found.left(4).count('\0') == qMin<qsizetype>(4, found.size()))
        return false;
    mac = MacText(found);
    return true;
}

int FindNicInList(const QList<NicRecord> &adapters, const QString &ip, QString &text)
{
    text = QStringLiteral("NIC not found");
    int records = 0;
    std::optional<int> previous;
    for (const NicRecord &a : adapters) {
        if (++records > WalkLimit)
            return -1;
        if (a.mac.size() != 6)
            continue;
        // A list that names the same adapter twice in a row is broken. (Distinct
        // interfaces may share a MAC here: VLANs, bridges and bonds do.)
        if (previous && *previous == a.index) {
            text = QStringLiteral("NIC browsing failed: endless loop ");
            return -1;
        }
        previous = a.index;
        for (qsizetype i = 0; i < a.addresses.size(); ++i) {
            if (i > 0 && ++records > WalkLimit)
                return -1;
            if (TrimAtNul(a.addresses[i]) == ip) {
                text = MacText(a.mac);
                return a.index;
            }
        }
    }
    return -1;
}

int FirstNicInList(const QList<NicRecord> &interfaces, QString &text)
{
    text = QStringLiteral("NIC not found");
    for (const NicRecord &i : interfaces) {
        if (!i.mac.isEmpty()) {
            text = QStringLiteral("NIC index: ") + QString::number(i.index);
            return i.index;
        }
    }
    return -1;
}

bool ReadAdapters(QList<NicRecord> &adapters, bool withLoopback, int &errorCode)
{
    adapters.clear();
    QList<vesk::netif::Adapter> all;
    errorCode = vesk::netif::list(all);
    if (errorCode)
        return false;
    for (const auto &a : all) {
        if (a.loopback && !withLoopback)
            continue;
        NicRecord r;
        r.index = a.index;
        r.mac = a.hwAddr;
        for (const auto &ad : a.ipv4)
            r.addresses << vesk::netif::dotted(ad.addr);
        if (r.addresses.isEmpty())
            r.addresses << QStringLiteral("0.0.0.0");
        adapters << r;
    }
    return true;
}

int FindLocalNic(const QString &ip, QString &text)
{
    text = QStringLiteral("NIC not found");
    QList<NicRecord> adapters;
    int err = 0;
    if (!ReadAdapters(adapters, false, err)) {
        vesk::prompt::msgBox(QStringLiteral("GetAdaptersInfo failure: error ") + QString::number(err));
        return -1;
    }
    return FindNicInList(adapters, ip, text);
}

int FindFirstNicLegacy(QString &text)
{
    text = QStringLiteral("NIC not found");
    QList<NicRecord> interfaces;
    int err = 0;
    if (!ReadAdapters(interfaces, true, err))
        return -1;
    return FirstNicInList(interfaces, text);
}

int AddStaticArpEntry(int ifIndex, const QString &ip, const QString &mac)
{
    // Only a well-formed MAC may reach the table: a bad character would
    // silently become a zero byte of a wrong, static address.
    if (ifIndex <= 0 || !IsValidMacText(mac))
        return ErrInvalidParameter;
    const quint32 addr = InetAddr(ip);
    if (addr == INADDR_NONE || addr == 0)
        return ErrInvalidParameter;
    std::array<quint8, 6> b{};
    ParseMacText(mac, b);
    const QByteArray bytes(reinterpret_cast<const char *>(b.data()), 6);
    std::lock_guard lock(g_addedMutex);
    const int rc = codeOf(vesk::neigh::add(ifIndex, addr, bytes, true));
    if (rc == 0) {
        const qsizetype i = findAdded(ifIndex, addr);
        if (i >= 0)
            g_added[i].mac = bytes;
        else
            g_added.append({ifIndex, addr, bytes});
    }
    return rc;
}

int RemoveStaticArpEntry(int ifIndex, const QString &ip)
{
    const quint32 addr = InetAddr(ip);
    std::lock_guard lock(g_addedMutex);
    const qsizetype i = findAdded(ifIndex, addr);
    if (i < 0)
        return ErrNotFound;
    const AddedEntry added = g_added[i];
    QList<vesk::neigh::Entry> table;
    if (int e = vesk::neigh::list(table))
        return codeOf(e);
    for (const auto &e : table) {
        if (e.ifIndex != ifIndex || e.addr != addr)
            continue;
        if (!(e.state & vesk::neigh::Permanent) || e.lladdr != added.mac) {
            // Someone replaced it since: not ours any more.
            g_added.removeAt(i);
            return ErrNotFound;
        }
        const int rc = codeOf(vesk::neigh::remove(ifIndex, addr));
        if (rc == 0 || rc == ErrNotFound) {
            g_added.removeAt(i);
            return 0;
        }
        return rc;
    }
    g_added.removeAt(i);  // already gone
    return 0;
}

void RemoveAddedStaticArpEntries()
{
    std::lock_guard lock(g_addedMutex);
    const QList<AddedEntry> all = g_added;
    for (const AddedEntry &a : all) {
        in_addr in{};
        in.s_addr = a.addr;
        RemoveStaticArpEntry(a.ifIndex, QString::fromLatin1(::inet_ntoa(in)));
    }
    g_added.clear();
}

int DeleteArpEntriesOf(quint32 addr)
{
    QList<vesk::neigh::Entry> table;
    if (int e = vesk::neigh::list(table))
        return codeOf(e);
    int first = 0;
    for (const auto &e : table) {
        // A static entry stays: someone else's is not ours to drop, and one the
        // console added is still needed by the device that takes its address
        // from it (RemoveStaticArpEntry drops it when it is not).
        if (e.addr != addr || (e.state & (vesk::neigh::NoArp | vesk::neigh::Permanent)))
            continue;
        int rc = codeOf(vesk::neigh::remove(e.ifIndex, addr));
        if (rc == ErrNotFound)
            rc = 0;
        if (rc && !first)
            first = rc;
    }
    return first;
}

void ParseMacText(const QString &mac, std::array<quint8, 6> &bytes)
{
    for (int i = 0; i < 6; ++i) {
        const int pos = 3 * i;
        // A character that is not a hexadecimal digit counts as 0.
        const int hi = pos < mac.size() ? qMax(0, hexDigit(mac[pos])) : 0;
        const int lo = pos + 1 < mac.size() ? qMax(0, hexDigit(mac[pos + 1])) : 0;
        bytes[size_t(i)] = quint8(hi * 16 + lo);
    }
}

bool IsValidMacText(const QString &mac)
{
    if (mac.size() != 17)
        return false;
    for (int i = 0; i < 17; ++i) {
        if (i % 3 == 2) {
            if (hexDigit(mac[i]) >= 0)
                return false;
        } else if (hexDigit(mac[i]) < 0) {
            return false;
        }
    }
    return true;
}

quint32 InetAddr(const QString &ip) { return vesk::ipv4::networkOrder(ip); }

QString TrimAtNul(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

} // namespace mInterface
