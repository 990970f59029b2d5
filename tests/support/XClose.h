#pragma once
// The close box of a window, pressed through the window manager: it is
// asked (_NET_CLOSE_WINDOW) and sends the window its delete request, as a
// click on the title bar's close button does.
#include <QtGlobal>
#include <QWindow>

#include <X11/Xlib.h>

namespace vesk::test {
inline bool closeThroughWindowManager(WId window)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2; // from the user's side
    const bool sent = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return sent;
}
}

// Xlib's short macro names are not for the code that includes this.
#undef None
#undef Bool
#undef Status
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef Unsorted
#undef CursorShape
#undef Always
