// Times the console at the size of a large site: 19,000 devices in 19
// folders of 1,000. Prints the start-up up to the main window shown and
// drawn (once the window system has exposed it), the first open of a closed
// folder of 500 devices, a click on a folder of 1,000 devices and Ctrl+A
// over the 19,000 rows of the root, each in wall time and in the process's
// CPU time. With --screenshot <file.png> it also
// saves a picture of the main window over that inventory.
//
// Each run is a process of its own, started by this one, so that every
// start-up is a first one: no run pays for tearing down the one before.
// Every run of the console alternates with one of the floor: a bare Qt
// window over the same rows, the file read into one buffer and shown through
// two small models that read their texts from it, a tree view of its nodes
// and a table view of its 19,000 device rows, where a click on a folder
// resets the table to that folder's devices. Each figure is printed with the ratio of the two medians, the
// peak memory of both beside, and a mark where a figure is over its aim.
//
// A last row sets two start-ups side by side over a small inventory: with
// the 40 values a settled console's settings file holds, and with 1,000 (an
// administrator's long file); the second's floor is the first. Another
// sets the settled start-up with the program's preparation (prepareProgram,
// as the console's main calls it) against the same without, unpinned, and
// prints their CPU times by pairs. With --start-only a run is one start-up
// (--prepared after it: with the preparation), over the settings and data
// named by the environment (VESK_SETTINGS and the others), its CPU and wall
// time printed.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise: under a virtual X
// server with a window manager,
//   xvfb-run -a -s "-screen 0 1280x800x24" sh -c 'openbox --sm-disable &
//     sleep 1; QT_QPA_PLATFORM=xcb build/bench/bench_console'
// (the picture: xvfb-run -a env QT_QPA_PLATFORM=xcb ... --screenshot FILE).
#include "ConsoleBench.h"
#include "Inventory.h"
#include "ProgramStart.h"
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
#include <QProcessEnvironment>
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
#include <tuple>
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

const auto cpuMs = vesk::bench::ProcessCpuMs;

// Wall and process CPU time of one step, in ms.
struct Step {
    QElapsedTimer wall;
    double cpuStart = cpuMs();
    Step() { wall.start(); }
    std::pair<double, double> end() const { return {double(wall.nsecsElapsed()) / 1e6, cpuMs() - cpuStart}; }
};

// What one run measures; printed on one line by the run, read back by the
// loop that starts the runs.
struct Figures {
    double startMs = 0, startCpu = 0, clickMs = 0, clickCpu = 0, allMs = 0, allCpu = 0, openMs = 0, openCpu = 0,
           peakKb = 0;
    static constexpr int Count = 9;
    double *at(int i) { return &startMs + i; }
    void print() const
    {
        std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.0f\n", startMs, startCpu, clickMs, clickCpu, allMs,
                    allCpu, openMs, openCpu, peakKb);
    }
};

// Ctrl+A in a view, and the events it leads to.
void selectAll(QAbstractItemView *view)
{
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
}

// The folder named for this run among the root's children, by turns.
QString folderOf(int run, int shift) { return QString::fromLatin1(kSites[(run + shift) % kFolders]); }

// One run in this process: start-up, the first open of a closed folder, a
// click on a site folder, and Ctrl+A over the 19,000 rows of the root; the
// picture when asked.
int runOnce(int run, const QString &screenshot)
{
    ScriptedPrompt prompt; // no box waits for an answer
    Figures f;
    Step startUp;
    frmMain *m = vesk::bench::StartConsole();
    showDrawn(*m);
    std::tie(f.startMs, f.startCpu) = startUp.end();
    QTreeWidgetItem *top = m->tvNet()->topLevelItem(0);
    const auto siteItem = [&](const QString &name) -> QTreeWidgetItem * {
        for (int i = 0; i < top->childCount(); ++i)
            if (top->child(i)->text(0) == name)
                return top->child(i);
        std::fprintf(stderr, "no folder %s\n", qPrintable(name));
        std::exit(1);
    };
    // A closed folder of 500 devices (and its floor's folder) opened.
    QTreeWidgetItem *closed = siteItem(folderOf(run, 5));
    Step open;
    closed->setExpanded(true);
    QCoreApplication::processEvents();
    std::tie(f.openMs, f.openCpu) = open.end();
    if (closed->childCount() != kPerFolder / 2 + 1) {
        std::fprintf(stderr, "the opened folder shows %d items\n", closed->childCount());
        return 1;
    }
    // A click on a site folder: its 500 devices and the 500 of its floor.
    QTreeWidgetItem *site = siteItem(folderOf(run, 3));
    m->tvNet()->scrollToItem(site);
    const QPoint at = m->tvNet()->visualItemRect(site).center();
    Step click;
    QTest::mouseClick(m->tvNet()->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    std::tie(f.clickMs, f.clickCpu) = click.end();
    if (m->ListRowCount() != kPerFolder) {
        std::fprintf(stderr, "the folder shows %d devices, not %d\n", m->ListRowCount(), kPerFolder);
        return 1;
    }
    // Back on the root, every device listed, then all selected.
    m->tvNet()->scrollToItem(top);
    QTest::mouseClick(m->tvNet()->viewport(), Qt::LeftButton, {}, m->tvNet()->visualItemRect(top).center());
    QCoreApplication::processEvents();
    if (m->ListRowCount() != kFolders * kPerFolder) {
        std::fprintf(stderr, "the root shows %d devices\n", m->ListRowCount());
        return 1;
    }
    Step all;
    selectAll(m->lsvNode());
    std::tie(f.allMs, f.allCpu) = all.end();
    if (m->SelectedListKeys().size() != kFolders * kPerFolder) {
        std::fprintf(stderr, "Ctrl+A selected %d rows\n", int(m->SelectedListKeys().size()));
        return 1;
    }
    if (!screenshot.isEmpty()) {
        m->tvNet()->scrollToItem(site);
        QTest::mouseClick(m->tvNet()->viewport(), Qt::LeftButton, {}, m->tvNet()->visualItemRect(site).center());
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
    f.peakKb = double(peakKb());
    f.print();
    return 0;
}

// The floor's rows: the file read into one buffer, each node's texts left
// where they are in it, and the tree as the file gives it. Only folders are
// looked up by key (a device has no children), and nothing else is indexed:
// what a bare window over the same rows needs, and no more.
struct FloorSite {
    struct Text {
        quint32 at = 0, size = 0;
    };
    struct Node {
        Text key, text, mac, ip, version, comment;
        int parent = -1, row = 0; // row: among the parent's children
        std::vector<int> children; // in the order of the file
    };
    QByteArray data;
    std::vector<Node> nodes; // in the order of the file
    std::vector<bool> device; // by node
    int root = -1;

    QString text(Text t) const { return QString::fromLatin1(data.constData() + t.at, qsizetype(t.size)); }

    // False when the file cannot be read or a parent is missing.
    bool load(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        data = file.readAll();
        const std::string_view all(data.constData(), size_t(data.size()));
        const size_t lines = size_t(std::count(all.begin(), all.end(), '\n')) + 1;
        nodes.reserve(lines);
        device.reserve(lines);
        std::unordered_map<std::string_view, int> folders;
        size_t start = all.find('\n'); // past the header
        start = start == std::string_view::npos ? all.size() : start + 1;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string_view::npos)
                end = all.size();
            std::string_view line = all.substr(start, end - start);
            const size_t lineAt = start;
            start = end + 1;
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (line.empty() || line.front() == '#' || line.front() == ' ')
                continue;
            Text fields[7];
            size_t from = 0;
            for (Text &f : fields) {
                if (from > line.size())
                    break;
                const size_t semi = std::min(line.find(';', from), line.size());
                f = {quint32(lineAt + from), quint32(semi - from)};
                from = semi + 1;
            }
            const auto view = [&](Text t) { return all.substr(t.at, t.size); };
            const int number = int(nodes.size());
            Node &n = nodes.emplace_back();
            n.key = fields[1];
            n.text = fields[2];
            const bool isDevice = view(n.key).starts_with('L');
            device.push_back(isDevice);
            if (fields[0].size == 0) {
                root = number;
            } else {
                const auto parent = folders.find(view(fields[0]));
                if (parent == folders.end())
                    return false;
                n.parent = parent->second;
                n.row = int(nodes[size_t(n.parent)].children.size());
                nodes[size_t(n.parent)].children.push_back(number);
            }
            if (isDevice) {
                n.mac = fields[3];
                n.ip = fields[4];
                n.version = fields[5];
                n.comment = fields[6];
            } else {
                folders.emplace(view(n.key), number);
            }
        }
        return root >= 0;
    }
};

// The floor's tree: the file's nodes as they are, read by the view when it
// shows them; an index's internal id is the node's number.
class FloorTree : public QAbstractItemModel {
public:
    explicit FloorTree(const FloorSite &site) : m_site(site) {}
    const FloorSite::Node &node(const QModelIndex &index) const { return m_site.nodes[size_t(index.internalId())]; }
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        if (!parent.isValid())
            return row == 0 && column == 0 ? createIndex(0, 0, quintptr(m_site.root)) : QModelIndex();
        const std::vector<int> &children = node(parent).children;
        return row >= 0 && size_t(row) < children.size() && column == 0
            ? createIndex(row, 0, quintptr(children[size_t(row)]))
            : QModelIndex();
    }
    QModelIndex parent(const QModelIndex &index) const override
    {
        const int p = index.isValid() ? node(index).parent : -1;
        return p < 0 ? QModelIndex() : createIndex(m_site.nodes[size_t(p)].row, 0, quintptr(p));
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (!parent.isValid())
            return 1;
        return parent.column() == 0 ? int(node(parent).children.size()) : 0;
    }
    int columnCount(const QModelIndex & = {}) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole && index.isValid() ? m_site.text(node(index).text) : QVariant();
    }

private:
    const FloorSite &m_site;
};

// The floor's list: one row per device node, its texts as they are in the file.
class FloorTable : public QAbstractTableModel {
public:
    explicit FloorTable(const FloorSite &site) : m_site(site) {}
    std::vector<int> rows; // node numbers

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const FloorSite::Node &n = m_site.nodes[size_t(rows[size_t(index.row())])];
        const FloorSite::Text columns[5] = {n.text, n.ip, n.mac, n.version, n.comment};
        return m_site.text(columns[index.column()]);
    }
    void reset(std::vector<int> to)
    {
        beginResetModel();
        rows = std::move(to);
        endResetModel();
    }

private:
    const FloorSite &m_site;
};

// The device nodes of the subtree of node, in pre-order.
std::vector<int> devicesBelow(const FloorSite &site, int node)
{
    std::vector<int> rows, stack{node};
    while (!stack.empty()) {
        const int at = stack.back();
        if (site.device[size_t(at)])
            rows.push_back(at);
        stack.pop_back();
        const std::vector<int> &children = site.nodes[size_t(at)].children;
        for (auto c = children.rbegin(); c != children.rend(); ++c)
            stack.push_back(*c);
    }
    return rows;
}

// The floor's run: start-up of the bare window over the file (a tree view
// and a table view over the file's nodes, the root's devices
// listed), then the same steps as runOnce: a folder opened, a folder
// clicked, the root clicked and all its rows selected (the selected rows
// read, as a program that acts on them must).
int runFloor(int run, const QString &db)
{
    Figures f;
    Step startUp;
    FloorSite inv;
    if (!inv.load(db)) {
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
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    const QModelIndex root = treeModel.index(0, 0);
    tree->setExpanded(root, true);
    tree->setCurrentIndex(root);
    model.reset(devicesBelow(inv, inv.root));
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, &model,
                     [&](const QModelIndex &current) { model.reset(devicesBelow(inv, int(current.internalId()))); });
    qsizetype selectedRows = 0;
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, &model,
                     [&] { selectedRows = table->selectionModel()->selectedRows().size(); });
    window.resize(800, 533); // the console's first size
    showDrawn(window);
    std::tie(f.startMs, f.startCpu) = startUp.end();

    const auto siteIndex = [&](const QString &name) {
        for (int i = 0; i < treeModel.rowCount(root); ++i)
            if (treeModel.index(i, 0, root).data().toString() == name)
                return treeModel.index(i, 0, root);
        std::fprintf(stderr, "no folder %s\n", qPrintable(name));
        std::exit(1);
    };
    const QModelIndex closed = siteIndex(folderOf(run, 5));
    Step open;
    tree->setExpanded(closed, true);
    QCoreApplication::processEvents();
    std::tie(f.openMs, f.openCpu) = open.end();

    const QModelIndex site = siteIndex(folderOf(run, 3));
    tree->scrollTo(site);
    const QPoint at = tree->visualRect(site).center();
    Step click;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    std::tie(f.clickMs, f.clickCpu) = click.end();
    if (model.rowCount() != kPerFolder) {
        std::fprintf(stderr, "the floor's folder shows %d devices, not %d\n", model.rowCount(), kPerFolder);
        return 1;
    }
    tree->scrollTo(root);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(root).center());
    QCoreApplication::processEvents();
    Step all;
    selectAll(table);
    std::tie(f.allMs, f.allCpu) = all.end();
    if (selectedRows != kFolders * kPerFolder) {
        std::fprintf(stderr, "the floor's Ctrl+A selected %d rows\n", int(selectedRows));
        return 1;
    }
    f.peakKb = double(peakKb());
    f.print();
    return 0;
}

// Starts this program for one run over the prepared folder (of the floor
// when floorDb is given); false when the run failed (its errors are passed on).
bool runProcess(int run, const QString &screenshot, const QString &floorDb, Figures &f)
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
    const QList<QByteArray> figures = p.readAllStandardOutput().trimmed().split(' ');
    bool ok = figures.size() == Figures::Count;
    for (int i = 0; ok && i < Figures::Count; ++i)
        *f.at(i) = figures[i].toDouble(&ok);
    if (!ok) {
        std::fprintf(stderr, "run %d printed no times\n", run + 1);
        return false;
    }
    return true;
}

// One start-up to the shown main window, over the files the environment
// names; prints its CPU and wall time in ms. prepared: the program's
// preparation first, as the console's main does after the application object.
int runStartOnly(bool prepared)
{
    ScriptedPrompt prompt; // no box waits for an answer
    Step startUp;
    if (prepared)
        vesk::prepareProgram();
    frmMain *m = vesk::bench::StartConsole();
    showDrawn(*m);
    const auto [wall, cpu] = startUp.end();
    vesk::bench::EndConsole(m);
    std::printf("%.3f %.3f\n", cpu, wall);
    return 0;
}

// A folder of its own for a start-up: a settled console's settings over a
// small inventory, with extra values beside them up to `values` in all.
// The environment of the runs over it.
QProcessEnvironment startFolder(const QTemporaryDir &dir, int values)
{
    const QProcessEnvironment saved = QProcessEnvironment::systemEnvironment();
    vesk::bench::UseScratchFolder(dir);
    const QString db = dir.filePath(QStringLiteral("small.ovd"));
    Inventory inv;
    inv.LoadDatabase(db + QStringLiteral(".none"), true);
    const QString folder = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site"));
    for (int d = 0; d < 100; ++d)
        inv.AddDevice(folder, QStringLiteral("DEV-%1").arg(d, 4, 10, QLatin1Char('0')), ip(d), mac(d),
                      QStringLiteral("1/QJ2.10"), QString());
    if (!inv.SaveDatabase(db)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(db));
        std::exit(1);
    }
    vesk::bench::UseDatabase(db);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A first start writes the defaults a settled console's file holds.
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start-only")});
    if (!first.waitForFinished(-1) || first.exitCode() != 0) {
        std::fprintf(stderr, "the first start-up failed\n");
        std::exit(1);
    }
    QFile file(env.value(QStringLiteral("VESK_SETTINGS")));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no settings file after the first start-up\n");
        std::exit(1);
    }
    const int settled = int(vesk::settings::parseContents(file.readAll()).size());
    {
        vesk::settings::WriteBatch together;
        for (int i = settled; i < values; ++i)
            vesk::settings::writeText(QStringLiteral("SiteNote%1").arg(i),
                                      QStringLiteral("a value an administrator keeps, number %1").arg(i));
        if (together.commit() != 0) {
            std::fprintf(stderr, "cannot write the extra values\n");
            std::exit(1);
        }
    }
    for (const QString &name : {"VESK_SETTINGS", "VESK_USER_SETTINGS", "VESK_DATA_DIR", "VESK_MACHINE_KEY"})
        qputenv(name.toLatin1().constData(), saved.value(name).toLocal8Bit());
    return env;
}

// CPU and wall time of one start-up over env.
bool startOnce(const QProcessEnvironment &env, double &cpu, double &wall, bool prepared = false)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("--start-only")};
    if (prepared)
        args << QStringLiteral("--prepared");
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    const QList<QByteArray> figures = p.readAllStandardOutput().trimmed().split(' ');
    bool okCpu = false, okWall = false;
    if (figures.size() == 2) {
        cpu = figures[0].toDouble(&okCpu);
        wall = figures[1].toDouble(&okWall);
    }
    return okCpu && okWall;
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
    if (argc > 1 && qstrcmp(argv[1], "--start-only") == 0)
        return runStartOnly(argc > 2 && qstrcmp(argv[2], "--prepared") == 0);
    // A run started by the loop below, with the folder it prepared.
    if (run >= 0)
        return floorDb.isEmpty() ? runOnce(run, screenshot) : runFloor(run, floorDb);

    QTemporaryDir dir;
    const QString db = vesk::bench::UseSite(dir, fillSite);
    vesk::settings::writeNumber(QStringLiteral("IPAutoUpdate"), 1);

    std::vector<Figures> ours, floor;
    for (int r = 0; r < kRuns; ++r) {
        Figures f;
        if (!runProcess(r, r + 1 == kRuns ? screenshot : QString(), QString(), f))
            return 1;
        ours.push_back(f);
        if (!runProcess(r, QString(), db, f))
            return 1;
        floor.push_back(f);
    }
    const auto med = [](const std::vector<Figures> &runs, double Figures::*field) {
        std::vector<double> v;
        for (const Figures &f : runs)
            v.push_back(f.*field);
        return median(v);
    };
    const auto over = [](bool isOver) { return isOver ? "   OVER AIM" : ""; };
    std::printf("console with %d devices on %s, %d runs by turns with the floor, one process each; medians of wall "
                "time and of the process's CPU time, the floor's beside, and their ratios:\n",
                kFolders * kPerFolder, qPrintable(QGuiApplication::platformName()), kRuns);
    // A row is judged on its CPU time ratio (a loaded machine swings wall time).
    const auto row = [&](const char *what, double Figures::*wall, double Figures::*cpu, double aim) {
        const double wallRatio = med(ours, wall) / med(floor, wall), cpuRatio = med(ours, cpu) / med(floor, cpu);
        std::printf("  %-38s %8.1f ms, floor %7.1f ms, ratio %.2f; CPU %8.1f ms, floor %7.1f ms, ratio %.2f   "
                    "(aim < %gx)%s\n",
                    what, med(ours, wall), med(floor, wall), wallRatio, med(ours, cpu), med(floor, cpu), cpuRatio, aim,
                    over(cpuRatio >= aim));
    };
    row("start-up to the shown main window", &Figures::startMs, &Figures::startCpu, 2);
    row("select all 19,000 (Ctrl+A)", &Figures::allMs, &Figures::allCpu, 2);
    row("first open of a closed folder of 500", &Figures::openMs, &Figures::openCpu, 2);
    std::printf("  %-38s %8.1f MB, floor %7.1f MB, ratio %.2f\n", "peak memory (VmHWM)",
                med(ours, &Figures::peakKb) / 1024, med(floor, &Figures::peakKb) / 1024,
                med(ours, &Figures::peakKb) / med(floor, &Figures::peakKb));
    std::vector<double> clicks;
    for (const Figures &f : ours)
        clicks.push_back(f.clickMs);
    std::printf("  %-38s %8.1f ms, floor %7.1f ms, ratio %.2f; CPU %8.1f ms, best wall %.1f ms   (aim < 10 ms)%s\n",
                "click on a folder of 1000 devices", med(ours, &Figures::clickMs), med(floor, &Figures::clickMs),
                med(ours, &Figures::clickMs) / med(floor, &Figures::clickMs), med(ours, &Figures::clickCpu),
                *std::min_element(clicks.begin(), clicks.end()), over(med(ours, &Figures::clickMs) >= 10));

    // Start-ups over a long settings file and a settled one, by turns.
    QTemporaryDir settledDir, longDir;
    const QProcessEnvironment settledEnv = startFolder(settledDir, 40), longEnv = startFolder(longDir, 1000);
    std::vector<double> longCpu, longWall, settledCpu, settledWall;
    for (int r = 0; r < kRuns; ++r) {
        double cpu = 0, wall = 0;
        if (!startOnce(longEnv, cpu, wall))
            return 1;
        longCpu.push_back(cpu);
        longWall.push_back(wall);
        if (!startOnce(settledEnv, cpu, wall))
            return 1;
        settledCpu.push_back(cpu);
        settledWall.push_back(wall);
    }
    const double cpuRatio = median(longCpu) / median(settledCpu);
    std::printf("  %-38s %8.1f ms, floor %7.1f ms, ratio %.2f; CPU %8.1f ms, floor %7.1f ms, ratio %.2f   "
                "(aim < 1.25x; the floor: 40 values)%s\n",
                "start-up, 1,000 values in the settings", median(longWall), median(settledWall),
                median(longWall) / median(settledWall), median(longCpu), median(settledCpu), cpuRatio,
                over(cpuRatio >= 1.25));

    // Start-ups with the program's preparation (as the console's main makes
    // it) and without, by turns, on whatever CPUs the system gives them: the
    // threads it makes cost what they cost where they can run side by side.
    std::vector<double> preparedCpu, bareCpu, preparedWall, bareWall;
    QString pairs;
    for (int r = 0; r < kRuns; ++r) {
        double cpu = 0, wall = 0, bare = 0, bareW = 0;
        if (!startOnce(settledEnv, cpu, wall, true) || !startOnce(settledEnv, bare, bareW, false))
            return 1;
        preparedCpu.push_back(cpu);
        preparedWall.push_back(wall);
        bareCpu.push_back(bare);
        bareWall.push_back(bareW);
        pairs += QStringLiteral(" %1/%2").arg(cpu, 0, 'f', 1).arg(bare, 0, 'f', 1);
    }
    const double preparedRatio = median(preparedCpu) / median(bareCpu);
    std::printf("  %-38s %8.1f ms, floor %7.1f ms, ratio %.2f; CPU %8.1f ms, floor %7.1f ms, ratio %.2f   "
                "(aim < 1.10x; the floor: without it)%s\n",
                "start-up, with prepareProgram", median(preparedWall), median(bareWall),
                median(preparedWall) / median(bareWall), median(preparedCpu), median(bareCpu), preparedRatio,
                over(preparedRatio >= 1.10));
    std::printf("  %-38s%s\n", "  CPU ms with/without, by pairs:", qPrintable(pairs));
    return 0;
}
