#pragma once
// What the service tests share: files read and written whole, a free
// loopback port, and the stop descriptor read down between runs.
#include "ServiceHost.h"
#include "TestFiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace servicetest {

using vesk::test::writeFile;
inline QByteArray readAll(const QString &path) { return vesk::test::readFile(path); }

// A loopback port no one listens on now: the legacy service opens and closes
// its listener on a fixed port.
inline quint16 freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(probe);
    return ntohs(a.sin_port);
}

// The stop descriptor stays readable once set: read it down before the next run.
inline void resetStop()
{
    const int fd = ServiceHost::InstallStopSignals();
    uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(fd, &v, sizeof v);
}

} // namespace servicetest
