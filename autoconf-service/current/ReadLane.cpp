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
} // namespace

struct ReadLane::Job {
    QString path, share, mount;
    std::shared_ptr<void> outcome;
    std::function<void()> work;
    enum class State { PathQueue, MountQueue, Ready, Running, Done };
    State state = State::PathQueue;  // under the lane's lock
    std::vector<Ticket *> waiters;   // under the lane's lock
    Clock::time_point started;
    bool abandoned = false; // running with no waiter left
    bool stuck = false;     // counted as not answering on its mount
    bool ending = false;    // back from its read, its waiters not told yet
    std::atomic<bool> done{false};
};

struct ReadLane::Shared {
    struct Path {
        std::shared_ptr<Job> head; // past the path's gate: waiting for its mount, or under way
        std::deque<std::shared_ptr<Job>> queue;
        bool aside = false;
    };
    struct Mount {
        std::vector<std::shared_ptr<Job>> under; // past the mount's gate
        std::deque<std::shared_ptr<Job>> queue;
        int stuck = 0;
        bool aside = false;
    };

    std::mutex mutex;
    std::condition_variable cv;
    Limits limits;
    std::map<QString, Path> paths;
    std::map<QString, Mount> mounts;
    std::deque<std::shared_ptr<Job>> ready;
    int threads = 0;
    int idle = 0;
    int abandoned = 0;
    bool closing = false;

    // The log's word, apart: a slow log never holds the lane's lock, and
    // the lane's end waits for a word being written.
    std::mutex noteMutex;
    Note note;

    void say(const std::vector<QString> &lines)
    {
        if (lines.empty())
            return;
        std::lock_guard lock(noteMutex);
        if (note)
            for (const QString &l : lines)
                note(l);
    }

    // Under the lock from here on.
    bool mayStart() const { return threads - std::min(abandoned, limits.abandoned) < limits.threads; }

    // taking: threads about to take from the queue themselves.
    void dispatch(int taking = 0)
    {
        const qsizetype free = qsizetype(idle) + taking;
        for (qsizetype want = qsizetype(ready.size()) - free; want > 0 && mayStart(); --want) {
            // Detached: a thread in a read that never ends must not hold the
            // exit. No thread to be had (a task limit): the read waits in the
            // queue for one that comes back, or is given up at its bound.
            try {
                std::thread(work, selfRef()).detach();
                ++threads;
            } catch (const std::system_error &) {
                break;
            }
        }
        if (!ready.empty())
            cv.notify_all();
    }

    // Past the path's gate: to its mount.
    void toMount(const std::shared_ptr<Job> &job)
    {
        Mount &m = mounts[job->mount];
        if (int(m.under.size()) < limits.perMount) {
            m.under.push_back(job);
            job->state = Job::State::Ready;
            ready.push_back(job);
        } else {
            job->state = Job::State::MountQueue;
            m.queue.push_back(job);
        }
    }

    // The path's next read, and the mount's, once one has let go.
    void advancePath(const QString &path)
    {
        const auto it = paths.find(path);
        if (it == paths.end())
            return;
        Path &p = it->second;
        if (!p.head && !p.queue.empty()) {
            p.head = std::move(p.queue.front());
            p.queue.pop_front();
            toMount(p.head);
        }
        if (!p.head && p.queue.empty() && !p.aside)
            paths.erase(it);
    }
    void advanceMount(const QString &mount)
    {
        const auto it = mounts.find(mount);
        if (it == mounts.end())
            return;
        Mount &m = it->second;
        while (int(m.under.size()) < limits.perMount && !m.queue.empty()) {
            std::shared_ptr<Job> job = std::move(m.queue.front());
            m.queue.pop_front();
            m.under.push_back(job);
            job->state = Job::State::Ready;
            ready.push_back(std::move(job));
        }
        if (m.under.empty() && m.queue.empty() && !m.aside)
            mounts.erase(it);
    }
    void leaveMount(const std::shared_ptr<Job> &job)
    {
        Mount &m = mounts[job->mount];
        m.under.erase(std::remove(m.under.begin(), m.under.end(), job), m.under.end());
    }

    // A read not started that no one waits for any more goes.
    void drop(const std::shared_ptr<Job> &job)
    {
        auto out = [&](std::deque<std::shared_ptr<Job>> &q) { q.erase(std::remove(q.begin(), q.end(), job), q.end()); };
        Path &p = paths[job->path];
        switch (job->state) {
        case Job::State::PathQueue:
            out(p.queue);
            break;
        case Job::State::MountQueue:
            out(mounts[job->mount].queue);
            p.head.reset();
            break;
        case Job::State::Ready:
            out(ready);
            leaveMount(job);
            p.head.reset();
            break;
        case Job::State::Running:
        case Job::State::Done:
            return;
        }
        job->state = Job::State::Done;
        job->work = nullptr;
        advancePath(job->path);
        advanceMount(job->mount);
    }

    // A waiter's time ran out: the reads under way past the bound on its
    // path and mount do not answer.
    void judge(const std::shared_ptr<Job> &job, Clock::time_point now, std::vector<QString> &lines)
    {
        const auto late = [&](const std::shared_ptr<Job> &j) {
            return j && j->state == Job::State::Running && !j->ending && now - j->started >= limits.bound;
        };
        const auto pit = paths.find(job->path);
        if (pit == paths.end())
            return;
        Path &p = pit->second;
        if (late(p.head) && !p.aside) {
            p.aside = true;
            lines.push_back(QStringLiteral("%1 does not answer: set aside until its read under way ends (a device "
                                           "that asks for it waits for that read)\n")
                                .arg(job->path));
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
        if (m.stuck >= limits.perMount && !m.aside) {
            m.aside = true;
            lines.push_back(QStringLiteral("The mount %1 does not answer: set aside with %2 reads under way past %3 seconds "
                                           "(its other reads wait until one ends)\n")
                                .arg(job->mount)
                                .arg(m.stuck)
                                .arg(qint64(limits.bound.count()) / 1000));
        }
    }

    // Under the lock: the waiter goes; true when it was still waiting.
    bool detach(Ticket *t, GiveUp why, std::vector<QString> &lines)
    {
        if (!t->m_attached)
            return false;
        t->m_attached = false;
        const std::shared_ptr<Job> job = t->m_job;
        if (job->state == Job::State::Done)
            return false;
        job->waiters.erase(std::remove(job->waiters.begin(), job->waiters.end(), t), job->waiters.end());
        if (why == GiveUp::Bound)
            judge(job, Clock::now(), lines);
        if (!job->waiters.empty())
            return true;
        if (job->state != Job::State::Running) {
            drop(job);
        } else if (!job->abandoned) {
            // Its thread stays in the read; another may start in its place.
            job->abandoned = true;
            ++abandoned;
        }
        dispatch();
        return true;
    }

    // A read has ended: the places it held answer again. Said before its
    // waiters hear of it, so that the log tells it before their lines.
    void answered(const std::shared_ptr<Job> &job, std::vector<QString> &lines)
    {
        job->ending = true;
        if (job->stuck) {
            const auto m = mounts.find(job->mount);
            if (m != mounts.end() && m->second.aside) {
                m->second.aside = false;
                lines.push_back(QStringLiteral("The mount %1 answers again\n").arg(job->mount));
            }
        }
        const auto p = paths.find(job->path);
        if (p != paths.end() && p->second.aside) {
            p->second.aside = false;
            lines.push_back(QStringLiteral("%1 answers again\n").arg(job->path));
        }
    }

    void finish(const std::shared_ptr<Job> &job)
    {
        job->state = Job::State::Done;
        job->done = true;
        const uint64_t one = 1;
        for (Ticket *t : job->waiters) {
            t->m_attached = false;
            [[maybe_unused]] const ssize_t n = ::write(t->m_event, &one, sizeof one);
        }
        job->waiters.clear();
        if (job->abandoned)
            --abandoned;
        if (job->stuck)
            --mounts[job->mount].stuck;
        leaveMount(job);
        paths[job->path].head.reset();
        advancePath(job->path);
        advanceMount(job->mount);
    }

    std::weak_ptr<Shared> self;
    std::shared_ptr<Shared> selfRef() const { return self.lock(); }

    static void work(std::shared_ptr<Shared> s)
    {
        std::unique_lock lock(s->mutex);
        for (;;) {
            if (s->ready.empty()) {
                if (s->closing || s->idle >= KeepIdle) {
                    --s->threads;
                    return;
                }
                ++s->idle;
                s->cv.wait(lock, [&] { return s->closing || !s->ready.empty(); });
                --s->idle;
                if (s->ready.empty()) {
                    --s->threads;
                    return;
                }
            }
            const std::shared_ptr<Job> job = std::move(s->ready.front());
            s->ready.pop_front();
            job->state = Job::State::Running;
            job->started = Clock::now();
            std::function<void()> fn = std::move(job->work);
            lock.unlock();
            fn();
            fn = nullptr; // what it owned goes on this thread, before the word
            lock.lock();
            std::vector<QString> lines;
            s->answered(job, lines);
            if (!lines.empty()) {
                lock.unlock();
                s->say(lines);
                lock.lock();
            }
            s->finish(job);
            s->dispatch(1);
        }
    }
};

ReadLane::Ticket::~Ticket()
{
    if (m_shared) {
        std::vector<QString> lines;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->detach(this, GiveUp::Cut, lines);
        }
        m_shared->say(lines);
    }
    if (m_event >= 0)
        ::close(m_event);
}

bool ReadLane::Ticket::done() const { return m_job && m_job->done.load(); }

std::shared_ptr<void> ReadLane::Ticket::sharedOutcome() const { return m_job ? m_job->outcome : nullptr; }

ReadLane::ReadLane(Limits limits, Note note) : m_shared(std::make_shared<Shared>())
{
    limits.threads = std::max(1, limits.threads);
    limits.perMount = std::max(1, limits.perMount);
    limits.abandoned = std::max(0, limits.abandoned);
    m_shared->limits = limits;
    m_shared->note = std::move(note);
    m_shared->self = m_shared;
    m_mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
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
    if (m_mountInfo >= 0)
        ::close(m_mountInfo);
}

QStringList ReadLane::parseMountInfo(const QByteArray &text)
{
    QStringList points;
    for (const QByteArray &line : text.split('\n')) {
        // id parent major:minor root mount-point ...
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields[4].isEmpty())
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
        points << QFile::decodeName(point);
    }
    return points;
}

QString ReadLane::mountOf(const QString &path, const QStringList &mountPoints)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    QString best = QStringLiteral("/");
    qsizetype bestSize = 0;
    for (const QString &m : mountPoints)
        if (m.size() > bestSize && m != QLatin1String("/") && (clean == m || clean.startsWith(m + QLatin1Char('/')))) {
            best = m;
            bestSize = m.size();
        }
    return best;
}

QString ReadLane::mountOfPath(const QString &path)
{
    // The table is read again only when the kernel says it changed.
    bool stale = m_mountPoints.isEmpty();
    if (m_mountInfo >= 0) {
        pollfd p{m_mountInfo, POLLPRI, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)))
            stale = true;
        if (stale) {
            QByteArray text;
            char buf[8192];
            ssize_t n = ::pread(m_mountInfo, buf, sizeof buf, 0);
            for (off_t at = 0; n > 0; n = ::pread(m_mountInfo, buf, sizeof buf, at)) {
                text.append(buf, n);
                at += n;
            }
            m_mountPoints = parseMountInfo(text);
        }
    }
    return mountOf(path, m_mountPoints);
}

std::shared_ptr<ReadLane::Ticket> ReadLane::submit(Read read)
{
    std::shared_ptr<Ticket> t(new Ticket);
    t->m_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t->m_event < 0)
        return nullptr;
    t->m_shared = m_shared;
    const QString mount = mountOfPath(read.path);
    std::lock_guard lock(m_shared->mutex);
    Shared::Path &p = m_shared->paths[read.path];
    if (!read.shareAs.isEmpty()) {
        std::shared_ptr<Job> same;
        if (p.head && p.head->share == read.shareAs)
            same = p.head;
        for (const std::shared_ptr<Job> &j : p.queue)
            if (!same && j->share == read.shareAs)
                same = j;
        if (same) {
            if (same->abandoned) {
                same->abandoned = false;
                --m_shared->abandoned;
            }
            same->waiters.push_back(t.get());
            t->m_job = std::move(same);
            t->m_attached = true;
            return t;
        }
    }
    auto job = std::make_shared<Job>();
    job->path = read.path;
    job->share = read.shareAs;
    job->mount = mount;
    job->outcome = std::move(read.outcome);
    job->work = std::move(read.work);
    job->waiters.push_back(t.get());
    t->m_job = job;
    t->m_attached = true;
    if (p.head) {
        p.queue.push_back(job);
    } else {
        p.head = job;
        m_shared->toMount(job);
        m_shared->dispatch();
    }
    return t;
}

bool ReadLane::abandon(const std::shared_ptr<Ticket> &ticket, GiveUp why)
{
    std::vector<QString> lines;
    bool gaveUp = false;
    {
        std::lock_guard lock(m_shared->mutex);
        gaveUp = m_shared->detach(ticket.get(), why, lines);
    }
    m_shared->say(lines);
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
