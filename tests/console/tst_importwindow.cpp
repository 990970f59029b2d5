// The import window with a file of thousands of records: its events are
// served throughout the fill, Accept, Select All and Unselect All and a
// header's sort (a timer beside it keeps firing), Accept and the ticks wait
// for the whole list, a tick during Accept changes nothing, an inventory
// that fills is asked only for the devices it can take, and nothing the
// window's children say as they go reaches the window once it is going.
#include "CheckListButtons.h"
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "TestFiles.h"
#include "frmImportAutoConf.h"
#include "frmMain.h"
#include "HeldBeside.h"
#include "mTranslate.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QPointer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

namespace {
const QByteArray kHeader = "Vesk Transaction Header V1.0\r\n";
constexpr int kRecords = 5000;

// Records of distinct MACs, their names out of order, a third of them
// alike but for their case.
QByteArray records(int count = kRecords)
{
    QByteArray text = kHeader;
    for (int n = 0; n < count; ++n) {
        const QString mac = QStringLiteral("02:5E:71:0C:%1:%2")
                                .arg(n >> 8, 2, 16, QLatin1Char('0'))
                                .arg(n & 0xff, 2, 16, QLatin1Char('0'))
                                .toUpper();
        const QString name = QStringLiteral("%1-%2")
                                 .arg(n % 3 == 0 ? QStringLiteral("TERM") : QStringLiteral("term"))
                                 .arg((n * 7919) % count, 5, 10, QLatin1Char('0'));
        text += QStringLiteral("%1,10.1.%2.%3,0,%4,0/QJ4,hall %5\r\n")
                    .arg(mac)
                    .arg(n >> 8)
                    .arg(n & 0xff)
                    .arg(name)
                    .arg(n)
                    .toLatin1();
    }
    return text;
}

// Where a click ticks or clears a row's box.
QPoint checkBoxOf(QTreeWidget *list, QTreeWidgetItem *item)
{
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    opt.rect = list->visualItemRect(item);
    opt.rect.setWidth(list->columnWidth(0));
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = item->text(0);
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list).center();
}

// The window's row of check-list buttons.
vesk::ui::CheckListButtons *ticksOf(frmImportAutoConf *w)
{
    for (QObject *o : w->children())
        if (auto *t = dynamic_cast<vesk::ui::CheckListButtons *>(o))
            return t;
    return nullptr;
}

// The rows' texts of a column, top to bottom.
QStringList column(const QTreeWidget *list, int c)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

int tickedRows(const QTreeWidget *list)
{
    int n = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        n += list->topLevelItem(i)->checkState(0) == Qt::Checked;
    return n;
}

// A timer beside the window: the longest time between two of its firings.
class BesideTimer : public QObject {
public:
    BesideTimer()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            longest = std::max(longest, m_since.restart());
            ++fired;
        });
    }
    void start()
    {
        longest = 0;
        fired = 0;
        m_since.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 longest = 0;
    int fired = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_since;
};
}

class tst_ImportWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        Settings.DBUseAlwaysIP = 0;
    }
    void cleanup()
    {
        vesk::setPump({});
        frmImportAutoConf::WorkRoundMs = 20;
        frmImportAutoConf::SnmpPort = 161;
        frmImportAutoConf::SnmpRoundMs = 100;
        vesk::ui::CheckListButtons::RoundMs = 20;
    }

    // The fill and Accept of thousands of records serve the window's events
    // in rounds; meanwhile Accept is refused until the list is whole, the
    // ticks are refused, and a tick during Accept changes nothing: every
    // record is imported and the file goes. (A close, Escape or Cancel
    // during Accept stops it: the transaction test has those.)
    void roundsThroughFillAndAccept_data()
    {
        // Rounds as the window makes them, or after every millisecond of
        // work (so that the list is seen partly filled, and Accept half done).
        QTest::addColumn<int>("roundMs");
        QTest::addColumn<QString>("during");
        QTest::newRow("rounds of the window, a click on a tick") << 20 << "click";
        QTest::newRow("a click on a tick") << 1 << "click";
        QTest::newRow("Space on a row") << 1 << "space";
    }
    void roundsThroughFillAndAccept()
    {
        QFETCH(int, roundMs);
        QFETCH(QString, during);
        frmImportAutoConf::WorkRoundMs = roundMs;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("many.txt");
        const QByteArray text = records();
        QVERIFY(vesk::test::writeFile(path, text));

        frmImportAutoConf w(inv);
        w.resize(640, 360);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        BesideTimer beside;
        bool accepting = false, tried = false;
        int fillRounds = 0, partialRounds = 0, acceptRounds = 0;
        QStringList wrong;
        QTreeWidgetItem *touched = nullptr;
        // The console's pump, and a look at the window in each round.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            QTreeWidget *list = w.lstDiscover;
            if (!accepting) {
                ++fillRounds;
                if (list->topLevelItemCount() == 0 || list->topLevelItemCount() == kRecords)
                    return;
                ++partialRounds;
                if (w.cmdAccept->isEnabled())
                    wrong << QStringLiteral("Accept enabled with %1 rows").arg(list->topLevelItemCount());
                QTreeWidgetItem *first = list->topLevelItem(0);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, checkBoxOf(list, first));
                if (first->checkState(0) != Qt::Checked)
                    wrong << QStringLiteral("a tick cleared while the list fills");
                return;
            }
            ++acceptRounds;
            if (tried || inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0C:00:20")).isEmpty())
                return;
            tried = true;
            touched = list->topLevelItem(list->topLevelItemCount() - 1);
            if (during == "click") {
                list->scrollToItem(touched);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, checkBoxOf(list, touched));
            } else {
                list->setFocus();
                list->setCurrentItem(touched);
                QTest::keyClick(list, Qt::Key_Space);
            }
        });

        beside.start();
        w.InitBox(path, true);
        beside.stop();
        const qint64 fillGap = beside.longest;
        QVERIFY(w.filled());
        QCOMPARE(w.lstDiscover->topLevelItemCount(), kRecords);
        QVERIFY(w.cmdAccept->isEnabled());
        if (roundMs == 1)
            QVERIFY(partialRounds > 0);
        QCOMPARE(w.lblProgress->text(), QStringLiteral("Rows read: %1 of %1").arg(kRecords));

        // Listed in the order the list's own sort gives the same rows.
        QTreeWidget plain;
        plain.setColumnCount(1);
        for (int i = 0; i < kRecords; ++i)
            plain.addTopLevelItem(new QTreeWidgetItem(QStringList{w.lstDiscover->topLevelItem(kRecords - 1 - i)->text(0)}));
        plain.sortItems(0, Qt::AscendingOrder);
        for (int i = 0; i < kRecords; ++i)
            if (plain.topLevelItem(i)->text(0) != w.lstDiscover->topLevelItem(i)->text(0))
                QFAIL(qPrintable(QStringLiteral("row %1: %2, sorted %3")
                                     .arg(i)
                                     .arg(w.lstDiscover->topLevelItem(i)->text(0), plain.topLevelItem(i)->text(0))));

        w.chkSNMP->setChecked(false);
        accepting = true;
        beside.start();
        w.cmdAccept->click();
        beside.stop();
        const qint64 acceptGap = beside.longest;

        wrong.removeDuplicates();
        QCOMPARE(wrong, QStringList());
        if (roundMs == 1)
            QVERIFY(tried);
        if (touched)
            QCOMPARE(touched->checkState(0), Qt::Checked);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY2(prompt.messages().first().contains(QStringLiteral("Added Orva device(s): %1").arg(kRecords)),
                 qPrintable(prompt.messages().first()));
        QCOMPARE(w.lblProgress->text(), QStringLiteral("Rows imported: %1 of %1").arg(kRecords));
        QVERIFY(!QFile::exists(path));
        // How long the window went without events is the benchmark's to judge.
        qInfo("%d records: fill %lld ms and Accept %lld ms at most without events; %d and %d rounds", kRecords,
              fillGap, acceptGap, fillRounds, acceptRounds);
    }

    // Unselect All, then Select All, of 20,000 rows: the window's events are
    // served while the ticks change (a round sees the list partly changed,
    // with Accept refused), and right after each Accept follows the ticks;
    // a single tick then turns it on and off again.
    void unselectAndSelectAllServeEvents()
    {
        constexpr int rows = 20000;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("ticks.txt");
        QVERIFY(vesk::test::writeFile(path, records(rows)));
        frmImportAutoConf w(inv);
        w.resize(640, 360);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.InitBox(path, true);
        QVERIFY(w.filled());
        QCOMPARE(w.lstDiscover->topLevelItemCount(), rows);
        QVERIFY(w.cmdAccept->isEnabled());
        // Rounds after every millisecond of ticking, so that one falls in
        // the middle of the list however fast the machine.
        vesk::ui::CheckListButtons::RoundMs = 1;
        int partly = 0;
        QStringList wrong;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            const int ticked = tickedRows(w.lstDiscover);
            if (ticked == 0 || ticked == rows)
                return;
            ++partly;
            if (w.cmdAccept->isEnabled())
                wrong << QStringLiteral("Accept enabled with %1 rows ticked").arg(ticked);
        });
        BesideTimer beside;
        beside.start();
        w.cmdUnselectAll->click();
        beside.stop();
        const qint64 unselectGap = beside.longest;
        const int partlyUnselect = std::exchange(partly, 0);
        QVERIFY(!w.cmdAccept->isEnabled());
        QCOMPARE(tickedRows(w.lstDiscover), 0);
        beside.start();
        w.cmdSelectAll->click();
        beside.stop();
        const qint64 selectGap = beside.longest;
        QVERIFY(w.cmdAccept->isEnabled());
        QCOMPARE(tickedRows(w.lstDiscover), rows);
        wrong.removeDuplicates();
        QCOMPARE(wrong, QStringList());
        QVERIFY2(partlyUnselect > 0, "no event served while Unselect All went through the list");
        QVERIFY2(partly > 0, "no event served while Select All went through the list");
        vesk::setPump({});
        w.cmdUnselectAll->click();
        QVERIFY(!w.cmdAccept->isEnabled());
        QTreeWidgetItem *last = w.lstDiscover->topLevelItem(rows - 1);
        last->setCheckState(0, Qt::Checked);
        QVERIFY(w.cmdAccept->isEnabled());
        last->setCheckState(0, Qt::Unchecked);
        QVERIFY(!w.cmdAccept->isEnabled());
        qInfo("%d rows: Unselect All %lld ms and Select All %lld ms at most without events", rows, unselectGap,
              selectGap);
    }

    // Over the main window, the devices added in Accept's rounds refill the
    // main window's list once, when Accept has returned, not in every round
    // (each refill lists every device of the folder: an import of thousands
    // would cost the square of its devices); its tree takes every device
    // at once but lays itself out and paints once Accept has ended (each
    // layout goes through every row it shows).
    void mainWindowFollowsOnceAcceptEnds()
    {
        vesk::test::resetConsoleInventory();
        Inventory &inv = Inventory::instance();
        frmMain main(inv);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
        ScriptedPrompt prompt;
        const QString path = m_dir.filePath("main.txt");
        constexpr int devices = 400;
        QVERIFY(vesk::test::writeFile(path, records(devices)));
        // A round after every row, however fast the machine.
        frmImportAutoConf::WorkRoundMs = 0;
        frmImportAutoConf w(inv, &main);
        w.setWindowModality(Qt::ApplicationModal);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        int rounds = 0;
        vesk::setPump([&] {
            ++rounds;
            QCoreApplication::processEvents();
        });
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        QSignalSpy refills(main.lsvNode()->model(), &QAbstractItemModel::modelReset);
        QTreeWidget *tree = main.tvNet();
        QCoreApplication::processEvents();
        const int treeRange = tree->verticalScrollBar()->maximum();
        struct Paints : QObject {
            int count = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                count += e->type() == QEvent::Paint;
                return false;
            }
        } treePaints;
        tree->viewport()->installEventFilter(&treePaints);
        QStringList wrong;
        rounds = 0;
        vesk::setPump([&] {
            ++rounds;
            QCoreApplication::processEvents();
            if (tree->verticalScrollBar()->maximum() != treeRange)
                wrong << QStringLiteral("the tree laid out during Accept");
            if (treePaints.count > 0)
                wrong << QStringLiteral("the tree painted during Accept");
        });
        w.Accept();
        const int during = int(refills.count());
        QVERIFY(rounds >= devices);
        // The first device's refill, at most (its clear and its fill).
        QVERIFY2(during <= 2, qPrintable(QStringLiteral("%1 refills in %2 rounds").arg(during).arg(rounds)));
        wrong.removeDuplicates();
        QCOMPARE(wrong, QStringList());
        QTreeWidgetItem *root = main.treeItem(Inventory::RootKey);
        QStringList shown;
        for (int i = 0; i < root->childCount(); ++i)
            shown << root->child(i)->data(0, Qt::UserRole).toString();
        QCOMPARE(shown, inv.childKeys(Inventory::RootKey));
        QCOMPARE(shown.size(), devices);
        w.close();
        QTRY_VERIFY_WITH_TIMEOUT(refills.count() > during, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(tree->verticalScrollBar()->maximum() > treeRange, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(treePaints.count > 0, 30000);
        tree->viewport()->removeEventFilter(&treePaints);
        QCOMPARE(inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0C:01:8F")).isEmpty(), false); // the last
    }

    // An import into an inventory that fills up: one box says so, every
    // device the table could hold is added, the known ones are still
    // updated, and the file stays for the devices left out.
    void fullInventoryAsksOnce()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        // A known device (the file's last record updates it), then the
        // table filled but for three slots.
        const QString known = inv.AddDevice(Inventory::RootKey, QStringLiteral("old"), QStringLiteral("10.9.9.9"),
                                            QStringLiteral("02:5E:71:0C:00:C7"), QStringLiteral("0/QJ1"),
                                            QStringLiteral("kept"));
        QVERIFY(!known.isEmpty());
        inv.loaderSetNextNodeId(Inventory::DeviceTableSize - 3);
        const QString path = m_dir.filePath("full.txt");
        const QByteArray text = records(200);
        QVERIFY(vesk::test::writeFile(path, text));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        QVERIFY(w.filled());
        w.chkSNMP->setChecked(false);
        w.Accept();
        QCOMPARE(prompt.messages().size(), 2);
        QCOMPARE(prompt.messages().first(), mTranslate::GetMessage(QStringLiteral("INVENTORY_FULL")));
        QVERIFY2(prompt.messages().last().contains(QStringLiteral("Added Orva device(s): 3")),
                 qPrintable(prompt.messages().last()));
        QVERIFY2(prompt.messages().last().contains(QStringLiteral("Modified Orva device(s): 1")),
                 qPrintable(prompt.messages().last()));
        QCOMPARE(inv.NextNodeId(), Inventory::DeviceTableSize);
        QCOMPARE(vesk::test::readFile(path), text);
    }

    // An inventory with room for two more devices (the room is what the node
    // counter leaves below the device table's size: a folder takes a number
    // too) and a hundred new devices whose agents stay silent, with a known
    // device listed last: only the two that fit and the known one are asked,
    // one box says the inventory is full, and the file stays whole.
    void fullInventoryAsksOnlyWhatFits()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        QByteArray text = records(100);
        const QString knownMac = QStringLiteral("02:5E:71:0D:00:01");
        text += knownMac.toLatin1() + ",127.0.0.1,0,zz-known,0/QJ5,hall\r\n";
        const QString known = inv.AddDevice(Inventory::RootKey, QStringLiteral("old"), QStringLiteral("10.9.9.9"),
                                            knownMac, QStringLiteral("0/QJ1"), QStringLiteral("kept"));
        QVERIFY(!known.isEmpty());
        inv.loaderSetNextNodeId(Inventory::DeviceTableSize - 2);
        const QString path = m_dir.filePath("fits.txt");
        QVERIFY(vesk::test::writeFile(path, text));
        QUdpSocket silent; // bound, never answers
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        frmImportAutoConf::SnmpPort = silent.localPort();
        frmImportAutoConf::SnmpRoundMs = 10;
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        QVERIFY(w.filled());
        QCOMPARE(w.lstDiscover->topLevelItemCount(), 101);
        QVERIFY(w.chkSNMP->isChecked());
        // The rows' addresses (10.1.x.y) go nowhere: every row is asked at
        // the silent agent's address.
        for (int i = 0; i < w.lstDiscover->topLevelItemCount(); ++i)
            w.lstDiscover->topLevelItem(i)->setText(1, QStringLiteral("127.000.000.001"));
        w.Accept();
        int asked = 0;
        while (silent.hasPendingDatagrams() || silent.waitForReadyRead(0)) {
            silent.receiveDatagram();
            ++asked;
        }
        QCOMPARE(asked, 3);
        QCOMPARE(prompt.messages().size(), 2);
        QCOMPARE(prompt.messages().first(), mTranslate::GetMessage(QStringLiteral("INVENTORY_FULL")));
        QVERIFY2(prompt.messages().last().contains(QStringLiteral("Added Orva device(s): 2")),
                 qPrintable(prompt.messages().last()));
        QVERIFY2(prompt.messages().last().contains(QStringLiteral("Modified Orva device(s): 1")),
                 qPrintable(prompt.messages().last()));
        QCOMPARE(inv.nodeText(known), QStringLiteral("zz-known"));
        QCOMPARE(inv.NextNodeId(), Inventory::DeviceTableSize);
        QCOMPARE(vesk::test::readFile(path), text);
    }

    // A close while the list fills ends the fill: the window closes, no
    // row is left to accept, and the file stays whole.
    void closeDuringFill()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("closed.txt");
        const QByteArray text = records();
        QVERIFY(vesk::test::writeFile(path, text));
        frmImportAutoConf::WorkRoundMs = 1;
        frmImportAutoConf w(inv);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        bool closed = false;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (!closed && w.lstDiscover->topLevelItemCount() > 0) {
                closed = true;
                QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
            }
        });
        w.InitBox(path, true);
        QVERIFY(closed);
        QVERIFY(!w.filled());
        QVERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(!w.cmdAccept->isEnabled());
        QCOMPARE(w.lstDiscover->topLevelItemCount(), 0);
        QCOMPARE(vesk::test::readFile(path), text);
        QVERIFY(prompt.messages().isEmpty());
    }

    // A click on a column's header sorts a long list in rounds that serve
    // the window's events (Accept, the ticks and their buttons refused
    // meanwhile) into the order of the list's own stable sort, either way;
    // each row keeps its tick, the current row stays current, and Unselect
    // All and Select All then reach every row.
    void headerSortServesEvents()
    {
        constexpr int rows = 20000;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("sort.txt");
        QVERIFY(vesk::test::writeFile(path, records(rows)));
        frmImportAutoConf w(inv);
        w.resize(640, 360);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.InitBox(path, true);
        QVERIFY(w.filled());
        QTreeWidget *list = w.lstDiscover;
        for (int i = 0; i < rows; i += 3)
            list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        const int ticked = tickedRows(list);
        QTreeWidgetItem *current = list->topLevelItem(rows / 2);
        list->setCurrentItem(current);
        QSet<QTreeWidgetItem *> unticked;
        for (int i = 0; i < rows; ++i)
            if (list->topLevelItem(i)->checkState(0) != Qt::Checked)
                unticked.insert(list->topLevelItem(i));
        QHeaderView *header = list->header();
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // The order Qt's own sort gives the same rows.
            QTreeWidget plain;
            plain.setColumnCount(3);
            for (int i = 0; i < rows; ++i)
                plain.addTopLevelItem(new QTreeWidgetItem(QStringList{QString(), QString(), list->topLevelItem(i)->text(2)}));
            plain.sortItems(2, order);

            frmImportAutoConf::WorkRoundMs = 0; // a round wherever the sort may serve one
            int partly = 0;
            QStringList wrong;
            vesk::setPump([&] {
                QCoreApplication::processEvents();
                ++partly;
                if (w.cmdAccept->isEnabled() || w.cmdSelectAll->isEnabled() || w.cmdUnselectAll->isEnabled())
                    wrong << QStringLiteral("a button live while the list sorts");
                if (QTreeWidgetItem *first = list->topLevelItem(0)) {
                    const Qt::CheckState was = first->checkState(0);
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, checkBoxOf(list, first));
                    if (first->checkState(0) != was)
                        wrong << QStringLiteral("a tick changed while the list sorts");
                }
            });
            BesideTimer beside;
            beside.start();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(2) + header->sectionSize(2) / 2, header->height() / 2));
            beside.stop();
            vesk::setPump({});
            frmImportAutoConf::WorkRoundMs = 20;
            QCOMPARE(header->sortIndicatorSection(), 2);
            QCOMPARE(header->sortIndicatorOrder(), order);
            wrong.removeDuplicates();
            QCOMPARE(wrong, QStringList());
            QVERIFY2(partly > 0, "no event served while the list sorted");
            QCOMPARE(column(list, 2), column(&plain, 2));
            QCOMPARE(tickedRows(list), ticked);
            QCOMPARE(ticksOf(&w)->ticked(), qsizetype(ticked));
            for (int i = 0; i < rows; ++i)
                QCOMPARE(list->topLevelItem(i)->checkState(0) != Qt::Checked,
                         unticked.contains(list->topLevelItem(i)));
            QCOMPARE(list->currentItem(), current);
            QVERIFY(w.cmdAccept->isEnabled());
            QVERIFY(w.cmdSelectAll->isEnabled());
            qInfo("%d rows sorted %s: %lld ms at most without events", rows,
                  order == Qt::AscendingOrder ? "up" : "down", beside.longest);
        }
        w.cmdUnselectAll->click();
        QCOMPARE(tickedRows(list), 0);
        QVERIFY(!w.cmdAccept->isEnabled());
        w.cmdSelectAll->click();
        QCOMPARE(tickedRows(list), rows);
        QVERIFY(w.cmdAccept->isEnabled());
    }

    // A close while the list sorts: the window closes once the sort has
    // ended, every row still listed: in the order it had when the close
    // came while the order was worked out, in the new one when it came
    // while the rows went back.
    void closeDuringSort_data()
    {
        QTest::addColumn<bool>("goingBack");
        QTest::newRow("while the order is worked out") << false;
        QTest::newRow("while the rows go back") << true;
    }
    void closeDuringSort()
    {
        QFETCH(bool, goingBack);
        constexpr int rows = 5000;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("sortclose.txt");
        QVERIFY(vesk::test::writeFile(path, records(rows)));
        frmImportAutoConf w(inv);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.InitBox(path, true);
        const QStringList before = column(w.lstDiscover, 2);
        QStringList sorted = before;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        frmImportAutoConf::WorkRoundMs = 0; // a round wherever the sort may serve one
        bool closed = false;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (!closed && (!goingBack || w.lstDiscover->topLevelItemCount() < rows)) {
                closed = true;
                w.close();
            }
        });
        w.lstDiscover->header()->setSortIndicator(2, Qt::DescendingOrder);
        vesk::setPump({});
        QVERIFY(closed);
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QCOMPARE(column(w.lstDiscover, 2), goingBack ? sorted : before);
        QCOMPARE(w.lstDiscover->header()->sortIndicatorOrder(), goingBack ? Qt::DescendingOrder : Qt::AscendingOrder);
        QCOMPARE(vesk::test::readFile(path), records(rows));
    }

    // The window goes after the fill, while Select All goes through the
    // list (its close held until the ticking ends), or after Accept: once
    // its destructor has begun, no tick of its list reaches it, as its rows
    // go with the list.
    void windowsEndReachesItNot_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("after the fill") << "filled";
        QTest::newRow("during Select All") << "select";
        QTest::newRow("after Accept") << "accepted";
    }
    void windowsEndReachesItNot()
    {
        QFETCH(QString, when);
        struct Ending : frmImportAutoConf {
            using frmImportAutoConf::frmImportAutoConf;
            bool *ending = nullptr;
            ~Ending() override { *ending = true; }
        };
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("ending-" + when + ".txt");
        QVERIFY(vesk::test::writeFile(path, records(3000)));
        bool ending = false;
        int told = 0, toldEnding = 0;
        QPointer<Ending> w = new Ending(inv);
        w->ending = &ending;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        w->InitBox(path, true);
        QVERIFY(w->filled());
        vesk::ui::CheckListButtons *ticks = ticksOf(w);
        QVERIFY(ticks);
        ticks->onTicks = [&, tell = ticks->onTicks] {
            ++told;
            if (ending)
                ++toldEnding; // the window's own handler is not called on a half-gone window
            else
                tell();
        };
        // Heard while the window lives.
        w->lstDiscover->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        w->lstDiscover->topLevelItem(0)->setCheckState(0, Qt::Checked);
        QCOMPARE(told, 2);
        if (when == "select") {
            w->cmdUnselectAll->click();
            vesk::ui::CheckListButtons::RoundMs = 0; // a round every 64 rows
            bool closed = false;
            vesk::setPump([&] {
                QCoreApplication::processEvents();
                if (!closed && tickedRows(w->lstDiscover) > 0) {
                    closed = true;
                    w->close();
                }
            });
            w->cmdSelectAll->click();
            vesk::setPump({});
            QVERIFY(closed);
            QTRY_VERIFY(!w->isVisible());
        } else if (when == "accepted") {
            w->chkSNMP->setChecked(false);
            w->cmdAccept->click();
            QCOMPARE(w->result(), int(QDialog::Accepted));
        } else {
            w->close();
        }
        delete w;
        QVERIFY(ending);
        QCOMPARE(toldEnding, 0);
    }

    // With every thread beside the window held by work that does not end,
    // the removal after Accept is refused at once: the devices are in, the
    // box says why the records stay, and the file is as it was.
    void removalRefusedWhileWorkHangs()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("removalrefused.txt");
        const QByteArray text = records(3);
        QVERIFY(vesk::test::writeFile(path, text));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        QVERIFY(w.filled());
        w.chkSNMP->setChecked(false);
        {
            const vesk::test::HeldBeside held;
            w.Accept();
        }
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0C:00:02")).isEmpty());
        QCOMPARE(prompt.messages().size(), 2);
        QVERIFY2(prompt.messages().at(1).contains(QStringLiteral("could not be removed")), qPrintable(prompt.messages().at(1)));
        QVERIFY2(prompt.messages().at(1).contains(QStringLiteral("Not started")), qPrintable(prompt.messages().at(1)));
        QCOMPARE(vesk::test::readFile(path), text);
    }

    // With every thread beside the window held by reads that do not end,
    // the fill is refused at once: the user reads why, no row, the file
    // stays.
    void refusedWhileReadsHang()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("refused.txt");
        const QByteArray text = records(3);
        QVERIFY(vesk::test::writeFile(path, text));
        frmImportAutoConf w(inv);
        QString refusal;
        {
            const vesk::test::HeldBeside held;
            w.InitBox(path, true);
            {
                // What the program says of the next work refused.
                QObject other;
                vesk::WaitScope scope(&other);
                QCOMPARE(vesk::runBeside([] {}, 0), vesk::WaitResult::Refused);
                refusal = vesk::refusedText();
            }
        }
        QVERIFY(!w.filled());
        QCOMPARE(w.lstDiscover->topLevelItemCount(), 0);
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY2(prompt.messages().first().contains(refusal), qPrintable(prompt.messages().first()));
        QCOMPARE(vesk::test::readFile(path), text);
    }
};

QTEST_MAIN(tst_ImportWindow)
#include "tst_importwindow.moc"
