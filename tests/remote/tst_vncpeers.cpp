// The VNC window against real VNC servers on loopback: Xtigervnc (RFB 3.8,
// VNC authentication) and x11vnc on an Xvfb display (RFB 3.3). What the
// client's framebuffer holds is compared with the server's display, and keys
// and pointer are checked on that display.
#include "ScriptedPrompt.h"
#include "SessionOpener.h"
#include "Settings.h"
#include "frmVNCScreen.h"
#include "mTranslate.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace vesk::remote;

namespace {

// Counts the sessions that have ended, so a test can check that a window reports its end exactly
// once.
struct Opener : SessionOpener {
    int ended = 0;
    QWidget *OpenerWindow() const override { return nullptr; }
    void AddStatusLine(const QString &) override {}
    void AfterTelnet() override { ++ended; }
};

quint16 freePort()
{
    // Port 0 lets the system pick a free port. The probe closes on return, which leaves the number
    // for the VNC server to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An X server started with -displayfd; its display number once it is ready.
class XServer {
public:
    ~XServer()
    {
        // The extra program goes first, because it is a client of the server's display. Each gets
        // three seconds to end by itself before it is killed. As this is a destructor, it also
        // runs when a failed check leaves the test early.
        for (QProcess *p : {&m_extra, &m_proc}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(1000);
            }
        }
    }
    bool start(const QString &program, const QStringList &args)
    {
        const QString file = m_dir.filePath("display");
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The shell is needed to open descriptor 3 on the file, where the server writes the
        // display number it picked. The program arrives as $0 and its arguments as $@, and exec
        // puts the server in the shell's place, so terminate() reaches the server itself.
        m_proc.start("sh", QStringList{"-c", "exec \"$0\" -displayfd 3 \"$@\" 3>\"" + file + "\"", program} + args);
        if (!m_proc.waitForStarted(30000))
            return false;
        // A missing or empty file means the server isn't ready yet. Once it holds "7" and a
        // newline, display becomes ":7".
        return QTest::qWaitFor([&] {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray n = f.readAll().trimmed();
            if (n.isEmpty())
                return false;
            display = ":" + QString::fromLatin1(n);
            return true;
        }, 20000);
    }
    // A second program beside the server (x11vnc), stopped with it.
    QProcess &extra() { return m_extra; }
    QString display;
    // Also holds the test's password file. Declared before the processes, so the directory is
    // removed after they are destroyed.
    QTemporaryDir m_dir;

private:
    QProcess m_proc;
    QProcess m_extra;
};

// What the test does on the server's display.
class XClient {
public:
    explicit XClient(const QString &display) { m_dpy = XOpenDisplay(display.toLatin1().constData()); }
    ~XClient()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    // Has to be checked first: the other methods use the connection without testing it for null.
    bool ok() const { return m_dpy != nullptr; }
    // Four coloured blocks and a white bar on the root window.
    void drawKnownPicture()
    {
        const Window root = DefaultRootWindow(m_dpy);
        GC gc = XCreateGC(m_dpy, root, 0, nullptr);
        // Drawn in order, so the white bar lies over the red and green blocks. The single pixel
        // has three different bytes, which would show up swapped colour channels.
        const struct {
            int x, y, w, h;
            unsigned long rgb;
        } blocks[] = {{0, 0, 160, 120, 0xFF0000}, {160, 0, 160, 120, 0x00FF00}, {0, 120, 160, 120, 0x0000FF},
                      {160, 120, 160, 120, 0x808080}, {50, 50, 217, 13, 0xFFFFFF}, {3, 200, 1, 1, 0x123456}};
        for (const auto &b : blocks) {
            XSetForeground(m_dpy, gc, b.rgb);
            XFillRectangle(m_dpy, root, gc, b.x, b.y, unsigned(b.w), unsigned(b.h));
        }
        XFreeGC(m_dpy, gc);
        // Waits until the server has carried out the drawing, so a screen() taken next already
        // contains it.
        XSync(m_dpy, False);
    }
    QImage screen()
    {
        const Window root = DefaultRootWindow(m_dpy);
        XWindowAttributes a;
        XGetWindowAttributes(m_dpy, root, &a);
        XImage *img = XGetImage(m_dpy, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        QImage out(a.width, a.height, QImage::Format_RGB32);
        // Only the low 24 bits are colour; the top byte is forced to opaque so it can't vary
        // between images.
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                out.setPixel(x, y, 0xFF000000u | (XGetPixel(img, x, y) & 0xFFFFFF));
        XDestroyImage(img);
        return out;
    }
    QPoint pointer()
    {
        Window r, c;
        int rx = 0, ry = 0, wx, wy;
        unsigned m;
        XQueryPointer(m_dpy, DefaultRootWindow(m_dpy), &r, &c, &rx, &ry, &wx, &wy, &m);
        return {rx, ry};
    }
    bool keyDown(KeySym sym)
    {
        char keys[32];
        XQueryKeymap(m_dpy, keys);
        // The key map has one bit per keycode: code 38 is bit 6 of byte 4. A symbol without a key
        // gives code 0, which counts as not pressed.
        const KeyCode kc = XKeysymToKeycode(m_dpy, sym);
        return kc && (keys[kc / 8] & (1 << (kc % 8)));
    }

private:
    Display *m_dpy = nullptr;
};

// Pixels where the client's framebuffer differs from the server's screen; at
// 16 bits per pixel the low bits the wire drops are ignored.
int differences(const RfbFramebuffer &fb, const QImage &screen, bool sixteen)
{
    // A size mismatch gives -1, never 0, so a caller waiting for 0 keeps waiting until the client
    // has the right size.
    if (fb.desktopWidth() != screen.width() || fb.desktopHeight() != screen.height())
        return -1;
    int n = 0;
    // 16-bit pixels keep 5, 6 and 5 bits of red, green and blue, so 0x123456 is compared as
    // 0x103450.
    const quint32 mask = sixteen ? 0xF8FCF8 : 0xFFFFFF;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            n += (fb.colourAt(x, y) & mask) != (screen.pixel(x, y) & mask);
    return n;
}

}

// Runs the same session once per row of peers_data. Each row gets its own server, port and
// password file, so nothing carries over. A skip in initTestCase skips all the rows.
class tst_VncPeers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        for (const char *p : {"Xtigervnc", "vncpasswd", "x11vnc", "Xvfb"})
            if (QStandardPaths::findExecutable(p).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps.sh)").arg(p)));
    }
    void peers_data();
    void peers();
};

void tst_VncPeers::peers_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("cltbpp");
    QTest::newRow("Xtigervnc, 3.8, 32 bits") << "Xtigervnc" << 32;
    QTest::newRow("Xtigervnc, 3.8, 16 bits") << "Xtigervnc" << 16;
    QTest::newRow("x11vnc, 3.3, 32 bits") << "x11vnc" << 32;
}

void tst_VncPeers::peers()
{
    QFETCH(QString, server);
    QFETCH(int, cltbpp);
    const quint16 port = freePort();
    XServer x;
    // Both servers read the password from a file made by vncpasswd.
    QProcess pw;
    // With -f the program reads the password from its input and writes the encoded form to its
    // output. Closing the write channel tells it that the input has ended.
    pw.start("vncpasswd", {"-f"});
    pw.write("secret\n");
    pw.closeWriteChannel();
    QVERIFY(pw.waitForFinished(10000));
    const QString file = x.m_dir.filePath("passwd");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(pw.readAllStandardOutput());
    // Closed before a server starts, so that the whole password is on disk when it is read.
    f.close();
    if (server == "Xtigervnc") {
        // The high blacklist threshold keeps the deliberate wrong password below from getting the
        // second connection refused.
        QVERIFY(x.start("Xtigervnc", {"-geometry", "320x240", "-depth", "24", "-rfbport", QString::number(port),
                                      "-interface", "127.0.0.1", "-SecurityTypes", "VncAuth", "-rfbauth", file,
                                      "-BlacklistThreshold", "1000", "-AlwaysShared", "-nolisten", "tcp"}));
    } else {
        QVERIFY(x.start("Xvfb", {"-screen", "0", "320x240x24", "-nolisten", "tcp"}));
        x.extra().setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No clipboard: a cut-text message ends a session, as the devices
        // never send one. No cursor drawn into the screen: the test compares
        // the framebuffer with the display, which has none.
        x.extra().start("x11vnc", {"-display", x.display, "-rfbport", QString::number(port), "-localhost", "-noipv6",
                                   "-rfbversion", "3.3", "-rfbauth", file, "-forever", "-shared", "-quiet", "-nosel",
                                   "-noxdamage", "-nocursor"});
        QVERIFY(x.extra().waitForStarted(30000));
        // Here the display number only shows that Xvfb is up. x11vnc is ready once its port
        // accepts a connection, and -forever keeps it running after this probe disconnects.
        QVERIFY(QTest::qWaitFor([&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(200);
        }, 20000));
    }
    XClient xc(x.display);
    QVERIFY(xc.ok());
    xc.drawKnownPicture();

    // A wrong password is refused.
    {
        // This block has its own opener and prompt, so the counts for the real session below start
        // from zero.
        Opener opener;
        ScriptedPrompt prompt;
        frmVNCScreen::Options o;
        o.askPassword = [] { return std::optional<QString>("wrong"); };
        auto *w = new frmVNCScreen(&opener, o);
        w->VNCConnectTo("127.0.0.1", QString::number(port), true, false, cltbpp, false, false, 32);
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(prompt.messages().size(), 1);
        // RFB 3.8 lets the server send its own reason for a refusal, whose wording isn't the
        // client's; 3.3 has none, so there the client's own message is expected.
        if (server == "x11vnc")
            QCOMPARE(prompt.messages()[0], mTranslate::GetMessage("VNC_ERR3"));
        else
            QVERIFY(!prompt.messages()[0].isEmpty());
    }

    Opener opener;
    ScriptedPrompt prompt;
    frmVNCScreen::Options o;
    o.askPassword = [] { return std::optional<QString>("secret"); };
    // Turns null when the window is deleted, which the helpers and checks below rely on.
    QPointer<frmVNCScreen> w = new frmVNCScreen(&opener, o);
    w->VNCConnectTo("127.0.0.1", QString::number(port), true, false, cltbpp, false, false, 32);
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 30000);
    QVERIFY(prompt.messages().isEmpty());
    QVERIFY(w->windowTitle().endsWith(QStringLiteral("320x240@%1bpp").arg(cltbpp)));

    // A session that ends early deletes its window: the checks then fail on
    // the text it showed instead of touching the window.
    const bool sixteen = cltbpp == 16;
    // Looked up afresh on each call, since the window may vanish while the test waits.
    const auto fb = [&]() -> const RfbFramebuffer * {
        return w && w->session() ? &w->session()->framebuffer() : nullptr;
    };
    // -2 means there is no session, as opposed to -1 for a wrong size. The server's screen is
    // grabbed anew for each try.
    const auto diff = [&] { return fb() ? differences(*fb(), xc.screen(), sixteen) : -2; };
    // 0xDEAD has bits outside the mask, so without a session the result can't equal a masked
    // colour.
    const auto colourAt = [&](int px, int py) { return fb() ? fb()->colourAt(px, py) & 0xF8FCF8 : 0xDEADu; };
    const auto ended = [&] { return QStringLiteral("window ended: ") + prompt.messages().join(QLatin1Char('|')); };

    // The framebuffer becomes the server's screen, and follows a change.
    QTRY_COMPARE_WITH_TIMEOUT(diff(), 0, 30000);
    QCOMPARE(colourAt(3, 200), 0x123456u & 0xF8FCF8);
    xc.drawKnownPicture();
    {
        // A second connection does the drawing; closing it also sends whatever is still queued.
        Display *d = XOpenDisplay(x.display.toLatin1().constData());
        GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
        XSetForeground(d, gc, 0xFFFF00);
        XFillRectangle(d, DefaultRootWindow(d), gc, 100, 100, 30, 20);
        XFreeGC(d, gc);
        XCloseDisplay(d);
    }
    // The point lies inside the new rectangle and was red before, so this value proves the update
    // came through. 0xFFFF00 under the mask is 0xF8FC00.
    QTRY_COMPARE_WITH_TIMEOUT(colourAt(110, 110), 0xF8FC00u, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(diff(), 0, 30000);

    // Pointer and keys reach the server's display.
    QVERIFY2(w, qPrintable(ended()));
    // No button is pressed, only a move. The server handles it in its own time, hence the wait.
    w->session()->SendPointerEvent(0, 123, 45);
    QTRY_COMPARE_WITH_TIMEOUT(xc.pointer(), QPoint(123, 45), 30000);
    QVERIFY2(w, qPrintable(ended()));
    w->session()->SendVNCKbdEvt(true, XK_a);
    QTRY_VERIFY_WITH_TIMEOUT(xc.keyDown(XK_a), 30000);
    QVERIFY2(w, qPrintable(ended()));
    // Press and release are checked separately, so a key left held down on the server would fail
    // here.
    w->session()->SendVNCKbdEvt(false, XK_a);
    QTRY_VERIFY_WITH_TIMEOUT(!xc.keyDown(XK_a), 30000);
    QVERIFY2(w, qPrintable(ended()));
    // What is checked is the state afterwards: neither left Control nor left Alt may stay held on
    // the server.
    w->SystemMenu(4005);
    QTRY_VERIFY_WITH_TIMEOUT(!xc.keyDown(XK_Control_L) && !xc.keyDown(XK_Alt_L), 30000);
    QVERIFY2(w, qPrintable(ended()));

    w->close();
    // Closing by hand must report the end once and show no message, unlike the refused session
    // above.
    QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
    QVERIFY(prompt.messages().isEmpty());
}

QTEST_MAIN(tst_VncPeers)
#include "tst_vncpeers.moc"
