#include "TextRoom.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QWidget>

namespace vesk::ui {
namespace {

// The frame's icon and three buttons, with their spacing.
constexpr int kFrameButtons = 4 * 24;

// How much wider than its place a control's text is; 0 when it fits or the
// control is not one that holds a caption on one line.
int shortfall(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w)) {
        // A framed label shows a value, which may be cut; a caption is not.
        if (l->wordWrap() || !l->pixmap().isNull() || l->text().trimmed().isEmpty() || l->frameShape() != QFrame::NoFrame)
            return 0;
        return qMax(0, l->sizeHint().width() - l->width());
    }
    if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)) {
        if (static_cast<QAbstractButton *>(w)->text().isEmpty())
            return 0;
        return qMax(0, w->sizeHint().width() - w->width());
    }
    return 0;
}

void widenWindow(QWidget *window, int delta)
{
    if (window->minimumWidth() == window->maximumWidth())
        window->setFixedWidth(window->width() + delta);
    else
        window->resize(window->width() + delta, window->height());
}

// Widens w by delta within a parent that places its children itself.
void grow(QWidget *w, int delta)
{
    QWidget *parent = w->parentWidget();
    const int edge = w->x() + w->width();
    w->resize(w->width() + delta, w->height());
    if (!parent)
        return;
    for (QObject *o : parent->children()) {
        auto *s = qobject_cast<QWidget *>(o);
        if (!s || s == w || s->isWindow())
            continue;
        if (s->x() >= edge)
            s->move(s->x() + delta, s->y());
        else if (s->x() + s->width() > edge)
            s->resize(s->width() + delta, s->height());
    }
    if (parent->isWindow())
        widenWindow(parent, delta);
    else if (!parent->parentWidget() || !parent->parentWidget()->layout())
        grow(parent, delta);
    else
        parent->setMinimumWidth(parent->width());
}

void makeRoom(QWidget *parent, QWidget *window)
{
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow())
            continue;
        // A text far wider than its place is a value (a path, a list), not a caption.
        if (!parent->layout())
            if (const int delta = shortfall(w); delta > 0 && delta < window->width() / 3)
                grow(w, delta);
        makeRoom(w, window);
    }
}

class TextRoomFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            if (w->isWindow() && !qobject_cast<QMenu *>(w) && w->windowType() != Qt::ToolTip
                && w->windowType() != Qt::Popup)
                MakeRoomForTexts(w);
        }
        return false;
    }
};
}

int TitleWidth(const QWidget *window)
{
    if (window->windowTitle().isEmpty())
        return 0;
    QFont f = window->font();
    f.setBold(true);
    return QFontMetrics(f).horizontalAdvance(window->windowTitle()) + kFrameButtons + 16;
}

void MakeRoomForTexts(QWidget *window)
{
    if (!window)
        return;
    makeRoom(window, window);
    if (window->windowType() != Qt::SplashScreen && !(window->windowFlags() & Qt::FramelessWindowHint))
        if (const int delta = TitleWidth(window) - window->width(); delta > 0)
            widenWindow(window, delta);
}

void InstallTextRoom()
{
    static TextRoomFilter *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new TextRoomFilter(qApp);
    qApp->installEventFilter(filter);
}
}
