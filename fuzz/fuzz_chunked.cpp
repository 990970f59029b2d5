// The chunked body of a device's message, as the console and both services
// read it: the input read as a message (the bytes and the text readers must
// agree, and the body is never longer than the message), and the input's
// tail sent as chunks of sizes its head chooses (the body read back whole).
#include "FuzzSupport.h"
#include "HttpChunked.h"
#include <algorithm>

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = vesk::fuzz::bytes(data, size);
    const QByteArray body = vesk::http::decodeChunked(in);
    VESK_FUZZ_CHECK(body.size() <= in.size());
    const QString text = QString::fromLatin1(in);
    const qsizetype start = vesk::http::chunkedBodyStart(text);
    VESK_FUZZ_CHECK(start < 0 ? body == in : body == vesk::http::joinChunks(text, start).toLatin1());

    // The first 8 bytes choose the chunk sizes (1 to 256), the rest is the body.
    if (size < 8)
        return 0;
    const QByteArray sent = in.mid(8);
    QByteArray message = "HTTP/1.1 200 OK\r\nTransfer-Coding: chunked\r\n\r\n";
    for (qsizetype at = 0, i = 0; at < sent.size(); ++i) {
        const qsizetype n = std::min<qsizetype>(1 + uint8_t(in[i % 8]), sent.size() - at);
        message += QByteArray::number(n, 16) + (i % 3 == 0 ? ";ext=1" : "") + "\r\n" + sent.mid(at, n) + "\r\n";
        at += n;
    }
    message += "0\r\n\r\n";
    VESK_FUZZ_CHECK(vesk::http::decodeChunked(message) == sent);
    return 0;
}
