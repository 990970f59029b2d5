/*
 * Plays the server side of D-Bus over Unix sockets, so that a client can be tested against a bus
 * that stalls. The constructor of FakeSessionBus listens, then starts one thread that owns the
 * clients: run polls, take parses input and queues answers through later, and run sends them once
 * due. The test's thread reaches it through an atomic counter and a wake pipe. SessionBusDaemon
 * instead runs dbus-daemon as a child and reads the address it prints. In both, an empty address
 * means there is no bus.
 */
#pragma once
// Session buses for the start's tests: a bus that takes connections and never
// answers, one whose every answer comes late (its sign-in, its Hello, and an
// error for every other call), each on a thread of its own; and a real bus
// daemon of the test's own.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk::test {

class FakeSessionBus {
public:
    // Silent reads and drops what clients send; Late answers each request after lateMs.
    enum class Mode { Silent, Late };
    // abstract: listens on an abstract name rather than a path.
    explicit FakeSessionBus(Mode mode, int lateMs = 4000, bool abstract = false)
        : m_mode(mode), m_lateMs(lateMs)
    {
        // Non-blocking, so that accept4 cannot hang the thread when a connection vanishes between
        // poll and accept.
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        socklen_t length;
        if (abstract) {
            // Process id and object address keep the names of buses alive at the same time apart.
            m_name = "vesk-test-bus-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(quintptr(this), 16);
            std::memcpy(sa.sun_path + 1, m_name.constData(), size_t(m_name.size()));
            // An abstract name starts with a zero byte and has no terminator: the length decides
            // where it ends, so passing sizeof sa would make the trailing zeros part of the name.
            length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + m_name.size());
            m_address = "unix:abstract=" + m_name;
        } else {
            m_name = QFile::encodeName(m_dir.filePath(QStringLiteral("bus")));
            std::memcpy(sa.sun_path, m_name.constData(), size_t(m_name.size()));
            length = socklen_t(sizeof sa);
            m_address = "unix:path=" + m_name;
        }
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), length) != 0
            || ::listen(m_listen, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
            // No thread runs in this case; the destructor closes whatever descriptors were opened.
            m_address.clear();
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~FakeSessionBus()
    {
        // The byte makes poll return in run, which then leaves its loop. Joining comes before the
        // closes, so the thread never polls a closed descriptor.
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t n = ::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
    FakeSessionBus(const FakeSessionBus &) = delete;
    FakeSessionBus &operator=(const FakeSessionBus &) = delete;

    // Empty when it could not listen.
    QByteArray address() const { return m_address; }
    // Connections taken so far.
    int connections() const { return m_connections.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        QByteArray bytes;
    };
    // One connection's state, used by the bus thread alone: input not yet parsed and answers not
    // yet due.
    struct Client {
        int fd = -1;
        bool messages = false; // past BEGIN
        bool firstByte = true;
        int calls = 0;
        QByteArray in;
        QList<Pending> out;
    };

    // Aligns to 4 counting from the start of b, so b must begin where the message or its body
    // begins.
    static void putU32(QByteArray &b, quint32 v)
    {
        while (b.size() % 4 != 0)
            b += '\0';
        for (int i = 0; i < 4; ++i)
            b += char((v >> (8 * i)) & 0xff);
    }
    static quint32 getU32(const QByteArray &b, qsizetype at, bool little)
    {
        quint32 v = 0;
        // The bytes 01 00 00 00 read as 1 when little, as 16777216 otherwise.
        for (int i = 0; i < 4; ++i)
            v |= quint32(uchar(b[at + (little ? i : 3 - i)])) << (8 * i);
        return v;
    }
    static void putSignature(QByteArray &b, const QByteArray &s)
    {
        // The length is a single byte and leaves out the closing zero.
        b += char(s.size());
        b += s;
        b += '\0';
    }
    static void pad8(QByteArray &b)
    {
        while (b.size() % 8 != 0)
            b += '\0';
    }
    // A method's return with one string, or an error, for the call serial.
    static QByteArray reply(quint32 serial, quint32 replyTo, const QByteArray &text, bool error)
    {
        QByteArray body;
        // A string is its length, its bytes and a zero that the length leaves out: ":1.1" takes 4
        // + 4 + 1 = 9 bytes.
        putU32(body, quint32(text.size()));
        body += text;
        body += '\0';
        QByteArray m;
        m += 'l';
        // Message type: 3 is an error, 2 a method return.
        m += char(error ? 3 : 2);
        m += char(0);
        m += char(1);
        putU32(m, quint32(body.size()));
        putU32(m, serial);
        // Holds the place of the header fields' length, known only once they are written.
        putU32(m, 0);
        pad8(m);
        m += char(5); // the call answered
        putSignature(m, "u");
        putU32(m, replyTo);
        if (error) {
            pad8(m);
            m += char(4); // the error's name
            putSignature(m, "s");
            putU32(m, quint32(text.size()));
            m += text;
            m += '\0';
        }
        pad8(m);
        m += char(8); // the body's signature
        putSignature(m, "g");
        putSignature(m, "s");
        // Taken before the last padding, which the length must not count. For the Hello's answer
        // the fields end at byte 31, so this is 15; padding to 32 and a body of 9 bytes make 41.
        const quint32 fields = quint32(m.size() - 16);
        for (int i = 0; i < 4; ++i)
            m[12 + i] = char((fields >> (8 * i)) & 0xff);
        pad8(m);
        return m + body;
    }

    // The delay is the same for each answer, so the queue stays in order of due time and run need
    // look only at its head.
    void later(Client &c, const QByteArray &bytes) { c.out << Pending{Clock::now() + std::chrono::milliseconds(m_lateMs), bytes}; }

    // What the client sent so far, answered late.
    void take(Client &c)
    {
        // Whatever is incomplete stays in c.in until more bytes arrive.
        if (c.firstByte && !c.in.isEmpty()) {
            c.in.remove(0, 1); // the credentials byte
            c.firstByte = false;
        }
        // Bytes that follow BEGIN in the same read are left for the message loop below.
        while (!c.messages) {
            const qsizetype end = c.in.indexOf("\r\n");
            if (end < 0)
                return;
            const QByteArray line = c.in.left(end);
            c.in.remove(0, end + 2);
            if (line.startsWith("AUTH"))
                later(c, "OK 0123456789abcdef0123456789abcdef\r\n");
            else if (line == "BEGIN")
                c.messages = true;
            else
                later(c, "ERROR\r\n");
        }
        while (c.in.size() >= 16) {
            const bool little = c.in[0] == 'l';
            const quint32 body = getU32(c.in, 4, little);
            const quint32 serial = getU32(c.in, 8, little);
            const quint32 fields = getU32(c.in, 12, little);
            // The header is padded to 8 before the body: fields of 109 bytes and no body give 125,
            // rounded up to 128.
            const qsizetype whole = ((16 + qsizetype(fields) + 7) & ~qsizetype(7)) + qsizetype(body);
            if (c.in.size() < whole)
                return;
            const bool call = c.in[1] == 1;
            // Flag bit 1 means that the sender expects no reply.
            const bool wantsReply = (c.in[2] & 1) == 0;
            c.in.remove(0, whole);
            if (!call || !wantsReply)
                continue;
            // Also the serial of the answer, so serials start at 1 and do not repeat on a
            // connection.
            ++c.calls;
            // The first call is the Hello every client makes first.
            later(c, c.calls == 1 ? reply(1, serial, ":1.1", false)
                                  : reply(quint32(c.calls), serial, "org.freedesktop.DBus.Error.UnknownMethod", true));
        }
    }

    void run()
    {
        QList<Client> clients;
        for (;;) {
            // The order matters: wake pipe, listener, then client i at index i + 2.
            QList<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            // Without a pending answer poll sleeps until a descriptor is ready; otherwise it wakes
            // for the earliest due time, at once if that has passed.
            int timeout = -1;
            const auto now = Clock::now();
            for (const Client &c : clients) {
                fds << pollfd{c.fd, POLLIN, 0};
                for (const Pending &p : c.out) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now).count();
                    const int wait = int(std::max<qint64>(0, ms));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
            }
            if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    Client c;
                    c.fd = fd;
                    clients << c;
                    ++m_connections;
                }
            }
            // Backwards, so that removeAt does not shift clients still to be visited.
            for (qsizetype i = clients.size() - 1; i >= 0; --i) {
                Client &c = clients[i];
                bool gone = false;
                // A client accepted in this round has no entry in fds yet; its input waits for the
                // next poll.
                if (i + 2 < fds.size() && fds[i + 2].fd == c.fd && fds[i + 2].revents) {
                    char buf[4096];
                    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                    // Silent mode reads too, or poll would keep reporting the same bytes.
                    if (n > 0 && m_mode == Mode::Late) {
                        c.in.append(buf, n);
                        take(c);
                    }
                    gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
                const auto at = Clock::now();
                while (!gone && !c.out.isEmpty() && c.out.first().due <= at) {
                    const QByteArray bytes = c.out.takeFirst().bytes;
                    // A short send also drops the client, as the rest is not kept. MSG_NOSIGNAL
                    // turns a closed peer into an error instead of SIGPIPE.
                    gone = ::send(c.fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != ssize_t(bytes.size());
                }
                if (gone) {
                    ::close(c.fd);
                    clients.removeAt(i);
                }
            }
        }
        for (const Client &c : clients)
            ::close(c.fd);
    }

    Mode m_mode;
    int m_lateMs;
    QTemporaryDir m_dir;
    QByteArray m_name, m_address;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    // Counted on the bus thread and read from the test's.
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// A bus daemon of the test's own on a socket in a folder of its own; its
// address is empty when none could be started (no dbus-daemon installed).
class SessionBusDaemon {
public:
    SessionBusDaemon()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty() || !m_dir.isValid())
            return;
        // Ends with the test, even when a hang guard ends the test.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // With --nofork the daemon stays the process that m_process started, so the destructor can
        // stop it.
        m_process.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                  QStringLiteral("--print-address"),
                                  QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("bus"))});
        if (!m_process.waitForStarted(30000))
            return;
        // Its address line; no line (it ended, or wrote nothing for a long
        // while) leaves the address empty and the test skips.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
        }
        // Drops the line end, which is not part of the address.
        m_address = m_process.readLine().trimmed();
    }
    ~SessionBusDaemon()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // Asks first, and kills only when the daemon has not ended within 30 seconds.
            m_process.terminate();
            if (!m_process.waitForFinished(30000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    QByteArray address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_address;
};

} // namespace vesk::test
