// The sysDescr.0 value of an SNMP answer, and the device text made of it.
#include "FuzzSupport.h"
#include "mSNMP.h"
#include "mTransaction.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = vesk::fuzz::bytes(data, size);
    QByteArray value;
    if (mSNMP::ReadSysDescr(in, value) == mSNMP::AnswerResult::Ok) {
        VESK_FUZZ_CHECK(value.size() < in.size());
        VESK_FUZZ_CHECK(in.contains(value));
        mTransaction::DeviceInfoFromSysDescr(value);
    }
    return 0;
}
