#include "Pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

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

// How deep this thread is in event processing: its pumps and its nested
// event loops (a box's exec). A close that comes from deeper than a waiting
// handler came from inside its wait; one at the handler's own depth is the
// handler closing its window itself (done, accept), which goes through.
thread_local int t_pumping = 0;
int eventDepth() { return t_pumping + QThread::currentThread()->loopLevel(); }
struct Deeper {
    Deeper() { ++t_pumping; }
    ~Deeper() { --t_pumping; }
};

bool onApplicationThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool within(const QObject *o, const QObject *ancestor)
{
    for (; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}
}

struct WaitScope::Private {
    QPointer<QObject> owner;
    bool hadOwner = false;
    int depth = 0; // eventDepth() where the handler began to wait
    bool tracked = false; // on the application thread's list of scopes
    bool cancelled = false;
    std::function<void()> onCancel;

    void cancel()
    {
        if (cancelled)
            return;
        cancelled = true;
        if (onCancel) {
            const auto f = onCancel;
            f();
        }
    }
};

namespace {
// The application thread's waiting handlers, and the closes and deletes held
// for them. It sees every event of that thread's objects first.
class Holder : public QObject {
public:
    std::vector<WaitScope::Private *> scopes; // innermost last
    QList<QPointer<QObject>> closes, deletes;
    // Deletes posted again once no scope held them: until the object is
    // gone, its handler's later waits and boxes end at once as well.
    QList<QPointer<QObject>> deletesPosted;
    // Windows that a held close closed: a box their handler asks for later
    // is not shown, until they show again.
    QList<QPointer<QObject>> closedByHold;
    // The program's quit came while a handler waited: it ends every wait,
    // and is asked again once no handler waits (a window that holds its
    // close would otherwise stop it, and the quit would be lost).
    bool quitHeld = false;

    static Holder *instance()
    {
        static QPointer<Holder> h;
        if (!h) {
            h = new Holder;
            h->moveToThread(QCoreApplication::instance()->thread());
            h->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(h);
        }
        return h;
    }
    bool waits(const QObject *o) const
    {
        return std::any_of(scopes.begin(), scopes.end(), [o](auto *s) { return s->owner == o; });
    }
    // A handler of o waits, and what asks for o's close comes from inside that wait.
    bool waitsBelow(const QObject *o) const
    {
        const int depth = eventDepth();
        return std::any_of(scopes.begin(), scopes.end(), [o, depth](auto *s) { return s->owner == o && depth > s->depth; });
    }
    // A scope's owner is o or inside it.
    bool holds(const QObject *o) const
    {
        return std::any_of(scopes.begin(), scopes.end(), [o](auto *s) { return within(s->owner, o); });
    }
    void cancelWithin(const QObject *o)
    {
        // A copy: a cancel may open or end scopes.
        const std::vector<WaitScope::Private *> now = scopes;
        for (auto *s : now)
            if (std::find(scopes.begin(), scopes.end(), s) != scopes.end() && within(s->owner, o))
                s->cancel();
    }
    static void hold(QList<QPointer<QObject>> &list, QObject *o)
    {
        if (!list.contains(o))
            list.append(o);
    }
    void cancelAll()
    {
        const std::vector<WaitScope::Private *> now = scopes;
        for (auto *s : now)
            if (std::find(scopes.begin(), scopes.end(), s) != scopes.end())
                s->cancel();
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Quit && o == QCoreApplication::instance() && !scopes.empty()) {
            quitHeld = true;
            cancelAll();
            return true;
        }
        if (e->type() == QEvent::Close && waitsBelow(o)) {
            e->ignore();
            hold(closes, o);
            cancelWithin(o);
            return true;
        }
        if (e->type() == QEvent::DeferredDelete && holds(o)) {
            hold(deletes, o);
            cancelWithin(o);
            return true;
        }
        return false;
    }
    // What no scope holds any more goes its way: deletes first, then the
    // closes of what is not being deleted.
    void release()
    {
        QList<QObject *> gone;
        for (qsizetype i = 0; i < deletes.size();) {
            QObject *o = deletes[i];
            if (o && holds(o)) {
                ++i;
                continue;
            }
            deletes.removeAt(i);
            if (o) {
                gone.append(o);
                // Not deleteLater again: the delete it asked first was taken
                // here, and Qt drops a second one while the object has other
                // events posted (a shown window nearly always has), so the
                // window would stay for good. A queued delete, dropped if it
                // goes meanwhile, runs at the next round of events.
                QMetaObject::invokeMethod(
                    o, [o] { delete o; }, Qt::QueuedConnection);
                hold(deletesPosted, o);
            }
        }
        for (qsizetype i = 0; i < closes.size();) {
            QObject *o = closes[i];
            if (o && waits(o)) {
                ++i;
                continue;
            }
            closes.removeAt(i);
            if (!o || std::any_of(gone.begin(), gone.end(), [o](QObject *g) { return within(o, g); }))
                continue;
            if (o->metaObject()->indexOfMethod("close()") < 0)
                continue;
            QPointer<QObject> alive(o);
            QMetaObject::invokeMethod(o, "close", Qt::DirectConnection);
            if (alive && !alive->property("visible").toBool())
                hold(closedByHold, alive);
        }
        if (quitHeld && scopes.empty()) {
            quitHeld = false;
            QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        }
    }
    bool closing(const QObject *o)
    {
        if (quitHeld)
            return true;
        closedByHold.removeIf([](const QPointer<QObject> &c) { return !c || c->property("visible").toBool(); });
        deletesPosted.removeIf([](const QPointer<QObject> &c) { return !c; });
        const auto in = [o](const QList<QPointer<QObject>> &list) {
            return std::any_of(list.begin(), list.end(), [o](const QPointer<QObject> &c) { return c && within(o, c); });
        };
        return in(closes) || in(deletes) || in(closedByHold) || in(deletesPosted);
    }
};

}

WaitScope::WaitScope(QObject *owner) : d(new Private)
{
    d->owner = owner;
    d->hadOwner = owner != nullptr;
    d->depth = eventDepth();
    if (owner && onApplicationThread() && owner->thread() == QThread::currentThread()) {
        d->tracked = true;
        Holder *h = Holder::instance();
        // A close or delete already held for it: this handler ends at once, too.
        if (h->closing(owner))
            d->cancelled = true;
        h->scopes.push_back(d);
    }
}

WaitScope::WaitScope(Process) : d(new Private)
{
    d->depth = eventDepth();
    // Inside a window's handler its scope stays the one its waits take.
    if (onApplicationThread() && Holder::instance()->scopes.empty()) {
        d->tracked = true;
        Holder *h = Holder::instance();
        if (h->quitHeld)
            d->cancelled = true;
        h->scopes.push_back(d);
    }
}

WaitScope::~WaitScope()
{
    if (d->tracked && onApplicationThread()) {
        Holder *h = Holder::instance();
        h->scopes.erase(std::remove(h->scopes.begin(), h->scopes.end(), d), h->scopes.end());
        delete d;
        h->release();
        return;
    }
    delete d;
}

bool WaitScope::cancelled() const { return d->cancelled || (d->hadOwner && !d->owner); }
void WaitScope::setOnCancel(std::function<void()> f) { d->onCancel = std::move(f); }
QObject *WaitScope::owner() const { return d->owner; }

bool WaitScope::closing(const QObject *owner)
{
    return onApplicationThread() && Holder::instance()->closing(owner);
}

CancelFn WaitScope::cancel(CancelFn also) const
{
    const Private *p = d;
    return [p, also = std::move(also)] { return p->cancelled || (p->hadOwner && !p->owner) || (also && also()); };
}

void WaitScope::resume()
{
    d->cancelled = false;
    if (d->tracked && d->owner && onApplicationThread()) {
        Holder *h = Holder::instance();
        h->closes.removeAll(d->owner);
    }
}

void WaitScope::cancelWaits(QObject *owner)
{
    if (owner && onApplicationThread())
        Holder::instance()->cancelWithin(owner);
}

bool WaitScope::holdClose(QObject *owner)
{
    if (!owner || !onApplicationThread())
        return false;
    Holder *h = Holder::instance();
    if (!h->waitsBelow(owner))
        return false;
    Holder::hold(h->closes, owner);
    h->cancelWithin(owner);
    return true;
}

void setPump(PumpFn fn) { pumpFn() = std::move(fn); }

namespace {
// The innermost scope of the application thread's waits: nullptr when none
// is open there, or when this is not the application thread (then ok says
// whether a scope is needed at all).
WaitScope::Private *innermost(bool &needed)
{
    needed = onApplicationThread();
    if (!needed)
        return nullptr;
    const auto &scopes = Holder::instance()->scopes;
    return scopes.empty() ? nullptr : scopes.back();
}

// Read once: the tests turn it on for the whole process.
bool strictWaits()
{
    static const bool on = [] {
        const QByteArray v = qgetenv("VESK_STRICT_WAITS");
        return !v.isEmpty() && v != "0";
    }();
    return on;
}

void misplacedWait(const char *what, const vesk::WaitSite &where)
{
    if (strictWaits())
        qFatal("%s, in %s (%s:%u)", what, where.function_name(), where.file_name(), unsigned(where.line()));
    // Once per place: a loop of rounds would fill the log.
    static std::set<std::string> told;
    if (told.insert(std::string(where.file_name()) + ':' + std::to_string(where.line())).second)
        qCritical("%s, in %s (%s:%u)", what, where.function_name(), where.file_name(), unsigned(where.line()));
}

void unscoped(const vesk::WaitSite &where)
{
    misplacedWait("A wait on the application thread with no scope", where);
}
}

bool checkWaitScope(vesk::WaitSite where)
{
    bool needed = false;
    WaitScope::Private *s = innermost(needed);
    if (!needed)
        return false;
    if (!s) {
        unscoped(where);
        return false;
    }
    return s->cancelled || (s->hadOwner && !s->owner);
}

WaitPlace waitPlace()
{
    bool needed = false;
    WaitScope::Private *s = innermost(needed);
    return !needed ? WaitPlace::OtherThread : s ? WaitPlace::InScope : WaitPlace::NoScope;
}

void checkOffApplicationThread(vesk::WaitSite where)
{
    if (onApplicationThread())
        misplacedWait("A blocking network call on the application thread", where);
}

namespace {
// One turn of the pump, inside the waits below only: a wait of its own goes
// through pauseFor, which finds its scope and its cancel.
void pump(const vesk::WaitSite &where)
{
    checkWaitScope(where);
    if (pumpFn()) {
        Deeper deeper;
        // The window system's events are taken in a round only when the
        // dispatcher has noted a wake-up since its last look, and a wake-up
        // that lands between that look and the posted events' turn is taken
        // as theirs: the window's events, its close among them, would then
        // wait for another wake-up, which a long wait may never bring. Each
        // round asks for one, so that it takes what has arrived.
        if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance())
            d->wakeUp();
        pumpFn()();
    }
    t_lastPump.start();
}
}

void runPendingEvents()
{
    Deeper deeper;
    if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance())
        d->wakeUp(); // as a round of the pump does
    QCoreApplication::processEvents();
}

WaitResult waitFor(pollfd *fds, nfds_t count, qint64 ms, const CancelFn &given, vesk::WaitSite where)
{
    QElapsedTimer clock;
    clock.start();
    if (!t_lastPump.isValid())
        t_lastPump.start();
    // The scope's cancel or the wait's own, whichever comes first; the scope
    // is looked at first, so that a cancel that asks the user is not asked
    // once the window is going anyway.
    const auto cancel = [&given, where] { return checkWaitScope(where) || (given && given()); };
    if (cancel())
        return WaitResult::Cancelled;
    for (;;) {
        const int r = ::poll(fds, count, int(std::clamp<qint64>(ms - clock.elapsed(), 0, WaitRoundMs)));
        if (r < 0 && errno != EINTR)
            return WaitResult::Failed;
        if (r > 0 && !pumpDue())
            return WaitResult::Ready;
        if (r <= 0 && clock.elapsed() >= ms)
            return WaitResult::TimedOut;
        pump(where);
        if (cancel())
            return WaitResult::Cancelled;
        // After the pump: look again, since it may have changed what is ready.
    }
}

WaitResult waitFor(int fd, short events, qint64 ms, const CancelFn &cancel, short *revents,
                   vesk::WaitSite where)
{
    pollfd p{fd, events, 0};
    const WaitResult r = waitFor(&p, 1, ms, cancel, where);
    if (revents)
        *revents = r == WaitResult::Ready ? p.revents : short(0);
    return r;
}

bool pauseFor(qint64 ms, const CancelFn &cancel, vesk::WaitSite where)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        pump(where);
        if (checkWaitScope(where) || (cancel && cancel()))
            return false;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return true;
        ::poll(nullptr, 0, int(std::min<qint64>(left, WaitRoundMs)));
    }
}

namespace {
// Work beside the window, shared by its thread and its waiter: whichever
// ends last frees it, since the work may outlive the wait.
struct Beside {
    std::function<void()> work;
    int wake = -1; // readable once the work has returned
    ~Beside()
    {
        if (wake >= 0)
            ::close(wake);
    }
};

// The threads of work beside the window now running, program-wide.
std::atomic<int> g_besideThreads{0};

// The windows whose handlers wait beside work now (innermost last; a
// process scope, or none, counts as the null window).
std::vector<const QObject *> &besideWaiters()
{
    static std::vector<const QObject *> w;
    return w;
}

QString &lastRefusal()
{
    static QString text;
    return text;
}

WaitResult refuse(QString text)
{
    lastRefusal() = std::move(text);
    return WaitResult::Refused;
}

// Why work found no thread to run on (errno of the start).
QString noThreadText(int err)
{
    if (err == EAGAIN)
        return QStringLiteral("Not started: no thread could be started (the system's task limit is reached)");
    return QStringLiteral("Not started: %1").arg(QString::fromLocal8Bit(std::strerror(err)));
}

QString capText()
{
    return QStringLiteral("Not started: %1 earlier reads are still waiting for files that do not answer "
                          "(a hung volume); try again once they have ended")
        .arg(MaxBesideThreads);
}

// A place under the cap, else false.
bool takeBesideThread()
{
    int now = g_besideThreads.load();
    do {
        if (now >= MaxBesideThreads)
            return false;
    } while (!g_besideThreads.compare_exchange_weak(now, now + 1));
    return true;
}

// The work on a thread of its own; errno when none could be started. The
// thread's place under the cap is the caller's and goes with the thread.
bool startThread(const std::shared_ptr<Beside> &b)
{
    try {
        // Detached: neither the window nor the program's exit waits for
        // work that hangs.
        std::thread([b] {
            b->work();
            b->work = nullptr;
            g_besideThreads.fetch_sub(1);
            const quint64 one = 1;
            while (::write(b->wake, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    } catch (const std::system_error &e) {
        errno = e.code().value();
        return false;
    }
}

std::shared_ptr<Beside> newBeside(std::function<void()> work)
{
    auto b = std::make_shared<Beside>();
    b->work = std::move(work);
    b->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return b->wake < 0 ? nullptr : b;
}
}

namespace {
WindowHoldFn &windowHoldFn()
{
    static WindowHoldFn fn;
    return fn;
}
}

void setWindowHold(WindowHoldFn fn) { windowHoldFn() = std::move(fn); }
void keepLive(QObject *control, bool live)
{
    if (control)
        control->setProperty(LiveInWaitsProperty, live);
}
bool isLive(const QObject *o) { return o && o->property(LiveInWaitsProperty).toBool(); }

QString refusedText() { return lastRefusal(); }
int besideThreads() { return g_besideThreads.load(); }

WaitResult runBeside(std::function<void()> work, qint64 ms, const CancelFn &cancel, vesk::WaitSite where)
{
    if (!onApplicationThread()) {
        work();
        return WaitResult::Ready;
    }
    // A handler that came in through the pump of its window's wait beside
    // work would wait inside that wait: the outer one could not end before
    // this one, and a stream of such handlers grows the stack without bound.
    bool needed = false;
    const WaitScope::Private *scope = innermost(needed);
    const QObject *window = scope ? scope->owner.data() : nullptr;
    auto &waiters = besideWaiters();
    if (std::find(waiters.begin(), waiters.end(), window) != waiters.end())
        return refuse(QStringLiteral("Not started: the window already waits for another read"));
    if (!takeBesideThread())
        return refuse(capText());
    const auto b = newBeside(std::move(work));
    if (!b) {
        g_besideThreads.fetch_sub(1);
        return WaitResult::Failed;
    }
    waiters.push_back(window);
    const auto unlisted = qScopeGuard([&waiters] { waiters.pop_back(); });
    // The window refuses what the work will hand back until the wait ends.
    std::function<void()> unhold;
    if (window && windowHoldFn())
        unhold = windowHoldFn()(const_cast<QObject *>(window));
    const auto unheld = qScopeGuard([&unhold] {
        if (unhold)
            unhold();
    });
    QElapsedTimer clock;
    clock.start();
    while (!startThread(b)) {
        // A task limit: the window stays alive meanwhile. Given up, the work
        // was never started, and its caller names the limit.
        const int err = errno;
        if (clock.elapsed() >= ms || !pauseFor(WaitRoundMs, cancel, where)) {
            g_besideThreads.fetch_sub(1);
            const WaitResult r = clock.elapsed() >= ms ? refuse(noThreadText(err)) : WaitResult::Cancelled;
            errno = err;
            return r;
        }
    }
    return waitFor(b->wake, POLLIN, std::max<qint64>(0, ms - clock.elapsed()), cancel, nullptr, where);
}

bool startBeside(QObject *context, std::function<void()> work, std::function<void()> done)
{
    Q_ASSERT(context && onApplicationThread());
    if (!takeBesideThread()) {
        lastRefusal() = capText();
        return false;
    }
    const auto b = newBeside(std::move(work));
    if (!b || !startThread(b)) {
        const int err = errno;
        g_besideThreads.fetch_sub(1);
        lastRefusal() = noThreadText(err);
        return false;
    }
    // The notifier is the context's: gone with it, and done with it.
    auto *n = new QSocketNotifier(qintptr(b->wake), QSocketNotifier::Read, context);
    QObject::connect(n, &QSocketNotifier::activated, n, [n, b, done = std::move(done)] {
        n->setEnabled(false);
        n->deleteLater();
        if (done)
            done();
    });
    return true;
}
}
