#pragma once
#include "StatusLog.h"
#include "RunAllCmd.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace BootpServerProtocol {
class Listener;
}

// "Bootp Server": repairs a device that can no longer start its firmware by
// answering its boot loader's BOOTP request and serving it the firmware.
class frmBootp : public QWidget {
    Q_OBJECT
public:
    explicit frmBootp(QWidget *parent = nullptr);
    ~frmBootp() override;

    // Closes the window exactly like its Close button.
    void EndFrame();

    // The inputs kept while the console runs (start-up gives "", "02:5E:71:", "", "").
    struct Remembered {
        QString serial;
        QString mac = QStringLiteral("02:5E:71:");
        QString ip;
        QString bootFile;
    };
    static Remembered remembered;

    // The main window's services; the main window sets them, nothing by default.
    static std::function<void()> DisableMainHook;
    static std::function<void()> EnableMainHook;

    // The server ports: 67 and 69 for devices; tests use others.
    static quint16 BootpPort;
    static quint16 TftpPort;

    bool running() const { return m_running; }
    const mCmdRSH::TftpServer &tftpServer() const { return m_tftp; }

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void UpdateRunButton();
    void chooseId(int choice);
    void applyTftpRule();
    void toggleOptions();
    void getBootFile();
    void runClicked();
    void startServer();
    void stopServer();
    void EnableInputs(bool on);
    void onDatagram(const QByteArray &bytes, quint16 fromPort);
    void serialEdited();
    void macEdited();

    RunAllCmd::StatusLogBox m_status;
    mCmdRSH::TftpServer m_tftp; // open while a request is served
    BootpServerProtocol::Listener *m_sck = nullptr;
    bool m_running = false;
    bool m_busy = false;   // a request is being served (a close ends its transfer)
    bool m_stopAsked = false; // STOP during that transfer: it ends, then the window is ready
    bool m_closing = false;
    int m_choice = -1;     // -1 none, 0 serial number, 1 MAC address
    bool m_syncing = false;
    bool m_optionsShown = true;

    QRadioButton *optIDOV0, *optIDOV1;
    QLineEdit *txtSN, *txtMAC, *txtIP, *txtBootFile, *txtTftpIP, *txtRouterIP;
    QLabel *lblOVIP, *lblFW, *lblNativeTFTP, *lblTftpIP, *lblRouterIP, *Label1, *Label2;
    QPushButton *cmdGetBootFile, *cmdOptions, *cmdRunBootp, *cmdCloseBootp;
    QCheckBox *chkTFTP;
    QGroupBox *frmStatus;
    QPlainTextEdit *txtStatus;
};
