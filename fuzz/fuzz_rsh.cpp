// The RSH answer: the back-connection's lines and the command connection's
// output, fed in pieces whose sizes the input's first bytes choose, and the
// device description a line may carry.
#include "FuzzSupport.h"
#include "mCmdRSH.h"
#include "mDeviceInfo.h"
#include <QStringList>

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool version = data[0] & 1;
    const int piece = 1 + data[1];
    const QByteArray in = vesk::fuzz::bytes(data + 2, size - 2);
    mCmdRSH::RshResult res;
    mCmdRSH::RshLineAssembler lines(version);
    mCmdRSH::SetupAssembler output;
    QString all;
    for (qsizetype at = 0; at < in.size(); at += piece) {
        const QByteArray part = in.mid(at, piece);
        for (const QString &line : lines.feed(part, res)) {
            mCmdRSH::IsDeviceError(line);
            QString mac, fqdn, name, firmware, comment;
            mOrvaDevice::ParseDeviceInfo(line, mac, fqdn, name, firmware, comment);
        }
        all += output.feed(part, res);
    }
    all += output.flush();
    // The output holds no more than what came in, CR LF for LF at most doubling it.
    VESK_FUZZ_CHECK(all.size() <= 2 * in.size() + 1);
    return 0;
}
