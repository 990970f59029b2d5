/*
 * Keeps the selected devices as rows that point into an inventory and turn into plain texts just
 * before that inventory changes. A row added by appendSlot is read through text() from the
 * inventory until its signal runs take(); after that text() answers from the stored texts. Target
 * lists and address lists share one set of rows through a shared pointer, and own() gives the list
 * being changed a private copy first.
 */
#include "Selection.h"
#include "mOrvaDevice.h"

TargetListRecord TargetList;
AddressList PingList;
int PingCount = 0;

// The other's connection is not copied: its lambda holds the other object, so the copy needs one
// of its own to hear of the change.
DeviceRows::DeviceRows(const DeviceRows &other)
    : m_inventory(other.m_inventory), m_slots(other.m_slots), m_texts(other.m_texts)
{
    // Read in place like the original, and taken at the same moment.
    if (m_inventory)
        m_watch = QObject::connect(m_inventory, &Inventory::devicesAboutToChange, [this] { take(); });
}

// The connection names no receiver whose end would cut it; left in place, the lambda would run on
// a destroyed object.
DeviceRows::~DeviceRows() { QObject::disconnect(m_watch); }

QString DeviceRows::text(qsizetype row, Field field) const
{
    if (row < 0 || row >= size())
        return {};
    if (const int slot = m_slots[size_t(row)]; slot >= 0) {
        const DeviceRecord &rec = m_inventory->slot(slot);
        switch (field) {
        case Address:
            return rec.IPAddress.isEmpty() ? rec.IPAddress : mOrvaDevice::NormalizeIP(rec.IPAddress, true);
        case Name:
            return m_inventory->slotText(slot);
        case Mac:
            return rec.MACAddress;
        }
        return {};
    }
    // m_texts may be shorter than m_slots: after clear(), row 0 has slot -1 and no texts, and so
    // reads as empty.
    if (size_t(row) >= m_texts.size())
        return {};
    const Texts &t = m_texts[size_t(row)];
    switch (field) {
    case Address:
        return t.shown ? mOrvaDevice::NormalizeIP(t.address, true) : t.address;
    case Name:
        return t.name;
    case Mac:
        return t.mac;
    }
    return {};
}

// Must run while the inventory still holds the old values, as they are read here. Rows already at
// -1 keep their texts: slots {-1, 5, 7} become {-1, -1, -1}, with rows 1 and 2 filled in m_texts.
void DeviceRows::take()
{
    if (!m_inventory)
        return;
    QObject::disconnect(m_watch);
    m_texts.resize(m_slots.size());
    for (size_t r = 0; r < m_slots.size(); ++r) {
        int &slot = m_slots[r];
        if (slot < 0)
            continue;
        const DeviceRecord &rec = m_inventory->slot(slot);
        m_texts[r] = {rec.IPAddress, m_inventory->slotText(slot), rec.MACAddress, !rec.IPAddress.isEmpty()};
        slot = -1;
    }
    m_inventory = nullptr;
}

void DeviceRows::clear()
{
    QObject::disconnect(m_watch);
    m_inventory = nullptr;
    m_slots.assign(1, -1);
    m_texts.clear();
}

void DeviceRows::reserve(qsizetype n)
{
    m_slots.reserve(size_t(n));
    if (!m_texts.empty())
        m_texts.reserve(size_t(n));
}

void DeviceRows::append(const QString &address, bool shown, const QString &name, const QString &mac)
{
    // Fills the gap left by slot rows, so that the new texts get the new row's index: with slots
    // {-1, 5} and no texts, m_texts grows to 2 and the new entry is number 2.
    m_texts.resize(m_slots.size());
    m_texts.push_back({address, name, mac, shown && !address.isEmpty()});
    m_slots.push_back(-1);
}

void DeviceRows::appendSlot(const Inventory &inventory, int slot)
{
    if (m_inventory != &inventory) {
        take(); // rows of another inventory keep their texts
        m_inventory = &inventory;
        m_watch = QObject::connect(m_inventory, &Inventory::devicesAboutToChange, [this] { take(); });
    }
    m_slots.push_back(slot);
    if (!m_texts.empty())
        m_texts.resize(m_slots.size());
}

// Adds no unused row 0, so the first given address is read at index 0, unlike the addresses of a
// filled target list.
AddressList::AddressList(const QStringList &given) : m_rows(std::make_shared<DeviceRows>())
{
    m_rows->reserve(given.size());
    for (const QString &text : given)
        m_rows->append(text, false, {}, {});
}

QString AddressList::value(qsizetype i) const { return m_rows->text(i, DeviceRows::Address); }

DeviceRows &AddressList::own()
{
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<DeviceRows>(*m_rows);
    return *m_rows;
}

void AddressList::appendShown(const QString &shown) { own().append(shown, true, {}, {}); }

QString TargetListRecord::Column::value(qsizetype i) const { return m_list->m_rows->text(i, m_field); }

qsizetype TargetListRecord::Column::size() const { return m_list->m_rows->size(); }

// The columns are left alone: each points to the list it belongs to, and copying them would make
// this list read the other's rows.
TargetListRecord &TargetListRecord::operator=(const TargetListRecord &other)
{
    Count = other.Count;
    m_rows = other.m_rows;
    return *this;
}

DeviceRows &TargetListRecord::own()
{
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<DeviceRows>(*m_rows);
    // Freshly made rows have no row 0; adding it here puts the first entry at index 1.
    if (m_rows->size() == 0)
        m_rows->clear();
    return *m_rows;
}

// Empty but for index 0; the room of the last list is kept for the next
// where no copy shares it.
void TargetListRecord::clear()
{
    Count = 0;
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<DeviceRows>();
    m_rows->clear();
}

void TargetListRecord::reserve(int n)
{
    // With Count 10 and n 5 this asks for 16 rows, if Capacity allows: ten present, five new and
    // row 0.
    own().reserve(qMin(n, Capacity - Count) + Count + 1);
}

void TargetListRecord::append(const QString &ip, const QString &name, const QString &mac)
{
    if (Count >= Capacity)
        return;
    own().append(ip, false, name, mac);
    ++Count;
}

void TargetListRecord::appendSlot(const Inventory &inventory, int slot)
{
    if (Count >= Capacity)
        return;
    own().appendSlot(inventory, slot);
    ++Count;
}
