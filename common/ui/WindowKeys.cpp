/*
 * Handles Enter and Escape through two kinds of event filter. The one on the application sees a
 * window's Show event and lets installOnWindow decide whether the window qualifies; that adds a
 * WindowKeys child, which filters the key presses reaching the window itself. keepOwnKeys
 * therefore has to be called before the window is first shown.
 */
#include "WindowKeys.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

namespace vesk::ui {
namespace {
const char *const kOwnKeys = "veskKeepsOwnKeys";

// The button marked default among the window's own (not a hosted window's).
QPushButton *markedDefault(QWidget *window)
{
    for (QPushButton *b : window->findChildren<QPushButton *>())
        if (b->isDefault() && b->window() == window)
            return b;
    return nullptr;
}
}

namespace {
class WindowKeysFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType() && static_cast<QWidget *>(o)->isWindow())
            WindowKeys::installOnWindow(static_cast<QWidget *>(o));
        return false;
    }
};
}

void InstallWindowKeys()
{
    static WindowKeysFilter *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new WindowKeysFilter(qApp);
    qApp->installEventFilter(filter);
}

void WindowKeys::keepOwnKeys(QWidget *window) { window->setProperty(kOwnKeys, true); }

WindowKeys *WindowKeys::installOnWindow(QWidget *window)
{
    // A window shown again, or already served by install, has a WindowKeys child; a second filter
    // would run first and bypass the default button given to the earlier one.
    if (!window->isWindow() || qobject_cast<QDialog *>(window) || qobject_cast<QMainWindow *>(window)
        || qobject_cast<QMenu *>(window) || window->property(kOwnKeys).toBool()
        || window->findChild<WindowKeys *>(QString(), Qt::FindDirectChildrenOnly))
        return nullptr;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool)
        return nullptr;
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags.testFlag(Qt::CustomizeWindowHint) && !flags.testFlag(Qt::WindowCloseButtonHint))
        return nullptr; // no close box: nothing for Escape to do
    // With no button given, Enter looks up the marked default at each press, so a later change of
    // default counts.
    return new WindowKeys(window, nullptr);
}

WindowKeys *WindowKeys::install(QWidget *window, QPushButton *defaultButton)
{
    return new WindowKeys(window, defaultButton);
}

WindowKeys::WindowKeys(QWidget *window, QPushButton *defaultButton)
    : QObject(window), m_window(window), m_default(defaultButton)
{
    // Keys the focused control leaves unhandled come up to the window.
    window->installEventFilter(this);
}

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Enter on the number pad carries KeypadModifier, which would otherwise fail the test for no
    // modifiers.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier)
        return false;
    if (key->key() == Qt::Key_Escape) {
        m_window->close();
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // A focused push button of this window wins; a default that was deleted reads as null here and
    // falls back to the marked one.
    QPushButton *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
    if (!button || button->window() != m_window)
        button = m_default ? m_default.data() : markedDefault(m_window);
    if (button && button->isVisible() && button->isEnabled())
        button->click();
    // Enter is consumed even when there was no button to click.
    return true;
}

}
