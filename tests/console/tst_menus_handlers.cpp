// The main window's command handlers that act on the inventory or choose
// what a window gets: new folder, delete, save and load, the transaction
// file, folder up, expand and collapse, the export and import windows, the
// device to edit, the target folder, and what a command may act on.
#include "tst_menus_fixture.h"
#include "Selection.h"
#include "AcceptingStore.h"
#include "HangGuard.h"
#include "HungMount.h"
#include "Pump.h"

#include "frmExport.h"
#include "frmImportV1.h"
#include "frmImportV2.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QScopeGuard>
#include <QTimer>
#include <QUdpSocket>

#include <unistd.h>

using namespace menus;
using vesk::prompt::Answer;

namespace {
// The names the command dialogs read, 1..Count.
QStringList targetNames()
{
    // The list is one-based, so the loop starts at 1 and includes Count itself. With two targets
    // it reads the names at 1 and 2, in the order in which the commands meet them.
    QStringList names;
    for (int i = 1; i <= TargetList.Count; ++i)
        names << TargetList.Name.value(i);
    return names;
}
}

// Tests of the main window's commands. Each test builds its own Fixture and frmMain, scripts the
// answers to the prompts, triggers an action or calls its handler, then checks the inventory, the
// tree widget and the recorded EntryPoints calls. The scripted prompt is declared before the
// window, so it outlives it. Only m_dir is shared by the tests, so those that need a file to be
// absent remove it first.
class TestMenusHandlers : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Texts of the direct children in the order childKeys() gives them. Several tests compare the
    // whole list, so they check the order as well as the names.
    static QStringList childNames(Inventory &inv, const QString &key)
    {
        QStringList out;
        for (const QString &k : inv.childKeys(key))
            out << inv.nodeText(k);
        return out;
    }

    // The same list as childNames, but read from the tree widget. The two are separate copies of
    // the structure, so a command that changes only one of them is caught. A key without a tree
    // item gives an empty list, which shows up as a failed comparison and not as a crash.
    static QStringList treeChildNames(frmMain &w, const QString &key)
    {
        QStringList out;
        QTreeWidgetItem *it = w.treeItem(key);
        for (int i = 0; it && i < it->childCount(); ++i)
            out << it->child(i)->text(0);
        return out;
    }

    // Closes every top-level widget except the main window, which is told apart by its object
    // name. Windows with WA_DeleteOnClose are only queued for deletion by close(), and no event
    // loop runs between the steps of a test. The deferred deletes are therefore sent by hand, so
    // the windows are gone before the next check.
    static void closeToolWindows()
    {
        for (QWidget *t : QApplication::topLevelWidgets())
            if (t->objectName() != QLatin1String("frmMain"))
                t->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    // Runs once before all tests. The checks compare English captions and messages, so a missing
    // language file stops the run here and does not surface later as many unrelated text
    // mismatches.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY(QFile::exists(mTranslate::LanguagePath));
    }

    // Qt calls this before every data row, not just once per test function, so no row sees the
    // settings or recorded calls of the one before. commonInit does not touch statics such as
    // frmMain::DHCPPort, frmMain::TransactionCheckMs or frmPing::Pinger; a test that changes those
    // has to put them back itself.
    void init() { commonInit(); }

    // Two different ways to give no name are kept apart: an invalid QVariant stands for Cancel,
    // while QVariant("") stands for confirming an empty field. Both must leave the inventory as it
    // was.
    void newFolder_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QVariant>("answer"); // invalid: Cancel
        QTest::addColumn<QString>("parent");   // where it lands, "" = nothing added
        QTest::newRow("under the folder") << "Site A" << QVariant("Lab") << "Site A";
        QTest::newRow("a device stands for its folder") << "B-plain" << QVariant("Lab") << "Site A";
        QTest::newRow("under the root") << "Root" << QVariant("Lab") << "Root";
        QTest::newRow("cancel adds nothing") << "Site A" << QVariant() << "";
        QTest::newRow("empty name adds nothing") << "Site A" << QVariant("") << "";
    }

    void newFolder()
    {
        QFETCH(QString, selected);
        QFETCH(QVariant, answer);
        QFETCH(QString, parent);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // Finds the key of a node by its text, taking the first match, which is enough because the
        // fixture's names are unique. The root is matched by its fixed key and not by its text. An
        // unknown name gives an empty key, which selectNode must not be given because it reads the
        // first character.
        auto keyOf = [&](const QString &name) {
            if (name == QLatin1String("Root"))
                return Inventory::RootKey;
            for (const QString &k : f.inv.subtreeKeys(Inventory::RootKey))
                if (f.inv.nodeText(k) == name)
                    return k;
            return QString();
        };
        selectNode(w, keyOf(selected));
        // The answer is queued before the trigger because the command asks while trigger() is
        // still running. nullopt plays Cancel; an optional holding an empty string plays an empty
        // entry.
        prompt.inputs.enqueue(answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt);
        const int nodes = f.inv.nodeCount();
        act(w, "Kaddfolder")->trigger();
        // Exactly one prompt is expected in every row, so an empty name must not make the command
        // ask a second time.
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown.first().text, QStringLiteral("Enter the new folder name"));
        if (parent.isEmpty()) {
            // A refused folder must also leave the modified flag clear; otherwise the user would
            // be offered a save with nothing to save.
            QCOMPARE(f.inv.nodeCount(), nodes);
            QVERIFY(!f.inv.DatabaseModified());
            return;
        }
        // One node more than before, and it must sit under the expected parent. With B-plain
        // selected the folder lands in Site A, beside the device and not below it.
        QCOMPARE(f.inv.nodeCount(), nodes + 1);
        QVERIFY(childNames(f.inv, keyOf(parent)).contains(QStringLiteral("Lab")));
        QVERIFY(treeChildNames(w, keyOf(parent)).contains(QStringLiteral("Lab")));
        QVERIFY(f.inv.DatabaseModified());
        QVERIFY(act(w, "mnuSave")->isEnabled());
    }

    // The rows cover the three actions that delete, from either pane. The device to delete is
    // B-plain in each row, so Yes leaves only A-wake and No leaves both.
    void deleteAsksFirst_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("listPane");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("left"); // Site A's devices afterwards
        const QStringList all{"A-wake", "B-plain"};
        QTest::newRow("Edit menu, tree, yes") << "mnuEditDelete" << false << int(Answer::Yes) << QStringList{"A-wake"};
        QTest::newRow("Edit menu, tree, no") << "mnuEditDelete" << false << int(Answer::No) << all;
        QTest::newRow("Action menu, list, yes") << "mnuDelDev" << true << int(Answer::Yes) << QStringList{"A-wake"};
        QTest::newRow("toolbar, list, no") << "Kdelete" << true << int(Answer::No) << all;
        QTest::newRow("toolbar, tree, yes") << "Kdelete" << false << int(Answer::Yes) << QStringList{"A-wake"};
    }

    void deleteAsksFirst()
    {
        QFETCH(QString, item);
        QFETCH(bool, listPane);
        QFETCH(int, answer);
        QFETCH(QStringList, left);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // With the list pane, Site A is the shown node and B-plain is a row in it, so the command
        // has to take the row and not the folder. Otherwise B-plain is itself the selected tree
        // node.
        if (listPane) {
            selectNode(w, f.siteA);
            selectRows(w, {f.plain});
        } else {
            selectNode(w, f.plain);
        }
        // Read before the command runs, because after Yes the key no longer belongs to a node and
        // the name is still needed for the check of the question.
        const QString name = f.inv.nodeText(f.plain);
        prompt.answers.enqueue(Answer(answer));
        act(w, item)->trigger();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown.first().text, "Please confirm\n\n   " + name);
        // No has to be the default button, so that pressing Enter by reflex does not delete.
        QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::YesNoDefaultNo);
        // Site A also holds the folder Sub, which is not part of the expected lists, so only
        // device keys are collected.
        QStringList devices;
        for (const QString &k : f.inv.childKeys(f.siteA))
            if (Inventory::IsDeviceKey(k))
                devices << f.inv.nodeText(k);
        QCOMPARE(devices, left);
        // One remaining device means the deletion took place, and only then may the inventory
        // count as changed.
        QCOMPARE(f.inv.DatabaseModified(), left.size() == 1);
    }

    // Walks one inventory through the whole cycle: change, save, change again, refuse the load,
    // accept the load. The steps build on each other, since Load is enabled only while there is an
    // unsaved change.
    void saveAndLoad()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.DBFile = path("menus.ovd");
        // Without an old file in the way, the probe after the save can only succeed on what this
        // save wrote.
        QFile::remove(Settings.DBFile);
        frmMain w(f.inv);
        w.SetupCommands();
        // Text mode: the SQL items are off.
        QVERIFY(!act(w, "mnuExportSQL")->isEnabled());
        QVERIFY(!act(w, "mnuConvertV2")->isEnabled());
        // A change enables Load and Save; Save writes the file and clears the flag.
        selectNode(w, f.siteB);
        prompt.inputs.enqueue(QStringLiteral("Saved folder"));
        act(w, "mnuAddFolder")->trigger();
        QVERIFY(act(w, "mnuSave")->isEnabled());
        QVERIFY(act(w, "mnuLoad")->isEnabled());
        act(w, "mnuSave")->trigger();
        QVERIFY(!f.inv.DatabaseModified());
        QVERIFY(!act(w, "mnuSave")->isEnabled());
        QVERIFY(!act(w, "mnuLoad")->isEnabled());
        QCOMPARE(Inventory::ProbeDatabaseFile(Settings.DBFile), 2);

        // Another change, then Load answered No: nothing changes.
        prompt.inputs.enqueue(QStringLiteral("Unsaved folder"));
        act(w, "mnuAddFolder")->trigger();
        QVERIFY(act(w, "mnuLoad")->isEnabled());
        // Drops the record of the folder name prompts, so that the count of one below refers to
        // the load question alone. The answer is queued after this call.
        prompt.clear();
        prompt.answers.enqueue(Answer::No);
        act(w, "mnuLoad")->trigger();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown.first().text, QStringLiteral("Please confirm"));
        QCOMPARE(prompt.shown.first().title, QStringLiteral("Load Database"));
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        // Refusing has to keep both the unsaved folder and the modified flag, so that the user can
        // still save.
        QVERIFY(childNames(f.inv, f.siteB).contains(QStringLiteral("Unsaved folder")));
        QVERIFY(f.inv.DatabaseModified());

        // Yes: the stored file comes back and its duplicates are marked.
        prompt.answers.enqueue(Answer::Yes);
        // Load can be triggered a second time because the refused attempt left the change, and
        // with it the enabled item, in place.
        act(w, "mnuLoad")->trigger();
        QVERIFY(!f.inv.DatabaseModified());
        // The node is looked up again by name because the load has rebuilt the tree, and the key
        // kept in the fixture need not belong to the same node any more.
        const QString b = f.inv.FindFolderByName(QStringLiteral("Site B"));
        QVERIFY(!b.isEmpty());
        // The folder saved earlier is back and the unsaved one is gone, which shows that the load
        // replaced the contents and did not merge into them.
        QCOMPARE(childNames(f.inv, b), QStringList({"NoAddr", "Saved folder"}));
        QVERIFY(!w.treeItem(f.inv.FindFolderByName(QStringLiteral("Site B")))->text(0).isEmpty());
        // Every folder read from the file is shown open.
        for (const QString &k : f.inv.subtreeKeys(Inventory::RootKey))
            if (!Inventory::IsDeviceKey(k) && !f.inv.childKeys(k).isEmpty())
                QVERIFY2(w.treeItem(k)->isExpanded(), qPrintable(f.inv.nodeText(k)));
    }

    void loadMarksDuplicateAddresses()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.DBFile = path("dup.ovd");
        // Twin gets the same IP address as A-wake but its own hardware address, so the address is
        // the only thing the two share.
        f.inv.AddDevice(f.siteB, QStringLiteral("Twin"), QStringLiteral("192.168.001.011"),
                        QStringLiteral("02:5E:71:00:00:33"), QString(), QString());
        QVERIFY(f.inv.SaveDatabase(Settings.DBFile));
        frmMain w(f.inv);
        w.SetupCommands();
        // Load is disabled without a pending change, so the flag is set by hand to make the item
        // usable.
        f.inv.SetModified(true);
        prompt.answers.enqueue(Answer::Yes);
        act(w, "mnuLoad")->trigger();
        // A marked device is recognised by the end of its image name. A name ending in NO_IP also
        // ends in _IP, so the second test is needed to keep devices without an address, such as
        // NoAddr, out of the list.
        QStringList marked;
        for (const QString &k : f.inv.subtreeKeys(Inventory::RootKey))
            if (Inventory::IsDeviceKey(k) && f.inv.nodeImage(k).endsWith(QStringLiteral("_IP")) &&
                !f.inv.nodeImage(k).endsWith(QStringLiteral("NO_IP")))
                marked << f.inv.nodeText(k);
        // Sorted so that the result does not depend on the order in which the subtree is walked.
        marked.sort();
        QCOMPARE(marked, QStringList({"A-wake", "Twin"}));
    }

    void saveNeverWritesOverAReadOnlyDatabase()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.DBFile = path("locked.ovd");
        QFile::remove(Settings.DBFile);
        frmMain w(f.inv);
        w.SetupCommands();
        // The flag below says there is something to save, so a disabled Save item can only come
        // from the read-only state.
        f.inv.setDatabaseReadOnly(true);
        f.inv.SetModified(true);
        QVERIFY(!act(w, "mnuSave")->isEnabled());
        // Called directly, past the disabled menu item, because the handler has to refuse by
        // itself too. The file was removed at the start, so its absence afterwards proves that
        // nothing was written.
        w.SaveDatabaseCommand();
        QVERIFY(!QFile::exists(Settings.DBFile));
    }

    // In SQL mode every change is in the tables at once: Load and Save stay
    // off, the SQL items are on, and the conversion only while the tree is empty.
    void sqlModeMenus()
    {
        // Stands in for the SQL tables. Its load clears the inventory, adds a root and finishes,
        // which gives the empty tree the conversion item depends on. It is declared before the
        // inventory and the window and therefore outlives both.
        struct Store : AcceptingStore {
            bool LoadDatabase(Inventory &inv) override
            {
                inv.clearForLoad();
                inv.addFreshRoot();
                inv.loaderFinish();
                return true;
            }
        } store;
        ScriptedPrompt prompt;
        Inventory inv;
        Settings.DBType = 1;
        // The store has to be attached before the load, since the load is what asks it for the
        // tree.
        inv.setStore(&store);
        inv.LoadDatabase(QString());
        frmMain w(inv);
        w.SetupCommands();
        QVERIFY(!act(w, "mnuLoad")->isEnabled());
        QVERIFY(!act(w, "mnuSave")->isEnabled());
        QVERIFY(act(w, "mnuExportSQL")->isEnabled());
        QVERIFY(act(w, "mnuConvertV2")->isEnabled());
        selectNode(w, Inventory::RootKey);
        prompt.inputs.enqueue(QStringLiteral("Folder"));
        act(w, "mnuAddFolder")->trigger();
        // The root counts as a node, so root plus the new folder makes 2. The tree is no longer
        // empty, and that is why the conversion item goes off below while the export stays on.
        QCOMPARE(inv.nodeCount(), 2);
        QVERIFY(!act(w, "mnuLoad")->isEnabled());
        QVERIFY(!act(w, "mnuSave")->isEnabled());
        QVERIFY(act(w, "mnuExportSQL")->isEnabled());
        QVERIFY(!act(w, "mnuConvertV2")->isEnabled());
        // Detaches the local store, so the inventory no longer points to it while the window and
        // the inventory are torn down.
        inv.setStore(nullptr);
    }

    // The first line has to match the header exactly. The line end may be CR LF, LF or missing,
    // but another letter case, a trailing blank or an empty line in front makes the file count as
    // having no recorded device. A "-" marks the missing file, because an empty array is already
    // used for the empty file.
    void transactionFromTheMenu_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-" = no file
        QTest::addColumn<bool>("opens");
        QTest::newRow("header with CR LF") << QByteArray("Vesk Transaction Header V1.0\r\n02:5E:71:00:00:01,1.2.3.4,0,a,1/2,c\r\n") << true;
        QTest::newRow("header only, no line end") << QByteArray("Vesk Transaction Header V1.0") << true;
        QTest::newRow("header with LF") << QByteArray("Vesk Transaction Header V1.0\n") << true;
        QTest::newRow("other letter case") << QByteArray("VESK Transaction Header V1.0\r\n") << false;
        QTest::newRow("trailing blank") << QByteArray("Vesk Transaction Header V1.0 \r\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("missing file") << QByteArray("-") << false;
        QTest::newRow("header on the second line") << QByteArray("\r\nVesk Transaction Header V1.0\r\n") << false;
    }

    void transactionFromTheMenu()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.DBTransactionFile = path("transaction.txt");
        QFile::remove(Settings.DBTransactionFile);
        // The QFile lives only in this block, so it is flushed and closed before the menu item
        // reads the file.
        if (content != "-") {
            QFile t(Settings.DBTransactionFile);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write(content);
        }
        frmMain w(f.inv);
        w.SetupCommands();
        // A device in the tree: new devices go under its folder.
        selectNode(w, f.plain);
        act(w, "mnuTransaction")->trigger();
        if (opens) {
            QCOMPARE(callTexts(), QStringList{"frmImportAutoConf.InitBox(" + Settings.DBTransactionFile + ",-1)"});
            // B-plain is a device, so its folder Site A becomes the target of the import.
            QCOMPARE(TargetFolderNode, f.siteA);
            QVERIFY(prompt.shown.isEmpty());
        } else {
            // A missing file, an empty one and one with a wrong header all end the same way: one
            // box, and no import window.
            QVERIFY(EntryPoints::calls().isEmpty());
            QCOMPARE(prompt.messages(),
                     QStringList{QStringLiteral("No Orva device recorded by the Auto-Configuration Service")});
            QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::Ok);
        }
    }

    // Calls the import step directly, as if the file had vanished between the menu item's check
    // and the import. The path is never created, and the result has to be the same box the check
    // itself would show.
    void transactionFileGoneAfterTheCheck()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        w.ImportTransactionFile(path("vanished.txt"), true);
        QVERIFY(EntryPoints::calls().isEmpty());
        QCOMPARE(prompt.messages(),
                 QStringList{QStringLiteral("No Orva device recorded by the Auto-Configuration Service")});
    }

    // The transaction file on a volume that does not answer: the menu item
    // reads its start beside the main window, which answers meanwhile (its
    // timers go on); the window's close ends the wait, with no box and no
    // import window; past the bound, a box names the file.
    void transactionOnAHungVolume_data()
    {
        QTest::addColumn<bool>("closeIt");
        QTest::newRow("closed while it waits") << true;
        QTest::newRow("past the bound") << false;
    }
    void transactionOnAHungVolume()
    {
        QFETCH(bool, closeIt);
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        // The content would pass the header check, so only the hanging volume can keep the import
        // window from opening.
        vesk::test::HungMount hung(path("hung"), QStringLiteral("transaction.txt"),
                                   "Vesk Transaction Header V1.0\r\n02:5E:71:00:00:01,1.2.3.4,0,a,1/2,c\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.DBTransactionFile = hung.filePath();
        // The bound is a static that later tests share. The guard puts it back and removes the
        // pump even when a failed check returns early, which matters because the pump refers to
        // local variables of this function.
        const qint64 bound = frmMain::TransactionCheckMs;
        // In the closing row the bound is a whole day, so nothing but the close can end the wait.
        // In the other row it is 1000 ms, which the box reports as 1 seconds.
        frmMain::TransactionCheckMs = closeIt ? 24LL * 3600 * 1000 : 1000;
        const auto restore = qScopeGuard([bound] {
            frmMain::TransactionCheckMs = bound;
            vesk::setPump({});
        });
        frmMain w(f.inv);
        w.SetupCommands();
        w.show();
        int ticks = 0;
        QTimer tick;
        // Counts timer events on the main thread; the count can rise during the wait only if the
        // window's event loop is still being served.
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start(5);
        int ticksHeld = -1;
        bool closed = false;
        // Runs repeatedly while the check waits. It does nothing more than process events until
        // the volume holds an open call, then notes the tick count, and in the closing row closes
        // the window after at least three more ticks. Held at tick 7, for example, it closes at
        // tick 10 or later.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (hung.heldOpens() == 0)
                return;
            if (ticksHeld < 0)
                ticksHeld = ticks;
            if (closeIt && !closed && ticks > ticksHeld + 2) {
                // Set before the close, so that a nested run of the pump during close() does not
                // close the window again.
                closed = true;
                w.close();
            }
        });
        {
            const vesk::test::HangGuard guard("the transaction file's check on a volume that does not answer");
            act(w, "mnuTransaction")->trigger();
        }
        // Proves that the check really reached the hanging file; without this the test could pass
        // without any wait at all.
        QVERIFY2(ticksHeld >= 0, "the file was opened");
        QVERIFY(EntryPoints::calls().isEmpty());
        if (closeIt) {
            QVERIFY(closed);
            QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
            QTRY_VERIFY(!w.isVisible());
        } else {
            QCOMPARE(prompt.messages(),
                     QStringList{QStringLiteral("Error: ") + hung.filePath()
                                 + QStringLiteral(": not read within 1 seconds (the volume does not answer)")});
            QVERIFY(w.isVisible());
        }
        // The reading thread is still stuck in its open call. Releasing the volume lets it finish,
        // and the test waits until no such thread is left, so none runs on into the next test.
        hung.release();
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // Only Sub can move: it leaves Site A and comes last under the root, after Site B. Site A is
    // already at the top, and the root has no parent, so both of those rows must change nothing.
    void folderUp_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("parentAfter");
        QTest::addColumn<QStringList>("rootChildren");
        QTest::newRow("two levels below the root") << "Sub" << "Root" << QStringList{"Site A", "Site B", "Sub"};
        QTest::newRow("directly under the root") << "Site A" << "Root" << QStringList{"Site A", "Site B"};
        QTest::newRow("the root") << "Root" << "" << QStringList{"Site A", "Site B"};
    }

    void folderUp()
    {
        QFETCH(QString, node);
        QFETCH(QString, parentAfter);
        QFETCH(QStringList, rootChildren);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        const QString key = node == QLatin1String("Sub") ? f.sub : node == QLatin1String("Site A") ? f.siteA
                                                                                                     : Inventory::RootKey;
        selectNode(w, key);
        // Checked before the move, so that the disabled state found afterwards is known to come
        // from FolderUp.
        QVERIFY(act(w, "Kreset")->isEnabled());
        w.FolderUp();
        // Every device command is off until the next selection.
        for (const char *n : {"Kreset", "mnuReset", "Kgetconf", "mnuStats", "Kinformation", "KWOL"})
            QVERIFY2(!act(w, n)->isEnabled(), n);
        // The root's parent key is empty; in the other two rows the parent is the root afterwards.
        QCOMPARE(f.inv.parentKey(key), parentAfter == QLatin1String("Root") ? Inventory::RootKey : QString());
        QCOMPARE(childNames(f.inv, Inventory::RootKey), rootChildren);
        QCOMPARE(treeChildNames(w, Inventory::RootKey), rootChildren);
        // A call that moves nothing must not mark the inventory as changed.
        QCOMPARE(f.inv.DatabaseModified(), node == QLatin1String("Sub"));
        if (node == QLatin1String("Sub")) {
            // The subtree went with it.
            QCOMPARE(f.inv.parentKey(f.subDevice), f.sub);
            // The device has to hang below Sub in the tree widget as well, not only in the
            // inventory.
            QCOMPARE(w.treeItem(f.subDevice)->parent(), w.treeItem(f.sub));
            QVERIFY(!childNames(f.inv, f.siteA).contains(QStringLiteral("Sub")));
        }
    }

    void expandAndCollapseAll()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        selectNode(w, Inventory::RootKey);
        // Opened by hand first, because the check after the collapse expects the root to stay open
        // while the folders below it close.
        w.treeItem(Inventory::RootKey)->setExpanded(true);
        act(w, "mnuExpandAll")->trigger();
        for (const QString &k : {f.siteA, f.sub, f.siteB})
            QVERIFY(w.treeItem(k)->isExpanded());
        // The list shows the devices of the whole subtree: A-wake, B-plain, S-one and NoAddr, the
        // last although it has no address.
        QCOMPARE(w.ListRowCount(), 4);
        QCOMPARE(w.ListExpandMode, 1);
        // The commands are off until the next selection.
        QVERIFY(!act(w, "Kreset")->isEnabled());
        act(w, "mnuCollapse")->trigger();
        for (const QString &k : {f.siteA, f.sub, f.siteB})
            QVERIFY(!w.treeItem(k)->isExpanded());
        QVERIFY(w.treeItem(Inventory::RootKey)->isExpanded());
        // Collapsing acts on the tree only; the list keeps its four rows.
        QCOMPARE(w.ListRowCount(), 4);
        QCOMPARE(w.ListExpandMode, 1);
    }

    // Three of the commands open the same frmImportV1 window, so only its title shows which job it
    // was opened for.
    void exportAndImportWindows_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("title"); // "" = the window's own
        QTest::addColumn<bool>("follows");  // MainFollowsDialog set afterwards
        QTest::newRow("export") << "mnuExport" << "frmExport" << "" << true;
        QTest::newRow("generic import") << "mnuImportV2" << "frmImportV2" << "" << true;
        QTest::newRow("version 1 import") << "mnuImportV1" << "frmImportV1" << "Import Vesk V1 Database" << false;
        QTest::newRow("SQL to text") << "mnuExportSQL" << "frmImportV1"
                                     << "Export this SQL base to an VeskV2 text file database" << false;
        QTest::newRow("text into SQL") << "mnuConvertV2" << "frmImportV1" << "Import an Vesk V2 text file" << false;
    }

    void exportAndImportWindows()
    {
        QFETCH(QString, item);
        QFETCH(QString, window);
        QFETCH(QString, title);
        QFETCH(bool, follows);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        // The DHCP listener, on a free loopback port: closed while the window
        // is open, bound again after.
        quint16 port = 0;
        {
            // Binding to port 0 lets the system pick a free port. The probe socket closes at the
            // end of the block, which frees that port for the listener.
            QUdpSocket probe;
            QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
            port = probe.localPort();
        }
        Settings.DHCPServer = 1;
        frmMain::DHCPBindAddress = QStringLiteral("127.0.0.1");
        frmMain::DHCPPort = port;
        frmMain w(f.inv);
        w.SetupCommands();
        w.BindDHCPListener();
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
        selectNode(w, f.siteA);
        // The items the mode leaves disabled are called directly.
        QVERIFY(w.RunMenuItem(item));
        // While the tool window is open, the main window takes no input and the listener has given
        // up its port.
        QVERIFY(!w.isEnabled());
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::UnconnectedState);
        // Only a visible window counts, so a hidden one of the same name cannot satisfy the check.
        QWidget *shown = nullptr;
        for (QWidget *t : QApplication::topLevelWidgets())
            if (t->objectName() == window && t->isVisible())
                shown = t;
        QVERIFY2(shown, qPrintable(window));
        if (!title.isEmpty())
            QCOMPARE(shown->windowTitle(), title);
        // closeToolWindows relies on this attribute: closing the window has to destroy it as well.
        QVERIFY(shown->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(MainFollowsDialog, follows);
        // The cast succeeds only in the export row, where the export has to start at the folder
        // selected in the tree. The other rows skip the check.
        if (auto *e = qobject_cast<frmExport *>(shown))
            QCOMPARE(e->StartKey, f.siteA);
        closeToolWindows();
        // Closing the window undoes both effects: the main window is enabled again and the
        // listener is bound again.
        QVERIFY(w.isEnabled());
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
        w.CloseDHCPListener();
        Settings.DHCPServer = 0;
        // These two are statics that commonInit does not reset, so they go back to no fixed
        // address and to 67, the standard DHCP server port.
        frmMain::DHCPBindAddress.clear();
        frmMain::DHCPPort = 67;
    }

    void bootpWindowFollowsTheRule()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        act(w, "mnuBootp")->trigger();
        QWidget *bootp = nullptr;
        for (QWidget *t : QApplication::topLevelWidgets())
            if (t->objectName() == QLatin1String("frmBootp") && t->isVisible())
                bootp = t;
        QVERIFY(bootp);
        QVERIFY(!w.isEnabled());
        QVERIFY(MainFollowsDialog);
        closeToolWindows();
        QVERIFY(w.isEnabled());
    }

    void renameCountsOnlyATakenName()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        w.resize(800, 500);
        w.show();
        // The in-place editor is found through the keyboard focus below, and that needs a window
        // that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        selectNode(w, f.siteB);
        QCOMPARE(act(w, "mnuRenDev")->text(), QStringLiteral("Rename this folder"));
        act(w, "mnuRenDev")->trigger();
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        // Makes sure the focused line edit is the tree's own editor and not some other input field
        // of the window.
        QVERIFY(w.tvNet()->isAncestorOf(editor));
        QCOMPARE(editor->text(), QStringLiteral("Site B"));
        // Escape: nothing changed, nothing to save.
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QCOMPARE(f.inv.nodeText(f.siteB), QStringLiteral("Site B"));
        QVERIFY(!f.inv.DatabaseModified());
        QVERIFY(!act(w, "mnuSave")->isEnabled());
    }

    // The key of the device exists only once the test has added it, so %1 holds its place in the
    // expected call. A version with nothing before the slash, such as /QJ3, is passed on as empty,
    // while 2.0/QJ3 is passed on whole.
    void editSelectedDevice_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("call");
        QTest::newRow("with address") << "010.000.000.077" << "2.0/QJ3"
                                      << "frmAddDevice.EditDevice(%1,Dev,010.000.000.077,02:5E:71:00:00:77,2.0/QJ3,note)";
        QTest::newRow("no hardware: no version") << "010.000.000.077" << "/QJ3"
                                                 << "frmAddDevice.EditDevice(%1,Dev,010.000.000.077,02:5E:71:00:00:77,,note)";
        QTest::newRow("no address: the set-up wizard") << "" << "2.0/QJ3" << "frmDeviceNoIP.Start(02:5E:71:00:00:77,Dev)";
    }

    void editSelectedDevice()
    {
        QFETCH(QString, ip);
        QFETCH(QString, version);
        QFETCH(QString, call);
        // Fills in the key where the text has a place for it. The wizard row has none, and arg()
        // on such a string would print a Qt warning.
        auto expected = [&call](const QString &key) {
            return call.contains(QLatin1String("%1")) ? call.arg(key) : call;
        };
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        const QString dev = f.inv.AddDevice(f.siteB, QStringLiteral("Dev"), ip, QStringLiteral("02:5E:71:00:00:77"),
                                            version, QStringLiteral("note"));
        // A second device of the same name: the one selected is edited.
        f.inv.AddDevice(f.siteB, QStringLiteral("Dev"), QStringLiteral("010.000.000.078"),
                        QStringLiteral("02:5E:71:00:00:78"), QString(), QString());
        frmMain w(f.inv);
        w.SetupCommands();
        selectNode(w, dev);
        w.EditSelectedDevice();
        QCOMPARE(callTexts(), QStringList{expected(dev)});
        // From the list: the first selected row.
        EntryPoints::clear();
        // Now Site B is the tree node and the device is only a row in the list, so the handler has
        // to find it by the other way and make the same call.
        selectNode(w, f.siteB);
        selectRows(w, {dev});
        act(w, "mnuEditDev")->trigger();
        QCOMPARE(callTexts(), QStringList{expected(dev)});
        // A folder selected in the tree edits nothing.
        EntryPoints::clear();
        selectNode(w, f.siteB);
        // Set by hand because selectRows put the focus on pane 2 and selectNode does not itself
        // set this field. With the tree in charge, the selected folder counts and not the row
        // chosen before.
        w.FocusedPane = 1;
        w.EditSelectedDevice();
        QVERIFY(EntryPoints::calls().isEmpty());
    }

    // The argument is -1 only when the single selected row is A-wake. As soon as B-plain is
    // selected too, it is 0, even though A-wake is still among the rows.
    void objectStoreAddsOnlyForOneRidadDevice_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("call");
        QTest::newRow("one ridad model") << QStringList{"A-wake"} << "frmStore.InitBox(-1)";
        QTest::newRow("one other model") << QStringList{"B-plain"} << "frmStore.InitBox(0)";
        QTest::newRow("two devices") << QStringList{"A-wake", "B-plain"} << "frmStore.InitBox(0)";
    }

    void objectStoreAddsOnlyForOneRidadDevice()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, call);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        selectNode(w, f.siteA);
        QStringList keys;
        for (const QString &r : rows)
            keys << (r == QLatin1String("A-wake") ? f.wake : f.plain);
        selectRows(w, keys);
        w.OpenObjectStore();
        QCOMPARE(callTexts(), QStringList{call});
    }

    void targetFolderOfDiscovery_data()
    {
        QTest::addColumn<QString>("selected"); // "" = nothing
        QTest::addColumn<QString>("folder");
        QTest::newRow("nothing: the root") << "" << "Root";
        QTest::newRow("a folder") << "Sub" << "Sub";
        QTest::newRow("a device: its folder") << "S-one" << "Sub";
    }

    void targetFolderOfDiscovery()
    {
        QFETCH(QString, selected);
        QFETCH(QString, folder);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // Clears the current tree item, so that the command has to fall back to the root.
        if (selected.isEmpty())
            w.tvNet()->setCurrentItem(nullptr);
        else
            w.SetSelectedTreeKey(selected == QLatin1String("Sub") ? f.sub : f.subDevice);
        act(w, "mnuDiscover")->trigger();
        // Both Sub itself and the device S-one inside it lead to Sub, so the fixture needs only
        // these two outcomes.
        QCOMPARE(TargetFolderNode, folder == QLatin1String("Root") ? Inventory::RootKey : f.sub);
        QCOMPARE(callTexts(), QStringList{"frmDiscover.Show"});
    }

    void refreshNeedsTargets()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // A folder whose only device has no address: no targets.
        selectNode(w, f.siteB);
        // NoAddr is the only device in Site B, and without an address it does not become a target.
        QCOMPARE(TargetList.Count, 0);
        QVERIFY(!act(w, "mnuRefresh")->isEnabled());
        // A disabled action ignores trigger(), so the handler is also called directly to show that
        // it refuses by itself.
        w.OpenRefresh();
        act(w, "Krefresh")->trigger();
        QVERIFY(EntryPoints::calls().isEmpty());
        // The refusal has to come before any side effect: the main window is not left disabled,
        // and the target folder stays empty as commonInit set it.
        QVERIFY(w.isEnabled());
        QVERIFY(TargetFolderNode.isEmpty());
    }

    // A command acts on what the user sees selected, never on a device the
    // window remembered or chose as a reference.
    void commandsActOnTheShownSelection()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // One device in the list: remote access reaches it.
        selectNode(w, f.siteA);
        // Selecting this one device first gives the window something to remember, which the
        // two-row selection below must not fall back on.
        selectRows(w, {f.wake});
        QVERIFY(act(w, "Ktelnet")->isEnabled());
        // Two rows: remote access, wake-on-LAN and shutdown are off, and the
        // remembered device is not reached even when asked directly.
        selectRows(w, {f.wake, f.plain});
        for (const char *n : {"Ktelnet", "mnuSetupTelnet", "KWOL", "mnuWOL", "KShutdown", "mnuShutdown",
                              "Kinformation"})
            QVERIFY2(!act(w, n)->isEnabled(), n);
        // The trigger does nothing on a disabled action; the direct call after it tests the
        // handler's own check of the selection.
        act(w, "Ktelnet")->trigger();
        w.OpenRemoteAccess();
        QVERIFY(EntryPoints::calls().isEmpty());
        // A command for several devices gets exactly the selected ones.
        act(w, "Kreset")->trigger();
        QCOMPARE(callTexts(), QStringList{"frmCommand.PrepareCommand(0)"});
        QCOMPARE(TargetList.Count, 2);
        QCOMPARE(targetNames(), QStringList({"A-wake", "B-plain"}));
        // Nothing selected in the list after a row click: no command at all.
        EntryPoints::clear();
        // The list pane has the focus but no rows, so there are no targets, although Site A is
        // still the node selected in the tree.
        selectRows(w, {});
        QCOMPARE(TargetList.Count, 0);
        for (const char *n : {"Kreset", "Kgetconf", "Kstore", "Ktelnet"})
            act(w, n)->trigger();
        // The handlers are called past their disabled actions, and each has to stop on the empty
        // selection by itself.
        w.RunTerminalCommand(3);
        w.OpenStatus();
        w.OpenWakeOnLan();
        w.OpenObjectStore();
        w.OpenRemoteAccess();
        QVERIFY(EntryPoints::calls().isEmpty());
        // A right-click on a tree node makes it the node the menu acts on.
        selectNode(w, f.sub);
        // The tree decides again here: the only device below Sub is S-one, so it is the only
        // target.
        act(w, "mnuReset")->trigger();
        QCOMPARE(targetNames(), QStringList{"S-one"});
        QCOMPARE(callTexts(), QStringList{"frmCommand.PrepareCommand(0)"});
    }

    void pingDisablesTheMainWindowDirectly()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        selectNode(w, f.siteA);
        // Starts as true, so the test fails unless the main window was really seen disabled at
        // some point.
        bool enabledDuring = true;
        // The ping's box shows while the main window is held; no echo leaves
        // the machine.
        EntryPoints::quiet = false;
        // Replaces the echo request: it hands the address back as the label and returns a fixed
        // result code at once.
        frmPing::Pinger = [](const QString &address, QString &label) {
            label = address;
            return 11010;
        };
        // A prompt handler that notes whether the main window is enabled at the moment a box is
        // shown, and answers Ok. The other requests are answered with an empty result.
        struct Probe : vesk::prompt::Handler {
            bool *flag;
            frmMain *w;
            Answer message(vesk::prompt::Owner, const QString &, vesk::prompt::Buttons, vesk::prompt::Icon, const QString &) override
            {
                *flag = w->isEnabled();
                return Answer::Ok;
            }
            std::optional<QString> input(vesk::prompt::Owner, const QString &, const QString &, const QString &) override { return {}; }
            QString openFile(vesk::prompt::Owner, const QString &, const QString &, const QString &) override { return {}; }
            QString saveFile(vesk::prompt::Owner, const QString &, const QString &, const QString &) override { return {}; }
            QString folder(vesk::prompt::Owner, const QString &, const QString &) override { return {}; }
        } probe;
        probe.flag = &enabledDuring;
        probe.w = &w;
        vesk::prompt::setHandler(&probe);
        act(w, "mnuPing")->trigger();
        // If the ping window is still open after the trigger, the state is read here and the
        // window closed, since nobody else would close it.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("frmPing") && top->isVisible()) {
                enabledDuring = w.isEnabled();
                top->close();
            }
        QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 30000);
        // The stub and the local handler are taken out before the checks, because a failed check
        // returns at once and would leave the prompt system pointing to a destroyed object.
        frmPing::Pinger = nullptr;
        vesk::prompt::setHandler(&prompt);
        QVERIFY(!enabledDuring);
        QVERIFY(w.isEnabled());
        QCOMPARE(EntryPoints::last().name, QStringLiteral("frmPing.GoPing"));
    }
};

// The tests use widgets, so this main() creates a QApplication. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMenusHandlers)
#include "tst_menus_handlers.moc"
