#pragma once
#include "Inventory.h"
#include "mSQL.h"

// The SQL tables as the inventory's store: the editing operations write
// through it before they change memory, and the loaders below rebuild the
// tree and the device table from the tables.
class SqlStore : public InventoryStore {
public:
    // Where the tables are; the console fills these from its settings.
    QString server, login, password, database;
    // From SQLServer, SQLUsername, SQLPassword and SQLDatabaseName.
    void takeSettings();

    // A refused insert may mean that another console took the key: the
    // counter then moves past every key in the tables, so the next try works.
    bool SQLAddDevice(const QString &parentKey, const QString &key, const QString &name, const QString &ip,
                      const QString &mac, const QString &version, const QString &comment) override
    { return passKeysOnFailure(mSQL::SQLAddDevice(parentKey, key, name, ip, mac, version, comment)); }
    bool SQLAddFolder(const QString &parentKey, const QString &key, const QString &name) override
    { return passKeysOnFailure(mSQL::SQLAddFolder(parentKey, key, name)); }
    bool SQLRenameNode(const QString &key, const QString &name) override { return mSQL::SQLRenameNode(key, name); }
    bool SqlChangeParent(const QString &key, const QString &newParentKey) override
    { return mSQL::SqlChangeParent(key, newParentKey); }
    bool SQLModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                         const QString &version, const QString &comment) override
    { return mSQL::SQLModifyDevice(key, name, ip, mac, version, comment); }
    bool SQLModifyDeviceIP(const QString &key, const QString &ip) override { return mSQL::SQLModifyDeviceIP(key, ip); }
    bool SQLModifyDeviceVersion(const QString &key, const QString &version) override
    { return mSQL::SQLModifyDeviceVersion(key, version); }
    bool SQLModifyDeviceComment(const QString &key, const QString &comment) override
    { return mSQL::SQLModifyDeviceComment(key, comment); }
    bool SQLDelLeaf(const QString &key) override { return mSQL::SQLDelLeaf(key); }
    bool SQLDelTree(const QString &key) override { return mSQL::SQLDelTree(key); }
    // Opens the tables (progress box) and loads the whole tree.
    bool LoadDatabase(Inventory &inventory) override;
    // Reads the folder's subtree again, with what other consoles changed since.
    void ReadSubtree(Inventory &inventory, const QString &key) override;

private:
    bool passKeysOnFailure(bool stored);
    Inventory *m_inventory = nullptr;
};

namespace mSQL {
// Rebuilds the whole tree and DeviceTable from the tables; false when the
// root row cannot be read (the tree then holds a fresh root only).
bool LoadTree(Inventory &inventory);
// Adds the folder, its devices and its subfolders; the highest key number
// read is kept in maxKey.
void LoadSubtree(Inventory &inventory, const QString &key, const QString &parentKey, const QString &name,
                 int depth, int &maxKey);
// Turns device rows into slots, and with a folder key also into tree nodes
// under it. A row whose key has no slot is skipped; the others still load.
void FillDeviceList(Inventory &inventory, const QString &folderKey, const QList<LeafRow> &rows, int &maxKey);
// Re-reads a device's row or a folder's subtree (the root: everything).
void RefreshNode(Inventory &inventory, const QString &key);
}
