#include "mAutoConfPath.h"

namespace mAutoConf {
QString ExpandFirmwarePath(const QString &path, const QString &version)
{
    const QString placeholder = QStringLiteral("%QJ%");
    const qsizetype at = path.indexOf(placeholder);
    if (at < 0)
        return path;
    const qsizetype dash = version.indexOf(QLatin1Char('-'));
    if (!version.startsWith(QLatin1String("QJ")) || dash < 0)
        return path;
    // The version comes from the device: it names a file in the folder the
    // path gives, never one elsewhere.
    const QString family = version.left(dash);
    if (family.contains(QLatin1Char('/')) || family.contains(QLatin1Char('\\')) || family.contains(QLatin1String("..")))
        return path;
    return path.left(at) + family + path.mid(at + placeholder.size());
}
}
