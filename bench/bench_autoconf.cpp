// A site's power returns: 200 devices booting in auto-configuration mode
// reach the service from their own 127.0.0.x addresses, spread over 10 s,
// each for a set-up pass with the protocol's real pauses. Prints the wall
// time until all are served, the p50/p99 time from connect to the first
// command and the service's peak RSS. Then two rows with peers that hold
// connections open without a request: 20 good devices arriving while 1,000
// idle connections from as many addresses are held (the aim: every first
// command within 2 s of arrival), and the same with one address opening
// 1,100 (over its cap: refused, in summary lines). Then the hostile rows:
// one address sending 1,100 whole requests it never answers while 20 good
// devices arrive from others (the aim: every first command within 2 s);
// 10,000 connections from 40 addresses each sending 64,000 bytes of a
// request while 20 good devices boot (the aims: all served, peak RSS under
// 150 MB, RSS back under 50 MB within a minute of the flood's end); and 300
// good devices from one address over 1 s (all served: the per-address cap
// leaves room for a site behind one NAT address).
// Each row runs the service program, VeskServ from the build, as a process
// of its own, and reads its peak RSS (VmHWM) from /proc before stopping it:
// the simulated devices and peers of this program are not counted.
// The single accept loop the service used before its worker pool served 93
// of the 200 booting devices, in 102 s; the idle rows take its place.
//   bench_autoconf [devices] [spread seconds] [boot|idle|hostile|nat|all]
#include "FakeAutoConfDevice.h"
#include "LoopbackPort.h"
#include "ServiceHost.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdio>
#include <future>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {
// The mark of a figure over its aim.
const char *overAim(bool over) { return over ? "   OVER AIM" : ""; }

struct Figures {
    long serviceRssMb = -1;
    int served = 0;
    double wallS = 0, lastArrivalS = 0, longestS = 0, p50S = 0, p99S = 0;
};

// VeskServ from the build, over this program's settings, until stop.
class ServiceProcess {
public:
    // Starts it and waits, up to 10 s, until its log says it listens; a
    // service that does not is stopped again. The log starts afresh, as the
    // service empties it when it starts.
    ServiceProcess(const QString &logPath, quint16 listenPort)
    {
        QFile::remove(logPath);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/VeskServ")));
        if (!m_process.waitForStarted())
            return;
        for (int i = 0; i < 400 && m_process.state() == QProcess::Running; ++i) {
            QFile log(logPath);
            if (log.open(QIODevice::ReadOnly) && log.readAll().contains("Listening on")) {
                port = listenPort;
                return;
            }
            QThread::msleep(25);
        }
        stop();
    }
    ~ServiceProcess() { stop(); }

    // Its peak resident memory so far in MB (VmHWM), -1 when unknown.
    long peakRssMb() const { return statusMb("VmHWM:"); }
    // Its resident memory now in MB (VmRSS), -1 when unknown.
    long rssMb() const { return statusMb("VmRSS:"); }
    long statusMb(const QByteArray &key) const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').first().toLong() / 1024;
        return -1;
    }

    // Stops it as the service manager does; its exit code, -1 when it did not end.
    int stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitCode();
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
            return -1;
        }
        return m_process.exitCode();
    }

    quint16 port = 0; // 0 when it never listened

private:
    QProcess m_process;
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

Figures runOnce(const QString &logPath, quint16 port, int count, double spreadS)
{
    ServiceProcess service(logPath, port);
    const quint16 p = service.port;
    if (p == 0) {
        std::fprintf(stderr, "the service did not start\n");
        std::exit(1);
    }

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
    f.serviceRssMb = service.peakRssMb();
    service.stop();
    return f;
}

struct IdleFigures {
    long serviceRssMb = -1;
    int served = 0, idleHeld = 0;
    double p50S = 0, maxS = 0;
};

// 20 good devices over 1 s while idle connections are held: from idleSources
// addresses, idle connections in all.
IdleFigures runIdle(const QString &logPath, quint16 port, int idle, int idleSources, int good)
{
    ServiceProcess service(logPath, port);
    if (service.port == 0) {
        std::fprintf(stderr, "the service did not start\n");
        std::exit(1);
    }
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
    f.serviceRssMb = service.peakRssMb();
    return f;
}

// Good devices from 127.0.20.x over spreadMs, each run on a thread of its
// own; the figures once all have ended.
IdleFigures runGood(quint16 port, int good, int spreadMs, const QString &sameSource = {})
{
    IdleFigures f;
    std::vector<FakeAutoConfDevice> devices(static_cast<size_t>(good));
    std::vector<std::thread> threads;
    const qint64 start = FakeAutoConfDevice::nowMs();
    for (int i = 0; i < good; ++i) {
        FakeAutoConfDevice &d = devices[size_t(i)];
        d.sourceAddress = sameSource.isEmpty() ? QStringLiteral("127.0.20.%1").arg(1 + i % 250) : sameSource;
        d.mac = QStringLiteral("02:5E:71:0B:%1:%2").arg(0x20 + i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
        const qint64 at = start + qint64(spreadMs) * i / qMax(1, good - 1);
        threads.emplace_back([&d, at, port] {
            std::this_thread::sleep_for(std::chrono::milliseconds(qMax<qint64>(0, at - FakeAutoConfDevice::nowMs())));
            d.run(QStringLiteral("127.0.0.1"), port, 120000);
        });
    }
    for (auto &t : threads)
        t.join();
    std::vector<double> toFirst;
    for (const auto &d : devices)
        if (d.firstCommandAtMs >= 0 && d.commands.size() == 1) {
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

// One address sends whole requests, each of its own MAC, and never answers
// the commands they get; then the good devices arrive from other addresses.
void runUnanswered(const QString &logPath, quint16 port)
{
    ServiceProcess service(logPath, port);
    if (service.port == 0) {
        std::fprintf(stderr, "the service did not start\n");
        std::exit(1);
    }
    std::vector<int> fds;
    int sent = 0;
    for (int i = 0; i < 1100; ++i) {
        const int fd = vesk::test::idleConnection(QStringLiteral("127.0.40.1"), service.port);
        if (fd < 0)
            continue;
        FakeAutoConfDevice shape;
        shape.mac = QStringLiteral("02:5E:71:0C:%1:%2").arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
        const QByteArray request = shape.buildRequest();
        sent += ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size() ? 1 : 0;
        fds.push_back(fd);
    }
    QThread::msleep(500); // the hostile sessions start first
    const IdleFigures f = runGood(service.port, 20, 1000);
    for (int fd : fds)
        ::close(fd);
    const double aim = 2.0;
    std::printf("20 devices over 1 s, 1 address sending %d whole requests never answered: served %d/20  "
                "connect->first command p50 %.2f s max %.2f s  (aim %.1f s, ratio max/aim %.2f)%s\n",
                sent, f.served, f.p50S, f.maxS, aim, f.maxS / aim, overAim(f.served < 20 || f.maxS >= aim));
}

// 10,000 connections from 40 addresses each send 64,000 bytes of a request
// that never ends, while 20 good devices boot; then the flood goes.
void runFlood(const QString &logPath, quint16 port)
{
    ServiceProcess service(logPath, port);
    if (service.port == 0) {
        std::fprintf(stderr, "the service did not start\n");
        std::exit(1);
    }
    const QByteArray part = "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n<OrvaAdmin>"
                            + QByteArray(64000 - 60, 'x');
    std::vector<int> fds;
    fds.reserve(10000);
    long startRss = service.rssMb();
    auto good = std::async(std::launch::async, [&] {
        QThread::msleep(300);
        return runGood(service.port, 20, 3000);
    });
    qint64 bytes = 0;
    for (int i = 0; i < 10000; ++i) {
        const int fd = vesk::test::idleConnection(QStringLiteral("127.0.0.%1").arg(10 + i % 40), service.port);
        if (fd < 0)
            continue;
        qsizetype done = 0;
        while (done < part.size()) {
            const ssize_t n = ::send(fd, part.constData() + done, size_t(part.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            done += n;
        }
        bytes += done;
        fds.push_back(fd);
    }
    const IdleFigures f = good.get();
    const long peak = service.peakRssMb();
    for (int fd : fds)
        ::close(fd);
    // Resident memory after the flood: looked at each second for a minute,
    // the first figure under the aim ends the wait.
    long after = -1;
    int waitedS = 0;
    for (; waitedS <= 60; ++waitedS) {
        after = service.rssMb();
        if (after >= 0 && after < 50)
            break;
        QThread::sleep(1);
    }
    std::printf("10000 connections from 40 addresses sending %lld bytes of requests (%zu connected), 20 devices "
                "booting: served %d/20  connect->first command max %.2f s  peak RSS %ld MB (aim 150, ratio %.2f)  "
                "RSS %ld MB %d s after the flood (aim 50 within 60 s, ratio %.2f)  RSS before %ld MB%s\n",
                static_cast<long long>(bytes), fds.size(), f.served, f.maxS, peak, peak / 150.0, after, waitedS,
                after / 50.0, startRss, overAim(f.served < 20 || peak >= 150 || after < 0 || after >= 50));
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
    const QString which = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("all");
    ServiceHost::RaiseFileLimit();
    QTemporaryDir dir;
    // The service programs started below read the same settings, and keep
    // their lock in the same folder.
    qputenv("VESK_SETTINGS", QFile::encodeName(dir.filePath(QStringLiteral("Vesk.conf"))));
    qputenv("VESK_DATA_DIR", QFile::encodeName(dir.path()));
    const QString env = dir.filePath(QStringLiteral("AutoConfEnv.ini"));
    const QString setup = dir.filePath(QStringLiteral("setup.txt"));
    QFile s(setup);
    s.open(QIODevice::WriteOnly);
    s.write("BEGIN_OV_SETUP V1.1\r\nethernet_netmask=255.0.0.0\r\nEND_OV_SETUP\r\n");
    s.close();
    QFile e(env);
    e.open(QIODevice::WriteOnly);
    const quint16 port = vesk::test::freeLoopbackPort();
    e.write("[Global]\r\nTcpPort=" + QByteArray::number(port) + "\r\nNbGroup=1\r\n[Group0]\r\nName=All\r\nType=4\r\nSetup=" + setup.toLatin1() + "\r\n");
    e.close();
    vesk::settings::writeText(QStringLiteral("AutoConfFile"), env);
    vesk::settings::writeText(QStringLiteral("AutoConfLogFile"), dir.filePath(QStringLiteral("log.txt")));
    vesk::settings::writeText(QStringLiteral("HostIP"), QStringLiteral("127.0.0.1"));
    vesk::settings::writeText(QStringLiteral("DBTransactionFile"), dir.filePath(QStringLiteral("trans.txt")));
    vesk::settings::writeText(QStringLiteral("ArchiveSetupFolder"), dir.path());

    const QString logPath = dir.filePath(QStringLiteral("log.txt"));
    if (which == QLatin1String("all") || which == QLatin1String("boot")) {
        std::printf("%d devices over %.0f s, set-up pass each (1000 ms pause after the post)\n", count, spread);
        const Figures pool = runOnce(logPath, port, count, spread);
        print("worker pool (64), reading thread:", pool, count);
        std::printf("service peak RSS (VmHWM of VeskServ): %ld MB\n", pool.serviceRssMb);
    }
    if (which == QLatin1String("all") || which == QLatin1String("idle")) {
        const double aim = 2.0;
        const IdleFigures held = runIdle(logPath, port, 1000, 1000, 20);
        std::printf("20 devices over 1 s, %d idle connections held from 1000 addresses: served %d/20  "
                    "connect->first command p50 %.2f s max %.2f s  (aim %.1f s, ratio max/aim %.2f)%s\n",
                    held.idleHeld, held.served, held.p50S, held.maxS, aim, held.maxS / aim, overAim(held.served < 20 || held.maxS >= aim));
        const IdleFigures over = runIdle(logPath, port, 1100, 1, 20);
        const QByteArray log = QFile(logPath).exists() ? [&] {
            QFile f(logPath);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }() : QByteArray();
        const qsizetype summaries = log.count("Connections refused:");
        std::printf("20 devices over 1 s, 1 address opening 1100 connections (%d connected): served %d/20  "
                    "connect->first command p50 %.2f s max %.2f s  (aim %.1f s, ratio max/aim %.2f)  "
                    "%lld summary line(s), log %lld bytes%s\n",
                    over.idleHeld, over.served, over.p50S, over.maxS, aim, over.maxS / aim,
                    static_cast<long long>(summaries), static_cast<long long>(log.size()), overAim(over.served < 20 || over.maxS >= aim));
        std::printf("service peak RSS (VmHWM of VeskServ): %ld MB with 1000 idle, %ld MB with 1100 from one address\n",
                    held.serviceRssMb, over.serviceRssMb);
    }
    if (which == QLatin1String("all") || which == QLatin1String("hostile")) {
        runUnanswered(logPath, port);
        runFlood(logPath, port);
    }
    if (which == QLatin1String("all") || which == QLatin1String("hostile") || which == QLatin1String("nat")) {
        ServiceProcess service(logPath, port);
        const IdleFigures nat = runGood(service.port, 300, 1000, QStringLiteral("127.0.30.1"));
        QFile natLog(logPath);
        if (natLog.open(QIODevice::ReadOnly))
            for (const QByteArray &line : natLog.readAll().split('\n'))
                if (line.contains("Connections refused") || line.contains("Connections dropped") || line.contains("Invalid XML"))
                    std::printf("  log: %s\n", line.trimmed().constData());
        std::printf("300 devices over 1 s from one address: served %d/300 (ratio %.2f)  connect->first command p50 %.2f s "
                    "max %.2f s\n",
                    nat.served, nat.served / 300.0, nat.p50S, nat.maxS);
    }
    return 0;
}
