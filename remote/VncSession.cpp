/*
 * Runs on the event loop: socket signals feed each connection's RfbConnection, which works on the
 * one shared framebuffer and calls back through the rfb methods. rfbHandshakeDone asks for a full
 * picture, and rfbUpdateDone asks for the changes after each drawn update, which keeps the
 * pictures coming. A dropped connection goes through lose to its RfbConnection, while end closes
 * both connections and reports once, guarded by m_ended. Steps that may open a prompt or close the
 * window are queued, and they check m_ended again when they run.
 */
#include "VncSession.h"
#include "RfbMessages.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"

#include <QTcpSocket>
#include <QtEndian>

namespace vesk::remote {

VncSession::VncSession(VncSessionHost &host, const Options &options, QObject *parent)
    : QObject(parent), m_host(host), m_opt(options)
{
    m_fb.setFormat(options.realBpp, options.cltbpp == 16 ? 2 : 4);
    for (int i = 0; i < 2; ++i) {
        Conn &c = m_conns[i];
        c.proto = std::make_unique<RfbConnection>(i, m_fb, *this);
        c.connectTimer.setSingleShot(true);
        c.silenceTimer.setSingleShot(true);
        connect(&c.connectTimer, &QTimer::timeout, this, [this, i] {
            Conn &conn = m_conns[i];
            if (conn.lookUp) {
                // Still no thread for the name's look-up: the task limit,
                // not the server, is what failed.
                const bool noThread = conn.lookUp->waitingForThread();
                // The thread state is read before this delete, which also sets the QPointer to
                // null.
                delete conn.lookUp;
                if (noThread) {
                    noThreadForLookUp(i);
                    return;
                }
            }
            if (conn.socket)
                conn.socket->abort();
            // Called even though abort may already have led here through the disconnected signal:
            // the lost flag makes the second call do nothing.
            lose(i);
        });
        // The timer is single-shot and starts itself again here, so a connection that stays quiet
        // is told of the silence every silenceMs until data arrives or the session ends.
        connect(&c.silenceTimer, &QTimer::timeout, this, [this, i] {
            m_conns[i].proto->silence();
            if (!m_ended)
                m_conns[i].silenceTimer.start(m_opt.silenceMs);
        });
    }
}

VncSession::~VncSession()
{
    for (Conn &c : m_conns)
        if (c.socket) {
            // Cut off first, or the signals from abort would call lose on a session being
            // destroyed.
            c.socket->disconnect(this);
            c.socket->abort();
        }
}

bool VncSession::connected(int idx) const
{
    return m_conns[idx].socket && m_conns[idx].socket->state() == QAbstractSocket::ConnectedState;
}

void VncSession::start(const QString &host, const QString &port)
{
    bool ok = false;
    const int p = port.trimmed().toInt(&ok);
    // Port 0 stands for an unusable text: "abc", "0" and "70000" all give 0, which open turns into
    // a lost connection.
    m_port = ok && p > 0 && p <= 65535 ? quint16(p) : 0;
    open(0, host);
}

// Creates the socket and starts the connect; the result comes later through signals. An IPv4
// address is used directly, anything else is looked up first. m_port must be set before, and the
// second screen uses the same port as the first.
void VncSession::open(int idx, const QString &host)
{
    Conn &c = m_conns[idx];
    c.lost = false;
    c.proto->start(m_opt.renderCursor, m_opt.mouseLocate, m_opt.cltbpp);
    c.proto->setTraceDrawing(m_opt.debugmode);
    auto *s = new QTcpSocket(this);
    c.socket = s;
    connect(s, &QTcpSocket::connected, this, [this, idx, s] {
        // Turns off the gathering of small packets, so that key and pointer messages are not held
        // back.
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_conns[idx].connectTimer.stop();
        m_conns[idx].silenceTimer.start(m_opt.silenceMs);
    });
    connect(s, &QTcpSocket::readyRead, this, [this, idx, s] {
        if (m_ended)
            return;
        m_conns[idx].silenceTimer.start(m_opt.silenceMs);
        m_conns[idx].proto->feed(s->readAll());
    });
    connect(s, &QTcpSocket::disconnected, this, [this, idx] { lose(idx); });
    connect(s, &QTcpSocket::errorOccurred, this, [this, idx] { lose(idx); });
    if (m_port == 0) {
        // Queued, so that the loss is reported after start has returned and not from within it.
        QMetaObject::invokeMethod(this, [this, idx] { lose(idx); }, Qt::QueuedConnection);
        return;
    }
    // Started before the look-up, so finding the name and connecting share one time limit.
    c.connectTimer.start(m_opt.connectTimeoutMs);
    const QString h = host.trimmed();
    c.host = h;
    if (mOrvaDevice::IsIPv4(h)) {
        s->connectToHost(QHostAddress(mOrvaDevice::NormalizeIP(h, true)), m_port);
        return;
    }
    // The project's own resolver, never the socket's: that one runs on a
    // pool that fails at the task limit and then fails the name for good.
    delete c.lookUp;
    c.lookUp = vesk::hostlookup::resolveTargetLater(
        h, this, m_opt.connectTimeoutMs, [this, idx, s = QPointer<QTcpSocket>(s)](vesk::hostlookup::Answer a, quint32 addr) {
            Conn &conn = m_conns[idx];
            // The answer may come after the session ended, the connect timed out or the socket
            // went away; it is then ignored.
            if (m_ended || conn.lost || !s || conn.socket != s)
                return;
            switch (a) {
            case vesk::hostlookup::Answer::Found:
                // The look-up gives the address in network byte order, while QHostAddress takes a
                // number in the host's order.
                s->connectToHost(QHostAddress(qFromBigEndian(addr)), m_port);
                return;
            case vesk::hostlookup::Answer::NoThread:
                noThreadForLookUp(idx);
                return;
            default:
                // As a name that does not resolve was before: the server
                // could not be reached.
                lose(idx);
                return;
            }
        });
}

void VncSession::noThreadForLookUp(int idx)
{
    Conn &c = m_conns[idx];
    // Marks the connection as dealt with, so the message about the missing thread is not followed
    // by one about an unreachable server.
    c.lost = true;
    c.connectTimer.stop();
    c.silenceTimer.stop();
    end(c.host + QStringLiteral(": ") + mTranslate::GetMessage(QStringLiteral("PING_ERR_NO_THREAD")));
}

// A failing socket can emit both errorOccurred and disconnected, and a timeout comes here too;
// only the first call per connection counts. It does not end the session itself: RfbConnection is
// told last, after the remaining bytes.
void VncSession::lose(int idx)
{
    Conn &c = m_conns[idx];
    if (c.lost || m_ended)
        return;
    c.lost = true;
    c.connectTimer.stop();
    c.silenceTimer.stop();
    // What arrived before the close is read first.
    if (c.socket && c.socket->bytesAvailable() > 0)
        c.proto->feed(c.socket->readAll());
    c.proto->connectionLost();
}

void VncSession::end(const QString &text)
{
    if (m_ended)
        return;
    // Set before the sockets are closed, so that whatever the closing sets off finds the session
    // ended. The first caller's text is the one the host gets; a stop() after an error does not
    // replace it.
    m_ended = true;
    m_stop = true;
    inputActive = false;
    for (Conn &c : m_conns) {
        c.connectTimer.stop();
        c.silenceTimer.stop();
        if (c.socket) {
            // What the session sent last (the key releases of the exit
            // hotkey) still goes out before the close.
            c.socket->disconnect(this);
            c.socket->flush();
            c.socket->disconnectFromHost();
        }
    }
    // Never from inside a socket handler: the host may close its window.
    QMetaObject::invokeMethod(this, [this, text] { m_host.vncEnded(text); }, Qt::QueuedConnection);
}

void VncSession::stop()
{
    m_stop = true;
    end(QString());
}

void VncSession::rfbSend(int idx, const QByteArray &bytes)
{
    QTcpSocket *s = m_conns[idx].socket;
    if (!s || m_ended)
        return;
    // The socket buffers the bytes and sends them from the event loop, so the caller does not wait
    // for the network.
    s->write(bytes);
}

void VncSession::SendVNCKbdEvt(bool down, quint32 keysym)
{
    if (!inputActive)
        return;
    // Only the user's own input counts against the idle limit: the update
    // requests that follow a changing screen do not.
    inactivityTicks = 0;
    rfbSend(0, rfb::KeyEvent(down, keysym));
}

void VncSession::SendPointerEvent(int buttonMask, int x, int y)
{
    if (!inputActive)
        return;
    // Limited before the comparison, so a drag beyond the left edge, from x = -5 to x = -9, counts
    // as no move.
    x = qMax(x, 0);
    y = qMax(y, 0);
    if (x == lastSentX && y == lastSentY && buttonMask == lastSentButtons)
        return;
    inactivityTicks = 0;
    // x and y are desktop positions, but connection 0 knows only its own screen. With a second
    // screen 1080 high above it, y = 1200 is sent as 120. x needs no such step because both
    // layouts put screen 0 at the left edge. The unshifted values are remembered for the
    // comparison.
    rfbSend(0, rfb::PointerEvent(buttonMask, x, y - m_fb.screens[0].yOffset));
    lastSentX = x;
    lastSentY = y;
    lastSentButtons = buttonMask;
}

void VncSession::SendUpdateRequest(int idx, bool incremental)
{
    const VncScreenInfo &s = m_fb.screens[idx];
    // Covers the connection's whole screen; incremental asks only for what changed, otherwise the
    // full picture is sent.
    rfbSend(idx, rfb::UpdateRequest(incremental, s.width, s.height));
}

void VncSession::rfbPasswordNeeded(int idx)
{
    // The prompt is modal: ask from the event loop, not from inside the read.
    QMetaObject::invokeMethod(this, [this, idx] {
        if (m_ended)
            return;
        std::optional<QString> pw;
        // The second screen on the same host reuses the password typed for the first without a
        // prompt. One on another host is asked for, and its password is not saved.
        if (idx == 1 && !m_conns[1].askPasswordAgain) {
            pw = m_savedPassword;
        } else {
            pw = m_host.vncAskPassword();
            // The prompt runs its own event loop, so the session may have ended while it was open.
            if (m_ended)
                return;
            if (idx == 0)
                m_savedPassword = pw.value_or(QString());
        }
        m_conns[idx].proto->providePassword(pw);
    }, Qt::QueuedConnection);
}

void VncSession::rfbHandshakeDone(int idx)
{
    if (idx == 0) {
        // The framebuffer gets its size before the window adjusts to it and before the first
        // picture is requested.
        m_fb.resizeDesktop(m_fb.screens[0].width, m_fb.screens[0].height);
        m_host.vncAdjustMainWindow();
        m_dualMode = 0;
        m_secondPending = false;
        SendUpdateRequest(0, false);
        inputActive = true;
        m_host.vncRunning();
        return;
    }
    // The second screen's size is known only now, so the places of both are worked out here.
    arrangeScreens();
    SendUpdateRequest(1, false);
    m_secondPending = false;
}

void VncSession::arrangeScreens()
{
    VncScreenInfo &a = m_fb.screens[0];
    VncScreenInfo &b = m_fb.screens[1];
    // Layout 1 puts the second screen to the right: widths of 1024 and 800 place it at x = 1024.
    // Layout 2 puts it above the first. The desktop's long side is held to MaxSide.
    if (m_dualMode == 1) {
        a.xOffset = 0;
        a.yOffset = 0;
        b.xOffset = a.width;
        b.yOffset = 0;
        m_fb.resizeDesktop(qMin(a.width + b.width, RfbFramebuffer::MaxSide), qMax(a.height, b.height), 0, 0);
    } else if (m_dualMode == 2) {
        // Taken before yOffset is overwritten, as it is the distance from the old place. With a
        // second screen 768 high, the first call moves the picture down 768, a repeated call 0.
        const int dy = b.height - a.yOffset;
        a.xOffset = 0;
        a.yOffset = b.height;
        b.xOffset = 0;
        b.yOffset = 0;
        // Screen 0's picture moves down to its new place.
        m_fb.resizeDesktop(qMax(a.width, b.width), qMin(a.height + b.height, RfbFramebuffer::MaxSide), 0, dy);
    }
    m_host.vncAdjustMainWindow();
}

void VncSession::rfbHandshakeFailed(int idx, const QString &text)
{
    end(text);
}

void VncSession::rfbUpdateDone(int idx, bool drawn, const QRect &dirty)
{
    if (!drawn)
        return;
    m_host.vncRefresh(dirty);
    // The next request waits until this update is drawn, so a slow client is not flooded.
    SendUpdateRequest(idx, true);
}

void VncSession::rfbUpdateFailed(int)
{
    end(m_stop ? QString() : QStringLiteral("VNC Decoding Error. Viewer prematurely ended."));
}

void VncSession::rfbCommandError(int)
{
    end(m_stop ? QString() : QStringLiteral("VNC Command Error. Viewer prematurely ended."));
}

void VncSession::rfbReadError(int)
{
    end(m_stop ? QString() : mTranslate::GetMessage(QStringLiteral("VNC_ERR5")));
}

void VncSession::rfbBell(int)
{
    m_host.vncBell();
}

void VncSession::rfbDesktopSize(int idx, int w, int h)
{
    // With both screens up, a size change of either one can move the other, so the whole layout is
    // done again.
    if ((m_dualMode == 1 || m_dualMode == 2) && connected(1))
        arrangeScreens();
    else if (idx == 0) {
        m_fb.resizeDesktop(w, h);
        // The window follows once the whole read has been taken in.
        if (!m_adjustQueued) {
            // Several size changes in one read lead to one window adjustment. The framebuffer
            // itself is resized at once, since the rest of the read may draw into the new size.
            m_adjustQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_adjustQueued = false;
                    if (!m_ended)
                        m_host.vncAdjustMainWindow();
                },
                Qt::QueuedConnection);
        }
    }
}

void VncSession::rfbPointerPosition(int, int x, int y)
{
    m_host.vncFollowServerPointer(x, y);
}

void VncSession::rfbCursor(int, const QImage &cursor, const QPoint &hotSpot)
{
    m_host.vncCursor(cursor, hotSpot);
}

void VncSession::rfbSecondScreen(int, int layout, const QString &address)
{
    // One second screen per session: a repeated announcement does not open
    // (and leak) another connection.
    if (m_secondPending || m_conns[1].socket)
        return;
    m_dualMode = layout;
    m_secondAddress = address;
    // Set now and not in the queued call, so a repeat arriving before that call is ignored. After
    // a refusal it is false again and a new announcement asks the user once more.
    m_secondPending = true;
    QMetaObject::invokeMethod(this, [this] { openSecondScreen(); }, Qt::QueuedConnection);
}

void VncSession::openSecondScreen()
{
    if (m_ended)
        return;
    const QTcpSocket *first = m_conns[0].socket;
    // The tolerant comparison treats an IPv4 address and its IPv6-mapped form as the same host.
    const bool sameHost = first && QHostAddress(m_secondAddress).isEqual(first->peerAddress(),
                                                                         QHostAddress::TolerantConversion);
    // The device chose the address: the user's password only goes to another
    // host when the user agrees, and is typed again for it.
    if (!sameHost && !m_host.vncConfirmSecondScreen(m_secondAddress)) {
        m_secondPending = false;
        m_dualMode = 0;
        return;
    }
    // The user's answer may have taken a while, and the session can end in the meantime.
    if (m_ended)
        return;
    // Has to be set before the connection opens, as rfbPasswordNeeded goes by it.
    m_conns[1].askPasswordAgain = !sameHost;
    open(1, m_secondAddress);
}

void VncSession::rfbDrawn(int, const QRect &area)
{
    if (!m_ended)
        m_host.vncShowDrawn(area);
}

}
