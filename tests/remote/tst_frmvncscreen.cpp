// The VNC session window against the test RFB server: set-up and its
// failures, second screens, pointer following, the device's cursor, desktop
// size, Bell, the idle limit, the exit hotkey, the window menu, and the keys
// and mouse as the device receives them.
#include "ActivationWatch.h"
#include "EventCounter.h"
#include "FakeRfbServer.h"
#include "MessageBoxPrompt.h"
#include "ScriptedPrompt.h"
#include "SessionOpener.h"
#include "Settings.h"
#include "frmVNCScreen.h"
#include "mTranslate.h"

#include <QApplication>
#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace vesk::remote;
using FR = FakeRfbServer;

namespace {

// Records what the window tells its opener: status lines in order of arrival, and the number of
// times the end was reported. A test waits for ended to reach 1 before it judges how the session
// finished.
struct Opener : SessionOpener {
    QStringList lines;
    int ended = 0;
    // There is no opener window in these tests, so the window under test has to work with a null
    // one.
    QWidget *OpenerWindow() const override { return nullptr; }
    void AddStatusLine(const QString &line) override { lines << line; }
    void AfterTelnet() override { ++ended; }
};

// Holds one window together with the opener and prompt it uses. Tests declare it after their
// servers, so it is destroyed before them and the window can still close against a live server.
// The window pointer is a QPointer because the window deletes itself after its end; it then reads
// as null.
struct Fixture {
    Opener opener;
    ScriptedPrompt prompt;
    QPointer<frmVNCScreen> w;
    int passwordsAsked = 0;
    QString password = QStringLiteral("secret");
    bool debugmode = false;

    // The window tells the opener of its end after the close request: wait
    // for that before the opener goes away.
    ~Fixture()
    {
        // Many tests have closed the window already. If it is gone the pointer is null and there
        // is nothing to do; otherwise this asks again and runs the event loop until the window is
        // deleted. The members are destroyed only after this body, so opener and prompt outlive
        // the wait.
        if (w) {
            w->close();
            QTest::qWaitFor([this] { return w.isNull(); }, 30000);
        }
    }

    // Starts the connection and returns without waiting for it, so a test of a failing handshake
    // can use it too. The debug flag comes from the field, not from a parameter, and must be set
    // before this call. The one cursor argument fills two parameters of VNCConnectTo.
    frmVNCScreen *open(FakeRfbServer &srv, bool renderCursor = true, int cltbpp = 32, const QString &host = "127.0.0.1")
    {
        frmVNCScreen::Options o;
        // Answers the password request without a dialog and counts it, so that tests can tell a
        // repeated question from a reused password. It captures this, so the fixture has to stay
        // where it is while the window lives.
        o.askPassword = [this]() -> std::optional<QString> {
            ++passwordsAsked;
            return password;
        };
        // The pointer is stored before connecting, so the destructor can close the window however
        // far the connection gets.
        w = new frmVNCScreen(&opener, o);
        w->VNCConnectTo(host, srv.portText(), renderCursor, renderCursor, cltbpp, false, debugmode, 32);
        return w;
    }
    // Opens and waits until the first full update was asked for.
    frmVNCScreen *running(FakeRfbServer &srv, bool renderCursor = true, int cltbpp = 32)
    {
        open(srv, renderCursor, cltbpp);
        // The search text is only the start of a message: "request 0" also finds "request 0
        // 64x48". A null return on time-out lets the caller's QVERIFY stop the test there.
        if (!QTest::qWaitFor([&] { return srv.count("request 0") == 1 && w->isVisible(); }, 30000))
            return nullptr;
        // Input sent while the window is in the background never reaches the device, so tests that
        // send keys or mouse events must not start before focus and the keyboard grab are both
        // there.
        if (!QTest::qWaitFor([this] { return ViewerHasFocus && w->keyboardGrabbed(); }, 30000))
            return nullptr;
        return w;
    }
    // The picture is found by its object name, so renaming that widget breaks every test that uses
    // it. The window must still exist when this is called.
    QWidget *pic() const { return w->findChild<QWidget *>("picScreen"); }
    // Sends the event straight to the picture, past the platform's keyboard handling. The handler
    // therefore sees exactly the key, text, modifiers and native scan code given here, and has run
    // by the time this returns.
    void key(int qtKey, bool down, const QString &text = {}, Qt::KeyboardModifiers mods = {}, quint32 scan = 0)
    {
        QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, scan, 0, 0, text);
        QCoreApplication::sendEvent(pic(), &e);
    }
};

}

class tst_frmVNCScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Expected texts are looked up with GetMessage, even in systemMenu_data, so the language
        // file has to be set before any test or data function runs.
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY(QFile::exists(mTranslate::LanguagePath));
    }
    // Settings is shared by the whole program. Resetting it before each row keeps an idle limit or
    // exit hotkey set by one test from closing the window of the next. Tests that need other
    // values set them before they open their window.
    void init()
    {
        Settings.RemoteControlTimer = 0;
        Settings.VNCExitModifier = 0;
        Settings.VNCExitKey = 0;
    }

    void failedHandshake();
    void session_data();
    void session();
    void noNewRequestAfterPointerOnly();
    void bell();
    void debugMode_data();
    void debugMode();
    void secondScreen_data();
    void secondScreen();
    void pointerFollowing();
    void deviceCursorOnViewOnly();
    void desktopSizeAndScrollBars();
    void desktopSizesCoalesced();
    void idleLimit();
    void exitHotkey_data();
    void exitHotkey();
    void systemMenu_data();
    void systemMenu();
    void keys_data();
    void keys();
    void mouse();
    void focusLossReleasesKeyboard();
    void closeDuringUpdate();
    void hostileUpdate();
    void sessionEndsUnderBox_data();
    void sessionEndsUnderBox();
};

void tst_frmVNCScreen::failedHandshake()
{
    FakeRfbServer srv;
    // The fixture answers "secret", so the server turns the login down.
    srv.password = "other";
    Fixture f;
    f.open(srv);
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    QCOMPARE(f.prompt.messages(), QStringList{"Wrong password"});
    // The opener hears of the end before the window is necessarily deleted. At this point it may
    // be gone or merely hidden; the next line waits for the deletion.
    QVERIFY(f.w.isNull() || !f.w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(f.w.isNull(), 30000);

    // Nothing listening: the first error text.
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of the block, which
        // leaves a port number that nobody is listening on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Fixture g;
    // Built directly, because open() takes its port from a running server. No password callback is
    // needed as the connection never gets that far.
    g.w = new frmVNCScreen(&g.opener);
    g.w->VNCConnectTo("127.0.0.1", QString::number(port), true, true, 32, false, false, 32);
    QTRY_COMPARE_WITH_TIMEOUT(g.opener.ended, 1, 30000);
    QCOMPARE(g.prompt.messages(), QStringList{mTranslate::GetMessage("VNC_ERR1")});
}

void tst_frmVNCScreen::session_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("cltbpp");
    QTest::newRow("3.8, 32 bits") << QByteArray("RFB 003.008") << 32;
    QTest::newRow("3.3, 16 bits") << QByteArray("RFB 003.003") << 16;
}

void tst_frmVNCScreen::session()
{
    QFETCH(QByteArray, version);
    QFETCH(int, cltbpp);
    FakeRfbServer srv;
    srv.version = version;
    srv.password = "secret";
    Fixture f;
    QVERIFY(f.running(srv, true, cltbpp));
    QCOMPARE(f.passwordsAsked, 1);
    QCOMPARE(f.w->windowTitle(), QStringLiteral("ORVA VncViewer - term1 - 64x48@%1bpp").arg(cltbpp));
    // The whole list is compared, so the order counts too: pixel format, encodings, then one full
    // request. Six encodings are offered when the device's cursor is drawn; deviceCursorOnViewOnly
    // expects four without it.
    QTRY_COMPARE_WITH_TIMEOUT(srv.messages(), (QStringList{QStringLiteral("format %1").arg(cltbpp), "encodings 6", "request 0 64x48"}), 30000);
    QVERIFY(f.w->keyboardGrabbed());

    // A raw rectangle of 4 by 5 pixels needs 20 pixel values, each of cltbpp / 8 bytes, low byte
    // first. The explicit length is needed because the values contain zero bytes, at which a plain
    // string would end.
    srv.send(FR::update(1) + FR::rect(2, 3, 4, 5, 0)
             + QByteArray(cltbpp == 16 ? "\x00\xf8" : "\x00\x00\xff\x00", cltbpp / 8).repeated(20));
    QTRY_COMPARE_WITH_TIMEOUT(srv.count("request 1 64x48"), 1, 30000);
    const RfbFramebuffer &fb = f.w->session()->framebuffer();
    // At 16 bits red has five bits, and 0xF800 becomes 0xF80000 rather than full 0xFF0000. The
    // rectangle covers columns 2 to 5 and rows 3 to 7, so (5,7) is its last pixel and (6,7) the
    // first one outside.
    QCOMPARE(fb.colourAt(2, 3), cltbpp == 16 ? 0xF80000u : 0xFF0000u);
    QCOMPARE(fb.colourAt(5, 7), cltbpp == 16 ? 0xF80000u : 0xFF0000u);
    QCOMPARE(fb.colourAt(6, 7), 0u);

    // The server goes away between messages.
    srv.drop();
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    QCOMPARE(f.prompt.messages(), QStringList{mTranslate::GetMessage("VNC_ERR5")});
}

void tst_frmVNCScreen::noNewRequestAfterPointerOnly()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    // Neither an update that holds only a pointer position nor one with no rectangles at all may
    // bring a new request.
    srv.send(FR::update(1) + FR::rect(1, 1, 0, 0, rfb::EncPointerPosition) + FR::update(0));
    srv.send(FR::update(1) + FR::rawRect(0, 0, 1, 1, 0x00FF00));
    QTRY_COMPARE_WITH_TIMEOUT(srv.count("request 1"), 1, 30000);
    // A later update's request comes next: none came between.
    srv.send(FR::update(1) + FR::rawRect(0, 0, 1, 1, 0x0000FF));
    QTRY_COMPARE_WITH_TIMEOUT(srv.count("request 1"), 2, 30000);
    // One full request at the start and one for each of the two updates with pixels make 3. A
    // request for the pointer update or the empty one would raise the total.
    QCOMPARE(srv.count("request"), 3);
    f.w->close();
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    QVERIFY(f.prompt.messages().isEmpty());
}

void tst_frmVNCScreen::bell()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    // Bell is a single type byte with nothing after it.
    srv.send("\x02");
    QTRY_COMPARE_WITH_TIMEOUT(f.w->bellRings(), 1, 30000);
    // Still only the request from the start: a bell is not an update and must not be answered like
    // one.
    QCOMPARE(srv.count("request"), 1);
    QVERIFY(f.w->isVisible());
    f.w->close();
}

namespace {
// What the framebuffer held at each tile's place whenever the picture painted.
struct PaintSpy : QObject {
    const RfbFramebuffer *fb = nullptr;
    QList<QPair<quint32, quint32>> seen;
    bool eventFilter(QObject *, QEvent *e) override
    {
        // A filter runs before the widget's own paint handler, so this is the state about to be
        // shown. Hextile tiles are 16 pixels wide, so (0,0) lies in the first tile and (16,0) in
        // the second. Returning false below lets the painting go on.
        if (e->type() == QEvent::Paint && fb)
            seen << qMakePair(fb->colourAt(0, 0), fb->colourAt(16, 0));
        return false;
    }
};
}

void tst_frmVNCScreen::debugMode_data()
{
    QTest::addColumn<bool>("debugmode");
    QTest::newRow("normal: once per update") << false;
    QTest::newRow("debug: every tile") << true;
}

void tst_frmVNCScreen::debugMode()
{
    QFETCH(bool, debugmode);
    FakeRfbServer srv;
    Fixture f;
    f.debugmode = debugmode;
    QVERIFY(f.running(srv));
    PaintSpy spy;
    // The spy reads the window's live framebuffer, not a copy, so each paint records what had been
    // decoded by then.
    spy.fb = &f.w->session()->framebuffer();
    f.pic()->installEventFilter(&spy);
    // One update of two Hextile tiles, red then green, read in one go.
    srv.send(FR::update(1) + FR::rect(0, 0, 20, 16, rfb::EncHextile) + QByteArray("\x02\x00\x00\xff\x00", 5)
             + QByteArray("\x02\x00\xff\x00\x00", 5));
    // The request shows that the update has been read to its end, but the paint may still be
    // pending, hence the separate wait for the final pair of colours.
    QTRY_COMPARE_WITH_TIMEOUT(srv.count("request 1"), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(spy.seen.contains(qMakePair(0xFF0000u, 0x00FF00u)), 30000);
    // Only debug mode shows the first tile before the second is drawn.
    QCOMPARE(spy.seen.contains(qMakePair(0xFF0000u, 0u)), debugmode);
    f.w->close();
}

void tst_frmVNCScreen::secondScreen_data()
{
    // 2 puts the second screen above the first, 1 puts it to the right. The value is sent as the
    // byte in front of the address.
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("otherAddress");
    QTest::addColumn<bool>("agree");
    QTest::newRow("above, same address") << 2 << false << true;
    QTest::newRow("right, same address") << 1 << false << true;
    QTest::newRow("above, other address, agreed") << 2 << true << true;
    QTest::newRow("right, other address, refused") << 1 << true << false;
}

void tst_frmVNCScreen::secondScreen()
{
    QFETCH(int, layout);
    QFETCH(bool, otherAddress);
    QFETCH(bool, agree);
    FakeRfbServer first;
    first.width = 800;
    first.height = 600;
    first.password = "secret";
    // Size and name given to the next connection to the same server, which lets one server play
    // both screens in the rows with the same address.
    first.laterScreens = {{1024, 768, "term2"}};
    // A second device on another address, on the same port.
    FakeRfbServer other(QHostAddress("127.0.0.2"), first.port());
    QVERIFY(other.listening());
    other.width = 1024;
    other.height = 768;
    other.name = "term2";
    other.password = "secret";
    Fixture f;
    // Queued before the window opens. Only the rows with another address use it up, since the same
    // address is joined without a question.
    f.prompt.answers << (agree ? vesk::prompt::Answer::Yes : vesk::prompt::Answer::No);
    QVERIFY(f.running(first));
    // The address travels with its bytes reversed: 02 00 00 7f is 127.0.0.2. No port goes with it,
    // which is why both servers have to listen on the same one.
    const QByteArray address = otherAddress ? QByteArray("\x02\x00\x00\x7f", 4) : QByteArray("\x01\x00\x00\x7f", 4);
    first.send(FR::update(1) + FR::rect(0, 0, 0, 0, rfb::EncSecondScreen) + char(layout) + address);

    if (!agree) {
        // The question must name the address the device wants the viewer to connect to, so that
        // the user knows what is being agreed to.
        QTRY_COMPARE_WITH_TIMEOUT(f.prompt.shown.size(), 1, 30000);
        QVERIFY(f.prompt.shown[0].text.endsWith("127.0.0.2?"));
        // A later update's request: the window is past the refused screen,
        // and a connection it had opened would have been taken by now.
        const int asked = first.count("request");
        first.send(FR::update(1) + FR::rawRect(0, 0, 1, 1, 0x0000FF));
        QTRY_VERIFY_WITH_TIMEOUT(first.count("request") > asked, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(other.connections, 0);
        QCOMPARE(first.connections, 1);
        QCOMPARE(f.w->session()->dualMode(), 0);
        QCOMPARE(f.passwordsAsked, 1);
        QVERIFY(f.w->isVisible());
        f.w->close();
        QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
        return;
    }
    FakeRfbServer &srv2 = otherAddress ? other : first;
    // Index of the connection on its own server: the second screen is the first connection to the
    // other server, but the second one to a server that also serves the first screen.
    const int idx2 = otherAddress ? 0 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(srv2.count("request 0 1024x768", idx2), 1, 30000);
    // The password is asked again only for another address, which the user agreed to.
    QCOMPARE(f.passwordsAsked, otherAddress ? 2 : 1);
    QCOMPARE(f.prompt.shown.size(), otherAddress ? 1 : 0);
    const RfbFramebuffer &fb = f.w->session()->framebuffer();
    if (layout == 2) {
        // Stacked, the width is the larger of 800 and 1024 and the height is 600 + 768 = 1368. The
        // first screen moves down by the 768 rows of the one above it.
        QCOMPARE(QSize(fb.desktopWidth(), fb.desktopHeight()), QSize(1024, 1368));
        QCOMPARE(fb.screens[0].yOffset, 768);
        QCOMPARE(fb.screens[1].yOffset, 0);
        QCOMPARE(f.w->windowTitle(), QString("ORVA VncViewer - term1 & term2 - 1024x1368@32bpp"));
    } else {
        // Side by side, the widths add up to 800 + 1024 = 1824 and the height is the larger of 600
        // and 768. The second screen begins where the first ends, at column 800.
        QCOMPARE(QSize(fb.desktopWidth(), fb.desktopHeight()), QSize(1824, 768));
        QCOMPARE(fb.screens[1].xOffset, 800);
    }
    // Each connection draws into its own screen's place.
    srv2.send(FR::update(1) + FR::rawRect(0, 0, 1, 1, 0x0000FF), idx2);
    // Both connections draw at their own (0,0) but in different colours, so screens placed the
    // wrong way round would show up.
    first.send(FR::update(1) + FR::rawRect(0, 0, 1, 1, 0x00FF00));
    QTRY_COMPARE_WITH_TIMEOUT(fb.colourAt(fb.screens[0].xOffset, fb.screens[0].yOffset), 0x00FF00u, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(fb.colourAt(fb.screens[1].xOffset, fb.screens[1].yOffset), 0x0000FFu, 30000);
    // The pointer goes to the first screen, in its own rows.
    f.w->session()->SendPointerEvent(0, 5, fb.screens[0].yOffset + 7);
    // The event was given in rows of the joint desktop. With the second screen above, row 775 has
    // to arrive as 775 - 768 = 7.
    QTRY_COMPARE_WITH_TIMEOUT(first.pointers(), QStringList{"ptr 0 5,7"}, 30000);

    // A failure on the second connection is reported, not a silent end.
    srv2.drop(idx2);
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    QCOMPARE(f.prompt.messages().last(), mTranslate::GetMessage("VNC_ERR5"));
}

void tst_frmVNCScreen::pointerFollowing()
{
    FakeRfbServer srv;
    srv.width = 3000;
    srv.height = 2000;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    auto *h = f.w->findChild<QScrollBar *>("scrHorizontal");
    auto *v = f.w->findChild<QScrollBar *>("scrVertical");
    // The test means something only if the desktop is larger than the window, so both scroll bars
    // must be showing before the pointer moves.
    QVERIFY(h && v && h->isVisible() && v->isVisible());
    QCOMPARE(h->value(), 0);
    srv.send(FR::update(1) + FR::rect(2900, 1900, 0, 0, rfb::EncPointerPosition));
    // The position from the device is stored as if it had been sent, without any message going
    // out; the pointer list checked below confirms that.
    QTRY_COMPARE_WITH_TIMEOUT(f.w->session()->lastSentX, 2900, 30000);
    QCOMPARE(f.w->session()->lastSentY, 1900);
    // The picture scrolled so that the point is visible.
    QVERIFY(h->value() > 0 && v->value() > 0);
    // The scroll bar values are the desktop coordinates of the viewport's top left corner, so this
    // rectangle is the part of the desktop in view.
    const QRect visible(h->value(), v->value(), f.w->findChild<QScrollArea *>("scrArea")->viewport()->width(),
                        f.w->findChild<QScrollArea *>("scrArea")->viewport()->height());
    QVERIFY(visible.contains(2900, 1900));
    // The position is not sent back to the device; the local pointer's
    // next move, which placing it causes, is not sent either.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // The same move is sent twice on purpose. The first is swallowed as the echo of placing the
    // pointer and the second goes out, which leaves exactly one message.
    QCoreApplication::sendEvent(f.pic(), &move);
    QCoreApplication::sendEvent(f.pic(), &move);
    QTRY_COMPARE_WITH_TIMEOUT(srv.pointers(), QStringList{"ptr 0 10,10"}, 30000);
    f.w->close();
}

void tst_frmVNCScreen::deviceCursorOnViewOnly()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QByteArray px;
    for (int i = 0; i < 4; ++i)
        px += QByteArray("\x00\x00\xff\x00", 4);
    // The rectangle's position is the hot spot. After the four pixels comes a mask of one byte per
    // row; 0xc0 sets the two leftmost bits, so all of the 2 by 2 cursor is opaque.
    srv.send(FR::update(1) + FR::rect(1, 1, 2, 2, rfb::EncRichCursor) + px + QByteArray("\xc0\xc0", 2));
    QTRY_COMPARE_WITH_TIMEOUT(f.pic()->cursor().shape(), Qt::BitmapCursor, 30000);
    QCOMPARE(f.pic()->cursor().hotSpot(), QPoint(1, 1));
    QCOMPARE(f.pic()->cursor().pixmap().toImage().pixel(0, 0), 0xFFFF0000u);
    // The cursor belongs to the picture alone. Set on the window or as the application's override
    // it would also show over scroll bars and message boxes.
    QVERIFY(!f.w->testAttribute(Qt::WA_SetCursor));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // Without the device's cursor the picture shows a small dot.
    FakeRfbServer srv2;
    Fixture g;
    QVERIFY(g.running(srv2, false));
    QTRY_VERIFY_WITH_TIMEOUT(g.w->isVisible(), 30000);
    QCOMPARE(g.pic()->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(g.pic()->cursor().pixmap().size(), QSize(3, 3));
    QCOMPARE(g.pic()->cursor().hotSpot(), QPoint(1, 1));
    QCOMPARE(srv2.messages()[1], QString("encodings 4"));
    f.w->close();
    g.w->close();
    QTRY_VERIFY_WITH_TIMEOUT(f.w.isNull() && g.w.isNull(), 30000);
}

// A run of size changes in one read moves the window once, to the last size.
void tst_frmVNCScreen::desktopSizesCoalesced()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    vesk::test::EventCounter counter(QEvent::Resize);
    // Installed only once the window is up, so the resizes of opening it are not counted.
    f.pic()->installEventFilter(&counter);
    QByteArray rects;
    for (int i = 0; i < 100; ++i)
        rects += FR::rect(0, 0, 300, 200, rfb::EncDesktopSize) + FR::rect(0, 0, 301, 200, rfb::EncDesktopSize);
    // Taken before sending, as the request that answers the update could otherwise be included
    // already.
    const int asked = srv.count("request");
    srv.send(FR::update(200) + rects);
    QTRY_COMPARE_WITH_TIMEOUT(f.pic()->size(), QSize(301, 200), 30000);
    // The request that follows the update: the window is done with it.
    QTRY_VERIFY_WITH_TIMEOUT(srv.count("request") > asked, 30000);
    QCoreApplication::sendPostedEvents();
    // The update holds 200 size changes, alternating between 300 and 301 columns. A few resize
    // events are tolerated; one per change would be far over the limit.
    QVERIFY2(counter.count <= 3, qPrintable(QString::number(counter.count)));
    QCOMPARE(f.w->session()->framebuffer().image().size(), QSize(301, 200));
}

void tst_frmVNCScreen::desktopSizeAndScrollBars()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    auto *h = f.w->findChild<QScrollBar *>("scrHorizontal");
    // The default desktop of 64x48 fits, so neither the scroll bar nor the corner piece between
    // the bars may take up room.
    QVERIFY(!h->isVisible());
    QVERIFY(!f.w->findChild<QWidget *>("cmdCorner")->isVisible());
    srv.send(FR::update(1) + FR::rect(0, 0, 4000, 3000, rfb::EncDesktopSize));
    QTRY_COMPARE_WITH_TIMEOUT(f.w->windowTitle(), QString("ORVA VncViewer - term1 - 4000x3000@32bpp"), 30000);
    QCOMPARE(f.pic()->size(), QSize(4000, 3000));
    QTRY_VERIFY_WITH_TIMEOUT(h->isVisible(), 30000);
    QVERIFY(f.w->findChild<QWidget *>("cmdCorner")->isVisible());
    // Asked again for the whole new size.
    QTRY_COMPARE_WITH_TIMEOUT(srv.count("request 1 4000x3000"), 1, 30000);
    // The window never grows beyond the whole desktop.
    srv.send(FR::update(1) + FR::rect(0, 0, 200, 100, rfb::EncDesktopSize));
    QTRY_COMPARE_WITH_TIMEOUT(f.pic()->size(), QSize(200, 100), 30000);
    // Asks for far more than the desktop's 200 columns; the window has to hold itself to that
    // width.
    f.w->resize(1000, 1000);
    QVERIFY(f.w->width() <= 200);
    QVERIFY(!h->isVisible());
    f.w->close();
}

void tst_frmVNCScreen::idleLimit()
{
    Settings.RemoteControlTimer = 2;
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    // The handler is called directly instead of waiting for real time. Each unit of the limit is
    // worth 30 ticks, so a limit of 2 ends the session on the 60th and 59 must leave it running.
    for (int i = 0; i < 59; ++i)
        f.w->tmrTenSeconds_Timer();
    QVERIFY(f.w->isVisible());
    // Input starts the count again.
    f.w->session()->SendVNCKbdEvt(true, 0x61);
    // Without the restart the first of these ticks would be the 60th and end the session.
    for (int i = 0; i < 59; ++i)
        f.w->tmrTenSeconds_Timer();
    QVERIFY(f.w->isVisible());
    QVERIFY(f.opener.lines.isEmpty());
    // A changing screen and the update request it brings do not.
    const int requests = srv.count("request 1");
    srv.send(FR::update(1) + FR::rawRect(0, 0, 2, 2, 0xFF0000));
    QTRY_COMPARE_WITH_TIMEOUT(srv.count("request 1"), requests + 1, 30000);
    // The 60th tick since the key. That it ends the session shows that the update and its request
    // did not restart the count.
    f.w->tmrTenSeconds_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    const QString text = "Inactivity timer expired. Remote control ended";
    QCOMPARE(f.prompt.messages(), QStringList{text});
    QCOMPARE(f.prompt.shown[0].icon, vesk::prompt::Icon::Warning);
    // The same text goes to the box and to the opener's status.
    QCOMPARE(f.opener.lines, QStringList{text});
}

void tst_frmVNCScreen::exitHotkey_data()
{
    QTest::addColumn<int>("modifier");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QStringList>("keys");
    // Ctrl has already gone to the device when F12 completes the hotkey, so it must be released
    // there or it would stay held down. F12 itself is never sent.
    QTest::newRow("Ctrl+F12") << 1 << true << QStringList{"key 1 ffe3", "key 0 ffe3"};
    QTest::newRow("no hotkey set") << 0 << false << QStringList{"key 1 ffe3", "key 1 ffc9"};
}

void tst_frmVNCScreen::exitHotkey()
{
    QFETCH(int, modifier);
    QFETCH(bool, closes);
    QFETCH(QStringList, keys);
    Settings.VNCExitModifier = modifier;
    // Set in both rows, so the second one shows that a modifier of 0 is enough to switch the
    // hotkey off.
    Settings.VNCExitKey = 11;
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    f.key(Qt::Key_Control, true);
    // This event carries no modifier flags, so recognising the combination depends on the Ctrl
    // press that came before it.
    f.key(Qt::Key_F12, true);
    QTRY_COMPARE_WITH_TIMEOUT(srv.keys(), keys, 30000);
    if (!closes) {
        // A later key goes out too: the window is still up after the first.
        f.key(Qt::Key_Tab, true);
        QTRY_COMPARE_WITH_TIMEOUT(srv.keys().size(), keys.size() + 1, 30000);
        QCOMPARE(srv.keys().last(), QStringLiteral("key 1 ff09"));
        QVERIFY(f.w->isVisible());
        f.w->close();
        return;
    }
    // Hidden at once, the keyboard given back, the end told after about a second.
    QTRY_VERIFY_WITH_TIMEOUT(!f.w->isVisible(), 30000);
    QVERIFY(!f.w->keyboardGrabbed());
    // The opener must not be told yet: the window disappears first and reports its end later.
    QCOMPARE(f.opener.ended, 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    QVERIFY(f.prompt.messages().isEmpty());
}

void tst_frmVNCScreen::systemMenu_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("third");
    // The id is part of the action's object name. The menu sends ff9f, the keypad's Delete, while
    // Delete typed in keys_data goes out as ffff.
    QTest::newRow("reboot") << 2003 << "Send Ctrl-Alt-Del" << "ff9f";
    QTest::newRow("set-up") << 3004 << mTranslate::GetMessage("VNC_SEND_SETUP") << "ff1b";
    QTest::newRow("information") << 4005 << mTranslate::GetMessage("VNC_SEND_INFO") << "69";
}

void tst_frmVNCScreen::systemMenu()
{
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, third);
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    auto *a = f.w->findChild<QAction *>(QStringLiteral("mnuSystem_%1").arg(id));
    QVERIFY(a);
    QCOMPARE(a->text(), text);
    a->trigger();
    // All three keys go down before any goes up, and they are released in the order they were
    // pressed, not in reverse.
    QTRY_COMPARE_WITH_TIMEOUT(srv.keys(), (QStringList{"key 1 ffe3", "key 1 ffe9", "key 1 " + third, "key 0 ffe3", "key 0 ffe9",
                                          "key 0 " + third}), 30000);
    f.w->close();
}

void tst_frmVNCScreen::keys_data()
{
    // Each step: "+" press or "-" release, the Qt key, its text, "kp" for the
    // keypad, or a native scan code.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("Tab") << QStringList{"+Tab", "-Tab"} << QStringList{"key 1 ff09", "key 0 ff09"};
    QTest::newRow("left Shift and A") << QStringList{"+Shift", "+A:A", "-A:A", "-Shift"}
                                      << QStringList{"key 1 ffe1", "key 1 41", "key 0 41", "key 0 ffe1"};
    // The scan code tells the right Shift from the left, since Qt gives both the same key. The
    // right one is not passed on, and the letter still arrives as a capital because its text
    // decides the code.
    QTest::newRow("right Shift") << QStringList{"+Shift@62", "+A:A", "-A:A", "-Shift@62"}
                                 << QStringList{"key 1 41", "key 0 41"};
    QTest::newRow("keypad 7, Num Lock on") << QStringList{"+7:7:kp", "-7:7:kp"} << QStringList{"key 1 ffb7", "key 0 ffb7"};
    // With Num Lock off Qt reports Home instead of 7, and only the keypad modifier separates it
    // from the Home key of the next row, which sends ff50.
    QTest::newRow("keypad 7, Num Lock off") << QStringList{"+Home::kp", "-Home::kp"}
                                            << QStringList{"key 1 ff95", "key 0 ff95"};
    QTest::newRow("Home") << QStringList{"+Home", "-Home"} << QStringList{"key 1 ff50", "key 0 ff50"};
    QTest::newRow("keypad Enter") << QStringList{"+Enter:\r:kp"} << QStringList{"key 1 ff8d"};
    QTest::newRow("main Enter") << QStringList{"+Return:\r", "-Return:\r"} << QStringList{"key 1 ff0d", "key 0 ff0d"};
    // Both Alt keys are Qt::Key_Alt; scan code 108 is what makes this one AltGr.
    QTest::newRow("AltGr") << QStringList{"+Alt@108"} << QStringList{"key 1 fe03"};
    // Three presses and no release produce six messages: on Delete the window sends the releases
    // itself.
    QTest::newRow("Ctrl+Alt+Del") << QStringList{"+Control", "+Alt", "+Delete"}
                                  << QStringList{"key 1 ffe3", "key 1 ffe9", "key 1 ffff", "key 0 ffe3", "key 0 ffe9",
                                                 "key 0 ffff"};
    // From here on a press alone sends down and up together, unlike the letter A, which goes up
    // with its own release.
    QTest::newRow("euro sign") << QStringList{"+E:\u20ac"} << QStringList{"key 1 20ac", "key 0 20ac"};
    QTest::newRow("Latin-1 letter") << QStringList{"+E:\u00e9"} << QStringList{"key 1 e9", "key 0 e9"};
    // Characters like this one go out as 0x1000000 plus their code point, so 201a becomes 100201a.
    // Latin-1 letters and the euro sign above are sent as the bare code.
    QTest::newRow("code page quote mark") << QStringList{"+Q:\u201a"} << QStringList{"key 1 100201a", "key 0 100201a"};
    QTest::newRow("code page dagger") << QStringList{"+D:\u2020"} << QStringList{"key 1 1002020", "key 0 1002020"};
}

void tst_frmVNCScreen::keys()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, sent);
    static const QHash<QString, int> names{
        {"Tab", Qt::Key_Tab},       {"Shift", Qt::Key_Shift},   {"A", Qt::Key_A},         {"7", Qt::Key_7},
        {"Home", Qt::Key_Home},     {"Enter", Qt::Key_Enter},   {"Return", Qt::Key_Return}, {"Alt", Qt::Key_Alt},
        {"Control", Qt::Key_Control}, {"Delete", Qt::Key_Delete}, {"E", Qt::Key_E},       {"Q", Qt::Key_Q},
        {"D", Qt::Key_D}};
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    f.pic()->setFocus();
    for (const QString &step : steps) {
        const bool down = step.startsWith('+');
        // "+Shift@62" gives the name "Shift@62", which is split below into key Shift and scan code
        // 62. "-7:7:kp" is a release of key 7 with text "7" from the keypad, and "+Home::kp" has
        // an empty text.
        QString name = step.mid(1).section(':', 0, 0);
        const QString text = step.section(':', 1, 1);
        const bool kp = step.section(':', 2, 2) == "kp";
        quint32 scan = 0;
        if (name.contains('@')) {
            scan = name.section('@', 1).toUInt();
            name = name.section('@', 0, 0);
        }
        // An unknown name would otherwise turn into key 0 and fail later with a confusing list of
        // keys.
        QVERIFY2(names.contains(name), qPrintable(name));
        f.key(names[name], down, text, kp ? Qt::KeypadModifier : Qt::NoModifier, scan);
    }
    // A last key: what the steps sent comes before it, and nothing else.
    f.key(Qt::Key_Tab, true);
    f.key(Qt::Key_Tab, false);
    // Waits for at least the expected number, so that surplus keys show up in the comparison below
    // instead of as a time-out.
    QTRY_VERIFY_WITH_TIMEOUT(srv.keys().size() >= sent.size() + 2, 30000);
    QCOMPARE(srv.keys(), sent + QStringList({"key 1 ff09", "key 0 ff09"}));
    f.w->close();
}

void tst_frmVNCScreen::mouse()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    QWidget *p = f.pic();
    // The number after "ptr" is the mask of buttons held: 1 for the left, 4 for the right, 8 and
    // 16 for the wheel up and down, and 0 for none.
    QTest::mousePress(p, Qt::RightButton, {}, QPoint(10, 12));
    QTest::mouseRelease(p, Qt::RightButton, {}, QPoint(10, 12));
    QTest::mouseMove(p, QPoint(20, 22));
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(20, 22));
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(20, 22));
    // Qt delivers a double click in place of the second press. It has to be treated as a press, or
    // the device would get two releases with only one press before them.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(20, 22), p->mapToGlobal(QPointF(20, 22)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(p, &dbl);
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(20, 22));
    // A wheel has no held state, so one step of 120 is sent as a press of its button bit followed
    // at once by the release.
    QWheelEvent wheel(QPointF(20, 22), p->mapToGlobal(QPointF(20, 22)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(p, &wheel);
    QWheelEvent down(QPointF(20, 22), p->mapToGlobal(QPointF(20, 22)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(p, &down);
    // The double click repeats the press between the two releases.
    QTRY_COMPARE_WITH_TIMEOUT(srv.pointers(), (QStringList{"ptr 4 10,12", "ptr 0 10,12", "ptr 0 20,22", "ptr 1 20,22",
                                              "ptr 0 20,22", "ptr 1 20,22", "ptr 0 20,22", "ptr 8 20,22",
                                              "ptr 0 20,22", "ptr 16 20,22", "ptr 0 20,22"}), 30000);
    f.w->close();
}

void tst_frmVNCScreen::focusLossReleasesKeyboard()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    QVERIFY(f.w->keyboardGrabbed());
    QCOMPARE(QWidget::keyboardGrabber(), f.pic());
    // Calls the activation handler directly, so the test does not depend on another program really
    // taking the focus.
    mFocus::ActivationChanged(false);
    QVERIFY(!f.w->keyboardGrabbed());
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);
    // In the background neither keys nor the mouse reach the device.
    f.key(Qt::Key_Tab, true);
    QTest::mouseMove(f.pic(), QPoint(3, 3));
    mFocus::ActivationChanged(true);
    QVERIFY(f.w->keyboardGrabbed());
    // This key goes out after the suppressed Tab and mouse move. If either had been let through,
    // it would show in the lists compared next.
    f.key(Qt::Key_Escape, true);
    QTRY_COMPARE_WITH_TIMEOUT(srv.keys(), QStringList{"key 1 ff1b"}, 30000);
    QCOMPARE(srv.pointers(), QStringList{});
    // Every end gives the keyboard back; the close box's end lets the key
    // still held go up at the device first.
    f.w->close();
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(srv.keys(), (QStringList{"key 1 ff1b", "key 0 ff1b"}), 30000);
}

void tst_frmVNCScreen::closeDuringUpdate()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    QTRY_VERIFY_WITH_TIMEOUT(f.w->isVisible(), 30000);
    // A whole update, then the start of one: the request that follows the
    // first tells that the window has read up to the second.
    srv.send(FR::update(1) + FR::rawRect(0, 0, 1, 1, 0x00FF00) + FR::update(1) + FR::rect(0, 0, 64, 48, 0)
             + QByteArray(100, '\0'));
    // The second update promises 64 x 48 pixels of 4 bytes, 12288 in all, and only 100 have been
    // sent. The window is therefore closed while its decoder still waits for data.
    QTRY_COMPARE_WITH_TIMEOUT(srv.count("request 1"), 1, 30000);
    f.w->close();
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    // Breaking off the unfinished update was the user's wish, so it must not be reported as an
    // error.
    QVERIFY(f.prompt.messages().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(f.w.isNull(), 30000);
}

void tst_frmVNCScreen::hostileUpdate()
{
    FakeRfbServer srv;
    Fixture f;
    QVERIFY(f.running(srv));
    // Columns 60 to 69 run past the desktop's 64. All 40 bytes of pixels are supplied, so it is
    // the rectangle's bounds that end the session and not a lack of data.
    srv.send(FR::update(1) + FR::rect(60, 0, 10, 1, 0) + QByteArray(40, '\0'));
    QTRY_COMPARE_WITH_TIMEOUT(f.opener.ended, 1, 30000);
    QCOMPARE(f.prompt.messages(), QStringList{"VNC Decoding Error. Viewer prematurely ended."});

    FakeRfbServer srv2;
    Fixture g;
    QVERIFY(g.running(srv2));
    // An unaccepted message type ends the session with a text of its own, different from the one
    // for bad update contents.
    srv2.send("\x03");
    QTRY_COMPARE_WITH_TIMEOUT(g.opener.ended, 1, 30000);
    QCOMPARE(g.prompt.messages(), QStringList{"VNC Command Error. Viewer prematurely ended."});
}

QTEST_MAIN(tst_frmVNCScreen)
#include "tst_frmvncscreen.moc"

// The device ends the session while a box of the window is open (the
// inactivity box, the second screen's question, its password prompt): the
// window goes once the box has returned, which the end closes; the program
// lives. The boxes are the windowed program's own.
void tst_frmVNCScreen::sessionEndsUnderBox_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("inactivity") << "inactivity";
    QTest::newRow("second screen") << "second screen";
    QTest::newRow("password") << "password";
}

void tst_frmVNCScreen::sessionEndsUnderBox()
{
    QFETCH(QString, box);
    // With a limit of 1 the inactivity box comes on the 30th tick.
    Settings.RemoteControlTimer = 1;
    FakeRfbServer first;
    first.width = 800;
    first.height = 600;
    FakeRfbServer other(QHostAddress("127.0.0.2"), first.port());
    QVERIFY(other.listening());
    // The first server asks for no password, so the only password prompt in this test is the one
    // for the second screen.
    other.password = "secret";
    Opener opener;
    MessageBoxPrompt boxes;
    vesk::prompt::setHandler(&boxes);
    // Runs even when a check returns early, and before boxes is destroyed, so the handler is never
    // left pointing at a dead object.
    const auto restore = qScopeGuard([] { vesk::prompt::setHandler(nullptr); });
    // The session's end text in the opener's status, as the viewer shows it.
    frmVNCScreen::Options o;
    // The end is written to the status instead of shown in a box, so the last check can demand
    // that no modal window is left. No password callback is set, which leaves the window to show
    // its own prompt.
    o.showFinalError = [&opener](QWidget *, const QString &text) { opener.AddStatusLine(text); };
    QPointer<frmVNCScreen> w = new frmVNCScreen(&opener, o);
    w->VNCConnectTo("127.0.0.1", first.portText(), true, true, 32, false, false, 32);
    QTRY_VERIFY_WITH_TIMEOUT(first.count("request 0") == 1 && w->isVisible(), 30000);

    // Answers Yes to the question that leads to the prompt; the box the row
    // is about gets the server's end instead of an answer.
    QPointer<QWidget> seen;
    bool dropped = false;
    // An open box runs its own event loop, and the timer keeps firing inside it. That is how the
    // test can act while the window is held up in the box.
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, &watch, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || dropped)
            return;
        const bool isPrompt = modal->objectName() == QLatin1String("frmVNCPassword");
        // In the password row the question about the second screen comes first. It is answered
        // with Yes, and the next ticks wait for the prompt, known by its object name.
        if (box == QLatin1String("password") && !isPrompt) {
            if (auto *m = qobject_cast<QMessageBox *>(modal))
                m->button(QMessageBox::Yes)->click();
            return;
        }
        seen = modal;
        // Set before the connection is dropped, so later ticks leave the box alone: it has to be
        // closed by the session's end and not by the test.
        dropped = true;
        first.drop();
    });
    watch.start();
    if (box == QLatin1String("inactivity")) {
        for (int i = 0; i < 29; ++i)
            w->tmrTenSeconds_Timer();
        // The 30th tick opens the box and does not return until it closes. Queued, it runs from
        // the event loop while the waits below go on; called here, it would hold up this function.
        // With the window as context it is dropped if the window goes first.
        QTimer::singleShot(0, w, [w] { w->tmrTenSeconds_Timer(); });
    } else {
        first.send(FR::update(1) + FR::rect(0, 0, 0, 0, rfb::EncSecondScreen) + char(2)
                   + QByteArray("\x02\x00\x00\x7f", 4));
    }
    QTRY_VERIFY_WITH_TIMEOUT(dropped, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    // The box may have been deleted along with the window, in which case the QPointer is null;
    // otherwise it must at least be closed.
    QVERIFY(!seen || !seen->isVisible());
    QCOMPARE(opener.ended, 1);
    QVERIFY(!QApplication::activeModalWidget());
}
