#pragma once
// One connection of a VNC session as a protocol machine without a socket:
// bytes go in through feed(), client messages come out through the sink.
// Every reader waits until the bytes of a whole value (a header, a tile, a
// row's pixels) have arrived and never reads past what has arrived, so the
// stream may be split anywhere.
#include "RfbFramebuffer.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

namespace vesk::remote {

class RfbSink {
public:
    virtual ~RfbSink() = default;
    virtual void rfbSend(int idx, const QByteArray &bytes) = 0;
    // The server asks for VNC authentication; answer with providePassword().
    virtual void rfbPasswordNeeded(int idx) = 0;
    // ServerInit read, pixel format and encodings sent; the screen's size and
    // name are in the framebuffer.
    virtual void rfbHandshakeDone(int idx) = 0;
    // The handshake ended with the text to show the user.
    virtual void rfbHandshakeFailed(int idx, const QString &text) = 0;
    // A FramebufferUpdate was read; drawn: at least one rectangle that draws.
    virtual void rfbUpdateDone(int idx, bool drawn, const QRect &dirty) = 0;
    virtual void rfbUpdateFailed(int idx) = 0;
    // A server message other than FramebufferUpdate and Bell.
    virtual void rfbCommandError(int idx) = 0;
    // The connection ended (or went silent where a value was due) between messages.
    virtual void rfbReadError(int idx) = 0;
    virtual void rfbBell(int idx) = 0;
    // The desktop of this connection's screen changed size (already applied to
    // the screen's record).
    virtual void rfbDesktopSize(int idx, int w, int h) = 0;
    // The device's pointer, in desktop pixels (connection 0 only).
    virtual void rfbPointerPosition(int idx, int x, int y) = 0;
    virtual void rfbSecondScreen(int idx, int layout, const QString &address) = 0;
    // The device's cursor with its hot spot (connection 0 only).
    virtual void rfbCursor(int idx, const QImage &cursor, const QPoint &hotSpot) = 0;
    // A tile or a whole Raw rectangle is in the framebuffer; only when the
    // connection traces its drawing.
    virtual void rfbDrawn(int /*idx*/, const QRect & /*area*/) {}
};

class RfbConnection {
public:
    enum class Stage { Handshake, Running, Failed };

    RfbConnection(int idx, RfbFramebuffer &fb, RfbSink &sink);

    // renderCursor, mouseLocate and cltbpp choose what SetPixelFormat and
    // SetEncodings announce. Resets the machine to wait for the version line.
    void start(bool renderCursor, bool mouseLocate, int cltbpp);
    // Tells the sink of each tile and Raw rectangle as it is drawn, so that a
    // window can show the decoding step by step.
    void setTraceDrawing(bool on) { m_traceDrawing = on; }

    void feed(const QByteArray &bytes);
    // The password for the pending challenge; empty optional or empty text:
    // the user gave none.
    void providePassword(const std::optional<QString> &password);
    // The peer closed the connection or the socket failed.
    void connectionLost();
    // 50 seconds passed without a byte: harmless between two messages, an
    // end anywhere else.
    void silence();

    Stage stage() const;
    // True between two server messages of a running session.
    bool atMessageBoundary() const;
    qsizetype buffered() const { return m_buf.size() - m_pos; }
    // The current text a failed handshake shows.
    const QString &resultText() const { return m_result; }

    // Longest desktop name or reason text accepted.
    static constexpr qint32 MaxText = 65535;

private:
    enum class St {
        Version, Sec33, SecCount38, SecTypes38, NoneResult38, Challenge, AwaitPassword, AuthResult,
        ReasonLen, Reason, ServerInit, ServerName,
        MsgType, UpdateHeader, RectHeader, Raw, Hextile, Cursor, SecondScreen,
        Failed
    };

    bool step();
    bool need(qsizetype n) const { return m_buf.size() - m_pos >= n; }
    const uchar *data() const { return reinterpret_cast<const uchar *>(m_buf.constData()) + m_pos; }
    quint8 u8();
    quint16 u16();
    qint32 s32();
    void failHandshake(const QString &text);
    void failUpdate();
    void afterSecurity();
    void nextRect();
    bool rectHeader();
    bool raw();
    int hextileTiles(); // 1 some tiles done, 0 more bytes needed, -1 bad tile
    template <bool Sixteen, int WireBytes>
    int hextileTilesAs();
    bool cursor();
    void compact();

    int m_idx;
    RfbFramebuffer &m_fb;
    RfbSink &m_sink;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    St m_st = St::Failed;
    bool m_v38 = false;
    bool m_renderCursor = true;
    bool m_mouseLocate = true;
    int m_cltbpp = 32;
    bool m_lost = false;
    bool m_traceDrawing = false;
    QString m_result;
    QString m_stageText;
    QByteArray m_challenge;
    qint32 m_textLen = 0;
    int m_secCount = 0;
    int m_initW = 0;
    int m_initH = 0;
    // The update being read.
    int m_rectsLeft = 0;
    bool m_drawn = false;
    QRect m_dirty;
    int m_rx = 0, m_ry = 0, m_rw = 0, m_rh = 0; // desktop position and size
    int m_sentX = 0, m_sentY = 0;                // as the header gave them
    int m_row = 0, m_col = 0;                    // progress in a Raw rectangle or tile grid
    // Hextile background and foreground, carried over from tile to tile and
    // rectangle to rectangle of this connection only (its screen's server
    // sends them; the other screen's updates arrive in between); image pixel
    // values, cleared when the connection starts.
    quint32 m_hextileBackground = 0;
    quint32 m_hextileForeground = 0;
};

}
