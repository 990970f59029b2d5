// The console's one-transfer TFTP server (read requests only).
#include "mCmdRSH.h"
#include "IPv4Text.h"
#include "Pump.h"
#include "Prompt.h"

#include <QFile>
#include <QElapsedTimer>

#include <atomic>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mCmdRSH {

namespace {
std::atomic<int> g_secondMs{1000}; // test knob: the length of a second

QString msg(const char *key, const char *english) { return Message(key, english); }

void statusLine(const Context &ctx, const QString &s)
{
    if (ctx.addStatusLine)
        ctx.addStatusLine(s);
}
void statusAppend(const Context &ctx, const QString &s)
{
    if (ctx.appendStatusText)
        ctx.appendStatusText(s);
}
}

namespace tftp {
// An ACK, DATA or ERROR shorter than 4 bytes comes back with its opcode set but valid still false,
// so callers must test valid first. An empty or one-byte datagram keeps opcode 0.
Packet parse(const QByteArray &d)
{
    Packet p;
    if (d.size() < 2)
        return p;
    p.opcode = GetWordBE(d.left(2));
    switch (p.opcode) {
    case RRQ:
    case WRQ: {
        // name \0 mode \0; a missing terminator ends the field at the end of the datagram
        const int z1 = d.indexOf('\0', 2);
        // For the bytes 0 1 A B 0 and then the mode, z1 is 4 and the name is the two bytes from
        // offset 2. With no zero byte the length is -1, which takes the rest of the datagram, and
        // the mode stays empty.
        p.fileName = d.mid(2, z1 < 0 ? -1 : z1 - 2);
        if (z1 >= 0) {
            const int z2 = d.indexOf('\0', z1 + 1);
            p.mode = d.mid(z1 + 1, z2 < 0 ? -1 : z2 - z1 - 1);
        }
        p.valid = true;
        break;
    }
    case DATA:
    case ACK:
        if (d.size() >= 4) {
            p.block = GetWordBE(d.mid(2, 2));
            p.valid = true;
        }
        break;
    case ERROR:
        if (d.size() >= 4) {
            p.errorCode = GetWordBE(d.mid(2, 2));
            const int z = d.indexOf('\0', 4);
            p.errorText = d.mid(4, z < 0 ? -1 : z - 4);
            p.valid = true;
        }
        break;
    default:
        // Valid here lets ServeTftpDownload name the opcode and stop once a peer is accepted; an
        // invalid packet would be skipped without a word.
        p.valid = true; // reported as an unsupported opcode
        break;
    }
    return p;
}

QByteArray dataPacket(int block, const QByteArray &data)
{
    // The mask keeps the number within the two bytes of the header. MaxFileSize already limits a
    // served file to 32767 blocks, so there it changes nothing.
    return PutWordBE(DATA) + PutWordBE(block & 0xFFFF) + data;
}

bool isNotFirmwareError(const Packet &p)
{
    return p.opcode == ERROR && p.errorText.endsWith("13");
}
}

// Zero or a negative value restores the normal second. A transfer under way keeps the unit it read
// at its start.
void SetTftpSecondMs(int ms) { g_secondMs = ms > 0 ? ms : 1000; }

quint16 TftpServerPort(const TftpServer &server) { return server.m_fd >= 0 ? server.m_port : 0; }

// Can be called repeatedly: a closed server is left as it is. The descriptor becomes -1, which is
// the mark of a closed server for TftpServerPort and ServeTftpDownload.
void CloseTftpServer(TftpServer &server)
{
    if (server.m_fd >= 0)
        ::close(server.m_fd);
    server.m_fd = -1;
    server.m_port = 0;
}

TftpServer::~TftpServer() { CloseTftpServer(*this); }

bool OpenTftpServer(const Context &ctx, const QString &address, bool silent, quint16 port)
{
    if (!ctx.tftp)
        return false;
    TftpServer &server = *ctx.tftp;
    // The old socket goes first, so that the same port can be bound again. If a later step fails,
    // the server therefore stays closed rather than falling back to its previous binding.
    CloseTftpServer(server);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        vesk::prompt::msgBox(QStringLiteral("Can not create SRV socket. Err ") + QString::number(errno));
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Only dotted text is accepted here, with blanks around it removed; a name is not looked up.
    // The parsed value is in host order, hence the htonl below.
    const auto value = vesk::ipv4::parse(QStringView(address).trimmed());
    const bool addrOk = value.has_value();
    if (addrOk)
        sa.sin_addr.s_addr = htonl(*value);
    if (!addrOk || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        // errno is saved before the status call and close can change it. For an address that did
        // not parse, bind never ran and errno would mean nothing, so a fitting code is put in its
        // place.
        const int err = addrOk ? errno : EADDRNOTAVAIL;
        if (!silent)
            statusLine(ctx, msg("CDM_STATUSBOX6", "ERR: Can not bind") + ' ' + address + ':' + QString::number(port)
                                + QStringLiteral(" (Err: ") + QString::number(err) + ')');
        ::close(fd);
        return false;
    }
    // Port 0 makes the system choose one, so the real port is read back from the socket before it
    // is stored and shown.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    server.m_fd = fd;
    server.m_port = ntohs(sa.sin_port);
    if (!silent)
        statusLine(ctx, msg("CDM_STATUSBOX7", "Listening on") + ' ' + address + ':' + QString::number(server.m_port)
                            + QStringLiteral("..."));
    return true;
}

namespace {
// Waits until a datagram is there or the deadline (ms on clock) passes.
// Returns 1, 0 on time-out, -1 on failure (errno kept), -2 when cancelled.
int waitReadable(int fd, const QElapsedTimer &clock, qint64 deadline, const vesk::CancelFn &cancel)
{
    // The deadline is a fixed point on the clock, so each further wait gets only the time that
    // remains.
    switch (vesk::waitFor(fd, POLLIN, deadline - clock.elapsed(), cancel)) {
    case vesk::WaitResult::Ready: return 1;
    case vesk::WaitResult::Failed: return -1;
    case vesk::WaitResult::Cancelled: return -2;
    default: return 0;
    }
}

// The result is compared as text with the sender's address, so a dotted target is first brought to
// its plain form. A name that can't be resolved gives an empty text, which matches no sender:
// every read request is then refused.
QString expectedAddress(const Context &ctx, const QString &target)
{
    const QString plain = vesk::ipv4::plainForm(target);
    if (!plain.isEmpty())
        return plain;
    return ctx.resolveHostIP ? ctx.resolveHostIP(target) : QString();
}
}

// Runs as one loop: an accepted read request opens the file and sends block 1, each matching ACK
// sends the next block, and the ACK of a block shorter than 512 bytes ends it with success. A
// time-out resends the kept packet. With waitFlag set and a step that doesn't serve its own
// firmware, nothing is sent and the reboot wait decides the result.
bool ServeTftpDownload(const Context &ctx, bool waitFlag, const QString &firmwarePath, const QString &target)
{
    if (waitFlag && !(ctx.currentJobNativeTftp && ctx.currentJobNativeTftp()))
        return ctx.waitForReboot ? ctx.waitForReboot(true) : false;
    // OpenTftpServer must have succeeded on the same context before this call.
    if (!ctx.tftp || ctx.tftp->m_fd < 0)
        return false;
    const int sock = ctx.tftp->m_fd;
    const int secondMs = g_secondMs;

    using namespace tftp;
    bool result = false;
    QElapsedTimer clock;
    clock.start();
    // Waits are counted from the last packet sent; stray datagrams do not extend them.
    qint64 deadline = 60LL * secondMs;
    int retry = 1;
    int block = 0;           // last block sent, counted wide
    bool sentAny = false;
    bool lastSent = false;
    bool accepted = false;
    sockaddr_in peer{};
    std::shared_ptr<vesk::sharedfile::NamedFile> file;
    qint64 left = 0;
    QByteArray kept;         // the packet last sent, for resending
    const QString expected = expectedAddress(ctx, target);

    // Sends whatever is in kept to peer, so both must be set beforehand. False ends the transfer
    // at each caller.
    auto sendKept = [&]() -> bool {
        const ssize_t n = ::sendto(sock, kept.constData(), size_t(kept.size()), 0,
                                   reinterpret_cast<sockaddr *>(&peer), sizeof peer);
        if (n < 0) {
            statusLine(ctx, msg("CMD_ERR_TFTP3", "TFTP ERROR: send data failed, err:") + ' ' + QString::number(errno));
            return false;
        }
        return true;
    };
    auto sendNextBlock = [&]() -> bool {
        ++block;
        if (block % 5 == 0)
            statusAppend(ctx, QStringLiteral("."));
        // A file of 1000 bytes goes out as 512 and 488. One of 1024 bytes needs a third, empty
        // block, because only a short block tells the device that the file has ended; an empty
        // file is one empty block.
        const int len = left < BlockSize ? int(left) : BlockSize;
        lastSent = len < BlockSize;
        QByteArray data(len, '\0');
        // Reads go on from the file's current position. Fewer bytes than the size promised count
        // as a failure, since a short block would look like the end of the file.
        if (len > 0 && file->read(data.data(), len) != len) {
            statusLine(ctx, msg("ALL_ERR_FILE9", "File read failed. Err:") + ' ' + QString::number(file->error()));
            return false;
        }
        // Kept before sending, so that a resend repeats the same bytes without moving the file
        // position.
        kept = dataPacket(block, data);
        if (!sendKept())
            return false;
        sentAny = true;
        // May go below zero after the last block, for example 488 - 512 = -24. That does no harm,
        // as lastSent stops any further call.
        left -= BlockSize;
        retry = 1;
        // The first block gets 10 units for its answer, later ones 3.
        deadline = clock.elapsed() + (block == 1 ? 10LL : 3LL) * secondMs;
        return true;
    };

    for (;;) {
        // The cancel is looked at before each wait too, so a steady flow of datagrams can't hold
        // off a stop.
        const int w = vesk::pauseFor(0, ctx.cancel) ? waitReadable(sock, clock, deadline, ctx.cancel) : -2;
        if (w == -2)
            break; // Aborted: nothing to tell of the device
        if (w < 0) {
            vesk::prompt::msgBox(QStringLiteral("TFTP select err: ") + QString::number(errno));
            break;
        }
        if (w == 0) {
            if (!sentAny) {
                statusLine(ctx, msg("CMD_ERR_TFTP1", "TFTP ERROR: no response from orva device"));
                break;
            }
            // retry starts at 1 and rises with each resend, so three resends are made. For a block
            // after the first, the waits are 3, 6, 9 and 12 units before giving up.
            if (retry >= 4) {
                statusLine(ctx, msg("CMD_ERR_TFTP2", "TFTP ERROR: communication aborted after 3 retries"));
                break;
            }
            statusLine(ctx, QStringLiteral("TFTP block ") + QString::number(block) + QStringLiteral(": Retry #")
                       + QString::number(retry));
            // The empty line gives the progress dots a line of their own, as statusAppend writes
            // onto the last one.
            statusLine(ctx, QString());
            if (!sendKept())
                break;
            ++retry;
            deadline = clock.elapsed() + 3LL * retry * secondMs;
            continue;
        }
        // Room for a full data block and its 4-byte header; the system cuts off anything longer.
        char buf[BlockSize + 4];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0)
            break;
        if (n == 0)
            continue; // an empty datagram carries nothing to act on
        // Still needed beside the connect below, because datagrams from others may have been
        // queued before it. The port counts as well as the address.
        if (accepted && (from.sin_addr.s_addr != peer.sin_addr.s_addr || from.sin_port != peer.sin_port))
            continue;
        // The datagram isn't copied: buf must outlive this use, so the raw view may not be kept
        // past this round.
        const Packet p = parse(QByteArray::fromRawData(buf, int(n)));
        if (!p.valid)
            continue; // too short to mean anything: keep waiting
        if (p.opcode == RRQ) {
            char fromText[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
            const QString fromAddr = QString::fromLatin1(fromText);
            // A request from a wrong address is only refused and the wait goes on, whereas a wrong
            // file name from the right device ends the transfer.
            if (fromAddr != expected) {
                statusLine(ctx, msg("CMD_ERR_TFTP4", "Processing TFTP request from") + ' ' + fromAddr
                           + QStringLiteral(" --> REFUSED "));
                continue;
            }
            if (p.fileName != FileName) {
                statusLine(ctx, QStringLiteral("ERR file name: ") + QString::fromLatin1(p.fileName)
                           + QStringLiteral(" is not ") + QLatin1String(FileName));
                break;
            }
            // A new request starts the file again: the same open, from its
            // first byte (a regular file only, never waited on).
            if (ctx.openFile) {
                file = ctx.openFile(firmwarePath);
            } else {
                file = std::make_shared<vesk::sharedfile::NamedFile>();
                file->open(firmwarePath, vesk::sharedfile::Naming::Own);
            }
            if (!file->isOpen()) {
                statusLine(ctx, msg("ALL_ERR_FILE1", "Can not open this file:") + ' ' + QString::number(file->error()));
                break;
            }
            left = file->size();
            if (left > MaxFileSize) {
                // More blocks than the device's block counter can number.
                statusLine(ctx, QStringLiteral("ERR file too large: ") + QString::number(left) + QStringLiteral(" > ")
                           + QString::number(MaxFileSize));
                break;
            }
            // Must be set before sendNextBlock, which sends to it.
            peer = from;
            // Only the requester's datagrams count from now on; a connected
            // socket lets the system drop the others and skip a route look-up per block.
            ::connect(sock, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
            accepted = true;
            // sendNextBlock raises this to 1 and also resets retry, lastSent and the deadline, so
            // a repeated request starts cleanly.
            block = 0;
            sentAny = false;
            statusLine(ctx, msg("CMD_ERR_TFTP4", "Processing TFTP request from") + ' ' + fromAddr + ':'
                       + QString::number(ntohs(from.sin_port)));
            statusLine(ctx, QStringLiteral("."));
            if (!sendNextBlock())
                break;
            continue;
        }
        if (!accepted) {
            // Nothing was sent yet, so there is nothing to acknowledge or abort.
            continue;
        }
        if (p.opcode == ACK) {
            // If block 7 was resent, two ACKs for 7 may come. The first sends block 8; the second
            // equals 8 - 1 and is skipped, as answering it would send every later block twice. Any
            // other number ends the transfer.
            if (p.block != (block & 0xFFFF)) {
                // A late duplicate of the previous acknowledgement: wait for the right one.
                if (p.block == ((block - 1) & 0xFFFF))
                    continue;
                statusLine(ctx, QStringLiteral("ERR BAD BLOCK: received=") + QString::number(p.block)
                           + QStringLiteral(" / expected=") + QString::number(block));
                break;
            }
            // Checked only after the number matched, so success means that the device confirmed
            // the short block.
            if (lastSent) {
                statusLine(ctx, msg("CMD_ERR_TFTP5", "Download completed"));
                result = true;
                break;
            }
            if (!sendNextBlock())
                break;
            continue;
        }
        if (p.opcode == ERROR) {
            const QString text = QString::fromLatin1(p.errorText);
            statusLine(ctx, p.errorCode != 0 ? QStringLiteral("TFTP error ") + QString::number(p.errorCode)
                                              + QStringLiteral(": ") + text
                                        : text);
            if (isNotFirmwareError(p))
                statusLine(ctx, msg("CMD_ERR_TFTP6",
                               "INFO: this file is not an Orva firmware or not a valid firmware for this hardware."));
            break;
        }
        // DATA and write requests from the accepted device end up here too, since only read
        // requests are served.
        statusLine(ctx, QStringLiteral("ERR TFTP OPCODE (") + QString::number(p.opcode) + QStringLiteral(") not supported"));
        break;
    }
    file.reset(); // the run keeps its open for the next transfer
    if (accepted) {
        sockaddr any{};
        any.sa_family = AF_UNSPEC;
        // The system drops a port it chose itself at the disconnect: take the
        // same one again so the next transfer finds the server where it was.
        sockaddr_in bound{};
        // The port has to be read before the disconnect, while the socket still has it.
        socklen_t len = sizeof bound;
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &len);
        ::connect(sock, &any, sizeof any); // open to any device again
        sockaddr_in now{};
        len = sizeof now;
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&now), &len);
        // The address the socket is left with is the one it was bound to.
        bound.sin_addr = now.sin_addr;
        // When the port survived the disconnect, no new bind is made. Otherwise binding the old
        // number keeps m_port true for the next caller.
        if (now.sin_port != bound.sin_port
            && ::bind(sock, reinterpret_cast<const sockaddr *>(&bound), sizeof bound) != 0)
            statusLine(ctx, msg("CDM_STATUSBOX6", "ERR: Can not bind") + ' ' + QString::number(ntohs(bound.sin_port))
                                + QStringLiteral(" (Err: ") + QString::number(errno) + ')');
    }
    // Reached with waitFlag only for a step that serves its own firmware. The reboot wait comes
    // after the socket is released from the device, and its answer replaces the transfer's.
    if (waitFlag && result)
        return ctx.waitForReboot ? ctx.waitForReboot(false) : result;
    return result;
}
}
