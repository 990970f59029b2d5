// Work beside the window held until this goes: every thread of the
// program's cap taken, as a hung volume would, so that the next work beside
// a window is refused. Released (and waited for) on destruction.
#pragma once

#include "Pump.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vesk::test {
class HeldBeside {
public:
    HeldBeside()
    {
        auto held = m_held;
        auto ran = std::make_shared<std::atomic<int>>(0);
        const auto hang = [held, ran] {
            ++*ran;
            while (*held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const int free = vesk::MaxBesideThreads - vesk::besideThreads();
        for (int i = 0; i < free; ++i) {
            QObject w;
            vesk::WaitScope scope(&w);
            vesk::runBeside(hang, 0);
        }
        // Started and holding: each thread's start is its own event.
        while (ran->load() < free)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HeldBeside()
    {
        // Waited for here, not checked: a test that failed already is not
        // failed twice.
        *m_held = false;
        while (vesk::besideThreads() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HeldBeside(const HeldBeside &) = delete;
    HeldBeside &operator=(const HeldBeside &) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_held = std::make_shared<std::atomic<bool>>(true);
};
}
