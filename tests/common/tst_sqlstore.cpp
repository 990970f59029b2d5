/*
 * Runs Inventory against an SQL store and checks that the tree in memory and the tables stay in
 * step. Most tests take a backend name from their data slot, point the shared store at that
 * backend, load an Inventory and then edit it. Direct mSQL calls play a second console writing to
 * the same tables behind the tree's back. Results are compared as text through dump, by slot and
 * child keys, or by the titles of the messages that ScriptedPrompt collects. The database
 * connection belongs to mSQL and not to an Inventory, so it is closed after each test.
 */
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "SqlStore.h"
#include "SqlBackend.h"
#include <QtTest>

namespace {
// The inventory as text: one line per node in pre-order, with its slot.
QStringList dump(const Inventory &inv)
{
    QStringList out;
    // An inventory without a root gives an empty list, so it can't be mistaken for a fresh one,
    // which gives the single line "|Root|Orva Network|Closed" (the root's parent key is empty).
    if (!inv.hasNode(Inventory::RootKey))
        return out;
    for (const QString &key : inv.subtreeKeys(Inventory::RootKey)) {
        QString line = inv.parentKey(key) + QLatin1Char('|') + key + QLatin1Char('|') + inv.nodeText(key)
            + QLatin1Char('|') + inv.nodeImage(key);
        // Only device keys have a record. The key's number is the slot index, so L57 is read from
        // slot(57).
        if (Inventory::IsDeviceKey(key)) {
            const DeviceRecord &r = inv.slot(Inventory::KeyNumber(key));
            // The six record fields are joined first and then given a leading bar, so a device
            // line has ten fields where a folder line has four. NodeKey is included to show a slot
            // that belongs to another node.
            line += QStringList{r.NodeKey, r.IPAddress, r.MACAddress, r.Version, r.Comment, r.IconKey}
                        .join(QLatin1Char('|'))
                        .prepend(QLatin1Char('|'));
        }
        out << line;
    }
    return out;
}

// The same edits, whatever the store.
void edit(Inventory &inv)
{
    // Folders and devices draw numbers from one counter. Starting at 1, the folders become N1 to
    // N3 and the devices L4 to L7, leaving the counter at 8. Both stores must start at the same
    // number or the dumps can't match.
    const QString a = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site A"));
    const QString b = inv.AddFolder(a, QStringLiteral("Floor 2"));
    const QString c = inv.AddFolder(Inventory::RootKey, QStringLiteral("Old"));
    const QString d1 = inv.AddDevice(a, QStringLiteral("Printer-3"), QStringLiteral("192.168.1.20"),
                                     QStringLiteral("02:5E:71:0B:12:34"), QString(), QStringLiteral("front desk"));
    const QString d2 = inv.AddDevice(b, QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.5"),
                                     QStringLiteral("02:5E:71:3C:00:01"), QStringLiteral("QJ1/QJ2"), QString());
    const QString d3 = inv.AddDevice(c, QStringLiteral("gone"), QStringLiteral("10.0.0.9"), QString(), QString(), QString());
    // A device may be the parent of another device, and this one has no address. The apostrophe
    // must come back from the tables as plain text. It also holds the highest key and is never
    // deleted, so a counter worked out from the remaining keys is still 8.
    const QString d4 = inv.AddDevice(d1, QStringLiteral("No address"), QString(), QStringLiteral("02:5E:71:0B:12:35"),
                                     QString(), QStringLiteral("O'Brien"));
    // A failing check in this helper returns from the helper only. The test is marked as failed,
    // but its caller carries on.
    QVERIFY(!d4.isEmpty());
    QVERIFY(inv.ModifyDevice(d2, QStringLiteral("Scanner"), QStringLiteral("10.0.0.6"),
                             QStringLiteral("02:5E:71:3C:00:01"), QStringLiteral("QJ3/QJ4"), QString(), false));
    QVERIFY(inv.ModifyDeviceComment(d1, QStringLiteral("back office")));
    QVERIFY(inv.ModifyDeviceVersion(d1, QStringLiteral("QJ5/QJ6")));
    QVERIFY(inv.ModifyDeviceIP(d1, QStringLiteral("192.168.001.021")));
    QVERIFY(inv.RenameNode(b, QStringLiteral("Floor 3")));
    // The order matters: d3 leaves folder c before c is deleted, then travels to the root inside b
    // and is deleted on its own. What remains is the root, a with d1 and d4 below it, and b with
    // d2: six lines in the dump.
    QVERIFY(inv.MoveNode(d3, b));
    QVERIFY(inv.MoveNode(b, Inventory::RootKey));
    QVERIFY(inv.DeleteNode(c));
    QVERIFY(inv.DeleteNode(d3));
    QVERIFY(inv.RenameNode(Inventory::RootKey, QStringLiteral("Head office")));
}
}

// Qt Test runs each slot once per row of the slot with the same name plus _data. The temporary
// directory, target and store are members, so they are shared by all tests.
class TestSqlStore : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    sqltest::Target t;
    // The inventories are given this object's address, so it has to outlive them. They are locals
    // of the tests.
    SqlStore store;

    // Returns false when the backend can't be used in this run, which the callers turn into a
    // skip. The target must be filled in before the store is pointed at it.
    bool prepare(const QString &backend)
    {
        if (!sqltest::useBackend(backend, dir, t))
            return false;
        sqltest::pointStore(store, t);
        return true;
    }

private slots:
    // Runs after every row, also after a failed or skipped one, so that the next row doesn't go on
    // using the previous backend's connection.
    void cleanup() { mSQL::CloseDatabase(); }

    void editsReadBackLikeTheTextFile_data() { sqltest::addBackendRows(); }
    void editsReadBackLikeTheTextFile()
    {
        QFETCH(QString, backend);
        if (!prepare(backend))
            QSKIP("VESK_TEST_PG is not set");
        // Created before the inventories so that it collects the messages of both the text and the
        // SQL edits. The check further down expects none from either.
        ScriptedPrompt prompt;

        // Text mode: edit, save, load.
        Inventory text;
        // A saved fresh database, so that keys start at 1 as on fresh tables.
        const QString fresh = dir.filePath(QStringLiteral("fresh.ovd"));
        text.LoadDatabase(dir.filePath(QStringLiteral("none.ovd")), true);
        QVERIFY(text.SaveDatabase(fresh));
        text.LoadDatabase(fresh);
        QCOMPARE(text.NextNodeId(), 1);
        edit(text);
        const QString file = dir.filePath(QStringLiteral("edit.ovd"));
        QVERIFY(text.SaveDatabase(file));
        text.LoadDatabase(file);

        // SQL mode: a fresh database, the same edits, then a load from the tables.
        Inventory sql;
        sql.setStore(&store);
        sql.LoadDatabase(QString());
        QCOMPARE(dump(sql), QStringList{QStringLiteral("|Root|Orva Network|Closed")});
        QCOMPARE(sql.NextNodeId(), 1);
        edit(sql);
        QCOMPARE(prompt.messages(), QStringList());
        // Taken from the edited tree before the reread, to show that a load from the tables
        // arrives at the same next number as the live counter.
        const int counter = sql.NextNodeId();
        Inventory reread;
        reread.setStore(&store);
        reread.LoadDatabase(QString());
        QCOMPARE(dump(reread), dump(text));
        QCOMPARE(reread.NextNodeId(), text.NextNodeId());
        QCOMPARE(reread.NextNodeId(), counter);
        // SQL edits are already in the tables, so a loaded tree has nothing to save.
        QVERIFY(!reread.DatabaseModified());
        QVERIFY(!reread.saveMenuEnabled());
    }

    void refusedWritesLeaveTheTreeAlone_data() { sqltest::addBackendRows(); }
    void refusedWritesLeaveTheTreeAlone()
    {
        QFETCH(QString, backend);
        if (!prepare(backend))
            QSKIP("VESK_TEST_PG is not set");
        ScriptedPrompt prompt;
        Inventory inv;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        const QString f = inv.AddFolder(Inventory::RootKey, QStringLiteral("A"));
        const QString d = inv.AddDevice(f, QStringLiteral("dev"), QStringLiteral("10.0.0.1"),
                                        QStringLiteral("02:5E:71:0B:12:34"), QString(), QStringLiteral("c"));
        QVERIFY(!d.isEmpty());
        // Another console removes the device and the folder.
        QCOMPARE(mSQL::ExecuteQuery(QStringLiteral("DELETE FROM T_LEAFS")), 0);
        // These deletes bypass the inventory, so its tree still shows both nodes. The 0 compared
        // here is the result code of a query that ran, not a row count.
        QCOMPARE(mSQL::ExecuteQuery(QStringLiteral("DELETE FROM T_NODES WHERE node_key = ?"), {f}), 0);
        // Taken after the outside deletes and before the refused calls, so any difference later
        // comes from a refused call.
        const QStringList before = dump(inv);
        const int counter = inv.NextNodeId();

        QVERIFY(!inv.ModifyDevice(d, QStringLiteral("x"), QStringLiteral("10.0.0.2"), QString(), QString(),
                                  QStringLiteral("new"), true));
        QVERIFY(!inv.ModifyDeviceComment(d, QStringLiteral("new")));
        QVERIFY(!inv.RenameNode(d, QStringLiteral("y")));
        QVERIFY(!inv.DeleteNode(d));
        QVERIFY(inv.AddFolder(f, QStringLiteral("sub")).isEmpty());
        // The root does exist, so here it is the 50-character name that gets the device refused,
        // with a different message from the missing parent above.
        QVERIFY(inv.AddDevice(Inventory::RootKey, QString(50, QLatin1Char('n')), QStringLiteral("10.0.0.3"),
                              QString(), QString(), QString())
                    .isEmpty());
        QCOMPARE(dump(inv), before);
        // Neither refused add uses up a number: the counter stays at 3, after N1 and L2.
        QCOMPARE(inv.NextNodeId(), counter);
        const QStringList titles = [&] {
            QStringList out;
            for (const auto &s : prompt.shown)
                out << s.title;
            return out;
        }();
        // One title per refused call, in call order: four changes to the missing device, the
        // folder under a missing parent, then the long name.
        QCOMPARE(titles, (QStringList{"SQL Error : Query Returns 0", "SQL Error : Query Returns 0",
                                      "SQL Error : Query Returns 0", "SQL Error : Query Returns 0",
                                      "SQL Error : parent doesn't exist", "SQL ERROR"}));
    }

    void rereadShowsOtherConsolesChanges_data() { sqltest::addBackendRows(); }
    void rereadShowsOtherConsolesChanges()
    {
        QFETCH(QString, backend);
        if (!prepare(backend))
            QSKIP("VESK_TEST_PG is not set");
        ScriptedPrompt prompt;
        Inventory inv;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        const QString a = inv.AddFolder(Inventory::RootKey, QStringLiteral("A"));
        const QString b = inv.AddFolder(Inventory::RootKey, QStringLiteral("B"));
        const QString inB = inv.AddDevice(b, QStringLiteral("kept"), QStringLiteral("10.0.0.7"), QString(), QString(), QString());
        QVERIFY(!inB.isEmpty());
        // Another console adds L57 under A, and a device whose key has no slot.
        QVERIFY(mSQL::SQLAddDevice(a, QStringLiteral("L57"), QStringLiteral("new"), QStringLiteral("10.0.0.57"),
                                   QString(), QString(), QString()));
        QVERIFY(mSQL::SQLAddDevice(a, QStringLiteral("L20000"), QStringLiteral("too far"), QStringLiteral("10.0.0.58"),
                                   QString(), QString(), QString()));
        QVERIFY(mSQL::SQLAddDevice(a, QStringLiteral("L40"), QStringLiteral("after"), QStringLiteral("10.0.0.40"),
                                   QString(), QString(), QString()));
        // Re-reads folder A only. L20000 has no slot and is left out, without stopping L40, which
        // was added after it.
        mSQL::RefreshNode(inv, a);
        QCOMPARE(inv.childKeys(a), (QStringList{"L40", "L57"}));
        QCOMPARE(inv.slot(57).IPAddress, QStringLiteral("010.000.000.057"));
        // The counter stood at 4 after N1, N2 and L3. Taking in L57 must push it past 57, or a
        // later add could reuse that key.
        QVERIFY(inv.NextNodeId() >= 58);
        // The devices of other folders keep their slots.
        QCOMPARE(inv.slot(Inventory::KeyNumber(inB)).IPAddress, QStringLiteral("10.0.0.7"));
        const QString next = inv.AddFolder(Inventory::RootKey, QStringLiteral("C"));
        QVERIFY(Inventory::KeyNumber(next) >= 58);
        QCOMPARE(prompt.messages(), QStringList());

        // A whole load skips the row without a slot and loads everything else.
        Inventory whole;
        whole.setStore(&store);
        whole.LoadDatabase(QString());
        QCOMPARE(whole.childKeys(Inventory::RootKey), (QStringList{a, b, next}));
        QCOMPARE(whole.childKeys(a), (QStringList{"L40", "L57"}));
        QCOMPARE(whole.childKeys(b), QStringList{inB});
        // The skipped L20000 doesn't count towards the next number, although its row is in the
        // table.
        QCOMPARE(whole.NextNodeId(), Inventory::KeyNumber(next) + 1);

        // Another console moves B under A: re-reading the root shows it there.
        QVERIFY(mSQL::SqlChangeParent(b, a));
        // The root is re-read because the move touches two of its branches. B's device must come
        // along and keep its slot.
        mSQL::RefreshNode(whole, Inventory::RootKey);
        QCOMPARE(whole.parentKey(b), a);
        QCOMPARE(whole.slot(Inventory::KeyNumber(inB)).IPAddress, QStringLiteral("010.000.000.007"));

        // Another console renames a device: re-reading that device shows the name.
        QVERIFY(mSQL::SQLRenameNode(inB, QStringLiteral("renamed")));
        mSQL::RefreshNode(whole, inB);
        QCOMPARE(whole.nodeText(inB), QStringLiteral("renamed"));
    }

    void exportReadsTheFolderFromTheTables_data() { sqltest::addBackendRows(); }
    void exportReadsTheFolderFromTheTables()
    {
        QFETCH(QString, backend);
        if (!prepare(backend))
            QSKIP("VESK_TEST_PG is not set");
        ScriptedPrompt prompt;
        Inventory inv;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        const QString a = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site A"));
        QVERIFY(!inv.AddDevice(a, QStringLiteral("Printer-3"), QStringLiteral("192.168.001.020"),
                               QStringLiteral("02:5E:71:0B:12:34"), QString(), QStringLiteral("front"))
                     .isEmpty());
        // Another console adds a device and changes an address meanwhile.
        QVERIFY(mSQL::SQLAddDevice(a, QStringLiteral("L30"), QStringLiteral("Scanner"), QStringLiteral("10.0.0.30"),
                                   QString(), QString(), QString()));
        // The folder took N1, so the device added above is L2.
        QVERIFY(mSQL::SQLModifyDeviceIP(QStringLiteral("L2"), QStringLiteral("192.168.001.021")));
        const QString path = dir.filePath(QStringLiteral("export-%1.txt").arg(backend));
        QVERIFY(inv.ExportDeviceList(path, QStringLiteral("100001"), QLatin1Char(','), a));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The inventory in memory still has address 020 and no Scanner. Finding 021 and Scanner in
        // the output proves that the rows came from the tables. An empty comment still leaves its
        // separator.
        QCOMPARE(f.readAll(), QByteArray("Site A\\Printer-3,192.168.001.021,front\r\n"
                                         "Site A\\Scanner,010.000.000.030,\r\n"));
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Information);
    }

    void keyTakenByAnotherConsoleIsPassed_data() { sqltest::addBackendRows(); }
    void keyTakenByAnotherConsoleIsPassed()
    {
        QFETCH(QString, backend);
        if (!prepare(backend))
            QSKIP("VESK_TEST_PG is not set");
        ScriptedPrompt prompt;
        Inventory inv;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        QCOMPARE(inv.NextNodeId(), 1);
        // Another console takes L1 and N7 meanwhile.
        QVERIFY(mSQL::SQLAddDevice(Inventory::RootKey, QStringLiteral("L1"), QStringLiteral("theirs"),
                                   QStringLiteral("10.0.0.1"), QString(), QString(), QString()));
        QVERIFY(mSQL::SQLAddFolder(Inventory::RootKey, QStringLiteral("N7"), QStringLiteral("theirs")));
        // The inventory tries L1, which is taken. The add fails and returns an empty key instead
        // of retrying by itself.
        QVERIFY(inv.AddDevice(Inventory::RootKey, QStringLiteral("mine"), QStringLiteral("10.0.0.2"), QString(),
                              QString(), QString())
                    .isEmpty());
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("SQL QUERY ERROR"));
        QVERIFY(!inv.hasNode(QStringLiteral("L1")));
        // The failure moves the counter past the highest number in use by folders or devices: N7
        // gives 8, not 2. The same add then succeeds as L8.
        QCOMPARE(inv.NextNodeId(), 8);
        QCOMPARE(inv.AddDevice(Inventory::RootKey, QStringLiteral("mine"), QStringLiteral("10.0.0.2"), QString(),
                               QString(), QString()),
                 QStringLiteral("L8"));
    }

    void openFailureGivesALoneRoot()
    {
        QVERIFY(prepare(QStringLiteral("sqlite")));
        ScriptedPrompt prompt;
        // Must follow prepare, which points the store at a working target.
        store.server = dir.filePath(QStringLiteral("no-such-folder"));
        Inventory inv;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        QCOMPARE(dump(inv), QStringList{QStringLiteral("|Root|Orva Network|Closed")});
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("SQL ERROR"));
    }
};

// The tests need no GUI application. The moc output is included below because the Q_OBJECT class
// is defined in a source file.
QTEST_GUILESS_MAIN(TestSqlStore)
#include "tst_sqlstore.moc"
