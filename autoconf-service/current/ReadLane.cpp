#include "ReadLane.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace CurrentService {

namespace {
using Clock = std::chrono::steady_clock;
// Idle threads kept for the next reads; others end once the queue is empty.
constexpr int KeepIdle = 2;

const ReadLane::MountEntry *entryOf(quint64 id, const ReadLane::MountTable &table)
{
    for (const ReadLane::MountEntry &e : table)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The last mount stacked at point on top of the mount `on`: what a look-up
// that reaches point from `on` ends on. 0 when none is mounted there.
quint64 topAt(quint64 on, const QString &point, const ReadLane::MountTable &table)
{
    quint64 top = 0;
    for (bool more = true; more;) {
        more = false;
        for (const ReadLane::MountEntry &e : table)
            if (e.parent == on && e.id != on && e.point == point) {
                top = on = e.id;
                more = true;
                break;
            }
    }
    return top;
}

// The process's root: the mount at "/" whose parent is outside the table,
// and whatever is stacked on it.
quint64 rootOf(const ReadLane::MountTable &table)
{
    for (const ReadLane::MountEntry &e : table)
        if (e.point == QLatin1String("/") && (e.parent == e.id || !entryOf(e.parent, table))) {
            const quint64 top = topAt(e.id, e.point, table);
            return top ? top : e.id;
        }
    return 0;
}
} // namespace

struct ReadLane::Job {
    QString path, share;
    quint64 keyMount = 0; // the mount its text reached: with its path, its key
    quint64 mount = 0;    // the mount it is counted on
    QString point;        // that mount's point, for the log
    std::shared_ptr<void> outcome;
    std::function<void(const Gate &)> work;
    // Ready: a place on its mount, waiting for a thread; Handed: given one,
    // counted there, waiting for it to take the read.
    enum class State { PathQueue, MountQueue, Ready, Handed, Running, Done };
    State state = State::PathQueue; // under the lane's lock
    std::vector<Ticket *> waiters;  // under the lane's lock
    Clock::time_point started;
    bool patient = false;   // a piece of an open under way (a download): never refused
    bool counted = false;   // holds a place on its mount
    bool threaded = false;  // holds a thread, counted on its mount
    bool kept = false;      // that thread is one of the kept ones
    bool gated = false;     // its walk has asked the gate
    bool entered = false;   // its walk has reached the mount it is counted on
    quint64 lookingIn = 0;  // the mount of the look-up its walk went on to make
    bool onPath = false;    // the head of its path
    bool pinned = false;    // runs again for the mount it waited for: counted there until it reaches it
    quint64 moveTo = 0;     // its walk stopped to wait for this mount
    QString movePoint;
    bool cancelled = false; // its walk was stopped, no one waiting: joined by no one
    bool abandoned = false; // running with no waiter left
    bool stuck = false;     // counted as not answering on its mount
    bool ending = false;    // back from its read, its waiters not told yet
    std::atomic<bool> done{false};
    std::atomic<bool> refused{false};
};

struct ReadLane::Shared {
    using Key = std::pair<QString, quint64>;
    struct Path {
        std::shared_ptr<Job> head; // past the path's gate: waiting for its mount, or under way
        std::deque<std::shared_ptr<Job>> queue;
        bool aside = false;
    };
    struct Mount {
        QString point;
        std::vector<std::shared_ptr<Job>> under; // holding a place: ready, handed or running
        int threads = 0;                         // of those, the ones given a thread
        int kept = 0;                            // of those, on a kept thread: none or one
        std::deque<std::shared_ptr<Job>> queue;
        int stuck = 0;
        bool aside = false;
    };

    std::mutex mutex;
    std::condition_variable cv;
    Limits limits;
    std::map<Key, Path> paths;
    std::map<quint64, Mount> mounts;
    // Mounts that have answered: a read counted there ended, or a look-up
    // there did (the walk came back to its gate). Any other has one read
    // under way at a time.
    std::set<quint64> answeredMounts;
    const MountTable *prunedBy = nullptr; // the table the set was last pruned by
    std::deque<std::shared_ptr<Job>> ready;
    std::deque<std::shared_ptr<Job>> handed;
    int threads = 0;  // alive
    int inReads = 0;  // reads holding a thread: handed or running
    int idle = 0;
    int abandoned = 0;
    bool closing = false;
    std::vector<QString> lines; // for the log, said once the lock is let go

    // The mount table, apart from the lane's lock: read again only when the
    // kernel says it changed.
    std::mutex tableMutex;
    int mountInfo = -1;
    std::shared_ptr<const MountTable> table;
    ~Shared()
    {
        if (mountInfo >= 0)
            ::close(mountInfo);
    }

    std::shared_ptr<const MountTable> currentTable()
    {
        std::lock_guard lock(tableMutex);
        bool stale = !table;
        if (mountInfo >= 0) {
            pollfd p{mountInfo, POLLPRI, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)))
                stale = true;
            if (stale) {
                QByteArray text;
                char buf[8192];
                for (off_t at = 0;;) {
                    const ssize_t n = ::pread(mountInfo, buf, sizeof buf, at);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    text.append(buf, n);
                    at += n;
                }
                table = std::make_shared<const MountTable>(parseMountInfo(text));
            }
        }
        if (!table)
            table = std::make_shared<const MountTable>();
        return table;
    }

    // The log's word, apart: a slow log never holds the lane's lock, and
    // the lane's end waits for a word being written.
    std::mutex noteMutex;
    Note note;

    void say(const std::vector<QString> &said)
    {
        if (said.empty())
            return;
        std::lock_guard lock(noteMutex);
        if (note)
            for (const QString &l : said)
                note(l);
    }
    // Under the lock: what was said meanwhile, for after it.
    std::vector<QString> takeLines() { return std::exchange(lines, {}); }
    // Under lock: what was said meanwhile, said with the lock let go (a
    // word may wait on its writer), then taken again.
    void sayUnlocked(std::unique_lock<std::mutex> &lock)
    {
        if (lines.empty())
            return;
        const std::vector<QString> said = takeLines();
        lock.unlock();
        say(said);
        lock.lock();
    }

    // Under the lock from here on.
    Mount &mountOfJob(const Job &job)
    {
        Mount &m = mounts[job.mount];
        if (m.point.isEmpty())
            m.point = job.point;
        return m;
    }

    // Reads one mount may have under way: one until it has answered.
    int capOf(quint64 id) const { return answeredMounts.count(id) ? limits.perMount : 1; }
    // A mount does not answer once a read of it has been under way past
    // the read's bound (or a waiter judged it so).
    bool late(const Mount &m, Clock::time_point now) const
    {
        if (m.stuck > 0)
            return true;
        for (const std::shared_ptr<Job> &j : m.under)
            if (j->state == Job::State::Running && now - j->started >= limits.bound)
                return true;
        return false;
    }
    // Past the threads any mount may have, a read of a mount that does not
    // answer is refused at once, unless it is a piece of a download under
    // way, which waits.
    bool refusedOn(const Job &job, const Mount &m) const
    {
        return !job.patient && inReads >= limits.threads - limits.reserve && late(m, Clock::now());
    }
    enum class Turn { Wait, Any, Kept };
    // The thread a read of mount m may have now. The last threads are kept
    // for mounts that hold none, one each: a mount in on one of them has
    // that read alone under way until it ends.
    Turn turnOf(const Mount &m) const
    {
        if (m.kept > 0)
            return Turn::Wait;
        if (inReads < limits.threads - limits.reserve)
            return Turn::Any;
        if (inReads < limits.threads && m.threads == 0)
            return Turn::Kept;
        return Turn::Wait;
    }

    // Its thread goes back.
    void letThreadGo(const std::shared_ptr<Job> &job, Mount &m)
    {
        if (!job->threaded)
            return;
        job->threaded = false;
        --inReads;
        --m.threads;
        if (std::exchange(job->kept, false))
            --m.kept;
    }
    void leaveMount(const std::shared_ptr<Job> &job)
    {
        if (!job->counted)
            return;
        job->counted = false;
        Mount &m = mountOfJob(*job);
        m.under.erase(std::remove(m.under.begin(), m.under.end(), job), m.under.end());
        letThreadGo(job, m);
        if (job->stuck) {
            job->stuck = false;
            --m.stuck;
        }
    }

    // Ended: its waiters hear of it, the places it held go to the next.
    void finish(const std::shared_ptr<Job> &job)
    {
        leaveMount(job);
        job->state = Job::State::Done;
        job->done = true;
        job->work = nullptr;
        const uint64_t one = 1;
        for (Ticket *t : job->waiters) {
            t->m_attached = false;
            [[maybe_unused]] const ssize_t n = ::write(t->m_event, &one, sizeof one);
        }
        job->waiters.clear();
        if (job->abandoned) {
            job->abandoned = false;
            --abandoned;
        }
        leavePath(job);
        advanceMount(job->mount);
    }

    // Ended at once: the path's next is the caller's to advance.
    void refuse(const std::shared_ptr<Job> &job)
    {
        lines.push_back(QStringLiteral("%1 is not read: the mount %2 does not answer (a read there under way past %3 "
                                       "seconds) and the threads left are kept for mounts that answer (%4 threads in "
                                       "reads): refused at once\n")
                            .arg(job->path, mountOfJob(*job).point)
                            .arg(qint64(limits.bound.count()) / 1000)
                            .arg(inReads));
        job->refused = true;
        if (job->onPath) {
            job->onPath = false;
            const auto it = paths.find({job->path, job->keyMount});
            if (it != paths.end() && it->second.head == job)
                it->second.head.reset();
        }
        finish(job);
    }

    // Past the path's gate: to its mount, where it has room; refused (false)
    // where that mount does not answer and the threads are taken.
    bool toMount(const std::shared_ptr<Job> &job)
    {
        Mount &m = mountOfJob(*job);
        if (refusedOn(*job, m)) {
            refuse(job);
            return false;
        }
        if (int(m.under.size()) < capOf(job->mount)) {
            m.under.push_back(job);
            job->counted = true;
            job->state = Job::State::Ready;
            ready.push_back(job);
        } else {
            job->state = Job::State::MountQueue;
            m.queue.push_back(job);
        }
        return true;
    }

    void leavePath(const std::shared_ptr<Job> &job)
    {
        if (!job->onPath)
            return;
        job->onPath = false;
        const Key key{job->path, job->keyMount};
        const auto it = paths.find(key);
        if (it != paths.end() && it->second.head == job)
            it->second.head.reset();
        advancePath(key);
    }

    // The path's next read, and the mount's, once one has let go.
    void advancePath(const Key &key)
    {
        const auto it = paths.find(key);
        if (it == paths.end())
            return;
        Path &p = it->second;
        while (!p.head && !p.queue.empty()) {
            std::shared_ptr<Job> job = std::move(p.queue.front());
            p.queue.pop_front();
            p.head = job;
            job->onPath = true;
            toMount(job); // refused: the next goes
        }
        if (!p.head && p.queue.empty() && !p.aside)
            paths.erase(it);
    }
    void advanceMount(quint64 id)
    {
        const auto it = mounts.find(id);
        if (it == mounts.end())
            return;
        Mount &m = it->second;
        while (int(m.under.size()) < capOf(id) && !m.queue.empty()) {
            std::shared_ptr<Job> job = std::move(m.queue.front());
            m.queue.pop_front();
            m.under.push_back(job);
            job->counted = true;
            job->state = Job::State::Ready;
            ready.push_back(std::move(job));
        }
        if (m.under.empty() && m.queue.empty() && !m.aside && m.stuck == 0)
            mounts.erase(it);
    }

    // A read not started that no one waits for any more goes.
    void drop(const std::shared_ptr<Job> &job)
    {
        auto out = [&](std::deque<std::shared_ptr<Job>> &q) { q.erase(std::remove(q.begin(), q.end(), job), q.end()); };
        switch (job->state) {
        case Job::State::PathQueue:
            out(paths[{job->path, job->keyMount}].queue);
            break;
        case Job::State::MountQueue:
            out(mounts[job->mount].queue);
            break;
        case Job::State::Ready:
            out(ready);
            break;
        case Job::State::Handed:
            out(handed);
            break;
        case Job::State::Running:
        case Job::State::Done:
            return;
        }
        finish(job);
    }

    // The walk of a running read asks to look a name up in a folder of
    // mount `in` (0: it starts at the root), which reaches mount `to`:
    // counted there first, or stopped to wait for it (or refused there,
    // once back). Its look-up before this one has ended: that mount has
    // answered.
    bool enter(const std::shared_ptr<Job> &job, quint64 in, quint64 to, const MountTable &table)
    {
        job->gated = true;
        if (const quint64 looked = std::exchange(job->lookingIn, 0))
            answeredMounts.insert(looked);
        if (to == 0 || to == job->mount) {
            if (to != 0) {
                job->pinned = false;
                job->entered = true;
            }
            job->lookingIn = in;
            return true;
        }
        if (job->pinned) {
            job->lookingIn = in;
            return true; // on its way to the mount it waited for, counted there
        }
        if (job->waiters.empty() || closing) {
            job->cancelled = true;
            errno = ECANCELED; // no one waits for it: it goes no further
            return false;
        }
        Mount &m = mounts[to];
        if (m.point.isEmpty())
            m.point = pointOf(to, table);
        // Its thread goes with it: a kept one only to a mount that holds
        // none, and none to a mount in on a kept one.
        if (int(m.under.size()) >= capOf(to) || refusedOn(*job, m) || (job->kept ? m.threads > 0 : m.kept > 0)) {
            job->moveTo = to;
            job->movePoint = m.point;
            errno = EAGAIN;
            return false;
        }
        const quint64 from = job->mount;
        Mount &f = mountOfJob(*job);
        f.under.erase(std::remove(f.under.begin(), f.under.end(), job), f.under.end());
        --f.threads;
        if (job->kept)
            --f.kept;
        if (job->stuck) {
            job->stuck = false;
            --f.stuck;
        }
        job->mount = to;
        job->point = m.point;
        job->entered = true;
        m.under.push_back(job);
        ++m.threads;
        if (job->kept)
            ++m.kept;
        job->lookingIn = in;
        advanceMount(from);
        dispatch();
        return true;
    }

    // A waiter's time ran out: the reads under way about as long as the
    // bound on its path and mount do not answer (a waiter's rounds begin
    // a little before its read does: a round's slack).
    void judge(const std::shared_ptr<Job> &job, Clock::time_point now)
    {
        const auto late = [&](const std::shared_ptr<Job> &j) {
            return j && j->state == Job::State::Running && !j->ending && now - j->started >= limits.bound - limits.slack;
        };
        const auto pit = paths.find({job->path, job->keyMount});
        if (pit != paths.end()) {
            Path &p = pit->second;
            if (late(p.head) && !p.aside) {
                p.aside = true;
                lines.push_back(QStringLiteral("%1 does not answer: set aside until its read under way ends (a device "
                                               "that asks for it waits for that read)\n")
                                    .arg(job->path));
            }
        }
        const auto mit = mounts.find(job->mount);
        if (mit == mounts.end())
            return;
        Mount &m = mit->second;
        for (const std::shared_ptr<Job> &j : m.under)
            if (!j->stuck && late(j)) {
                j->stuck = true;
                ++m.stuck;
            }
        if (m.stuck >= capOf(job->mount) && !m.aside) {
            m.aside = true;
            lines.push_back(QStringLiteral("The mount %1 does not answer: set aside with %2 reads under way past %3 seconds "
                                           "(its other reads wait until one ends)\n")
                                .arg(m.point)
                                .arg(m.stuck)
                                .arg(qint64(limits.bound.count()) / 1000));
        }
    }

    // The waiter goes; true when it was still waiting.
    bool detach(Ticket *t, GiveUp why)
    {
        if (!t->m_attached)
            return false;
        t->m_attached = false;
        const std::shared_ptr<Job> job = t->m_job;
        if (job->state == Job::State::Done)
            return false;
        job->waiters.erase(std::remove(job->waiters.begin(), job->waiters.end(), t), job->waiters.end());
        if (why == GiveUp::Bound)
            judge(job, Clock::now());
        if (!job->waiters.empty())
            return true;
        if (job->state != Job::State::Running) {
            drop(job);
        } else if (!job->abandoned) {
            // Its thread stays in the read.
            job->abandoned = true;
            ++abandoned;
        }
        dispatch();
        return true;
    }

    // A read has ended: the places it held answer again. Said before its
    // waiters hear of it, so that the log tells it before their lines.
    void answered(const std::shared_ptr<Job> &job)
    {
        job->ending = true;
        if (job->stuck) {
            const auto m = mounts.find(job->mount);
            if (m != mounts.end() && m->second.aside) {
                m->second.aside = false;
                lines.push_back(QStringLiteral("The mount %1 answers again\n").arg(m->second.point));
            }
        }
        const auto p = paths.find({job->path, job->keyMount});
        if (job->onPath && p != paths.end() && p->second.aside) {
            p->second.aside = false;
            lines.push_back(QStringLiteral("%1 answers again\n").arg(job->path));
        }
    }

    // Ready reads get a thread where their mount's turn allows, each
    // counted on its mount as it is given one: a spare thread's, else a
    // thread of its own. A read of a mount that does not answer is refused
    // where the threads are taken; the others wait for a thread that comes
    // back. Mounts that hold no thread go first.
    std::vector<std::shared_ptr<Job>> byTurn() const
    {
        std::vector<std::shared_ptr<Job>> order(ready.begin(), ready.end());
        std::stable_partition(order.begin(), order.end(), [&](const std::shared_ptr<Job> &j) {
            const auto it = mounts.find(j->mount);
            return it == mounts.end() || it->second.threads == 0;
        });
        return order;
    }
    void hand(const std::shared_ptr<Job> &job, bool kept)
    {
        ready.erase(std::find(ready.begin(), ready.end(), job));
        Mount &m = mountOfJob(*job);
        job->state = Job::State::Handed;
        job->threaded = true;
        job->kept = kept;
        ++inReads;
        ++m.threads;
        if (kept)
            ++m.kept;
        handed.push_back(job);
    }
    void dispatch()
    {
        bool gave = false;
        for (bool again = true; again;) {
            again = false;
            for (const std::shared_ptr<Job> &job : byTurn()) {
                Mount &m = mountOfJob(*job);
                if (refusedOn(*job, m)) {
                    ready.erase(std::find(ready.begin(), ready.end(), job));
                    leaveMount(job);
                    refuse(job);
                    advancePath({job->path, job->keyMount});
                    advanceMount(job->mount);
                    again = true;
                    break;
                }
                const Turn turn = turnOf(m);
                if (turn == Turn::Wait)
                    continue;
                if (threads <= inReads) {
                    // Detached: a thread in a read that never ends must not
                    // hold the exit. No thread to be had (a task limit): the
                    // read waits for one that comes back, or is given up at
                    // its bound.
                    try {
                        std::thread(work, selfRef()).detach();
                        ++threads;
                    } catch (const std::system_error &) {
                        again = false;
                        break;
                    }
                }
                hand(job, turn == Turn::Kept);
                gave = true;
            }
        }
        if (gave)
            cv.notify_all();
    }

    std::weak_ptr<Shared> self;
    std::shared_ptr<Shared> selfRef() const { return self.lock(); }

    // A mount that is in the table no more answers for nothing: its number
    // may be another's later.
    void prune(const std::shared_ptr<const MountTable> &table)
    {
        if (prunedBy == table.get() || table->empty())
            return;
        prunedBy = table.get();
        for (auto it = answeredMounts.begin(); it != answeredMounts.end();)
            it = entryOf(*it, *table) ? std::next(it) : answeredMounts.erase(it);
    }

    static void work(std::shared_ptr<Shared> s)
    {
        std::unique_lock lock(s->mutex);
        for (;;) {
            if (s->handed.empty()) {
                if (s->closing || s->idle >= KeepIdle) {
                    --s->threads;
                    return;
                }
                ++s->idle;
                s->cv.wait(lock, [&] { return s->closing || !s->handed.empty(); });
                --s->idle;
                if (s->handed.empty()) {
                    --s->threads;
                    return;
                }
            }
            const std::shared_ptr<Job> job = std::move(s->handed.front());
            s->handed.pop_front();
            job->state = Job::State::Running;
            job->started = Clock::now();
            std::function<void(const Gate &)> fn = std::move(job->work);
            const Gate gate = [s, job](int dir, const QString &dirPath, const QByteArray &name) {
                const std::shared_ptr<const MountTable> table = s->currentTable();
                quint64 in = 0, to = 0;
                if (dir < 0) {
                    to = rootOf(*table);
                } else {
                    in = mountIdOf(dir);
                    if (!in)
                        in = mountOf(dirPath, *table);
                    to = stepInto(in, dirPath, name, *table);
                }
                std::vector<QString> said;
                bool pass = false;
                {
                    std::lock_guard inner(s->mutex);
                    pass = s->enter(job, in, to, *table);
                    said = s->takeLines();
                }
                s->say(said);
                if (!pass && errno == 0)
                    errno = EAGAIN;
                return pass;
            };
            lock.unlock();
            errno = 0;
            fn(gate);
            lock.lock();
            if (const quint64 to = std::exchange(job->moveTo, 0); to && !job->waiters.empty() && !s->closing) {
                // Its walk stopped short of a mount that had no room: it
                // waits there, holding no thread, and runs again from the
                // start, counted there from now on.
                const quint64 from = job->mount;
                s->leaveMount(job);
                job->state = Job::State::MountQueue;
                job->mount = to;
                job->point = job->movePoint;
                job->pinned = true;
                job->entered = false;
                job->work = std::move(fn);
                if (!s->toMount(job))
                    s->advancePath({job->path, job->keyMount});
                s->advanceMount(from);
                s->dispatch();
                s->sayUnlocked(lock);
                continue;
            }
            fn = nullptr; // what it owned goes on this thread, before the word
            // Its work has ended: the mount it ended on has answered (not
            // one it was only counted on by its path's text), and so has
            // the one of its last look-up.
            if (!job->gated || job->entered)
                s->answeredMounts.insert(job->mount);
            if (const quint64 looked = std::exchange(job->lookingIn, 0))
                s->answeredMounts.insert(looked);
            s->answered(job);
            s->sayUnlocked(lock);
            s->finish(job);
            s->dispatch();
            s->sayUnlocked(lock);
        }
    }
};

ReadLane::Ticket::~Ticket()
{
    if (m_shared) {
        std::vector<QString> lines;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->detach(this, GiveUp::Cut);
            lines = m_shared->takeLines();
        }
        m_shared->say(lines);
    }
    if (m_event >= 0)
        ::close(m_event);
}

bool ReadLane::Ticket::done() const { return m_job && m_job->done.load(); }

bool ReadLane::Ticket::refused() const { return m_job && m_job->refused.load(); }

std::shared_ptr<void> ReadLane::Ticket::sharedOutcome() const { return m_job ? m_job->outcome : nullptr; }

ReadLane::ReadLane(Limits limits, Note note) : m_shared(std::make_shared<Shared>())
{
    limits.perMount = std::max(1, limits.perMount);
    limits.threads = std::max(1, limits.threads);
    limits.reserve = std::clamp(limits.reserve, 0, limits.threads - 1);
    m_shared->limits = limits;
    m_shared->note = std::move(note);
    m_shared->self = m_shared;
    m_shared->mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

ReadLane::~ReadLane()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closing = true;
    }
    m_shared->cv.notify_all();
    {
        std::lock_guard lock(m_shared->noteMutex);
        m_shared->note = nullptr;
    }
    // The table's descriptor stays with the threads still in reads, whose
    // lane state goes with the last of them.
}

ReadLane::MountTable ReadLane::parseMountInfo(const QByteArray &text)
{
    MountTable table;
    for (const QByteArray &line : text.split('\n')) {
        // id parent major:minor root mount-point ...
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields[4].isEmpty())
            continue;
        bool idOk = false, parentOk = false;
        const quint64 id = fields[0].toULongLong(&idOk);
        const quint64 parent = fields[1].toULongLong(&parentOk);
        if (!idOk || !parentOk || id == 0)
            continue;
        const QByteArray &f = fields[4];
        QByteArray point;
        for (qsizetype i = 0; i < f.size(); ++i) {
            // Blanks, tabs, line feeds and backslashes come as a backslash and three octal digits.
            bool ok = false;
            const int c = f[i] == '\\' && i + 3 < f.size() ? f.mid(i + 1, 3).toInt(&ok, 8) : 0;
            if (ok && c < 256) {
                point += char(c);
                i += 3;
            } else {
                point += f[i];
            }
        }
        table.push_back({id, parent, QFile::decodeName(point)});
    }
    return table;
}

QString ReadLane::pointOf(quint64 id, const MountTable &table)
{
    const MountEntry *e = entryOf(id, table);
    return e ? e->point : QString();
}

quint64 ReadLane::mountOf(const QString &path, const MountTable &table)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    quint64 at = rootOf(table);
    if (!at)
        return 0;
    QString prefix;
    for (const QString &comp : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + comp;
        if (const quint64 top = topAt(at, prefix, table))
            at = top;
    }
    return at;
}

quint64 ReadLane::stepInto(quint64 in, const QString &dirPath, const QByteArray &name, const MountTable &table)
{
    if (name == "..") {
        // From a mount's root, ".." goes on in the mount below it.
        for (const MountEntry *e = entryOf(in, table); e && e->point == dirPath && e->parent != e->id;) {
            const MountEntry *below = entryOf(e->parent, table);
            if (!below)
                break;
            in = below->id;
            e = below;
        }
        return in;
    }
    if (name.isEmpty() || name == ".")
        return in;
    const QString here = dirPath == QLatin1String("/") ? dirPath + QFile::decodeName(name)
                                                        : dirPath + QLatin1Char('/') + QFile::decodeName(name);
    const quint64 top = topAt(in, here, table);
    return top ? top : in;
}

quint64 ReadLane::mountIdOf(int fd)
{
    if (fd < 0)
        return 0;
    const QByteArray name = "/proc/self/fdinfo/" + QByteArray::number(fd);
    const int info = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return 0;
    char buf[4096];
    ssize_t n;
    do
        n = ::read(info, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    ::close(info);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    for (const QByteArray &line : QByteArray(buf, n).split('\n'))
        if (line.startsWith("mnt_id:"))
            return line.mid(7).trimmed().toULongLong();
    return 0;
}

std::shared_ptr<ReadLane::Ticket> ReadLane::submit(Read read)
{
    std::shared_ptr<Ticket> t(new Ticket);
    t->m_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t->m_event < 0)
        return nullptr;
    t->m_shared = m_shared;
    const std::shared_ptr<const MountTable> table = m_shared->currentTable();
    quint64 mount = read.handle >= 0 ? mountIdOf(read.handle) : 0;
    if (!mount)
        mount = mountOf(read.path, *table);
    const auto attached = [&](quint64 id) { return id == 0 || table->empty() || entryOf(id, *table); };
    const QString point = pointOf(mount, *table);
    std::vector<QString> said;
    {
        std::lock_guard lock(m_shared->mutex);
        Shared &s = *m_shared;
        s.prune(table);
        const Shared::Key key{read.path, mount};
        // A read whose mount is gone from the table (replaced under the
        // same name) holds the path no longer: the new mount's read starts.
        if (const auto it = s.paths.find(key); it != s.paths.end() && it->second.head
                                                 && !attached(it->second.head->mount)) {
            const std::shared_ptr<Job> gone = it->second.head;
            it->second.aside = false;
            s.leavePath(gone);
        }
        Shared::Path &p = s.paths[key];
        std::shared_ptr<Job> same;
        if (!read.shareAs.isEmpty()) {
            const auto joins = [&](const std::shared_ptr<Job> &j) { return j && j->share == read.shareAs && !j->cancelled; };
            if (joins(p.head))
                same = p.head;
            for (const std::shared_ptr<Job> &j : p.queue)
                if (!same && joins(j))
                    same = j;
        }
        if (same) {
            if (same->abandoned) {
                same->abandoned = false;
                --s.abandoned;
            }
            same->waiters.push_back(t.get());
            t->m_job = std::move(same);
            t->m_attached = true;
            return t;
        }
        auto job = std::make_shared<Job>();
        job->path = read.path;
        job->share = read.shareAs;
        job->keyMount = job->mount = mount;
        job->patient = read.handle >= 0;
        job->point = point.isEmpty() ? QStringLiteral("(mount %1)").arg(mount) : point;
        job->outcome = std::move(read.outcome);
        job->work = std::move(read.work);
        job->waiters.push_back(t.get());
        t->m_job = job;
        t->m_attached = true;
        if (p.head) {
            p.queue.push_back(job);
        } else {
            p.head = job;
            job->onPath = true;
            if (!s.toMount(job))
                s.advancePath(key);
            s.dispatch();
        }
        said = s.takeLines();
    }
    m_shared->say(said);
    return t;
}

bool ReadLane::abandon(const std::shared_ptr<Ticket> &ticket, GiveUp why)
{
    std::vector<QString> said;
    bool gaveUp = false;
    {
        std::lock_guard lock(m_shared->mutex);
        gaveUp = m_shared->detach(ticket.get(), why);
        said = m_shared->takeLines();
    }
    m_shared->say(said);
    return gaveUp;
}

int ReadLane::abandoned() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->abandoned;
}

int ReadLane::threads() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->threads;
}

} // namespace CurrentService
