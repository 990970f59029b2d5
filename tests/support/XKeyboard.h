#pragma once
// What another X client sees of the keyboard, and what it does to it, for
// the tests that check a session window's keys on a display of their own
// (link X11 and XTest). Include it after the Qt headers: Xlib defines names
// that they use.
#include <X11/XKBlib.h>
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
}
