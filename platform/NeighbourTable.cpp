/*
 * Talks rtnetlink to the kernel: requests are built in a byte array, sent over a socket opened for
 * that one exchange, and matched to their answers by sequence number. list() sends a dump request
 * and feeds each datagram to parseMessages() until that reports the end of the dump. add() and
 * remove() build a message and leave the sending and the acknowledgement to change(). resolve()
 * sits on top of list(), reading the table again and again after a datagram has prompted the
 * kernel. The sequence counter is the only state shared between calls.
 */
#include "NeighbourTable.h"

#include "Pump.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace vesk::neigh {

namespace {

constexpr int NetlinkTimeoutMs = 2000;
constexpr int MaxEntries = 65536;   // a table larger than this is cut
constexpr int MaxBuffers = 4096;    // dump answers read at most

// Taken once per request, and atomic so that threads calling at the same time get different
// numbers; answers carrying another number are skipped.
std::atomic<quint32> g_seq{1};

// Closes the descriptor on every early return. It is passed by reference, because a copy would
// close the same descriptor a second time.
struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

int openNetlink(Fd &s)
{
    s.fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s.fd < 0)
        return errno;
    // nl_pid stays 0, which lets the kernel choose the port id, so several of these sockets can be
    // open in one process.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(s.fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0)
        return errno;
    return 0;
}

int sendRequest(int fd, const QByteArray &msg)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, msg.constData(), size_t(msg.size()), 0,
                 reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return errno;
    return 0;
}

// Waits for one datagram from the kernel; its size, or -errno.
int receive(int fd, QByteArray &buf, const QElapsedTimer &clock)
{
    for (;;) {
        // The caller starts the clock, so the limit covers the whole exchange and not each
        // datagram: after 1500 ms of a dump, the next poll waits at most 500 ms.
        const qint64 left = NetlinkTimeoutMs - clock.elapsed();
        if (left <= 0)
            return -ETIMEDOUT;
        pollfd pfd{fd, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, int(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -errno;
        if (rc == 0)
            return -ETIMEDOUT;
        sockaddr_nl from{};
        socklen_t len = sizeof from;
        // MSG_DONTWAIT matters although poll reported data: if the datagram is gone by now, a
        // blocking read would ignore the deadline. EAGAIN goes back to poll instead.
        const ssize_t got = ::recvfrom(fd, buf.data(), size_t(buf.size()), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &len);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got < 0)
            return -errno;
        if (from.nl_pid != 0)
            continue;  // only the kernel speaks here
        return int(got);
    }
}

void appendAttr(QByteArray &msg, quint16 type, const void *data, int len)
{
    rtattr a{};
    // rta_len counts the header and the data but not the padding. A 6-byte address gives 4 + 6 =
    // 10, and 2 zero bytes follow so that the next attribute starts on a multiple of 4.
    a.rta_len = quint16(RTA_LENGTH(len));
    a.rta_type = type;
    msg.append(reinterpret_cast<const char *>(&a), sizeof a);
    msg.append(static_cast<const char *>(data), len);
    msg.append(QByteArray(int(RTA_ALIGN(a.rta_len) - a.rta_len), '\0'));
}

QByteArray neighMessage(quint16 type, quint16 flags, quint32 seq, int ifIndex, quint16 state)
{
    // The zero fill also leaves nlmsg_len at 0, so the message is not valid until finish() has
    // run.
    QByteArray msg(int(NLMSG_LENGTH(sizeof(ndmsg))), '\0');
    auto *h = reinterpret_cast<nlmsghdr *>(msg.data());
    h->nlmsg_type = type;
    h->nlmsg_flags = flags;
    h->nlmsg_seq = seq;
    auto *nd = reinterpret_cast<ndmsg *>(NLMSG_DATA(h));
    nd->ndm_family = AF_INET;
    nd->ndm_ifindex = ifIndex;
    nd->ndm_state = state;
    return msg;
}

// Must run after the last appendAttr(), since the length covers the attributes too: an add with a
// 6-byte link address has 16 + 12 bytes of headers, then 8 and 12 of attributes, 48 in all.
void finish(QByteArray &msg)
{
    reinterpret_cast<nlmsghdr *>(msg.data())->nlmsg_len = quint32(msg.size());
}

// Sends a change request and waits for its acknowledgement; 0 or an errno value.
int change(QByteArray msg, quint32 seq)
{
    finish(msg);
    Fd s;
    if (int e = openNetlink(s))
        return e;
    if (int e = sendRequest(s.fd, msg))
        return e;
    QByteArray buf(8192, Qt::Uninitialized);
    QElapsedTimer clock;
    clock.start();
    // Datagrams without our answer are passed over, but no more than 16 of them; the deadline in
    // receive() may end the wait sooner.
    for (int rounds = 0; rounds < 16; ++rounds) {
        const int got = receive(s.fd, buf, clock);
        if (got < 0)
            return -got;
        int len = got;
        for (auto *h = reinterpret_cast<const nlmsghdr *>(buf.constData()); NLMSG_OK(h, len);
             h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != seq || h->nlmsg_type != NLMSG_ERROR)
                continue;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return EPROTO;
            const auto *e = reinterpret_cast<const nlmsgerr *>(NLMSG_DATA(h));
            // An acknowledgement is an NLMSG_ERROR message whose error is 0; a refusal carries a
            // negated errno, so -EPERM comes back as EPERM.
            return -e->error;
        }
    }
    return EPROTO;
}

} // namespace

bool isResolved(const Entry &e)
{
    if (e.lladdr.isEmpty())
        return false;
    // A state of 0 matches no bit here either, so such an entry is refused even when it has an
    // address.
    return (e.state & (Reachable | Stale | Delay | Probe | Permanent | NoArp)) != 0;
}

int parseMessages(QByteArrayView buf, QList<Entry> &out, quint32 seq)
{
    // The headers are read in place, so bytes that do not start on their
    // alignment are read from an aligned copy.
    QByteArray aligned;
    if (reinterpret_cast<quintptr>(buf.data()) % alignof(nlmsghdr) != 0) {
        // The copy lives outside this block because buf points into it for the rest of the
        // function.
        aligned = buf.toByteArray();
        buf = aligned;
    }
    int len = int(qMin<qsizetype>(buf.size(), INT_MAX));
    const auto *h = reinterpret_cast<const nlmsghdr *>(buf.data());
    // Only a bad first header counts as malformed. An empty buffer returns 0, and leftover bytes
    // after a good message just end the loop.
    if (len > 0 && !NLMSG_OK(h, len))
        return -EPROTO;
    for (; NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_seq != seq)
            continue;
        if (h->nlmsg_type == NLMSG_DONE)
            return 1;
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return -EPROTO;
            const int err = reinterpret_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
            // An error of 0 must not be returned as it is, because the caller would read 0 as
            // "more buffers follow".
            return err < 0 ? err : -EPROTO;
        }
        if (h->nlmsg_type != RTM_NEWNEIGH)
            continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
            return -EPROTO;
        const auto *nd = reinterpret_cast<const ndmsg *>(NLMSG_DATA(h));
        if (nd->ndm_family != AF_INET)
            continue;
        Entry e;
        e.ifIndex = nd->ndm_ifindex;
        e.state = nd->ndm_state;
        e.flags = nd->ndm_flags;
        bool haveDst = false;
        // Bytes left for attributes, which RTA_NEXT counts down: a 48-byte message leaves 48 - 28
        // = 20.
        int alen = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
        for (auto *a = reinterpret_cast<const rtattr *>(
                 reinterpret_cast<const char *>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
             RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
            const int plen = int(RTA_PAYLOAD(a));
            // The length is checked before the copy. An attribute of another size is ignored:
            // without a destination the entry is dropped, without a link address it stays
            // unresolved.
            if (a->rta_type == NDA_DST && plen == 4) {
                std::memcpy(&e.addr, RTA_DATA(a), 4);
                haveDst = true;
            } else if (a->rta_type == NDA_LLADDR && plen > 0 && plen <= MaxLinkAddress) {
                e.lladdr = QByteArray(static_cast<const char *>(RTA_DATA(a)), plen);
            }
        }
        // Entries past the limit are dropped but parsing goes on, so NLMSG_DONE is still found and
        // list() ends with 0 and a cut table.
        if (haveDst && out.size() < MaxEntries)
            out.append(e);
    }
    return 0;
}

int list(QList<Entry> &out)
{
    // After an error, out may still hold the entries parsed before it.
    out.clear();
    Fd s;
    if (int e = openNetlink(s))
        return e;
    const quint32 seq = g_seq++;
    QByteArray msg = neighMessage(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, seq, 0, 0);
    finish(msg);
    if (int e = sendRequest(s.fd, msg))
        return e;
    QByteArray buf(32768, Qt::Uninitialized);
    QElapsedTimer clock;
    clock.start();
    for (int rounds = 0; rounds < MaxBuffers; ++rounds) {
        const int got = receive(s.fd, buf, clock);
        if (got < 0)
            return -got;
        // The view stops at got, since the rest of buf is uninitialised or left from an earlier
        // datagram.
        const int rc = parseMessages(QByteArrayView(buf.constData(), got), out, seq);
        if (rc < 0)
            return -rc;
        if (rc == 1)
            return 0;
    }
    return EOVERFLOW;
}

int add(int ifIndex, quint32 addr, QByteArrayView lladdr, bool permanent)
{
    if (ifIndex <= 0 || lladdr.isEmpty() || lladdr.size() > MaxLinkAddress)
        return EINVAL;
    const quint32 seq = g_seq++;
    // NLM_F_CREATE with NLM_F_REPLACE makes one request serve both a missing and an existing
    // entry; NLM_F_ACK asks for the answer change() waits for.
    QByteArray msg = neighMessage(RTM_NEWNEIGH,
                                  NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE,
                                  seq, ifIndex, permanent ? NUD_PERMANENT : NUD_STALE);
    appendAttr(msg, NDA_DST, &addr, 4);
    appendAttr(msg, NDA_LLADDR, lladdr.data(), int(lladdr.size()));
    return change(msg, seq);
}

int remove(int ifIndex, quint32 addr)
{
    if (ifIndex <= 0)
        return EINVAL;
    const quint32 seq = g_seq++;
    QByteArray msg = neighMessage(RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK, seq, ifIndex, 0);
    appendAttr(msg, NDA_DST, &addr, 4);
    return change(msg, seq);
}

int resolve(quint32 addr, int timeoutMs, QByteArray &mac)
{
    mac.clear();
    // Reads the whole table anew. The first resolved entry for addr on whichever interface wins,
    // and a failed one does not stop the search. ENOENT means "not yet" to the code below.
    auto lookup = [&](bool &failed) -> int {
        QList<Entry> entries;
        if (int e = list(entries))
            return e;
        failed = false;
        for (const Entry &e : entries) {
            if (e.addr != addr)
                continue;
            if (isResolved(e)) {
                mac = e.lladdr;
                return 0;
            }
            if (e.state & Failed)
                failed = true;
        }
        return ENOENT;
    };
    bool failed = false;
    int rc = lookup(failed);
    if (rc != ENOENT)
        return rc;

    // Let the kernel ask: any datagram to the address makes it resolve the
    // neighbour when the address is on a local link.
    Fd s;
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0)
        return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = addr;
    if (::sendto(s.fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0
        && errno != EAGAIN)
        return errno;

    // Started after the first lookup and the datagram, so a timeoutMs of 0 still prompts the
    // kernel but returns ETIMEDOUT without looking again.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        vesk::pauseFor(20);  // the window lives on while the network answers
        rc = lookup(failed);
        if (rc != ENOENT)
            return rc;
        // A failed entry left from before our datagram is not an answer yet.
        if (failed && clock.elapsed() > 1000)
            return EHOSTUNREACH;
    }
    return ETIMEDOUT;
}

} // namespace vesk::neigh
