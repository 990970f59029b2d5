// The discovery result list: the comparison with the inventory, the marks,
// the DNS question, the accept step and its counts.
#include "AcceptingStore.h"
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmListDiscover.h"
#include "frmMain.h"
#include "CheckListButtons.h"
#include "Pump.h"
#include "mOrvaDevice.h"
#include "mRegistry.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using discovery::FoundEntry;
using vesk::prompt::Answer;

namespace {
// Joins columns 1 to 5 and leaves out the status in column 0, which the tests check by itself. An
// empty comment shows as a trailing bar.
QString row(QTreeWidgetItem *i)
{
    QStringList cols;
    for (int c = 1; c < 6; ++c)
        cols << i->text(c);
    return cols.join('|');
}

// Finds a row by its MAC, since sorting changes the positions. Gives null when no row has that
// text; the comparison is exact, so the MAC must be given in upper case as the list shows it.
QTreeWidgetItem *rowOf(QTreeWidget *list, const QString &mac)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(frmListDiscover::ColMac) == mac)
            return list->topLevelItem(i);
    return nullptr;
}

// A name server that holds every look-up until it is opened; it counts the
// look-ups waiting in it.
struct SilentServer {
    // Guards open. The counters are atomic instead, so that the test can read them while look-ups
    // sleep.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0}, mostAtOnce{0}, asked{0};

    bool lookUp(const QString &name)
    {
        ++asked;
        const int now = ++waiting;
        // Raises the maximum without a lock. When another thread changed it first, the failed
        // exchange loads the new value into seen, and the loop goes on just as long as now is
        // still larger.
        for (int seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);)
            ;
        std::unique_lock g(m);
        // The condition sends a thread that woke without cause back to sleep, and lets a look-up
        // that arrives after release() pass without waiting.
        cv.wait(g, [this] { return open; });
        --waiting;
        // The name decides the result: "good0.lab" resolves, while "bad5.lab" and "slow0.lab"
        // fail.
        return name.startsWith(QLatin1String("good"));
    }
    void release()
    {
        {
            // The flag is set under the mutex. Otherwise a look-up that has just seen it false but
            // does not sleep yet could miss the notification and hang for good.
            std::lock_guard g(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Builds scan results whose host number appears in hexadecimal in the MAC and in decimal in the
// address. With prefix "slow" and first host 10, the first entry has a MAC ending in 01:0a, the
// name slow0.lab and the address 127.000.001.010. The host has to stay below 256 to fit the two
// hexadecimal digits.
QList<FoundEntry> namedDevices(int count, const QString &prefix, int firstHost)
{
    QList<FoundEntry> out;
    for (int i = 0; i < count; ++i) {
        const int host = firstHost + i;
        out.append({QStringLiteral("ORVA:02:5E:71:0B:01:%1 FQDN:%2%3.lab").arg(host, 2, 16, QLatin1Char('0')).arg(prefix).arg(i),
                    QStringLiteral("127.000.001.%1").arg(host, 3, 10, QLatin1Char('0'))});
    }
    return out;
}

// Reports failure for each device to be added and keeps the behaviour of AcceptingStore for the
// rest.
struct RefusingStore : AcceptingStore {
    bool SQLAddDevice(const QString &, const QString &, const QString &, const QString &, const QString &,
                      const QString &, const QString &) override { return false; }
};
}

// Hands scan results to FillResultList and checks the rows, the question about names that do not
// resolve, and the inventory after Accept. Names given as FQDN are looked up on other threads
// through the replaceable Resolver, so tests using them wait until Checking() is false before they
// rely on the address column. Results without an FQDN need no look-up and are ready at once. The
// window, Settings, the Resolver and the inventory are shared by the tests, which is why init()
// sets them and cleanup() closes the window.
class TestFrmListDiscover : public QObject {
    Q_OBJECT
    QString m_same, m_changed;

    void fillInventory()
    {
        vesk::test::resetConsoleInventory();
        Inventory &inv = Inventory::instance();
        // This device agrees with what comparisonAndAccept() reports for it. The next one differs
        // in name, address and version, and its comment "kept" shows whether an empty comment
        // overwrites a stored one. Both members hold inventory keys.
        m_same = inv.AddDevice(Inventory::RootKey, "same.lab", "same.lab", "02:5E:71:0B:00:01", "QJ1", "desk");
        m_changed = inv.AddDevice(Inventory::RootKey, "old", "127.000.000.009", "02:5E:71:0B:00:02", "QJ0", "kept");
        QVERIFY(!m_same.isEmpty() && !m_changed.isEmpty());
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
    }

    void init()
    {
        // dnsQuestion() leaves this at 1 after a Yes and keepName() sets the option below, so both
        // go back to 0 before each test.
        Settings.DBUseAlwaysIP = 0;
        Settings.DBKeepName = 0;
        TargetFolderNode = Inventory::RootKey;
        // No real name server is asked: "gone.lab" fails and any other name resolves. Tests that
        // need look-ups to hang put in their own.
        frmListDiscover::Resolver = [](const QString &n) { return n != QLatin1String("gone.lab"); };
        fillInventory();
    }

    void cleanup()
    {
        // The pump of headerSortServesEvents() refers to local variables of that test. If a check
        // fails there, the test returns before it removes the pump, so it is removed here as well.
        vesk::setPump({});
        vesk::ui::CheckListButtons::RoundMs = 20;
        if (auto *w = frmListDiscover::instance())
            w->close();
        // A deferred delete normally waits for the event loop. Sending it now destroys the closed
        // window before the next test opens its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Drops the pointer to the store that refusedAddIsAFailure() keeps on its stack, so that
        // the next test's inventory does not use it.
        Inventory::instance().setStore(nullptr);
    }

    // Added, modified, already there; the status is data on the row.
    void comparisonAndAccept()
    {
        ScriptedPrompt prompt;
        const QList<FoundEntry> found{
            {"ORVA:02:5E:71:0B:00:01 FW:QJ1 FQDN:same.lab", "127.000.000.001"},
            {"ORVA:02:5E:71:0B:00:02 FW:QJ2 NAME:new-name", "127.000.000.002"},
            {"ORVA:02:5E:71:0B:00:03 FW:QJ3 COMMENT:lab", "127.000.000.003"},
            {"ORVA:02:5E:71:0B:00:03 FW:QJ3", "127.000.000.013"}, // the same device again
            {"Linux host", "127.000.000.004"},
        };
        frmListDiscover *w = frmListDiscover::FillResultList(found, nullptr);
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(!w->Checking(), 30000);
        QTreeWidget *list = w->lstDiscover;
        // Five results make three rows: the Linux host is no Orva device, and the second result
        // for the MAC ending in 03 is dropped in favour of the first, whose address and comment
        // the row shows.
        QCOMPARE(list->topLevelItemCount(), 3);
        QTreeWidgetItem *same = rowOf(list, "02:5E:71:0B:00:01");
        QTreeWidgetItem *changed = rowOf(list, "02:5E:71:0B:00:02");
        QTreeWidgetItem *added = rowOf(list, "02:5E:71:0B:00:03");
        QCOMPARE(w->rowStatus(same), frmListDiscover::AlreadyThere);
        QCOMPARE(same->text(0), QStringLiteral("Already there"));
        QCOMPARE(same->checkState(0), Qt::Unchecked);
        // The address column holds same.lab, because the FQDN resolved. The modified device below
        // has no FQDN and shows its address.
        QCOMPARE(row(same), QStringLiteral("same.lab|same.lab|02:5E:71:0B:00:01|QJ1|"));
        QCOMPARE(w->rowStatus(changed), frmListDiscover::ToModify);
        QCOMPARE(row(changed), QStringLiteral("new-name|127.000.000.002|02:5E:71:0B:00:02|QJ2|"));
        QCOMPARE(changed->checkState(0), Qt::Checked);
        QCOMPARE(w->rowStatus(added), frmListDiscover::ToAdd);
        // With neither NAME nor FQDN, the name is made from the last three bytes of the MAC.
        QCOMPARE(row(added), QStringLiteral("Orva-0B:00:03|127.000.000.003|02:5E:71:0B:00:03|QJ3|lab"));
        QVERIFY(w->cmdAccept->isEnabled());
        w->cmdUnselectAll->click();
        QVERIFY(!w->cmdAccept->isEnabled());
        changed->setCheckState(0, Qt::Checked);
        QVERIFY(w->cmdAccept->isEnabled());
        added->setCheckState(0, Qt::Checked);
        same->setCheckState(0, Qt::Checked); // nothing to do for it
        w->cmdAccept->click();
        // The first count is the number of rows, 3. The device already there is ticked as well but
        // counts neither as added nor as modified.
        QCOMPARE(prompt.messages().last(),
                 QStringLiteral("Discovered Orva device(s): 3\r\n\r\n   - Added Orva device(s): 1\r\n"
                                "   - Modified Orva device(s): 1"));
        QVERIFY(!frmListDiscover::instance());
        Inventory &inv = Inventory::instance();
        QCOMPARE(inv.nodeText(m_changed), QStringLiteral("new-name"));
        const DeviceRecord &rec = inv.slot(mOrvaDevice::KeyNumber(m_changed));
        QCOMPARE(rec.IPAddress, QStringLiteral("127.000.000.002"));
        QCOMPARE(rec.Version, QStringLiteral("QJ2"));
        QCOMPARE(rec.Comment, QStringLiteral("kept")); // an empty comment keeps the stored one
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0B:00:03").isEmpty());
    }

    // Devices stored with lower-case MACs are found as they are, not offered
    // again; a modification keeps the stored MAC text.
    void storedLowerCaseMac()
    {
        ScriptedPrompt prompt;
        vesk::test::resetConsoleInventory();
        Inventory &inv = Inventory::instance();
        const QString same = inv.AddDevice(Inventory::RootKey, "a", "127.000.000.001", "02:5e:71:0b:00:01", "QJ1", "c");
        const QString changed = inv.AddDevice(Inventory::RootKey, "b", "127.000.000.002", "02:5e:71:0b:00:02", "QJ0", "c");
        const int nodes = inv.nodeCount();
        // The names and addresses equal the stored ones. The first device thus differs in nothing
        // but the case of its MAC, the second in its version as well.
        frmListDiscover *w = frmListDiscover::FillResultList(
            {{"ORVA:02:5E:71:0B:00:01 FW:QJ1 NAME:a", "127.000.000.001"},
             {"ORVA:02:5E:71:0B:00:02 FW:QJ2 NAME:b", "127.000.000.002"}},
            nullptr);
        QCOMPARE(w->rowStatus(rowOf(w->lstDiscover, "02:5E:71:0B:00:01")), frmListDiscover::AlreadyThere);
        QCOMPARE(w->rowStatus(rowOf(w->lstDiscover, "02:5E:71:0B:00:02")), frmListDiscover::ToModify);
        // No tick is touched before this, since a row to modify starts out ticked.
        w->cmdAccept->click();
        // The same number of nodes means that the devices were not added a second time under
        // upper-case MACs.
        QCOMPARE(inv.nodeCount(), nodes);
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(changed)).Version, QStringLiteral("QJ2"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(changed)).MACAddress, QStringLiteral("02:5e:71:0b:00:02"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(same)).MACAddress, QStringLiteral("02:5e:71:0b:00:01"));
    }

    void newDeviceWithoutComment()
    {
        ScriptedPrompt prompt;
        frmListDiscover *w = frmListDiscover::FillResultList({{"ORVA:02:5E:71:0B:00:07", "127.000.000.007"}}, nullptr);
        // A new device without a comment gets one written for it. A known device does not: its
        // column stays empty, as comparisonAndAccept() shows.
        QVERIFY(w->lstDiscover->topLevelItem(0)->text(frmListDiscover::ColComment).startsWith("Added "));
    }

    // Keep-name: a known device keeps its inventory name.
    void keepName()
    {
        ScriptedPrompt prompt;
        Settings.DBKeepName = 1;
        frmListDiscover *w =
            frmListDiscover::FillResultList({{"ORVA:02:5E:71:0B:00:02 NAME:other", "127.000.000.002"}}, nullptr);
        w->cmdAccept->click();
        QCOMPARE(Inventory::instance().nodeText(m_changed), QStringLiteral("old"));
    }

    // Each name is tried; the question is about the failing ones only.
    void dnsQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("goodColumn");
        QTest::addColumn<QString>("badColumn");
        QTest::addColumn<int>("alwaysIP");
        QTest::newRow("yes: the address") << int(Answer::Yes) << "a.lab" << "127.000.000.006" << 1;
        QTest::newRow("no: the name") << int(Answer::No) << "a.lab" << "gone.lab" << 0;
        // The columns stay empty because the test returns before it reads any row.
        QTest::newRow("cancel: closed") << int(Answer::Cancel) << "" << "" << 0;
    }
    void dnsQuestion()
    {
        QFETCH(int, answer);
        QFETCH(QString, goodColumn);
        QFETCH(QString, badColumn);
        QFETCH(int, alwaysIP);
        ScriptedPrompt prompt;
        // Queued before the list is filled, as the question comes on its own once the last name is
        // settled.
        prompt.answers.enqueue(Answer(answer));
        // Cancel destroys the window while the test waits, so a plain pointer would dangle. The
        // wait below tests for null before it calls Checking().
        QPointer<frmListDiscover> w = frmListDiscover::FillResultList(
            {{"ORVA:02:5E:71:0B:00:05 FQDN:a.lab", "127.000.000.005"},
             {"ORVA:02:5E:71:0B:00:06 FQDN:gone.lab", "127.000.000.006"},
             {"ORVA:02:5E:71:0B:00:08 FQDN:gone.lab", "127.000.000.008"},
             {"ORVA:02:5E:71:0B:00:09 FQDN:plain", "127.000.000.009"}},
            nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!w || !w->Checking(), 30000);
        // Two devices carry the failing name, yet there is one question for the whole list.
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().startsWith("Dynamic DNS is not implemented"));
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Vesk & DHCP"));
        QCOMPARE(Settings.DBUseAlwaysIP, alwaysIP);
        if (answer == int(Answer::Cancel)) {
            QVERIFY(!frmListDiscover::instance());
            QVERIFY(Inventory::instance().FindDeviceByMAC("02:5E:71:0B:00:05").isEmpty());
            return;
        }
        QTreeWidget *list = w->lstDiscover;
        QCOMPARE(rowOf(list, "02:5E:71:0B:00:05")->text(frmListDiscover::ColAddress), goodColumn);
        QCOMPARE(rowOf(list, "02:5E:71:0B:00:06")->text(frmListDiscover::ColAddress), badColumn);
        // The resolver accepts "plain", but a name without a domain is not used as an address,
        // whatever the answer.
        QCOMPARE(rowOf(list, "02:5E:71:0B:00:09")->text(frmListDiscover::ColAddress), QStringLiteral("127.000.000.009"));
        if (alwaysIP) {
            QVariant v;
            // Yes is meant to last, so the choice must be stored and not just set in Settings.
            QVERIFY(mRegistry::ReadValue(QStringLiteral("DBUseAlwaysIP"), mRegistry::REG_DWORD, v));
            QCOMPARE(v.toInt(), 1);
            // The next list has no combined column and asks nothing.
            w->close();
            prompt.clear();
            // "gone.lab" would fail here again. With DBUseAlwaysIP at 1 the address is taken and
            // no question comes up.
            frmListDiscover *again =
                frmListDiscover::FillResultList({{"ORVA:02:5E:71:0B:00:05 FQDN:gone.lab", "127.000.000.005"}}, nullptr);
            QVERIFY(prompt.shown.isEmpty());
            QCOMPARE(again->lstDiscover->topLevelItem(0)->text(frmListDiscover::ColAddress),
                     QStringLiteral("127.000.000.005"));
        }
    }

    // Names that hang are checked at most MaxLookups at once while the window
    // stays usable; a cancel settles at once, the pending names counting as
    // failing, and the look-ups that end later change nothing.
    void hangingNamesCancelled()
    {
        ScriptedPrompt prompt;
        prompt.answers.enqueue(Answer::Yes);
        // Shared, because look-up threads can outlive the window. The resolver holds its own
        // reference, which keeps the server alive for them.
        auto server = std::make_shared<SilentServer>();
        auto fast = namedDevices(3, "fast", 1);
        // The fast names are answered without the server, so its counters cover the slow names
        // alone.
        frmListDiscover::Resolver = [server](const QString &n) {
            return n.startsWith(QLatin1String("fast")) || server->lookUp(n);
        };
        const QList<FoundEntry> found = fast + namedDevices(40, "slow", 10);
        QPointer<frmListDiscover> w = frmListDiscover::FillResultList(found, nullptr);
        // FillResultList returns with the window open and the check still running; the question
        // must wait for the outcome.
        QVERIFY(w && w->isVisible() && w->Checking());
        QVERIFY(prompt.shown.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(server->waiting.load(), int(frmListDiscover::MaxLookups), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w->prgResolve->value(), 3, 30000); // the fast names came back meanwhile
        QCOMPARE(w->prgResolve->maximum(), 43);
        QVERIFY(w->prgResolve->isVisible() && w->cmdAbortResolve->isVisible());
        QVERIFY(!w->cmdAccept->isEnabled());
        w->cmdUnselectAll->click(); // the list answers while the names hang
        QCOMPARE(w->lstDiscover->topLevelItem(0)->checkState(0), Qt::Unchecked);
        w->cmdSelectAll->click();
        // The rows are ticked again, but Accept stays refused as long as names are unsettled.
        QVERIFY(!w->cmdAccept->isEnabled());

        w->cmdAbortResolve->click();
        // No event is processed between the click and this line, so the click itself must end the
        // check and ask the question.
        QVERIFY(!w->Checking());
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().startsWith("Dynamic DNS is not implemented"));
        QVERIFY(!w->prgResolve->isVisible());
        QVERIFY(w->cmdAccept->isEnabled());
        const QTreeWidget *list = w->lstDiscover;
        QCOMPARE(rowOf(w->lstDiscover, "02:5E:71:0B:01:01")->text(frmListDiscover::ColAddress), "fast0.lab");
        // Host 10, or 0A, is the first slow name. It was pending, so it counts as failing, and the
        // answer Yes puts its address in the column.
        QCOMPARE(rowOf(w->lstDiscover, "02:5E:71:0B:01:0A")->text(frmListDiscover::ColAddress), "127.000.001.010");
        QCOMPARE(list->topLevelItemCount(), 43);

        server->release(); // late answers, not one of them heard
        // The look-up threads have ended (the server is held by the resolver
        // and this test only): whatever they posted is in the queue.
        QTRY_COMPARE_WITH_TIMEOUT(server.use_count(), 2L, 30000);
        // The names that had not been started when the check was cancelled must not be looked up
        // afterwards, so the count stays at the number that was hanging.
        QCOMPARE(server->asked.load(), int(frmListDiscover::MaxLookups));
        // Delivers whatever the threads posted, so that the checks below would notice a late
        // answer that changes a row or asks again.
        QCoreApplication::processEvents();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(rowOf(w->lstDiscover, "02:5E:71:0B:01:0A")->text(frmListDiscover::ColAddress), "127.000.001.010");
    }

    // Closing the window during the check frees it at once, without waiting
    // for the look-ups, and asks nothing; they end later on their own.
    void closedDuringCheck()
    {
        ScriptedPrompt prompt;
        auto server = std::make_shared<SilentServer>();
        frmListDiscover::Resolver = [server](const QString &n) { return server->lookUp(n); };
        QPointer<frmListDiscover> w = frmListDiscover::FillResultList(namedDevices(5, "good", 1), nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(server->waiting.load(), 5, 30000);
        w->cmdCancel->click();
        QVERIFY(!frmListDiscover::instance());
        // The test has not returned to the event loop, so the pending deletion is carried out by
        // hand. The pointer is then null if the window really was freed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        QCOMPARE(server->waiting.load(), 5); // gone while every look-up still hangs
        server->release();
        // The threads have ended: their reports, had any been posted, are queued.
        QTRY_COMPARE_WITH_TIMEOUT(server.use_count(), 2L, 30000);
        QCoreApplication::processEvents();
        QVERIFY(prompt.shown.isEmpty());
    }

    // A click on a column's header sorts a long list as the list's own
    // stable sort would, either way, in rounds that serve the window's
    // events with the ticks' buttons and Accept refused; each row keeps its
    // tick and the current row stays current, and Unselect All and Select
    // All then reach every row, Accept following them.
    void headerSortServesEvents()
    {
        ScriptedPrompt prompt;
        constexpr int rows = 3000;
        // One row of each status, the others to add.
        QList<FoundEntry> found{{"ORVA:02:5E:71:0B:00:01 FW:QJ1 NAME:same.lab", "same.lab"},
                                {"ORVA:02:5E:71:0B:00:02 FW:QJ2 NAME:new-name", "127.000.000.002"}};
        // The names are scattered but distinct: 7919 shares no factor with 3000, so i = 1 gives
        // 1919 and i = 2 gives 838. The MACs and addresses rise with i instead, for example 01:02
        // and 001.002 for i = 258, which keeps the found order recognisable.
        for (int i = 0; i < rows - 2; ++i)
            found.append({QStringLiteral("ORVA:02:5E:71:0D:%1:%2 NAME:dev-%3")
                              .arg(i >> 8, 2, 16, QLatin1Char('0'))
                              .arg(i & 0xff, 2, 16, QLatin1Char('0'))
                              .arg((i * 7919) % rows, 4, 10, QLatin1Char('0'))
                              .toUpper(),
                          QStringLiteral("127.000.%1.%2").arg(i >> 8, 3, 10, QLatin1Char('0')).arg(i & 0xff, 3, 10, QLatin1Char('0'))});
        frmListDiscover *w = frmListDiscover::FillResultList(found, nullptr);
        QVERIFY(w && !w->Checking());
        QTreeWidget *list = w->lstDiscover;
        QCOMPARE(list->topLevelItemCount(), rows);
        // The rows as the list's own stable sort orders them on column,
        // from their order now.
        const auto sortedByQt = [list](int column, Qt::SortOrder order) {
            // Copies the texts in their present order into a plain tree and lets Qt sort that. The
            // starting order matters, because a stable sort keeps it among rows with equal texts.
            QTreeWidget plain;
            plain.setColumnCount(6);
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QStringList texts;
                for (int c = 0; c < 6; ++c)
                    texts << list->topLevelItem(i)->text(c);
                plain.addTopLevelItem(new QTreeWidgetItem(texts));
            }
            plain.sortItems(column, order);
            QStringList macs;
            for (int i = 0; i < plain.topLevelItemCount(); ++i)
                macs << plain.topLevelItem(i)->text(frmListDiscover::ColMac);
            return macs;
        };
        const auto macs = [list] {
            QStringList out;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                out << list->topLevelItem(i)->text(frmListDiscover::ColMac);
            return out;
        };
        // Listed on the status, the found order kept among equals.
        QCOMPARE(list->header()->sortIndicatorSection(), int(frmListDiscover::ColStatus));
        QCOMPARE(w->rowStatus(rowOf(list, "02:5E:71:0B:00:01")), frmListDiscover::AlreadyThere);
        QCOMPARE(w->rowStatus(rowOf(list, "02:5E:71:0B:00:02")), frmListDiscover::ToModify);
        QStringList statuses;
        for (int i = 0; i < rows; ++i)
            statuses << list->topLevelItem(i)->text(frmListDiscover::ColStatus);
        QStringList sortedStatuses = statuses;
        std::sort(sortedStatuses.begin(), sortedStatuses.end());
        QCOMPARE(statuses, sortedStatuses);
        QStringList toAdd;
        for (int i = 0; i < rows; ++i)
            if (w->rowStatus(list->topLevelItem(i)) == frmListDiscover::ToAdd)
                toAdd << list->topLevelItem(i)->text(frmListDiscover::ColMac);
        QCOMPARE(toAdd.size(), rows - 2);
        QCOMPARE(toAdd.first(), QStringLiteral("02:5E:71:0D:00:00"));
        // Skips the 5 characters of "ORVA:" and takes the 17 of the MAC.
        QCOMPARE(toAdd.last(), found.last().info.mid(5, 17));
        QCOMPARE(macs(), sortedByQt(frmListDiscover::ColStatus, Qt::AscendingOrder));
        for (int i = 0; i < rows; i += 3)
            list->topLevelItem(i)->setCheckState(frmListDiscover::ColStatus, Qt::Unchecked);
        // Remembers the items and not their positions, since the sort moves them. The set includes
        // the row already there, which starts without a tick.
        QSet<QTreeWidgetItem *> unticked;
        for (int i = 0; i < rows; ++i)
            if (list->topLevelItem(i)->checkState(frmListDiscover::ColStatus) != Qt::Checked)
                unticked.insert(list->topLevelItem(i));
        QTreeWidgetItem *current = list->topLevelItem(rows / 2);
        list->setCurrentItem(current);
        w->resize(760, 380);
        // The header needs its real layout before a click can be aimed at one of its sections.
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        QHeaderView *header = list->header();
        // The order of the two rounds is fixed by the header: the first click on another column
        // sorts upwards, and a second click on the same one turns the order round.
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // Taken before the click, because the expected order among equal names depends on how
            // the rows stand now.
            const QStringList expected = sortedByQt(frmListDiscover::ColName, order);
            vesk::ui::CheckListButtons::RoundMs = 0; // a round wherever the sort may serve one
            int rounds = 0;
            QStringList wrong;
            // The sort calls this between its steps. It handles pending events and notes each
            // button that could be pressed while rows are still moving.
            vesk::setPump([&] {
                QCoreApplication::processEvents();
                ++rounds;
                for (QPushButton *b : {w->cmdAccept, w->cmdSelectAll, w->cmdUnselectAll})
                    if (b->isEnabled())
                        wrong << b->objectName() + QStringLiteral(" live while the list sorts");
            });
            // The middle of the section is clicked, away from the edges where a press would start
            // a resize. The click is handled before the call returns, so the sort is over by the
            // next line.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(frmListDiscover::ColName)
                                         + header->sectionSize(frmListDiscover::ColName) / 2,
                                     header->height() / 2));
            vesk::setPump({});
            QCOMPARE(header->sortIndicatorSection(), int(frmListDiscover::ColName));
            QCOMPARE(header->sortIndicatorOrder(), order);
            // The same button may be noted in many rounds; once is enough for the message.
            wrong.removeDuplicates();
            QCOMPARE(wrong, QStringList());
            QVERIFY2(rounds > 0, "no event served while the list sorted");
            QCOMPARE(macs(), expected);
            for (int i = 0; i < rows; ++i)
                QCOMPARE(list->topLevelItem(i)->checkState(frmListDiscover::ColStatus) != Qt::Checked,
                         unticked.contains(list->topLevelItem(i)));
            QCOMPARE(list->currentItem(), current);
            QVERIFY(w->cmdAccept->isEnabled() && w->cmdSelectAll->isEnabled());
        }
        w->cmdUnselectAll->click();
        for (int i = 0; i < rows; ++i)
            QCOMPARE(list->topLevelItem(i)->checkState(frmListDiscover::ColStatus), Qt::Unchecked);
        QVERIFY(!w->cmdAccept->isEnabled());
        w->cmdSelectAll->click();
        for (int i = 0; i < rows; ++i)
            QCOMPARE(list->topLevelItem(i)->checkState(frmListDiscover::ColStatus), Qt::Checked);
        QVERIFY(w->cmdAccept->isEnabled());
    }

    // A list sorted on the address column is sorted again once the names
    // are settled and the column holds names or addresses.
    void sortedOnAddressesAfterTheNames()
    {
        ScriptedPrompt prompt;
        prompt.answers.enqueue(Answer::Yes);
        auto server = std::make_shared<SilentServer>();
        frmListDiscover::Resolver = [server](const QString &n) { return server->lookUp(n); };
        // The names sort against their addresses otherwise than the addresses do.
        QList<FoundEntry> found;
        // Gives bad5, good4, bad3, good2, bad1 and good0 for the addresses 000 to 005, so the
        // names fall while the addresses rise.
        for (int i = 0; i < 6; ++i)
            found.append({QStringLiteral("ORVA:02:5E:71:0B:02:%1 FQDN:%2%3.lab")
                              .arg(i, 2, 16, QLatin1Char('0'))
                              .arg(i % 2 ? QStringLiteral("good") : QStringLiteral("bad"))
                              .arg(5 - i),
                          QStringLiteral("127.000.002.%1").arg(i, 3, 10, QLatin1Char('0'))});
        QPointer<frmListDiscover> w = frmListDiscover::FillResultList(found, nullptr);
        QVERIFY(w && w->Checking());
        // With all six look-ups hanging, the column is certain to be sorted before any name is
        // settled.
        QTRY_COMPARE_WITH_TIMEOUT(server->waiting.load(), 6, 30000);
        QTreeWidget *list = w->lstDiscover;
        list->header()->setSortIndicator(frmListDiscover::ColAddress, Qt::AscendingOrder);
        QStringList addresses;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            addresses << list->topLevelItem(i)->text(frmListDiscover::ColAddress);
        QStringList sorted = addresses;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(addresses, sorted);
        server->release();
        QTRY_VERIFY_WITH_TIMEOUT(!w->Checking(), 30000);
        QCOMPARE(prompt.messages().size(), 1); // the bad names: their addresses
        addresses.clear();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            addresses << list->topLevelItem(i)->text(frmListDiscover::ColAddress);
        // The bad names turn into the addresses 000, 002 and 004, and digits sort before letters.
        // In the order found, good4 would stand second, so this order needs a sort after the
        // answer.
        QCOMPARE(addresses, QStringList({"127.000.002.000", "127.000.002.002", "127.000.002.004", "good0.lab",
                                         "good2.lab", "good4.lab"}));
        QTRY_COMPARE_WITH_TIMEOUT(server.use_count(), 2L, 30000);
    }

    // A device the inventory refuses is a failure, not an addition.
    void refusedAddIsAFailure()
    {
        ScriptedPrompt prompt;
        RefusingStore store;
        Inventory::instance().setStore(&store);
        frmListDiscover *w = frmListDiscover::FillResultList({{"ORVA:02:5E:71:0B:00:07", "127.000.000.007"}}, nullptr);
        w->cmdAccept->click();
        // The line about refused devices comes on top of the usual two, which
        // comparisonAndAccept() gets without it. The refused device is not counted as added.
        QCOMPARE(prompt.messages().last(),
                 QStringLiteral("Discovered Orva device(s): 1\r\n\r\n   - Added Orva device(s): 0\r\n"
                                "   - Modified Orva device(s): 0\r\n   - Orva device(s) the database refused: 1"));
        QCOMPARE(prompt.shown.last().icon, vesk::prompt::Icon::Warning);
    }
};

QTEST_MAIN(TestFrmListDiscover)
#include "tst_frmlistdiscover.moc"
