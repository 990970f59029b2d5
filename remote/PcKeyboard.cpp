#include "PcKeyboard.h"

namespace PcKeyboard {

Key FromEvdev(quint32 code)
{
    Key k;
    // Codes 1 to 88 are the set-1 scan codes of the main block, the keypad
    // and F1 to F12.
    if (code >= 1 && code <= 88) {
        k.scan = quint8(code);
        if (code == 69) { // Num Lock is reported as an extended key
            k.extended = true;
            k.vk = VkNumLock;
        } else if (code == 54) {
            k.vk = VkRightShift;
        }
        return k;
    }
    auto ext = [&](quint8 scan, quint8 vk = 0) {
        k.scan = scan;
        k.extended = true;
        k.vk = vk;
        return k;
    };
    switch (code) {
    case 96: return ext(0x1C);                 // keypad Enter
    case 97: return ext(0x1D);                 // right Ctrl
    case 98: return ext(0x35);                 // keypad /
    case 99: return ext(0x37, VkPrintScreen);  // Print Screen
    case 100: return ext(0x38);                // right Alt
    case 102: return ext(0x47);                // Home
    case 103: return ext(0x48);                // Up
    case 104: return ext(0x49);                // Page Up
    case 105: return ext(0x4B);                // Left
    case 106: return ext(0x4D);                // Right
    case 107: return ext(0x4F);                // End
    case 108: return ext(0x50);                // Down
    case 109: return ext(0x51);                // Page Down
    case 110: return ext(0x52);                // Insert
    case 111: return ext(0x53);                // Delete
    case 119:                                   // Pause: not an extended key
        k.scan = 0x45;
        k.vk = VkPause;
        return k;
    case 125: return ext(0x5B);                // left logo key
    case 126: return ext(0x5C);                // right logo key
    case 127: return ext(0x5D);                // menu key
    default: return k;
    }
}

Key FromNativeScanCode(quint32 native)
{
    if (native < 9)
        return {};
    return FromEvdev(native - 8);
}

} // namespace PcKeyboard
