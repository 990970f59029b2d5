// The set-up terminal's byte reader: telnet negotiation, the device's escape
// subset, the data byte rules, and streams that try to leave the buffer.
#include "FakeSetupScreen.h"
#include "TerminalEmulation.h"
#include "mVariable.h"

#include <QRandomGenerator>
#include <QTest>

using namespace vesk::remote;

namespace {
// Lets telnet commands be written as decimal values up to 255, and keeps zero bytes, which a
// string literal without a length would end at.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// One terminal: its screen, its reader and what the reader sent back.
struct Term {
    TerminalScreen screen;
    // Holds on to the screen above, so screen must stay declared first: members are constructed in
    // that order.
    TerminalEmulation emu {screen};
    QByteArray sent;
    // Final bytes the reader reported as unknown, in the order of the reports.
    QList<quint8> unknown;
    Term()
    {
        // Both callbacks capture this, so a copied Term would still write into the one it was
        // copied from.
        emu.SendAnswer = [this](const QByteArray &a) { sent += a; };
        emu.UnknownSequence = [this](quint8 f) { unknown << f; };
    }
    // One call is one block for the reader. Chained pieces such as t << a << b therefore arrive as
    // separate Process calls, and what the reader remembers between blocks is tested along the
    // way.
    Term &operator<<(const QByteArray &b)
    {
        emu.Process(b);
        return *this;
    }
    // The codes of a row's cells from..to, as a byte string.
    QByteArray row(int r, int from = 0, int to = 79) const
    {
        QByteArray out;
        // The column given as to is included, so the defaults 0 and 79 give all 80 cells.
        for (int c = from; c <= to; ++c)
            out += char(screen.Cell(c, r).Code);
        return out;
    }
    // Everything a screen shows, to compare two of them.
    QByteArray dump() const
    {
        QByteArray out;
        // Runs over the whole buffer and not just to LastRow, so a stray write below the visible
        // rows can show up as well.
        for (int r = 0; r < TerminalScreen::BufferRows; ++r)
            for (int c = 0; c < TerminalScreen::Columns; ++c) {
                const TerminalCell &x = screen.Cell(c, r);
                out += char(x.Code) + char(x.Fore) + char(x.Back) + char(x.Bold) + char(x.Underline);
            }
        const TerminalScreen &s = screen;
        // The commas keep neighbouring numbers apart: without them 1 then 23 would read the same
        // as 12 then 3.
        for (int v : {s.LastRow, s.CursorRow, s.CursorCol, s.SavedRow, s.SavedCol, s.CurFore, s.CurBack, s.BoldOffset,
                      int(s.CurUnderline), int(s.HighHalf), int(s.CursorEnabled)})
            out += QByteArray::number(v) + ',';
        for (quint32 c : s.ColorTable)
            out += QByteArray::number(c) + ',';
        out += QByteArray::number(s.BorderColor);
        return out;
    }
};
}

// A copy of the screen kept only from what the screen tells its view: equal
// to the screen after every block when no change goes untold.
struct ShadowView : TerminalScreenView {
    const TerminalScreen &screen;
    TerminalCell cells[TerminalScreen::BufferRows][TerminalScreen::Columns];
    // The first copy is taken here, so the view has to be created before the changes it should
    // follow; later copies come from the notifications.
    explicit ShadowView(const TerminalScreen &s) : screen(s) { ScreenChanged(); }
    // Copies the cell as it is at the moment of the call, so the screen must write first and
    // notify afterwards. The other order would leave the old value here and show up in differs().
    void CellChanged(int col, int row) override { cells[row][col] = screen.Cell(col, row); }
    void ScreenChanged() override
    {
        for (int r = 0; r <= screen.LastRow; ++r)
            for (int c = 0; c < TerminalScreen::Columns; ++c)
                CellChanged(c, r);
    }
    // This view and the next method hold no cells, so nothing is copied for them. Rows that are
    // added must reach the copy through CellChanged or ScreenChanged if they differ from what it
    // holds.
    void BorderChanged() override {}
    void RowsChanged() override {}
    // The first cell that differs, as "row,col", or empty.
    QString differs() const
    {
        // Uses the screen's present LastRow, so rows the screen has grown by are compared too.
        for (int r = 0; r <= screen.LastRow; ++r)
            for (int c = 0; c < TerminalScreen::Columns; ++c)
                if (!(cells[r][c] == screen.Cell(c, r)))
                    return QStringLiteral("%1,%2").arg(r).arg(c);
        return {};
    }
};

class TestTerminalEmulation : public QObject {
    Q_OBJECT
private slots:
    // Fills the colour tables before the first terminal is made; hostile() expects a new screen's
    // ColorTable[3] to equal TextColors[3].
    void initTestCase() { mVariable::InitPalette(); }

    void negotiation_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        // In telnet, 255 starts a command, 251 to 254 are WILL, WONT, DO and DONT, and 250 and 240
        // enclose a subnegotiation. DO 24, the terminal type, is accepted with WILL 24; other DO
        // requests here get WONT. WILL is accepted with DO for echo (1) and suppress go-ahead (3)
        // and refused with DONT for status (5).
        QTest::newRow("do terminal type") << bytes({255, 253, 24}) << bytes({255, 251, 24});
        // The 1 after option 24 asks for the name; the answer carries 0 and then the name itself.
        QTest::newRow("terminal type send")
            << bytes({255, 250, 24, 1, 255, 240}) << (bytes({255, 250, 24, 0}) + "orva" + bytes({255, 240}));
        QTest::newRow("will echo") << bytes({255, 251, 1}) << bytes({255, 253, 1});
        QTest::newRow("will suppress go-ahead") << bytes({255, 251, 3}) << bytes({255, 253, 3});
        QTest::newRow("will status") << bytes({255, 251, 5}) << bytes({255, 254, 5});
        QTest::newRow("do window size") << bytes({255, 253, 31}) << bytes({255, 252, 31});
        // Answering a refusal could make two ends reply to each other without end, so silence is
        // expected.
        QTest::newRow("wont and dont are not answered") << bytes({255, 252, 1, 255, 254, 24}) << QByteArray();
        QTest::newRow("other subnegotiation") << bytes({255, 250, 32, 1, 255, 240}) << QByteArray();
        // The 240 follows 250 directly, with no 255 before it, and must still bring the reader
        // back to plain data.
        QTest::newRow("empty subnegotiation") << bytes({255, 250, 240}) << QByteArray();
        QTest::newRow("nop and go-ahead") << bytes({255, 241, 255, 249}) << QByteArray();
        // Six requests in one block: the answers must come in the same order, with 32, 35 and 39
        // refused.
        QTest::newRow("a server's opening")
            << bytes({255, 253, 24, 255, 253, 32, 255, 253, 35, 255, 253, 39, 255, 251, 3, 255, 251, 1})
            << bytes({255, 251, 24, 255, 252, 32, 255, 252, 35, 255, 252, 39, 255, 253, 3, 255, 253, 1});
    }
    void negotiation()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        Term t;
        t << input;
        QCOMPARE(t.sent, answer);
        // A reader left inside a command would swallow the text that follows, so the state is
        // checked besides the answer.
        QCOMPARE(t.emu.ParserState(), TerminalEmulation::State::Data);
        // Commands never reach the screen.
        QCOMPARE(t.row(0, 0, 3), QByteArray("    "));
        QCOMPARE(t.screen.CursorCol, 0);
    }

    void telnetDataBytes()
    {
        Term t;
        t << bytes({255, 255}) << bytes({255, 241}) << "ab";
        // A doubled 255 is one data byte 0xFF, and 255 241 leaves no trace, so a and b follow in
        // columns 1 and 2. The literal is split because a and b are hex digits and would join the
        // escape.
        QCOMPARE(t.row(0, 0, 2), QByteArray("\xff" "ab"));
        // Without a connection (a serial line) the answers go nowhere.
        Term serial;
        // The reader has to check for a missing callback before it answers, and still has to
        // consume the whole command: the x lands in column 0.
        serial.emu.SendAnswer = nullptr;
        serial << bytes({255, 253, 24, 255, 250, 24, 1, 255, 240}) << "x";
        QCOMPARE(serial.row(0, 0, 0), QByteArray("x"));
    }

    // Every way of cutting a device's output into blocks reads the same.
    void splitAnywhere()
    {
        // Commands stand before, between and after the two pages, so some cuts fall inside a
        // telnet command and others inside the pages' output. The 255 255 pair is there because a
        // cut between its bytes must still give one character.
        const QByteArray stream = bytes({255, 253, 24}) + vesk::test::setupscreen::Page(3) +
                                  bytes({255, 250, 24, 1, 255, 240}) + vesk::test::setupscreen::Page(4) +
                                  bytes({255, 255, 255, 251, 1}) + "tail";
        Term whole;
        whole << stream;
        // Runs from 1 to size - 1, so neither part is empty. The whole stream is read again for
        // each cut, so a longer stream costs time quadratically.
        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            Term t;
            t << stream.left(cut) << stream.mid(cut);
            if (t.dump() != whole.dump() || t.sent != whole.sent)
                QFAIL(qPrintable(QStringLiteral("differs when cut at %1").arg(cut)));
        }
        // Here the stream is cut at all places at once, so a sequence of several bytes has to
        // survive more than one block boundary.
        Term bytewise;
        for (char c : stream)
            bytewise << QByteArray(1, c);
        QCOMPARE(bytewise.dump(), whole.dump());
        QCOMPARE(bytewise.sent, whole.sent);
    }

    void sequences_data()
    {
        QTest::addColumn<QByteArray>("input");
        // row, col, fore, back, bold, underline, lastRow, cursorEnabled
        QTest::addColumn<QList<int>>("expected");
        // Addresses count from 1 and the screen from 0, so 25;80 is row 24, column 79. The last
        // two numbers show a new terminal's state: LastRow is 24 and the cursor is off until a
        // sequence turns it on.
        QTest::newRow("address last cell") << QByteArray("\x1b[25;80H") << QList<int>{24, 79, 7, 0, 0, 0, 24, 0};
        // Row 30 lies below LastRow 24, so the screen grows until LastRow is 29 instead of
        // clamping the cursor.
        QTest::newRow("address grows the screen") << QByteArray("\x1b[30;1H") << QList<int>{29, 0, 7, 0, 0, 0, 29, 0};
        QTest::newRow("address 0 is 1") << QByteArray("\x1b[5;9H\x1b[0;0H") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("address without parameters") << QByteArray("\x1b[5;9H\x1b[H") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        // 31 gives fore 1 and 44 gives back 4. Bold is kept apart as an offset of 8 and not added
        // to CurFore.
        QTest::newRow("bold red on blue") << QByteArray("\x1b[1;31;44m") << QList<int>{0, 0, 1, 4, 8, 0, 24, 0};
        QTest::newRow("m restores grey on black") << QByteArray("\x1b[1;4;31;44m\x1b[m") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        // Code 7 swaps the current colours and is no flag: 2 on 1 becomes 1 on 2, and a second 7
        // swaps them back.
        QTest::newRow("reverse twice") << QByteArray("\x1b[32;41m\x1b[7m\x1b[7m") << QList<int>{0, 0, 2, 1, 0, 0, 24, 0};
        QTest::newRow("reverse once") << QByteArray("\x1b[32;41m\x1b[7m") << QList<int>{0, 0, 1, 2, 0, 0, 24, 0};
        QTest::newRow("underline") << QByteArray("\x1b[4m") << QList<int>{0, 0, 7, 0, 0, 1, 24, 0};
        // 38 and 48 lie just past the colour ranges 30 to 37 and 40 to 47, and 29 just before
        // them; the colours must stay 7 on 0.
        QTest::newRow("colours out of range") << QByteArray("\x1b[38;48;29;11m") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("up stops at row 0") << QByteArray("\x1b[3;1H\x1b[9A") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("up by one") << QByteArray("\x1b[3;1H\x1b[A") << QList<int>{1, 0, 7, 0, 0, 0, 24, 0};
        // Going exactly one row past the end wraps, 24 + 1 to row 0, but going further clamps: in
        // the next row of the table 19 + 9 = 28 becomes 24.
        QTest::newRow("down one past the last row wraps") << QByteArray("\x1b[25;1H\x1b[B") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("down further stops") << QByteArray("\x1b[20;1H\x1b[9B") << QList<int>{24, 0, 7, 0, 0, 0, 24, 0};
        // Columns follow the same rule: 79 + 1 wraps to column 0 of the same row, while 69 + 20 =
        // 89 stops at 79.
        QTest::newRow("right one past column 79 wraps") << QByteArray("\x1b[1;80H\x1b[C") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("right further stops") << QByteArray("\x1b[1;70H\x1b[20C") << QList<int>{0, 79, 7, 0, 0, 0, 24, 0};
        QTest::newRow("left stops at column 0") << QByteArray("\x1b[1;5H\x1b[9D") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("left with = does nothing") << QByteArray("\x1b[1;5H\x1b[=D") << QList<int>{0, 4, 7, 0, 0, 0, 24, 0};
        QTest::newRow("cursor hidden") << QByteArray("\x1b[?25h\x1b[?25l") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("cursor shown by h") << QByteArray("\x1b[?25l\x1b[?25h") << QList<int>{0, 0, 7, 0, 0, 0, 24, 1};
        QTest::newRow("cursor shown by <1@") << QByteArray("\x1b[?25l\x1b[<1@") << QList<int>{0, 0, 7, 0, 0, 0, 24, 1};
        QTest::newRow("cursor hidden by <0@") << QByteArray("\x1b[<1@\x1b[<0@") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        // The two numbers of the shape decide whether the cursor shows: 2;5 turns it on, and 5;2,
        // with the first above the second, turns it off.
        QTest::newRow("cursor shape shows it") << QByteArray("\x1b[?25l\x1b[=2;5C") << QList<int>{0, 0, 7, 0, 0, 0, 24, 1};
        QTest::newRow("cursor shape hides it") << QByteArray("\x1b[?25h\x1b[=5;2C") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        QTest::newRow("h without ?25") << QByteArray("\x1b[25h") << QList<int>{0, 0, 7, 0, 0, 0, 24, 0};
        // The literals are split before 7 and 8 because a digit would become part of the hex
        // escape. The cursor is saved at row 4, column 5, moved to 8, 8 and brought back.
        QTest::newRow("save and restore") << QByteArray("\x1b[5;6H\x1b" "7\x1b[9;9H\x1b" "8") << QList<int>{4, 5, 7, 0, 0, 0, 24, 0};
        // Neither sequence moves the cursor without the <3 parameter, and neither may be reported
        // as unknown, which sequences() checks.
        QTest::newRow("E and G without <3") << QByteArray("\x1b[3;3H\x1b[E\x1b[1;2G") << QList<int>{2, 2, 7, 0, 0, 0, 24, 0};
    }
    void sequences()
    {
        QFETCH(QByteArray, input);
        QFETCH(QList<int>, expected);
        Term t;
        t << input;
        const TerminalScreen &s = t.screen;
        // The order must match the expected lists: row, col, fore, back, bold, underline, lastRow,
        // cursorEnabled.
        const QList<int> got {s.CursorRow, s.CursorCol, s.CurFore, s.CurBack, s.BoldOffset, int(s.CurUnderline), s.LastRow,
                              int(s.CursorEnabled)};
        QCOMPARE(got, expected);
        // Even the sequences in the table that change nothing must be recognised and must set
        // SetupScreenSeen.
        QVERIFY(t.unknown.isEmpty());
        QVERIFY(t.emu.SetupScreenSeen);
    }

    void clearAndColours()
    {
        Term t;
        t << "abc" << "\x1b[J" << "\x1b[0J";
        // J with no parameter or with 0 clears nothing; 2J below does.
        QCOMPARE(t.row(0, 0, 2), QByteArray("abc"));
        t << "\x1b[1;31;44m" << "\x1b[2J";
        QCOMPARE(t.row(0, 0, 2), QByteArray("   "));
        // Clearing fills with the current background, here 4, down to the last cell, and puts the
        // cursor at the top.
        QCOMPARE(t.screen.Cell(79, 24).Back, quint8(4));
        QCOMPARE(t.screen.CursorRow, 0);
        t << "X";
        const TerminalCell &x = t.screen.Cell(0, 0);
        // Fore 1 plus the bold offset 8 selects entry 9.
        QCOMPARE(t.screen.TextColor(x), mVariable::TextColors[9]); // bright red
        QCOMPARE(t.screen.BackColor(x), mVariable::TextColors[4]); // blue
        // Border and colour table from the palette.
        t << "\x1b[=20A" << "\x1b[<3;16;63G" << "\x1b[<3;2;4G";
        // The = and <3 forms pick from the palette: =20A sets the border to entry 20, and
        // <3;16;63G puts entry 63 into place 16 of the colour table.
        QCOMPARE(t.screen.BorderColor, mVariable::Palette[20]);
        QCOMPARE(t.screen.ColorTable[16], mVariable::Palette[63]);
        QCOMPARE(t.screen.ColorTable[2], mVariable::Palette[4]);
        // Private markers stay part of the parameter: "=5" is not 5.
        t << "\x1b[6;1H\x1b[=5A";
        // Row 6 is index 5. Had =5 been read as 5, A would have moved the cursor up to row 0
        // instead of setting the border.
        QCOMPARE(t.screen.CursorRow, 5);
        QCOMPARE(t.screen.BorderColor, mVariable::Palette[5]);
    }

    void dataBytes()
    {
        Term t;
        // 80 characters from column 0 of the last row wrap to the top without scrolling.
        t << "first" << "\x1b[25;1H" << QByteArray(80, 'z');
        // The 80th z fills column 79 of row 24 and moves the cursor to row 0, column 0; the text
        // there is still whole, so nothing scrolled.
        QCOMPARE(t.screen.CursorRow, 0);
        QCOMPARE(t.screen.CursorCol, 0);
        QCOMPARE(t.row(0, 0, 4), QByteArray("first"));
        QCOMPARE(t.row(24), QByteArray(80, 'z'));
        // LF on the last row scrolls, the column stays; CR LF also goes to column 0.
        t << "\x1b[25;10H" << "\n";
        QCOMPARE(t.screen.CursorRow, 24);
        QCOMPARE(t.screen.CursorCol, 9);
        // The scroll moved the z row from 24 to 23 and left a blank row at the bottom.
        QCOMPARE(t.row(23), QByteArray(80, 'z'));
        QCOMPARE(t.row(24), QByteArray(80, ' '));
        t << "ab\r\n";
        QCOMPARE(t.screen.CursorRow, 24);
        QCOMPARE(t.screen.CursorCol, 0);
        // The text went to columns 9 and 10 of row 24, where LF had left the cursor; the LF after
        // it scrolled that row to 23 and the z row to 22.
        QCOMPARE(t.row(23, 9, 10), QByteArray("ab"));
        QCOMPARE(t.row(22), QByteArray(80, 'z'));
        // BS at column 0 does nothing; elsewhere it moves left and keeps the character.
        t << "\x1b[3;1H\b" << "xy\b";
        // The first BS came at column 0 of row 2 and must not step back to row 1, or xy would not
        // stand in row 2. The second moves from column 2 to 1 and leaves the y.
        QCOMPARE(t.screen.CursorCol, 1);
        QCOMPARE(t.row(2, 0, 1), QByteArray("xy"));
        // ESC c shows the ESC glyph and loses the c; NUL is ignored; BEL beeps.
        int beeps = 0;
        t.emu.Beep = [&beeps] { ++beeps; };
        // The length 3 keeps the leading NUL in the block. Since NUL takes no cell, the d stands
        // right after the ESC glyph.
        t << "\x1b[4;1H" << "\x1b" "c" << QByteArray("\0d\a", 3);
        QCOMPARE(t.row(3, 0, 1), QByteArray("\x1b" "d"));
        QCOMPARE(beeps, 1);
        // The high half: bytes below 128 show the glyph 128 above; bytes already there stay.
        t << "\x1b[5;1H\x1b[12m" << "\x48\xdb" << "\x1b[10m" << "\x48";
        // With the high half on, 0x48 + 0x80 = 0xC8, while 0xDB is already above 127 and stays;
        // after 10m the same 0x48 is shown as it is.
        QCOMPARE(t.row(4, 0, 2), QByteArray("\xc8\xdb\x48"));
    }

    void unknownSequence()
    {
        Term t;
        t << "\x1b[K" << "a" << "\x1b[5K" << "\x1b[z";
        // K arrives twice but is reported once, with or without a parameter. Reset() forgets which
        // were reported, so the next K is the third entry.
        QCOMPARE(t.unknown, (QList<quint8>{'K', 'z'}));
        QCOMPARE(t.row(0, 0, 0), QByteArray("a"));
        t.emu.Reset();
        t << "\x1b[K";
        QCOMPARE(t.unknown.size(), 3);
    }

    // Values past the buffer's limits are clamped or ignored.
    void hostile_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("more than six parameters") << QByteArray("\x1b[1;2;3;4;5;6;7;8;9;31;44m\x1b[;;;;;;;;;;;;;;;;;;;;H");
        QTest::newRow("row and column far out") << QByteArray("\x1b[99;200H") + "x" + "\x1b[99999999999999999;-5H";
        QTest::newRow("palette index out") << QByteArray("\x1b[=200A\x1b[=-1A\x1b[=128A");
        // The last sequence names a valid place, 3, with palette index 300; hostile() checks that
        // place 3 keeps its default colour.
        QTest::newRow("colour table index out") << QByteArray("\x1b[<3;20;5G\x1b[<3;-1;5G\x1b[<3;3;300G");
        // 65536 would be 0 if it were cut to 16 bits, and 65537 in the next row of the table would
        // be 1.
        QTest::newRow("oversized line deletion") << QByteArray("\x1b[20;1H\x1b[99M\x1b[-4M\x1b[65536M");
        QTest::newRow("huge moves") << QByteArray("\x1b[65537A\x1b[65537B\x1b[65537C\x1b[65537D\x1b[-9A\x1b[-9D");
        QTest::newRow("long parameter") << QByteArray("\x1b[") + QByteArray(5000, '9') + "H";
        // The subnegotiation is closed properly at its end, so the reader must be back in plain
        // data however much came before.
        QTest::newRow("long subnegotiation") << bytes({255, 250, 24}) + QByteArray(100000, 'x') + bytes({255, 240});
    }
    void hostile()
    {
        QFETCH(QByteArray, input);
        Term t;
        t << input;
        // Writes one more character, so a cursor that the input had pushed outside the buffer
        // would be used for a cell as well.
        t << "x";
        const TerminalScreen &s = t.screen;
        // The screen may grow but never has fewer than its 25 starting rows.
        QVERIFY(s.LastRow >= 24 && s.LastRow < TerminalScreen::BufferRows);
        QVERIFY(s.CursorRow >= 0 && s.CursorRow <= s.LastRow);
        QVERIFY(s.CursorCol >= 0 && s.CursorCol < TerminalScreen::Columns);
        QCOMPARE(s.ColorTable[3], mVariable::TextColors[3]);
        QCOMPARE(t.emu.ParserState(), TerminalEmulation::State::Data);
    }

    // Every cell written is told to the view, whatever the blocks' sizes.
    void viewToldOfEveryChange()
    {
        // The fixed seed gives the same text in each run, so a reported byte position can be found
        // again.
        QRandomGenerator rng(7);
        QByteArray stream = vesk::test::setupscreen::Stream(64 * 1024);
        for (int i = 0; i < 4096; ++i) // text across rows' ends and past the last row
            stream += char(32 + rng.bounded(95));
        // Blocks of 1 check after each byte, 3 cuts sequences apart, 80 is one row's width, and
        // 4096 puts many changes into one block.
        for (int size : {1, 3, 80, 4096}) {
            Term t;
            ShadowView view(t.screen);
            // Set after the view has copied the starting screen, so the two are equal before the
            // first block.
            t.screen.SetView(&view);
            for (qsizetype at = 0; at < stream.size(); at += size) {
                t << stream.mid(at, size);
                const QString where = view.differs();
                if (!where.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("blocks of %1: cell %2 untold after byte %3").arg(size).arg(where).arg(at)));
            }
        }
    }

    void randomStreams()
    {
        // Created outside the loop: the 20 rounds get different streams, yet a failing run can be
        // repeated.
        QRandomGenerator rng(21);
        for (int round = 0; round < 20; ++round) {
            Term t;
            QByteArray junk(64 * 1024, Qt::Uninitialized);
            for (char &c : junk) {
                // Mostly the bytes that drive the reader.
                const quint32 r = rng.bounded(10);
                // Three bytes in ten come from the list, the others are any value. The bound 35 is
                // the number of bytes in the literal and has to change with it; the hex escapes
                // count as one byte each.
                c = r < 3 ? "\x1b[;0123456789=<?HABCDJMmhl@G\xff\xfa\xf0\xfb\xfd\n\r"[rng.bounded(35)] : char(rng.bounded(256));
            }
            t << junk;
            // The parser's state is not checked here, since a random stream may end in the middle
            // of a sequence.
            const TerminalScreen &s = t.screen;
            QVERIFY(s.LastRow < TerminalScreen::BufferRows);
            QVERIFY(s.CursorRow >= 0 && s.CursorRow <= s.LastRow);
            QVERIFY(s.CursorCol >= 0 && s.CursorCol < TerminalScreen::Columns);
        }
    }
};

QTEST_GUILESS_MAIN(TestTerminalEmulation)
#include "tst_terminalemulation.moc"
