/*
 * Keeps a back image of a character screen and draws the widget from it. The screen reports
 * changes through the view callbacks, which mark cells, the border or everything as dirty; Flush
 * repaints what is marked, and paintCell skips cells whose look the image already holds. The
 * cursor is not drawn into the image but laid over it in paintEvent and Rendered, so hiding it
 * needs just a repaint. The constructor registers the view with the screen and the destructor
 * unregisters it, so the screen must outlive the view.
 */
#include "TerminalView.h"

#include "Cp437.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>

using vesk::remote::TerminalCell;
using vesk::remote::TerminalScreen;

namespace {
// The screen's colours carry red in the low byte: 0x0000FF is pure red, 0xFF0000 pure blue.
QColor color(quint32 v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }
}

int TerminalView::PointSize(int telnetFont)
{
    static constexpr int sizes[3] = {8, 10, 12};
    // An index outside 0 to 2 falls back to medium, 10 points.
    return sizes[telnetFont >= 0 && telnetFont <= 2 ? telnetFont : 1];
}

TerminalView::TerminalView(TerminalScreen &screen, int telnetFont, QWidget *parent)
    : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("picScreen"));
    // Qt does not clear the background then, so paintEvent has to cover the whole exposed area;
    // the image does, as the widget is fixed to its size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A monospace font that has every glyph of code page 437.
    m_font = QFont(QStringLiteral("DejaVu Sans Mono"));
    m_font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    m_font.setFixedPitch(true);
    m_font.setPointSize(PointSize(telnetFont));
    m_font.setKerning(false);
    const QFontMetrics fm(m_font);
    // The lower bounds keep a cell at least 4 by 4 pixels whatever the font reports, so the image
    // and the masks are not empty.
    m_cellHeight = std::max(fm.height(), 4);
    m_cellWidth = std::max(fm.horizontalAdvance(QLatin1Char('m')), 3) + 1;
    m_ascent = fm.ascent();
    m_image = QImage(ScreenSize(), QImage::Format_RGB32);
    setFixedSize(ScreenSize());
    m_blink.setSingleShot(true);
    connect(&m_blink, &QTimer::timeout, this, &TerminalView::blink);
    m_screen.SetView(this);
    Flush();
}

TerminalView::~TerminalView() { m_screen.SetView(nullptr); }

QSize TerminalView::ScreenSize() const
{
    // LastRow + 1 rows and half a cell of border above and below make LastRow + 2. Cells of 8 by
    // 16 pixels with LastRow 24 give 656 by 416.
    return QSize(82 * m_cellWidth, (m_screen.LastRow + 2) * m_cellHeight);
}

QRect TerminalView::cellRect(int col, int row) const
{
    return QRect(col * m_cellWidth + OriginX(), row * m_cellHeight + OriginY(), m_cellWidth, m_cellHeight);
}

const QImage &TerminalView::coverage(quint8 code)
{
    // A mask is a null image until its code is first drawn. Font and cell size are set in the
    // constructor alone, so a finished mask stays valid.
    QImage &mask = m_masks[code];
    if (!mask.isNull())
        return mask;
    // How much of each pixel the glyph covers (0-255), drawn once per code.
    mask = QImage(m_cellWidth, m_cellHeight, QImage::Format_Grayscale8);
    mask.fill(0);
    const int half = m_cellHeight / 2;
    switch (code) {
    case 219: // full block
        mask.fill(255);
        break;
    case 220: // lower half block: the upper part in the background
        for (int y = half; y < m_cellHeight; ++y)
            std::memset(mask.scanLine(y), 255, size_t(m_cellWidth));
        break;
    case 223: // upper half block: the lower part in the background
        for (int y = 0; y < half; ++y)
            std::memset(mask.scanLine(y), 255, size_t(m_cellWidth));
        break;
    case 0:
    case 32:
    case 255:
        break;
    default: {
        QPainter p(&mask);
        p.setFont(m_font);
        p.setPen(Qt::white);
        p.drawText(0, m_ascent, QString(vesk::remote::cp437::toUnicode(code)));
        break;
    }
    }
    return mask;
}

void TerminalView::paintCell(int col, int row)
{
    const TerminalCell &c = m_screen.Cell(col, row);
    const QRect r = cellRect(col, row);
    // The loop below writes through raw pointers without clipping, so a cell that does not fit
    // wholly into the image is skipped.
    if (r.right() >= m_image.width() || r.bottom() >= m_image.height())
        return;
    const quint32 text = m_screen.TextColor(c), back = m_screen.BackColor(c);
    // The image already shows this look here (a full redraw after a scroll or
    // a clear repaints only what changed).
    Painted &shown = m_painted[size_t(row) * TerminalScreen::Columns + size_t(col)];
    const Painted look {c.Code, c.Underline, text, back};
    if (shown == look)
        return;
    shown = look;
    const QRgb t = qRgb(int(text & 0xFF), int((text >> 8) & 0xFF), int((text >> 16) & 0xFF));
    const QRgb b = qRgb(int(back & 0xFF), int((back >> 8) & 0xFF), int((back >> 16) & 0xFF));
    const QImage &mask = coverage(c.Code);
    // bits() gives the image its own pixels if a copy from Rendered still shares them, so that
    // picture stays as it was.
    uchar *bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    // Text over background by the glyph's coverage, written straight into the image.
    for (int y = 0; y < r.height(); ++y) {
        auto *out = reinterpret_cast<QRgb *>(bits + (r.y() + y) * stride) + r.x();
        const uchar *a = mask.constScanLine(y);
        if (c.Underline && y == r.height() - 1) {
            std::fill(out, out + r.width(), t);
            continue;
        }
        for (int x = 0; x < r.width(); ++x) {
            const int k = a[x];
            // Between the two ends each channel moves by the coverage: background 0, text 200 and
            // k 128 give 200 * 128 / 255 = 100.
            out[x] = k == 0 ? b : k == 255 ? t
                                           : qRgb(qRed(b) + (qRed(t) - qRed(b)) * k / 255,
                                                  qGreen(b) + (qGreen(t) - qGreen(b)) * k / 255,
                                                  qBlue(b) + (qBlue(t) - qBlue(b)) * k / 255);
        }
    }
}

void TerminalView::paintBorder(QPainter &p)
{
    const QColor b = color(m_screen.BorderColor);
    const int w = m_image.width(), h = m_image.height();
    // The bottom and right strips take whatever is left over: with cells 15 pixels high the top
    // strip has 7 pixels and the bottom one 8.
    const int top = OriginY(), bottom = OriginY() + (m_screen.LastRow + 1) * m_cellHeight;
    const int left = OriginX(), right = OriginX() + TerminalScreen::Columns * m_cellWidth;
    p.fillRect(0, 0, w, top, b);
    p.fillRect(0, bottom, w, h - bottom, b);
    p.fillRect(0, top, left, bottom - top, b);
    p.fillRect(right, top, w - right, bottom - top, b);
}

void TerminalView::paintCursor(QPainter &p) const
{
    const int row = std::clamp(m_screen.CursorRow, 0, m_screen.LastRow);
    const int col = std::clamp(m_screen.CursorCol, 0, TerminalScreen::Columns - 1);
    const QRect r = cellRect(col, row);
    // The colour of the character under it, without its bold offset.
    const QColor c = color(m_screen.ColorTable[m_screen.Cell(col, row).Fore & 7]);
    const int height = std::min(m_cursorHeight, m_cellHeight);
    p.fillRect(r.x(), r.y() + r.height() - height, r.width(), height, c);
}

void TerminalView::CellChanged(int col, int row)
{
    // m_dirty keeps a cell from entering the list twice. No repaint is asked for here, so the
    // change shows after the next Flush.
    const int i = row * TerminalScreen::Columns + col;
    if (!m_dirty[i]) {
        m_dirty[i] = true;
        m_dirtyList.push_back(i);
    }
}

void TerminalView::ScreenChanged()
{
    m_allDirty = true;
    m_borderDirty = true;
    update();
}

void TerminalView::BorderChanged()
{
    m_borderDirty = true;
    update();
}

void TerminalView::RowsChanged()
{
    // The back image keeps its old size until Flush notices the difference and replaces it.
    setFixedSize(ScreenSize());
    m_allDirty = m_borderDirty = true;
    emit sizeNeeded(ScreenSize());
}

void TerminalView::Flush()
{
    if (m_image.size() != ScreenSize()) {
        m_image = QImage(ScreenSize(), QImage::Format_RGB32);
        // The new image holds no drawn cells, so the remembered looks go too; otherwise paintCell
        // would take unchanged cells as already shown and leave them undrawn.
        m_painted.assign(m_painted.size(), Painted());
        m_allDirty = m_borderDirty = true;
    }
    if (!m_allDirty && !m_borderDirty && m_dirtyList.empty())
        return;
    if (m_borderDirty) {
        QPainter p(&m_image);
        paintBorder(p);
    }
    if (m_allDirty) {
        for (int r = 0; r <= m_screen.LastRow; ++r)
            for (int c = 0; c < TerminalScreen::Columns; ++c)
                paintCell(c, r);
        update();
    } else {
        for (int i : m_dirtyList) {
            const int col = i % TerminalScreen::Columns, row = i / TerminalScreen::Columns;
            if (row <= m_screen.LastRow) {
                paintCell(col, row);
                update(cellRect(col, row));
            }
        }
    }
    if (m_borderDirty)
        update();
    for (int i : m_dirtyList)
        m_dirty[i] = false;
    m_dirtyList.clear();
    m_allDirty = m_borderDirty = false;
}

QImage TerminalView::Rendered()
{
    Flush();
    QImage out = m_image;
    if (m_cursorOn) {
        QPainter p(&out);
        paintCursor(p);
    }
    return out;
}

void TerminalView::paintEvent(QPaintEvent *e)
{
    Flush();
    QPainter p(this);
    p.drawImage(e->rect(), m_image, e->rect());
    if (m_cursorOn)
        paintCursor(p);
}

void TerminalView::HideCursor()
{
    m_blink.stop();
    if (m_cursorOn) {
        m_cursorOn = false;
        // Repaints the cursor's present cell, so HideCursor has to run before the cursor moves, or
        // the old bar stays on the widget.
        update(cellRect(std::clamp(m_screen.CursorCol, 0, 79), std::clamp(m_screen.CursorRow, 0, m_screen.LastRow)));
    }
}

void TerminalView::ShowCursor()
{
    m_blink.stop();
    if (!m_screen.CursorEnabled) {
        HideCursor();
        return;
    }
    m_cursorOn = true;
    update(cellRect(std::clamp(m_screen.CursorCol, 0, 79), std::clamp(m_screen.CursorRow, 0, m_screen.LastRow)));
    m_blink.start(500);
}

void TerminalView::blink()
{
    const QRect r = cellRect(std::clamp(m_screen.CursorCol, 0, 79), std::clamp(m_screen.CursorRow, 0, m_screen.LastRow));
    m_cursorOn = !m_cursorOn && m_screen.CursorEnabled;
    update(r);
    // The timer is single-shot, so each tick starts the next phase with its own length; a disabled
    // cursor ends the blinking until ShowCursor.
    if (m_screen.CursorEnabled)
        m_blink.start(m_cursorOn ? 500 : 200);
}

void TerminalView::ToggleCursorHeight()
{
    m_cursorHeight = m_cursorHeight == 2 ? m_cellHeight : 2;
    update();
}
