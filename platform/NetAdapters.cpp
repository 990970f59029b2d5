/*
 * Folds the flat result of getifaddrs(), where one interface can appear in several nodes, into one
 * Adapter per interface. list() collects the nodes by name in a map, with a second list for the
 * order of first appearance, then filters and sorts the result. dotted() stands apart and only
 * formats an address.
 */
#include "NetAdapters.h"

#include <QMap>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace vesk::netif {

QString dotted(quint32 addr)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

int list(QList<Adapter> &out)
{
    out.clear();
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) != 0)
        return errno;
    QMap<QString, Adapter> byName;
    QList<QString> order;
    auto adapterFor = [&](const char *rawName) -> Adapter & {
        // An address label such as "eth0:1" belongs to eth0.
        QString name = QString::fromLocal8Bit(rawName);
        const qsizetype colon = name.indexOf(u':');
        if (colon > 0)
            name.truncate(colon);
        auto it = byName.find(name);
        if (it == byName.end()) {
            Adapter a;
            a.name = name;
            // This is 0 when the name is not found; a packet node may still supply the index,
            // otherwise the adapter is left out at the end.
            a.index = int(::if_nametoindex(name.toLocal8Bit().constData()));
            it = byName.insert(name, a);
            order.append(name);
        }
        return it.value();
    };
    for (ifaddrs *i = all; i; i = i->ifa_next) {
        if (!i->ifa_name)
            continue;
        Adapter &a = adapterFor(i->ifa_name);
        // Flags are merged with "or", so a later node cannot clear what an earlier one set.
        a.loopback = a.loopback || (i->ifa_flags & IFF_LOOPBACK);
        a.up = a.up || (i->ifa_flags & IFF_UP);
        if (!i->ifa_addr)
            continue;
        if (i->ifa_addr->sa_family == AF_PACKET) {
            const auto *ll = reinterpret_cast<const sockaddr_ll *>(i->ifa_addr);
            if (ll->sll_ifindex > 0)
                a.index = ll->sll_ifindex;
            // The reported length can exceed the 8 bytes of sll_addr, as with InfiniBand's 20, so
            // it is cut to the array.
            const int len = std::min<int>(ll->sll_halen, int(sizeof ll->sll_addr));
            if (ll->sll_hatype == ARPHRD_LOOPBACK)
                a.loopback = true;
            else if (len > 0)
                a.hwAddr = QByteArray(reinterpret_cast<const char *>(ll->sll_addr), len);
        } else if (i->ifa_addr->sa_family == AF_INET) {
            Address ad;
            ad.addr = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
            if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
                ad.mask = reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr;
            a.ipv4.append(ad);
        }
    }
    ::freeifaddrs(all);
    // Done after all nodes are merged, because the loopback flag may arrive later than a hardware
    // address.
    for (const QString &n : order) {
        Adapter a = byName.value(n);
        if (a.loopback)
            a.hwAddr.clear();
        if (a.index > 0)
            out.append(a);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Adapter &x, const Adapter &y) { return x.index < y.index; });
    return 0;
}

} // namespace vesk::netif
