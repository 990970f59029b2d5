// The text database: what a hand-written file loads as, byte-exact round trips,
// the loader's tolerances and errors, and the protection of a file read only in part.
#include "Inventory.h"
#include "InventorySite.h"
#include "TestFiles.h"
#include "ScriptedPrompt.h"
#include "TextCodec.h"
#include "AcceptingStore.h"
#include "mDataBase.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using vesk::prompt::Answer;

// Each test builds its own prompt and inventory; the slots share the temporary folder and the
// files in it. Many file names are fixed and written again by the next row, so a test must not
// expect a file of an earlier row to be there.
class TestInventoryFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString fixture(const QString &name) const
    {
        return qEnvironmentVariable("VESK_TEST_DATA") + QStringLiteral("/inventory/") + name;
    }
    static QByteArray readAll(const QString &path) { return vesk::test::readFile(path); }
    // The benchmark's site (0) or the other one (1), written once.
    QString site(int which)
    {
        // The file is made at the first request and used again by later tests, which must
        // therefore leave it as it is. A failure is only a warning here because QVERIFY returns
        // without a value and cannot stand in a function that returns a string; the test that
        // loads the file then fails.
        const QString path = m_dir.filePath(QStringLiteral("site-%1.ovd").arg(which));
        if (!QFile::exists(path) && !vesk::test::MakeInventorySite(path, which))
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }
    QString write(const QString &name, const QByteArray &bytes) { return vesk::test::writeFileIn(m_dir, name, bytes); }
    // Database text from lines (after the header), CR LF, Windows-1252.
    static QByteArray db(const QStringList &lines)
    {
        // An empty list gives the header line alone, which some rows use as a file of its own. The
        // texts go through toAnsi, so a row may hold "É" or "€" as ordinary characters.
        QByteArray out("ORVA DATABASE V2.0\r\n");
        for (const QString &l : lines)
            out += vesk::codec::toAnsi(l) + "\r\n";
        return out;
    }
    // What the inventory shows of itself: every node with its place, text and
    // image, the slots of its devices, every slot holding an address, and
    // the device each MAC finds.
    static QStringList state(const Inventory &inv, const QStringList &macs)
    {
        QStringList out;
        // The keys come in pre-order, each folder before what it holds, so two states differ when
        // siblings merely stand in another order.
        for (const QString &key : inv.subtreeKeys(Inventory::RootKey)) {
            QString line = key + u'|' + inv.parentKey(key) + u'|' + inv.nodeText(key) + u'|' + inv.nodeImage(key);
            if (Inventory::IsDeviceKey(key)) {
                // The number in the device key is the index of its slot. The record's own NodeKey
                // is listed too, which shows a slot that was filled for another node.
                const DeviceRecord &r = inv.slot(Inventory::KeyNumber(key));
                line += QStringList{r.NodeKey, r.MACAddress, r.IPAddress, r.Version, r.Comment, r.IconKey}.join(u'|');
            }
            out << line;
        }
        // This goes through the whole table and not through the tree, so an address left behind in
        // the slot of a device that is gone shows as an extra line.
        for (int n = 0; n < Inventory::DeviceTableSize; ++n)
            if (!inv.slot(n).IPAddress.isEmpty())
                out << QStringLiteral("slot %1 %2").arg(n).arg(inv.slot(n).IPAddress);
        // A MAC that finds nothing gives a line ending in "finds ", so a device wrongly still in
        // the index changes the state.
        for (const QString &mac : macs)
            out << mac + QStringLiteral(" finds ") + inv.FindDeviceByMAC(mac);
        out << QStringLiteral("next %1, nodes %2, incomplete %3")
                   .arg(inv.NextNodeId())
                   .arg(inv.nodeCount())
                   .arg(inv.loadIncomplete());
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The tests compare messages with their English wording, so the language file is set
        // before the first of them runs.
        mTranslate::LanguagePath = qEnvironmentVariable("VESK_LANG_DIR") + QStringLiteral("/ENGLISH.LNG");
    }

    void handWrittenFileLoads()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(fixture(QStringLiteral("hand.ovd")));
        // The messages are joined into the failure text, so a refused fixture says why at once.
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QLatin1Char('|'))));

        QCOMPARE(inv.nodeText(QStringLiteral("Root")), QStringLiteral("Réseau Orva"));
        // Children sorted alphabetically, without regard to case or accents.
        QCOMPARE(inv.childKeys(QStringLiteral("Root")), (QStringList{"N7", "L6", "N1"}));
        QCOMPARE(inv.childKeys(QStringLiteral("N1")), (QStringList{"N3", "L2"}));
        QCOMPARE(inv.childKeys(QStringLiteral("N3")), (QStringList{"L4", "L5"}));
        QCOMPARE(inv.nodeText(QStringLiteral("N3")), QStringLiteral("Étage 2"));
        QCOMPARE(inv.nodeImage(QStringLiteral("N1")), QStringLiteral("Closed"));

        const DeviceRecord &p = inv.slot(2);
        QCOMPARE(p.NodeKey, QStringLiteral("L2"));
        QCOMPARE(p.MACAddress, QStringLiteral("02:5E:71:0B:12:34"));
        // The file may hold an address in plain form; the slot holds three digits per part.
        QCOMPARE(p.IPAddress, QStringLiteral("192.168.001.020")); // plain address stored padded
        QCOMPARE(p.Version, QStringLiteral("1.2/QJ3.04"));
        QCOMPARE(p.Comment, QStringLiteral("front desk € 5"));
        // The icon is not read from the file but derived from the MAC, and the node's image must
        // agree with the record's.
        QCOMPARE(p.IconKey, mOrvaDevice::GetIconKey(p.MACAddress));
        QCOMPARE(inv.nodeImage(QStringLiteral("L2")), p.IconKey);

        QCOMPARE(inv.slot(4).IPAddress, QStringLiteral("010.000.000.005"));
        // A device without an address keeps an empty one, and its node shows the no-address image
        // in place of the model's.
        QCOMPARE(inv.slot(5).IPAddress, QString());
        QCOMPARE(inv.slot(5).Comment, QStringLiteral("no address yet"));
        QCOMPARE(inv.nodeImage(QStringLiteral("L5")), QStringLiteral("OV7_NO_IP"));
        // A text that is no numeric address is kept as it stands, without padding.
        QCOMPARE(inv.slot(6).IPAddress, QStringLiteral("host7"));
        QCOMPARE(inv.slot(6).Version, QStringLiteral("A"));
        QCOMPARE(inv.slot(6).Comment, QStringLiteral("B")); // fields after the seventh ignored
        QCOMPARE(inv.nodeText(QStringLiteral("L6")), QStringLiteral("Büro"));

        // The highest number in use is 7, in N7, and the next key takes the one after it, whether
        // it will be a folder or a device.
        QCOMPARE(inv.NextNodeId(), 8);
        // Loading goes through the same tree as editing but must not count as a change, or the
        // save menu would be enabled straight after a load.
        QVERIFY(!inv.DatabaseModified());
        QVERIFY(!inv.loadIncomplete());

        // Saved, it becomes the console's own form of the same inventory.
        const QString out = m_dir.filePath(QStringLiteral("hand-out.ovd"));
        QVERIFY(inv.SaveDatabase(out));
        // hand-saved.ovd is the expected output here and the input of the next test, so the two
        // fixtures must be changed together.
        QCOMPARE(readAll(out), readAll(fixture(QStringLiteral("hand-saved.ovd"))));
    }

    void savedFileRoundTripsByteForByte()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        const QString in = fixture(QStringLiteral("hand-saved.ovd"));
        inv.LoadDatabase(in);
        const QString out = m_dir.filePath(QStringLiteral("round.ovd"));
        QVERIFY(inv.SaveDatabase(out));
        // A file already in the saved form has to come out unchanged: order of the lines, padding
        // of the addresses, encoding and line ends.
        QCOMPARE(readAll(out), readAll(in));
        QVERIFY(prompt.messages().isEmpty());
    }

    void macLookupIgnoresCaseAndKeepsTheStoredText()
    {
        // An older or hand-edited file may hold MACs in lower or mixed case.
        ScriptedPrompt prompt;
        Inventory inv;
        // The addresses are already padded and the names already in order, so the case of the MACs
        // is the one thing a save could alter. That allows the output to be compared with the
        // input itself.
        const QByteArray bytes = db({";Root;Orva Network;;;;", "Root;L1;low;02:5e:71:0a:0b:0c;010.000.000.001;;",
                                     "Root;L2;mixed;02:5E:71:0a:0B:0d;010.000.000.002;;"});
        const QString in = write(QStringLiteral("lower.ovd"), bytes);
        inv.LoadDatabase(in);
        // The look-up ignores case on both sides: an upper-case question finds the lower-case MAC
        // of L1, and a lower-case one the mixed MAC of L2.
        QCOMPARE(inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0A:0B:0C")), QStringLiteral("L1"));
        QCOMPARE(inv.FindDeviceByMAC(QStringLiteral("02:5e:71:0a:0b:0d")), QStringLiteral("L2"));
        // The stored text is not brought to upper case, neither in the slot nor, as the bytes
        // below show, in the saved file.
        QCOMPARE(inv.slot(1).MACAddress, QStringLiteral("02:5e:71:0a:0b:0c"));
        const QString out = m_dir.filePath(QStringLiteral("lower-out.ovd"));
        QVERIFY(inv.SaveDatabase(out));
        QCOMPARE(readAll(out), bytes);
        // A change of case alone moves the device within the index, not out of it.
        QVERIFY(inv.ModifyDevice(QStringLiteral("L1"), "low", "10.0.0.1", "02:5E:71:0A:0B:0C", {}, {}, false));
        QCOMPARE(inv.FindDeviceByMAC(QStringLiteral("02:5e:71:0a:0b:0c")), QStringLiteral("L1"));
        // A MAC written otherwise is found by its own text in any case, not by the usual form.
        QVERIFY(inv.ModifyDevice(QStringLiteral("L2"), "mixed", {}, "02-5e-71-0a-0B-0d", {}, {}, false));
        QCOMPARE(inv.FindDeviceByMAC(QStringLiteral("02-5E-71-0A-0B-0D")), QStringLiteral("L2"));
        // Case is the only difference the look-up overlooks. Dashes are not turned into colons,
        // and the colon form L2 had before the change must be gone from the index.
        QCOMPARE(inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0A:0B:0D")), QString());
    }

    void largeFolderRoundTrips()
    {
        // 19,999 devices in one folder: the walk must not depend on the folder's size.
        QStringList lines{QStringLiteral(";Root;Orva Network;;;;"), QStringLiteral("Root;N0;Big;;;;")};
        for (int i = 1; i < Inventory::DeviceTableSize; ++i)
            lines << QStringLiteral("N0;L%1;D%2;02:5E:71:00:%3:%4;10.0.%5.%6;;")
                         .arg(i)
                         .arg(i, 5, 10, QLatin1Char('0'))
                         .arg(i / 256, 2, 16, QLatin1Char('0'))
                         .arg(i % 256, 2, 16, QLatin1Char('0'))
                         .arg(i / 256)
                         .arg(i % 256);
        const QString in = write(QStringLiteral("big.ovd"), db(lines));
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(in);
        QVERIFY(prompt.messages().isEmpty());
        QCOMPARE(inv.childKeys(QStringLiteral("N0")).size(), Inventory::DeviceTableSize - 1);
        // The highest key is L19999, so the next number is 20000. It is past the last slot, though
        // a folder could still have it.
        QCOMPARE(inv.NextNodeId(), Inventory::DeviceTableSize);
        const QString out = m_dir.filePath(QStringLiteral("big-out.ovd"));
        QVERIFY(inv.SaveDatabase(out));
        // The first output cannot be compared with the input, which holds plain addresses while a
        // save writes padded ones. From the first output on, load and save must change nothing.
        Inventory again;
        again.LoadDatabase(out);
        const QString out2 = m_dir.filePath(QStringLiteral("big-out2.ovd"));
        QVERIFY(again.SaveDatabase(out2));
        QCOMPARE(readAll(out2), readAll(out));
    }

    void macIndexOverAWholeSite_data()
    {
        // The value is the SiteMacs enumerator as an int, since QFETCH needs a type known to the
        // meta-object system. It also goes into the file name, so the rows do not share a site.
        QTest::addColumn<int>("macs");
        QTest::newRow("MACs in sequence") << int(vesk::test::SiteMacs::InSequence);
        // MACs that all hash alike under a fixed multiplier: every look-up and
        // every removal works inside one long run of the table.
        QTest::newRow("MACs built to collide") << int(vesk::test::SiteMacs::Colliding);
    }

    // Every MAC of a whole site finds its device after a load, after a folder
    // of them is deleted, and after the site is saved and read again.
    void macIndexOverAWholeSite()
    {
        QFETCH(int, macs);
        ScriptedPrompt prompt;
        const QString path = m_dir.filePath(QStringLiteral("macs-%1.ovd").arg(macs));
        QVERIFY(vesk::test::MakeInventorySite(path, 0, vesk::test::SiteMacs(macs)));
        // Gives the MAC the site's maker used for device d. It has to follow the same choice as
        // the call above, or the list of deleted MACs would name devices the site never had.
        const auto macOf = [&](int d) {
            return macs ? vesk::test::CollidingMac(d) : vesk::test::SiteMac(d);
        };
        // Compares the MAC index with the slots themselves. Differences are gathered first and
        // shown five at a time, since a broken index may get thousands of MACs wrong.
        const auto check = [&](const Inventory &inv, const QStringList &gone) {
            QStringList wrong;
            int found = 0;
            for (int n = 0; n < Inventory::DeviceTableSize; ++n) {
                const QString key = QStringLiteral("L%1").arg(n);
                // Slots whose node is gone, or was never there, are passed over; the count at the
                // end makes sure that no device has vanished unnoticed this way.
                if (!inv.hasNode(key))
                    continue;
                ++found;
                const QString mac = inv.slot(n).MACAddress;
                // Three questions for each device: its MAC as stored, its MAC in lower case, and
                // its MAC with its own key left out of the search. The last must find nothing, as
                // no two devices of the site share a MAC.
                if (inv.FindDeviceByMAC(mac) != key || inv.FindDeviceByMAC(mac.toLower()) != key
                    || !inv.FindDeviceByMAC(mac, key).isEmpty())
                    wrong << key + u' ' + mac;
            }
            for (const QString &mac : gone)
                if (!inv.FindDeviceByMAC(mac).isEmpty())
                    wrong << mac + QStringLiteral(" still found");
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 5).join(u',')));
            // What is found and what was deleted must add up to the whole site: after the folder
            // is deleted, kSiteDevices less 100 devices are found.
            QCOMPARE(found + gone.size(), vesk::test::kSiteDevices);
        };
        Inventory inv;
        inv.LoadDatabase(path);
        QVERIFY(prompt.messages().isEmpty());
        check(inv, {});
        // A failed QVERIFY2 in the lambda returns from the lambda only. The test has to ask and
        // stop by itself, here and after the later checks, or it would go on with a broken index.
        if (QTest::currentTestFailed())
            return;
        // Folder 0 holds devices 0 to 99.
        QStringList gone;
        for (int d = 0; d < 100; ++d)
            gone << macOf(d);
        // The folder is looked up by its name because the test does not know the key the site's
        // maker gave it.
        const QString folder0 = inv.FindFolderByName(QStringLiteral("Site 0"));
        QVERIFY(!folder0.isEmpty());
        // Deleting the folder must take its 100 devices out of the index as well. With the
        // colliding MACs these removals lie among entries that must still be found afterwards.
        QVERIFY(inv.DeleteNode(folder0));
        check(inv, gone);
        if (QTest::currentTestFailed())
            return;
        // Back in, as new devices: they take the places the deleted ones left.
        const QString back = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site 0"));
        // The same MACs and addresses as before, but new names. AddDevice answers with the new
        // key, and an empty one means that it refused the device.
        for (int d = 0; d < 100; ++d)
            QVERIFY(!inv.AddDevice(back, QStringLiteral("Again %1").arg(d, 3, 10, QLatin1Char('0')), vesk::test::SiteAddress(d), macOf(d), {}, {})
                         .isEmpty());
        check(inv, {});
        if (QTest::currentTestFailed())
            return;
        const QString out = m_dir.filePath(QStringLiteral("macs-out.ovd"));
        QVERIFY(inv.SaveDatabase(out));
        Inventory again;
        again.LoadDatabase(out);
        check(again, {});
        // The address index is checked as well: after deletion, adding back and a reload, both
        // inventories must count the same duplicates.
        QCOMPARE(again.MarkDuplicateIPs(), inv.MarkDuplicateIPs());
        const QString out2 = m_dir.filePath(QStringLiteral("macs-out2.ovd"));
        QVERIFY(again.SaveDatabase(out2));
        QCOMPARE(readAll(out2), readAll(out));
    }

    void loaderRules_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("readError");
        QTest::addColumn<QStringList>("keys"); // every key in the tree, pre-order
        // One more than the highest number read, folder or device, wherever it stands: N20 and L19
        // give 21, L57 before N3 gives 58. A file with nothing but its root line gives 1, while
        // one without a usable root line leaves 0.
        QTest::addColumn<int>("nextNodeId");

        const QString root = QStringLiteral(";Root;Orva Network;;;;");
        QTest::newRow("only root") << db({root}) << false << QStringList{"Root"} << 1;
        QTest::newRow("N20 and L19") << db({root, "Root;N20;F;;;;", "N20;L19;D;;1.2.3.4;;"}) << false
                                     << QStringList{"Root", "N20", "L19"} << 21;
        QTest::newRow("highest L57") << db({root, "Root;L57;D;;1.2.3.4;;", "Root;N3;F;;;;"}) << false
                                     << QStringList{"Root", "L57", "N3"} << 58;
        // Empty lines, lines that begin with "#" and lines that begin with a blank are passed over
        // without an error, even ahead of the root line. N1 is missing from the result for its
        // leading blank.
        QTest::newRow("skipped lines") << db({"", "#x;y", root, " Root;N1;F;;;;", "", "Root;N2;G;;;;"}) << false
                                       << QStringList{"Root", "N2"} << 3;
        // "Root;N1;F" has 2 separators and 8 more follow: 10 separators make 11 fields, the most a
        // line may have.
        QTest::newRow("eleven fields") << db({root, "Root;N1;F" + QString(8, QLatin1Char(';'))}) << false << QStringList{"Root", "N1"} << 2;
        QTest::newRow("missing trailing fields") << db({root, "Root;L1;D"}) << false << QStringList{"Root", "L1"}
                                                 << 2;
        // One separator more makes 12 fields and a read error. The load stops there: N1 from
        // before is kept, N2 is refused, and N3 is not read although its line is correct.
        QTest::newRow("twelve fields") << db({root, "Root;N1;F;;;;", "Root;N2;G" + QString(9, QLatin1Char(';')), "Root;N3;H;;;;"}) << true
                                       << QStringList{"Root", "N1"} << 2;
        // A parent has to stand before its children. N5 comes only on the line after L6, so L6
        // finds no parent and the load ends.
        QTest::newRow("child before parent") << db({root, "Root;N1;F;;;;", "N5;L6;D;;;;", "Root;N5;G;;;;"}) << true
                                             << QStringList{"Root", "N1"} << 2;
        QTest::newRow("duplicate key") << db({root, "Root;N1;F;;;;", "Root;N1;G;;;;"}) << true
                                       << QStringList{"Root", "N1"} << 2;
        // Devices have slots 0 to 19999, so L20000 has no place. Folders need no slot, and in a
        // later row N20000 loads and moves the next number to 20001.
        QTest::newRow("device key beyond table") << db({root, "Root;N1;F;;;;", "N1;L20000;D;;;;"}) << true
                                                 << QStringList{"Root", "N1"} << 2;
        QTest::newRow("folder key 20000 fits") << db({root, "Root;N20000;F;;;;"}) << false
                                               << QStringList{"Root", "N20000"} << 20001;
        // Key numbers end at 32767, for folders too.
        QTest::newRow("key above 32767") << db({root, "Root;N32768;F;;;;"}) << true << QStringList{"Root"} << 1;
        QTest::newRow("second root") << db({root, ";Root;Again;;;;"}) << true << QStringList{"Root"} << 1;
        QTest::newRow("device as parent") << db({root, "Root;L1;D;;;;", "L1;L2;E;;;;"}) << true
                                          << QStringList{"Root", "L1"} << 2;
        // L1 and L01 are different texts for the same number. A check of the key's text alone
        // would let the second device overwrite slot 1.
        QTest::newRow("same slot twice") << db({root, "Root;L1;D;;;;", "Root;L01;E;;;;"}) << true
                                         << QStringList{"Root", "L1"} << 2;
        // The line is valid and loads without an error: A becomes the name, and what follows is
        // read as MAC, address and so on.
        QTest::newRow("name with ; shifts fields") << db({root, "Root;L1;A;B;1.2.3.4;;"}) << false
                                                   << QStringList{"Root", "L1"} << 2;
        // Without a root line the inventory still gets a root of its own, so the tree is never
        // without one, and the file counts as read incompletely.
        QTest::newRow("header alone") << db({}) << true << QStringList{"Root"} << 0;
        QTest::newRow("no root line") << db({"Root;N1;F;;;;"}) << true << QStringList{"Root"} << 0;
        // With case and accents aside the names read alpha, bravo, ebene, echo, echo, elan, zulu.
        // Echo and echo are equal then and stay in the order of the file, N4 before N7.
        QTest::newRow("alphabetical, case and accents aside")
            << db({root, "Root;N1;zulu;;;;", "Root;N2;Élan;;;;", "Root;N3;alpha;;;;", "Root;N4;Echo;;;;",
                   "Root;N5;ébène;;;;", "Root;N6;Bravo;;;;", "Root;N7;echo;;;;"})
            << false << QStringList{"Root", "N3", "N6", "N5", "N4", "N7", "N2", "N1"} << 8;
        // "[" and "_" lie between the upper and the lower case: names sort as
        // if lower case.
        QTest::newRow("alphabetical, signs between the cases")
            << db({root, "Root;N1;A_;;;;", "Root;N2;Aa;;;;", "Root;N3;a[;;;;", "Root;N4;AB;;;;", "Root;N5;ab c;;;;"})
            << false << QStringList{"Root", "N3", "N1", "N2", "N4", "N5"} << 6;
        // Each folder checked on its own: one in order, its neighbour not,
        // and a folder whose late child follows a subtree.
        QTest::newRow("out of order below and beside folders in order")
            << db({root, "Root;N1;b;;;;", "N1;N2;m;;;;", "N2;L3;x;;;;", "N2;L4;y;;;;", "N1;L5;k;;;;", "N1;L6;z;;;;",
                   "Root;N7;a;;;;", "N7;L8;q;;;;", "N7;L9;p;;;;"})
            << false << QStringList{"Root", "N7", "L9", "L8", "N1", "L5", "N2", "L3", "L4", "L6"} << 10;
        // A CR is enough to end a line, and the last line needs no end at all.
        QTest::newRow("lines ended by CR only")
            << QByteArray("ORVA DATABASE V2.0\r;Root;R;;;;\rRoot;N1;F;;;;") << false << QStringList{"Root", "N1"} << 2;
        // The loader reads 64 KiB at a time: a CR LF split by the end of
        // the first read, and a line longer than a read.
        {
            const QByteArray head = db({root}), line = "Root;L1;D;;;;";
            // The filler brings the text to 65,535 bytes, so the CR is the last byte of the first
            // 64 KiB and the LF the first byte of the next. A loader that forgot the CR between
            // two reads would take the LF into the next line, and N2's parent would no longer read
            // "Root".
            QByteArray file = head + line + QByteArray(65535 - head.size() - line.size(), 'c');
            QCOMPARE(file.size(), 65535);
            file += "\r\nRoot;N2;G;;;;\r\n";
            QTest::newRow("CR LF across a read") << file << false << QStringList{"Root", "L1", "N2"} << 3;
            QTest::newRow("line longer than a read")
                << db({root, "Root;L1;D;;;;" + QString(150000, QLatin1Char('c')), "Root;N2;G;;;;"}) << false
                << QStringList{"Root", "L1", "N2"} << 3;
        }
        // The LF stays in the text, so both parts are one line: the name of N1 is "F", LF, "Root",
        // and N2 is read as its MAC field. No folder N2 comes into being.
        QTest::newRow("LF alone does not end a line")
            << QByteArray("ORVA DATABASE V2.0\r\n;Root;R;;;;\r\nRoot;N1;F\nRoot;N2;G;;;;\r\n") << false
            << QStringList{"Root", "N1"} << 2;
        // The file holds no more nodes than the inventory: keys 1..32767 and the root.
        QStringList full{root}, fullKeys{"Root"};
        // The numbers in the names are filled up to five digits, so that alphabetical order gives
        // the keys in the order in which they were written.
        for (int i = 1; i <= Inventory::MaxNodeId; ++i) {
            full << QStringLiteral("Root;N%1;%2;;;;").arg(i).arg(i, 5, 10, QLatin1Char('0'));
            fullKeys << QStringLiteral("N%1").arg(i);
        }
        // The root and 32,767 folders fill the inventory. The one line more is a read error, and
        // what was loaded before it stays whole.
        QTest::newRow("node limit") << db(full + QStringList{"Root;M1;zz;;;;"}) << true << fullKeys
                                    << Inventory::MaxNodeId + 1;
    }

    void loadSaveLoadGivesTheSameTree_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("nodes");
        // A lone LF is part of the key, so "A", LF, "B" and "A B" are two folders. Were the LF
        // written as a blank, the saved file would hold the same key twice and stop loading there.
        // N3 shows that the parent field keeps them apart too.
        QTest::newRow("key with a lone LF beside its blank twin")
            << QByteArray("ORVA DATABASE V2.0\r\n;Root;R;;;;\r\nRoot;A\nB;F;;;;\r\nRoot;A B;G;;;;\r\nA B;N3;H;;;;\r\n") << 4;
        QTest::newRow("LF in texts and device fields")
            << QByteArray("ORVA DATABASE V2.0\r\n;Root;R\n;;;;\r\nRoot;L1;D\nx;02:5E:71:0A:0B:0C\n;\n;v\n;c\n\r\n") << 2;
    }

    void loadSaveLoadGivesTheSameTree()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, nodes);
        ScriptedPrompt prompt;
        Inventory first, second;
        first.LoadDatabase(write(QStringLiteral("rt-in.ovd"), file));
        // The count is checked before the round trip; a first load cut short would otherwise save
        // and load its smaller tree without any difference.
        QCOMPARE(first.nodeCount(), nodes);
        const QString once = m_dir.filePath(QStringLiteral("rt-once.ovd"));
        const QString twice = m_dir.filePath(QStringLiteral("rt-twice.ovd"));
        QVERIFY(first.SaveDatabase(once));
        second.LoadDatabase(once);
        // One prompt serves both loads, so this covers the second reading of the saved file as
        // well.
        QVERIFY(prompt.messages().isEmpty());
        QCOMPARE(second.nodeCount(), nodes);
        QCOMPARE(second.subtreeKeys(Inventory::RootKey), first.subtreeKeys(Inventory::RootKey));
        // The first output is not compared with the input, which need not be in the saved form.
        // The second output has to equal the first.
        QVERIFY(second.SaveDatabase(twice));
        QCOMPARE(readAll(twice), readAll(once));
    }

    void loaderRules()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, readError);
        QFETCH(QStringList, keys);
        QFETCH(int, nextNodeId);
        const QString path = write(QStringLiteral("rules.ovd"), file);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(path);
        // Comparing the list checks the order of siblings and shows that nothing after a faulty
        // line has come in.
        QCOMPARE(inv.subtreeKeys(QStringLiteral("Root")), keys);
        QCOMPARE(inv.NextNodeId(), nextNodeId);
        QCOMPARE(inv.loadIncomplete(), readError);
        // A failed load is reported in one message that names the file, however many lines were
        // left unread.
        QCOMPARE(prompt.messages(), readError ? QStringList{QStringLiteral("Read error on ") + path} : QStringList());
        if (readError)
            QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        // Not even a load that stopped part-way counts as a change by the user.
        QVERIFY(!inv.DatabaseModified());
    }

    void textsFromOtherLoadersAreWrittenReadable()
    {
        // The SQL tables may hold what the editing operations never let in.
        Inventory inv;
        // These are the calls a store makes to fill the inventory: empty it, add the nodes with
        // each parent first, set the slots and the next number, then finish. They take texts as
        // they come, including characters the file format cannot hold.
        inv.clearForLoad();
        inv.addFreshRoot();
        QVERIFY(inv.loaderAddNode(QStringLiteral("Root"), QStringLiteral("N1"), QStringLiteral("a;b\r\nc"),
                                  QStringLiteral("Closed"), true));
        QVERIFY(inv.loaderAddNode(QStringLiteral("N1"), QStringLiteral("L2"), QStringLiteral("d"),
                                  QStringLiteral("OV7"), true));
        // The record's members do not stand in the order of the file's fields: address, comment
        // and version come before the icon, and the MAC is last. "x;y" is the comment here.
        DeviceRecord rec{QStringLiteral("L2"), QStringLiteral("1.2.3.4;"), QStringLiteral("x;y"), QStringLiteral("v"),
                         QStringLiteral("OV7"), QStringLiteral("m\n")};
        inv.loaderSetSlot(2, rec);
        // Keys added one by one by a loader are numbered by the source, so the next number, one
        // past L2, is given explicitly.
        inv.loaderSetNextNodeId(3);
        inv.loaderFinish();
        const QString path = m_dir.filePath(QStringLiteral("from-sql.ovd"));
        QVERIFY(inv.SaveDatabase(path));
        // A lone LF does not end a line for the loader: it stays.
        QCOMPARE(readAll(path), db({";Root;Orva Network;;;;", "Root;N1;a,b c;;;;", "N1;L2;d;m\n;1.2.3.4,;v;x,y"}));
        ScriptedPrompt prompt;
        Inventory back;
        back.LoadDatabase(path);
        QVERIFY(prompt.messages().isEmpty());
        // The replacement is not undone on reading: the comment was "x;y" in memory and comes back
        // as "x,y".
        QCOMPARE(back.slot(2).Comment, QStringLiteral("x,y"));
        QCOMPARE(back.slot(2).MACAddress, QStringLiteral("m\n"));
    }

    void nameWithSemicolonReadsShifted()
    {
        // What a ";" in a name would do, had it reached the file.
        ScriptedPrompt prompt;
        Inventory inv;
        // The name ends at the ";" and its second half lands in the next field, the MAC. The line
        // has no more than seven fields, so nothing is reported, which is why a save replaces the
        // character.
        inv.LoadDatabase(write(QStringLiteral("semi.ovd"), db({";Root;R;;;;", "Root;L1;A;B;;;"})));
        QCOMPARE(inv.nodeText(QStringLiteral("L1")), QStringLiteral("A"));
        QCOMPARE(inv.slot(1).MACAddress, QStringLiteral("B"));
    }

    void reloadMatchesAFreshLoad_data()
    {
        // A reload (File, Load database; a switch of database) reads into the
        // inventory that holds the last file and keeps the texts it meets again.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        // The texts cover what a reload could confuse: names with characters beyond ASCII, a MAC
        // in lower case, an address in plain form and a device with no address at all.
        const QStringList site{";Root;Orva Network;;;;",
                               "Root;N1;Site A;;;;",
                               "N1;L2;Desk 2;02:5E:71:0A:00:02;010.000.000.002;1.0/QJ1;front",
                               "N1;L3;Desk 3;02:5E:71:0A:00:03;010.000.000.003;1.0/QJ1;back",
                               "N1;L4;Caf\u00e9 \u20ac;02:5E:71:0A:00:04;010.000.000.004;1.0/QJ1;\u00e9t\u00e9",
                               "Root;N5;Site B;;;;",
                               "N5;L6;Desk 6;02:5E:71:0A:00:06;10.0.0.6;;",
                               "N5;L7;Desk 7;02:5e:71:0a:00:07;;2.0/QJ2;no address"};
        QTest::newRow("the same file") << db(site) << db(site);
        QTest::newRow("texts, MACs and addresses changed, moved and gone")
            << db(site)
            << db({";Root;Orva Network;;;;", "Root;N1;Site A;;;;",
                   // the slots of L2 and L3 swapped, as their texts
                   "N1;L2;Desk 3;02:5E:71:0A:00:03;010.000.000.003;1.0/QJ1;back",
                   "N1;L3;Desk 2;02:5E:71:0A:00:02;010.000.000.002;1.0/QJ1;front",
                   // the address of L4 now L6's, which shares it with L8
                   "N1;L6;Desk 6;02:5E:71:0A:00:06;010.000.000.004;;",
                   "N1;L8;Desk 8;02:5E:71:0A:00:08;010.000.000.004;3.0/QJ3;new",
                   // L4 and L7 gone, their slots left with no address; N5 empty
                   "Root;N5;Site \u00e9;;;;"});
        // L2 moves from N1 to N5 and L6 from N5 to N1, with texts unchanged. Keeping a text must
        // not keep the old place in the tree with it.
        QTest::newRow("the same keys in other folders")
            << db(site)
            << db({";Root;Orva Network;;;;", "Root;N5;Site B;;;;",
                   "N5;L2;Desk 2;02:5E:71:0A:00:02;010.000.000.002;1.0/QJ1;front", "Root;N1;Site A;;;;",
                   "N1;L6;Desk 6;02:5E:71:0A:00:06;10.0.0.6;;"});
        // The tables a large site fills are its own mapping, partly backed by
        // large pages: a small file read into them after it.
        QTest::newRow("a small file after a large site") << readAll(this->site(0)) << db(site);
        // The second L3 ends the load, and its MAC and address must not reach slot 3. The reloaded
        // inventory must also forget N5 and its devices, although the load did not finish.
        QTest::newRow("a second file that stops at a duplicate key")
            << db(site)
            << db({";Root;Orva Network;;;;", "Root;N1;Site A;;;;",
                   "N1;L2;Desk 2;02:5E:71:0A:00:02;010.000.000.002;1.0/QJ1;front",
                   "N1;L3;Desk 3;02:5E:71:0A:00:03;010.000.000.003;1.0/QJ1;back",
                   "N1;L3;Desk 3;02:5E:71:0A:00:04;010.000.000.004;1.0/QJ1;back"});
    }

    void reloadMatchesAFreshLoad()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        // The MACs of both files. Those that the second file no longer has must find nothing, and
        // one that has moved must find its new key.
        const QStringList macs{"02:5E:71:0A:00:02", "02:5E:71:0A:00:03", "02:5E:71:0A:00:04",
                               "02:5E:71:0A:00:06", "02:5E:71:0A:00:07", "02:5E:71:0A:00:08"};
        const QString firstPath = write(QStringLiteral("reload-1.ovd"), first);
        const QString secondPath = write(QStringLiteral("reload-2.ovd"), second);
        ScriptedPrompt prompt;
        Inventory reloaded, fresh;
        reloaded.LoadDatabase(firstPath);
        // Marking is run on the first file so that the address index and the marks are in use when
        // the second load begins and has to replace them.
        reloaded.MarkDuplicateIPs();
        reloaded.LoadDatabase(secondPath);
        fresh.LoadDatabase(secondPath);
        // Taken before any marking, because marking may change what the state shows. The last
        // comparison of this test needs the state straight after a load.
        const QStringList loaded = state(fresh, macs);
        QCOMPARE(state(reloaded, macs), loaded);
        // The address index holds the new addresses only.
        QCOMPARE(reloaded.MarkDuplicateIPs(), fresh.MarkDuplicateIPs());
        QCOMPARE(state(reloaded, macs), state(fresh, macs));
        const QString a = m_dir.filePath(QStringLiteral("reload-a.ovd")), b = m_dir.filePath(QStringLiteral("reload-b.ovd"));
        // Only a file that was read whole is saved and compared.
        if (!fresh.loadIncomplete()) {
            QVERIFY(reloaded.SaveDatabase(a));
            QVERIFY(fresh.SaveDatabase(b));
            QCOMPARE(readAll(a), readAll(b));
        }
        // Once more, as a user who loads the file again after a change.
        QVERIFY(!reloaded.AddDevice(QStringLiteral("N1"), QStringLiteral("Extra"), QStringLiteral("010.000.000.002"),
                                    QStringLiteral("02:5E:71:0A:00:09"), {}, {})
                     .isEmpty());
        reloaded.LoadDatabase(secondPath);
        QCOMPARE(state(reloaded, macs), loaded);
    }

    void textsHeldOutliveTheLoad_data()
    {
        // The row with another site replaces every text with new ones; the row with the same file
        // tests the case in which the inventory may keep them.
        QTest::addColumn<int>("next"); // the site loaded next, or -1: the inventory goes
        QTest::newRow("the same file again") << 0;
        QTest::newRow("another site") << 1;
        QTest::newRow("the inventory gone") << -1;
    }

    // Windows hold copies of what they show while the database is read again,
    // replaced or gone: each keeps its text, and a change to one changes
    // neither the other copies nor the inventory.
    void textsHeldOutliveTheLoad()
    {
        QFETCH(int, next);
        ScriptedPrompt prompt;
        // Held by a pointer so that one row can destroy the inventory while the copies taken from
        // it live on.
        auto inv = std::make_unique<Inventory>();
        inv->LoadDatabase(site(0));
        QString name = inv->nodeText(QStringLiteral("L200")), neighbour = inv->nodeText(QStringLiteral("L201"));
        DeviceRecord rec = inv->slot(200);
        // Turned into UTF-8 bytes, the texts have storage of their own. A kept QString would share
        // its data with the string under test and change or break along with it.
        const auto bytes = [](const QStringList &texts) { return texts.join(u'|').toUtf8(); };
        const QByteArray held = bytes({name, neighbour, rec.NodeKey, rec.MACAddress, rec.IPAddress, rec.Version, rec.Comment});
        // With empty texts the comparisons below would hold without proving anything.
        QVERIFY(!name.isEmpty() && !rec.MACAddress.isEmpty() && !rec.Comment.isEmpty());
        QByteArray shown;
        if (next >= 0) {
            inv->LoadDatabase(site(next));
            shown = state(*inv, {}).join(u'\n').toUtf8();
        } else {
            inv.reset();
        }
        QCOMPARE(bytes({name, neighbour, rec.NodeKey, rec.MACAddress, rec.IPAddress, rec.Version, rec.Comment}), held);
        // Appending and then writing a single character both need storage of the string's own;
        // either could otherwise show through in the other copies.
        name += QStringLiteral(" (moved)");
        name[0] = u'X';
        // The part up to the first "|" is the changed name, so the rest is compared with what
        // follows it. The name must therefore not contain a "|".
        QCOMPARE(bytes({neighbour, rec.NodeKey, rec.MACAddress, rec.IPAddress, rec.Version, rec.Comment}),
                 held.mid(held.indexOf('|') + 1));
        // The last copy of its load's texts grows in place, and far past them.
        neighbour.clear();
        // With the other copies emptied, the comment is the last one left from that load, and
        // growing it must still work: first by one character, then by 40,000.
        rec.NodeKey.clear();
        rec.MACAddress.clear();
        rec.IPAddress.clear();
        rec.Version.clear();
        const QString comment = QString::fromUtf8(held.mid(held.lastIndexOf('|') + 1));
        rec.Comment += u'!';
        QCOMPARE(rec.Comment, comment + u'!');
        rec.Comment += QString(40000, u'c');
        QCOMPARE(rec.Comment, comment + u'!' + QString(40000, u'c'));
        // The first character was overwritten, so both sides are compared from the second one on:
        // a name "Desk" has become "Xesk (moved)".
        QCOMPARE(name.sliced(1), QString::fromUtf8(held.left(held.indexOf('|'))).sliced(1) + QStringLiteral(" (moved)"));
        if (inv)
            QCOMPARE(state(*inv, {}).join(u'\n').toUtf8(), shown);
    }

    // The load and save of every database file the fuzzer starts from and of
    // the benchmark's site give what they gave when the reader's speed-ups
    // began (the digest of the inventory's state, its boxes, the addresses it
    // marks and the file it saves); a reload of the same file and a switch
    // from another site give the same.
    void loadAndSaveAsBefore_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("digest");
        const QDir corpus(qEnvironmentVariable("VESK_TEST_DATA") + QStringLiteral("/../../fuzz/corpus/textdb"));
        // One digest for each file of the corpus folder. A file added there without an entry gets
        // an empty digest and fails, so new files need a line here. hand.ovd and hand-saved.ovd
        // share theirs, as they load as the same inventory and save as the same bytes.
        const QHash<QString, QByteArray> digests{
            {QStringLiteral("cr-ends-64k-block.ovd"),
             "e06b81bb50c8a5a7e92ee9cd4f640e972ec9d0bd3b1532ead460b2852eea5b39"},
            {QStringLiteral("crlf-split-at-64k.ovd"),
             "db34487844ffc468c5d5c4ee7b284a5791d3d572f3fce830ead00db5a22646c4"},
            {QStringLiteral("hand-saved.ovd"),
             "bbb56b31eec83ea6dc635b27ec528f81370a69860b7327b3ec320840f084ae37"},
            {QStringLiteral("hand.ovd"),
             "bbb56b31eec83ea6dc635b27ec528f81370a69860b7327b3ec320840f084ae37"},
            {QStringLiteral("line-past-128k.ovd"),
             "88d403d89ae567325c807344e78e55d7bf49e5a37988f4cfd8353a5a67419f84"},
            {QStringLiteral("line-past-64k.ovd"),
             "a6d23cb8269484480806076169cb6afbd3c1b06e3c80226e1e89c3f19d2871fa"},
            {QStringLiteral("v2-readerror.ovd"),
             "06c097ca21065b3047b05f96c131db491fcdd06aae03ee33eb8fd5fb3853e6db"},
            {QStringLiteral("v2.ovd"),
             "82179e3891d267f65980c334ef8a83243dd676a57f4c7deb1541c8b6d4760e4b"},
        };
        const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
        for (const QString &name : files)
            QTest::newRow(qPrintable(name)) << corpus.filePath(name) << digests.value(name);
        QTest::newRow("benchmark site") << site(0)
                                        << QByteArray("7bd3d849b3d1a95d922de78e2522d1e2e39ea788c69a214bde03641e49f7a071");
    }

    void loadAndSaveAsBefore()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, digest);
        ScriptedPrompt prompt;
        // Reduces all that can be seen of an inventory to one digest. It marks duplicates and
        // saves on the way, so the inventory is no longer as loaded afterwards, and the reload
        // below starts from that used state.
        const auto outcome = [&](Inventory &inv) {
            QStringList macs;
            for (int n = 0; n < Inventory::DeviceTableSize; ++n)
                if (inv.hasNode(QStringLiteral("L%1").arg(n)))
                    macs << inv.slot(n).MACAddress;
            // The state is taken before and after marking. The MACs are looked up only the first
            // time.
            QStringList lines = state(inv, macs);
            // A message may name the file, whose path differs from one machine to the next; a
            // fixed word takes its place so that the digest does not depend on it.
            lines << prompt.messages().join(u'|').replace(file, QStringLiteral("<file>"));
            lines << QString::number(inv.MarkDuplicateIPs());
            lines << state(inv, {});
            const QString out = m_dir.filePath(QStringLiteral("as-before.ovd"));
            // If the save failed, an output left by an earlier call would be hashed in its place.
            QFile::remove(out);
            lines << QString::number(inv.SaveDatabase(out));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(lines.join(u'\n').toUtf8());
            hash.addData(readAll(out));
            // The messages of this load are now in the digest; left in the prompt, they would be
            // counted again in the next one.
            prompt.clear();
            return hash.result().toHex();
        };
        Inventory fresh;
        fresh.LoadDatabase(file);
        QCOMPARE(outcome(fresh), digest);
        fresh.LoadDatabase(file); // the same file again
        QCOMPARE(outcome(fresh), digest);
        Inventory switched;
        switched.LoadDatabase(site(1));
        // Drops whatever the load of the other site said, so that the digest covers the messages
        // of the file alone.
        prompt.clear();
        switched.LoadDatabase(file);
        QCOMPARE(outcome(switched), digest);
    }

    void missingFile_data()
    {
        QTest::addColumn<bool>("firstRun");
        QTest::newRow("reported") << false;
        QTest::newRow("first start") << true;
    }

    void missingFile()
    {
        QFETCH(bool, firstRun);
        const QString path = m_dir.filePath(QStringLiteral("nothing-here.ovd"));
        ScriptedPrompt prompt;
        Inventory inv;
        // The second argument says that this is a first start, where a missing file is expected
        // and nothing is reported. The empty tree that results is the same either way.
        inv.LoadDatabase(path, firstRun);
        QCOMPARE(prompt.messages(),
                 firstRun ? QStringList()
                          : QStringList{QStringLiteral("Can not open this file: ") + path
                                        + QStringLiteral("\r\nAn empty Orva database is created")});
        QCOMPARE(inv.subtreeKeys(QStringLiteral("Root")), QStringList{"Root"});
        QCOMPARE(inv.nodeText(QStringLiteral("Root")), QStringLiteral("Orva Network"));
        QCOMPARE(inv.NextNodeId(), 0);
        // The message speaks of a created database, but it exists in memory only; the file appears
        // with the first save.
        QVERIFY(!QFile::exists(path));
        // Numbering starts at 0 in a new database, so the first device is L0. A file that holds
        // just a root line would have given 1.
        QCOMPARE(inv.AddDevice(QStringLiteral("Root"), QStringLiteral("first"), {}, {}, {}, {}), QStringLiteral("L0"));
        // A fresh database saved is the header and the root line.
        Inventory fresh;
        fresh.LoadDatabase(path, true);
        fresh.RenameNode(QStringLiteral("Root"), QStringLiteral("Head office"));
        QVERIFY(fresh.SaveDatabase(path));
        QCOMPARE(readAll(path), QByteArray("ORVA DATABASE V2.0\r\n;Root;Head office;;;;\r\n"));
        // The save above has created the file that the next row needs to be missing.
        QFile::remove(path);
    }

    void probe_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty name: no file at all
        QTest::addColumn<bool>("exists");
        // 0 when there is no file, 1 when there is one that does not begin with this version's
        // header, and 2 when it does. An empty file exists and so gives 1, not 0.
        QTest::addColumn<int>("result");
        QTest::newRow("missing") << QByteArray() << false << 0;
        QTest::newRow("empty") << QByteArray() << true << 1;
        QTest::newRow("version 1") << QByteArray("ORVA DATABASE V1.1\r\n10.0.0.5,x\r\n") << true << 1;
        QTest::newRow("saved") << db({";Root;R;;;;"}) << true << 2;
        QTest::newRow("header only, no line end") << QByteArray("ORVA DATABASE V2.0") << true << 2;
        // A lone LF does not end a line, so the first line here is longer than the header and does
        // not match. End of file right after the header is accepted.
        QTest::newRow("header with LF") << QByteArray("ORVA DATABASE V2.0\n;Root;R;;;;\n") << true << 1;
        QTest::newRow("lower case") << QByteArray("orva database v2.0\r\n") << true << 1;
    }

    void probe()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(int, result);
        const QString path = m_dir.filePath(QStringLiteral("probe.ovd"));
        // Every row uses the same path, so the file of the row before must go, or the row without
        // a file would find one.
        QFile::remove(path);
        if (exists)
            write(QStringLiteral("probe.ovd"), content);
        QCOMPARE(Inventory::ProbeDatabaseFile(path), result);
    }

    void incompleteLoadIsNotSavedOverSilently_data()
    {
        QTest::addColumn<QByteArray>("file");
        // N9 is unknown, so the load stops at L2 and N3 is never read. A save over this file would
        // lose both lines.
        QTest::newRow("read error part-way") << db({";Root;R;;;;", "Root;N1;F;;;;", "N9;L2;D;;;;", "Root;N3;G;;;;"});
        QTest::newRow("not this version") << QByteArray("ORVA DATABASE V1.0\r\n10.0.0.5,x,02:5E:71:0B:12:34\r\n");
        QTest::newRow("no root line") << db({"Root;N1;F;;;;", "N1;L2;D;;;;"});
    }

    void incompleteLoadIsNotSavedOverSilently()
    {
        QFETCH(QByteArray, file);
        const QString path = write(QStringLiteral("partial.ovd"), file);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(path);
        QVERIFY(inv.loadIncomplete());
        QVERIFY(inv.hasNode(QStringLiteral("Root")));
        // Gives the save something to write and makes the inventory modified, which the refused
        // save below must not undo.
        inv.AddFolder(QStringLiteral("Root"), QStringLiteral("New"));
        prompt.clear();

        prompt.answers.enqueue(Answer::No);
        QVERIFY(!inv.SaveDatabase(path));
        QCOMPARE(prompt.shown.size(), 1);
        QVERIFY(prompt.shown.first().text.contains(path));
        // The question is shown with No as its default, so a hasty confirmation leaves the file
        // alone.
        QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::YesNoDefaultNo);
        // After No the file must be untouched to the byte; opening it for writing before asking
        // would already have emptied it.
        QCOMPARE(readAll(path), file);
        QVERIFY(inv.DatabaseModified());

        // Another path holds nothing that could be lost.
        const QString other = m_dir.filePath(QStringLiteral("elsewhere.ovd"));
        prompt.clear();
        QVERIFY(inv.SaveDatabase(other));
        QVERIFY(prompt.shown.isEmpty());

        prompt.answers.enqueue(Answer::Yes);
        inv.AddFolder(QStringLiteral("Root"), QStringLiteral("More"));
        // After Yes the save goes ahead. The file now holds what is in memory, so the load no
        // longer counts as incomplete and the next save of this path asks nothing.
        QVERIFY(inv.SaveDatabase(path));
        QVERIFY(readAll(path).startsWith("ORVA DATABASE V2.0\r\n"));
        QVERIFY(!inv.loadIncomplete());
        prompt.clear();
        QVERIFY(inv.SaveDatabase(path)); // once written, no more questions
        QVERIFY(prompt.shown.isEmpty());
    }

    void wrongHeaderKeepsTheTreeInMemory_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("other version") << QByteArray("ORVA DATABASE V1.1\r\n");
        // The header is right, but the first line is no root. The tree in memory must therefore
        // not be emptied as soon as the header has been accepted, but only once the root line is
        // there.
        QTest::newRow("header without root line") << db({"Root;N1;F;;;;"});
    }
    void wrongHeaderKeepsTheTreeInMemory()
    {
        QFETCH(QByteArray, file);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(fixture(QStringLiteral("hand-saved.ovd")));
        inv.LoadDatabase(write(QStringLiteral("v1.ovd"), file));
        QVERIFY(inv.loadIncomplete());
        QCOMPARE(inv.nodeText(QStringLiteral("N1")), QStringLiteral("Site A"));
        // The counter stays with the tree that was kept: its highest key is 7. Set back to 0, it
        // would hand out keys already in use.
        QCOMPARE(inv.NextNodeId(), 8);
    }

    void saveFailureKeepsState()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(fixture(QStringLiteral("hand-saved.ovd")));
        inv.AddFolder(QStringLiteral("Root"), QStringLiteral("X"));
        // The parent folder does not exist, so the file cannot be opened for writing.
        const QString bad = m_dir.filePath(QStringLiteral("no-such-folder/db.ovd"));
        QVERIFY(!inv.SaveDatabase(bad));
        QCOMPARE(prompt.shown.size(), 1);
        // Only the beginning and the end of the message are fixed; what stands between them is
        // left open.
        QVERIFY(prompt.shown.first().text.startsWith(QStringLiteral("ERROR ")));
        QVERIFY(prompt.shown.first().text.endsWith(QStringLiteral(": can't open ") + bad));
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        QCOMPARE(prompt.shown.first().title, vesk::prompt::defaultTitle);
        // The change has not been written, so it still counts as one and the save menu stays
        // enabled for another try.
        QVERIFY(inv.DatabaseModified());
        QVERIFY(inv.saveMenuEnabled());
    }

    void menuState_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("load");
        QTest::addColumn<bool>("save");
        // Load follows the modified state alone, as it serves to go back to the file. Save needs a
        // change and a database that is not read-only.
        QTest::newRow("saved") << false << false << false << false;
        QTest::newRow("changed") << true << false << true << true;
        QTest::newRow("changed, read-only") << true << true << true << false;
        QTest::newRow("saved, read-only") << false << true << false << false;
    }

    void menuState()
    {
        QFETCH(bool, modified);
        QFETCH(bool, readOnly);
        QFETCH(bool, load);
        QFETCH(bool, save);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(fixture(QStringLiteral("hand-saved.ovd")));
        // Read-only is set after the load and does not stop the folder from being added; it
        // affects the save menu and not the editing.
        inv.setDatabaseReadOnly(readOnly);
        if (modified)
            inv.AddFolder(QStringLiteral("Root"), QStringLiteral("X"));
        QCOMPARE(inv.DatabaseModified(), modified);
        QCOMPARE(inv.loadMenuEnabled(), load);
        QCOMPARE(inv.saveMenuEnabled(), save);
        QVERIFY(!inv.sqlMenusEnabled());
    }

    void sqlModeLoad_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("tables read") << true;
        QTest::newRow("server unreachable") << false;
    }

    void sqlModeLoad()
    {
        QFETCH(bool, opens);
        struct Store : AcceptingStore {
            bool opens = true;
            bool LoadDatabase(Inventory &inv) override
            {
                // Returns before touching the inventory, so the root the test then expects has to
                // come from the inventory itself: "Orva Network" with the next number 0.
                if (!opens)
                    return false;
                inv.clearForLoad();
                // The root is the node with an empty parent key, and it has to be added before N4
                // can name it as its parent.
                inv.loaderAddNode({}, Inventory::RootKey, QStringLiteral("Tables"), QStringLiteral("Closed"), true);
                inv.loaderAddNode(Inventory::RootKey, QStringLiteral("N4"), QStringLiteral("F"), QStringLiteral("Closed"),
                                  true);
                inv.loaderSetNextNodeId(5);
                inv.loaderFinish();
                return true;
            }
        } store;
        store.opens = opens;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.setStore(&store);
        // With a store set, the path is not used: no such file exists, and yet nothing is
        // reported.
        inv.LoadDatabase(QStringLiteral("ignored.ovd"));
        const QStringList keys = opens ? QStringList{"Root", "N4"} : QStringList{"Root"};
        QCOMPARE(inv.subtreeKeys(Inventory::RootKey), keys);
        QCOMPARE(inv.nodeText(Inventory::RootKey), opens ? QStringLiteral("Tables") : QStringLiteral("Orva Network"));
        QCOMPARE(inv.NextNodeId(), opens ? 5 : 0);
        QVERIFY(prompt.messages().isEmpty()); // the store reports its own failures
        QVERIFY(inv.sqlMenusEnabled());
        inv.AddFolder(Inventory::RootKey, QStringLiteral("G"));
        // In this mode a change goes to the store and does not wait for a save, so the inventory
        // never becomes modified here and both file menus stay disabled.
        QVERIFY(!inv.DatabaseModified());
        QVERIFY(!inv.loadMenuEnabled());
        QVERIFY(!inv.saveMenuEnabled());
    }

    void splitFields_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("first");
        QTest::newRow("seven") << "a;b;c;d;e;f;g" << true << QStringList{"a", "b", "c", "d", "e", "f", "g"};
        QTest::newRow("short") << "a;b" << true << QStringList{"a", "b", "", "", "", "", ""};
        // Ten separators are the most allowed. The "k" is in the eleventh field, outside the seven
        // that are compared.
        QTest::newRow("ten separators") << "a;;;;;;;;;;k" << true << QStringList{"a", "", "", "", "", "", ""};
        QTest::newRow("eleven separators") << "a;;;;;;;;;;;l" << false << QStringList();
    }

    void splitFields()
    {
        QFETCH(QString, line);
        QFETCH(bool, ok);
        QFETCH(QStringList, first);
        QStringList fields;
        QCOMPARE(mDataBase::SplitFields(line, fields), ok);
        if (ok) {
            // A short line is filled up with empty fields, so "a;b" also gives eleven, and a
            // caller may read any of them without checking the count first. After false nothing is
            // said about the list.
            QCOMPARE(fields.size(), 11);
            QCOMPARE(fields.mid(0, 7), first);
        }
    }
};

QTEST_GUILESS_MAIN(TestInventoryFile)
#include "tst_inventory_file.moc"
