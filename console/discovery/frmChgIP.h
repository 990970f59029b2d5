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

    QLabel *lblTitle = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label2 = nullptr;
    IpAddressEntry *lblFieldIP = nullptr;
    QCheckBox *chkARPSupport = nullptr;
    QLabel *Label1 = nullptr;
    std::array<QRadioButton *, 2> optIDOV {};
    QLineEdit *TxtSN = nullptr;
    QLineEdit *txtMAC = nullptr;
    QPushButton *cmdSetIt = nullptr;
    QGroupBox *fraStatus = nullptr;
    QLabel *lblStat = nullptr;
    QPushButton *cmdClose = nullptr;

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
