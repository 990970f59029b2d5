#pragma once
// The new-device group dialog: a device no group fits gets a group of its
// own, which it receives at its next request.
#include "HostedDialog.h"

class AutoConfGroupHost;
class QLabel;
class QLineEdit;
class QPushButton;

class frmNewSN : public HostedDialog {
    Q_OBJECT
public:
    // The dialog deletes itself when it closes (HostedDialog).
    explicit frmNewSN(AutoConfGroupHost &host);
    // Fills the dialog for one device and shows it without waiting; the
    // host's window stays disabled until it closes. False when the MAC gives
    // no serial number: no dialog is shown (a group without a serial number
    // would fit no device), the caller says why, and the dialog deletes itself.
    bool EnterParam(const QString &theMac, const QString &theFw);

    // The device's serial number, the group's name.
    QString Serial() const { return m_serial; }
    // OK needs a set-up file and valid forced values.
    void UpdateOKButton();

    QLabel *lblPassword = nullptr, *lblFirmware = nullptr, *lblSetup = nullptr, *lblName = nullptr, *lblIP = nullptr,
           *lblMask = nullptr, *lblRouter = nullptr;
    QLineEdit *txtPassword = nullptr, *txtFWFile = nullptr, *txtSetUpFile = nullptr, *txtName = nullptr,
              *txtIP = nullptr, *txtMask = nullptr, *txtRouter = nullptr;
    QPushButton *cmdFWBrowse = nullptr, *cmdSetupBrowse = nullptr, *cmdOK = nullptr, *cmdCancel = nullptr;

private:
    void OK();

    AutoConfGroupHost &m_host;
    QString m_serial;
};
