#include "KeyCapture.h"
#include "InputFocus.h"
#include "KeyRepeat.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

namespace {
// A box, prompt or dialog of the program (not a menu, tooltip or popup, which
// come and go inside the window's own activation).
bool isOtherWindow(const QWidget *w, const QWidget *own)
{
    if (!w || !w->isWindow() || w == own)
        return false;
    const Qt::WindowType t = w->windowType();
    return t == Qt::Dialog || t == Qt::Window || t == Qt::Sheet;
}
}

KeyCapture::KeyCapture(QWidget *window, Handler handler)
    : QObject(window), m_window(window), m_handler(std::move(handler))
{
}

KeyCapture::~KeyCapture()
{
    // The window is going away: nothing more is handed to it.
    m_handler = {};
    Remove();
}

bool KeyCapture::otherWindowInFront() const
{
    const QWidget *own = m_window ? m_window->window() : nullptr;
    return isOtherWindow(QApplication::activeModalWidget(), own)
        || isOtherWindow(QApplication::activeWindow(), own);
}

bool KeyCapture::Install()
{
    if (m_installed)
        return true;
    if (!m_window)
        return false;
    // A held key reaches the handler as repeated presses and one release.
    vesk::remote::UseDetectableAutoRepeat();
    qApp->installEventFilter(this);
    m_installed = true;
    m_pressed.clear();
    m_focusIn = new vesk::remote::FocusInWatch(m_window, [this] { takeKeyboard(); });
    // Without the focus the keyboard is not taken yet, but it will be.
    return takeKeyboard() != Grab::Refused;
}

KeyCapture::Grab KeyCapture::takeKeyboard()
{
    if (!m_installed || !m_window)
        return Grab::Refused;
    // With a box or prompt in front, the keyboard is taken once the window
    // is active again. Nor is it taken from another program that has the
    // focus by now: the grab would send that program's keys to the device
    // (and, as the grab gives the window the focus, keep them there); the
    // window takes it when it gets the focus back.
    if (otherWindowInFront())
        return Grab::Refused;
    if (!vesk::remote::HoldsInputFocus(m_window))
        return Grab::AwaitsFocus;
    m_window->grabKeyboard();
    return QWidget::keyboardGrabber() == m_window ? Grab::Taken : Grab::Refused;
}

void KeyCapture::Remove()
{
    if (!m_installed)
        return;
    m_installed = false;
    releaseHeld();
    qApp->removeEventFilter(this);
    delete m_focusIn;
    release();
}

void KeyCapture::release()
{
    if (m_window && QWidget::keyboardGrabber() == m_window)
        vesk::remote::ReleaseKeyboard(m_window);
}

void KeyCapture::releaseHeld()
{
    // Taken out first: the handler may end the capture in turn.
    const QHash<quint64, Held> held = std::exchange(m_pressed, {});
    if (!m_handler)
        return;
    for (const Held &h : held) {
        QKeyEvent ke(QEvent::KeyRelease, h.key, h.modifiers, h.scanCode, h.virtualKey, h.nativeModifiers, h.text);
        Event e;
        e.qt = &ke;
        e.key = PcKeyboard::FromNativeScanCode(h.scanCode);
        e.release = true;
        m_handler(e);
    }
}

QWidget *KeyCapture::GrabbingWidget()
{
    return QWidget::keyboardGrabber();
}

bool KeyCapture::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (!m_installed || !m_window)
        return false;
    if (type == QEvent::Show && watched->isWidgetType()
        && isOtherWindow(static_cast<QWidget *>(watched), m_window->window())) {
        // A box, prompt or dialog is about to appear: what is typed into it
        // must reach it, not the device.
        releaseHeld();
        release();
        return false;
    }
    if (type == QEvent::WindowActivate && watched == m_window->window()) {
        // A window that was not yet on screen, or was behind a box, takes
        // the keyboard from the window system now.
        takeKeyboard();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    if (watched != m_window)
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
    // A key by its native code; one without (made by a program) by its Qt key.
    const quint64 code = ke->nativeScanCode() ? quint64(ke->nativeScanCode()) : (quint64(1) << 32 | quint32(ke->key()));
    if (!e.release) {
        m_pressed.insert(code, Held{ke->key(), ke->modifiers(), ke->nativeScanCode(), ke->nativeVirtualKey(),
                                    ke->nativeModifiers(), ke->text()});
    } else if (!ke->isAutoRepeat() && !m_pressed.remove(code)) {
        // The release of a key pressed elsewhere (the Enter that closed a
        // prompt): the device never saw its press.
        ke->accept();
        return true;
    }
    const bool swallow = m_handler ? m_handler(e) : false;
    if (swallow) {
        ke->accept();
        return true;
    }
    return false;
}
