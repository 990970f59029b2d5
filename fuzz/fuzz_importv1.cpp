// The version 1 database import into an inventory.
#include "FuzzSupport.h"
#include "Inventory.h"
#include "Pump.h"
#include "mImportV1.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Inventory inv;
    inv.LoadDatabase(vesk::fuzz::scratchPath(QStringLiteral("missing.ovd")), true);
    const QString path = vesk::fuzz::writeFile(vesk::fuzz::bytes(data, size), QStringLiteral("in.ovd"));
    // The file is read beside the caller, as a window's is: inside a scope.
    const vesk::WaitScope scope{vesk::WaitScope::Process{}};
    mDataBase::ImportV1Database(inv, path, QString());
    VESK_FUZZ_CHECK(inv.nodeCount() <= Inventory::MaxNodeId + 1);
    VESK_FUZZ_CHECK(inv.NextNodeId() <= Inventory::MaxNodeId + 1);
    return 0;
}
