#pragma once
#include <QString>
#include <QWidget>

#include "RunAllCmd.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// Prepares one device for shipping: a static neighbour entry gives it the
// address, a ping waits for it, then over RSH an optional firmware download
// (served by the console's TFTP server), the factory settings and a reboot.
// Modeless over the disabled main window; its controls keep their design
// texts. A close is never refused: during the arp tool or the ping attempts
// it stops the preparation; the window closes once the click has returned.
class frmForShipping : public QWidget {
    Q_OBJECT
public:
    // Shows the window (one at a time).
    static void Show();
    static frmForShipping *instance();

    int IdentKind = 255; // 0 serial number, 1 MAC address, 255 none yet

    // Ping attempts and their time-out; the pause before each RSH step.
    static inline int PingAttempts = 30;
    static inline int PingTimeoutMs = 1000;
    static inline int StepPauseMs = 1000;

    QLineEdit *txtIP = nullptr;
    QCheckBox *chkARPSupport = nullptr;
    QRadioButton *optIDOV_0 = nullptr; // serial number
    QLineEdit *TxtSN = nullptr;
    QRadioButton *optIDOV_1 = nullptr; // MAC address
    QLineEdit *txtMAC = nullptr;
    QLineEdit *txtFirmware = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QPushButton *cmdSetIt = nullptr;
    QPushButton *cmdClose = nullptr;
    QPushButton *cmdDummy = nullptr;

    void EnableSetIt();
    void optIDOV_Click(int index);
    void cmdSetIt_Click();
    void cmdBrowse_Click();
    void txtIP_LostFocus();
    const RunAllCmd::Run &run() const { return m_run; }

    // The static entry through the system's tool (no native support): 0, or 5
    // when the account may not change the table.
    static int ArpToolEntry(const QString &ip, const QString &mac);

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    explicit frmForShipping(QWidget *parent = nullptr);
    ~frmForShipping() override;
    void line(const QString &text);
    // The click's steps, in its wait scope; they end early when it is cancelled.
    void prepare(const vesk::WaitScope &wait);
    void runSteps();

    RunAllCmd::Run m_run;
    bool m_busy = false;
};
