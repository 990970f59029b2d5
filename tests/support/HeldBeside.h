// Work beside the window held until this goes: every thread of the
// program's cap taken, as a hung volume would, so that the next work beside
// a window is refused. Released (and waited for) on destruction.
#pragma once

#include "Pump.h"

#include <QObject>
#include <QtTest>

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
        QTRY_COMPARE_WITH_TIMEOUT(ran->load(), free, 60000);
    }
    ~HeldBeside()
    {
        *m_held = false;
        QTRY_COMPARE_WITH_TIMEOUT(vesk::besideThreads(), 0, 60000);
    }
    HeldBeside(const HeldBeside &) = delete;
    HeldBeside &operator=(const HeldBeside &) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_held = std::make_shared<std::atomic<bool>>(true);
};
}
