/*
 * Plays the client end of one exchange on a blocking TCP socket: it connects from its own source
 * address, sends a request, then answers commands on that same connection until the peer closes, a
 * scripted drop or the deadline. Received bytes gather in one buffer, and each complete HTTP
 * message is cut from its front, recorded and matched by name with a scripted reply. The scripting
 * fields are read without a lock, so set them before run(). Recorded commands and times are not
 * reset by run(), so use a new object for each exchange.
 */
#include "FakeAutoConfDevice.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// Finds the element by plain text search. The character after the name must be '>' or a space, so
// a search for "Cmd" passes over "<CmdName>". Nested markup stays in the returned text, and a
// missing or unclosed element gives an empty array.
QByteArray element(const QByteArray &doc, const QByteArray &name)
{
    const QByteArray open = '<' + name;
    qsizetype at = 0;
    while ((at = doc.indexOf(open, at)) >= 0) {
        const qsizetype after = at + open.size();
        if (after < doc.size() && (doc[after] == '>' || doc[after] == ' '))
            break;
        at = after;
    }
    if (at < 0)
        return {};
    const qsizetype gt = doc.indexOf('>', at);
    const qsizetype end = doc.indexOf("</" + name + '>', gt);
    return gt < 0 || end < 0 ? QByteArray() : doc.mid(gt + 1, end - gt - 1);
}

bool sendAll(int fd, const QByteArray &b)
{
    qsizetype done = 0;
    while (done < b.size()) {
        // send() may take only part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL makes a connection closed by the peer an error return here instead of a
        // SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, b.constData() + done, size_t(b.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

QString FakeAutoConfDevice::Command::param(const QString &n) const
{
    return QString::fromLatin1(element(document, n.toLatin1()));
}

bool FakeAutoConfDevice::Command::has(const QString &n) const
{
    // Tells a present but empty element from a missing one, for both of which param() returns an
    // empty string. The '>' or space keeps longer names from matching.
    return document.contains('<' + n.toLatin1() + '>') || document.contains('<' + n.toLatin1() + ' ');
}

qint64 FakeAutoConfDevice::nowMs()
{
    // The steady clock does not jump when the system time is set, so differences between these
    // values are true durations.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray FakeAutoConfDevice::buildRequest() const
{
    // The fields are inserted without escaping, so markup characters in them must already be
    // escaped. Everything is Latin-1, as the XML header declares, which makes doc.size() the exact
    // byte count for Content-length.
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<OrvaAdmin><Command><CmdName>ov_autoconf</CmdName>";
    if (request >= 0)
        doc += "<Request>" + QByteArray::number(request) + "</Request>";
    if (!factory.isEmpty())
        doc += "<FactorySettings>" + factory.toLatin1() + "</FactorySettings>";
    doc += "</Command><SenderInfo><MacAddress>" + mac.toLatin1() + "</MacAddress><Version>" + version.toLatin1()
           + "</Version><Comment>" + comment.toLatin1() + "</Comment><FQDN>" + fqdn.toLatin1() + "</FQDN><Name>"
           + name.toLatin1() + "</Name><DHCP>" + (dhcp ? "yes" : "no") + "</DHCP></SenderInfo></OrvaAdmin>";
    return "POST /autoconf HTTP/1.1\r\nContent-type: text/xml\r\nContent-length: " + QByteArray::number(doc.size())
           + "\r\n\r\n" + doc;
}

bool FakeAutoConfDevice::run(const QString &host, quint16 port, int timeoutMs)
{
    // Built before the connection, so that the request follows it at once.
    const QByteArray req = sendNothing ? QByteArray() : rawRequest.isEmpty() ? buildRequest() : rawRequest;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress.toLatin1().constData(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    ::inet_pton(AF_INET, host.toLatin1().constData(), &dst.sin_addr);
    // Binding before connecting fixes the address the service sees as the peer. The source port
    // stays 0, so the system picks one.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
        ::close(fd);
        return false;
    }
    connectedAtMs = nowMs();
    const qint64 deadline = connectedAtMs + timeoutMs;
    if (!sendNothing) {
        if (requestPieceMs > 0) {
            // At least 1, since a step of 0 would send empty pieces without ever moving on.
            const qsizetype step = qMax(1, requestPieceBytes);
            for (qsizetype at = 0; at < req.size(); at += step) {
                if (!sendAll(fd, req.mid(at, step)))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(requestPieceMs));
                if (nowMs() > deadline)
                    break;
            }
        } else {
            sendAll(fd, req);
        }
    }
    QByteArray buf;
    // How often each command name has come so far, which selects the next reply from its list.
    QMap<QString, int> used;
    bool silent = false;
    for (;;) {
        // One command: headers, then a Content-length body or chunks up to the "0" line.
        const qsizetype headEnd = buf.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = buf.left(headEnd);
            QByteArray doc;
            // Stays -1 while the command is incomplete. The code then falls through to wait for
            // more bytes and parses again from the start of the buffer.
            qsizetype consumed = -1;
            static const QRegularExpression len(QStringLiteral("Content-length: (\\d+)"));
            const auto m = len.match(QString::fromLatin1(head));
            if (m.hasMatch()) {
                const qsizetype n = m.captured(1).toLongLong();
                if (buf.size() >= headEnd + 4 + n) {
                    doc = buf.mid(headEnd + 4, n);
                    consumed = headEnd + 4 + n;
                }
            } else if (head.contains("chunked")) {
                const qsizetype end = buf.indexOf("\r\n0\r\n", headEnd);
                if (end >= 0) {
                    // pos stands on the CRLF before a size line. With "5\r\nhello\r\n0\r\n" after
                    // the headers, it steps over that CRLF, reads 5, takes "hello" and lands on
                    // the CRLF before the "0", which is end, so the loop stops.
                    qsizetype pos = headEnd + 2;
                    while (pos < end) {
                        pos += 2;
                        const qsizetype eol = buf.indexOf("\r\n", pos);
                        const qsizetype n = buf.mid(pos, eol - pos).toLongLong(nullptr, 16);
                        doc += buf.mid(eol + 2, n);
                        pos = eol + 2 + n;
                    }
                    consumed = end + 5;
                }
            }
            if (consumed >= 0) {
                Command c;
                c.head = head;
                c.document = doc;
                c.raw = buf.left(consumed);
                c.name = QString::fromLatin1(element(doc, "CmdName"));
                commands << c;
                ++commandCount;
                if (firstCommandAtMs < 0)
                    firstCommandAtMs = nowMs();
                buf.remove(0, consumed);
                const QList<Reply> &list = replies[c.name];
                const int i = used[c.name]++;
                // The last scripted reply repeats. With two replies, the third command of that
                // name has i = 2, qMin gives 1 and the second reply goes out again. An empty list
                // gives a default Reply.
                const Reply r = list.isEmpty() ? Reply() : list.at(qMin<qsizetype>(i, list.size() - 1));
                if (r.delayMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
                if (r.drop)
                    break;
                if (r.silent) {
                    // The loop keeps running without answering and throws away later bytes, so it
                    // still notices when the service closes the connection.
                    silent = true;
                } else {
                    QString output = r.output;
                    if (output.isEmpty() && c.name == QLatin1String("setup_get"))
                        output = setupGetOutput;
                    const QByteArray answer =
                        "<?xml version=\"1.0\"?>\r\n<OrvaAdmin><SenderInfo><MacAddress>"
                        + (answerMac.isEmpty() ? mac : answerMac).toLatin1()
                        + "</MacAddress><Version>" + version.toLatin1() + "</Version></SenderInfo><Response><Result>"
                        + r.result.toLatin1() + "</Result><Output>" + output.toLatin1()
                        + "</Output></Response></OrvaAdmin>";
                    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-type: text/xml\r\nContent-length: "
                                    + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
                }
                // Goes back to the parser before polling, because a further command may already be
                // complete in the buffer.
                continue;
            }
        }
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        // Waits at most a second at a time. A timeout is no end in itself: the loop comes round
        // and checks the deadline.
        if (::poll(&p, 1, int(qMin<qint64>(left, 1000))) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 is an orderly close and a negative value an error; both count as the service ending
        // the connection.
        if (n <= 0) {
            closedByService = true;
            break;
        }
        if (!silent)
            buf.append(chunk, n);
    }
    endedAtMs = nowMs();
    ::close(fd);
    return true;
}

QStringList FakeAutoConfDevice::commandNames() const
{
    QStringList out;
    for (const Command &c : commands)
        out << c.name;
    out.removeDuplicates();
    return out;
}
