#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class frmMain;

// The starting help over an empty inventory: the ways to fill it, and the
// root folder's name. It disables the main window directly (the DHCP
// listener keeps running) and gives it back when it goes.
class frmHelp : public QWidget {
    Q_OBJECT
public:
    // Opens the help over the main window (frmMain::instance() when null).
    static void DispHelp(frmMain *main = nullptr);
    static frmHelp *instance();

    QLabel *lblTitle = nullptr;
    QLabel *lblIconTitle[4] = {};
    QLabel *lblIconHelp[4] = {};
    QLabel *imgDiscover = nullptr;
    QLabel *imgNewDevice = nullptr;
    QLabel *imgNewFolder = nullptr;
    QLabel *lblRoot = nullptr;
    QLineEdit *txtRoot = nullptr;
    QPushButton *cmdOK = nullptr;
    QTimer *tmrZorder = nullptr;

    void cmdOK_Click();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    explicit frmHelp(frmMain *main);
    QPointer<frmMain> m_main;
};
