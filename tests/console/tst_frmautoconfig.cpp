// The auto-configuration window offscreen: opening, the group list's columns,
// its ordering and deletion rules, the enabling rules, the file commands with
// their questions, the environment file it writes, and closing.
#include "AutoConfDevices.h"
#include "Twips.h"
#include "ConsoleSetup.h"
#include "InteractiveServer.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "SystemctlStandin.h"
#include "TestFiles.h"
#include "WindowTexts.h"
#include "frmAddEditGroup.h"
#include "frmAutoConfig.h"
#include "frmMain.h"
#include "HangGuard.h"
#include "MemberLease.h"
#include "HungMount.h"
#include "Pump.h"
#include "mAutoConf.h"
#include "mRegistry.h"
#include "SharedMode.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using mAutoConf::AutoConfGroup;
using vesk::test::autoConfGroup;

namespace {

// The file dialogs shown: "open|save", start, filter.
QStringList fileDialogs(const ScriptedPrompt &p)
{
    QStringList out;
    // Questions and message boxes land in the same list, so they are skipped here. That lets a
    // test count file dialogs alone: after a Delete question and one Save as, the result still has
    // one entry.
    for (const ScriptedPrompt::Shown &s : p.shown)
        if (s.kind == QLatin1String("open") || s.kind == QLatin1String("save"))
            out << s.kind + u'|' + s.dir + u'|' + s.filter;
    return out;
}

// Gives a stored value as text, with "<missing>" for one that does not exist. A test can so tell a
// name never stored from one stored as an empty string; closeQuestions() relies on this to show
// that nothing was written.
QString registryText(const QString &name)
{
    QVariant v;
    return mRegistry::ReadValue(name, mRegistry::REG_SZ, v) ? v.toString() : QStringLiteral("<missing>");
}

// Collects one column from the top row to the bottom, so a single comparison checks the number of
// rows, their order and their text.
QStringList column(QTreeWidget *list, int c)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

// The row selected in the view itself, or -1 for none. The window keeps its own index in
// SelectedGroup; tests compare both, since the buttons act on the index while the user sees the
// view.
int selectedRow(QTreeWidget *list)
{
    const auto sel = list->selectedItems();
    return sel.isEmpty() ? -1 : list->indexOfTopLevelItem(sel.first());
}

// Returned by value, so each test can change or shorten its own copy before it hands it to the
// window or writes it to a file.
std::vector<AutoConfGroup> threeGroups()
{
    return {autoConfGroup(QStringLiteral("A"), mAutoConf::DefaultGroup),
            autoConfGroup(QStringLiteral("B"), mAutoConf::DefaultGroup),
            autoConfGroup(QStringLiteral("C"), mAutoConf::DefaultGroup)};
}

} // namespace

class TestFrmAutoConfig : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // A QPointer turns null when its object is deleted. The tests use !w to check that the window
    // is really gone and not just hidden, which holds only once the deferred deletes have been
    // delivered.
    QPointer<frmAutoConfig> w;
    std::unique_ptr<QWidget> m_main;
    // No service on this machine unless a test installs one.
    vesk::test::SystemctlStandin m_systemctl;

    // Only builds the name; nothing is created. The folder outlives each test, so a file made
    // under a name is still there for the next data row that uses it.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Asks the window to close and delivers its deferred delete at once, since no event loop runs
    // here to do it. The window may refuse, as it does while its server runs; w then stays set, so
    // callers check w afterwards.
    void closeWindow()
    {
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opening reads the file named in Settings.AutoConfFile, so a test sets that name before this
    // call. The result is kept in w, where cleanup() finds the window even if the test stops at a
    // failed check.
    frmAutoConfig *open()
    {
        w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        return w;
    }

    // The window over a table set in memory, as after a read.
    frmAutoConfig *openWith(const std::vector<AutoConfGroup> &groups)
    {
        // The window is opened before the table is set, so that nothing loaded at opening can
        // replace these groups. The list knows nothing of the new table until RefreshLSV()
        // rebuilds it.
        open();
        mAutoConf::AutoConfGroups = groups;
        w->RefreshLSV(0);
        return w;
    }

    // Chooses a row through the view, as a user would, and checks that the window's index
    // followed. A failed QCOMPARE returns from this helper only: the failure is recorded, but the
    // calling test goes on.
    void select(int row)
    {
        w->lsvAutoList->setCurrentItem(w->lsvAutoList->topLevelItem(row));
        QCOMPARE(w->SelectedGroup, row);
    }

    // A file the reader takes, with these groups.
    QString envFile(const QString &name, const std::vector<AutoConfGroup> &groups, const QString &port = "4000")
    {
        mAutoConf::AutoConfSettingsRecord globals;
        globals.TcpPort = port;
        const QString p = path(name);
        // QVERIFY returns without a value when it fails, which does not compile in a function
        // returning QString. The lambda gives it a void function to leave; on failure the test is
        // marked failed, and the path is still returned.
        [&] { QVERIFY(mAutoConf::WriteAutoConfFile(p, globals, groups)); }();
        // Written behind the window's back: the console has not named it.
        mAutoConf::AutoConfEnvFile.clear();
        // This drops the whole machine settings file, not just one value. A test that needs a
        // stored value writes it after its last envFile() call, as loadHeldRefusesWhatItReplaces()
        // does with AutoConfFile.
        QFile::remove(vesk::settings::machineSettingsPath());
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        vesk::test::useEnglishTexts();
        // The main window, found by its name, is the window this one disables.
        m_main = std::make_unique<QWidget>();
        m_main->setObjectName(QStringLiteral("frmMain"));
        m_main->show();
    }

    void init()
    {
        // These globals and files outlive the window, so without the reset a name, a table or a
        // column width left by one test would decide what the next one sees at opening.
        vesk::test::resetConsoleInventory();
        QFile::remove(vesk::settings::machineSettingsPath());
        QFile::remove(vesk::settings::userSettingsPath());
        mAutoConf::AutoConfEnvFile.clear();
        mAutoConf::AutoConfGroups.clear();
        mAutoConf::AutoConfSettings = {};
        mAutoConf::AutoConfModified = false;
        Settings.AutoConfFile.clear();
        // The file dialogs start in this folder: load() expects the open dialog there, and
        // saveEnvFileRoundTrip() expects AutoConfEnv.ini proposed inside it.
        Settings.SetupFolder = m_dir.path();
        Settings.HostIP = QStringLiteral("127.0.0.1");
        Settings.UseHookMenu = 0;
        // Opening the window disables the main window and closing gives it back. A test that
        // stopped halfway may have left it disabled, which would spoil the next test's checks of
        // that state.
        m_main->setEnabled(true);
    }

    void cleanup()
    {
        // The order matters here. The editor goes first, because the window is disabled while a
        // group is edited. A running server is stopped next, because the window refuses to close
        // while it runs. The change mark is cleared last, so that the close raises no question
        // when no script is left to answer it.
        if (w && w->editor())
            w->editor()->reject();
        if (w) {
            if (w->ServerStarted())
                w->RunStop();
            mAutoConf::AutoConfModified = false;
            w->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A window that survives this point is reported against the test that left it, and not as
        // a puzzling failure in a later one.
        QVERIFY(!w);
    }

    // No file named: no message, the defaults, Run on, the list's buttons
    // off; the main window waits; the service log's default is stored once.
    void openingWithoutFile()
    {
        // The script stands in for the user: it records each prompt in shown and takes its replies
        // from its queues. An empty shown after open() is the proof that opening without a file
        // raised no message.
        ScriptedPrompt prompt;
        open();
        QVERIFY(w->isVisible());
        QVERIFY(!m_main->isEnabled());
        QVERIFY(prompt.shown.isEmpty());
        QCOMPARE(w->txtPort->text(), QStringLiteral("80"));
        QVERIFY(!w->chkManual->isChecked());
        QCOMPARE(w->lsvAutoList->topLevelItemCount(), 0);
        // The buttons are cast to one common type because a braced list in a range-for needs all
        // its elements alike. The object name in the failure text tells which of them was on.
        for (QWidget *b : {static_cast<QWidget *>(w->cmdEdit), static_cast<QWidget *>(w->cmdDelete),
                           static_cast<QWidget *>(w->cmdUp), static_cast<QWidget *>(w->cmdDown),
                           static_cast<QWidget *>(w->cmdCancel)})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->mnuStart->isEnabled());
        QVERIFY(!w->mnuStop->isEnabled());
        QCOMPARE(w->SSTabMode->currentIndex(), 0);
        QCOMPARE(w->windowTitle(), QStringLiteral("Auto-Configuration Service: "));
        QVERIFY(!mAutoConf::AutoConfModified);
        QCOMPARE(registryText("AutoConfLogFile"), QStringLiteral("/var/log/vesk/AutoConfLog.txt"));
        // A log file the administrator chose stays.
        mAutoConf::AutoConfModified = false;
        closeWindow();
        QVERIFY(!w);
        QVERIFY(m_main->isEnabled());
        // The value is written before the window opens again, so opening finds one already there.
        // The default may fill a gap but must not replace this path.
        mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("AutoConfLogFile"), QStringLiteral("/srv/ac.log"));
        open();
        QCOMPARE(registryText("AutoConfLogFile"), QStringLiteral("/srv/ac.log"));
    }

    // The stored file is read at opening, its Global values shown.
    void openingReadsStoredFile()
    {
        auto groups = threeGroups();
        const QString file = envFile("stored.ini", groups, "4100");
        Settings.AutoConfFile = file;
        ScriptedPrompt prompt;
        open();
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "B", "C"}));
        QCOMPARE(w->txtPort->text(), QStringLiteral("4100"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Auto-Configuration Service: ") + file);
        // Reading a file selects no row, unlike Add or Delete, which move the selection
        // themselves. With index -1 the four buttons that need a group have to be off, although
        // the list has three rows.
        QCOMPARE(selectedRow(w->lsvAutoList), -1);
        QCOMPARE(w->SelectedGroup, -1); // no group chosen, none to act on
        QVERIFY(!w->cmdEdit->isEnabled());
        QVERIFY(!w->cmdDelete->isEnabled());
        QVERIFY(!w->cmdUp->isEnabled());
        QVERIFY(!w->cmdDown->isEnabled());
        // Changing the port text marks a change, as runNeedsPort() shows. Here the port box was
        // filled with 4100 by the read, and that must not count as the user's work, or Exit would
        // ask about saving an untouched file.
        QVERIFY(!mAutoConf::AutoConfModified);
    }

    // What each row shows, by rule type; a value outside its table shows
    // nothing and a bad record never stops the rebuild.
    void columns_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("value");
        QTest::newRow("model 0") << 0 << QStringList{"0"} << "OV7100 K82, K82R, K82H, K82J & 82L";
        QTest::newRow("model 6") << 0 << QStringList{"6"} << "OV7100 K87VKT";
        QTest::newRow("model 9") << 0 << QStringList{"9"} << "OV7100 K97";
        // The model table ends at index 9, so 10 is the first value outside it and shows nothing;
        // "x" is not a number and is treated the same. For QJ the last index is 14, with 15 and -1
        // just outside on either side.
        QTest::newRow("model 10") << 0 << QStringList{"10"} << "";
        QTest::newRow("model text") << 0 << QStringList{"x"} << "";
        QTest::newRow("QJ 0") << 3 << QStringList{"0"} << "QJ42";
        QTest::newRow("QJ 14") << 3 << QStringList{"14"} << "QJ23";
        QTest::newRow("QJ 15") << 3 << QStringList{"15"} << "";
        QTest::newRow("QJ -1") << 3 << QStringList{"-1"} << "";
        QTest::newRow("range") << 2 << QStringList{"3836K8200100", "3836K8200200"} << "3836K8200100 -> 3836K8200200";
        // The separator depends on the rule: a range joins its two ends with " -> ", a list joins
        // its entries with " / ". A list entry is shown whole, with the address fields after its
        // commas, and a list of one has no separator.
        QTest::newRow("list") << 1 << QStringList{"3836K8200100", "3836K8200101,dev2,10.0.0.2,255.0.0.0,10.0.0.1"}
                              << "3836K8200100 / 3836K8200101,dev2,10.0.0.2,255.0.0.0,10.0.0.1";
        QTest::newRow("list of one") << 1 << QStringList{"3836K8200100"} << "3836K8200100";
        QTest::newRow("empty list") << 1 << QStringList{} << "";
        QTest::newRow("default") << 4 << QStringList{} << "";
        QTest::newRow("subnet") << 5 << QStringList{"10.1.0.0/16"} << "10.1.0.0/16";
    }
    void columns()
    {
        QFETCH(int, type);
        QFETCH(QStringList, items);
        QFETCH(QString, value);
        AutoConfGroup g = autoConfGroup(QStringLiteral("G"), type, items);
        g.Firmware = QStringLiteral("/fw/%QJ%.bin");
        // The row under test is followed by a plain group and a broken one, so every data row also
        // checks that neither the tested value nor the bad record disturbs its neighbours.
        AutoConfGroup keep = autoConfGroup(QStringLiteral("Keep"), mAutoConf::DefaultGroup);
        AutoConfGroup bad = autoConfGroup(QStringLiteral("Bad"), mAutoConf::SerialList, {"1"});
        bad.NbItem = 7; // more than it holds
        g.Setup = QStringLiteral("/setups/site.txt");
        openWith({g, keep, bad});
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"G", "Keep", "Bad"}));
        QCOMPARE(column(w->lsvAutoList, 1), QStringList({"/fw/%QJ%.bin", "", ""}));
        QCOMPARE(column(w->lsvAutoList, 2), QStringList({"/setups/site.txt", "", ""}));
        QCOMPARE(w->lsvAutoList->topLevelItem(0)->text(3), value);
        // The bad record claims seven items and holds one. The expected text is that item, one
        // separator and nothing more, so the rebuild neither reads past the end nor drops the row.
        QCOMPARE(w->lsvAutoList->topLevelItem(2)->text(3), QStringLiteral("1 / "));
        QCOMPARE(w->lsvAutoList->headerItem()->text(3), QStringLiteral("Value(s)"));
    }

    // A running service at opening: the Service Mode tab in front, the
    // environment locked unless the service reads it for every request.
    void openingWithServiceRunning_data()
    {
        QTest::addColumn<int>("autoReRead");
        QTest::newRow("read once") << 0;
        QTest::newRow("read for each request") << 1;
    }
    void openingWithServiceRunning()
    {
        QFETCH(int, autoReRead);
        const QString unit = QStringLiteral("Vesk_AutoConf_Service.service");
        vesk::test::writeFile(m_systemctl.unitDir() + u'/' + unit,
                              "[Service]\nType=notify\nExecStart=/bin/true\nUser=root\n");
        QCOMPARE(m_systemctl.run({QStringLiteral("daemon-reload")}), 0);
        m_systemctl.forceActiveState(unit, QStringLiteral("active"));
        mAutoConf::AutoConfSettingsRecord globals;
        globals.AutoReRead = autoReRead;
        const QString file = path("running.ini");
        QVERIFY(mAutoConf::WriteAutoConfFile(file, globals, threeGroups()));
        Settings.AutoConfFile = file;
        open();
        m_systemctl.forceActiveState(unit, QString());
        QFile::remove(m_systemctl.unitDir() + u'/' + unit);
        m_systemctl.run({QStringLiteral("daemon-reload")});
        QCOMPARE(w->SSTabMode->currentIndex(), 1);
        // With AutoReRead at 1 the service picks up a changed file at its next request, so the
        // environment stays open for editing; with 0 it is locked. The interactive tab and its
        // menu are off in both cases, as the service is already running.
        QCOMPARE(w->frmEnv->isEnabled(), autoReRead == 1);
        QVERIFY(!w->SSTabMode->isTabEnabled(0));
        QVERIFY(!w->mnuInteract->menuAction()->isEnabled());
    }

    // Up, Down and Delete on three groups (one for the last rows): the new
    // order, the selected row, the buttons, and the mark of a change.
    void orderAndDelete_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("down");
        // The last three columns are the state afterwards. Here B, in row 1, moves above A: the
        // order becomes B, A, C, the selection follows B to row 0, so Up goes off and Down stays
        // on.
        QTest::newRow("second up") << 3 << 1 << "up" << QStringList{"B", "A", "C"} << 0 << false << true;
        QTest::newRow("second down") << 3 << 1 << "down" << QStringList{"A", "C", "B"} << 2 << true << false;
        QTest::newRow("first up: nothing") << 3 << 0 << "up" << QStringList{"A", "B", "C"} << 0 << false << true;
        QTest::newRow("last down: nothing") << 3 << 2 << "down" << QStringList{"A", "B", "C"} << 2 << true << false;
        // Row 2 no longer exists after this delete, so the selection falls back to row 1, the new
        // last row. When the middle row goes, the index stays at 1 and now means C, which is again
        // the last row: Up on, Down off.
        QTest::newRow("delete last") << 3 << 2 << "delete" << QStringList{"A", "B"} << 1 << true << false;
        QTest::newRow("delete first") << 3 << 0 << "delete" << QStringList{"B", "C"} << 0 << false << true;
        QTest::newRow("delete middle") << 3 << 1 << "delete" << QStringList{"A", "C"} << 1 << true << false;
        QTest::newRow("delete the only one") << 1 << 0 << "delete" << QStringList{} << -1 << false << false;
    }
    void orderAndDelete()
    {
        QFETCH(int, count);
        QFETCH(int, row);
        QFETCH(QString, action);
        QFETCH(QStringList, order);
        QFETCH(int, selected);
        QFETCH(bool, up);
        QFETCH(bool, down);
        auto groups = threeGroups();
        groups.resize(size_t(count));
        ScriptedPrompt prompt;
        // One Yes is queued for every data row, although only Delete asks. The count of prompts
        // checked further down shows that Up and Down left it unused.
        prompt.answers.enqueue(vesk::prompt::Answer::Yes);
        openWith(groups);
        select(row);
        if (count == 1) {
            QVERIFY(!w->cmdUp->isEnabled());
            QVERIFY(!w->cmdDown->isEnabled());
        }
        // This has to be worked out before the action, while the list still has its old order.
        // Moving the first row up expects the order it already has, so changes is false and the
        // table must not be marked as modified.
        const bool changes = order != column(w->lsvAutoList, 0);
        // At the edge of the list the button is off and nothing is pressed. The void() branch only
        // gives the conditional expression a second side of the same type.
        if (action == QLatin1String("up"))
            w->cmdUp->isEnabled() ? w->cmdUp->click() : void();
        else if (action == QLatin1String("down"))
            w->cmdDown->isEnabled() ? w->cmdDown->click() : void();
        else
            w->cmdDelete->click();
        QCOMPARE(column(w->lsvAutoList, 0), order);
        QStringList table;
        // The view and the table are compared separately. A move that rearranged only the rows
        // would pass the check on the list and fail here, and it is the table that holds the
        // groups' data.
        for (const AutoConfGroup &g : mAutoConf::AutoConfGroups)
            table << g.Name;
        QCOMPARE(table, order);
        QCOMPARE(w->SelectedGroup, selected);
        QCOMPARE(selectedRow(w->lsvAutoList), selected);
        QCOMPARE(w->cmdUp->isEnabled(), up);
        QCOMPARE(w->cmdDown->isEnabled(), down);
        QCOMPARE(w->cmdEdit->isEnabled(), !order.isEmpty());
        QCOMPARE(w->cmdDelete->isEnabled(), !order.isEmpty());
        QCOMPARE(mAutoConf::AutoConfModified, changes);
        QCOMPARE(prompt.shown.size(), action == QLatin1String("delete") ? 1 : 0);
        // Edit with no group does nothing.
        if (order.isEmpty()) {
            // The window may have no editor at all or one that is hidden; both mean that Edit did
            // nothing.
            w->cmdEdit->click();
            QVERIFY(!w->editor() || !w->editor()->isVisible());
        }
    }

    // With no group chosen nothing is acted on; Delete names the group and
    // removes it only on Yes, No being the default.
    void actsOnTheChosenGroupOnly()
    {
        ScriptedPrompt prompt;
        openWith(threeGroups());
        select(1);
        w->lsvAutoList->clearSelection(); // a click beside the rows
        QCOMPARE(w->SelectedGroup, -1);
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(w->cmdEdit), static_cast<QAbstractButton *>(w->cmdDelete),
                                   static_cast<QAbstractButton *>(w->cmdUp), static_cast<QAbstractButton *>(w->cmdDown)})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        // The handlers are called directly, because a disabled button ignores click() and would
        // hide what they do themselves. Each must leave the table alone when SelectedGroup is -1,
        // Delete without even asking its question.
        w->DeleteClicked();
        w->DownClicked();
        w->EditClicked();
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "B", "C"}));
        QVERIFY(!w->editor() || !w->editor()->isVisible());
        QVERIFY(prompt.shown.isEmpty());

        select(1);
        prompt.answers.enqueue(vesk::prompt::Answer::No);
        w->cmdDelete->click();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].text, QStringLiteral("Delete this group?\r\n\r\n   B"));
        QCOMPARE(prompt.shown[0].buttons, vesk::prompt::Buttons::YesNoDefaultNo);
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "B", "C"}));
        QVERIFY(!mAutoConf::AutoConfModified);
        // The refused delete left B selected, so the same button can be pressed again without a
        // new select(). This time the Yes removes B and sets the change mark.
        prompt.answers.enqueue(vesk::prompt::Answer::Yes);
        w->cmdDelete->click();
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "C"}));
        QVERIFY(mAutoConf::AutoConfModified);
    }

    // Run and Start need a port from 1 to 65535.
    void runNeedsPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("0") << "0" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("abc") << "abc" << false;
        QTest::newRow("4000") << "4000" << true;
        QTest::newRow("1") << "1" << true;
        // The limits are tested from both sides: 1 and 65535 are taken, 0 and 65536 are not. The
        // row with 40000 lies above 32767, so a check made with a signed 16-bit number would fail
        // on it.
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("65536") << "65536" << false;
        QTest::newRow("40000") << "40000" << true;
        QTest::newRow("-1") << "-1" << false;
    }
    void runNeedsPort()
    {
        QFETCH(QString, port);
        QFETCH(bool, enabled);
        open();
        w->txtPort->setText(port);
        QCOMPARE(w->cmdRun->isEnabled(), enabled);
        QCOMPARE(w->mnuStart->isEnabled(), enabled);
        // A text that is no valid port is a change as well: the mark follows the edit, while Run
        // and Start follow the value.
        QVERIFY(mAutoConf::AutoConfModified);
    }

    // A click on a Global check box marks a change.
    void checkBoxesMarkChange()
    {
        open();
        for (QCheckBox *c : {w->chkManual, w->chkAutoRead, w->chkAnalyseFW}) {
            // The mark is cleared before each click, so every box has to set it by itself and
            // cannot pass on the strength of the one before.
            mAutoConf::AutoConfModified = false;
            c->click();
            QVERIFY2(mAutoConf::AutoConfModified, qPrintable(c->objectName()));
        }
    }

    // Add clears the buffer and opens the editor for a new group; its OK
    // appends the group last and selects it. Edit hands over a copy of the
    // selected group; its OK keeps the row's place.
    void addAndEditGroups()
    {
        auto groups = threeGroups();
        // B gets two values that differ from a new group's. They must reach the buffer when B is
        // edited, survive an OK that changed only the name, and be gone from the buffer when Add
        // is pressed afterwards.
        groups[1].ResetAutoConf = 1;
        groups[1].Setup = QStringLiteral("/setups/b.txt");
        openWith(groups);
        select(1);
        w->cmdEdit->click();
        // A QPointer again: after OK and the delivered delete it turns null, which shows that the
        // editor was destroyed and not merely closed.
        QPointer<frmAddEditGroup> editor = w->editor();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(!w->isEnabled());
        QCOMPARE(editor->windowTitle(), QStringLiteral("Modifying a Group"));
        QCOMPARE(mAutoConf::GroupEditBuffer.Name, QStringLiteral("B"));
        QCOMPARE(mAutoConf::GroupEditBuffer.ResetAutoConf, 1);
        editor->txtGroupName->setText(QStringLiteral("B2"));
        QVERIFY(editor->cmdOK->isEnabled());
        editor->cmdOK->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!editor);
        QVERIFY(w->isEnabled());
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "B2", "C"}));
        QCOMPARE(selectedRow(w->lsvAutoList), 1);
        QCOMPARE(mAutoConf::AutoConfGroups[1].ResetAutoConf, 1);
        QVERIFY(mAutoConf::AutoConfModified);

        // A new group starts from nothing, whatever was edited before.
        w->cmdAdd->click();
        editor = w->editor();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->windowTitle(), QStringLiteral("Adding a New Group"));
        // A default-made group is the measure for an empty item list, so the check holds whatever
        // a new group's Items start with.
        const AutoConfGroup fresh;
        QCOMPARE(mAutoConf::GroupEditBuffer.ResetAutoConf, 0);
        QCOMPARE(mAutoConf::GroupEditBuffer.Name, QString());
        QCOMPARE(mAutoConf::GroupEditBuffer.Setup, QString());
        QCOMPARE(mAutoConf::GroupEditBuffer.Items, fresh.Items);
        QVERIFY(!editor->chkResetAC->isChecked());
        editor->txtGroupName->setText(QStringLiteral("D"));
        editor->txtSetUpFile->setText(QStringLiteral("/setups/d.txt"));
        QVERIFY(editor->cmdOK->isEnabled());
        editor->cmdOK->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "B2", "C", "D"}));
        QCOMPARE(selectedRow(w->lsvAutoList), 3);
        QCOMPARE(w->SelectedGroup, 3);
        QVERIFY(!w->cmdDown->isEnabled());
        QCOMPARE(mAutoConf::AutoConfGroups[3].ResetAutoConf, 0);
        // An edit call for a group that is not there changes nothing.
        w->EditGroup(9);
        QCOMPARE(int(mAutoConf::AutoConfGroups.size()), 4);
        // Cancel in the editor changes nothing.
        mAutoConf::AutoConfModified = false;
        // D is still the selected group from the Add above. The mark was cleared just before,
        // because both earlier OKs had set it, so a mark found afterwards could only come from
        // this cancelled edit.
        w->cmdEdit->click();
        w->editor()->cmdCancel->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w->isEnabled());
        QVERIFY(!mAutoConf::AutoConfModified);
    }

    // The file the window writes: its Global values from the controls, every
    // group in order, an empty Setup kept empty; a deleted group leaves no
    // section; a second save gives the same bytes.
    void saveEnvFileRoundTrip()
    {
        ScriptedPrompt prompt;
        auto groups = threeGroups();
        groups[0].Setup.clear(); // keep the device's own set-up
        groups[1].Setup = QStringLiteral("/setups/b.txt");
        groups[1].Type = mAutoConf::SerialList;
        // The list holds three entries while NbItem says two; the last one is empty filler. That
        // is why the read-back compares only the first two with mid(0, 2).
        groups[1].Items = QStringList{"3836K8200100,dev,10.0.0.5,255.255.255.0,10.0.0.1", "3836K8200101", ""};
        groups[1].NbItem = 2;
        groups[2].LOGO = QStringLiteral("/logos/c.jpg");
        openWith(groups);
        w->txtPort->setText(QStringLiteral("4321"));
        // Both boxes start unchecked, so one click each turns them on and the file must hold 1 for
        // them. The box for AutoReRead is left alone and must come back as 0, which would reveal
        // values written to the wrong key.
        w->chkManual->click();
        w->chkAnalyseFW->click();
        const QString file = path("saved.ini");
        prompt.inputs.enqueue(file);
        // The table was set in memory, so the window has no file name and SaveEnv() has to ask for
        // one. The queued path answers that dialog; the name is then remembered, stored and shown
        // in the title.
        QVERIFY(w->SaveEnv()); // no file named: Save as
        QCOMPARE(fileDialogs(prompt).size(), 1);
        QCOMPARE(fileDialogs(prompt).first(),
                 QStringLiteral("save|") + path("AutoConfEnv.ini") + QStringLiteral("|Orva Environment File (*.ini);;All files (*)"));
        QVERIFY(!mAutoConf::AutoConfModified);
        QCOMPARE(mAutoConf::AutoConfEnvFile, file);
        QCOMPARE(registryText("AutoConfFile"), file);
        QCOMPARE(w->windowTitle(), QStringLiteral("Auto-Configuration Service: ") + file);

        mAutoConf::AutoConfTable back;
        // The file is read into a separate table and not into the window's globals, so the
        // comparison is with what is on disk and the window stays as it was.
        QCOMPARE(mAutoConf::ReadEnvironment(file, mAutoConf::Profile::Console, back), mAutoConf::ReadStatus::Ok);
        QCOMPARE(back.Settings.TcpPort, QStringLiteral("4321"));
        QCOMPARE(back.Settings.AcceptNotListed, 1);
        QCOMPARE(back.Settings.AutoReRead, 0);
        QCOMPARE(back.Settings.AnalyseFW, 1);
        QCOMPARE(int(back.Groups.size()), 3);
        QCOMPARE(back.Groups[0].Setup, QString());
        QCOMPARE(back.Groups[1].Items.mid(0, 2), groups[1].Items.mid(0, 2));
        QCOMPARE(back.Groups[2].LOGO, QStringLiteral("/logos/c.jpg"));
        QCOMPARE(back.Groups[2].Password, vesk::test::GroupPassword);
        const QByteArray first = vesk::test::readFile(file);
        // The empty value must be written as a line of its own and not left out: the bytes show
        // the key, the equals sign and the CRLF.
        QVERIFY(first.contains("Setup=\r\n"));
        // Only the owner and the service's group read the passwords.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type. 0640 lets the owner read and
        // write, the group read, and others do nothing; sharedModeAt() turns it into the mode to
        // expect for this file.
        QCOMPARE(int(st.st_mode & 0777), vesk::test::sharedModeAt(file, 0640));

        // The second save has no change in between. Equal bytes mean the writer adds nothing that
        // varies from one save to the next, and the dialog count still at 1 shows that the
        // remembered name was used.
        QVERIFY(w->SaveEnv());
        QCOMPARE(vesk::test::readFile(file), first);
        QCOMPARE(fileDialogs(prompt).size(), 1); // named now: no dialog

        select(2);
        prompt.answers.enqueue(vesk::prompt::Answer::Yes);
        w->cmdDelete->click();
        QVERIFY(w->SaveEnv());
        const QByteArray after = vesk::test::readFile(file);
        QVERIFY(after.contains("[Group1]"));
        // Sections are numbered from 0, so with A and B left the last one is [Group1]. C's old
        // [Group2] must be gone, since the writer may not leave behind what an earlier save put
        // there. Lowering the case catches the section however it is spelled.
        QVERIFY(!after.toLower().contains("[group2]"));
        QVERIFY(after.contains("NbGroup=2\r\n"));
    }

    // A port no one could read back is not saved.
    void saveRefusesBadPort()
    {
        ScriptedPrompt prompt;
        const QString file = envFile("port.ini", threeGroups());
        Settings.AutoConfFile = file;
        open();
        // The file's bytes are taken before the attempt, because a false result alone would not
        // show that the file had been left unwritten.
        const QByteArray before = vesk::test::readFile(file);
        w->txtPort->setText(QString());
        QVERIFY(!w->SaveEnv());
        QCOMPARE(prompt.messages(), QStringList{"TCP Port: a port is a whole number from 1 to 65535."});
        QCOMPARE(vesk::test::readFile(file), before);
        QVERIFY(mAutoConf::AutoConfModified);
    }

    // Load: asks before unsaved changes go; a file that cannot be read
    // leaves the window's table, its file's name and the stored name alone.
    void load()
    {
        ScriptedPrompt prompt;
        const QString good = envFile("good.ini", threeGroups(), "4200");
        const QString noHeader = path("noheader.ini");
        // The file begins with an empty line where the reader looks for its header. Its name and
        // its [Global] section look right, so only the check of the header can turn it away.
        vesk::test::writeFile(noHeader, "\r\n[Global]\r\nNbGroup=1\r\n");
        open();
        // This click makes the unsaved change that Load has to ask about. On No the function must
        // stop before the file dialog, which is why no dialog may have been shown.
        w->chkManual->click();
        prompt.answers.enqueue(vesk::prompt::Answer::No);
        QVERIFY(!w->LoadEnvFile());
        QCOMPARE(prompt.messages(), QStringList{"Load another file and lose these changes?"});
        QVERIFY(fileDialogs(prompt).isEmpty());
        QVERIFY(mAutoConf::AutoConfModified);

        prompt.answers.enqueue(vesk::prompt::Answer::Yes);
        // Questions and file dialogs draw on separate queues: Yes answers the question, and the
        // path answers the dialog that follows it.
        prompt.inputs.enqueue(good);
        QVERIFY(w->LoadEnvFile());
        QCOMPARE(fileDialogs(prompt).last(), QStringLiteral("open|") + m_dir.path()
                                            + QStringLiteral("|Orva Environment File (*.ini);;All files (*)"));
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "B", "C"}));
        QCOMPARE(w->txtPort->text(), QStringLiteral("4200"));
        // The box was checked by the click above. The file holds the default for it, so a box that
        // is off again shows that the read replaced the controls as well as the list.
        QVERIFY(!w->chkManual->isChecked());
        QVERIFY(!mAutoConf::AutoConfModified);

        // Cancel in the dialog changes nothing.
        prompt.inputs.enqueue(std::nullopt);
        QVERIFY(!w->LoadEnvFile());
        QCOMPARE(mAutoConf::AutoConfEnvFile, good);

        // Clearing the record leaves just the next message to compare. The failed read must then
        // change nothing: the groups, the port 4200, the title and the file name all still belong
        // to good.ini.
        prompt.clear();
        prompt.inputs.enqueue(noHeader);
        QVERIFY(!w->LoadEnvFile());
        QCOMPARE(prompt.messages(), QStringList{"File error: Header missing (no environment file)"});
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"A", "B", "C"}));
        QCOMPARE(w->txtPort->text(), QStringLiteral("4200"));
        QVERIFY(w->cmdRun->isEnabled());
        QCOMPARE(w->windowTitle(), QStringLiteral("Auto-Configuration Service: ") + good);
        QCOMPARE(mAutoConf::AutoConfEnvFile, good);
        closeWindow();
        QVERIFY(!w);
        // The name is looked up only after the window has closed, because a load by itself does
        // not store it; loadHeldRefusesWhatItReplaces() checks both moments.
        QCOMPARE(registryText("AutoConfFile"), good);
    }

    // Load of a file on a volume that stops answering: the window's events
    // go on while the read waits beside it, and a close of the window meanwhile
    // ends the wait without a box and closes the window once Load has
    // returned; the file is not remembered, and the one read before stays
    // the window's.
    void loadHeldThenClosed()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        vesk::test::HungMount hung(path("hung"), QStringLiteral("AutoConfEnv.ini"),
                                   "[Global]\r\nTcpPort=82\r\nNbGroup=0\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        ScriptedPrompt prompt;
        const QString good = envFile("good.ini", threeGroups(), "4200");
        Settings.AutoConfFile = good;
        open();
        QCOMPARE(w->lsvAutoList->topLevelItemCount(), 3);
        bool closed = false;
        vesk::setPump([&] {
            // The pump is called again and again while the read waits. A held open means that the
            // reader has really reached the mount, so the close falls inside the wait and not
            // before it; the flag makes it happen once.
            if (!closed && hung.heldOpens() > 0) {
                closed = true;
                w->close();
            }
        });
        // The pump holds references to locals of this test. The guard removes it on every way out,
        // a failed check included, since a later wait would otherwise call it with variables that
        // no longer exist.
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        prompt.inputs.enqueue(hung.filePath());
        {
            const vesk::test::HangGuard guard("Load of a file in a volume that does not answer");
            // The dialog did return a file, yet the result is false, because the wait was ended by
            // the close. The guard above is limited to this block, so it watches the load and not
            // the checks that follow.
            QVERIFY(!w->LoadEnvFile());
        }
        QVERIFY(closed);
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        // The window closes only after Load has returned, through the event loop, so this check
        // has to wait for it. Either outcome is fine here: already deleted, or hidden and waiting
        // for its delete.
        QTRY_VERIFY(!w || !w->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        QVERIFY(m_main->isEnabled());
        QCOMPARE(Settings.AutoConfFile, good);
        QCOMPARE(mAutoConf::AutoConfEnvFile, good);
        // Letting the held open finish allows the thread that made it to end. The test then waits
        // until no such thread is left, so that none reaches into the next test.
        hung.release();
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // Load of file B on a share whose open is held, over file A's table:
    // while B is read the window refuses Save, Save as, Load, the group
    // list's buttons, the environment's boxes and Run (greyed, and pressed
    // anyway by menu, shortcut and mouse), and still names A, the console's
    // file too; Exit stays. Once B is read, its groups are shown under its
    // name, and A is as it was.
    void loadHeldRefusesWhatItReplaces()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        const QString b = envFile("b-source.ini", {autoConfGroup(QStringLiteral("X"), mAutoConf::DefaultGroup),
                                                   autoConfGroup(QStringLiteral("Y"), mAutoConf::DefaultGroup)},
                                  "4300");
        QFile source(b);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The mount serves the bytes of a real environment file, so B reads correctly once it is
        // released. Its groups X and Y and port 4300 cannot be mistaken for A's three groups and
        // port 4200.
        vesk::test::HungMount hung(path("hungb"), QStringLiteral("B.ini"), source.readAll());
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        const QString a = envFile("a.ini", threeGroups(), "4200");
        QFile aFile(a);
        QVERIFY(aFile.open(QIODevice::ReadOnly));
        const QByteArray aBytes = aFile.readAll();
        aFile.close();
        mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("AutoConfFile"), a);
        Settings.AutoConfFile = a;
        ScriptedPrompt prompt;
        open();
        QCOMPARE(w->lsvAutoList->topLevelItemCount(), 3);
        // A middle row is chosen so that Edit, Delete, Up and Down are all usable before the load.
        // If they are off during it, the read is the reason and not a lack of selection.
        select(1);
        QVERIFY(w->cmdDelete->isEnabled() && w->cmdRun->isEnabled());
        bool looked = false;
        QStringList seen;
        // Failures are collected and judged after the load. A QVERIFY in the pump would leave only
        // the lambda, and would skip the release at its end, so the load would go on waiting.
        const auto check = [&seen](bool ok, const QString &what) {
            if (!ok)
                seen << what;
        };
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (looked || hung.heldOpens() == 0)
                return;
            // Set before anything is pressed: the presses below may run events, and a nested call
            // of the pump must not begin a second look.
            looked = true;
            for (QAction *act : {w->mnuLoad, w->mnuSave, w->mnuSaveAs, w->mnuStart})
                check(!act->isEnabled(), QStringLiteral("greyed ") + act->objectName());
            for (QWidget *c : std::initializer_list<QWidget *>{w->cmdAdd, w->cmdEdit, w->cmdDelete, w->cmdUp,
                                                               w->cmdRun, w->txtPort, w->chkManual, w->lsvAutoList})
                check(!c->isEnabled(), QStringLiteral("greyed ") + c->objectName());
            check(w->cmdExit->isEnabled() && w->mnuExit->isEnabled(), QStringLiteral("Exit live"));
            // Pressed anyway.
            w->mnuSave->trigger();
            // If this got through, it would show a file dialog. The test later expects exactly one
            // dialog, the one that named B, so a Save as or Load slipping past the lock is noticed
            // there too.
            w->mnuSaveAs->trigger();
            w->mnuLoad->trigger();
            QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
            QTest::mouseClick(w->cmdDelete, Qt::LeftButton);
            QTest::mouseClick(w->cmdAdd, Qt::LeftButton);
            QTest::mouseClick(w->cmdRun, Qt::LeftButton);
            QTest::keyClicks(w->txtPort, QStringLiteral("9"));
            check(!w->ServerStarted(), QStringLiteral("not serving"));
            check(!w->editor() || !w->editor()->isVisible(), QStringLiteral("no group editor"));
            check(mAutoConf::AutoConfEnvFile == a, QStringLiteral("the window's file: ") + mAutoConf::AutoConfEnvFile);
            check(Settings.AutoConfFile == a && registryText("AutoConfFile") == a, QStringLiteral("the console's file"));
            check(w->windowTitle().endsWith(a), QStringLiteral("title: ") + w->windowTitle());
            check(w->lsvAutoList->topLevelItemCount() == 3, QStringLiteral("A's groups"));
            // The release comes last. Until then the read cannot finish, so every check above sees
            // the window while it still shows A's table.
            hung.release();
        });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        prompt.inputs.enqueue(hung.filePath());
        {
            const vesk::test::HangGuard guard("Load of a file whose open is held");
            QVERIFY(w->LoadEnvFile());
        }
        QVERIFY(looked);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral(" | "))));
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        QCOMPARE(fileDialogs(prompt).size(), 1);
        QCOMPARE(column(w->lsvAutoList, 0), QStringList({"X", "Y"}));
        QCOMPARE(w->txtPort->text(), QStringLiteral("4300"));
        QCOMPARE(mAutoConf::AutoConfEnvFile, hung.filePath());
        QCOMPARE(w->windowTitle(), QStringLiteral("Auto-Configuration Service: ") + hung.filePath());
        QVERIFY(!mAutoConf::AutoConfModified);
        QVERIFY(w->mnuSave->isEnabled() && w->mnuLoad->isEnabled() && w->cmdAdd->isEnabled() && w->txtPort->isEnabled());
        // A is read again from disk and compared byte for byte: neither the Save from the menu nor
        // the one from the shortcut may have written to it during the load.
        QVERIFY(aFile.open(QIODevice::ReadOnly));
        QCOMPARE(aFile.readAll(), aBytes);
        // After the load the window names B, but the stored name is still A. It changes only when
        // the window closes, as the end of this test checks.
        QCOMPARE(registryText("AutoConfFile"), a);
        QTRY_COMPARE(vesk::besideThreads(), 0);
        // The console names B once the window closes with it.
        mAutoConf::AutoConfModified = false;
        closeWindow();
        QCOMPARE(registryText("AutoConfFile"), hung.filePath());
    }

    // Opening with the stored file on a volume that stops answering: the
    // window shows at once, refusing what the read would replace, and its
    // close ends the read; the main window is given back and the stored
    // file stays.
    void openingHeldShowsAndCloses()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        vesk::test::HungMount hung(path("hungopen"), QStringLiteral("AutoConfEnv.ini"),
                                   "[Global]\r\nTcpPort=82\r\nNbGroup=0\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        ScriptedPrompt prompt;
        Settings.AutoConfFile = hung.filePath();
        bool shown = false, greyed = false;
        vesk::setPump([&] {
            // The flag shown also serves as the sign that the look is done. It is set only if the
            // window was visible at that moment, so otherwise the pump tries again at its next
            // call.
            if (shown || hung.heldOpens() == 0)
                return;
            // open() has not returned yet, so w is not set for this window. The window is
            // therefore asked for through current(), which may still give null.
            frmAutoConfig *now = frmAutoConfig::current();
            shown = now && now->isVisible();
            greyed = now && !now->mnuSave->isEnabled() && !now->cmdRun->isEnabled() && now->cmdExit->isEnabled();
            if (now)
                now->cmdExit->click();
        });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        {
            const vesk::test::HangGuard guard("opening over a file whose open is held");
            // The Exit pressed by the pump comes while this call is still running. It must come
            // back all the same, and it may hand over a window that is already on its way out.
            open();
        }
        QVERIFY(shown);
        QVERIFY(greyed);
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        QTRY_VERIFY(!w || !w->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        QVERIFY(m_main->isEnabled());
        QCOMPARE(Settings.AutoConfFile, hung.filePath());
        hung.release();
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // Closing with unsaved changes: Cancel keeps the window; Yes keeps it
    // too unless the save succeeded; No closes without writing.
    void closeQuestions_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<QList<vesk::prompt::Answer>>("answers");
        QTest::addColumn<QStringList>("files"); // Save as answers; "" cancels
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("written");
        using A = vesk::prompt::Answer;
        QTest::newRow("cancel") << true << QList<A>{A::Cancel} << QStringList{} << false << false;
        QTest::newRow("no") << true << QList<A>{A::No} << QStringList{} << true << false;
        QTest::newRow("yes, saved") << true << QList<A>{A::Yes} << QStringList{} << true << true;
        QTest::newRow("yes, no name, save as cancelled")
            << false << QList<A>{A::Yes} << QStringList{""} << false << false;
        QTest::newRow("yes, no name, saved as") << false << QList<A>{A::Yes} << QStringList{"new.ini"} << true << true;
        // The folder missing/dir does not exist, so the save fails after a name was given. The
        // window must stay open then, or the user's changes would be lost with it.
        QTest::newRow("yes, save fails") << false << QList<A>{A::Yes} << QStringList{"missing/dir/x.ini"} << false
                                         << false;
    }
    void closeQuestions()
    {
        QFETCH(bool, named);
        QFETCH(QList<vesk::prompt::Answer>, answers);
        QFETCH(QStringList, files);
        QFETCH(bool, closed);
        QFETCH(bool, written);
        ScriptedPrompt prompt;
        const QString file = envFile("close.ini", threeGroups());
        // A named file is read by the window at opening, so Yes can save straight to it. Without a
        // name the same groups are set in memory, and Yes has to go through Save as first.
        if (named)
            Settings.AutoConfFile = file;
        const QByteArray before = vesk::test::readFile(file);
        if (named)
            open();
        else
            openWith(threeGroups());
        select(0);
        prompt.answers.enqueue(vesk::prompt::Answer::Yes);
        // A real change is made here: one of three groups is deleted, so a saved file must say
        // NbGroup=2. The record is cleared afterwards so that the first prompt found later is the
        // one about closing.
        w->cmdDelete->click();
        prompt.clear();
        for (auto a : answers)
            prompt.answers.enqueue(a);
        // An empty name in the data becomes an input without a value, which cancels the dialog.
        // Any other name is placed in the temporary folder.
        for (const QString &f : files)
            prompt.inputs.enqueue(f.isEmpty() ? std::optional<QString>() : std::optional<QString>(path(f)));
        w->cmdExit->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!prompt.shown.isEmpty());
        QCOMPARE(prompt.shown.first().text,
                 QStringLiteral("The auto-configuration settings had been modified!\r\n\r\n"
                                "Do you want to save the environment file before coming back to Vesk?"));
        QCOMPARE(prompt.shown.first().title, QStringLiteral("Exiting Auto-Configuration Service"));
        QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::YesNoCancel);
        QCOMPARE(!w, closed);
        // The main window follows the close: usable again once this window is gone, and still
        // disabled when the close was cancelled.
        QCOMPARE(m_main->isEnabled(), closed);
        // The file to look at is the last one given to Save as, or the named file when no dialog
        // was expected.
        const QString target = files.isEmpty() ? file : path(files.last());
        if (written) {
            QVERIFY(vesk::test::readFile(target).contains("NbGroup=2"));
            QCOMPARE(registryText("AutoConfFile"), target);
        } else {
            QCOMPARE(vesk::test::readFile(file), before);
            QCOMPARE(registryText("AutoConfFile"), QStringLiteral("<missing>"));
        }
        if (!closed)
            QVERIFY(mAutoConf::AutoConfModified);
    }

    // A stored file that cannot be read: its message, and closing keeps
    // the stored name for the next start.
    // A stored file that cannot be read (gone, a FIFO, a link to a device, a
    // file without its port): the box names it, the window shows the
    // defaults, and Exit asks nothing, since nobody changed anything; the
    // file stays the one the console names.
    void unreadableStoredFileIsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("loaded"); // from the menu, over a file read before
        QTest::addColumn<QString>("message");
        // Each kind of unreadable file is tried twice: as the stored file read at opening, and as
        // one loaded from the menu over a good file. The %1 in a message is replaced by the file's
        // path when it is compared.
        for (const bool loaded : {false, true}) {
            const char *how = loaded ? "loaded" : "stored";
            QTest::addRow("%s, gone", how) << "gone" << loaded << "Can not open this file: %1";
            QTest::addRow("%s, FIFO", how)
                << "fifo" << loaded << "Can not open this file: %1\n%1: a FIFO, not a regular file: it is not opened";
            QTest::addRow("%s, link to a device", how)
                << "device" << loaded
                << "Can not open this file: %1\n%1 (a link to /dev/zero): a device, not a regular file: it is not opened";
            // An operator's file with a lease it holds: refused at once, and said.
            QTest::addRow("%s, a member's lease", how)
                << "lease" << loaded << "Can not open this file: %1\n%1: another program holds a lease on it: not opened";
            // An empty message means that the wording is not compared for this kind. The test
            // still requires exactly one box.
            QTest::addRow("%s, no port", how) << "noport" << loaded << "";
        }
    }
    void unreadableStoredFileIsKept()
    {
        QFETCH(QString, kind);
        QFETCH(bool, loaded);
        QFETCH(QString, message);
        QString stored = path(kind + QStringLiteral(".ini"));
        // The "stored" and "loaded" rows of one kind use the same path in a folder that lasts for
        // the whole run. Making a FIFO or a link fails on a name that exists, so the earlier one
        // is removed first.
        QFile::remove(stored);
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(stored).constData(), 0644), 0);
        else if (kind == QLatin1String("device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), stored));
        else if (kind == QLatin1String("noport"))
            QVERIFY(vesk::test::writeFile(stored, "\r\n[Global]\r\nNbGroup=0\r\n"));
        std::unique_ptr<vesk::test::MemberLease> lease;
        if (kind == QLatin1String("lease")) {
            if (::geteuid() != 0)
                QSKIP("needs root: the file is another account's, which holds the lease");
            // The file itself is valid, with three groups and a port, so the lease is the only
            // thing that can make the window refuse it.
            QCOMPARE(envFile(kind + QStringLiteral(".ini"), threeGroups(), QStringLiteral("4300")), stored);
            // A temporary folder is open to its owner alone. The account that takes the lease has
            // to pass through it to reach the file.
            QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
            const QByteArray name = QFile::encodeName(stored);
            QVERIFY(::chown(name.constData(), 47722, 47723) == 0 && ::chmod(name.constData(), 0664) == 0);
            // The lease is held by a variable declared outside this block, so it lasts until the
            // end of the test and covers both the read and the Exit.
            lease = std::make_unique<vesk::test::MemberLease>(stored, 47722, 47723);
            if (!lease->held())
                QSKIP(qPrintable(lease->why));
        }
        ScriptedPrompt prompt;
        if (loaded) {
            const QString good = envFile("good.ini", threeGroups(), "4200");
            Settings.AutoConfFile = good;
            open();
            QVERIFY(prompt.messages().isEmpty());
            prompt.inputs.enqueue(stored);
            QVERIFY(!w->LoadEnvFile());
            // From here on the name that has to survive is the file read before, since the failed
            // load must not take its place.
            stored = good;
        } else {
            // Stored after any envFile() call above, which would have removed it. Both the setting
            // in memory and the stored value name the file, and both are checked at the end.
            mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("AutoConfFile"), stored);
            Settings.AutoConfFile = stored;
            open();
        }
        QCOMPARE(prompt.messages().size(), 1);
        if (!message.isEmpty())
            QCOMPARE(prompt.messages().first(), message.arg(path(kind + QStringLiteral(".ini"))));
        // A failed read may put defaults in the controls, but that is not a change by the user.
        // The Exit below depends on it: with the mark set, it would ask about saving.
        QVERIFY(!mAutoConf::AutoConfModified);
        prompt.clear();
        w->cmdExit->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        QVERIFY(!w);
        QCOMPARE(Settings.AutoConfFile, stored);
        if (!loaded)
            QCOMPARE(registryText("AutoConfFile"), stored);
    }

    // Run locks the environment, Exit, Load and Save as; a Stop before the
    // server is up gives everything back and nothing listens.
    void runLocksTheWindow()
    {
        ScriptedPrompt prompt;
        open();
        w->txtPort->setText(QStringLiteral("4000"));
        // The other tab is brought to the front first, so that finding tab 0 afterwards shows that
        // Run switched to it.
        w->SSTabMode->setCurrentIndex(1);
        w->cmdRun->click();
        QCOMPARE(w->SSTabMode->currentIndex(), 0);
        QVERIFY(w->ServerStarted());
        // The caption carries a mark for its access key, which is taken out so that the comparison
        // depends on the word alone.
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdRun->text()), QStringLiteral("Stop"));
        for (QWidget *c : {static_cast<QWidget *>(w->frmEnv), static_cast<QWidget *>(w->cmdExit)})
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
        for (QAction *a : {w->mnuExit, w->mnuLoad, w->mnuSaveAs, w->mnuStart, w->mnuService->menuAction()})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(w->mnuStop->isEnabled());
        // Save is the one file command left on during a run, as it keeps the file's name; Load and
        // Save as are off.
        QVERIFY(w->mnuSave->isEnabled());
        QVERIFY(!w->SSTabMode->isTabEnabled(1));
        // Closing is refused while it runs.
        closeWindow();
        QVERIFY(w && w->isVisible());
        w->mnuStop->trigger();
        QVERIFY(!w->ServerStarted());
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdRun->text()), QStringLiteral("Run"));
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->cmdExit->isEnabled());
        QVERIFY(w->frmEnv->isEnabled());
        QVERIFY(w->mnuLoad->isEnabled());
        QVERIFY(w->SSTabMode->isTabEnabled(1));
        // The Stop came before the server was up. The wait gives a start that was still pending
        // the time to show itself, so an absent "Listening" means that the start was really called
        // off.
        QTest::qWait(700);
        QVERIFY(!w->txtStatus->toPlainText().contains(QStringLiteral("Listening")));
    }

    // The status box: lines added, cleared, and the Abort button as the
    // cancel request.
    void statusBox()
    {
        open();
        w->AddLineStatus(QStringLiteral("one"));
        w->AddLineStatus(QStringLiteral("two"));
        // The server's own text joins its lines with CRLF and has none after the last. The box on
        // screen is only searched for the line, because a text widget gives back its own kind of
        // line break.
        QCOMPARE(w->server().run().StatusBox.Text(), QStringLiteral("one\r\ntwo"));
        QVERIFY(w->txtStatus->toPlainText().contains(QStringLiteral("two")));
        w->cmdClear->click();
        QCOMPARE(w->txtStatus->toPlainText(), QString());
        // The server's button state and the one on screen are two objects kept in step. Turning on
        // the first must enable the second, and a click on the second turns the first off, which
        // is how the request to cancel reaches the server.
        w->server().run().CancelButton.SetEnabled(true);
        QVERIFY(w->cmdCancel->isEnabled());
        w->cmdCancel->click();
        QVERIFY(!w->server().run().CancelButton.Enabled());
    }

    // Enter on a row edits it; Escape closes the window as Exit does.
    void enterAndEscape()
    {
        openWith(threeGroups());
        select(2);
        QTest::keyClick(w->lsvAutoList, Qt::Key_Return);
        QVERIFY(w->editor() && w->editor()->isVisible());
        QCOMPARE(mAutoConf::GroupEditBuffer.Name, QStringLiteral("C"));
        w->editor()->cmdCancel->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w->isEnabled());
        // The edit before was cancelled, so nothing is marked as changed and Escape can close the
        // window without a question, for which no script is set up here.
        QTest::keyClick(w->lsvAutoList, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        QVERIFY(m_main->isEnabled());
    }

    // Column widths the user set come back at the next opening.
    void columnWidthsPersist()
    {
        open();
        const int first = w->lsvAutoList->columnWidth(0);
        // The settings files were removed in init(), so this is the default width. A twip is
        // 1/1440 inch: at 96 dots per inch, 1500 twips come to 100 pixels.
        QCOMPARE(first, vesk::ui::TwipsToPixels(1500));
        w->lsvAutoList->setColumnWidth(0, first + 40);
        // The width has to survive the window, so the first one must be gone before the second
        // opens; a window merely shown again would prove nothing.
        closeWindow();
        QVERIFY(!w);
        open();
        QCOMPARE(w->lsvAutoList->columnWidth(0), first + 40);
    }

    // The stretched last column fills the room left, which is no width of
    // its own: the window opens as wide every time.
    void windowKeepsItsWidth()
    {
        // Opens the settings anew at each call, so it gives what the last close left there and not
        // a value kept from before.
        const auto lastColumn = [] {
            return vesk::settings::ownFile().value(QStringLiteral("AutoConf/ListViewCol4")).toString();
        };
        open();
        w->show();
        // The width is compared only after the window is on screen, when its layout has been
        // applied.
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        const int width = w->width();
        closeWindow();
        const QString stored = lastColumn();
        // Several rounds are needed because the error would add up: if the stretched width were
        // stored as the column's own, the window could grow a little at each opening. Both the
        // width on screen and the stored value must stay as after the first close.
        for (int i = 0; i < 3; ++i) {
            open();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
            QCOMPARE(w->width(), width);
            closeWindow();
            QCOMPARE(lastColumn(), stored);
        }
    }

    // Captions fit and every control has a key of its own.
    void windowTexts()
    {
        // init() leaves this at 0. With 1 the menu entries carry icons, which the last check looks
        // for on Save, so the captions are measured with the icons in place.
        Settings.UseHookMenu = 1;
        open();
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        // The faults of the window and of every menu are gathered in one list, so a single failure
        // names them all.
        QStringList faults = vesk::test::clippedTexts(w) + vesk::test::mnemonicFaults(w);
        for (QAction *a : w->menuBar()->actions())
            faults << vesk::test::menuMnemonicFaults(a->menu());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QVERIFY(!w->mnuSave->icon().isNull());
    }
};

VESK_TEST_MAIN_96DPI(TestFrmAutoConfig)
#include "tst_frmautoconfig.moc"
