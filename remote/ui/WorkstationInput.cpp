#include "WorkstationInput.h"
#include "InputFocus.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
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

const char *indicatorName(WorkstationInput::Lock lock)
{
    return lock == WorkstationInput::CapsLock  ? "Caps Lock"
           : lock == WorkstationInput::NumLock ? "Num Lock"
                                               : "Scroll Lock";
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
    // The lock is changed in the keyboard's state, not typed: a typed lock
    // key would reach the window holding the keyboard, the session's, and
    // go to the device as a key of the user's.
    if (const unsigned mods = XkbKeysymToModifiers(d, keysymOf(lock))) {
        XkbStateRec state;
        if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
            return;
        XkbLockModifiers(d, XkbUseCoreKbd, mods, (state.locked_mods & mods) ? 0 : mods);
    } else {
        // A lock that is no modifier (Scroll Lock, mostly) has its light alone.
        const Atom name = XInternAtom(d, indicatorName(lock), False);
        XkbSetNamedIndicator(d, name, True, IsLockOn(lock) ? False : True, False, nullptr);
    }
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
