#pragma once
// What a session window (set-up terminal, text-mode remote control, VNC) needs
// of the window that opened it: the console's remote access dialog, the set-up
// wizard, or the viewer's connection window. The session writes its progress
// and error lines into the opener's status box and calls AfterTelnet once,
// after it has released the keyboard, when it has ended.
#include <QString>

class QWidget;

namespace vesk::remote {

class SessionOpener {
public:
    virtual ~SessionOpener() = default;
    // The window the session window belongs to (its transient parent); may be null.
    virtual QWidget *OpenerWindow() const = 0;
    // One line in the opener's status box.
    virtual void AddStatusLine(const QString &line) = 0;
    // The session has ended; the opener enables itself again.
    virtual void AfterTelnet() = 0;
};

}
