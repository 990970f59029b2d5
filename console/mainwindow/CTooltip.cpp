/*
 * Shows a delayed tip for a widget, drawn in its own top-level window as a rectangle or a balloon
 * with optional title and icon. CTooltip keeps the settings; Create copies them into a fresh
 * TooltipWindow and starts its delay, after which popUp places and shows it. The window watches
 * the tool's events and hides on leave or hide, or when its display time runs out. Text, title,
 * icon and colour setters store their value and also pass it to a window that already exists. The
 * size computed in sizeHint and the drawing in paintEvent use the same paddings and offsets, so
 * they must change together.
 */
#include "CTooltip.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

namespace {
// Red sits in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
QColor fromBgr(quint32 c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
}

// The tip's own window: paints the balloon or the rectangle, the bold title
// with its icon and the text, and hides when the pointer leaves the tool.
class TooltipWindow : public QWidget {
public:
    // The window has no parent widget, so the tool does not delete it; CTooltip::Destroy does.
    explicit TooltipWindow(QWidget *tool)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
        , m_tool(tool)
    {
        setObjectName(QStringLiteral("CTooltip"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        if (tool)
            tool->installEventFilter(this);
        m_delay.setSingleShot(true);
        m_visible.setSingleShot(true);
        QObject::connect(&m_delay, &QTimer::timeout, this, [this] { popUp(); });
        QObject::connect(&m_visible, &QTimer::timeout, this, [this] { hide(); });
    }

    bool balloon = false;
    bool centered = false;
    QString title;
    int icon = 0;
    QString text;
    // -1 means the tooltip palette's colour; the signed 64-bit type leaves room for it beside
    // every 32-bit colour.
    qint64 fore = -1;
    qint64 back = -1;
    int visibleMs = 10000;

    void start(int delayMs) { m_delay.start(qMax(0, delayMs)); }
    void refresh()
    {
        adjustSize();
        update();
    }

    // Text wraps at 400 pixels, and an icon adds 20 to the title's width: 16 for itself, 4 as gap.
    // A balloon without title or icon whose text measures 100 by 15 becomes 120 by 43: padding of
    // 10 on each side, plus 8 above for the stem.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        QFont bold = font();
        bold.setBold(true);
        const QFontMetrics bm(bold);
        int w = 0, h = 0;
        if (!title.isEmpty() || icon) {
            w = bm.horizontalAdvance(title) + (icon ? 20 : 0);
            h = qMax(bm.height(), icon ? 16 : 0) + 4;
        }
        const QRect tr = fm.boundingRect(QRect(0, 0, 400, 2000), Qt::TextWordWrap, text);
        w = qMax(w, tr.width());
        h += tr.height();
        const int pad = balloon ? 10 : 4;
        return QSize(w + 2 * pad, h + 2 * pad + (balloon ? 8 : 0));
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_tool && (e->type() == QEvent::Leave || e->type() == QEvent::Hide)) {
            m_delay.stop();
            hide();
        }
        // The event is only observed; returning true would keep it from the tool.
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = QToolTip::palette();
        const QColor bg = back >= 0 ? fromBgr(quint32(back)) : pal.color(QPalette::ToolTipBase);
        const QColor fg = fore >= 0 ? fromBgr(quint32(fore)) : pal.color(QPalette::ToolTipText);
        // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
        // window.
        QRectF r = rect().adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        if (balloon) {
            // A rounded body with a small stem at the top left towards the pointer.
            r.setTop(r.top() + 8);
            path.addRoundedRect(r, 8, 8);
            QPainterPath stem;
            stem.moveTo(r.left() + 14, r.top() + 1);
            stem.lineTo(r.left() + 14, r.top() - 8);
            stem.lineTo(r.left() + 26, r.top() + 1);
            stem.closeSubpath();
            path = path.united(stem);
        } else {
            path.addRect(r);
        }
        p.fillPath(path, bg);
        p.setPen(fg);
        p.drawPath(path);
        const int pad = balloon ? 10 : 4;
        // In a balloon the top is 8.5 by now, so the content starts at y 18 and x 10.
        int y = int(r.top()) + pad;
        int x = int(r.left()) + pad;
        if (!title.isEmpty() || icon) {
            if (icon) {
                const QStyle::StandardPixmap sp = icon == 2 ? QStyle::SP_MessageBoxWarning
                    : icon == 3                             ? QStyle::SP_MessageBoxCritical
                                                            : QStyle::SP_MessageBoxInformation;
                style()->standardIcon(sp).paint(&p, QRect(x, y, 16, 16));
            }
            QFont bold = font();
            bold.setBold(true);
            p.setFont(bold);
            const QFontMetrics bm(bold);
            // Drawing at a point takes the baseline, hence the added ascent.
            p.drawText(x + (icon ? 20 : 0), y + bm.ascent(), title);
            y += qMax(bm.height(), icon ? 16 : 0) + 4;
            p.setFont(font());
        }
        p.drawText(QRect(x, y, width() - 2 * pad, height() - y), Qt::TextWordWrap, text);
    }

private:
    void popUp()
    {
        // The tool may have been destroyed while the delay ran.
        if (!m_tool)
            return;
        adjustSize();
        QPoint at;
        if (centered) {
            // A tool 100 wide with a tip 60 wide puts the tip's left edge 20 pixels in from the
            // tool's.
            const QPoint below = m_tool->mapToGlobal(QPoint(m_tool->width() / 2, m_tool->height()));
            at = QPoint(below.x() - width() / 2, below.y());
        } else {
            // Moving left by 14 brings the stem's point, drawn about 14 pixels in, under the
            // pointer.
            at = QCursor::pos() + QPoint(-14, 18);
        }
        move(at);
        show();
        // With zero or less no timer starts, and the tip stays until the tool is left or hidden.
        if (visibleMs > 0)
            m_visible.start(visibleMs);
    }

    QPointer<QWidget> m_tool;
    QTimer m_delay, m_visible;
};

CTooltip::CTooltip(QObject *parent) : QObject(parent) {}

CTooltip::~CTooltip() { Destroy(); }

// Any earlier window goes first, so one CTooltip has at most one tip. The style, centring and
// times are read here, so the window keeps the values they have at this call.
void CTooltip::Create(QWidget *tool)
{
    Destroy();
    m_tool = tool;
    auto *w = new TooltipWindow(tool);
    m_window = w;
    w->balloon = m_style == 1;
    w->centered = m_centered;
    w->text = m_tipText;
    if (!m_title.isEmpty() || m_icon != 0) {
        w->title = m_title;
        w->icon = m_icon;
    }
    // Zero counts as no colour chosen and leaves the window's -1 in place.
    if (m_foreColor != 0)
        w->fore = m_foreColor;
    if (m_backColor != 0)
        w->back = m_backColor;
    w->visibleMs = m_visibleTime;
    w->refresh();
    w->start(m_delayTime);
}

void CTooltip::Destroy()
{
    if (m_window) {
        m_window->hide();
        delete m_window.data();
    }
    m_window = nullptr;
}

// A live window gets the pair only once both title and icon are set, so the two setters may be
// called in either order.
void CTooltip::applyTitle()
{
    if (m_window && m_icon != 0 && !m_title.isEmpty()) {
        m_window->title = m_title;
        m_window->icon = m_icon;
        m_window->refresh();
    }
}

void CTooltip::setIcon(int icon)
{
    m_icon = icon;
    applyTitle();
}

void CTooltip::setTitle(const QString &title)
{
    m_title = title;
    applyTitle();
}

void CTooltip::setForeColor(quint32 color)
{
    m_foreColor = color;
    if (m_window) {
        // A colour does not alter the size, so repainting is enough; new text needs refresh to
        // measure again.
        m_window->fore = color;
        m_window->update();
    }
}

void CTooltip::setBackColor(quint32 color)
{
    m_backColor = color;
    if (m_window) {
        m_window->back = color;
        m_window->update();
    }
}

void CTooltip::setTipText(const QString &text)
{
    m_tipText = text;
    if (m_window) {
        m_window->text = text;
        m_window->refresh();
    }
}

// These report what the current window holds, not the stored settings, and fall back to empty, 0,
// false or -1 without one.
QWidget *CTooltip::window() const { return m_window.data(); }
QString CTooltip::shownTitle() const { return m_window ? m_window->title : QString(); }
int CTooltip::shownIcon() const { return m_window ? m_window->icon : 0; }
QString CTooltip::shownText() const { return m_window ? m_window->text : QString(); }
bool CTooltip::balloon() const { return m_window && m_window->balloon; }
qint64 CTooltip::shownForeColor() const { return m_window ? m_window->fore : -1; }
qint64 CTooltip::shownBackColor() const { return m_window ? m_window->back : -1; }
