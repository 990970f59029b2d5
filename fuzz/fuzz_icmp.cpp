// One received ICMP packet against the request it may answer; the first
// bytes choose the socket kind and the request.
#include "FuzzSupport.h"
#include "IcmpEcho.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const bool withIp = data[0] & 1, checkIdent = data[0] & 2;
    const quint16 ident = quint16(data[1] << 8 | data[2]);
    const quint16 seq = quint16(data[3] << 8 | data[4]);
    const QByteArrayView packet(data + 5, qsizetype(size - 5));
    const auto p = vesk::icmp::parsePacket(packet, withIp, ident, seq, 0x0100007f, checkIdent);
    VESK_FUZZ_CHECK(p.data.size() <= vesk::icmp::MaxReplyData);
    VESK_FUZZ_CHECK(p.data.size() <= packet.size());
    vesk::icmp::checksum(packet);
    return 0;
}
