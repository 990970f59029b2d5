// The auto-configuration service under crowds and hostile peers, each row
// against its aim:
// - 20 good devices arriving over 1 s from addresses of their own get their
//   first command within 2 s while whole requests that are never answered
//   come from 1, 4, 16 and 64 addresses (each as many as the per-address cap
//   admits), while 1,000 addresses each hold one never-answered session, and
//   while partial requests from 40 addresses fill the table of waiting
//   connections;
// - 1,000 devices booting over 10 s, each from its own address: all served,
//   first command p99 within 1 s; 300 devices behind one address over 1 s:
//   all served, p99 within 2 s;
// - 5 devices sending their requests in 10-byte pieces over 3 s beside
//   16,800 partial requests of 1,000 bytes from 40 addresses: 5 of 5 served
//   (and again with pieces large enough that the flood passes the budget of
//   waiting bytes, which the table of waiting connections keeps it under at
//   this descriptor limit);
// - the service's CPU over 40 s while 1,000 sessions wait for devices that
//   answer a byte every 10 s: under 1 s;
// - 10 devices booting while 20 records wait for the transaction file's lock,
//   held 35 s by another program, and while 30 archives wait for syncs to
//   the disk that take 1 s each (a library preloaded into the service makes
//   every fsync so slow): first command within 0.5 s, the environment file
//   re-read by each session;
// - one open and read of a set-up named by content another account can
//   change (through 7 folders, one of them group-writable) within 1.2x of
//   the same system calls made bare, with no logic between them (the floor
//   under any reader that judges every folder on its own descriptor), the
//   CPU per call of each; beside it a plain open and read of the same file,
//   and, for the reader, the service's CPU per device with a set-up and
//   logo named by a group-writable environment file and with none (the two
//   differ also by the commands sent);
// - the service's peak memory (VmHWM) under 150 MB in every row; after
//   10,000 partial requests of 64,000 bytes from 40 addresses, beside 20
//   booting devices, its resident memory back under 50 MB within a minute.
// Each row runs VeskServ from the build, at its defaults, as a process of
// its own (the simulated devices and peers of this program are not
// counted), several times; the medians are printed against the aims, a
// figure over its aim marked. Sources are loopback addresses 127.x.y.z, a
// fresh /16 for each run of a row. Where a row needs more descriptors than
// the limit allows, it scales to the limit and prints what it used.
//   bench_autoconf [runs] [row name filter]
#include "FakeAutoConfDevice.h"
#include "LoopbackPort.h"
#include "ServiceHost.h"
#include "SettingsFile.h"
#include "SharedFile.h"
#include "mTransaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// The mark of a figure over its aim.
const char *overAim(bool over) { return over ? "   OVER AIM" : ""; }

// The per-address cap of the service's defaults.
constexpr int PerAddressCap = 512;

QString g_logPath, g_envPath, g_setupPath, g_transPath, g_firmwarePath;
quint16 g_port = 0;
int g_block = 60; // the next /16 of 127/8 to take sources from

// Address i of a /16 of its own: 127.block.x.y, y never 0 or 255.
QString source(int block, int i) { return QStringLiteral("127.%1.%2.%3").arg(block).arg(i / 250).arg(1 + i % 250); }

QString macOf(int kind, int i)
{
    return QStringLiteral("02:5E:71:%1:%2:%3")
        .arg(kind, 2, 16, QLatin1Char('0'))
        .arg((i / 256) % 256, 2, 16, QLatin1Char('0'))
        .arg(i % 256, 2, 16, QLatin1Char('0'))
        .toUpper();
}

long descriptorLimit()
{
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_cur == RLIM_INFINITY ? 1 << 20 : long(lim.rlim_cur);
}

// The service's own sizes at this descriptor limit, as it computes them.
struct Tables {
    long sessions, queued, waiting;
};
Tables serviceTables()
{
    const long limit = descriptorLimit();
    const long budget = std::max(8L, limit - std::min(64L, limit / 4));
    const long sessions = std::max(1L, budget / 4), queued = std::max(1L, budget / 8);
    return {sessions, queued, std::max(1L, budget - 2 * sessions - queued)};
}

// Descriptors this program may give to a flood: what is left once the good
// devices and the program's own are counted.
long floodDescriptors() { return descriptorLimit() - 1500; }

QByteArray readLog()
{
    QFile f(g_logPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// VeskServ from the build, over this program's settings, until stop.
class ServiceProcess {
public:
    // Starts it and waits, up to 10 s, until its log says it listens. The
    // log starts afresh, as the service empties it when it starts. extra:
    // variables added to its environment.
    explicit ServiceProcess(const QList<QPair<QString, QString>> &extra = {})
    {
        QFile::remove(g_logPath);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : extra)
            env.insert(name, value);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/VeskServ")));
        if (!m_process.waitForStarted())
            fail();
        for (int i = 0; i < 400 && m_process.state() == QProcess::Running; ++i) {
            if (readLog().contains("Listening on"))
                return;
            QThread::msleep(25);
        }
        fail();
    }
    ~ServiceProcess() { kill(); }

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
    // The CPU time it has used, user and system, in seconds.
    double cpuS() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // Fields 14 and 15 of the line; the list starts at field 3.
        return fields.size() > 13 ? double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK))
                                  : -1;
    }
    // The figures are taken: what is left of a hostile row needs no stop.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    static void fail()
    {
        std::fprintf(stderr, "the service did not start\n");
        std::exit(1);
    }
    QProcess m_process;
};

// Connections of this program, closed at its end.
class Peers {
public:
    ~Peers() { closeAll(); }
    // A connection from source that sends bytes (none: stays silent).
    bool open(const QString &from, const QByteArray &bytes)
    {
        const int fd = vesk::test::idleConnection(from, g_port);
        if (fd < 0)
            return false;
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
        fds.push_back(fd);
        return true;
    }
    // Connections the service has closed, or sent something on.
    int readable() const
    {
        std::vector<pollfd> p;
        p.reserve(fds.size());
        for (int fd : fds)
            p.push_back({fd, POLLIN, 0});
        const int n = ::poll(p.data(), nfds_t(p.size()), 0);
        return std::max(0, n);
    }
    // Waits until readable() no longer changes for settleMs (or limitMs passes).
    void settle(int settleMs, int limitMs) const
    {
        int last = -1;
        for (int waited = 0, still = 0; waited < limitMs && still < settleMs; waited += 100) {
            const int now = readable();
            still = now == last ? still + 100 : 0;
            last = now;
            QThread::msleep(100);
        }
    }
    void closeAll()
    {
        for (int fd : fds)
            ::close(fd);
        fds.clear();
    }
    std::vector<int> fds;
};

// One run of a row.
struct Sample {
    int served = 0, total = 0;
    double p50 = 0, p99 = 0, max = 0; // connect -> first command, s
    long peakMb = -1;
    double cpuS = -1;
    double afterMb = -1; // resident memory once a flood has gone
    std::string used; // what the row used, where it scaled
};

// Good devices arriving over spreadMs from the sources given (one each, or
// all from one), each on a thread of its own; served: got its first command.
Sample runDevices(int count, int spreadMs, const std::function<QString(int)> &from, int macKind,
                  const std::function<void(FakeAutoConfDevice &)> &shape = {})
{
    std::vector<FakeAutoConfDevice> devices(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    const qint64 start = FakeAutoConfDevice::nowMs();
    for (int i = 0; i < count; ++i) {
        FakeAutoConfDevice &d = devices[size_t(i)];
        d.sourceAddress = from(i);
        d.mac = macOf(macKind, i);
        if (shape)
            shape(d);
        const qint64 at = start + qint64(spreadMs) * i / std::max(1, count - 1);
        threads.emplace_back([&d, at] {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(0, at - FakeAutoConfDevice::nowMs())));
            d.run(QStringLiteral("127.0.0.1"), g_port, 60000);
        });
    }
    for (auto &t : threads)
        t.join();
    Sample s;
    s.total = count;
    std::vector<double> toFirst;
    for (const auto &d : devices)
        if (d.firstCommandAtMs >= 0) {
            ++s.served;
            toFirst.push_back((d.firstCommandAtMs - d.connectedAtMs) / 1000.0);
        }
    std::sort(toFirst.begin(), toFirst.end());
    if (!toFirst.empty()) {
        s.p50 = toFirst[toFirst.size() / 2];
        s.p99 = toFirst[std::min(toFirst.size() - 1, size_t(double(toFirst.size()) * 0.99))];
        s.max = toFirst.back();
    }
    return s;
}

Sample twentyGood(int block) { return runDevices(20, 1000, [block](int i) { return source(block, 2000 + i); }, 0x0C); }

// Whole requests, each of its own MAC, from addresses sources, never
// answered; then 20 good devices from other addresses.
Sample unanswered(int addresses, int each)
{
    const int block = g_block++;
    ServiceProcess service;
    Peers flood;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < each; ++i) {
            FakeAutoConfDevice shape;
            shape.mac = macOf(0x0B, a * each + i);
            flood.open(source(block, a), shape.buildRequest());
        }
    // In: their sessions have their command, the rest are queued or refused.
    flood.settle(1000, 30000);
    Sample s = twentyGood(block);
    s.peakMb = service.peakRssMb();
    const int total = addresses * each;
    s.used = std::to_string(addresses) + " x " + std::to_string(each) + " = " + std::to_string(total) + " requests ("
             + std::to_string(flood.fds.size()) + " connected)";
    return s;
}

// Partial requests from 40 addresses, as many as the table of waiting
// connections takes and the cap admits; then 20 good devices.
Sample partialFill()
{
    const int block = g_block++;
    ServiceProcess service;
    const int each = int(std::min<long>(PerAddressCap, floodDescriptors() / 40));
    const QByteArray part = "POST / HTTP/1.1\r\nContent-length: 600\r\n\r\n<OrvaAdmin>" + QByteArray(200 - 51, 'x');
    Peers flood;
    for (int i = 0; i < 40 * each; ++i)
        flood.open(source(block, i % 40), part);
    flood.settle(1000, 20000);
    const int refused = flood.readable();
    Sample s = twentyGood(block);
    s.peakMb = service.peakRssMb();
    s.used = "40 x " + std::to_string(each) + " of 200 bytes, " + std::to_string(int(flood.fds.size()) - refused)
             + " waiting (the table holds " + std::to_string(serviceTables().waiting) + ")";
    return s;
}

Sample boot(int count, int spreadMs, bool oneAddress)
{
    const int block = g_block++;
    ServiceProcess service;
    Sample s = runDevices(count, spreadMs, [block, oneAddress](int i) { return source(block, oneAddress ? 0 : i); }, 0x0C);
    s.peakMb = service.peakRssMb();
    return s;
}

// 16,800 partial requests of pieceBytes from 40 addresses (scaled to the
// descriptors), then 5 devices sending theirs in 10-byte pieces over 3 s.
Sample trickle(int pieceBytes)
{
    const int block = g_block++;
    ServiceProcess service;
    const int each = int(std::min<long>(std::min(PerAddressCap, 16800 / 40), floodDescriptors() / 40));
    const QByteArray part = "POST / HTTP/1.1\r\nContent-length: 100000\r\n\r\n<OrvaAdmin>" + QByteArray(pieceBytes - 54, 'x');
    Peers flood;
    for (int i = 0; i < 40 * each; ++i)
        flood.open(source(block, i % 40), part);
    flood.settle(1000, 20000);
    const int closed = flood.readable();
    Sample s = runDevices(5, 0, [block](int i) { return source(block, 100 + i); }, 0x0C, [](FakeAutoConfDevice &d) {
        d.requestPieceBytes = 10;
        d.requestPieceMs = 3000 / int((d.buildRequest().size() + 9) / 10);
    });
    s.peakMb = service.peakRssMb();
    s.used = "40 x " + std::to_string(each) + " of " + std::to_string(pieceBytes) + " bytes, "
             + std::to_string(int(flood.fds.size()) - closed) + " still open";
    return s;
}

// 10,000 connections from 40 addresses each sending 64,000 bytes of a
// request that never ends, while 20 devices boot over 3 s; then the flood
// goes, and the resident memory is looked at each second for a minute.
Sample flood64k()
{
    const int block = g_block++;
    ServiceProcess service;
    const int count = int(std::min<long>(10000, floodDescriptors()));
    const QByteArray part = "POST / HTTP/1.1\r\nContent-length: 100000\r\n\r\n<OrvaAdmin>" + QByteArray(64000 - 54, 'x');
    Sample s;
    std::thread good([&s, block] {
        QThread::msleep(300);
        s = runDevices(20, 3000, [block](int i) { return source(block, 100 + i); }, 0x0C);
    });
    Peers flood;
    for (int i = 0; i < count; ++i) {
        const int fd = vesk::test::idleConnection(source(block, i % 40), g_port);
        if (fd < 0)
            continue;
        // Whatever the socket takes at once: a dropped one takes no more.
        qsizetype done = 0;
        while (done < part.size()) {
            const ssize_t n = ::send(fd, part.constData() + done, size_t(part.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            done += n;
        }
        flood.fds.push_back(fd);
    }
    good.join();
    s.peakMb = service.peakRssMb();
    flood.closeAll();
    int waitedS = 0;
    for (; waitedS <= 60; ++waitedS) {
        s.afterMb = double(service.rssMb());
        if (s.afterMb >= 0 && s.afterMb < 50)
            break;
        QThread::sleep(1);
    }
    s.used = std::to_string(count) + " connections; RSS " + std::to_string(long(s.afterMb)) + " MB " + std::to_string(waitedS)
             + " s after the flood";
    return s;
}

// 1,000 sessions from as many addresses whose devices answer a byte every
// 10 s; the service's CPU over 40 s once all have their command.
Sample waitingCpu()
{
    const int block = g_block++;
    ServiceProcess service;
    Peers peers;
    for (int i = 0; i < 1000; ++i) {
        FakeAutoConfDevice shape;
        shape.mac = macOf(0x0B, i);
        peers.open(source(block, i), shape.buildRequest());
    }
    Sample s;
    s.total = 1000;
    for (int waited = 0; waited < 30000 && (s.served = peers.readable()) < 1000; waited += 100)
        QThread::msleep(100);
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-length: 200\r\n\r\n";
    const double before = service.cpuS();
    for (int tenth = 0; tenth < 4; ++tenth) {
        for (int fd : peers.fds)
            ::send(fd, answer.constData() + tenth, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        QThread::sleep(10);
    }
    s.cpuS = service.cpuS() - before;
    s.peakMb = service.peakRssMb();
    s.used = std::to_string(s.served) + " sessions waiting";
    return s;
}

// The environment file: one group for every device, its set-up sent, and
// the settings of the rows that want them.
void writeEnvironment(const QByteArray &global = {}, const QByteArray &group = {})
{
    QFile e(g_envPath);
    e.open(QIODevice::WriteOnly);
    e.write("[Global]\r\nTcpPort=" + QByteArray::number(g_port) + "\r\nNbGroup=1\r\n" + global + "[Group0]\r\nName=All\r\nType=4\r\n"
            + (group.isEmpty() ? "Setup=" + g_setupPath.toLatin1() + "\r\n" : group));
}

// 20 devices booting over 1 s whose records wait for the transaction file's
// lock, held 35 s by another program (this one); 4 s later 10 devices more,
// whose first commands are the figures.
Sample behindLock()
{
    const int block = g_block++;
    writeEnvironment("AutoReRead=1\r\n");
    ServiceProcess service;
    const auto start = std::chrono::steady_clock::now();
    auto held = std::make_unique<mTransaction::FileLock>(g_transPath);
    std::thread waiting([block] { runDevices(20, 1000, [block](int i) { return source(block, 3000 + i); }, 0x0D); });
    std::thread release([&held, start] {
        std::this_thread::sleep_until(start + std::chrono::seconds(35));
        held.reset();
    });
    std::this_thread::sleep_until(start + std::chrono::seconds(4));
    Sample s = runDevices(10, 0, [block](int i) { return source(block, 2000 + i); }, 0x0C);
    waiting.join();
    release.join();
    s.peakMb = service.peakRssMb();
    writeEnvironment();
    return s;
}

// 30 devices booting over 1 s whose set-ups are fetched and archived, while
// every fsync of the service takes 1 s; 3 s later 10 devices more, whose
// first commands are the figures.
Sample behindSyncs()
{
    const int block = g_block++;
    writeEnvironment("AutoReRead=1\r\nAnalyseFW=0\r\n", "Firmware=" + g_firmwarePath.toLatin1() + "\r\n");
    ServiceProcess service({{QStringLiteral("LD_PRELOAD"),
                             QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tests/vesk_slowsync.so"))},
                            {QStringLiteral("SLOWSYNC_DELAY_MS"), QStringLiteral("1000")}});
    const auto start = std::chrono::steady_clock::now();
    std::thread archiving([block] { runDevices(30, 1000, [block](int i) { return source(block, 3000 + i); }, 0x0D); });
    std::this_thread::sleep_until(start + std::chrono::seconds(3));
    Sample s = runDevices(10, 0, [block](int i) { return source(block, 2000 + i); }, 0x0C);
    archiving.join();
    s.peakMb = service.peakRssMb();
    writeEnvironment();
    return s;
}

struct Row {
    std::string name, text;
    std::function<Sample()> once;
    double p99Aim = 0, maxAim = 0, cpuAim = 0; // 0: not a figure of this row
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(const Row &row, const std::vector<Sample> &runs)
{
    auto med = [&](auto field) {
        std::vector<double> v;
        for (const Sample &s : runs)
            v.push_back(double(field(s)));
        return median(v);
    };
    const double served = med([](const Sample &s) { return s.served; });
    const int total = runs.front().total;
    const double p50 = med([](const Sample &s) { return s.p50; }), p99 = med([](const Sample &s) { return s.p99; }),
                 max = med([](const Sample &s) { return s.max; }), peak = med([](const Sample &s) { return s.peakMb; }),
                 cpu = med([](const Sample &s) { return s.cpuS; });
    std::string figures;
    bool over = peak < 0 || peak >= 150;
    char buf[256];
    if (row.cpuAim > 0) {
        std::snprintf(buf, sizeof buf, "service CPU over 40 s %.2f s (aim < %.1f s, ratio %.2f)", cpu, row.cpuAim, cpu / row.cpuAim);
        over = over || cpu < 0 || cpu >= row.cpuAim;
    } else {
        std::snprintf(buf, sizeof buf, "served %g/%d  first command p50 %.2f s p99 %.2f s max %.2f s", served, total, p50, p99, max);
        over = over || served < total;
        figures = buf;
        if (row.p99Aim > 0) {
            std::snprintf(buf, sizeof buf, "  (aim p99 < %.1f s, ratio %.2f)", row.p99Aim, p99 / row.p99Aim);
            over = over || p99 >= row.p99Aim;
        } else if (row.maxAim > 0) {
            std::snprintf(buf, sizeof buf, "  (aim max < %.1f s, ratio %.2f)", row.maxAim, max / row.maxAim);
            over = over || max >= row.maxAim;
        } else {
            buf[0] = 0;
        }
    }
    figures += buf;
    const double after = med([](const Sample &s) { return s.afterMb; });
    if (runs.front().afterMb >= 0) {
        std::snprintf(buf, sizeof buf, "  RSS after the flood %.0f MB (aim < 50 within 60 s, ratio %.2f)", after, after / 50);
        figures += buf;
        over = over || after >= 50;
    }
    std::printf("%s\n    median of %zu: %s  peak RSS %.0f MB (aim < 150, ratio %.2f)%s\n", row.text.c_str(), runs.size(),
                figures.c_str(), peak, peak / 150.0, overAim(over));
    for (size_t i = 0; i < runs.size(); ++i) {
        const Sample &s = runs[i];
        if (row.cpuAim > 0)
            std::printf("    run %zu: CPU %.2f s, peak %ld MB; %s\n", i + 1, s.cpuS, s.peakMb, s.used.c_str());
        else
            std::printf("    run %zu: served %d/%d p50 %.2f p99 %.2f max %.2f s, peak %ld MB%s%s\n", i + 1, s.served, s.total,
                        s.p50, s.p99, s.max, s.peakMb, s.used.empty() ? "" : "; ", s.used.c_str());
    }
    std::fflush(stdout);
}
// This process's CPU time, user and system, in seconds.
double processCpuS()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One named open and read of a set-up 7 folders deep (/, the temporary
// folder, this program's folder, and four more, the second of them
// group-writable) against a plain open and read of the same file: CPU per
// call, whole runs of each alternating; then the service's CPU per device
// with a set-up and a logo named by a group-writable environment file, and
// with none.
void namedOpenRow(const QString &top, int runs)
{
    // Searchable by every account, as the group's set-up folders are.
    ::chmod(QFile::encodeName(top).constData(), 0755);
    QString folder = top;
    for (const char *name : {"a", "b", "c", "d"}) {
        folder += QLatin1Char('/') + QLatin1String(name);
        QDir().mkdir(folder);
        ::chmod(QFile::encodeName(folder).constData(), name[0] == 'b' ? 02775 : 0755);
    }
    const QString setup = folder + QStringLiteral("/setup.txt");
    QByteArray text = "BEGIN_OV_SETUP V1.1\r\n";
    while (text.size() < 2000)
        text += "term_comment_string=" + QByteArray::number(text.size()) + "\r\n";
    text += "END_OV_SETUP\r\n";
    {
        QFile f(setup);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    ::chmod(QFile::encodeName(setup).constData(), 0644);
    const QByteArray plainPath = QFile::encodeName(setup);
    constexpr int calls = 20000;
    const auto plain = [&] {
        char buf[65536];
        qint64 total = 0;
        for (int i = 0; i < calls; ++i) {
            const int fd = ::open(plainPath.constData(), O_RDONLY | O_CLOEXEC);
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
                total += n;
            ::close(fd);
        }
        return total == qint64(calls) * text.size();
    };
    const auto named = [&] {
        qint64 total = 0;
        for (int i = 0; i < calls; ++i) {
            QByteArray bytes;
            if (vesk::sharedfile::readNamed(setup, vesk::sharedfile::Naming::Shared, 1 << 20, bytes))
                total += bytes.size();
        }
        return total == qint64(calls) * text.size();
    };
    // The calls a named open makes for this file, bare: the group's stamp;
    // each folder opened, looked at, its ACL asked and the one before it
    // closed; the file reached as a handle, looked at, its ACL asked through
    // /proc, opened through /proc (non-blocking) and looked at again, made
    // blocking again; then read.
    QStringList names = QFileInfo(setup).absoluteFilePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QByteArray fileName = QFile::encodeName(names.takeLast());
    std::vector<QByteArray> folderNames;
    for (const QString &n : names)
        folderNames.push_back(QFile::encodeName(n));
    const auto bare = [&] {
        char buf[65536];
        qint64 total = 0;
        struct stat st {};
        constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        for (int i = 0; i < calls; ++i) {
            ::stat("/etc/group", &st);
            int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            ::fstat(dir, &st);
            ::fgetxattr(dir, "system.posix_acl_access", nullptr, 0);
            for (const QByteArray &n : folderNames) {
                const int next = ::openat(dir, n.constData(), folderFlags);
                ::fstat(next, &st);
                ::close(dir);
                ::fgetxattr(next, "system.posix_acl_access", nullptr, 0);
                dir = next;
            }
            const int handle = ::openat(dir, fileName.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            ::fstat(handle, &st);
            char self[32];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
            ::getxattr(self, "system.posix_acl_access", nullptr, 0);
            const int fd = ::open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            ::fstat(fd, &st);
            ::fcntl(fd, F_SETFL, O_RDONLY | O_NOCTTY | O_CLOEXEC);
            ::close(handle);
            ::close(dir);
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
                total += n;
            ::close(fd);
        }
        return total == qint64(calls) * text.size();
    };
    std::vector<double> plainUs, namedUs, bareUs, ratios; // ratios: named over bare, run by run
    bool ok = true;
    for (int r = 0; r < std::max(3, runs); ++r) {
        double at = processCpuS();
        ok = plain() && ok;
        const double p = (processCpuS() - at) * 1e6 / calls;
        at = processCpuS();
        ok = named() && ok;
        const double n = (processCpuS() - at) * 1e6 / calls;
        at = processCpuS();
        ok = bare() && ok;
        const double b = (processCpuS() - at) * 1e6 / calls;
        plainUs.push_back(p);
        namedUs.push_back(n);
        bareUs.push_back(b);
        ratios.push_back(n / b);
    }
    const double ratio = median(ratios);
    constexpr double aim = 1.2;
    std::printf("named open and read of a %lld-byte set-up through 7 folders (one group-writable)\n"
                "    median of %zu: named %.1f us CPU, the same system calls made bare %.1f us CPU "
                "(aim named is bare x <= %.1f, ratio %.2f)%s%s\n"
                "    a plain open and read %.1f us CPU (named is plain x %.2f)\n",
                static_cast<long long>(text.size()), ratios.size(), median(namedUs), median(bareUs), aim, ratio,
                ok ? "" : "  (A READ FAILED)", overAim(!ok || ratio > aim), median(plainUs),
                median(namedUs) / median(plainUs));
    std::fflush(stdout);

    // The service, its environment file group-writable, for 200 devices
    // over 2 s, with a set-up and a logo named, and with neither.
    const QString logo = folder + QStringLiteral("/logo.bmp");
    {
        QFile f(logo);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("BM") + QByteArray(4000, 'l'));
    }
    ::chmod(QFile::encodeName(logo).constData(), 0644);
    const auto perDevice = [&](const QByteArray &group) {
        writeEnvironment("AutoReRead=0\r\n", group);
        ::chmod(QFile::encodeName(g_envPath).constData(), 0664);
        const int block = g_block++;
        ServiceProcess service;
        const double before = service.cpuS();
        const Sample s = runDevices(200, 2000, [block](int i) { return source(block, i); }, 0x0E);
        // The last sessions end after their devices' last answers.
        QThread::msleep(500);
        const double ms = (service.cpuS() - before) * 1000.0 / 200;
        return std::make_pair(ms, s.served);
    };
    std::vector<double> withFiles, without;
    int servedWith = 0;
    for (int r = 0; r < std::max(1, runs); ++r) {
        const auto a = perDevice("Setup=" + QFile::encodeName(setup) + "\r\nLOGO=" + QFile::encodeName(logo) + "\r\n");
        // No file named: the group has no set-up or logo to send.
        const auto b = perDevice("Comment=none named\r\n");
        withFiles.push_back(a.first);
        without.push_back(b.first);
        servedWith = a.second;
    }
    writeEnvironment();
    std::printf("    service CPU per device, 200 devices over 2 s: set-up and logo named by a group-writable environment "
                "file %.2f ms (%d/200 sent their commands), none named %.2f ms (nothing to send)\n",
                median(withFiles), servedWith, median(without));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const std::string filter = argc > 2 ? argv[2] : "";
    ServiceHost::RaiseFileLimit();
    QTemporaryDir dir;
    // The service programs started below read the same settings, and keep
    // their lock in the same folder.
    qputenv("VESK_SETTINGS", QFile::encodeName(dir.filePath(QStringLiteral("Vesk.conf"))));
    qputenv("VESK_DATA_DIR", QFile::encodeName(dir.path()));
    g_envPath = dir.filePath(QStringLiteral("AutoConfEnv.ini"));
    g_setupPath = dir.filePath(QStringLiteral("setup.txt"));
    g_transPath = dir.filePath(QStringLiteral("trans.txt"));
    g_firmwarePath = dir.filePath(QStringLiteral("QJ42.bin"));
    QFile s(g_setupPath);
    s.open(QIODevice::WriteOnly);
    s.write("BEGIN_OV_SETUP V1.1\r\nethernet_netmask=255.0.0.0\r\nEND_OV_SETUP\r\n");
    s.close();
    QFile fw(g_firmwarePath);
    fw.open(QIODevice::WriteOnly);
    fw.write(QByteArray("ORVA QJ42\0", 10) + QByteArray(290, 'f'));
    fw.close();
    g_port = vesk::test::freeLoopbackPort();
    writeEnvironment();
    vesk::settings::writeText(QStringLiteral("AutoConfFile"), g_envPath);
    vesk::settings::writeText(QStringLiteral("AutoConfLogFile"), dir.filePath(QStringLiteral("log.txt")));
    vesk::settings::writeText(QStringLiteral("HostIP"), QStringLiteral("127.0.0.1"));
    vesk::settings::writeText(QStringLiteral("DBTransactionFile"), g_transPath);
    vesk::settings::writeText(QStringLiteral("ArchiveSetupFolder"), dir.path());
    g_logPath = dir.filePath(QStringLiteral("log.txt"));

    const Tables t = serviceTables();
    std::printf("descriptor limit %ld: the service runs up to %ld sessions, queues %ld requests, holds %ld waiting "
                "connections; this program floods with up to %ld\n",
                descriptorLimit(), t.sessions, t.queued, t.waiting, floodDescriptors());
    auto each = [](int addresses) { return int(std::min<long>(PerAddressCap, floodDescriptors() / addresses)); };
    std::vector<Row> rows;
    for (int a : {1, 4, 16, 64})
        rows.push_back({"unanswered" + std::to_string(a),
                        "20 devices over 1 s, whole requests never answered from " + std::to_string(a) + " address(es), "
                            + std::to_string(each(a)) + " each",
                        [a, each] { return unanswered(a, each(a)); }, 0, 2.0});
    rows.push_back({"sessions1000", "20 devices over 1 s, 1000 addresses each holding one never-answered session",
                    [] { return unanswered(1000, 1); }, 0, 2.0});
    rows.push_back({"partial", "20 devices over 1 s, partial requests from 40 addresses filling the waiting table",
                    [] { return partialFill(); }, 0, 2.0});
    rows.push_back({"boot1000", "1000 devices booting over 10 s, one address each", [] { return boot(1000, 10000, false); }, 1.0});
    rows.push_back({"nat300", "300 devices over 1 s behind one address", [] { return boot(300, 1000, true); }, 2.0});
    rows.push_back({"trickle", "5 devices sending 10-byte pieces over 3 s beside 16800 partial requests of 1000 bytes",
                    [] { return trickle(1000); }});
    // The waiting table keeps a flood of 1,000-byte pieces under the budget
    // at this limit: pieces large enough to pass it.
    const int over = int(std::max<long>(1000, 17 * 1024 * 1024 / std::min<long>(t.waiting, 40L * each(40)) + 1));
    rows.push_back({"trickle-budget",
                    "5 devices sending 10-byte pieces over 3 s beside partial requests of " + std::to_string(over)
                        + " bytes passing the budget",
                    [over] { return trickle(over); }});
    rows.push_back({"flood64k", "20 devices booting over 3 s beside 10000 partial requests of 64000 bytes from 40 addresses",
                    [] { return flood64k(); }});
    rows.push_back({"cpu", "1000 sessions waiting for devices that answer a byte every 10 s", [] { return waitingCpu(); }, 0, 0,
                    1.0});
    rows.push_back({"lock", "10 devices while 20 records wait for a lock held 35 s", [] { return behindLock(); }, 0, 0.5});
    rows.push_back({"syncs", "10 devices while 30 archive syncs take 1 s each", [] { return behindSyncs(); }, 0, 0.5});
    if (filter.empty() || std::string("namedopen").find(filter) != std::string::npos)
        namedOpenRow(dir.path(), runs);
    for (const Row &row : rows) {
        if (!filter.empty() && row.name.find(filter) == std::string::npos)
            continue;
        std::vector<Sample> samples;
        for (int i = 0; i < runs; ++i)
            samples.push_back(row.once());
        report(row, samples);
    }
    return 0;
}
