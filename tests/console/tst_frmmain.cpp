// The main window offscreen, by its control names: the inventory shown in the
// tree and the list, selection and target list, command availability, the
// layout and the modal-dialog rule.
#include "DeviceListModel.h"
#include "InventoryKeys.h"
#include "Inventory.h"
#include "Twips.h"
#include "Selection.h"
#include "ConsoleSetup.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "mTranslate.h"
#include "mOrvaDevice.h"
#include "mVariable.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace {
// The fourth byte of the address is what sets the models apart: 00, 36, 10, 0B and 18 all follow
// the same maker prefix 02:5E:71. kOther has a different prefix, so model and serial lookups do
// not apply to it.
const QString kPlain = QStringLiteral("02:5E:71:00:00:01");   // first family, model 62
const QString kWake = QStringLiteral("02:5E:71:36:00:02");    // first family, wake-on-LAN and remote access
const QString kOv8530 = QStringLiteral("02:5E:71:10:00:03");  // second family, remote access
const QString kOther = QStringLiteral("00:11:22:33:44:55");   // another maker
const QString kNoIp = QStringLiteral("02:5E:71:00:00:05");    // first family, no address
const QString kRemote = QStringLiteral("02:5E:71:0B:00:06");  // first family, remote access
// The only address here that brings up the warning about an unrecognized model, so the other tests
// can expect an empty message list.
const QString kUnknown = QStringLiteral("02:5E:71:18:00:07"); // maker, model not in the table
}

// Root
//   Site A:  A-wake (kWake) .011, B-plain (kPlain) .010, Sub: S-eight (kOv8530)
//   Site B:  Other (kOther) with address, NoAddr (kNoIp) without
//   Three:   T1, T2, T3 (first family, addresses)
//   Top (kRemote) directly under the root
struct Fixture {
    // The window works on this object and keeps no inventory of its own, so a Fixture must be
    // declared before its frmMain. Locals are destroyed in reverse order, and the window then goes
    // first.
    Inventory inv;
    // These strings hold node keys, not names: folder and device keys as returned by AddFolder and
    // AddDevice. Tests that know a node by its shown name go through key() instead.
    QString siteA, sub, siteB, three;
    QString wake, plain, eight, other, noAddr, top;
    // Keys of T1 to T3 at the zero-based places 0 to 2, so t[1] is T2. The target list, by
    // contrast, counts from 1.
    QStringList t;
    // Takes the directory of the test's temporary files. Every test that builds a Fixture gets its
    // own inventory, so edits made by one test never reach the next.
    explicit Fixture(const QString &dir)
    {
        // No test writes a none.ovd, so the load finds no data and leaves the root alone. The keys
        // handed out afterwards start afresh, which is why the first device added to such an
        // inventory gets L0.
        inv.LoadDatabase(dir + QStringLiteral("/none.ovd"), true);
        siteA = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site A"));
        wake = inv.AddDevice(siteA, QStringLiteral("A-wake"), QStringLiteral("192.168.001.011"), kWake,
                             QStringLiteral("1/QJ2"), QStringLiteral("hall"));
        plain = inv.AddDevice(siteA, QStringLiteral("B-plain"), QStringLiteral("192.168.001.010"), kPlain, QString(),
                              QString());
        sub = inv.AddFolder(siteA, QStringLiteral("Sub"));
        // S-eight lies one folder deeper than the other devices of Site A. It shows that a
        // folder's list reaches into subfolders, and it is the one second-family device in the
        // status bar counts.
        eight = inv.AddDevice(sub, QStringLiteral("S-eight"), QStringLiteral("010.000.000.005"), kOv8530, QString(),
                              QString());
        siteB = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site B"));
        other = inv.AddDevice(siteB, QStringLiteral("Other"), QStringLiteral("010.000.000.009"), kOther, QString(),
                              QString());
        // The empty address makes NoAddr a device of the maker that can be listed and edited but
        // is neither a target nor pinged.
        noAddr = inv.AddDevice(siteB, QStringLiteral("NoAddr"), QString(), kNoIp, QString(), QString());
        three = inv.AddFolder(Inventory::RootKey, QStringLiteral("Three"));
        for (int i = 1; i <= 3; ++i)
            t << inv.AddDevice(three, QStringLiteral("T%1").arg(i), QStringLiteral("010.001.000.00%1").arg(i),
                               QStringLiteral("02:5E:71:00:01:0%1").arg(i), QString(), QString());
        top = inv.AddDevice(Inventory::RootKey, QStringLiteral("Top"), QStringLiteral("010.000.000.001"), kRemote,
                            QString(), QString());
    }
    // The names used in the data tables.
    QString key(const QString &name) const
    {
        // "Root" is a name of the data tables only. The tree shows that node as "Orva Network", so
        // a search by text would not find it.
        if (name == QLatin1String("Root"))
            return Inventory::RootKey;
        // The first node with the text wins, which is enough while the fixture's names are unique.
        // A test that adds two devices of one name has to keep the keys returned by AddDevice.
        const QStringList all = inv.subtreeKeys(Inventory::RootKey);
        for (const QString &k : all)
            if (inv.nodeText(k) == name)
                return k;
        // A misspelt name in a data table ends the whole run at once instead of passing a wrong
        // key on to a test. The return below it is there for the compiler, as qFatal does not come
        // back.
        qFatal("no node %s", qPrintable(name));
        return {};
    }
};

// Each private slot is a test, and a slot of the same name with _data supplies its rows. Most
// tests create a ScriptedPrompt, then an inventory, then the window, and drive it with real mouse
// and key events. The outcome is read from the window and from the globals TargetList, PingList
// and PingCount, which outlive each window; a test must therefore click or select before it reads
// them.
class TestFrmMain : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // The lookup goes by object name, so renaming tvNet or lsvNode in the window breaks these
    // tests at run time and not at compile time.
    static QTreeWidget *tree(frmMain &w) { return w.findChild<QTreeWidget *>(QStringLiteral("tvNet")); }
    static QTreeView *list(frmMain &w) { return w.findChild<QTreeView *>(QStringLiteral("lsvNode")); }
    // Finds menu items (mnu...) and toolbar keys (K...) alike, as both are actions below the
    // window. A missing name aborts the run with that name in the message, so callers may use the
    // result without a null check.
    static QAction *act(frmMain &w, const char *name)
    {
        QAction *a = w.findChild<QAction *>(QString::fromLatin1(name));
        if (!a)
            qFatal("no action %s", name);
        return a;
    }

    static void showWindow(frmMain &w)
    {
        // A fixed size keeps the places of rows and blank areas predictable for the mouse events.
        // The clicks need a window that is really laid out, hence the wait for exposure, with up
        // to 30 seconds for a slow machine.
        w.resize(900, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    }

    // Clicks a node as a user would, so that selection, list, targets and menus are updated by the
    // window's own handlers. The button parameter lets the context menu tests use the same path.
    static void clickTree(frmMain &w, const QString &key, Qt::MouseButton button = Qt::LeftButton)
    {
        QTreeWidget *t = tree(w);
        // An item below a closed folder has no rectangle to click on, so the whole tree is opened
        // first. A test that needs closed folders must collapse them after this call.
        t->expandAll();
        QTreeWidgetItem *it = w.treeItem(key);
        QVERIFY(it);
        // Scrolling comes before the rectangle is read, because visualItemRect is relative to what
        // the viewport currently shows. The click goes to the viewport, since that is the widget
        // of an item view that receives mouse events.
        t->scrollToItem(it);
        QTest::mouseClick(t->viewport(), button, {}, t->visualItemRect(it).center());
    }

    // Gives the zero-based row, or -1 when the device is not listed. The row holds only until the
    // next sort or refill, so look it up again after each change.
    static int rowOf(frmMain &w, const QString &key) { return int(w.ListKeys().indexOf(key)); }

    // Ctrl as modifier adds a row to the selection or takes it out again; without a modifier the
    // click replaces the selection.
    static void clickRow(frmMain &w, const QString &key, Qt::KeyboardModifiers mods = {},
                         Qt::MouseButton button = Qt::LeftButton)
    {
        QTreeView *l = list(w);
        const int r = rowOf(w, key);
        QVERIFY(r >= 0);
        // The model counts columns from 0, while ListText, SortList and SetColumnWidth count from
        // 1. Column 0 here is the name, which is column 1 there.
        const QModelIndex i = l->model()->index(r, 0);
        l->scrollTo(i);
        QTest::mouseClick(l->viewport(), button, mods, l->visualRect(i).center());
    }

    // Turns keys into shown names, in the order given, so a comparison checks the order as well as
    // the members and a failure prints readable names.
    static QStringList names(frmMain &w, const QStringList &keys)
    {
        QStringList out;
        for (const QString &k : keys)
            out << w.inventory().nodeText(k);
        return out;
    }

    // Reads the global target list, which is the list that commands act on, not the selection the
    // window shows. The two may differ, and several tests depend on telling them apart.
    static QStringList targetNames()
    {
        QStringList out;
        // Entries run from 1 to Count inclusive; with Count 0 the loop does not run and the result
        // is empty.
        for (int i = 1; i <= TargetList.Count; ++i)
            out << TargetList.Name[i];
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The tests compare menu texts and messages with English literals, so the language is
        // fixed before any window is built.
        vesk::test::useEnglishTexts();
        // The path is given as the failure text, so a missing language file is reported as such
        // and not as a series of wrong texts later.
        QVERIFY2(QFile::exists(mTranslate::LanguagePath), qPrintable(mTranslate::LanguagePath));
    }

    // QtTest runs this before every test function and before each row of its data. It puts back
    // the globals that tests such as commandAvailability and dialogRule change, even when the test
    // before ended early.
    void init()
    {
        // Port 80 keeps the store command available by default. The availability test sets 0 for
        // the one row in which the store must be off.
        Settings.XMLPort = 80;
        Settings.DHCPServer = 0;
        Settings.DBType = 0;
        Settings.UseArchiveSetup = 0;
        // An empty client address means that no listed device counts as the user's own, so remote
        // access is not held back for that reason.
        RemoteSessionClientIP.clear();
    }

    void treeShowsTheInventory()
    {
        // Records the messages the window puts up and hands out queued answers, so no dialog waits
        // for a user. It is declared before the window so that it is still there while the window
        // is destroyed.
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        // The constructor registers the window as the current instance, so code that goes through
        // instance() reaches the one under test.
        QCOMPARE(frmMain::instance(), &w);
        QTreeWidget *t = tree(w);
        QCOMPARE(t->topLevelItemCount(), 1);
        QTreeWidgetItem *root = t->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Orva Network"));
        QStringList children;
        for (int i = 0; i < root->childCount(); ++i)
            children << root->child(i)->text(0);
        // The root's children are compared in order: the folders by name, then the device that
        // lies directly below the root.
        QCOMPARE(children, QStringList({"Site A", "Site B", "Three", "Top"}));
        // The folders are shown open, and only they are held open: the view
        // keeps a tracked index for each item it holds open and goes through
        // all of them whenever a row leaves, so each device held open made
        // every move or delete walk the whole inventory.
        for (const QString &k : f.inv.subtreeKeys(Inventory::RootKey))
            QVERIFY2(w.treeItem(k)->isExpanded() == !Inventory::IsDeviceKey(k), qPrintable(f.inv.nodeText(k)));
        // Changes of the model reach the tree: an added device takes its
        // sorted place, a rename moves it, a delete removes the subtree.
        const QString added = w.AddDevice(f.siteB, QStringLiteral("Middle"), QStringLiteral("010.000.000.020"),
                                          QStringLiteral("02:5E:71:00:00:20"), QString(), QString());
        // The item pointer is kept through the edits that follow. It stays valid because Site B
        // itself is neither moved nor deleted, only its children change.
        QTreeWidgetItem *b = w.treeItem(f.siteB);
        // True when the children shown below a node are the inventory's children in the same
        // order. Key and text are joined in each entry, so a right name on the wrong device is
        // caught as well.
        auto mirrors = [&](const QString &key) {
            QTreeWidgetItem *it = w.treeItem(key);
            QStringList shown, model;
            // Each tree item carries its inventory key as user data in column 0. The text alone
            // would not identify a device, as names may repeat.
            for (int i = 0; i < it->childCount(); ++i)
                shown << it->child(i)->data(0, Qt::UserRole).toString() + "=" + it->child(i)->text(0);
            for (const QString &k : f.inv.childKeys(key))
                model << k + "=" + f.inv.nodeText(k);
            return shown == model;
        };
        QCOMPARE(b->childCount(), 3);
        QVERIFY(mirrors(f.siteB));
        QCOMPARE(w.treeItem(added)->parent(), b);
        // The rename and the move go straight to the inventory and not through the window, which
        // shows that the tree follows the model whoever changes it.
        QVERIFY(f.inv.RenameNode(added, QStringLiteral("Zulu")));
        QCOMPARE(w.treeItem(added)->text(0), QStringLiteral("Zulu"));
        QVERIFY(mirrors(f.siteB));
        QVERIFY(f.inv.MoveNode(added, f.three));
        QCOMPARE(w.treeItem(added)->parent(), w.treeItem(f.three));
        // Both folders are checked after the move: the old one must have lost the item and the new
        // one must have it in the right place.
        QVERIFY(mirrors(f.siteB));
        QVERIFY(mirrors(f.three));
        QVERIFY(w.DeleteNode(f.siteA));
        QVERIFY(!w.treeItem(f.siteA));
        // S-eight sits in Sub, two levels below the deleted folder, so its missing item shows that
        // the whole subtree went and not just the direct children.
        QVERIFY(!w.treeItem(f.eight));
        // The root had four children and loses Site A only. The device added earlier does not
        // change the count, as it now lies in Three.
        QCOMPARE(root->childCount(), 3);
    }

    void listShowsTheSubtree_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QStringList>("rows");
        // Nine devices from all levels in one list, ordered by name. The folder they come from
        // plays no part: S-eight from Site A stands after Other from Site B.
        QTest::newRow("root lists every device")
            << "Root" << QStringList{"A-wake", "B-plain", "NoAddr", "Other", "S-eight", "T1", "T2", "T3", "Top"};
        QTest::newRow("folder lists its subfolders too") << "Site A" << QStringList{"A-wake", "B-plain", "S-eight"};
        QTest::newRow("never the sibling folders") << "Site B" << QStringList{"NoAddr", "Other"};
        // Clicking a device gives a list of one row, so the list never keeps the content of the
        // node clicked before.
        QTest::newRow("a device lists itself") << "B-plain" << QStringList{"B-plain"};
        QTest::newRow("a subfolder") << "Sub" << QStringList{"S-eight"};
    }

    void listShowsTheSubtree()
    {
        QFETCH(QString, node);
        QFETCH(QStringList, rows);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.key(node));
        QCOMPARE(names(w, w.ListKeys()), rows);
        // FocusedPane is 1 for the tree and 2 for the list. It decides whether commands and
        // editing refer to the tree node or to the selected rows.
        QCOMPARE(w.FocusedPane, 1);
        QCOMPARE(w.SelectedTreeKey(), f.key(node));
    }

    void rowColumns_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("version");
        // The seven entries stand for list columns 2 to 8; the name in column 1 is checked
        // separately. An empty serial means that the test computes the expected one from the MAC.
        QTest::addColumn<QStringList>("columns"); // product, IP, hardware, firmware, MAC, serial, comment
        // Only the first slash splits: "2.1/QJ2/b" gives hardware "2.1" and firmware "QJ2/b", with
        // the second slash kept.
        QTest::newRow("version split at the first slash")
            << kPlain << "2.1/QJ2/b" << QStringList{"OV7100 Model 62", "010.000.000.050", "2.1", "QJ2/b", kPlain, "", "c"};
        // Without a slash neither part can be told, so both version columns stay blank and the
        // text "2.1" is not shown at all.
        QTest::newRow("version without slash") << kPlain << "2.1" << QStringList{"OV7100 Model 62", "010.000.000.050", "", "", kPlain, "", "c"};
        QTest::newRow("empty version") << kPlain << "" << QStringList{"OV7100 Model 62", "010.000.000.050", "", "", kPlain, "", "c"};
        // For another maker the product and the serial are shown as question marks, but address,
        // version, MAC and comment still appear.
        QTest::newRow("another maker") << kOther << "1/2" << QStringList{"???", "010.000.000.050", "1", "2", kOther, "???", "c"};
    }

    void rowColumns()
    {
        QFETCH(QString, mac);
        QFETCH(QString, version);
        QFETCH(QStringList, columns);
        ScriptedPrompt prompt;
        Inventory inv;
        // One device directly below the root is enough here, so the inventory is built by hand. A
        // new window lists the root's devices, hence one row without any click.
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        const QString key =
            inv.AddDevice(Inventory::RootKey, QStringLiteral("Dev"), QStringLiteral("010.000.000.050"), mac, version,
                          QStringLiteral("c"));
        frmMain w(inv);
        QCOMPARE(w.ListRowCount(), 1);
        QCOMPARE(w.ListText(0, 1), QStringLiteral("Dev"));
        QString serial;
        if (columns[5].isEmpty()) {
            QVERIFY(mOrvaDevice::MacToSerial(mac, serial, true));
            columns[5] = serial;
        }
        // The product name comes from the model table. The text in the data row only says that a
        // name is expected; a negative result of GetModelInfo would mean that the model is not in
        // the table.
        if (columns[0] != QLatin1String("???")) {
            QString prefix, display;
            QVERIFY(mOrvaDevice::GetModelInfo(mac, prefix, display) >= 0);
            columns[0] = display;
        }
        // List column c is entry c - 2: column 2 is the product in columns[0], and column 8 the
        // comment in columns[6].
        for (int c = 2; c <= 8; ++c)
            QCOMPARE(w.ListText(0, c), columns[c - 2]);
        QVERIFY(prompt.messages().isEmpty()); // no warning for a known model or another maker
        // KeyNumber takes the slot number out of a device key, and the slot must hold the MAC just
        // as it was passed in.
        QCOMPARE(w.inventory().slot(Inventory::KeyNumber(key)).MACAddress, mac);
    }

    void unrecognisedModelWarnsUntilNo()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        inv.AddDevice(Inventory::RootKey, QStringLiteral("Odd"), QStringLiteral("010.000.000.051"), kUnknown,
                      QString(), QString());
        frmMain w(inv);
        QCOMPARE(w.ListText(0, 2), QStringLiteral("???"));
        // Building the window fills the list once and may have queued the question already. The
        // events are run and the record cleared, so the counts below start from zero.
        QCoreApplication::processEvents();
        prompt.clear();
        // Yes keeps the question for the next refill. Answers are queued before the refill because
        // the prompt takes them when the question comes up.
        prompt.answers.enqueue(vesk::prompt::Answer::Yes);
        w.FillDeviceList();
        // Asked after the refill, not inside it; two refills in one turn ask once.
        QVERIFY(prompt.messages().isEmpty());
        w.FillDeviceList();
        QCoreApplication::processEvents();
        // Two refills before the event loop turned, but one message: the question is put off to
        // the event loop, and the second refill does not queue another.
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().startsWith(QStringLiteral("At least one terminal model is not recognized")));
        QVERIFY(prompt.messages().first().endsWith(QStringLiteral("\n\nShow this message the next time?")));
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        // No is the last answer needed. The question still comes up once more to receive it, which
        // makes two messages in all; the refills after that leave the count at two.
        prompt.answers.enqueue(vesk::prompt::Answer::No);
        w.FillDeviceList();
        QCoreApplication::processEvents();
        QCOMPARE(prompt.messages().size(), 2);
        w.FillDeviceList();
        // Choosing a tree node refills the list by another route, and the answer No must hold for
        // that one too.
        w.SelectTreeNode();
        QCoreApplication::processEvents();
        QCOMPARE(prompt.messages().size(), 2);
    }

    void selectionSurvivesRefill()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.siteA);
        clickRow(w, f.plain);
        // With Ctrl the second row joins the first. The two rows come from different folders,
        // which does not matter to the list.
        clickRow(w, f.eight, Qt::ControlModifier);
        QCOMPARE(names(w, w.SelectedListKeys()), QStringList({"B-plain", "S-eight"}));
        // Sort on the comment column, then change a comment: the rows move,
        // the same devices stay selected.
        w.SortList(8, 1);
        // Column 8 is the comment and order 1 is descending. "zzz" sorts above A-wake's "hall" and
        // S-eight's empty comment, so B-plain moves from the second row to the first.
        QVERIFY(w.ModifyDeviceComment(f.plain, QStringLiteral("zzz")));
        // The row is looked up after the edit, as the sort has moved it; a row number taken before
        // would point to another device.
        QCOMPARE(w.ListText(rowOf(w, f.plain), 8), QStringLiteral("zzz"));
        QCOMPARE(names(w, w.ListKeys()).first(), QStringLiteral("B-plain"));
        // Selection is kept by device and not by row number. If rows were kept, A-wake would now
        // be selected in place of B-plain.
        QCOMPARE(names(w, w.SelectedListKeys()), QStringList({"B-plain", "S-eight"}));
        // An edit rebuilds the targets over the selected rows.
        QCOMPARE(targetNames(), QStringList({"B-plain", "S-eight"}));
    }

    // After a folder click the commands act on every listed device; an edit
    // made by a run (comment, version) refills the list but never narrows
    // the targets to the highlighted rows.
    void editsDuringARunKeepTheTargets()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.three);
        // Nothing is highlighted in the list yet; the three targets come from the folder click
        // alone.
        QCOMPARE(targetNames(), QStringList({"T1", "T2", "T3"}));
        QTreeView *l = list(w);
        // T2 is highlighted through the selection model and not by a mouse click, so the tree
        // stays the focused pane and the targets stay at three. This is the state in which a
        // careless rebuild would narrow them to T2.
        l->selectionModel()->select(l->model()->index(rowOf(w, f.t[1]), 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The two edits touch T1 and T3, the rows that are not highlighted. Both refill the list,
        // and the event loop is turned before the check so that put-off work has run as well.
        QVERIFY(w.ModifyDeviceComment(f.t[0], QStringLiteral("done")));
        QVERIFY(w.ModifyDeviceVersion(f.t[2], QStringLiteral("QJ9-1.0")));
        QCoreApplication::processEvents();
        QCOMPARE(targetNames(), QStringList({"T1", "T2", "T3"}));
        // Modifying a device is one of the changes that rebuild them.
        QVERIFY(w.ModifyDevice(f.t[0], QStringLiteral("T1"), QStringLiteral("010.001.000.001"),
                               QStringLiteral("02:5E:71:00:01:01"), QString(), QString(), false));
        // Here the rebuild does use the highlighted rows. T2 is left as the one target although T1
        // was the device modified.
        QCOMPARE(targetNames(), QStringList({"T2"}));
    }

    // The device of table slot 0 (key L0) keeps its selection like any other.
    void selectionOfSlotZeroSurvivesRefill()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.path() + QStringLiteral("/none.ovd"), true);
        const QString zero = inv.AddDevice(Inventory::RootKey, QStringLiteral("Zero"), QStringLiteral("010.000.000.010"),
                                           kPlain, QString(), QString());
        const QString one = inv.AddDevice(Inventory::RootKey, QStringLiteral("One"), QStringLiteral("010.000.000.011"),
                                          kWake, QString(), QString());
        // The number in the key is 0, a value that is easily taken for "no device". The test fixes
        // that the key really is L0 before it relies on it.
        QCOMPARE(zero, QStringLiteral("L0"));
        frmMain w(inv);
        showWindow(w);
        clickTree(w, Inventory::RootKey);
        clickRow(w, zero);
        clickRow(w, one, Qt::ControlModifier);
        QCOMPARE(w.SelectedListKeys().size(), 2);
        // The three calls are the steps of a refill that keeps the selection: remember the keys,
        // rebuild the rows, select those keys again. In another order there would be nothing to
        // restore.
        w.SaveSelection();
        w.FillDeviceList();
        w.RestoreSelection(false);
        QStringList selected = w.SelectedListKeys();
        // The list sorts by name and puts One before Zero, so the keys come back in the opposite
        // order to their creation. Sorting them makes the comparison independent of that.
        selected.sort();
        QCOMPARE(selected, QStringList({zero, one}));
    }

    void targetListAfterATreeClick_data()
    {
        QTest::addColumn<QString>("node");
        // ips are the devices that commands act on, pinged those that can be pinged. Only the
        // maker's devices with an address are in the first; any device with an address is in the
        // second.
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("button");
        QTest::addColumn<QStringList>("pinged");
        QTest::newRow("three first-family devices")
            << "Three" << QStringList{"10.1.0.1", "10.1.0.2", "10.1.0.3"}
            << "OV7100: 3    |    OV8500: 0    |    Devices: 3" << false << QStringList{"10.1.0.1", "10.1.0.2", "10.1.0.3"};
        QTest::newRow("both families") << "Site A" << QStringList{"192.168.1.11", "192.168.1.10", "10.0.0.5"}
                                       << "OV7100: 2    |    OV8500: 1    |    Devices: 3" << false
                                       << QStringList{"192.168.1.11", "192.168.1.10", "10.0.0.5"};
        // With a single device of the maker the status bar shows its path in place of the counts,
        // and the button that leads to it in the tree is enabled.
        QTest::newRow("one device shows its path") << "S-eight" << QStringList{"10.0.0.5"}
                                                   << "Site A ---> Sub ---> S-eight" << true << QStringList{"10.0.0.5"};
        // The path and the button need a single device of the maker, not a target. NoAddr gets
        // both although there is nothing to send to or to ping.
        QTest::newRow("maker device without address: path, no target")
            << "NoAddr" << QStringList{} << "Site B ---> NoAddr" << true << QStringList{};
        // A device of another maker gets the counts even when it is alone: it adds to the total,
        // but to neither family.
        QTest::newRow("another maker with address: ping only")
            << "Other" << QStringList{} << "OV7100: 0    |    OV8500: 0    |    Devices: 1" << false
            << QStringList{"10.0.0.9"};
        QTest::newRow("another maker's address among the targets")
            << "Root"
            << QStringList{"192.168.1.11", "192.168.1.10", "10.0.0.5", "10.1.0.1", "10.1.0.2", "10.1.0.3", "10.0.0.1"}
            << "OV7100: 7    |    OV8500: 1    |    Devices: 9" << false
            << QStringList{"192.168.1.11", "192.168.1.10", "10.0.0.9", "10.0.0.5", "10.1.0.1", "10.1.0.2", "10.1.0.3",
                           "10.0.0.1"};
    }

    void targetListAfterATreeClick()
    {
        QFETCH(QString, node);
        QFETCH(QStringList, ips);
        QFETCH(QString, status);
        QFETCH(bool, button);
        QFETCH(QStringList, pinged);
        const int pings = int(pinged.size());
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.key(node));
        // The addresses are copied into a list of their own first, as the same global is read
        // again after the inventory has changed.
        QStringList got;
        for (int i = 1; i <= TargetList.Count; ++i)
            got << TargetList.IP[i];
        QCOMPARE(got, ips);
        QCOMPARE(w.lblStatusBar()->text(), status);
        QCOMPARE(w.btnStatusBar()->isEnabled(), button);
        QCOMPARE(PingCount, pings);
        // Ping depends on the ping list, the other commands on the targets. For Other the first is
        // enabled and the rest are not.
        QCOMPARE(act(w, "mnuPing")->isEnabled(), pings > 0);
        QCOMPARE(act(w, "mnuCommand")->isEnabled(), !ips.isEmpty());
        QCOMPARE(act(w, "Krefresh")->isEnabled(), !ips.isEmpty());
        QCOMPARE(act(w, "Kreset")->isEnabled(), !ips.isEmpty());
        // Addresses given to the listed devices afterwards, which rebuild no
        // target list, leave both lists as they were built, in the plain form.
        QStringList built;
        // PingList counts from 1 to PingCount, like the target list.
        for (int i = 1; i <= PingCount; ++i)
            built << PingList[i];
        QCOMPARE(built, pinged);
        const QStringList listed = w.ListKeys();
        // The new addresses are numbered by row, so row 0 gets 010.009.009.001. NoAddr gets an
        // address here too and must still not turn into a target.
        for (int i = 0; i < listed.size(); ++i)
            QVERIFY(f.inv.ModifyDeviceIP(listed.at(i), QStringLiteral("010.009.009.%1").arg(i + 1, 3, 10, QLatin1Char('0'))));
        // The shown row has the new address, which proves that the change went through. Without
        // this check the unchanged targets below would prove nothing.
        QCOMPARE(w.ListText(0, 3), QStringLiteral("010.009.009.001"));
        QStringList still, stillPinged;
        for (int i = 1; i <= TargetList.Count; ++i)
            still << TargetList.IP[i];
        for (int i = 1; i <= PingCount; ++i)
            stillPinged << PingList[i];
        QCOMPARE(still, ips);
        QCOMPARE(stillPinged, pinged);
    }

    // The targets read their devices' texts in place until the inventory
    // changes a device: then they keep what they read before, in the list
    // and in copies of it (a run's), whatever the change, and when the
    // inventory itself goes.
    void targetTextsStayAsBuilt_data()
    {
        // The numbers are the cases of the switch in the test. Their order matters: the checks of
        // the global lists run only for values below 5.
        QTest::addColumn<int>("change");
        QTest::newRow("renamed") << 0;
        QTest::newRow("new address") << 1;
        QTest::newRow("name, address and MAC") << 2;
        QTest::newRow("deleted") << 3;
        QTest::newRow("addresses and MACs cleared") << 4;
        QTest::newRow("loaded anew") << 5;
        QTest::newRow("inventory gone") << 6;
    }

    void targetTextsStayAsBuilt()
    {
        QFETCH(int, change);
        ScriptedPrompt prompt;
        // Window and inventory are on the heap so that the last case can destroy them while the
        // test still holds copies of the lists.
        auto f = std::make_unique<Fixture>(m_dir.path());
        auto w = std::make_unique<frmMain>(f->inv);
        showWindow(*w);
        clickTree(*w, f->siteA);
        // Joins name, address and MAC of each target, so one comparison covers the three texts
        // that a change of the device could alter.
        const auto rows = [](const TargetListRecord &list) {
            QStringList out;
            for (int i = 1; i <= list.Count; ++i)
                out << list.Name[i] + QLatin1Char(' ') + list.IP[i] + QLatin1Char(' ') + list.MAC[i];
            return out;
        };
        // An AddressList keeps its entries from index 1 on, so its size is one more than the
        // number of addresses and the loop ends before size().
        const auto addresses = [](const AddressList &list) {
            QStringList out;
            for (int i = 1; i < list.size(); ++i)
                out << list[i];
            return out;
        };
        const QStringList built{"A-wake 192.168.1.11 " + kWake, "B-plain 192.168.1.10 " + kPlain,
                                "S-eight 10.0.0.5 " + kOv8530};
        // Reading the texts here, before the change, also settles the starting point: three
        // targets in list order with plain addresses.
        QCOMPARE(rows(TargetList), built);
        const QStringList pinged = addresses(PingList);
        QCOMPARE(pinged, QStringList({"192.168.1.11", "192.168.1.10", "10.0.0.5"}));
        // The copies are made before the change, as a run takes its own at the start. They must
        // keep their texts even if the global list is rebuilt or its source disappears.
        const TargetListRecord copy = TargetList;
        const AddressList pingCopy = PingList;
        Inventory &inv = f->inv;
        switch (change) {
        case 0:
            // B-plain is one of the targets, so its name is a text that the target list was
            // showing when it changed.
            QVERIFY(inv.RenameNode(f->plain, QStringLiteral("renamed")));
            break;
        case 1:
            QVERIFY(inv.ModifyDeviceIP(f->wake, QStringLiteral("010.009.009.009")));
            break;
        case 2:
            // Changes all three texts of one target in a single call. The new MAC also has another
            // model byte, 0B in place of 10.
            QVERIFY(inv.ModifyDevice(f->eight, QStringLiteral("S-nine"), QStringLiteral("010.000.000.099"),
                                     QStringLiteral("02:5E:71:0B:99:99"), QString(), QString(), true));
            break;
        case 3:
            QVERIFY(inv.DeleteNode(f->plain));
            break;
        case 4:
            // Works on the slots of a whole subtree at once: A-wake, B-plain and S-eight all lose
            // address and MAC, so no target is spared.
            inv.ClearDeviceSlots(f->siteA);
            break;
        case 5:
            // The load replaces the whole content while the window still shows it; the slots that
            // the targets were read from are filled anew.
            inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
            break;
        case 6:
            // The window goes first because it works on the inventory. The copies are then the
            // only holders of the texts.
            w.reset();
            f.reset();
            break;
        }
        // The copies are checked in every case, the two destructive ones included.
        QCOMPARE(rows(copy), built);
        QCOMPARE(addresses(pingCopy), pinged);
        if (change < 5) { // a load shows the new inventory
            QCOMPARE(rows(TargetList), built);
            QCOMPARE(addresses(PingList), pinged);
        }
    }

    // A click on a folder targets every listed device until rows are selected;
    // from then on the selected rows, and nothing else.
    void targetListFollowsTheShownSelection()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.siteA);
        // The clicked folder has three devices, and all of them are targets before any row is
        // selected.
        QCOMPARE(targetNames(), QStringList({"A-wake", "B-plain", "S-eight"}));
        clickRow(w, f.plain);
        QCOMPARE(w.FocusedPane, 2);
        QCOMPARE(targetNames(), QStringList({"B-plain"}));
        // The first entry is at index 1. The MAC is checked as well as the name, so the entry is
        // known to belong to the same device throughout.
        QCOMPARE(TargetList.MAC[1], kPlain);
        clickRow(w, f.eight, Qt::ControlModifier);
        QCOMPARE(targetNames(), QStringList({"B-plain", "S-eight"}));
        clickRow(w, f.plain, Qt::ControlModifier); // unselect again
        // Taking a row out of the selection takes it out of the targets at once, although the row
        // was the last one clicked.
        QCOMPARE(targetNames(), QStringList({"S-eight"}));
        // Keys in the list (Ctrl+A selects every row) rebuild over the selection.
        QTest::keyClick(list(w), Qt::Key_A, Qt::ControlModifier);
        // The order is that of the rows and not that of the selecting: S-eight was selected first
        // but stands last.
        QCOMPARE(targetNames(), QStringList({"A-wake", "B-plain", "S-eight"}));
        clickRow(w, f.eight);
        QCOMPARE(targetNames(), QStringList({"S-eight"}));
        // A click on empty space unselects every row: no targets are left.
        QTreeView *l = list(w);
        // The click lands 3 pixels above the lower edge of the viewport. Three rows do not reach
        // that far down in a window 600 pixels high.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(5, l->viewport()->height() - 3));
        QVERIFY(w.SelectedListKeys().isEmpty());
        // No rows selected means no targets once the list is the focused pane. It does not fall
        // back to the whole folder as it did after the tree click.
        QCOMPARE(TargetList.Count, 0);
        QVERIFY(!act(w, "Kreset")->isEnabled());
    }

    // A right click on a tree node shows the menu for that node: its
    // commands act on that node's devices, never on those of the node
    // clicked before.
    void rightClickOnTreeNodeTargetsThatNode()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        QList<QMenu *> menus;
        // The window announces each menu by this signal, so the test can tell which menu came up
        // and how often without operating the popup.
        connect(&w, &frmMain::contextMenuRequested, this, [&menus](QMenu *m) { menus << m; });
        clickTree(w, f.siteA);
        // Three targets stand from the left click, so any of them still being there after the
        // right click would show up below.
        QCOMPARE(TargetList.Count, 3);
        clickTree(w, f.top, Qt::RightButton);
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first()->objectName(), QStringLiteral("mnuAction"));
        // The right click alone has made Top the selected node, and list and targets were rebuilt
        // for it, with no left click in between.
        QCOMPARE(w.SelectedTreeKey(), f.top);
        QCOMPARE(names(w, w.ListKeys()), QStringList({"Top"}));
        QCOMPARE(targetNames(), QStringList({"Top"}));
        QVERIFY(act(w, "mnuEditDev")->isVisible());
        // The menu is already fitted to the node: the item for editing is there for a device,
        // while the one that folders get is hidden.
        QVERIFY(!act(w, "mnuGoUp")->isVisible());
    }

    void rightClickInTheList()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        QList<QMenu *> menus;
        // Taken inside the signal handler because the two extra items are visible only for the
        // time the menu is up. After the click they are hidden again and could no longer be seen.
        bool extraShown = false;
        connect(&w, &frmMain::contextMenuRequested, this, [&](QMenu *m) {
            menus << m;
            extraShown = act(w, "mnuPing2")->isVisible() && act(w, "mnuRefresh2")->isVisible();
        });
        // No targets: no menu.
        clickTree(w, f.siteB);
        // The row belongs to another maker's device, which gives no target. A menu of commands
        // would have nothing to act on, so none is requested.
        clickRow(w, f.other, {}, Qt::RightButton);
        QVERIFY(menus.isEmpty());
        // The row under the pointer becomes the selection the menu acts on.
        clickTree(w, f.siteA);
        clickRow(w, f.plain);
        // B-plain was selected, and the right click on A-wake must replace it. Otherwise the
        // command would go to a device other than the one under the pointer.
        clickRow(w, f.wake, {}, Qt::RightButton);
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first()->objectName(), QStringLiteral("mnuCommand"));
        QVERIFY(extraShown);
        // The same menu also serves the menu bar, where the extra items are not wanted, so they
        // must be hidden again afterwards.
        QVERIFY(!act(w, "mnuPing2")->isVisible());
        // Selection and targets are compared with each other first and with the expected name
        // after that, so a difference between the two is reported as such.
        QCOMPARE(targetNames(), names(w, w.SelectedListKeys()));
        QCOMPARE(targetNames(), QStringList({"A-wake"}));
    }

    void commandAvailability_data()
    {
        QTest::addColumn<QString>("clicked");    // tree node clicked
        QTest::addColumn<QStringList>("rows");   // then rows clicked in the list ("+" = with Ctrl)
        QTest::addColumn<int>("xmlPort");
        QTest::addColumn<QString>("clientIp");
        // The names must be given in the order of the watched list in the test, since the
        // comparison is by list and not by set.
        QTest::addColumn<QStringList>("enabled"); // of the watched items
        // A folder of both families: message, store and remote access are off, while reset,
        // wake-on-LAN and shutdown stay on for the folder as a whole.
        QTest::newRow("tree: folder gives no reference device")
            << "Site A" << QStringList{} << 80 << "" << QStringList{"Kreset", "KWOL", "KShutdown", "Keditdevice"};
        QTest::newRow("tree: wake-on-LAN device")
            << "A-wake" << QStringList{} << 80 << ""
            << QStringList{"Kreset", "Kmessage", "Kstore", "KWOL", "KShutdown", "Ktelnet", "Keditdevice"};
        // The same device as in the row above with one change, XML port 0, and Kstore is the only
        // name missing from the result.
        QTest::newRow("tree: XML port 0 keeps the store off")
            << "A-wake" << QStringList{} << 0 << ""
            << QStringList{"Kreset", "Kmessage", "KWOL", "KShutdown", "Ktelnet", "Keditdevice"};
        // The client address equals that of A-wake, in the padded form of the inventory. Remote
        // access to the machine the user is sitting at is off; everything else stays as in the
        // plain case.
        QTest::newRow("tree: the remote-desktop client's own device")
            << "A-wake" << QStringList{} << 80 << "192.168.001.011"
            << QStringList{"Kreset", "Kmessage", "Kstore", "KWOL", "KShutdown", "Keditdevice"};
        // S-eight offers remote access and can be reset, but message, store, wake-on-LAN and
        // shutdown stay off.
        QTest::newRow("tree: second family, no message")
            << "S-eight" << QStringList{} << 80 << "" << QStringList{"Kreset", "Ktelnet", "Keditdevice"};
        // Without an address no command can reach the device, but its record can still be edited.
        QTest::newRow("tree: no target") << "NoAddr" << QStringList{} << 80 << "" << QStringList{"Keditdevice"};
        // Compared with the tree click on the same device, Kinformation is added. It needs exactly
        // one selected row in the list.
        QTest::newRow("list: one selected row")
            << "Site A" << QStringList{"A-wake"} << 80 << ""
            << QStringList{"Kreset", "Kmessage", "Kstore", "KWOL", "KShutdown", "Ktelnet", "Kinformation",
                           "Keditdevice"};
        // Shows what depends on the model: B-plain has neither wake-on-LAN nor remote access, so
        // KWOL, KShutdown and Ktelnet are off for the same kind of selection.
        QTest::newRow("list: one plain row")
            << "Site A" << QStringList{"B-plain"} << 80 << ""
            << QStringList{"Kreset", "Kmessage", "Kstore", "Kinformation", "Keditdevice"};
        // The first selected row supports wake-on-LAN, a second one does not:
        // no single-device command, whatever the current row.
        QTest::newRow("list: two rows, the first with wake-on-LAN")
            << "Site A" << QStringList{"A-wake", "+B-plain"} << 80 << ""
            << QStringList{"Kreset", "Kmessage", "Kstore", "Keditdevice"};
        // Since the click order is reversed, the current row is now the one with wake-on-LAN. The
        // result must be the same as in the row above.
        QTest::newRow("list: two rows, the second with wake-on-LAN")
            << "Site A" << QStringList{"B-plain", "+A-wake"} << 80 << ""
            << QStringList{"Kreset", "Kmessage", "Kstore", "Keditdevice"};
        QTest::newRow("list: three rows without wake-on-LAN")
            << "Three" << QStringList{"T1", "+T2", "+T3"} << 80 << ""
            << QStringList{"Kreset", "Kmessage", "Kstore", "Keditdevice"};
        // The current row was unselected again: the one selected row decides.
        QTest::newRow("list: current row not selected")
            << "Site A" << QStringList{"A-wake", "+B-plain", "+B-plain"} << 80 << ""
            << QStringList{"Kreset", "Kmessage", "Kstore", "KWOL", "KShutdown", "Ktelnet", "Kinformation",
                           "Keditdevice"};
    }

    void commandAvailability()
    {
        QFETCH(QString, clicked);
        QFETCH(QStringList, rows);
        QFETCH(int, xmlPort);
        QFETCH(QString, clientIp);
        QFETCH(QStringList, enabled);
        ScriptedPrompt prompt;
        // Port and client address are set before the window is built, so they hold for every
        // update of the commands, the first one included.
        Settings.XMLPort = xmlPort;
        RemoteSessionClientIP = clientIp;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.key(clicked));
        // The rows are clicked in the order given, and "+" before a name means with Ctrl. The same
        // name twice with "+" first selects the row and then unselects it.
        for (const QString &r : rows) {
            const bool ctrl = r.startsWith(QLatin1Char('+'));
            clickRow(w, f.key(ctrl ? r.mid(1) : r), ctrl ? Qt::ControlModifier : Qt::NoModifier);
        }
        const QStringList watched{"Kreset", "Kmessage", "Kstore", "KWOL", "KShutdown", "Ktelnet", "Kinformation",
                                  "Keditdevice"};
        QStringList got;
        // Collects the enabled names in the fixed order of the watched list. Comparing the whole
        // list catches a command that is wrongly on as well as one that is wrongly off.
        for (const QString &n : watched)
            if (act(w, qPrintable(n))->isEnabled())
                got << n;
        QCOMPARE(got, enabled);
        // The menu items follow their keys.
        QCOMPARE(act(w, "mnuVersion")->isEnabled(), enabled.contains("Kinformation"));
        // A toolbar key and its menu item are separate actions, so each pair must be switched
        // together; the test fails if an update forgets one of them.
        QCOMPARE(act(w, "mnuWOL")->isEnabled(), enabled.contains("KWOL"));
        QCOMPARE(act(w, "mnuShutdown")->isEnabled(), enabled.contains("KShutdown"));
        QCOMPARE(act(w, "mnuSetupTelnet")->isEnabled(), enabled.contains("Ktelnet"));
        QCOMPARE(act(w, "mnuMessage")->isEnabled(), enabled.contains("Kmessage"));
        QCOMPARE(act(w, "mnuStore")->isEnabled(), enabled.contains("Kstore"));
        // The remote access target has a meaning only when the command is available, so it is
        // checked for those rows alone.
        if (enabled.contains("Ktelnet")) {
            // Remote access goes to a device the user selected.
            const QString ref = rows.isEmpty() ? f.key(clicked) : w.SelectedListKeys().value(0);
            // The reference is the clicked node if no row was clicked, else the first selected
            // row. Its slot gives the expected MAC and address, so the address is compared in the
            // form the inventory stores.
            QCOMPARE(w.RemoteAccessTargetMAC, f.inv.slot(Inventory::KeyNumber(ref)).MACAddress);
            QCOMPARE(w.RemoteAccessTargetIP, f.inv.slot(Inventory::KeyNumber(ref)).IPAddress);
        }
    }

    // A double click opens the information window when it is available,
    // else the device for editing (through their menu items).
    void doubleClicks_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("item"); // the menu item triggered, "" for none
        QTest::newRow("list, one row selected") << "list" << "A-wake" << "mnuVersion";
        // NoAddr has no address to ask for information, so mnuVersion is not available and the
        // double click falls back to editing.
        QTest::newRow("list, row of a device that cannot answer") << "list" << "NoAddr" << "mnuEditDev";
        QTest::newRow("tree, a device") << "tree" << "Top" << "mnuEditDev";
        // A folder is neither queried nor edited by a double click; the list of triggered items
        // must stay empty.
        QTest::newRow("tree, a folder") << "tree" << "Site B" << "";
    }

    void doubleClicks()
    {
        QFETCH(QString, pane);
        QFETCH(QString, node);
        QFETCH(QString, item);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        QStringList triggered;
        // Watches both items, so a double click that triggers the wrong one, or both, is seen. The
        // lambda copies the pointer n, which refers to a string literal and so outlives the loop.
        for (const char *n : {"mnuVersion", "mnuEditDev"})
            connect(act(w, n), &QAction::triggered, this, [&triggered, n] { triggered << QString::fromLatin1(n); });
        const QString key = f.key(node);
        if (pane == "list") {
            // The parent is clicked first because a row can only be clicked when the list shows
            // it. The single click on the row then makes it the selection that the double click
            // acts on.
            clickTree(w, f.inv.parentKey(key));
            clickRow(w, key);
            const QModelIndex i = list(w)->model()->index(rowOf(w, key), 0);
            QTest::mouseDClick(list(w)->viewport(), Qt::LeftButton, {}, list(w)->visualRect(i).center());
            QCOMPARE(w.FocusedPane, 2);
        } else {
            // The single click makes the node current before the double click, in the order a
            // user's mouse produces them.
            clickTree(w, key);
            QTest::mouseDClick(tree(w)->viewport(), Qt::LeftButton, {},
                               tree(w)->visualItemRect(w.treeItem(key)).center());
            QCOMPARE(w.FocusedPane, 1);
        }
        // Exactly one entry is expected for a device, so an item triggered twice by one double
        // click fails too.
        QCOMPARE(triggered, item.isEmpty() ? QStringList() : QStringList{item});
    }

    void menusForTheNodeKind_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("goUp");
        QTest::addColumn<bool>("editDev");
        // One flag covers two items: expanding and collapsing make sense only for a node that can
        // have children, so they appear and disappear together.
        QTest::addColumn<bool>("expand");
        QTest::addColumn<QString>("rename");
        QTest::addColumn<QString>("del");
        QTest::newRow("device") << "Top" << false << true << false << "Rename this device" << "Delete this device";
        QTest::newRow("folder") << "Site B" << true << false << true << "Rename this folder" << "Delete this folder";
        // The root shares the wording and the expanding with folders, but it has no parent, so
        // there is nowhere to go up to.
        QTest::newRow("root") << "Root" << false << false << true << "Rename this folder" << "Delete this folder";
    }

    void menusForTheNodeKind()
    {
        QFETCH(QString, node);
        QFETCH(bool, goUp);
        QFETCH(bool, editDev);
        QFETCH(bool, expand);
        QFETCH(QString, rename);
        QFETCH(QString, del);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.key(node));
        QCOMPARE(act(w, "mnuGoUp")->isVisible(), goUp);
        QCOMPARE(act(w, "mnuEditDev")->isVisible(), editDev);
        QCOMPARE(act(w, "mnuExpandAll")->isVisible(), expand);
        QCOMPARE(act(w, "mnuCollapse")->isVisible(), expand);
        // The same two items serve devices and folders, so their texts must change with each
        // selected node.
        QCOMPARE(act(w, "mnuRenDev")->text(), rename);
        QCOMPARE(act(w, "mnuDelDev")->text(), del);
    }

    void keyboardMoveInTheTreeLeavesTheList()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.three);
        // The list is remembered before the key, since moving through the tree by keyboard must
        // not refill it. Only a click or an explicit choice does.
        const QStringList before = w.ListKeys();
        QTest::keyClick(tree(w), Qt::Key_Up);
        // The key did move the selection to the node above. Without this check the unchanged list
        // would be no proof.
        QVERIFY(w.SelectedTreeKey() != f.three);
        QCOMPARE(w.ListKeys(), before);
        // The targets stay with the folder clicked last, as the list does, so a command still acts
        // on what the list shows.
        QCOMPARE(TargetList.Count, 3);
        QCOMPARE(w.FocusedPane, 1);
    }

    // A node picked for the user (find) becomes current exactly like a click.
    void nodeMadeCurrentRebuildsTheTargets()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.three);
        // S-eight is not in the folder shown, so this has to select the node, open the way to it
        // and rebuild list, targets and menus together.
        QVERIFY(w.MakeNodeCurrent(f.eight));
        QCOMPARE(w.SelectedTreeKey(), f.eight);
        QVERIFY(w.treeItem(f.sub)->isExpanded());
        QCOMPARE(names(w, w.ListKeys()), QStringList({"S-eight"}));
        QCOMPARE(targetNames(), QStringList({"S-eight"}));
        QVERIFY(act(w, "mnuEditDev")->isVisible());
        // An unknown key gives false and must leave everything as it was, so the targets of the
        // node before are still in place.
        QVERIFY(!w.MakeNodeCurrent(QStringLiteral("L9999")));
        QCOMPARE(targetNames(), QStringList({"S-eight"}));
    }

    // Two devices of the same name: editing from the tree takes the selected one.
    void editPicksTheDeviceByKey()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        // The twins share name and folder but differ in address, MAC, version and comment. Looking
        // a device up by name would find the first of them in both cases.
        const QString twin1 = f.inv.AddDevice(f.three, QStringLiteral("Twin"), QStringLiteral("010.009.000.001"),
                                              QStringLiteral("02:5E:71:00:09:01"), QString(), QStringLiteral("one"));
        const QString twin2 = f.inv.AddDevice(f.three, QStringLiteral("Twin"), QStringLiteral("010.009.000.002"),
                                              QStringLiteral("02:5E:71:00:09:02"), QStringLiteral("3/QJ"),
                                              QStringLiteral("two"));
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.three);
        // The folder is clicked before the device, so the list has held both twins just before and
        // a leftover of it would show.
        clickTree(w, twin2);
        frmMain::DeviceFields d;
        QVERIFY(w.PickDeviceToEdit(d));
        QCOMPARE(d.key, twin2);
        // Three fields beyond the key are checked, since a right key with the fields of the other
        // twin would lead to the wrong record being overwritten.
        QCOMPARE(d.comment, QStringLiteral("two"));
        QCOMPARE(d.version, QStringLiteral("3/QJ"));
        QCOMPARE(d.ip, QStringLiteral("010.009.000.002"));
        clickTree(w, twin1);
        QVERIFY(w.PickDeviceToEdit(d));
        QCOMPARE(d.key, twin1);
        // List pane: the first selected row.
        clickTree(w, f.three);
        // With the list focused the selected row counts, although the tree still has the folder
        // Three selected. t[1] is T2.
        clickRow(w, f.t[1]);
        QVERIFY(w.PickDeviceToEdit(d));
        QCOMPARE(d.key, f.t[1]);
        QCOMPARE(d.version, QString());
        // A folder in the tree pane: nothing to edit.
        clickTree(w, f.three);
        // False means that there is no device to edit; the caller must not use the fields of d
        // after that.
        QVERIFY(!w.PickDeviceToEdit(d));
    }

    void statusBarButtonShowsTheDevice()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.siteA);
        // Clicking Site A has opened the whole tree, so it is closed again. Only then do the
        // checks for open folders below say something about the button.
        tree(w)->collapseAll();
        clickRow(w, f.eight);
        QVERIFY(w.btnStatusBar()->isEnabled());
        // One selected row is treated like one device chosen in the tree: path in the label,
        // button enabled.
        QCOMPARE(w.lblStatusBar()->text(), QStringLiteral("Site A ---> Sub ---> S-eight"));
        const QStringList listed = w.ListKeys();
        QTest::mouseClick(w.btnStatusBar(), Qt::LeftButton);
        QCOMPARE(w.SelectedTreeKey(), f.eight);
        // Both folders on the way to the device must be open, as Sub cannot be seen while Site A
        // is closed.
        QVERIFY(w.treeItem(f.siteA)->isExpanded());
        QVERIFY(w.treeItem(f.sub)->isExpanded());
        // The button only points to the device in the tree. List and selection in progress are
        // left alone, unlike after a click on the node.
        QCOMPARE(w.ListKeys(), listed);
    }

    void buildNodePath_data()
    {
        QTest::addColumn<QString>("node");
        // The number of nodes below the root on the way down, the node itself included: Site A,
        // Sub and S-eight make 3, the root itself 0.
        QTest::addColumn<int>("levels");
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << "Root" << 0 << "";
        QTest::newRow("folder") << "Site A" << 1 << "Site A";
        QTest::newRow("two levels down") << "S-eight" << 3 << "Site A ---> Sub ---> S-eight";
    }

    void buildNodePath()
    {
        QFETCH(QString, node);
        QFETCH(int, levels);
        QFETCH(QString, path);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        // The text passed in is not empty, so the root's empty path shows that the method
        // overwrites its argument and does not append to it.
        QString got = QStringLiteral("junk");
        QCOMPARE(w.BuildNodePath(f.key(node), got), levels);
        QCOMPARE(got, path);
    }

    // ---- layout ---------------------------------------------------------

    void splitterStaysAwayFromTheEdges_data()
    {
        // The movement is in twips relative to where the splitter was pressed, negative to the
        // left. The two large values are far beyond any window width.
        QTest::addColumn<double>("move");
        QTest::addColumn<QString>("limit");
        QTest::newRow("far left") << -100000.0 << "left";
        QTest::newRow("far right") << 100000.0 << "right";
        QTest::newRow("in between") << 600.0 << "";
    }

    void splitterStaysAwayFromTheEdges()
    {
        QFETCH(double, move);
        QFETCH(QString, limit);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        // Puts the splitter at 3000 twips, the known start that the expected position is computed
        // from.
        w.SizeControls(3000);
        const int treeWidth = tree(w)->width();
        // Press, move and release are called in the order of a drag. The bar is visible only
        // between the first and the last of them.
        w.SplitterPress();
        QVERIFY(w.picSplitter()->isVisible());
        QVERIFY(w.SplitterDragging);
        w.SplitterMove(move);
        // The right limit is measured from the outer width of the window, frame included, so the
        // client width would give a different value.
        const double outer = vesk::ui::PixelsToTwips(w.frameGeometry().width());
        // The position is held at least 1000 twips from either edge. Within the limits it is start
        // plus movement, 3000 + 600 = 3600 twips.
        const int expected = limit == "left" ? vesk::ui::TwipsToPixels(1000)
            : limit == "right"               ? vesk::ui::TwipsToPixels(outer - 1000)
                                             : vesk::ui::TwipsToPixels(3000 + move);
        QCOMPARE(w.picSplitter()->x(), expected);
        QCOMPARE(tree(w)->width(), treeWidth); // the panes wait for the release
        w.SplitterRelease();
        QVERIFY(!w.picSplitter()->isVisible());
        QVERIFY(!w.SplitterDragging);
        // One pixel of tolerance takes up the rounding between twips and pixels. The list begins
        // 50 twips to the right of the tree, which leaves the gap the splitter is grabbed by.
        QVERIFY(qAbs(tree(w)->width() - expected) <= 1);
        QVERIFY(qAbs(list(w)->x() - (expected + vesk::ui::TwipsToPixels(50))) <= 1);
    }

    void statusBarAndToolbar()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        QWidget *client = w.centralWidget();
        const int labelH = w.lblStatusBar()->height();
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the + 1.
        const int toolbarBottom = w.tbToolBar()->geometry().bottom() + 1;
        QVERIFY(toolbarBottom > 0);
        QCOMPARE(tree(w)->y(), list(w)->y());
        // The full height from the top of the panes to the lower edge of the client area. The tree
        // always takes it; the list gives up the label's height and a gap of 20 twips while the
        // status bar is shown.
        const int A = client->height() - list(w)->y();
        QVERIFY(qAbs(list(w)->height() - (A - labelH - vesk::ui::TwipsToPixels(20))) <= 1);
        QCOMPARE(tree(w)->height(), A);

        // The item is a toggle and its tick means hidden, the reverse of StatusBarShown.
        act(w, "mnuHideStatusBar")->trigger();
        QVERIFY(act(w, "mnuHideStatusBar")->isChecked());
        QVERIFY(!w.StatusBarShown);
        QVERIFY(!w.lblStatusBar()->isVisible());
        QCOMPARE(list(w)->height(), A);

        act(w, "mnuHideToolBar")->trigger();
        QVERIFY(!w.tbToolBar()->isVisible());
        // With the toolbar gone both panes start at the very top of the client area.
        QCOMPARE(tree(w)->y(), 0);
        QCOMPARE(list(w)->y(), 0);
        // Triggering both items again must bring the bars back, and the panes must move down to
        // make room for the toolbar.
        act(w, "mnuHideToolBar")->trigger();
        act(w, "mnuHideStatusBar")->trigger();
        QVERIFY(w.tbToolBar()->isVisible());
        QVERIFY(w.lblStatusBar()->isVisible());
        QVERIFY(tree(w)->y() > 0);
    }

    void sortingAndHeaderArrows()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        QAbstractItemModel *m = list(w)->model();
        // Draws the header as eight characters, "^" for a column with an arrow and "-" for one
        // without, so one comparison shows that exactly the sorted column has it.
        auto arrows = [&] {
            QStringList out;
            for (int c = 0; c < 8; ++c)
                out << (m->headerData(c, Qt::Horizontal, Qt::DecorationRole).isNull() ? "-" : "^");
            return out.join(QString());
        };
        w.SortList(1, 0);
        QCOMPARE(arrows(), QStringLiteral("^-------"));
        // The signal is emitted by hand in place of a mouse click on the header. Section 2 of the
        // header is list column 3, as the header counts from 0.
        list(w)->header()->sectionClicked(2); // IP column
        QCOMPARE(w.ListSortColumn, 3);
        QCOMPARE(w.ListSortOrder, 0);
        QCOMPARE(arrows(), QStringLiteral("--^-----"));
        // An empty address sorts before any other text, so NoAddr leads the ascending order.
        // Padded addresses make the order by text the same as the order by number.
        QCOMPARE(w.ListText(0, 3), QString()); // NoAddr first
        QCOMPARE(w.ListText(1, 3), QStringLiteral("010.000.000.001"));
        list(w)->header()->sectionClicked(2);
        // A second click on the same column turns the order round, and a third one, below, turns
        // it back.
        QCOMPARE(w.ListSortOrder, 1);
        QCOMPARE(w.ListText(0, 3), QStringLiteral("192.168.001.011"));
        list(w)->header()->sectionClicked(2);
        QCOMPARE(w.ListSortOrder, 0);
        list(w)->header()->sectionClicked(0);
        QCOMPARE(w.ListSortColumn, 1);
        // Changing to another column starts with ascending order, whatever the order of the column
        // before was.
        QCOMPARE(w.ListSortOrder, 0);
        QCOMPARE(arrows(), QStringLiteral("^-------"));
        // Text comparison without regard to case.
        QVERIFY(f.inv.RenameNode(f.top, QStringLiteral("alpha")));
        w.FillDeviceList();
        // Case ignored, "A-wake" and "alpha" differ first at "-" against "l", and "-" is lower.
        // Compared with regard to case, "alpha" would come after all names with a capital, at the
        // end of the list.
        QCOMPARE(w.ListText(0, 1), QStringLiteral("A-wake"));
        QCOMPARE(w.ListText(1, 1), QStringLiteral("alpha"));
    }

    // A sort keeps rows of equal text in the order they had, either way
    // round, whatever the order they come in; a selected row stays selected.
    void listSortIsStable_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("sorted");
        // Letters in mixed case, each with a number that gives its starting place. The sort looks
        // at the letter alone, so the numbers tell whether equal letters kept their order.
        const QStringList mixed{"b1", "A2", "c3", "a4", "B5", "a6", "C7", "b8"};
        QTest::newRow("ascending") << mixed << int(Qt::AscendingOrder)
                                   << QStringList{"A2", "a4", "a6", "b1", "B5", "b8", "c3", "C7"};
        // Descending turns the groups round but not the rows within them: C7 stays behind c3.
        // Reversing an ascending result would give C7 first.
        QTest::newRow("descending") << mixed << int(Qt::DescendingOrder)
                                    << QStringList{"c3", "C7", "b1", "B5", "b8", "A2", "a4", "a6"};
        QTest::newRow("reversed") << QStringList{"e", "d", "c", "b", "a"} << int(Qt::AscendingOrder)
                                  << QStringList{"a", "b", "c", "d", "e"};
        // Each row has to move, and all moves form one ring of five places. It tests a reordering
        // that follows such rings.
        QTest::newRow("one cycle") << QStringList{"b", "c", "d", "e", "a"} << int(Qt::AscendingOrder)
                                   << QStringList{"a", "b", "c", "d", "e"};
        // Nothing needs to move, and the equal pair "B" and "b" must not be swapped.
        QTest::newRow("in order") << QStringList{"a", "B", "b", "c"} << int(Qt::AscendingOrder)
                                  << QStringList{"a", "B", "b", "c"};
    }

    void listSortIsStable()
    {
        QFETCH(QStringList, names);
        QFETCH(int, order);
        QFETCH(QStringList, sorted);
        // Slot i holds names[i]: column 0 its first letter, column 1 the
        // whole name, which tells the rows of equal text apart.
        struct Names : DeviceListModel::Source {
            QStringList names;
            QString key(int slot) const override { return QStringLiteral("L%1").arg(slot); }
            QString text(int slot, int column0) const override
            {
                // Sorting by column 0 sees just one letter, so "A2" and "a4" are equal to it.
                // Column 1 is used for reading the result and is never sorted on.
                return column0 == 0 ? names.at(slot).left(1) : column0 == 1 ? names.at(slot) : QString();
            }
            QString icon(int) const override { return {}; }
        } source;
        // The model only gets a pointer to this source and asks it for texts when needed, so the
        // source is declared first and outlives both models.
        source.names = names;
        auto rows = [](const DeviceListModel &m) {
            QStringList out;
            for (int r = 0; r < m.count(); ++r)
                out << m.text(r, 1);
            return out;
        };
        DeviceListModel fill;
        fill.setSource(&source);
        // The sort key is set before the fill, so this first half tests the order that a fill
        // produces by itself.
        fill.setSortKey(0, Qt::SortOrder(order));
        fill.beginFill();
        for (int i = 0; i < names.size(); ++i)
            fill.appendRow(i);
        // The rows are appended unsorted between beginFill and endFill and are read only after the
        // latter, when the order is settled.
        fill.endFill();
        QCOMPARE(rows(fill), sorted);

        // The same rows sorted by a column click, one of them selected.
        DeviceListModel click;
        click.setSource(&source);
        // Column -1 means no sorting: the rows stay in the order they were appended, as the check
        // after the fill confirms. That gives the later sort a known start.
        click.setSortKey(-1, Qt::AscendingOrder);
        click.beginFill();
        for (int i = 0; i < names.size(); ++i)
            click.appendRow(i);
        click.endFill();
        QCOMPARE(rows(click), names);
        // A persistent index is what selections are made of. It is put on the row that will come
        // first: in the ascending case that is A2, which starts in row 1.
        const QPersistentModelIndex chosen = click.index(int(names.indexOf(sorted.first())), 0);
        click.sort(0, Qt::SortOrder(order));
        QCOMPARE(rows(click), sorted);
        // The index must have moved along with its row to row 0. If the sort left persistent
        // indexes alone, the selection would jump to other devices.
        QCOMPARE(chosen.row(), 0);
    }

    // The list's comparison orders texts as Qt's case-insensitive one does,
    // the quick ASCII way and the Unicode one alike.
    void listCompareIsCaseInsensitiveOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("case only") << "Berlin-0001" << "BERLIN-0001";
        QTest::newRow("prefix") << "LON" << "lon-1";
        // Both signs lie between the capitals and the small letters in ASCII, "[" as 0x5B and "_"
        // as 0x5F. A fold that shifts more than letters would change their order.
        QTest::newRow("underscore between the cases") << "a_b" << "A[b";
        QTest::newRow("digits") << "010.016.000.009" << "010.016.000.010";
        QTest::newRow("empty") << "" << "a";
        // A text with an accent against a plain one: the quick way cannot decide this, so the
        // comparison has to pass to the Unicode one and still agree with Qt.
        QTest::newRow("accent") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << "ete";
        QTest::newRow("accent against its capital") << QString::fromUtf8("\xc3\x89TAGE") << QString::fromUtf8("\xc3\xa9tage");
        // A character outside ASCII whose folded form is a plain ASCII letter, so the two texts
        // count as equal. Handling ASCII and other characters strictly apart would miss it.
        QTest::newRow("kelvin sign folds to k") << QString::fromUtf8("\xe2\x84\xaaey") << "key";
        // Characters that take two UTF-16 code units have to be folded as a whole; going unit by
        // unit would not find their other case.
        QTest::newRow("two code units") << QString::fromUtf8("x\xf0\x90\x90\x80") << QString::fromUtf8("x\xf0\x90\x90\xa8");
        QTest::newRow("two code units and ASCII") << QString::fromUtf8("x\xf0\x90\x90\x80a") << "xZ";
    }

    void listCompareIsCaseInsensitiveOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Only the sign of a comparison has a meaning, its size may differ between the two
        // functions, so both are reduced to -1, 0 or 1.
        const auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
        QCOMPARE(sign(DeviceListModel::compareNoCase(a, b)), sign(QString::compare(a, b, Qt::CaseInsensitive)));
        // The reversed pair is compared as well, since a sort goes wrong when a before b and b
        // before a can both be true.
        QCOMPARE(sign(DeviceListModel::compareNoCase(b, a)), sign(QString::compare(b, a, Qt::CaseInsensitive)));
    }

    void hidingAColumn()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetColumnWidth(3, 700);
        QVERIFY(!act(w, "mnuHideIP")->isChecked());
        act(w, "mnuHideIP")->trigger();
        QVERIFY(act(w, "mnuHideIP")->isChecked());
        // Hiding is a width of 0, not a separate state, so a width stored for the next start
        // carries the hidden columns with it.
        QCOMPARE(w.ColumnWidth(3), 0);
        act(w, "mnuHideIP")->trigger();
        QVERIFY(!act(w, "mnuHideIP")->isChecked());
        // Shown again wide enough for a whole address.
        QVERIFY(list(w)->header()->sectionSize(2) > list(w)->fontMetrics().horizontalAdvance(QStringLiteral("192.168.100.200")));
        // A column restored with width 0 starts hidden with its item ticked.
        w.SetColumnWidth(8, 0);
        // The tick follows from the width alone, without the menu item having been used.
        QVERIFY(act(w, "mnuHideComment")->isChecked());
        QCOMPARE(act(w, "mnuHideComment")->text(), QStringLiteral("Comment"));
    }

    // The default widths show a whole padded address and a whole MAC at the
    // default font and at a large one; a tree name cut by the pane's edge
    // shows whole as a tooltip, a short one shows none.
    void defaultWidthsAndTreeTips_data()
    {
        QTest::addColumn<int>("pointSize");
        // 0 means that the font is left as it is, since a font cannot have the point size 0.
        QTest::newRow("default font") << 0;
        QTest::newRow("large font") << 16;
    }
    void defaultWidthsAndTreeTips()
    {
        QFETCH(int, pointSize);
        // The font is changed for the whole application, so the old one is kept and put back below
        // for the tests that follow.
        const QFont before = QApplication::font();
        QFont big = before;
        if (pointSize)
            big.setPointSize(pointSize);
        QApplication::setFont(big);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        const QString longName = QStringLiteral("Device with a long name in the far building, second floor");
        // Address and MAC are of full length, and the name is too long for the tree pane. The
        // widest cells of the two columns under test therefore come from this device.
        const QString wide = f.inv.AddDevice(Inventory::RootKey, longName, QStringLiteral("192.168.100.200"),
                                             QStringLiteral("02:5E:71:0B:00:2A"), QString(), QString());
        frmMain w(f.inv);
        w.RestoreLayout(); // nothing stored yet: the start-up widths
        showWindow(w);
        // The window has taken its widths by now. The change goes back this early so that a failed
        // check further down cannot leave the large font in place.
        QApplication::setFont(before);
        clickTree(w, Inventory::RootKey);
        QTreeView *l = list(w);
        QVERIFY(rowOf(w, wide) >= 0);
        // sizeHintForColumn is protected in QTreeView but public in its base class, so the call
        // goes through a pointer to the base.
        const QAbstractItemView *view = l; // the widths the cells' texts ask for
        // Header sections 2 and 5 are address and MAC. The section must be at least as wide as its
        // widest cell asks for, and the failure text gives both numbers.
        for (int c : {2, 5})
            QVERIFY2(l->header()->sectionSize(c) >= view->sizeHintForColumn(c),
                     qPrintable(QStringLiteral("column %1: %2 < %3").arg(c).arg(l->header()->sectionSize(c)).arg(view->sizeHintForColumn(c))));

        QTreeWidget *t = tree(w);
        t->expandAll();
        // The short name comes first, while no tooltip has been shown yet, so a text left over
        // from the long one cannot be mistaken for its own.
        for (const auto &[key, tip] : {std::pair{f.top, false}, std::pair{wide, true}}) {
            QTreeWidgetItem *it = w.treeItem(key);
            QVERIFY(it);
            t->scrollToItem(it);
            const QPoint at = t->visualItemRect(it).center();
            // The event is built and sent by hand, so the test does not depend on the hover delay.
            // It needs the place in the viewport and the same place on the screen.
            QHelpEvent help(QEvent::ToolTip, at, t->viewport()->mapToGlobal(at));
            QApplication::sendEvent(t->viewport(), &help);
            if (tip)
                QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), longName, 30000);
            else
                QVERIFY(QToolTip::text().isEmpty() || !QToolTip::isVisible());
            QToolTip::hideText();
        }
    }

    void instrLast_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("searched");
        QTest::addColumn<int>("result");
        // Positions count from 1: in c:\data\vesk.ovd the backslashes are characters 3 and 8, and
        // the last one is wanted. 0 stands for not found.
        QTest::newRow("last backslash") << 1 << "c:\\data\\vesk.ovd" << "\\" << 8;
        QTest::newRow("none") << 1 << "vesk.ovd" << "\\" << 0;
        // The start of 9 lies behind the last backslash at 8, so nothing is found although the
        // text has two of them.
        QTest::newRow("only after the start") << 9 << "c:\\data\\vesk.ovd" << "\\" << 0;
        // An empty search text counts as not found and does not match at the end of the text.
        QTest::newRow("empty search") << 1 << "abc" << "" << 0;
    }

    void instrLast()
    {
        QFETCH(int, start);
        QFETCH(QString, text);
        QFETCH(QString, searched);
        QFETCH(int, result);
        QCOMPARE(frmMain::InstrLast(start, text, searched, Qt::CaseSensitive), result);
    }

    // ---- modal-dialog rule -----------------------------------------------

    void dialogRule_data()
    {
        QTest::addColumn<int>("dhcp");
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<bool>("boundAfter");
        QTest::addColumn<int>("warnings");
        QTest::newRow("listener off") << 0 << false << false << 0;
        QTest::newRow("listener on, port free") << 1 << false << true << 0;
        QTest::newRow("listener on, port taken") << 1 << true << false << 1;
    }

    void dialogRule()
    {
        QFETCH(int, dhcp);
        QFETCH(bool, portTaken);
        QFETCH(bool, boundAfter);
        QFETCH(int, warnings);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        // A loopback port of our own stands in for UDP 67.
        QUdpSocket holder;
        // Port 0 lets the system choose a free one, so the test needs no special rights and runs
        // next to a real DHCP service. DontShareAddress makes a second bind to the same port fail,
        // which is the case wanted for "port taken".
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress));
        // The number is read while the socket is still bound, since a closed socket has none.
        // These are static members and hold for later windows too, so they are put back at the
        // end.
        frmMain::DHCPPort = holder.localPort();
        frmMain::DHCPBindAddress = QStringLiteral("127.0.0.1");
        // For the other rows the port is given up again, which leaves a number that was free a
        // moment ago.
        if (!portTaken)
            holder.close();
        Settings.DHCPServer = dhcp;
        frmMain w(f.inv);
        // Set to true so that the check below can show DisableMain clearing it.
        MainFollowsDialog = true;
        w.DisableMain();
        QVERIFY(!w.isEnabled());
        QVERIFY(!MainFollowsDialog);
        // The listener must be closed while a dialog is open, whatever the setting says.
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::UnconnectedState);
        QElapsedTimer t;
        t.start();
        w.EnableMain();
        QVERIFY(w.isEnabled());
        // EnableMain binds again according to the setting and the port. Both outcomes are
        // compared, so a socket bound with the listener off is an error too.
        QCOMPARE(w.sckDHCP()->state() == QAbstractSocket::BoundState, boundAfter);
        QCOMPARE(prompt.messages().size(), warnings);
        if (warnings) {
            QVERIFY(t.elapsed() >= 900); // the pause before the warning
            QCOMPARE(prompt.messages().first(),
                     QStringLiteral("Can't start DHCP server (port 67 already in use):\n"
                                    "   - disable the third party DHCP/BOOTP server or \n"
                                    "   - disable the Vesk DHCP server (in File-Perferences)."));
            QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        }
        // A second enable binds again but does not warn again: the box comes
        // once for each value of the setting.
        w.EnableMain();
        QCOMPARE(prompt.messages().size(), warnings);
        // Nested dialogs are not counted: one enable undoes two disables.
        w.DisableMain();
        w.DisableMain();
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::UnconnectedState);
        // One call after two disables must do, so a dialog opened from another dialog gives the
        // window back as soon as the inner one ends.
        w.EnableMain();
        QVERIFY(w.isEnabled());
        // Puts the standard port and the empty address back for the windows of later tests.
        frmMain::DHCPPort = 67;
        frmMain::DHCPBindAddress.clear();
    }

    void comeBackFocusesThePane_data()
    {
        QTest::addColumn<int>("pane");
        QTest::addColumn<QString>("focused");
        QTest::newRow("list") << 2 << "lsvNode";
        QTest::newRow("tree") << 1 << "tvNet";
        // Any value but 2 leads to the tree, so an unset pane still gives the keyboard a sensible
        // place.
        QTest::newRow("other value") << 0 << "tvNet";
    }

    void comeBackFocusesThePane()
    {
        QFETCH(int, pane);
        QFETCH(QString, focused);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        w.activateWindow();
        // Focus is only given inside an active window, so the test waits for that first; an
        // exposed window is not enough.
        QVERIFY(QTest::qWaitForWindowActive(&w, 30000));
        // Moves the focus to neither of the panes, so that ComeBack has to move it in every row.
        w.tbToolBar()->setFocus();
        w.FocusedPane = pane;
        w.ComeBack();
        // focusWidget() may be null, which is ruled out before its name is read.
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focused);
    }

    void refreshAndEmptyInventory_data()
    {
        QTest::addColumn<bool>("onlyRoot");
        QTest::addColumn<int>("dbType");
        QTest::addColumn<bool>("convertEnabled");
        QTest::addColumn<int>("helps");
        // The command for converting is offered only for an empty inventory in SQL mode. The
        // starting help depends on the inventory alone and comes in both modes.
        QTest::newRow("text mode, root only") << true << 0 << false << 1;
        QTest::newRow("SQL mode, root only") << true << 1 << true << 1;
        QTest::newRow("one folder") << false << 1 << false << 0;
    }

    void refreshAndEmptyInventory()
    {
        QFETCH(bool, onlyRoot);
        QFETCH(int, dbType);
        QFETCH(bool, convertEnabled);
        QFETCH(int, helps);
        ScriptedPrompt prompt;
        Settings.DBType = dbType;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        // A single folder is enough for the inventory to count as not empty; no device is needed.
        if (!onlyRoot)
            inv.AddFolder(Inventory::RootKey, QStringLiteral("F"));
        frmMain w(inv);
        int shown = 0;
        // The help is a replaceable function of the window. The test puts in a counter, so nothing
        // opens and a second call would be noticed.
        w.ShowStartingHelp = [&shown] { ++shown; };
        w.CheckEmptyDB();
        QCOMPARE(act(w, "mnuConvertV2")->isEnabled(), convertEnabled);
        QCOMPARE(shown, helps);
        // FinishRefreshScreen: targets over all rows, menus for the node.
        act(w, "mnuConvertV2")->setEnabled(true);
        w.SetSelectedTreeKey(Inventory::RootKey);
        w.FinishRefreshScreen();
        // The item was set to enabled just before. FinishRefreshScreen switches it off when there
        // is more than the root but does not look at the mode, so it stays on in the text mode
        // row.
        QCOMPARE(act(w, "mnuConvertV2")->isEnabled(), onlyRoot);
        QVERIFY(!act(w, "mnuGoUp")->isVisible());
    }

    // ---- a large inventory ---------------------------------------------------

    void clickOnAThousandDeviceFolder()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        // 19 folders of 1000 devices make 19000 rows for the root, enough for any work done per
        // row to show in the reported times.
        constexpr int folders = 19, perFolder = 1000;
        // The loader calls fill the inventory directly, without the notices and the sorting of
        // AddDevice. The order is fixed: clear, root, folders and devices, next number, finish.
        inv.clearForLoad();
        QVERIFY(inv.loaderAddNode(QString(), Inventory::RootKey, QStringLiteral("Net"), QStringLiteral("Closed"), true));
        // Folders and devices draw from the same counter: N1, then L2 to L1001, then N1002 for the
        // second folder. The highest number is 19 x 1001 = 19019.
        int id = 1;
        QStringList folderKeys;
        for (int fo = 0; fo < folders; ++fo) {
            const QString fk = QStringLiteral("N%1").arg(id++);
            QVERIFY(inv.loaderAddNode(Inventory::RootKey, fk, QStringLiteral("Folder %1").arg(fo), "Closed", true));
            folderKeys << fk;
            for (int d = 0; d < perFolder; ++d) {
                const int n = id++;
                DeviceRecord rec;
                rec.NodeKey = QStringLiteral("L%1").arg(n);
                // The last two bytes are the device number in hexadecimal: 1000 is 0x3E8 and gives
                // 03:E8. Numbers up to 19019 fit in 16 bits, so every MAC is different.
                rec.MACAddress = QStringLiteral("02:5E:71:00:%1:%2")
                                     .arg((n >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                                     .arg(n & 0xFF, 2, 16, QLatin1Char('0'))
                                     .toUpper();
                rec.IPAddress = QStringLiteral("010.%1.%2.%3")
                                    .arg(fo, 3, 10, QLatin1Char('0'))
                                    .arg(d / 250, 3, 10, QLatin1Char('0'))
                                    .arg(d % 250 + 1, 3, 10, QLatin1Char('0'));
                rec.Version = QStringLiteral("1/QJ");
                rec.IconKey = QStringLiteral("OV7");
                // The slot number has to be the number in the key, as the rest of the program
                // finds the record of L1000 in slot 1000.
                inv.loaderSetSlot(n, rec);
                QVERIFY(inv.loaderAddNode(fk, rec.NodeKey, QStringLiteral("Dev %1").arg(n), "OV7", true));
            }
        }
        // The counter now stands one past the last number used, at 19020. Without this step
        // AddDevice could give out a key that is already taken.
        inv.loaderSetNextNodeId(id);
        inv.loaderFinish();
        QElapsedTimer timer;
        timer.start();
        frmMain w(inv);
        showWindow(w);
        qInfo("window over %d devices: %lld ms", folders * perFolder, timer.elapsed());
        QCOMPARE(w.ListRowCount(), folders * perFolder);
        // Rows selected in the big list, then a click on a folder.
        QTreeWidget *t = tree(w);
        QTreeWidgetItem *it = w.treeItem(folderKeys[7]);
        // Scrolling is done before the spies and the timer start, so that they cover the click and
        // the refill alone.
        t->scrollToItem(it);
        // The list is refilled in one reset, not row by row. (How long it
        // takes is only reported: speed is measured in the benchmarks.)
        QAbstractItemModel *rows = list(w)->model();
        // A reset replaces all rows at once, while rowsInserted would come for each row or block.
        // Counting both tells the two ways of filling apart.
        QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
        timer.restart();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(it).center());
        QCoreApplication::processEvents();
        qInfo("click on a folder of %d devices among %d: %lld ms", perFolder, folders * perFolder, timer.elapsed());
        QCOMPARE(w.ListRowCount(), perFolder);
        QCOMPARE(TargetList.Count, perFolder);
        // Two resets are one refill, a clear and a fill. More would mean that one click filled the
        // list twice.
        QVERIFY2(resets.size() <= 2, qPrintable(QString::number(resets.size())));
        QCOMPARE(inserts.size(), 0);
        // Selecting every row and clicking the folder again keeps them selected.
        list(w)->selectAll();
        timer.restart();
        // Calls the handler of the click directly, so the selected rows have to survive a refill
        // with the same 1000 devices.
        w.SelectTreeNode();
        qInfo("refill of %d selected rows: %lld ms", perFolder, timer.elapsed());
        QCOMPARE(w.SelectedListKeys().size(), perFolder);
        // An edit refills the list shown: the cost of one device added.
        timer.restart();
        // AddDevice returns the new key, and an empty one would mean that nothing was added. The
        // MAC ends in F0:01, above the highest number used in the loop, so it cannot clash.
        QVERIFY(!w.AddDevice(folderKeys[7], QStringLiteral("New"), QStringLiteral("010.200.000.001"),
                             QStringLiteral("02:5E:71:00:F0:01"), QString(), QString())
                     .isEmpty());
        qInfo("one device added to the folder shown: %lld ms", timer.elapsed());
        QCOMPARE(w.ListRowCount(), perFolder + 1);
        // Setting the key only moves the selection in the tree; the list follows with
        // SelectTreeNode, which is the part that is timed.
        w.SetSelectedTreeKey(Inventory::RootKey);
        timer.restart();
        w.SelectTreeNode();
        qInfo("click on the root: %lld ms", timer.elapsed());
        QCOMPARE(w.ListRowCount(), folders * perFolder + 1);
        // An import adds devices one by one while the root is shown: the
        // list is not refilled for each of them.
        constexpr int imported = 300;
        // The spies are emptied so that the limit further down counts the import alone.
        resets.clear();
        inserts.clear();
        timer.restart();
        for (int i = 0; i < imported; ++i)
            QVERIFY(!w.AddDevice(Inventory::RootKey, QStringLiteral("Imp %1").arg(i),
                                 QStringLiteral("010.201.%1.%2").arg(i / 250, 3, 10, QLatin1Char('0')).arg(i % 250 + 1, 3, 10, QLatin1Char('0')),
                                 QString(), QString(), QString())
                         .isEmpty());
        // Reading the count is what brings the put-off refill about: 19000 devices, the one added
        // before and the 300 imported make 19301.
        QCOMPARE(w.ListRowCount(), folders * perFolder + 1 + imported);
        qInfo("%d devices added one by one with the root shown: %lld ms", imported, timer.elapsed());
        // A refill is a clear and a fill: one for the first edit, one when the
        // list is read; none for each device between.
        QVERIFY2(resets.size() <= 4, qPrintable(QString::number(resets.size())));
        QCOMPARE(inserts.size(), 0);
    }

    // Edits in one burst: the list and the targets are right when read, and
    // after the turn of the event loop.
    void burstOfEdits()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        showWindow(w);
        clickTree(w, f.three);
        const QString a = w.AddDevice(f.three, QStringLiteral("T4"), QStringLiteral("010.001.000.004"),
                                      QStringLiteral("02:5E:71:00:01:04"), QString(), QString());
        const QString b = w.AddDevice(f.three, QStringLiteral("T5"), QStringLiteral("010.001.000.005"),
                                      QStringLiteral("02:5E:71:00:01:05"), QString(), QString());
        QVERIFY(w.ModifyDeviceComment(f.t[0], QStringLiteral("late")));
        // Read without a turn of the event loop in between, so the list has to catch up with the
        // three edits by itself before it answers.
        QCOMPARE(names(w, w.ListKeys()), QStringList({"T1", "T2", "T3", "T4", "T5"}));
        // T1 is in row 0 by name, and its comment was the last edit of the burst.
        QCOMPARE(w.ListText(0, 8), QStringLiteral("late"));
        QVERIFY(w.DeleteNode(a));
        // This time the event loop does the put-off work, where before it was the reading. Both
        // ways must give the same rows.
        QCoreApplication::processEvents();
        QCOMPARE(names(w, w.ListKeys()), QStringList({"T1", "T2", "T3", "T5"}));
        // Nothing was selected: the edits leave no targets (rebuilt over the selected rows).
        QCOMPARE(TargetList.Count, 0);
        // Clicking the row of a device added during the burst makes sure that the new row is a
        // full one, able to be selected and targeted.
        clickRow(w, b);
        QCOMPARE(targetNames(), QStringList({"T5"}));
    }

    // The tree places each node as the inventory orders it, through a long
    // run of edits in a random order (the same each run) over a loaded
    // inventory, whose folders keep their children sorted: devices added
    // (names alike but for case, equal names), renamed (a rename leaves a
    // device where it was until its folder is sorted again), moved, and
    // folders added and deleted. After each edit every folder's items are
    // its children in the inventory's order. With names drawn from a few,
    // most siblings share their name with many others, as terminals that
    // report the maker's default name do.
    void treeFollowsTheInventoryThroughEdits_data()
    {
        QTest::addColumn<QStringList>("names");
        // With a number from 0 to 2 added on renaming, names spread out; without it the siblings
        // stay crowded on the few given names.
        QTest::addColumn<bool>("renameNumbered");
        QTest::newRow("names alike but for case") << QStringList{"alpha", "Alpha", "beta", "BETA", "gamma", "a", "z", "Middle", "middle"} << true;
        QTest::newRow("names drawn from a few") << QStringList{"terminal", "Terminal", "a"} << false;
    }
    void treeFollowsTheInventoryThroughEdits()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, renameNumbered);
        ScriptedPrompt prompt;
        const QString path = m_dir.filePath(QStringLiteral("edits.ovd"));
        {
            // The fixture serves only to write the file and is gone before the load, so the
            // inventory under test takes its order from the file.
            Fixture f(m_dir.path());
            QVERIFY(f.inv.SaveDatabase(path));
        }
        Inventory inv;
        inv.LoadDatabase(path);
        // The fixture holds 14 nodes with the root. The check makes sure that the file was really
        // read and the edits do not run on an empty inventory.
        QVERIFY(inv.nodeCount() > 10);
        frmMain w(inv);
        // A fixed seed gives the same edits in each run, so the step number in a failure message
        // can be reached again.
        QRandomGenerator random(94);
        // Folders and devices are read anew at each call, because every edit may add or remove
        // some and an older list would contain dead keys.
        const auto folders = [&] { return vesk::test::folderKeys(inv); };
        const auto devices = [&] { return vesk::test::deviceKeys(inv); };
        // The list must not be empty. The root is always among the folders, and the check for an
        // empty device list below covers the other case.
        const auto pick = [&](const QStringList &from) { return from.at(int(random.bounded(int(from.size())))); };
        QStringList done;
        for (int step = 0; step < 600; ++step) {
            const QStringList f = folders(), d = devices();
            const QString name = pick(names);
            // One number of ten decides: 0 to 3 add a device, 4 and 5 rename one, and 6 to 9 move
            // one, add a folder, delete a folder and delete a device. Adding is the most frequent,
            // so the inventory grows.
            const int what = int(random.bounded(10));
            if (d.isEmpty() && what >= 4)
                continue;
            switch (what) {
            case 0:
            case 1:
            case 2:
            case 3:
                done << QStringLiteral("added");
                // The last byte of the MAC is the step modulo 256 in two hexadecimal digits, so
                // step 300 gives 2c. MAC and address repeat during the run, which does not matter
                // to the tree's order.
                w.AddDevice(pick(f), name, QStringLiteral("010.002.000.001"),
                            QStringLiteral("02:5E:71:00:02:%1").arg(step % 256, 2, 16, QLatin1Char('0')), QString(),
                            QString());
                break;
            case 4:
            case 5:
                done << QStringLiteral("renamed");
                inv.RenameNode(pick(d), renameNumbered ? name + QString::number(random.bounded(3)) : name);
                break;
            case 6:
                done << QStringLiteral("moved");
                // The new folder may be the one the device is in already, so a move to the same
                // place is part of the run.
                inv.MoveNode(pick(d), pick(f));
                break;
            case 7:
                done << QStringLiteral("folder added");
                inv.AddFolder(pick(f), name);
                break;
            case 8:
                // Deleting a folder takes its whole subtree along. The limits of four folders and
                // ten devices keep the inventory from running empty; skipping the step also skips
                // the comparison, as nothing has changed.
                if (f.size() < 4 || d.size() < 10)
                    continue;
                done << QStringLiteral("folder deleted");
                // The root is among the folders drawn from and must not be deleted, so in that
                // case the step leaves everything as it is.
                if (const QString k = pick(f); k != Inventory::RootKey)
                    w.DeleteNode(k);
                break;
            default:
                done << QStringLiteral("device deleted");
                w.DeleteNode(pick(d));
                break;
            }
            // Every folder is compared after each step and not just the one edited, so the failure
            // names the first step that went wrong and not a later one that stumbled over it.
            for (const QString &folder : folders()) {
                QTreeWidgetItem *it = w.treeItem(folder);
                QVERIFY(it);
                // Keys are compared and not names. With many equal names, two swapped siblings
                // would look the same by their texts.
                QStringList shown, model;
                for (int i = 0; i < it->childCount(); ++i)
                    shown << it->child(i)->data(0, Qt::UserRole).toString();
                model = inv.childKeys(folder);
                if (shown != model)
                    QFAIL(qPrintable(QStringLiteral("step %1 (%2), folder %3: shown %4, held %5")
                                         .arg(step)
                                         .arg(done.mid(done.size() - 3).join(QStringLiteral(", ")), folder,
                                              shown.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')))));
            }
        }
    }
};

// Supplies main() with the QApplication that widgets need. The moc output is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
