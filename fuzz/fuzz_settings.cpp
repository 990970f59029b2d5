// A value of the shared settings file as the programs decode it; what is
// decoded encodes back to a value that decodes the same.
#include "FuzzSupport.h"
#include "SettingsFile.h"

using namespace vesk::settings;

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString raw = QString::fromUtf8(vesk::fuzz::bytes(data, size));
    const StoredValue v = decode(raw);
    if (v.type == ValueType::Text) {
        const StoredValue again = decode(encodeText(v.text));
        VESK_FUZZ_CHECK(again.type == ValueType::Text && again.text == v.text);
    } else if (v.type == ValueType::Number) {
        const StoredValue again = decode(encodeNumber(v.number));
        VESK_FUZZ_CHECK(again.type == ValueType::Number && again.number == v.number);
    }
    // Any text written as a text reads back as that text.
    const StoredValue asText = decode(encodeText(raw));
    VESK_FUZZ_CHECK(asText.type == ValueType::Text && asText.text == raw);
    return 0;
}
