/*
 * Drives each accepted client through the handshake as a state machine, then turns its messages
 * into text lines a test can match. Socket data collects in Conn::in; run takes whole units from
 * it, advances the stage and returns when the next unit is incomplete. The public settings are
 * read while a handshake runs, so set them before a client connects. Connections are addressed by
 * their index in conns, and their records stay until the server is destroyed.
 */
#pragma once
// A small RFB server on loopback that plays a device's VNC server: the
// handshake of either version with or without VNC authentication, then it
// records the client's messages and sends whatever server messages the test
// gives it (the devices' pseudo-encodings, cursors, size changes, hostile
// rectangles).
#include "RfbMessages.h"

#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class FakeRfbServer : public QObject {
public:
    // Sent with a newline added, which makes the twelve bytes of a version message. Exactly this
    // text selects the 3.8 handshake; other values get the older one, where the server dictates
    // the security type.
    QByteArray version = "RFB 003.008";
    QString password;       // empty: security type None
    int width = 64;
    int height = 48;
    QByteArray name = "term1";
    int connections = 0;
    bool authFailed = false;

    // One accepted connection: its handshake stage and the client's messages
    // after ServerInit, one line each.
    struct Conn {
        // Turns null once the socket is deleted, which send and drop check for.
        QPointer<QTcpSocket> sock;
        QByteArray in;
        // 0 to 3 are the handshake steps and 5 is the message phase. 9 follows a failed login and
        // matches no case, so later input stays unparsed.
        int stage = 0;
        QStringList messages;
    };
    QList<Conn *> conns;

    explicit FakeRfbServer(const QHostAddress &addr = QHostAddress(QStringLiteral("127.0.0.1")), quint16 port = 0)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                auto *c = new Conn;
                c->sock = s;
                conns << c;
                // Capturing the pointer works because a Conn is freed only in the destructor.
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, c] {
                    c->in += c->sock->readAll();
                    run(*c);
                });
                s->write(version + '\n');
            }
        });
        // The outcome shows in listening(); with port 0, port() gives the port the system chose.
        m_server.listen(addr, port);
    }
    ~FakeRfbServer() override { qDeleteAll(conns); }
    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString portText() const { return QString::number(port()); }
    // Null for a connection that has not arrived yet, which the callers treat as having no
    // messages. i must not be negative.
    Conn *conn(int i) const { return i < conns.size() ? conns[i] : nullptr; }
    // The messages of the first connection.
    QStringList messages() const { return conns.isEmpty() ? QStringList() : conns[0]->messages; }
    void send(const QByteArray &b, int i = 0)
    {
        if (Conn *c = conn(i); c && c->sock)
            c->sock->write(b);
    }
    void drop(int i = 0)
    {
        if (Conn *c = conn(i); c && c->sock)
            c->sock->disconnectFromHost();
    }
    // The prefix may reach into the values: "key 1" matches key presses, since the down flag comes
    // first.
    int count(const QString &prefix, int i = 0) const
    {
        int n = 0;
        if (Conn *c = conn(i))
            for (const QString &m : c->messages)
                n += m.startsWith(prefix);
        return n;
    }
    QStringList keys(int i = 0) const { return lines(QStringLiteral("key"), i); }
    QStringList pointers(int i = 0) const { return lines(QStringLiteral("ptr"), i); }
    QStringList lines(const QString &prefix, int i = 0) const
    {
        QStringList k;
        if (Conn *c = conn(i))
            for (const QString &m : c->messages)
                if (m.startsWith(prefix))
                    k << m;
        return k;
    }

    static QByteArray be16(int v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); }
    // The unsigned shift and the masks carry negative pseudo-encodings through: -223 goes out as
    // FF FF FF 21.
    static QByteArray be32(qint32 v) { return be16(int(quint32(v) >> 16)) + be16(v & 0xFFFF); }
    static QByteArray rect(int x, int y, int w, int h, qint32 enc)
    {
        return be16(x) + be16(y) + be16(w) + be16(h) + be32(enc);
    }
    // Message type 0, a padding byte and the rectangle count; the caller appends that many
    // rectangles.
    static QByteArray update(int count) { return QByteArray(2, '\0') + be16(count); }
    // A Raw rectangle of one colour, 32-bit pixels.
    static QByteArray rawRect(int x, int y, int w, int h, quint32 rgb)
    {
        // Blue goes first: 0x112233 becomes 33 22 11 00. A 2 by 3 rectangle thus carries 24 bytes
        // after its 12-byte header. A pixel format the client sets is recorded but not applied
        // here, so it has to match this layout.
        QByteArray px;
        px += char(rgb & 0xFF);
        px += char((rgb >> 8) & 0xFF);
        px += char((rgb >> 16) & 0xFF);
        px += '\0';
        return rect(x, y, w, h, 0) + px.repeated(w * h);
    }

    // Further screens this server plays for later connections (the second
    // screen of a device at the same address): size and name.
    struct Screen {
        int width;
        int height;
        QByteArray name;
    };
    QList<Screen> laterScreens;

private:
    static bool take(Conn &c, qsizetype n, QByteArray &out)
    {
        // All or nothing: a short buffer is left untouched, so run can resume at the same stage
        // when more arrives.
        if (c.in.size() < n)
            return false;
        out = c.in.left(n);
        c.in.remove(0, n);
        return true;
    }
    void run(Conn &c)
    {
        QByteArray b;
        const bool v38 = version == "RFB 003.008";
        const QByteArray challenge = QByteArray("0123456789abcdef");
        QTcpSocket *s = c.sock;
        // One read may hold several units, so the loop goes on until a case returns for lack of
        // bytes.
        for (;;) {
            switch (c.stage) {
            case 0: // client version
                if (!take(c, 12, b))
                    return;
                // In 3.8 the client gets a list of one type and answers with its choice. Otherwise
                // the type goes out as a 32-bit number without a choice step, so stage 1 is
                // skipped and the challenge must follow at once.
                if (password.isEmpty()) {
                    s->write(v38 ? QByteArray("\x01\x01", 2) : be32(1));
                    c.stage = v38 ? 1 : 3;
                } else {
                    s->write(v38 ? QByteArray("\x01\x02", 2) : be32(2));
                    if (!v38)
                        s->write(challenge);
                    c.stage = v38 ? 1 : 2;
                }
                break;
            case 1: // security choice
                if (!take(c, 1, b))
                    return;
                if (b[0] == 1) {
                    // A result of 0 means success; 3.8 expects it even without authentication.
                    s->write(be32(0));
                    c.stage = 3;
                } else {
                    s->write(challenge);
                    c.stage = 2;
                }
                break;
            case 2: // response
                if (!take(c, 16, b))
                    return;
                // The challenge is fixed, so the expected response can simply be computed again
                // and compared.
                if (b != vesk::remote::rfb::VncAuthResponse(challenge, password)) {
                    authFailed = true;
                    s->write(be32(1));
                    // Only the 3.8 handshake adds a reason to the failure; 14 is the length of its
                    // text.
                    if (v38)
                        s->write(be32(14) + "Wrong password");
                    s->disconnectFromHost();
                    c.stage = 9;
                    return;
                }
                s->write(be32(0));
                c.stage = 3;
                break;
            case 3: { // ClientInit
                if (!take(c, 1, b))
                    return;
                const int k = int(conns.indexOf(&c));
                Screen sc{width, height, name};
                // The first connection uses the server's own size and name. With two later
                // screens, connection 1 takes entry 0, connection 2 entry 1, and further ones
                // entry 1 again.
                if (k > 0 && !laterScreens.isEmpty())
                    sc = laterScreens[qMin(k - 1, int(laterScreens.size()) - 1)];
                s->write(be16(sc.width) + be16(sc.height) + QByteArray(16, '\0') + be32(int(sc.name.size())) + sc.name);
                c.stage = 5;
                break;
            }
            case 5: { // client messages
                if (c.in.isEmpty())
                    return;
                const quint8 t = quint8(c.in[0]);
                qsizetype len = 0;
                if (t == 0)
                    len = 20;
                else if (t == 2) {
                    if (c.in.size() < 4)
                        return;
                    // The count in the four-byte header sets the length: three encodings make 4 +
                    // 12 = 16 bytes.
                    len = 4 + 4 * ((quint8(c.in[2]) << 8) | quint8(c.in[3]));
                } else if (t == 3)
                    len = 10;
                else if (t == 4)
                    len = 8;
                else if (t == 5)
                    len = 6;
                else {
                    // The length of an unknown type cannot be told, so the rest of the buffer is
                    // dropped with it.
                    c.messages << QStringLiteral("unknown %1").arg(t);
                    c.in.clear();
                    return;
                }
                if (!take(c, len, b))
                    return;
                const auto *d = reinterpret_cast<const uchar *>(b.constData());
                // Reads big-endian values; uchar keeps bytes above 0x7F from widening to negative
                // numbers.
                const auto u16 = [d](int i) { return (d[i] << 8) | d[i + 1]; };
                // The lines hold bits per pixel, the number of encodings, incremental flag and
                // size, down flag and hexadecimal keysym, or button mask and position. The
                // pointer's y is read as signed, so 0xFFF6 shows as -10.
                if (t == 0)
                    c.messages << QStringLiteral("format %1").arg(d[4]);
                else if (t == 2)
                    c.messages << QStringLiteral("encodings %1").arg(u16(2));
                else if (t == 3)
                    c.messages << QStringLiteral("request %1 %2x%3").arg(d[1]).arg(u16(6)).arg(u16(8));
                else if (t == 4)
                    c.messages << QStringLiteral("key %1 %2").arg(d[1]).arg(quint32(u16(4)) << 16 | quint32(u16(6)), 0, 16);
                else
                    c.messages << QStringLiteral("ptr %1 %2,%3").arg(d[1]).arg(u16(2)).arg(qint16(u16(4)));
                break;
            }
            default:
                return;
            }
        }
    }

    QTcpServer m_server;
};
