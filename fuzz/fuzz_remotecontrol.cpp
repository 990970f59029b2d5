// The text-mode remote-control stream from a device: the greeting and the
// screen commands, fed in pieces whose size the input's first byte chooses,
// through the parser and the screen model together, as a session does.
#include "FuzzSupport.h"
#include "RemoteControlProtocol.h"
#include "RemoteControlScreen.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int piece = 1 + data[0];
    const QByteArray in = vesk::fuzz::bytes(data + 1, size - 1);
    // One screen for the whole run, reset per input as a new session resets it.
    static RemoteControlScreen screen;
    screen.Reset();
    RemoteControl::Parser parser;
    bool failed = false;
    RemoteControl::Parser::Events events;
    events.protocolError = [&](const QString &) { failed = true; };
    events.greetingFailed = [&] { failed = true; };
    events.command = [&](const RemoteControl::Command &c) {
        QString status;
        screen.Apply(c, &status);
        parser.setScreen(screen.Columns, screen.Rows);
        // Whatever the device sent, the screen stays within its limits.
        VESK_FUZZ_CHECK(screen.Columns >= 1 && screen.Columns <= RemoteControl::MaxColumns);
        VESK_FUZZ_CHECK(screen.Rows >= 1 && screen.Rows <= RemoteControl::MaxRows);
        VESK_FUZZ_CHECK(screen.CursorColumn >= 0 && screen.CursorRow >= 0);
    };
    parser.setEvents(events);
    for (qsizetype at = 0; at < in.size() && !failed; at += piece)
        parser.Feed(in.mid(at, piece));
    return 0;
}
