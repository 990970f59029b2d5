#include "WindowOwner.h"
#include "WindowKeys.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vesk::ui {
namespace {
bool ownable(const QWidget *w)
{
    if (!w->isWindow() || w->parentWidget() || qobject_cast<const QMenu *>(w)
        || w->objectName() == QLatin1String("frmMain"))
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

// A window of its own created with a parent widget, which no QDialog code centres.
bool childWindow(const QWidget *w)
{
    if (!w->isWindow() || !w->parentWidget() || qobject_cast<const QMenu *>(w) || qobject_cast<const QDialog *>(w))
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

class OwnershipFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Show || !o->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(o);
        if (childWindow(w)) {
            // Qt gives it its parent as transient parent but, unlike a
            // QDialog, leaves its place to the window manager.
            if (!w->testAttribute(Qt::WA_Moved)) {
                CentreOverOwner(w);
                w->setAttribute(Qt::WA_Moved, false);
            }
            return false;
        }
        if (!ownable(w) || !w->windowHandle() || w->windowHandle()->transientParent())
            return false;
        QWidget *owner = OwnerFor(w);
        if (!owner || !owner->windowHandle())
            return false;
        w->windowHandle()->setTransientParent(owner->windowHandle());
        if (!w->testAttribute(Qt::WA_Moved)) {
            CentreOverOwner(w);
            w->setAttribute(Qt::WA_Moved, false);  // placed for the owner, not by the window
        }
        return false;
    }
};
}

void InstallWindowOwnership()
{
    static OwnershipFilter *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new OwnershipFilter(qApp);
    qApp->installEventFilter(filter);
    InstallWindowKeys();
}

QWidget *OwnerFor(const QWidget *w)
{
    QWidget *active = QApplication::activeWindow();
    if (active && active != w && active->isVisible())
        return active;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != w && top->objectName() == QLatin1String("frmMain") && top->isVisible())
            return top;
    return nullptr;
}

namespace {
// The window manager's frame around w: its own once it is framed, else the
// owner's (the same decoration), else none.
QMargins frameOf(const QWidget *w, const QWidget *owner)
{
    for (const QWidget *x : {w, owner}) {
        if (!x || !x->isVisible())
            continue;
        const QRect outer = x->frameGeometry(), inner = x->geometry();
        if (outer != inner)
            return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom()};
    }
    return {};
}
}

void CentreOverOwner(QWidget *w, QWidget *owner)
{
    if (!owner)
        owner = w->parentWidget() ? w->parentWidget()->window() : OwnerFor(w);
    const bool overOwner = owner && owner->isVisible();
    QScreen *screen = overOwner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = overOwner ? owner->frameGeometry() : screen ? screen->availableGeometry() : QRect();
    if (!area.isValid())
        return;
    // Placed and kept by its frame: a window's position is its frame's.
    const QMargins frame = frameOf(w, owner);
    const QSize outer = w->size().grownBy(frame);
    QPoint at = area.center() - QPoint((outer.width() - 1) / 2, (outer.height() - 1) / 2);
    // A window taller or wider than its owner still opens whole on the
    // owner's screen: its title bar never lands above the top edge.
    if (screen) {
        const QRect avail = screen->availableGeometry();
        at.setX(std::max(avail.left(), std::min(at.x(), avail.right() + 1 - outer.width())));
        at.setY(std::max(avail.top(), std::min(at.y(), avail.bottom() + 1 - outer.height())));
    }
    // A window made but not framed yet (shown this moment) takes the
    // position as its client area's; once framed, or before it is made, as
    // its frame's.
    const QRect own = w->frameGeometry();
    if (w->testAttribute(Qt::WA_WState_Created) && own == w->geometry())
        at += QPoint(frame.left(), frame.top());
    w->move(at);
}
}
