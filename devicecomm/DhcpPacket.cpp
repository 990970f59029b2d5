/*
 * Recognises one maker's devices by the DHCP DISCOVER they broadcast and takes a MAC address and a
 * display name from it. Parse checks the fixed BOOTP header in steps, each length test coming
 * before the bytes it covers, then walks the options, where a usable FQDN replaces the default
 * name. SafeName cleans that name before Parse returns it.
 */
#include "DhcpPacket.h"

#include "Inventory.h"
#include "TextCodec.h"
#include "mOrvaDevice.h"

namespace DhcpPacket {

namespace {
constexpr int kChaddr = 28;
constexpr int kCookie = 236;
constexpr int kOptions = 240;
constexpr unsigned char kMagic[4] = {0x63, 0x82, 0x53, 0x63};
constexpr unsigned char kOptPad = 0, kOptEnd = 255, kOptMessageType = 53, kOptFqdn = 81;
constexpr unsigned char kDiscover = 1;

inline unsigned char at(const QByteArray &d, qsizetype i) { return static_cast<unsigned char>(d.at(i)); }
}

QString SafeName(const QByteArray &bytes)
{
    QByteArray printable;
    printable.reserve(bytes.size());
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters (NUL, tabs, escapes, DEL) have no place in a
        // device name; line breaks and ";" are left to the naming rule.
        if ((u < 0x20 && u != '\r' && u != '\n') || u == 0x7f)
            continue;
        printable += c;
    }
    return Inventory::CleanText(vesk::codec::fromAnsi(printable)).trimmed();
}

std::optional<Announcement> Parse(const QByteArray &d)
{
    if (d.size() < 3 || at(d, 0) != 1 || at(d, 1) != 1 || at(d, 2) != 6)
        return std::nullopt;
    if (d.size() < kChaddr + 6)
        return std::nullopt;
    QString mac;
    for (int i = 0; i < 6; ++i) {
        if (i)
            mac += QLatin1Char(':');
        mac += QStringLiteral("%1").arg(at(d, kChaddr + i), 2, 16, QLatin1Char('0')).toUpper();
    }
    // The hex digits were upper-cased above, so this compare can be case-sensitive.
    if (!mac.startsWith(QLatin1String("02:5E:71")))
        return std::nullopt;
    QString name = mOrvaDevice::DefaultDeviceName(mac);

    if (d.size() < kOptions)
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (at(d, kCookie + i) != kMagic[i])
            return std::nullopt;

    qsizetype p = kOptions;
    while (p < d.size()) {
        const unsigned char code = at(d, p);
        if (code == kOptPad) {
            ++p;
            continue;
        }
        // An option code in the last byte has no length byte to read, so the walk ends there and
        // keeps what was found.
        if (code == kOptEnd || p + 1 >= d.size())
            break;
        const int length = at(d, p + 1);
        if (code == kOptMessageType) {
            if (length < 1 || p + 2 >= d.size() || at(d, p + 2) != kDiscover)
                return std::nullopt;
        } else if (code == kOptFqdn && length > 3) {
            // Two bytes of code and length and three of flags and result codes come before the
            // name: with p = 240 and length 11 the name starts at 245 and has 8 bytes, or fewer
            // when the datagram ends early.
            const qsizetype start = p + 5;
            const qsizetype n = qMin<qsizetype>(length - 3, qMax<qsizetype>(0, d.size() - start));
            if (start <= d.size()) {
                const QString announced = SafeName(d.mid(start, n));
                // A name that is nothing but control characters keeps the default.
                if (!announced.isEmpty())
                    name = announced;
            }
        }
        p += 2 + length;
    }
    return Announcement{mac, name};
}

} // namespace DhcpPacket
