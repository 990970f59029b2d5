// The text database loader; whatever it takes, saving writes back a file
// that loads whole into the same tree (load, save, load, save gives the
// same bytes twice).
#include "FuzzSupport.h"
#include "Inventory.h"
#include <QFile>

VESK_FUZZ_DEFAULT_INIT()

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Inventory first, second;
    const QString in = vesk::fuzz::writeFile(vesk::fuzz::bytes(data, size), QStringLiteral("in.ovd"));
    const QString once = vesk::fuzz::scratchPath(QStringLiteral("once.ovd"));
    const QString twice = vesk::fuzz::scratchPath(QStringLiteral("twice.ovd"));
    first.LoadDatabase(in);
    VESK_FUZZ_CHECK(first.nodeCount() <= Inventory::MaxNodeId + 1);
    VESK_FUZZ_CHECK(first.NextNodeId() <= Inventory::MaxNodeId + 1);
    VESK_FUZZ_CHECK(first.SaveDatabase(once));
    second.LoadDatabase(once);
    VESK_FUZZ_CHECK(!second.loadIncomplete());
    VESK_FUZZ_CHECK(second.nodeCount() == first.nodeCount());
    VESK_FUZZ_CHECK(second.SaveDatabase(twice));
    VESK_FUZZ_CHECK(readAll(once) == readAll(twice));
    return 0;
}
