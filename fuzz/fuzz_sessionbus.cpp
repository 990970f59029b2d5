// The start's reading of a session bus address and its judgement of the
// bus's answers: every socket it takes from an address fits a socket's
// name and is what its entry says, written again it reads back the same,
// and the answers are judged without reading past what was received.
#include "FuzzSupport.h"
#include "ProgramStart.h"

#include <sys/un.h>

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vesk::sessionbus;
    const QByteArray input = vesk::fuzz::bytes(data, size);
    for (const Endpoint &e : localEndpoints(input)) {
        VESK_FUZZ_CHECK(!e.path.isEmpty() && e.path.size() < qsizetype(sizeof(sockaddr_un::sun_path)));
        VESK_FUZZ_CHECK(input.contains(e.entry) && e.entry.startsWith("unix:"));
        const QList<Endpoint> again = localEndpoints(e.entry);
        VESK_FUZZ_CHECK(again.size() == 1 && again.first().path == e.path && again.first().abstract == e.abstract);
        if (!e.abstract) {
            const QList<Endpoint> written = localEndpoints(unixPathAddress(e.path));
            VESK_FUZZ_CHECK(written.size() == 1 && written.first().path == e.path);
        }
    }
    const Reply signIn = judgeSignIn(input);
    VESK_FUZZ_CHECK(signIn != Reply::Yes || input.startsWith("OK"));
    const Reply hello = judgeHello(input);
    VESK_FUZZ_CHECK(hello == Reply::More ? input.size() < 16 : true);
    return 0;
}
