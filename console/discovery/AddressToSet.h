#pragma once
// The address typed for a device that has none, and whether the console's own
// neighbour layer makes its entry: the controls the Set IP Address dialog and
// the set-up wizard share, and the assignment both run on them.
#include "IpAssignment.h"

#include <QString>
#include <functional>

class IpAddressEntry;
class QCheckBox;
class QWidget;

class AddressToSet {
public:
    // The entry and, after it in the tab order, the check box (chkARPSupport),
    // both in parent.
    explicit AddressToSet(QWidget *parent);

    IpAddressEntry *const Entry;
    QCheckBox *const NativeArp;

    // The check box's text; it is on when the console has its adapter.
    void Reset();
    // The entry, and the check box only with the adapter (off without it).
    void SetEnabled(bool enabled);
    // The assignment of ip to mac with the check box's choice, running set
    // while the tries are made.
    IpAssignment::Result Run(const IpAssignment::Env &env, const QString &ip, const QString &mac, bool &running,
                             const std::function<void(int n)> &onTry, const std::function<bool()> &stop) const;

    // The texts both windows show for the assignment's outcomes and its input.
    // "Not enough privilege...": the account may not change the neighbour table.
    static QString NoPrivilegeText();
    static QString AnsweredText();   // the device took the address
    static QString NoAnswerText();   // it never answered
    static QString BadAddressText(); // the address typed is no IPv4 address
    static QString BadMacText();     // the device's MAC is not one
};
