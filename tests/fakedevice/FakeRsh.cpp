/*
 * Plays one remote-shell exchange per start() over POSIX sockets on a worker thread. run accepts
 * the command connection, reads the port text, connects back, reads three more zero-ended strings
 * and then goes through the script in order. The worker fills the public result fields without a
 * lock, so read them after wait(). The listening socket outlives an exchange and serves the next
 * one.
 */
#include "FakeRsh.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int LimitMs = 20000; // no step of the fake waits longer

// Reads one byte at a time until a zero byte (bounded).
bool readUntilZero(int fd, QByteArray &out)
{
    // Single-byte reads leave whatever follows the zero in the socket for the next reader. At most
    // 4095 bytes fit before the zero; a longer string, a timeout or a closed connection gives
    // false.
    for (int i = 0; i < 4096; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, LimitMs) <= 0)
            return false;
        char c;
        if (::recv(fd, &c, 1, 0) != 1)
            return false;
        if (c == '\0')
            return true;
        out.append(c);
    }
    return false;
}

void sendAll(int fd, const QByteArray &b)
{
    qsizetype done = 0;
    while (done < b.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a connection the
        // console has closed an error here instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, b.constData() + done, size_t(b.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

int connectFrom(const QByteArray &from, const sockaddr_in &to)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.constData(), &sa.sin_addr);
    // Binding first fixes the source address the console sees; the port is left to the system.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}

FakeRsh::FakeRsh(const QByteArray &address, quint16 port) : m_address(address)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a fixed port be bound again while old connections on it linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.constData(), &sa.sin_addr);
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(m_listen, 5) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    // With port 0 the number is known only after binding, so it is read back from the socket.
    socklen_t l = sizeof sa;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &l);
    m_port = ntohs(sa.sin_port);
}

FakeRsh::~FakeRsh()
{
    // The worker uses m_listen and the result fields, and destroying a joinable std::thread would
    // terminate the program.
    wait();
    if (m_listen >= 0)
        ::close(m_listen);
}

void FakeRsh::start(const Script &script)
{
    wait();
    portText.clear();
    userNames.clear();
    commandLine.clear();
    upload.clear();
    uploadPieces.clear();
    uploadTimes.clear();
    strangerRefused = false;
    // The script is captured by value, so the caller's copy may go away while the worker runs.
    m_thread = std::thread([this, script] { run(script); });
}

void FakeRsh::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void FakeRsh::run(Script s)
{
    pollfd lp{m_listen, POLLIN, 0};
    if (m_listen < 0 || ::poll(&lp, 1, LimitMs) <= 0)
        return;
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    int cmd = ::accept(m_listen, reinterpret_cast<sockaddr *>(&peer), &pl);
    if (cmd < 0)
        return;
    int back = -1;
    // Serves the early exits; once the script plays, run closes both sockets itself at the end.
    auto finish = [&] {
        if (back >= 0)
            ::close(back);
        ::close(cmd);
    };
    if (!readUntilZero(cmd, portText)) {
        finish();
        return;
    }
    if (!s.connectBack) {
        // Stay silent until the console gives up and closes.
        pollfd p{cmd, POLLIN, 0};
        ::poll(&p, 1, LimitMs);
        finish();
        return;
    }
    // The console's listener is expected at the address the command connection came from, on the
    // port it sent.
    sockaddr_in to = peer;
    to.sin_port = htons(quint16(portText.toUInt()));
    if (!s.strangerFrom.isEmpty()) {
        const int st = connectFrom(s.strangerFrom, to);
        if (st >= 0) {
            pollfd p{st, POLLIN, 0};
            char c;
            // Refused means the socket becomes readable within 3 s but gives no data, as after a
            // close or reset. If the console merely stays quiet, the poll times out and this is
            // false.
            strangerRefused = ::poll(&p, 1, 3000) > 0 && ::recv(st, &c, 1, 0) <= 0;
            ::close(st);
        }
    }
    back = connectFrom(m_address, to);
    if (back < 0) {
        finish();
        return;
    }
    QByteArray first, second;
    if (!readUntilZero(cmd, first) || !readUntilZero(cmd, second) || !readUntilZero(cmd, commandLine)) {
        finish();
        return;
    }
    userNames = first + '\0' + second + '\0';
    QElapsedTimer clock;
    clock.start();

    if (!s.output.isEmpty()) {
        // Ten bytes with outputChunk 4 go out as 4, 4 and 2.
        const int chunk = s.outputChunk > 0 ? s.outputChunk : int(s.output.size());
        for (qsizetype i = 0; i < s.output.size(); i += chunk) {
            sendAll(cmd, s.output.mid(i, chunk));
            if (s.pauseBetweenChunksMs)
                ::usleep(useconds_t(s.pauseBetweenChunksMs) * 1000);
        }
    }
    if (!s.backLines.isEmpty())
        sendAll(back, s.backLines.first());
    if (s.readUpload) {
        char buf[4096];
        for (;;) {
            pollfd p{cmd, POLLIN, 0};
            if (::poll(&p, 1, LimitMs) <= 0)
                break;
            const ssize_t n = ::recv(cmd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            upload.append(buf, int(n));
            // Sizes are what recv returned, at most 4096, and need not match the console's writes.
            uploadPieces << int(n);
            uploadTimes << clock.elapsed();
        }
    }
    for (qsizetype i = 1; i < s.backLines.size(); ++i)
        sendAll(back, s.backLines.at(i));
    if (s.holdMs) {
        QElapsedTimer held;
        held.start();
        char buf[4096];
        while (held.elapsed() < s.holdMs) {
            pollfd p{cmd, POLLIN, 0};
            // Waits at most 100 ms at a time, and less near the end: a hold of 250 takes about
            // 100, 100 and 50. Data that arrives is discarded; only a close or error cuts the hold
            // short.
            if (::poll(&p, 1, int(qMin<qint64>(100, s.holdMs - held.elapsed()))) <= 0)
                continue;
            if (::recv(cmd, buf, sizeof buf, 0) <= 0) {
                holdCutShort = true;
                break;
            }
        }
    }
    ::shutdown(cmd, SHUT_RDWR);
    ::close(cmd);
    cmd = -1;
    // The command connection is already closed here, so the console sees its end before that of
    // the back-connection.
    if (s.closeBack) {
        ::close(back);
    } else {
        // Keep the channel open until the console closes it.
        pollfd p{back, POLLIN, 0};
        ::poll(&p, 1, LimitMs);
        ::close(back);
    }
}
