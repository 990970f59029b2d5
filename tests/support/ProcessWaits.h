#pragma once
// A test that calls waiting code itself (the runner, a protocol client, a
// ping, systemctl), with no window of its own, is the caller of those waits:
// it waits in a scope of the process, as a program without windows does.
// Opened in init() and closed in cleanup(), so that each test function has a
// scope of its own. Not for tests that drive a window: under this scope, a
// handler of that window waiting without its own scope would go unnoticed.
#include "Pump.h"

#include <optional>

namespace vesk::test {

class ProcessWaits {
public:
    void open() { m_scope.emplace(vesk::WaitScope::Process{}); }
    void close() { m_scope.reset(); }

private:
    std::optional<vesk::WaitScope> m_scope;
};

}
