#include "InventorySite.h"
#include "Inventory.h"
#include <QStringList>

namespace vesk::test {

QString SiteMac(int i, int site)
{
    return QStringLiteral("02:5E:71:%1:%2:%3")
        .arg((i / 65536) % 56 + 0x20 * site, 2, 16, QLatin1Char('0'))
        .arg((i / 256) % 256, 2, 16, QLatin1Char('0'))
        .arg(i % 256, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString CollidingMac(int i)
{
    const quint64 n = quint64(i + 1) * 433494437u;
    QString out;
    for (int pair = 5; pair >= 0; --pair)
        out += QStringLiteral("%1%2").arg((n >> (8 * pair)) & 0xFF, 2, 16, QLatin1Char('0')).arg(pair ? ":" : "");
    return out.toUpper();
}

QString SiteAddress(int i, int site)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(10 + site, 3, 10, QLatin1Char('0'))
        .arg(i / 65536, 3, 10, QLatin1Char('0'))
        .arg((i / 256) % 256, 3, 10, QLatin1Char('0'))
        .arg(i % 256, 3, 10, QLatin1Char('0'));
}

bool MakeInventorySite(const QString &path, int site, SiteMacs macs)
{
    const QString folderName = site ? QStringLiteral("Branch %1") : QStringLiteral("Site %1");
    const QString deviceName = site ? QStringLiteral("Kiosk %1") : QStringLiteral("Terminal %1");
    const QString version = site ? QStringLiteral("3.4/RK7.%1") : QStringLiteral("2.1/QJ4.%1");
    const QString comment = site ? QStringLiteral("room %1") : QStringLiteral("desk %1");
    {
        Inventory build;
        build.clearForLoad();
        build.addFreshRoot();
        build.loaderFinish();
        QStringList folders;
        for (int f = 0; f < kSiteFolders; ++f)
            folders << build.AddFolder(Inventory::RootKey, folderName.arg(f));
        for (int d = 0; d < kSiteDevices; ++d) {
            const int f = d < 100 ? 0 : 1 + (d - 100) % (kSiteFolders - 1);
            build.AddDevice(folders[f], deviceName.arg(d), SiteAddress(d, site),
                            macs == SiteMacs::Colliding ? CollidingMac(d) : SiteMac(d, site),
                            version.arg(d % 10), comment.arg(d));
        }
        if (!build.SaveDatabase(path))
            return false;
    }
    Inventory again;
    again.LoadDatabase(path);
    return again.SaveDatabase(path);
}

} // namespace vesk::test
