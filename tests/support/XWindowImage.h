#pragma once
// A window's pixels as another X client reads them from the server, for the
// tests that check what a window really shows on a display of their own
// (link X11). Include it after the Qt headers: Xlib defines names that they use.
#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::test {
// The window's area of the screen (its client area, without the window
// manager's frame), read through a connection of its own; a null image when
// the window cannot be read.
inline QImage windowPixels(unsigned long window)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return {};
    QImage out;
    XWindowAttributes a;
    if (XGetWindowAttributes(d, Window(window), &a) && a.map_state == IsViewable && a.width > 0 && a.height > 0) {
        if (XImage *im = XGetImage(d, Window(window), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
            out = QImage(a.width, a.height, QImage::Format_RGB32);
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    const unsigned long p = XGetPixel(im, x, y);
                    out.setPixel(x, y, qRgb(int((p & im->red_mask) >> 16), int((p & im->green_mask) >> 8),
                                            int(p & im->blue_mask)));
                }
            XDestroyImage(im);
        }
    }
    XCloseDisplay(d);
    return out;
}
}
