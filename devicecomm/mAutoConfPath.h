#pragma once
#include <QString>

namespace mAutoConf {
// The first "%QJ%" of path replaced by the firmware family of version (its
// text before the first "-") when version begins with "QJ" and holds a "-";
// otherwise path unchanged.
QString ExpandFirmwarePath(const QString &path, const QString &version);
}
