#include "WaitHold.h"

#include "Pump.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcutEvent>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

// Pulled into every program that links this layer (see the layer's CMake
// file): the hold is installed at the application's start without a call.
extern "C" {
int vesk_wait_hold_anchor = 0;
}

namespace {
// The window whose controls o is: a menu's popup counts as the window of
// the bar or menu it drops from.
QWidget *windowOf(const QObject *o)
{
    while (o && !o->isWidgetType())
        o = o->parent();
    auto *w = const_cast<QWidget *>(static_cast<const QWidget *>(o));
    while (w) {
        QWidget *top = w->window();
        if (qobject_cast<QMenu *>(top) && top->parentWidget()) {
            w = top->parentWidget();
            continue;
        }
        return top;
    }
    return nullptr;
}

// o, or a widget it sits in below its window, is marked live.
bool liveWithin(const QObject *o)
{
    for (; o; o = o->parent()) {
        if (vesk::isLive(o))
            return true;
        if (o->isWidgetType() && static_cast<const QWidget *>(o)->isWindow())
            return false;
    }
    return false;
}

// A widget below w in w's own window is marked live.
bool holdsLive(const QWidget *w)
{
    for (const QObject *c : w->children()) {
        if (!c->isWidgetType())
            continue;
        const auto *cw = static_cast<const QWidget *>(c);
        if (cw->isWindow())
            continue;
        if (vesk::isLive(cw) || holdsLive(cw))
            return true;
    }
    return false;
}

// An action stays live when marked, or when it opens a menu that leads to one.
bool actionLive(const QAction *a, int depth = 0)
{
    if (vesk::isLive(a))
        return true;
    if (depth > 8)
        return false;
    if (const QMenu *m = a->menu())
        for (const QAction *in : m->actions())
            if (actionLive(in, depth + 1))
                return true;
    return false;
}

struct Held {
    QPointer<QWidget> window;
    std::vector<QPointer<QWidget>> widgets;
    std::vector<QPointer<QAction>> actions;
    std::vector<QMetaObject::Connection> watches;
    QPointer<QWidget> focus; // the window's focus before it was held
};

class Hold : public QObject {
public:
    std::vector<std::unique_ptr<Held>> held;

    static Hold *instance()
    {
        static QPointer<Hold> h;
        if (!h && QCoreApplication::instance()) {
            h = new Hold;
            h->moveToThread(QCoreApplication::instance()->thread());
            h->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(h);
        }
        return h;
    }

    Held *find(const QWidget *window) const
    {
        for (const auto &h : held)
            if (h->window == window)
                return h.get();
        return nullptr;
    }

    void disable(Held &h, QWidget *w)
    {
        if (w->testAttribute(Qt::WA_ForceDisabled))
            return; // disabled by its window: left as it is
        w->setEnabled(false);
        h.widgets.emplace_back(w);
    }

    // Every control below parent that is not live, at the highest level
    // that holds nothing live: its own disabled children keep their state.
    void holdWidgets(Held &h, QWidget *parent)
    {
        const QObjectList children = parent->children();
        for (QObject *c : children) {
            if (!c->isWidgetType())
                continue;
            auto *w = static_cast<QWidget *>(c);
            if (w->isWindow() || qobject_cast<QMenuBar *>(w) || vesk::isLive(w))
                continue;
            if (holdsLive(w))
                holdWidgets(h, w);
            else
                disable(h, w);
        }
    }

    void holdAction(Held &h, QAction *a)
    {
        if (a->isSeparator() || actionLive(a))
            return;
        if (std::any_of(h.actions.begin(), h.actions.end(), [a](const QPointer<QAction> &p) { return p == a; }))
            return;
        // One the window turns on meanwhile is held too, and on at the end.
        h.watches.push_back(QObject::connect(a, &QAction::enabledChanged, this, [this, win = h.window, a](bool on) {
            if (!on || !win)
                return;
            QMetaObject::invokeMethod(
                this,
                [this, win, p = QPointer<QAction>(a)] {
                    Held *now = win ? find(win) : nullptr;
                    if (!now || !p || !p->isEnabled())
                        return;
                    p->setEnabled(false);
                    if (std::none_of(now->actions.begin(), now->actions.end(),
                                     [&p](const QPointer<QAction> &q) { return q == p; }))
                        now->actions.push_back(p);
                },
                Qt::QueuedConnection);
        }));
        if (!a->isEnabled())
            return;
        a->setEnabled(false);
        h.actions.emplace_back(a);
    }

    std::function<void()> begin(QObject *owner)
    {
        QWidget *window = owner && owner->isWidgetType() ? static_cast<QWidget *>(owner)->window() : nullptr;
        if (!window || find(window))
            return {};
        auto h = std::make_unique<Held>();
        h->window = window;
        h->focus = window->focusWidget();
        holdWidgets(*h, window);
        QList<QAction *> actions = window->findChildren<QAction *>();
        for (QWidget *w : window->findChildren<QWidget *>())
            actions += w->actions();
        actions += window->actions();
        for (QAction *a : actions)
            if (windowOf(a) == window || !windowOf(a))
                holdAction(*h, a);
        Held *raw = h.get();
        held.push_back(std::move(h));
        return [self = QPointer<Hold>(this), raw] {
            if (self)
                self->end(raw);
        };
    }

    void end(Held *raw)
    {
        const auto it = std::find_if(held.begin(), held.end(), [raw](const auto &h) { return h.get() == raw; });
        if (it == held.end())
            return;
        const std::unique_ptr<Held> h = std::move(*it);
        held.erase(it);
        for (const auto &c : h->watches)
            QObject::disconnect(c);
        for (const auto &w : h->widgets)
            if (w)
                w->setEnabled(true);
        for (const auto &a : h->actions)
            if (a)
                a->setEnabled(true);
        // The focus the held controls lost goes back where it was.
        if (h->window && h->focus && h->focus->isEnabled() && h->focus->isVisible()
            && h->window->focusWidget() != h->focus)
            h->focus->setFocus(Qt::OtherFocusReason);
    }

    // A control of a held window that its window turns on meanwhile.
    void enabledMeanwhile(QWidget *w)
    {
        if (!w->isEnabled() || w->isWindow() || qobject_cast<QMenuBar *>(w) || qobject_cast<QMenu *>(w))
            return;
        Held *h = find(w->window());
        if (!h || liveWithin(w) || holdsLive(w))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, win = h->window, p = QPointer<QWidget>(w)] {
                Held *now = win ? find(win) : nullptr;
                if (!now || !p || !p->isEnabled() || p->testAttribute(Qt::WA_ForceDisabled))
                    return;
                // The highest control above it that holds nothing live.
                QWidget *top = p;
                while (top->parentWidget() && top->parentWidget() != win && !top->parentWidget()->isWindow()
                       && !holdsLive(top->parentWidget()) && !vesk::isLive(top->parentWidget()))
                    top = top->parentWidget();
                disable(*now, top->isEnabled() ? top : p.data());
            },
            Qt::QueuedConnection);
    }

    static bool refusedInput(QEvent::Type t)
    {
        switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::Shortcut:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            return true;
        default:
            return false;
        }
    }

    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (held.empty())
            return false;
        if (e->type() == QEvent::EnabledChange && o->isWidgetType()) {
            enabledMeanwhile(static_cast<QWidget *>(o));
            return false;
        }
        if (!refusedInput(e->type()))
            return false;
        // Menus lead only to actions, which are held themselves.
        if (qobject_cast<QMenu *>(o) || qobject_cast<QMenuBar *>(o))
            return false;
        QWidget *window = windowOf(o);
        if (!window || !find(window) || liveWithin(o))
            return false;
        // Escape closes the window, as its close box does.
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            if (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape)
                return false;
        }
        if (e->type() == QEvent::Shortcut && static_cast<QShortcutEvent *>(e)->key() == QKeySequence(Qt::Key_Escape))
            return false;
        e->ignore();
        return true;
    }
};

void install()
{
    vesk::setWindowHold([](QObject *owner) -> std::function<void()> {
        // Widgets only where there is a widget application.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return {};
        Hold *h = Hold::instance();
        return h ? h->begin(owner) : std::function<void()>();
    });
}
}

namespace vesk::ui {
void InstallWaitHold() { install(); }

bool windowHeld(const QWidget *window)
{
    Hold *h = QCoreApplication::instance() ? Hold::instance() : nullptr;
    return h && window && h->find(window);
}
}

Q_COREAPP_STARTUP_FUNCTION(install)
