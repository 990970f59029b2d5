/*
 * Loads the inventory tree from the SQL database, whole or one node at a time. SqlStore holds the
 * login values and the inventory in use, and the mSQL functions do the reading: LoadSubtree adds a
 * folder, LoadChildren fills in its devices and then calls LoadSubtree for its subfolders. Along
 * the way maxKey collects the highest key number accepted, from which the next free node number is
 * set at the end. ReloadAll is the shared sign that the folder structure could not be followed;
 * RefreshNode answers it with a full LoadTree.
 */
#include "SqlStore.h"
#include "Settings.h"
#include "mOrvaDevice.h"
#include "mProgress.h"
#include "mTranslate.h"

void SqlStore::takeSettings()
{
    server = Settings.SQLServer;
    login = Settings.SQLUsername;
    password = Settings.SQLPassword;
    database = Settings.SQLDatabaseName;
}

// Passes the result of a store through unchanged and, after a failure, moves the key counter past
// the keys already in the database. With a highest key of 41 and a next number of 40, the next
// becomes 42. It does nothing until a load or refresh has set m_inventory.
bool SqlStore::passKeysOnFailure(bool stored)
{
    int highest = 0;
    if (!stored && m_inventory && mSQL::HighestKeyNumber(highest) && highest + 1 > m_inventory->NextNodeId())
        m_inventory->loaderSetNextNodeId(highest + 1);
    return stored;
}

bool SqlStore::LoadDatabase(Inventory &inventory)
{
    // Kept for passKeysOnFailure, not owned: the inventory must outlive its use here. It is set
    // even if opening fails, in which case the tree is left as it was.
    m_inventory = &inventory;
    if (!mSQL::OpenDatabase(server, login, password, database)) {
        mProgress::CloseProgress();
        return false;
    }
    QString reading = mTranslate::GetMessage(QStringLiteral("SQL_PROGRESS7"));
    if (reading.endsWith(QLatin1String("' not translated")))
        reading = QStringLiteral("Reading database...");
    mProgress::StepProgress(reading, 8);
    const bool ok = mSQL::LoadTree(inventory);
    mProgress::CloseProgress();
    return ok;
}

void SqlStore::ReadSubtree(Inventory &inventory, const QString &key)
{
    m_inventory = &inventory;
    mSQL::RefreshNode(inventory, key);
}

namespace mSQL {

// Writes one device record per usable row into the slot numbered by its key. An empty folderKey
// means that the tree nodes exist already and only the slots are refreshed.
void FillDeviceList(Inventory &inventory, const QString &folderKey, const QList<LeafRow> &rows, int &maxKey)
{
    for (const LeafRow &row : rows) {
        const int n = Inventory::KeyNumber(row.key);
        // A key beyond the table has no slot: skip that row, keep the others.
        if (!Inventory::IsDeviceKey(row.key) || n >= Inventory::DeviceTableSize)
            continue;
        DeviceRecord rec;
        rec.NodeKey = row.key;
        rec.MACAddress = row.mac;
        rec.IPAddress = mOrvaDevice::NormalizeIP(row.ip, false);
        rec.Version = row.fw;
        rec.Comment = row.comment;
        rec.IconKey = rec.IPAddress.isEmpty() ? QStringLiteral("OV7_NO_IP") : mOrvaDevice::GetIconKey(row.mac);
        // A row whose node the tree refuses is skipped before its slot is written, so no record is
        // stored without a node.
        if (!folderKey.isEmpty() && !inventory.loaderAddNode(folderKey, row.key, row.name, rec.IconKey, false))
            continue;
        inventory.loaderSetSlot(n, rec);
        maxKey = std::max(maxKey, n);
    }
}

namespace {
// The devices and folders below a folder that is already in the tree.
void LoadChildren(Inventory &inventory, const QString &key, int depth, int &maxKey)
{
    QList<LeafRow> leafs;
    if (SelectLeafsOf(key, leafs))
        FillDeviceList(inventory, key, leafs, maxKey);
    QList<NodeRow> children;
    if (!SelectNodesOf(key, children)) {
        ReloadAll = true;
        return;
    }
    for (const NodeRow &child : children) {
        // A folder row cannot carry the root's key, a device key or a number above MaxNodeId. Such
        // a row ends the reading of this folder and asks for a full reload.
        if (child.key == Inventory::RootKey || Inventory::IsDeviceKey(child.key)
            || Inventory::KeyNumber(child.key) > Inventory::MaxNodeId) {
            ReloadAll = true;
            return;
        }
        LoadSubtree(inventory, child.key, key, child.name, depth + 1, maxKey);
    }
}
}

void LoadSubtree(Inventory &inventory, const QString &key, const QString &parentKey, const QString &name, int depth,
                 int &maxKey)
{
    const bool isRoot = key == Inventory::RootKey;
    if (!inventory.loaderAddNode(isRoot ? QString() : parentKey, key, name, QStringLiteral("Closed"), true)) {
        ReloadAll = true;
        return;
    }
    maxKey = std::max(maxKey, Inventory::KeyNumber(key));
    LoadChildren(inventory, key, depth, maxKey);
}

// Replaces the whole tree. If the root row cannot be read, the inventory gets a fresh root and the
// result is false, so there is a root either way.
bool LoadTree(Inventory &inventory)
{
    inventory.clearForLoad();
    QString parent, name;
    if (!ReadNode(Inventory::RootKey, parent, name)) {
        inventory.loaderFinish();
        inventory.addFreshRoot();
        return false;
    }
    ReloadAll = false;
    int maxKey = 0;
    LoadSubtree(inventory, Inventory::RootKey, parent, name, 1, maxKey);
    inventory.loaderSetNextNodeId(maxKey + 1);
    inventory.loaderFinish();
    return true;
}

void RefreshNode(Inventory &inventory, const QString &key)
{
    // Taken before anything is cleared. A partial read sees only some of the keys, so the counter
    // may rise but not fall: with 50 before, a highest key of 12 keeps 50 and one of 60 gives 61.
    const int before = inventory.NextNodeId();
    int maxKey = 0;
    if (Inventory::IsDeviceKey(key)) {
        QList<LeafRow> rows;
        if (SelectLeaf(key, rows)) {
            FillDeviceList(inventory, QString(), rows, maxKey);
            // Its name too: another console may have renamed it.
            for (const LeafRow &row : std::as_const(rows))
                if (row.key == key)
                    inventory.loaderSetText(key, row.name);
        }
        inventory.loaderSetNextNodeId(std::max(before, maxKey + 1));
        return;
    }
    QString parent, name;
    // A folder whose row cannot be read leaves the tree untouched.
    if (!ReadNode(key, parent, name))
        return;
    ReloadAll = false;
    if (key == Inventory::RootKey) {
        inventory.clearForLoad();
        LoadSubtree(inventory, key, parent, name, 1, maxKey);
        if (ReloadAll) {
            LoadTree(inventory);
            return;
        }
        inventory.loaderSetNextNodeId(std::max(before, maxKey + 1));
        inventory.loaderFinish();
        return;
    }
    // The folder itself stays (a window may be showing it); its contents are
    // read again, each change signalled, and the other slots keep their
    // devices: the table stays whole.
    inventory.ClearDeviceSlots(key);
    for (const QString &child : inventory.childKeys(key))
        inventory.loaderRemoveNode(child);
    inventory.loaderSetText(key, name);
    inventory.loaderKeepSorted(key);
    LoadChildren(inventory, key, 1, maxKey);
    // LoadTree clears the half-read contents and sets the counter itself, so nothing more is done
    // here.
    if (ReloadAll) {
        LoadTree(inventory);
        return;
    }
    inventory.loaderSetNextNodeId(std::max(before, maxKey + 1));
}
}
