#pragma once
// Keeps a remote session's keyboard capture to the time its program is the
// active application: when the program stops being active the capture of the
// open session kind is removed and ViewerHasFocus cleared; when it becomes
// active again the capture is installed and the flag set. Keys typed into
// other programs thus never reach a device. Moving between the program's own
// windows is no activation change.
#include <QPointer>
#include <functional>

class QWidget;

// -1 while a session window's program is the active application, else 0;
// read by the key capture and the mouse sending of the session windows.
extern short ViewerHasFocus;
// Which session kind's capture the watch manages: 0 none, 1 VNC, 2 text-mode
// remote control. Set by a session window when it opens, back to 0 by its end.
extern short ViewerKind;

namespace mFocus {

enum : short { KindNone = 0, KindVnc = 1, KindRemoteControl = 2 };

// What the watch installs and removes for a session kind. install returns
// false when the capture could not be set up (the watch logs it).
struct Hooks {
    short kind = KindNone;
    std::function<bool()> install;
    std::function<void()> remove;
};

// Starts watching window (one at a time; a new call replaces the previous
// one): sets ViewerHasFocus to -1 and, on each change of the application's
// activation, runs hooks when ViewerKind equals hooks.kind, then sets or
// clears the flag.
void WatchActivation(QWidget *window, Hooks hooks);

// Stops watching window and forgets its hooks; does nothing when window is
// not the watched one (so a second call does nothing).
void RestoreWindowProc(QWidget *window);

// The watched window, or null.
QWidget *WatchedWindow();

// One change of the application's activation, as the window system reports
// it (also called by tests).
void ActivationChanged(bool active);

} // namespace mFocus
