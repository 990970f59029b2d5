// A device's request to the current auto-configuration service as the
// service's intake reads it: the bytes in pieces whose sizes the input's
// first bytes choose, fed to the request reader until it has a whole request
// or refuses it, then the MAC the request names.
#include "FuzzSupport.h"
#include "RequestReader.h"
#include "ServiceLog.h"

#include <cstring>

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Two piece sizes, taken in turn: a trickle and a burst.
    const qsizetype small = 1 + data[0] % 16;
    const qsizetype large = 1 + qsizetype(data[1]) * 64;
    const QByteArray in = vesk::fuzz::bytes(data + 2, size - 2);
    CurrentService::RequestReader reader;
    using State = CurrentService::RequestReader::State;
    State state = State::Incomplete;
    qsizetype fed = 0;
    for (bool trickle = true; fed < in.size() && state == State::Incomplete; trickle = !trickle) {
        const qsizetype piece = qMin(trickle ? small : large, in.size() - fed);
        state = reader.feed(in.constData() + fed, piece);
        fed += piece;
        // What it holds is what arrived, within the bound, and the memory
        // it takes grows with it.
        VESK_FUZZ_CHECK(reader.request().size() <= CurrentService::RequestReader::MaxBytes);
        // The piece just fed, and the count of all: a whole comparison each
        // time would make a trickled 64 KiB input quadratic.
        VESK_FUZZ_CHECK(state == State::Invalid || reader.received() == fed);
        VESK_FUZZ_CHECK(state == State::Invalid
                        || std::memcmp(reader.request().constData() + fed - piece, in.constData() + fed - piece,
                                       size_t(piece)) == 0);
        VESK_FUZZ_CHECK(reader.state() == state);
    }
    // Bytes after the end change nothing.
    const QByteArray kept = reader.request();
    if (state != State::Incomplete) {
        VESK_FUZZ_CHECK(reader.feed("<x/>", 4) == state);
        VESK_FUZZ_CHECK(reader.request() == kept);
    }
    if (state == State::Complete) {
        const QString mac = CurrentService::RequestMac(kept);
        VESK_FUZZ_CHECK(mac.isEmpty() || (ServiceLog::IsMacAddress(mac) && mac == mac.toUpper()));
    }
    return 0;
}
