#pragma once
// Changes the identification (IP address or host name) by which the inventory
// reaches a device, and optionally writes it into the device itself: a
// generated minimal set-up carrying the new address or name, then a reboot.
#include "RunAllCmd.h"

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class frmChangeName : public QDialog {
    Q_OBJECT
public:
    // Shows the dialog modally. Returns the new identification as typed when
    // OK was accepted, else the given one; withUpdate is true only when the
    // device itself answered both steps with success.
    static QString InitForm(const QString &identification, const QString &mac, const QString &deviceName,
                            bool &withUpdate, QWidget *parent = nullptr);

    // The minimal set-up for the family of the MAC (begin line, CR LF,
    // "#RESET_CMOS", CR LF, end line, LF); no begin and end lines for a MAC
    // that is not the maker's.
    static QString GenerateEmptySetup(const QString &mac);

    // Four dotted decimal numbers 0..255 (leading zeros allowed), not the
    // broadcast address.
    static bool IsValidAddress(const QString &text);

    // The open dialog, or nullptr (tests drive it through this).
    static frmChangeName *current();

    explicit frmChangeName(QWidget *parent = nullptr); // the form's load
    ~frmChangeName() override;

    // InitForm without the modal loop: fills the dialog for the device.
    void Prepare(const QString &identification, const QString &mac, const QString &deviceName);

    void cmdUpdate_Click();
    void cmdCancel_Click();
    void chkUpdate_Click();
    void txtNewID_Change();

    QString CurrentID;
    QString ResultID;
    QString DeviceName;
    QString DeviceMAC;
    int FullHeight = 0;
    bool WithUpdate = false;

    // The steps of the last update (slots 1..3, the third the end mark) and
    // whether the device answered each of the two with success.
    RunAllCmd::Run &run() { return m_run; }
    bool StepSucceeded[2] = {false, false};

    QLabel *lblCurID = nullptr;
    QLineEdit *txtCurID = nullptr;
    QLabel *lblNewID = nullptr;
    QLineEdit *txtNewID = nullptr;
    QLabel *Label1 = nullptr;
    QCheckBox *chkUpdate = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    QPushButton *cmdUpdate = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPlainTextEdit *txtStatus = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override; // the query-unload
    void reject() override;                   // Escape, Cancel: held as a close while the runner runs

private:
    void runUpdate();
    QString m_givenID;
    bool m_running = false;
    RunAllCmd::Run m_run;
};
