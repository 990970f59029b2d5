#pragma once
// The service manager's notification socket, played by a test: a datagram
// socket at a path, whose notes (e.g. "STOPPING=1") the test reads after the
// service has sent them.
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk::test {

class NotifySocket {
public:
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::strncpy(un.sun_path, QFile::encodeName(path).constData(), sizeof un.sun_path - 1);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool bound() const { return m_fd >= 0; }
    // The value for the service's NOTIFY_SOCKET.
    const QString &path() const { return m_path; }
    // The notes received so far, each once.
    QStringList notes()
    {
        QStringList got;
        char buf[256];
        ssize_t n;
        while (m_fd >= 0 && (n = ::recv(m_fd, buf, sizeof buf, 0)) > 0)
            got << QString::fromLatin1(buf, int(n));
        return got;
    }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace vesk::test
