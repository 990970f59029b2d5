// Records a VNC session from Xtigervnc (a full 1920x1080 screen in Raw and in
// Hextile at 32 bits per pixel, the same in the default wire format of 16 bits
// per pixel shown on a 24-bit display, then a few hundred small updates) and
// replays it through the client's decoder, next to its floor: a memcpy of a
// screen's picture for the 32-bit wire (what every decoder writes: 32-bit
// pixels), a plain loop of the 16-to-32-bit widening, vectorised by the
// compiler, for the 16-bit wire. Each row prints its ratio to the row it is
// measured against, and a mark where that ratio is over its aim.
//   bench_vncdecode [runs]
#include "RfbConnection.h"
#include "RfbMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace vesk::remote;

namespace {
constexpr int W = 1920;
constexpr int H = 1080;

struct Counter : RfbSink {
    int updates = 0;
    bool ok = true;
    QByteArray sent;
    void rfbSend(int, const QByteArray &b) override { sent += b; }
    void rfbPasswordNeeded(int) override {}
    void rfbHandshakeDone(int) override {}
    void rfbHandshakeFailed(int, const QString &) override { ok = false; }
    void rfbUpdateDone(int, bool, const QRect &) override { ++updates; }
    void rfbUpdateFailed(int) override { ok = false; }
    void rfbCommandError(int) override { ok = false; }
    void rfbReadError(int) override { ok = false; }
    void rfbBell(int) override {}
    void rfbDesktopSize(int, int, int) override {}
    void rfbPointerPosition(int, int, int) override {}
    void rfbSecondScreen(int, int, const QString &) override {}
    void rfbCursor(int, const QImage &, const QPoint &) override {}
};

QByteArray be16(int v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); }
QByteArray be32(qint32 v) { return be16(int(quint32(v) >> 16)) + be16(v & 0xFFFF); }

QByteArray encodings(qint32 enc)
{
    return QByteArray("\x02 ", 2) + be16(1) + be32(enc);
}

// Connects without security, asks for one encoding, and records the server's
// bytes after ServerInit until `updates` updates have arrived; `between` runs
// after each update, before the next request.
// The pixel format: bits per pixel on the wire and of the local display.
struct Format {
    int wireBpp = 32;
    int realBpp = 32;
};

QByteArray record(quint16 port, qint32 enc, int updates, const std::function<void()> &between, Format f = {})
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(5000))
        return {};
    RfbFramebuffer fb;
    fb.setFormat(f.realBpp, f.wireBpp / 8);
    fb.resizeDesktop(W, H);
    Counter c;
    RfbConnection conn(0, fb, c);
    conn.start(false, false, f.wireBpp);
    QByteArray recorded;
    bool running = false;
    int asked = 0;
    while (c.ok && c.updates < updates && s.state() == QAbstractSocket::ConnectedState) {
        if (!s.waitForReadyRead(10000))
            break;
        const QByteArray in = s.readAll();
        if (running)
            recorded += in;
        conn.feed(in);
        if (!c.sent.isEmpty()) {
            s.write(c.sent);
            c.sent.clear();
        }
        if (!running && conn.stage() == RfbConnection::Stage::Running) {
            running = true;
            s.write(encodings(enc));
            s.write(rfb::UpdateRequest(false, W, H));
            asked = 1;
        }
        if (running && c.updates == asked && asked < updates) {
            if (between)
                between();
            s.write(rfb::UpdateRequest(asked > 0, W, H));
            ++asked;
        }
        s.flush();
    }
    return c.ok && c.updates >= updates ? recorded : QByteArray();
}

// Seconds to decode the recorded stream once.
double replay(const QByteArray &stream, int updates, Format f = {})
{
    RfbFramebuffer fb;
    fb.setFormat(f.realBpp, f.wireBpp / 8);
    fb.resizeDesktop(W, H);
    fb.image(); // the picture is made (and its memory touched) before the clock starts, as a session's is at set-up
    Counter c;
    RfbConnection conn(0, fb, c);
    conn.start(false, false, f.wireBpp);
    conn.feed("RFB 003.003\n" + be32(1) + be16(W) + be16(H) + QByteArray(16, '\0') + be32(1) + "x");
    QElapsedTimer t;
    t.start();
    // As the socket gives it: pieces of 64 KiB (the socket hands over its
    // buffer's pieces without a copy, so the replay does not copy either).
    for (qsizetype i = 0; i < stream.size(); i += 65536)
        conn.feed(QByteArray::fromRawData(stream.constData() + i, qMin<qsizetype>(65536, stream.size() - i)));
    const double s = t.nsecsElapsed() / 1e9;
    if (!c.ok || c.updates != updates)
        std::fprintf(stderr, "replay failed (%d of %d updates)\n", c.updates, updates);
    return s;
}

// The 16-bit floor: each 5-6-5 word of a screen widened to the picture's
// 32-bit pixel, the loop left to the compiler's vectoriser.
[[gnu::noinline, gnu::optimize("O3")]] void widen16(quint32 *__restrict dst, const quint16 *__restrict src, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const quint32 w = src[i];
        dst[i] = 0xFF000000u | (w >> 11) << 19 | ((w >> 5) & 63) << 10 | (w & 31) << 3;
    }
}

double best(int runs, const std::function<double()> &f)
{
    double b = 1e9;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, f());
    return b;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    if (QStandardPaths::findExecutable(QStringLiteral("Xtigervnc")).isEmpty()) {
        std::fprintf(stderr, "Xtigervnc is not installed\n");
        return 1;
    }
    QTemporaryDir dir;
    quint16 port;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    const QString dfile = dir.filePath(QStringLiteral("display"));
    QProcess x;
    x.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    x.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("exec Xtigervnc -displayfd 3 \"$@\" 3>\"%1\"").arg(dfile),
             QStringLiteral("Xtigervnc"), QStringLiteral("-geometry"), QStringLiteral("%1x%2").arg(W).arg(H),
             QStringLiteral("-depth"), QStringLiteral("24"), QStringLiteral("-rfbport"), QString::number(port),
             QStringLiteral("-interface"), QStringLiteral("127.0.0.1"), QStringLiteral("-SecurityTypes"),
             QStringLiteral("None"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QString display;
    for (int i = 0; i < 200 && display.isEmpty(); ++i) {
        QThread::msleep(100);
        QFile f(dfile);
        if (f.open(QIODevice::ReadOnly))
            display = QStringLiteral(":") + QString::fromLatin1(f.readAll().trimmed());
        if (display == QLatin1String(":"))
            display.clear();
    }
    Display *d = display.isEmpty() ? nullptr : XOpenDisplay(display.toLatin1().constData());
    if (!d) {
        std::fprintf(stderr, "Xtigervnc did not start\n");
        return 1;
    }
    // A desktop-like picture: many rectangles of few colours, some noise.
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    QRandomGenerator rng(42);
    for (int i = 0; i < 3000; ++i) {
        XSetForeground(d, gc, rng.bounded(8) * 0x202020 + rng.bounded(3) * 0x400000);
        XFillRectangle(d, root, gc, rng.bounded(W), rng.bounded(H), 4 + rng.bounded(200), 4 + rng.bounded(60));
    }
    for (int i = 0; i < 20000; ++i) {
        XSetForeground(d, gc, rng.generate() & 0xFFFFFF);
        XDrawPoint(d, root, gc, rng.bounded(W), rng.bounded(H));
    }
    XSync(d, False);

    const QByteArray raw = record(port, rfb::EncRaw, 1, {});
    const QByteArray hextile = record(port, rfb::EncHextile, 1, {});
    // The default wire format: 16-bit pixels, shown on a 24-bit display.
    constexpr Format wire16{16, 24};
    const QByteArray raw16 = record(port, rfb::EncRaw, 1, {}, wire16);
    const QByteArray hextile16 = record(port, rfb::EncHextile, 1, {}, wire16);
    constexpr int small = 300;
    int n = 0;
    const QByteArray smalls = record(port, rfb::EncHextile, small + 1, [&] {
        XSetForeground(d, gc, rng.generate() & 0xFFFFFF);
        XFillRectangle(d, root, gc, (n * 37) % (W - 64), (n * 53) % (H - 32), 48, 24);
        XSync(d, False);
        ++n;
    });
    XFreeGC(d, gc);
    XCloseDisplay(d);
    x.terminate();
    x.waitForFinished(3000);
    if (raw.isEmpty() || hextile.isEmpty() || raw16.isEmpty() || hextile16.isEmpty() || smalls.isEmpty()) {
        std::fprintf(stderr, "recording failed\n");
        return 1;
    }

    const double pixels = double(W) * H;
    // The floor: copying a screen's picture.
    QByteArray src(W * H * 4, '\x5a'), dst(W * H * 4, '\0');
    const double tMemcpy = best(runs, [&] {
        QElapsedTimer t;
        t.start();
        std::memcpy(dst.data(), src.constData(), size_t(src.size()));
        return t.nsecsElapsed() / 1e9;
    });
    std::vector<quint16> src16(size_t(W) * H);
    for (size_t i = 0; i < src16.size(); ++i)
        src16[i] = quint16(rng.generate());
    const double tWiden = best(runs, [&] {
        QElapsedTimer t;
        t.start();
        widen16(reinterpret_cast<quint32 *>(dst.data()), src16.data(), src16.size());
        return t.nsecsElapsed() / 1e9;
    });
    const double tRaw = best(runs, [&] { return replay(raw, 1); });
    const double tHextile = best(runs, [&] { return replay(hextile, 1); });
    const double tRaw16 = best(runs, [&] { return replay(raw16, 1, wire16); });
    const double tHextile16 = best(runs, [&] { return replay(hextile16, 1, wire16); });
    const double tSmall = best(runs, [&] { return replay(smalls, small + 1); });

    std::printf("recorded: Raw %lld bytes, Hextile %lld bytes, 16-bit Raw %lld bytes, 16-bit Hextile %lld bytes, "
                "%d small updates %lld bytes\n",
                (long long)raw.size(), (long long)hextile.size(), (long long)raw16.size(), (long long)hextile16.size(),
                small, (long long)smalls.size());
    // aim: the largest ratio held to; 0 for a row with none (a floor). Hextile
    // decodes tiles of subrectangles into the same picture Raw copies: it is
    // held to 2.5x the Raw decode of the same screen.
    const auto row = [&](const char *name, double t, const char *against, double reference, double aim) {
        const double ratio = t / reference;
        std::printf("%-38s %8.1f Mpixel/s %7.2f ms  (%s) ratio %.2f", name, pixels / t / 1e6, t * 1e3, against, ratio);
        if (aim > 0)
            std::printf("   (aim < %gx)%s", aim, ratio < aim ? "" : "   OVER AIM");
        std::printf("\n");
    };
    row("memcpy of a 32-bit picture", tMemcpy, "memcpy/memcpy", tMemcpy, 0);
    row("16-to-32-bit widening loop", tWiden, "loop/loop", tWiden, 0);
    row("Raw, 32-bit wire", tRaw, "Raw/memcpy", tMemcpy, 1.3);
    row("Hextile, 32-bit wire", tHextile, "Hextile/Raw", tRaw, 2.5);
    row("Raw, 16-bit wire, 24-bit display", tRaw16, "Raw/widening loop", tWiden, 1.3);
    row("Hextile, 16-bit wire, 24-bit display", tHextile16, "Hextile/Raw", tRaw16, 2.5);
    std::printf("small updates: %d in %.2f ms (%.1f us each, after the full screen)\n", small, tSmall * 1e3,
                tSmall * 1e6 / (small + 1));
    return 0;
}
