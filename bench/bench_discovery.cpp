// Discovery scan speed, in network namespaces of its own (run as root):
//   bench_discovery classc   a class C, 20 addresses answering through snmpd,
//                            the rest silent; our scan by turns with
//                            `fping -g -i 1` (the same attempts and time-out,
//                            sending as fast as it can: the floor), the
//                            medians and their ratio
//   bench_discovery classb   a class B (64,771 addresses) routed into silence,
//                            a handful answering: wall time and packets/s
// Options: --only-snmp (no ping and query fallback), --window N, --rate N,
// --runs N (turns of the class C, default 5).
#include "DiscoveryScan.h"
#include "NetNamespace.h"
#include "Pump.h"
#include "SysDescrPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace discovery;

namespace {

struct Result {
    qint64 ms = 0;
    double cpuMs = 0; // this process only: the agents answer from processes of their own
    quint64 requests = 0;
    int found = 0;
};

double processCpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

Result scan(const DiscoveryAddressSet &set, const ScanOptions &o)
{
    DiscoveryScan s;
    s.setOnlyMaker([] { return true; });
    // The wait sleeps in the event loop, so the CPU time is the scan's own.
    QEventLoop loop;
    QObject::connect(&s, &DiscoveryScan::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QElapsedTimer t;
    t.start();
    const double cpuStart = processCpuMs();
    if (!s.start(set, o)) {
        std::fprintf(stderr, "scan did not start: %s\n", qPrintable(s.errorString()));
        return {};
    }
    loop.exec();
    return {t.elapsed(), processCpuMs() - cpuStart, s.requestsSent(), int(s.found().size())};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    vesk::test::enterPrivateNetns(argc, argv);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (!vesk::test::inPrivateNetns()) {
        std::fprintf(stderr, "needs root and network namespaces\n");
        return 2;
    }
    const bool classB = args.contains("classb");
    ScanOptions o; // the dialog's defaults: both requests, 3 attempts, 1 s
    if (args.contains("--only-snmp"))
        o.requestType = RequestType::OnlySnmp;
    if (int i = int(args.indexOf("--window")); i >= 0 && i + 1 < args.size())
        o.window = args[i + 1].toInt();
    if (int i = int(args.indexOf("--rate")); i >= 0 && i + 1 < args.size())
        o.sendRate = args[i + 1].toInt();
    int runs = 5;
    if (int i = int(args.indexOf("--runs")); i >= 0 && i + 1 < args.size())
        runs = std::max(1, args[i + 1].toInt());

    vesk::test::PeerNamespace peer;
    if (!peer.startVeth({"10.77.0.1/24"}, {}, "10.77.0.2/24")) {
        std::fprintf(stderr, "no peer namespace\n");
        return 2;
    }
    const QString net = classB ? "10.81" : "10.80.0";
    vesk::test::must({"ip", "route", "add", classB ? "10.81.0.0/16" : "10.80.0.0/24", "via", "10.77.0.2"});
    std::vector<std::unique_ptr<vesk::test::NamespaceAgent>> agents;
    const int answering = classB ? 5 : 20;
    for (int n = 1; n <= answering; ++n) {
        const QString addr = classB ? QStringLiteral("10.81.%1.%2").arg(n * 40).arg(n * 7) : QStringLiteral("10.80.0.%1").arg(n * 12);
        peer.must({"ip", "addr", "add", addr + "/32", "dev", "vx1"});
        agents.push_back(std::make_unique<vesk::test::NamespaceAgent>());
        if (!agents.back()->start(peer.pid(), addr + ":161",
                                  QStringLiteral("ORVA:02:5E:71:0B:00:%1 FW:QJ1").arg(n, 2, 16, QLatin1Char('0')).toLatin1())) {
            std::fprintf(stderr, "snmpd did not start\n");
            return 2;
        }
    }
    o.localAddress = QHostAddress(QStringLiteral("10.77.0.1"));
    DiscoveryAddressSet set;
    if (classB)
        set.setRange(true, 10, 81, 0, 0, 254);
    else
        set.setRange(false, 10, 80, 0, 1, 254);
    const qint64 addresses = set.remaining();
    const QString fping = classB ? QString() : QStandardPaths::findExecutable("fping", {"/usr/bin", "/usr/sbin"});
    // fping's own default waits 10 ms between packets; -i 1 sends as fast
    // as it allows, which makes it the floor of a scan with these attempts.
    const QStringList fpingArgs{"-q", "-B", "1", "-i", "1", "-r", QString::number(o.attempts - 1), "-t",
                                QString::number(o.timeoutMs), "-g", "10.80.0.1", "10.80.0.254"};
    std::vector<double> ours, floor;
    Result r;
    for (int run = 0; run < (classB ? 1 : runs); ++run) {
        r = scan(set, o);
        ours.push_back(double(r.ms));
        if (fping.isEmpty())
            continue;
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(fping, fpingArgs);
        p.waitForFinished(600000);
        floor.push_back(double(t.elapsed()));
    }
    std::printf("addresses %lld, found %d, requests %llu\n", static_cast<long long>(addresses), r.found,
                static_cast<unsigned long long>(r.requests));
    std::printf("our scan: %.2f s (%s, window %d, %d fallbacks, rate %d/s), %.0f SNMP packets/s\n", r.ms / 1000.0,
                o.requestType == RequestType::OnlySnmp ? "only SNMP" : "SNMP, then ping and query", o.window,
                o.maxFallbacks, o.sendRate, r.ms ? r.requests * 1000.0 / r.ms : 0.0);
    std::printf("our scan's CPU time: %.0f ms (%.1f%% of its wall time)\n", r.cpuMs, r.ms ? 100.0 * r.cpuMs / r.ms : 0.0);
    if (!classB) {
        if (fping.isEmpty()) {
            std::printf("fping: not installed\n");
            return 0;
        }
        const double ms = median(ours), fms = median(floor);
        std::printf("class C scan (%d runs by turns): median %.2f s; floor fping -g -i 1 -r %d -t %d -B 1 median %.2f s, "
                    "ratio %.2f\n",
                    runs, ms / 1000.0, o.attempts - 1, o.timeoutMs, fms / 1000.0, fms > 0 ? ms / fms : 0.0);
    }
    return 0;
}
