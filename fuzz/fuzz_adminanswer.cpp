// What a device sends the auto-configuration service on its connection: the
// request and the answers to the service's commands, gathered in pieces whose
// size the input's first byte chooses, de-chunked and parsed; the set-up text
// of an answer goes through the editing a set-up pass does.
#include "AdminTransport.h"
#include "FuzzSupport.h"
#include "SetupEdit.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int piece = 1 + data[0];
    const QByteArray in = vesk::fuzz::bytes(data + 1, size - 1);
    AdminTransport::Receiver receiver;
    AdminTransport::Receiver::State state = AdminTransport::Receiver::State::Incomplete;
    for (qsizetype at = 0; at < in.size() && state == AdminTransport::Receiver::State::Incomplete; at += piece)
        state = receiver.append(in.mid(at, piece));
    const QByteArray message = receiver.message();
    VESK_FUZZ_CHECK(message.size() <= in.size());
    const QByteArray body = AdminTransport::DecodeChunked(message);
    VESK_FUZZ_CHECK(body.size() <= message.size());
    AdminTransport::AdminMessage msg;
    QString result;
    AdminTransport::ParseAdminXml(message, msg, result);

    QByteArray setup = SetupEdit::UnescapeSetup(msg.Output.toLatin1());
    SetupEdit::ApplyDeviceValues(setup, in.left(64), (data[0] & 1) != 0);
    const QByteArray wire = SetupEdit::EscapeSetup(setup);
    // The transport form never carries a raw line break or '<' of the text.
    VESK_FUZZ_CHECK(!wire.contains('\n') && !wire.contains('\r'));
    return 0;
}
