// The current service's reads of files that groups name: a read that does
// not end holds only what waits on the same path or mount, one read serves
// every waiter of the same file, the log is told once when a place is set
// aside and once when it answers again, and the threads left in reads no one
// waits for are capped.
#include "ReadLane.h"

#include <QFile>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <poll.h>

using CurrentService::ReadLane;
using GiveUp = ReadLane::GiveUp;

namespace {

// Reads that stay in their file until the test lets them go, as those on a
// hung mount do.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int inside = 0;
    int runs = 0;
    void pass()
    {
        std::unique_lock l(m);
        ++inside;
        ++runs;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
        --inside;
    }
    void waitInside(int n)
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return inside >= n; });
    }
    int insideNow()
    {
        std::lock_guard l(m);
        return inside;
    }
    int runsNow()
    {
        std::lock_guard l(m);
        return runs;
    }
    void release()
    {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

// Until the ticket's notifier says the read is done (the loop's wait for it).
bool waitDone(const std::shared_ptr<ReadLane::Ticket> &t)
{
    pollfd p{t->notifier(), POLLIN, 0};
    return t && ::poll(&p, 1, 60000) == 1 && t->done();
}

ReadLane::Read held(const QString &path, const std::shared_ptr<Gate> &gate, const QString &share = {})
{
    auto out = std::make_shared<int>(0);
    return ReadLane::Read{path, share, out, [gate, out] {
                              gate->pass();
                              *out = 42;
                          }};
}

ReadLane::Read quick(const QString &path, const std::shared_ptr<std::atomic<int>> &count)
{
    return ReadLane::Read{path, {}, {}, [count] { ++*count; }};
}

// Lines the lane gives the log.
struct Notes {
    std::mutex m;
    QStringList lines;
    ReadLane::Note sink()
    {
        return [this](const QString &l) {
            std::lock_guard lock(m);
            lines << l;
        };
    }
    QStringList all()
    {
        std::lock_guard lock(m);
        return lines;
    }
};

// Two paths' texts on two mounts of this machine (no file is touched).
struct TwoMounts {
    QString onA, onB;
    bool found = false;
    TwoMounts()
    {
        QFile f(QStringLiteral("/proc/self/mountinfo"));
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QStringList points = ReadLane::parseMountInfo(f.readAll());
        onA = QStringLiteral("/proc/readlane-test");
        onB = QStringLiteral("/readlane-test");
        found = ReadLane::mountOf(onA, points) != ReadLane::mountOf(onB, points);
    }
};

} // namespace

class TestReadLane : public QObject {
    Q_OBJECT
private slots:
    // A path whose read hangs: every later read of the same file joins it
    // and takes no thread, a read of it that cannot share waits behind it,
    // and other paths are served meanwhile. Given up at the bound, the path
    // is set aside once; once the read ends it answers again, once, and its
    // one outcome serves every waiter still there.
    void hungPathHoldsOnlyItsOwnReads()
    {
        auto gate = std::make_shared<Gate>();
        Notes notes;
        ReadLane lane({4, 4, 4, std::chrono::milliseconds(0)}, notes.sink());
        const QString path = QStringLiteral("/srv/held/setup.txt");
        const auto first = lane.submit(held(path, gate, QStringLiteral("setup")));
        gate->waitInside(1);
        const int threadsBefore = lane.threads();
        std::vector<std::shared_ptr<ReadLane::Ticket>> joined;
        for (int i = 0; i < 100; ++i)
            joined.push_back(lane.submit(held(path, gate, QStringLiteral("setup"))));
        // Its own pieces (nothing to share) wait behind it.
        const auto behind = lane.submit(held(path, gate));
        QCOMPARE(lane.threads(), threadsBefore);
        auto served = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 20; ++i)
            QVERIFY(waitDone(lane.submit(quick(QStringLiteral("/srv/good/%1.txt").arg(i), served))));
        QCOMPARE(served->load(), 20);
        QCOMPARE(gate->runsNow(), 1);

        // Its first waiter's time runs out; the others still wait.
        QVERIFY(lane.abandon(first, GiveUp::Bound));
        QVERIFY(lane.abandon(joined.back(), GiveUp::Bound));
        joined.pop_back();
        QCOMPARE(notes.all(), QStringList{path + QStringLiteral(" does not answer: set aside until its read under way "
                                                                "ends (a device that asks for it waits for that read)\n")});
        gate->release();
        for (const auto &t : joined) {
            QVERIFY(waitDone(t));
            QCOMPARE(*t->outcome<int>(), 42);
        }
        QVERIFY(waitDone(behind));
        QCOMPARE(gate->runsNow(), 2);
        QCOMPARE(notes.all().size(), 2);
        QCOMPARE(notes.all().last(), path + QStringLiteral(" answers again\n"));
        QTRY_COMPARE(lane.abandoned(), 0);
    }

    // A mount whose reads hang holds at most its share of threads, however
    // many files on it are asked for; another mount is served meanwhile.
    // Set aside once all its reads under way are past the bound, it answers
    // again once one of them ends, and its waiting reads run then.
    void hungMountHoldsItsShareOnly()
    {
        const TwoMounts mounts;
        if (!mounts.found)
            QSKIP("no two mounts to tell apart here");
        auto gate = std::make_shared<Gate>();
        Notes notes;
        ReadLane lane({8, 3, 8, std::chrono::milliseconds(0)}, notes.sink());
        std::vector<std::shared_ptr<ReadLane::Ticket>> onHung;
        for (int i = 0; i < 30; ++i)
            onHung.push_back(lane.submit(held(mounts.onA + QStringLiteral("/%1").arg(i), gate)));
        gate->waitInside(3);
        auto served = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 20; ++i)
            QVERIFY(waitDone(lane.submit(quick(mounts.onB + QStringLiteral("/%1").arg(i), served))));
        QCOMPARE(gate->insideNow(), 3);
        QVERIFY(lane.threads() <= 8);

        // Cut waiters tell nothing of the mount; waiters past their bound do.
        QVERIFY(lane.abandon(onHung[0], GiveUp::Cut));
        QVERIFY(notes.all().isEmpty());
        for (int i = 1; i < 3; ++i)
            QVERIFY(lane.abandon(onHung[size_t(i)], GiveUp::Bound));
        const QStringList aside = notes.all().filter(QStringLiteral("The mount"));
        QCOMPARE(aside.size(), 1);
        QVERIFY2(aside.first().contains(QStringLiteral("does not answer: set aside with 3 reads under way")),
                 qPrintable(aside.first()));
        QCOMPARE(lane.abandoned(), 3);
        // Still three: those given up hold their threads, none is added there.
        QCOMPARE(gate->insideNow(), 3);
        gate->release();
        for (size_t i = 3; i < onHung.size(); ++i)
            QVERIFY(waitDone(onHung[i]));
        QTRY_COMPARE(lane.abandoned(), 0);
        QCOMPARE(notes.all().filter(QStringLiteral("The mount")).size(), 2);
        QVERIFY(notes.all().filter(QStringLiteral("The mount")).last().endsWith(QStringLiteral(" answers again\n")));
        QCOMPARE(gate->runsNow(), 30);
    }

    // Past the cap of threads left in reads no one waits for, none is
    // started in their place: a read waits (and its waiter gives it up)
    // until a thread comes back from its read.
    void abandonedThreadsCapped()
    {
        auto gate = std::make_shared<Gate>();
        ReadLane lane({1, 4, 1, std::chrono::milliseconds(30000)});
        const auto first = lane.submit(held(QStringLiteral("/a/1"), gate));
        gate->waitInside(1);
        QVERIFY(lane.abandon(first, GiveUp::Bound)); // one beside the others: the cap
        const auto second = lane.submit(held(QStringLiteral("/a/2"), gate));
        gate->waitInside(2);
        QVERIFY(lane.abandon(second, GiveUp::Bound)); // over the cap: none started
        QCOMPARE(lane.abandoned(), 2);
        auto done = std::make_shared<std::atomic<int>>(0);
        const auto waiting = lane.submit(quick(QStringLiteral("/a/3"), done));
        pollfd p{waiting->notifier(), POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 200), 0); // not run: no thread is free
        // Given up while queued: it never runs.
        QVERIFY(lane.abandon(waiting, GiveUp::Bound));
        const auto later = lane.submit(quick(QStringLiteral("/a/4"), done));
        gate->release();
        QVERIFY(waitDone(later));
        QCOMPARE(done->load(), 1);
        QVERIFY(!waiting->done());
        QTRY_COMPARE(lane.abandoned(), 0);
    }

    // A read that ended before it was given up keeps its outcome.
    void endedReadIsNotGivenUp()
    {
        ReadLane lane({1, 1, 1, std::chrono::milliseconds(30000)});
        auto count = std::make_shared<std::atomic<int>>(0);
        const auto t = lane.submit(quick(QStringLiteral("/x"), count));
        QVERIFY(waitDone(t));
        QVERIFY(!lane.abandon(t, GiveUp::Bound));
        QCOMPARE(lane.abandoned(), 0);
    }

    // A read's mount, from the path's text alone.
    void mountOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mount");
        QTest::newRow("longest prefix") << "/mnt/nfs/deep/f" << "/mnt/nfs/deep";
        QTest::newRow("a whole name only") << "/mnt/nfsx/f" << "/mnt";
        QTest::newRow("the mount point itself") << "/mnt/nfs" << "/mnt/nfs";
        QTest::newRow("none but the root") << "/srv/f" << "/";
        QTest::newRow("dots taken out") << "/mnt/nfs/deep/../f" << "/mnt/nfs";
        QTest::newRow("escaped blank") << "/mnt/with space/f" << "/mnt/with space";
    }
    void mountOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, mount);
        const QByteArray info = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                "30 22 0:40 / /mnt rw - tmpfs tmpfs rw\n"
                                "31 30 0:41 / /mnt/nfs rw - nfs srv:/x rw\n"
                                "32 31 0:42 / /mnt/nfs/deep rw - fuse.held held rw\n"
                                "33 30 0:43 / /mnt/with\\040space rw - tmpfs tmpfs rw\n"
                                "short line\n";
        QCOMPARE(ReadLane::mountOf(path, ReadLane::parseMountInfo(info)), mount);
    }
};

QTEST_GUILESS_MAIN(TestReadLane)
#include "tst_readlane.moc"
