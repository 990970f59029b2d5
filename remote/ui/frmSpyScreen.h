#pragma once
// The console's side of one text-mode remote-control session: it connects,
// answers the device's greeting, decrypts, shows the device's screen, sends
// keys, mouse events, session choices and the password, and ends on the
// device's close, a protocol error, too many password requests, inactivity or
// the administrator's close. Event-driven: socket signals and timers; the
// window deletes itself once it has ended and none of its handlers runs.
#include "RemoteControlProtocol.h"
#include "RemoteControlScreen.h"
#include "SessionOpener.h"
#include "mSpyScreen.h"
#include "Prompt.h"

#include <QPointer>
#include <QWidget>

class KeyCapture;
class QLabel;
class QTcpSocket;
class QTimer;
class SessionBell;
class frmSpyPwd;

// What the programs that open the window set differently.
struct SpyScreenOptions {
    int RemoteControlEncrypt = 1;
    int RemoteControlTimer = 0; // steps of 5 minutes; 0 none
    quint8 CipherStart = RemoteControl::DefaultCipherStart;
    QString ProgramTitle = QStringLiteral("Vesk"); // title of the program's own boxes (not of the confirmations)
    QString BeepFile;                              // the program folder's VeskBeep.wav
    bool Resizable = false; // resizable, with minimise and maximise boxes; the screen keeps its drawn size
    // Time limits, shorter in tests.
    int GreetingMs = 3000;
    int IdleTickMs = 10000;
    int PromptMs = 30000;

    // The console's settings.
    static SpyScreenOptions FromSettings();
};

class frmSpyScreen : public QWidget {
    Q_OBJECT
public:
    explicit frmSpyScreen(vesk::remote::SessionOpener *opener, SpyScreenOptions options = SpyScreenOptions::FromSettings());
    ~frmSpyScreen() override;

    // Starts the session with the device at h (address or host name) on the
    // port p (its leading digits). Returns at once; the session ends by itself.
    void ConnectTo(const QString &h, const QString &p);
    // Ends the session without asking.
    void EndPrg();

    void SendKbbEvt(const QByteArray &codes);
    void SendMouseEvent();
    void SendPassword(QString password);
    // Sends a message, encrypted when the cipher is on; a failed send ends the session.
    void SendDataToOrva(const QByteArray &message);

    // State, for the opener and tests.
    bool InputEnabled() const { return m_inputEnabled; }
    bool AskOnClose() const { return m_askOnClose; }
    bool Ended() const { return m_unloaded; }
    int PasswordRequests() const { return m_passwordRequests; }
    int IdleTicks() const { return m_idleTicks; }
    int MouseMode() const { return m_mouseMode; }
    const RemoteControlScreen &Screen() const { return m_screen; }
    int LeftMargin() const { return 8; }
    int TopMargin() const { return m_topMargin; }
    QLabel *SessionLabel(int i) const { return m_labels[i]; }
    frmSpyPwd *PasswordPrompt() const;
    KeyCapture *Capture() const { return m_capture; }
    int Beeps() const;

    // The window's inner area as it is painted.
    QImage Grab() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void closeEvent(QCloseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    // Session
    void onConnected();
    void onReadyRead();
    void onSocketError();
    void onGreetingTimeout();
    void onIdleTick();
    void greetingDone();
    void greetingFailed();
    void protocolError(const QString &report);
    // Ends the session with a box shown once the current handler has returned.
    void endWithBox(const QString &text, vesk::prompt::Icon icon, const QString &title, bool statusLine);
    void dispatch(const RemoteControl::Command &c);
    void requestPassword();
    void answerEncryption();
    void closeSession();
    bool unload(); // false: the administrator kept the session
    void stopInput();
    bool installCapture();
    void removeCapture();
    void status(const QString &line);
    QString msg(const char *key) const;
    void scheduleDelete();

    // Screen
    void applyGeometry(bool layoutLabels);
    void flushGeometry(); // the size changes of the last read, at once
    void syncTimers();
    void hideNotices();
    void showNoDisplay(const QString &text, bool withHelp);
    void showWaitingForUser();
    void showScreenSaver();
    void afterRedraw(bool wasPending);

    // Input
    bool onKey(const PcKeyboard::Key &key, bool release);
    void setSessionList(const QByteArray &data);
    void highlightSession(int index);
    void labelClicked(int i);
    void hover(int i);
    void clearHover();
    void placeLocalMouse(int column, int row);
    void setKeyboardLeds(int caps, int num, int scroll);
    // Sets the workstation's lock keys to the device's last state.
    void applyKeyboardLeds();
    bool isInsideScreen(const QPoint &p) const;
    void styleLabel(int i);

    vesk::remote::SessionOpener *m_opener;
    SpyScreenOptions m_opt;
    QString m_caption;

    QTcpSocket *m_socket = nullptr;
    RemoteControl::Parser m_parser;
    RemoteControl::Cipher m_cipher;
    RemoteControlScreen m_screen;
    mSpyScreen::HeldKeys m_held;

    QTimer *tmrID, *tmrTenSeconds, *tmrBlink, *tmrCursor;
    QLabel *m_labels[9] = {};
    QLabel *lblNoDisplay, *lblHelp, *lblScreenSaver;
    KeyCapture *m_capture;
    SessionBell *m_bell;
    QPointer<frmSpyPwd> m_prompt;

    bool m_socketFailed = false, m_dataReceived = false;
    bool m_askOnClose = false, m_inputEnabled = false;
    bool m_unloaded = false, m_unloading = false;
    int m_passwordRequests = 0, m_idleTicks = 0;
    int m_topMargin = 22, m_noticeTop = 0;
    int m_activeSession = 0, m_hoverLabel = 255;
    int m_mouseMode = 0, m_mouseButtons = 0, m_mouseColumn = 0, m_mouseRow = 0;
    bool m_ignoreNextMove = false;
    // The device's last lock state (Caps, Num, Scroll; 2: as it is), set on
    // the workstation while the window is active and when it is again.
    int m_leds[3] = {2, 2, 2};
    bool m_geometryPending = false;
    bool m_ending = false; // an end's box is waiting or open
};
