#pragma once
// What the service tests share: files read and written whole, a free
// loopback port, and the stop descriptor read down between runs.
#include "LoopbackPort.h"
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

// The legacy service opens and closes its listener on a fixed port.
using vesk::test::freeLoopbackPort;
inline quint16 freePort() { return freeLoopbackPort(); }

// The stop descriptor stays readable once set: read it down before the next run.
inline void resetStop()
{
    const int fd = ServiceHost::InstallStopSignals();
    uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(fd, &v, sizeof v);
}

} // namespace servicetest
