#pragma once
#include <QProcess>
#include <csignal>
#include <sys/types.h>

// Signals a test's child program. A QProcess that has ended reports pid 0,
// and kill(0, ...) would signal the whole process group, the test runner
// with it: nothing is sent then.
inline bool signalProcess(const QProcess &p, int sig)
{
    const qint64 pid = p.processId();
    if (p.state() == QProcess::NotRunning || pid <= 0)
        return false;
    return ::kill(pid_t(pid), sig) == 0;
}
