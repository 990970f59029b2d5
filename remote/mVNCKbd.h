#pragma once
// Keys of a VNC session: the two keysym tables indexed by the workstation's
// virtual-key codes (normal and extended keys), the translation of Qt key
// events to those codes, the key handling that withholds the keys the desktop
// would act on, the exit hotkey, and the key combinations of the window menu.
#include <QChar>
#include <QList>
#include <QPair>
#include <QtGlobal>
#include <optional>

namespace mVNCKbd {

using KeyEvents = QList<QPair<bool, quint32>>; // down flag, keysym

// Keysym of a virtual key; 0 when the key has no entry.
qint32 Keysym(int vk, bool extended);

constexpr int VkLeftCtrl = 162;
constexpr int VkLeftAlt = 164;
constexpr int VkDelete = 46;

// A key of the keyboard as the tables know it.
struct VirtualKey {
    int vk = 0;
    bool extended = false;
};

// Native scan codes (X11 key codes) that tell the right-hand modifiers apart.
constexpr quint32 ScanRightShift = 62;
constexpr quint32 ScanRightCtrl = 105;
constexpr quint32 ScanRightAlt = 108;

// The virtual key of a Qt key event; vk 0 for a key without one (letters,
// digits, punctuation and the main Enter key go the character way).
VirtualKey FromQtKey(int qtKey, bool keypad, quint32 nativeScanCode);

// The held-key state of the key handling.
struct HookState {
    bool ctrlDown = false;
    bool altDown = false;
    bool delDown = false;
};

struct HookResult {
    bool handled = false;  // the key was translated; its character is not sent
    bool withhold = false; // the desktop must not see it (Tab, Esc, F4, left Ctrl, left Alt)
    bool exitHotkey = false;
    KeyEvents send;
};

// One key event. exitModifier 0 none, 1 Ctrl, 2 Alt, 3 both; exitKey n is F1 + n.
HookResult KeyboardHook(HookState &state, const VirtualKey &key, bool down, int exitModifier, int exitKey);

// The keysym a typed character is sent as; none for control characters other
// than Return and Tab. Characters that are not Latin-1 go as Unicode keysyms,
// the euro sign as its own.
std::optional<quint32> CharKeysym(QChar c);

// Window menu items and the six key events each sends.
constexpr int MenuReboot = 2003;
constexpr int MenuSetup = 3004;
constexpr int MenuInfo = 4005;
KeyEvents SystemMenuKeys(int id);

}
