/*
 * Sends one ICMP echo request over IPv4 and waits until an answer, an error or the time-out
 * settles it. echo opens the socket, builds the request and then loops: a wait, the error queue
 * through readErrorQueue when the socket signals an error, and otherwise one packet judged by
 * parsePacket. Packets and queue entries about other requests send the loop round again without
 * extending the time-out. The kind of socket opened decides whether packets start with an IP
 * header and whether the identifier is compared. The only state kept here between calls is a
 * counter that feeds the sequence number and the identifier.
 */
#include "IcmpEcho.h"

#include "Pump.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace vesk::icmp {

namespace {

constexpr int EchoRequest = 8;
constexpr int EchoReply = 0;
constexpr int MaxPayload = 65507 - 8;
// One byte more than the largest IPv4 packet (65535 bytes), so recvfrom does not cut a packet
// short.
constexpr int ReceiveBuffer = 65536;
// The longest single wait: the window is pumped between rounds.

std::atomic<quint32> g_counter{0};

// Builds the value byte by byte, so it needs no alignment and works on hosts of either byte order:
// 0x12 0x34 gives 0x1234.
quint16 rd16(const uchar *p) { return quint16((p[0] << 8) | p[1]); }

struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

// An IPv4 header at p (n bytes) carrying ICMP: its length, or 0 when it is not one.
int ipHeaderLength(const uchar *p, qsizetype n)
{
    if (n < 20 || (p[0] >> 4) != 4)
        return 0;
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const int ihl = (p[0] & 0x0f) * 4;
    if (ihl < 20 || ihl > n || p[9] != IPPROTO_ICMP)
        return 0;
    return ihl;
}

int openSocket(Mode mode, bool &raw, int &err)
{
    // In Auto mode a failed datagram attempt falls through to the raw socket, whose errno then
    // replaces the first one in err.
    if (mode != Mode::Raw) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) { raw = false; return fd; }
        err = errno;
        if (mode == Mode::Datagram)
            return -1;
    }
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) { raw = true; return fd; }
    err = errno;
    return -1;
}

enum class Queued { Empty, Ours, Other };

// Reads one entry of the socket's error queue. A raw socket sees the ICMP
// errors about every echo on the machine: only one that quotes our request
// (its destination, identifier and sequence) settles it.
Queued readErrorQueue(int fd, quint32 dst, quint16 ident, quint16 seq, bool checkIdent, Result &r)
{
    // A longer quoted request is cut to this size, which is enough: only its first 8 bytes are
    // looked at.
    uchar data[576];
    char control[512];
    sockaddr_in from{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (got < 0)
        return Queued::Empty;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
            continue;
        if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
            continue;
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin == SO_EE_ORIGIN_ICMP) {
            // The quoted request starts the data; the name is its destination.
            if (got < 8 || msg.msg_namelen < sizeof from || from.sin_addr.s_addr != dst
                || data[0] != EchoRequest || rd16(data + 6) != seq
                || (checkIdent && rd16(data + 4) != ident))
                return Queued::Other;
            r.outcome = Outcome::IcmpError;
            r.icmpType = ee.ee_type;
            r.icmpCode = ee.ee_code;
            const auto *off = reinterpret_cast<const sockaddr_in *>(SO_EE_OFFENDER(
                reinterpret_cast<sock_extended_err *>(CMSG_DATA(c))));
            // The offender's address is read only when the control message is long enough to hold
            // it; otherwise r.from stays 0.
            if (c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))
                && off->sin_family == AF_INET)
                r.from = off->sin_addr.s_addr;
            return Queued::Ours;
        }
        if (ee.ee_origin == SO_EE_ORIGIN_LOCAL) {
            r.outcome = Outcome::SendError;
            r.sysError = int(ee.ee_errno);
            return Queued::Ours;
        }
    }
    return Queued::Other;
}

} // namespace

// The sum runs over big-endian 16-bit words and is complemented at the end. When a header is
// summed for sending, its checksum field must still be zero. The bytes 08 00 00 00 00 01 00 01 add
// up to 0x0802, which gives 0xF7FD.
quint16 checksum(QByteArrayView bytes)
{
    quint32 sum = 0;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype n = bytes.size();
    for (; n > 1; p += 2, n -= 2)
        sum += rd16(p);
    if (n == 1)
        sum += quint32(p[0]) << 8;
    // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

Parsed parsePacket(QByteArrayView packet, bool withIpHeader, quint16 ident, quint16 seq,
                   quint32 dst, bool checkIdent)
{
    Parsed out;
    const auto *p = reinterpret_cast<const uchar *>(packet.data());
    qsizetype n = packet.size();
    quint32 src = 0;
    if (withIpHeader) {
        const int ihl = ipHeaderLength(p, n);
        if (!ihl)
            return out;
        std::memcpy(&src, p + 12, 4);
        p += ihl;
        n -= ihl;
    }
    if (n < 8)
        return out;
    const int type = p[0];
    const int code = p[1];
    if (type == EchoReply) {
        if (code != 0 || rd16(p + 6) != seq || (checkIdent && rd16(p + 4) != ident))
            return out;
        // Without an IP header the sender is unknown here, so echo makes this check itself for
        // datagram sockets.
        if (withIpHeader && src != dst)
            return out;
        out.kind = Parsed::Reply;
        out.type = type;
        out.code = code;
        out.data = QByteArray(reinterpret_cast<const char *>(p + 8),
                              int(qMin<qsizetype>(n - 8, MaxReplyData)));
        return out;
    }
    // Destination unreachable, source quench, time exceeded, parameter problem:
    // they quote our request's IP header and the first 8 bytes of our ICMP header.
    if (type != 3 && type != 4 && type != 11 && type != 12)
        return out;
    // Behind the error's own 8-byte header comes the quoted IP header, then our ICMP header. With
    // a 20-byte quoted header m must be at least 28. The sender of the error is not compared, as a
    // router on the way may have sent it.
    const uchar *q = p + 8;
    const qsizetype m = n - 8;
    const int ihl = ipHeaderLength(q, m);
    if (!ihl || m - ihl < 8)
        return out;
    quint32 innerDst;
    std::memcpy(&innerDst, q + 16, 4);
    const uchar *inner = q + ihl;
    if (innerDst != dst || inner[0] != EchoRequest || rd16(inner + 6) != seq
        || (checkIdent && rd16(inner + 4) != ident))
        return out;
    out.kind = Parsed::Error;
    out.type = type;
    out.code = code;
    return out;
}

Result echo(quint32 addr, QByteArrayView payload, int timeoutMs, Mode mode)
{
    Result r;
    if (timeoutMs < 1)
        timeoutMs = 1;
    Fd s;
    int err = 0;
    s.fd = openSocket(mode, r.rawSocket, err);
    if (s.fd < 0) {
        r.outcome = Outcome::Unavailable;
        r.sysError = err;
        return r;
    }
    // Makes the kernel put ICMP errors on the socket's error queue, where readErrorQueue finds
    // them. It is set before sending so that an early error is not missed.
    const int on = 1;
    ::setsockopt(s.fd, SOL_IP, IP_RECVERR, &on, sizeof on);

    if (payload.size() > MaxPayload) {
        r.outcome = Outcome::SendError;
        r.sysError = EMSGSIZE;
        return r;
    }
    // The atomic increment gives concurrent calls different numbers. The low half is the sequence
    // and the high half alters the identifier: n = 65537 gives sequence 1 and the process id's low
    // 16 bits XOR 1.
    const quint32 n = ++g_counter;
    const quint16 ident = quint16((::getpid() ^ (n >> 16)) & 0xffff);
    const quint16 seq = quint16(n & 0xffff);
    QByteArray req(8, '\0');
    req[0] = char(EchoRequest);
    req[4] = char(ident >> 8);
    req[5] = char(ident & 0xff);
    req[6] = char(seq >> 8);
    req[7] = char(seq & 0xff);
    req.append(payload.data(), payload.size());
    // Taken while bytes 2 and 3 are still zero, then stored there high byte first.
    const quint16 sum = checksum(req);
    req[2] = char(sum >> 8);
    req[3] = char(sum & 0xff);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    QElapsedTimer clock;
    clock.start();
    if (::sendto(s.fd, req.constData(), size_t(req.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        r.sysError = errno;
        r.outcome = Outcome::SendError;
        return r;
    }

    QByteArray buf(ReceiveBuffer, Qt::Uninitialized);
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            r.outcome = Outcome::Timeout;
            return r;
        }
        // The window runs between rounds, also while packets of others arrive.
        short revents = 0;
        const vesk::WaitResult w = vesk::waitFor(s.fd, POLLIN, left, {}, &revents);
        if (w == vesk::WaitResult::Failed) {
            r.sysError = errno;
            r.outcome = Outcome::SendError;
            return r;
        }
        if (w == vesk::WaitResult::Cancelled) {
            // The window goes or the program quits: no answer is awaited.
            r.outcome = Outcome::Timeout;
            return r;
        }
        if (w != vesk::WaitResult::Ready)
            continue;  // the time-out is checked at the top
        if (revents & POLLERR) {
            const Queued q = readErrorQueue(s.fd, addr, ident, seq, r.rawSocket, r);
            if (q == Queued::Ours) {
                r.roundTripMs = int(clock.elapsed());
                return r;
            }
            if (q == Queued::Other)
                continue;  // the next round reads the next entry
            // With the queue empty, POLLERR may stand for an error pending on the socket itself.
            // Reading SO_ERROR also clears it.
            int soerr = 0;
            socklen_t len = sizeof soerr;
            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            if (soerr) {
                r.sysError = soerr;
                r.outcome = Outcome::SendError;
                return r;
            }
        }
        if (!(revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // Must not block: data announced as ready can be gone by now, and a blocking read could
        // outlast the time-out.
        const ssize_t got = ::recvfrom(s.fd, buf.data(), size_t(buf.size()), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got <= 0)
            continue;
        const Parsed p = parsePacket(QByteArrayView(buf.constData(), got), r.rawSocket, ident,
                                     seq, addr, r.rawSocket);
        if (p.kind == Parsed::NotOurs)
            continue;
        // A datagram socket delivers no IP header here, so a reply's sender is checked against the
        // address recvfrom reports.
        if (!r.rawSocket && p.kind == Parsed::Reply && from.sin_addr.s_addr != addr)
            continue;
        r.from = from.sin_addr.s_addr;
        r.roundTripMs = int(clock.elapsed());
        r.icmpType = p.type;
        r.icmpCode = p.code;
        if (p.kind == Parsed::Reply) {
            r.outcome = Outcome::Reply;
            r.replyData = p.data;
        } else {
            r.outcome = Outcome::IcmpError;
        }
        return r;
    }
}

} // namespace vesk::icmp
