// Find in the inventory, offscreen: what a pattern matches, where the walk
// starts and ends, and what the main window shows and targets afterwards.
#include "tst_startup_fixture.h"
#include "Selection.h"

#include "HangGuard.h"
#include "mOrvaDevice.h"

#include <QAction>
#include <QTreeWidget>

using namespace startup;

// Drives the main window's search directly, without the Find dialog. A test writes an inventory
// file, loads it into a new main window, may pick a starting node, then calls InitFind and
// sometimes FindNext. The outcome is read from the selected tree key, the device list, the global
// TargetList and the messages caught by ScriptedPrompt. The six numbers passed to InitFind keep
// one order throughout: folders, names, characteristics, whole string, match case, from root.
class TestFind : public QObject {
    Q_OBJECT

    static std::unique_ptr<frmMain> loaded(World &w)
    {
        // load() takes no argument, so the database has to be written and handed to World before
        // it is called.
        const QString db = w.path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        w.settled(db);
        return load();
    }

private slots:
    // Tree in display order: Root, Alpha, a1, a2, Beta, b1, Gamma, g1, top.
    void matches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QList<int>>("options"); // folders, names, characteristics, whole, case, from root
        QTest::addColumn<QString>("found");      // "" = not found
        // Looks at all three kinds of text, accepts part of a text in any case and starts from the
        // root.
        const QList<int> defaults{1, 1, 1, 0, 0, 1};
        QTest::newRow("lower case finds any case") << "alp" << defaults << "Alpha";
        QTest::newRow("match case, other case") << "alpha" << QList<int>{1, 1, 1, 0, 1, 1} << "";
        QTest::newRow("match case, same case") << "Alpha" << QList<int>{1, 1, 1, 0, 1, 1} << "Alpha";
        QTest::newRow("whole string refuses a longer text") << "Alph" << QList<int>{1, 1, 1, 1, 0, 1} << "";
        QTest::newRow("whole string, equal") << "A2" << QList<int>{1, 1, 1, 1, 0, 1} << "a2";
        // The walk starts with the node after the root, so a text that only the root carries is
        // reported as not found.
        QTest::newRow("the root is never tested from the root") << "network" << defaults << "";
        // Beta comes before b1 in display order and is passed over because folder names are off.
        // Characteristics are off too, so a "b" in a MAC address cannot decide the result.
        QTest::newRow("folder names off still searches devices") << "b" << QList<int>{0, 1, 0, 0, 0, 1} << "b1";
        QTest::newRow("folder names off, a folder's name") << "gamma" << QList<int>{0, 1, 1, 0, 0, 1} << "";
        QTest::newRow("part of a MAC address") << "71:0b" << defaults << "b1";
        QTest::newRow("comment") << "HALL" << defaults << "b1";
        QTest::newRow("version") << "qj3" << defaults << "b1";
        QTest::newRow("stored address form") << "168.001.02" << defaults << "b1";
        QTest::newRow("plain address form") << "168.1." << defaults << "";
        QTest::newRow("characteristics off") << "hall" << QList<int>{1, 1, 0, 0, 0, 1} << "";
        QTest::newRow("names off") << "top" << QList<int>{1, 0, 0, 0, 0, 1} << "";
    }
    void matches()
    {
        QFETCH(QString, pattern);
        QFETCH(QList<int>, options);
        QFETCH(QString, found);
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        // A node other than the root is current first, so that a miss can be seen to leave the
        // selection alone. Each row searches from the root, so this node does not affect where the
        // walk starts.
        m->MakeNodeCurrent(keyOf(inv, "Gamma"));
        m->InitFind(pattern, options[0], options[1], options[2], options[3], options[4], options[5]);
        // Find Next becomes available after a search that found nothing as well.
        QVERIFY(m->action(QStringLiteral("mnuEditFindNext"))->isEnabled());
        if (found.isEmpty()) {
            QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Can not find '%1'").arg(pattern)});
            QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Warning);
            // The tree stays on the node whose devices the list shows.
            QCOMPARE(m->SelectedTreeKey(), keyOf(inv, "Gamma"));
            QCOMPARE(m->ListKeys(), QStringList{keyOf(inv, "g1")});
        } else {
            QCOMPARE(prompt.messages(), QStringList());
            QCOMPARE(m->SelectedTreeKey(), keyOf(inv, found));
        }
    }

    void bySerialNumber()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        QString serial;
        QVERIFY(mOrvaDevice::MacToSerial(QStringLiteral("02:5E:71:36:00:05"), serial, true));
        // Only characteristics are switched on, so the match has to come from the serial number
        // that belongs to the device's MAC address and not from a tree text.
        m->InitFind(serial.right(7).toLower(), 0, 0, 1, 0, 0, 1);
        QCOMPARE(m->SelectedTreeKey(), keyOf(m->inventory(), "top"));
    }

    void emptyPatternDoesNothing()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        const QString gamma = keyOf(m->inventory(), "Gamma");
        m->MakeNodeCurrent(gamma);
        // The search would start at the selected node here, so any step of the walk would show as
        // a changed selection.
        m->InitFind(QString(), 1, 1, 1, 0, 0, 0);
        QCOMPARE(prompt.messages(), QStringList());
        QCOMPARE(m->SelectedTreeKey(), gamma);
        QVERIFY(!m->action(QStringLiteral("mnuEditFindNext"))->isEnabled());
    }

    // Find next walks on from the last match, never wraps, and keeps the
    // last match selected once nothing follows.
    void findNextToTheEnd()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        // With characteristics off only the tree texts count: Alpha, a1, a2, Beta and Gamma
        // contain an "a", while b1, g1 and top do not.
        m->InitFind(QStringLiteral("a"), 1, 1, 0, 0, 0, 1);
        QStringList seen{inv.nodeText(m->SelectedTreeKey())};
        // InitFind gave the first match, so four more steps reach the fifth and last.
        for (int i = 0; i < 4; ++i) {
            m->FindNext();
            seen << inv.nodeText(m->SelectedTreeKey());
        }
        QCOMPARE(seen, (QStringList{"Alpha", "a1", "a2", "Beta", "Gamma"}));
        QCOMPARE(prompt.messages(), QStringList());
        // Two rounds, because a miss that lost the position would show only at the next call,
        // which would then start over at Alpha.
        for (int i = 0; i < 2; ++i) {
            m->FindNext();
            QCOMPARE(m->SelectedTreeKey(), keyOf(inv, "Gamma"));
        }
        QCOMPARE(prompt.messages(), (QStringList{"Can not find 'a'", "Can not find 'a'"}));
        // Not from the root: the search starts after the selected node.
        prompt.clear();
        m->MakeNodeCurrent(keyOf(inv, "a2"));
        // The selected a2 contains an "a" itself but is not tested again, so the next match is
        // Beta.
        m->InitFind(QStringLiteral("a"), 1, 1, 0, 0, 0, 0);
        QCOMPARE(m->SelectedTreeKey(), keyOf(inv, "Beta"));
    }

    // What is found is what the commands act on: the list shows the found
    // node's devices and the targets are exactly those.
    void foundNodeBecomesCurrent()
    {
        World w;
        ScriptedPrompt prompt;
        auto m = loaded(w);
        QVERIFY(m);
        Inventory &inv = m->inventory();
        // Two targets are chosen from the list first. Alpha's subtree holds three devices, so a
        // count of 2 shows that the list selection decided, and anything left of it after the
        // search would be noticed.
        m->MakeNodeCurrent(keyOf(inv, "Alpha"));
        m->SelectListKeys({keyOf(inv, "a1"), keyOf(inv, "a2")});
        m->FocusedPane = 2;
        m->BuildTargetList(false);
        QCOMPARE(TargetList.Count, 2);

        m->InitFind(QStringLiteral("hall"), 1, 1, 1, 0, 0, 1);
        const QString b1 = keyOf(inv, "b1");
        QCOMPARE(m->SelectedTreeKey(), b1);
        QCOMPARE(m->ListKeys(), QStringList{b1});
        QCOMPARE(TargetList.Count, 1);
        // Targets are counted from 1, and their addresses carry no padding zeros.
        QCOMPARE(TargetList.IP.at(1), QStringLiteral("192.168.1.20"));
        QCOMPARE(m->FocusedPane, 1);
        // And a folder found shows its whole subtree.
        m->InitFind(QStringLiteral("beta"), 1, 0, 0, 0, 0, 1);
        QCOMPARE(m->ListKeys(), QStringList{b1});
        // Alpha holds a1 and a2 and, through its subfolder Beta, b1, which makes three targets.
        m->InitFind(QStringLiteral("alpha"), 1, 0, 0, 0, 0, 1);
        QCOMPARE(TargetList.Count, 3);
    }

    // Thousands of devices in one folder: the walk does not nest per sibling.
    void wideFolder()
    {
        World w;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("wide.ovd"));
        QString last;
        {
            Inventory inv;
            // The test writes no file under this name; the inventory is built up in memory by
            // fill() and the loop below.
            inv.LoadDatabase(db + QStringLiteral(".none"), true);
            fill(inv);
            const QString big = inv.AddFolder(Inventory::RootKey, QStringLiteral("Big"));
            for (int i = 0; i < 12000; ++i)
                last = inv.AddDevice(big, QStringLiteral("dev%1").arg(i, 5, 10, QLatin1Char('0')),
                                     QStringLiteral("010.%1.%2.001").arg(i / 256 % 256).arg(i % 256),
                                     QStringLiteral("02:5E:71:00:%1:%2")
                                         .arg(i / 256, 2, 16, QLatin1Char('0'))
                                         .arg(i % 256, 2, 16, QLatin1Char('0'))
                                         .toUpper(),
                                     QString(), QString());
            QVERIFY(inv.SaveDatabase(db));
        }
        w.settled(db);
        auto m = load();
        QVERIFY(m);
        {
            // A search that is not linear in the devices takes minutes.
            vesk::test::HangGuard guard("the search through 12000 devices", 60000);
            // The last device is searched for by its whole name, so the walk has to pass all the
            // others first.
            m->InitFind(QStringLiteral("dev11999"), 0, 1, 1, 1, 0, 1);
        }
        QCOMPARE(m->SelectedTreeKey(), last);
    }
};

QTEST_MAIN(TestFind)
#include "tst_find.moc"
