/*
 * Answers true from each override and ignores the arguments, so code that writes through the store
 * carries on as after a successful write although nothing is recorded. A derived class that
 * overrides one method keeps that success for the others.
 */
#pragma once
// A table store that accepts every write and loads nothing; a test derives
// from it and overrides what it watches.
#include "Inventory.h"

struct AcceptingStore : InventoryStore {
    bool SQLAddDevice(const QString &, const QString &, const QString &, const QString &, const QString &,
                      const QString &, const QString &) override { return true; }
    bool SQLAddFolder(const QString &, const QString &, const QString &) override { return true; }
    bool SQLRenameNode(const QString &, const QString &) override { return true; }
    bool SqlChangeParent(const QString &, const QString &) override { return true; }
    bool SQLModifyDevice(const QString &, const QString &, const QString &, const QString &, const QString &,
                         const QString &) override { return true; }
    bool SQLModifyDeviceIP(const QString &, const QString &) override { return true; }
    bool SQLModifyDeviceVersion(const QString &, const QString &) override { return true; }
    bool SQLModifyDeviceComment(const QString &, const QString &) override { return true; }
    bool SQLDelLeaf(const QString &) override { return true; }
    bool SQLDelTree(const QString &) override { return true; }
    // Success here says nothing about content: the inventory stays exactly as the caller passed
    // it, without even a root added.
    bool LoadDatabase(Inventory &) override { return true; }
};
