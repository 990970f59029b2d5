// The remote-control screen model: what the device's commands store and the
// pixels they give in the character-area image.
#include "RemoteControlScreen.h"
#include "mVariable.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

// Text colours 0..15 from shared colours: 0 black, 1 blue, 4 red, 7 grey, 8 dark grey, 15 white...
QByteArray standardPalette()
{
    return bytes({0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63});
}

QRgb shared(int i)
{
    const quint32 v = mVariable::Palette[i];
    return qRgb(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// A screen with a font whose glyph g has its left column set in every row
// and glyph 256 + g its right column (8 wide), and the palette above.
struct Fixture {
    RemoteControlScreen s;
    Fixture()
    {
        mVariable::InitPalette();
        s.Reset();
        s.LoadFontGlyphs(1, 16, 8, 0, QByteArray(256 * 16, char(0x80)));
        s.LoadFontGlyphs(2, 16, 8, 0, QByteArray(256 * 16, char(0x01)));
        s.SetPalette(standardPalette());
    }
    QRgb px(int column, int row, int x, int y) const
    {
        return s.image().pixel(column * s.CellWidth + x, row * s.CellHeight + y);
    }
};
}

class TestRemoteControlScreen : public QObject {
    Q_OBJECT
private slots:
    void nothingDrawnWhileARedrawIsPending()
    {
        Fixture f;
        f.s.FillScreen(0x17, 'a');
        QVERIFY(f.s.RedrawPending);
        QVERIFY(f.s.PutCells(0, 0, bytes({'b', 0x17})));
        QCOMPARE(qAlpha(f.px(0, 0, 0, 0)), 0); // still clear
        f.s.EnableRemoteControl();
        QVERIFY(!f.s.RedrawPending);
        QVERIFY(f.s.BlinkTimerOn && f.s.CursorTimerOn);
        QCOMPARE(f.s.cell(0, 0).ch, quint8('b'));
        QCOMPARE(f.px(0, 0, 0, 0), shared(7));  // foreground 7 in column 0
        QCOMPARE(f.px(0, 0, 1, 0), shared(1));  // background 1
        QCOMPARE(f.px(79, 24, 1, 15), shared(1));
        // Now single cells are drawn at once.
        QVERIFY(f.s.PutCells(5, 5, bytes({'c', 0x40})));
        QCOMPARE(f.px(5, 5, 0, 3), shared(0));
        QCOMPARE(f.px(5, 5, 4, 3), shared(4));
    }

    void cellsWrapAroundTheScreen()
    {
        Fixture f;
        QVERIFY(f.s.PutCells(79, 24, bytes({'x', 1, 'y', 2})));
        QCOMPARE(f.s.cell(79, 24).ch, quint8('x'));
        QCOMPARE(f.s.cell(0, 0).ch, quint8('y'));
        QCOMPARE(f.s.cell(0, 0).attr, quint8(2));
    }

    void cellsOutsideTheScreenAreRefused_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::newRow("row 25 of 25") << 0 << 25;
        QTest::newRow("row beyond the table") << 0 << 200;
        QTest::newRow("column 80 of 80") << 80 << 0;
    }
    void cellsOutsideTheScreenAreRefused()
    {
        QFETCH(int, column);
        QFETCH(int, row);
        Fixture f;
        QVERIFY(!f.s.PutCells(column, row, bytes({'x', 1})));
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c)
                QCOMPARE(f.s.cell(c, r).ch, quint8(0));
    }

    void videoModeTwoKeepsBoth()
    {
        Fixture f;
        f.s.EnableRemoteControl();
        f.s.SetVideoMode(2, 2);
        QVERIFY(!f.s.RedrawPending);
        QCOMPARE(int(f.s.BlinkMode), 1);
        f.s.SetVideoMode(0, 2);
        QVERIFY(f.s.RedrawPending);
        QCOMPARE(int(f.s.BlinkMode), 0);
        QCOMPARE(int(f.s.GlyphMode), 0);
    }

    void screenSizeFitsTheDisplay()
    {
        Fixture f;
        f.s.MaxScreenWidth = 1024;
        f.s.MaxScreenHeight = 700;
        f.s.SetScreenSize(132, 44, 9, 20);
        QCOMPARE(f.s.CellWidth, 8); // one step only: 1056 pixels stay
        QCOMPARE(f.s.CellHeight, 15); // 44 x 15 = 660 fits, 44 x 16 does not
        QCOMPARE(f.s.image().size(), QSize(1056, 660));
        QVERIFY(f.s.RedrawPending);
        QCOMPARE(f.s.CursorColumn, 0);
    }

    // A run of size changes with no drawing between them makes the picture
    // once, at the last size; a run that ends at the current size keeps it.
    void sizeChangesAreCoalesced()
    {
        Fixture f;
        f.s.MaxScreenWidth = 2000;
        f.s.MaxScreenHeight = 2000;
        f.s.EnableRemoteControl();
        const auto allocation = [&] { return f.s.image().cacheKey() >> 32; };
        const qint64 first = allocation();
        for (int i = 0; i < 500; ++i) {
            f.s.SetScreenSize(132, 44, 8, 16);
            f.s.SetScreenSize(80, 25, 8, 16);
        }
        QCOMPARE(allocation(), first);
        QVERIFY(f.s.RedrawPending);
        for (int i = 0; i < 500; ++i) {
            f.s.SetScreenSize(80, 25, 8, 16);
            f.s.SetScreenSize(132, 44, 8, 16);
        }
        QCOMPARE(f.s.image().size(), QSize(132 * 8, 44 * 16));
        // The new picture starts clear and is drawn at the new size.
        QCOMPARE(f.s.image().pixel(1055, 703), 0u);
        f.s.PutCells(131, 43, bytes({'a', 0x0F}));
        f.s.EnableRemoteControl();
        QVERIFY(!f.s.RedrawPending);
        QCOMPARE(f.s.image().size(), QSize(132 * 8, 44 * 16));
    }

    void attributes_data()
    {
        QTest::addColumn<int>("blinkMode");
        QTest::addColumn<int>("glyphMode");
        QTest::addColumn<int>("attr");
        QTest::addColumn<int>("x");        // a pixel of row 3
        QTest::addColumn<int>("colour");   // shared colour expected there
        QTest::newRow("mode 0: 16 foregrounds") << 1 << 0 << 0x0C << 0 << 60;
        QTest::newRow("glyph mode 1: bit 3 selects page 2") << 1 << 1 << 0x0C << 7 << 4;
        QTest::newRow("glyph mode 1: page 2's glyph lacks column 0") << 1 << 1 << 0x0C << 0 << 0;
        QTest::newRow("blink mode 1: 8 backgrounds") << 1 << 0 << 0x8F << 3 << 0;
        QTest::newRow("blink mode 0: 16 backgrounds") << 0 << 0 << 0x8F << 3 << 56;
    }
    void attributes()
    {
        QFETCH(int, blinkMode);
        QFETCH(int, glyphMode);
        QFETCH(int, attr);
        QFETCH(int, x);
        QFETCH(int, colour);
        Fixture f;
        f.s.SetVideoMode(quint8(blinkMode), quint8(glyphMode));
        f.s.PutCells(2, 2, bytes({'q', attr}));
        f.s.EnableRemoteControl();
        QCOMPARE(f.px(2, 2, x, 3), shared(colour));
    }

    void underlineInGlyphModeThree()
    {
        Fixture f;
        f.s.SetVideoMode(2, 3);
        f.s.PutCells(0, 0, bytes({'u', 0x0F, 'v', 0x07, 'w', 0x08}));
        f.s.EnableRemoteControl();
        QCOMPARE(f.px(0, 0, 5, 14), shared(7)); // row CellHeight - 2 filled, foreground entry 7
        QCOMPARE(f.px(0, 0, 5, 13), shared(0));
        QCOMPARE(f.px(1, 0, 5, 14), shared(0));  // bit 3 clear: no line
        QCOMPARE(f.px(2, 0, 5, 14), shared(0));  // foreground black: no line
    }

    void blinking()
    {
        Fixture f;
        f.s.PutCells(0, 0, bytes({'b', 0x8F}));
        f.s.EnableRemoteControl();
        QCOMPARE(f.px(0, 0, 0, 3), shared(63));
        f.s.BlinkTick(); // phase off: the glyph goes
        QVERIFY(!f.s.BlinkPhase);
        QCOMPARE(f.px(0, 0, 0, 3), shared(0));
        f.s.BlinkTick();
        QCOMPARE(f.px(0, 0, 0, 3), shared(63));
        f.s.SetVideoMode(0, 2);
        f.s.EnableRemoteControl();
        f.s.BlinkTick();
        QCOMPARE(f.px(0, 0, 0, 3), shared(63)); // no blinking in mode 0
        QCOMPARE(f.px(0, 0, 3, 3), shared(56));
    }

    void cursor()
    {
        Fixture f;
        f.s.PutCells(0, 0, QByteArray(160 * 2, char(0x07)));
        f.s.EnableRemoteControl();
        f.s.MoveCursor(3, 1);
        f.s.SetCursorShape(1, 14, 15);
        QVERIFY(f.s.CursorTimerOn);
        QCOMPARE(f.px(3, 1, 5, 14), shared(7));
        QCOMPARE(f.px(3, 1, 5, 15), shared(7));
        QCOMPARE(f.px(3, 1, 5, 13), shared(0));
        f.s.BlinkPhase = false;
        f.s.CursorTick(); // a blinking cursor shows only with the phase
        QCOMPARE(f.px(3, 1, 5, 15), shared(0));
        f.s.MoveCursor(4, 1);
        QCOMPARE(f.px(3, 1, 5, 15), shared(0));
        f.s.SetCursorShape(0, 0, 0); // type 0: no rows, no cursor
        QCOMPARE(int(f.s.CursorFirstRow), 14);
        QVERIFY(!f.s.CursorTimerOn);
    }

    // Rows 45 to 60 of a 50-row cell: 45 to 49 show, the rest is left out.
    void cursorRowsPastTheCell()
    {
        Fixture f;
        f.s.MaxScreenHeight = 2000;
        f.s.SetScreenSize(80, 25, 8, 50);
        f.s.PutCells(0, 0, QByteArray(2, char(0x07)));
        f.s.EnableRemoteControl();
        QString status;
        QVERIFY(f.s.Apply(RemoteControl::Command{'T', {}, bytes({2, 45, 60})}, &status));
        QCOMPARE(f.px(0, 0, 5, 44), shared(0));
        QCOMPARE(f.px(0, 0, 5, 45), shared(7));
        QCOMPARE(f.px(0, 0, 5, 49), shared(7));
        QCOMPARE(f.px(0, 1, 5, 0), shared(0)); // the row below is untouched
    }

    void glyphRows()
    {
        // Two and three bytes a row: the first byte holds pixels 0 to 7.
        Fixture f;
        f.s.LoadFontGlyphs(1, 1, 12, 65, bytes({0x01, 0x80}));
        QCOMPARE(f.s.glyphRow(65, 0), quint32(0x8001));
        f.s.LoadFontGlyphs(2, 2, 20, 255, bytes({1, 2, 3, 4, 5, 6}));
        QCOMPARE(f.s.glyphRow(511, 0), quint32(0x030201));
        QCOMPARE(f.s.glyphRow(511, 1), quint32(0x060504));
        f.s.SetScreenSize(80, 25, 16, 16);
        f.s.PutCells(0, 0, bytes({65, 0x0F}));
        f.s.EnableRemoteControl();
        QCOMPARE(f.px(0, 0, 7, 0), shared(63));
        QCOMPARE(f.px(0, 0, 8, 0), shared(63));
        QCOMPARE(f.px(0, 0, 9, 0), shared(0));
    }

    void hostileStreamsThroughTheParser()
    {
        // Commands with random bytes, in random splits: the parser refuses
        // what is out of bounds, and what it passes never leaves the model's tables.
        const char letters[] = "PabEBcsSMmFVlALCTNDdZ";
        QRandomGenerator rng(1234);
        for (int round = 0; round < 300; ++round) {
            Fixture f;
            RemoteControl::Parser parser;
            bool failed = false;
            parser.setEvents({{}, {},
                              [&](const RemoteControl::Command &c) {
                                  f.s.Apply(c);
                                  if (c.letter == 'S')
                                      parser.setScreen(f.s.Columns, f.s.Rows);
                                  if (c.letter == 'E')
                                      f.s.EnableRemoteControl();
                              },
                              [&](const QString &) { failed = true; }});
            QByteArray stream = RemoteControl::DeviceGreeting;
            for (int n = 0; n < 40; ++n) {
                stream.append(RemoteControl::ESC).append(letters[rng.bounded(int(sizeof letters) - 1)]);
                const int len = rng.bounded(2) ? rng.bounded(8) : rng.bounded(700);
                for (int i = 0; i < len; ++i)
                    stream.append(char(rng.bounded(rng.bounded(4) ? 256 : 8)));
            }
            for (int i = 0; i < stream.size() && !failed;) {
                const int piece = 1 + rng.bounded(300);
                parser.Feed(stream.mid(i, piece));
                i += piece;
            }
            QVERIFY(f.s.CursorColumn < f.s.Columns && f.s.CursorRow < f.s.Rows);
            QCOMPARE(f.s.image().size(), QSize(f.s.Columns * f.s.CellWidth, f.s.Rows * f.s.CellHeight));
        }
    }

    void noticeHidesTheScreen()
    {
        Fixture f;
        f.s.PutCells(0, 0, bytes({'a', 0x0F}));
        f.s.EnableRemoteControl();
        f.s.HideBehindNotice();
        QVERIFY(f.s.ScreenHidden);
        QVERIFY(!f.s.BlinkTimerOn && !f.s.CursorTimerOn);
        QCOMPARE(qAlpha(f.px(0, 0, 0, 0)), 0);
    }
};

QTEST_GUILESS_MAIN(TestRemoteControlScreen)
#include "tst_remotecontrol_screen.moc"
