// The transaction file reader (first byte: the DBUseAlwaysIP setting): one
// row per MAC, each from a record it kept.
#include "FuzzSupport.h"
#include "mTransaction.h"
#include <QSet>

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool useAlwaysIP = data[0] & 1;
    const QString path = vesk::fuzz::writeFile(vesk::fuzz::bytes(data + 1, size - 1), QStringLiteral("trans.txt"));
    QList<mTransaction::Row> rows;
    mTransaction::ReadRecords records;
    mTransaction::ReadFile(path, useAlwaysIP, rows, &records);
    VESK_FUZZ_CHECK(records.size() >= rows.size());
    QSet<QString> macs;
    for (const auto &row : rows) {
        VESK_FUZZ_CHECK(!macs.contains(row.Mac));
        macs.insert(row.Mac);
    }
    return 0;
}
