#include "AdminTransport.h"

#include "HttpChunked.h"
#include "TextCodec.h"
#include "mAutoConf.h"
#include "mXML.h"


namespace AdminTransport {

namespace {
const QByteArray kEndTag = "</OrvaAdmin>";
const QByteArray kChunkEnd = "\r\n0\r\n";

QString text(const QByteArray &b) { return vesk::codec::fromAnsi(b); }
} // namespace

QByteArray BuildAdminCommand(const AdminCommand &cmd, const QDateTime &local)
{
    // The console's document with this service's date: the rest of the
    // wire form is the same.
    QString doc = mXML::BuildAdminCommand(cmd.Name, cmd.Params, local);
    const QString consoleDate = mXML::FormatDate(local);
    doc.replace(doc.indexOf(consoleDate), consoleDate.size(), mXML::FormatDate(local, mXML::DayDigits::AsIs));
    return vesk::codec::toAnsi(doc);
}

QByteArray FrameAdminPost(const QByteArray &document, const QString &hostIP)
{
    // The console's framing is byte for byte this service's (Content-length
    // up to 4095 characters, else chunked pieces of 4096), apart from the
    // case of the chunk sizes: this service writes them in lower case.
    const QByteArray head = "POST /scripts/ovadmin.cgi HTTP/1.1\r\nContent-type: text/xml\r\nHost: "
                            + vesk::codec::toAnsi(hostIP) + "\r\n";
    if (document.size() < mXML::ChunkChars)
        return head + "Content-length: " + QByteArray::number(document.size()) + "\r\n\r\n" + document;
    QByteArray out = head + "Transfer-Coding: chunked\r\n";
    for (qsizetype pos = 0; pos < document.size(); pos += mXML::ChunkChars) {
        const QByteArray piece = document.mid(pos, mXML::ChunkChars);
        out += "\r\n" + QByteArray::number(piece.size(), 16) + "\r\n" + piece;
    }
    out += "\r\n0\r\n";
    return out;
}

QByteArray EncodePcdata(const QByteArray &bytes)
{
    return "<PCDATA length=\"" + QByteArray::number(bytes.size() * 2) + "\">" + bytes.toHex() + "</PCDATA>";
}

Receiver::State Receiver::append(const QByteArray &bytes)
{
    if (m_message.size() + bytes.size() > MaxMessageBytes)
        return State::TooLarge;
    // Each search resumes where the last one ended (less a marker's length
    // but one, for a marker split between pieces): a message that trickles
    // in a byte at a time costs its length, not its length squared.
    const qsizetype before = m_message.size();
    m_message += bytes;
    // "chunked" counts only in the header block: a set-up text holding the
    // word must not change how the end is found.
    if (!m_headersDone) {
        const qsizetype end = m_message.indexOf("\r\n\r\n", qMax<qsizetype>(0, before - 3));
        if (end >= 0) {
            m_headersDone = true;
            m_bodyStart = end + 2;
            m_chunked = vesk::http::namesChunked(QString::fromLatin1(m_message.left(end)));
        }
    }
    if (m_chunked) {
        const qsizetype from = qMax(m_bodyStart, before - (kChunkEnd.size() - 1));
        return m_message.indexOf(kChunkEnd, from) >= 0 ? State::Complete : State::Incomplete;
    }
    const qsizetype from = qMax<qsizetype>(0, before - (kEndTag.size() - 1));
    return m_message.indexOf(kEndTag, from) >= 0 ? State::Complete : State::Incomplete;
}

void Receiver::clear()
{
    m_message.clear();
    m_chunked = false;
    m_headersDone = false;
    m_bodyStart = 0;
}

QByteArray DecodeChunked(const QByteArray &message) { return vesk::http::decodeChunked(message); }

qsizetype GetXmlElement(const QByteArray &text, const QByteArray &name, qsizetype from, QByteArray &value)
{
    value.clear();
    const QByteArray open = '<' + name;
    qsizetype at = qMax<qsizetype>(0, from);
    while ((at = text.indexOf(open, at)) >= 0) {
        const qsizetype after = at + open.size();
        if (after < text.size() && (text[after] == '>' || text[after] == ' ' || text[after] == '/'))
            break; // the whole name: "<Name" does not find "<NameX>"
        at = after;
    }
    if (at < 0)
        return -1;
    const qsizetype gt = text.indexOf('>', at + open.size());
    if (gt < 0 || text[gt - 1] == '/')
        return -1;
    const QByteArray close = "</" + name + '>';
    const qsizetype end = text.indexOf(close, gt + 1);
    if (end < 0)
        return -1;
    value = text.mid(gt + 1, end - gt - 1);
    return end + close.size();
}

int ParseAdminXml(const QByteArray &message, AdminMessage &out, QString &result)
{
    out = AdminMessage();
    result.clear();
    if (message.isEmpty()) {
        result = QStringLiteral("Response from device is empty...");
        return -1;
    }
    QByteArray body = DecodeChunked(message);
    body.replace('\r', QByteArray()).replace('\n', QByteArray());

    QByteArray sender, v;
    if (GetXmlElement(body, "SenderInfo", 0, sender) < 0)
        return -1;
    if (GetXmlElement(sender, "MacAddress", 0, v) < 0)
        return -1;
    out.MacAddress = text(v).left(29);
    auto field = [&](const char *name, int width, QString &to) {
        if (GetXmlElement(sender, name, 0, v) >= 0)
            to = text(v).left(width);
    };
    field("Version", 39, out.Version);
    field("Comment", 59, out.Comment);
    field("FQDN", 59, out.FQDN);
    field("Name", 49, out.Name);
    if (GetXmlElement(sender, "DHCP", 0, v) >= 0)
        out.Dhcp = v == "yes" ? 1 : 0;
    if (GetXmlElement(body, "Request", 0, v) >= 0)
        out.Request = mAutoConf::AtoI(QString::fromLatin1(v));
    if (GetXmlElement(body, "FactorySettings", 0, v) >= 0)
        out.FactorySettings = v == "True" ? 1 : 2;
    if (GetXmlElement(body, "ErrorId", 0, v) >= 0) {
        result = text(v);
        return -1;
    }
    QByteArray response;
    if (GetXmlElement(body, "Response", 0, response) < 0) {
        result = QStringLiteral("No Response");
        return -1;
    }
    if (GetXmlElement(response, "Result", 0, v) < 0) {
        result = QStringLiteral("No Response Result");
        return -1;
    }
    out.Result = text(v).left(59);
    if (GetXmlElement(response, "Output", 0, v) >= 0)
        out.Output = text(v);
    return 1;
}

} // namespace AdminTransport
