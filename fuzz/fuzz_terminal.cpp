// A device's set-up screen output (telnet commands, the escape subset, text)
// fed in pieces whose size the input's first byte chooses, through the
// terminal emulation and its screen buffer together, as a session does.
#include "FuzzSupport.h"
#include "TerminalEmulation.h"
#include "TerminalScreen.h"

using vesk::remote::TerminalEmulation;
using vesk::remote::TerminalScreen;

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int piece = 1 + data[0];
    const QByteArray in = vesk::fuzz::bytes(data + 1, size - 1);
    TerminalScreen screen;
    TerminalEmulation emu(screen);
    emu.SendAnswer = [](const QByteArray &) {};
    emu.Beep = [] {};
    emu.UnknownSequence = [](quint8) {};
    for (qsizetype at = 0; at < in.size(); at += piece) {
        emu.Process(in.mid(at, piece));
        // Whatever the device sent, the cursor and the rows stay on the screen.
        VESK_FUZZ_CHECK(screen.LastRow >= 0 && screen.LastRow < TerminalScreen::BufferRows);
        VESK_FUZZ_CHECK(screen.CursorRow >= 0 && screen.CursorRow <= screen.LastRow);
        VESK_FUZZ_CHECK(screen.CursorCol >= 0 && screen.CursorCol < TerminalScreen::Columns);
    }
    return 0;
}
