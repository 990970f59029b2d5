#pragma once
// The workstation's lock keys and mouse pointer, which a remote session makes
// follow the device. Under X11 the lock keys are read from the keyboard's
// indicators and toggled in the keyboard's state, with no key event that a
// window could take for the user's; on another platform the lock keys are
// left alone (one log line says so).
#include <QPoint>

class WorkstationInput {
public:
    enum Lock { CapsLock, NumLock, ScrollLock };
    virtual ~WorkstationInput() = default;
    virtual bool IsLockOn(Lock lock);
    virtual void ToggleLock(Lock lock);
    virtual void MovePointer(const QPoint &global);

    // The one the session windows use unless a test installs another.
    static WorkstationInput &instance();
    static void setInstance(WorkstationInput *input); // not owned; nullptr: the platform's
};
