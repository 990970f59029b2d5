// The device list export: lines, columns, separators, file encoding and failures.
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "TextCodec.h"
#include "AcceptingStore.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kMac7 = QStringLiteral("02:5E:71:00:12:34");  // a supported model
const QString kMac8 = QStringLiteral("02:5E:71:12:00:01");  // another one
const QString kOther = QStringLiteral("00:11:22:33:44:55"); // not the maker's

// The expected serial comes from the same conversion the export is measured against, so the rows
// check where a serial stands and not how it is computed. For kOther the rows expect an empty
// column.
QString serialOf(const QString &mac)
{
    QString s;
    mOrvaDevice::MacToSerial(mac, s, true);
    return s;
}

// The prefix is needed by the call but dropped here. As with the serials, the product name is
// taken from the device table at run time, so the rows hold no copy of it.
QString productOf(const QString &mac)
{
    QString prefix, name;
    mOrvaDevice::GetModelInfo(mac, prefix, name);
    return name;
}

// Root
//   Printer-3        192.168.001.010  kMac7  QJ1   front desk
//   Site A
//     Scanner        10.0.0.7         kMac8        a,b<TAB>c
//     Étage
//       Caisse       (none)           kOther
//   Empty
void build(Inventory &inv)
{
    // The tree is emptied, given a root and finished as a loader would do it before the editing
    // calls add to it. This also starts the key counter at 0.
    inv.clearForLoad();
    inv.addFreshRoot();
    inv.loaderFinish();
    // Folders and devices draw their numbers from one counter, so the order of these calls fixes
    // the keys: Printer-3 is L0, Site A N1, Scanner L2, Étage N3, Caisse L4 and Empty N5. The rows
    // and the slot(2) below depend on it, so a node inserted here shifts them.
    inv.AddDevice("Root", "Printer-3", "192.168.001.010", kMac7, "QJ1", "front desk");
    const QString a = inv.AddFolder("Root", "Site A");
    inv.AddDevice(a, "Scanner", "10.0.0.7", kMac8, {}, "a,b\tc");
    const QString e = inv.AddFolder(a, QStringLiteral("Étage"));
    inv.AddDevice(e, "Caisse", {}, kOther, {}, {});
    inv.AddFolder("Root", "Empty");
}
} // namespace

class TestInventoryExport : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        mTranslate::LanguagePath = qEnvironmentVariable("VESK_LANG_DIR") + QStringLiteral("/ENGLISH.LNG");
        // With an empty serial or product the expected lines would hold empty columns, and a
        // column the export left out by mistake could go unnoticed.
        QVERIFY(!serialOf(kMac7).isEmpty());
        QVERIFY(!productOf(kMac8).isEmpty());
    }

    void lines_data()
    {
        QTest::addColumn<QString>("start");
        // One position per column after the name: IP, MAC, serial, version, product, comment.
        // "101000" gives IP and serial. A mask may be shorter: "1" gives the IP alone.
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QStringList>("lines");
        const QString s7 = serialOf(kMac7), s8 = serialOf(kMac8);
        const QString p7 = productOf(kMac7), p8 = productOf(kMac8);
        QTest::newRow("root, names only") << "Root" << "000000" << ","
                                          << QStringList{"Printer-3", "Site A\\Scanner", "Site A\\Étage\\Caisse"};
        // Started at a folder, each path begins with that folder's name; started at Root, the
        // root's name is left out. N3 lies in Site A, yet its path begins at Étage.
        QTest::newRow("folder keeps its own name") << "N1" << "000000" << ","
                                                   << QStringList{"Site A\\Scanner", "Site A\\Étage\\Caisse"};
        QTest::newRow("nested folder") << "N3" << "000000" << "," << QStringList{"Étage\\Caisse"};
        // A folder without devices gives no line, so the file is expected to be empty although all
        // six columns are asked for.
        QTest::newRow("empty folder") << "N5" << "111111" << "," << QStringList();
        QTest::newRow("tab, IP and serial") << "Root" << "101000" << "\t"
                                            << QStringList{"Printer-3\t192.168.001.010\t" + s7,
                                                           "Site A\\Scanner\t10.0.0.7\t" + s8,
                                                           "Site A\\Étage\\Caisse\t\t"};
        QTest::newRow("every column") << "N1" << "111111" << ";"
                                      << QStringList{"Site A\\Scanner;10.0.0.7;" + kMac8 + ";" + s8 + ";;" + p8
                                                         + ";a,b\tc",
                                                     "Site A\\Étage\\Caisse;;" + kOther + ";;;;"};
        // A separator met inside a value becomes a blank, which keeps the number of columns right.
        // The comment "a,b<TAB>c" reads "a b<TAB>c" with a comma as separator and "a,b c" with a
        // tab; the other character stays.
        QTest::newRow("separator inside a value") << "N1" << "000001" << ","
                                                  << QStringList{"Site A\\Scanner,a b\tc", "Site A\\Étage\\Caisse,"};
        QTest::newRow("tab inside a value") << "N1" << "000001" << "\t"
                                            << QStringList{"Site A\\Scanner\ta,b c", "Site A\\Étage\\Caisse\t"};
        // "x" chooses nothing and 9 counts like 1, so "x9" leaves the IP out and gives the MAC.
        QTest::newRow("non-zero digits choose") << "Root" << "x9" << ","
                                                << QStringList{"Printer-3," + kMac7, "Site A\\Scanner," + kMac8,
                                                               "Site A\\Étage\\Caisse," + kOther};
        QTest::newRow("product and version") << "Root" << "000110" << ","
                                             << QStringList{"Printer-3,QJ1," + p7, "Site A\\Scanner,," + p8,
                                                            "Site A\\Étage\\Caisse,,"};
    }

    void lines()
    {
        QFETCH(QString, start);
        QFETCH(QString, mask);
        QFETCH(QString, separator);
        QFETCH(QStringList, lines);
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        // Confirms the numbering that the start keys N1, N3 and N5 rely on; without it a shifted
        // key would show up as a puzzling difference in the lines.
        QCOMPARE(inv.nodeText("N5"), QStringLiteral("Empty"));
        const QString path = m_dir.filePath(QStringLiteral("list.txt"));
        QVERIFY(inv.ExportDeviceList(path, mask, separator.at(0), start));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray expected;
        // The comparison is made on bytes: every line, the last one too, ends in CR LF, and the
        // names are in the ANSI encoding and not in UTF-8.
        for (const QString &l : lines)
            expected += vesk::codec::toAnsi(l) + "\r\n";
        QCOMPARE(f.readAll(), expected);
        QCOMPARE(prompt.messages(), QStringList{"OK, database exported"});
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Information);
    }

    void sqlModeReadsTheSubtreeFirst()
    {
        // The table holds only the part of the tree read last; the store completes it.
        struct Store : AcceptingStore {
            QStringList read;
            void ReadSubtree(Inventory &inv, const QString &key) override
            {
                read << key;
                // Slot 2 belongs to Scanner. A changed copy is put back through the loader's call,
                // as a store that has just read the row would do.
                DeviceRecord r = inv.slot(2);
                r.IPAddress = QStringLiteral("10.9.9.9");
                inv.loaderSetSlot(2, r);
            }
        } store;
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        inv.setStore(&store);
        const QString path = m_dir.filePath(QStringLiteral("sql.txt"));
        QVERIFY(inv.ExportDeviceList(path, "1", ',', "N1"));
        // The store is asked once, for the start folder and not for the root. The new address in
        // the file then shows that the slots were read after the store had filled them.
        QCOMPARE(store.read, QStringList{"N1"});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().startsWith("Site A\\Scanner,10.9.9.9\r\n"));
    }

    void unwritablePath()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        // The folder "missing" was not created, so the file cannot be opened there. The call must
        // return false and report the failure once, with the critical icon.
        QVERIFY(!inv.ExportDeviceList(m_dir.filePath(QStringLiteral("missing/list.txt")), "111111", ',', "Root"));
        QCOMPARE(prompt.messages(), QStringList{"ERROR: can't create this file"});
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        QVERIFY(!inv.ExportDeviceList(QString(), "111111", ',', "Root"));
    }
};

QTEST_GUILESS_MAIN(TestInventoryExport)
#include "tst_inventory_export.moc"
