#pragma once
// A check on who a device's request claims to be, shared by the current
// service and the console's interactive server: a peer on the local link
// must be the device whose MAC it sends.
#include <QString>

namespace PeerCheck {

// False when the neighbour table holds a resolved entry for the peer address
// whose hardware address is not mac; true for a peer that is not in it
// (routed, loopback) or when the table cannot be read. peer: dotted IPv4.
bool PeerMacAgrees(const QString &peer, const QString &mac);

} // namespace PeerCheck
