#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <poll.h>
#include <memory>
#include <type_traits>
#include <utility>

class QObject;

namespace vesk {
// The caller of a wait, named when a wait is made where none may be. Taken
// from the compilers' builtins as default arguments: clang's builds (the
// fuzzing build) have no std::source_location with this standard library.
struct WaitSite {
    const char *file = "";
    const char *function = "";
    unsigned lineNumber = 0;
    static constexpr WaitSite current(const char *file = __builtin_FILE(), const char *function = __builtin_FUNCTION(),
                                      unsigned line = __builtin_LINE())
    {
        return {file, function, line};
    }
    const char *file_name() const { return file; }
    const char *function_name() const { return function; }
    unsigned line() const { return lineNumber; }
};
}

// Long network waits run on the window thread in short rounds; between rounds
// they call the pump so that the window stays alive. Programs set it to
// QCoreApplication::processEvents; tests and services leave it empty.
namespace vesk {
using PumpFn = std::function<void()>;
void setPump(PumpFn fn);
// Runs the application's pending events once, outside a wait (a window's
// repaint that must show now). Counted as a round of the pump, so that a
// close coming in it is held for a handler that waits around it.
void runPendingEvents();

// The longest round of a wait: the window is never left for longer.
constexpr int WaitRoundMs = 50;

// Refused comes only from the work beside the window (runBeside): it was
// not started, and refusedText() says why.
enum class WaitResult { Ready, TimedOut, Cancelled, Failed, Refused };


// Asked after every pump; true ends the wait as Cancelled.
using CancelFn = std::function<bool()>;

// While one lives on the application's thread, a handler of owner (a window)
// waits: in the rounds below or in a box's event loop. Until the last of the
// owner's scopes ends, a close of the owner asked from inside a wait is held
// and becomes the cancel of its waits (those given cancel()); the handler's
// own close of its window (done, accept) goes through. A deferred delete of
// the owner (or of a window holding it) is held too. When the last scope
// ends, the held delete is posted again, else the held close is made again:
// both take effect once the handler has returned. The program's quit, while
// any handler waits, cancels every wait and is posted again once none waits.
// A scope on any other thread, or without an application, only keeps its
// cancel.
//
// On the application thread every wait below runs inside a scope, and it
// ends on the innermost scope's cancel or on the cancel it was given,
// whichever comes first. A wait made there with no scope at all is a
// programming error: it is logged once per place, naming the caller, and
// aborts the program where the environment sets VESK_STRICT_WAITS (every
// registered test runs so).
class WaitScope {
public:
    explicit WaitScope(QObject *owner);
    // A scope of the process, with no window: for programs without windows
    // and for waits made outside any window (start-up, a listener). It holds
    // no close; the program's quit cancels it as it does every scope. Opened
    // inside a handler's scope it adds nothing: the waits keep that one.
    struct Process {};
    explicit WaitScope(Process);
    ~WaitScope();
    WaitScope(const WaitScope &) = delete;
    WaitScope &operator=(const WaitScope &) = delete;

    // The owner was asked to close or to go, or it went.
    bool cancelled() const;
    // Called once when the scope becomes cancelled (a box closes itself).
    void setOnCancel(std::function<void()> f);
    QObject *owner() const;
    // The cancel of the handler's waits: cancelled(), or also; for waits
    // inside the scope's lifetime only.
    CancelFn cancel(CancelFn also = {}) const;

    // Cancels the waits of owner's handlers (a Stop or Cancel button).
    static void cancelWaits(QObject *owner);
    // The handler was asked whether it should stop and it goes on: the scope
    // is no longer cancelled, and a close held for its owner is dropped.
    void resume();

    // A close or delete of owner (or of a window holding it) is being held,
    // or a held close closed it and it has not shown since, or the program's
    // quit is being held (for a null owner, only that): its handler is on
    // its way out, and a box asked for it is not shown.
    static bool closing(const QObject *owner);
    // Asks owner to close by a path that sends no close event (a dialog's
    // reject): true when it is held, as a close is, because it comes from
    // inside a wait of owner's handler; false when the caller goes on closing.
    static bool holdClose(QObject *owner);

    struct Private;

private:
    Private *d;
};

// Waits until one of the descriptors has an event (their revents tell which),
// ms pass, or cancel says stop. The wait goes in rounds of at most
// WaitRoundMs with the pump between them, and the pump also runs once a round
// while events keep coming (across waits: a loop of short waits on a busy
// descriptor pumps all the same). Failed keeps errno. A negative ms counts as
// 0: one look, no pump.
WaitResult waitFor(pollfd *fds, nfds_t count, qint64 ms, const CancelFn &cancel = {},
                   vesk::WaitSite where = vesk::WaitSite::current());
WaitResult waitFor(int fd, short events, qint64 ms, const CancelFn &cancel = {}, short *revents = nullptr,
                   vesk::WaitSite where = vesk::WaitSite::current());

// Lets ms pass in the same rounds, with the pump before, between and after
// them (so at least once); false when cancelled.
bool pauseFor(qint64 ms, const CancelFn &cancel = {},
              vesk::WaitSite where = vesk::WaitSite::current());

// For waits of their own (a blocking call beside the window): on the
// application thread, checks that a scope is open (see WaitScope) and tells
// whether the innermost one is cancelled; elsewhere false.
bool checkWaitScope(vesk::WaitSite where = vesk::WaitSite::current());

// Where a wait of this thread may be made: on another thread than the
// application's (it may block there), inside a scope on the application's
// thread (in rounds with the pump), or nowhere (the application's thread
// with no scope open: one try, never a wait). Asking is no error.
enum class WaitPlace { OtherThread, InScope, NoScope };
WaitPlace waitPlace();

// For calls that block their thread for as long as the network takes (the
// resolver's blocking form): on the application thread they are an error,
// reported as a wait with no scope is.
void checkOffApplicationThread(vesk::WaitSite where = vesk::WaitSite::current());

// Blocking work that may take long (the open and read of a file on a slow
// or hung volume) run beside the caller: on the application thread, on a
// thread of its own while the window's events are pumped in the rounds of
// waitFor, within the caller's wait scope; elsewhere right here. The work
// must own what it uses: a wait that ends first (cancelled, or past ms)
// leaves it to finish alone, and nothing waits for it. When no thread can
// be started it is tried again each round, never run on the application
// thread. Ready once the work has returned, else Cancelled, TimedOut,
// Refused (errno kept) when no thread could be had within ms (never started:
// refusedText() names the task limit), or Failed (errno) when the wait
// itself could not be set up.
//
// Work that does not end (a volume that never answers) keeps its thread, so
// the program holds at most MaxBesideThreads of them at once: past that, or
// when the same window already waits beside work (a handler that came in
// through that wait's pump: waits never nest), the work is Refused at once,
// never queued, and refusedText() is the text its caller shows.
constexpr int MaxBesideThreads = 8;
WaitResult runBeside(std::function<void()> work, qint64 ms, const CancelFn &cancel = {},
                     vesk::WaitSite where = vesk::WaitSite::current());

// The same wait for work that gives a value: the value is the caller's only
// when the work has returned (Ready); on any other end the work keeps
// writing into a copy no one reads, so nothing crosses from it after the
// wait has given up.
template <class T>
struct BesideResult {
    WaitResult result = WaitResult::Failed;
    std::optional<T> value;
    bool ready() const { return result == WaitResult::Ready; }
};
template <class F>
BesideResult<std::invoke_result_t<F &>> runBesideFor(F work, qint64 ms, const CancelFn &cancel = {},
                                                     vesk::WaitSite where = vesk::WaitSite::current())
{
    using T = std::invoke_result_t<F &>;
    auto box = std::make_shared<std::optional<T>>();
    BesideResult<T> out;
    out.result = runBeside([box, work = std::move(work)]() mutable { box->emplace(work()); }, ms, cancel, where);
    if (out.result == WaitResult::Ready)
        out.value = std::move(*box);
    return out;
}

// While a window's handler waits for work beside it (runBeside in a scope
// of that window), the window refuses what the work will hand back or
// replace: every control but its close and the controls marked live. The
// windowed layer installs how (setWindowHold): called with the scope's
// owner when the wait begins, it returns what ends the hold once the wait
// has ended. Without it (services, tests of the logic) nothing is held.
using WindowHoldFn = std::function<std::function<void()>(QObject *window)>;
void setWindowHold(WindowHoldFn fn);
// Marks a control (a widget or an action) that stays live while its
// window waits beside work: a Stop of what is under way, the wait's own
// Cancel, the close. Its window's other controls are refused meanwhile.
inline constexpr const char *LiveInWaitsProperty = "veskLiveInWaits";
void keepLive(QObject *control, bool live = true);
// Whether o is marked live (keepLive).
bool isLive(const QObject *o);

// The same work without a wait: started on a thread of its own (under the
// same cap) and this returns at once; done runs later on the application
// thread once the work has returned, unless context has gone by then. On
// the application thread only. False when it was not started (the cap, or
// no thread at the task limit): refusedText() says why, and done never runs.
bool startBeside(QObject *context, std::function<void()> work, std::function<void()> done);

// Why the application thread's last work beside it was refused: a whole
// sentence for a status line or a box.
QString refusedText();

// How many threads of work beside the window are running now (ended or not
// by their waits).
int besideThreads();
}
