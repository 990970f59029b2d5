// Times the console at the size of a large site: 19,000 devices in 19
// folders of 1,000. Prints the start-up up to the shown main window and a
// click on a folder of 1,000 devices. With --screenshot <file.png> it also
// saves a picture of the main window over that inventory.
//
// Each run is a process of its own, started by this one, so that every
// start-up is a first one: no run pays for tearing down the one before.
// Every run of the console alternates with one of the floor: a bare Qt
// window that reads the same file with a minimal reader and shows its tree
// and a table of its 19,000 devices, where a click on a folder resets the
// table to that folder's devices. Each figure is printed with the ratio of
// the two medians.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (for the picture,
// under a virtual X server: xvfb-run -a env QT_QPA_PLATFORM=xcb ...).
#include "ConsoleBench.h"
#include "Inventory.h"
#include "MinimalDatabase.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "frmMain.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFile>
#include <QSplitter>
#include <QTableView>
#include <QProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Start-up until the main window is shown and drawn.
frmMain *startConsole(double &ms)
{
    QElapsedTimer t;
    t.start();
    frmMain *m = vesk::bench::StartConsole();
    m->show();
    QCoreApplication::processEvents();
    ms = double(t.nsecsElapsed()) / 1e6;
    return m;
}

// One run in this process: start-up, a click on a site folder, and the
// picture when asked. Prints both times in ms on one line.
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
    std::printf("%.3f %.3f\n", startMs, clickMs);
    return 0;
}

// The floor's table: one row per device record, its texts as they are in the file.
class FloorModel : public QAbstractTableModel {
public:
    std::vector<const vesk::bench::MinimalRecord *> rows;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const vesk::bench::MinimalRecord &r = *rows[size_t(index.row())];
        const std::string *columns[5] = {&r.text, &r.ip, &r.mac, &r.version, &r.comment};
        const std::string &text = *columns[index.column()];
        return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    void reset(std::vector<const vesk::bench::MinimalRecord *> to)
    {
        beginResetModel();
        rows = std::move(to);
        endResetModel();
    }
};

// The floor's run: start-up of the bare window over the file, then the same
// click as runOnce. Prints both times in ms on one line.
int runFloor(int run, const QString &db)
{
    QElapsedTimer t;
    t.start();
    vesk::bench::MinimalDatabase file;
    if (!file.read(QFile::encodeName(db).toStdString())) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(db));
        return 1;
    }
    QSplitter window;
    auto *tree = new QTreeWidget(&window);
    auto *table = new QTableView(&window);
    FloorModel model;
    table->setModel(&model);
    tree->setHeaderHidden(true);
    std::unordered_map<std::string, QTreeWidgetItem *> items;
    std::vector<const vesk::bench::MinimalRecord *> devices;
    QTreeWidgetItem *root = nullptr;
    for (const vesk::bench::MinimalRecord &r : file.records) {
        auto *item = new QTreeWidgetItem(QStringList(QString::fromLatin1(r.text.data(), qsizetype(r.text.size()))));
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&r)));
        items.emplace(r.key, item);
        if (const auto p = items.find(r.parent); p != items.end())
            p->second->addChild(item);
        else if (!root)
            root = item;
        if (r.key.starts_with('L'))
            devices.push_back(&r);
    }
    tree->addTopLevelItem(root);
    root->setExpanded(true);
    model.reset(std::move(devices));
    QObject::connect(tree, &QTreeWidget::currentItemChanged, &model, [&model](QTreeWidgetItem *item) {
        std::vector<const vesk::bench::MinimalRecord *> rows;
        std::vector<QTreeWidgetItem *> stack{item};
        while (!stack.empty()) {
            QTreeWidgetItem *i = stack.back();
            stack.pop_back();
            const auto *r = reinterpret_cast<const vesk::bench::MinimalRecord *>(i->data(0, Qt::UserRole).value<quintptr>());
            if (r->key.starts_with('L'))
                rows.push_back(r);
            for (int c = i->childCount() - 1; c >= 0; --c)
                stack.push_back(i->child(c));
        }
        model.reset(std::move(rows));
    });
    window.resize(800, 533); // the console's first size
    window.show();
    QCoreApplication::processEvents();
    const double startMs = double(t.nsecsElapsed()) / 1e6;

    QTreeWidgetItem *site = nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == QLatin1String(kSites[(run + 3) % kFolders]))
            site = root->child(i);
    if (!site) {
        std::fprintf(stderr, "no folder %s\n", kSites[(run + 3) % kFolders]);
        return 1;
    }
    tree->scrollToItem(site);
    const QPoint at = tree->visualItemRect(site).center();
    t.restart();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    const double clickMs = double(t.nsecsElapsed()) / 1e6;
    if (model.rowCount() != kPerFolder) {
        std::fprintf(stderr, "the floor's folder shows %d devices, not %d\n", model.rowCount(), kPerFolder);
        return 1;
    }
    std::printf("%.3f %.3f\n", startMs, clickMs);
    return 0;
}

// Starts this program for one run over the prepared folder (of the floor
// when floorDb is given); false when the run failed (its errors are passed on).
bool runProcess(int run, const QString &screenshot, const QString &floorDb, double &startMs, double &clickMs)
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
    bool ok1 = false, ok2 = false;
    if (times.size() == 2) {
        startMs = times[0].toDouble(&ok1);
        clickMs = times[1].toDouble(&ok2);
    }
    if (!ok1 || !ok2) {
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

    std::vector<double> startMs, clickMs, floorStartMs, floorClickMs;
    for (int r = 0; r < kRuns; ++r) {
        double s = 0, c = 0;
        if (!runProcess(r, r + 1 == kRuns ? screenshot : QString(), QString(), s, c))
            return 1;
        startMs.push_back(s);
        clickMs.push_back(c);
        if (!runProcess(r, QString(), db, s, c))
            return 1;
        floorStartMs.push_back(s);
        floorClickMs.push_back(c);
    }

    std::printf("console with %d devices, %d runs, one process each (median, best; floor median):\n",
                kFolders * kPerFolder, kRuns);
    std::printf("  start-up to the shown main window   %8.1f ms  %8.1f ms; floor %7.1f ms, ratio %.2f   (aim < 2.5x)\n",
                median(startMs), *std::min_element(startMs.begin(), startMs.end()), median(floorStartMs),
                median(startMs) / median(floorStartMs));
    std::printf("  click on a folder of %d devices   %8.1f ms  %8.1f ms; floor %7.1f ms, ratio %.2f   (aim < 10 ms)\n",
                kPerFolder, median(clickMs), *std::min_element(clickMs.begin(), clickMs.end()), median(floorClickMs),
                median(clickMs) / median(floorClickMs));
    return 0;
}
