/*
 * Asks the X server directly about the keyboard focus, through the connection that QtDisplay takes
 * from Qt. HoldsInputFocus queries the current state, while FocusInWatch filters native events to
 * report later changes; without an X connection the first answers true and the second installs no
 * filter.
 */
#include "InputFocus.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <X11/Xlib.h>

namespace vesk::remote {
Display *QtDisplay()
{
    auto *x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->display() : nullptr;
}

bool HoldsInputFocus(const QWidget *window)
{
    Display *d = QtDisplay();
    if (!window || !d)
        return true;
    const Window top = Window(window->window()->internalWinId());
    // internalWinId does not create a native window, so a window without one yet has no focus.
    if (!top)
        return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot)
        return true;
    // The focus may be on a native child of the window.
    for (Window w = focus; w != None;) {
        if (w == top)
            return true;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count))
            return false;
        // Xlib allocates the child list, and the caller has to free it even when only the parent
        // is wanted.
        if (children)
            XFree(children);
        // A parent equal to the root means the climb has passed the outermost window without
        // meeting ours.
        if (parent == root)
            return false;
        w = parent;
    }
    return false;
}

void ReleaseKeyboard(QWidget *window)
{
    window->releaseKeyboard();
    if (Display *d = QtDisplay())
        XFlush(d);
}

FocusInWatch::FocusInWatch(QWidget *window, std::function<void()> focused)
    : QObject(window), m_window(window), m_focused(std::move(focused))
{
    m_filtering = QtDisplay() && qApp;
    if (m_filtering)
        qApp->installNativeEventFilter(this);
}

FocusInWatch::~FocusInWatch()
{
    // The application object may already be gone by now.
    if (m_filtering && qApp)
        qApp->removeNativeEventFilter(this);
}

bool FocusInWatch::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
{
    if (type != "xcb_generic_event_t" || !m_window)
        return false;
    const auto *e = static_cast<const xcb_generic_event_t *>(message);
    // The mask removes the top bit, which marks events sent by another client.
    if ((e->response_type & 0x7F) != XCB_FOCUS_IN)
        return false;
    const auto *f = static_cast<const xcb_focus_in_event_t *>(message);
    const bool real = f->mode == XCB_NOTIFY_MODE_NORMAL || f->mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
    if (!real || f->detail == XCB_NOTIFY_DETAIL_POINTER || f->detail >= XCB_NOTIFY_DETAIL_POINTER_ROOT
        || f->event != xcb_window_t(m_window->window()->internalWinId()))
        return false;
    // After Qt has handled the event itself; dropped if the watch has gone.
    QMetaObject::invokeMethod(this, m_focused, Qt::QueuedConnection);
    // Returning false leaves the event to Qt, which needs it for its own focus handling.
    return false;
}
}
