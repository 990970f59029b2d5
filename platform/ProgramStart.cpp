#include "ProgramStart.h"

#include <QNetworkProxy>
#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace vesk {

namespace {
// How long the start waits for the pool's threads: a program started at the
// task limit goes on without those it could not have.
constexpr int PoolStartMs = 10000;
}

void prepareProgram()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    // Each piece keeps its thread until every piece has one, so the pool
    // makes all of its threads now; then they idle, and later work reuses
    // them. A piece whose thread could not start never runs: the state is
    // shared, not on this stack.
    struct Gate {
        QSemaphore started, go;
    };
    const auto gate = std::make_shared<Gate>();
    for (int i = 0; i < threads; ++i)
        pool->start([gate] {
            gate->started.release();
            gate->go.acquire();
        });
    if (!gate->started.tryAcquire(threads, PoolStartMs))
        qWarning("Not every thread of the painting's pool could be started now: a large paint may wait for one");
    gate->go.release(threads);
}

} // namespace vesk
