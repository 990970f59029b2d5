/*
 * Translates keys for a VNC session in two steps: FromQtKey turns a Qt key into a virtual key, and
 * Keysym looks that up in the normal or the extended table. KeyboardHook takes the virtual key,
 * updates the caller's HookState and returns the events to send along with what to do with the
 * key. Keys without a table entry come back unhandled, and CharKeysym supplies keysyms for typed
 * characters instead. SystemMenuKeys builds its combinations from the same tables and leaves
 * HookState alone.
 */
#include "mVNCKbd.h"

#include <Qt>
#include <array>

namespace mVNCKbd {

namespace {
// Entries not set here stay 0, which Keysym's callers read as "no keysym". One code can mean
// different keys in the two tables: 46 is KP_Delete in normal and Delete in extended.
struct Tables {
    std::array<qint32, 256> normal{};
    std::array<qint32, 256> extended{};
    Tables()
    {
        auto &n = normal;
        n[8] = 0xFF08;   // BackSpace
        n[9] = 0xFF09;   // Tab
        n[12] = 0xFF9D;  // KP_Begin
        n[27] = 0xFF1B;  // Escape
        n[33] = 0xFF9A;  // KP_Prior
        n[34] = 0xFF9B;  // KP_Next
        n[35] = 0xFF9C;  // KP_End
        n[36] = 0xFF95;  // KP_Home
        n[37] = 0xFF96;  // KP_Left
        n[38] = 0xFF97;  // KP_Up
        n[39] = 0xFF98;  // KP_Right
        n[40] = 0xFF99;  // KP_Down
        n[45] = 0xFF9E;  // KP_Insert
        n[46] = 0xFF9F;  // KP_Delete
        for (int i = 0; i < 10; ++i)
            n[96 + i] = 0xFFB0 + i; // KP_0..KP_9
        n[106] = 0xFFAA; // KP_Multiply
        n[107] = 0xFFAB; // KP_Add
        n[109] = 0xFFAD; // KP_Subtract
        n[110] = 0xFFAE; // KP_Decimal
        for (int i = 0; i < 12; ++i)
            n[112 + i] = 0xFFBE + i; // F1..F12
        n[160] = 0xFFE1; // Shift_L
        n[162] = 0xFFE3; // Control_L
        n[164] = 0xFFE9; // Alt_L
        auto &e = extended;
        e[13] = 0xFF8D;  // KP_Enter
        e[33] = 0xFF55;  // Prior
        e[34] = 0xFF56;  // Next
        e[35] = 0xFF57;  // End
        e[36] = 0xFF50;  // Home
        e[37] = 0xFF51;  // Left
        e[38] = 0xFF52;  // Up
        e[39] = 0xFF53;  // Right
        e[40] = 0xFF54;  // Down
        e[45] = 0xFF63;  // Insert
        e[46] = 0xFFFF;  // Delete
        e[111] = 0xFFAF; // KP_Divide
        e[144] = 0xFF7F; // Num_Lock
        e[161] = 0xFFE2; // Shift_R
        e[163] = 0xFFE4; // Control_R
        e[165] = 0xFE03; // ISO_Level3_Shift
    }
};
const Tables &tables()
{
    static const Tables t;
    return t;
}
}

qint32 Keysym(int vk, bool extended)
{
    // The tables have 256 entries, so the range check must come before the index.
    if (vk < 0 || vk > 255)
        return 0;
    return extended ? tables().extended[size_t(vk)] : tables().normal[size_t(vk)];
}

VirtualKey FromQtKey(int k, bool keypad, quint32 scan)
{
    // F3, for example, becomes 114, which the normal table maps to 0xFFC0.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12)
        return {112 + (k - Qt::Key_F1), false};
    switch (k) {
    case Qt::Key_Backspace: return {8, false};
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return {9, false};
    case Qt::Key_Escape: return {27, false};
    case Qt::Key_Shift: return scan == ScanRightShift ? VirtualKey{161, false} : VirtualKey{160, false};
    // Qt reports both Ctrl keys as the same key, so only the native scan code separates them. The
    // right one becomes 163 and does not count as held Ctrl in KeyboardHook, which tracks 162.
    case Qt::Key_Control: return scan == ScanRightCtrl ? VirtualKey{163, true} : VirtualKey{VkLeftCtrl, false};
    case Qt::Key_Alt: return scan == ScanRightAlt ? VirtualKey{165, true} : VirtualKey{VkLeftAlt, false};
    case Qt::Key_AltGr: return {165, true};
    case Qt::Key_NumLock: return {144, true};
    default: break;
    }
    // The navigation block: extended keys; the same keys on the keypad without
    // Num Lock: normal keys.
    const bool ext = !keypad;
    switch (k) {
    case Qt::Key_PageUp: return {33, ext};
    case Qt::Key_PageDown: return {34, ext};
    case Qt::Key_End: return {35, ext};
    case Qt::Key_Home: return {36, ext};
    case Qt::Key_Left: return {37, ext};
    case Qt::Key_Up: return {38, ext};
    case Qt::Key_Right: return {39, ext};
    case Qt::Key_Down: return {40, ext};
    case Qt::Key_Insert: return {45, ext};
    case Qt::Key_Delete: return {46, ext};
    case Qt::Key_Clear: return {12, false};
    default: break;
    }
    // From here on only keypad keys have a virtual key. The same digits and signs on the main
    // block return vk 0, so KeyboardHook leaves them unhandled.
    if (!keypad)
        return {};
    // Keypad 5 with Num Lock becomes 101, which maps to 0xFFB5.
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return {96 + (k - Qt::Key_0), false};
    switch (k) {
    case Qt::Key_Asterisk: return {106, false};
    case Qt::Key_Plus: return {107, false};
    case Qt::Key_Minus: return {109, false};
    // The keypad's decimal key may arrive as a period or a comma; both give the same virtual key.
    case Qt::Key_Period:
    case Qt::Key_Comma: return {110, false};
    case Qt::Key_Slash: return {111, true};
    case Qt::Key_Enter: return {13, true};
    default: return {};
    }
}

// Updates the held keys first, then tests the exit hotkey, then Ctrl+Alt+Del, and otherwise sends
// the key as it is. The state has to be current before the tests, since the event being handled
// may be the one that completes a combination.
HookResult KeyboardHook(HookState &st, const VirtualKey &key, bool down, int exitModifier, int exitKey)
{
    HookResult r;
    const qint32 keysym = Keysym(key.vk, key.extended);
    if (keysym == 0)
        return r;
    if (key.vk == VkLeftCtrl)
        st.ctrlDown = down && !key.extended;
    else if (key.vk == VkLeftAlt)
        st.altDown = down;
    else if (key.vk == VkDelete)
        st.delDown = down;
    r.handled = true;
    r.withhold = key.vk == 9 || key.vk == 27 || key.vk == 115 || key.vk == VkLeftCtrl || key.vk == VkLeftAlt;
    const quint32 ctrlSym = quint32(Keysym(VkLeftCtrl, false));
    const quint32 altSym = quint32(Keysym(VkLeftAlt, false));

    // exitKey counts from F1, so 3 means virtual key 115, which is F4.
    if (exitModifier != 0 && key.vk == 112 + exitKey) {
        const bool needCtrl = exitModifier == 1 || exitModifier == 3;
        const bool needAlt = exitModifier == 2 || exitModifier == 3;
        // A modifier that is not required does not prevent a match: with exitModifier 1, Ctrl+Alt
        // and the function key match too.
        if ((!needCtrl || st.ctrlDown) && (!needAlt || st.altDown)) {
            // The modifiers' presses were already sent, so they are released here; otherwise the
            // device would go on seeing them held. The function key itself is not sent.
            if (st.altDown)
                r.send << qMakePair(false, altSym);
            if (st.ctrlDown)
                r.send << qMakePair(false, ctrlSym);
            r.exitHotkey = true;
            return r;
        }
    }
    if (st.ctrlDown && st.altDown && st.delDown) {
        // Ctrl and Alt went out with their own events, so sending the completing key's press
        // finishes the combination on the device. The releases follow at once.
        r.send << qMakePair(true, quint32(keysym)) << qMakePair(false, ctrlSym) << qMakePair(false, altSym)
               << qMakePair(false, quint32(keysym));
        // With the state cleared, a repeated Delete goes out as a plain key and not as another
        // combination.
        st = HookState{};
        return r;
    }
    r.send << qMakePair(down, quint32(keysym));
    return r;
}

std::optional<quint32> CharKeysym(QChar c)
{
    const char16_t u = c.unicode();
    if (u == 13)
        return 0xFF0D;
    if (u == 9)
        return 0xFF09;
    // Return and Tab must be picked out before this test, which rejects the other control
    // characters.
    if (u < 32 || u == 0x7F)
        return std::nullopt;
    if (u == 0x20AC)
        return 0x20AC;
    // Latin-1 characters are their own keysyms; the C1 range holds none, so
    // everything else (the code page's 128-159 among it) goes as Unicode.
    if (u < 0x7F || (u >= 0xA0 && u <= 0xFF))
        return u;
    // U+0416 becomes 0x01000416.
    return 0x01000000u + u;
}

KeyEvents SystemMenuKeys(int id)
{
    quint32 third = 0;
    if (id == MenuReboot)
        third = quint32(Keysym(VkDelete, false));
    else if (id == MenuSetup)
        third = quint32(Keysym(27, false));
    else if (id == MenuInfo)
        third = 0x69;
    else
        return {};
    const quint32 ctrl = quint32(Keysym(VkLeftCtrl, false)), alt = quint32(Keysym(VkLeftAlt, false));
    // The three presses come before any release, so the keys are down together.
    return {{true, ctrl}, {true, alt}, {true, third}, {false, ctrl}, {false, alt}, {false, third}};
}

}
