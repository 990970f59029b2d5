// The protocol machine of one VNC connection, fed from byte fixtures: every
// handshake branch of both versions, every encoding, hostile rectangles and
// lengths. Each fixture is fed whole and split into single bytes.
#include "RfbConnection.h"
#include "RfbMessages.h"
#include "mTranslate.h"

#include <QtTest>

using namespace vesk::remote;

namespace {

// Feeds hand-built server bytes to an RfbConnection, the client side of a VNC session, and checks
// what it answers, reports and draws. The helpers at the top put together wire messages; Recorder
// is the sink that turns callbacks into lines of text and gathers the bytes sent, and Running
// takes a connection past the handshake so that a test begins at the first server message. Bytes
// go from feed() through the connection into a framebuffer, from which the tests read colours
// back, while the event lists check the order of the callbacks. A Recorder's conn must be set
// before a password is asked for, since it answers from inside that callback.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Most significant byte first, as the protocol wants it: 300 becomes 00 00 01 2C. The unsigned
// cast lets negative numbers, such as a name length of -1, be shifted without sign bits coming in.
QByteArray be32(qint32 v)
{
    QByteArray b(4, '\0');
    b[0] = char(quint32(v) >> 24);
    b[1] = char(quint32(v) >> 16);
    b[2] = char(quint32(v) >> 8);
    b[3] = char(v);
    return b;
}
QByteArray be16(int v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); }

// The 16 zero bytes fill the place of the server's pixel format. The client asks for a format of
// its own, so the zeros do no harm. Size, format and name length make 24 bytes before the name.
QByteArray serverInit(int w, int h, const QByteArray &name)
{
    return be16(w) + be16(h) + QByteArray(16, '\0') + be32(int(name.size())) + name;
}

// A rectangle header of 12 bytes. Some encodings use its fields for something other than an area:
// the pointer position travels in x and y, a cursor's hot spot too.
QByteArray rect(int x, int y, int w, int h, qint32 enc)
{
    return be16(x) + be16(y) + be16(w) + be16(h) + be32(enc);
}

// Message type 0, a padding byte and the number of rectangles. The zero is added as a char,
// because a string literal holding a zero would add nothing.
QByteArray update(int count) { return QByteArray(1, '\0') + '\0' + be16(count); }

// 32-bit wire pixel (blue, green, red, unused) of a colour 0xRRGGBB.
QByteArray px32(quint32 c)
{
    // The lowest byte goes first: 0x123456 becomes 56 34 12 00.
    QByteArray b(4, '\0');
    b[0] = char(c & 0xFF);
    b[1] = char((c >> 8) & 0xFF);
    b[2] = char((c >> 16) & 0xFF);
    return b;
}

struct Recorder : RfbSink {
    QStringList events;
    QByteArray sent;
    // Left unset, it stands for a user who gives no password.
    std::optional<QString> password;
    RfbConnection *conn = nullptr;
    QImage cursor;
    QList<QRect> drawn;

    void rfbSend(int, const QByteArray &b) override { sent += b; }
    void rfbPasswordNeeded(int) override
    {
        events << "password";
        // The answer is given before rfbPasswordNeeded() returns, so the connection has to accept
        // providePassword() while it is still inside feed().
        conn->providePassword(password);
    }
    void rfbHandshakeDone(int) override { events << "done"; }
    void rfbHandshakeFailed(int, const QString &t) override { events << "failed: " + t; }
    // The parameter hides the list of the same name. As a bool it is written as 0 or 1, hence
    // "update 0" for an update that drew nothing.
    void rfbUpdateDone(int, bool drawn, const QRect &) override { events << QStringLiteral("update %1").arg(drawn); }
    void rfbUpdateFailed(int) override { events << "decoding error"; }
    void rfbCommandError(int) override { events << "command error"; }
    void rfbReadError(int) override { events << "read error"; }
    void rfbBell(int) override { events << "bell"; }
    void rfbDesktopSize(int, int w, int h) override { events << QStringLiteral("desktop %1x%2").arg(w).arg(h); }
    void rfbPointerPosition(int, int x, int y) override { events << QStringLiteral("pointer %1,%2").arg(x).arg(y); }
    void rfbSecondScreen(int, int layout, const QString &a) override
    {
        events << QStringLiteral("second %1 %2").arg(layout).arg(a);
    }
    void rfbCursor(int, const QImage &c, const QPoint &hot) override
    {
        cursor = c;
        events << QStringLiteral("cursor %1x%2@%3,%4").arg(c.width()).arg(c.height()).arg(hot.x()).arg(hot.y());
    }
    // Kept apart from the events, so that tracing does not change the event list of a test.
    void rfbDrawn(int, const QRect &r) override { drawn << r; }
};

// One byte at a time makes the connection stop and resume inside each field, so a decoder that
// counts on having a whole header or pixel at hand fails here.
void feed(RfbConnection &c, const QByteArray &bytes, bool split)
{
    if (!split) {
        c.feed(bytes);
        return;
    }
    for (char ch : bytes)
        c.feed(QByteArray(1, ch));
}

// A connection that has passed a 3.3 handshake without security on a
// desktop of w x h.
struct Running {
    // Framebuffer and recorder are declared before the connection, which is constructed with both;
    // members are destroyed in reverse order, so they also outlive it.
    RfbFramebuffer fb;
    Recorder rec;
    RfbConnection conn;
    Running(int idx, int w, int h, int cltbpp, int realBpp) : conn(idx, fb, rec)
    {
        rec.conn = &conn;
        // The framebuffer is told the display's depth and the bytes of a wire pixel. The second
        // must fit the cltbpp given to start(), since the bytes received are laid out by it.
        fb.setFormat(realBpp, cltbpp / 8);
        fb.resizeDesktop(w, h);
        conn.start(true, true, cltbpp);
        // In version 3.3 the server names the security type itself, as four bytes. Type 1 is no
        // security, so the server's init message follows directly.
        conn.feed("RFB 003.003\n" + be32(1) + serverInit(w, h, "dev"));
        // Forgets the "done" and the handshake's bytes, so a test sees just what its own fixture
        // causes.
        rec.events.clear();
        rec.sent.clear();
    }
};

}

class tst_RfbConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The expected failure texts are looked up in the language file by handshake_data(). Qt
        // Test runs this function first, so the path is set by then.
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY2(QFile::exists(mTranslate::LanguagePath), qPrintable(mTranslate::LanguagePath));
    }

    void handshake_data();
    void handshake();
    void clientMessages();
    void authResponse_data();
    void authResponse();
    void decode_data();
    void decode();
    void cursorImage();
    void tracedDrawing();
    void secondConnectionCursor();
    void endings_data();
    void endings();
    void sizeChangesAreCoalesced();
    void sixteenBitWireEveryValue();
    void screensDecodeApart_data();
    void screensDecodeApart();
};

void tst_RfbConnection::handshake_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<bool>("close");      // the server closes after its bytes
    QTest::addColumn<QString>("password"); // empty: the user gives none
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("clientHead"); // what the client sent before ClientInit

    const QString err1 = mTranslate::GetMessage("VNC_ERR1");
    const QString err2 = mTranslate::GetMessage("VNC_ERR2");
    const QString err3 = mTranslate::GetMessage("VNC_ERR3");
    const QString err4 = mTranslate::GetMessage("VNC_ERR4");
    const QByteArray init = serverInit(800, 600, "term1");
    const QByteArray chal = QByteArray(16, 'c');
    // Made by the same function the client uses; authResponse() checks that function against fixed
    // answers.
    const QByteArray resp = rfb::VncAuthResponse(chal, "secret");
    const QStringList ok{"done"};
    const QStringList pwOk{"password", "done"};

    // One type is offered, type 1, and version 3.8 sends a result even for it. The client's 14
    // bytes are the version line, the chosen type and a zero as ClientInit; the length is given
    // because the zero would otherwise end the literal.
    QTest::newRow("3.8 none") << "RFB 003.008\n" + hex("0101") + be32(0) + init << false << "" << ok
                              << QByteArray("RFB 003.008\n\x01\0", 14);
    // The first byte counts the types, here 2 and 1. The client takes 2 and answers the challenge.
    QTest::newRow("3.8 offers 2 then 1: 2") << "RFB 003.008\n" + hex("020201") + chal + be32(0) + init << false
                                            << "secret" << pwOk << "RFB 003.008\n\x02" + resp + '\0';
    // 0x10 is type 16, which the client passes over for the 1 behind it.
    QTest::newRow("3.8 offers 16 then 1: 1") << "RFB 003.008\n" + hex("021001") + be32(0) + init << false << ""
                                             << ok << QByteArray("RFB 003.008\n\x01\0", 14);
    // Types 16 and 19 are both unknown to the client, so it sends nothing after its version line.
    QTest::newRow("3.8 no compliant type") << "RFB 003.008\n" + hex("021013") << false << "" << QStringList{"failed: Security 3.8 : no compliant type"}
                                           << QByteArray("RFB 003.008\n");
    // A count of zero means that a reason follows, as a length and a text.
    QTest::newRow("3.8 no types, reason") << "RFB 003.008\n" + hex("00") + be32(7) + "go away" << false << ""
                                          << QStringList{"failed: go away"} << QByteArray("RFB 003.008\n");
    // With an empty reason the failure text falls back to the name of the stage.
    QTest::newRow("3.8 no types, empty reason") << "RFB 003.008\n" + hex("00") + be32(0) << false << ""
                                                << QStringList{"failed: Security 3.8"} << QByteArray("RFB 003.008\n");
    QTest::newRow("3.8 none refused") << "RFB 003.008\n" + hex("0101") + be32(1) << false << ""
                                      << QStringList{"failed: Refused despite none authentication"}
                                      << QByteArray("RFB 003.008\n\x01", 13);
    // Version 3.8 sends a reason after the refusal, and the failure waits for it so that its text
    // can be shown.
    QTest::newRow("3.8 password refused, reason") << "RFB 003.008\n" + hex("0102") + chal + be32(1) + be32(11) + "bad attempt"
                                                  << false << "wrong" << QStringList{"password", "failed: bad attempt"}
                                                  << "RFB 003.008\n\x02" + rfb::VncAuthResponse(chal, "wrong");
    // The refusal is known but the reason does not come; the closed connection ends the wait and
    // the general message is used.
    QTest::newRow("3.8 password refused, closed") << "RFB 003.008\n" + hex("0102") + chal + be32(1) << true << "wrong"
                                                  << QStringList{"password", "failed: " + err3}
                                                  << "RFB 003.008\n\x02" + rfb::VncAuthResponse(chal, "wrong");
    // The type was already chosen, so 02 has gone out, but no response follows.
    QTest::newRow("3.8 no password") << "RFB 003.008\n" + hex("0102") + chal << false << ""
                                     << QStringList{"password", "failed: " + err4} << QByteArray("RFB 003.008\n\x02");
    QTest::newRow("3.3 reason") << "RFB 003.003\n" + be32(0) + be32(4) + "busy" << false << ""
                                << QStringList{"failed: busy"} << QByteArray("RFB 003.003\n");
    // Version 3.3 sends no result for type 1. A client that waited for one would take the first
    // four bytes of the init message, the width and height, for it.
    QTest::newRow("3.3 none, no result read") << "RFB 003.003\n" + be32(1) + init << false << "" << ok
                                              << QByteArray("RFB 003.003\n\0", 13);
    // The server decides on the type in 3.3, so the client sends its response with no type byte
    // before it.
    QTest::newRow("3.3 password") << "RFB 003.003\n" + be32(2) + chal + be32(0) + init << false << "secret" << pwOk
                                  << "RFB 003.003\n" + resp + '\0';
    // There is no reason text in 3.3, so the failure comes at once and needs no closed connection.
    QTest::newRow("3.3 password refused") << "RFB 003.003\n" + be32(2) + chal + be32(1) << false << "wrong"
                                          << QStringList{"password", "failed: " + err3}
                                          << "RFB 003.003\n" + rfb::VncAuthResponse(chal, "wrong");
    QTest::newRow("3.3 no password") << "RFB 003.003\n" + be32(2) + chal << false << ""
                                     << QStringList{"password", "failed: " + err4} << QByteArray("RFB 003.003\n");
    // Five of the 16 challenge bytes arrive. The user is not asked, as the missing "password"
    // event shows.
    QTest::newRow("3.3 challenge cut short") << "RFB 003.003\n" + be32(2) + "short" << true << ""
                                             << QStringList{"failed: Incorrect challenge"} << QByteArray("RFB 003.003\n");
    QTest::newRow("3.3 unexpected type") << "RFB 003.003\n" + be32(7) << false << ""
                                         << QStringList{"failed: Unexpected Security Type : 7"} << QByteArray("RFB 003.003\n");
    // The version is refused before the client answers, so nothing has been sent.
    QTest::newRow("3.7 unknown") << QByteArray("RFB 003.007\n") << false << ""
                                 << QStringList{"failed: " + err2 + " RFB 003.007"} << QByteArray();
    QTest::newRow("no version line") << QByteArray("RFB 003") << true << "" << QStringList{"failed: " + err1}
                                     << QByteArray();
    // With no line end in sight, reading stops at 256 characters, which bounds what an endless
    // line can take up.
    QTest::newRow("endless version line") << QByteArray(300, 'R') << false << ""
                                          << QStringList{"failed: " + err2 + " " + QString(256, 'R')} << QByteArray();
    // Ten of the 29 bytes of the init message arrive before the close.
    QTest::newRow("server init cut short") << "RFB 003.003\n" + be32(1) + init.left(10) << true << ""
                                           << QStringList{"failed: Security 3.3"} << QByteArray("RFB 003.003\n\0", 13);
    QTest::newRow("negative name length") << "RFB 003.008\n" + hex("0101") + be32(0) + be16(8) + be16(8) + QByteArray(16, '\0') + be32(-1)
                                          << false << "" << QStringList{"failed: Security 3.8"} << QByteArray("RFB 003.008\n\x01\0", 14);
    // The connection stays open and the name does not follow, so the failure has to come from the
    // length itself, not from waiting for 2 GB of text. The same holds for the reason length
    // below.
    QTest::newRow("huge name length") << "RFB 003.003\n" + be32(1) + be16(8) + be16(8) + QByteArray(16, '\0') + be32(0x7FFFFFFF)
                                      << false << "" << QStringList{"failed: Security 3.3"} << QByteArray("RFB 003.003\n\0", 13);
    // Each side fits its 16-bit field, but the desktop as a whole is refused.
    QTest::newRow("huge desktop") << "RFB 003.003\n" + be32(1) + serverInit(65535, 65535, "x") << false << ""
                                  << QStringList{"failed: Security 3.3"} << QByteArray("RFB 003.003\n\0", 13);
    QTest::newRow("huge reason length") << "RFB 003.003\n" + be32(0) + be32(0x7FFFFFF0) << false << ""
                                        << QStringList{"failed: Security 3.3"} << QByteArray("RFB 003.003\n");
}

void tst_RfbConnection::handshake()
{
    QFETCH(QByteArray, server);
    QFETCH(bool, close);
    QFETCH(QString, password);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, clientHead);

    // Connection, framebuffer and recorder are made anew for each pass, because a finished
    // handshake cannot be run again.
    for (bool split : {false, true}) {
        RfbFramebuffer fb;
        Recorder rec;
        RfbConnection c(0, fb, rec);
        rec.conn = &c;
        // An empty column leaves the optional unset, which means no answer and is not the same as
        // an empty password.
        if (!password.isEmpty())
            rec.password = password;
        c.start(true, false, 16);
        feed(c, server, split);
        if (close)
            c.connectionLost();
        QCOMPARE(rec.events, events);
        QVERIFY(rec.sent.startsWith(clientHead));
        if (events.last() == "done") {
            // The bytes must match exactly, so the connection sends no update request of its own
            // after the handshake. The flags given to start() come back in SetEncodings.
            QCOMPARE(rec.sent, clientHead + rfb::SetPixelFormat(16) + rfb::SetEncodings(true, false));
            QCOMPARE(fb.screens[0].name, QString("term1"));
            QCOMPARE(fb.screens[0].width, 800);
            QCOMPARE(fb.screens[0].height, 600);
            QCOMPARE(c.stage(), RfbConnection::Stage::Running);
        } else {
            // Nothing is sent once the handshake has failed.
            QCOMPARE(rec.sent, clientHead);
            QCOMPARE(c.stage(), RfbConnection::Stage::Failed);
        }
    }
}

void tst_RfbConnection::clientMessages()
{
    // fromHex() skips characters that are not hex digits, so the spaces merely set fields apart.
    // After 16 bits and depth 16 come the largest values 31, 63 and 31 and the shifts 11, 5 and 0;
    // the bytes 20 are padding.
    QCOMPARE(rfb::SetPixelFormat(16), hex("00202020101000 01001f003f001f0b0500202020"));
    // The shifts 16, 8 and 0 with little-endian order put blue first on the wire, the layout
    // px32() builds.
    QCOMPARE(rfb::SetPixelFormat(32), hex("00202020202000 0100ff00ff00ff1008 00202020"));
    const QByteArray head = hex("022000");
    // The byte 04 is the low half of the count whose high half ends the head. The second flag adds
    // nothing while the first is false; the last check shows its entry, 4f525600, when both are
    // set.
    QCOMPARE(rfb::SetEncodings(false, true), head + "\x04" + hex("00000005 00000000 ffffff21 4f525601"));
    QCOMPARE(rfb::SetEncodings(true, false), head + "\x05" + hex("00000005 00000000 ffffff21 4f525601 ffffff11"));
    QCOMPARE(rfb::SetEncodings(true, true),
             head + "\x06" + hex("00000005 00000000 ffffff21 4f525601 ffffff11 4f525600"));
    QCOMPARE(rfb::KeyEvent(true, 0xFF0D), hex("0401000000 00ff0d"));
    // Button mask 4, then 300 as 012c. The -2 goes out in two's complement as fffe and is not
    // clamped to zero.
    QCOMPARE(rfb::PointerEvent(4, 300, -2), hex("0504012cfffe"));
    // An incremental request for the area from 0, 0 with the full size.
    QCOMPARE(rfb::UpdateRequest(true, 1024, 768), hex("03010000000004000300"));
}

void tst_RfbConnection::authResponse_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("expected");
    // Reference answers computed with another DES implementation.
    QTest::newRow("8 characters") << "Secret12" << hex("87db9721642aa16225544c190d1308e1");
    QTest::newRow("short, zero-padded") << "abc" << hex("9c22b4f2088c3465a1562c4b9d6edb04");
    // Just the first eight characters, "longerth", make the key.
    QTest::newRow("long, cut to 8") << "longerthan8chars" << hex("76543820b2c358fe359083c192fa77c9");
    // Code page 0x80 eight times gives a DES weak key after the bit reversal.
    QTest::newRow("weak key") << QString(8, QChar(0x20AC)) << hex("491e890de9ace932838a49792f2213f3");
}

void tst_RfbConnection::authResponse()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, expected);
    QByteArray chal;
    // The challenge 00 to 0F fills two DES blocks of eight bytes, which is why the expected
    // answers have 16 bytes.
    for (int i = 0; i < 16; ++i)
        chal += char(i);
    QCOMPARE(rfb::VncAuthResponse(chal, password).toHex(), expected.toHex());
    // A challenge that is not 16 bytes long gives an empty answer.
    QVERIFY(rfb::VncAuthResponse(chal.left(15), password).isEmpty());
}

void tst_RfbConnection::decode_data()
{
    QTest::addColumn<int>("cltbpp");
    QTest::addColumn<int>("realBpp");
    QTest::addColumn<int>("yOffset"); // of screen 0 in a taller desktop
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("pixels"); // "x,y=RRGGBB" as the desktop shows them

    QTest::newRow("empty update") << 32 << 32 << 0 << update(0) << QStringList{"update 0"} << QStringList{};
    // The position is in the header and no data follows. It does not count as drawing, so the
    // update reports 0.
    QTest::newRow("pointer only") << 32 << 32 << 0 << update(1) + rect(5, 6, 0, 0, rfb::EncPointerPosition)
                                  << QStringList{"pointer 5,6", "update 0"} << QStringList{};
    // The screen's offset is added to the position: 6 + 10 = 16.
    QTest::newRow("pointer on stacked screen") << 32 << 32 << 10 << update(1) + rect(5, 6, 0, 0, rfb::EncPointerPosition)
                                               << QStringList{"pointer 5,16", "update 0"} << QStringList{};
    // The first byte is the layout. The four address bytes come in reverse, so 0a ends up as the
    // last number, 10. The header's area is not checked, as the arbitrary 9s show.
    QTest::newRow("second screen") << 32 << 32 << 0 << update(1) + rect(9, 9, 9, 9, rfb::EncSecondScreen) + hex("010a01a8c0")
                                   << QStringList{"second 1 192.168.1.10", "update 0"} << QStringList{};
    // The third pixel is checked to be still black, so a row that runs one pixel too far is
    // noticed.
    QTest::newRow("raw 32") << 32 << 32 << 0
                            << update(1) + rect(1, 2, 2, 1, rfb::EncRaw) + px32(0x123456) + px32(0xABCDEF)
                            << QStringList{"update 1"} << QStringList{"1,2=123456", "2,2=abcdef", "3,2=000000"};
    QTest::newRow("raw 32 on stacked screen") << 32 << 32 << 10 << update(1) + rect(0, 0, 1, 1, rfb::EncRaw) + px32(0xFF0000)
                                              << QStringList{"update 1"} << QStringList{"0,10=ff0000", "0,0=000000"};
    // Wire bytes 00f8 are the value 0xF800, red 31, shown as 31 * 8 = 0xF8. Green has six bits, so
    // 63 * 4 = 0xFC, and white comes out as f8fcf8.
    QTest::newRow("raw 16 on a 32-bit display") << 16 << 32 << 0
                                                << update(1) + rect(0, 0, 4, 1, rfb::EncRaw) + hex("00f8 1f00 e007 ffff")
                                                << QStringList{"update 1"}
                                                << QStringList{"0,0=f80000", "1,0=0000f8", "2,0=00fc00", "3,0=f8fcf8"};
    QTest::newRow("raw 16 on a 24-bit display") << 16 << 24 << 0 << update(1) + rect(0, 0, 1, 1, rfb::EncRaw) + hex("00f8")
                                                << QStringList{"update 1"} << QStringList{"0,0=f80000"};
    // 0x8000 has red 16, and 16 * 8 = 128 = 0x80; the result is the same as on a deeper display.
    QTest::newRow("raw 16 on a 16-bit display") << 16 << 16 << 0 << update(1) + rect(0, 0, 2, 1, rfb::EncRaw) + hex("0080 ffff")
                                                << QStringList{"update 1"} << QStringList{"0,0=800000", "1,0=f8fcf8"};
    // The row is 40 pixels of 4 bytes, 160 in all. Replacing the bytes from 156 colours the last
    // pixel, which is also the last one of the desktop.
    QTest::newRow("raw as wide as the desktop") << 32 << 32 << 0
                                                << update(1) + rect(0, 39, 40, 1, rfb::EncRaw) + QByteArray(40, '\0').repeated(4).replace(39 * 4, 4, px32(0x0000FF))
                                                << QStringList{"update 1"} << QStringList{"39,39=0000ff"};
    // No pixel data follows, so the rectangle must be refused by its header alone.
    QTest::newRow("raw wider than the desktop") << 32 << 32 << 0 << update(1) + rect(0, 0, 41, 1, rfb::EncRaw)
                                                << QStringList{"decoding error"} << QStringList{};
    // Rows 35 to 40 reach one past the last row, 39.
    QTest::newRow("raw below the desktop") << 32 << 32 << 0 << update(1) + rect(0, 35, 1, 6, rfb::EncRaw)
                                           << QStringList{"decoding error"} << QStringList{};
    // 0xFFFF is -1 as a signed 16-bit number. Read either way it lies outside the desktop.
    QTest::newRow("raw at negative y") << 32 << 32 << 0 << update(1) + rect(0, 0xFFFF, 1, 1, rfb::EncRaw)
                                       << QStringList{"decoding error"} << QStringList{};
    QTest::newRow("hextile beyond the desktop") << 32 << 32 << 0 << update(1) + rect(30, 0, 16, 16, rfb::EncHextile)
                                                << QStringList{"decoding error"} << QStringList{};
    // No data follows either header, so a zero width or height must be passed over without waiting
    // for a tile byte.
    QTest::newRow("empty rectangles draw nothing") << 32 << 32 << 0
                                                   << update(2) + rect(0, 0, 0, 5, rfb::EncHextile) + rect(0, 0, 5, 0, rfb::EncRaw)
                                                   << QStringList{"update 1"} << QStringList{"0,0=000000"};
    {
        // 20 x 20 is four tiles, 16x16, 4x16, 16x4, 4x4; each tile a background of its own.
        QByteArray b = update(1) + rect(0, 0, 20, 20, rfb::EncHextile);
        // Byte 02 announces a background colour and nothing more, so each tile is one flat colour.
        // The pixels checked show the order: along the row first, then down.
        for (quint32 c : {0x110000u, 0x002200u, 0x000033u, 0x444444u})
            b += "\x02" + px32(c);
        QTest::newRow("hextile tile order") << 32 << 32 << 0 << b << QStringList{"update 1"}
                                            << QStringList{"0,0=110000", "15,15=110000", "16,0=002200", "19,15=002200",
                                                           "0,16=000033", "15,19=000033", "16,16=444444", "19,19=444444",
                                                           "20,20=000000"};
    }
    QTest::newRow("hextile first tile without colour is black")
        << 32 << 32 << 0 << update(1) + rect(0, 0, 2, 2, rfb::EncHextile) + hex("00") << QStringList{"update 1"}
        << QStringList{"0,0=000000", "1,1=000000"};
    // The second rectangle's tile byte is 0 and sets no colour, so it takes the green left by the
    // first one. The colours outlive the rectangle.
    QTest::newRow("hextile background carries over")
        << 32 << 32 << 0
        << update(2) + rect(0, 0, 2, 2, rfb::EncHextile) + "\x02" + px32(0x00FF00) + rect(4, 4, 2, 2, rfb::EncHextile) + QByteArray(1, '\0')
        << QStringList{"update 1"} << QStringList{"1,1=00ff00", "5,5=00ff00", "3,3=000000"};
    // 0x1f sets all five flags, but with the raw bit on, the two pixels follow directly, with no
    // colours and no count.
    QTest::newRow("hextile raw bit wins") << 32 << 32 << 0
                                          << update(1) + rect(0, 0, 2, 1, rfb::EncHextile) + "\x1f" + px32(0x010203) + px32(0x040506)
                                          << QStringList{"update 1"} << QStringList{"0,0=010203", "1,0=040506"};
    // 0x0e is background, foreground and sub-rectangles (2 + 4 + 8). After the count 01, 22 is the
    // position 2, 2 and 31 the size less one: 4 wide, 2 high, so columns 2 to 5 and rows 2 to 3.
    QTest::newRow("hextile sub-rectangles") << 32 << 32 << 0
                                            << update(1) + rect(0, 0, 16, 16, rfb::EncHextile) + "\x0e" + px32(0x0000FF) + px32(0xFF0000)
                                                   + "\x01" + hex("2231")
                                            // at column 2, row 2: 4 wide, 2 high
                                            << QStringList{"update 1"}
                                            << QStringList{"2,2=ff0000", "5,3=ff0000", "6,3=0000ff", "2,4=0000ff", "0,0=0000ff"};
    // 0x1a is background, sub-rectangles and a colour for each of them (2 + 8 + 16). The colour
    // comes before the position: ff00 is one pixel at 15, 15.
    QTest::newRow("hextile coloured sub-rectangles") << 32 << 32 << 0
                                                     << update(1) + rect(0, 0, 16, 16, rfb::EncHextile) + "\x1a" + px32(0x000000) + "\x02"
                                                            + px32(0x00FF00) + hex("0000") + px32(0x0000FF) + hex("ff00")
                                                     << QStringList{"update 1"}
                                                     << QStringList{"0,0=00ff00", "15,15=0000ff", "1,1=000000"};
    // The sizes are stored less one: 40 is 5 wide and 1 high, c0 is 13 wide, 02 is 3 high. The
    // pixels checked lie just inside and just outside the ends.
    QTest::newRow("hextile sub-rectangle widths") << 32 << 32 << 0
                                                 << update(1) + rect(0, 0, 16, 16, rfb::EncHextile) + "\x0e" + px32(0x0000FF) + px32(0xFF0000)
                                                        + "\x03" + hex("0040 25c0 7902")
                                                 // 5 x 1 at 0,0; 13 x 1 at 2,5; 1 x 3 at 7,9
                                                 << QStringList{"update 1"}
                                                 << QStringList{"4,0=ff0000", "5,0=0000ff", "1,5=0000ff", "2,5=ff0000", "14,5=ff0000",
                                                                "15,5=0000ff", "7,11=ff0000", "7,12=0000ff", "8,9=0000ff"};
    // The tile is 2 x 2, but a sub-rectangle can name a place up to 15, 15. The one at 5, 5 is
    // left out without an error, and the next one at 1, 1 is still read and drawn.
    QTest::newRow("hextile pixel past an edge tile") << 32 << 32 << 0
                                                    << update(1) + rect(0, 0, 2, 2, rfb::EncHextile) + "\x0e" + px32(0x0000FF) + px32(0xFF0000)
                                                           + "\x02" + hex("5500 1100")
                                                    << QStringList{"update 1"} << QStringList{"5,5=000000", "1,1=ff0000", "0,0=0000ff"};
    // Column 15 with a width of 2 reaches column 16, beyond even a full tile, and that is an
    // error.
    QTest::newRow("hextile sub-rectangle past the tile") << 32 << 32 << 0
                                                         << update(1) + rect(0, 0, 16, 16, rfb::EncHextile) + "\x08\x01" + hex("f010")
                                                         << QStringList{"decoding error"} << QStringList{};
    QTest::newRow("hextile 16 bit") << 16 << 32 << 0
                                    << update(1) + rect(0, 0, 4, 4, rfb::EncHextile) + "\x0e" + hex("1f00 00f8 01") + hex("1100")
                                    << QStringList{"update 1"} << QStringList{"0,0=0000f8", "1,1=f80000", "2,2=0000f8"};
    QTest::newRow("hextile on a 16-bit display") << 16 << 16 << 0
                                                 << update(1) + rect(0, 0, 2, 2, rfb::EncHextile) + "\x02" + hex("e007")
                                                 << QStringList{"update 1"} << QStringList{"1,1=00fc00"};
    // 31 is column 3, row 1, and 80 is 9 wide and 1 high, so columns 3 to 11 are filled; both
    // neighbours are checked.
    QTest::newRow("hextile sub-rectangle on a 16-bit display") << 16 << 16 << 0
                                                              << update(1) + rect(0, 0, 16, 2, rfb::EncHextile) + "\x0e" + hex("e007 1f00 01")
                                                                     + hex("3180") // 9 x 1 at 3,1
                                                              << QStringList{"update 1"}
                                                              << QStringList{"2,1=00fc00", "3,1=0000f8", "11,1=0000f8", "12,1=00fc00", "3,0=00fc00"};
    // Both colours survive the way to 5-6-5 and back unchanged, since their low bits are already
    // zero.
    QTest::newRow("hextile raw tile on a 16-bit display") << 32 << 16 << 0
                                                          << update(1) + rect(0, 0, 2, 1, rfb::EncHextile) + "\x01" + px32(0xF80000) + px32(0x00FC00)
                                                          << QStringList{"update 1"} << QStringList{"0,0=f80000", "1,0=00fc00", "2,0=000000"};
    // The new size is in the header. It is reported before the update ends and counts as a change,
    // so the update gives 1.
    QTest::newRow("desktop size") << 32 << 32 << 0 << update(1) + rect(0, 0, 50, 60, rfb::EncDesktopSize)
                                  << QStringList{"desktop 50x60", "update 1"} << QStringList{};
    QTest::newRow("desktop size too big") << 32 << 32 << 0 << update(1) + rect(0, 0, 9000, 60, rfb::EncDesktopSize)
                                          << QStringList{"decoding error"} << QStringList{};
    // Four pixels of 4 bytes are followed by the mask, one byte for each row of up to eight
    // pixels.
    QTest::newRow("cursor") << 32 << 32 << 0 << update(1) + rect(1, 1, 2, 2, rfb::EncRichCursor) + px32(1).repeated(4) + hex("c040")
                            << QStringList{"cursor 2x2@1,1", "update 1"} << QStringList{};
    QTest::newRow("cursor 33 wide") << 32 << 32 << 0 << update(1) + rect(0, 0, 33, 1, rfb::EncRichCursor)
                                    << QStringList{"decoding error"} << QStringList{};
    // The length of the data of an unknown encoding cannot be told, so the place of the next
    // message is lost and the update fails.
    QTest::newRow("unknown encoding") << 32 << 32 << 0 << update(1) + rect(0, 0, 1, 1, 7)
                                      << QStringList{"decoding error"} << QStringList{};
    // A single byte 02 is a whole message; the bells before and after the update show that the
    // stream stays in step.
    QTest::newRow("bell between updates") << 32 << 32 << 0 << "\x02" + update(0) + "\x02"
                                          << QStringList{"bell", "update 0", "bell"} << QStringList{};
    QTest::newRow("server cut text") << 32 << 32 << 0 << QByteArray("\x03") << QStringList{"command error"}
                                     << QStringList{};
    QTest::newRow("colour map") << 32 << 32 << 0 << QByteArray("\x01") << QStringList{"command error"} << QStringList{};
}

void tst_RfbConnection::decode()
{
    QFETCH(int, cltbpp);
    QFETCH(int, realBpp);
    QFETCH(int, yOffset);
    QFETCH(QByteArray, server);
    QFETCH(QStringList, events);
    QFETCH(QStringList, pixels);

    for (bool split : {false, true}) {
        Running r(0, 40, 40, cltbpp, realBpp);
        // Running makes a desktop of 40 x 40. The offset needs a taller one, or the lower rows of
        // the moved screen would lie outside it.
        if (yOffset) {
            r.fb.resizeDesktop(40, 40 + yOffset);
            r.fb.screens[0].yOffset = yOffset;
        }
        feed(r.conn, server, split);
        QCOMPARE(r.rec.events, events);
        for (const QString &p : pixels) {
            const QStringList xy = p.section('=', 0, 0).split(',');
            const quint32 want = p.section('=', 1).toUInt(nullptr, 16);
            // Compared as six hex digits, so that a failure prints colours in the form the tables
            // use.
            QCOMPARE(QString::number(r.fb.colourAt(xy[0].toInt(), xy[1].toInt()), 16).rightJustified(6, '0'),
                     QString::number(want, 16).rightJustified(6, '0'));
        }
        // The fixtures end with a whole message, so the connection must be waiting for a new one.
        // A leftover or missing byte shows here.
        if (!events.isEmpty() && events.last().startsWith("update")) {
            QVERIFY(r.conn.atMessageBoundary());
        }
    }
}

void tst_RfbConnection::cursorImage()
{
    // 2 x 2: mask rows 11 and 01; shown pixels keep their colour, the others are clear.
    Running r(0, 40, 40, 32, 32);
    // The mask's highest bit is the leftmost pixel: c0 shows both pixels of the first row, 40 just
    // the second one of the next.
    r.conn.feed(update(1) + rect(1, 0, 2, 2, rfb::EncRichCursor) + px32(0xFF0000) + px32(0x00FF00) + px32(0x0000FF)
                + px32(0x123456) + hex("c040"));
    QCOMPARE(r.rec.events, (QStringList{"cursor 2x2@1,0", "update 1"}));
    QCOMPARE(r.rec.cursor.pixel(0, 0), 0xFFFF0000u);
    QCOMPARE(r.rec.cursor.pixel(1, 0), 0xFF00FF00u);
    QCOMPARE(qAlpha(r.rec.cursor.pixel(0, 1)), 0);
    QCOMPARE(r.rec.cursor.pixel(1, 1), 0xFF123456u);
}

void tst_RfbConnection::tracedDrawing()
{
    // A 20 x 20 Hextile rectangle is four tiles, each told as it is drawn; a
    // Raw rectangle is told once, whole; untraced, nothing is told.
    const QByteArray bg = hex("02") + px32(0x102030);
    const QByteArray server = update(2) + rect(10, 5, 20, 20, rfb::EncHextile) + bg + bg + bg + bg
        + rect(0, 30, 3, 2, rfb::EncRaw) + px32(1).repeated(6);
    // The 20 pixels split into 16 and 4, so the second column of tiles starts at 10 + 16 = 26 and
    // the second row at 5 + 16 = 21. The Raw rectangle is one entry even when it arrives byte by
    // byte.
    const QList<QRect> tiles{{10, 5, 16, 16}, {26, 5, 4, 16}, {10, 21, 16, 4}, {26, 21, 4, 4}, {0, 30, 3, 2}};
    for (bool traced : {false, true}) {
        for (bool split : {false, true}) {
            Running r(0, 40, 40, 32, 32);
            r.conn.setTraceDrawing(traced);
            feed(r.conn, server, split);
            QCOMPARE(r.rec.events, QStringList{"update 1"});
            QCOMPARE(r.rec.drawn, traced ? tiles : QList<QRect>());
        }
    }
}

void tst_RfbConnection::secondConnectionCursor()
{
    // Connection 1 reads the cursor and the pointer position past and acts on neither.
    Running r(1, 40, 40, 16, 32);
    // At 16 bits the 3 x 1 cursor has 6 bytes of pixels and one of mask. Ignoring it must still
    // use up exactly those 7 bytes; the closing empty update proves it.
    r.conn.feed(update(2) + rect(0, 0, 3, 1, rfb::EncRichCursor) + QByteArray(6, 'x') + hex("e0")
                + rect(3, 3, 0, 0, rfb::EncPointerPosition) + update(0));
    QCOMPARE(r.rec.events, (QStringList{"update 1", "update 0"}));
}

void tst_RfbConnection::endings_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<bool>("silent"); // 50 s of silence rather than a closed connection
    QTest::addColumn<QStringList>("events");

    // Between messages a closed connection is a read error, while silence is normal, because a
    // server has nothing to send while its screen stands still.
    QTest::newRow("closed between messages") << QByteArray() << false << QStringList{"read error"};
    QTest::newRow("silent between messages") << QByteArray() << true << QStringList{};
    // Four of the 16 pixel bytes have arrived. Inside a message the cause is a broken update, so
    // the event differs from the one between messages.
    QTest::newRow("closed inside a rectangle") << update(1) + rect(0, 0, 2, 2, rfb::EncRaw) + px32(1) << false
                                               << QStringList{"decoding error"};
    QTest::newRow("silent inside a rectangle") << update(1) + rect(0, 0, 2, 2, rfb::EncHextile) << true
                                               << QStringList{"decoding error"};
    // Two of the four header bytes: an update counts as begun before its number of rectangles is
    // known.
    QTest::newRow("silent inside a header") << update(1).left(2) << true << QStringList{"decoding error"};
}

// A run of desktop size changes makes one picture, at the last size, with the
// old picture moved as all the changes together move it; a run that ends at
// the picture's size keeps it.
void tst_RfbConnection::sizeChangesAreCoalesced()
{
    RfbFramebuffer fb;
    fb.setFormat(32, 4);
    fb.resizeDesktop(1024, 1024);
    // Wire order, blue first, so the third byte is red.
    const uchar red[4] = {0, 0, 0xFF, 0};
    // The last column is the one a real shrink to 1023 would cut off.
    fb.putRow(1023, 0, red, 1);
    // The upper half of a QImage's cache key names the allocation, the lower half counts changes
    // to it. The shift lets the test notice a new picture but not mere drawing.
    const auto allocation = [&] { return fb.image().cacheKey() >> 32; };
    const qint64 first = allocation();
    for (int i = 0; i < 500; ++i) {
        QVERIFY(fb.resizeDesktop(1023, 1024));
        QVERIFY(fb.resizeDesktop(1024, 1024));
    }
    QCOMPARE(allocation(), first);
    // The pixel is still there, so the shrinks in the loop were not carried out one by one.
    QCOMPARE(fb.colourAt(1023, 0), 0xFF0000u);

    fb.resizeDesktop(1023, 1024);
    fb.putRow(0, 1023, red, 1); // drawing makes the picture at the new size
    QCOMPARE(fb.image().size(), QSize(1023, 1024));
    QCOMPARE(fb.colourAt(0, 1023), 0xFF0000u);

    // The two moves add up: 200 + 300 = 500 rows down, so the pixel from row 1023 is found in row
    // 1523.
    fb.resizeDesktop(1023, 1524, 0, 200);
    fb.resizeDesktop(1023, 1824, 0, 300);
    QCOMPARE(fb.image().size(), QSize(1023, 1824));
    QCOMPARE(fb.colourAt(0, 1523), 0xFF0000u);
    // A refused size leaves the desktop as it was, which the next line checks.
    QVERIFY(!fb.resizeDesktop(RfbFramebuffer::MaxSide + 1, 10));
    QCOMPARE(fb.desktopWidth(), 1023);
}

// Every 5-6-5 wire value shown on a 24-bit display is the colour of the
// widening formula (five or six bits shifted up, low bits zero), whether it
// falls in a block of eight pixels converted together or in a row's tail,
// at any alignment of the source.
void tst_RfbConnection::sixteenBitWireEveryValue()
{
    const auto expected = [](quint32 w) {
        // For 0x8410 the parts are 16, 32 and 16, giving 128 three times, the grey 808080; 0xFFFF
        // gives F8FCF8. The top byte is always FF.
        return 0xFF000000u | ((w >> 11) * 8) << 16 | (((w >> 5) & 63) * 4) << 8 | (w & 31) * 8;
    };
    // The 16 spare bytes leave room for the largest shift, 5, behind the 65536 values.
    QByteArray wire(2 * 65536 + 16, '\0');
    std::vector<quint32> out(65536 + 8);
    for (int shift : {0, 1, 5}) {
        // A byte offset of one makes every load unaligned.
        uchar *src = reinterpret_cast<uchar *>(wire.data()) + shift;
        for (int v = 0; v < 65536; ++v) {
            // Low byte first, so the pixel at place v has the value v and a wrong result names its
            // own input.
            src[2 * v] = uchar(v);
            src[2 * v + 1] = uchar(v >> 8);
        }
        // The shorter rows leave out the last few values, but those are covered by the pass with
        // shift 0.
        const int n = 65536 - shift; // a tail of 0, 7 or 3 pixels after the blocks of eight
        RfbFramebuffer::convertRow<false, 2>(reinterpret_cast<uchar *>(out.data()), src, n);
        for (int v = 0; v < n; ++v)
            if (out[size_t(v)] != expected(quint32(v)))
                QFAIL(qPrintable(QStringLiteral("shift %1: value %2 gave %3, not %4")
                                     .arg(shift)
                                     .arg(v, 4, 16, QLatin1Char('0'))
                                     .arg(out[size_t(v)], 8, 16)
                                     .arg(expected(quint32(v)), 8, 16)));
    }
    // The same through a desktop: a 256 x 256 picture of every value.
    RfbFramebuffer fb;
    fb.setFormat(24, 2);
    fb.resizeDesktop(256, 256);
    for (int y = 0; y < 256; ++y)
        fb.putRow(0, y, reinterpret_cast<const uchar *>(wire.constData()) + 5 + 512 * y, 256);
    // Value v lies in column v % 256 of row v / 256. The top byte is masked off the expected
    // colour before the comparison.
    for (int v = 0; v < 65536; ++v)
        if (fb.colourAt(v % 256, v / 256) != (expected(quint32(v)) & 0xFFFFFFu))
            QFAIL(qPrintable(QStringLiteral("desktop: value %1").arg(v, 4, 16, QLatin1Char('0'))));
}

void tst_RfbConnection::endings()
{
    QFETCH(QByteArray, server);
    QFETCH(bool, silent);
    QFETCH(QStringList, events);
    Running r(0, 40, 40, 32, 32);
    r.conn.feed(server);
    // silence() is called directly in place of waiting for the time to pass.
    if (silent)
        r.conn.silence();
    else
        r.conn.connectionLost();
    QCOMPARE(r.rec.events, events);
}


namespace {
// A wire pixel of a colour 0xRRGGBB in the connection's format.
QByteArray wirePixel(int cltbpp, quint32 c)
{
    if (cltbpp == 32)
        return px32(c);
    // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xC02040 gives 24, 8 and 8, which is
    // 0xC108. The low byte is sent first.
    const quint16 w = quint16((c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31));
    return QByteArray(1, char(w & 0xFF)) + char(w >> 8);
}

// Hextile updates of a 40 x 32 screen whose tiles lean on the colours the
// tiles before them left: the first tile of each rectangle sets background
// and foreground, the others draw with them.
QByteArray carriedColourUpdates(int cltbpp, quint32 bg, quint32 fg)
{
    QByteArray b;
    for (int n = 0; n < 3; ++n) {
        // 40 x 32 makes three columns of 16, 16 and 8 pixels in two rows, six tiles in all.
        b += update(1) + rect(0, 0, 40, 32, rfb::EncHextile);
        // 0x0e announces background, foreground and sub-rectangles; the one here is 2 x 2 at 1, 1.
        // Adding n changes the blue by one step an update, which shows in 32 bits but is cut off
        // in the 16-bit format.
        b += QByteArray("\x0e") + wirePixel(cltbpp, bg + quint32(n)) + wirePixel(cltbpp, fg) + "\x01" + hex("1111");
        for (int tile = 1; tile < 6; ++tile) {
            if (tile % 2)
                b += QByteArray(1, '\0'); // the carried background alone
            else
                b += "\x08\x02" + hex("2100 4412"); // sub-rectangles in the carried foreground
        }
    }
    return b;
}
}

void tst_RfbConnection::screensDecodeApart_data()
{
    QTest::addColumn<int>("cltbpp");
    QTest::addColumn<int>("realBpp");
    QTest::newRow("32-bit") << 32 << 32;
    QTest::newRow("16-bit wire, 24-bit display") << 16 << 24;
    QTest::newRow("16-bit wire, 16-bit display") << 16 << 16;
}

// The two screens of a session arrive on two connections at once: pieces of
// their updates in turn give each screen the picture it gets alone.
void tst_RfbConnection::screensDecodeApart()
{
    QFETCH(int, cltbpp);
    QFETCH(int, realBpp);
    // The two screens use different colours, so a background or foreground that leaks from one
    // connection to the other changes the picture.
    const QByteArray server[2] = {carriedColourUpdates(cltbpp, 0xC02040, 0x20E0C0),
                                  carriedColourUpdates(cltbpp, 0x3060F0, 0xF0F000)};

    struct Desktop {
        // The framebuffer and the recorders come before the connections that refer to them, so
        // they are destroyed after them.
        RfbFramebuffer fb;
        Recorder rec[2];
        std::unique_ptr<RfbConnection> conn[2];
        Desktop(int cltbpp, int realBpp)
        {
            fb.setFormat(realBpp, cltbpp / 8);
            fb.resizeDesktop(80, 32);
            for (int i = 0; i < 2; ++i) {
                conn[i] = std::make_unique<RfbConnection>(i, fb, rec[i]);
                rec[i].conn = conn[i].get();
                conn[i]->start(true, true, cltbpp);
                conn[i]->feed("RFB 003.003\n" + be32(1) + serverInit(40, 32, "dev"));
            }
            // Set before an update is fed, so screen 1 draws into columns 40 to 79 beside screen
            // 0.
            fb.screens[1].xOffset = 40;
        }
    };

    // Each screen alone.
    QImage alone[2];
    for (int i = 0; i < 2; ++i) {
        Desktop d(cltbpp, realBpp);
        d.conn[i]->feed(server[i]);
        QCOMPARE(d.rec[i].events, (QStringList{"done", "update 1", "update 1", "update 1"}));
        // Cuts out the screen's own 40 columns, so what lies on the other half does not matter.
        alone[i] = d.fb.image().copy(40 * i, 0, 40, 32);
    }
    // If the two pictures were alike, mixed-up colours could go unnoticed below.
    QVERIFY(alone[0] != alone[1]);

    // Both at once, in pieces of a few bytes taken in turn.
    for (int piece : {1, 3, 7}) {
        Desktop d(cltbpp, realBpp);
        qsizetype at[2] = {0, 0};
        while (at[0] < server[0].size() || at[1] < server[1].size())
            for (int i = 0; i < 2; ++i) {
                if (at[i] < server[i].size())
                    d.conn[i]->feed(server[i].mid(at[i], piece));
                // The place may run past the end, which the check above catches; mid() shortens
                // the last piece.
                at[i] += piece;
            }
        for (int i = 0; i < 2; ++i) {
            // Each recorder must hold its own connection's events in full, so a turn given to the
            // other screen neither ends an update nor adds one.
            QCOMPARE(d.rec[i].events, (QStringList{"done", "update 1", "update 1", "update 1"}));
            QVERIFY2(d.fb.image().copy(40 * i, 0, 40, 32) == alone[i],
                     qPrintable(QStringLiteral("screen %1, pieces of %2 bytes").arg(i).arg(piece)));
        }
    }
}

QTEST_GUILESS_MAIN(tst_RfbConnection)
#include "tst_rfbconnection.moc"
