#include "WindowKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace vesk::ui {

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
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier)
        return false;
    if (key->key() == Qt::Key_Escape) {
        m_window->close();
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    QPushButton *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
    if (!button || button->window() != m_window)
        button = m_default;
    if (button && button->isVisible() && button->isEnabled())
        button->click();
    return true;
}

}
