/*
 * Pings a device by IPv4 text or host name and reports the outcome as a status number and a text.
 * ResolveTarget turns the target into a PingTarget once; purge, echo and retry then work on that
 * record, so they all use one address. A failed look-up travels inside the record as its status,
 * and SendIcmpEcho hands it back in place of an echo. Replies, ICMP errors and socket errors are
 * all mapped to one set of statuses, which IcmpStatusText words for the user.
 */
#include "mPing.h"

#include "HostLookup.h"
#include "IcmpEcho.h"
#include "NeighbourTable.h"
#include "NetAdapters.h"
#include "Prompt.h"
#include "Pump.h"
#include "TextCodec.h"
#include "mInterface.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>

namespace mPing {

namespace {

using vesk::hostlookup::Answer;

// The dotted text of a name's look-up; "" after a message box.
QString dottedOrMessage(const QString &name, Answer a, quint32 addr)
{
    // addr counts only for Found, the one case that leaves the switch. A cancelled look-up returns
    // empty text without a box, since the user ended it.
    switch (a) {
    case Answer::NoAnswer:
        vesk::prompt::msgBox(QStringLiteral("Unable to resolve host!"));
        return {};
    case Answer::NoThread:
        // The name was never asked: the box says why, not that it is unknown.
        vesk::prompt::msgBox(NotLookedUpText(name));
        return {};
    case Answer::NotIPv4:
        vesk::prompt::msgBox(QStringLiteral("Couldn't get IP address "));
        return {};
    case Answer::Cancelled:
        return {};
    case Answer::Found:
        break;
    }
    return vesk::netif::dotted(addr);
}

// Maps the type and code of an ICMP error message to a ping status: type 3 code 3 gives 11005,
// type 11 code 0 gives 11013. Types without a case end as the general failure 11050.
qint32 statusOfIcmpError(int type, int code)
{
    switch (type) {
    case 3:  // destination unreachable
        switch (code) {
        case 0: case 6: case 9: case 11: return 11002;  // network
        case 2: return 11004;                           // protocol
        case 3: return 11005;                           // port
        case 4: return 11009;                           // fragmentation needed
        case 5: return 11012;                           // source route failed
        // Code 1 and the codes not listed above, such as 13, count as host unreachable.
        default: return 11003;                          // host
        }
    case 4: return 11016;                        // source quench
    case 11: return code == 1 ? 11014 : 11013;   // time exceeded
    case 12: return 11015;                       // parameter problem
    default: return 11050;
    }
}

// Maps the errno of an echo that could not be sent to the statuses used for ICMP errors, so
// ENETUNREACH reads the same as a router's "net unreachable" (11002).
qint32 statusOfSendError(int err)
{
    switch (err) {
    case ENETUNREACH: case ENETDOWN: return 11002;
    case EHOSTUNREACH: case EHOSTDOWN: return 11003;
    case EMSGSIZE: return 11009;
    case ENOBUFS: case ENOMEM: return 11006;
    case EACCES: case EPERM: case EADDRNOTAVAIL: return 11018;
    default: return 11050;
    }
}

// A static entry for the address: the arp command would delete it too, and it
// may be the one that gives the device its address.
bool hasStaticEntry(quint32 addr)
{
    QList<vesk::neigh::Entry> table;
    if (vesk::neigh::list(table) != 0)
        return false;
    // The interface is not compared: the arp command below is given an address and no interface,
    // so a static entry on any of them must hold it back.
    for (const auto &e : table)
        if (e.addr == addr && (e.state & vesk::neigh::Permanent))
            return true;
    return false;
}

// Deletes the target's learned ARP entry with the system's arp command,
// without waiting for it; only that one address reaches the command.
void startArpDelete(quint32 addr)
{
    if (hasStaticEntry(addr))
        return;
    // The sbin directories, where arp often lives, may be absent from an ordinary account's PATH,
    // hence the second search. With no arp found the purge is skipped and the ping still goes
    // ahead.
    QString arp = QStandardPaths::findExecutable(QStringLiteral("arp"));
    if (arp.isEmpty())
        arp = QStandardPaths::findExecutable(QStringLiteral("arp"),
                                             {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (arp.isEmpty())
        return;
    QProcess p;
    p.setProgram(arp);
    // The address is written out from its number and passed as a separate argument with no shell
    // between, so the text the user typed never reaches the command.
    p.setArguments({QStringLiteral("-d"), vesk::netif::dotted(addr)});
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    // Detached, so the command outlives p, which is destroyed on return. The echo may leave before
    // the entry is gone.
    p.startDetached();
}

} // namespace

PingTarget ResolveTarget(const QString &target, const vesk::CancelFn &cancel)
{
    PingTarget t;
    t.text = target;
    switch (vesk::hostlookup::resolveTargetWaiting(target, t.addr, cancel)) {
    case Answer::Cancelled:
        // Shares its status with a name that got no answer; only this flag tells the two apart, so
        // PingWithRetry tests it first.
        t.cancelled = true;
        t.status = StatusUnresolved;
        break;
    case Answer::NoAnswer: t.status = StatusUnresolved; break;
    case Answer::NoThread:
        t.noThread = true;
        t.status = StatusNoThread;
        break;
    case Answer::NotIPv4: t.status = StatusBadAddress; break;
    case Answer::Found:
        t.found = true;
        // INADDR_NONE is also the number of 255.255.255.255. Such a target keeps found set, so its
        // address can be displayed, but the bad status stops any echo to it.
        t.status = t.addr == INADDR_NONE ? StatusBadAddress : StatusSuccess;
        break;
    }
    return t;
}

bool InitWinsock()
{
    return true;
}

QString IcmpStatusText(qint32 status)
{
    switch (status) {
    case 0: return QStringLiteral("ip success");
    case 11001: return QStringLiteral("ip buf too_small");
    case 11002: return QStringLiteral("ip dest net unreachable");
    case 11003: return QStringLiteral("ip dest host unreachable");
    case 11004: return QStringLiteral("ip dest prot unreachable");
    case 11005: return QStringLiteral("ip dest port unreachable");
    case 11006: return QStringLiteral("ip no resources");
    case 11007: return QStringLiteral("ip bad option");
    case 11008: return QStringLiteral("ip hw_error");
    case 11009: return QStringLiteral("ip packet too_big");
    case 11010: return QStringLiteral("ip req timed out");
    case 11011: return QStringLiteral("ip bad req");
    case 11012: return QStringLiteral("ip bad route");
    case 11013: return QStringLiteral("ip ttl expired transit");
    case 11014: return QStringLiteral("ip ttl expired reassem");
    case 11015: return QStringLiteral("ip param_problem");
    case 11016: return QStringLiteral("ip source quench");
    case 11017: return QStringLiteral("ip option too_big");
    case 11018: return QStringLiteral("ip bad destination");
    case 11019: return QStringLiteral("ip addr deleted");
    case 11020: return QStringLiteral("ip spec mtu change");
    case 11021: return QStringLiteral("ip mtu_change");
    case 11022: return QStringLiteral("ip unload");
    case 11023: return QStringLiteral("ip addr added");
    case 11024: return QStringLiteral("can not resolve hostname");
    case 11050: return QStringLiteral("ip general failure");
    case 11255: return QStringLiteral("ip pending");
    case -1: return QStringLiteral("inet_addr: bad IP format");
    case StatusIcmpUnavailable: return mTranslate::GetMessage(QStringLiteral("PING_ERR_NO_ICMP"));
    case StatusNoThread:
        return mTranslate::GetMessageOr(QStringLiteral("PING_ERR_NO_THREAD"),
                                        QStringLiteral("not looked up: no thread could be started for the look-up "
                                                       "(the system's task limit is reached)"));
    default: return QStringLiteral("unknown  msg returned");
    }
}

QString NotLookedUpText(const QString &name) { return name + QStringLiteral(": ") + IcmpStatusText(StatusNoThread); }

// Looks the target up anew on each call and cannot be cancelled; a caller that sends several
// echoes should resolve once and use the PingTarget overload.
qint32 SendIcmpEcho(const QString &target, const QByteArray &data, IcmpEchoReply &reply,
                    qint32 timeoutMs)
{
    return SendIcmpEcho(ResolveTarget(target), data, reply, timeoutMs);
}

qint32 SendIcmpEcho(const PingTarget &target, const QByteArray &data, IcmpEchoReply &reply,
                    qint32 timeoutMs)
{
    // Returns before reply is touched, so after a failed look-up the record still holds what the
    // caller put in it.
    if (target.status != StatusSuccess)
        return target.status;
    const vesk::icmp::Result r = vesk::icmp::echo(target.addr, data, timeoutMs);
    qint32 status = StatusSuccess;
    switch (r.outcome) {
    case vesk::icmp::Outcome::Reply: status = StatusSuccess; break;
    case vesk::icmp::Outcome::Timeout: status = StatusTimedOut; break;
    case vesk::icmp::Outcome::IcmpError: status = statusOfIcmpError(r.icmpType, r.icmpCode); break;
    case vesk::icmp::Outcome::SendError: status = statusOfSendError(r.sysError); break;
    case vesk::icmp::Outcome::Unavailable: {
        // An echo that could not be sent says nothing about the device.
        static std::atomic<bool> warned{false};
        // exchange returns the old value, so just one caller sees false and the warning is logged
        // once per process, even with pings on several threads.
        if (!warned.exchange(true)) {
            qWarning("ICMP echo not available (error %d): grant cap_net_raw or widen "
                     "net.ipv4.ping_group_range", r.sysError);
        }
        status = StatusIcmpUnavailable;
        break;
    }
    }
    // Filled in for failures as well as for answers, so Status in the record matches the returned
    // value.
    reply.Status = quint32(status);
    reply.Address = r.from;
    // A negative time is raised to 0 first; -1 would otherwise become 4294967295 ms.
    reply.RoundTripTime = quint32(qMax(0, r.roundTripMs));
    reply.Data = r.replyData.left(vesk::icmp::MaxReplyData);
    // Taken after the cut above, so it gives the length of Data as stored, not as received.
    reply.DataSize = quint16(reply.Data.size());
    return status;
}

qint32 PurgeArpCache(const QString &target)
{
    return PurgeArpCache(ResolveTarget(target));
}

// The codes are those of DeleteArpEntriesOf. A target without a usable address counts as success.
qint32 PurgeArpCache(const PingTarget &target)
{
    if (target.status != StatusSuccess)
        return 0;  // no address: no entry of it to delete
    return mInterface::DeleteArpEntriesOf(target.addr);
}

qint16 PingDevice(const QString &target, QString &result, bool purge, qint32 timeoutMs)
{
    return PingDevice(ResolveTarget(target), result, purge, timeoutMs);
}

qint16 PingDevice(const PingTarget &target, QString &result, bool purge, qint32 timeoutMs)
{
    // Dropping the learned entry makes the system ask for the device's MAC again. With no known
    // adapter (-1) the job goes to the external arp command, otherwise the table is changed
    // directly. The purge's result is ignored: a refused purge must not stop the ping.
    if (purge) {
        if (mInterface::LocalInterfaceIndex == -1) {
            if (target.status == StatusSuccess)
                startArpDelete(target.addr);
        } else {
            PurgeArpCache(target);
        }
    }
    // Set ahead of the echo and overwritten on failure, which also clears the error text of a
    // first attempt when the retry succeeds.
    result = QStringLiteral("OK, device alive");
    IcmpEchoReply reply;
    const qint32 status = SendIcmpEcho(target, vesk::codec::toAnsi(target.text), reply, timeoutMs);
    if (status != 0)
        result = QStringLiteral("NETWORK ERROR on ") + target.text + QStringLiteral(": ")
                 + IcmpStatusText(status);
    // The statuses run from -1 to 11255 and so fit into 16 bits.
    return qint16(status);
}

qint16 PingWithRetry(const QString &target, QString &result, bool purge, qint32 timeoutMs, QString *displayText,
                     const vesk::CancelFn &cancel)
{
    // Stands in when the caller wants no display text, so the code below can write through the
    // pointer without testing it.
    QString shown;
    if (!displayText)
        displayText = &shown;
    *displayText = target;
    // Looked up once, now: both attempts and the purge use this address.
    const PingTarget resolved = ResolveTarget(target, cancel);
    // This and the two early returns below leave result untouched; the caller has only the status
    // and the display text to go by.
    if (resolved.cancelled)
        return qint16(StatusUnresolved);
    // A dotted address needs no second form in the display text. If its look-up failed, PingDevice
    // reports that status below.
    if (!mOrvaDevice::IsIPv4(target)) {
        // Never looked up: the name stands alone, and the status says why.
        if (resolved.noThread)
            return qint16(StatusNoThread);
        if (resolved.status == StatusUnresolved) {
            *displayText = target + QStringLiteral(" (unresolved)");
            return qint16(StatusUnresolved);
        }
        const QString dotted = dottedOrMessage(target, resolved.found ? Answer::Found : Answer::NotIPv4, resolved.addr);
        *displayText = target + QStringLiteral(" (") + dotted + QStringLiteral(")");
    }
    const qint16 status = PingDevice(resolved, result, purge, timeoutMs);
    // Any other status leads to the second attempt, an error report as much as a timeout.
    if (status == 0)
        return 0;
    // A pause of 0 ms only lets waiting window events run. If it returns false, the first
    // attempt's status and text stand.
    if (!vesk::pauseFor(0, cancel))
        return status;
    // The second attempt never purges.
    return PingDevice(resolved, result, false, timeoutMs);
}

QString ResolveHostIP(const QString &name)
{
    quint32 addr = 0;
    const Answer a = vesk::hostlookup::resolveIPv4Waiting(name, addr);
    return dottedOrMessage(name, a, addr);
}

QString ReverseLookup(const QString &ip)
{
    // InetAddr gives all ones for text that is not an address, and the look-up is then made with
    // that value.
    const QString name = vesk::hostlookup::reverse(mInterface::InetAddr(ip));
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

} // namespace mPing
