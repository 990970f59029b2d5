#pragma once
#include "Pump.h"
// Adding one device to the inventory by hand, or changing the data of one
// device that has an address: its address or host name, its name, its
// identification (MAC address or serial number, converted into each other
// while typed, or asked of the device), its version and comment.
#include "RunAllCmd.h"

#include <QDialog>
#include <QString>
#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class frmAddDevice : public QDialog {
    Q_OBJECT
public:
    // Opens a new dialog: add mode under kparent when ndev is empty, else
    // modify mode for the device of key kparent with its data.
    static frmAddDevice *EditDevice(const QString &kparent, const QString &ndev, const QString &ipdev,
                                    const QString &macdev, const QString &version, const QString &comdev);
    // The open dialog, or nullptr.
    static frmAddDevice *current();

    // What the dialog asks of the network and of the identification dialog;
    // tests put their own in place.
    // One ping with retry (ARP entry of the target purged first): 0 when it
    // answered; shown receives how to name the target ("name (unresolved)");
    // cancel ends a look-up.
    static std::function<int(const QString &address, QString &shown, const vesk::CancelFn &cancel)> PingDevice;
    // The device's identification and data; true when it is a device of the maker.
    static std::function<bool(RunAllCmd::Run &run, const QString &address, QString &mac, QString &serial,
                              QString &version, QString &name, QString &comment)>
        QueryDevice;
    // The change-identification dialog: the new identification and whether the
    // device itself was reconfigured.
    static std::function<QString(const QString &ip, const QString &mac, const QString &name, bool &withUpdate,
                                 QWidget *parent)>
        ChangeName;

    // A host name the resolver can take: labels of letters, digits and "-"
    // (not at a label's ends), at most 63 characters each and 253 in all,
    // not only digits and dots.
    static bool IsValidHostName(const QString &text);
    // Four decimal numbers 0..255 (padded or plain), or a host name.
    static bool IsValidAddress(const QString &text);
    // The MAC box as it would be stored: empty for an empty box or the bare
    // maker prefix, the upper-cased text for six hex pairs; nullopt otherwise.
    static std::optional<QString> ParseTypedMac(const QString &text);

    explicit frmAddDevice(QWidget *parent = nullptr); // the form's load
    ~frmAddDevice() override;

    void Fill(const QString &kparent, const QString &ndev, const QString &ipdev, const QString &macdev,
              const QString &version, const QString &comdev);
    void UpdateControls();
    void optID_Click(int index);
    void cmdGetID_Click();
    void cmdVersion_Click();
    void cmdPing_Click();
    void cmdChangeName_Click();
    void cmdOK_Click();

    bool ModifyMode = false;
    QString NodeKey;

    QLabel *lblIpAddr = nullptr;
    QLineEdit *txtIpAddr = nullptr;
    QPushButton *cmdChangeName = nullptr;
    QLabel *lblDeviceName = nullptr;
    QLineEdit *txtDeviceName = nullptr;
    QLabel *lblID = nullptr;
    std::array<QRadioButton *, 3> optID {};
    QPushButton *cmdGetID = nullptr;
    QLineEdit *txtMac = nullptr;
    QLineEdit *txtSN = nullptr;
    QLabel *lblVersion = nullptr;
    QLineEdit *txtVersion = nullptr;
    QPushButton *cmdVersion = nullptr;
    QLabel *lblComment = nullptr;
    QLineEdit *txtComment = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdPing = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPlainTextEdit *txtDummy = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void txtMac_Change();
    void txtSN_Change();
    // Pings and queries the device with the buttons locked; true when the
    // query succeeded.
    bool askDevice(QString &mac, QString &serial, QString &version, QString &name, QString &comment);
    int selectedOption() const;

    RunAllCmd::Run m_run;
    bool m_busy = false;     // a ping or query runs
    bool m_cancelLocked = false;
    bool m_converting = false;
};
