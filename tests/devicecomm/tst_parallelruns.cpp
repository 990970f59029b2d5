// Two command lists run at the same time on two threads, each against a fake
// device of its own: every run keeps its own lines, answers and listener.
#include "FakeDevice.h"
#include "FakeRsh.h"
#include "RunnerFixture.h"
#include "ScriptedPrompt.h"

#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <barrier>
#include <thread>

namespace {
const std::array<QString, 2> kAddress = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
const std::array<QString, 2> kMac = {QStringLiteral("02:5E:71:0B:00:01"), QStringLiteral("02:5E:71:0B:00:02")};

// A run whose ping asks only whether the target is its own device.
void prepareRun(RunAllCmd::Run &run, int i)
{
    run.hooks.PingWithRetry = [i](const QString &t, QString &display, bool, int, const vesk::CancelFn &) {
        display = t;
        return t == kAddress[size_t(i)] ? 0 : 11010;
    };
    run.hooks.PingDevice = [i](const QString &t, bool, int, const vesk::CancelFn &) { return t == kAddress[size_t(i)]; };
}

// Runs both lists at once: the threads start together and each runs its list.
void runBoth(std::array<RunAllCmd::Run, 2> &runs)
{
    std::barrier start(2);
    auto body = [&](int i) {
        start.arrive_and_wait();
        RunAllCmd::RunCommandList(runs[size_t(i)]);
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
}
} // namespace

class TestParallelRuns : public QObject {
    Q_OBJECT
    std::unique_ptr<ScriptedPrompt> m_prompt;

private slots:
    void init()
    {
        runnertest::setUpEnvironment();
        // Full-length answer waits: two runs at once on a busy machine are slow.
        mXML::SetSecondMs(1000);
        m_prompt = std::make_unique<ScriptedPrompt>();
    }
    void cleanup()
    {
        m_prompt.reset();
        RunAllCmd::resetDefaultHooks();
    }

    // The devices of a test share the one XML port: when another program
    // holds the first device's port on the second's address, both move to
    // a port that is free on each, and both answer there.
    void devicesShareAPortFreeOnEachAddress()
    {
        FakeDevice first(kMac[0], kAddress[0]);
        QVERIFY(first.start());
        const quint16 taken = first.port();
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(taken);
        ::inet_pton(AF_INET, "127.0.0.2", &at.sin_addr);
        QVERIFY(holder >= 0 && ::bind(holder, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && ::listen(holder, 1) == 0);
        const auto release = qScopeGuard([holder] { ::close(holder); });
        FakeDevice second(kMac[1], kAddress[1]);
        QVERIFY(FakeDevice::startOnOnePort({&first, &second}));
        QCOMPARE(second.port(), first.port());
        QVERIFY(first.port() != taken);
        for (const FakeDevice *d : {&first, &second}) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(d->port());
            ::inet_pton(AF_INET, d->address().toLatin1().constData(), &to.sin_addr);
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
            ::close(fd);
            QVERIFY2(connected, qPrintable(d->address()));
        }
    }

    // Over XML: each run's version, set-up and statistics come from its own
    // device and land in its own box and output list.
    void xmlRuns()
    {
        FakeDevice first(kMac[0], kAddress[0]);
        // The XML port is one setting for all devices: the second listens on the same port.
        FakeDevice second(kMac[1], kAddress[1]);
        QVERIFY(FakeDevice::startOnOnePort({&first, &second}));
        Settings.XMLPort = first.port();
        std::array<FakeDevice *, 2> devs = {&first, &second};
        std::array<RunAllCmd::Run, 2> runs;
        std::array<QStringList, 2> shown;
        for (int i = 0; i < 2; ++i) {
            FakeDevice &d = *devs[size_t(i)];
            d.setSender(kMac[size_t(i)], QStringLiteral("QJ42-%1").arg(i + 1), QStringLiteral("desk%1").arg(i + 1));
            d.setSetup(QStringLiteral("BEGIN_OV_SETUP V1.1\r\ntcp_ovname=desk%1\r\nEND_OV_SETUP\r\n").arg(i + 1));
            FakeDevice::Reply stat;
            stat.output = QStringLiteral("Packets: %1").arg(100 * (i + 1));
            d.setReply(QStringLiteral("ov_getstat"), stat);
            RunAllCmd::Run &run = runs[size_t(i)];
            prepareRun(run, i);
            run.hooks.AddDisplayFile = [&shown, i](const QString &a, const QString &, bool, const QString &text) {
                shown[size_t(i)] << a + QLatin1Char('|') + text.trimmed();
            };
            // Several rounds, so that the two runs' exchanges interleave.
            for (int round = 0; round < 5; ++round) {
                run.AddJob(runnertest::job(kAddress[size_t(i)], RunAllCmd::CMD_VERSION, round == 0 ? 1 : 0, kMac[size_t(i)]));
                run.AddJob(runnertest::job(kAddress[size_t(i)], RunAllCmd::CMD_SETUP_GET, 0, kMac[size_t(i)]));
                run.AddJob(runnertest::job(kAddress[size_t(i)], RunAllCmd::CMD_STATISTICS, 0, kMac[size_t(i)]));
            }
        }
        runBoth(runs);

        for (int i = 0; i < 2; ++i) {
            const int other = 1 - i;
            const QString box = runs[size_t(i)].StatusBox.Text();
            QVERIFY2(box.startsWith(QStringLiteral("Processing ") + kAddress[size_t(i)]), qPrintable(box));
            QVERIFY(box.endsWith(QStringLiteral("===== Command(s) completed ====")));
            QVERIFY2(box.count(QStringLiteral("Version: QJ42-%1").arg(i + 1)) == 5, qPrintable(box));
            QVERIFY2(!box.contains(kAddress[size_t(other)]) && !box.contains(QStringLiteral("QJ42-%1").arg(other + 1)),
                     qPrintable(box));
            QCOMPARE(devs[size_t(i)]->commands().size(), 15);
            QCOMPARE(devs[size_t(i)]->commands().count(QStringLiteral("ov_getstat")), 5);
            // One output per step, each of its own device only.
            const QStringList &outputs = shown[size_t(i)];
            QCOMPARE(outputs.size(), 15);
            QCOMPARE(outputs.filter(QStringLiteral("tcp_ovname=desk%1").arg(i + 1)).size(), 5);
            QCOMPARE(outputs.filter(QStringLiteral("Packets: %1").arg(100 * (i + 1))).size(), 5);
            for (const QString &entry : outputs) {
                QVERIFY2(entry.startsWith(kAddress[size_t(i)] + QLatin1Char('|')), qPrintable(entry));
                QVERIFY2(!entry.contains(QStringLiteral("desk%1").arg(other + 1))
                             && !entry.contains(QStringLiteral("Packets: %1").arg(100 * (other + 1)))
                             && !entry.contains(QStringLiteral("QJ42-%1").arg(other + 1)),
                         qPrintable(entry));
            }
        }
        QVERIFY(m_prompt->messages().isEmpty());
    }

    // Over RSH: each run waits for its own device's back-connection on a
    // listener of its own and never takes the other device's.
    void rshRuns()
    {
        FakeRsh first(kAddress[0].toLatin1());
        QVERIFY(first.listening());
        FakeRsh second(kAddress[1].toLatin1(), first.port());
        if (!second.listening())
            QSKIP("the first device's port is taken on 127.0.0.2");
        mCmdRSH::SetRshDevicePort(first.port());
        Settings.XMLPort = 1; // refused: RSH carries the steps
        Settings.EnabledRSH = 1;
        std::array<FakeRsh *, 2> devs = {&first, &second};
        std::array<mCmdRSH::RshListener, 2> listeners;
        std::array<RunAllCmd::Run, 2> runs;
        for (int i = 0; i < 2; ++i) {
            QVERIFY(mCmdRSH::OpenRshListener(listeners[size_t(i)], 1024));
            FakeRsh::Script sc;
            sc.backLines = {"OV7100 ready\n", QStringLiteral("QJ0815-%1\n").arg(i + 1).toLatin1()};
            devs[size_t(i)]->start(sc);
            RunAllCmd::Run &run = runs[size_t(i)];
            prepareRun(run, i);
            run.hooks.Listener = &listeners[size_t(i)];
            run.AddJob(runnertest::job(kAddress[size_t(i)], RunAllCmd::CMD_VERSION, 1));
        }
        runBoth(runs);
        for (FakeRsh *d : devs)
            d->wait();

        for (int i = 0; i < 2; ++i) {
            const QString box = runs[size_t(i)].StatusBox.Text();
            QCOMPARE(devs[size_t(i)]->commandLine, QByteArray("ov_version"));
            QCOMPARE(devs[size_t(i)]->portText, QByteArray::number(mCmdRSH::ListenerPort(listeners[size_t(i)])));
            QVERIFY2(runnertest::lines(runs[size_t(i)]).contains(QStringLiteral("Version: QJ0815-%1").arg(i + 1)),
                     qPrintable(box));
            QCOMPARE(runs[size_t(i)].LastProtocol, 2);
        }
        mCmdRSH::SetRshDevicePort(514);
    }
};

QTEST_GUILESS_MAIN(TestParallelRuns)
#include "tst_parallelruns.moc"
