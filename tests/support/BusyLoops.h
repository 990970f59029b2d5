#pragma once
// A loaded machine for the tests that show what load changes: one busy loop
// (a process of its own) per core, for the object's lifetime.
#include <QProcess>
#include <QThread>

#include <memory>
#include <vector>

namespace vesk::test {
class BusyLoops {
public:
    // False when a loop could not start.
    bool start()
    {
        while (m_loops.size() < size_t(QThread::idealThreadCount())) {
            m_loops.push_back(std::make_unique<QProcess>());
            m_loops.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (!m_loops.back()->waitForStarted(30000))
                return false;
        }
        return true;
    }
    ~BusyLoops()
    {
        for (auto &p : m_loops)
            p->kill();
        for (auto &p : m_loops)
            p->waitForFinished();
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};
}
