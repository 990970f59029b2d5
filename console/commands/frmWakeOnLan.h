#pragma once
#include <QByteArray>
#include <QString>
#include <QWidget>

#include "RunAllCmd.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QUdpSocket;

// Wakes the selected devices (TargetList) that support it by one broadcast
// magic packet each. Modeless over the disabled main window. A close while a
// run is going on stops it: the window closes once the run has returned.
class frmWOL : public QWidget {
    Q_OBJECT
public:
    // Shows the window (one at a time) for the current TargetList.
    static void PrepareCommand();
    // The open window, or nullptr.
    static frmWOL *instance();

    // The 102-byte packet for a MAC of six two-digit hexadecimal numbers
    // joined by ":" (or "-"); false, and nothing in out, for any other text.
    static bool MagicPacket(const QString &mac, QByteArray &out);

    // Where the packets go (255.255.255.255, port 9).
    static inline QString Destination = QStringLiteral("255.255.255.255");
    static inline quint16 Port = 9;

    bool Running = false;

    QLabel *lblWarning = nullptr;
    QLabel *lblTextWarning = nullptr;
    QLabel *lblTarget = nullptr;
    QLabel *lblValTarget = nullptr;
    QComboBox *cbxListMAC = nullptr;
    QCheckBox *chkPing = nullptr;
    QPushButton *cmdRun = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QUdpSocket *sckWOL = nullptr;

    void cmdRun_Click();
    void cmdCancel_Click();
    const RunAllCmd::StatusLogBox &statusBox() const { return m_run.StatusBox; }

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    explicit frmWOL(QWidget *parent = nullptr);
    ~frmWOL() override;
    void fillTargets();
    QString sendPacket(const QString &mac);
    void line(const QString &text);

    RunAllCmd::Run m_run;
};
