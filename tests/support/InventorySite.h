#pragma once
// The inventory of a large site, as the inventory benchmark times it and the
// tests check its load against: 19,000 devices in 200 folders, folder 0
// holding 100 of them, the other 18,900 spread over 199 folders.
#include <QString>

namespace vesk::test {

constexpr int kSiteFolders = 200;
constexpr int kSiteDevices = 19000;

// Device i's MAC and its address in the stored form (010.000.001.044).
// site 0 is the first site; site 1 another of the same shape, every name,
// MAC, address, version and comment different from site 0's.
QString SiteMac(int i, int site = 0);
QString SiteAddress(int i, int site = 0);
// Device i's MAC in a set built against an index that hashes by multiplying
// with the golden ratio: (i + 1) times 433,494,437, a Fibonacci number, so
// that every MAC of the set falls into one run of such a table.
QString CollidingMac(int i);

enum class SiteMacs { InSequence, Colliding };

// Writes the site's text database at path, as the console leaves it once it
// has read it back (every folder's children in their sorted order); false
// when it cannot be written.
bool MakeInventorySite(const QString &path, int site = 0, SiteMacs macs = SiteMacs::InSequence);

} // namespace vesk::test
