#pragma once
// The set-up wizard of a device that the inventory knows by its MAC address
// but that has no IP address: 1. does it have one already (its name through
// the resolver, or a broadcast SNMP query it answers itself)? 2. if not, give
// it one (IpAssignment); 3. send it a set-up file or a firmware, or open its
// interactive set-up terminal.
#include "IpAssignment.h"
#include "RunAllCmd.h"
#include "SessionOpener.h"
#include "SysDescrQuery.h"
#include "frmScreen.h"

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>

class AddressToSet;
class IpAddressEntry;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

class frmDeviceNoIP : public QDialog, public vesk::remote::SessionOpener {
    Q_OBJECT
public:
    // Opens the wizard for the device (a new one; an open one is closed first).
    static frmDeviceNoIP *Start(const QString &TheMAC, const QString &TheNAME);
    static frmDeviceNoIP *current();

    // What the wizard asks of the system; tests put their own in place.
    // The name's first IPv4 address in dotted form; false when it has none.
    // It waits in the caller's scope (vesk::WaitScope), which may cancel it.
    static std::function<bool(const QString &name, QString &ip)> ResolveName;
    // The ping before the terminal opens (ARP entry of the target purged first): 0 when it answered.
    static std::function<int(const QString &ip)> PingDevice;
    // Runs the wizard's job list (no socket of the caller; TFTP not bound).
    static std::function<void(RunAllCmd::Run &run)> RunJobs;
    // Opens the set-up terminal on the device.
    static std::function<void(vesk::remote::SessionOpener &opener, const frmScreen::Start &start,
                              const QString &ip, const QString &port, bool isOV8)>
        OpenTerminal;
    // Where the SNMP query goes: the limited broadcast on port 161; the time between ticks.
    static inline QString SnmpAddress = QStringLiteral("255.255.255.255");
    static inline quint16 SnmpPort = 161;
    static inline int TickMs = 500;

    explicit frmDeviceNoIP(QWidget *parent = nullptr); // the load
    ~frmDeviceNoIP() override;

    // SessionOpener
    QWidget *OpenerWindow() const override { return const_cast<frmDeviceNoIP *>(this); }
    void AddStatusLine(const QString &line) override;
    void AfterTelnet() override;

    void StartWizard(const QString &TheMAC, const QString &TheNAME);
    void EnableStep1(bool flag);
    void EnableStep2(bool flag);
    void EnableStep3(bool flag);
    void EnableAddressInputs(bool flag);
    void EnableSearch(bool flag);
    void UpdateCheckButton();
    void UpdateSetUpControls();
    void UpdateSetIPButton();

    void cmdCheck_Click();
    void tmrSNMP_Timer();
    // One datagram that arrived at the SNMP socket, from sender (dotted).
    void SnmpAnswer(const QByteArray &datagram, const QString &sender);
    void cmdSetIP_Click();
    void cmdSetUp_Click();
    void cmdBrowse_Click();
    void cmdBrowse2_Click();

    QString TargetMac;
    QString TargetName;
    QString TargetIp;
    bool StepTwoOffered = false;
    bool Closing = false;
    bool Running = false;       // a Set or a job run is on the stack
    bool TerminalOpen = false;

    RunAllCmd::Run &run() { return m_run; }

    QLabel *lblDevice = nullptr;
    QGroupBox *frmStep1 = nullptr;
    QCheckBox *chkResolve = nullptr;
    QCheckBox *chkSNMP = nullptr;
    QPushButton *cmdCheck = nullptr;
    QProgressBar *barIP = nullptr;
    QTimer *tmrSNMP = nullptr;
    SysDescrQuery::Endpoint *sckSNMP = nullptr;
    QGroupBox *frmStep2 = nullptr;
    IpAddressEntry *lblFieldIP = nullptr;
    QCheckBox *chkARPSupport = nullptr;
    QPushButton *cmdSetIP = nullptr;
    QProgressBar *barPing = nullptr;
    QGroupBox *frmStep3 = nullptr;
    std::array<QRadioButton *, 3> optSetup {};
    QLineEdit *txtFw = nullptr;
    QPushButton *cmdBrowse2 = nullptr;
    QLineEdit *txtFile = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QPushButton *cmdSetUp = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QPushButton *cmdClose = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    void snmpAnswered(quint32 sender, const SysDescrQuery::Answer &answer);
    // The inventory's key of the wizard's device (its MAC in any case).
    QString deviceKey() const;
    RunAllCmd::Run m_run;
    std::unique_ptr<AddressToSet> m_address;
    bool m_closeAfterRun = false;
};
