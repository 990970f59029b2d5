// The BOOTP request of the repair window and the reply built to it: one
// reply of the fixed size that answers the request's transaction and device.
#include "FuzzSupport.h"
#include "BootpServerProtocol.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = vesk::fuzz::bytes(data, size);
    const auto req = BootpServerProtocol::ParseRequest(in);
    if (!req.valid)
        return 0;
    VESK_FUZZ_CHECK(in.size() >= BootpServerProtocol::MinRequestSize);
    BootpServerProtocol::ReplyFields f;
    f.yiaddr = 0x0a000002;
    f.siaddr = 0x0a000001;
    f.serverName = QStringLiteral("10.0.0.1");
    f.bootFile = in.right(200); // a long name must be cut, never overrun its field
    f.router = 0x0a0000fe;
    const QByteArray reply = BootpServerProtocol::BuildReply(in, f);
    VESK_FUZZ_CHECK(reply.size() == BootpServerProtocol::ReplySize);
    VESK_FUZZ_CHECK(reply.mid(4, 4) == in.mid(4, 4));    // xid
    VESK_FUZZ_CHECK(reply.mid(28, 6) == in.mid(28, 6));  // chaddr
    return 0;
}
