// An answer to the identity query, as the scan, the refresh and the set-up
// wizard read it.
#include "FuzzSupport.h"
#include "SysDescrQuery.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = vesk::fuzz::bytes(data, size);
    const SysDescrQuery::Answer a = SysDescrQuery::ReadAnswer(in);
    if (a.kind == SysDescrQuery::Answer::Value) {
        VESK_FUZZ_CHECK(a.value.size() < in.size());
        VESK_FUZZ_CHECK(in.contains(a.value));
        VESK_FUZZ_CHECK(a.maker == SysDescrQuery::IsMakerValue(a.value));
    } else {
        VESK_FUZZ_CHECK(a.value.isEmpty() && !a.maker);
    }
    return 0;
}
