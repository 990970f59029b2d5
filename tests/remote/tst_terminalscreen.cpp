// The set-up terminal's screen: the cell buffer's operations, and how the
// view draws it (block characters, border, underline, cursor).
#include "Cp437.h"
#include "TerminalScreen.h"
#include "TerminalView.h"
#include "mVariable.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

using namespace vesk::remote;

namespace {
// Writes a letter per row ('A' + row) across the row.
void fillRows(TerminalScreen &s)
{
    // Stops at LastRow, which starts at 24, so the rows hold 'A' to 'Y'.
    for (int r = 0; r <= s.LastRow; ++r)
        for (int c = 0; c < TerminalScreen::Columns; ++c)
            s.DrawCell(c, r, quint8('A' + r), 7, 0, 0, false);
}
// Column 0 stands for the whole row, because fillRows puts the same letter in every column.
quint8 code(const TerminalScreen &s, int row) { return s.Cell(0, row).Code; }
// The tables keep red in the lowest byte: 0x0000FF is red here, while Qt's own QRgb order would
// make it blue.
QColor rgb(quint32 v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }
}

class TestTerminalScreen : public QObject {
    Q_OBJECT
private slots:
    void deleteLines_data()
    {
        QTest::addColumn<int>("cursorRow");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("firstColumn"); // rows 0..24 afterwards
        // Rows 10 and 11 ('K', 'L') go and 'M' moves up to row 10: ten letters kept, thirteen
        // moved up, two blanks, 25 in all.
        QTest::newRow("2 at row 10") << 10 << 2 << QByteArray("ABCDEFGHIJMNOPQRSTUVWXY  ");
        // Only rows 20 to 24 can go, so 99 acts as 5: 'A' to 'T' stay and five blanks follow.
        QTest::newRow("more than below") << 20 << 99 << QByteArray("ABCDEFGHIJKLMNOPQRST     ");
        QTest::newRow("last row") << 24 << 1 << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWX ");
        QTest::newRow("none") << 3 << 0 << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXY");
        // A count below zero has to leave the screen alone, just as zero does.
        QTest::newRow("negative") << 3 << -5 << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXY");
    }
    void deleteLines()
    {
        QFETCH(int, cursorRow);
        QFETCH(int, count);
        QFETCH(QByteArray, firstColumn);
        TerminalScreen s;
        fillRows(s);
        s.CursorRow = cursorRow;
        s.DeleteLines(count);
        QByteArray got;
        for (int r = 0; r <= 24; ++r)
            got += char(code(s, r));
        QCOMPARE(got, firstColumn);
        // Deleting moves the text below, not the cursor.
        QCOMPARE(s.CursorRow, cursorRow);
    }

    void scrollAndGrow()
    {
        TerminalScreen s;
        fillRows(s);
        // The filled cells have background 0, so a 4 in the bottom row can only come from the
        // current attributes.
        s.CurBack = 4;
        // Starts well above the bottom, so that the later check for row 24 shows ScrollUp itself
        // moving the cursor.
        s.CursorRow = 3;
        s.ScrollUp();
        QCOMPARE(code(s, 0), quint8('B'));
        QCOMPARE(code(s, 23), quint8('Y'));
        QCOMPARE(code(s, 24), quint8(' '));
        QCOMPARE(s.Cell(5, 24).Back, quint8(4)); // blanks in the current attributes
        QCOMPARE(s.CursorRow, 24);
        // Growing only grows, and never past the buffer.
        s.SetScreenRows(20);
        QCOMPARE(s.LastRow, 24);
        s.SetScreenRows(29);
        // The argument is the index of the last row, not a count: 29 gives 30 rows.
        QCOMPARE(s.LastRow, 29);
        s.SetScreenRows(60);
        // 60 is cut to 30, the highest row index the buffer has.
        QCOMPARE(s.LastRow, 30);
        // Column 80, row 31 and the negative pair lie just outside the grid. Nothing is compared
        // afterwards; the calls only have to return without bringing the test down.
        s.DrawCell(80, 0, 'x', 7, 0, 0, false);
        s.DrawCell(0, 31, 'x', 7, 0, 0, false);
        s.DrawCell(-1, -1, 'x', 7, 0, 0, false);
        s.CursorRow = 30;
        s.ScrollUp();
        QCOMPARE(s.CursorRow, 30);
    }

    void clearTakesCurrentAttributes()
    {
        TerminalScreen s;
        s.CurUnderline = true;
        s.CurFore = 2;
        s.BoldOffset = 8;
        // The cursor is moved off the origin first, or the zeros checked at the end would prove
        // nothing.
        s.CursorRow = 7;
        s.CursorCol = 9;
        s.ClearScreen();
        // Cells are compared whole: code 32 (a space), foreground 2, background 0, bold offset 8,
        // underlined. A blank that lost one attribute would fail.
        for (int r = 0; r <= s.LastRow; ++r)
            for (int c = 0; c < TerminalScreen::Columns; ++c)
                QVERIFY(s.Cell(c, r) == (TerminalCell {32, 2, 0, 8, true}));
        QCOMPARE(s.CursorRow, 0);
        QCOMPARE(s.CursorCol, 0);
    }

    void fontCoversCodePage()
    {
        TerminalScreen s;
        TerminalView v(s, 1);
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        const QFontMetrics fm(f);
        for (int c = 1; c < 256; ++c) {
            // Both are blank in code page 437, the space and the no-break space. Code 0 is left
            // out by the loop's start.
            if (c == 32 || c == 255)
                continue;
            if (!fm.inFont(cp437::toUnicode(quint8(c))))
                QFAIL(qPrintable(QStringLiteral("no glyph for %1").arg(c)));
        }
        // Codes below 32 are pictures here, not controls: 27 is the left arrow rather than Escape.
        // 225 must give the German sharp s, not the Greek beta it resembles.
        QCOMPARE(cp437::toUnicode(27), QChar(0x2190));
        QCOMPARE(cp437::toUnicode(154), QChar(0x00DC));
        QCOMPARE(cp437::toUnicode(225), QChar(0x00DF));
        QCOMPARE(cp437::toUnicode('A'), QChar('A'));
    }

    void blocksBorderAndUnderline()
    {
        TerminalScreen s;
        TerminalView v(s, 1);
        const int cw = v.CellWidth(), ch = v.CellHeight();
        // 80 columns and a border cell on each side make 82; 25 rows and half a cell above and
        // below make 26.
        QCOMPARE(v.ScreenSize(), QSize(82 * cw, 26 * ch));
        s.SetBorderColor(mVariable::Palette[20]);
        // 219 is the full block, 220 the lower half and 223 the upper half, so foreground and
        // background can be told apart by single pixels.
        s.DrawCell(0, 0, 219, 1, 4, 0, false);
        s.DrawCell(1, 0, 220, 1, 4, 0, false);
        s.DrawCell(2, 0, 223, 1, 4, 8, false);
        s.DrawCell(3, 0, 'x', 2, 0, 0, true);
        const QImage img = v.Rendered();
        // Takes a cell and a pixel offset inside it. It reads the image rendered above, so cells
        // drawn later don't show through it.
        const auto at = [&](int col, int row, int dx, int dy) {
            return img.pixelColor(col * cw + v.OriginX() + dx, row * ch + v.OriginY() + dy);
        };
        const QColor red = rgb(s.ColorTable[1]), blue = rgb(s.ColorTable[4]);
        QCOMPARE(at(0, 0, 0, 0), red);
        QCOMPARE(at(0, 0, cw - 1, ch - 1), red);
        QCOMPARE(at(1, 0, 1, 0), blue);
        QCOMPARE(at(1, 0, 1, ch - 1), red);
        // Foreground 1 plus bold offset 8 gives entry 9.
        QCOMPARE(at(2, 0, 1, 0), rgb(s.ColorTable[9])); // bold: the bright half
        QCOMPARE(at(2, 0, 1, ch - 1), blue);
        QCOMPARE(at(3, 0, 2, ch - 1), rgb(s.ColorTable[2])); // underline on the bottom row
        // The border: half a cell above and below, one cell at the sides.
        const QColor border = rgb(mVariable::Palette[20]);
        QCOMPARE(img.pixelColor(0, 0), border);
        QCOMPARE(img.pixelColor(v.OriginX() - 1, v.OriginY() + 3), border);
        QCOMPARE(img.pixelColor(v.OriginX() + 5, v.OriginY() - 1), border);
        QCOMPARE(img.pixelColor(v.OriginX() + 5, v.OriginY() + 25 * ch), border);
        QCOMPARE(img.pixelColor(v.OriginX() + 80 * cw, v.OriginY() + 3), border);
        // The last pixel of the last cell is still screen background; the checks above found
        // border one step past the grid.
        QCOMPARE(at(79, 24, cw - 1, ch - 1), rgb(s.ColorTable[0]));
        // A glyph is drawn (anti-aliased: count what is not background).
        s.DrawCell(5, 1, 27, 7, 0, 0, false);
        // Rendered again, since the earlier image was taken before the arrow was drawn.
        const QImage arrow = v.Rendered().copy(5 * cw + v.OriginX(), ch + v.OriginY(), cw, ch);
        int lit = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                lit += arrow.pixelColor(x, y) != rgb(s.ColorTable[0]);
        QVERIFY(lit > 2);
    }

    void cursor()
    {
        TerminalScreen s;
        TerminalView v(s, 0);
        const int cw = v.CellWidth(), ch = v.CellHeight();
        // ShowCursor depends on this flag, as the end of the test shows.
        s.CursorEnabled = true;
        for (quint8 c : {quint8(154), quint8(225)}) {
            s.DrawCell(10, 5, c, 3, 0, 8, false);
            s.CursorRow = 5;
            s.CursorCol = 10;
            const QRect cell(10 * cw + v.OriginX(), 5 * ch + v.OriginY(), cw, ch);
            // Kept to prove that HideCursor puts back exactly the pixels the cursor covered.
            const QImage before = v.Rendered().copy(cell);
            v.ShowCursor();
            const QImage shown = v.Rendered().copy(cell);
            // The cursor takes the colour of the character, without its bold offset.
            QCOMPARE(shown.pixelColor(0, ch - 1), rgb(s.ColorTable[3]));
            // The opposite edge, one row higher: even the low cursor spans the cell's width and is
            // at least two pixels high.
            QCOMPARE(shown.pixelColor(cw - 1, ch - 2), rgb(s.ColorTable[3]));
            v.HideCursor();
            QCOMPARE(v.Rendered().copy(cell), before);
        }
        // The tall cursor fills the cell, so its top left pixel, untested until now, must take the
        // cursor colour too.
        v.ToggleCursorHeight();
        QCOMPARE(v.CursorHeight(), ch);
        v.ShowCursor();
        QCOMPARE(v.Rendered().pixelColor(10 * cw + v.OriginX(), 5 * ch + v.OriginY()), rgb(s.ColorTable[3]));
        // The cursor is still showing from the step before, so ShowCursor with the flag off must
        // also leave it hidden.
        s.CursorEnabled = false;
        v.ShowCursor();
        QVERIFY(!v.CursorShown());
    }

    void growsWithTheScreen()
    {
        TerminalScreen s;
        TerminalView v(s, 2);
        QSize asked;
        // The comparison comes right after SetScreenRows with no event loop in between, so the
        // signal has to arrive during that call.
        connect(&v, &TerminalView::sizeNeeded, this, [&](QSize z) { asked = z; });
        s.DrawCell(0, 29, 'x', 7, 0, 0, false); // not on screen yet
        s.SetScreenRows(29);
        // Last row 29 means 30 rows, plus two half cells of border: 31 cell heights.
        QCOMPARE(asked, QSize(82 * v.CellWidth(), 31 * v.CellHeight()));
        QCOMPARE(v.Rendered().size(), asked);
    }
};

QTEST_MAIN(TestTerminalScreen)
#include "tst_terminalscreen.moc"
