// Times the inventory at the size of a large site: 19,000 devices in 200
// folders. Prints the load and save of the text database and the editing
// operations that run after every change in the console. The load (a start:
// the inventory built and the file read, in a new process), the reload (the
// same file read again into the inventory that holds it: File, Load
// database), the switch (another site's file, every text different, read
// into the inventory that holds the first: a database chosen in the
// preferences) and the save run by turns with a minimal reader and writer
// of the same files (the floor; its load, reload and switch build the same
// lookups, with plain strings, into one buffer kept across loads; its save
// syncs what the inventory's save syncs), each timed run in a process of
// its own, so that neither reads into memory the other has just freed; each
// line prints the medians of wall time and of the process's CPU time, the
// ratio of each pair, and marks a CPU time ratio over its aim (on a loaded
// machine the wall time of either side swings with the machine's load).
// A site whose MACs were built to collide in a table hashed by a fixed
// multiplier is loaded and saved twice beside the same site with MACs in
// sequence.
#include "AutoConfDevices.h"
#include "ConsoleBench.h"
#include "Inventory.h"
#include "InventorySite.h"
#include "MinimalDatabase.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace {
constexpr int kRuns = 11;

using vesk::test::kSiteDevices;
using vesk::test::kSiteFolders;
QString mac(int i) { return vesk::test::SiteMac(i); }
QString ip(int i) { return vesk::test::SiteAddress(i); }

struct Timing {
    double median, best;
    double cpuMedian = 0; // the process's CPU time
};

const auto cpuMs = vesk::bench::ProcessCpuMs;

// kRuns timings of f, in milliseconds; setup runs untimed before each.
Timing timeIt(const std::function<void()> &setup, const std::function<void()> &f)
{
    std::vector<double> ms;
    for (int r = 0; r < kRuns; ++r) {
        if (setup)
            setup();
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

// One timed run in a fresh process: this program started with --run and
// what to time, the site's file and the other file (the one saved, or the
// site switched to); its wall time in ms (and its CPU time in cpu), or a
// negative number when it failed.
double runProcess(const char *what, const QString &path, const QString &out, double &cpu)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--run"), QString::fromLatin1(what), path, out});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    const QList<QByteArray> times = p.readAllStandardOutput().trimmed().split(' ');
    bool ok = times.size() == 2, okCpu = false;
    const double ms = ok ? times[0].toDouble(&ok) : -1;
    cpu = ok ? times[1].toDouble(&okCpu) : -1;
    return ok && okCpu ? ms : -1;
}

// kRuns runs of the project's work and of its floor, by turns, so that
// both see the same moments of the machine. The floor reads floorPath, or
// path when it is empty.
std::pair<Timing, Timing> timeBeside(const char *what, const char *floorWhat, const QString &path, const QString &out,
                                     const QString &floorOut, const QString &floorPath = {})
{
    std::vector<double> ms[2], cpu[2];
    for (int r = 0; r < kRuns; ++r) {
        for (int which = 0; which < 2; ++which) {
            double c = 0;
            const double t = which == 0 ? runProcess(what, path, out, c)
                                        : runProcess(floorWhat, floorPath.isEmpty() ? path : floorPath, floorOut, c);
            if (t < 0) {
                std::fprintf(stderr, "the run of %s failed\n", which == 0 ? what : floorWhat);
                std::exit(1);
            }
            ms[which].push_back(t);
            cpu[which].push_back(c);
        }
    }
    Timing out2[2];
    for (int which = 0; which < 2; ++which) {
        std::sort(ms[which].begin(), ms[which].end());
        std::sort(cpu[which].begin(), cpu[which].end());
        out2[which] = {ms[which][ms[which].size() / 2], ms[which].front(), cpu[which][cpu[which].size() / 2]};
    }
    return {out2[0], out2[1]};
}

// A run started by timeBeside: reads path (and writes out for a save, reads
// it after path for a switch) the way what names, and prints the time of the
// timed step in ms. Under
// valgrind --tool=callgrind --collect-atstart=no, only that step is counted
// (bench_inventory --make-site PATH [OTHER] writes the files).
int runOnce(const char *what, const QString &path, const QString &out)
{
    const std::string file = QFile::encodeName(path).toStdString();
    // Built here, so that their destruction is not timed.
    std::optional<Inventory> inv;
    std::optional<vesk::bench::MinimalInventory> floor;
    vesk::bench::MinimalDatabase floorDb;
    QElapsedTimer t;
    double cpuStart = 0;
    const auto start = [&t, &cpuStart] {
        t.start();
        cpuStart = cpuMs();
        CALLGRIND_TOGGLE_COLLECT;
    };
    const auto mode = [what](const char *name) { return std::strcmp(what, name) == 0; };
    if (mode("load")) {
        start();
        inv.emplace();
        inv->LoadDatabase(path);
    } else if (mode("reload")) {
        inv.emplace();
        inv->LoadDatabase(path);
        start();
        inv->LoadDatabase(path);
    } else if (mode("switch")) {
        inv.emplace();
        inv->LoadDatabase(path);
        start();
        inv->LoadDatabase(out);
        // For a sampling profiler: VESK_PROFILE_REPEAT=N switches back and forth N times more.
        for (int i = qEnvironmentVariableIntValue("VESK_PROFILE_REPEAT"); i > 0; --i) {
            inv->LoadDatabase(path);
            inv->LoadDatabase(out);
        }
    } else if (mode("save")) {
        inv.emplace();
        inv->LoadDatabase(path);
        inv->MarkDuplicateIPs(); // as the console has done before any save
        start();
        if (!inv->SaveDatabase(out))
            return 1;
    } else if (mode("cycle")) {
        // Load, save, load, save, as an administrator who edits a site twice.
        start();
        inv.emplace();
        for (int i = 0; i < 2; ++i) {
            inv->LoadDatabase(i ? out : path);
            inv->MarkDuplicateIPs();
            if (!inv->SaveDatabase(out))
                return 1;
        }
    } else if (mode("floor-load")) {
        start();
        floor.emplace();
        if (!floor->load(file))
            return 1;
    } else if (mode("floor-reload")) {
        floor.emplace();
        if (!floor->load(file))
            return 1;
        start();
        if (!floor->load(file))
            return 1;
    } else if (mode("floor-switch")) {
        floor.emplace();
        if (!floor->load(file))
            return 1;
        start();
        if (!floor->load(QFile::encodeName(out).toStdString()))
            return 1;
    } else if (mode("floor-save")) {
        if (!floorDb.read(file))
            return 1;
        start();
        if (!floorDb.write(QFile::encodeName(out).toStdString()))
            return 1;
    } else {
        return 1;
    }
    const qint64 ns = t.nsecsElapsed();
    const double cpu = cpuMs() - cpuStart;
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("%.3f %.3f\n", double(ns) / 1e6, cpu);
    return 0;
}

void makeSite(const QString &path, int site = 0, vesk::test::SiteMacs macs = vesk::test::SiteMacs::InSequence)
{
    if (!vesk::test::MakeInventorySite(path, site, macs)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

void reportBeside(const char *what, std::pair<Timing, Timing> t, double aimRatio)
{
    const double ratio = t.first.median / t.second.median;
    const double cpuRatio = t.first.cpuMedian / t.second.cpuMedian;
    std::printf("%-44s median %9.3f ms, best %9.3f ms; floor median %7.3f ms, ratio %.2f; CPU %9.3f ms, floor %9.3f "
                "ms, ratio %.2f   (aim < %gx)%s\n",
                what, t.first.median, t.first.best, t.second.median, ratio, t.first.cpuMedian, t.second.cpuMedian,
                cpuRatio, aimRatio, cpuRatio < aimRatio ? "" : "   OVER AIM");
}

void report(const char *what, Timing t, double aim)
{
    std::printf("%-44s median %9.3f ms, best %9.3f ms   (aim < %g ms)%s\n", what, t.median, t.best, aim,
                t.median < aim ? "" : "   OVER AIM");
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ScriptedPrompt prompt; // no boxes on the terminal
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runOnce(argv[2], QFile::decodeName(argv[3]), QFile::decodeName(argv[4]));
    // The site's file alone, for a profiler's runs of --run.
    // With a second path, the other site too (for --run switch PATH OTHER).
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make-site") == 0) {
        makeSite(QFile::decodeName(argv[2]));
        if (argc == 4)
            makeSite(QFile::decodeName(argv[3]), 1);
        return 0;
    }
    // Every run, ours and the floor's, on the one CPU this starts on (a run
    // inherits it): the CPUs of a shared virtual machine are not equally
    // fast (here some ran the same switch in 6 ms, others in 9.5 ms), and a
    // run on a fast CPU beside one on a slow CPU is no ratio.
    if (const int cpu = sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            std::printf("every run on CPU %d\n", cpu);
    }
    QTemporaryDir dir;
    vesk::bench::UseScratchFolder(dir); // the environment file's save records its name in the settings
    Settings.ArchiveSetupFolder = dir.filePath(QStringLiteral("archive"));
    const QString path = dir.filePath(QStringLiteral("bench.ovd"));
    const QString otherSite = dir.filePath(QStringLiteral("other.ovd"));
    const QString collidingSite = dir.filePath(QStringLiteral("colliding.ovd"));

    makeSite(path);
    makeSite(otherSite, 1);
    makeSite(collidingSite, 0, vesk::test::SiteMacs::Colliding);

    Inventory inv;
    inv.LoadDatabase(path);
    std::printf("inventory: %d nodes, %d devices, %d folders, NextNodeId %d; N0 holds %d devices\n\n",
                inv.nodeCount(), kSiteDevices, kSiteFolders, inv.NextNodeId(), int(inv.childKeys(QStringLiteral("N0")).size()));

    const QString out = dir.filePath(QStringLiteral("saved.ovd"));
    const QString floorOut = dir.filePath(QStringLiteral("floor.ovd"));
    reportBeside("load text database (new process)", timeBeside("load", "floor-load", path, out, floorOut), 2.5);
    reportBeside("reload text database (same file again)", timeBeside("reload", "floor-reload", path, out, floorOut),
                 2);
    reportBeside("switch to another site's text database",
                 timeBeside("switch", "floor-switch", path, otherSite, otherSite), 2);
    reportBeside("save text database", timeBeside("save", "floor-save", path, out, floorOut), 3);
    // The floor here is the project's own cycle over the site with MACs in sequence.
    reportBeside("load, save x2: MACs built to collide",
                 timeBeside("cycle", "cycle", collidingSite, dir.filePath(QStringLiteral("colliding-out.ovd")),
                            dir.filePath(QStringLiteral("sequence-out.ovd")), path),
                 1.5);
    // Both wrote the same file, or the floor does not do the same work.
    QFile a(out), b(floorOut);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
        std::printf("   the floor's file differs from the saved one\n");
    // The environment file at its largest: 10 groups of 500 values (about 340 KB).
    const std::vector<mAutoConf::AutoConfGroup> environment = vesk::test::environmentTable(10, mAutoConf::MaxItems);
    const QString environmentFile = dir.filePath(QStringLiteral("AutoConfEnv.ini"));
    report("save environment file, 10 groups of 500", timeIt(nullptr, [&] {
               if (!mAutoConf::WriteAutoConfFile(environmentFile, {}, environment))
                   std::exit(1);
           }),
           100);
    inv.MarkDuplicateIPs();
    report("full conflict marking (MarkDuplicateIPs)", timeIt(nullptr, [&] { inv.MarkDuplicateIPs(); }), 100);

    const QString folder = QStringLiteral("N1");
    QString added;
    report("add one device (AddDevice)", timeIt(nullptr, [&] {
               added = inv.AddDevice(folder, QStringLiteral("New"), ip(5), QStringLiteral("02:5E:71:00:AA:BB"), {}, {});
           }),
           1);
    int n = 0;
    report("change one address (ModifyDeviceIP)", timeIt(nullptr, [&] {
               inv.ModifyDeviceIP(QStringLiteral("L300"), ip(1000 + (n++ % 2)));
           }),
           1);
    report("change one device (ModifyDevice)", timeIt(nullptr, [&] {
               inv.ModifyDevice(QStringLiteral("L301"), QStringLiteral("T"), ip(2000 + (n++ % 2)), mac(301), {}, {},
                                false);
           }),
           1);
    report("find a device by MAC (FindDeviceByMAC)", timeIt(nullptr, [&] { inv.FindDeviceByMAC(mac(18000)); }), 1);
    report("delete a folder of 100 devices (DeleteNode)",
           timeIt([&] { inv.LoadDatabase(path); }, [&] { inv.DeleteNode(QStringLiteral("N0")); }), 1);
    return 0;
}
