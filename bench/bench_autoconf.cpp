// A site's power returns: 200 devices booting in auto-configuration mode
// reach the service from their own 127.0.0.x addresses, spread over 10 s,
// each for a set-up pass with the protocol's real pauses. Prints the wall
// time until all are served, the p50/p99 time from connect to the first
// command and the peak RSS. Then two rows with peers that hold connections
// open without a request: 20 good devices arriving while 1,000 idle
// connections from as many addresses are held (the aim: every first command
// within 2 s of arrival), and the same with one address opening 1,100 (over
// its cap: refused, in summary lines).
// The single accept loop the service used before its worker pool served 93
// of the 200 booting devices, in 102 s; the idle rows take its place.
//   bench_autoconf [devices] [spread seconds] [boot|idle|both]
#include "CurrentService.h"
#include "FakeAutoConfDevice.h"
#include "LoopbackPort.h"
#include "ServiceHost.h"
#include "ServiceThread.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdio>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
struct Figures {
    int served = 0;
    double wallS = 0, lastArrivalS = 0, longestS = 0, p50S = 0, p99S = 0;
};

// Connections that send nothing, each from the address given.
class IdlePeers {
public:
    ~IdlePeers()
    {
        for (int fd : m_fds)
            ::close(fd);
    }
    int open(const QString &source, quint16 port)
    {
        const int fd = vesk::test::idleConnection(source, port);
        if (fd < 0)
            return 0;
        m_fds.push_back(fd);
        return 1;
    }

private:
    std::vector<int> m_fds;
};

Figures runOnce(int count, double spreadS)
{
    vesk::test::resetServiceStop();
    vesk::test::ServiceThread service{CurrentService::Options{}};
    const quint16 p = service.port;

    std::vector<FakeAutoConfDevice> devices(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    const qint64 start = FakeAutoConfDevice::nowMs();
    for (int i = 0; i < count; ++i) {
        FakeAutoConfDevice &d = devices[size_t(i)];
        d.sourceAddress = QStringLiteral("127.0.%1.%2").arg(10 + i / 250).arg(1 + i % 250);
        d.mac = QStringLiteral("02:5E:71:0B:%1:%2").arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
        const qint64 at = start + qint64(spreadS * 1000 * i / qMax(1, count - 1));
        threads.emplace_back([&d, at, p] {
            std::this_thread::sleep_for(std::chrono::milliseconds(qMax<qint64>(0, at - FakeAutoConfDevice::nowMs())));
            d.run(QStringLiteral("127.0.0.1"), p, 600000);
        });
    }
    for (auto &t : threads)
        t.join();
    Figures f;
    std::vector<double> toFirst;
    qint64 end = start;
    for (const auto &d : devices) {
        if (d.firstCommandAtMs < 0)
            continue;
        ++f.served;
        toFirst.push_back((d.firstCommandAtMs - d.connectedAtMs) / 1000.0);
        end = qMax(end, d.endedAtMs);
        f.lastArrivalS = qMax(f.lastArrivalS, (d.connectedAtMs - start) / 1000.0);
        f.longestS = qMax(f.longestS, (d.endedAtMs - d.connectedAtMs) / 1000.0);
    }
    std::sort(toFirst.begin(), toFirst.end());
    if (!toFirst.empty()) {
        f.p50S = toFirst[toFirst.size() / 2];
        f.p99S = toFirst[std::min(toFirst.size() - 1, size_t(toFirst.size() * 0.99))];
    }
    f.wallS = (end - start) / 1000.0;
    service.stop();
    return f;
}

long peakRssMb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

struct IdleFigures {
    int served = 0, idleHeld = 0;
    double p50S = 0, maxS = 0;
};

// 20 good devices over 1 s while idle connections are held: from idleSources
// addresses, idle connections in all.
IdleFigures runIdle(int idle, int idleSources, int good)
{
    vesk::test::resetServiceStop();
    vesk::test::ServiceThread service{CurrentService::Options{}};
    IdlePeers peers;
    IdleFigures f;
    for (int i = 0; i < idle; ++i) {
        const int s = i % idleSources;
        f.idleHeld += peers.open(QStringLiteral("127.1.%1.%2").arg(s / 250).arg(1 + s % 250), service.port);
    }
    std::vector<FakeAutoConfDevice> devices(static_cast<size_t>(good));
    std::vector<std::thread> threads;
    const qint64 start = FakeAutoConfDevice::nowMs();
    for (int i = 0; i < good; ++i) {
        FakeAutoConfDevice &d = devices[size_t(i)];
        d.sourceAddress = QStringLiteral("127.0.20.%1").arg(1 + i);
        d.mac = QStringLiteral("02:5E:71:0B:20:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        const qint64 at = start + 1000 * i / qMax(1, good - 1);
        threads.emplace_back([&d, at, &service] {
            std::this_thread::sleep_for(std::chrono::milliseconds(qMax<qint64>(0, at - FakeAutoConfDevice::nowMs())));
            d.run(QStringLiteral("127.0.0.1"), service.port, 120000);
        });
    }
    for (auto &t : threads)
        t.join();
    std::vector<double> toFirst;
    for (const auto &d : devices)
        if (d.firstCommandAtMs >= 0) {
            ++f.served;
            toFirst.push_back((d.firstCommandAtMs - d.connectedAtMs) / 1000.0);
        }
    std::sort(toFirst.begin(), toFirst.end());
    if (!toFirst.empty()) {
        f.p50S = toFirst[toFirst.size() / 2];
        f.maxS = toFirst.back();
    }
    return f;
}

void print(const char *name, const Figures &f, int count)
{
    std::printf("%-36s served %d/%d  wall %.1f s  (last arrival %.1f s + longest session %.1f s)  "
                "connect->first command p50 %.2f s p99 %.2f s\n",
                name, f.served, count, f.wallS, f.lastArrivalS, f.longestS, f.p50S, f.p99S);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 200;
    const double spread = argc > 2 ? atof(argv[2]) : 10.0;
    const QString which = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("both");
    ServiceHost::RaiseFileLimit();
    QTemporaryDir dir;
    qputenv("VESK_SETTINGS", QFile::encodeName(dir.filePath(QStringLiteral("Vesk.conf"))));
    const QString env = dir.filePath(QStringLiteral("AutoConfEnv.ini"));
    const QString setup = dir.filePath(QStringLiteral("setup.txt"));
    QFile s(setup);
    s.open(QIODevice::WriteOnly);
    s.write("BEGIN_OV_SETUP V1.1\r\nethernet_netmask=255.0.0.0\r\nEND_OV_SETUP\r\n");
    s.close();
    QFile e(env);
    e.open(QIODevice::WriteOnly);
    e.write("[Global]\r\nTcpPort=" + QByteArray::number(vesk::test::freeLoopbackPort()) + "\r\nNbGroup=1\r\n[Group0]\r\nName=All\r\nType=4\r\nSetup=" + setup.toLatin1() + "\r\n");
    e.close();
    vesk::settings::writeText(QStringLiteral("AutoConfFile"), env);
    vesk::settings::writeText(QStringLiteral("AutoConfLogFile"), dir.filePath(QStringLiteral("log.txt")));
    vesk::settings::writeText(QStringLiteral("HostIP"), QStringLiteral("127.0.0.1"));
    vesk::settings::writeText(QStringLiteral("DBTransactionFile"), dir.filePath(QStringLiteral("trans.txt")));
    vesk::settings::writeText(QStringLiteral("ArchiveSetupFolder"), dir.path());
    ServiceHost::SetEventSink([](ServiceHost::EventType, unsigned, const QString &t) {
        std::fprintf(stderr, "event: %s\n", t.toUtf8().constData());
    });

    const QString logPath = dir.filePath(QStringLiteral("log.txt"));
    if (which != QLatin1String("idle")) {
        std::printf("%d devices over %.0f s, set-up pass each (1000 ms pause after the post)\n", count, spread);
        const Figures pool = runOnce(count, spread);
        print("worker pool (64), reading thread:", pool, count);
        std::printf("peak RSS so far: %ld MB\n", peakRssMb());
    }
    if (which != QLatin1String("boot")) {
        const double aim = 2.0;
        const IdleFigures held = runIdle(1000, 1000, 20);
        std::printf("20 devices over 1 s, %d idle connections held from 1000 addresses: served %d/20  "
                    "connect->first command p50 %.2f s max %.2f s  (aim %.1f s, ratio max/aim %.2f)\n",
                    held.idleHeld, held.served, held.p50S, held.maxS, aim, held.maxS / aim);
        const IdleFigures over = runIdle(1100, 1, 20);
        const QByteArray log = QFile(logPath).exists() ? [&] {
            QFile f(logPath);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }() : QByteArray();
        const qsizetype summaries = log.count("Connections refused:");
        std::printf("20 devices over 1 s, 1 address opening 1100 connections (%d connected): served %d/20  "
                    "connect->first command p50 %.2f s max %.2f s  (aim %.1f s, ratio max/aim %.2f)  "
                    "%lld summary line(s), log %lld bytes\n",
                    over.idleHeld, over.served, over.p50S, over.maxS, aim, over.maxS / aim,
                    static_cast<long long>(summaries), static_cast<long long>(log.size()));
        std::printf("peak RSS: %ld MB\n", peakRssMb());
    }
    return 0;
}
