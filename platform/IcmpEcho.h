#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// One ICMP echo request and its answer. An unprivileged ICMP datagram socket is
// tried first (allowed when the caller's group is in net.ipv4.ping_group_range),
// then a raw socket (root or CAP_NET_RAW). When neither can be opened the result
// says so: it is never taken for an answer.
namespace vesk::icmp {

enum class Mode { Auto, Datagram, Raw };

enum class Outcome {
    Reply,        // an echo reply from the target
    Timeout,      // nothing within the time-out
    IcmpError,    // an ICMP error about our request: icmpType / icmpCode
    SendError,    // the request could not be sent: sysError
    Unavailable   // no ICMP socket could be opened: sysError
};

// The data of a reply kept at most (the size of the reply record's data area).
inline constexpr int MaxReplyData = 250;

struct Result {
    Outcome outcome = Outcome::Unavailable;
    int icmpType = -1;
    int icmpCode = -1;
    int sysError = 0;
    int roundTripMs = 0;
    quint32 from = 0;        // network order
    QByteArray replyData;    // at most MaxReplyData bytes
    bool rawSocket = false;  // which kind of socket carried the echo
};

// addr in network byte order; waits at most timeoutMs (at least 1 ms), in
// rounds of at most 50 ms (vesk::waitFor) in the caller's wait scope; a
// cancel of that scope ends it as a time-out.
Result echo(quint32 addr, QByteArrayView payload, int timeoutMs, Mode mode = Mode::Auto);

// What one received packet means for the request (ident, seq) sent to dst.
struct Parsed {
    enum Kind { NotOurs, Reply, Error } kind = NotOurs;
    int type = -1;
    int code = -1;
    QByteArray data;  // reply payload, at most MaxReplyData bytes
};
// withIpHeader: the packet starts with the IPv4 header (raw sockets).
// checkIdent: compare the identifier (a datagram socket's kernel does it).
Parsed parsePacket(QByteArrayView packet, bool withIpHeader, quint16 ident, quint16 seq,
                   quint32 dst, bool checkIdent);

// The Internet checksum over bytes.
quint16 checksum(QByteArrayView bytes);
}
