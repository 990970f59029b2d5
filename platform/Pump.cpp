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

bool pumpDue() { return t_lastPump.elapsed() >= WaitRoundMs; }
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
    if (!t_lastPump.isValid())
        t_lastPump.start();
    if (cancel && cancel())
        return WaitResult::Cancelled;
    for (;;) {
        const int r = ::poll(fds, count, int(std::clamp<qint64>(ms - clock.elapsed(), 0, WaitRoundMs)));
        if (r < 0 && errno != EINTR)
            return WaitResult::Failed;
        if (r > 0 && !pumpDue())
            return WaitResult::Ready;
        if (r <= 0 && clock.elapsed() >= ms)
            return WaitResult::TimedOut;
        pump();
        if (cancel && cancel())
            return WaitResult::Cancelled;
        // After the pump: look again, since it may have changed what is ready.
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
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        pump();
        if (cancel && cancel())
            return false;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return true;
        ::poll(nullptr, 0, int(std::min<qint64>(left, WaitRoundMs)));
    }
}
}
