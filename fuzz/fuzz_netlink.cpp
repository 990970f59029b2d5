// One buffer of rtnetlink neighbour messages (a dump answer).
#include "FuzzSupport.h"
#include "NeighbourTable.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The kernel's buffers are aligned; so is this copy.
    const QByteArray in = vesk::fuzz::bytes(data, size);
    QList<vesk::neigh::Entry> out;
    const int r = vesk::neigh::parseMessages(QByteArrayView(in), out, 7);
    VESK_FUZZ_CHECK(r <= 1);
    for (const auto &e : out) {
        VESK_FUZZ_CHECK(e.lladdr.size() <= vesk::neigh::MaxLinkAddress);
        vesk::neigh::isResolved(e);
    }
    return 0;
}
