#pragma once
// The current service's side of the device's administration protocol on the
// connection the device opened: command documents, their HTTP framing, the
// assembly of a received message and its reading into an AdminMessage. No
// sockets here: bytes in, values out, so hostile inputs reach it directly.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace AdminTransport {

// A received message may not grow past this: a device's set-up in transport
// form can exceed the old 64,000 bytes, so the room is larger, but bounded.
constexpr qsizetype MaxMessageBytes = 1024 * 1024;
// A built command (a logo's PCDATA is 196,608 digits) may not exceed this.
constexpr qsizetype MaxCommandBytes = 1024 * 1024;

struct AdminCommand {
    QString Name;
    QList<QPair<QString, QString>> Params; // name (attributes after a blank), value
};

struct AdminMessage {
    QString MacAddress, Version, Comment, FQDN, Name;
    int Dhcp = 0;
    int Request = 0;
    int FactorySettings = 0; // 0 absent, 1 "True", 2 any other text
    QString Result, Output;
};

// The command document.
QByteArray BuildAdminCommand(const AdminCommand &cmd, const QDateTime &local);
// The POST around a document; Host is the service's address.
QByteArray FrameAdminPost(const QByteArray &document, const QString &hostIP);

// Binary data as a PCDATA element: length is twice the byte count, the text
// every byte as two lower-case hexadecimal digits.
QByteArray EncodePcdata(const QByteArray &bytes);

// Gathers the bytes of one message as they arrive.
class Receiver {
public:
    enum class State { Incomplete, Complete, TooLarge };
    State append(const QByteArray &bytes);
    const QByteArray &message() const { return m_message; }
    bool empty() const { return m_message.isEmpty(); }
    void clear();

private:
    QByteArray m_message;
    bool m_chunked = false;
    bool m_headersDone = false;
    qsizetype m_bodyStart = 0;
};

// The chunked body after the header block of a message whose headers name
// chunked transfer; the message unchanged when they do not (the one reading
// of the console and both services, vesk::http::decodeChunked).
QByteArray DecodeChunked(const QByteArray &message);

// The text of the first element of that exact name at or after from, and the
// offset just past its closing tag; -1 when absent or written empty ("/>").
qsizetype GetXmlElement(const QByteArray &text, const QByteArray &name, qsizetype from, QByteArray &value);

// 1 for an answer with a result; -1 otherwise with the reason in result (the
// fields read so far are kept, as a device's request has no Response).
int ParseAdminXml(const QByteArray &message, AdminMessage &out, QString &result);

} // namespace AdminTransport
