#pragma once
// A window's pixels as another X client reads them from the server, for the
// tests that check what a window really shows on a display of their own
// (link X11). Include it after the Qt headers: Xlib defines names that they use.
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace vesk::test {
// One colour of a true-colour pixel as 0-255, whatever the display's depth
// (5-6-5 at 16 bits, 10 bits a colour at 30).
inline int channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const unsigned long max = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / max);
}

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
                    out.setPixel(x, y, qRgb(channel(p, im->red_mask), channel(p, im->green_mask),
                                            channel(p, im->blue_mask)));
                }
            XDestroyImage(im);
        }
    }
    XCloseDisplay(d);
    return out;
}

// What a box shows on the screen: how many of its pixels have its background
// colour and how many its text's (or near it: the edges are smoothed). A box
// left unpainted, or covered by another window, reads as something else.
struct BoxPixels {
    int background = 0;
    int ink = 0;
    bool painted = false; // mostly background, with some text on it
};
inline BoxPixels readBox(unsigned long window, QRgb background, QRgb ink)
{
    BoxPixels out;
    const QImage shot = windowPixels(window);
    background |= 0xFF000000u;
    ink |= 0xFF000000u;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y) | 0xFF000000u;
            // A display of fewer colours rounds the colour off.
            const bool isBackground = qAbs(qRed(p) - qRed(background)) <= 8
                && qAbs(qGreen(p) - qGreen(background)) <= 8 && qAbs(qBlue(p) - qBlue(background)) <= 8;
            out.background += isBackground;
            out.ink += qAbs(qGray(p) - qGray(ink)) < 48 && !isBackground;
        }
    out.painted = !shot.isNull() && out.background > shot.width() * shot.height() / 2 && out.ink > 20;
    return out;
}

// The window manager's stacking order of the managed windows, bottom first,
// as another client reads it from the root window; empty without one.
inline std::vector<unsigned long> stackingOrder()
{
    std::vector<unsigned long> out;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), 0, 4096,
                           False, XA_WINDOW, &type, &format, &count, &rest, &data)
            == Success
        && data && format == 32) {
        const auto *ids = reinterpret_cast<const unsigned long *>(data);
        out.assign(ids, ids + count);
    }
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return out;
}

// Whether the window manager stacks `upper` above `lower` (both managed).
inline bool stackedAbove(unsigned long upper, unsigned long lower)
{
    const std::vector<unsigned long> order = stackingOrder();
    const auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
}
}
