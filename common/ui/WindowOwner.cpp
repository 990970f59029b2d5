#include "WindowOwner.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <QWindow>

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

void CentreOverOwner(QWidget *w)
{
    QWidget *owner = w->parentWidget() ? w->parentWidget()->window() : OwnerFor(w);
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen *s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (area.isValid())
        w->move(area.center() - w->rect().center());
}
}
