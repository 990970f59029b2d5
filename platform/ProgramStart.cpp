#include "ProgramStart.h"

#include <QNetworkProxy>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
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
}

void prepareProgram()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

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
}

} // namespace vesk
