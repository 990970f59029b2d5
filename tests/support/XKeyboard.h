#pragma once
// What another X client sees of the keyboard, and what it does to it, for
// the tests that check a session window's keys on a display of their own
// (link X11 and XTest). Include it after the Qt headers: Xlib defines names
// that they use.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vesk::test {
// Whether another X client could grab the keyboard now.
inline bool keyboardFree()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess)
        XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    return r == GrabSuccess;
}

// Presses (down) or lets go of the key of a keysym, as the keyboard would:
// a key held down repeats as the server's repeat rate says.
inline bool fakeKey(unsigned long keysym, bool down)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const KeyCode code = XKeysymToKeycode(d, KeySym(keysym));
    const bool ok = code != 0 && XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

// The server's clock, as it stamps events (milliseconds, wrapping at 32
// bits): a change of a property on a window of its own comes back stamped.
inline unsigned long serverTime()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    const unsigned char none = 0;
    XChangeProperty(d, w, XInternAtom(d, "VESK_TEST_CLOCK", False), XA_STRING, 8, PropModeAppend, &none, 0);
    XEvent e;
    XWindowEvent(d, w, PropertyChangeMask, &e);
    const unsigned long t = e.xproperty.time;
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return t;
}

// The server's key repeat: the delay before the first repeat and the
// interval between repeats, in milliseconds.
inline bool setKeyRepeat(unsigned delayMs, unsigned intervalMs)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XKeyboardControl on;
    on.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(d, KBAutoRepeatMode, &on);
    const bool ok = XkbSetAutoRepeatRate(d, XkbUseCoreKbd, delayMs, intervalMs);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

// The lights of the keyboard's locks: bit 0 Caps Lock, 1 Num Lock, 2 Scroll Lock.
inline unsigned lockLights()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return ~0u;
    unsigned state = 0;
    if (XkbGetIndicatorState(d, XkbUseCoreKbd, &state) != Success)
        state = ~0u;
    XCloseDisplay(d);
    return state & 7u;
}

// Sets the locks as the bits of lockLights say, without a key event.
inline bool setLockLights(unsigned bits)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool ok = true;
    const struct {
        KeySym keysym;
        unsigned bit;
    } locks[] = {{XK_Caps_Lock, 1u}, {XK_Num_Lock, 2u}};
    for (const auto &l : locks) {
        const unsigned mods = XkbKeysymToModifiers(d, l.keysym);
        ok = ok && mods && XkbLockModifiers(d, XkbUseCoreKbd, mods, (bits & l.bit) ? mods : 0);
    }
    ok = ok && XkbSetNamedIndicator(d, XInternAtom(d, "Scroll Lock", False), True, (bits & 4u) ? True : False, False,
                                    nullptr);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}
}
