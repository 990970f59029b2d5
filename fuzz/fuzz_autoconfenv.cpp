// The environment file's group table, read once by the console's and the
// current service's rules (first byte), then one device matched against it.
#include "FuzzSupport.h"
#include "mAutoConf.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace mAutoConf;
    if (size < 1)
        return 0;
    const Profile profile = data[0] & 1 ? Profile::Current : Profile::Console;
    const QString path = vesk::fuzz::writeFile(vesk::fuzz::bytes(data + 1, size - 1), QStringLiteral("env.ini"));
    AutoConfTable t;
    if (ReadEnvironment(path, profile, t) != ReadStatus::Ok)
        return 0;
    VESK_FUZZ_CHECK(t.Groups.size() <= size_t(MaxGroups));
    for (const AutoConfGroup &g : t.Groups) {
        VESK_FUZZ_CHECK(g.NbItem >= 0 && g.NbItem <= MaxItems);
        VESK_FUZZ_CHECK(g.Items.size() >= g.NbItem);
    }
    const Match m = FindDevice(t.Groups, QStringLiteral("02:5E:71:0A:0B:0C"), QStringLiteral("QJ12-3"),
                               QStringLiteral("10.0.0.5"), 1 + (data[0] >> 1 & 1), profile);
    VESK_FUZZ_CHECK(m.Group >= -1 && m.Group < int(t.Groups.size()));
    SplitTerminalValues(m.DeviceValues);
    return 0;
}
