// The viewer's reading of the text database into its device list, against
// the console's load of the same bytes: the list is exactly the console's
// devices that have a MAC and an address.
#include "FuzzSupport.h"
#include "Inventory.h"
#include "Settings.h"
#include "ViewerDeviceList.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vesk::fuzz::init(argc, argv);
    Settings.DBType = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Inventory console;
    const QString path = vesk::fuzz::writeFile(vesk::fuzz::bytes(data, size), QStringLiteral("in.ovd"));
    const ovviewer::TextDatabaseRead read = ovviewer::ReadTextDatabase(path);
    VESK_FUZZ_CHECK(read.devices.size() <= ovviewer::MaxViewerDevices);
    // A file the console refuses leaves what it held: the last input's
    // devices are dropped first, by a first start's load of no file.
    console.LoadDatabase(vesk::fuzz::scratchPath(QStringLiteral("none.ovd")), true);
    console.LoadDatabase(path);
    // The tree lists a folder's children sorted, the file in its order:
    // compared as sets of rows.
    QStringList expected, got;
    for (const QString &key : console.subtreeKeys(Inventory::RootKey)) {
        if (!Inventory::IsDeviceKey(key))
            continue;
        const auto &rec = console.slot(Inventory::KeyNumber(key));
        if (!rec.MACAddress.isEmpty() && !rec.IPAddress.isEmpty())
            expected << console.nodeText(key) + u'\n' + rec.IPAddress + u'\n' + rec.MACAddress;
    }
    for (const auto &e : read.devices)
        got << e.Name + u'\n' + e.Address + u'\n' + e.MAC;
    expected.sort();
    got.sort();
    VESK_FUZZ_CHECK(got == expected);
    return 0;
}
