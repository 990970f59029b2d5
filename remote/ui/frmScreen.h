#pragma once
#include "HostLookup.h"
#include "SerialLineErrors.h"
#include "SessionOpener.h"
#include "TerminalEmulation.h"
#include "TerminalScreen.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

class QSerialPort;
class QTcpSocket;
class TerminalView;

// The built-in set-up terminal: a device's set-up screen over telnet (TCP,
// port 4096 unless the opener gives another) or over a serial line (COM1 to
// COM4 at 9600 baud, 8N1). Received bytes go through the terminal emulation
// into the screen; typed keys are queued and sent one key per 50 ms tick, the
// pace the device's set-up expects. Progress and errors are status lines of
// the opener, whose AfterTelnet is called once when the window closes.
class frmScreen : public QWidget {
    Q_OBJECT
public:
    // Where the window opens (its top-left corner on the screen, in pixels)
    // and its font size (0 small, 1 medium, 2 large), given by the opener.
    struct Start {
        int TerminalWindowLeft = 0;
        int TerminalWindowTop = 0;
        int TelnetFont = 1;
        // The user may resize, minimise and maximise the window; the screen
        // keeps its drawn size in its top-left corner.
        bool Resizable = false;
    };

    // Opens the window and connects to myIP:myPort; isOV8 for a device of the
    // family whose set-up server sends no screen before the first key.
    static frmScreen *StartTelnet(vesk::remote::SessionOpener &opener, const Start &start, const QString &myIP,
                                  const QString &myPort, bool isOV8);
    // Opens the window on COM1 to COM4.
    static frmScreen *StartComPort(vesk::remote::SessionOpener &opener, const Start &start, int port);
    // The open terminal, or nullptr.
    static frmScreen *instance();

    // Milliseconds: the connection time-out, the key pace, the close after
    // the device ended a serial set-up, the least gap between two status
    // lines of one kind of line error, the line-error poll.
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int KeyPaceMs = 50;
    static constexpr int SerialEndMs = 500;
    static constexpr int LineErrorGapMs = 1000;
    static constexpr int LineErrorPollMs = 100;

    // Hands a received block to the emulation and shows the result.
    void ProcessReceivedText(const QByteArray &block);

    vesk::remote::TerminalScreen Screen;
    vesk::remote::TerminalEmulation Emulation {Screen};
    TerminalView *picScreen = nullptr;
    QTcpSocket *sckTelCli = nullptr;
    QSerialPort *comPort = nullptr;
    QTimer tmrTelnet, tmrKey, tmrComPort, tmrLineErrors;
    // The keys typed and not yet sent, oldest first.
    QList<QByteArray> PendingKeys;
    // The last block received; empty until something arrives.
    QByteArray LastReceived;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    bool focusNextPrevChild(bool) override { return false; }
    void closeEvent(QCloseEvent *e) override;

private:
    frmScreen(vesk::remote::SessionOpener &opener, const Start &start);
    ~frmScreen() override;
    void online();
    void unload();
    void sendKey();
    void telnetFailed();
    void noThreadForLookUp();
    void serialData();
    void pollLineErrors();
    void status(const QString &line) { m_opener.AddStatusLine(line); }

    vesk::remote::SessionOpener &m_opener;
    bool m_closed = false;
    QPointer<vesk::hostlookup::LaterLookUp> m_lookUp;
    QString m_lookUpName;
    QByteArray m_tail; // the end of the serial stream before the last block
    std::unique_ptr<vesk::remote::LineErrorSource> m_lineErrors;
    vesk::remote::LineErrorCounts m_lineCounts;
    QHash<QString, QElapsedTimer> m_lineErrorShown;
};
