#pragma once
// The device identity query by SNMP: the sysDescr.0 GetRequest (built with
// mSNMP), the reading of an answer, the matching of an answer to the request
// it belongs to by the sender's address, and the UDP endpoint that discovery,
// the refresh and the set-up wizard send it on. No window: a malformed answer
// is reported to the caller (a log line), never shown in a message box.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QUdpSocket>
#include <QtGlobal>

namespace SysDescrQuery {

inline constexpr quint16 SnmpPort = 161;
// First 14 characters of a maker device's description, compared upper-cased.
inline const QByteArray MakerPrefix = QByteArrayLiteral("ORVA:02:5E:71:");
// The text of an answer whose length has a form the reader does not know.
inline const QString ParseErrorText = QStringLiteral("ERROR PARSE SNMP!!!");

// The 44-byte SNMPv1 GetRequest for sysDescr.0 (community "public",
// request-id 6), built anew with the mSNMP builder.
QByteArray Request();

struct Answer {
    enum Kind {
        Value,         // value holds sysDescr.0 (cut short when the datagram ends early)
        NoValue,       // no sysDescr.0 identifier, or no OCTET STRING after it, or no length
        BadLengthForm, // a length form other than short, 81 or 82: ParseErrorText
    };
    Kind kind = NoValue;
    QByteArray value;
    bool maker = false; // value starts with MakerPrefix, in any case
};

// Reads one datagram; never fails on any input.
Answer ReadAnswer(const QByteArray &datagram);

bool IsMakerValue(const QByteArray &value);

// An address text that ends with "255" is asked as a broadcast address: every
// sender may answer it, and its wait always runs its full time.
bool IsBroadcastText(const QString &address);

// Outstanding requests, each under a caller's token. An answer belongs to the
// unicast request of its sender's address, and to every broadcast request;
// answers from other senders belong to none of them (late answers, devices
// answering a broadcast of another run...).
class PendingRequests {
public:
    // addr in host order. A token asks one address; asking again replaces it.
    void expect(int token, quint32 addr, bool broadcast);
    void forget(int token);
    void clear();
    bool isEmpty() const { return m_byToken.isEmpty(); }
    int count() const { return int(m_byToken.size()); }
    // Tokens the answer from sender belongs to: the unicast one first (if any),
    // then the broadcast ones in no particular order.
    QList<int> match(quint32 sender) const;

private:
    struct Entry {
        quint32 addr = 0;
        bool broadcast = false;
    };
    QHash<int, Entry> m_byToken;
    QHash<quint32, int> m_unicast; // address -> token
};

// One unconnected UDP socket, bound to the console's address (HostIP) with
// SO_BROADCAST, so that answers from any sender (broadcast replies too) come
// in. Datagrams are read as they arrive and handed on with their sender.
class Endpoint : public QObject {
    Q_OBJECT
public:
    explicit Endpoint(QObject *parent = nullptr);
    ~Endpoint() override;

    // Binds to local (any address when null) on port 0. False with
    // errorString() when the socket cannot be opened. sendBuffer, when above
    // 0, is the socket's send buffer in bytes (the system's default else).
    bool open(const QHostAddress &local, int sendBuffer = 0);
    void close();
    bool isOpen() const;
    // The port requests go to; SnmpPort unless a test points it elsewhere.
    void setRemotePort(quint16 port) { m_remotePort = port; }
    quint16 remotePort() const { return m_remotePort; }
    quint16 localPort() const;

    enum class SendResult {
        Sent,
        // The send buffer is full (the kernel still holds earlier requests,
        // such as those waiting for absent neighbours' ARP answers): nothing
        // was sent; writable() follows once the socket takes a datagram again.
        Full,
        Failed, // the network refuses the datagram: errorString()
    };
    // Sends the request to addr (host order).
    SendResult send(quint32 addr);
    QString errorString() const { return m_error; }
    // Requests sent since open().
    quint64 sentCount() const { return m_sent; }
    // For waits that poll the socket themselves: its descriptor (-1 when
    // closed), and the reading of what has arrived (answered() for each).
    int descriptor() const;
    void readNow() { readPending(); }

signals:
    // Every datagram, whatever it holds; sender in host order.
    void answered(quint32 sender, const SysDescrQuery::Answer &answer);
    // Once after a send that found the buffer full, when it has room again.
    void writable();

private:
    void readPending();
    void onWritable();

    QUdpSocket *m_socket = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_request;
    quint16 m_remotePort = SnmpPort;
    QString m_error;
    quint64 m_sent = 0;
};

} // namespace SysDescrQuery

Q_DECLARE_METATYPE(SysDescrQuery::Answer)
