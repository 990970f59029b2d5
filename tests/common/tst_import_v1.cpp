/*
 * Tests the two ways a database file is brought in: ImportV1Database adds the devices of a version
 * 1 file to a loaded inventory, and ConvertV2ToSQL copies a version 2 file into SQL tables. The
 * tests load an Inventory, run the call, and compare the tree, flattened to text by dump, and the
 * boxes caught by ScriptedPrompt with what is expected. In the SQL tests the store must be
 * attached before LoadDatabase, and CloseDatabase ends the session. The progress and line-count
 * helpers are checked on their own.
 */
#include "Pump.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "SqlStore.h"
#include "Settings.h"
#include "mImportV1.h"
#include "mProgress.h"
#include "SqlBackend.h"
#include <QtTest>

namespace {
QString data(const char *name)
{
    return QDir(qEnvironmentVariable("VESK_TEST_DATA")).filePath(QStringLiteral("import/") + QLatin1String(name));
}

// Every device and folder: parent|key|text and, for devices, ip|mac|comment.
QStringList dump(const Inventory &inv)
{
    QStringList out;
    // The lines keep the order of subtreeKeys, so comparing two dumps checks the order of the
    // nodes as well as their content. The root has no parent, and its line therefore starts with a
    // bar.
    for (const QString &key : inv.subtreeKeys(Inventory::RootKey)) {
        QString line = inv.parentKey(key) + QLatin1Char('|') + key + QLatin1Char('|') + inv.nodeText(key);
        // A folder's line ends after its text; a device's line goes on with four more fields, the
        // last being its version.
        if (Inventory::IsDeviceKey(key)) {
            // The number in the key picks the slot, so L5 is read from slot 5.
            const auto &s = inv.slot(Inventory::KeyNumber(key));
            line += QLatin1Char('|') + s.IPAddress + QLatin1Char('|') + s.MACAddress + QLatin1Char('|') + s.Comment
                + QLatin1Char('|') + s.Version;
        }
        out << line;
    }
    return out;
}

// Stands in for the progress box and counts what is asked of it. It registers itself for its own
// lifetime, so it has to be created before the conversion and outlive it.
struct ProgressRecorder : mProgress::Box {
    // The -1 tells a box that was never opened from one opened with no steps.
    int steps = -1, moved = 0, closed = 0;
    ProgressRecorder() { mProgress::SetBox(this); }
    ~ProgressRecorder() override { mProgress::SetBox(nullptr); }
    void open(const QString &, int s) override { steps = s; }
    // Only calls with position 0 are counted, so further calls within the same step do not add to
    // the total.
    void step(const QString &, int p) override { moved += p == 0 ? 1 : 0; }
    void close() override { ++closed; }
};
}

// The temporary directory is shared by all the tests in the class, so the files they write there
// need names of their own.
class TestImportV1 : public QObject {
    Q_OBJECT
    // The files are read beside the caller, as a window reads them: inside a scope.
    vesk::WaitScope m_scope{vesk::WaitScope::Process{}};
    QTemporaryDir dir;

    // Loads a file that no test creates, which leaves an inventory with only its root. The name
    // missing.ovd must stay unused for that to hold.
    void fresh(Inventory &inv) { inv.LoadDatabase(dir.filePath(QStringLiteral("missing.ovd")), true); }

private slots:
    void importsVersion10()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        // False does not mean that nothing came in: two lines were rejected, but the good ones are
        // in the inventory, which is marked as modified.
        QVERIFY(!mDataBase::ImportV1Database(inv, data("v10.ovd"), QString()));
        // The two-field line "short,x" is a device named short without a MAC.
        QStringList lines = dump(inv);
        const QStringList shortLine = lines.filter(QStringLiteral("|short|"));
        QCOMPARE(shortLine.size(), 1);
        // The three bars at the end show that MAC, comment and version are all empty.
        QVERIFY(shortLine.first().endsWith(QStringLiteral("|||")));
        // Taken out so that the list below can be compared as a whole without this device's key.
        lines.removeAll(shortLine.first());
        QCOMPARE(lines, (QStringList{"|Root|Orva Network",
                                         "Root|L1| 10.0.0.6| 10.0.0.6|02:5E:71:0B:12:35|a,b|",
                                         "Root|L0|10.0.0.5|010.000.000.005|02:5E:71:0B:12:34|frontdesk|",
                                         "Root|L3|10.0.0.8|010.000.000.008||caf\u00e9|",
                                         "Root|L4|10.0.0.9|010.000.000.009|00:11:22:33:44:55|other maker|"}));
        // Another maker's MAC is imported with its own image.
        QCOMPARE(inv.nodeImage(QStringLiteral("L4")), QStringLiteral("unknown"));
        QCOMPARE(inv.nodeImage(QStringLiteral("L0")), QStringLiteral("OV7"));
        // The bad MAC and the 81-character comment are named, nothing else.
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Rejected line(s): 6, 10")});
        QVERIFY(inv.DatabaseModified());
    }

    void importsVersion11Folders()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        // The four nodes made here take the numbers 0 to 3, so the import starts at 4. Folders and
        // devices draw from one counter, which gives L4, L5, L6, N7 and L8 and leaves 9 as the
        // next number.
        const QString other = inv.AddFolder(Inventory::RootKey, QStringLiteral("Other"));
        const QString shop = inv.AddFolder(other, QStringLiteral("Shop"));
        const QString target = inv.AddFolder(Inventory::RootKey, QStringLiteral("Target"));
        const QString inTarget = inv.AddDevice(target, QStringLiteral("there"), QStringLiteral("10.9.9.9"),
                                               QString(), QString(), QString());
        // A selected device stands for its folder.
        QVERIFY(mDataBase::ImportV1Database(inv, data("v11.ovd"), inTarget));
        // Shop lies under Other, outside the target, and still receives its devices: an existing
        // folder is found by name wherever it is, and no second one is made.
        QCOMPARE(inv.childKeys(shop), (QStringList{"L4", "L5"}));
        QCOMPARE(inv.slot(5).Comment, QStringLiteral("second"));
        // A device without a folder goes straight into the target, and a folder not yet in the
        // tree is created there.
        QCOMPARE(inv.childKeys(target), (QStringList{inTarget, "L6", "N7", }));
        QCOMPARE(inv.slot(6).Comment, QStringLiteral("no folderwithcommas"));
        QCOMPARE(inv.nodeText(QStringLiteral("N7")), QStringLiteral("Elsewhere"));
        QCOMPARE(inv.childKeys(QStringLiteral("N7")), QStringList{"L8"});
        QCOMPARE(inv.NextNodeId(), 9);
        QCOMPARE(prompt.messages(), QStringList());
    }

    void importReachesTheTables_data() { sqltest::addBackendRows(); }
    void importReachesTheTables()
    {
        QFETCH(QString, backend);
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        SqlStore store;
        sqltest::pointStore(store, t);
        ScriptedPrompt prompt;
        Inventory inv;
        // With the store attached, LoadDatabase is given no file name and reads from the tables.
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        QVERIFY(mDataBase::ImportV1Database(inv, data("v11.ovd"), QString()));
        // A second inventory shares nothing with the first but the store, so whatever it shows
        // must have been written to the tables by the import.
        Inventory reread;
        reread.setStore(&store);
        reread.LoadDatabase(QString());
        QCOMPARE(dump(reread), (QStringList{"|Root|Orva Network", "Root|L4|10.0.1.3|010.000.001.003|02:5E:71:0B:00:03|no folderwithcommas|",
                                            "Root|N5|Elsewhere", "N5|L6|10.0.1.4|010.000.001.004|02:5E:71:0B:00:04||",
                                            "Root|N1|Shop", "N1|L2|10.0.1.1|010.000.001.001|02:5E:71:0B:00:01|in shop|",
                                            "N1|L3|10.0.1.2|010.000.001.002|02:5E:71:0B:00:02|second|"}));
        // Also checks that the live tree and the stored one agree, down to the order of the nodes.
        QCOMPARE(dump(reread), dump(inv));
        QCOMPARE(prompt.messages(), QStringList());
        // The mSQL calls name no connection, so the open one is shared and has to be closed before
        // the next row picks another backend.
        mSQL::CloseDatabase();
    }

    // The import is not a device new to the network: archived set-ups of its
    // MACs stay; a device without an address still shows its MAC's icon; a
    // two-field line reads as the same line with an empty third field.
    void keepsArchivesAndReadsShortLines()
    {
        ScriptedPrompt prompt;
        // A global setting, emptied again at the end so that later tests run without an archive
        // folder.
        Settings.ArchiveSetupFolder = dir.filePath(QStringLiteral("archive"));
        QVERIFY(QDir().mkpath(Settings.ArchiveSetupFolder));
        // The archived file's path is derived from the MAC of the first device in the file below,
        // so the import does meet a matching archive.
        const QString archived = Inventory::ArchivedSetupPath(Settings.ArchiveSetupFolder,
                                                              QStringLiteral("02:5E:71:0B:12:34"));
        QFile a(archived);
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("BEGIN_OV_SETUP V1.1\r\n");
        a.close();
        const QString path = dir.filePath(QStringLiteral("short.ovd"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first device has a MAC but no address, the second line has two fields, and the third
        // is the same with an empty third field. The repeated address is no reason to reject a
        // line.
        f.write("ORVA DATABASE V1.0\r\n,x,02:5E:71:0B:12:34,x,x,no address\r\n10.0.0.2,x\r\n10.0.0.2,x,\r\n");
        f.close();
        Inventory inv;
        fresh(inv);
        QVERIFY(mDataBase::ImportV1Database(inv, path, QString()));
        QVERIFY(QFile::exists(archived));
        QCOMPARE(inv.nodeImage(QStringLiteral("L0")), QStringLiteral("OV7"));
        QCOMPARE(inv.slot(0).MACAddress, QStringLiteral("02:5E:71:0B:12:34"));
        QCOMPARE(inv.nodeText(QStringLiteral("L1")), QStringLiteral("10.0.0.2"));
        // Cutting from field 2 drops the parent and the key, which must differ between the two
        // devices, and compares everything after them.
        QCOMPARE(dump(inv).at(2).section(QLatin1Char('|'), 2), dump(inv).at(3).section(QLatin1Char('|'), 2));
        QCOMPARE(inv.nodeImage(QStringLiteral("L1")), inv.nodeImage(QStringLiteral("L2")));
        QCOMPARE(prompt.messages(), QStringList());
        Settings.ArchiveSetupFolder.clear();
    }

    void refusesBadFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("version 2 file") << "v2-as-v1.ovd" << "Error: Bad header";
        QTest::newRow("missing file") << "no-such.ovd" << "Can not open this file: ";
    }
    void refusesBadFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        QVERIFY(!mDataBase::ImportV1Database(inv, data(file.toLatin1().constData()), QString()));
        QCOMPARE(prompt.messages().size(), 1);
        // Only the start is compared, because the message for a missing file goes on after the
        // colon.
        QVERIFY2(prompt.messages().first().startsWith(message), qPrintable(prompt.messages().first()));
        QCOMPARE(dump(inv), QStringList{"|Root|Orva Network"});
        // A file refused as a whole leaves the inventory unmodified, unlike one with single
        // rejected lines, so there is nothing to save.
        QVERIFY(!inv.DatabaseModified());
        QVERIFY(!inv.saveMenuEnabled());
    }

    void fullInventoryStopsTheImport()
    {
        ScriptedPrompt prompt;
        const QString path = dir.filePath(QStringLiteral("big.ovd"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("ORVA DATABASE V1.0\r\n");
        // Writes two devices more than the 20000 that fit. Dividing by 250 keeps each part of the
        // address in range and each address different: device 19999 gets 10.1.79.249.
        for (int i = 0; i < 20002; ++i)
            f.write(QByteArray("10.1.") + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250) + ",x,,x,x,c\r\n");
        f.close();
        Inventory inv;
        fresh(inv);
        QVERIFY(!mDataBase::ImportV1Database(inv, path, QString()));
        QCOMPARE(prompt.messages().size(), 2);
        QCOMPARE(prompt.messages().last(), QStringLiteral("The import stopped at line 20002."));
        // The devices read before the stop stay in the inventory; the import is not undone.
        QCOMPARE(inv.childKeys(Inventory::RootKey).size(), 20000);
        QCOMPARE(inv.slot(19999).IPAddress, QStringLiteral("010.001.079.249"));
    }

    void progressPositions_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("positions");
        QTest::newRow("40") << 40 << 1 << 40;
        // The rows for 100 and 101 mark the edge: up to 100 lines each line is a step, and above
        // that ten lines share one.
        QTest::newRow("100") << 100 << 1 << 100;
        QTest::newRow("101") << 101 << 10 << 11;
        QTest::newRow("250") << 250 << 10 << 26;
        // The expected counts fit (lines + step - 1) / step rounded half to even: 236 gives 24.5
        // and so 24, while 246 in the next row gives 25.5 and so 26.
        QTest::newRow("236 half to even down") << 236 << 10 << 24;
        QTest::newRow("246 half to even up") << 246 << 10 << 26;
    }
    void progressPositions()
    {
        QFETCH(int, lines);
        QFETCH(int, step);
        QFETCH(int, positions);
        QCOMPARE(mDataBase::ConvertStep(lines), step);
        QCOMPARE(mDataBase::ConvertPositions(lines), positions);
    }

    void convertsIntoTheTables_data() { sqltest::addBackendRows(); }
    void convertsIntoTheTables()
    {
        QFETCH(QString, backend);
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        SqlStore store;
        sqltest::pointStore(store, t);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        // Created after LoadDatabase, so that it counts the conversion alone.
        ProgressRecorder progress;
        QVERIFY(mDataBase::ConvertV2ToSQL(inv, data("v2-whole.ovd")));
        QCOMPARE(progress.steps, 5);  // five nodes, one position each
        QCOMPARE(progress.moved, 5); // the comment and the blank-led line are no nodes
        QCOMPARE(progress.closed, 1);
        QCOMPARE(prompt.messages(), QStringList());
        // The same inventory shows the converted tree without another load. The apostrophes in
        // O'Brien and in the comment would break an SQL statement that inserted them unescaped.
        QCOMPARE(dump(inv), (QStringList{"|Root|Head office", "Root|N4|Empty",
                                         "Root|L3|O'Brien|010.000.000.003|02:5E:71:0B:12:35|it's here|", "Root|N1|Site A",
                                         "N1|L2|Printer-3|192.168.001.020|02:5E:71:0B:12:34|front desk|QJ1/QJ2"}));
        QCOMPARE(inv.NextNodeId(), 5);
        // The values are in the tables as the file holds them.
        QList<mSQL::LeafRow> rows;
        QVERIFY(mSQL::SelectLeaf(QStringLiteral("L2"), rows));
        QCOMPARE(rows.value(0).ip, QStringLiteral("192.168.1.20"));
        mSQL::CloseDatabase();
    }

    void conversionRefusesBadFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "no-such.ovd" << "Open error on file";
        QTest::newRow("version 1 file") << "v10.ovd" << "bad header";
        QTest::newRow("too many fields") << "v2-readerror.ovd" << "Read error on file";
        // The console's load stops at a key read twice: so does the copy,
        // before anything is sent.
        QTest::newRow("a key twice") << "v2.ovd" << "Read error on file";
    }
    void conversionRefusesBadFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        sqltest::Target t;
        // One backend is enough here, since these files are refused before anything is sent to the
        // tables.
        QVERIFY(sqltest::useBackend(QStringLiteral("sqlite"), dir, t));
        SqlStore store;
        store.server = t.server;
        store.login = t.login;
        store.database = t.database;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        QVERIFY(!mDataBase::ConvertV2ToSQL(inv, data(file.toLatin1().constData())));
        // The first line; a file not read adds why on a line of its own.
        QCOMPARE(prompt.messages().size(), 1);
        QCOMPARE(prompt.messages().first().section(QLatin1Char('\n'), 0, 0), message);
        // Nothing reached the tables, even from the lines before the bad one.
        QCOMPARE(mSQL::ExecuteQuery(QStringLiteral("SELECT COUNT(*) FROM T_NODES")), 0);
        // The one row was there before the conversion, so any node copied from the file would
        // raise the count.
        QCOMPARE(mSQL::LastResults.GetColumnString(1, 1), QStringLiteral("1"));
        mSQL::CloseDatabase();
    }

    void countLines()
    {
        // Counting does not judge the content: this is the file the conversion refuses for its
        // repeated key. A file that cannot be opened counts as 0 lines.
        QCOMPARE(mDataBase::CountLines(data("v2.ovd")), 9);
        QCOMPARE(mDataBase::CountLines(data("no-such.ovd")), 0);
    }
};

QTEST_GUILESS_MAIN(TestImportV1)
#include "tst_import_v1.moc"
