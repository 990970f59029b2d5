// The current service's reads of files that groups name: a read that does
// not end holds only what waits on the same path or on the mount it
// reached, one read serves every waiter of the same file, the log is told
// once when a place is set aside and once when it answers again, a mount
// that has not answered has one read under way, and the threads in reads
// are capped with the last of them kept for mounts that hold none, one
// each; only a mount with a read past its bound is refused, and never a
// piece of a download under way.
#include "HungMount.h"
#include "ReadLane.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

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
    return ReadLane::Read{path, share, out, [gate, out](const ReadLane::Gate &) {
                              gate->pass();
                              *out = 42;
                          }};
}

ReadLane::Read quick(const QString &path, const std::shared_ptr<std::atomic<int>> &count)
{
    return ReadLane::Read{path, {}, {}, [count](const ReadLane::Gate &) { ++*count; }};
}

// A file read as the service reads one: its walk through the lane's gate.
struct FileOutcome {
    std::atomic<int> runs{0};
    bool ok = false;
    int err = 0;
    QByteArray bytes;
};
ReadLane::Read walked(const QString &path, const std::shared_ptr<FileOutcome> &out)
{
    return ReadLane::Read{path, {}, out, [path, out](const ReadLane::Gate &gate) {
                              ++out->runs;
                              vesk::sharedfile::NamedFile f;
                              out->ok = f.open(path, vesk::sharedfile::Naming::Own, true, gate) && f.readAll(out->bytes, 1 << 20);
                              out->err = f.error();
                          }};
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

// Folders of the test's own that are mounts of their own (small tmpfs
// mounts in a mount namespace of the test's own): reads under them count on
// those mounts. Root only.
struct Mounts {
    QTemporaryDir dir;
    bool ready = false;
    QStringList points;
    QString why;
    Mounts()
    {
        if (::geteuid() != 0) {
            why = QStringLiteral("needs root to mount");
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = QStringLiteral("no mount namespace of the test's own");
            return;
        }
        ready = dir.isValid();
    }
    ~Mounts()
    {
        for (const QString &p : points)
            ::umount2(QFile::encodeName(p).constData(), MNT_DETACH);
    }
    // The point of a new mount of its own.
    QString add()
    {
        const QString at = dir.filePath(QStringLiteral("m%1").arg(points.size()));
        if (!QDir().mkpath(at) || ::mount("lane", QFile::encodeName(at).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return {};
        points << at;
        return at;
    }
};

} // namespace

class TestReadLane : public QObject {
    Q_OBJECT
    Mounts m_mounts;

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
        ReadLane lane({4, 8, 2, std::chrono::milliseconds(0)}, notes.sink());
        auto served = std::make_shared<std::atomic<int>>(0);
        // The mount has answered: it may have more than one read under way.
        QVERIFY(waitDone(lane.submit(quick(QStringLiteral("/srv/first.txt"), served))));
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
        for (int i = 0; i < 20; ++i)
            QVERIFY(waitDone(lane.submit(quick(QStringLiteral("/srv/good/%1.txt").arg(i), served))));
        QCOMPARE(served->load(), 21);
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
        if (!m_mounts.ready)
            QSKIP(qPrintable(m_mounts.why));
        const QString onA = m_mounts.add(), onB = m_mounts.add();
        QVERIFY(!onA.isEmpty() && !onB.isEmpty());
        auto gate = std::make_shared<Gate>();
        Notes notes;
        ReadLane lane({3, 8, 2, std::chrono::milliseconds(0)}, notes.sink());
        auto served = std::make_shared<std::atomic<int>>(0);
        QVERIFY(waitDone(lane.submit(quick(onA + QStringLiteral("/answered"), served))));
        std::vector<std::shared_ptr<ReadLane::Ticket>> onHung;
        for (int i = 0; i < 30; ++i)
            onHung.push_back(lane.submit(held(onA + QStringLiteral("/%1").arg(i), gate)));
        gate->waitInside(3);
        for (int i = 0; i < 20; ++i)
            QVERIFY(waitDone(lane.submit(quick(onB + QStringLiteral("/%1").arg(i), served))));
        QCOMPARE(gate->insideNow(), 3);
        QVERIFY(lane.threads() <= 8);

        // Cut waiters tell nothing of the mount; waiters past their bound do.
        QVERIFY(lane.abandon(onHung[0], GiveUp::Cut));
        QVERIFY(notes.all().isEmpty());
        for (int i = 1; i < 3; ++i)
            QVERIFY(lane.abandon(onHung[size_t(i)], GiveUp::Bound));
        const QStringList aside = notes.all().filter(QStringLiteral("The mount"));
        QCOMPARE(aside, QStringList{QStringLiteral("The mount %1 does not answer: set aside with 3 reads under way past "
                                                   "0 seconds (its other reads wait until one ends)\n")
                                        .arg(onA)});
        QCOMPARE(lane.abandoned(), 3);
        // Still three: those given up hold their threads, none is added there.
        QCOMPARE(gate->insideNow(), 3);
        gate->release();
        for (size_t i = 3; i < onHung.size(); ++i)
            QVERIFY(waitDone(onHung[i]));
        QTRY_COMPARE(lane.abandoned(), 0);
        QCOMPARE(notes.all().filter(QStringLiteral("The mount")).size(), 2);
        QCOMPARE(notes.all().filter(QStringLiteral("The mount")).last(), QStringLiteral("The mount %1 answers again\n").arg(onA));
        QCOMPARE(gate->runsNow(), 30);
    }

    // Threads in reads are capped all told, the last of them kept for mounts
    // that hold none, one each, counted on the mount as the lane gives them:
    // a mount that has not answered has one read under way however many of
    // its reads come at once, and one in on a kept thread has that one alone.
    // A mount whose reads are under way within their bound is never refused:
    // its next read waits for a thread. Past the whole cap, a read of any
    // mount waits for a thread that comes back.
    void keptThreadsOneEach()
    {
        if (!m_mounts.ready)
            QSKIP(qPrintable(m_mounts.why));
        QStringList m;
        for (int i = 0; i < 5; ++i)
            m << m_mounts.add();
        QVERIFY(!m.contains(QString()));
        auto gate = std::make_shared<Gate>();
        Notes notes;
        // Four reads a mount; four threads for any mount, two more kept.
        ReadLane lane({4, 6, 2, std::chrono::milliseconds(30000), std::chrono::milliseconds(0)}, notes.sink());
        auto served = std::make_shared<std::atomic<int>>(0);
        std::vector<std::shared_ptr<ReadLane::Ticket>> hung;
        // A mount that has not answered: one read under way, the next waits
        // for it to end.
        hung.push_back(lane.submit(held(m[0] + QStringLiteral("/a"), gate)));
        hung.push_back(lane.submit(held(m[0] + QStringLiteral("/b"), gate)));
        gate->waitInside(1);
        QVERIFY(waitDone(lane.submit(quick(m[1] + QStringLiteral("/answered"), served))));
        for (int i = 0; i < 3; ++i)
            hung.push_back(lane.submit(held(m[1] + QStringLiteral("/%1").arg(i), gate)));
        gate->waitInside(4);
        QCOMPARE(lane.threads(), 4);
        // Slow, not hung: within their bound, the mount's next read waits
        // for a thread instead of being refused.
        const auto slow = lane.submit(quick(m[1] + QStringLiteral("/slow"), served));
        QVERIFY(!slow->done());
        // Reads of a new mount coming together: one goes in, on a kept thread.
        for (int i = 0; i < 3; ++i)
            hung.push_back(lane.submit(held(m[2] + QStringLiteral("/%1").arg(i), gate)));
        gate->waitInside(5);
        hung.push_back(lane.submit(held(m[3] + QStringLiteral("/a"), gate)));
        gate->waitInside(6);
        // Past the whole cap: waits, not refused.
        const auto waiting = lane.submit(quick(m[4] + QStringLiteral("/a"), served));
        QVERIFY(!waiting->done());
        QCOMPARE(gate->insideNow(), 6);
        QCOMPARE(lane.threads(), 6);
        QVERIFY2(notes.all().isEmpty(), qPrintable(notes.all().join(u' ')));
        gate->release();
        for (const auto &t : hung)
            QVERIFY(waitDone(t) && !t->refused());
        QVERIFY(waitDone(slow) && !slow->refused());
        QVERIFY(waitDone(waiting) && !waiting->refused());
        QCOMPARE(served->load(), 3);
    }

    // Past the threads any mount may have, a read of a mount whose read is
    // under way past its bound is refused at once and named in the log; a
    // piece of a download under way from it (a read of an open file) waits
    // for a thread instead, and is read once one comes back.
    void hungMountRefusedButNotItsDownload()
    {
        if (!m_mounts.ready)
            QSKIP(qPrintable(m_mounts.why));
        const QString on = m_mounts.add();
        QVERIFY(!on.isEmpty());
        QFile fw(on + QStringLiteral("/fw.bin"));
        QVERIFY(fw.open(QIODevice::ReadWrite) && fw.write("piece") == 5 && fw.seek(0));
        auto gate = std::make_shared<Gate>();
        Notes notes;
        // Any read under way is past this bound.
        ReadLane lane({3, 4, 2, std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, notes.sink());
        auto served = std::make_shared<std::atomic<int>>(0);
        QVERIFY(waitDone(lane.submit(quick(on + QStringLiteral("/answered"), served))));
        std::vector<std::shared_ptr<ReadLane::Ticket>> hung;
        for (int i = 0; i < 2; ++i)
            hung.push_back(lane.submit(held(on + QStringLiteral("/%1").arg(i), gate)));
        gate->waitInside(2);
        const auto refused = lane.submit(quick(on + QStringLiteral("/more"), served));
        QVERIFY(waitDone(refused));
        QVERIFY(refused->refused());
        QCOMPARE(notes.all().size(), 1);
        QVERIFY2(notes.all()[0].startsWith(QStringLiteral("%1/more is not read: the mount %1 does not answer").arg(on)),
                 qPrintable(notes.all()[0]));
        auto piece = std::make_shared<QByteArray>();
        QFile *file = &fw;
        const auto next = lane.submit(ReadLane::Read{fw.fileName(), {}, piece,
                                                     [file, piece](const ReadLane::Gate &) { *piece = file->read(5); },
                                                     int(fw.handle())});
        QVERIFY(!next->done());
        gate->release();
        QVERIFY(waitDone(next));
        QVERIFY(!next->refused());
        QCOMPARE(*next->outcome<QByteArray>(), QByteArray("piece"));
        for (const auto &t : hung)
            QVERIFY(waitDone(t));
        QCOMPARE(served->load(), 1);
    }

    // A read through a link to a mount that hangs is counted on the mount it
    // reaches, not on the link's: reads of files beside the link are served
    // while it hangs, with one place a mount. A read that reaches a full
    // mount waits there holding no thread and, once that mount answers,
    // runs again from the start and reads its file.
    void walkCountsOnTheMountItReaches()
    {
        if (!m_mounts.ready)
            QSKIP(qPrintable(m_mounts.why));
        const QString home = m_mounts.add();
        QVERIFY(!home.isEmpty());
        vesk::test::HungMount hung(m_mounts.dir.filePath(QStringLiteral("nfs")), {QStringLiteral("a"), QStringLiteral("b")},
                                   "held\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        QVERIFY(QFile::link(m_mounts.dir.filePath(QStringLiteral("nfs")), home + QStringLiteral("/setups")));
        for (const QString &name : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}) {
            QFile f(home + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("local\n") == 6);
        }
        Notes notes;
        // One read a mount, two threads.
        ReadLane lane({1, 2, 0, std::chrono::milliseconds(0), std::chrono::hours(1)}, notes.sink());
        const auto readLocal = [&](const QString &name) {
            auto local = std::make_shared<FileOutcome>();
            const auto t = lane.submit(walked(home + QLatin1Char('/') + name, local));
            return waitDone(t) && local->ok && local->bytes == "local\n";
        };
        auto first = std::make_shared<FileOutcome>(), second = std::make_shared<FileOutcome>();
        const auto a = lane.submit(walked(home + QStringLiteral("/setups/a"), first));
        QTRY_COMPARE_WITH_TIMEOUT(hung.heldOpens(), 1, 60000);
        // Its link's mount is free: the local files are read meanwhile.
        QVERIFY(readLocal(QStringLiteral("x")));
        QVERIFY(readLocal(QStringLiteral("y")));
        // The hung mount is full: the second stops short of it and gives its
        // thread back, which the next local read takes.
        const auto b = lane.submit(walked(home + QStringLiteral("/setups/b"), second));
        QTRY_COMPARE_WITH_TIMEOUT(second->runs.load(), 1, 60000);
        QVERIFY(readLocal(QStringLiteral("z")));
        QCOMPARE(hung.heldOpens(), 1);
        QVERIFY(!b->done());
        // Given up past the bound: the hung mount is named, not the link's.
        QVERIFY(lane.abandon(a, GiveUp::Bound));
        QCOMPARE(notes.all().filter(QStringLiteral("The mount")),
                 QStringList{QStringLiteral("The mount %1 does not answer: set aside with 1 reads under way past 0 seconds "
                                            "(its other reads wait until one ends)\n")
                                 .arg(m_mounts.dir.filePath(QStringLiteral("nfs")))});
        hung.release();
        QVERIFY(waitDone(b));
        QVERIFY(second->runs.load() >= 2); // again from the start (more, where it met the local reads on the way)
        QVERIFY(second->ok);
        QCOMPARE(second->bytes, QByteArray("held\n"));
    }

    // The walk asks its gate before each look-up, the root again after an
    // absolute link, and stops with the gate's error before the look-up it
    // refuses.
    void walkAsksBeforeEachLookUp()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = QDir(dir.path()).canonicalPath();
        QVERIFY(QDir().mkpath(base + QStringLiteral("/sub")));
        QFile f(base + QStringLiteral("/sub/f"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        f.close();
        QVERIFY(QFile::link(base + QStringLiteral("/sub"), base + QStringLiteral("/link")));
        QStringList asked;
        QString refuse;
        const ReadLane::Gate gate = [&](int fd, const QString &at, const QByteArray &name) {
            const QString step = fd < 0 ? QStringLiteral("root") : at + u'|' + QString::fromUtf8(name);
            asked << step;
            if (step == refuse) {
                errno = EAGAIN;
                return false;
            }
            return true;
        };
        vesk::sharedfile::NamedFile file;
        QVERIFY(file.open(base + QStringLiteral("/link/f"), vesk::sharedfile::Naming::Own, true, gate));
        const QStringList tail{base + QStringLiteral("|link"), QStringLiteral("root")};
        QVERIFY2(asked.first() == QLatin1String("root") && asked.mid(asked.indexOf(tail[0]), 2) == tail
                     && asked.last() == base + QStringLiteral("/sub|f"),
                 qPrintable(asked.join(u' ')));
        asked.clear();
        refuse = base + QStringLiteral("/sub|f");
        QVERIFY(!file.open(base + QStringLiteral("/link/f"), vesk::sharedfile::Naming::Own, true, gate));
        QCOMPARE(file.error(), EAGAIN);
        QCOMPARE(asked.last(), refuse);
    }

    // A read that ended before it was given up keeps its outcome.
    void endedReadIsNotGivenUp()
    {
        ReadLane lane({1, 1, 0, std::chrono::milliseconds(30000)});
        auto count = std::make_shared<std::atomic<int>>(0);
        const auto t = lane.submit(quick(QStringLiteral("/x"), count));
        QVERIFY(waitDone(t));
        QVERIFY(!lane.abandon(t, GiveUp::Bound));
        QCOMPARE(lane.abandoned(), 0);
    }

    // The mount a path's text reaches, and the one each step of a walk
    // reaches, by the table alone: stacked mounts, a mount hidden under
    // another, ".." at a mount's root.
    void mountsByTable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dir"); // a step's folder and mount ("" none: the path alone)
        QTest::addColumn<int>("in");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mount");
        QTest::newRow("longest reached") << "/mnt/nfs/deep/f" << "" << 0 << "" << 32;
        QTest::newRow("a whole name only") << "/mnt/nfsx/f" << "" << 0 << "" << 30;
        QTest::newRow("the mount point itself") << "/mnt/nfs" << "" << 0 << "" << 31;
        QTest::newRow("none but the root") << "/srv/f" << "" << 0 << "" << 22;
        QTest::newRow("dots taken out") << "/mnt/nfs/deep/../f" << "" << 0 << "" << 31;
        QTest::newRow("escaped blank") << "/mnt/with space/f" << "" << 0 << "" << 33;
        QTest::newRow("the last stacked") << "/stack/f" << "" << 0 << "" << 41;
        QTest::newRow("hidden under another") << "/mnt/hidden/f" << "" << 0 << "" << 30;
        QTest::newRow("step onto a mount") << "" << "/mnt" << 30 << "nfs" << 31;
        QTest::newRow("step inside") << "" << "/mnt/nfs" << 31 << "f" << 31;
        QTest::newRow("step onto a stack") << "" << "/" << 22 << "stack" << 41;
        QTest::newRow("dot-dot at a root") << "" << "/mnt/nfs" << 31 << ".." << 30;
        QTest::newRow("dot-dot through a stack") << "" << "/stack" << 41 << ".." << 22;
        QTest::newRow("dot-dot inside") << "" << "/mnt/nfs/x" << 31 << ".." << 31;
    }
    void mountsByTable()
    {
        QFETCH(QString, path);
        QFETCH(QString, dir);
        QFETCH(int, in);
        QFETCH(QString, name);
        QFETCH(int, mount);
        const QByteArray info = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                "29 22 0:39 / /mnt/hidden rw - tmpfs tmpfs rw\n"
                                "30 22 0:40 / /mnt rw - tmpfs tmpfs rw\n"
                                "31 30 0:41 / /mnt/nfs rw - nfs srv:/x rw\n"
                                "32 31 0:42 / /mnt/nfs/deep rw - fuse.held held rw\n"
                                "33 30 0:43 / /mnt/with\\040space rw - tmpfs tmpfs rw\n"
                                "40 22 0:44 / /stack rw - tmpfs tmpfs rw\n"
                                "41 40 0:45 / /stack rw - tmpfs tmpfs rw\n"
                                "short line\n";
        const ReadLane::MountTable table = ReadLane::parseMountInfo(info);
        QCOMPARE(table.size(), size_t(8));
        if (dir.isEmpty())
            QCOMPARE(ReadLane::mountOf(path, table), quint64(mount));
        else
            QCOMPARE(ReadLane::stepInto(quint64(in), dir, name.toUtf8(), table), quint64(mount));
        QCOMPARE(ReadLane::pointOf(33, table), QStringLiteral("/mnt/with space"));
    }
};

QTEST_GUILESS_MAIN(TestReadLane)
#include "tst_readlane.moc"
