#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Reads the DHCP DISCOVER that a device of the maker broadcasts when it
// starts: its MAC address and the name it announces (client FQDN, option 81).
// Pure: bytes in, values out, never a read past the end of the datagram.
namespace DhcpPacket {

struct Announcement {
    QString Mac;  // "02:5E:71:0A:0B:0C", upper case
    QString Name; // the announced name made safe for the inventory, or the default name
};

// The announcement of a datagram, or nothing when it is not a BOOTREQUEST on
// Ethernet from the maker's prefix with the magic cookie, or when it carries a
// DHCP message type other than DISCOVER.
std::optional<Announcement> Parse(const QByteArray &datagram);

// The bytes of an announced name as inventory text: single-byte text, control
// characters dropped, then the inventory's naming rule. Empty when nothing is left.
QString SafeName(const QByteArray &bytes);

} // namespace DhcpPacket
