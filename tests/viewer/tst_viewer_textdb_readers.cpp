// The text database has one reader: over damaged files (no root line, a late
// root, a key twice, an unknown parent, a key past the table, a folder line
// with a MAC and an address, a key that is no device's, a NUL, LF line ends,
// a lone LF inside a field) the viewer lists exactly the console's devices
// that have a MAC and an address, and refuses where the console refuses;
// the copy into the SQL tables sends exactly the console's devices, or
// nothing where the console refused the file.
#include "Inventory.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SqlBackend.h"
#include "SqlStore.h"
#include "ViewerDeviceList.h"
#include "mImportV1.h"
#include "mSQL.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace ovviewer;

namespace {
QByteArray dev(int n, const QByteArray &parent = "N1", const QByteArray &ip = "10.0.0.")
{
    return parent + ";L" + QByteArray::number(n) + ";dev" + QByteArray::number(n) + ";02:5E:71:00:00:"
           + QByteArray::number(n + 10) + ";" + ip + (ip.endsWith('.') ? QByteArray::number(n) : QByteArray())
           + ";;";
}
const QByteArray kHeader = "ORVA DATABASE V2.0";
const QByteArray kRoot = ";Root;Net;;;;";
const QByteArray kFolder = "Root;N1;Hall;;;;";

QByteArray file(const QList<QByteArray> &lines, const QByteArray &end = "\r\n")
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + end;
    return out;
}
} // namespace

class tst_ViewerTextDbReaders : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { Settings.DBType = 0; }

    void sameDevices_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused"); // the console says "Read error" or "bad header"
        const QByteArray d1 = dev(1), d2 = dev(2), d3 = dev(3);
        QTest::newRow("whole") << file({kHeader, kRoot, kFolder, d1, d2, dev(4, "Root")}) << false;
        QTest::newRow("no root line") << file({kHeader, "0;Root;Net;;;;", kFolder, d1, d2}) << true;
        QTest::newRow("a late root") << file({kHeader, kFolder, d1, kRoot, d2}) << true;
        QTest::newRow("a second root") << file({kHeader, kRoot, kFolder, d1, kRoot, d2}) << true;
        QTest::newRow("a key twice") << file({kHeader, kRoot, kFolder, d1, dev(1, "Root", "10.9.9."), d2}) << true;
        QTest::newRow("a device's number twice") << file({kHeader, kRoot, kFolder, d1, "N1;L01;x;02:5E:71:00:00:77;10.0.0.77;;", d2})
                                                 << true;
        QTest::newRow("a folder key twice") << file({kHeader, kRoot, kFolder, d1, "Root;N1;Again;;;;", d2}) << true;
        QTest::newRow("an unknown parent") << file({kHeader, kRoot, kFolder, d1, dev(2, "N9"), d3}) << true;
        QTest::newRow("a device as parent") << file({kHeader, kRoot, kFolder, d1, dev(2, "L1"), d3}) << true;
        QTest::newRow("a key past the table") << file({kHeader, kRoot, kFolder, d1, dev(20000), d3}) << true;
        QTest::newRow("a key past the tree") << file({kHeader, kRoot, kFolder, d1, "N1;N40000;big;;;;", d3}) << true;
        QTest::newRow("twelve fields") << file({kHeader, kRoot, kFolder, d1, d2 + ";;;;;;", d3}) << true;
        QTest::newRow("a folder line with a MAC and an address")
            << file({kHeader, kRoot, kFolder, d1, "Root;N5;odd;02:5E:71:00:00:55;10.0.0.55;;", d2}) << false;
        QTest::newRow("a key that is no device key")
            << file({kHeader, kRoot, kFolder, d1, "N1;X7;odd;02:5E:71:00:00:57;10.0.0.57;;", d2}) << false;
        QTest::newRow("a NUL in a name")
            << file({kHeader, kRoot, kFolder, d1, QByteArray("N1;L8;na\0me;02:5E:71:00:00:58;10.0.0.58;;", 41), d2})
            << false;
        QTest::newRow("LF line ends only") << file({kHeader, kRoot, kFolder, d1, d2}, "\n") << true;
        QTest::newRow("a lone LF inside a field")
            << file({kHeader, kRoot, kFolder, d1, "N1;L6;two\nlines;02:5E:71:00:00:56;10.0.0.56;;", d2}) << false;
        {
            // Larger than any file read whole (17.9 MB: 2,000 devices, each
            // after a long note): the console takes it, and so does every reader.
            QByteArray big = kHeader + "\r\n" + kRoot + "\r\n" + kFolder + "\r\n";
            const QByteArray note = "# " + QByteArray(8900, 'n') + "\r\n";
            big.reserve(2000 * (note.size() + 50));
            for (int n = 1; n <= 2000; ++n) {
                const QByteArray hi = QByteArray::number(n >> 8), lo = QByteArray::number(n & 0xFF);
                big += note + "N1;L" + QByteArray::number(n) + ";dev;02:5E:71:00:"
                       + QByteArray::number(n >> 8, 16).rightJustified(2, '0') + ':'
                       + QByteArray::number(n & 0xFF, 16).rightJustified(2, '0') + ";10." + hi + '.' + lo + ".1;;\r\n";
            }
            QTest::newRow("past 16 MB") << big << false;
        }
        QTest::newRow("comments, blanks and a device without an address")
            << file({kHeader, "# a note", kRoot, "", kFolder, " " + d3, d1, "N1;L7;bare;02:5E:71:00:00:57;;;", d2})
            << false;
    }
    void sameDevices()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        const QString path = m_dir.filePath(QStringLiteral("net.ovd"));
        QVERIFY(vesk::test::writeFile(path, content));
        ScriptedPrompt prompt;

        // The console's load.
        Inventory console;
        console.LoadDatabase(path);
        const bool consoleRefused = !prompt.messages().isEmpty();
        QCOMPARE(consoleRefused, refused);
        QStringList all, listed;
        for (const QString &key : console.subtreeKeys(Inventory::RootKey)) {
            if (!Inventory::IsDeviceKey(key))
                continue;
            const auto &rec = console.slot(Inventory::KeyNumber(key));
            all << key + u'|' + rec.MACAddress;
            if (!rec.MACAddress.isEmpty() && !rec.IPAddress.isEmpty())
                listed << console.nodeText(key) + u'|' + rec.IPAddress + u'|' + rec.MACAddress;
        }
        all.sort();
        listed.sort();
        prompt.clear();

        // The viewer's list: the same devices, and a box where the console had one.
        {
            vesk::WaitScope scope{vesk::WaitScope::Process{}};
            ViewerDeviceList.clear();
            QVERIFY(LoadDeviceList(nullptr, path));
        }
        QStringList viewer;
        for (const ViewerDeviceEntry &e : ViewerDeviceList)
            viewer << e.Name + u'|' + e.Address + u'|' + e.MAC;
        viewer.sort();
        QCOMPARE(viewer, listed);
        QCOMPARE(prompt.messages().isEmpty(), !refused);
        prompt.clear();

        // The copy into the SQL tables: the console's devices (by key and MAC), or nothing.
        QTemporaryDir dir;
        sqltest::Target t;
        QVERIFY(sqltest::useBackend(QStringLiteral("sqlite"), dir, t));
        SqlStore store;
        sqltest::pointStore(store, t);
        Inventory sqlInv;
        sqlInv.setStore(&store);
        sqlInv.LoadDatabase(QString());
        prompt.clear();
        {
            // Read beside the caller, as the window reads it: inside a scope.
            vesk::WaitScope scope{vesk::WaitScope::Process{}};
            QCOMPARE(mDataBase::ConvertV2ToSQL(sqlInv, path), !refused);
        }
        QCOMPARE(prompt.messages().isEmpty(), !refused);
        QStringList sent;
        QCOMPARE(mSQL::ExecuteQuery(QStringLiteral("SELECT * FROM T_LEAFS")), 0);
        for (int row = 1; row <= mSQL::LastResults.Rows; ++row)
            sent << mSQL::LastResults.GetColumnString(row, 1) + u'|' + mSQL::LastResults.GetColumnString(row, 5);
        sent.sort();
        QCOMPARE(sent, refused ? QStringList{} : all);
        mSQL::CloseDatabase();
    }
};

QTEST_MAIN(tst_ViewerTextDbReaders)
#include "tst_viewer_textdb_readers.moc"
