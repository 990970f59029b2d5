// The console's import of a large transaction file, each side in a process
// of its own, by turns:
// - without SNMP: the import's CPU time and peak memory per record beside a
//   floor, the least any import of these rows needs: a minimal reader (five
//   strings a record, a line at a time), the same rows (texts and a tick)
//   in a plain QTreeWidget sorted on the name with its columns fitted, and
//   the same devices added to an empty inventory (Inventory::AddDevice);
// - the longest gap between two firings of a 5 ms timer beside the window
//   (the console's pump installed), without SNMP and with it;
// - with SNMP, an agent on the loopback (a process of its own) answering
//   each device: the import's CPU time per device at 100 and 400 devices.
// - what a user waits for, each row with the longest gap beside the window
//   and the CPU time: Unselect All and Select All on the whole list of the
//   file; Accept over a real main window (shown, offscreen) of 5,000,
//   10,000 and 20,000 new devices into an empty inventory (the sizes by
//   turns, the median of each), whose CPU must grow linearly (20,000 at
//   most 4.5 times 5,000); the same with 5,000 and
//   20,000 new devices that all report one name ("terminal"), whose places
//   in the tree must cost no more; a click on a column's header (the MAC's:
//   every row moves), then Unselect All and Select All, on a quarter of the
//   file and on the whole of it, each at most 4.5 times the quarter's CPU;
//   5,000 and 20,000 devices moved one by one from a folder into another
//   (in an order of their own, as a user's moves take them) under a main
//   window showing both, whose CPU must grow linearly (20,000 at most 4.5
//   times 5,000), with distinct names and with one name for all;
//   Accept stopped at its first round past 1,000 devices, from the stop to the
//   window's close (the row under way, the summary, and the records of the
//   rows done removed from the whole file); the whole file imported
//   over a main window showing a site's inventory (19,000 devices); and
//   Accept into an inventory with room for 5 devices of 200 new devices
//   whose SNMP agents stay silent (only those that fit are asked).
// A gap is measured up to the timer's first firing after what is measured
// has returned, so that its last stretch counts.
// The import is the menu's: the file's header checked, the window filled
// and Accept pressed, the devices taken into an empty inventory and the
// imported records removed from the file. The inventory's table holds
// 20,000 devices: beyond them both sides are refused the same devices.
// The aim of every gap is 250 ms; a row over an aim says OVER AIM.
//   bench_import [MEGABYTES [RUNS]]   (default 20 MB, 3 runs; offscreen)
#include "CheckListButtons.h"
#include "InventorySite.h"
#include "Inventory.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmImportAutoConf.h"
#include "frmMain.h"
#include "mTransaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Peak resident memory of this process, in KB.
long peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// CPU time of this process so far, user and system, in seconds.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A timer beside the window: the longest time between two of its firings,
// with the console's pump installed.
class BesideTimer {
public:
    BesideTimer()
    {
        vesk::setPump([] { QCoreApplication::processEvents(); });
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            longest = std::max(longest, m_since.restart());
            ++fired;
        });
        m_since.start();
        m_timer.start();
    }
    ~BesideTimer() { vesk::setPump({}); }
    // The longest gap so far, the stretch up to now included: what was
    // measured has returned, and the timer fires once more first.
    qint64 longestNow()
    {
        for (const long f = fired; fired == f;)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return longest;
    }
    qint64 longest = 0;
    long fired = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_since;
};

// A file of records of distinct MACs until it holds at least bytes, or of
// count records at address; every device named name when one is given (as
// new terminals report the maker's default name).
qint64 writeFile(const QString &path, qint64 bytes, qint64 count = -1, const QByteArray &address = {},
                 const QByteArray &name = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray out = "Vesk Transaction Header V1.0\r\n";
    qint64 n = 0;
    while (count < 0 ? out.size() < bytes : n < count) {
        const QByteArray mac = QStringLiteral("02:5E:71:%1:%2:%3")
                                   .arg((n >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                                   .arg((n >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                   .arg(n & 0xff, 2, 16, QLatin1Char('0'))
                                   .toUpper()
                                   .toLatin1();
        const QByteArray ip = !address.isEmpty() ? address
                                                 : "10." + QByteArray::number((n >> 16) & 0xff) + '.'
                                                       + QByteArray::number((n >> 8) & 0xff) + '.' + QByteArray::number(n & 0xff);
        out += mac + ',' + ip + ",0," + (name.isEmpty() ? "terminal-" + QByteArray::number(n) : name)
               + ",0/QJ4-1.2.3,hall\r\n";
        ++n;
    }
    f.write(out);
    return n;
}

// Prints: peak KB, rows, whether the file is left, CPU seconds, longest gap ms.
int importChild(const QString &path, const QString &dir, quint16 agentPort)
{
    ScriptedPrompt prompt;
    Settings.DBUseAlwaysIP = 0;
    Inventory &inv = Inventory::instance();
    inv.LoadDatabase(dir + QStringLiteral("/none.ovd"), true);
    if (!mTransaction::HasHeader(path)) {
        std::printf("no header seen\n");
        return 1;
    }
    if (agentPort)
        frmImportAutoConf::SnmpPort = agentPort;
    long imported = 0;
    double cpu = 0;
    qint64 gap = 0;
    {
        frmImportAutoConf w(inv);
        const double start = cpuSeconds();
        BesideTimer beside;
        w.InitBox(path, true);
        w.chkSNMP->setChecked(agentPort != 0);
        w.Accept();
        cpu = cpuSeconds() - start;
        gap = beside.longestNow();
        imported = w.lstDiscover->topLevelItemCount();
    }
    std::printf("%ld %ld %d %.3f %lld\n", peakKb(), imported, QFile::exists(path) ? 1 : 0, cpu, gap);
    return 0;
}

// Prints the same figures for the floor.
int floorChild(const QString &path, const QString &dir)
{
    ScriptedPrompt prompt;
    Inventory &inv = Inventory::instance();
    inv.LoadDatabase(dir + QStringLiteral("/floor.ovd"), true);
    const double start = cpuSeconds();
    struct Rec {
        std::string mac, ip, name, version, comment;
    };
    std::vector<Rec> rows;
    std::ifstream in(path.toStdString());
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Rec r;
        std::string *fields[] = {&r.mac, &r.ip, nullptr, &r.name, &r.version};
        size_t at = 0;
        for (std::string *f : fields) {
            const size_t comma = line.find(',', at);
            if (f)
                *f = line.substr(at, comma - at);
            at = comma == std::string::npos ? line.size() : comma + 1;
        }
        r.comment = line.substr(at);
        rows.push_back(std::move(r));
    }
    const auto text = [](const std::string &s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); };
    const long listed = long(rows.size());
    {
        QTreeWidget list;
        list.setColumnCount(5);
        QList<QTreeWidgetItem *> items;
        items.reserve(qsizetype(rows.size()));
        for (const Rec &r : rows) {
            auto *item = new QTreeWidgetItem;
            item->setText(0, text(r.name));
            item->setText(1, text(r.ip));
            item->setText(2, text(r.mac));
            item->setText(3, text(r.version));
            item->setText(4, text(r.comment));
            item->setCheckState(0, Qt::Checked);
            items << item;
        }
        list.addTopLevelItems(items);
        list.sortItems(0, Qt::AscendingOrder);
        for (int c = 0; c < 5; ++c)
            list.resizeColumnToContents(c);
        std::vector<Rec>().swap(rows);
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = list.topLevelItem(i);
            inv.AddDevice(Inventory::RootKey, item->text(0), item->text(1), item->text(2), item->text(3), item->text(4));
        }
    }
    const double cpu = cpuSeconds() - start;
    std::printf("%ld %ld 1 %.3f 0\n", peakKb(), listed, cpu);
    return 0;
}

// An agent that answers every sysDescr request with a device of the maker,
// each answer naming another device; prints its port, then serves until
// its input ends.
int agentChild()
{
    QUdpSocket agent;
    if (!agent.bind(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%u\n", unsigned(agent.localPort()));
    std::fflush(stdout);
    long n = 0;
    QObject::connect(&agent, &QUdpSocket::readyRead, [&] {
        while (agent.hasPendingDatagrams()) {
            const QNetworkDatagram request = agent.receiveDatagram();
            ++n;
            const QByteArray descr = "ORVA:02:5E:71:0B:00:01 FW:0/QJ5-2.0 NAME:answered-terminal-" + QByteArray::number(n)
                                     + " COMMENT:from the agent";
            QByteArray d = QByteArray::fromHex("302902010004067075626c6963a21c02010602010002010030113011");
            d += QByteArray::fromHex("06082b06010201010100");
            d += '\x04';
            d += char(descr.size());
            agent.writeDatagram(d + descr, request.senderAddress(), quint16(request.senderPort()));
        }
    });
    QSocketNotifier stdinEnd(0, QSocketNotifier::Read);
    QObject::connect(&stdinEnd, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

// What a user waits for, in a child of its own; prints its figures on one
// line:
// - ticks: the list filled, then Unselect All and Select All: rows, then CPU
//   seconds and longest gap in ms of each;
// - main: the list filled over a main window (an empty inventory, or the
//   site's when site), then Accept: rows, devices added, Accept's CPU, the
//   longest gap over the fill and Accept, and the wall time of Accept in ms;
// - full: an inventory with room for room devices, then Accept with SNMP at
//   agentPort: the same figures.
int waitChild(const QString &mode, const QString &path, const QString &dir, int arg, quint16 agentPort)
{
    ScriptedPrompt prompt;
    Settings.DBUseAlwaysIP = 0;
    Inventory &inv = Inventory::instance();
    if (mode == QLatin1String("main") && arg == 1) {
        const QString site = dir + QStringLiteral("/site.ovd");
        if (!QFile::exists(site) && !vesk::test::MakeInventorySite(site)) {
            std::printf("no site\n");
            return 1;
        }
        inv.LoadDatabase(site);
    } else {
        inv.LoadDatabase(dir + QStringLiteral("/none.ovd"), true);
    }
    if (mode == QLatin1String("full"))
        inv.loaderSetNextNodeId(Inventory::DeviceTableSize - arg);
    const int before = inv.NextNodeId();
    std::unique_ptr<frmMain> main;
    if (mode == QLatin1String("main") || mode == QLatin1String("full")) {
        main = std::make_unique<frmMain>(inv);
        main->resize(900, 600);
        main->show();
    }
    if (agentPort)
        frmImportAutoConf::SnmpPort = agentPort;
    frmImportAutoConf w(inv, main.get());
    w.setWindowModality(Qt::ApplicationModal);
    w.resize(640, 360);
    w.show();
    QCoreApplication::processEvents();
    BesideTimer beside;
    w.InitBox(path, true);
    const long rows = w.lstDiscover->topLevelItemCount();
    if (mode == QLatin1String("ticks")) {
        double cpu[2];
        qint64 gap[2];
        for (int i = 0; i < 2; ++i) {
            beside.longest = 0;
            const double start = cpuSeconds();
            (i == 0 ? w.cmdUnselectAll : w.cmdSelectAll)->click();
            cpu[i] = cpuSeconds() - start;
            gap[i] = beside.longestNow();
        }
        std::printf("%ld %.3f %lld %.3f %lld\n", rows, cpu[0], gap[0], cpu[1], gap[1]);
        return 0;
    }
    if (mode == QLatin1String("sort")) {
        // A click on the MAC column's header (the list is on the name: every
        // row moves), then Unselect All and Select All.
        double cpu[3];
        qint64 gap[3];
        for (int i = 0; i < 3; ++i) {
            beside.longest = 0;
            const double start = cpuSeconds();
            if (i == 0) {
                w.lstDiscover->header()->setSortIndicator(2, Qt::AscendingOrder);
                // Done once the list is whole again and its buttons answer.
                while (w.lstDiscover->topLevelItemCount() != rows || !w.cmdSelectAll->isEnabled())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            } else {
                (i == 1 ? w.cmdUnselectAll : w.cmdSelectAll)->click();
            }
            cpu[i] = cpuSeconds() - start;
            gap[i] = beside.longestNow();
        }
        bool sorted = true;
        for (int i = 1; i < rows && sorted; ++i)
            sorted = w.lstDiscover->topLevelItem(i - 1)->text(2) <= w.lstDiscover->topLevelItem(i)->text(2);
        if (!sorted) {
            std::printf("not sorted\n");
            return 1;
        }
        std::printf("%ld %.3f %lld %.3f %lld %.3f %lld\n", rows, cpu[0], gap[0], cpu[1], gap[1], cpu[2], gap[2]);
        return 0;
    }
    if (mode == QLatin1String("stop")) {
        // Accept stopped once arg devices are in: from the stop on, the row
        // under way ends, the box is answered and the records of the rows
        // done leave the file.
        w.chkSNMP->setChecked(false);
        bool stopped = false;
        double stopCpu = 0;
        QElapsedTimer sinceStop;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (stopped || inv.NextNodeId() - before < arg)
                return;
            stopped = true;
            beside.longest = 0;
            stopCpu = cpuSeconds();
            sinceStop.start();
            w.cmdCancel->click();
        });
        w.Accept();
        const double cpu = cpuSeconds() - stopCpu;
        const qint64 ms = sinceStop.isValid() ? sinceStop.elapsed() : -1;
        vesk::setPump({});
        const qint64 gap = beside.longestNow();
        qint64 left = -1;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            left = 0;
            while (!f.atEnd())
                left += f.readLine().endsWith('\n');
            --left; // the header
        }
        if (!stopped || !w.stopped()) {
            std::printf("not stopped\n");
            return 1;
        }
        std::printf("%ld %d %.3f %lld %lld %lld\n", rows, inv.NextNodeId() - before, cpu, gap, ms, left);
        return 0;
    }
    w.chkSNMP->setChecked(agentPort != 0);
    QElapsedTimer wall;
    wall.start();
    const double start = cpuSeconds();
    w.Accept();
    const double cpu = cpuSeconds() - start;
    const qint64 ms = wall.elapsed();
    std::printf("%ld %d %.3f %lld %lld\n", rows, inv.NextNodeId() - before, cpu, beside.longestNow(), ms);
    return 0;
}

// count devices (all named name when one is given, else distinct names)
// moved one by one from a folder into another through the inventory's move
// (as a drop and Folder Up make it), in an order of their own (the same
// each run), the main window showing both folders open. Prints: devices moved, CPU seconds of the moves, and
// whether the tree then shows the target folder's children in the
// inventory's order (1) or not (0).
int moveChild(const QString &dir, int count, const QString &name)
{
    ScriptedPrompt prompt;
    Inventory &inv = Inventory::instance();
    inv.LoadDatabase(dir + QStringLiteral("/none.ovd"), true);
    // The devices first: the folders take keys past the devices' table.
    QStringList keys;
    for (int n = 0; n < count; ++n)
        keys << inv.AddDevice(Inventory::RootKey, name.isEmpty() ? QStringLiteral("terminal-%1").arg(n) : name,
                              QStringLiteral("10.%1.%2.%3").arg((n >> 16) & 0xff).arg((n >> 8) & 0xff).arg(n & 0xff),
                              QStringLiteral("02:5E:71:%1:%2:%3")
                                  .arg((n >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                                  .arg((n >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                  .arg(n & 0xff, 2, 16, QLatin1Char('0'))
                                  .toUpper(),
                              QString(), QString());
    const QString from = inv.AddFolder(Inventory::RootKey, QStringLiteral("from"));
    const QString to = inv.AddFolder(Inventory::RootKey, QStringLiteral("to"));
    for (const QString &key : std::as_const(keys))
        if (key.isEmpty() || !inv.MoveNode(key, from)) {
            std::printf("no devices\n");
            return 1;
        }
    frmMain main(inv);
    main.resize(900, 600);
    main.show();
    QCoreApplication::processEvents();
    std::vector<int> order(size_t(keys.size()));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(102));
    const double start = cpuSeconds();
    for (const int i : order)
        inv.MoveNode(keys.at(i), to);
    const double cpu = cpuSeconds() - start;
    QCoreApplication::processEvents();
    const QTreeWidgetItem *shown = main.treeItem(to);
    QStringList items;
    for (int i = 0; shown && i < shown->childCount(); ++i)
        items << shown->child(i)->data(0, Qt::UserRole).toString();
    std::printf("%lld %.3f %d\n", static_cast<long long>(keys.size()), cpu, items == inv.childKeys(to) ? 1 : 0);
    return 0;
}

// A child's line of figures, as numbers; empty when it failed.
QList<double> runWaitChild(const QStringList &args)
{
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--wait")} + args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return {};
    QList<double> out;
    for (const QByteArray &f : p.readAllStandardOutput().trimmed().split(' '))
        out << f.toDouble();
    return out;
}

const char *overAim(bool over) { return over ? " OVER AIM" : ""; }

// Accept over a main window (an empty inventory) of each size's new
// devices, named name when one is given; the sizes by turns, a run of each
// and then the next, so that a change of the machine's load falls on all
// alike: each size's median CPU and longest gap.
bool acceptBySize(const QString &path, const QString &dir, const std::vector<int> &sizes, const QByteArray &name,
                  int runs, std::vector<double> &cpu, std::vector<double> &gap)
{
    std::vector<std::vector<double>> cpus(sizes.size());
    gap.assign(sizes.size(), 0);
    for (int run = 1; run <= runs; ++run)
        for (size_t i = 0; i < sizes.size(); ++i) {
            writeFile(path, 0, sizes[i], {}, name);
            const QList<double> t = runWaitChild({QStringLiteral("main"), path, dir, QStringLiteral("0"), QStringLiteral("0")});
            if (t.size() != 5 || int(t[1]) != sizes[i])
                return false;
            cpus[i].push_back(t[2]);
            gap[i] = std::max(gap[i], t[3]);
        }
    cpu.clear();
    for (std::vector<double> &c : cpus) {
        std::sort(c.begin(), c.end());
        cpu.push_back(c[c.size() / 2]);
    }
    return true;
}

struct Figures {
    long kb = 0, rows = 0;
    int left = 0;
    double cpu = 0;
    long gapMs = 0;
};

// One child's figures.
bool runChild(const QStringList &args, Figures &f)
{
    QProcess p;
    // Not the boxes' texts: the inventory's table fills at its size, and
    // both sides are refused the same devices.
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    f.kb = out.value(0).toLong();
    f.rows = out.value(1).toLong();
    f.left = out.value(2).toInt();
    f.cpu = out.value(3).toDouble();
    f.gapMs = out.value(4).toLong();
    return out.size() == 5;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 4 && qstrcmp(argv[1], "--import") == 0) {
        QApplication app(argc, argv);
        return importChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), quint16(atoi(argv[4])));
    }
    if (argc > 3 && qstrcmp(argv[1], "--floor") == 0) {
        QApplication app(argc, argv);
        return floorChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc > 6 && qstrcmp(argv[1], "--wait") == 0) {
        QApplication app(argc, argv);
        return waitChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                         atoi(argv[5]), quint16(atoi(argv[6])));
    }
    if (argc > 3 && qstrcmp(argv[1], "--move") == 0) {
        QApplication app(argc, argv);
        return moveChild(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString());
    }
    if (argc > 1 && qstrcmp(argv[1], "--agent") == 0) {
        QCoreApplication app(argc, argv);
        return agentChild();
    }
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 20;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    QTemporaryDir dir;
    const QString master = dir.filePath(QStringLiteral("master.txt"));
    const qint64 records = writeFile(master, mb * 1000 * 1000);
    std::printf("transaction file: %lld MB, %lld records\n", mb, records);
    const QString path = dir.filePath(QStringLiteral("Trans.txt"));
    for (int run = 1; run <= runs; ++run) {
        // Each import takes a fresh copy: the import removes what it read.
        QFile::remove(path);
        QFile::copy(master, path);
        Figures imp, floor;
        const bool ok = runChild({QStringLiteral("--import"), path, dir.path(), QStringLiteral("0")}, imp);
        const bool fok = runChild({QStringLiteral("--floor"), master, dir.path()}, floor);
        if (!ok || !fok || imp.rows <= 0 || floor.rows <= 0) {
            std::printf("run %d: a child failed\n", run);
            return 1;
        }
        std::printf("run %d, no SNMP: import CPU %.2f s, peak %.1f MB (%.2f KB/record), longest gap %ld ms, %ld rows, "
                    "file %s; floor CPU %.2f s, peak %.1f MB (%.2f KB/record), %ld rows; CPU ratio %.2f, memory "
                    "ratio %.2f\n",
                    run, imp.cpu, imp.kb / 1024.0, double(imp.kb) / imp.rows, imp.gapMs, imp.rows,
                    imp.left ? "left" : "removed", floor.cpu, floor.kb / 1024.0, double(floor.kb) / floor.rows,
                    floor.rows, floor.cpu > 0 ? imp.cpu / floor.cpu : 0.0,
                    floor.kb > 0 ? (double(imp.kb) / imp.rows) / (double(floor.kb) / floor.rows) : 0.0);
        std::fflush(stdout);
    }

    // What a user waits for. Unselect All and Select All on the whole list.
    for (int run = 1; run <= runs; ++run) {
        const QList<double> t = runWaitChild({QStringLiteral("ticks"), master, dir.path(), QStringLiteral("0"), QStringLiteral("0")});
        if (t.size() != 5) {
            std::printf("ticks, run %d: the child failed\n", run);
            return 1;
        }
        std::printf("run %d, %.0f rows: Unselect All CPU %.2f s, longest gap %.0f ms%s; Select All CPU %.2f s, longest gap "
                    "%.0f ms%s\n",
                    run, t[0], t[1], t[2], overAim(t[2] > 250), t[3], t[4], overAim(t[4] > 250));
        std::fflush(stdout);
    }
    // Accept over a main window: its CPU against the devices added, with
    // distinct names and with one name for all (their places among each
    // other in the tree must cost no more).
    for (const QByteArray &name : {QByteArray(), QByteArray("terminal")}) {
        const std::vector<int> sizes = name.isEmpty() ? std::vector<int>{5000, 10000, 20000} : std::vector<int>{5000, 20000};
        std::vector<double> cpu, gap;
        if (!acceptBySize(path, dir.path(), sizes, name, runs, cpu, gap)) {
            std::printf("main window: an import failed\n");
            return 1;
        }
        const QByteArray named = name.isEmpty() ? QByteArray() : " all named \"" + name + '"';
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::printf("Accept over a main window, %d new devices%s: CPU %.3f s (median of %d, sizes by turns), longest "
                        "gap %.0f ms%s\n",
                        sizes[i], named.constData(), cpu[i], runs, gap[i], overAim(gap[i] > 250));
        }
        const double growth = cpu.front() > 0 ? cpu.back() / cpu.front() : 0.0;
        std::printf("Accept over a main window%s, CPU of 20000 against 5000 devices: ratio %.2f (aim 4.50 at most)%s\n",
                    name.isEmpty() ? "" : ", one name", growth, overAim(growth > 4.5));
        std::fflush(stdout);
    }
    // Devices moved one by one from a folder into another, the main window
    // showing both: the CPU of the moves against their number, with
    // distinct names and with one name for all.
    for (const QString &name : {QString(), QStringLiteral("terminal")}) {
        const int sizes[2] = {5000, 20000};
        std::vector<double> cpus[2];
        for (int run = 1; run <= runs; ++run)
            for (int i = 0; i < 2; ++i) {
                QStringList args{QStringLiteral("--move"), dir.path(), QString::number(sizes[i])};
                if (!name.isEmpty())
                    args << name;
                QProcess p;
                p.setStandardErrorFile(QProcess::nullDevice());
                p.start(QCoreApplication::applicationFilePath(), args);
                const QList<QByteArray> t =
                    p.waitForFinished(-1) && p.exitCode() == 0 ? p.readAllStandardOutput().trimmed().split(' ')
                                                               : QList<QByteArray>();
                if (t.size() != 3 || t[0].toInt() != sizes[i] || t[2] != "1") {
                    std::printf("moves of %d devices: the child failed or the tree lost the folder's order\n", sizes[i]);
                    return 1;
                }
                cpus[i].push_back(t[1].toDouble());
            }
        double cpu[2];
        for (int i = 0; i < 2; ++i) {
            std::sort(cpus[i].begin(), cpus[i].end());
            cpu[i] = cpus[i][cpus[i].size() / 2];
            std::printf("%d devices%s moved one by one into another folder: CPU %.3f s (median of %d, sizes by turns)\n",
                        sizes[i], name.isEmpty() ? "" : " all named \"terminal\"", cpu[i], runs);
        }
        const double growth = cpu[0] > 0 ? cpu[1] / cpu[0] : 0.0;
        std::printf("Moves%s, CPU of 20000 against 5000 devices: ratio %.2f (aim 4.50 at most)%s\n",
                    name.isEmpty() ? "" : ", one name", growth, overAim(growth > 4.5));
        std::fflush(stdout);
    }
    // A click on a column's header, then Unselect All and Select All: a
    // quarter of the file and the whole of it.
    {
        const QString quarter = dir.filePath(QStringLiteral("quarter.txt"));
        writeFile(quarter, 0, records / 4);
        double best[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
        double rowsOf[2] = {0, 0};
        for (int size = 0; size < 2; ++size) {
            for (int run = 1; run <= runs; ++run) {
                const QList<double> t = runWaitChild(
                    {QStringLiteral("sort"), size == 0 ? quarter : master, dir.path(), QStringLiteral("0"), QStringLiteral("0")});
                if (t.size() != 7) {
                    std::printf("sort, run %d: the child failed\n", run);
                    return 1;
                }
                rowsOf[size] = t[0];
                for (int k = 0; k < 3; ++k)
                    best[size][k] = best[size][k] < 0 ? t[1 + 2 * k] : std::min(best[size][k], t[1 + 2 * k]);
                std::printf("run %d, %.0f rows: sort on a header's click CPU %.2f s, longest gap %.0f ms%s; then Unselect "
                            "All CPU %.2f s, longest gap %.0f ms%s; Select All CPU %.2f s, longest gap %.0f ms%s\n",
                            run, t[0], t[1], t[2], overAim(t[2] > 250), t[3], t[4], overAim(t[4] > 250), t[5], t[6],
                            overAim(t[6] > 250));
                std::fflush(stdout);
            }
        }
        const char *what[3] = {"the sort", "Unselect All after it", "Select All after that"};
        for (int k = 0; k < 3; ++k) {
            const double ratio = best[0][k] > 0 ? best[1][k] / best[0][k] : 0.0;
            std::printf("CPU of %s, %.0f against %.0f rows (best of %d): ratio %.2f (aim 4.50 at most)%s\n", what[k],
                        rowsOf[1], rowsOf[0], runs, ratio, overAim(ratio > 4.5));
        }
        std::fflush(stdout);
    }
    // Accept stopped after 1,000 devices: the removal of their records
    // from the whole file.
    for (int run = 1; run <= runs; ++run) {
        QFile::remove(path);
        QFile::copy(master, path);
        const QList<double> t = runWaitChild({QStringLiteral("stop"), path, dir.path(), QStringLiteral("1000"), QStringLiteral("0")});
        if (t.size() != 6) {
            std::printf("stop, run %d: the child failed\n", run);
            return 1;
        }
        const bool exact = qint64(t[5]) == records - qint64(t[1]);
        std::printf("run %d, %.0f rows, Accept stopped after %.0f devices: from the stop to the window's close %.2f s, CPU "
                    "%.2f s, longest gap %.0f ms%s; %.0f records stay%s\n",
                    run, t[0], t[1], t[4] / 1000.0, t[2], t[3], overAim(t[3] > 250), t[5],
                    exact ? "" : " (NOT the records of the rows left)");
        std::fflush(stdout);
    }
    // The whole file over a main window showing a site's inventory.
    for (int run = 1; run <= runs; ++run) {
        QFile::remove(path);
        QFile::copy(master, path);
        const QList<double> t = runWaitChild({QStringLiteral("main"), path, dir.path(), QStringLiteral("1"), QStringLiteral("0")});
        if (t.size() != 5) {
            std::printf("site, run %d: the child failed\n", run);
            return 1;
        }
        std::printf("run %d, %.0f rows over a main window of 19000 devices: %.0f added, Accept CPU %.2f s, longest gap "
                    "%.0f ms%s\n",
                    run, t[0], t[1], t[2], t[3], overAim(t[3] > 250));
        std::fflush(stdout);
    }
    // Accept into an inventory with room for 5 devices, 200 new devices
    // whose agents stay silent: only those that fit are asked.
    {
        QUdpSocket silent;
        if (!silent.bind(QHostAddress::LocalHost, 0)) {
            std::printf("no silent port\n");
            return 1;
        }
        writeFile(path, 0, 200, "127.0.0.1");
        const QList<double> t = runWaitChild({QStringLiteral("full"), path, dir.path(), QStringLiteral("5"),
                                              QString::number(silent.localPort())});
        int asked = 0;
        while (silent.hasPendingDatagrams() || silent.waitForReadyRead(0)) {
            silent.receiveDatagram();
            ++asked;
        }
        if (t.size() != 5) {
            std::printf("nearly full inventory: the child failed\n");
            return 1;
        }
        std::printf("Accept of %.0f new devices with silent SNMP agents into room for 5: %.0f added, %d asked, %.1f s, CPU "
                    "%.2f s, longest gap %.0f ms%s\n",
                    t[0], t[1], asked, t[4] / 1000.0, t[2], t[3], overAim(t[3] > 250 || asked > 5));
        std::fflush(stdout);
    }

    // With SNMP: an agent on the loopback answers every device.
    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--agent")});
    if (!agent.waitForReadyRead(30000)) {
        std::printf("the agent did not start\n");
        return 1;
    }
    const QByteArray agentPort = agent.readLine().trimmed();
    double perDevice[2] = {0, 0};
    const int counts[2] = {100, 400};
    for (int i = 0; i < 2; ++i) {
        double best = -1;
        long gap = 0;
        for (int run = 1; run <= runs; ++run) {
            writeFile(path, 0, counts[i], "127.0.0.1");
            Figures f;
            if (!runChild({QStringLiteral("--import"), path, dir.path(), QString::fromLatin1(agentPort)}, f)
                || f.rows != counts[i]) {
                std::printf("SNMP, %d devices: the import failed\n", counts[i]);
                return 1;
            }
            best = best < 0 ? f.cpu : std::min(best, f.cpu);
            gap = std::max(gap, f.gapMs);
        }
        perDevice[i] = best / counts[i];
        std::printf("SNMP, %d answering devices: import CPU %.3f s (best of %d), %.2f ms per device, longest gap %ld ms\n",
                    counts[i], best, runs, perDevice[i] * 1000, gap);
        std::fflush(stdout);
    }
    std::printf("SNMP CPU per device, 400 against 100: ratio %.2f\n", perDevice[0] > 0 ? perDevice[1] / perDevice[0] : 0.0);
    agent.closeWriteChannel();
    agent.waitForFinished(30000);
    return 0;
}
