// A device's set-up screen output (telnet commands, the escape subset, text)
// fed in pieces whose size the input's first byte chooses, through the
// terminal emulation and its screen buffer together, as a session does. The
// second byte, when odd, connects again (the emulation reset, the screen
// cleared, as a new connection does) after the piece its upper bits number,
// so that a sequence or a command cut off by the reconnection is read too.
#include "FuzzSupport.h"
#include "TerminalEmulation.h"
#include "TerminalScreen.h"

#include <bitset>

using vesk::remote::TerminalEmulation;
using vesk::remote::TerminalScreen;

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int piece = 1 + data[0];
    const bool reconnect = data[1] & 1;
    const int reconnectAfter = data[1] >> 1;
    const QByteArray in = vesk::fuzz::bytes(data + 2, size - 2);
    TerminalScreen screen;
    TerminalEmulation emu(screen);
    emu.SendAnswer = [](const QByteArray &) {};
    emu.Beep = [] {};
    // An unknown final byte is told once per connection.
    std::bitset<256> told;
    emu.UnknownSequence = [&](quint8 final) {
        VESK_FUZZ_CHECK(!told[final]);
        told[final] = true;
    };
    int pieces = 0;
    for (qsizetype at = 0; at < in.size(); at += piece) {
        emu.Process(in.mid(at, piece));
        if (reconnect && pieces++ == reconnectAfter) {
            emu.Reset();
            told.reset();
            screen.ClearScreen();
        }
        // Whatever the device sent, the cursor and the rows stay on the screen.
        VESK_FUZZ_CHECK(screen.LastRow >= 0 && screen.LastRow < TerminalScreen::BufferRows);
        VESK_FUZZ_CHECK(screen.CursorRow >= 0 && screen.CursorRow <= screen.LastRow);
        VESK_FUZZ_CHECK(screen.CursorCol >= 0 && screen.CursorCol < TerminalScreen::Columns);
    }
    return 0;
}
