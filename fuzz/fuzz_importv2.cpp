// The device list import: reading the lines, guessing the columns, the
// preview rows and the import into an inventory. The first byte chooses
// whether known devices are overwritten.
#include "FuzzSupport.h"
#include "Inventory.h"
#include "Pump.h"
#include "mImportV2.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static Inventory inv;
    inv.LoadDatabase(vesk::fuzz::scratchPath(QStringLiteral("missing.ovd")), true);
    const bool overwrite = data[0] & 1;
    const QString path = vesk::fuzz::writeFile(vesk::fuzz::bytes(data + 1, size - 1), QStringLiteral("list.txt"));
    QStringList lines;
    {
        // The file is read beside the caller, as a window's is: inside a scope.
        const vesk::WaitScope scope{vesk::WaitScope::Process{}};
        if (!mImportV2::ReadLines(path, lines) || lines.isEmpty())
            return 0;
    }
    const QChar sep = mImportV2::Separator(mImportV2::GuessSeparator(lines.first()));
    const auto ticked = mImportV2::DetectFields(lines.first(), sep);
    mImportV2::FirstLineLabel(lines.first());
    QList<mImportV2::Row> rows;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto split = mImportV2::SplitLine(lines.at(i), sep);
        VESK_FUZZ_CHECK(split.fields.size() == mImportV2::MaxFields);
        rows << mImportV2::MakeRow(lines.at(i), sep, ticked, int(i + 1));
    }
    const auto r = mImportV2::ImportRows(inv, rows, ticked, Inventory::RootKey, overwrite);
    VESK_FUZZ_CHECK(r.total == rows.size());
    VESK_FUZZ_CHECK(r.added + r.modified + r.unchanged + r.rejected.size() <= r.total);
    mImportV2::ResultText(r);
    return 0;
}
