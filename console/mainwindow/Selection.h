#pragma once
#include <QString>
#include <QStringList>

#include "Inventory.h"

// The devices the command dialogs act on, as the main window's device list
// selects them: rebuilt by frmMain::BuildTargetList at every selection change.

// The three tables are indexed 1..Count (index 0 is unused and empty), as the
// command dialogs read them.
struct TargetListRecord {
    static constexpr int Capacity = Inventory::DeviceTableSize;
    int Count = 0;
    QStringList IP;   // plain dotted form
    QStringList Name; // the row's device name
    QStringList MAC;  // the MAC column as shown
    void clear();
    // Room for n more entries, so that a long list grows once.
    void reserve(int n);
    void append(const QString &ip, const QString &name, const QString &mac);
};
extern TargetListRecord TargetList;

// Plain-form addresses of the considered rows that have any address (maker's
// or not), read by the ping dialog. Indexed 1..PingCount like TargetList.
extern QStringList PingList;
extern int PingCount;
