#pragma once
// The current auto-configuration service run on a thread of a test or a
// benchmark (link vesk_service_current).
#include "CurrentService.h"
#include "ServiceHost.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <unistd.h>

namespace vesk::test {

// The stop descriptor stays readable once set: read it down before the next run.
inline void resetServiceStop()
{
    const int fd = ServiceHost::InstallStopSignals();
    uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(fd, &v, sizeof v);
}

class ServiceThread {
public:
    // Starts the service with o and waits, up to 10 s, until it listens.
    explicit ServiceThread(CurrentService::Options o)
    {
        o.onListening = [this](int p) { m_port.set_value(p); };
        m_thread = std::thread([this, o] {
            m_exit = CurrentService::Run(o);
            done = true;
        });
        auto f = m_port.get_future();
        for (int i = 0; i < 400 && !done; ++i)
            if (f.wait_for(std::chrono::milliseconds(25)) == std::future_status::ready) {
                port = quint16(f.get());
                break;
            }
    }
    ~ServiceThread() { stop(); }
    ServiceThread(const ServiceThread &) = delete;
    ServiceThread &operator=(const ServiceThread &) = delete;

    // Asks a listening service to stop and gives its exit code.
    int stop()
    {
        if (m_thread.joinable()) {
            if (port != 0) // else it ended on its own: a start-up failure
                ServiceHost::RequestStop();
            m_thread.join();
        }
        return m_exit;
    }

    quint16 port = 0; // 0 while not listening
    std::atomic<bool> done{false};

private:
    std::promise<int> m_port;
    std::thread m_thread;
    int m_exit = -1;
};

}
