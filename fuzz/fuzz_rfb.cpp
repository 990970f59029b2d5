// A VNC server's stream as the client reads it: the handshake of either
// version, then server messages with every encoding, fed in pieces whose
// size the input's first byte chooses, through the connection's readers and
// the framebuffer together, as a session does. The second byte picks the
// connection, the pixel sizes, the tracing of the drawing, and how the
// session ends: the peer hanging up, 50 seconds of silence, and a user who
// answers the password prompt only after the stream (or not at all).
#include "FuzzSupport.h"
#include "RfbConnection.h"

using vesk::remote::RfbConnection;
using vesk::remote::RfbFramebuffer;

namespace {
// Up to 8192 x 8192 is allowed, but so large a picture only costs the run
// its time: the readers check rectangles against whatever size there is.
void resize(RfbFramebuffer &fb, int w, int h)
{
    if (qint64(w) * h <= 1024 * 1024)
        fb.resizeDesktop(w, h);
}

struct Sink : vesk::remote::RfbSink {
    RfbConnection *conn = nullptr;
    RfbFramebuffer *fb = nullptr;
    bool ended = false;
    bool deferPassword = false;
    bool passwordAsked = false;
    void rfbSend(int, const QByteArray &) override {}
    void rfbPasswordNeeded(int) override
    {
        passwordAsked = true;
        if (!deferPassword)
            conn->providePassword(QStringLiteral("secret"));
    }
    void rfbHandshakeDone(int idx) override
    {
        // The session makes the desktop the screen's size.
        const auto &s = fb->screens[idx];
        VESK_FUZZ_CHECK(s.width >= 0 && s.width <= RfbFramebuffer::MaxSide);
        VESK_FUZZ_CHECK(s.height >= 0 && s.height <= RfbFramebuffer::MaxSide);
        resize(*fb, s.width, s.height);
    }
    void rfbHandshakeFailed(int, const QString &) override { ended = true; }
    void rfbUpdateDone(int, bool, const QRect &dirty) override
    {
        VESK_FUZZ_CHECK(dirty.isEmpty() || QRect(0, 0, fb->desktopWidth(), fb->desktopHeight()).contains(dirty));
    }
    void rfbUpdateFailed(int) override { ended = true; }
    void rfbCommandError(int) override { ended = true; }
    void rfbReadError(int) override { ended = true; }
    void rfbBell(int) override {}
    void rfbDesktopSize(int, int w, int h) override { resize(*fb, w, h); }
    void rfbPointerPosition(int, int, int) override {}
    void rfbSecondScreen(int, int, const QString &) override {}
    void rfbCursor(int, const QImage &c, const QPoint &) override
    {
        VESK_FUZZ_CHECK(c.width() <= 32 && c.height() <= 32);
    }
    void rfbDrawn(int, const QRect &area) override
    {
        VESK_FUZZ_CHECK(QRect(0, 0, fb->desktopWidth(), fb->desktopHeight()).contains(area));
    }
};
}

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int piece = 1 + data[0];
    const int mode = data[1];
    const QByteArray in = vesk::fuzz::bytes(data + 2, size - 2);
    RfbFramebuffer fb;
    fb.setFormat((mode & 1) ? 16 : 32, (mode & 2) ? 2 : 4);
    Sink sink;
    sink.fb = &fb;
    RfbConnection conn((mode & 4) ? 1 : 0, fb, sink);
    sink.conn = &conn;
    conn.setTraceDrawing(mode & 8);
    conn.start(true, true, (mode & 2) ? 16 : 32);
    sink.deferPassword = mode & 64;
    for (qsizetype at = 0; at < in.size() && !sink.ended; at += piece)
        conn.feed(in.mid(at, piece));
    // The stream stops: the state the last byte left is what these see.
    if (mode & 32)
        conn.silence();
    if (mode & 16)
        conn.connectionLost();
    // The prompt closes after all that, with a password or cancelled.
    if (sink.deferPassword && sink.passwordAsked)
        conn.providePassword((mode & 128) ? std::optional<QString>() : std::optional<QString>(QStringLiteral("secret")));
    return 0;
}
