#pragma once
// A key of the workstation's keyboard as a PC keyboard reports it: its
// scan code in set 1, whether it is one of the extended (E0) keys, and for the
// few keys whose handling depends on it, the virtual-key number of the PC
// keyboard layer (Pause 0x13, Print Screen 0x2C, Num Lock 0x90, right Shift
// 0xA1; 0 for every other key).
//
// Key events of the window system carry a native scan code; under X11 (and
// the other Linux platforms) it is the X key code, the kernel's input event
// code plus 8.
#include <QtGlobal>

namespace PcKeyboard {

constexpr quint8 VkPause = 0x13, VkPrintScreen = 0x2C, VkNumLock = 0x90, VkRightShift = 0xA1;

struct Key {
    quint8 scan = 0; // 0: no key of the PC keyboard
    bool extended = false;
    quint8 vk = 0;
};

// The key of a kernel input event code (KEY_ESC = 1 ...); scan 0 when the
// code has no PC keyboard key.
Key FromEvdev(quint32 code);

// The key of a native scan code as Qt's key events give it (X key code).
Key FromNativeScanCode(quint32 native);

// The X key code of a kernel input event code, and back.
constexpr quint32 EvdevToNative(quint32 code) { return code + 8; }

} // namespace PcKeyboard
