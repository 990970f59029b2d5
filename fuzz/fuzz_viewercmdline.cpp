// The viewer's command line and what its connection window makes of the host
// and port it gives: words are separated by NUL bytes, as in argv.
#include "CommandLine.h"
#include "FuzzSupport.h"
#include "SessionAddress.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList words;
    for (const QByteArray &w : vesk::fuzz::bytes(data, size).split('\0'))
        words << QString::fromLocal8Bit(w);
    using namespace ovviewer;
    if (!ParseCommandLine(words))
        return 0;
    const short kind = Options.CommandLineSessionKind;
    VESK_FUZZ_CHECK(kind == KindTelnet || kind == KindRemoteControl || kind == KindVnc);

    const auto host = vesk::remote::SessionHost(Options.CommandLineHost);
    if (host) {
        // What reaches a socket, a ping or an outside program is a plain host text.
        VESK_FUZZ_CHECK(vesk::remote::IsHostText(*host));
        VESK_FUZZ_CHECK(!host->startsWith(QLatin1Char('-')) && !host->contains(QLatin1Char(' ')));
    }
    const auto port = vesk::remote::ParsePort(Options.CommandLinePort);
    if (port)
        VESK_FUZZ_CHECK(*port >= 1);
    const auto command = vesk::remote::BuildOutsideTelnet(QStringLiteral("telnet"), QStringLiteral("%host% %port%"),
                                                           Options.CommandLineHost, Options.CommandLinePort);
    if (command) {
        VESK_FUZZ_CHECK(host && port);
        VESK_FUZZ_CHECK(command->arguments.size() == 2);
        VESK_FUZZ_CHECK(vesk::remote::ParsePort(command->arguments.at(1)) == port);
    }
    return 0;
}
