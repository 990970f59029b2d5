/*
 * Turns workstation key events into the byte sequences for the device. KeyboardHookProc looks a
 * key up in ScanCodeTable, adds the prefixes and records Ctrl, Alt and Delete in the caller's
 * HeldKeys, so the same object must be passed from one event to the next. Without the focus that
 * record is still kept, but the bytes are dropped. SetupKeys and CtrlAltDelKeys return fixed
 * sequences and touch no state.
 */
#include "mSpyScreen.h"

namespace mSpyScreen {

const ScanTable &ScanCodeTable()
{
    static const ScanTable table = [] {
        ScanTable t{};
        static const quint8 set2[0x59] = {
            0x00, 0x76, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46, 0x45, 0x4E, 0x55, 0x66, 0x0D, // 00-0F
            0x15, 0x1D, 0x24, 0x2D, 0x2C, 0x35, 0x3C, 0x43, 0x44, 0x4D, 0x54, 0x5B, 0x5A, 0x14, 0x1C, 0x1B, // 10-1F
            0x23, 0x2B, 0x34, 0x33, 0x3B, 0x42, 0x4B, 0x4C, 0x52, 0x0E, 0x12, 0x5D, 0x1A, 0x22, 0x21, 0x2A, // 20-2F
            0x32, 0x31, 0x3A, 0x41, 0x49, 0x4A, 0x59, 0x7C, 0x11, 0x29, 0x58, 0x05, 0x06, 0x04, 0x0C, 0x03, // 30-3F
            0x0B, 0x83, 0x0A, 0x01, 0x09, 0x77, 0x7E, 0x6C, 0x75, 0x7D, 0x7B, 0x6B, 0x73, 0x74, 0x79, 0x69, // 40-4F
            0x72, 0x7A, 0x70, 0x71, 0x00, 0x00, 0x61, 0x78, 0x07,                                           // 50-58
        };
        for (int i = 0; i < 0x59; ++i)
            t[i] = set2[i];
        t[0xC5] = 0x77;
        return t;
    }();
    return table;
}

HookResult KeyboardHookProc(const PcKeyboard::Key &key, bool release, bool viewerHasFocus, HeldKeys &held)
{
    HookResult r;
    if (key.scan == 0)
        return r;
    QByteArray &s = r.codes;
    if (key.extended && key.vk != PcKeyboard::VkNumLock && key.vk != PcKeyboard::VkRightShift)
        s.append(char(0xE0));
    // The order of the bytes is fixed: E0, then F0 for a release, then the code. Releasing an
    // extended key with scan 0x1D gives E0 F0 14.
    const quint8 t = ScanCodeTable()[key.scan];
    if (release)
        s.append(char(0xF0));
    if (t == 0x14) {
        held.LeftCtrlDown = !release && !key.extended;
        held.RightCtrlDown = !release && key.extended;
    } else if (t == 0x11) {
        held.AltDown = !release;
    } else if (t == 0x71) {
        held.DeleteDown = !release;
    }
    s.append(char(t));
    // Replaces the bytes built above. The press sequence already holds its own F0 break codes, so
    // the release sends nothing.
    if (key.vk == PcKeyboard::VkPause)
        s = release ? QByteArray() : QByteArray("\xE1\x14\x77\xE1\xF0\x14\xF0\x77", 8);
    if (key.vk == PcKeyboard::VkPrintScreen)
        s = release ? QByteArray("\xE0\xF0\x7C", 3) : QByteArray("\xE0\x12\xE0\x7C", 4);
    if (viewerHasFocus) {
        r.swallow = t == 0x76 || t == 0x0C || t == 0x0D || t == 0x14 || t == 0x11;
        if ((held.LeftCtrlDown || held.RightCtrlDown) && held.AltDown && held.DeleteDown) {
            // Release the device's modifiers instead of passing Ctrl+Alt+Del on.
            s = QByteArray("\xF0\x11", 2);
            if (held.LeftCtrlDown)
                s.append("\xF0\x14", 2);
            if (held.RightCtrlDown)
                s.append("\xE0\xF0\x14", 3);
            s.append("\xE0\xF0\x71\xF0\x71", 5);
            // Forgetting the held keys keeps the next event, such as a repeated Delete, from
            // triggering the releases again.
            held = HeldKeys{};
        }
    } else {
        s.clear();
    }
    return r;
}

QByteArray SetupKeys()
{
    return QByteArray("\x11\x14\x76\xF0\x11\xF0\x14\xF0\x76", 9);
}

QByteArray CtrlAltDelKeys()
{
    return QByteArray("\x11\x14\x71\xF0\x11\xF0\x14\xF0\x71", 9);
}

} // namespace mSpyScreen
