#include "HangGuard.h"
#include "Pump.h"

#include <QElapsedTimer>
#include <QtTest>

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

class TestPump : public QObject {
    Q_OBJECT

private slots:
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
};

QTEST_GUILESS_MAIN(TestPump)
#include "tst_pump.moc"
