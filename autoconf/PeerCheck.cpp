/*
 * Passes or fails a claimed MAC by the first resolved neighbour entry for the peer's address.
 */
#include "PeerCheck.h"

#include "IPv4Text.h"
#include "NeighbourTable.h"

#include <arpa/inet.h>

namespace PeerCheck {

bool PeerMacAgrees(const QString &peer, const QString &mac)
{
    const std::optional<quint32> addr = vesk::ipv4::parse(peer);
    // Text that is no IPv4 address fails, unlike an unlisted peer.
    if (!addr)
        return false;
    QList<vesk::neigh::Entry> entries;
    if (vesk::neigh::list(entries) != 0)
        return true;
    for (const vesk::neigh::Entry &e : entries) {
        // Entries hold network byte order, hence htonl; only 6-byte hardware addresses can match a
        // MAC.
        if (e.addr != htonl(*addr) || !vesk::neigh::isResolved(e) || e.lladdr.size() != 6)
            continue;
        return QString::fromLatin1(e.lladdr.toHex(':')).compare(mac, Qt::CaseInsensitive) == 0;
    }
    return true;
}

} // namespace PeerCheck
