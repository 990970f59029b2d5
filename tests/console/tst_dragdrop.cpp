// Drag and drop and renaming in the main window's tree, offscreen: the drop
// rules, the drag timers, the events of the tree's viewport, and the SQL
// tables following the tree.
#include "tst_startup_fixture.h"
#include "Selection.h"

#include "SqlStore.h"

#include "SqlBackend.h"

#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

using namespace startup;

namespace {
// Text of the folder that holds the node. The root has no folder, so the dropRules row that drags
// it expects an empty string here.
QString place(const Inventory &inv, const QString &key) { return inv.nodeText(inv.parentKey(key)); }
}

// The small inventory stored in the SQL tables, and a console started on them.
static std::unique_ptr<frmMain> loadFromSql(World &w, const sqltest::Target &t)
{
    {
        // The store is declared before the inventory that points to it, so it outlives that
        // inventory. Both are gone at the end of the block, before load() starts the console on
        // the filled tables.
        SqlStore store;
        store.server = t.server;
        store.login = t.login;
        store.password = t.password;
        store.database = t.database;
        Inventory sql;
        sql.setStore(&store);
        sql.LoadDatabase(QString());
        fill(sql);
        mSQL::CloseDatabase();
    }
    w.settled(w.path(QStringLiteral("unused.ovd")));
    // These values are written after settled(), which was given only an unused file path, so that
    // load() finds the SQL database selected. Written earlier, they could be replaced by what
    // settled() prepares.
    setNumber("DBType", 1);
    setText("SQLServer", t.server);
    setText("SQLUsername", t.login);
    setText("SQLDatabaseName", t.database);
    setText("SQLPassword", t.password); // as an older installation left it
    return load();
}

// Each test builds its own World, ScriptedPrompt and main window, so no tree or file is carried
// from one row to the next. Most tests call the window's drag and rename handlers directly, in the
// order start, drag over, drop. dropThroughEvents sends real Qt events instead. The outcome is
// read from the Inventory first, then from the tree, the list or the SQL tables, which have to
// agree with it.
class TestDragDrop : public QObject {
    Q_OBJECT

    static std::unique_ptr<frmMain> loaded(World &w)
    {
        // The database file has to exist before settled() names it and load() opens it. A null
        // result of load() is handed on to the caller, because QVERIFY contains a plain return and
        // cannot be used in a function that returns a value.
        const QString db = w.path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        w.settled(db);
        auto m = load();
        if (m)
            m->show();
        return m;
    }

    // Drops source on target as the handlers see it: the highlight comes
    // from the pointer over the target's row.
    static bool drop(frmMain &m, const QString &source, bool fromList, const QString &target)
    {
        // With the root current the list also shows devices of the folders below, so a1 can be
        // dragged from there although it is stored in Alpha. A source that is not listed gives row
        // -1.
        if (fromList) {
            m.MakeNodeCurrent(Inventory::RootKey);
            const int row = m.ListKeys().indexOf(source);
            if (!m.lsvNode_StartDrag(row))
                return false;
        } else {
            // A drag from the tree takes no argument: its source is the current node, which
            // therefore has to be set first.
            m.MakeNodeCurrent(source);
            if (!m.tvNet_StartDrag())
                return false;
        }
        QTreeWidgetItem *it = m.treeItem(target);
        if (!it)
            return false;
        // An item inside a collapsed branch has no visible rectangle, so the folders above the
        // target are opened. The target itself is left as it is.
        for (QTreeWidgetItem *p = it->parent(); p; p = p->parent())
            p->setExpanded(true);
        m.tvNet()->scrollToItem(it);
        m.tvNet_DragOver(m.tvNet()->visualItemRect(it).center());
        // The drop goes to the highlighted node, so a highlight on another row ends the helper
        // before the drop. False can thus mean that the drag did not start, that the target was
        // not hit or that the drop was refused. dropRules ignores the result for that reason and
        // judges by the inventory.
        if (m.DropHighlightKey() != target)
            return false;
        return m.tvNet_DragDrop();
    }

private slots:
    void dropRules_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("fromList");
        QTest::addColumn<QString>("target");
        // Holds the folder's text, not its key. That is why the row with target "Root" expects
        // "Orva Network", the text of the root node.
        QTest::addColumn<QString>("folderAfter"); // the source's folder afterwards
        QTest::addColumn<bool>("modified");
        QTest::newRow("device from the list into a folder") << "a1" << true << "Gamma" << "Gamma" << true;
        QTest::newRow("device from the tree into a folder") << "a1" << false << "Gamma" << "Gamma" << true;
        QTest::newRow("device onto the root") << "b1" << false << "Root" << "Orva Network" << true;
        // A device cannot hold nodes, so its folder takes the source: b1 is in Beta, and g1 ends
        // in Beta.
        QTest::newRow("device onto another folder's device") << "g1" << true << "b1" << "Beta" << true;
        // Dropping on the own folder changes nothing and must not mark the database. The two rows
        // with a device as target below, a2 and a1 itself, also leave a1 in Alpha, yet there the
        // database is expected to be marked as modified.
        QTest::newRow("device onto its own folder") << "a1" << false << "Alpha" << "Alpha" << false;
        QTest::newRow("device onto a device of its folder") << "a1" << false << "a2" << "Alpha" << true;
        QTest::newRow("device onto itself") << "a1" << false << "a1" << "Alpha" << true;
        QTest::newRow("folder into another folder") << "Beta" << false << "Gamma" << "Gamma" << true;
        QTest::newRow("folder onto a device elsewhere") << "Gamma" << false << "b1" << "Beta" << true;
        // Beta lies inside Alpha. Accepting the move would make Alpha its own ancestor and cut the
        // branch off from the root. The next row reaches the same case through b1, whose folder is
        // Beta.
        QTest::newRow("folder into its own subfolder") << "Alpha" << false << "Beta" << "Orva Network" << false;
        QTest::newRow("folder onto a device inside it") << "Alpha" << false << "b1" << "Orva Network" << false;
        QTest::newRow("root onto a folder") << "Root" << false << "Gamma" << "" << false;
    }
    void dropRules()
    {
        QFETCH(QString, source);
        QFETCH(bool, fromList);
        QFETCH(QString, target);
        QFETCH(QString, folderAfter);
        QFETCH(bool, modified);
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        const QString s = keyOf(inv, source), t = keyOf(inv, target);
        // The keys in tree order, taken before the drop. A refused drop has to leave the order
        // unchanged too, not only the parents.
        const QStringList before = inv.subtreeKeys(Inventory::RootKey);
        drop(*m, s, fromList, t);
        QCOMPARE(place(inv, s), folderAfter);
        QCOMPARE(inv.DatabaseModified(), modified);
        // A move neither adds nor loses nodes, so a source that was copied, or dropped from the
        // inventory, shows up here.
        QCOMPARE(inv.nodeCount(), 9);
        if (!modified)
            QCOMPARE(inv.subtreeKeys(Inventory::RootKey), before);
        // The tree shows what the inventory holds.
        if (!folderAfter.isEmpty())
            QCOMPARE(m->treeItem(s)->parent(), m->treeItem(inv.parentKey(s)));
        // Holds for accepted and refused drops alike: a scroll timer left running would go on
        // moving the tree without a drag, and a remembered list row could be taken as the source
        // of the next one.
        QVERIFY(!m->Timer1->isActive());
        QCOMPARE(m->DragSourceRowKey, QString());
        QCOMPARE(prompt.messages().join(QLatin1Char('\n')), QString());
        if (modified) {
            // After a drop every listed device is a target.
            int withAddress = 0;
            // Adds 1 for each row whose column 3 is not empty. Rows without an address are listed
            // but are not expected among the targets.
            for (int r = 0; r < m->ListRowCount(); ++r)
                withAddress += !m->ListText(r, 3).isEmpty();
            QCOMPARE(TargetList.Count, withAddress);
        }
    }

    // A list row is dropped once; only the row under the pointer moves even
    // when more rows are selected.
    void listRowUnderPointerOnly()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        m->MakeNodeCurrent(keyOf(inv, "Alpha"));
        // Both rows are selected, but the drag starts with the row number of a2. Only a2 may reach
        // Gamma, and a1 has to stay in Alpha.
        m->SelectListKeys({keyOf(inv, "a1"), keyOf(inv, "a2")});
        QVERIFY(m->lsvNode_StartDrag(m->ListKeys().indexOf(keyOf(inv, "a2"))));
        m->tvNet_DragOver(m->tvNet()->visualItemRect(m->treeItem(keyOf(inv, "Gamma"))).center());
        QVERIFY(m->tvNet_DragDrop());
        QCOMPARE(place(inv, keyOf(inv, "a2")), QStringLiteral("Gamma"));
        QCOMPARE(place(inv, keyOf(inv, "a1")), QStringLiteral("Alpha"));
        // The list still shows the folder it was showing.
        QCOMPARE(m->SelectedTreeKey(), keyOf(inv, "Alpha"));
        QVERIFY(!m->ListKeys().contains(keyOf(inv, "a2")));
    }

    // The same drop through the tree's own drag events.
    void dropThroughEvents()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        const QString g1 = keyOf(inv, "g1");
        m->MakeNodeCurrent(g1);
        // The drag is started by hand, since no mouse movement does it here. The events sent below
        // then find a source already set.
        QVERIFY(m->tvNet_StartDrag());
        QMimeData mime;
        // The private type marks a drag as the tree's own, with the node's key in UTF-8 as its
        // data. The text drag at the end of the test lacks this type and is refused.
        mime.setData(QStringLiteral("application/x-vesk-node"), g1.toUtf8());
        const QPoint at = m->tvNet()->visualItemRect(m->treeItem(keyOf(inv, "Alpha"))).center();
        QWidget *port = m->tvNet()->viewport();
        // Qt creates drag events as not accepted, so an accepted one shows that the handler took
        // it. The events go to the viewport, because that is where an item view receives them, and
        // sendEvent returns after they were handled.
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &move);
        QCOMPARE(m->DropHighlightKey(), keyOf(inv, "Alpha"));
        QVERIFY(m->Timer2->isActive()); // a collapsed folder under the pointer
        QDropEvent dropped(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &dropped);
        QCOMPARE(place(inv, g1), QStringLiteral("Alpha"));
        // The highlight belongs to the running drag and has to be gone once the drop is done.
        QCOMPARE(m->DropHighlightKey(), QString());
        // Another program's drag is none of the tree's business.
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QDragEnterEvent foreign(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &foreign);
        QVERIFY(!foreign.isAccepted());
    }

    // Near the edges the tree scrolls; a collapsed folder opens after a rest.
    void dragTimers()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        // Sixty folders, F00 to F59, make the tree much longer than the 200 pixels set below.
        // Without them the scroll bar would have no range and the scroll steps could not be seen.
        for (int i = 0; i < 60; ++i)
            inv.AddFolder(Inventory::RootKey, QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0')));
        m->tvNet()->resize(200, 200);
        QVERIFY(m->tvNet_StartDrag());
        QWidget *port = m->tvNet()->viewport();
        // At 96 dpi a pixel is 15 twips. Two pixels from the bottom are then 30 twips, inside the
        // zone of 200, and three pixels from the top are 45 twips, inside the zone of 100.
        const int bottom = port->height() - 2; // within the last 200 twips
        const int top = 3;                     // within the first 100 twips
        m->tvNet_DragOver(QPoint(20, bottom));
        QVERIFY(m->Timer1->isActive());
        QCOMPARE(m->DragScrollDirection, 1);
        const int scroll = m->tvNet()->verticalScrollBar()->value();
        // The handler is called directly for one step, so the test does not wait for the interval.
        // The event loop has not run since the value was read, so the difference comes from this
        // call.
        m->Timer1_Timer();
        QVERIFY(m->tvNet()->verticalScrollBar()->value() > scroll);
        // The middle of the viewport is in neither zone, which has to stop the scrolling started
        // at the bottom edge.
        m->tvNet_DragOver(QPoint(20, port->height() / 2));
        QVERIFY(!m->Timer1->isActive());
        m->tvNet_DragOver(QPoint(20, top));
        QCOMPARE(m->DragScrollDirection, -1);
        QVERIFY(m->Timer1->isActive());
        m->Timer1_Timer();
        // One step down and one step up may not end below the starting value. Equal is allowed,
        // since both steps can be of the same size.
        QVERIFY(m->tvNet()->verticalScrollBar()->value() <= scroll);
        // Once the pointer is over the form instead of the tree, the tree gets no more drag-over
        // calls that could stop the timer, so the form's handler has to do it.
        m->Form_DragOver();
        QVERIFY(!m->Timer1->isActive());

        // The auto-expand timer: a collapsed folder only.
        m->tvNet()->scrollToTop();
        QTreeWidgetItem *alpha = m->treeItem(keyOf(inv, "Alpha"));
        QTreeWidgetItem *top1 = m->treeItem(keyOf(inv, "top"));
        // The folder is closed explicitly so that the case does not depend on how the tree was
        // opened.
        alpha->setExpanded(false);
        m->tvNet_DragOver(m->tvNet()->visualItemRect(alpha).center());
        QVERIFY(m->Timer2->isActive());
        // Here the real timer runs: the macro keeps the event loop going and returns as soon as
        // the folder is open, with 30 seconds as the limit for slow machines. Afterwards the timer
        // has to be off, or it would fire again during the same drag.
        QTRY_VERIFY_WITH_TIMEOUT(alpha->isExpanded(), 30000);
        QVERIFY(!m->Timer2->isActive());
        m->tvNet_DragOver(m->tvNet()->visualItemRect(alpha).center());
        QVERIFY(!m->Timer2->isActive()); // already open
        m->tvNet()->scrollToItem(top1);
        m->tvNet_DragOver(m->tvNet()->visualItemRect(top1).center());
        QVERIFY(!m->Timer2->isActive()); // a device
        // Over empty space: no highlight, the drop does nothing.
        m->tvNet_DragOver(QPoint(port->width() - 1, port->height() + 50));
        QCOMPARE(m->DropHighlightKey(), QString());
        QVERIFY(!m->tvNet_DragDrop());
    }

    // Renaming by editing the label.
    void rename_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("typed");
        // The name expected after the edit, which differs from the typed text only in the row with
        // the separator.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("modified");
        QTest::newRow("a device") << "a1" << "desk 12" << "desk 12" << true;
        QTest::newRow("a folder") << "Beta" << "Second floor" << "Second floor" << true;
        QTest::newRow("the root") << "Root" << "Plant" << "Plant" << true;
        // Ending the edit with the text unchanged is not a modification, even though Return was
        // pressed.
        QTest::newRow("the same text") << "a1" << "a1" << "a1" << false;
        QTest::newRow("empty") << "Gamma" << "" << "" << true;
        // The semicolon becomes a comma when the edit ends, not only in the file. The inventory,
        // the tree and the file read back therefore all show "a,b".
        QTest::newRow("the file's separator") << "a2" << "a;b" << "a,b" << true;
    }
    void rename()
    {
        QFETCH(QString, node);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(bool, modified);
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        // The key is looked up before the edit. Afterwards the old name no longer finds the node,
        // while the key stays the same.
        const QString key = keyOf(inv, node);
        m->MakeNodeCurrent(key);
        m->StartLabelEdit();
        QVERIFY(!inv.DatabaseModified()); // only a new name marks it
        // The editor is a child of the tree only while the label is being edited, so finding it
        // also shows that the edit has started.
        auto *editor = m->tvNet()->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        // Qt's delegate commits the text on Return through a queued call, so the event loop has to
        // run before the name can be checked. The item is editable only during an edit, which
        // makes the cleared flag the sign of its end.
        QTRY_VERIFY_WITH_TIMEOUT(!(m->treeItem(key)->flags() & Qt::ItemIsEditable), 30000); // the edit ended
        QCOMPARE(inv.nodeText(key), name);
        QCOMPARE(m->treeItem(key)->text(0), name);
        QCOMPARE(inv.DatabaseModified(), modified);
        QVERIFY(!(m->treeItem(key)->flags() & Qt::ItemIsEditable));
        // Saved and read back, the name is the same.
        const QString file = w.path(QStringLiteral("after.ovd"));
        QVERIFY(inv.SaveDatabase(file));
        // A second inventory reads the file, so the name cannot come from memory. Finding it by
        // the same key also shows that keys survive saving and loading.
        Inventory back;
        back.LoadDatabase(file);
        QCOMPARE(back.nodeText(key), name);
    }

    void renameCancelled()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        const QString key = keyOf(inv, "Gamma");
        m->MakeNodeCurrent(key);
        m->StartLabelEdit();
        auto *editor = m->tvNet()->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(QStringLiteral("never"));
        // Escape closes the editor without committing. The editable flag has to be cleared on this
        // way out as well, and neither the name nor the modified mark may change.
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!(m->treeItem(key)->flags() & Qt::ItemIsEditable), 30000);
        QCOMPARE(inv.nodeText(key), QStringLiteral("Gamma"));
        QVERIFY(!inv.DatabaseModified());
    }

    // A click on another node ends the edit: the edited node takes the
    // name, not the one clicked.
    void renameEndedByAnotherNode()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        const QString a1 = keyOf(inv, "a1"), gamma = keyOf(inv, "Gamma");
        m->MakeNodeCurrent(a1);
        m->StartLabelEdit();
        auto *editor = m->tvNet()->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(QStringLiteral("desk 7"));
        // The selection moves while the editor is still open. If the new name were given to the
        // node that is current when the edit ends, Gamma would be renamed instead of a1.
        m->SetSelectedTreeKey(gamma);
        QTRY_VERIFY_WITH_TIMEOUT(!(m->treeItem(a1)->flags() & Qt::ItemIsEditable), 30000);
        QCOMPARE(inv.nodeText(a1), QStringLiteral("desk 7"));
        QCOMPARE(inv.nodeText(gamma), QStringLiteral("Gamma"));
    }

    // Two devices of one name after a rename: editing from the tree takes
    // the selected one, found by its key.
    void editAfterRenameTakesTheSelectedDevice()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        const QString a2 = keyOf(inv, "a2");
        m->MakeNodeCurrent(a2);
        // Called directly with the new text, the handler renames the current node, here a2. Two
        // devices are now named "a1".
        m->tvNet_AfterLabelEdit(QStringLiteral("a1"));
        QCOMPARE(inv.nodeText(a2), QStringLiteral("a1"));
        // The folder is made current first and the device is then selected in the tree alone. Pane
        // 1 makes the tree, not the list, decide which device is edited.
        m->MakeNodeCurrent(inv.parentKey(a2));
        m->SetSelectedTreeKey(a2);
        m->FocusedPane = 1;
        frmMain::DeviceFields d;
        QVERIFY(m->PickDeviceToEdit(d));
        // Key and address are compared because the name fits both devices and would not tell a
        // wrong choice.
        QCOMPARE(d.key, a2);
        QCOMPARE(d.ip, QStringLiteral("192.168.001.011"));
    }

    // In SQL mode the tables follow the tree; a refused move leaves both alone.
    void sqlTablesFollow_data() { sqltest::addBackendRows(); }
    void sqlTablesFollow()
    {
        QFETCH(QString, backend);
        World w;
        ScriptedPrompt prompt;
        sqltest::Target t;
        // useBackend also fills in the target, so it has to run before loadFromSql. A backend that
        // cannot be used skips the row instead of failing it.
        if (!sqltest::useBackend(backend, w.dir, t))
            QSKIP("VESK_TEST_PG is not set: no PostgreSQL server to run against");
        auto m = loadFromSql(w, t);
        QVERIFY(m);
        m->show();
        Inventory &inv = m->inventory();
        QVERIFY(inv.sqlMode());
        QVERIFY(drop(*m, keyOf(inv, "b1"), false, keyOf(inv, "Gamma")));
        // Beta lies inside Alpha, so the move is refused. The check of Alpha's parent at the end
        // shows that the refusal left its row in the tables alone too.
        QVERIFY(!drop(*m, keyOf(inv, "Alpha"), false, keyOf(inv, "Beta")));
        m->MakeNodeCurrent(keyOf(inv, "a1"));
        m->tvNet_AfterLabelEdit(QStringLiteral("renamed"));
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        const QString b1 = keyOf(inv, "b1"), a1 = keyOf(inv, "renamed");
        QList<mSQL::LeafRow> rows;
        QVERIFY(mSQL::SelectLeaf(b1, rows));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().parent, keyOf(inv, "Gamma"));
        // The list is passed again without being cleared. It held b1, so the check of the first
        // row passes only if the query replaces the contents.
        QVERIFY(mSQL::SelectLeaf(a1, rows));
        QCOMPARE(rows.first().name, QStringLiteral("renamed"));
        QString parent, name;
        QVERIFY(mSQL::ReadNode(keyOf(inv, "Alpha"), parent, name));
        QCOMPARE(parent, Inventory::RootKey);
    }

    // Another console removed devices from the tables: a click on one of
    // them, in the tree or in the list, reads the tree again instead of
    // making it a target.
    void sqlVanishedNodeReloadsTheTree_data() { sqltest::addBackendRows(); }
    void sqlVanishedNodeReloadsTheTree()
    {
        QFETCH(QString, backend);
        World w;
        ScriptedPrompt prompt;
        sqltest::Target t;
        if (!sqltest::useBackend(backend, w.dir, t))
            QSKIP("VESK_TEST_PG is not set: no PostgreSQL server to run against");
        auto m = loadFromSql(w, t);
        QVERIFY(m);
        m->show();
        Inventory &inv = m->inventory();
        const QString a1 = keyOf(inv, "a1"), a2 = keyOf(inv, "a2");

        QVERIFY(m->MakeNodeCurrent(a1));
        // Deletes the row directly in the tables, behind the window's back: the inventory and the
        // tree still hold a1 until the click.
        QVERIFY(mSQL::SQLDelLeaf(a1));
        QTreeWidget *tree = m->tvNet();
        QTreeWidgetItem *it = m->treeItem(a1);
        QVERIFY(it);
        tree->scrollToItem(it);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(it).center());
        QVERIFY(!inv.hasNode(a1));
        // The node is looked up again by key. The item pointer from before the click must not be
        // used any more, as the item has left the tree.
        QVERIFY(!m->treeItem(a1));
        QVERIFY(!m->ListKeys().contains(a1));

        QVERIFY(m->MakeNodeCurrent(Inventory::RootKey));
        // The row is deleted only after the root is current. Making a folder current reads the
        // tables again, so with the order reversed a2 could be missing from the list before it is
        // clicked.
        QVERIFY(mSQL::SQLDelLeaf(a2));
        QTreeView *list = m->lsvNode();
        // A key that is not listed gives row -1 and thus an invalid index, which the next check
        // catches before the click.
        const QModelIndex row = list->model()->index(int(m->ListKeys().indexOf(a2)), 0);
        QVERIFY(row.isValid());
        list->scrollTo(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        QVERIFY(!inv.hasNode(a2));
        QVERIFY(!m->ListKeys().contains(a2));
        // The target list counts from 1 up to and including Count.
        for (int i = 1; i <= TargetList.Count; ++i)
            QVERIFY(TargetList.Name.value(i) != QStringLiteral("a2"));
        QCOMPARE(prompt.messages().join(QLatin1Char('\n')), QString());
    }

    // What another console stored shows when its folder is clicked; the
    // clicked folder stays current and the rest of the tree is untouched.
    void sqlClickRereadsTheFolder_data() { sqltest::addBackendRows(); }
    void sqlClickRereadsTheFolder()
    {
        QFETCH(QString, backend);
        World w;
        ScriptedPrompt prompt;
        sqltest::Target t;
        if (!sqltest::useBackend(backend, w.dir, t))
            QSKIP("VESK_TEST_PG is not set: no PostgreSQL server to run against");
        auto m = loadFromSql(w, t);
        QVERIFY(m);
        m->show();
        Inventory &inv = m->inventory();
        const QString alpha = keyOf(inv, "Alpha"), a1 = keyOf(inv, "a1"), gamma = keyOf(inv, "Gamma");
        // The pointer is kept to be compared after the reread: the same item means that the rest
        // of the tree was not built anew.
        QTreeWidgetItem *gammaItem = m->treeItem(gamma);
        QVERIFY(gammaItem);

        // Another console: a new device in Alpha, a1 renamed.
        const QString other = QStringLiteral("L%1").arg(inv.NextNodeId() + 50);
        QVERIFY(mSQL::SQLAddDevice(alpha, other, QStringLiteral("a0-new"), QStringLiteral("192.168.001.099"),
                                   QStringLiteral("02:5E:71:00:00:63"), QString(), QString()));
        QVERIFY(mSQL::SQLRenameNode(a1, QStringLiteral("a1-renamed")));
        QVERIFY(!inv.hasNode(other));

        QVERIFY(m->MakeNodeCurrent(alpha));
        QVERIFY(inv.hasNode(other));
        QCOMPARE(inv.nodeText(a1), QStringLiteral("a1-renamed"));
        QCOMPARE(m->SelectedTreeKey(), alpha);
        QVERIFY(m->ListKeys().contains(other));
        QCOMPARE(inv.slot(Inventory::KeyNumber(other)).IPAddress, QStringLiteral("192.168.001.099"));
        QVERIFY(inv.NextNodeId() > Inventory::KeyNumber(other));
        QCOMPARE(m->treeItem(gamma), gammaItem); // not rebuilt
        QCOMPARE(prompt.messages().join(QLatin1Char('\n')), QString());

        // The list refilled after an edit here shows the tables too.
        const QString later = QStringLiteral("L%1").arg(inv.NextNodeId() + 50);
        QVERIFY(mSQL::SQLAddDevice(alpha, later, QStringLiteral("a0-later"), QStringLiteral("192.168.001.098"),
                                   QStringLiteral("02:5E:71:00:00:62"), QString(), QString()));
        QVERIFY(mSQL::SQLRenameNode(a1, QStringLiteral("a1-again")));
        // A change made in this console, after the other one has written again. The list is
        // refilled later from the event loop, hence the wait. The refill has to bring in the new
        // device and the second name of a1 without losing the comment just written.
        QVERIFY(inv.ModifyDeviceComment(other, QStringLiteral("edited here")));
        QTRY_VERIFY_WITH_TIMEOUT(m->ListKeys().contains(later), 30000);
        QCOMPARE(inv.nodeText(a1), QStringLiteral("a1-again"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(other)).Comment, QStringLiteral("edited here"));
        QCOMPARE(prompt.messages().join(QLatin1Char('\n')), QString());
    }
};

// The windows are widgets, so the macro creates a QApplication. The moc file is included below it
// because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestDragDrop)
#include "tst_dragdrop.moc"
