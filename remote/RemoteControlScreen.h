#pragma once
// The picture of a device's character session in text-mode remote control:
// the cells, the font the device downloads, the 16 text colours, the video
// modes and the cursor, and the image of the character area they are drawn
// into (one cell at a time as it changes; whole-screen changes wait for the
// next full redraw). The window that shows it only paints the image.
#include "RemoteControlProtocol.h"

#include <QImage>
#include <QRgb>
#include <array>

class RemoteControlScreen {
public:
    struct Cell {
        quint8 ch = 0;
        quint8 attr = 0;
    };

    RemoteControlScreen();

    // Room on the display for the character area, in pixels.
    int MaxScreenWidth = 1024, MaxScreenHeight = 768;

    int Columns = 80, Rows = 25;
    int CellWidth = 8, CellHeight = 16;
    quint8 BlinkMode = 1, GlyphMode = 0, CursorType = 0;
    quint8 CursorFirstRow = 14, CursorLastRow = 15;
    int CursorColumn = 0, CursorRow = 0;
    bool BlinkPhase = true;
    bool RedrawPending = false;
    bool ScreenHidden = false;
    // Whether the blink and cursor timers are to run.
    bool BlinkTimerOn = false, CursorTimerOn = false;

    const Cell &cell(int column, int row) const { return m_cells[row][column]; }
    quint32 glyphRow(int glyph, int row) const { return m_glyphs[glyph][row]; }
    QRgb textColor(int i) const { return m_palette[i]; }

    // The character area: Columns x CellWidth by Rows x CellHeight pixels;
    // cleared pixels are transparent.
    const QImage &image() const;

    // A new session: 80 x 25 cells of 8 x 16 pixels, blink mode 1, glyph mode
    // 0, no cursor, no redraw pending.
    void Reset();

    // The commands. Each sets RedrawPending or draws what changed.
    void SetScreenSize(int columns, int rows, int cellWidth, int cellHeight);
    void FillScreen(quint8 attr, quint8 ch);
    // False (and nothing stored) when the row or column is outside the screen.
    bool PutCells(int column, int row, const QByteArray &pairs);
    void LoadFontGlyphs(int page, int rows, int width, int first, const QByteArray &data);
    void SetPalette(const QByteArray &sixteen);
    void SetVideoMode(quint8 blink, quint8 glyph);
    void MoveCursor(int column, int row);
    void SetCursorShape(quint8 type, quint8 first, quint8 last);
    void EnableRemoteControl();
    // Carries out a screen command of the device ("S", "M", "F", "V", "T",
    // "C", "D", "d"); false for any other letter. A "D" row outside the
    // screen stores nothing and gives the status line to show.
    bool Apply(const RemoteControl::Command &c, QString *statusLine = nullptr);
    // A notice covers the screen: the timers stop and the area is cleared.
    void HideBehindNotice();

    void RedrawScreen();
    void DrawCursor(bool withCursor);
    void BlinkTick();
    void CursorTick();
    void Clear();

private:
    struct CellImage {
        std::array<quint32, RemoteControl::MaxGlyphRows> rows{};
        QRgb fg = 0, bg = 0;
    };
    CellImage PrepareCellGlyph(quint8 ch, quint8 attr) const;
    void BlitCell(int row, int column, const CellImage &img);
    static void DrawCursorRows(CellImage &img, int first, int last);
    void ClearGlyphBuffer(CellImage &img) const;

    std::array<std::array<Cell, RemoteControl::MaxColumns>, RemoteControl::MaxRows> m_cells{};
    std::array<std::array<quint32, RemoteControl::MaxGlyphRows>, RemoteControl::GlyphCount> m_glyphs{};
    std::array<QRgb, 16> m_palette{};
    void settleImage() const;

    mutable QImage m_image;
    mutable bool m_imageStale = true; // to be cleared, and made again if its size changed
};
