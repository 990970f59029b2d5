// The text-mode remote-control stream from a device: the greeting and the
// screen commands, fed in pieces whose size the input's first byte chooses,
// through the parser and the screen model together, as a session does. When
// the second byte is odd, the console answers the device's encryption
// question ("c") with that byte as the session key and decrypts every later
// piece before parsing it, as a session with encryption on does.
#include "FuzzSupport.h"
#include "RemoteControlProtocol.h"
#include "RemoteControlScreen.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int piece = 1 + data[0];
    const bool encrypt = data[1] & 1;
    const quint8 key = data[1]; // odd, so never 0, as a session key never is
    const QByteArray in = vesk::fuzz::bytes(data + 2, size - 2);
    // One screen for the whole run, reset per input as a new session resets it.
    static RemoteControlScreen screen;
    screen.Reset();
    RemoteControl::Parser parser;
    RemoteControl::Cipher cipher;
    bool failed = false;
    RemoteControl::Parser::Events events;
    events.protocolError = [&](const QString &) { failed = true; };
    events.greetingFailed = [&] { failed = true; };
    events.command = [&](const RemoteControl::Command &c) {
        // What a session does with the screen for each command.
        if (c.letter != 'E')
            screen.ScreenHidden = false;
        switch (c.letter) {
        case 'c':
            // The answer takes effect from the next read on.
            if (encrypt)
                cipher.Start(key, RemoteControl::DefaultCipherStart);
            else
                cipher.Off();
            return;
        case 'E': screen.EnableRemoteControl(); break;
        case 'a': case 'b': case 'N': screen.HideBehindNotice(); break;
        default: {
            QString status;
            if (screen.Apply(c, &status) && c.letter == 'S')
                parser.setScreen(screen.Columns, screen.Rows);
            break;
        }
        }
        // Whatever the device sent, the screen stays within its limits.
        VESK_FUZZ_CHECK(screen.Columns >= 1 && screen.Columns <= RemoteControl::MaxColumns);
        VESK_FUZZ_CHECK(screen.Rows >= 1 && screen.Rows <= RemoteControl::MaxRows);
        VESK_FUZZ_CHECK(screen.CursorColumn >= 0 && screen.CursorColumn < screen.Columns);
        VESK_FUZZ_CHECK(screen.CursorRow >= 0 && screen.CursorRow < screen.Rows);
    };
    parser.setEvents(events);
    for (qsizetype at = 0; at < in.size() && !failed; at += piece) {
        QByteArray block = in.mid(at, piece);
        cipher.Decrypt(block);
        parser.Feed(block);
        // The window paints the picture at most once per read.
        const QImage &picture = screen.image();
        VESK_FUZZ_CHECK(picture.width() == screen.Columns * screen.CellWidth
                        && picture.height() == screen.Rows * screen.CellHeight);
    }
    return 0;
}
