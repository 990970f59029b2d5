/*
 * Parses BOOTP requests, checks the user's inputs, builds the reply and moves both over UDP. A
 * datagram read by Listener goes out through its signal; ParseRequest extracts the relay and MAC
 * from such bytes, BuildReply turns the same bytes into an answer, and send puts it on the wire.
 * The parsing and building functions keep no state; only Listener holds any, its socket, which
 * must be open before send can work. Addresses are host-order numbers until they are written out.
 */
#include "BootpServerProtocol.h"
#include "IPv4Text.h"
#include "mOrvaDevice.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QStringList>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace BootpServerProtocol {

Request ParseRequest(const QByteArray &d)
{
    // Every early return hands back this default, with valid false. The size test comes first
    // because the fixed offsets below, up to byte 33, are read without further checks.
    Request r;
    if (d.size() < MinRequestSize || d[0] != 1 || d[1] != 1 || d[2] != 6)
        return r;
    const auto *u = reinterpret_cast<const unsigned char *>(d.constData());
    if (!u[28] && !u[29] && !u[30] && !u[31] && !u[32] && !u[33])
        return r;
    r.relay = QStringLiteral("%1.%2.%3.%4").arg(u[24]).arg(u[25]).arg(u[26]).arg(u[27]);
    QStringList parts;
    for (int i = 28; i < 34; ++i)
        parts << QStringLiteral("%1").arg(u[i], 2, 16, QLatin1Char('0')).toUpper();
    r.mac = parts.join(QLatin1Char(':'));
    r.valid = true;
    return r;
}

std::optional<quint32> ParseAddress(const QString &text)
{
    return vesk::ipv4::parse(QStringView(text).trimmed());
}

namespace {
void put32(QByteArray &b, int at, quint32 v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}
}

QByteArray BuildReply(const QByteArray &req, const ReplyFields &f)
{
    QByteArray r(ReplySize, '\0');
    if (req.size() < 44)
        return {};
    r[0] = 2;
    // Echoes the header after the op byte, including the transaction id by which a client matches
    // the reply to its request.
    for (int i = 1; i < 16; ++i)
        r[i] = req[i];
    put32(r, 16, f.yiaddr);
    put32(r, 20, f.siaddr);
    for (int i = 24; i < 44; ++i)
        r[i] = req[i]; // giaddr and chaddr
    // One byte less than the field keeps a terminating zero. Replacing exactly as many bytes as
    // are inserted keeps the reply at ReplySize.
    const QByteArray sname = f.serverName.toLatin1().left(SnameSize - 1);
    r.replace(44, sname.size(), sname);
    const QByteArray file = f.bootFile.left(FileSize - 1);
    r.replace(108, file.size(), file);
    // The vendor area opens with the magic cookie, then option 3 (router) of length 4, its address
    // at 242 to 245 and the end mark. Without a router the area stays zero.
    if (f.router) {
        const char head[] = {char(0x63), char(0x82), char(0x53), char(0x63), 3, 4};
        r.replace(236, 6, QByteArray(head, 6));
        put32(r, 242, *f.router);
        r[246] = char(0xFF);
    }
    return r;
}

bool CanStart(const Inputs &in)
{
    if (in.choice < 0 || !ParseAddress(in.ip) || in.bootFile.isEmpty())
        return false;
    // With an outside TFTP server the name must fit the file field with its final zero: 127 bytes
    // pass, 128 are refused.
    if (!in.nativeTftp && (!ParseAddress(in.tftpIP) || in.bootFile.toLatin1().size() >= FileSize))
        return false;
    if (!in.routerIP.trimmed().isEmpty() && !ParseAddress(in.routerIP))
        return false;
    if (in.choice == 0 && in.serial.isEmpty())
        return false;
    if (in.choice == 1 && !mOrvaDevice::IsOrvaMac(in.mac))
        return false;
    return true;
}

Listener::Listener(QObject *parent) : QObject(parent) {}
Listener::~Listener() { close(); }

bool Listener::open(quint16 port, int &errorCode)
{
    // Reopening drops the earlier socket first, so the port is free for the new bind.
    close();
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress)) {
        errorCode = m_socket->error() == QAbstractSocket::AddressInUseError ? EADDRINUSE
                    : m_socket->error() == QAbstractSocket::SocketAccessError ? EACCES
                                                                              : int(m_socket->error());
        close();
        return false;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, [this] {
        // One datagram per event, as the window handles them one at a time.
        while (m_socket && m_socket->hasPendingDatagrams()) {
            // A slot on datagram may call close(), which nulls m_socket, so the loop tests it
            // before each read. Bytes past 1500 are cut off.
            const QNetworkDatagram d = m_socket->receiveDatagram(1500);
            emit datagram(d.data(), quint16(d.senderPort()));
        }
    });
    return true;
}

void Listener::close()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        // Deletion is deferred because close() can run inside the socket's own readyRead signal.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

bool Listener::isOpen() const { return m_socket != nullptr; }

bool Listener::send(const QByteArray &reply, const QString &hostIP, const QString &address, quint16 port)
{
    if (!m_socket)
        return false;
    const int fd = int(m_socket->socketDescriptor());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    const auto toAddress = vesk::ipv4::parse(address);
    if (fd < 0 || !toAddress)
        return false;
    to.sin_addr.s_addr = htonl(*toAddress);
    // Linux refuses to send to a broadcast address unless SO_BROADCAST is set.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    iovec iov{const_cast<char *>(reply.constData()), size_t(reply.size())};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // The console's address as the source also picks the interface that a
    // broadcast leaves by (the socket itself listens on all addresses).
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // If hostIP does not parse, no control data is attached and the kernel chooses the source
    // address.
    const auto from = vesk::ipv4::parse(QStringView(hostIP).trimmed());
    in_pktinfo info{};
    if (from) {
        info.ipi_spec_dst.s_addr = htonl(*from);
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return ::sendmsg(fd, &m, MSG_NOSIGNAL) == reply.size();
}
}
