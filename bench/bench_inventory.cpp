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
// line prints the ratio of the two medians and marks a ratio over its aim.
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
};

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
// site switched to); its time in ms, or a negative number when it failed.
double runProcess(const char *what, const QString &path, const QString &out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--run"), QString::fromLatin1(what), path, out});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double ms = p.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? ms : -1;
}

// kRuns runs of the project's work and of its floor, by turns, so that
// both see the same moments of the machine.
std::pair<Timing, Timing> timeBeside(const char *what, const char *floorWhat, const QString &path, const QString &out,
                                     const QString &floorOut)
{
    std::vector<double> ms[2];
    for (int r = 0; r < kRuns; ++r) {
        for (int which = 0; which < 2; ++which) {
            const double t = which == 0 ? runProcess(what, path, out) : runProcess(floorWhat, path, floorOut);
            if (t < 0) {
                std::fprintf(stderr, "the run of %s failed\n", which == 0 ? what : floorWhat);
                std::exit(1);
            }
            ms[which].push_back(t);
        }
    }
    for (auto &v : ms)
        std::sort(v.begin(), v.end());
    return {{ms[0][ms[0].size() / 2], ms[0].front()}, {ms[1][ms[1].size() / 2], ms[1].front()}};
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
    const auto start = [&t] {
        t.start();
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
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("%.3f\n", double(ns) / 1e6);
    return 0;
}

void makeSite(const QString &path, int site = 0)
{
    if (!vesk::test::MakeInventorySite(path, site)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

void reportBeside(const char *what, std::pair<Timing, Timing> t, double aimRatio)
{
    const double ratio = t.first.median / t.second.median;
    std::printf("%-44s median %9.3f ms, best %9.3f ms; floor median %7.3f ms, ratio %.2f   (aim < %gx)%s\n", what,
                t.first.median, t.first.best, t.second.median, ratio, aimRatio, ratio < aimRatio ? "" : "   OVER AIM");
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
    Settings.ArchiveSetupFolder = dir.filePath(QStringLiteral("archive"));
    const QString path = dir.filePath(QStringLiteral("bench.ovd"));
    const QString otherSite = dir.filePath(QStringLiteral("other.ovd"));

    makeSite(path);
    makeSite(otherSite, 1);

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
    // Both wrote the same file, or the floor does not do the same work.
    QFile a(out), b(floorOut);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
        std::printf("   the floor's file differs from the saved one\n");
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
