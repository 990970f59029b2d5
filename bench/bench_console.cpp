// Times the console at the size of a large site: 19,000 devices in 19
// folders of 1,000. Prints the start-up up to the main window shown and
// drawn (once the window system has exposed it) and a click on a folder of
// 1,000 devices. With --screenshot <file.png> it also
// saves a picture of the main window over that inventory.
//
// Each run is a process of its own, started by this one, so that every
// start-up is a first one: no run pays for tearing down the one before.
// Every run of the console alternates with one of the floor: a bare Qt
// window that reads the same file with a minimal reader and shows it through
// two small models, a tree view of its nodes and a table view of its 19,000
// device rows, where a click on a folder resets the table to that folder's
// devices. Each figure is printed with the ratio of the two medians, the
// peak memory of both beside, and a mark where a figure is over its aim.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise: under a virtual X
// server with a window manager,
//   xvfb-run -a -s "-screen 0 1280x800x24" sh -c 'openbox --sm-disable &
//     sleep 1; QT_QPA_PLATFORM=xcb build/bench/bench_console'
// (the picture: xvfb-run -a env QT_QPA_PLATFORM=xcb ... --screenshot FILE).
#include "ConsoleBench.h"
#include "Inventory.h"
#include "MinimalDatabase.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "frmMain.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QGuiApplication>
#include <QApplication>
#include <QFile>
#include <QSplitter>
#include <QTableView>
#include <QProcess>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {
constexpr int kFolders = 19;
constexpr int kPerFolder = 1000;
constexpr int kRuns = 7;

const char *const kSites[kFolders] = {"Amsterdam", "Berlin",  "Brussels", "Dublin", "Geneva",  "Hamburg", "Lisbon",
                                      "London",    "Lyon",    "Madrid",   "Milan",  "Munich",  "Oslo",    "Paris",
                                      "Prague",    "Rome",    "Stockholm", "Vienna", "Zurich"};

QString mac(int i)
{
    // First family models 0B and 20 to 23, and the second family (10, 12).
    static const int models[] = {0x0B, 0x20, 0x21, 0x22, 0x23, 0x10, 0x12};
    return QStringLiteral("02:5E:71:%1:%2:%3")
        .arg(models[i % 7], 2, 16, QLatin1Char('0'))
        .arg((i / 256) % 256, 2, 16, QLatin1Char('0'))
        .arg(i % 256, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString ip(int i)
{
    return QStringLiteral("010.%1.%2.%3")
        .arg(i / 65536 + 16, 3, 10, QLatin1Char('0'))
        .arg((i / 256) % 256, 3, 10, QLatin1Char('0'))
        .arg(i % 256, 3, 10, QLatin1Char('0'));
}

void fillSite(Inventory &inv)
{
    int n = 0;
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = inv.AddFolder(Inventory::RootKey, QString::fromLatin1(kSites[f]));
        const QString floor = inv.AddFolder(folder, QStringLiteral("Floor 1"));
        for (int d = 0; d < kPerFolder; ++d, ++n) {
            const QString parent = d < kPerFolder / 2 ? folder : floor;
            inv.AddDevice(parent, QStringLiteral("%1-%2").arg(QString::fromLatin1(kSites[f]).left(3).toUpper()).arg(d, 4, 10, QLatin1Char('0')),
                          ip(n), mac(n), QStringLiteral("%1/QJ2.%2").arg(1 + n % 3).arg(10 + n % 7),
                          n % 5 == 0 ? QStringLiteral("desk %1").arg(n % 97) : QString());
        }
    }
}

// The peak resident memory of this process (VmHWM), in KiB.
long peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Shows the window and returns once it is drawn: under a window manager the
// window system exposes it some time after show(), and it is drawn then.
void showDrawn(QWidget &w)
{
    w.show();
    QCoreApplication::processEvents();
    QWindow *window = w.windowHandle();
    QTimer wake; // the wait below wakes now and then, and gives up in the end
    wake.start(50);
    QDeadlineTimer guard(10000);
    while (window && !window->isExposed() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

// Start-up until the main window is shown and drawn.
frmMain *startConsole(double &ms)
{
    QElapsedTimer t;
    t.start();
    frmMain *m = vesk::bench::StartConsole();
    showDrawn(*m);
    ms = double(t.nsecsElapsed()) / 1e6;
    return m;
}

// One run in this process: start-up, a click on a site folder, and the
// picture when asked. Prints both times in ms and the peak memory in KiB on
// one line.
int runOnce(int run, const QString &screenshot)
{
    ScriptedPrompt prompt; // no box waits for an answer

    double startMs = 0;
    frmMain *m = startConsole(startMs);
    // A click on a site folder: its 500 devices and the 500 of its floor.
    QTreeWidgetItem *site = nullptr;
    for (int i = 0; i < m->tvNet()->topLevelItem(0)->childCount(); ++i)
        if (m->tvNet()->topLevelItem(0)->child(i)->text(0) == QLatin1String(kSites[(run + 3) % kFolders]))
            site = m->tvNet()->topLevelItem(0)->child(i);
    if (!site) {
        std::fprintf(stderr, "no folder %s\n", kSites[(run + 3) % kFolders]);
        return 1;
    }
    m->tvNet()->scrollToItem(site);
    const QPoint at = m->tvNet()->visualItemRect(site).center();
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(m->tvNet()->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    const double clickMs = double(t.nsecsElapsed()) / 1e6;
    if (m->ListRowCount() != kPerFolder) {
        std::fprintf(stderr, "the folder shows %d devices, not %d\n", m->ListRowCount(), kPerFolder);
        return 1;
    }
    if (!screenshot.isEmpty()) {
        m->resize(1180, 720);
        site->setExpanded(true);
        m->SelectListKeys({m->ListKeys().at(3)});
        m->lsvNode()->setFocus();
        QCoreApplication::processEvents();
        QTest::qWait(200);
        if (!m->grab().save(screenshot)) {
            std::fprintf(stderr, "cannot save %s\n", qPrintable(screenshot));
            return 1;
        }
    }
    vesk::bench::EndConsole(m);
    std::printf("%.3f %.3f %ld\n", startMs, clickMs, peakKb());
    return 0;
}

using vesk::bench::MinimalInventory;
using vesk::bench::MinimalNode;

QString latin1(const std::string &text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

// The floor's tree: the file's nodes as they are, read by the view when it
// shows them; an index's internal id is the node's number.
class FloorTree : public QAbstractItemModel {
public:
    explicit FloorTree(const MinimalInventory &inv) : m_inv(inv), m_row(inv.nodes.size(), 0)
    {
        for (const MinimalNode &n : inv.nodes)
            for (size_t r = 0; r < n.children.size(); ++r)
                m_row[size_t(n.children[r])] = int(r);
    }
    const MinimalNode &node(const QModelIndex &index) const { return m_inv.nodes[size_t(index.internalId())]; }
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        if (!parent.isValid())
            return row == 0 && column == 0 && m_inv.root >= 0 ? createIndex(0, 0, quintptr(m_inv.root)) : QModelIndex();
        const std::vector<int> &children = node(parent).children;
        return row >= 0 && size_t(row) < children.size() && column == 0
            ? createIndex(row, 0, quintptr(children[size_t(row)]))
            : QModelIndex();
    }
    QModelIndex parent(const QModelIndex &index) const override
    {
        const int p = index.isValid() ? node(index).parent : -1;
        return p < 0 ? QModelIndex() : createIndex(m_row[size_t(p)], 0, quintptr(p));
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (!parent.isValid())
            return m_inv.root >= 0 ? 1 : 0;
        return parent.column() == 0 ? int(node(parent).children.size()) : 0;
    }
    int columnCount(const QModelIndex & = {}) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole && index.isValid() ? latin1(node(index).text) : QVariant();
    }

private:
    const MinimalInventory &m_inv;
    std::vector<int> m_row; // each node's row among its parent's children
};

// The floor's table: one row per device node, its texts as they are in the file.
class FloorTable : public QAbstractTableModel {
public:
    explicit FloorTable(const MinimalInventory &inv) : m_inv(inv) {}
    std::vector<int> rows; // node numbers

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const MinimalNode &n = m_inv.nodes[size_t(rows[size_t(index.row())])];
        const std::string *columns[5] = {&n.text, &n.ip, &n.mac, &n.version, &n.comment};
        return latin1(*columns[index.column()]);
    }
    void reset(std::vector<int> to)
    {
        beginResetModel();
        rows = std::move(to);
        endResetModel();
    }

private:
    const MinimalInventory &m_inv;
};

// The device nodes of the subtree of node, in pre-order.
std::vector<int> devicesBelow(const MinimalInventory &inv, int node)
{
    std::vector<int> rows, stack{node};
    while (!stack.empty()) {
        const MinimalNode &n = inv.nodes[size_t(stack.back())];
        if (n.key.starts_with('L'))
            rows.push_back(stack.back());
        stack.pop_back();
        for (auto c = n.children.rbegin(); c != n.children.rend(); ++c)
            stack.push_back(*c);
    }
    return rows;
}

// The floor's run: start-up of the bare window over the file (a tree view
// and a table view over the minimal reader's nodes, the root's devices
// listed), then the same click as runOnce. Prints both times in ms and the
// peak memory on one line.
int runFloor(int run, const QString &db)
{
    QElapsedTimer t;
    t.start();
    MinimalInventory inv;
    if (!inv.load(QFile::encodeName(db).toStdString())) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(db));
        return 1;
    }
    QSplitter window;
    auto *tree = new QTreeView(&window);
    auto *table = new QTableView(&window);
    FloorTree treeModel(inv);
    FloorTable model(inv);
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setModel(&treeModel);
    table->setModel(&model);
    const QModelIndex root = treeModel.index(0, 0);
    tree->setExpanded(root, true);
    tree->setCurrentIndex(root);
    model.reset(devicesBelow(inv, inv.root));
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, &model,
                     [&](const QModelIndex &current) { model.reset(devicesBelow(inv, int(current.internalId()))); });
    window.resize(800, 533); // the console's first size
    showDrawn(window);
    const double startMs = double(t.nsecsElapsed()) / 1e6;

    QModelIndex site;
    for (int i = 0; i < treeModel.rowCount(root); ++i)
        if (treeModel.index(i, 0, root).data().toString() == QLatin1String(kSites[(run + 3) % kFolders]))
            site = treeModel.index(i, 0, root);
    if (!site.isValid()) {
        std::fprintf(stderr, "no folder %s\n", kSites[(run + 3) % kFolders]);
        return 1;
    }
    tree->scrollTo(site);
    const QPoint at = tree->visualRect(site).center();
    t.restart();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    const double clickMs = double(t.nsecsElapsed()) / 1e6;
    if (model.rowCount() != kPerFolder) {
        std::fprintf(stderr, "the floor's folder shows %d devices, not %d\n", model.rowCount(), kPerFolder);
        return 1;
    }
    std::printf("%.3f %.3f %ld\n", startMs, clickMs, peakKb());
    return 0;
}

// Starts this program for one run over the prepared folder (of the floor
// when floorDb is given); false when the run failed (its errors are passed on).
bool runProcess(int run, const QString &screenshot, const QString &floorDb, double &startMs, double &clickMs,
                double &peakKb)
{
    QStringList args{QStringLiteral("--run"), QString::number(run)};
    if (!screenshot.isEmpty())
        args << QStringLiteral("--screenshot") << screenshot;
    if (!floorDb.isEmpty())
        args << QStringLiteral("--floor") << floorDb;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "run %d failed\n", run + 1);
        return false;
    }
    const QList<QByteArray> times = p.readAllStandardOutput().trimmed().split(' ');
    bool ok1 = false, ok2 = false, ok3 = false;
    if (times.size() == 3) {
        startMs = times[0].toDouble(&ok1);
        clickMs = times[1].toDouble(&ok2);
        peakKb = times[2].toDouble(&ok3);
    }
    if (!ok1 || !ok2 || !ok3) {
        std::fprintf(stderr, "run %d printed no times\n", run + 1);
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString screenshot, floorDb;
    int run = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--screenshot") == 0)
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
        else if (qstrcmp(argv[i], "--run") == 0)
            run = std::atoi(argv[i + 1]);
        else if (qstrcmp(argv[i], "--floor") == 0)
            floorDb = QString::fromLocal8Bit(argv[i + 1]);
    }
    // A run started by the loop below, with the folder it prepared.
    if (run >= 0)
        return floorDb.isEmpty() ? runOnce(run, screenshot) : runFloor(run, floorDb);

    QTemporaryDir dir;
    const QString db = vesk::bench::UseSite(dir, fillSite);
    vesk::settings::writeNumber(QStringLiteral("IPAutoUpdate"), 1);

    std::vector<double> startMs, clickMs, peak, floorStartMs, floorClickMs, floorPeak;
    for (int r = 0; r < kRuns; ++r) {
        double s = 0, c = 0, p = 0;
        if (!runProcess(r, r + 1 == kRuns ? screenshot : QString(), QString(), s, c, p))
            return 1;
        startMs.push_back(s);
        clickMs.push_back(c);
        peak.push_back(p);
        if (!runProcess(r, QString(), db, s, c, p))
            return 1;
        floorStartMs.push_back(s);
        floorClickMs.push_back(c);
        floorPeak.push_back(p);
    }

    const auto over = [](bool isOver) { return isOver ? "   OVER AIM" : ""; };
    const double startRatio = median(startMs) / median(floorStartMs);
    std::printf("console with %d devices on %s, %d runs by turns with the floor, one process each (median, best; "
                "floor median):\n",
                kFolders * kPerFolder, qPrintable(QGuiApplication::platformName()), kRuns);
    std::printf("  start-up to the shown main window   %8.1f ms  %8.1f ms; floor %7.1f ms, ratio %.2f   (aim < 2x)%s\n",
                median(startMs), *std::min_element(startMs.begin(), startMs.end()), median(floorStartMs), startRatio,
                over(startRatio >= 2));
    std::printf("  peak memory (VmHWM)                 %8.1f MB;             floor %7.1f MB, ratio %.2f\n",
                median(peak) / 1024, median(floorPeak) / 1024, median(peak) / median(floorPeak));
    std::printf("  click on a folder of %d devices   %8.1f ms  %8.1f ms; floor %7.1f ms, ratio %.2f   (aim < 10 ms; "
                "%d of %d runs over)%s\n",
                kPerFolder, median(clickMs), *std::min_element(clickMs.begin(), clickMs.end()), median(floorClickMs),
                median(clickMs) / median(floorClickMs), int(std::count_if(clickMs.begin(), clickMs.end(),
                                                                           [](double ms) { return ms >= 10; })),
                kRuns, over(median(clickMs) >= 10));
    return 0;
}
