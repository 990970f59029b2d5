/*
 * Plays the serving end of a console session on the Qt event loop. Incoming bytes pass singly
 * through onData, which undoes the cipher, and then parse, which cuts complete messages out of
 * m_pending. An 'E' message switches the cipher state that send and onData share, so both
 * directions change at the same point of the stream. A new connection resets greeting, cipher and
 * parsing state, while the recorded messages carry on.
 */
#include "FakeRemoteControl.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

FakeRemoteControl::FakeRemoteControl(quint8 chainStart, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_chainStart(chainStart)
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeRemoteControl::onConnection);
}

FakeRemoteControl::~FakeRemoteControl() = default;

bool FakeRemoteControl::start()
{
    // Port 0 lets the system pick a free port, so port() is meaningful only after this succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeRemoteControl::port() const
{
    return m_server->serverPort();
}

QByteArray FakeRemoteControl::cmd(char letter, const QByteArray &payload)
{
    QByteArray b;
    b.append(char(0x1B)).append(letter).append(payload);
    return b;
}

QByteArray FakeRemoteControl::bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

void FakeRemoteControl::onConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        ++connections;
        m_socket = s;
        m_cipherOn = false;
        m_pending.clear();
        m_greeted = false;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(s, &QTcpSocket::readyRead, this, &FakeRemoteControl::onData);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        if (!greeting.isEmpty())
            s->write(greeting);
    }
}

bool FakeRemoteControl::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void FakeRemoteControl::send(const QByteArray &bytes)
{
    if (!connected())
        return;
    QByteArray wire = bytes;
    if (m_cipherOn) {
        // A wire byte is the plain byte XOR the key XOR the previous wire byte sent; m_send
        // carries the chain across calls. With key 0x10 and m_send 0x01, plain 0x41 goes out as
        // 0x50, which is the next m_send.
        for (char &c : wire) {
            const quint8 e = quint8(c) ^ m_key ^ m_send;
            c = char(e);
            m_send = e;
        }
    }
    m_socket->write(wire);
    m_socket->flush();
}

void FakeRemoteControl::sendSplit(const QByteArray &bytes, int piece, int gapMs)
{
    int delay = 0;
    // Five bytes in pieces of 2 with a gap of 30 go out as 2, 2 and 1 bytes at 0, 30 and 60 ms.
    // Encryption happens when each timer fires, so other sends in between take their place in the
    // chain. piece must be above zero, or the loop does not advance.
    for (int i = 0; i < bytes.size(); i += piece, delay += gapMs) {
        const QByteArray part = bytes.mid(i, piece);
        QTimer::singleShot(delay, this, [this, part] { send(part); });
    }
}

void FakeRemoteControl::hangUp()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

void FakeRemoteControl::onData()
{
    if (!m_socket)
        return;
    QByteArray in = m_socket->readAll();
    // Byte by byte: an encryption answer switches the cipher for what follows.
    for (char c : in) {
        quint8 b = quint8(c);
        if (m_cipherOn) {
            const quint8 p = b ^ m_key ^ m_receive;
            // The chain runs on the byte as received, so it is saved before b becomes plain.
            m_receive = b;
            b = p;
        }
        received.append(char(b));
        m_pending.append(char(b));
        parse();
    }
}

void FakeRemoteControl::parse()
{
    if (!m_greeted) {
        if (m_pending.size() >= 7) {
            messages.append({0, m_pending.left(7)});
            m_pending.remove(0, 7);
            m_greeted = true;
        }
        return;
    }
    if (m_pending.size() < 2)
        return;
    const char l = m_pending[1];
    // Stays -1 while the message is incomplete; its bytes then wait in m_pending for the next
    // call.
    int len = -1;
    switch (l) {
    case 'E':
        if (m_pending.size() >= 3)
            len = quint8(m_pending[2]) == 1 ? (m_pending.size() >= 4 ? 4 : -1) : 3;
        break;
    case 'P': {
        const int nul = m_pending.indexOf('\0', 2);
        if (nul >= 0)
            len = nul + 1;
        break;
    }
    case 'K':
        if (m_pending.size() >= 3 && m_pending.size() >= 3 + quint8(m_pending[2]))
            len = 3 + quint8(m_pending[2]);
        break;
    case 'M':
        if (m_pending.size() >= 5)
            len = 5;
        break;
    case 'A':
        if (m_pending.size() >= 3)
            len = 3;
        break;
    default:
        len = int(m_pending.size()); // not a message: kept as it came
        break;
    }
    if (len < 0)
        return;
    Message m{l, m_pending.mid(2, len - 2)};
    if (l == 'P')
        m.payload.chop(1);
    m_pending.remove(0, len);
    messages.append(m);
    if (l == 'E') {
        if (quint8(m.payload[0]) == 1) {
            m_key = quint8(m.payload[1]);
            // Both chains start from key XOR m_chainStart: 0x21 and 0x0F give 0x2E. The very next
            // incoming byte is already decrypted with it.
            m_send = m_receive = quint8(m_key ^ m_chainStart);
            m_cipherOn = true;
        } else {
            m_cipherOn = false;
        }
    }
}

QByteArray FakeRemoteControl::keyCodes() const
{
    QByteArray all;
    for (const Message &m : messages)
        if (m.letter == 'K')
            all += m.payload.mid(1);
    return all;
}

QList<FakeRemoteControl::Message> FakeRemoteControl::messagesOf(char letter) const
{
    QList<Message> out;
    for (const Message &m : messages)
        if (m.letter == letter)
            out.append(m);
    return out;
}
