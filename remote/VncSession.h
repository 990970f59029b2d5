#pragma once
// A VNC session of one or two connections, driven by socket signals and
// timers: it opens connection 0, opens connection 1 when the device announces
// a second screen, decodes updates into the framebuffer, asks for the next
// ones, and sends the client's keys and pointer. What it shows or asks the
// user goes through the host (the session window).
#include "HostLookup.h"
#include "RfbConnection.h"
#include "RfbFramebuffer.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

class QTcpSocket;

namespace vesk::remote {

class VncSessionHost {
public:
    virtual ~VncSessionHost() = default;
    // The password prompt; empty optional when the user gave none.
    virtual std::optional<QString> vncAskPassword() = 0;
    // The device names another host for its second screen: may we connect?
    virtual bool vncConfirmSecondScreen(const QString &address) = 0;
    // The desktop's size or the screens' names changed.
    virtual void vncAdjustMainWindow() = 0;
    virtual void vncFollowServerPointer(int x, int y) = 0;
    virtual void vncCursor(const QImage &cursor, const QPoint &hotSpot) = 0;
    virtual void vncRefresh(const QRect &dirty) = 0;
    virtual void vncBell() = 0;
    // Debug mode: one tile or Raw rectangle was drawn; show it now.
    virtual void vncShowDrawn(const QRect & /*area*/) {}
    // Connection 0 is set up: the session runs.
    virtual void vncRunning() = 0;
    // The session has ended; text is what to tell the user (empty: nothing).
    // Called once, never from inside a socket handler.
    virtual void vncEnded(const QString &text) = 0;
};

class VncSession : public QObject, public RfbSink {
    Q_OBJECT
public:
    struct Options {
        bool renderCursor = true;
        bool mouseLocate = true;
        int cltbpp = 32;
        int realBpp = 32;
        int connectTimeoutMs = 20000;
        int silenceMs = 50000; // silence that ends a read that has begun
        bool debugmode = false; // show every tile and Raw rectangle as it is drawn
    };

    VncSession(VncSessionHost &host, const Options &options, QObject *parent = nullptr);
    ~VncSession() override;

    // Opens connection 0 to the device's address (or name) and port text.
    void start(const QString &host, const QString &port);
    // Ends the session without a message (close box, exit hotkey, idle limit).
    void stop();
    bool stopRequested() const { return m_stop; }
    bool ended() const { return m_ended; }

    RfbFramebuffer &framebuffer() { return m_fb; }
    const RfbFramebuffer &framebuffer() const { return m_fb; }
    int dualMode() const { return m_dualMode; }
    const QString &secondScreenAddress() const { return m_secondAddress; }
    bool secondScreenPending() const { return m_secondPending; }
    bool connected(int idx) const;

    // Client messages; keys and pointer always go to connection 0 and are
    // dropped until the session runs.
    void SendVNCKbdEvt(bool down, quint32 keysym);
    void SendPointerEvent(int buttonMask, int x, int y);
    void SendUpdateRequest(int idx, bool incremental);

    bool inputActive = false;
    int lastSentX = 0;
    int lastSentY = 0;
    int lastSentButtons = 0;
    // Ticks of the idle timer since the last send.
    int inactivityTicks = 0;

private:
    struct Conn {
        QPointer<QTcpSocket> socket;
        std::unique_ptr<RfbConnection> proto;
        QTimer connectTimer;
        QTimer silenceTimer;
        bool askPasswordAgain = false;
        bool lost = false;
        // The look-up of a name given as the host, while it runs.
        QPointer<vesk::hostlookup::LaterLookUp> lookUp;
        QString host;
    };

    void open(int idx, const QString &host);
    void lose(int idx);
    // The name's look-up found no thread within the connect's bound.
    void noThreadForLookUp(int idx);
    void end(const QString &text);
    void arrangeScreens();
    void openSecondScreen();

    void rfbSend(int idx, const QByteArray &bytes) override;
    void rfbPasswordNeeded(int idx) override;
    void rfbHandshakeDone(int idx) override;
    void rfbHandshakeFailed(int idx, const QString &text) override;
    void rfbUpdateDone(int idx, bool drawn, const QRect &dirty) override;
    void rfbUpdateFailed(int idx) override;
    void rfbCommandError(int idx) override;
    void rfbReadError(int idx) override;
    void rfbBell(int idx) override;
    void rfbDesktopSize(int idx, int w, int h) override;
    void rfbPointerPosition(int idx, int x, int y) override;
    void rfbSecondScreen(int idx, int layout, const QString &address) override;
    void rfbCursor(int idx, const QImage &cursor, const QPoint &hotSpot) override;
    void rfbDrawn(int idx, const QRect &area) override;

    VncSessionHost &m_host;
    Options m_opt;
    RfbFramebuffer m_fb;
    Conn m_conns[2];
    quint16 m_port = 0;
    QString m_savedPassword;
    int m_dualMode = 0;
    QString m_secondAddress;
    bool m_secondPending = false;
    bool m_adjustQueued = false; // the window's geometry is to follow a size change
    bool m_stop = false;
    bool m_ended = false;
};

}
