#pragma once
#include <QtGlobal>
#include <array>

// The set-up terminal's character screen: 80 columns, 25 rows at first, grown
// (never shrunk, never scrolled back) when the device addresses a row below
// the last one, up to the 31 rows the buffer holds. It keeps the cells, the
// cursor, the current attributes and the colours; drawing is left to a view
// that is told which cells changed.
namespace vesk::remote {

struct TerminalCell {
    quint8 Code = 32;       // code page 437, as drawn (after the high-half offset)
    quint8 Fore = 7;        // 0-7
    quint8 Back = 0;        // 0-7
    quint8 Bold = 0;        // 0 or 8, added to Fore for the colour
    bool Underline = false;
    bool operator==(const TerminalCell &) const = default;
};

// What the screen tells whoever draws it.
class TerminalScreenView {
public:
    virtual ~TerminalScreenView() = default;
    virtual void CellChanged(int col, int row) = 0;
    // count cells of a row from col on.
    virtual void CellsChanged(int col, int row, int count)
    {
        for (int i = 0; i < count; ++i)
            CellChanged(col + i, row);
    }
    // Every cell of rows 0 to LastRow, and the border.
    virtual void ScreenChanged() = 0;
    virtual void BorderChanged() = 0;
    // LastRow grew: the window grows to show it.
    virtual void RowsChanged() = 0;
};

class TerminalScreen {
public:
    static constexpr int Columns = 80;
    static constexpr int BufferRows = 31;
    static constexpr int FirstLastRow = 24;
    static constexpr int ColorCount = 17;

    TerminalScreen();

    // Not owned; null draws nothing.
    void SetView(TerminalScreenView *view) { m_view = view; }

    // Screen state.
    int LastRow = FirstLastRow;
    int CursorRow = 0, CursorCol = 0;
    int SavedRow = 0, SavedCol = 0;
    // Current attributes.
    int CurFore = 7, CurBack = 0, BoldOffset = 0;
    bool CurUnderline = false, HighHalf = false;
    bool CursorEnabled = false;
    // Colours as red + 256 * green + 65536 * blue.
    std::array<quint32, ColorCount> ColorTable {};
    quint32 BorderColor = 0;

    const TerminalCell &Cell(int col, int row) const { return m_cells[row][col]; }

    // Colour tables from the shared palette (entry 16 the given workspace colour),
    // border black, default attributes, LastRow 24, cursor off, screen cleared.
    void Setup(quint32 workspaceColor);
    void ResetAttributes();

    // Stores one character; nothing when the column is above 79 or the row above LastRow.
    void DrawCell(int col, int row, quint8 code, int fore, int back, int bold, bool underline);
    // Stores n characters side by side in the current attributes, each code
    // or'ed with high; nothing when they do not fit on the row or the row is above LastRow.
    void WriteText(int col, int row, const quint8 *codes, int n, quint8 high);
    // Blanks in the current attributes on rows 0 to LastRow; cursor to 0, 0.
    void ClearScreen();
    // The last n rows become blanks in the current attributes (buffer only).
    void ClearBottomLines(int n);
    // Rows 1 to LastRow move up one; the last row is blank; cursor on LastRow.
    void ScrollUp();
    // Rows below the cursor move up n, limited to the rows there are; the cursor stays.
    void DeleteLines(int n);
    // Grows the screen so that rows 0 to n show, at most the buffer's rows.
    void SetScreenRows(int n);
    // The border takes the colour.
    void SetBorderColor(quint32 color);
    // A colour table entry; the whole screen is drawn again.
    void SetColor(int index, quint32 color);
    void RedrawScreen();

    // The colour a cell's text takes, and its background.
    quint32 TextColor(const TerminalCell &c) const { return ColorTable[(c.Fore + c.Bold) & 15]; }
    quint32 BackColor(const TerminalCell &c) const { return ColorTable[c.Back & 7]; }

private:
    void fillRow(int row);

    std::array<std::array<TerminalCell, Columns>, BufferRows> m_cells {};
    TerminalScreenView *m_view = nullptr;
};

}
