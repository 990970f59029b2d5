#pragma once
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <vector>

#include "Inventory.h"

// The devices the command dialogs act on, as the main window's device list
// selects them: rebuilt by frmMain::BuildTargetList at every selection change.

// Addresses read in the plain dotted form. Those taken from the device list
// are kept as it shows them (the stored form, shared with the inventory) and
// put in the plain form when read, so that a list of thousands makes no text
// of its own; those given otherwise are kept as given.
class AddressList {
public:
    AddressList() = default;
    AddressList(std::initializer_list<QString> given) : AddressList(QStringList(given)) {}
    AddressList(const QStringList &given) : m_texts(given), m_shown(size_t(given.size()), false) {}

    QString value(qsizetype i) const;
    QString at(qsizetype i) const { return value(i); }
    QString operator[](qsizetype i) const { return value(i); }
    qsizetype size() const { return m_texts.size(); }
    bool isEmpty() const { return m_texts.isEmpty(); }
    void reserve(qsizetype n);
    // Empty, keeping its room.
    void clear();
    void append(const QString &given);
    void appendShown(const QString &shown);

private:
    QStringList m_texts;
    std::vector<bool> m_shown; // the text is the list's, read in the plain form
};

// The three tables are indexed 1..Count (index 0 is unused and empty), as the
// command dialogs read them.
struct TargetListRecord {
    static constexpr int Capacity = Inventory::DeviceTableSize;
    int Count = 0;
    AddressList IP;   // plain dotted form
    QStringList Name; // the row's device name
    QStringList MAC;  // the MAC column as shown
    void clear();
    // Room for n more entries, so that a long list grows once.
    void reserve(int n);
    void append(const QString &ip, const QString &name, const QString &mac);
    // The same with the address as the device list shows it.
    void appendShown(const QString &shownIp, const QString &name, const QString &mac);

private:
    void add(const QString &ip, bool shown, const QString &name, const QString &mac);
};
extern TargetListRecord TargetList;

// Plain-form addresses of the considered rows that have any address (maker's
// or not), read by the ping dialog. Indexed 1..PingCount like TargetList.
extern AddressList PingList;
extern int PingCount;
