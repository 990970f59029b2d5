#include "mString.h"

#include <QStringList>

namespace mString {

bool ContainsAny(const QString &text, const QString &list, int start, CompareMode mode)
{
    if (text.isEmpty() || list.isEmpty())
        return false;
    const int from = qMax(start, 1) - 1;
    if (from >= text.size())
        return false;
    const Qt::CaseSensitivity cs = mode == TextCompare ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // An empty item (a doubled or trailing ",") would match any text.
    for (const QString &item : list.split(u',', Qt::SkipEmptyParts))
        if (text.indexOf(item, from, cs) >= 0)
            return true;
    return false;
}

} // namespace mString
