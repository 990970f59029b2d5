/*
 * Builds the sysDescr.0 request, sends it from one UDP socket and hands each IPv4 answer on with
 * its sender. Endpoint builds the request bytes once and sends them unchanged to each address.
 * Arriving datagrams pass through readPending() and ReadAnswer() to the answered() signal.
 * PendingRequests is separate bookkeeping: callers enter a token with expect() and pass an
 * answer's sender to match() to learn whose it is. open() must succeed before send() can work, and
 * a full send buffer leads to writable() instead of an error.
 */
#include "SysDescrQuery.h"
#include "mSNMP.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace SysDescrQuery {

QByteArray Request()
{
    // The put calls add to one message held inside mSNMP, so their order is the order of the
    // fields on the wire.
    mSNMP::BeginMessage();
    mSNMP::PutInteger(0);
    mSNMP::PutOctetString("public");
    mSNMP::PutGetRequestHeader();
    mSNMP::PutInteger(6);
    mSNMP::PutInteger(0);
    mSNMP::PutInteger(0);
    mSNMP::PutVarBindHeader();
    mSNMP::PutNull();
    mSNMP::EndMessage();
    return mSNMP::Message();
}

bool IsMakerValue(const QByteArray &value)
{
    // A value shorter than the prefix is compared whole and so never matches.
    return value.left(MakerPrefix.size()).toUpper() == MakerPrefix;
}

Answer ReadAnswer(const QByteArray &datagram)
{
    Answer a;
    switch (mSNMP::ReadSysDescr(datagram, a.value)) {
    case mSNMP::AnswerResult::Ok:
    // A text the datagram cut short is still a value; its beginning is enough for the maker test.
    case mSNMP::AnswerResult::CutShort:
        a.kind = Answer::Value;
        a.maker = IsMakerValue(a.value);
        break;
    case mSNMP::AnswerResult::BadLengthForm:
        a.kind = Answer::BadLengthForm;
        a.value.clear();
        break;
    default:
        a.kind = Answer::NoValue;
        a.value.clear();
        break;
    }
    return a;
}

bool IsBroadcastText(const QString &address)
{
    return address.endsWith(QLatin1String("255"));
}

void PendingRequests::expect(int token, quint32 addr, bool broadcast)
{
    // Without this, a token that moves to another address would leave its old address entry
    // behind.
    forget(token);
    m_byToken.insert(token, Entry{addr, broadcast});
    if (!broadcast)
        m_unicast.insert(addr, token);
}

void PendingRequests::forget(int token)
{
    const auto it = m_byToken.constFind(token);
    if (it == m_byToken.cend())
        return;
    if (!it->broadcast) {
        const auto u = m_unicast.constFind(it->addr);
        // Two tokens may ask the same address, and the later one then holds the entry. With tokens
        // 1 and 2 on one address, forgetting 1 must leave the entry of 2.
        if (u != m_unicast.cend() && *u == token)
            m_unicast.erase(u);
    }
    m_byToken.erase(it);
}

void PendingRequests::clear()
{
    m_byToken.clear();
    m_unicast.clear();
}

QList<int> PendingRequests::match(quint32 sender) const
{
    QList<int> out;
    const auto u = m_unicast.constFind(sender);
    if (u != m_unicast.cend())
        out.append(*u);
    // Equal sizes mean that every token has its own unicast entry, so there is no broadcast
    // request to look for.
    if (m_unicast.size() != m_byToken.size()) {
        for (auto it = m_byToken.cbegin(); it != m_byToken.cend(); ++it)
            if (it->broadcast)
                out.append(it.key());
    }
    return out;
}

Endpoint::Endpoint(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<SysDescrQuery::Answer>();
    m_request = Request();
}

Endpoint::~Endpoint()
{
    // The notifier goes before the socket whose descriptor it watches.
    delete m_writeNotifier;
}

bool Endpoint::open(const QHostAddress &local, int sendBuffer)
{
    close();
    m_socket = new QUdpSocket(this);
    const QHostAddress at = local.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : local;
    if (!m_socket->bind(at, 0)) {
        m_error = m_socket->errorString();
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    const int on = 1;
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
    if (::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    if (sendBuffer > 0
        && ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    m_sent = 0;
    m_error.clear();
    connect(m_socket, &QUdpSocket::readyRead, this, &Endpoint::readPending);
    m_writeNotifier = new QSocketNotifier(m_socket->socketDescriptor(), QSocketNotifier::Write, this);
    // A UDP socket is writable nearly all the time, so an enabled notifier would fire without
    // pause. send() enables it only after finding the buffer full.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Endpoint::onWritable);
    return true;
}

void Endpoint::close()
{
    // The notifier goes before the socket whose descriptor it watches.
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        // A receiver of answered() may call close() while the socket's own readyRead is still
        // being delivered, so the socket is deleted later from the event loop.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

bool Endpoint::isOpen() const
{
    return m_socket != nullptr;
}

int Endpoint::descriptor() const
{
    return m_socket ? int(m_socket->socketDescriptor()) : -1;
}

quint16 Endpoint::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

Endpoint::SendResult Endpoint::send(quint32 addr)
{
    if (!m_socket) {
        m_error = QStringLiteral("socket not open");
        return SendResult::Failed;
    }
    // Sent here rather than by the socket class, which reports a full
    // buffer like any other failure: a full buffer is only a wait.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(addr);
    to.sin_port = htons(m_remotePort);
    const int fd = int(m_socket->socketDescriptor());
    ssize_t n;
    do {
        n = ::sendto(fd, m_request.constData(), size_t(m_request.size()), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr *>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(true);
        return SendResult::Full;
    }
    if (n != m_request.size()) {
        m_error = n < 0 ? QString::fromLocal8Bit(strerror(errno)) : QStringLiteral("datagram cut short");
        return SendResult::Failed;
    }
    ++m_sent;
    return SendResult::Sent;
}

void Endpoint::onWritable()
{
    // Disabled before the signal: a receiver may send again, find the buffer full and enable the
    // notifier anew, which must not be undone here.
    m_writeNotifier->setEnabled(false);
    emit writable();
}

void Endpoint::readPending()
{
    // The socket may be closed by a receiver of answered(); look it up anew.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const qint64 size = m_socket->pendingDatagramSize();
        // The size can be -1, which must not reach the array's constructor.
        QByteArray data(qMax<qint64>(size, 0), '\0');
        QHostAddress from;
        const qint64 n = m_socket->readDatagram(data.data(), data.size(), &from);
        if (n < 0)
            break; // an ICMP error reported on the socket; nothing to read
        data.truncate(n);
        bool ok = false;
        const quint32 sender = from.toIPv4Address(&ok);
        if (!ok)
            continue;
        emit answered(sender, ReadAnswer(data));
    }
}

} // namespace SysDescrQuery
