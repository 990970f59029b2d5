/*
 * Runs a small HTTP server on a thread of its own that plays a device. The thread accepts one
 * connection at a time, cuts requests from the received bytes, records each one, picks a reply and
 * sends it, as often as the client asks on that connection. The test's thread scripts replies and
 * reads the recorded requests meanwhile, so that data is guarded by one mutex. A reboot is played
 * by closing the listener until the device counts as alive again. Waits are cut into short slices
 * so that stop() can join the thread soon.
 */
#include "FakeDevice.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Inserts the text unescaped, so a reply's output must already be in transport form, as escape()
// makes it.
QString element(const QString &name, const QString &text)
{
    return QLatin1Char('<') + name + QLatin1Char('>') + text + QStringLiteral("</") + name + QLatin1Char('>');
}
} // namespace

QString FakeDevice::Request::param(const QString &name) const
{
    // serve() stores the attributes as part of the key, so an element with attributes is found by
    // its name followed by a space. The first match wins, and a missing parameter gives the same
    // empty string as an empty one.
    for (const auto &p : params)
        if (p.first == name || p.first.startsWith(name + QLatin1Char(' ')))
            return p.second;
    return {};
}

FakeDevice::FakeDevice(const QString &mac, const QString &address, quint16 port)
    : m_address(address), m_port(port), m_mac(mac)
{
    m_setup = QStringLiteral("BEGIN_OV_SETUP V1.1\r\nterm_comment_string=Front desk\r\n"
                             "ethernet_ovname=t7\r\nEND_OV_SETUP\r\n");
}

FakeDevice::~FakeDevice() { stop(); }

bool FakeDevice::openListener()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Lets the device listen again on the same port after a reboot while old connections to it
    // still linger in the system.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_port);
    if (::inet_pton(AF_INET, m_address.toLatin1().constData(), &a.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // With port 0 the system picks a free port. Storing the real one makes a later reopening come
    // back on the port the client already knows.
    m_port = ntohs(a.sin_port);
    m_listen = fd;
    return true;
}

void FakeDevice::closeListener()
{
    if (m_listen >= 0)
        ::close(m_listen);
    // -1 marks the listener as closed. The thread's loop tests for it, and a second call then does
    // nothing.
    m_listen = -1;
}

bool FakeDevice::start()
{
    if (!openListener())
        return false;
    // Cleared before the thread starts, or the loop would end at once after an earlier stop(). The
    // old thread must have been joined by then, since assigning to a joinable std::thread
    // terminates the program.
    m_stop = false;
    m_thread = std::thread([this] { loop(); });
    return true;
}

// Puts devices on different addresses but one port. A device already listening sets the port to
// try first. If, say, the first device is given 40001 and the second finds it taken on its
// address, all are stopped and the next round starts from port 0 again. Running devices can
// therefore end up on a new port.
bool FakeDevice::startOnOnePort(const std::vector<FakeDevice *> &devices)
{
    quint16 port = 0;
    for (const FakeDevice *d : devices)
        if (d->m_listen >= 0) {
            port = d->m_port;
            break;
        }
    // A port taken on one address is most often free on the others: a few
    // rounds find one.
    for (int round = 0; round < 50; ++round) {
        bool all = true;
        for (FakeDevice *d : devices) {
            if (d->m_listen >= 0 && d->m_port == port)
                continue;
            d->stop();
            d->m_port = port;
            if (!d->start()) {
                all = false;
                break;
            }
            port = d->m_port; // the round's first device picks it
        }
        if (all)
            return true;
        for (FakeDevice *d : devices)
            d->stop();
        port = 0;
    }
    return false;
}

void FakeDevice::stop()
{
    m_stop = true;
    // Joined before the listener is closed here, because the thread opens and closes that socket
    // itself. Without a running thread this is skipped, so stop() may be called repeatedly, as the
    // destructor does.
    if (m_thread.joinable())
        m_thread.join();
    closeListener();
}

void FakeDevice::setSender(const QString &mac, const QString &version, const QString &name, const QString &comment,
                           const QString &fqdn)
{
    // All five fields change under one lock, and answerBytes() reads them under the same lock, so
    // an answer never mixes old and new sender data.
    std::lock_guard<std::mutex> g(m_mutex);
    m_mac = mac;
    m_version = version;
    m_name = name;
    m_comment = comment;
    m_fqdn = fqdn;
}

void FakeDevice::setReply(const QString &command, const Reply &reply)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_replies[command] = reply;
}

void FakeDevice::queueReply(const QString &command, const Reply &reply)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Queued replies are used up one by one, ahead of the lasting one from setReply().
    m_queued[command].append(reply);
}

void FakeDevice::setSetup(const QString &setupText)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_setup = setupText;
}

QList<FakeDevice::Request> FakeDevice::requests() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Returns a copy, so the caller can go through it while the thread adds more requests.
    return m_requests;
}

QStringList FakeDevice::commands() const
{
    QStringList out;
    // Leaves the locking to requests(); a std::mutex must not be locked twice by the same thread.
    for (const auto &r : requests())
        out << r.command;
    return out;
}

void FakeDevice::clearRequests()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.clear();
}

void FakeDevice::rebootFor(int ms) { m_downUntil = nowMs() + ms; }
void FakeDevice::setAlive(bool on) { m_forcedDown = !on; }
// Both conditions must hold: setAlive(false) keeps the device down however long ago a reboot
// ended.
bool FakeDevice::alive() const { return !m_forcedDown && nowMs() >= m_downUntil; }

// A whole run of control characters becomes a single <BR>, so "\r\n" gives one and blank lines
// vanish. For example, "a\r\n\r\nb<c" becomes "a<BR>b&lt;c".
QString FakeDevice::escape(const QString &text)
{
    QString out;
    bool inRun = false;
    for (QChar c : text) {
        if (c.unicode() < 32) {
            if (!inRun)
                out += QStringLiteral("<BR>");
            inRun = true;
            continue;
        }
        inRun = false;
        out += c == QLatin1Char('<') ? QStringLiteral("&lt;") : QString(c);
    }
    return out;
}

void FakeDevice::loop()
{
    while (!m_stop) {
        const bool up = alive();
        if (!up && m_listen >= 0)
            closeListener(); // a rebooting device refuses connections
        // Comes back after a reboot on the port kept in m_port. If that fails, it tries again
        // after a short pause.
        if (up && m_listen < 0 && !openListener()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (m_listen < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{m_listen, POLLIN, 0};
        // The 20 ms limit bounds how long a stop or a reboot goes unnoticed while no client
        // connects.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        ++m_connections;
        // Runs on this same thread, so further clients wait in the listen queue until this
        // connection ends.
        serve(c);
        ::close(c);
    }
}

namespace {
// Reads until the predicate holds, the peer closes or the device stops; false when it never held.
bool readMore(int fd, QByteArray &buf, const std::atomic<bool> &stop, int idleMs)
{
    char tmp[65536];
    qint64 idleSince = nowMs();
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 20);
        if (r < 0)
            return false;
        if (r == 0) {
            if (nowMs() - idleSince > idleMs)
                return false;
            continue;
        }
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        buf.append(tmp, n);
        // Returns after one read, whatever its size; the caller tries to parse and comes back if
        // the request is still incomplete.
        return true;
    }
    return false;
}

// One complete HTTP request from the front of buf, removed from it; false while incomplete.
bool takeRequest(QByteArray &buf, QByteArray &head, QByteArray &body, bool &chunked)
{
    const qsizetype he = buf.indexOf("\r\n\r\n");
    if (he < 0)
        return false;
    // The outputs are overwritten even when the request proves incomplete, but buf is left alone
    // until the end, so each new attempt starts from the same first byte.
    head = buf.left(he);
    const QByteArray lower = head.toLower();
    chunked = lower.contains("transfer-coding: chunked") || lower.contains("transfer-encoding: chunked");
    qsizetype pos = he + 4;
    body.clear();
    if (chunked) {
        for (;;) {
            const qsizetype eol = buf.indexOf("\r\n", pos);
            if (eol < 0)
                return false;
            bool ok = false;
            const qint64 size = buf.mid(pos, eol - pos).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            if (size == 0) {
                pos = eol + 2;
                break;
            }
            // The last 2 stand for the CRLF after the chunk's data. For "5\r\nhello\r\n" with pos
            // at 0, eol is 1, so 10 bytes are needed and the next size line starts at 10.
            if (buf.size() < eol + 2 + size + 2)
                return false;
            body += buf.mid(eol + 2, size);
            pos = eol + 2 + size + 2;
        }
    } else {
        static const QRegularExpression re(QStringLiteral("content-length:\\s*(\\d+)"));
        const auto m = re.match(QString::fromLatin1(lower));
        // A request without the header counts as having an empty body.
        const qint64 len = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        if (buf.size() < pos + len)
            return false;
        body = buf.mid(pos, len);
        pos += len;
    }
    buf.remove(0, pos);
    return true;
}

void sendAll(int fd, const QByteArray &b, int splitBytes, const std::atomic<bool> &stop)
{
    qsizetype pos = 0;
    while (pos < b.size() && !stop) {
        // With splitBytes at 100, a 250-byte answer goes out as up to 100, 100 and 50 bytes with
        // pauses between, so the client has to put it together. With 0 all that remains is offered
        // at once.
        const qsizetype n = splitBytes > 0 ? qMin<qsizetype>(splitBytes, b.size() - pos) : b.size() - pos;
        const ssize_t w = ::send(fd, b.constData() + pos, size_t(n), MSG_NOSIGNAL);
        if (w <= 0)
            return;
        pos += w;
        if (splitBytes > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
} // namespace

FakeDevice::Reply FakeDevice::replyFor(const Request &req)
{
    std::lock_guard<std::mutex> g(m_mutex);
    auto q = m_queued.find(req.command);
    // A used-up queue stays in the map as an empty list, so finding the key is not enough.
    if (q != m_queued.end() && !q->isEmpty())
        return q->takeFirst();
    // The lasting reply comes second. Only a command with neither gets the default below, which
    // fills the output for ov_version and setup_get from the device's own state.
    if (m_replies.contains(req.command))
        return m_replies.value(req.command);
    Reply r;
    if (req.command == QLatin1String("ov_version"))
        r.output = escape(m_version);
    else if (req.command == QLatin1String("setup_get"))
        r.output = escape(m_setup);
    return r;
}

QByteArray FakeDevice::answerBytes(const Reply &r, const Request &)
{
    // Raw bytes go out untouched, with no HTTP header or document added.
    if (!r.raw.isEmpty())
        return r.raw;
    QString sender;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        sender = element(QStringLiteral("MacAddress"), m_mac) + element(QStringLiteral("Version"), m_version)
                 + element(QStringLiteral("Name"), m_name) + element(QStringLiteral("Comment"), m_comment)
                 + element(QStringLiteral("FQDN"), m_fqdn);
    }
    QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<OrvaAdmin>")
                  + element(QStringLiteral("SenderInfo"), sender);
    // An error id takes the place of the whole Response element. With noResponse and no error id,
    // the document carries only the sender.
    if (!r.errorId.isEmpty()) {
        doc += element(QStringLiteral("ErrorId"), r.errorId);
    } else if (!r.noResponse) {
        QString resp;
        if (!r.result.isEmpty())
            resp += element(QStringLiteral("Result"), r.result);
        if (!r.output.isEmpty())
            resp += element(QStringLiteral("Output"), r.output);
        doc += element(QStringLiteral("Response"), resp);
    }
    doc += QStringLiteral("</OrvaAdmin>\r\n");
    // Converted before any length is taken, since the HTTP lengths count bytes. In Latin-1 each
    // QChar is one byte, as the XML header declares.
    const QByteArray body = doc.toLatin1();
    QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    if (r.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        const int step = qMax(1, r.chunkSize);
        for (qsizetype pos = 0; pos < body.size(); pos += step) {
            const QByteArray piece = body.mid(pos, step);
            // Chunk sizes are written in hexadecimal: a piece of 26 bytes starts with "1a".
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    return out;
}

void FakeDevice::serve(int fd)
{
    // Kept across requests on this connection, because one read can bring the start of the next
    // request as well.
    QByteArray buf;
    while (!m_stop && alive()) {
        QByteArray head, body;
        bool chunked = false;
        while (!takeRequest(buf, head, body, chunked)) {
            // Gives up after 30 seconds without a byte. The caller closes the socket whenever this
            // method returns.
            if (!readMore(fd, buf, m_stop, 30000))
                return;
        }
        Request req;
        req.head = head;
        req.chunked = chunked;
        req.document = QString::fromLatin1(body);
        static const QRegularExpression cmdRe(QStringLiteral("<CmdName>(.*?)</CmdName>(.*)</Command>"),
                                              QRegularExpression::DotMatchesEverythingOption);
        const auto m = cmdRe.match(req.document);
        if (m.hasMatch()) {
            req.command = m.captured(1);
            // The \1 ties the closing tag to the opening name. Elements nested inside a parameter
            // stay as text in its value, because matching resumes after the outer element.
            static const QRegularExpression paramRe(QStringLiteral("<(\\w+)([^>]*)>(.*?)</\\1>"),
                                                    QRegularExpression::DotMatchesEverythingOption);
            auto it = paramRe.globalMatch(m.captured(2));
            while (it.hasNext()) {
                const auto pm = it.next();
                req.params.append({pm.captured(1) + pm.captured(2), pm.captured(3)});
            }
        }
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // Recorded before the reply is chosen or delayed, so a test can see the request while
            // its answer is still held back.
            m_requests.append(req);
        }
        const Reply r = replyFor(req);
        if (r.delayMs > 0) {
            const qint64 until = nowMs() + r.delayMs;
            while (!m_stop && nowMs() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (r.held && !m_released && !m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (r.drop)
            return;
        if (r.silent) {
            // Keep the connection open without a word until the client gives up.
            QByteArray ignored;
            // What arrives is read and dropped, because only reading shows that the client has
            // closed. Ten minutes without data also end the wait.
            while (!m_stop && readMore(fd, ignored, m_stop, 600000))
                ignored.clear();
            return;
        }
        sendAll(fd, answerBytes(r, req), r.splitBytes, m_stop);
        if (r.rebootMs > 0) {
            // Started after the answer is sent, so the client gets its reply first. Returning
            // closes the connection, and the loop then closes the listener because alive() is
            // false.
            rebootFor(r.rebootMs);
            return;
        }
    }
}
