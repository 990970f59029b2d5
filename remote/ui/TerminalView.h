#pragma once
#include "TerminalScreen.h"

#include <QFont>
#include <array>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <vector>

// Draws the set-up terminal's screen: every changed cell is painted into a
// back image at once (code page 437 glyphs in a monospace font that covers
// them, the three block characters as rectangles), inside a border half a
// cell high above and below and one cell wide at the sides; the widget shows
// the image and the blinking cursor.
class TerminalView : public QWidget, public vesk::remote::TerminalScreenView {
    Q_OBJECT
public:
    // The point sizes of the font sizes 0 small, 1 medium, 2 large.
    static int PointSize(int telnetFont);

    TerminalView(vesk::remote::TerminalScreen &screen, int telnetFont, QWidget *parent = nullptr);
    ~TerminalView() override;

    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }
    int OriginX() const { return m_cellWidth + 1; }
    int OriginY() const { return m_cellHeight / 2; }
    // The size that shows rows 0 to LastRow with the border.
    QSize ScreenSize() const;

    // Paints the cells changed since the last time into the back image.
    void Flush();
    // The screen as it shows now, cursor included.
    QImage Rendered();

    // The cursor: hidden while a block is read, shown again at its new place
    // afterwards (blinking 500 ms on, 200 ms off) when it is enabled.
    void HideCursor();
    void ShowCursor();
    bool CursorShown() const { return m_cursorOn; }
    // Insert switches the cursor between a 2-pixel bar and the full cell.
    void ToggleCursorHeight();
    int CursorHeight() const { return m_cursorHeight; }

    void CellChanged(int col, int row) override;
    void ScreenChanged() override;
    void BorderChanged() override;
    void RowsChanged() override;

signals:
    void sizeNeeded(QSize size);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void paintCell(int col, int row);
    const QImage &coverage(quint8 code);
    void paintBorder(QPainter &p);
    void paintCursor(QPainter &p) const;
    QRect cellRect(int col, int row) const;
    void blink();

    vesk::remote::TerminalScreen &m_screen;
    QFont m_font;
    int m_cellWidth = 8, m_cellHeight = 16, m_ascent = 12;
    QImage m_image;
    std::array<QImage, 256> m_masks;
    struct Painted {
        int code = -1;
        bool underline = false;
        quint32 text = 0, back = 0;
        bool operator==(const Painted &) const = default;
    };
    std::vector<Painted> m_painted =
        std::vector<Painted>(vesk::remote::TerminalScreen::Columns * vesk::remote::TerminalScreen::BufferRows);
    std::vector<bool> m_dirty = std::vector<bool>(vesk::remote::TerminalScreen::Columns * vesk::remote::TerminalScreen::BufferRows, false);
    std::vector<int> m_dirtyList;
    bool m_allDirty = true;
    bool m_borderDirty = true;
    int m_cursorHeight = 2;
    bool m_cursorOn = false;   // the cursor is drawn now
    bool m_blinking = false;
    QTimer m_blink;
};
