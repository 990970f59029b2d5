#include "ProgramStart.h"

#include "Pump.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QNetworkProxy>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vesk {

namespace {
// The pool's threads: painting splits a large image into pieces for them
// and waits for all, so a few are enough for it to go on; one per core
// would cost every start a thread per core for nothing. The program's own
// work beside the window runs on threads of its own, not in this pool.
constexpr int PoolThreads = 2;
// How long a piece waits for the others to have their threads: at the task
// limit one may never come, and the pool's threads are then free again.
constexpr int PoolStartMs = 2000;

// Whether the session bus can be reached where the first window will ask for
// it; why says what stops the start when not. The bus's own answer does not
// matter (no bus is a bus not reached, and the bridge lives without it):
// only that the asking returns.
bool sessionBusAnswers(QString &why)
{
    const QString platform = QCoreApplication::instance()->property("platformName").toString();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
        return true; // no accessibility bridge there
    WaitScope scope{WaitScope::Process{}};
    const WaitResult r = runBeside([] { (void)QDBusConnection::sessionBus(); }, SessionBusStartMs);
    const int err = errno;
    switch (r) {
    case WaitResult::Ready:
        return true;
    case WaitResult::TimedOut:
        why = QStringLiteral("the session bus's connection did not come up within %1 seconds: its thread could not "
                             "be started (the system's task limit is reached) or the bus does not answer")
                  .arg(SessionBusStartMs / 1000);
        break;
    case WaitResult::Failed:
        why = err == EAGAIN ? QStringLiteral("no thread could be started (the system's task limit is reached)")
                            : QStringLiteral("no thread could be started (%1)")
                                  .arg(QString::fromLocal8Bit(std::strerror(err)));
        break;
    case WaitResult::Refused:
        why = refusedText();
        break;
    default:
        why = QStringLiteral("the start was ended");
        break;
    }
    return false;
}
}

bool prepareProgram()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // Before the pool's threads, which would take the tasks the bus needs.
    QString why;
    if (!sessionBusAnswers(why)) {
        std::fprintf(stderr, "%s: cannot start: %s; try again once other programs have ended\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(why));
        std::fflush(stderr);
        return false;
    }

    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = std::clamp(QThread::idealThreadCount(), 1, PoolThreads);
    pool->setMaxThreadCount(threads);
    // Each piece keeps its thread until every piece has one, so the pool
    // makes all of its threads now; then they idle, and later work reuses
    // them. The start does not wait for them: the pieces wait for each
    // other. A piece whose thread could not start never runs: the state is
    // shared, not on this stack.
    struct Gate {
        std::atomic<int> started{0};
        QSemaphore go;
    };
    const auto gate = std::make_shared<Gate>();
    for (int i = 0; i < threads; ++i)
        pool->start([gate, threads] {
            if (gate->started.fetch_add(1) + 1 == threads)
                gate->go.release(threads - 1);
            else if (!gate->go.tryAcquire(1, PoolStartMs))
                qWarning("Not every thread of the painting's pool could be started: a large paint may wait for one");
        });
    return true;
}

} // namespace vesk
