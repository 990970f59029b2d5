/*
 * Keeps a tree of folders and devices in memory, with a table of device records that runs beside
 * it, and one index by address and one by MAC. A load runs from clearForLoad through the loader
 * calls to loaderFinish, which sorts what arrived out of order. An edit cleans its text, asks the
 * SQL store first if there is one, and changes tree, table and indexes once the store agrees; then
 * it sends signals and marks the icons of devices that share an address. writeSlot and indexSlot
 * keep the indexes in step with the records.
 */
#include "Inventory.h"
#include "Prompt.h"
#include "Settings.h"
#include "SharedFile.h"
#include "TextCodec.h"
#include "mOrvaDevice.h"
#include "mSQL.h"
#include "mTranslate.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <type_traits>

namespace {
const QString kNoIpIcon = QStringLiteral("OV7_NO_IP");
const QString kClosed = QStringLiteral("Closed");
const QString kDupSuffix = QStringLiteral("_IP");
} // namespace

// The full size is reserved here, so the later resizes in makeSlot stay within the capacity and do
// not move the entries.
Inventory::Inventory(QObject *parent) : QObject(parent)
{
    m_table.reserve(DeviceTableSize);
    m_baseIcon.reserve(DeviceTableSize);
    m_slotNode.reserve(DeviceTableSize);
    m_ipNext.reserve(DeviceTableSize);
    m_ipPrev.reserve(DeviceTableSize);
}

// The five tables grow together, so the size of m_table speaks for them all. Slot 300 gives (300 /
// 256 + 1) * 256 = 512 entries, cut to DeviceTableSize where that is smaller. New entries have no
// node, and -1 for both neighbours in the address lists.
void Inventory::makeSlot(int n)
{
    Q_ASSERT(n >= 0 && n < DeviceTableSize);
    if (size_t(n) < m_table.size())
        return;
    // A load writes thousands of slots one after the other: the tables
    // grow some hundred slots at a time.
    constexpr size_t kStep = 256;
    const size_t size = std::min((size_t(n) / kStep + 1) * kStep, size_t(DeviceTableSize));
    m_table.resize(size);
    m_baseIcon.resize(size);
    m_slotNode.resize(size, nullptr);
    m_ipNext.resize(size, -1);
    m_ipPrev.resize(size, -1);
}

// The signal leaves from the destructor's body, while the members still exist for a directly
// connected listener to read.
Inventory::~Inventory() { emit devicesAboutToChange(); }

// Takes a released node first, then the next one of the current block, then a new block.
// m_blocksInUse counts the blocks the present tree draws on and m_blockUsed the nodes taken from
// the last of them; m_blocks may hold more, kept from a larger load. Nodes do not move, so
// pointers to them stay good until they are released or a load starts.
Inventory::Node *Inventory::newNode()
{
    if (!m_spare.empty()) {
        Node *n = m_spare.back();
        m_spare.pop_back();
        return n;
    }
    if (m_blocksInUse == 0 || m_blockUsed == kNodeBlock) {
        if (m_blocksInUse == m_blocks.size()) {
            // Room for the entry is made before the block exists: emplace_back then has nothing
            // left to allocate, and a failed allocation cannot lose a block that has no owner yet.
            m_blocks.reserve(m_blocks.size() + 1);
            const size_t b = m_blocks.size();
            if (b < kRoomBlocks && m_nodeRoom.data()) {
                // The first kRoomBlocks blocks are built in place inside m_nodeRoom, later ones on
                // the heap. The flag given to BlockRelease records which, since the two are freed
                // differently.
                Node *block = static_cast<Node *>(m_nodeRoom.data()) + b * kNodeBlock;
                std::uninitialized_value_construct_n(block, kNodeBlock);
                m_blocks.emplace_back(block, BlockRelease{true});
            } else {
                m_blocks.emplace_back(new Node[kNodeBlock](), BlockRelease{false});
            }
        }
        ++m_blocksInUse;
        m_blockUsed = 0;
    }
    Node *n = &m_blocks[m_blocksInUse - 1][m_blockUsed++];
    unlinkNode(n); // it may have held a node of an earlier load
    return n;
}

void Inventory::BlockRelease::operator()(Node *block) const
{
    if (inRoom)
        std::destroy_n(block, kNodeBlock); // the room goes with the inventory
    else
        delete[] block;
}

// Leaves key, texts and image as they are: createNode overwrites them, and loaderFinish empties
// those of unused nodes. The cleared parent and slot matter to createNode, whose setText must find
// neither a folder to keep in order nor a device to announce.
void Inventory::unlinkNode(Node *n)
{
    n->children.clear();
    n->parent = nullptr;
    n->placedAs.reset();
    n->outOfOrder = false;
    n->slot = -1;
    n->macPrev = n->macNext = nullptr;
}

void Inventory::releaseNode(Node *n)
{
    unlinkNode(n);
    m_spare.push_back(n);
}

Inventory &Inventory::instance()
{
    static Inventory inventory;
    return inventory;
}

void Inventory::setDatabaseReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    // In SQL mode the save entry is left alone, as SetModified keeps it off there.
    if (!sqlMode())
        m_saveMenu = m_modified && !m_readOnly;
    emit menusChanged();
}

// ---- keys and tree queries ----------------------------------------------

int Inventory::KeyNumber(const QString &key)
{
    return mOrvaDevice::KeyNumber(key);
}

bool Inventory::IsDeviceKey(const QString &key)
{
    return mOrvaDevice::IsDeviceKey(key);
}

// Folders are found by their key in a hash, devices by the number in their key, which is their
// slot. The stored key is compared as well, so another text that yields the same number does not
// find the device.
Inventory::Node *Inventory::node(const QString &key) const
{
    if (!IsDeviceKey(key))
        return m_folderNodes.value(key, nullptr);
    const int n = KeyNumber(key);
    Node *d = slotNode(n);
    return d && d->key == key ? d : nullptr;
}

QString Inventory::nodeText(const QString &key) const
{
    const Node *n = node(key);
    return n ? n->text : QString();
}

QString Inventory::nodeImage(const QString &key) const
{
    const Node *n = node(key);
    return n ? n->image : QString();
}

QString Inventory::parentKey(const QString &key) const
{
    const Node *n = node(key);
    return n && n->parent ? n->parent->key : QString();
}

QStringList Inventory::childKeys(const QString &key) const
{
    QStringList out;
    if (const Node *n = node(key))
        for (const Node *c : n->children)
            out << c->key;
    return out;
}

int Inventory::childIndex(const QString &key) const
{
    const Node *n = node(key);
    return n && n->parent ? int(childPosition(n)) : -1;
}

int Inventory::childIndex(const QString &key, QString &before) const
{
    // An empty text stands for both "first child" and "no such child"; the returned index, 0 or
    // -1, tells them apart.
    before.clear();
    const Node *n = node(key);
    if (!n || !n->parent)
        return -1;
    const size_t at = childPosition(n);
    if (at > 0)
        before = n->parent->children[at - 1]->key;
    return int(at);
}

size_t Inventory::childPosition(const Node *n) const
{
    // The node must have a parent. Both searches are binary and need the children in exactly the
    // order searched by; since no two siblings share a place, equal names still lead to one
    // position.
    const std::vector<Node *> &kids = n->parent->children;
    // A folder that keeps its children sorted holds them by the names they
    // stand by, equal names by place; any other holds them by place (a load
    // adds them in the file's order and sorts only at its end).
    const auto it = n->parent->sorted && !m_bulkLoad
                         ? std::lower_bound(kids.begin(), kids.end(), n, placedBefore)
                         : std::lower_bound(kids.begin(), kids.end(), n,
                                            [](const Node *a, const Node *b) { return a->place < b->place; });
    if (it != kids.end() && *it == n)
        return size_t(it - kids.begin());
    // Not reached while the orders above hold; a walk rather than a wrong answer.
    Q_ASSERT_X(false, "Inventory::childPosition", "a folder's children out of their order");
    return size_t(std::find(kids.begin(), kids.end(), n) - kids.begin());
}

// A visit that returns bool stops the walk when it returns false; the walk
// then returns false.
template<typename F> static bool walkPreOrder(auto *start, F &&visit)
{
    // Explicit stack: a folder may hold thousands of nodes, and the depth of
    // the walk must follow the depth of the folders only.
    std::vector<decltype(start)> stack{start};
    while (!stack.empty()) {
        auto *n = stack.back();
        stack.pop_back();
        // The visitor's return type picks the branch at compile time, so a visitor that returns
        // nothing needs no dummy true.
        if constexpr (std::is_same_v<decltype(visit(n)), bool>) {
            if (!visit(n))
                return false;
        } else {
            visit(n);
        }
        // Pushed last to first, so the first child is popped next: with children A and B, A and
        // everything below it come before B. The children are read after the visit, so a visitor
        // must not release the node it is given.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.push_back(*it);
    }
    return true;
}

QStringList Inventory::subtreeKeys(const QString &key) const
{
    QStringList out;
    if (Node *n = node(key))
        walkPreOrder(n, [&](Node *x) { out << x->key; });
    return out;
}

bool Inventory::walkSubtree(const QString &key, const std::function<bool(const QString &key)> &visit) const
{
    const Node *n = node(key);
    // False has two meanings here: the key is unknown, or the visitor stopped the walk.
    return n && walkPreOrder(n, [&](const Node *x) { return visit(x->key); });
}

void Inventory::walkNodes(const QString &key, const std::function<void(const NodeView &node)> &visit) const
{
    // With a named string for the root's missing parent, both arms of the conditional below are
    // existing strings and no temporary is made per node.
    static const QString none;
    if (const Node *n = node(key))
        walkPreOrder(n, [&](const Node *x) {
            visit({x->key, x->text, x->image, x->parent ? x->parent->key : none, !x->children.empty()});
        });
}

// ---- node and slot bookkeeping ------------------------------------------

namespace {
// Two ASCII texts in the order QString::compare gives them without case: the
// same folding (A-Z to a-z), without its Unicode tables, for the load's
// check of every child against its older sibling. Negative, 0 or positive.
int compareAsciiFolded(const QString &a, const QString &b)
{
    const QChar *pa = a.constData(), *pb = b.constData();
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = pa[i].unicode(), y = pb[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one name is the beginning of the other the shorter sorts first: "Port" before "Port1".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Two names in the children's alphabetical order, each with its folded form
// (none for plain ASCII). Negative, 0 or positive.
int compareNames(const QString &a, const QString *foldedA, const QString &b, const QString *foldedB)
{
    // Plain ASCII names (nearly all) compare without a folded copy.
    if (!foldedA && !foldedB)
        return compareAsciiFolded(a, b);
    // Here at least one name has a folded form. Lower case is enough for the other, as plain ASCII
    // has no accents to drop: "Étage" is folded to "etage" and "Etage" is lowered to "etage", so
    // the two compare equal.
    const QString ka = foldedA ? *foldedA : a.toLower();
    const QString kb = foldedB ? *foldedB : b.toLower();
    return QString::compare(ka, kb);
}

// The MAC upper case; the usual MAC, stored upper case already, is shared as it stands.
QString upperMac(const QString &mac)
{
    for (QChar c : mac)
        if (c.unicode() >= 0x80 || (c.unicode() >= u'a' && c.unicode() <= u'z'))
            return mac.toUpper();
    return mac;
}

unsigned hexDigit(char16_t c)
{
    // A character below "0" wraps to a large unsigned number, so one comparison checks both ends
    // of the range. The result 16 means "not a digit".
    if (unsigned(c - u'0') < 10)
        return c - u'0';
    c |= 0x20; // a-f and A-F alike
    return unsigned(c - u'a') < 6 ? c - u'a' + 10 : 16;
}

// 00:5E:71:0A:1B:2C in either case, as a number.
std::optional<quint64> macNumber(const QString &mac)
{
    // Six pairs and five colons make 17 characters. No colon is looked for after the sixth pair,
    // where the text ends.
    if (mac.size() != 17)
        return std::nullopt;
    const auto *p = reinterpret_cast<const char16_t *>(mac.constData());
    quint64 n = 0;
    for (int pair = 0; pair < 6; ++pair, p += 3) {
        const unsigned hi = hexDigit(p[0]), lo = hexDigit(p[1]);
        if (hi > 15 || lo > 15 || (pair < 5 && p[2] != u':'))
            return std::nullopt;
        // Each pair shifts the number up by one byte, so 00:5E:71:0A:1B:2C becomes 0x005E710A1B2C,
        // which fits in 48 bits.
        n = n << 8 | hi << 4 | lo;
    }
    return n;
}
}

TextIndexKey macIndexKey(const QString &mac)
{
    // A MAC in the usual form is keyed by its number alone, so upper and lower case give the same
    // key. Other text is keyed by its upper case form, which also ignores case.
    if (const auto n = macNumber(mac))
        return {n, {}};
    // Upper case may make the usual form of a text that is not (a ligature of two letters, say).
    const QString upper = upperMac(mac);
    return {macNumber(upper), upper};
}

std::optional<quint64> paddedAddressNumber(const QString &ip)
{
    if (ip.size() != 15)
        return std::nullopt;
    const auto *p = reinterpret_cast<const char16_t *>(ip.constData());
    quint64 n = 0;
    for (int part = 0; part < 4; ++part, p += 4) {
        const unsigned a = p[0] - u'0', b = p[1] - u'0', c = p[2] - u'0';
        if (a > 9 || b > 9 || c > 9 || (part < 3 && p[3] != u'.'))
            return std::nullopt;
        n = n * 1000 + a * 100 + b * 10 + c;
    }
    return n;
}

TextIndexKey addressIndexKey(const QString &ip)
{
    if (const auto n = paddedAddressNumber(ip))
        return {n, {}};
    return {std::nullopt, ip};
}

// Equal names are not "less", so a child that repeats the name before it does not mark its folder
// as out of order during a load.
bool Inventory::lessText(const Node *a, const Node *b)
{
    return compareNames(a->text, a->sortKey.get(), b->text, b->sortKey.get()) < 0;
}

// Orders by the present names, with the place to separate equal ones. That leaves no ties, so
// std::sort, which is not stable, still gives one definite result.
bool Inventory::before(const Node *a, const Node *b)
{
    const int c = compareNames(a->text, a->sortKey.get(), b->text, b->sortKey.get());
    return c != 0 ? c < 0 : a->place < b->place;
}

// The order the children of a sorted folder really stand in between two sorts: a renamed child
// counts under the name in placedAs. Searching such a folder by the present names could miss a
// child.
bool Inventory::placedBefore(const Node *a, const Node *b)
{
    const PlacedName *pa = a->placedAs.get(), *pb = b->placedAs.get();
    const int c = compareNames(pa ? pa->text : a->text, pa ? pa->sortKey.get() : a->sortKey.get(),
                               pb ? pb->text : b->text, pb ? pb->sortKey.get() : b->sortKey.get());
    return c != 0 ? c < 0 : a->place < b->place;
}

// Alphabetical as people read it: case and accents do not separate names
// (Etage, étage and Étage sort together, before Printer).
QString Inventory::sortKeyOf(const QString &text)
{
    // The decomposition splits "É" into "E" and a combining accent; the loop drops the accent and
    // the case folding makes it "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (!c.isMark())
            out += c;
    return out.toCaseFolded();
}

void Inventory::setText(Node *n, QString text)
{
    // Announced before the text changes. createNode sets the text before it sets the slot, so a
    // new device sends nothing from here.
    if (n->slot >= 0)
        emit devicesAboutToChange();
    if (m_bulkLoad && n->parent && n->parent->sorted) {
        n->parent->outOfOrder = true; // its place among its siblings may change
    } else if (n->parent && n->parent->sorted && !n->placedAs) {
        // It stays where it stands, by the name it had, until its folder sorts.
        n->placedAs = std::make_unique<PlacedName>(PlacedName{n->text, std::move(n->sortKey)});
    }
    // No sort key means plain ASCII, which compareNames relies on to take its quick path. The key
    // must therefore be renewed or dropped with every change of the text.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    n->sortKey = ascii ? nullptr : std::make_unique<QString>(sortKeyOf(text));
    n->text = std::move(text);
    // For example, "Alpha" renamed to "Zulu" still stands by "Alpha", and a further rename to
    // "Beta" keeps "Alpha" as well; renamed back to "Alpha", it needs no second name.
    if (n->placedAs && n->placedAs->text == n->text)
        n->placedAs.reset(); // its old name again: it stands by it
}

// A slot of 0 or more makes a device, -1 a folder. Nothing is checked here: callers make sure
// first that the key or slot is free and the parent is a folder, otherwise an existing entry would
// be overwritten. Without a parent the node becomes the root.
Inventory::Node *Inventory::createNode(Node *parent, QString key, int slot, QString text,
                                       const QString &image, bool sorted)
{
    Node *n = newNode();
    n->key = std::move(key);
    setText(n, std::move(text));
    n->image = image;
    n->sorted = sorted;
    // The order of creation stays with the node for life, unlike its place, which changes with a
    // move or a sort. The MAC groups are kept by it.
    n->order = ++m_orderCounter;
    if (slot >= 0) {
        n->slot = slot;
        makeSlot(slot);
        m_slotNode[size_t(slot)] = n;
        ++m_deviceCount;
        // Files the node under the MAC its record holds at this moment. If the record is written
        // later with another MAC, writeSlot moves the node to the right group.
        indexMac(n, true);
    } else {
        m_folderNodes.insert(n->key, n);
        m_folders.emplace(n->order, n);
    }
    if (parent)
        insertChild(parent, n);
    else
        m_root = n;
    return n;
}

void Inventory::insertChild(Node *parent, Node *child)
{
    child->parent = parent;
    child->placedAs.reset();
    // The place must be new before the search below: upper_bound compares by it among equal names.
    child->place = ++m_placeCounter; // the newest: after every sibling of its name
    auto &kids = parent->children;
    if (parent->sorted && !m_bulkLoad) {
        kids.insert(std::upper_bound(kids.begin(), kids.end(), child, placedBefore), child);
        return;
    }
    // A load sorts once at its end, and only the folders whose children came
    // out of order: a file this program wrote is in order already, a
    // hand-edited or imported one may not be.
    if (parent->sorted && !kids.empty() && lessText(child, kids.back()))
        parent->outOfOrder = true;
    // The new place is higher than that of every sibling, so appending keeps the children in order
    // of place, which childPosition depends on.
    kids.push_back(child);
}

void Inventory::detachChild(Node *child)
{
    if (!child->parent)
        return;
    auto &kids = child->parent->children;
    // The position must be found before parent and placedAs are reset, because childPosition reads
    // both.
    kids.erase(kids.begin() + std::ptrdiff_t(childPosition(child)));
    child->parent = nullptr;
    child->placedAs.reset();
}

void Inventory::removeSubtree(Node *top)
{
    emit devicesAboutToChange();
    detachChild(top);
    std::vector<Node *> all;
    walkPreOrder(top, [&](Node *x) { all.push_back(x); });
    // The nodes are gathered first because releaseNode clears the child lists the walk follows.
    // The MAC entry goes before the release as well, since indexMac needs the node's slot. The
    // records stay in the table; DeleteNode has emptied their addresses and MACs by then.
    for (Node *n : all) {
        if (n->slot >= 0) {
            indexMac(n, false);
            m_slotNode[size_t(n->slot)] = nullptr;
            --m_deviceCount;
        } else {
            m_folderNodes.remove(n->key);
            m_folders.erase(n->order);
        }
        if (n == m_root)
            m_root = nullptr;
        releaseNode(n);
    }
}

// Slots with the same address form a list linked by slot numbers, with -1 at both ends and the
// newest at the head. Adding 4 and then 9 gives head 9, next of 9 is 4, previous of 4 is 9, count
// 2. Removal looks the group up by the address in the record, so it must run before the record
// changes, and adding after.
void Inventory::indexSlot(int n, bool add)
{
    const DeviceRecord &rec = m_table[size_t(n)];
    if (!rec.IPAddress.isEmpty()) {
        if (add) {
            IpGroup &g = m_ipSlots[rec.IPAddress];
            m_ipNext[size_t(n)] = g.head;
            m_ipPrev[size_t(n)] = -1;
            if (g.head >= 0)
                m_ipPrev[size_t(g.head)] = n;
            g.head = n;
            ++g.count;
        } else if (IpGroup *it = m_ipSlots.find(rec.IPAddress)) {
            const int prev = m_ipPrev[size_t(n)], next = m_ipNext[size_t(n)];
            if (prev >= 0)
                m_ipNext[size_t(prev)] = next;
            else
                it->head = next;
            if (next >= 0)
                m_ipPrev[size_t(next)] = prev;
            m_ipNext[size_t(n)] = m_ipPrev[size_t(n)] = -1;
            // A group goes with its last member, so a group that is found has at least one slot.
            if (--it->count == 0)
                m_ipSlots.remove(rec.IPAddress);
        }
    }
    // A slot may be written before its node exists; createNode then files the MAC.
    if (Node *node = m_slotNode[size_t(n)])
        indexMac(node, add);
}

void Inventory::indexMac(Node *node, bool add)
{
    const QString &mac = m_table[size_t(node->slot)].MACAddress;
    if (add) {
        MacGroup &g = m_macIndex[mac];
        Node *after = g.tail; // the usual case: the newest node goes last
        // A device whose MAC was edited may be older than the group's last node. With orders 3 and
        // 8 in the group, a node of order 5 steps back over 8 and is linked after 3, so the head
        // remains the oldest device.
        while (after && after->order > node->order)
            after = after->macPrev;
        node->macPrev = after;
        node->macNext = after ? after->macNext : g.head;
        if (node->macNext)
            node->macNext->macPrev = node;
        else
            g.tail = node;
        if (after)
            after->macNext = node;
        else
            g.head = node;
        return;
    }
    MacGroup *it = m_macIndex.find(mac);
    if (!it)
        return;
    // A node without a predecessor is normally the head. The comparison leaves the group untouched
    // if this node is not linked in it.
    if (node->macPrev)
        node->macPrev->macNext = node->macNext;
    else if (it->head == node)
        it->head = node->macNext;
    if (node->macNext)
        node->macNext->macPrev = node->macPrev;
    else if (it->tail == node)
        it->tail = node->macPrev;
    node->macPrev = node->macNext = nullptr;
    if (!it->head)
        m_macIndex.remove(mac);
}

// The way to change an address or a MAC: the slot leaves the indexes under its old values, takes
// the record, and enters under the new ones. In another order the removal would search the wrong
// groups. A record whose address and MAC are both unchanged skips the indexes.
void Inventory::writeSlot(int n, const DeviceRecord &rec)
{
    emit devicesAboutToChange();
    makeSlot(n);
    DeviceRecord &cur = m_table[size_t(n)];
    const bool indexed = cur.IPAddress != rec.IPAddress || cur.MACAddress != rec.MACAddress;
    if (indexed)
        indexSlot(n, false);
    // The cached icon is worked out from the MAC alone, so only a new MAC makes it stale.
    if (cur.MACAddress != rec.MACAddress)
        m_baseIcon[size_t(n)].clear();
    cur = rec;
    if (indexed)
        indexSlot(n, true);
}

QString Inventory::baseIcon(int n)
{
    // An empty entry means "not worked out yet". The slot must lie within the tables, as no check
    // is made here.
    QString &icon = m_baseIcon[size_t(n)];
    if (icon.isEmpty())
        icon = mOrvaDevice::GetIconKey(m_table[size_t(n)].MACAddress);
    return icon;
}

// ---- loaders --------------------------------------------------------------

void Inventory::clearForLoad()
{
    emit devicesAboutToChange();
    // Every node is free again, the tree's and the spare ones: the load
    // takes them from the first block on, in the order the last load made
    // them, and so walks their memory straight through.
    m_spare.clear();
    // The blocks stay allocated for reuse. The spare list had to be emptied along with these
    // counters: its pointers lie in the same blocks, and a node could otherwise be handed out
    // twice.
    m_blocksInUse = 0;
    m_blockUsed = 0;
    m_folderNodes.clear();
    m_deviceCount = 0;
    m_folders.clear();
    m_macIndex.clear();
    m_ipSlots.clear();
    std::fill(m_ipNext.begin(), m_ipNext.end(), -1);
    std::fill(m_ipPrev.begin(), m_ipPrev.end(), -1);
    std::fill(m_slotNode.begin(), m_slotNode.end(), nullptr);
    // The address index is empty now, so the records must hold no address either. If an old one
    // stayed and the load brought the same address for that slot, writeSlot would see no change
    // and leave it out of the index.
    for (DeviceRecord &rec : m_table)
        rec.IPAddress.clear();
    m_root = nullptr;
    m_nextNodeId = 0;
    m_bulkLoad = true;
    emit treeReset();
}

bool Inventory::loaderAddNode(const QString &parentKey, const QString &key, const QString &text,
                              const QString &image, bool sortedChildren)
{
    // A parent must be added before its children: a parent key that is not found refuses the node.
    // During a load no signal is sent per node, as loaderFinish announces the whole tree.
    Node *parent = parentKey.isEmpty() ? nullptr : node(parentKey);
    const int slot = IsDeviceKey(key) ? KeyNumber(key) : -1;
    if ((!parentKey.isEmpty() && !parent) || !canAdd(parent, key, slot))
        return false;
    createNode(parent, key, slot, text, image, sortedChildren);
    if (!m_bulkLoad)
        emit nodeAdded(key);
    return true;
}

bool Inventory::canAdd(const Node *parent, const QString &key, int slot) const
{
    // Every way in keeps the inventory's size: keys 1..MaxNodeId and the root.
    if (key.isEmpty() || nodeCount() > MaxNodeId)
        return false;
    // A device cannot have children, and a node without a parent is accepted just once, as the
    // root with RootKey.
    if (parent ? parent->slot >= 0 : (m_root || key != RootKey))
        return false;
    if (slot < 0)
        return !m_folderNodes.contains(key);
    return slot < DeviceTableSize && !slotNode(slot);
}

void Inventory::loaderSetSlot(int n, const DeviceRecord &record)
{
    if (n < 0 || n >= DeviceTableSize)
        return;
    writeSlot(n, record);
}

void Inventory::loaderSetNextNodeId(int id)
{
    // Values beyond the range are pulled to its ends. At the upper end refuseFull turns new
    // folders away, as no id is left.
    m_nextNodeId = std::clamp(id, 0, MaxNodeId + 1);
}

void Inventory::loaderRemoveNode(const QString &key)
{
    Node *n = node(key);
    if (!n)
        return;
    // Sent while the node is still in the tree, so a listener can look up its text, parent and
    // children.
    emit nodeAboutToBeRemoved(key);
    removeSubtree(n);
}

void Inventory::loaderSetText(const QString &key, const QString &text)
{
    if (Node *n = node(key)) {
        setText(n, text);
        emit nodeChanged(key);
    }
}

void Inventory::loaderKeepSorted(const QString &key)
{
    // Only an empty folder may be switched: children already there stand by place, and the search
    // by name in childPosition would fail on them.
    if (Node *n = node(key); n && n->slot < 0 && n->children.empty())
        n->sorted = true;
}

void Inventory::addFreshRoot(const QString &name)
{
    if (m_root)
        return;
    createNode(nullptr, RootKey, -1, name, kClosed, true);
    emit nodeAdded(RootKey);
}

void Inventory::loaderFinish()
{
    // The nodes this load left unused let go of the texts of the last.
    for (size_t b = m_blocksInUse == 0 ? 0 : m_blocksInUse - 1; b < m_blocks.size(); ++b)
        for (size_t i = b + 1 == m_blocksInUse ? m_blockUsed : 0; i < kNodeBlock; ++i) {
            // With 2 blocks in use and 10 nodes taken from the second, this starts at index 10 of
            // that block and then covers the later blocks in full.
            Node &n = m_blocks[b][i];
            n.key = n.text = n.image = QString();
        }
    for (Node *n : std::as_const(m_folderNodes)) {
        if (n->outOfOrder)
            std::sort(n->children.begin(), n->children.end(), before); // equal names in the file's order
        n->outOfOrder = false;
    }
    // The flag falls after the sorting, because from here on sorted folders are searched by name.
    // The signal comes last, so listeners read the final order.
    m_bulkLoad = false;
    emit treeReset();
}

// ---- the one text rule ----------------------------------------------------

QString Inventory::CleanText(const QString &text, bool keepLoneLf)
{
    bool clean = true;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Text with none of these characters is returned as it stands. Characters above 0x7e need
        // the round trip through the file's encoding at the end, even if nothing else is replaced.
        if (u == ';' || u == '\r' || (u == '\n' && !keepLoneLf) || u > 0x7e) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(';')) {
            out += QLatin1Char(',');
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1Char(' ');
            // A line end of two characters becomes one space, also when lone line feeds are kept:
            // "a;b", CR, LF, "c" gives "a,b c".
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n') && !keepLoneLf) {
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    // What the file cannot hold becomes "?" now, as the file would store it.
    return vesk::codec::fromAnsi(vesk::codec::toAnsi(out));
}

QString Inventory::ArchivedSetupPath(const QString &folder, const QString &mac)
{
    // The file name is the MAC with dashes, in the case it came in: 00:5E:71:0A:1B:2C gives
    // 00-5E-71-0A-1B-2C.txt. Without a folder, or with a text in another form, the path is empty
    // and DeleteArchivedSetup does nothing.
    static const QRegularExpression macText(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (folder.isEmpty() || !macText.match(mac).hasMatch())
        return {};
    QString name = mac;
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QDir(folder).filePath(name + QStringLiteral(".txt"));
}

// ---- editing operations -----------------------------------------------------

void Inventory::commonTail()
{
    emit devicesChanged();
    SetModified(true);
}

bool Inventory::refuseFull(bool device)
{
    // Devices and folders draw their ids from one counter, and a deletion does not give an id
    // back, so the inventory can be full with fewer nodes than ids. Callers test their silent
    // conditions first, since this one shows a message.
    const bool full = device ? m_nextNodeId >= DeviceTableSize : m_nextNodeId >= MaxNodeId;
    if (full)
        vesk::prompt::msgBox(mTranslate::GetMessage(QStringLiteral("INVENTORY_FULL")), vesk::prompt::Buttons::Ok,
                             vesk::prompt::Icon::Critical);
    return full;
}

// A device stands for the folder it lies in, so adding to or moving onto a device puts the node
// beside it. Null if the key is unknown.
Inventory::Node *Inventory::folderFor(const QString &key) const
{
    Node *n = node(key);
    if (n && n->slot >= 0)
        n = n->parent;
    return n && n->slot < 0 ? n : nullptr;
}

QString Inventory::AddDevice(const QString &parentKey, const QString &name, const QString &ip, const QString &mac,
                             const QString &version, const QString &comment, AddKind kind)
{
    Node *parent = folderFor(parentKey);
    if (!parent || refuseFull(true))
        return {};
    const int n = m_nextNodeId;
    const QString key = QStringLiteral("L%1").arg(n);
    if (slotNode(n))
        return {};
    DeviceRecord rec;
    rec.NodeKey = key;
    rec.IPAddress = CleanText(ip);
    rec.MACAddress = CleanText(mac);
    rec.Version = CleanText(version);
    rec.Comment = CleanText(comment);
    // A new device without an address gets the special icon. It keeps it through the marking
    // passes, which skip slots without an address.
    rec.IconKey = rec.IPAddress.isEmpty() && kind == AddKind::New ? kNoIpIcon
                                                                  : mOrvaDevice::GetIconKey(rec.MACAddress);
    const QString text = CleanText(name);
    // The store is asked before anything changes in memory, so a refusal leaves tree, table and id
    // counter as they were. The other editing operations follow the same order.
    if (m_store && !m_store->SQLAddDevice(parent->key, key, text, rec.IPAddress, rec.MACAddress, rec.Version,
                                          rec.Comment))
        return {};
    // The record is written before the node is created, so that createNode files the device under
    // its real MAC.
    writeSlot(n, rec);
    createNode(parent, key, n, text, rec.IconKey, false);
    ++m_nextNodeId;
    emit nodeAdded(key);
    commonTail();
    if (kind == AddKind::New)
        DeleteArchivedSetup(rec.MACAddress);
    remarkAddresses({rec.IPAddress});
    return key;
}

bool Inventory::ModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                             const QString &version, const QString &comment, bool forceName)
{
    Node *n = node(key);
    if (!n || n->slot < 0)
        return false;
    // A copy is edited: if the store refuses, the table still holds the old record.
    DeviceRecord rec = m_table[size_t(n->slot)];
    const QString oldIp = rec.IPAddress;
    const QString newName = CleanText(name);
    QString text = n->text;
    if (forceName || (mOrvaDevice::IsIPv4(text) && !newName.isEmpty()))
        text = newName;
    rec.NodeKey = key;
    // The same MAC in another case is the same device: it stays as stored
    // (a merge from a scan, an import or the service changes no case).
    if (rec.MACAddress.compare(mac, Qt::CaseInsensitive) != 0)
        rec.MACAddress = CleanText(mac);
    rec.IPAddress = CleanText(ip);
    rec.Version = CleanText(version);
    // An empty comment means "keep the old one" here; ModifyDeviceComment is the way to clear it.
    if (!comment.isEmpty())
        rec.Comment = CleanText(comment);
    rec.IconKey = mOrvaDevice::GetIconKey(rec.MACAddress);
    if (m_store && !m_store->SQLModifyDevice(key, text, rec.IPAddress, rec.MACAddress, rec.Version, rec.Comment))
        return false;
    setText(n, text);
    n->image = rec.IconKey;
    writeSlot(n->slot, rec);
    emit nodeChanged(key);
    commonTail();
    // Both groups are marked again: the old address may now belong to a single device, whose mark
    // must go, and the new one may have become shared.
    remarkAddresses({oldIp, rec.IPAddress});
    return true;
}

bool Inventory::ModifyDeviceComment(const QString &key, const QString &comment)
{
    Node *n = node(key);
    if (!n || n->slot < 0)
        return false;
    const QString text = CleanText(comment);
    if (m_store && !m_store->SQLModifyDeviceComment(key, text))
        return false;
    emit devicesAboutToChange();
    // Written straight into the record, as the comment is in neither index; writeSlot is needed
    // for addresses and MACs.
    m_table[size_t(n->slot)].Comment = text;
    commonTail();
    return true;
}

bool Inventory::ModifyDeviceVersion(const QString &key, const QString &version)
{
    if (!version.startsWith(QStringLiteral("QJ")))
        return false;
    Node *n = node(key);
    if (!n || n->slot < 0)
        return false;
    const QString text = CleanText(version);
    if (m_store && !m_store->SQLModifyDeviceVersion(key, text))
        return false;
    emit devicesAboutToChange();
    m_table[size_t(n->slot)].Version = text;
    commonTail();
    return true;
}

bool Inventory::ModifyDeviceIP(const QString &key, const QString &ip)
{
    Node *n = node(key);
    if (!n || n->slot < 0)
        return false;
    const QString text = CleanText(ip);
    if (m_store && !m_store->SQLModifyDeviceIP(key, text))
        return false;
    DeviceRecord rec = m_table[size_t(n->slot)];
    const QString oldIp = rec.IPAddress;
    rec.IPAddress = text;
    writeSlot(n->slot, rec);
    commonTail();
    // The marks follow the new address at once, not at the next full marking.
    remarkAddresses({oldIp, text});
    return true;
}

QString Inventory::NewFolder(const QString &nodeKey)
{
    if (!node(nodeKey))
        return {};
    const QString title = mTranslate::GetMessage(QStringLiteral("MAIN_MSG_NEWFOLDER2"));
    const auto name =
        vesk::prompt::inputBox(mTranslate::GetMessage(QStringLiteral("MAIN_MSG_NEWFOLDER1")), title, title);
    if (!name || name->isEmpty())
        return {};
    // AddFolder refuses such a name too, but silently; testing here lets the user see why.
    if (name->size() > mSQL::NameWidth) {
        vesk::prompt::warning(NameTooLongText());
        return {};
    }
    return AddFolder(nodeKey, *name);
}

QString Inventory::NameTooLongText()
{
    return mTranslate::GetMessageOr(QStringLiteral("MAIN_MSG_NAMETOOLONG"),
                                    QStringLiteral("A name may have at most %1 characters."))
        .arg(mSQL::NameWidth);
}

QString Inventory::AddFolder(const QString &parentKey, const QString &name)
{
    Node *parent = folderFor(parentKey);
    // Folder names fit the same column as device names, in either store.
    if (!parent || name.size() > mSQL::NameWidth || refuseFull(false))
        return {};
    const QString key = QStringLiteral("N%1").arg(m_nextNodeId);
    if (hasNode(key))
        return {};
    const QString text = CleanText(name);
    if (m_store && !m_store->SQLAddFolder(parent->key, key, text))
        return {};
    // The folder does not sort its children: they stand in the order they are added until
    // SortChildren is called.
    createNode(parent, key, -1, text, kClosed, false);
    ++m_nextNodeId;
    emit nodeAdded(key);
    SetModified(true);
    return key;
}

void Inventory::ClearDeviceSlots(const QString &key, int depth)
{
    Q_UNUSED(depth) // the walk never leaves the start node's subtree
    Node *start = node(key);
    if (!start)
        return;
    walkPreOrder(start, [&](Node *x) {
        if (x->slot < 0)
            return;
        // The emptied copy goes through writeSlot, so the slot leaves its address and MAC groups.
        // Version and comment stay in the record.
        DeviceRecord rec = m_table[size_t(x->slot)];
        rec.IPAddress.clear();
        rec.MACAddress.clear();
        writeSlot(x->slot, rec);
    });
}

bool Inventory::DeleteNode(const QString &key)
{
    Node *n = node(key);
    if (!n)
        return false;
    // The root cannot be deleted this way; the call just refreshes the duplicate marks and reports
    // false.
    if (!n->parent) {
        MarkDuplicateIPs();
        return false;
    }
    if (m_store && !(n->slot >= 0 ? m_store->SQLDelLeaf(key) : m_store->SQLDelTree(key)))
        return false;
    // The addresses must be gathered before ClearDeviceSlots empties them; they are needed at the
    // end to mark again the devices that remain.
    QStringList freed;
    walkPreOrder(n, [&](Node *x) {
        if (x->slot >= 0 && !m_table[size_t(x->slot)].IPAddress.isEmpty())
            freed << m_table[size_t(x->slot)].IPAddress;
    });
    ClearDeviceSlots(key, 1);
    SetModified(true);
    emit nodeAboutToBeRemoved(key);
    removeSubtree(n);
    emit devicesChanged();
    // Runs after the slots have left their groups. If two devices shared an address and one is
    // deleted, the count is now 1 and the other loses its mark.
    remarkAddresses(freed);
    return true;
}

bool Inventory::DeleteSelection(bool treePane, const QString &selectedTreeKey, const QStringList &selectedListKeys)
{
    // The box names what goes, so a wrong selection is seen before Yes.
    const QStringList keys = treePane ? QStringList{selectedTreeKey} : selectedListKeys;
    QStringList names;
    constexpr int Named = 10;
    // With 25 nodes selected the box shows ten names and then "... (25)", the total and not the
    // rest.
    for (qsizetype i = 0; i < keys.size() && i < Named; ++i)
        names << QStringLiteral("   ") + nodeText(keys.at(i));
    if (keys.size() > Named)
        names << QStringLiteral("   ... (%1)").arg(keys.size());
    const auto answer = vesk::prompt::msgBox(mTranslate::GetMessage(QStringLiteral("MAIN_MSG_OPERATION"))
                                                 + QStringLiteral("\n\n") + names.join(QLatin1Char('\n')),
                                             vesk::prompt::Buttons::YesNoDefaultNo, vesk::prompt::Icon::Critical,
                                             mTranslate::GetMessage(QStringLiteral("MAIN_MSG_DEL1")));
    if (answer != vesk::prompt::Answer::Yes)
        return false;
    if (treePane) {
        DeleteNode(selectedTreeKey);
    } else {
        const QStringList keys = selectedListKeys; // the list is refilled after each deletion
        // A key whose folder went earlier in this loop is no longer found, and DeleteNode just
        // returns false for it.
        for (const QString &key : keys)
            DeleteNode(key);
    }
    return true;
}

void Inventory::DeleteArchivedSetup(const QString &mac)
{
    const QString path = ArchivedSetupPath(Settings.ArchiveSetupFolder, mac);
    if (!path.isEmpty())
        vesk::sharedfile::removeShared(path);
}

// Puts the plain icon back on every slot with an address, which also takes off the duplicate
// marks. Slots without an address keep the icon they have.
void Inventory::RefreshDeviceIcons()
{
    for (int n = 0; n < int(m_table.size()); ++n) {
        DeviceRecord &rec = m_table[size_t(n)];
        if (rec.IPAddress.isEmpty())
            continue;
        rec.IconKey = baseIcon(n);
        if (Node *node = m_slotNode[size_t(n)])
            node->image = rec.IconKey;
    }
    emit imagesChanged({});
}

int Inventory::MarkDuplicateIPs()
{
    // Holds back the signal RefreshDeviceIcons sends, when the icons are still without marks;
    // listeners get one signal after the marking.
    QSignalBlocker quiet(this);
    RefreshDeviceIcons();
    int count = 0;
    // Slots grouped by address text: the same marks as comparing every pair.
    m_ipSlots.forEach([&](const IpGroup &g) {
        if (g.count < 2)
            return;
        for (int n = g.head; n >= 0; n = m_ipNext[size_t(n)]) {
            DeviceRecord &rec = m_table[size_t(n)];
            // A plain icon whose key already ends in "IP" gets no second suffix and is not
            // counted.
            if (rec.IconKey.endsWith(QStringLiteral("IP")))
                continue;
            rec.IconKey += kDupSuffix;
            ++count;
            if (Node *node = m_slotNode[size_t(n)])
                node->image = rec.IconKey;
        }
    });
    quiet.unblock();
    emit imagesChanged({});
    // Counts marked slots, not addresses: three devices on one address add 3.
    return std::min(count, 32767);
}

void Inventory::remarkAddresses(const QStringList &ips)
{
    // Only the groups whose members changed can change their marks.
    QList<int> changed;
    // An address may come twice, as when ModifyDevice leaves it unchanged. Its group is then done
    // again with the same result, and its slots appear twice in the signal.
    for (const QString &ip : ips) {
        if (ip.isEmpty())
            continue;
        const IpGroup *it = m_ipSlots.find(ip);
        if (!it)
            continue;
        const bool dup = it->count > 1;
        for (int n = it->head; n >= 0; n = m_ipNext[size_t(n)]) {
            DeviceRecord &rec = m_table[size_t(n)];
            // Built from the plain icon each time and not added to the present one, so repeated
            // calls cannot pile up suffixes.
            rec.IconKey = dup ? baseIcon(n) + kDupSuffix : baseIcon(n);
            if (Node *node = m_slotNode[size_t(n)])
                node->image = rec.IconKey;
            changed.append(n);
        }
    }
    if (!changed.isEmpty())
        emit imagesChanged(changed);
}

bool Inventory::RenameNode(const QString &key, const QString &text)
{
    Node *n = node(key);
    if (!n || text.size() > mSQL::NameWidth)
        return false;
    const QString clean = CleanText(text);
    if (m_store && !m_store->SQLRenameNode(key, clean))
        return false;
    // In a sorted folder the node keeps its position under the new name until SortChildren runs.
    setText(n, clean);
    emit nodeChanged(key);
    SetModified(true);
    return true;
}

bool Inventory::MoveNode(const QString &key, const QString &newParentKey)
{
    Node *n = node(key);
    Node *target = folderFor(newParentKey);
    if (!n || !n->parent || !target)
        return false;
    // Climbs from the target to the root, so the node itself as target is caught as well. Such a
    // move would cut the subtree off from the root in a ring.
    for (Node *a = target; a; a = a->parent)
        if (a == n)
            return false; // not into its own subtree
    // Already there: this counts as success, but the place stays the same and the inventory is not
    // marked as modified.
    if (target == n->parent)
        return true;
    if (m_store && !m_store->SqlChangeParent(key, target->key))
        return false;
    // Must come before insertChild, which overwrites the parent that detachChild needs to find the
    // old folder.
    detachChild(n);
    insertChild(target, n);
    emit nodeChanged(key);
    SetModified(true);
    return true;
}

void Inventory::SortChildren(const QString &key)
{
    if (Node *n = node(key)) {
        // Equal names stay in the order they came into the folder. Each
        // child then stands by its name, and takes its place anew in this
        // order: a folder that does not keep its children sorted holds them
        // by place, and adds the next ones after them.
        std::sort(n->children.begin(), n->children.end(), before);
        // For instance, "b" at place 4 and "a" at place 9 become "a" at 10 and "b" at 11 if the
        // counter stood at 9.
        for (Node *c : n->children) {
            c->placedAs.reset();
            c->place = ++m_placeCounter;
        }
        emit nodeChanged(key);
    }
}

QString Inventory::FindDeviceByMAC(const QString &mac, const QString &skipKey) const
{
    // The group runs from the oldest device to the newest, so the oldest match is returned. With
    // skipKey a caller can leave out one device, such as the one being edited, and ask whether
    // another has the same MAC.
    const MacGroup *g = m_macIndex.find(mac);
    for (const Node *n = g ? g->head : nullptr; n; n = n->macNext)
        if (skipKey.isEmpty() || n->key != skipKey)
            return n->key;
    return {};
}

QString Inventory::FindFolderByName(const QString &name) const
{
    for (const auto &[order, n] : m_folders)
        if (n->text == name)
            return n->key;
    return {};
}

void Inventory::SetModified(bool flag)
{
    const bool was = m_modified;
    // In SQL mode the flag is left as it is and both menu entries are off, whatever the argument
    // says.
    if (sqlMode()) {
        m_loadMenu = false;
        m_saveMenu = false;
    } else {
        m_modified = flag;
        m_loadMenu = flag;
        m_saveMenu = flag && !m_readOnly;
    }
    // This signal is sent on a real change of the flag only; menusChanged goes out on every call.
    if (was != m_modified)
        emit modifiedChanged(m_modified);
    emit menusChanged();
}
