// The viewer's read-only reading of the text database into its device list.
#include "FuzzSupport.h"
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
    const QString path = vesk::fuzz::writeFile(vesk::fuzz::bytes(data, size), QStringLiteral("in.ovd"));
    ovviewer::LoadDeviceList(path);
    VESK_FUZZ_CHECK(ovviewer::ViewerDeviceCount() <= ovviewer::MaxViewerDevices);
    for (const auto &e : ovviewer::ViewerDeviceList)
        VESK_FUZZ_CHECK(!e.Address.isEmpty() && !e.MAC.isEmpty());
    return 0;
}
