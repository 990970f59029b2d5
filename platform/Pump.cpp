#include "Pump.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>

namespace vesk {
namespace {
PumpFn &pumpFn()
{
    static PumpFn fn;
    return fn;
}

// When this thread last pumped: a busy descriptor must not keep the window
// waiting for longer than a round.
thread_local QElapsedTimer t_lastPump;

bool pumpDue() { return !t_lastPump.isValid() || t_lastPump.elapsed() >= WaitRoundMs; }
}

void setPump(PumpFn fn) { pumpFn() = std::move(fn); }

void pump()
{
    if (pumpFn())
        pumpFn()();
    t_lastPump.start();
}

WaitResult waitFor(pollfd *fds, nfds_t count, qint64 ms, const CancelFn &cancel)
{
    QElapsedTimer clock;
    clock.start();
    if (cancel && cancel())
        return WaitResult::Cancelled;
    for (;;) {
        const qint64 left = ms - clock.elapsed();
        const int r = ::poll(fds, count, int(std::clamp<qint64>(left, 0, WaitRoundMs)));
        if (r < 0 && errno != EINTR)
            return WaitResult::Failed;
        if (r > 0 && !pumpDue())
            return WaitResult::Ready;
        pump();
        if (cancel && cancel())
            return WaitResult::Cancelled;
        if (r > 0)
            continue; // look again: the pump may have changed what is ready
        if (clock.elapsed() >= ms)
            return WaitResult::TimedOut;
    }
}

WaitResult waitFor(int fd, short events, qint64 ms, const CancelFn &cancel, short *revents)
{
    pollfd p{fd, events, 0};
    const WaitResult r = waitFor(&p, 1, ms, cancel);
    if (revents)
        *revents = r == WaitResult::Ready ? p.revents : short(0);
    return r;
}

bool pauseFor(qint64 ms, const CancelFn &cancel)
{
    return waitFor(nullptr, 0, ms, cancel) != WaitResult::Cancelled;
}
}
