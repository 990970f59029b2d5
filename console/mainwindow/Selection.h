#pragma once
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <vector>

#include "Inventory.h"

// The devices the command dialogs act on, as the main window's device list
// selects them: rebuilt by frmMain::BuildTargetList at every selection change.

// Rows of devices indexed 1..n (row 0 unused and empty), each the slot of a
// device in an inventory or texts given as they are. A slot's address, name
// and MAC are read from the inventory when asked, so that a list of
// thousands of devices holds no text of its own; just before the inventory
// first changes a device (or goes), the rows take their texts as they are
// then, so that they keep reading what they read when they were made.
class DeviceRows {
public:
    enum Field { Address, Name, Mac };
    DeviceRows() = default;
    DeviceRows(const DeviceRows &other);
    DeviceRows &operator=(const DeviceRows &) = delete;
    ~DeviceRows();

    qsizetype size() const { return qsizetype(m_slots.size()); }
    // The address in the plain dotted form; the others as the device list shows them.
    QString text(qsizetype row, Field field) const;
    // Row 0 only.
    void clear();
    void reserve(qsizetype n);
    // address: "shown" when it is in the stored form, put in the plain form when read.
    void append(const QString &address, bool shown, const QString &name, const QString &mac);
    // Rows read from inventory (one inventory for every such row of the list).
    void appendSlot(const Inventory &inventory, int slot);

private:
    struct Texts {
        QString address, name, mac;
        bool shown = false;
    };
    // The rows read from the inventory take their texts.
    void take();

    const Inventory *m_inventory = nullptr; // while rows read from it
    QMetaObject::Connection m_watch;
    std::vector<int> m_slots;  // -1: the row's texts are in m_texts
    std::vector<Texts> m_texts; // by row, once a row has texts of its own
};

// Addresses read in the plain dotted form: given ones as given, the targets'
// as the device list shows them (put in the plain form when read).
class AddressList {
public:
    AddressList() : m_rows(std::make_shared<DeviceRows>()) {}
    AddressList(std::initializer_list<QString> given) : AddressList(QStringList(given)) {}
    AddressList(const QStringList &given);

    QString value(qsizetype i) const;
    QString at(qsizetype i) const { return value(i); }
    QString operator[](qsizetype i) const { return value(i); }
    qsizetype size() const { return m_rows->size(); }
    bool isEmpty() const { return size() == 0; }
    void appendShown(const QString &shown);

private:
    friend struct TargetListRecord;
    explicit AddressList(std::shared_ptr<DeviceRows> rows) : m_rows(std::move(rows)) {}
    DeviceRows &own();
    std::shared_ptr<DeviceRows> m_rows; // shared with the target list it came from until changed
};

// The three columns are indexed 1..Count (index 0 is unused and empty), as
// the command dialogs read them. A copy shares the rows until one of them
// changes.
struct TargetListRecord {
    static constexpr int Capacity = Inventory::DeviceTableSize;

    // One column of the rows.
    class Column {
    public:
        QString value(qsizetype i) const;
        QString at(qsizetype i) const { return value(i); }
        QString operator[](qsizetype i) const { return value(i); }
        qsizetype size() const;
        bool isEmpty() const { return size() == 0; }

    private:
        friend struct TargetListRecord;
        Column(const TargetListRecord *list, DeviceRows::Field field) : m_list(list), m_field(field) {}
        const TargetListRecord *m_list;
        DeviceRows::Field m_field;
    };

    TargetListRecord() = default;
    TargetListRecord(const TargetListRecord &other) : Count(other.Count), m_rows(other.m_rows) {}
    TargetListRecord &operator=(const TargetListRecord &other);

    int Count = 0;
    Column IP{this, DeviceRows::Address};  // plain dotted form
    Column Name{this, DeviceRows::Name};   // the row's device name
    Column MAC{this, DeviceRows::Mac};     // the MAC column as shown
    void clear();
    // Room for n more entries, so that a long list grows once.
    void reserve(int n);
    void append(const QString &ip, const QString &name, const QString &mac);
    // The device in slot of inventory, its texts as the device list shows them.
    void appendSlot(const Inventory &inventory, int slot);
    // The addresses, sharing the rows until either changes.
    AddressList addresses() const { return AddressList(m_rows); }

private:
    DeviceRows &own(); // the rows, unshared, with row 0
    std::shared_ptr<DeviceRows> m_rows = std::make_shared<DeviceRows>();
};
extern TargetListRecord TargetList;

// Plain-form addresses of the considered rows that have any address (maker's
// or not), read by the ping dialog. Indexed 1..PingCount like TargetList.
extern AddressList PingList;
extern int PingCount;
