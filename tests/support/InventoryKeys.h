#pragma once
// The keys of an inventory's folders or of its devices, in the tree's order
// from the root: what the random-edit tests pick their next edit from.
#include "Inventory.h"

#include <QStringList>

namespace vesk::test {

inline QStringList folderKeys(const Inventory &inv)
{
    QStringList out;
    for (const QString &k : inv.subtreeKeys(Inventory::RootKey))
        if (!Inventory::IsDeviceKey(k))
            out << k;
    return out;
}

inline QStringList deviceKeys(const Inventory &inv)
{
    QStringList out;
    for (const QString &k : inv.subtreeKeys(Inventory::RootKey))
        if (Inventory::IsDeviceKey(k))
            out << k;
    return out;
}

} // namespace vesk::test
