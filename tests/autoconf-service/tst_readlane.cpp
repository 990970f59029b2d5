// The current service's reads of files that groups name: a read that hangs
// is given up without holding the others, and the threads left in such
// reads are capped.
#include "ReadLane.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <poll.h>

using CurrentService::ReadLane;

namespace {

// A read that stays in its file until the test lets it go, as one on a hung
// mount does.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int inside = 0;
    void pass()
    {
        std::unique_lock l(m);
        ++inside;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
    }
    void waitInside(int n)
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return inside >= n; });
    }
    void release()
    {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

// Until the job's notifier says it is done (the loop's wait for it).
bool waitDone(const std::shared_ptr<ReadLane::Job> &job)
{
    pollfd p{job->notifier(), POLLIN, 0};
    return ::poll(&p, 1, 60000) == 1 && job->done();
}

} // namespace

class TestReadLane : public QObject {
    Q_OBJECT
private slots:
    // Two threads, each in a read given up: a third read is still served,
    // by a thread started in a given-up one's place.
    void givenUpReadsHoldNoOther()
    {
        auto gate = std::make_shared<Gate>();
        ReadLane lane(2, 4);
        std::vector<std::shared_ptr<ReadLane::Job>> stuck;
        for (int i = 0; i < 2; ++i)
            stuck.push_back(lane.submit([gate] { gate->pass(); }));
        gate->waitInside(2);
        for (const auto &j : stuck)
            QVERIFY(lane.abandon(j));
        QCOMPARE(lane.abandoned(), 2);
        auto done = std::make_shared<std::atomic<bool>>(false);
        const auto next = lane.submit([done] { *done = true; });
        QVERIFY(waitDone(next));
        QVERIFY(done->load());
        gate->release();
        for (const auto &j : stuck)
            QVERIFY(waitDone(j));
        QTRY_COMPARE(lane.abandoned(), 0);
    }

    // Past the cap no thread is started: a read waits (and its caller gives
    // it up) until a thread comes back from its read.
    void abandonedThreadsCapped()
    {
        auto gate = std::make_shared<Gate>();
        ReadLane lane(1, 1);
        const auto first = lane.submit([gate] { gate->pass(); });
        gate->waitInside(1);
        QVERIFY(lane.abandon(first)); // one replacement: the cap
        const auto second = lane.submit([gate] { gate->pass(); });
        gate->waitInside(2);
        QVERIFY(lane.abandon(second)); // over the cap: none started
        QCOMPARE(lane.abandoned(), 2);
        auto done = std::make_shared<std::atomic<bool>>(false);
        const auto waiting = lane.submit([done] { *done = true; });
        pollfd p{waiting->notifier(), POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 200), 0); // not run: no thread is free
        // Given up while queued: it never runs.
        QVERIFY(lane.abandon(waiting));
        const auto later = lane.submit([done] { *done = true; });
        gate->release();
        QVERIFY(waitDone(later));
        QVERIFY(done->load());
        QVERIFY(!waiting->done());
        QTRY_COMPARE(lane.abandoned(), 0);
    }

    // A read that ended before it was given up keeps its outcome.
    void endedReadIsNotGivenUp()
    {
        ReadLane lane(1, 1);
        const auto job = lane.submit([] {});
        QVERIFY(waitDone(job));
        QVERIFY(!lane.abandon(job));
        QCOMPARE(lane.abandoned(), 0);
    }
};

QTEST_GUILESS_MAIN(TestReadLane)
#include "tst_readlane.moc"
