// A site's power returns: 200 devices booting in auto-configuration mode
// reach the service from their own 127.0.0.x addresses, spread over 10 s,
// each for a set-up pass with the protocol's real pauses. Prints the wall
// time until all are served, the p50/p99 time from connect to the first
// command, the peak RSS, for the worker pool and for the old accept loop (a
// thread per connection, a 1000 ms wait after each accept, backlog 5).
//   bench_autoconf [devices] [spread seconds] [old|pool|both]
#include "CurrentService.h"
#include "FakeAutoConfDevice.h"
#include "ServiceHost.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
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

Figures runOnce(bool oldLoop, int count, double spreadS)
{
    CurrentService::Options o;
    o.legacyAcceptLoop = oldLoop;
    std::promise<int> port;
    o.onListening = [&port](int p) { port.set_value(p); };
    {
        const int fd = ServiceHost::InstallStopSignals();
        uint64_t v;
        [[maybe_unused]] const ssize_t n = ::read(fd, &v, sizeof v);
    }
    std::thread service([o] { CurrentService::Run(o); });
    const quint16 p = quint16(port.get_future().get());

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
    ServiceHost::RequestStop();
    service.join();
    return f;
}

long peakRssMb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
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
    e.write("[Global]\r\nTcpPort=0\r\nNbGroup=1\r\n[Group0]\r\nName=All\r\nType=4\r\nSetup=" + setup.toLatin1() + "\r\n");
    e.close();
    vesk::settings::writeText(QStringLiteral("AutoConfFile"), env);
    vesk::settings::writeText(QStringLiteral("AutoConfLogFile"), dir.filePath(QStringLiteral("log.txt")));
    vesk::settings::writeText(QStringLiteral("HostIP"), QStringLiteral("127.0.0.1"));
    vesk::settings::writeText(QStringLiteral("DBTransactionFile"), dir.filePath(QStringLiteral("trans.txt")));
    vesk::settings::writeText(QStringLiteral("ArchiveSetupFolder"), dir.path());
    ServiceHost::SetEventSink([](ServiceHost::EventType, unsigned, const QString &t) {
        std::fprintf(stderr, "event: %s\n", t.toUtf8().constData());
    });

    std::printf("%d devices over %.0f s, set-up pass each (1000 ms pause after the post)\n", count, spread);
    Figures pool, old;
    if (which != QLatin1String("old")) {
        pool = runOnce(false, count, spread);
        print("worker pool (64), no accept wait:", pool, count);
        std::printf("peak RSS so far: %ld MB\n", peakRssMb());
    }
    if (which != QLatin1String("pool")) {
        old = runOnce(true, count, spread);
        print("old loop (thread each, 1 s wait, bl 5):", old, count);
        std::printf("peak RSS: %ld MB\n", peakRssMb());
    }
    if (which == QLatin1String("both") && pool.wallS > 0)
        std::printf("wall time ratio old/pool: %.1f  p99 ratio: %.1f\n", old.wallS / pool.wallS,
                    pool.p99S > 0 ? old.p99S / pool.p99S : 0.0);
    return 0;
}
