// The DHCP announcement of a starting device.
#include "FuzzSupport.h"
#include "DhcpPacket.h"
#include <QRegularExpression>

// Checks the MAC and name of whatever packet the parser accepts, then cleans the raw bytes as a
// name.
VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto a = DhcpPacket::Parse(vesk::fuzz::bytes(data, size));
    if (a) {
        static const QRegularExpression mac(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"));
        VESK_FUZZ_CHECK(mac.match(a->Mac).hasMatch());
        VESK_FUZZ_CHECK(!a->Name.contains(QLatin1Char(';')));
    }
    // Runs even when Parse refuses the input; its result goes unchecked.
    DhcpPacket::SafeName(vesk::fuzz::bytes(data, size));
    return 0;
}
