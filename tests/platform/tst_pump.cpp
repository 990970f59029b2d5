#include "HangGuard.h"
#include "ProcessWaits.h"
#include "Pump.h"
#include "ThreadLimit.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// A connected pair of sockets; one end is made readable by writing to the other.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    ~SocketPair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

struct PumpCount {
    int calls = 0;
    std::function<void()> each;
    PumpCount()
    {
        vesk::setPump([this] {
            ++calls;
            if (each)
                each();
        });
    }
    ~PumpCount() { vesk::setPump({}); }
};

// The child's waits (this program run with --wait MODE): a short wait on a
// silent socket, made in the scope the mode names, or on a worker thread.
// Returns 0 when the wait came back.
int waitsIn(const QByteArray &mode)
{
    // An abort is expected: no core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    SocketPair s;
    const auto wait = [&s] { return vesk::waitFor(s.fd[0], POLLIN, 3 * vesk::WaitRoundMs); };
    if (mode == "none")
        return vesk::waitFor(s.fd[0], POLLIN, 3 * vesk::WaitRoundMs) == vesk::WaitResult::TimedOut ? 0 : 1;
    if (mode == "none, pause")
        return vesk::pauseFor(3 * vesk::WaitRoundMs) ? 0 : 1;
    if (mode == "process") {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        return wait() == vesk::WaitResult::TimedOut ? 0 : 1;
    }
    if (mode == "window") {
        QObject window;
        vesk::WaitScope scope(&window);
        return wait() == vesk::WaitResult::TimedOut ? 0 : 1;
    }
    if (mode == "worker thread") {
        vesk::WaitResult r = vesk::WaitResult::Failed;
        std::thread([&] { r = wait(); }).join();
        return r == vesk::WaitResult::TimedOut ? 0 : 1;
    }
    return 2;
}

class TestPump : public QObject {
    Q_OBJECT
    vesk::test::ProcessWaits waits;

private slots:
    void init() { waits.open(); }
    void cleanup() { waits.close(); }

    // Silence: the wait lasts its time, cut into rounds with the pump between.
    void silentWaitIsCutIntoRounds()
    {
        SocketPair s;
        PumpCount pump;
        QElapsedTimer t;
        t.start();
        QCOMPARE(vesk::waitFor(s.fd[0], POLLIN, 1000), vesk::WaitResult::TimedOut);
        QVERIFY2(t.elapsed() >= 1000, qPrintable(QString::number(t.elapsed())));
        // A loaded machine stretches rounds, so only ask for several of them.
        QVERIFY2(pump.calls >= 3, qPrintable(QString::number(pump.calls)));
    }

    // What the pump does is seen by the wait: data written from the window's
    // events ends it, and so does a cancel request.
    void pumpCanEndTheWait_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("expected");
        QTest::newRow("data arrives") << false << int(vesk::WaitResult::Ready);
        QTest::newRow("cancel asked") << true << int(vesk::WaitResult::Cancelled);
    }
    void pumpCanEndTheWait()
    {
        QFETCH(bool, cancel);
        QFETCH(int, expected);
        SocketPair s;
        PumpCount pump;
        bool stop = false;
        pump.each = [&] {
            if (pump.calls == 3) {
                if (cancel)
                    stop = true;
                else
                    QCOMPARE(::write(s.fd[1], "x", 1), ssize_t(1));
            }
        };
        short revents = 0;
        // Ended by what the pump did (not TimedOut), long before the deadline.
        QCOMPARE(int(vesk::waitFor(s.fd[0], POLLIN, 60000, [&] { return stop; }, &revents)), expected);
        QCOMPARE(bool(revents & POLLIN), !cancel);

        pump.calls = 0;
        stop = false;
        const bool paused = vesk::pauseFor(cancel ? 60000 : 100, [&] { return stop; });
        QCOMPARE(paused, !cancel);
    }

    // A descriptor that is always ready must not keep the window waiting.
    void busyDescriptorStillPumps()
    {
        SocketPair s;
        QCOMPARE(::write(s.fd[1], "x", 1), ssize_t(1));
        PumpCount pump;
        int ready = 0;
        {
            // A wait that never pumps, or never returns, trips the guard.
            vesk::test::HangGuard guard("waits on a busy descriptor until it pumps 3 times");
            while (pump.calls < 3)
                if (vesk::waitFor(s.fd[0], POLLIN, 1000) == vesk::WaitResult::Ready)
                    ++ready;
        }
        // Ready is told between the pumps too, not only after one.
        QVERIFY2(ready > pump.calls, qPrintable(QStringLiteral("%1 ready, %2 pumps").arg(ready).arg(pump.calls)));
    }

    // Work that may hang (an open or read on a hung volume) runs beside the
    // window: the window's events go on while the work is held, its close
    // ends the wait at once with the work still held, and the work ends on
    // its own afterwards; work that returns is Ready with its outcome.
    void runBesideKeepsTheWindowAlive()
    {
        PumpCount pump;
        auto held = std::make_shared<std::atomic<bool>>(true);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        const auto work = [held, ended] {
            while (*held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *ended = true;
        };
        {
            QObject window;
            vesk::WaitScope scope(&window);
            pump.each = [&] {
                if (pump.calls == 3)
                    vesk::WaitScope::cancelWaits(&window);
            };
            const vesk::test::HangGuard guard("a wait beside held work, closed");
            QCOMPARE(vesk::runBeside(work, 600000), vesk::WaitResult::Cancelled);
        }
        QVERIFY(pump.calls >= 3);
        QVERIFY(!*ended);
        *held = false;
        QTRY_VERIFY(ended->load());

        QObject window;
        vesk::WaitScope scope(&window);
        pump.each = {};
        auto outcome = std::make_shared<int>(0);
        const vesk::test::HangGuard guard("a wait beside work that returns");
        QCOMPARE(vesk::runBeside([outcome] { *outcome = 42; }, 600000), vesk::WaitResult::Ready);
        QCOMPARE(*outcome, 42);
        // Off the application's thread the work runs right there.
        int here = 0;
        vesk::WaitResult off = vesk::WaitResult::Failed;
        std::thread([&] { off = vesk::runBeside([&here] { here = 1; }, 0); }).join();
        QCOMPARE(off, vesk::WaitResult::Ready);
        QCOMPARE(here, 1);
    }

    // No thread can be started for the work (a task limit): the window
    // still lives, and its close, or the bound, ends the wait without the
    // work ever running on the window's thread. Given up at the bound, the
    // work was never started: it is refused, and the text names the limit.
    void runBesideWithoutAThread_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("the window closed") << true;
        QTest::newRow("the bound") << false;
    }
    void runBesideWithoutAThread()
    {
        QFETCH(bool, closed);
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        PumpCount pump;
        auto ran = std::make_shared<std::atomic<bool>>(false);
        QObject window;
        vesk::WaitScope scope(&window);
        pump.each = [&] {
            if (closed && pump.calls == 3)
                vesk::WaitScope::cancelWaits(&window);
        };
        const vesk::test::HangGuard guard("a wait beside work that finds no thread");
        vesk::test::ThreadLimit limit;
        QVERIFY(limit.start());
        const vesk::WaitResult r = vesk::runBeside([ran] { *ran = true; }, closed ? 600000 : 3 * vesk::WaitRoundMs);
        const int err = errno;
        limit.lift();
        QCOMPARE(r, closed ? vesk::WaitResult::Cancelled : vesk::WaitResult::Refused);
        QVERIFY(pump.calls >= 3);
        QVERIFY(!*ran);
        if (!closed) {
            QCOMPARE(err, EAGAIN);
            QVERIFY2(vesk::refusedText().contains(QLatin1String("task limit")), qPrintable(vesk::refusedText()));
        }
    }

    // Work that does not end (a hung volume) holds its thread: past the
    // program's cap new work is refused at once, with a text for its
    // caller, and never runs; a handler that comes in through the pump of
    // its window's wait beside work is refused too (waits never nest), while
    // another window's goes ahead. Once the held work ends, work runs again;
    // the form without a wait hands its outcome to the window's thread, and
    // to no one once its window has gone.
    void runBesideIsCappedAndNeverNests()
    {
        PumpCount pump;
        auto held = std::make_shared<std::atomic<bool>>(true);
        auto ran = std::make_shared<std::atomic<int>>(0);
        const auto hang = [held, ran] {
            ++*ran;
            while (*held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const auto release = qScopeGuard([held] { *held = false; });
        QObject window, other;
        {
            vesk::WaitScope scope(&window);
            // The nested one, made from the pump of the outer wait.
            std::optional<vesk::WaitResult> nested, beside;
            QString nestedText;
            pump.each = [&] {
                if (nested)
                    return;
                nested = vesk::runBeside([] {}, 600000);
                nestedText = vesk::refusedText();
                vesk::WaitScope otherScope(&other);
                beside = vesk::runBeside([] {}, 600000);
                vesk::WaitScope::cancelWaits(&window);
            };
            const vesk::test::HangGuard guard("a wait beside held work, and one made inside it");
            QCOMPARE(vesk::runBeside(hang, 600000), vesk::WaitResult::Cancelled);
            QCOMPARE(nested, vesk::WaitResult::Refused);
            QVERIFY2(nestedText.contains(QStringLiteral("already waits")), qPrintable(nestedText));
            QCOMPARE(beside, vesk::WaitResult::Ready);
        }
        pump.each = {};
        // Up to the cap with held work, each wait given up at once.
        for (int i = 1; i < vesk::MaxBesideThreads; ++i) {
            QObject w;
            vesk::WaitScope scope(&w);
            QCOMPARE(vesk::runBeside(hang, 0), vesk::WaitResult::TimedOut);
        }
        QTRY_COMPARE(ran->load(), vesk::MaxBesideThreads);
        QCOMPARE(vesk::besideThreads(), vesk::MaxBesideThreads);
        {
            QObject w;
            vesk::WaitScope scope(&w);
            const vesk::test::HangGuard guard("work past the cap");
            bool late = false;
            const int pumped = pump.calls;
            QCOMPARE(vesk::runBeside([&late] { late = true; }, 600000), vesk::WaitResult::Refused);
            QVERIFY(vesk::refusedText().contains(QString::number(vesk::MaxBesideThreads)));
            QVERIFY(!vesk::startBeside(&w, [&late] { late = true; }, [&late] { late = true; }));
            QCOMPARE(pump.calls, pumped); // refused at once, not after a wait
            QVERIFY(!late);
        }
        *held = false;
        QTRY_COMPARE(vesk::besideThreads(), 0);

        auto outcome = std::make_shared<int>(0);
        int seen = -1;
        QObject context;
        QVERIFY(vesk::startBeside(&context, [outcome] { *outcome = 7; }, [&seen, outcome] { seen = *outcome; }));
        QTRY_COMPARE(seen, 7);
        // Its window gone before the work returned: done never runs.
        auto gate = std::make_shared<std::atomic<bool>>(true);
        bool doneRan = false;
        {
            QObject gone;
            QVERIFY(vesk::startBeside(&gone, [gate] { while (*gate) std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                                      [&doneRan] { doneRan = true; }));
        }
        *gate = false;
        QTRY_COMPARE(vesk::besideThreads(), 0);
        QCoreApplication::processEvents();
        QVERIFY(!doneRan);
    }

    // Work that gives a value hands it over only when it has returned: a
    // work still running when its wait gives up (the bound, or the window's
    // cancel) and ending after the caller has gone on changes nothing the
    // caller holds, and its value is no one's.
    void runBesideForHandsOverOnlyWhenReady_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("past the bound") << false;
        QTest::newRow("the window's cancel") << true;
    }
    void runBesideForHandsOverOnlyWhenReady()
    {
        QFETCH(bool, cancelled);
        PumpCount pump;
        auto gate = std::make_shared<std::atomic<bool>>(true);
        auto wrote = std::make_shared<std::atomic<bool>>(false);
        QObject window;
        vesk::WaitScope scope(&window);
        pump.each = [&] {
            if (cancelled && pump.calls == 2)
                vesk::WaitScope::cancelWaits(&window);
        };
        const vesk::test::HangGuard guard("a wait for a value that comes late");
        auto late = vesk::runBesideFor(
            [gate, wrote] {
                while (*gate)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                *wrote = true;
                return QStringLiteral("late");
            },
            cancelled ? 600000 : 3 * vesk::WaitRoundMs);
        QCOMPARE(late.result, cancelled ? vesk::WaitResult::Cancelled : vesk::WaitResult::TimedOut);
        QVERIFY(!late.ready());
        QVERIFY(!late.value);
        *gate = false;
        QTRY_VERIFY(wrote->load());
        QTRY_COMPARE(vesk::besideThreads(), 0);
        QVERIFY(!late.value);

        pump.each = {};
        scope.resume();
        const auto now = vesk::runBesideFor([] { return 42; }, 600000);
        QCOMPARE(now.result, vesk::WaitResult::Ready);
        QCOMPARE(now.value, std::optional<int>(42));
    }

    // The window of a wait beside work is held for as long as the wait goes
    // on, whatever ends it, and only a window's: a scope of the process, or
    // work with no wait, holds nothing.
    void runBesideHoldsItsWindow()
    {
        PumpCount pump;
        QList<QObject *> began;
        int ended = 0;
        QObject *heldDuringPump = nullptr;
        vesk::setWindowHold([&](QObject *window) -> std::function<void()> {
            began << window;
            return [&ended] { ++ended; };
        });
        const auto unset = qScopeGuard([] { vesk::setWindowHold({}); });
        QObject window;
        {
            vesk::WaitScope scope(&window);
            pump.each = [&] {
                heldDuringPump = began.isEmpty() || ended ? nullptr : began.last();
                vesk::WaitScope::cancelWaits(&window);
            };
            const vesk::test::HangGuard guard("a held wait, cancelled");
            auto gate = std::make_shared<std::atomic<bool>>(true);
            QCOMPARE(vesk::runBeside(
                         [gate] {
                             while (*gate)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         },
                         600000),
                     vesk::WaitResult::Cancelled);
            *gate = false;
        }
        QCOMPARE(heldDuringPump, &window);
        QCOMPARE(began, QList<QObject *>{&window});
        QCOMPARE(ended, 1);
        pump.each = {};
        {
            vesk::WaitScope scope(&window);
            QCOMPARE(vesk::runBeside([] {}, 600000), vesk::WaitResult::Ready);
        }
        QCOMPARE(began.size(), 2);
        QCOMPARE(ended, 2);
        {
            vesk::WaitScope process{vesk::WaitScope::Process{}};
            QCOMPARE(vesk::runBeside([] {}, 600000), vesk::WaitResult::Ready);
        }
        bool done = false;
        QVERIFY(vesk::startBeside(&window, [] {}, [&done] { done = true; }));
        QTRY_VERIFY(done);
        QCOMPARE(began.size(), 2);
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // A zero or negative wait looks once without pumping; a pause pumps at
    // least once, so that a pause of no time still lets the window run.
    void zeroTimes()
    {
        SocketPair s;
        PumpCount pump;
        QCOMPARE(vesk::waitFor(s.fd[0], POLLIN, -5), vesk::WaitResult::TimedOut);
        QCOMPARE(pump.calls, 0);
        QVERIFY(vesk::pauseFor(0));
        QCOMPARE(pump.calls, 1);
    }

    // A wait ends on its scope's cancel, whether or not it was given one of
    // its own (a run's Abort): the window's Stop (cancelWaits) or the window
    // going ends it, and so does every later wait of that handler. A scope of
    // the process opened inside the window's adds nothing: the waits keep the
    // window's.
    void waitTakesItsScopesCancel_data()
    {
        QTest::addColumn<bool>("processInside");
        QTest::addColumn<bool>("windowGoes");
        QTest::addColumn<bool>("ownCancel");
        QTest::newRow("stop") << false << false << false;
        QTest::newRow("stop, process scope inside") << true << false << false;
        QTest::newRow("window deleted") << false << true << false;
        QTest::newRow("stop, the wait's own cancel") << false << false << true;
        QTest::newRow("window deleted, the wait's own cancel") << false << true << true;
    }
    void waitTakesItsScopesCancel()
    {
        QFETCH(bool, processInside);
        QFETCH(bool, windowGoes);
        QFETCH(bool, ownCancel);
        // The wait's own cancel never says stop.
        const vesk::CancelFn own = ownCancel ? vesk::CancelFn([] { return false; }) : vesk::CancelFn();
        SocketPair s;
        PumpCount pump;
        auto *window = new QObject;
        pump.each = [&] {
            if (pump.calls != 3)
                return;
            if (windowGoes) {
                delete window;
                window = nullptr;
            } else {
                vesk::WaitScope::cancelWaits(window);
            }
        };
        {
            vesk::WaitScope scope(window);
            std::optional<vesk::WaitScope> inside;
            if (processInside)
                inside.emplace(vesk::WaitScope::Process{});
            QCOMPARE(vesk::waitFor(s.fd[0], POLLIN, 60000, own), vesk::WaitResult::Cancelled);
            QCOMPARE(pump.calls, 3);
            QVERIFY(!vesk::pauseFor(60000, own));
        }
        delete window;
        // The cancel was the window's: the test's own scope still waits its time.
        QCOMPARE(vesk::waitFor(s.fd[0], POLLIN, 2 * vesk::WaitRoundMs), vesk::WaitResult::TimedOut);
    }

    // A wait on the application thread needs a scope: with none it is the
    // caller's error, named (function, file, line) once per place. Where the
    // environment asks for strict waits (as for every registered test) the
    // program aborts there; elsewhere (the programs a user starts, from the
    // same build) it goes on. A scope of the process or of a window lets it
    // through; a worker thread needs none.
    void waitNeedsAScope_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("strict"); // the variable's value; empty: not set
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("aborts");
        QTest::newRow("no scope") << QByteArray("none") << QByteArray() << true << false;
        QTest::newRow("no scope, strict") << QByteArray("none") << QByteArray("1") << true << true;
        QTest::newRow("no scope, strict off") << QByteArray("none") << QByteArray("0") << true << false;
        QTest::newRow("no scope, pause") << QByteArray("none, pause") << QByteArray() << true << false;
        QTest::newRow("no scope, pause, strict") << QByteArray("none, pause") << QByteArray("1") << true << true;
        QTest::newRow("process scope, strict") << QByteArray("process") << QByteArray("1") << false << false;
        QTest::newRow("window scope, strict") << QByteArray("window") << QByteArray("1") << false << false;
        QTest::newRow("worker thread, strict") << QByteArray("worker thread") << QByteArray("1") << false << false;
    }
    void waitNeedsAScope()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, strict);
        QFETCH(bool, error);
        QFETCH(bool, aborts);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VESK_STRICT_WAITS"));
        if (!strict.isEmpty())
            env.insert(QStringLiteral("VESK_STRICT_WAITS"), QString::fromLatin1(strict));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--wait"), QString::fromLatin1(mode)});
        QVERIFY(child.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        const auto told = err.count(QStringLiteral("A wait on the application thread with no scope"));
        if (!error) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            QVERIFY2(told == 0, qPrintable(err));
            return;
        }
        static const QRegularExpression caller(QStringLiteral("in waitsIn \\(\\S*tst_pump\\.cpp:[1-9][0-9]*\\)"));
        QVERIFY2(caller.match(err).hasMatch(), qPrintable(err));
        // Once, though the wait went on for several rounds.
        QVERIFY2(told == 1, qPrintable(err));
        if (aborts) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--wait") == 0)
        return waitsIn(argv[2]);
    TestPump t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_pump.moc"
