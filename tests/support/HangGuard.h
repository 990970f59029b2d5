#pragma once
// Guards a call that blocks the test's thread against a hang. A blocked call
// cannot be failed from its own thread, so a watcher ends the test with a
// message if the guard is still alive at the deadline. The deadline only
// tells a hang from a slow machine: keep it generous; it says nothing about
// speed.
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk::test {

class HangGuard {
public:
    explicit HangGuard(const char *what, int deadlineMs = 120000)
        : m_watcher([this, what, deadlineMs] {
              std::unique_lock<std::mutex> l(m_mutex);
              if (!m_done.wait_for(l, std::chrono::milliseconds(deadlineMs), [this] { return m_over; }))
                  qFatal("hang: %s has not ended after %d ms", what, deadlineMs);
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_watcher.join();
    }
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_watcher; // last: starts once the rest is ready
};

} // namespace vesk::test
