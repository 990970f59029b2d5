#pragma once
// Reads of files that content names (a group's set-up, firmware and logo,
// an archived set-up), on threads of their own: a read that hangs (a file
// on a hung mount) holds its thread, never the loop, the disk lane or the
// other reads. A read given up past its bound leaves its thread to finish
// alone, and the lane starts another in its place, up to a cap of such
// abandoned threads; nothing waits for one at the service's exit.
#include <atomic>
#include <functional>
#include <memory>

namespace CurrentService {

class ReadLane {
public:
    // A read handed to the lane; its notifier becomes readable once done.
    class Job {
    public:
        ~Job();
        Job(const Job &) = delete;
        Job &operator=(const Job &) = delete;
        int notifier() const { return m_event; }
        bool done() const { return m_done.load(); }

    private:
        friend class ReadLane;
        Job() = default;
        enum class State { Queued, Running, Done, GivenUp };
        std::function<void()> m_work;
        int m_event = -1;
        State m_state = State::Queued; // under the lane's lock
        std::atomic<bool> m_done{false};
    };

    ReadLane(int threads, int maxAbandoned);
    ~ReadLane();
    ReadLane(const ReadLane &) = delete;
    ReadLane &operator=(const ReadLane &) = delete;

    // Null when no notifier can be made. The work must own what it uses:
    // it may outlive its caller.
    std::shared_ptr<Job> submit(std::function<void()> work);
    // Gives the job up: false when it has ended meanwhile (its outcome stands).
    bool abandon(const std::shared_ptr<Job> &job);
    // Threads left to finish a read given up.
    int abandoned() const;

private:
    struct Shared;
    static void work(std::shared_ptr<Shared> shared);
    static void startThread(const std::shared_ptr<Shared> &shared);
    std::shared_ptr<Shared> m_shared;
};

} // namespace CurrentService
