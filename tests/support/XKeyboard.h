#pragma once
// What another X client sees of the keyboard, for the tests that check a
// session window's grab on a display of their own (link X11).
#include <X11/Xlib.h>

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
}
