/*
 * Asks the X server once per process for detectable auto-repeat on the toolkit's display
 * connection and hands later callers the remembered answer.
 */
#include "KeyRepeat.h"
#include "InputFocus.h"

#include <QLoggingCategory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vesk::remote {
namespace {
Q_LOGGING_CATEGORY(lcRepeat, "vesk.remote.keyrepeat")
}

bool UseDetectableAutoRepeat()
{
    // The setting lasts as long as the connection: asked once.
    static const bool on = [] {
        Display *d = QtDisplay();
        // A first call made without a display is remembered as false too.
        if (!d)
            return false;
        Bool supported = False;
        const bool set = XkbSetDetectableAutoRepeat(d, True, &supported) && supported;
        if (!set)
            qCInfo(lcRepeat) << "the X server sends a release before every repeat of a held key";
        return set;
    }();
    return on;
}
}
