// The console's import of a large transaction file: its peak memory, beside
// a minimal reader that keeps the same rows (a vector of five strings a
// record, read a line at a time), each in a process of its own, by turns.
// The import is the menu's: the file's header checked, the window filled
// and Accept pressed (no SNMP queries), the devices taken into an empty
// inventory and the imported records removed from the file.
//   bench_import [MEGABYTES [RUNS]]   (default 20 MB, 3 runs; offscreen)
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmImportAutoConf.h"
#include "mTransaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <fstream>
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

// A file of records of distinct MACs until it holds at least bytes.
qint64 writeFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray out = "Vesk Transaction Header V1.0\r\n";
    qint64 n = 0;
    while (out.size() < bytes) {
        const QByteArray mac = QStringLiteral("02:5E:71:%1:%2:%3")
                                   .arg((n >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                                   .arg((n >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                   .arg(n & 0xff, 2, 16, QLatin1Char('0'))
                                   .toUpper()
                                   .toLatin1();
        out += mac + ",10." + QByteArray::number((n >> 16) & 0xff) + '.' + QByteArray::number((n >> 8) & 0xff) + '.'
               + QByteArray::number(n & 0xff) + ",0,terminal-" + QByteArray::number(n) + ",0/QJ4-1.2.3,hall\r\n";
        ++n;
    }
    f.write(out);
    return n;
}

int importChild(const QString &path, const QString &dir)
{
    ScriptedPrompt prompt;
    Settings.DBUseAlwaysIP = 0;
    Inventory &inv = Inventory::instance();
    inv.LoadDatabase(dir + QStringLiteral("/none.ovd"), true);
    if (!mTransaction::HasHeader(path)) {
        std::printf("no header seen\n");
        return 1;
    }
    long imported = 0;
    {
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.Accept();
        imported = w.lstDiscover->topLevelItemCount();
    }
    std::printf("%ld %ld %d\n", peakKb(), imported, QFile::exists(path) ? 1 : 0);
    return 0;
}

int floorChild(const QString &path)
{
    struct Rec {
        std::string mac, ip, name, version, comment;
    };
    std::vector<Rec> rows;
    std::ifstream in(path.toStdString());
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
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
    std::printf("%ld %zu 1\n", peakKb(), rows.size());
    return 0;
}

// One child's figures: peak KB, rows, whether the file is left.
bool runChild(const QStringList &args, long &kb, long &rows, int &left)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    kb = f.value(0).toLong();
    rows = f.value(1).toLong();
    left = f.value(2).toInt();
    return f.size() == 3;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 3 && qstrcmp(argv[1], "--import") == 0) {
        QApplication app(argc, argv);
        return importChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc > 2 && qstrcmp(argv[1], "--floor") == 0) {
        QCoreApplication app(argc, argv);
        return floorChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 20;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    QTemporaryDir dir;
    const QString master = dir.filePath(QStringLiteral("master.txt"));
    const qint64 records = writeFile(master, mb * 1000 * 1000);
    std::printf("transaction file: %lld MB, %lld records\n", mb, records);
    for (int run = 1; run <= runs; ++run) {
        // Each import takes a fresh copy: the import removes what it read.
        const QString path = dir.filePath(QStringLiteral("Trans.txt"));
        QFile::remove(path);
        QFile::copy(master, path);
        long kb = 0, rows = 0, fkb = 0, frows = 0;
        int left = 0, fleft = 0;
        const bool ok = runChild({QStringLiteral("--import"), path, dir.path()}, kb, rows, left);
        const bool fok = runChild({QStringLiteral("--floor"), master}, fkb, frows, fleft);
        if (!ok || !fok) {
            std::printf("run %d: a child failed\n", run);
            return 1;
        }
        std::printf("run %d: import peak %.1f MB, %ld rows, file %s; floor peak %.1f MB, %ld rows; ratio %.2f\n", run,
                    kb / 1024.0, rows, left ? "left" : "removed", fkb / 1024.0, frows, fkb > 0 ? double(kb) / fkb : 0.0);
    }
    return 0;
}
