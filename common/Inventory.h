#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <QStringList>
#include "LargeTable.h"
#include "TextIndex.h"
#include <map>
#include <memory>
#include <vector>

// The console's inventory: the folder tree, the table of device slots and the
// key counter, with the editing operations every change goes through. No
// widget lives here: the main window shows the model and follows its signals.

struct DeviceRecord {
    QString NodeKey;
    QString IPAddress;
    QString Comment;
    QString Version;
    QString IconKey;
    QString MACAddress;
};

// The keys of the inventory's indexes: a MAC of six hex pairs, in either
// case, by its number (any other MAC by its upper-case text, as the same
// device may be typed in lower case); an address in the stored form
// (192.168.001.010) by its number, any other by its text.
TextIndexKey macIndexKey(const QString &mac);
TextIndexKey addressIndexKey(const QString &ip);
// The number of an address in the stored form, or none.
std::optional<quint64> paddedAddressNumber(const QString &ip);

// Where the inventory is stored when it is not the text file (the SQL tables).
// The editing operations call the matching write before they change anything
// in memory; a write that returns false leaves the tree and the table as they
// were. Each write reports its own failure to the user.
class InventoryStore {
public:
    virtual ~InventoryStore() = default;
    virtual bool SQLAddDevice(const QString &parentKey, const QString &key, const QString &name, const QString &ip,
                              const QString &mac, const QString &version, const QString &comment) = 0;
    virtual bool SQLAddFolder(const QString &parentKey, const QString &key, const QString &name) = 0;
    virtual bool SQLRenameNode(const QString &key, const QString &name) = 0;
    virtual bool SqlChangeParent(const QString &key, const QString &newParentKey) = 0;
    virtual bool SQLModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                                 const QString &version, const QString &comment) = 0;
    virtual bool SQLModifyDeviceIP(const QString &key, const QString &ip) = 0;
    virtual bool SQLModifyDeviceVersion(const QString &key, const QString &version) = 0;
    virtual bool SQLModifyDeviceComment(const QString &key, const QString &comment) = 0;
    virtual bool SQLDelLeaf(const QString &key) = 0;
    virtual bool SQLDelTree(const QString &key) = 0;
    // Opens the tables and rebuilds the tree from them (through the loader
    // calls of Inventory); false when the database could not be opened.
    virtual bool LoadDatabase(class Inventory &inventory) = 0;
    // Reads the folder's subtree from the tables again, so that every device
    // slot below it is complete (the device list export calls it first).
    virtual void ReadSubtree(class Inventory &inventory, const QString &key)
    {
        Q_UNUSED(inventory)
        Q_UNUSED(key)
    }
};

class Inventory : public QObject {
    Q_OBJECT
public:
    static constexpr int DeviceTableSize = 20000;
    static constexpr int MaxNodeId = 32767;
    static inline const QString RootKey = QStringLiteral("Root");
    static inline const QString FreshRootName = QStringLiteral("Orva Network");
    static inline const QString DatabaseHeader = QStringLiteral("ORVA DATABASE V2.0");

    explicit Inventory(QObject *parent = nullptr);
    ~Inventory() override;

    // The console's one inventory.
    static Inventory &instance();

    // ---- storage mode -------------------------------------------------
    // SQL mode is on while a store is installed (not owned); nullptr = text file.
    void setStore(InventoryStore *store) { m_store = store; }
    InventoryStore *store() const { return m_store; }
    bool sqlMode() const { return m_store != nullptr; }

    // ---- state --------------------------------------------------------
    // Slot n; an empty record for a number outside the table (a folder's
    // number, say) or a slot not written yet.
    const DeviceRecord &slot(int n) const
    {
        static const DeviceRecord none;
        return n >= 0 && size_t(n) < m_table.size() ? m_table[static_cast<size_t>(n)] : none;
    }
    // The key and the name of the device node that holds slot n, read in
    // place; empty when no node holds it.
    const QString &slotKey(int n) const
    {
        static const QString none;
        const Node *x = slotNode(n);
        return x ? x->key : none;
    }
    const QString &slotText(int n) const
    {
        static const QString none;
        const Node *x = slotNode(n);
        return x ? x->text : none;
    }
    int NextNodeId() const { return m_nextNodeId; }
    bool DatabaseModified() const { return m_modified; }
    bool DatabaseReadOnly() const { return m_readOnly; }
    void setDatabaseReadOnly(bool readOnly);
    // Load and Save menu items as the modified flag leaves them.
    bool loadMenuEnabled() const { return m_loadMenu; }
    bool saveMenuEnabled() const { return m_saveMenu; }
    // mnuExportSQL / mnuConvertV2 as the last load left them.
    bool sqlMenusEnabled() const { return m_sqlMenus; }
    // True after a load that stopped before the end of its file: saving over
    // that file then needs the user's consent.
    bool loadIncomplete() const { return !m_incompletePath.isEmpty(); }

    // ---- tree queries -------------------------------------------------
    static int KeyNumber(const QString &key);
    static bool IsDeviceKey(const QString &key);
    bool hasNode(const QString &key) const { return node(key) != nullptr; }
    QString nodeText(const QString &key) const;
    QString nodeImage(const QString &key) const;
    QString parentKey(const QString &key) const; // "" for the root or an unknown key
    QStringList childKeys(const QString &key) const;
    // The node's place among its parent's children (0 for the first), -1
    // for the root or an unknown key; found by halving, whatever the names
    // and however many siblings share the node's name.
    int childIndex(const QString &key) const;
    // The same, with the key of the sibling just before the node (empty for
    // the first) from the same halving.
    int childIndex(const QString &key, QString &before) const;
    int nodeCount() const { return int(m_folderNodes.size()) + m_deviceCount; }
    // Every key of the subtree in pre-order (the start node first).
    QStringList subtreeKeys(const QString &key) const;
    // The same walk, one key at a time, until visit returns false; false
    // when it was stopped so (or the key is unknown).
    bool walkSubtree(const QString &key, const std::function<bool(const QString &key)> &visit) const;
    // The same walk with what a view shows of each node, read in place (no
    // look-up by key); the references hold for the visit only.
    struct NodeView {
        const QString &key;
        const QString &text;
        const QString &image;
        const QString &parentKey; // "" for the root
        bool hasChildren;
    };
    void walkNodes(const QString &key, const std::function<void(const NodeView &node)> &visit) const;

    // ---- the editing operations (the only way the inventory changes) ---
    // The new device's key, or "" when nothing was added. A device new to the
    // network loses the archived set-up of its MAC; an imported one keeps it
    // and takes its MAC's icon whether or not it has an address.
    enum class AddKind { New, Imported };
    QString AddDevice(const QString &parentKey, const QString &name, const QString &ip, const QString &mac,
                      const QString &version, const QString &comment, AddKind kind = AddKind::New);
    // A mac equal to the stored one but for case leaves the stored text.
    bool ModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                      const QString &version, const QString &comment, bool forceName);
    bool ModifyDeviceComment(const QString &key, const QString &comment);
    bool ModifyDeviceVersion(const QString &key, const QString &version);
    bool ModifyDeviceIP(const QString &key, const QString &ip);
    // Asks for the name; the new folder's key, or "" when nothing was added.
    QString NewFolder(const QString &nodeKey);
    // The box that refuses a folder or device name longer than the store holds.
    static QString NameTooLongText();
    // The same without the question (imports that make folder paths).
    QString AddFolder(const QString &parentKey, const QString &name);
    bool DeleteNode(const QString &key);
    // Confirms, then deletes the tree's node (treePane) or the given list rows' devices.
    bool DeleteSelection(bool treePane, const QString &selectedTreeKey, const QStringList &selectedListKeys);
    void ClearDeviceSlots(const QString &key, int depth = 1);
    void DeleteArchivedSetup(const QString &mac);
    void RefreshDeviceIcons();
    int MarkDuplicateIPs();
    // Renaming and moving in the tree.
    bool RenameNode(const QString &key, const QString &text);
    bool MoveNode(const QString &key, const QString &newParentKey);
    void SortChildren(const QString &key);

    // The device holding this MAC, in any case (the first in tree order);
    // with skipKey, one other than that device.
    QString FindDeviceByMAC(const QString &mac, const QString &skipKey = QString()) const;
    QString FindFolderByName(const QString &name) const;

    // The one rule for every text stored in the inventory: ";" becomes ",",
    // each line break a blank, and a character the database file cannot hold "?".
    // keepLoneLf: the file's own rule for what a loader brought in (a lone LF
    // stays inside its line, where a blank could make two keys equal).
    static QString CleanText(const QString &text, bool keepLoneLf = false);
    // <ArchiveSetupFolder>/<MAC with "-">.txt, or "" unless mac is a 17-character MAC text.
    static QString ArchivedSetupPath(const QString &folder, const QString &mac);

    // ---- the database file ---------------------------------------------
    bool SaveDatabase(const QString &path);
    // firstRun: a missing file is not reported (first start on the machine).
    void LoadDatabase(const QString &path, bool firstRun = false);
    // 0 no file, 1 a file that is not a database, 2 a database; ProbeRefused
    // where a file is there but was not opened (a lease another program
    // holds on it, a FIFO), why saying so: never taken for a missing file.
    static constexpr int ProbeRefused = -1;
    static int ProbeDatabaseFile(const QString &path, QString *why = nullptr);
    // Eleven fields; false when the line holds more than ten ";".
    static bool SplitFields(const QString &line, QStringList &fields);
    void SetModified(bool flag);

    // ---- the device list export ----------------------------------------
    bool ExportDeviceList(const QString &path, const QString &mask, QChar separator, const QString &startKey);
    // The export's lines, without writing them.
    QStringList ExportNodeLines(const QString &key, const QString &mask, QChar separator) const;

    // ---- loaders (text file, SQL tables, version 1 import) --------------
    // Empties the tree and every slot's address; the counter goes to 0. Until
    // loaderFinish, added nodes are not sorted one by one and not signalled.
    void clearForLoad();
    // Adds a node under parentKey ("" for the root); false when the key is
    // taken, the parent is missing or not a folder, or a device key has no slot.
    bool loaderAddNode(const QString &parentKey, const QString &key, const QString &text, const QString &image,
                       bool sortedChildren);
    void loaderSetSlot(int n, const DeviceRecord &record);
    void loaderSetNextNodeId(int id);
    void loaderRemoveNode(const QString &key);
    void loaderSetText(const QString &key, const QString &text);
    // A folder read again in place keeps its children sorted from now on, as
    // a loaded one does; it must have no children when this is called.
    void loaderKeepSorted(const QString &key);
    void addFreshRoot(const QString &name = FreshRootName);
    // Sorts the children of every node that keeps them sorted; signals treeReset.
    void loaderFinish();

signals:
    // Just before a device's record, name or node changes (or the inventory
    // goes): what reads devices by slot takes the texts it needs now.
    void devicesAboutToChange();
    void treeReset();                              // after a load or a clear
    void nodeAdded(const QString &key);
    void nodeAboutToBeRemoved(const QString &key); // the whole subtree goes with it
    void nodeChanged(const QString &key);          // text or image or place
    // Device images re-marked: those of the slots named, or of any slot
    // when none is named.
    void imagesChanged(const QList<int> &which);
    void devicesChanged();                         // refill the device list and the target list
    void modifiedChanged(bool modified);
    void menusChanged();                           // Load/Save or SQL menu items

private:
    // A name as the children's alphabetical order reads it.
    struct PlacedName {
        QString text;
        std::unique_ptr<QString> sortKey;
    };
    struct Node {
        QString key;
        QString text;
        QString image;
        // The text folded for the alphabetical order of children; none for a
        // plain ASCII text (nearly all), which is compared as it stands.
        std::unique_ptr<QString> sortKey;
        Node *parent = nullptr;
        std::vector<Node *> children;
        quint64 order = 0;
        // When the node came among its siblings (added, moved in, or its
        // folder sorted): siblings of equal names stand in this order, and
        // in a folder that does not sort its children every sibling does,
        // so that halving finds a node whatever the names.
        quint64 place = 0;
        // A child of a folder that keeps its children sorted stays where it
        // stands when renamed, until the folder is sorted again: the name
        // it stands by meanwhile.
        std::unique_ptr<PlacedName> placedAs;
        Node *macPrev = nullptr, *macNext = nullptr; // device nodes with the same MAC, in the order added
        int slot = -1; // device nodes only
        bool sorted = false;
        bool outOfOrder = false; // during a load: a child came in before a sibling it sorts after
    };
    struct MacGroup {
        Node *head = nullptr, *tail = nullptr;
    };
    struct IpGroup {
        int head = -1;
        int count = 0;
    };

    Node *node(const QString &key) const;
    Node *slotNode(int n) const { return n >= 0 && size_t(n) < m_slotNode.size() ? m_slotNode[size_t(n)] : nullptr; }
    // The tables by slot reach slot n (made empty), ahead of a write to it.
    void makeSlot(int n);
    Node *folderFor(const QString &key) const;
    Node *newNode();
    void releaseNode(Node *n);
    static void unlinkNode(Node *n);
    // slot: a device's, the number of its key; -1 for a folder.
    Node *createNode(Node *parent, QString key, int slot, QString text, const QString &image,
                     bool sorted);
    // Whether a node keyed so may be added under parent (nullptr: as the root).
    bool canAdd(const Node *parent, const QString &key, int slot) const;
    void insertChild(Node *parent, Node *child);
    void detachChild(Node *child);
    void removeSubtree(Node *n);
    void writeSlot(int n, const DeviceRecord &rec);
    void indexSlot(int n, bool add);
    void indexMac(Node *node, bool add);
    void remarkAddresses(const QStringList &ips);
    QString baseIcon(int n);
    void commonTail();
    bool refuseFull(bool device);
    static bool lessText(const Node *a, const Node *b);
    // The order of a folder's children: by name, equal names by place;
    // placedBefore reads the names they stand by (a renamed child's old one).
    static bool before(const Node *a, const Node *b);
    static bool placedBefore(const Node *a, const Node *b);
    // Where n stands among its parent's children.
    size_t childPosition(const Node *n) const;
    static QString sortKeyOf(const QString &text); // case and accents folded away
    void setText(Node *n, QString text);

    // The tables by slot go as far as the highest slot written so far: a
    // site of a few thousand devices makes no records for the rest. Their
    // room is reserved whole, so that they never move.
    std::vector<DeviceRecord, vesk::largetable::Allocator<DeviceRecord>> m_table;
    std::vector<QString> m_baseIcon; // icon key of each slot's MAC, cached
    std::vector<Node *> m_slotNode;   // the device node that owns each slot
    QHash<QString, Node *> m_folderNodes; // folders and the root; a device node is found through its slot
    int m_deviceCount = 0;
    std::map<quint64, Node *> m_folders;                 // folders and the root, in the order added
    TextIndex<MacGroup, macIndexKey> m_macIndex;         // device nodes by their slot's MAC
    TextIndex<IpGroup, addressIndexKey> m_ipSlots;       // slots in use by address, linked through m_ipNext
    std::vector<int> m_ipNext, m_ipPrev;
    // Nodes are made a block at a time, as a load makes thousands, and are
    // kept for reuse until the inventory goes.
    // The first blocks, enough for every key a file may hold, lie side by
    // side in room mapped whole, so that a load can ask for them to be backed
    // by large pages; blocks past it come from the heap.
    static constexpr size_t kNodeBlock = 256;
    static constexpr size_t kRoomBlocks = (size_t(MaxNodeId) + kNodeBlock) / kNodeBlock;
    struct BlockRelease {
        bool inRoom = false;
        void operator()(Node *block) const;
    };
    vesk::largetable::Region m_nodeRoom{kRoomBlocks * kNodeBlock * sizeof(Node)};
    std::vector<std::unique_ptr<Node[], BlockRelease>> m_blocks;
    size_t m_blocksInUse = 0; // the blocks nodes are handed out of, the last one partly
    size_t m_blockUsed = 0;   // in the last block in use
    std::vector<Node *> m_spare;
    Node *m_root = nullptr;
    quint64 m_orderCounter = 0;
    quint64 m_placeCounter = 0;
    int m_nextNodeId = 0;
    bool m_modified = false;
    bool m_readOnly = false;
    bool m_loadMenu = false;
    bool m_saveMenu = false;
    bool m_sqlMenus = false;
    bool m_bulkLoad = false; // between clearForLoad and loaderFinish
    QString m_incompletePath;
    InventoryStore *m_store = nullptr;
};
