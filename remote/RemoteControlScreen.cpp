/*
 * Keeps a text screen as cells of character and attribute, and paints it into an image with the
 * loaded glyphs and palette. Apply hands each parsed command to the method that changes this
 * state. Changes that affect the whole screen only set RedrawPending; while it is set, cell and
 * cursor drawing is skipped, and RedrawScreen later paints all cells and clears it. Otherwise
 * PutCells and DrawCursor paint at once through PrepareCellGlyph and BlitCell. The two ticks drive
 * blinking and share BlinkPhase.
 */
#include "RemoteControlScreen.h"

#include "mVariable.h"

using namespace RemoteControl;

namespace {
// Red is in the low byte: 0000FFh is pure red. qRgb makes the colour opaque.
QRgb fromPalette(quint32 v)
{
    return qRgb(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}
} // namespace

RemoteControlScreen::RemoteControlScreen()
{
    m_palette.fill(qRgb(0, 0, 0));
    Reset();
}

void RemoteControlScreen::Reset()
{
    BlinkMode = 1;
    GlyphMode = 0;
    CursorType = 0;
    BlinkPhase = true;
    CursorFirstRow = 14;
    CursorLastRow = 15;
    BlinkTimerOn = CursorTimerOn = false;
    ScreenHidden = false;
    SetScreenSize(80, 25, 8, 16);
    // Must follow SetScreenSize, which sets the flag. Cells, glyphs and palette keep their
    // contents through a reset.
    RedrawPending = false;
}

void RemoteControlScreen::Clear()
{
    // Cleared when next used: a run of size changes and clears costs nothing
    // until something is drawn or shown.
    m_imageStale = true;
}

void RemoteControlScreen::settleImage() const
{
    if (!m_imageStale)
        return;
    m_imageStale = false;
    const QSize size(CellWidth * Columns, CellHeight * Rows);
    // The image is allocated again only for a new size; otherwise its memory is reused and just
    // cleared.
    if (m_image.size() != size)
        m_image = QImage(size, QImage::Format_ARGB32);
    m_image.fill(Qt::transparent);
}

const QImage &RemoteControlScreen::image() const
{
    settleImage();
    return m_image;
}

void RemoteControlScreen::SetScreenSize(int columns, int rows, int cellWidth, int cellHeight)
{
    Columns = qBound(1, columns, MaxColumns);
    Rows = qBound(1, rows, MaxRows);
    CursorColumn = CursorRow = 0;
    CellWidth = qBound(1, cellWidth, MaxCellWidth);
    CellHeight = qBound(1, cellHeight, MaxCellHeight);
    if (CellWidth * Columns > MaxScreenWidth && CellWidth > 1)
        --CellWidth; // once only
    while (CellHeight * Rows > MaxScreenHeight && CellHeight > 1)
        --CellHeight;
    // The picture is made again (at the new size) only when it is next used.
    Clear();
    RedrawPending = true;
    DrawCursor(true);
}

// The attribute comes first here, while the pairs given to PutCells have the character first.
void RemoteControlScreen::FillScreen(quint8 attr, quint8 ch)
{
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c)
            m_cells[r][c] = {ch, attr};
    RedrawPending = true;
}

bool RemoteControlScreen::PutCells(int column, int row, const QByteArray &pairs)
{
    // Only the start is checked; after it the writing wraps. On 80 by 25, two pairs from column
    // 79, row 24 land in the last cell and then in the first cell of row 0. An odd last byte is
    // ignored.
    if (row < 0 || row >= Rows || column < 0 || column >= Columns)
        return false;
    for (int i = 0; i + 1 < pairs.size(); i += 2) {
        const quint8 ch = quint8(pairs[i]), attr = quint8(pairs[i + 1]);
        if (!RedrawPending)
            BlitCell(row, column, PrepareCellGlyph(ch, attr));
        m_cells[row][column] = {ch, attr};
        if (++column >= Columns) {
            column = 0;
            if (++row >= Rows)
                row = 0;
        }
    }
    return true;
}

void RemoteControlScreen::LoadFontGlyphs(int page, int rows, int width, int first, const QByteArray &data)
{
    if (page < 1 || page > 2 || rows < 1 || rows > MaxGlyphRows)
        return;
    const int w = GlyphRowBytes(width);
    const int count = int(data.size()) / (rows * w);
    // Page 2 follows page 1 in one table, so its glyph 5 is entry 261. Glyph rows beyond the
    // loaded number keep what they held before.
    int glyph = (page - 1) * 256 + first;
    int pos = 0;
    for (int g = 0; g < count && glyph < GlyphCount; ++g, ++glyph) {
        for (int r = 0; r < rows; ++r) {
            quint32 v = quint8(data[pos++]);
            if (w >= 2)
                v += quint32(quint8(data[pos++])) * 256;
            if (w >= 3)
                v += quint32(quint8(data[pos++])) * 65536;
            m_glyphs[glyph][r] = v;
        }
    }
    RedrawPending = true;
}

void RemoteControlScreen::SetPalette(const QByteArray &sixteen)
{
    for (int i = 0; i < 16 && i < sixteen.size(); ++i)
        m_palette[i] = fromPalette(mVariable::Palette[quint8(sixteen[i]) & 0x7F]);
    RedrawPending = true;
}

void RemoteControlScreen::SetVideoMode(quint8 blink, quint8 glyph)
{
    // The value 2 leaves that mode as it is.
    if (blink != 2)
        BlinkMode = blink;
    if (glyph != 2)
        GlyphMode = glyph;
    if (blink != 2 || glyph != 2)
        RedrawPending = true;
}

void RemoteControlScreen::MoveCursor(int column, int row)
{
    if (column < 0 || column >= Columns || row < 0 || row >= Rows)
        return;
    // The old cell is repainted without the cursor while CursorColumn and CursorRow still point to
    // it.
    DrawCursor(false);
    CursorColumn = column;
    CursorRow = row;
    DrawCursor(true);
}

void RemoteControlScreen::SetCursorShape(quint8 type, quint8 first, quint8 last)
{
    CursorType = type;
    if (type != 0) {
        CursorFirstRow = first;
        CursorLastRow = last;
    }
    DrawCursor(false);
    DrawCursor(true);
}

void RemoteControlScreen::EnableRemoteControl()
{
    if (RedrawPending)
        RedrawScreen();
}

// The fixed byte indexes rely on the Parser having delivered commands of full length. The result
// says only whether the letter is one for the screen: a "D" with a bad row still returns true and
// reports through statusLine.
bool RemoteControlScreen::Apply(const Command &c, QString *statusLine)
{
    switch (c.letter) {
    case 'S': SetScreenSize(c.byte(0), c.byte(1), c.byte(2), c.byte(3)); return true;
    case 'M': MoveCursor(c.byte(0), c.byte(1)); return true;
    case 'F': FillScreen(c.byte(0), c.byte(1)); return true;
    case 'V': SetVideoMode(c.byte(0), c.byte(1)); return true;
    case 'T':
        SetCursorShape(c.byte(0), c.data.size() > 2 ? c.byte(1) : 0, c.data.size() > 2 ? c.byte(2) : 0);
        return true;
    case 'C': SetPalette(c.data); return true;
    case 'D':
        if (!PutCells(c.head(0), c.head(1), c.data) && statusLine)
            *statusLine = QStringLiteral("Incorrect Line Number :%1 / %2").arg(c.head(1)).arg(Rows);
        return true;
    case 'd': LoadFontGlyphs(c.head(0), c.head(1), c.head(2), c.head(3), c.data); return true;
    default: return false;
    }
}

void RemoteControlScreen::HideBehindNotice()
{
    ScreenHidden = true;
    BlinkTimerOn = CursorTimerOn = false;
    Clear();
}

RemoteControlScreen::CellImage RemoteControlScreen::PrepareCellGlyph(quint8 ch, quint8 attr) const
{
    CellImage img;
    int glyph = ch;
    // Attribute bit 3 is part of the foreground colour in mode 0, picks the second glyph page in
    // mode 1 and underlines in mode 3. Bit 7 is likewise background colour when BlinkMode is 0 and
    // otherwise left out of it. So 9Eh with GlyphMode 0 has foreground 14, and background 9 or,
    // with BlinkMode 1, background 1 and blinking.
    if (GlyphMode == 0) {
        img.fg = m_palette[attr & 0x0F];
    } else {
        img.fg = m_palette[attr & 0x07];
        if (GlyphMode == 1 && (attr & 0x08))
            glyph += 256;
    }
    img.bg = BlinkMode == 0 ? m_palette[(attr & 0xF0) >> 4] : m_palette[(attr & 0x70) >> 4];
    img.rows = m_glyphs[glyph];
    // The colour is rebuilt without its alpha for the comparison; a black foreground gets no
    // underline.
    if (GlyphMode == 3 && (attr & 0x08) && qRgb(qRed(img.fg), qGreen(img.fg), qBlue(img.fg)) != qRgb(0, 0, 0))
        DrawCursorRows(img, CellHeight - 2, CellHeight - 2);
    return img;
}

void RemoteControlScreen::DrawCursorRows(CellImage &img, int first, int last)
{
    // Rows out of range are cut off, and a first row below the last one draws nothing. All 32 bits
    // are set so that the bar also fills cells wider than a glyph.
    for (int r = std::max(first, 0); r <= last && r < MaxGlyphRows; ++r)
        img.rows[r] = 0xFFFFFFFFu;
}

void RemoteControlScreen::ClearGlyphBuffer(CellImage &img) const
{
    for (int r = 0; r < CellHeight && r < MaxGlyphRows; ++r)
        img.rows[r] = 0;
}

void RemoteControlScreen::BlitCell(int row, int column, const CellImage &img)
{
    settleImage();
    const int x0 = column * CellWidth, y0 = row * CellHeight;
    if (x0 + CellWidth > m_image.width() || y0 + CellHeight > m_image.height())
        return;
    for (int y = 0; y < CellHeight && y < MaxGlyphRows; ++y) {
        auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(y0 + y)) + x0;
        const quint32 bits = img.rows[y];
        for (int x = 0; x < CellWidth; ++x) {
            // The low byte of a row holds the leftmost eight pixels, with its highest bit at the
            // left: x = 9 tests 40h in the second byte. Loaded glyphs have at most three bytes, so
            // pixels from 24 on show the background.
            const quint32 byte = (bits >> (8 * (x / 8))) & 0xFF;
            line[x] = (byte & (0x80u >> (x % 8))) ? img.fg : img.bg;
        }
    }
}

void RemoteControlScreen::RedrawScreen()
{
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c)
            BlitCell(r, c, PrepareCellGlyph(m_cells[r][c].ch, m_cells[r][c].attr));
    // The cursor is not painted here, and blinking cells appear lit whatever the phase; the next
    // ticks bring both up to date.
    BlinkTimerOn = CursorTimerOn = true;
    RedrawPending = false;
}

void RemoteControlScreen::DrawCursor(bool withCursor)
{
    if (RedrawPending)
        return;
    const Cell &c = m_cells[CursorRow][CursorColumn];
    CellImage img = PrepareCellGlyph(c.ch, c.attr);
    // The cell under the cursor may itself blink, so its glyph is blanked in the dark phase before
    // the cursor rows are added.
    if (BlinkMode == 1 && (c.attr & 0x80) && !BlinkPhase)
        ClearGlyphBuffer(img);
    if (withCursor && CursorType != 0)
        DrawCursorRows(img, CursorFirstRow, CursorLastRow);
    BlitCell(CursorRow, CursorColumn, img);
    CursorTimerOn = CursorType == 1;
}

void RemoteControlScreen::BlinkTick()
{
    // The phase moves on even while a redraw is pending.
    BlinkPhase = !BlinkPhase;
    if (RedrawPending)
        return;
    if (BlinkMode == 1) {
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < Columns; ++c) {
                if (!(m_cells[r][c].attr & 0x80))
                    continue;
                CellImage img = PrepareCellGlyph(m_cells[r][c].ch, m_cells[r][c].attr);
                if (!BlinkPhase)
                    ClearGlyphBuffer(img);
                BlitCell(r, c, img);
            }
    }
    // Comes last because repainting a blinking cell wipes a cursor standing on it.
    DrawCursor(true);
}

void RemoteControlScreen::CursorTick()
{
    // Type 1 follows the phase that BlinkTick flips; other types except 0 stay lit.
    if (CursorType == 1)
        DrawCursor(BlinkPhase);
    else if (CursorType != 0)
        DrawCursor(true);
}
