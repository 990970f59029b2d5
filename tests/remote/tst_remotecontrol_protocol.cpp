// The remote-control wire format: the device's commands in any split, the
// limits that make a command a protocol error, the console's messages and the
// session cipher.
#include "RemoteControlProtocol.h"

#include <QTest>

using namespace RemoteControl;

namespace {
// Feeds byte streams to the command parser and compares what it reports, then checks the outgoing
// messages and the cipher on their own. A Run owns one parser and records its commands, error
// texts and greeting counts, and its feed() can cut a stream into pieces, so the same result can
// be demanded however the bytes arrive. Streams begin with DeviceGreeting, because the parser
// expects it before the first command. The cipher tests pair two Cipher objects started with the
// same key and start byte, one for each end of the line.
struct Run {
    QList<Command> commands;
    QStringList errors;
    int greetings = 0, greetingFailures = 0;
    Parser parser;
    Run()
    {
        // The callbacks hold this Run's address, so a Run must stay where it was built; the parser
        // of a copy would go on reporting into the first one.
        parser.setEvents({[this] { ++greetings; }, [this] { ++greetingFailures; },
                          [this](const Command &c) { commands.append(c); },
                          [this](const QString &r) { errors.append(r); }});
    }
    // Feeds the stream in pieces of `split` bytes (0: in one piece).
    void feed(const QByteArray &stream, int split = 0)
    {
        if (split <= 0) {
            parser.Feed(stream);
            return;
        }
        // mid() cuts the last piece short: 10 bytes in pieces of 3 arrive as 3, 3, 3 and 1.
        for (int i = 0; i < stream.size(); i += split)
            parser.Feed(stream.mid(i, split));
    }
};

// Two bytes, ESC and the letter, come before the payload; commandLengths() relies on this when it
// compares with command.mid(2).
QByteArray esc(char letter, const QByteArray &payload = {})
{
    QByteArray b;
    b.append(ESC).append(letter).append(payload);
    return b;
}

// Takes ints so that values such as 0xFF can stand in the braces, where a list of signed char
// would refuse them as narrowing.
QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}
}

class TestRemoteControlProtocol : public QObject {
    Q_OBJECT
private slots:
    void commandLengths_data()
    {
        // Each stream holds exactly one command followed by ESC "E": the
        // parser must end the first command at the right byte.
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<char>("letter");
        QTest::addColumn<int>("headerBytes");
        QTest::addColumn<int>("dataBytes");
        for (char l : {'P', 'a', 'b', 'E', 'B'})
            QTest::newRow(QByteArray(1, l).constData()) << esc(l) << l << 0 << 0;
        // The header byte counts the data that follows: 3, then three bytes.
        QTest::newRow("c") << esc('c', bytes({3, 9, 9, 9})) << 'c' << 1 << 3;
        QTest::newRow("c empty") << esc('c', bytes({0})) << 'c' << 1 << 0;
        // The 6 counts what follows it: the 2, "x" with its zero and "yz" with its zero.
        QTest::newRow("s two names") << esc('s', bytes({6, 2, 'x', 0, 'y', 'z', 0})) << 's' << 1 << 6;
        QTest::newRow("S") << esc('S', bytes({80, 25, 8, 16})) << 'S' << 0 << 4;
        for (char l : {'M', 'F', 'V', 'l'})
            QTest::newRow(QByteArray(1, l).constData()) << esc(l, bytes({1, 2})) << l << 0 << 2;
        QTest::newRow("m") << esc('m', bytes({2})) << 'm' << 0 << 1;
        QTest::newRow("A") << esc('A', bytes({3})) << 'A' << 0 << 1;
        QTest::newRow("L") << esc('L', bytes({1, 2, 0})) << 'L' << 0 << 3;
        QTest::newRow("C") << esc('C', QByteArray(16, 7)) << 'C' << 0 << 16;
        // The first payload byte decides the length: type 0 ends there, type 1 takes two more
        // bytes.
        QTest::newRow("T type 0 is three bytes") << esc('T', bytes({0})) << 'T' << 0 << 1;
        QTest::newRow("T type 1 is five bytes") << esc('T', bytes({1, 14, 15})) << 'T' << 0 << 3;
        // The 11 takes the closing zero into the stream. It ends the command but is not stored, so
        // 10 bytes of data remain.
        QTest::newRow("N") << esc('N', QByteArray("no session\0", 11)) << 'N' << 0 << 10;
        QTest::newRow("D count 0") << esc('D', bytes({0, 0, 0, 0})) << 'D' << 4 << 0;
        // The count is sent low byte first: 0x2C + 0x01 * 256 = 300 cells of two bytes, 600 in
        // all.
        QTest::newRow("D count 300") << esc('D', bytes({0, 0, 0x2C, 0x01}) + QByteArray(600, 'x')) << 'D' << 4 << 600;
        // The header is page, rows, width, first glyph and the number of glyphs less one: 255
        // means 256 glyphs, and 256 * 16 rows * 1 byte = 4096.
        QTest::newRow("d 256 glyphs page 2") << esc('d', bytes({2, 16, 8, 0, 255}) + QByteArray(4096, 0x55)) << 'd'
                                              << 5 << 4096;
        // Two glyphs from number 10, two rows each, and 9 pixels need two bytes a row: 2 * 2 * 2 =
        // 8.
        QTest::newRow("d width 9 takes two bytes a row") << esc('d', bytes({1, 2, 9, 10, 1}) + QByteArray(8, 1))
                                                          << 'd' << 5 << 8;
        QTest::newRow("d width 17 takes three") << esc('d', bytes({1, 1, 17, 0, 0}) + QByteArray(3, 1)) << 'd' << 5
                                                 << 3;
    }
    void commandLengths()
    {
        QFETCH(QByteArray, command);
        QFETCH(char, letter);
        QFETCH(int, headerBytes);
        QFETCH(int, dataBytes);
        // The trailing "E" shows where the command ended: a parser that stops a byte early or late
        // would not find ESC "E" as the second command.
        const QByteArray stream = DeviceGreeting + command + esc('E');
        for (int split : {0, 1, 3}) {
            Run r;
            r.feed(stream, split);
            QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0)));
            QCOMPARE(r.greetings, 1);
            QCOMPARE(r.commands.size(), 2);
            QCOMPARE(r.commands[0].letter, letter);
            QCOMPARE(r.commands[0].header.size(), headerBytes);
            QCOMPARE(r.commands[0].data.size(), dataBytes);
            QCOMPARE(r.commands[1].letter, 'E');
            // Header and data joined must give back the whole payload; for "N" the zero that was
            // read but not stored is put back first.
            QCOMPARE(r.commands[0].header + r.commands[0].data + (letter == 'N' ? QByteArray(1, 0) : QByteArray()),
                     command.mid(2));
        }
    }

    void greeting_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("commands");
        QTest::newRow("right") << DeviceGreeting + esc('E') << 1 << 0 << 1;
        QTest::newRow("seventh byte wrong") << QByteArray("SrvOrvX") << 0 << 1 << 0;
        QTest::newRow("bytes after a wrong greeting are ignored") << QByteArray("SrvOrvX") + esc('E') << 0 << 1 << 0;
        // A correct beginning is neither success nor failure; the parser waits for the remaining
        // bytes.
        QTest::newRow("short") << QByteArray("SrvOr") << 0 << 0 << 0;
    }
    void greeting()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, done);
        QFETCH(int, failed);
        QFETCH(int, commands);
        Run r;
        r.feed(stream, 1);
        QCOMPARE(r.greetings, done);
        QCOMPARE(r.greetingFailures, failed);
        QCOMPARE(r.commands.size(), commands);
        QVERIFY(r.errors.isEmpty());
    }

    void errorReport()
    {
        Run r;
        // Greeting and wrong byte come in one read here, so "X" is at position 8, after the
        // greeting's seven bytes.
        r.feed(DeviceGreeting + "X");
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.errors[0], QStringLiteral("*** PARSE ERROR ***\r\n\r\nUnexpected byte : <58h> (pos: 8)\r\n\r\n"
                                             "Current state: 1\r\n\r\nData Stream:\r\n"
                                             "53h 72h 76h 4Fh 72h 76h 61h 58h "));
        QVERIFY(r.parser.Stopped());
        // Split at the line ends, part 2 of the report is the line with the byte and part 4 the
        // state. The byte is written without a leading zero.
        QCOMPARE(Parser::ErrorReport(0x0A, 3, 2, bytes({0, 0x0A})).section(QStringLiteral("\r\n"), 2, 2),
                 QStringLiteral("Unexpected byte : <Ah> (pos: 3)"));
    }

    void malformed_data()
    {
        // Each stream follows the greeting; the error names the byte and its
        // position in the read (the greeting is a read of its own).
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("state");
        // Positions count from 1, so ESC is 1, the letter 2 and the first payload byte 3.
        QTest::newRow("unknown letter") << esc('Z') << int('Z') << 2 << 2;
        QTest::newRow("no ESC") << QByteArray("x") << int('x') << 1 << 1;
        // The bytes 0x00 0x80 make 32768, one above the limit; the high byte at position 6 is the
        // one reported.
        QTest::newRow("D count above 32767") << esc('D', bytes({0, 0, 0, 0x80})) << 0x80 << 6 << 6;
        QTest::newRow("D payload beyond the buffer") << esc('D', bytes({0, 0, 0xFF, 0x7F})) << 0x7F << 6 << 6;
        // The report names the field that is out of range, here the column at position 3, not the
        // end of the header.
        QTest::newRow("D column beyond the screen") << esc('D', bytes({80, 0, 1, 0})) << 80 << 3 << 6;
        QTest::newRow("d page 0") << esc('d', bytes({0, 16, 8, 0, 0})) << 0 << 3 << 6;
        QTest::newRow("d page 3") << esc('d', bytes({3, 16, 8, 0, 0})) << 3 << 3 << 6;
        QTest::newRow("d no rows") << esc('d', bytes({1, 0, 8, 0, 0})) << 0 << 4 << 6;
        QTest::newRow("d 51 rows") << esc('d', bytes({1, 51, 8, 0, 0})) << 51 << 4 << 6;
        QTest::newRow("d 25 pixels wide") << esc('d', bytes({1, 16, 25, 0, 0})) << 25 << 5 << 6;
        // The first glyph 1 plus 255 more would end at 256, one past the last glyph of a page.
        QTest::newRow("d beyond the page") << esc('d', bytes({2, 16, 8, 1, 255})) << 255 << 7 << 6;
        QTest::newRow("S 133 columns") << esc('S', bytes({133, 25, 8, 16})) << 133 << 3 << 3;
        QTest::newRow("S 45 rows") << esc('S', bytes({80, 45, 8, 16})) << 45 << 4 << 3;
        QTest::newRow("S 0 rows") << esc('S', bytes({80, 0, 8, 16})) << 0 << 4 << 3;
        QTest::newRow("S cells 33 wide") << esc('S', bytes({80, 25, 33, 16})) << 33 << 5 << 3;
        QTest::newRow("S cells 51 high") << esc('S', bytes({80, 25, 8, 51})) << 51 << 6 << 3;
        // The parser starts with a screen of 80 x 25, so 24 is the last valid row.
        QTest::newRow("M beyond the screen") << esc('M', bytes({0, 25})) << 25 << 4 << 3;
        QTest::newRow("l beyond the screen") << esc('l', bytes({80, 0})) << 80 << 3 << 3;
        QTest::newRow("A beyond the labels") << esc('A', bytes({7})) << 7 << 3 << 3;
    }
    void malformed()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, byte);
        QFETCH(int, pos);
        QFETCH(int, state);
        Run r;
        // The greeting goes in a read of its own, so the positions of the second read start at its
        // ESC.
        r.feed(DeviceGreeting);
        r.feed(stream + esc('E'));
        QCOMPARE(r.errors.size(), 1);
        const QString line = r.errors[0].section(QStringLiteral("\r\n"), 2, 2);
        QCOMPARE(line, QStringLiteral("Unexpected byte : <%1h> (pos: %2)").arg(QString::number(byte, 16).toUpper()).arg(pos));
        QCOMPARE(r.errors[0].section(QStringLiteral("\r\n"), 4, 4), QStringLiteral("Current state: %1").arg(state));
        QVERIFY(r.commands.isEmpty()); // nothing after the error is parsed
    }

    void screenSizeGovernsPositions()
    {
        Run r;
        r.feed(DeviceGreeting);
        // The last cell of a 132 x 44 screen is 131, 43; both commands would be refused at the
        // starting size of 80 x 25.
        r.parser.setScreen(132, 44);
        r.feed(esc('D', bytes({131, 43, 1, 0, 'a', 7})) + esc('M', bytes({131, 43})));
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.commands.size(), 2);
    }

    // Cursor rows past the glyph's last are drawn up to it, never refused.
    void cursorRowsBeyondAGlyph()
    {
        Run r;
        r.feed(DeviceGreeting);
        r.feed(esc('T', bytes({1, 45, 60})) + esc('T', bytes({2, 255, 255})));
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.commands.size(), 2);
    }

    void messages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("expected");
        // With encryption off the key byte is left out, so the message has three bytes rather than
        // four.
        QTest::newRow("encryption off") << EncryptionAnswer(false, 0) << bytes({0x1B, 0x45, 0x00});
        QTest::newRow("encryption on") << EncryptionAnswer(true, 0x42) << bytes({0x1B, 0x45, 0x01, 0x42});
        QTest::newRow("password") << PasswordMessage("ab") << bytes({0x1B, 'P', 'a', 'b', 0});
        QTest::newRow("keys") << KeysMessage(bytes({0xE0, 0xF0, 0x14})) << bytes({0x1B, 'K', 3, 0xE0, 0xF0, 0x14});
        QTest::newRow("mouse") << MouseMessage(79, 24, 1) << bytes({0x1B, 'M', 79, 24, 1});
        QTest::newRow("session choice") << SessionChoiceMessage(6) << bytes({0x1B, 'A', 6});
    }
    void messages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, expected);
        // Compared as hex text, so that a failure shows zero and control bytes readably.
        QCOMPARE(message.toHex(' '), expected.toHex(' '));
    }

    void cipherRoundTrip()
    {
        const quint8 start = 0x3C;
        for (int key : {1, 0x42, 255}) {
            Cipher console, device;
            console.Start(quint8(key), start);
            device.Start(quint8(key), start);
            // Chains run across messages and across reads.
            QByteArray a = "\x1bK\x01\x1c", b = PasswordMessage("secret");
            QByteArray wa = a, wb = b;
            console.Encrypt(wa);
            console.Encrypt(wb);
            // The first message has 4 bytes and the cut comes after 5, so the second read starts
            // inside the second message. Decryption has to carry its chain over that cut, and the
            // pieces must be decrypted in order.
            QByteArray wire = wa + wb;
            // Guards against a cipher that changes nothing, which would pass the round trip as
            // well.
            QVERIFY(wire != a + b);
            QByteArray first = wire.left(5), rest = wire.mid(5);
            device.Decrypt(first);
            device.Decrypt(rest);
            QCOMPARE(first + rest, a + b);
        }
    }

    void firstSentByteIsPlainXorChainStart()
    {
        for (int key : {1, 0x80, 255}) {
            Cipher c;
            c.Start(quint8(key), 0x3C);
            QByteArray m("\x1b\x1b", 2);
            c.Encrypt(m);
            // The key does not enter the first byte: 0x1B ^ 0x3C = 0x27 for all three keys. The
            // second byte mixes in the key and the byte just sent; with key 1 it is 0x1B ^ 0x01 ^
            // 0x27 = 0x3D.
            QCOMPARE(quint8(m[0]), quint8(0x1B ^ 0x3C));
            QCOMPARE(quint8(m[1]), quint8(0x1B ^ key ^ m[0]));
        }
        // A cipher that was not started passes the text through unchanged.
        Cipher off;
        QByteArray m("abc");
        off.Encrypt(m);
        QCOMPARE(m, QByteArray("abc"));
    }

    void sessionKeysAreNeverZero()
    {
        // If zero came up once in 256 draws, 2000 draws would miss it about once in 2500 runs.
        for (int i = 0; i < 2000; ++i)
            QVERIFY(NewSessionKey() != 0);
    }
};

QTEST_GUILESS_MAIN(TestRemoteControlProtocol)
#include "tst_remotecontrol_protocol.moc"
