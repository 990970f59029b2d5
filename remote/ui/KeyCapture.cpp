#include "KeyCapture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

KeyCapture::KeyCapture(QWidget *window, Handler handler)
    : QObject(window), m_window(window), m_handler(std::move(handler))
{
}

KeyCapture::~KeyCapture()
{
    Remove();
}

bool KeyCapture::Install()
{
    if (m_installed)
        return true;
    if (!m_window)
        return false;
    m_window->grabKeyboard();
    qApp->installEventFilter(this);
    m_installed = true;
    return QWidget::keyboardGrabber() == m_window;
}

void KeyCapture::Remove()
{
    if (!m_installed)
        return;
    m_installed = false;
    qApp->removeEventFilter(this);
    if (m_window && QWidget::keyboardGrabber() == m_window)
        m_window->releaseKeyboard();
}

QWidget *KeyCapture::GrabbingWidget()
{
    return QWidget::keyboardGrabber();
}

bool KeyCapture::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type == QEvent::WindowActivate && m_installed && watched == m_window) {
        // A window that was not yet on screen could not take the keyboard
        // from the window system: take it now.
        m_window->grabKeyboard();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    if (!m_installed || !m_window || watched != m_window)
        return false;
    auto *ke = static_cast<QKeyEvent *>(event);
    if (type == QEvent::ShortcutOverride) {
        // The key is the session's: no shortcut of the program takes it.
        ke->accept();
        return false;
    }
    Event e;
    e.qt = ke;
    e.key = PcKeyboard::FromNativeScanCode(ke->nativeScanCode());
    e.release = type == QEvent::KeyRelease;
    const bool swallow = m_handler ? m_handler(e) : false;
    if (swallow) {
        ke->accept();
        return true;
    }
    return false;
}
