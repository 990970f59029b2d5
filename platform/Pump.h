#pragma once
#include <QtGlobal>
#include <functional>
#include <poll.h>

// Long network waits run on the window thread in short rounds; between rounds
// they call the pump so that the window stays alive. Programs set it to
// QCoreApplication::processEvents; tests and services leave it empty.
namespace vesk {
using PumpFn = std::function<void()>;
void setPump(PumpFn fn);
void pump();

// The longest round of a wait: the window is never left for longer.
constexpr int WaitRoundMs = 50;

enum class WaitResult { Ready, TimedOut, Cancelled, Failed };

// Asked after every pump; true ends the wait as Cancelled.
using CancelFn = std::function<bool()>;

// Waits until one of the descriptors has an event (their revents tell which),
// ms pass, or cancel says stop. The wait goes in rounds of at most
// WaitRoundMs with the pump between them, and the pump also runs once a round
// while events keep coming (across waits: a loop of short waits on a busy
// descriptor pumps all the same). Failed keeps errno. A negative ms counts as
// 0: one look, no pump.
WaitResult waitFor(pollfd *fds, nfds_t count, qint64 ms, const CancelFn &cancel = {});
WaitResult waitFor(int fd, short events, qint64 ms, const CancelFn &cancel = {}, short *revents = nullptr);

// Lets ms pass in the same rounds, with the pump before, between and after
// them (so at least once); false when cancelled.
bool pauseFor(qint64 ms, const CancelFn &cancel = {});
}
