#include "WorkstationInput.h"
#include "InputFocus.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
Q_LOGGING_CATEGORY(lcInput, "vesk.remote.input")

WorkstationInput *g_installed = nullptr;

Display *x11Display()
{
    if (Display *d = vesk::remote::QtDisplay())
        return d;
    static bool logged = false;
    if (!logged) {
        logged = true;
        qCInfo(lcInput) << "lock keys do not follow the device on the" << QGuiApplication::platformName()
                        << "platform";
    }
    return nullptr;
}

// The indicator bits of the core keyboard: Caps Lock 0, Num Lock 1, Scroll Lock 2.
int indicatorBit(WorkstationInput::Lock lock)
{
    return lock == WorkstationInput::CapsLock ? 0 : lock == WorkstationInput::NumLock ? 1 : 2;
}

KeySym keysymOf(WorkstationInput::Lock lock)
{
    return lock == WorkstationInput::CapsLock ? XK_Caps_Lock
           : lock == WorkstationInput::NumLock ? XK_Num_Lock
                                               : XK_Scroll_Lock;
}
} // namespace

bool WorkstationInput::IsLockOn(Lock lock)
{
    Display *d = x11Display();
    if (!d)
        return false;
    unsigned int state = 0;
    if (XkbGetIndicatorState(d, XkbUseCoreKbd, &state) != Success)
        return false;
    return state & (1u << indicatorBit(lock));
}

void WorkstationInput::ToggleLock(Lock lock)
{
    Display *d = x11Display();
    if (!d)
        return;
    const KeyCode code = XKeysymToKeycode(d, keysymOf(lock));
    if (code == 0)
        return;
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
}

void WorkstationInput::MovePointer(const QPoint &global)
{
    QCursor::setPos(global);
}

WorkstationInput &WorkstationInput::instance()
{
    static WorkstationInput platform;
    return g_installed ? *g_installed : platform;
}

void WorkstationInput::setInstance(WorkstationInput *input)
{
    g_installed = input;
}
