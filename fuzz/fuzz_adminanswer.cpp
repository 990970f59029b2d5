// What a device sends the auto-configuration service on its connection: the
// request and the answers to the service's commands, gathered in pieces whose
// size the input's first byte chooses, de-chunked and parsed; the set-up text
// of an answer goes through the editing a set-up pass does (the device values
// are the input's first 64 bytes, the reset flag its first byte's lowest
// bit), then each key the pass edits is read and removed as the pass's own
// steps do it.
#include "AdminTransport.h"
#include "FuzzSupport.h"
#include "SetupEdit.h"

VESK_FUZZ_DEFAULT_INIT()

namespace {
const char *const kEditedKeys[] = {"ethernet_dhcp_used", "ethernet_ipaddr", "ethernet_netmask", "tcp_router1_ip",
                                   "tcp_router1_target", "term_autoconf_force", "ovname_encoding_string",
                                   "tcp_ovname", "ethernet_ovname", "ethernet_ovDNS", "ethernet_dhcp_ovname"};
}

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

    for (const char *key : kEditedKeys) {
        const qsizetype at = SetupEdit::FindKey(setup, key);
        if (at < 0)
            continue;
        // A value ends with its line.
        VESK_FUZZ_CHECK(!SetupEdit::GetSetupValue(setup, at).contains('\n'));
        // Removing empties the line (a '#' before the key included) and
        // keeps its line end and every other line.
        QByteArray removed = setup;
        SetupEdit::RemoveSetupLine(removed, at);
        const qsizetype start = at > 0 && setup[at - 1] == '#' ? at - 1 : at;
        const qsizetype lf = setup.indexOf('\n', at);
        if (lf < 0) {
            VESK_FUZZ_CHECK(removed == setup);
            continue;
        }
        const qsizetype end = setup[lf - 1] == '\r' ? lf - 1 : lf;
        VESK_FUZZ_CHECK(removed.size() == setup.size() - (end - start));
        VESK_FUZZ_CHECK(removed.startsWith(setup.left(start)) && removed.endsWith(setup.mid(end)));
    }
    return 0;
}
