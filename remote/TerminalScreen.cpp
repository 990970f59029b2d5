/*
 * Keeps the cell buffer and reports changes to the view. Writers check their place, store cells in
 * the buffer and then report the cell, the run or the whole screen, so the view reads finished
 * cells. Clearing, scrolling and line deletion share fillRow, which blanks with the current
 * attributes, and work on rows 0 to LastRow.
 */
#include "TerminalScreen.h"

#include "mVariable.h"

#include <algorithm>

namespace vesk::remote {

TerminalScreen::TerminalScreen() { Setup(mVariable::Rgb(128, 128, 128)); }

void TerminalScreen::Setup(quint32 workspaceColor)
{
    // Set before ClearScreen, which goes by LastRow; likewise ResetAttributes runs first, so the
    // blanks get the default colours.
    LastRow = FirstLastRow;
    mVariable::InitPalette();
    for (int i = 0; i < 16; ++i)
        ColorTable[i] = mVariable::TextColors[i];
    ColorTable[16] = workspaceColor;
    BorderColor = mVariable::TextColors[0];
    ResetAttributes();
    CursorRow = CursorCol = SavedRow = SavedCol = 0;
    CursorEnabled = false;
    ClearScreen();
    if (m_view)
        m_view->BorderChanged();
}

void TerminalScreen::ResetAttributes()
{
    CurFore = 7;
    CurBack = 0;
    BoldOffset = 0;
    CurUnderline = false;
    HighHalf = false;
}

void TerminalScreen::DrawCell(int col, int row, quint8 code, int fore, int back, int bold, bool underline)
{
    if (col < 0 || col >= Columns || row < 0 || row > LastRow)
        return;
    // The masks keep Fore + Bold within 0 to 15, the range TextColor looks up: a fore of 9 is
    // stored as 1.
    m_cells[row][col] = TerminalCell {code, quint8(fore & 7), quint8(back & 7), quint8(bold & 8), underline};
    if (m_view)
        m_view->CellChanged(col, row);
}

void TerminalScreen::WriteText(int col, int row, const quint8 *codes, int n, quint8 high)
{
    // A run that does not fit is dropped whole, not cut: at column 78, two characters are written
    // and three are not.
    if (col < 0 || n <= 0 || col + n > Columns || row < 0 || row > LastRow)
        return;
    const TerminalCell attributes {32, quint8(CurFore & 7), quint8(CurBack & 7), quint8(BoldOffset & 8), CurUnderline};
    TerminalCell *out = &m_cells[row][col];
    for (int i = 0; i < n; ++i) {
        out[i] = attributes;
        out[i].Code = quint8(codes[i] | high);
    }
    if (m_view)
        m_view->CellsChanged(col, row, n);
}

void TerminalScreen::fillRow(int row)
{
    const TerminalCell blank {32, quint8(CurFore & 7), quint8(CurBack & 7), quint8(BoldOffset & 8), CurUnderline};
    m_cells[row].fill(blank);
}

void TerminalScreen::ClearScreen()
{
    for (int r = 0; r <= LastRow; ++r)
        fillRow(r);
    CursorRow = CursorCol = 0;
    RedrawScreen();
}

void TerminalScreen::ClearBottomLines(int n)
{
    // A negative count clears nothing and a large one stops at row 0. With LastRow 24, n = 3
    // blanks rows 22 to 24.
    n = std::clamp(n, 0, LastRow + 1);
    for (int r = LastRow - n + 1; r <= LastRow; ++r)
        fillRow(r);
}

void TerminalScreen::ScrollUp()
{
    std::move(m_cells.begin() + 1, m_cells.begin() + LastRow + 1, m_cells.begin());
    ClearBottomLines(1);
    CursorRow = LastRow;
    RedrawScreen();
}

void TerminalScreen::DeleteLines(int n)
{
    const int row = std::clamp(CursorRow, 0, LastRow);
    // With the cursor on row 20 and LastRow 24, at most 5 lines go. For n = 2, rows 22 to 24 move
    // to 20 to 22, then rows 23 and 24 are blanked.
    n = std::clamp(n, 0, LastRow - row + 1);
    if (n > 0) {
        std::move(m_cells.begin() + row + n, m_cells.begin() + LastRow + 1, m_cells.begin() + row);
        ClearBottomLines(n);
    }
    RedrawScreen();
}

void TerminalScreen::SetScreenRows(int n)
{
    // n is a row index, not a count, so the highest is 30.
    n = std::min(n, BufferRows - 1);
    if (n <= LastRow)
        return;
    // The rows that come into view show what the buffer holds for them.
    LastRow = n;
    if (m_view) {
        m_view->RowsChanged();
        m_view->ScreenChanged();
    }
}

void TerminalScreen::SetBorderColor(quint32 color)
{
    BorderColor = color;
    if (m_view)
        m_view->BorderChanged();
}

void TerminalScreen::SetColor(int index, quint32 color)
{
    if (index < 0 || index >= ColorCount)
        return;
    ColorTable[index] = color;
    RedrawScreen();
}

void TerminalScreen::RedrawScreen()
{
    if (m_view)
        m_view->ScreenChanged();
}

}
