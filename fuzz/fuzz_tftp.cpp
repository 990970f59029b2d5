// The TFTP packets the console's one-transfer server reads; a data packet
// reads back into the block it was built from.
#include "FuzzSupport.h"
#include "mCmdRSH.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace mCmdRSH;
    const QByteArray in = vesk::fuzz::bytes(data, size);
    const tftp::Packet p = tftp::parse(in);
    if (p.valid) {
        VESK_FUZZ_CHECK(p.block >= 0 && p.block <= 65535);
        VESK_FUZZ_CHECK(p.fileName.size() < in.size() && p.mode.size() < in.size());
        tftp::isNotFirmwareError(p);
        if (p.opcode == tftp::DATA)
            VESK_FUZZ_CHECK(tftp::dataPacket(p.block, in.mid(4)) == in);
    }
    return 0;
}
