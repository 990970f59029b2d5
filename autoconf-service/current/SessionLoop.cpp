/*
 * Resumes suspended sessions on the thread that calls runOnce. A timed wait registers a timer and,
 * where it has one, a descriptor or job; whichever comes first reaches fire, which undoes the
 * others and puts the session's handle in m_due. Pool threads run queued work, list it as finished
 * under m_poolMutex and write to an eventfd that wakes epoll_wait. Timers, m_armed and m_due stay
 * with the loop's thread and need no lock.
 */
#include "SessionLoop.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace CurrentService {

Loop::Loop(int startThreads, int diskThreads)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = Tag(WakeKind, m_wake);
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    this->startThreads(Lane::Start, startThreads);
    this->startThreads(Lane::Disk, diskThreads);
}

void Loop::startThreads(Lane lane, int count)
{
    const size_t before = m_pool.size();
    for (int i = 0; i < count; ++i) {
        try {
            m_pool.emplace_back([this, lane] { poolWorker(lane); });
        } catch (const std::system_error &) {
            break;
        }
    }
    // Work offloaded with no thread to run it would never end.
    if (m_pool.size() == before)
        m_pool.emplace_back([this, lane] { poolWorker(lane); });
}

Loop::~Loop()
{
    {
        // Set under the mutex: a worker that has just found m_closing false but is not yet asleep
        // would otherwise miss the notify and never be joined.
        std::lock_guard lock(m_poolMutex);
        m_closing = true;
    }
    for (Queue &q : m_lanes)
        q.cv.notify_all();
    // Workers empty their queues before they return, so this waits for work already queued; they
    // also write to m_wake, hence the closes come after.
    for (std::thread &t : m_pool)
        t.join();
    ::close(m_wake);
    ::close(m_epoll);
}

bool Loop::add(int fd)
{
    if (fd < 0)
        return false;
    if (size_t(fd) >= m_armed.size())
        m_armed.resize(size_t(fd) + 1);
    // Descriptor numbers are reused, so what an earlier owner of this one left is cleared.
    m_armed[size_t(fd)] = Armed{};
    epoll_event ev{};
    ev.events = EPOLLONESHOT;
    ev.data.u64 = Tag(SessionKind, fd);
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Loop::remove(int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (fd >= 0 && size_t(fd) < m_armed.size())
        m_armed[size_t(fd)] = Armed{};
}

void Loop::Ready::await_suspend(std::coroutine_handle<> c)
{
    h = c;
    timer = loop.m_timers.emplace(Clock::now() + std::chrono::milliseconds(ms), this);
    // If the job ends just after done() said no, nothing is lost: the finished list is read later
    // on this same thread and finds m_waiter set.
    if (job) {
        // Done meanwhile, or as soon as the loop hears of it.
        if (job->done())
            loop.fire(this, 1);
        else
            job->m_waiter = this;
        return;
    }
    if (fd < 0)
        return;
    Armed &a = loop.m_armed[size_t(fd)];
    a.waiter = this;
    // One shot: a descriptor nobody waits for is never reported again
    // until a wait arms it.
    if (a.events != events) {
        // A wait that timed out leaves its arming in place, so the next one for the same events
        // skips this call.
        epoll_event ev{};
        ev.events = events | EPOLLONESHOT;
        ev.data.u64 = Tag(SessionKind, fd);
        if (::epoll_ctl(loop.m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0)
            a.events = events;
        else
            loop.fire(this, 1); // broken: the session's own call says how
    }
}

void Loop::fire(Ready *r, int result)
{
    // Unhooked from timer, descriptor and job before it is queued, so one wait cannot be resumed
    // twice.
    r->result = result;
    m_timers.erase(r->timer);
    if (r->fd >= 0)
        m_armed[size_t(r->fd)].waiter = nullptr;
    if (r->job)
        r->job->m_waiter = nullptr;
    m_due.push_back(r->h);
}

void Loop::queue(Lane lane, Queue::Work w)
{
    Queue &q = m_lanes[int(lane)];
    {
        std::lock_guard lock(m_poolMutex);
        q.jobs.push_back(std::move(w));
    }
    q.cv.notify_one();
}

void Loop::Offload::await_suspend(std::coroutine_handle<> c)
{
    loop.queue(lane, {std::move(work), c, nullptr});
}

std::shared_ptr<Loop::Job> Loop::submit(Lane lane, std::function<void()> work)
{
    auto job = std::make_shared<Job>();
    queue(lane, {std::move(work), {}, job});
    return job;
}

void Loop::poolWorker(Lane lane)
{
    Queue &q = m_lanes[int(lane)];
    for (;;) {
        Queue::Work job;
        {
            std::unique_lock lock(m_poolMutex);
            q.cv.wait(lock, [this, &q] { return m_closing || !q.jobs.empty(); });
            // No jobs after the wait means m_closing is set; while jobs remain they are still run.
            if (q.jobs.empty())
                return;
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        job.work();
        {
            std::lock_guard lock(m_poolMutex);
            if (job.job) {
                job.job->m_done.store(true, std::memory_order_release);
                m_finishedJobs.push_back(std::move(job.job));
            } else {
                m_finished.push_back(job.h);
            }
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

bool Loop::runOnce(int untilMs, const std::function<void(uint64_t, uint32_t)> &other)
{
    int timeout = untilMs;
    if (!m_timers.empty()) {
        // Rounded up, as 0.4 ms cut to 0 would make epoll_wait spin until the deadline. With 12.3
        // ms left, untilMs 10 gives 10, and -1 (no limit) gives 13.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_timers.begin()->first - Clock::now()).count();
        timeout = left <= 0 ? 0 : int(timeout < 0 ? left : std::min<long long>(left, timeout));
    }
    epoll_event events[512];
    const int n = ::epoll_wait(m_epoll, events, 512, timeout);
    if (n < 0 && errno != EINTR)
        return false;
    for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[i].data.u64;
        const uint32_t kind = uint32_t(tag >> 32);
        const int fd = int(uint32_t(tag));
        if (kind == SessionKind) {
            if (size_t(fd) >= m_armed.size())
                continue;
            Armed &a = m_armed[size_t(fd)];
            a.events = 0; // one shot: disarmed now
            if (a.waiter)
                fire(a.waiter, 1);
        } else if (kind == WakeKind) {
            uint64_t v;
            // Reset before the lists are taken: work that misses them writes afterwards and wakes
            // the next round.
            [[maybe_unused]] const ssize_t r = ::read(m_wake, &v, sizeof v);
            std::vector<std::shared_ptr<Job>> jobs;
            {
                std::lock_guard lock(m_poolMutex);
                m_due.insert(m_due.end(), m_finished.begin(), m_finished.end());
                m_finished.clear();
                jobs.swap(m_finishedJobs);
            }
            for (const std::shared_ptr<Job> &j : jobs)
                if (j->m_waiter)
                    fire(j->m_waiter, 1);
        } else {
            other(tag, events[i].events);
        }
    }
    // Timers come after events, so a descriptor that is ready in the round its time runs out still
    // gives 1.
    const auto now = Clock::now();
    while (!m_timers.empty() && m_timers.begin()->first <= now)
        fire(m_timers.begin()->second, 0);
    // A resumed session may make others due (a cut, a start): taken in turn.
    while (!m_due.empty()) {
        // Swapped out first, as a resumed session may push to m_due, which would invalidate the
        // iteration.
        std::vector<std::coroutine_handle<>> due;
        due.swap(m_due);
        for (std::coroutine_handle<> h : due)
            h.resume();
    }
    return true;
}

} // namespace CurrentService
