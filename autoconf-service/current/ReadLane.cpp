#include "ReadLane.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace CurrentService {

struct ReadLane::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Job>> queue;
    int live = 0;      // threads that take reads from the queue
    int target = 1;
    int abandoned = 0; // threads still in a read given up
    int cap = 0;
    bool closing = false;
};

ReadLane::Job::~Job()
{
    if (m_event >= 0)
        ::close(m_event);
}

ReadLane::ReadLane(int threads, int maxAbandoned) : m_shared(std::make_shared<Shared>())
{
    m_shared->target = std::max(1, threads);
    m_shared->cap = std::max(0, maxAbandoned);
    std::lock_guard lock(m_shared->mutex);
    for (int i = 0; i < m_shared->target; ++i)
        startThread(m_shared);
}

ReadLane::~ReadLane()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closing = true;
    }
    m_shared->cv.notify_all();
}

void ReadLane::startThread(const std::shared_ptr<Shared> &shared)
{
    // Detached: a thread in a read that never ends must not hold the exit.
    // No thread to be had (a task limit): the reads wait in the queue and
    // are given up at their bound.
    try {
        std::thread(work, shared).detach();
        ++shared->live;
    } catch (const std::system_error &) {
    }
}

void ReadLane::work(std::shared_ptr<Shared> s)
{
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->cv.wait(lock, [&] { return s->closing || !s->queue.empty(); });
        if (s->queue.empty()) {
            --s->live;
            return;
        }
        const std::shared_ptr<Job> job = std::move(s->queue.front());
        s->queue.pop_front();
        job->m_state = Job::State::Running;
        std::function<void()> fn = std::move(job->m_work);
        lock.unlock();
        fn();
        fn = nullptr; // what it owned goes on this thread, before the word
        lock.lock();
        const bool givenUp = job->m_state == Job::State::GivenUp;
        job->m_state = Job::State::Done;
        job->m_done = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(job->m_event, &one, sizeof one);
        if (givenUp) {
            // Back from a read given up: this thread takes reads again only
            // where the lane lacks one.
            --s->abandoned;
            if (s->closing || s->live >= s->target)
                return;
            ++s->live;
        }
    }
}

std::shared_ptr<ReadLane::Job> ReadLane::submit(std::function<void()> work)
{
    std::shared_ptr<Job> job(new Job);
    job->m_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (job->m_event < 0)
        return nullptr;
    job->m_work = std::move(work);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(job);
    }
    m_shared->cv.notify_one();
    return job;
}

bool ReadLane::abandon(const std::shared_ptr<Job> &job)
{
    std::lock_guard lock(m_shared->mutex);
    switch (job->m_state) {
    case Job::State::Done:
        return false;
    case Job::State::GivenUp:
        return true;
    case Job::State::Queued: {
        auto &q = m_shared->queue;
        q.erase(std::remove(q.begin(), q.end(), job), q.end());
        job->m_state = Job::State::GivenUp;
        job->m_work = nullptr;
        return true;
    }
    case Job::State::Running:
        break;
    }
    // Its thread stays in the read; another takes the queue meanwhile, as
    // long as fewer than the cap are left so.
    job->m_state = Job::State::GivenUp;
    --m_shared->live;
    ++m_shared->abandoned;
    if (m_shared->abandoned <= m_shared->cap && !m_shared->closing)
        startThread(m_shared);
    return true;
}

int ReadLane::abandoned() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->abandoned;
}

} // namespace CurrentService
