#pragma once
// The current service's one loop: an epoll set, timers and a small pool for
// blocking work, driving device sessions written as coroutines. A session
// that waits for its device, or for a lock, holds a descriptor and its
// frame, not a thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace CurrentService {

// A coroutine that starts when awaited and resumes its awaiter when done.
template <class T>
class Task;

namespace detail {
template <class T>
struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept
        {
            const auto c = h.promise().continuation;
            return c ? c : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() { std::terminate(); }
};
} // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase<T> {
        std::optional<T> value;
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_value(T v) { value = std::move(v); }
    };
    explicit Task(std::coroutine_handle<promise_type> h) : m_h(h) {}
    Task(Task &&o) noexcept : m_h(std::exchange(o.m_h, {})) {}
    Task &operator=(Task &&o) noexcept
    {
        if (this != &o) {
            if (m_h)
                m_h.destroy();
            m_h = std::exchange(o.m_h, {});
        }
        return *this;
    }
    ~Task()
    {
        if (m_h)
            m_h.destroy();
    }
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> c) noexcept
    {
        m_h.promise().continuation = c;
        return m_h;
    }
    T await_resume() { return std::move(*m_h.promise().value); }

private:
    std::coroutine_handle<promise_type> m_h;
};

template <>
class [[nodiscard]] Task<void> {
public:
    struct promise_type : detail::PromiseBase<void> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_void() {}
    };
    explicit Task(std::coroutine_handle<promise_type> h) : m_h(h) {}
    Task(Task &&o) noexcept : m_h(std::exchange(o.m_h, {})) {}
    ~Task()
    {
        if (m_h)
            m_h.destroy();
    }
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> c) noexcept
    {
        m_h.promise().continuation = c;
        return m_h;
    }
    void await_resume() {}
    // Runs a top-level task up to its first wait.
    void start() { m_h.resume(); }
    bool done() const { return m_h.done(); }

private:
    std::coroutine_handle<promise_type> m_h;
};

class Loop {
public:
    using Clock = std::chrono::steady_clock;
    // What an epoll event's data names: the loop's own descriptors, or one
    // the owner registered with a kind of its own (its low 32 bits the fd).
    static constexpr uint64_t Tag(uint32_t kind, int fd) { return (uint64_t(kind) << 32) | uint32_t(fd); }

    // The pool's two lanes, each with threads and a queue of its own: the
    // start of a session (a re-read, a firmware check) never queues behind
    // another session's syncs to the disk.
    enum class Lane { Start, Disk, Count };
    Loop(int startThreads, int diskThreads);
    ~Loop();
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;
    int epoll() const { return m_epoll; }

    // Kinds the loop keeps for itself; the owner's start at OwnerKinds.
    static constexpr uint32_t SessionKind = 1, WakeKind = 2, OwnerKinds = 16;

    struct Ready;
    // Blocking work whose waiter may stop waiting for it (a write to a disk
    // that no longer answers): it runs on, on its lane, and owns what it uses.
    class Job {
    public:
        bool done() const { return m_done.load(std::memory_order_acquire); }

    private:
        friend class Loop;
        std::atomic<bool> m_done{false};
        Ready *m_waiter = nullptr; // loop thread only
    };

    // A wait for a session's descriptor: 1 when it is ready for events
    // (EPOLLIN or EPOLLOUT) or broken, 0 when ms passed first.
    struct Ready {
        Loop &loop;
        int fd;
        uint32_t events;
        int ms;
        std::coroutine_handle<> h;
        std::multimap<Clock::time_point, Ready *>::iterator timer;
        int result = 0;
        Job *job = nullptr;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> c);
        int await_resume() const noexcept { return result; }
    };
    Ready ready(int fd, uint32_t events, int ms) { return Ready{*this, fd, events, ms, {}, {}}; }
    // A pause of ms.
    Ready sleep(int ms) { return Ready{*this, -1, 0, ms, {}, {}}; }
    // A wait for a job: 1 once it is done, 0 when ms passed first.
    Ready ready(Job &job, int ms) { return Ready{*this, -1, 0, ms, {}, {}, 0, &job}; }
    // Registers a session's descriptor (armed for nothing) and forgets it.
    bool add(int fd);
    void remove(int fd);

    // Blocking work (a read of a file, a sync to the disk) on a lane of the
    // pool; the session resumes on the loop once it is done.
    struct Offload {
        Loop &loop;
        Lane lane;
        std::function<void()> work;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> c);
        void await_resume() const noexcept {}
    };
    Offload offload(Lane lane, std::function<void()> work) { return Offload{*this, lane, std::move(work)}; }
    // The same work as a job that is waited for with ready(job, ms).
    std::shared_ptr<Job> submit(Lane lane, std::function<void()> work);

    // A wait for another session's word, never for a time: the session
    // parked on a Parking resumes once the loop's thread lets it go.
    struct Parking {
        std::coroutine_handle<> h;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> c) noexcept { h = c; }
        void await_resume() const noexcept {}
    };
    // Makes a parked session due in this round of the loop (loop thread only).
    void letGo(Parking &p)
    {
        if (p.h)
            m_due.push_back(std::exchange(p.h, {}));
    }

    // One round: waits for events (at most untilMs), resumes the sessions
    // whose descriptors or timers are due, and hands the other events to
    // other. False when the wait failed.
    bool runOnce(int untilMs, const std::function<void(uint64_t tag, uint32_t events)> &other);
private:
    struct Armed {
        uint32_t events = 0;
        Ready *waiter = nullptr;
    };
    void fire(Ready *r, int result);
    void poolWorker(Lane lane);
    void startThreads(Lane lane, int count);

    int m_epoll = -1;
    int m_wake = -1; // the pool's finished work
    std::multimap<Clock::time_point, Ready *> m_timers;
    std::vector<Armed> m_armed; // by descriptor
    std::vector<std::coroutine_handle<>> m_due;

    mutable std::mutex m_poolMutex;
    struct Queue {
        std::condition_variable cv;
        struct Work {
            std::function<void()> work;
            std::coroutine_handle<> h;   // resumed once done (an offload)
            std::shared_ptr<Job> job;    // or marked done
        };
        std::deque<Work> jobs;
    };
    void queue(Lane lane, Queue::Work w);
    Queue m_lanes[int(Lane::Count)];
    std::vector<std::coroutine_handle<>> m_finished;
    std::vector<std::shared_ptr<Job>> m_finishedJobs;
    bool m_closing = false;
    std::vector<std::thread> m_pool;
};

} // namespace CurrentService
