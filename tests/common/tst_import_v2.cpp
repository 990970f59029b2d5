/*
 * Runs the text import from raw line to stored inventory. A sample line has its separator guessed,
 * its columns detected and its fields split; rows built from such lines then go through ImportRows
 * into an inventory, whose tree, counts and refusals are compared with literal expectations. The
 * slots share one temporary directory, and the import tests build their own inventory, so the keys
 * they expect follow from the additions made within the test. Inventories are loaded before rows
 * are imported, because the load supplies the root. The last test repeats the import on an SQL
 * store and reads the result back through a second inventory.
 */
#include "Pump.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "SqlStore.h"
#include "mImportV2.h"
#include "SqlBackend.h"
#include <QtTest>

using Ticks = std::array<bool, mImportV2::BoxCount>;
Q_DECLARE_METATYPE(Ticks)

namespace {
// Needs at least BoxCount characters, since the loop reads them by index without looking for the
// terminator. Anything but '1' leaves a box unticked; "1110101" ticks boxes 0, 1, 2, 4 and 6.
Ticks ticks(const char *pattern) // "1101001": boxes 0..6
{
    Ticks t{};
    for (int i = 0; i < mImportV2::BoxCount; ++i)
        t[size_t(i)] = pattern[i] == '1';
    return t;
}
// The inverse of ticks(), so that a failed comparison prints two readable patterns.
QString tickText(const Ticks &t)
{
    QString s;
    for (bool b : t)
        s += b ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}
// Numbers the rows from 1 as it builds them; these are the line numbers a refused row later shows
// in the result.
QList<mImportV2::Row> rows(const QStringList &lines, QChar sep, const Ticks &t)
{
    QList<mImportV2::Row> out;
    for (int i = 0; i < lines.size(); ++i)
        out << mImportV2::MakeRow(lines[i], sep, t, i + 1);
    return out;
}
}

class TestImportV2 : public QObject {
    Q_OBJECT
    // The files are read beside the caller, as a window reads them: inside a scope.
    vesk::WaitScope m_scope{vesk::WaitScope::Process{}};
    // Removed with its contents when the test object is destroyed, so files written by the slots
    // need no cleaning up.
    QTemporaryDir dir;

    // The path names a file that was never written; the inventory then holds just a root called
    // "Orva Network", which the expected dumps start with.
    void fresh(Inventory &inv) { inv.LoadDatabase(dir.filePath(QStringLiteral("missing.ovd")), true); }

private slots:
    // Separator numbers: 0 is the comma, 1 the semicolon, 2 the tab. The boxes stand, in order,
    // for name, address, MAC, serial, version, product and comment.
    void detectsColumns_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("separator");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<int>("separators");
        // Four commas give five fields. The fourth reads as a version and so ticks box 4, skipping
        // the serial box 3; the last ticks box 6 as a comment.
        QTest::newRow("export line") << "Site A\\Printer-3,192.168.001.020,02:5E:71:0B:12:34,QJ1/QJ2,front desk" << 0
                                     << "1110101" << 4;
        QTest::newRow("no separator") << "just a name" << 0 << "1000000" << 0;
        QTest::newRow("semicolon wins over comma") << "a;10.0.0.1;x,y" << 1 << "1100001" << 2;
        QTest::newRow("tab wins") << "a\t10.0.0.1\tQJ1;x" << 2 << "1100100" << 2;
        // "printer.local" is no numeric address, but the MAC after it makes the second field count
        // as the address. The next row shows the same for an empty field.
        QTest::newRow("host name before MAC") << "dev,printer.local,02:5E:71:0B:12:34" << 0 << "1110000" << 2;
        QTest::newRow("empty address before MAC") << "dev,,02:5E:71:0B:12:34" << 0 << "1110000" << 2;
        // Twelve hex digits without colons tick the serial box 3, not the MAC box 2.
        QTest::newRow("serial and product") << "dev,10.0.0.1,025E710B1234,OV8560,c" << 0 << "1101011" << 4;
        QTest::newRow("lower-case QJ is no version") << "dev,qj1/qj2" << 0 << "1000001" << 1;
    }
    void detectsColumns()
    {
        QFETCH(QString, line);
        QFETCH(int, separator);
        QFETCH(QString, ticked);
        QFETCH(int, separators);
        QCOMPARE(mImportV2::GuessSeparator(line), separator);
        const QChar sep = mImportV2::Separator(separator);
        QCOMPARE(tickText(mImportV2::DetectFields(line, sep)), ticked);
        QCOMPARE(mImportV2::SplitLine(line, sep).separatorCount, separators);
    }

    // Thirteen commas, but splitting stops after ten: fields 0 to 9 hold one number each and field
    // 10 keeps the rest with its commas.
    void splitKeepsTheRestInTheLastField()
    {
        const auto s = mImportV2::SplitLine(QStringLiteral("0,1,2,3,4,5,6,7,8,9,10,11,12,13"), QLatin1Char(','));
        QCOMPARE(s.separatorCount, 10);
        QCOMPARE(s.fields.size(), 11);
        QCOMPARE(s.fields[9], QStringLiteral("9"));
        QCOMPARE(s.fields[10], QStringLiteral("10,11,12,13"));
        const auto e = mImportV2::SplitLine(QStringLiteral(",,x"), QLatin1Char(','));
        // ",,x" has three parts, yet a fourth field can be read: short lines are filled up with
        // empty fields.
        QCOMPARE(e.fields.mid(0, 4), (QStringList{"", "", "x", ""}));
    }

    // Up to 80 characters the line is shown whole. A longer one is cut to 100 and gets three
    // characters more: 81 gives 84, while 150 gives 100 + 3 = 103.
    void firstLineLabel_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shown");
        QTest::newRow("80") << 80 << 80;
        QTest::newRow("81") << 81 << 84;
        QTest::newRow("100") << 100 << 103;
        QTest::newRow("150") << 150 << 103;
    }
    void firstLineLabel()
    {
        QFETCH(int, length);
        QFETCH(int, shown);
        QCOMPARE(mImportV2::FirstLineLabel(QString(length, QLatin1Char('x'))).size(), shown);
    }

    void readsLinesOfEveryEnding()
    {
        const QString path = dir.filePath(QStringLiteral("endings.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The byte E9 alone is not valid UTF-8, so the reader has to take it as a single-byte é.
        // CR LF counts as one ending, and the final one adds no empty fifth line.
        f.write("a\r\nb\rc\n\xe9t\xe9\r\n");
        // Closing writes out the buffer; ReadLines opens the file by its path and would otherwise
        // miss the text.
        f.close();
        QStringList lines;
        QVERIFY(mImportV2::ReadLines(path, lines));
        QCOMPARE(lines, (QStringList{"a", "b", "c", QStringLiteral("\u00e9t\u00e9")}));
        QVERIFY(!mImportV2::ReadLines(dir.filePath(QStringLiteral("none.txt")), lines));
    }

    // A dump line is parent|key|name, with |address|MAC added for a device. The "Known" device
    // that importsRows adds first takes L0, so keys made by the import start at 1, or at 2 below
    // "Target".
    void importsRows_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QStringList>("expected"); // pre-order dump after the import
        QTest::addColumn<QList<int>>("counts");    // total, added, modified, unchanged
        QTest::addColumn<QList<int>>("rejected");

        const QString known = QStringLiteral("Root|L0|Known|10.0.0.1|02:5E:71:0B:12:34");
        QTest::newRow("known MAC, overwrite off")
            << QStringList{"New name,10.0.0.9,02:5E:71:0B:12:34"} << "1110000" << false
            << QStringList{"Root|Root|Orva Network", known} << QList<int>{1, 0, 0, 1} << QList<int>{};
        QTest::newRow("known MAC in lower case, overwrite on")
            << QStringList{"New name,10.0.0.9,02:5e:71:0b:12:34,QJ1/QJ2,c"} << "1110101" << true
            << QStringList{"Root|Root|Orva Network", "Root|L0|New name|010.000.000.009|02:5E:71:0B:12:34"}
            << QList<int>{1, 0, 1, 0} << QList<int>{};
        // A leading backslash starts the path at the root. The first line makes N1, N2 and L3; the
        // second finds both folders again and adds just L4. "A" is listed before "Known" because
        // the loaded root sorts by name.
        QTest::newRow("folder path from the root, twice")
            << QStringList{"\\A\\B\\T1,10.0.0.2,02:5E:71:0B:00:01", "\\A\\B\\T3,10.0.0.3,02:5E:71:0B:00:03"}
            << "1110000" << false
            << QStringList{"Root|Root|Orva Network", "Root|N1|A", "N1|N2|B",
                           "N2|L3|T1|010.000.000.002|02:5E:71:0B:00:01", "N2|L4|T3|010.000.000.003|02:5E:71:0B:00:03",
                           known}
            << QList<int>{2, 2, 0, 0} << QList<int>{};
        QTest::newRow("relative path goes below the target")
            << QStringList{"A\\T2,10.0.0.4"} << "1100000" << false
            << QStringList{"Root|Root|Orva Network", known, "Root|N1|Target", "N1|N2|A",
                           "N2|L3|T2|010.000.000.004|"}
            << QList<int>{1, 1, 0, 0} << QList<int>{};
        QTest::newRow("empty address takes the device name")
            << QStringList{"\\A\\B\\T1,,"} << "1110000" << false
            << QStringList{"Root|Root|Orva Network", "Root|N1|A", "N1|N2|B", "N2|L3|T1|T1|", known}
            << QList<int>{1, 1, 0, 0} << QList<int>{};
        // The serial is not hexadecimal, so no MAC comes from it, but the line is still added; a
        // bad text in the MAC column rejects the line.
        QTest::newRow("invalid serial, no MAC: a new device")
            << QStringList{"dev,10.0.0.5,NOTASERIAL12"} << "1101000" << false
            << QStringList{"Root|Root|Orva Network", "Root|L1|dev|010.000.000.005|", known}
            << QList<int>{1, 1, 0, 0} << QList<int>{};
        // The semicolon is stored as a comma, and the second line must find the folder under that
        // stored name: both devices land in N1 instead of a second folder being made.
        QTest::newRow("separators in names follow the naming rule")
            << QStringList{"\\X;Y\\dev;1\t10.0.0.6", "\\X;Y\\dev2\t10.0.0.7"} << "1100000" << false
            << QStringList{"Root|Root|Orva Network", known, "Root|N1|X,Y", "N1|L2|dev,1|010.000.000.006|",
                           "N1|L3|dev2|010.000.000.007|"}
            << QList<int>{2, 2, 0, 0} << QList<int>{};
        QTest::newRow("bad MAC texts never reach the inventory")
            << QStringList{"a,10.0.0.8,../../etc/passwd", "b,10.0.0.8,02:5E:71:0B:12", "c,10.0.0.8,02-5E-71-0B-12-34",
                           "d,10.0.0.8,02:5E:71:0B:12:3G"}
            << "1110000" << false << QStringList{"Root|Root|Orva Network", known} << QList<int>{4, 0, 0, 0}
            << QList<int>{1, 2, 3, 4};
        // Names of 46 characters and fields of 81 are over the limit. The one good line gets L1,
        // right after L0, so refused lines use up no key, though the total of 6 counts them.
        QTest::newRow("oversized fields and empty lines are rejected")
            << QStringList{QString(46, QLatin1Char('n')) + ",10.0.0.1", QStringLiteral("\\") + QString(46, QLatin1Char('f')) + "\\d,10.0.0.1",
                           "dev," + QString(81, QLatin1Char('1')), "dev,1.2.3.4,," + QString(81, QLatin1Char('c')), ",",
                           "ok,10.0.0.10"}
            << "1100101" << false
            << QStringList{"Root|Root|Orva Network", known, "Root|L1|ok|010.000.000.010|"}
            << QList<int>{6, 1, 0, 0} << QList<int>{1, 2, 3, 4, 5};
    }
    void importsRows()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, ticked);
        QFETCH(bool, overwrite);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, counts);
        QFETCH(QList<int>, rejected);
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        QVERIFY(!inv.AddDevice(Inventory::RootKey, QStringLiteral("Known"), QStringLiteral("10.0.0.1"),
                               QStringLiteral("02:5E:71:0B:12:34"), QString(), QString())
                     .isEmpty());
        QString target = Inventory::RootKey;
        // The target depends on the row's tag: renaming the "relative" row would send its import
        // to the root.
        if (QByteArray(QTest::currentDataTag()).startsWith("relative"))
            target = inv.AddFolder(Inventory::RootKey, QStringLiteral("Target"));
        const Ticks t = ticks(ticked.toLatin1().constData());
        // Guessed from the first line and then applied to every line of the row.
        const QChar sep = mImportV2::Separator(mImportV2::GuessSeparator(lines.first()));
        const auto r = mImportV2::ImportRows(inv, rows(lines, sep, t), t, target, overwrite);
        QCOMPARE((QList<int>{r.total, r.added, r.modified, r.unchanged}), counts);
        QCOMPARE(r.rejectedLines(), rejected);
        QStringList got;
        for (const QString &key : inv.subtreeKeys(Inventory::RootKey)) {
            // The root is written as its own parent, which gives the dump's first line
            // "Root|Root|Orva Network".
            QString line = (key == Inventory::RootKey ? Inventory::RootKey : inv.parentKey(key)) + QLatin1Char('|')
                + key + QLatin1Char('|') + inv.nodeText(key);
            if (Inventory::IsDeviceKey(key)) {
                const auto &s = inv.slot(Inventory::KeyNumber(key));
                line += QLatin1Char('|') + s.IPAddress + QLatin1Char('|') + s.MACAddress;
            }
            got << line;
        }
        QCOMPARE(got, expected);
        QCOMPARE(prompt.messages(), QStringList());
    }

    // Lines that cannot be a device are refused, each with the reason the
    // result box gives; nothing of them reaches the inventory.
    void badLinesGiveTheirReason_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("address part above 255") << "dev,999.999.1.1" << "1100000" << "not an address of four numbers 0 to 255";
        QTest::newRow("three parts") << "dev,10.0.1" << "1100000" << "not an address of four numbers 0 to 255";
        QTest::newRow("five parts") << "dev,10.0.0.1.5" << "1100000" << "not an address of four numbers 0 to 255";
        // The hex escape ends at "v", which is no hex digit, so the name holds the single
        // character 01 between "de" and "v".
        QTest::newRow("control character in the name") << QStringLiteral("de\x01v,10.0.0.1") << "1100000"
                                                        << "a control character in a name";
        QTest::newRow("control character in a folder") << QStringLiteral("\\F\x7f\\dev,10.0.0.1") << "1100000"
                                                       << "a control character in a name";
        QTest::newRow("no separator") << "dev 10.0.0.1" << "1100000" << "no separator";
        QTest::newRow("only separators") << " , ," << "1100000" << "nothing but separators";
        QTest::newRow("bad MAC") << "dev,10.0.0.1,02:5E:71" << "1110000" << "not a MAC address";
    }
    void badLinesGiveTheirReason()
    {
        QFETCH(QString, line);
        QFETCH(QString, ticked);
        QFETCH(QString, reason);
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        // Keys alone are enough here: a device or folder left over from the refused line would add
        // one.
        const QStringList before = inv.subtreeKeys(Inventory::RootKey);
        const Ticks t = ticks(ticked.toLatin1().constData());
        const auto r = mImportV2::ImportRows(inv, rows({line}, QLatin1Char(','), t), t, Inventory::RootKey, false);
        QCOMPARE(r.rejected.size(), 1);
        QCOMPARE(r.rejected.first().line, 1);
        QCOMPARE(r.rejected.first().reason, reason);
        QCOMPARE(inv.subtreeKeys(Inventory::RootKey), before);
    }

    // Lines for unchanged and rejected appear once there is something to report. The total is
    // printed as given, not summed: 5 stands beside 2 added and 1 modified.
    void resultTextNamesEveryCount()
    {
        mImportV2::Result r;
        r.total = 5;
        r.added = 2;
        r.modified = 1;
        QCOMPARE(mImportV2::ResultText(r), QStringLiteral("Number of imported device(s): 5\n\n"
                                                          "   - Added Orva device(s): 2\n"
                                                          "   - Modified Orva device(s): 1"));
        r.unchanged = 1;
        r.rejected = {{3, QStringLiteral("no separator")}, {7, QStringLiteral("not a MAC address")}};
        QVERIFY(mImportV2::ResultText(r).endsWith(QStringLiteral("\n   - Left unchanged (already in the inventory): 1"
                                                                 "\n   - Rejected line(s): 3, 7"
                                                                 "\n        line 3: no separator"
                                                                 "\n        line 7: not a MAC address")));
    }

    void foldersMadeInSqlModeStayAfterAReload_data() { sqltest::addBackendRows(); }
    void foldersMadeInSqlModeStayAfterAReload()
    {
        QFETCH(QString, backend);
        sqltest::Target tg;
        SQL_BACKEND_OR_SKIP(backend, dir, tg);
        SqlStore store;
        sqltest::pointStore(store, tg);
        ScriptedPrompt prompt;
        Inventory inv;
        // The store is set before loading, so that the load and the import after it both go
        // through the SQL tables.
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        const Ticks t = ticks("1110000");
        const auto r = mImportV2::ImportRows(
            inv, rows({"\\A\\B\\T1,10.0.0.2,02:5E:71:0B:00:01", "C\\T2,10.0.0.3,"}, QLatin1Char(','), t), t,
            Inventory::RootKey, false);
        QCOMPARE(r.added, 2);
        Inventory reread;
        reread.setStore(&store);
        reread.LoadDatabase(QString());
        // One counter numbers folders and devices: the first row makes N1, N2 and L3, the second
        // N4 and L5. The second inventory has just the tables to read them from.
        QCOMPARE(reread.subtreeKeys(Inventory::RootKey), (QStringList{"Root", "N1", "N2", "L3", "N4", "L5"}));
        QCOMPARE(reread.nodeText(QStringLiteral("N2")), QStringLiteral("B"));
        QCOMPARE(reread.slot(5).IPAddress, QStringLiteral("010.000.000.003"));
        QCOMPARE(prompt.messages(), QStringList());
        mSQL::CloseDatabase();
    }
};

// Starts the tests without a GUI application. The .moc include below is needed because a class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestImportV2)
#include "tst_import_v2.moc"
