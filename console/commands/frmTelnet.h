#pragma once
#include "Pump.h"
#include "SessionDialog.h"

#include <QString>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

// The "Remote Access" dialog: the console's one door to a device's screen.
// It offers the session kinds the device's family supports (set-up over
// telnet or a serial line, text-mode remote control, VNC), pings the device
// and opens the session window, or starts the outside telnet program named in
// the settings. It is disabled while a session runs; the session writes its
// lines into the dialog's status box and calls AfterTelnet when it ends.
class frmTelnet : public vesk::remote::SessionDialog {
    Q_OBJECT
public:
    // The option indexes.
    enum Kind { Telnet = 0, Serial = 1, RemoteControl = 2, Vnc = 3 };

    // Shows the dialog for one device: its address in the inventory's form
    // and its MAC address text.
    static void TelnetBox(const QString &ip, const QString &mac);
    // The open dialog, or nullptr.
    static frmTelnet *instance();

    // What Connect gives the VNC window.
    struct VncStart {
        QString h, p;
        bool RenderCursor = true, MouseLocate = true;
        int Cltbpp = 16;
        bool stdkbd = false, debugmode = false;
        int RealBpp = 32;
    };
    // Opening the text-mode remote-control and VNC windows; tests put their
    // own in place.
    static std::function<void(vesk::remote::SessionOpener &, const QString &address, const QString &port)>
        OpenRemoteControl;
    static std::function<void(vesk::remote::SessionOpener &, const VncStart &)> OpenVnc;
    // The device check before a session: 0 when the device answers,
    // mPing::StatusUnresolved when its name did not resolve; cancel ends it.
    static std::function<int(const QString &address, const vesk::CancelFn &cancel)> PingDevice;

    // SessionOpener
    void AfterTelnet() override;

    QString DeviceMac;

    QLineEdit *txtTelnetIP = nullptr;
    QLineEdit *txtTelnetPort = nullptr;
    QComboBox *cbxPort = nullptr;
    // Stops the ping or connection attempt that runs.
    QPushButton *cmdCancel = nullptr;

    int SelectedKind() const;
    void optSetup_Click(int index);
    void cmdPing_Click();
    void cmdConnect_Click();
    void RunThirdPartyTelnet();
    void cmdCancel_Click();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    frmTelnet();
    ~frmTelnet() override;
    void open(const QString &ip, const QString &mac);
    void placeAddressRow(int index);
    // While a ping or connection attempt waits only Cancel (and the close
    // box, which cancels too) is usable.
    void setWaiting(bool waiting);
};
