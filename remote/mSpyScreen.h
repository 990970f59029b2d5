#pragma once
// The keyboard side of a text-mode remote-control session: every key event of
// the workstation becomes the PS/2 scan-code set 2 bytes that the device
// expects, with the held modifiers tracked so that Ctrl+Alt+Del typed at the
// workstation never reaches the device.
#include "PcKeyboard.h"
#include <QByteArray>
#include <array>

namespace mSpyScreen {

// Set-1 scan code to set-2 make code; 0 where the key has none.
using ScanTable = std::array<quint8, 256>;
const ScanTable &ScanCodeTable();

struct HeldKeys {
    bool LeftCtrlDown = false;
    bool RightCtrlDown = false;
    bool AltDown = false;
    bool DeleteDown = false;
};

struct HookResult {
    QByteArray codes;     // to send (only when the session window has the focus)
    bool swallow = false; // the workstation does not see the key
};

// One key event: press or release of key. viewerHasFocus: a session window's
// application is the active one (the codes are then sent, and Esc, F4, Tab,
// Ctrl and Alt are kept from the workstation).
HookResult KeyboardHookProc(const PcKeyboard::Key &key, bool release, bool viewerHasFocus, HeldKeys &held);

// The two buttons above the screen.
QByteArray SetupKeys();       // Alt, Ctrl and Esc pressed and released
QByteArray CtrlAltDelKeys();  // Alt, Ctrl and Delete pressed and released

} // namespace mSpyScreen
