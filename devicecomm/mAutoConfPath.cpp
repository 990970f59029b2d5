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
    return path.left(at) + version.left(dash) + path.mid(at + placeholder.size());
}
}
