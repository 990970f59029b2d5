#pragma once
// The "Set IP Address" dialog: gives one device of the maker on the
// administrator's LAN the typed address through a static neighbour entry
// and pings (IpAssignment), then writes it into the inventory.
#include "AddressToSet.h"
#include "IpAssignment.h"

#include <QDialog>
#include <QString>
#include <array>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmChgIP : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog (a new one each time; an open one comes to the front).
    static frmChgIP *Show();
    static frmChgIP *current();

    // What the Set runs on; tests put spies in place.
    static IpAssignment::Env &Env();
    static IpAssignment::InventoryOps &Inventory();

    explicit frmChgIP(QWidget *parent = nullptr); // the load
    ~frmChgIP() override;

    void UpdateSetButton();
    void EnableInputs(bool enabled);
    void optIDOV_Click(int index);
    void cmdSetIt_Click();

    int IdentifyBy = 255;
    bool StopRequested = false;
    bool Running = false;
    QString TargetMac;

    QLabel *lblTitle = nullptr, *Label3 = nullptr, *Label2 = nullptr, *Label1 = nullptr, *lblStat = nullptr;
    // The address entry and its ARP choice (AddressToSet's).
    IpAddressEntry *lblFieldIP = nullptr;
    QCheckBox *chkARPSupport = nullptr;
    // Identify the device by serial number (0) or MAC address (1).
    std::array<QRadioButton *, 2> optIDOV {};
    QLineEdit *TxtSN = nullptr, *txtMAC = nullptr;
    QPushButton *cmdSetIt = nullptr, *cmdClose = nullptr;
    QGroupBox *fraStatus = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<AddressToSet> m_address;
    void TxtSN_Change();
    void txtMAC_Change();
    bool m_closeAfterRun = false;
};
