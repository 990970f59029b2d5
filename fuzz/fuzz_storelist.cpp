// The object store list devices give back: sizes never negative, the used
// total never wrapping.
#include "FuzzSupport.h"
#include "StoreList.h"
#include "mString.h"
#include <limits>

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::array<QString, StoreList::MaxType + 1> names = [] {
        std::array<QString, StoreList::MaxType + 1> n;
        for (int i = 1; i <= StoreList::MaxType; ++i)
            n[size_t(i)] = QStringLiteral("type %1").arg(i);
        return n;
    }();
    const QString text = QString::fromLatin1(vesk::fuzz::bytes(data, size));
    const auto r = StoreList::Parse(text, names);
    VESK_FUZZ_CHECK(r.storeSize >= 0);
    __int128 sum = 0;
    for (const auto &row : r.rows) {
        VESK_FUZZ_CHECK(row.type >= 1 && row.type <= StoreList::MaxType);
        if (row.complete)
            sum += mString::LeadingInteger(row.size, StoreList::NumberCap);
    }
    // The total is the sum, held at the ends of the range rather than wrapped.
    const __int128 lo = std::numeric_limits<qint64>::min(), hi = std::numeric_limits<qint64>::max();
    VESK_FUZZ_CHECK(r.used == qint64(sum < lo ? lo : sum > hi ? hi : sum));
    StoreList::UsageLabel(QStringLiteral("Store"), r.used, r.storeSize);
    return 0;
}
