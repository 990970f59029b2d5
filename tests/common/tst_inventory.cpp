// The inventory's editing operations: their rules, the text rule that keeps the
// database readable, conflict marks, limits, the store hooks and their roll-back.
#include "Inventory.h"
#include "InventoryKeys.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using vesk::prompt::Answer;

// Records the writes; refuses them all while `accept` is false.
class RecordingStore : public InventoryStore {
public:
    // The answer every recorded write gives. Setting it to false makes the inventory meet a store
    // that refuses, without a real database.
    bool accept = true;
    // One text per call, the operation first and its arguments after it, parted by bars. An empty
    // argument shows as two bars together or as a bar at the end.
    QStringList calls;
    // Records before answering, so a refused write is listed too; the refusal test relies on this
    // to see that exactly one write was tried.
    bool rec(const QString &call)
    {
        calls << call;
        return accept;
    }
    // The parent comes before the key, as in the folder call; the tests compare whole texts, so
    // the order of the list matters.
    bool SQLAddDevice(const QString &p, const QString &k, const QString &n, const QString &ip, const QString &mac,
                      const QString &v, const QString &c) override
    {
        return rec(QStringList{"add", p, k, n, ip, mac, v, c}.join(QLatin1Char('|')));
    }
    bool SQLAddFolder(const QString &p, const QString &k, const QString &n) override
    {
        return rec(QStringList{"folder", p, k, n}.join(QLatin1Char('|')));
    }
    bool SQLRenameNode(const QString &k, const QString &n) override { return rec("rename|" + k + "|" + n); }
    bool SqlChangeParent(const QString &k, const QString &p) override { return rec("move|" + k + "|" + p); }
    bool SQLModifyDevice(const QString &k, const QString &n, const QString &ip, const QString &mac, const QString &v,
                         const QString &c) override
    {
        return rec(QStringList{"modify", k, n, ip, mac, v, c}.join(QLatin1Char('|')));
    }
    bool SQLModifyDeviceIP(const QString &k, const QString &ip) override { return rec("ip|" + k + "|" + ip); }
    bool SQLModifyDeviceVersion(const QString &k, const QString &v) override { return rec("version|" + k + "|" + v); }
    bool SQLModifyDeviceComment(const QString &k, const QString &c) override { return rec("comment|" + k + "|" + c); }
    // A device is deleted through this hook and a folder through SQLDelTree, so the recorded word
    // shows which one DeleteNode chose.
    bool SQLDelLeaf(const QString &k) override { return rec("delleaf|" + k); }
    bool SQLDelTree(const QString &k) override { return rec("deltree|" + k); }
    // Follows the loader's order: clear, add the root, finish. The load itself succeeds before
    // "load" is recorded, so with accept false the caller sees a failure although the root is
    // there.
    bool LoadDatabase(Inventory &inv) override
    {
        inv.clearForLoad();
        inv.addFreshRoot();
        inv.loaderFinish();
        return rec("load");
    }
};

namespace {
// Both addresses contain the letter E, so a lower-case copy is a different text. The tests for
// case-blind lookup depend on that.
const QString kMacA = QStringLiteral("02:5E:71:00:12:34");
const QString kMacB = QStringLiteral("02:5E:71:12:00:01");

// Everything observable of an inventory, to show that a refused change left it alone.
QString snapshot(const Inventory &inv)
{
    // The nodes are taken in tree order, so siblings that changed places show up as well as
    // changed names, parents or images.
    QStringList out;
    for (const QString &k : inv.subtreeKeys(QStringLiteral("Root"))) {
        out << k + "<" + inv.parentKey(k) + ">" + inv.nodeText(k) + "/" + inv.nodeImage(k);
        if (Inventory::IsDeviceKey(k)) {
            const DeviceRecord &r = inv.slot(Inventory::KeyNumber(k));
            // The icon is kept twice, in the node and in the slot; both go into the snapshot, so a
            // change to just one of them is noticed.
            out << QStringList{r.NodeKey, r.IPAddress, r.Comment, r.Version, r.IconKey, r.MACAddress}.join(',');
        }
    }
    // With the next number and the modified flag included, a refused change that used up a key or
    // left the inventory marked as changed is caught as well.
    out << QString::number(inv.NextNodeId()) << QString::number(inv.DatabaseModified());
    return out.join(QLatin1Char('\n'));
}

// The conflict marking as first described: every pair of slots in use compared.
QStringList pairwiseMarks(const Inventory &inv)
{
    // The slow reference for the inventory's own marking. It works from addresses and MACs alone
    // and never reads the stored icons, so an error there cannot carry over into the expectation.
    QStringList icons;
    std::vector<QString> icon(Inventory::DeviceTableSize);
    std::vector<int> used;
    for (int i = 0; i < Inventory::DeviceTableSize; ++i)
        if (!inv.slot(i).IPAddress.isEmpty()) {
            // A slot with an address starts from its MAC's icon. Slots without one are left out of
            // the comparison, so two devices with no address are no conflict.
            icon[size_t(i)] = mOrvaDevice::GetIconKey(inv.slot(i).MACAddress);
            used.push_back(i);
        }
    for (size_t x = 0; x < used.size(); ++x) {
        const int i = used[x];
        for (size_t y = x + 1; y < used.size(); ++y)
            if (const int j = used[y]; inv.slot(i).IPAddress == inv.slot(j).IPAddress) {
                // The suffix is added once, however many partners a slot has. With slots 0, 1 and
                // 2 on one address, pair (0,1) marks both, (0,2) marks slot 2, and (1,2) changes
                // nothing.
                if (!icon[size_t(j)].endsWith("IP"))
                    icon[size_t(j)] += "_IP";
                if (!icon[size_t(i)].endsWith("IP"))
                    icon[size_t(i)] += "_IP";
            }
    }
    // Listed by rising slot number, in the form currentMarks uses, so that the two lists can be
    // compared directly.
    for (int i = 0; i < Inventory::DeviceTableSize; ++i)
        if (!inv.slot(i).IPAddress.isEmpty())
            icons << QString::number(i) + "=" + icon[size_t(i)];
    return icons;
}

// Reads the marks the inventory stores. If a node's image differs from its slot's icon, an extra
// entry goes in that pairwiseMarks never produces, so the comparison fails.
QStringList currentMarks(const Inventory &inv)
{
    QStringList icons;
    for (int i = 0; i < Inventory::DeviceTableSize; ++i)
        if (!inv.slot(i).IPAddress.isEmpty()) {
            icons << QString::number(i) + "=" + inv.slot(i).IconKey;
            if (inv.hasNode(QStringLiteral("L%1").arg(i)) && inv.nodeImage(QStringLiteral("L%1").arg(i)) != inv.slot(i).IconKey)
                icons << "node image differs";
        }
    return icons;
}

// Builds an inventory with just a root through the loader calls, which have to run in this order.
// The flag is reset last, so that DatabaseModified() afterwards tells of the test's own changes.
void freshInventory(Inventory &inv)
{
    inv.clearForLoad();
    inv.addFreshRoot();
    inv.loaderFinish();
    inv.SetModified(false);
}
} // namespace

class TestInventory : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // QtTest runs this before the other slots. The messages are compared as English texts, so
    // VESK_LANG_DIR has to name the folder that holds ENGLISH.LNG.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        mTranslate::LanguagePath = qEnvironmentVariable("VESK_LANG_DIR") + QStringLiteral("/ENGLISH.LNG");
        // Points the archive into the temporary directory: adding a device can remove a file
        // there, as archivedSetupOnlyFromMacAddress shows, and no real archive may be touched.
        Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("archive"));
        QDir().mkpath(Settings.ArchiveSetupFolder);
    }

    // Number and kind are judged apart. "l12" has the number 12 but is no device key, as the L
    // must be a capital; "L12x" is one, and its number ends at the first character that is no
    // digit.
    void keyNumber_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("device");
        QTest::newRow("L57") << "L57" << 57 << true;
        QTest::newRow("N12") << "N12" << 12 << false;
        QTest::newRow("Root") << "Root" << 0 << false;
        QTest::newRow("L12x") << "L12x" << 12 << true;
        QTest::newRow("l12") << "l12" << 12 << false;
        QTest::newRow("L0") << "L0" << 0 << true;
        QTest::newRow("empty") << "" << 0 << false;
        // The number is held at 999999999 instead of overflowing an int.
        QTest::newRow("huge") << "L99999999999999" << 999999999 << true;
    }

    void keyNumber()
    {
        QFETCH(QString, key);
        QFETCH(int, number);
        QFETCH(bool, device);
        QCOMPARE(Inventory::KeyNumber(key), number);
        QCOMPARE(Inventory::IsDeviceKey(key), device);
        Inventory inv;
        // Even 999999999, far beyond the table's 20000 slots, has to give an empty record here.
        QCOMPARE(inv.slot(Inventory::KeyNumber(key)).NodeKey, QString()); // never beyond the table
    }

    void addDevice()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        freshInventory(inv);
        // Folders and devices share one counter: the folder takes 0, so the first device becomes
        // L1. A device's number is also its slot, which is why slot 1 is read below.
        const QString folder = inv.AddFolder(QStringLiteral("Root"), QStringLiteral("Site A"));
        QCOMPARE(folder, QStringLiteral("N0"));
        const QString a = inv.AddDevice(folder, QStringLiteral("A"), QStringLiteral("192.168.001.010"), kMacA,
                                        QStringLiteral("1/QJ2"), QStringLiteral("desk"));
        QCOMPARE(a, QStringLiteral("L1"));
        QCOMPARE(inv.parentKey(a), folder);
        const DeviceRecord &r = inv.slot(1);
        QCOMPARE(r.NodeKey, a);
        QCOMPARE(r.IPAddress, QStringLiteral("192.168.001.010"));
        QCOMPARE(r.MACAddress, kMacA);
        QCOMPARE(r.Version, QStringLiteral("1/QJ2"));
        QCOMPARE(r.Comment, QStringLiteral("desk"));
        QCOMPARE(r.IconKey, mOrvaDevice::GetIconKey(kMacA));
        QVERIFY(inv.DatabaseModified());

        // Under a device key the device goes to that device's folder.
        const QString b = inv.AddDevice(a, QStringLiteral("B"), {}, kMacB, {}, {});
        QCOMPARE(inv.parentKey(b), folder);
        // Without an address the node gets this icon although a MAC was given, and the slot holds
        // the same one.
        QCOMPARE(inv.nodeImage(b), QStringLiteral("OV7_NO_IP"));
        QCOMPARE(inv.slot(2).IconKey, QStringLiteral("OV7_NO_IP"));
        // Changed as a whole, it takes its MAC's icon even without an address.
        QVERIFY(inv.ModifyDevice(b, QStringLiteral("B"), {}, kMacB, {}, {}, false));
        QCOMPARE(inv.nodeImage(b), mOrvaDevice::GetIconKey(kMacB));
        // Nodes created while running keep the order in which they were added.
        inv.AddDevice(folder, QStringLiteral("0-first-by-name"), {}, {}, {}, {});
        QCOMPARE(inv.childKeys(folder), (QStringList{"L1", "L2", "L3"}));
        // No node has the key L99, so nothing is added and an empty key comes back, without a
        // message.
        QCOMPARE(inv.AddDevice(QStringLiteral("L99"), QStringLiteral("x"), {}, {}, {}, {}), QString());
        QVERIFY(prompt.shown.isEmpty());
    }

    // Unless forced, a new name is taken where the present one reads as an IP address and the new
    // one is not empty. Forced, it replaces the old name even when it is empty.
    void modifyDeviceName_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("result");
        QTest::newRow("address-named takes the name") << "192.168.1.20" << "Printer-3" << false << "Printer-3";
        QTest::newRow("named keeps its name") << "Office" << "Printer-3" << false << "Office";
        QTest::newRow("address-named, empty name") << "192.168.1.20" << "" << false << "192.168.1.20";
        QTest::newRow("forced") << "Office" << "Printer-3" << true << "Printer-3";
        QTest::newRow("forced empty") << "Office" << "" << true << "";
        // The padded spelling of an address counts as an address too.
        QTest::newRow("padded address-named") << "192.168.001.020" << "P" << false << "P";
        QTest::newRow("host name kept") << "host7" << "P" << false << "host7";
    }

    void modifyDeviceName()
    {
        QFETCH(QString, current);
        QFETCH(QString, given);
        QFETCH(bool, force);
        QFETCH(QString, result);
        Inventory inv;
        freshInventory(inv);
        const QString k = inv.AddDevice(QStringLiteral("Root"), current, QStringLiteral("1.2.3.4"), kMacA, {}, {});
        // The address changes in every row, including those where the old name stays: keeping a
        // name does not hold back the other fields.
        QVERIFY(inv.ModifyDevice(k, given, QStringLiteral("1.2.3.5"), kMacA, {}, {}, force));
        QCOMPARE(inv.nodeText(k), result);
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).IPAddress, QStringLiteral("1.2.3.5"));
    }

    void modifyDeviceFields_data()
    {
        QTest::addColumn<bool>("sql");
        QTest::newRow("text") << false;
        QTest::newRow("sql") << true;
    }

    void modifyDeviceFields()
    {
        QFETCH(bool, sql);
        RecordingStore store;
        Inventory inv;
        freshInventory(inv);
        const QString k = inv.AddDevice(QStringLiteral("Root"), QStringLiteral("D"), QStringLiteral("1.2.3.4"), kMacA,
                                        QStringLiteral("QJ1"), QStringLiteral("kept"));
        // The device is added before the store is set, so the recorded calls start with the first
        // change. The flag is cleared, so that the check at the end can show that SQL mode leaves
        // it clear.
        inv.SetModified(false);
        if (sql)
            inv.setStore(&store);
        // An empty comment keeps the stored one (in the row too); an empty version clears it.
        QVERIFY(inv.ModifyDevice(k, QStringLiteral("D"), QStringLiteral("1.2.3.9"), kMacB, {}, {}, false));
        // A reference to the slot, not a copy, so the checks below see each later change without
        // fetching the record again.
        const DeviceRecord &r = inv.slot(Inventory::KeyNumber(k));
        QCOMPARE(r.Comment, QStringLiteral("kept"));
        QCOMPARE(r.Version, QString());
        QCOMPARE(r.MACAddress, kMacB);
        QCOMPARE(r.IPAddress, QStringLiteral("1.2.3.9"));
        // The row is written whole: the two bars before "kept" hold the cleared version, and the
        // comment sent is the stored one, not the empty text that was passed.
        if (sql)
            QCOMPARE(store.calls, (QStringList{"modify|L0|D|1.2.3.9|" + kMacB + "||kept"}));

        // Here an empty text does clear the comment, unlike in ModifyDevice above; this is the
        // call to use for removing one.
        QVERIFY(inv.ModifyDeviceComment(k, QString()));
        QCOMPARE(r.Comment, QString());
        QVERIFY(inv.ModifyDeviceVersion(k, QStringLiteral("QJ7.1")));
        QCOMPARE(r.Version, QStringLiteral("QJ7.1"));
        QVERIFY(inv.ModifyDeviceIP(k, QStringLiteral("10.0.0.1")));
        QCOMPARE(r.IPAddress, QStringLiteral("10.0.0.1"));
        if (sql) {
            // Skips the "modify" call checked above. Each single-field change writes just its own
            // field, in the order the changes were made.
            QCOMPARE(store.calls.mid(1), (QStringList{"comment|L0|", "version|L0|QJ7.1", "ip|L0|10.0.0.1"}));
            QVERIFY(!inv.DatabaseModified()); // the tables hold it; nothing to save
            QVERIFY(!inv.saveMenuEnabled());
            QVERIFY(!inv.loadMenuEnabled());
        }
    }

    // "qj2" fails on its lower case and "X1" on its letters. The refusal has to come before
    // anything is written: version and modified flag are both as before.
    void versionOutsideFamilyChangesNothing()
    {
        Inventory inv;
        freshInventory(inv);
        const QString k = inv.AddDevice(QStringLiteral("Root"), QStringLiteral("D"), {}, kMacA, QStringLiteral("QJ1"), {});
        inv.SetModified(false);
        QVERIFY(!inv.ModifyDeviceVersion(k, QStringLiteral("qj2")));
        QVERIFY(!inv.ModifyDeviceVersion(k, QStringLiteral("X1")));
        QCOMPARE(inv.slot(0).Version, QStringLiteral("QJ1"));
        QVERIFY(!inv.DatabaseModified());
    }

    // Devices a and b share an address text, c holds the same address unpadded and d has none. The
    // steps then break and restore the conflict by each of the ways b can change.
    void duplicateMarks()
    {
        Inventory inv;
        freshInventory(inv);
        const QString ip = QStringLiteral("192.168.001.010");
        const QString a = inv.AddDevice(QStringLiteral("Root"), "A", ip, kMacA, {}, {});
        const QString b = inv.AddDevice(QStringLiteral("Root"), "B", ip, kMacB, {}, {});
        const QString c = inv.AddDevice(QStringLiteral("Root"), "C", QStringLiteral("192.168.1.10"), kMacA, {}, {});
        const QString d = inv.AddDevice(QStringLiteral("Root"), "D", {}, kMacA, {}, {});
        const QString iconA = mOrvaDevice::GetIconKey(kMacA), iconB = mOrvaDevice::GetIconKey(kMacB);
        QCOMPARE(inv.nodeImage(a), iconA + "_IP");
        QCOMPARE(inv.nodeImage(b), iconB + "_IP");
        QCOMPARE(inv.nodeImage(c), iconA); // the same address in another form is not a conflict
        QCOMPARE(inv.nodeImage(d), QStringLiteral("OV7_NO_IP"));
        // Counts devices, not pairs: one shared address with two holders gives 2. The pass runs
        // over marks already set, and the next line shows that no second suffix is added.
        QCOMPARE(inv.MarkDuplicateIPs(), 2);
        QCOMPARE(inv.nodeImage(a), iconA + "_IP");

        // Changing b must also refresh a, the device it leaves behind; otherwise a would go on
        // showing a conflict with nobody.
        inv.ModifyDeviceIP(b, QStringLiteral("192.168.001.011"));
        QCOMPARE(inv.nodeImage(a), iconA);
        QCOMPARE(inv.nodeImage(b), iconB);
        // Sharing the address again marks a once more, and deleting b clears it, so the
        // whole-record change and the deletion update the partner too.
        inv.ModifyDevice(b, "B", ip, kMacB, {}, {}, false);
        QCOMPARE(inv.nodeImage(a), iconA + "_IP");
        inv.DeleteNode(b);
        QCOMPARE(inv.nodeImage(a), iconA);
        QCOMPARE(currentMarks(inv), pairwiseMarks(inv));
    }

    void markingMatchesPairwiseComparison()
    {
        // Random inventories with many shared addresses and MACs, through
        // every operation; each in the usual form and in others (lower case,
        // dashes, an address not padded), which are keyed apart.
        Inventory inv;
        freshInventory(inv);
        // The fixed seed repeats the same operations in each run, so a round that fails can be
        // reached again.
        QRandomGenerator rng(20240601);
        // kMacA and its lower-case copy are one device to the lookup, while the spelling with
        // dashes is a different text from the one with colons.
        const QStringList macs{kMacA,          kMacB, QStringLiteral("00:11:22:33:44:55"), kMacA.toLower(),
                               QStringLiteral("00-11-22-33-44-55"), QString()};
        auto anyIp = [&] {
            const int n = int(rng.bounded(12));
            if (n == 0)
                return QString();
            return rng.bounded(2) ? QStringLiteral("10.0.0.%1").arg(n)
                                  : QStringLiteral("010.000.000.%1").arg(n, 3, 10, QLatin1Char('0'));
        };
        QStringList keys;
        for (int round = 0; round < 600; ++round) {
            // Two of the five values add a device and one deletes, so the inventory grows by
            // roughly 120 devices over the 600 rounds while conflicts come and go.
            const int op = int(rng.bounded(5));
            // An empty list forces an addition, because the other operations need an existing key
            // to draw.
            if (op <= 1 || keys.isEmpty()) {
                keys << inv.AddDevice(QStringLiteral("Root"), "D", anyIp(), macs[int(rng.bounded(macs.size()))], {}, {});
            } else {
                const QString k = keys[int(rng.bounded(keys.size()))];
                if (op == 2)
                    inv.ModifyDevice(k, "D", anyIp(), macs[int(rng.bounded(macs.size()))], {}, {}, false);
                else if (op == 3)
                    inv.ModifyDeviceIP(k, anyIp());
                else {
                    inv.DeleteNode(k);
                    // Keeps the list in step with the inventory, or a later round would pick a key
                    // that no longer names a node.
                    keys.removeAll(k);
                }
            }
            QCOMPARE(currentMarks(inv), pairwiseMarks(inv));
            // The MAC lookup, without regard to case, gives the first device
            // added (the lowest key number here).
            for (const QString &m : macs) {
                // Finds the expected device by a plain scan over the live keys. Numbers are
                // compared rather than texts, since "L10" would come before "L9" as text.
                QString first;
                for (const QString &k : keys)
                    if (inv.slot(Inventory::KeyNumber(k)).MACAddress.compare(m, Qt::CaseInsensitive) == 0
                        && (first.isEmpty() || Inventory::KeyNumber(k) < Inventory::KeyNumber(first)))
                        first = k;
                QCOMPARE(inv.FindDeviceByMAC(m), first);
            }
        }
        // A full pass at the end has to agree with the marks kept up to date step by step, and
        // must add nothing to those already set.
        inv.MarkDuplicateIPs();
        QCOMPARE(currentMarks(inv), pairwiseMarks(inv));
    }

    void deleteFolderFreesNestedSlots_data()
    {
        QTest::addColumn<bool>("sql");
        QTest::newRow("text") << false;
        QTest::newRow("sql") << true;
    }

    void deleteFolderFreesNestedSlots()
    {
        QFETCH(bool, sql);
        RecordingStore store;
        Inventory inv;
        freshInventory(inv);
        // F holds d1 and the folder G, and G holds d2. The device "keep" outside them has d1's
        // address, so it starts out marked as a conflict.
        const QString f = inv.AddFolder(QStringLiteral("Root"), "F");
        const QString g = inv.AddFolder(f, "G");
        const QString d1 = inv.AddDevice(f, "d1", "1.1.1.1", kMacA, {}, {});
        const QString d2 = inv.AddDevice(g, "d2", "1.1.1.2", kMacB, {}, {});
        const QString keep = inv.AddDevice(QStringLiteral("Root"), "keep", "1.1.1.1", kMacA, {}, {});
        if (sql)
            inv.setStore(&store);
        QVERIFY(inv.DeleteNode(f));
        QVERIFY(!inv.hasNode(f) && !inv.hasNode(g) && !inv.hasNode(d1) && !inv.hasNode(d2));
        // The keys still give the slot numbers after the nodes are gone. Both fields must be
        // empty, or the freed slot would still take part in conflicts and MAC lookups.
        for (const QString &k : {d1, d2}) {
            QCOMPARE(inv.slot(Inventory::KeyNumber(k)).IPAddress, QString());
            QCOMPARE(inv.slot(Inventory::KeyNumber(k)).MACAddress, QString());
        }
        QCOMPARE(inv.nodeImage(keep), mOrvaDevice::GetIconKey(kMacA)); // its twin is gone
        QCOMPARE(inv.FindDeviceByMAC(kMacB), QString());
        // The whole tree goes in a single store call that names the folder, not in one call per
        // node.
        if (sql)
            QCOMPARE(store.calls, QStringList{"deltree|" + f});
        // The root is never deleted.
        QVERIFY(!inv.DeleteNode(QStringLiteral("Root")));
        QVERIFY(inv.hasNode(keep));
    }

    // The folder is N0 and its devices L1 to L4; the first three are selected. With the tree pane
    // active the folder goes with everything in it, and the selected rows play no part.
    void deleteSelection_data()
    {
        QTest::addColumn<bool>("treePane");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("three rows") << false << Answer::Yes << QStringList{"Root", "N0", "L4"};
        QTest::newRow("tree node") << true << Answer::Yes << QStringList{"Root"};
        QTest::newRow("answered no") << false << Answer::No << QStringList{"Root", "N0", "L1", "L2", "L3", "L4"};
    }

    void deleteSelection()
    {
        QFETCH(bool, treePane);
        QFETCH(Answer, answer);
        QFETCH(QStringList, left);
        ScriptedPrompt prompt;
        Inventory inv;
        freshInventory(inv);
        const QString f = inv.AddFolder(QStringLiteral("Root"), "F");
        QStringList devs;
        for (int i = 0; i < 4; ++i)
            devs << inv.AddDevice(f, QStringLiteral("d%1").arg(i), QStringLiteral("1.1.1.%1").arg(i), {}, {}, {});
        // Queued before the call, because DeleteSelection asks its question while it runs.
        prompt.answers.enqueue(answer);
        inv.DeleteSelection(treePane, f, devs.mid(0, 3));
        // The question lists what would go: the folder's name for the tree pane, otherwise one
        // indented line per selected device.
        QCOMPARE(prompt.messages(), QStringList{treePane ? "Please confirm\n\n   F" : "Please confirm\n\n   d0\n   d1\n   d2"});
        QCOMPARE(prompt.shown.first().title, QStringLiteral("Deleting Terminal/Folder "));
        // "No" is the default button, so a confirmation given by habit deletes nothing.
        QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::YesNoDefaultNo);
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        QCOMPARE(inv.subtreeKeys(QStringLiteral("Root")), left);
    }

    void newFolder()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        freshInventory(inv);
        // The device takes number 0, so the folder made from it becomes N1 and lands in the root,
        // where the device lives.
        const QString d = inv.AddDevice(QStringLiteral("Root"), "d", {}, {}, {}, {});
        prompt.inputs.enqueue(QStringLiteral("Lab"));
        const QString lab = inv.NewFolder(d); // a device's folder takes its place
        QCOMPARE(lab, QStringLiteral("N1"));
        QCOMPARE(inv.parentKey(lab), QStringLiteral("Root"));
        QCOMPARE(inv.nodeImage(lab), QStringLiteral("Closed"));
        QCOMPARE(prompt.shown.first().kind, QStringLiteral("input"));
        QCOMPARE(prompt.shown.first().text, QStringLiteral("Enter the new folder name"));
        QCOMPARE(prompt.shown.first().title, QStringLiteral("New folder"));
        // No value stands for a cancelled input. That and an empty name both give an empty key and
        // use up no number, so the counter stays at 2.
        prompt.inputs.enqueue(std::nullopt);
        QCOMPARE(inv.NewFolder(lab), QString());
        prompt.inputs.enqueue(QString());
        QCOMPARE(inv.NewFolder(lab), QString());
        QCOMPARE(inv.NextNodeId(), 2);
        QCOMPARE(inv.NewFolder(QString()), QString());

        // A folder name is held to a device name's length, typed or renamed.
        prompt.clear();
        // One character over the limit of 45. The typed name brings a message; the direct
        // AddFolder and RenameNode calls below have to refuse it as well.
        prompt.inputs.enqueue(QString(46, QLatin1Char('f')));
        QCOMPARE(inv.NewFolder(lab), QString());
        QCOMPARE(prompt.messages(), QStringList{"A name may have at most 45 characters."});
        QCOMPARE(inv.AddFolder(lab, QString(46, QLatin1Char('f'))), QString());
        QVERIFY(!inv.RenameNode(lab, QString(46, QLatin1Char('f'))));
        QCOMPARE(inv.nodeText(lab), QStringLiteral("Lab"));
        // Exactly 45 characters are still accepted. The counter is unchanged afterwards, since
        // none of the refused folders took a number.
        QVERIFY(inv.RenameNode(lab, QString(45, QLatin1Char('f'))));
        QCOMPARE(inv.NextNodeId(), 2);
    }

    // One rule for every merge: a MAC equal to the stored one but for case
    // finds the device and leaves the stored text; another spelling is
    // another text (not found, and stored as given).
    void storedMacOnMerge_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("same");
        // Three spellings of one address that differ in case alone; the rows with dashes or no
        // separators differ in more than case.
        const QString lower = QStringLiteral("02:5e:71:0a:1b:2c");
        const QString upper = QStringLiteral("02:5E:71:0A:1B:2C");
        const QString mixed = QStringLiteral("02:5e:71:0A:1b:2C");
        QTest::newRow("lower stored, upper given") << lower << upper << true;
        QTest::newRow("upper stored, lower given") << upper << lower << true;
        QTest::newRow("mixed stored, upper given") << mixed << upper << true;
        QTest::newRow("upper stored, mixed given") << upper << mixed << true;
        QTest::newRow("same text") << upper << upper << true;
        QTest::newRow("dashes given") << upper << QStringLiteral("02-5E-71-0A-1B-2C") << false;
        QTest::newRow("bare given") << upper << QStringLiteral("025E710A1B2C") << false;
        QTest::newRow("lower dashes given") << lower << QStringLiteral("02-5e-71-0a-1b-2c") << false;
        QTest::newRow("another device") << upper << QStringLiteral("02:5E:71:0A:1B:2D") << false;
    }

    void storedMacOnMerge()
    {
        QFETCH(QString, stored);
        QFETCH(QString, given);
        QFETCH(bool, same);
        Inventory inv;
        freshInventory(inv);
        const QString k = inv.AddDevice(QStringLiteral("Root"), "d", "1.1.1.1", stored, {}, {});
        const QString other = inv.AddDevice(QStringLiteral("Root"), "e", "1.1.1.2", kMacB, {}, {});
        QCOMPARE(inv.FindDeviceByMAC(given), same ? k : QString());
        // The second argument leaves a device out of the search, so that a device being edited is
        // not reported as its own duplicate.
        QCOMPARE(inv.FindDeviceByMAC(given, k), QString()); // no other device holds it
        QVERIFY(inv.ModifyDevice(k, "d", "1.1.1.3", given, {}, {}, false));
        // On a match the old spelling stays, lower case included. Otherwise the given text
        // replaces it, and the next check shows that the lookup has followed the change.
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).MACAddress, same ? stored : given);
        QCOMPARE(inv.FindDeviceByMAC(given), k);
        QCOMPARE(inv.FindDeviceByMAC(kMacB, k), other);
    }

    void lookups()
    {
        Inventory inv;
        freshInventory(inv);
        inv.RenameNode(QStringLiteral("Root"), QStringLiteral("Net"));
        // The keys are N0 and N1 for the two folders called "Shop", then L2 and L3 for the
        // devices. The search by name has to return the first folder, N0.
        const QString f = inv.AddFolder(QStringLiteral("Root"), "Shop");
        inv.AddFolder(QStringLiteral("Root"), "Shop");
        const QString a = inv.AddDevice(f, "a", "1.1.1.1", kMacA, {}, {});
        inv.AddDevice(QStringLiteral("Root"), "b", "1.1.1.2", kMacA, {}, {});
        QCOMPARE(inv.FindDeviceByMAC(kMacA), a); // the first added
        QCOMPARE(inv.FindDeviceByMAC(kMacA.toLower()), a);
        QCOMPARE(inv.FindFolderByName(QStringLiteral("Shop")), f);
        QCOMPARE(inv.FindFolderByName(QStringLiteral("Net")), QStringLiteral("Root"));
        QCOMPARE(inv.FindFolderByName(QStringLiteral("a")), QString()); // devices are not folders
        // Folder names are matched with regard to case, unlike MACs.
        QCOMPARE(inv.FindFolderByName(QStringLiteral("shop")), QString());
        // L2 gives up a MAC that L3 holds as well. The lookup must now pass to L3 instead of
        // losing the address along with its first holder.
        inv.ModifyDevice(a, "a", "1.1.1.1", kMacB, {}, {}, false);
        QCOMPARE(inv.FindDeviceByMAC(kMacB), a);
        QCOMPARE(inv.FindDeviceByMAC(kMacA), QStringLiteral("L3"));
        // Another spelling of a device's key names no node, though it has the same number.
        const QString padded = QString(a).insert(1, QLatin1Char('0'));
        // "L2" becomes "L02". Both have the number 2 and so point at the same slot, which is why
        // the whole key has to be compared, not just its number.
        QVERIFY(inv.hasNode(a));
        QVERIFY(!inv.hasNode(padded));
        QCOMPARE(inv.nodeText(padded), QString());
        QVERIFY(!inv.RenameNode(padded, QStringLiteral("x")));
        QCOMPARE(inv.nodeText(a), QStringLiteral("a"));
    }

    void capacity()
    {
        ScriptedPrompt prompt;
        RecordingStore store;
        Inventory inv;
        freshInventory(inv);
        inv.setStore(&store);
        // Device keys index the table, so with 20000 slots the last usable number is 19999, and
        // the counter now stands one past it.
        inv.loaderSetNextNodeId(Inventory::DeviceTableSize);
        const QString before = snapshot(inv);
        QCOMPARE(inv.AddDevice(QStringLiteral("Root"), "d", "1.1.1.1", kMacA, {}, {}), QString());
        QCOMPARE(snapshot(inv), before);
        // The limit is checked before the store is asked; a row written first would have no device
        // in memory.
        QVERIFY(store.calls.isEmpty());
        QCOMPARE(prompt.messages(), QStringList{"The inventory is full: no more devices or folders can be added."});
        // Folders still fit up to the counter's limit.
        QCOMPARE(inv.AddFolder(QStringLiteral("Root"), "f"), QStringLiteral("N20000"));
        // At the counter's own limit folders are refused too. The one recorded call is the folder
        // N20000 added just before.
        inv.loaderSetNextNodeId(Inventory::MaxNodeId);
        const QString full = snapshot(inv);
        QCOMPARE(inv.AddFolder(QStringLiteral("Root"), "g"), QString());
        QCOMPARE(snapshot(inv), full);
        QCOMPARE(store.calls.size(), 1);
    }

    void counterAfterLoad()
    {
        const QString path = m_dir.filePath(QStringLiteral("l57.ovd"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // After the header come rows of parent, key, name, MAC and address, then two more fields.
        // The root has an empty parent.
        f.write("ORVA DATABASE V2.0\r\n;Root;R;;;;\r\nRoot;L57;D;;1.2.3.4;;\r\n");
        f.close();
        Inventory inv;
        inv.LoadDatabase(path);
        // The counter continues after the highest key read: 57 + 1 = 58. A lower start could hand
        // out a number that is already in use.
        QCOMPARE(inv.NextNodeId(), 58);
        QCOMPARE(inv.AddFolder(QStringLiteral("Root"), "f"), QStringLiteral("N58"));
        QCOMPARE(inv.AddDevice(QStringLiteral("Root"), "d", {}, {}, {}, {}), QStringLiteral("L59"));
        QCOMPARE(inv.slot(59).NodeKey, QStringLiteral("L59"));
        // A loaded folder keeps its children sorted, also for later additions.
        QCOMPARE(inv.childKeys(QStringLiteral("Root")), (QStringList{"L57", "L59", "N58"}));
    }

    // The table of slots is made only as far as the slots written: every
    // other slot reads as an empty record with no node, before a load,
    // after one that wrote the last slot, and after a smaller one.
    void slotsNotWritten()
    {
        // Tries each way to reach a slot: the record's six fields, the key and text by number, and
        // the node by key.
        const auto empty = [](const Inventory &inv, int n) {
            const DeviceRecord &r = inv.slot(n);
            return r.NodeKey.isEmpty() && r.IPAddress.isEmpty() && r.MACAddress.isEmpty() && r.Comment.isEmpty()
                && r.Version.isEmpty() && r.IconKey.isEmpty() && inv.slotKey(n).isEmpty() && inv.slotText(n).isEmpty()
                && !inv.hasNode(QStringLiteral("L%1").arg(n));
        };
        // Slot 19999, the highest one a device can have.
        const int last = Inventory::DeviceTableSize - 1;
        Inventory inv;
        for (int n : {0, 1, last})
            QVERIFY2(empty(inv, n), qPrintable(QString::number(n)));
        const QString path = m_dir.filePath(QStringLiteral("lastslot.ovd"));
        // Supplies the header and the root, so callers pass device rows alone. The file is closed
        // when the lambda ends, before LoadDatabase opens it.
        const auto write = [&](const QByteArray &lines) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("ORVA DATABASE V2.0\r\n;Root;R;;;;\r\n" + lines);
        };
        write("Root;L3;three;02:5E:71:0B:00:03;1.2.3.3;;\r\nRoot;L" + QByteArray::number(last)
              + ";last;02:5E:71:0B:00:09;1.2.3.9;v;c\r\n");
        inv.LoadDatabase(path);
        QCOMPARE(inv.slot(last).NodeKey, QStringLiteral("L%1").arg(last));
        QCOMPARE(inv.slotText(last), QStringLiteral("last"));
        // The case-blind MAC lookup must reach the last slot too, not just the low numbers.
        QCOMPARE(inv.FindDeviceByMAC(QStringLiteral("02:5e:71:0b:00:09")), QStringLiteral("L%1").arg(last));
        // The numbers around the two written slots: being inside the table's range must not make
        // them look used.
        for (int n : {0, 2, 4, last - 1})
            QVERIFY2(empty(inv, n), qPrintable(QString::number(n)));
        // The second file has no last slot. Its old record must be gone from the table and from
        // the MAC lookup, or a search would lead to a device that no longer exists.
        write("Root;L3;three;02:5E:71:0B:00:03;1.2.3.3;;\r\n");
        inv.LoadDatabase(path);
        QVERIFY(inv.slotKey(last).isEmpty());
        QVERIFY(inv.slot(last).IPAddress.isEmpty());
        QVERIFY(inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0B:00:09")).isEmpty());
        QCOMPARE(inv.slotKey(3), QStringLiteral("L3"));
    }

    // A semicolon becomes a comma because it parts the fields of a database row, and line breaks
    // become blanks because they end one.
    void cleanText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "Printer-3" << "Printer-3";
        QTest::newRow("semicolon") << "A;B" << "A,B";
        // CR LF is one break and gives one blank, not two.
        QTest::newRow("CR LF") << "one\r\ntwo" << "one two";
        QTest::newRow("CR") << "one\rtwo" << "one two";
        QTest::newRow("LF") << "one\ntwo" << "one two";
        // The euro sign and the dash are kept, so the code page reaches beyond Latin-1, which has
        // neither.
        QTest::newRow("accents and euro") << "Étage 2 – 5 €" << "Étage 2 – 5 €";
        // Each character the code page lacks turns into one question mark, so the length stays the
        // same here. The next row shows that U+2028 is treated this way and not as a line break.
        QTest::newRow("outside the code page") << "机房 A" << "?? A";
        QTest::newRow("line separator") << "a\u2028b" << "a?b";
    }

    void cleanText()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QCOMPARE(Inventory::CleanText(text), stored);
    }

    void hostileTextsSurviveSaveAndLoad()
    {
        // Every road into the inventory, each with ";" and line breaks.
        ScriptedPrompt prompt;
        Inventory inv;
        freshInventory(inv);
        // Holds a semicolon and all three kinds of line break; by the rule of CleanText it becomes
        // "x,y z w v".
        const QString bad = QStringLiteral("x;y\r\nz\rw\nv");
        inv.RenameNode(QStringLiteral("Root"), bad);
        prompt.inputs.enqueue(bad);
        const QString f = inv.NewFolder(QStringLiteral("Root"));
        const QString g = inv.AddFolder(f, bad);
        const QString d = inv.AddDevice(g, bad, "1.2.3.4;5", "02:5E:71:00:12:34;", "QJ;1", bad);
        // Named like an address on purpose: ModifyDevice below is not forced, and would otherwise
        // keep the old name and never take the hostile one.
        const QString e = inv.AddDevice(g, "192.168.1.1", "1.2.3.4", kMacA, {}, {});
        inv.ModifyDevice(e, bad, "1.1\n", kMacB + "\r", "v;", bad, false);
        inv.ModifyDeviceComment(d, "c;\r\nd");
        inv.ModifyDeviceVersion(d, "QJ;\n2");
        inv.ModifyDeviceIP(d, "9.9.9.9;\r");
        const QString path = m_dir.filePath(QStringLiteral("hostile.ovd"));
        QVERIFY(inv.SaveDatabase(path));
        Inventory back;
        back.LoadDatabase(path);
        // Loading must not bring up a message either; a row broken by a stray separator or line
        // break could otherwise pass unnoticed.
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join('|')));
        // The lists are in tree order, so this compares the order of siblings as well as the keys.
        QCOMPARE(back.subtreeKeys("Root"), inv.subtreeKeys("Root"));
        for (const QString &k : inv.subtreeKeys("Root")) {
            QCOMPARE(back.nodeText(k), inv.nodeText(k));
            QVERIFY(!inv.nodeText(k).contains(';') && !inv.nodeText(k).contains('\n'));
        }
        for (const QString &k : {d, e}) {
            const DeviceRecord &m = inv.slot(Inventory::KeyNumber(k)), &r = back.slot(Inventory::KeyNumber(k));
            QCOMPARE(r.MACAddress, m.MACAddress);
            QCOMPARE(r.IPAddress, m.IPAddress);
            QCOMPARE(r.Version, m.Version);
            QCOMPARE(r.Comment, m.Comment);
        }
        // "c;\r\nd" gives "c, d": the semicolon turns into a comma and the line break into one
        // blank.
        QCOMPARE(inv.slot(Inventory::KeyNumber(d)).Comment, QStringLiteral("c, d"));
        const QString path2 = m_dir.filePath(QStringLiteral("hostile2.ovd"));
        // Saving what was loaded must give the same bytes again, so repeated loading and saving
        // does not slowly change a file.
        QVERIFY(back.SaveDatabase(path2));
        QFile a(path), b(path2);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());
    }

    // The file name is the MAC with dashes for colons and ".txt" added, its case kept. A MAC in
    // any other form removes nothing.
    void archivedSetupOnlyFromMacAddress_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("removed"); // file name in the archive folder, or ""
        QTest::newRow("valid") << "02:5E:71:0B:12:34" << "02-5E-71-0B-12-34.txt";
        QTest::newRow("lower case") << "02:5e:71:0b:12:34" << "02-5e-71-0b-12-34.txt";
        QTest::newRow("climbs out") << "../victim" << "";
        // As long as a real MAC, 17 characters, so a check of the length alone would let it
        // through.
        QTest::newRow("climbs out, 17 chars") << "../../../victim/." << "";
        QTest::newRow("valid then path") << "02:5E:71:0B:12:34/../../victim" << "";
        // Already spelled like the archived file's name, yet nothing is removed: the form with
        // colons is required.
        QTest::newRow("dashes") << "02-5E-71-0B-12-34" << "";
        QTest::newRow("short") << "02:5E:71:0B:12:3" << "";
        QTest::newRow("empty") << "" << "";
    }

    void archivedSetupOnlyFromMacAddress()
    {
        QFETCH(QString, mac);
        QFETCH(QString, removed);
        const QString archive = Settings.ArchiveSetupFolder;
        // ".txt" is the name an empty MAC would lead to; it has to survive the "empty" row.
        const QStringList names{"02-5E-71-0B-12-34.txt", "02-5e-71-0b-12-34.txt", ".txt"};
        for (const QString &n : names) {
            QFile f(archive + "/" + n);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Lies one level above the archive folder, just where "../victim" with ".txt" added would
        // lead.
        const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Inventory inv;
        freshInventory(inv);
        // Adding the device is what removes the archived file, so the checks can follow directly.
        inv.AddDevice(QStringLiteral("Root"), "d", "1.1.1.1", mac, {}, {}); // as an import would
        QVERIFY(QFile::exists(victim));
        for (const QString &n : names)
            QCOMPARE(QFile::exists(archive + "/" + n), n != removed);
    }

    // Each name is also the word the store records for that operation, which lets the test check
    // the start of the recorded call against it.
    void refusedStoreWriteLeavesInventoryAlone_data()
    {
        QTest::addColumn<QString>("op");
        for (const char *op : {"add", "folder", "modify", "comment", "version", "ip", "delleaf", "deltree", "rename",
                               "move"})
            QTest::newRow(op) << QString::fromLatin1(op);
    }

    void refusedStoreWriteLeavesInventoryAlone()
    {
        QFETCH(QString, op);
        RecordingStore store;
        Inventory inv;
        freshInventory(inv);
        const QString f = inv.AddFolder(QStringLiteral("Root"), "F");
        const QString g = inv.AddFolder(f, "G");
        const QString d = inv.AddDevice(f, "192.168.1.1", "1.1.1.1", kMacA, "QJ1", "c");
        // Shares d's address, so both carry the conflict mark. A change undone just in part would
        // then show in the icons of the snapshot too.
        inv.AddDevice(g, "e", "1.1.1.1", kMacB, {}, {});
        // Set after the tree is built, so the list of calls starts out empty and holds just the
        // tried operation.
        inv.setStore(&store);
        inv.SetModified(false);
        const QString before = snapshot(inv);
        store.accept = false;
        // Starts as true, so an operation name that matches no branch fails the check below
        // instead of passing without having been tried.
        bool changed = true;
        if (op == "add")
            changed = !inv.AddDevice(f, "n", "1.1.1.1", kMacA, {}, {}).isEmpty();
        else if (op == "folder")
            changed = !inv.AddFolder(f, "n").isEmpty();
        else if (op == "modify")
            changed = inv.ModifyDevice(d, "n", "2.2.2.2", kMacB, "QJ2", "x", true);
        else if (op == "comment")
            changed = inv.ModifyDeviceComment(d, "x");
        else if (op == "version")
            changed = inv.ModifyDeviceVersion(d, "QJ9");
        else if (op == "ip")
            changed = inv.ModifyDeviceIP(d, "2.2.2.2");
        else if (op == "delleaf")
            changed = inv.DeleteNode(d);
        else if (op == "deltree")
            changed = inv.DeleteNode(g);
        else if (op == "rename")
            changed = inv.RenameNode(g, "n");
        else if (op == "move")
            changed = inv.MoveNode(g, QStringLiteral("Root"));
        QVERIFY(!changed);
        // One write is tried and then given up: no second attempt, and no further call to undo it.
        QCOMPARE(store.calls.size(), 1);
        QVERIFY(store.calls.first().startsWith(op));
        // Nothing in memory may differ, down to the next number and the modified flag, or memory
        // and tables would no longer agree.
        QCOMPARE(snapshot(inv), before);
        // Accepted, the same change goes through.
        store.accept = true;
        // The keys so far are N0, N1, L2 and L3. Getting L4 now shows that the refused attempt
        // took no number.
        if (op == "deltree")
            QVERIFY(inv.DeleteNode(g));
        else if (op == "move")
            QVERIFY(inv.MoveNode(g, QStringLiteral("Root")));
        else if (op == "add")
            QCOMPARE(inv.AddDevice(f, "n", "1.1.1.1", kMacA, {}, {}), QStringLiteral("L4"));
        if (op == "deltree" || op == "move" || op == "add")
            QVERIFY(snapshot(inv) != before);
    }

    void moveAndRename()
    {
        Inventory inv;
        freshInventory(inv);
        const QString f = inv.AddFolder(QStringLiteral("Root"), "F");
        const QString g = inv.AddFolder(f, "G");
        const QString d = inv.AddDevice(QStringLiteral("Root"), "d", {}, {}, {}, {});
        QVERIFY(!inv.MoveNode(f, g)); // not into its own subtree
        // The root cannot be moved, whatever the target.
        QVERIFY(!inv.MoveNode(QStringLiteral("Root"), f));
        QVERIFY(inv.MoveNode(g, d)); // onto a device: next to it
        QCOMPARE(inv.parentKey(g), QStringLiteral("Root"));
        // Renaming applies the text rule too, not just adding.
        QVERIFY(inv.RenameNode(d, "a;b"));
        QCOMPARE(inv.nodeText(d), QStringLiteral("a,b"));
    }

    // A folder's children through a long run of edits in a random order
    // (the same each run), with names drawn from three that case and
    // accents do not separate, so that most siblings share a name. A folder
    // read from the database keeps its children sorted: by name, equal
    // names in the order they came into it (the file's order first), a
    // renamed child where it stood until its folder is sorted; a folder made
    // since keeps them in the order they came. A sort puts renamed children
    // among their equals by when they came. Each child's index is its place.
    void childOrderThroughEdits()
    {
        ScriptedPrompt prompt;
        // Names in one list are equal to the sort. Their position in the outer list is the rank:
        // "A" has 0, "ÉTAGE" in its spellings 1, "TERMINAL" 2.
        const QList<QStringList> classes{{"a", "A"}, {"etage", "\u00c9tage", "\u00e9TAGE"}, {"terminal", "Terminal", "TERMINAL"}};
        QStringList names;
        QHash<QString, int> rank;
        for (int c = 0; c < classes.size(); ++c)
            for (const QString &n : classes.at(c)) {
                names << n;
                rank.insert(n, c);
            }
        QRandomGenerator random(102);
        // The list must not be empty; callers that draw from the devices alone check that first.
        const auto pick = [&](const QStringList &from) { return from.at(int(random.bounded(int(from.size())))); };

        // Read as from a file: every folder sorted, the names out of order.
        Inventory inv;
        inv.clearForLoad();
        QVERIFY(inv.loaderAddNode({}, Inventory::RootKey, "Net", "Closed", true));
        // The test's own model of the tree. It is changed beside the inventory at each step, and
        // the expected order is worked out from it.
        QHash<QString, QStringList> came; // each folder's children in the order they came
        // `sorted` holds the folders read at the start, which stay sorted. `renamed` holds
        // children whose place is not predicted until their folder is sorted or they move to
        // another one.
        QSet<QString> sorted{Inventory::RootKey}, renamed;
        int id = 1;
        for (const QString &folder : {QStringLiteral("N1"), QStringLiteral("N2")}) {
            QVERIFY(inv.loaderAddNode(Inventory::RootKey, folder, pick(names), "Closed", true));
            came[Inventory::RootKey] << folder;
            sorted << folder;
        }
        for (int i = 0; i < 60; ++i) {
            const QString folder = pick({Inventory::RootKey, "N1", "N2"});
            // The first two numbers belong to the folders, so the devices run from L3 (1 + 2) to
            // L62 (60 + 2).
            const QString key = QStringLiteral("L%1").arg(id++ + 2);
            QVERIFY(inv.loaderAddNode(folder, key, pick(names), "OV7", true));
            came[folder] << key;
        }
        // After the loop id is 61, so the counter becomes 64, above the highest key 62. A lower
        // value could hand out a key that exists.
        inv.loaderSetNextNodeId(id + 3);
        inv.loaderFinish();

        const auto byName = [&](const QStringList &keys) {
            QStringList out = keys;
            // The stable sort keeps equal names in the order of the list passed in, which is the
            // order they came. The names are read from the inventory at the time of the call.
            std::stable_sort(out.begin(), out.end(),
                             [&](const QString &a, const QString &b) { return rank.value(inv.nodeText(a)) < rank.value(inv.nodeText(b)); });
            return out;
        };
        const auto folders = [&] { return vesk::test::folderKeys(inv); };
        const auto devices = [&] { return vesk::test::deviceKeys(inv); };
        // Has to run before the deletion, since it reads the subtree and the parent from the
        // inventory. It drops every node below the key from the model, then the key from its
        // parent's list.
        const auto forget = [&](const QString &key) {
            for (const QString &k : inv.subtreeKeys(key)) {
                came.remove(k);
                renamed.remove(k);
                sorted.remove(k);
            }
            came[inv.parentKey(key)].removeOne(key);
        };
        // A log of the operations tried; its last entry goes into the failure text to tell what
        // the step did.
        QStringList done;
        for (int step = 0; step < 800; ++step) {
            const QStringList f = folders(), d = devices();
            const QString name = pick(names);
            // Of nine values three add a device; renaming, moving, sorting, adding a folder,
            // deleting a folder and deleting a device have one each.
            switch (random.bounded(9)) {
            case 0:
            case 1:
            case 2: {
                const QString folder = pick(f);
                done << "added to " + folder;
                const QString key = inv.AddDevice(folder, name, {}, {}, {}, {});
                QVERIFY(!key.isEmpty());
                came[folder] << key;
                break;
            }
            case 3: {
                // Goes on to the next step without the checks below, as nothing has changed.
                if (d.isEmpty())
                    continue;
                const QString key = pick(d);
                done << "renamed " + key;
                QVERIFY(inv.RenameNode(key, name));
                // Noted just for sorted folders. In one made since, the order does not depend on
                // names, so a rename there moves nothing and the place stays predictable.
                if (sorted.contains(inv.parentKey(key)))
                    renamed << key;
                break;
            }
            case 4: {
                const QString key = pick(d + f), to = pick(f);
                // Read before the move; afterwards parentKey() gives the new folder.
                const QString from = inv.parentKey(key);
                done << "moved " + key + " to " + to;
                if (!inv.MoveNode(key, to))
                    continue; // the root, or into its own subtree
                // In another folder the child counts as the last to come and takes its place by
                // its present name, so it is no longer an exception. A move within the same folder
                // leaves the model as it is.
                if (from != to) {
                    came[from].removeOne(key);
                    came[to] << key;
                    renamed.remove(key);
                }
                break;
            }
            case 5: {
                const QString folder = pick(f);
                done << "sorted " + folder;
                inv.SortChildren(folder);
                // The sorted order becomes the new order of coming, and renamed children have a
                // known place again. The folder is not added to `sorted`: one made since still
                // takes later children at its end.
                came[folder] = byName(came[folder]);
                for (const QString &k : std::as_const(came[folder]))
                    renamed.remove(k);
                break;
            }
            case 6: {
                const QString folder = pick(f);
                done << "folder added to " + folder;
                const QString key = inv.AddFolder(folder, name);
                QVERIFY(!key.isEmpty());
                came[folder] << key;
                // The subscript creates the new folder's empty list. The key is not put in
                // `sorted`, because a folder made while running keeps its children in the order
                // they came.
                came[key];
                break;
            }
            case 7: {
                const QString key = pick(f);
                // The root is never deleted, and with fewer than four folders nothing is, so that
                // moves and additions keep some folders to choose from.
                if (key == Inventory::RootKey || f.size() < 4)
                    continue;
                done << "folder deleted " + key;
                forget(key);
                QVERIFY(inv.DeleteNode(key));
                break;
            }
            default: {
                // Below ten devices none is deleted on its own, which leaves enough siblings for
                // their order to mean something.
                if (d.size() < 10)
                    continue;
                const QString key = pick(d);
                done << "deleted " + key;
                forget(key);
                QVERIFY(inv.DeleteNode(key));
                break;
            }
            }
            // Checks all folders, not just the one touched, so a step that disturbs another folder
            // is caught at once.
            for (const QString &folder : folders()) {
                const QStringList held = inv.childKeys(folder);
                for (int i = 0; i < held.size(); ++i)
                    if (inv.childIndex(held.at(i)) != i)
                        QFAIL(qPrintable(QStringLiteral("step %1 (%2): %3 at %4 of %5, its index %6")
                                             .arg(step)
                                             .arg(done.last(), held.at(i))
                                             .arg(i)
                                             .arg(folder)
                                             .arg(inv.childIndex(held.at(i)))));
                QStringList want = came.value(folder), have = held;
                if (sorted.contains(folder)) {
                    want = byName(want);
                    // Taken out of both lists: where a renamed child stands is left open, but the
                    // others must still be in the right order around it.
                    for (const QString &k : std::as_const(renamed)) {
                        want.removeOne(k);
                        have.removeOne(k);
                    }
                }
                if (have != want)
                    QFAIL(qPrintable(QStringLiteral("step %1 (%2), folder %3: held %4, wanted %5")
                                         .arg(step)
                                         .arg(done.last(), folder, have.join(' '), want.join(' '))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestInventory)
#include "tst_inventory.moc"
