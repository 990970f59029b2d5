// The main window's commands open the real windows through the entry points:
// the right window with the opener's mode and arguments, usable while the
// main window waits, and the main window back when it closes. Quiet mode
// (the menu tests) opens nothing and only records.
#include "RunnerFixture.h"
#include "ConsoleStartup.h"
#include "EntryPoints.h"
#include "Inventory.h"
#include "RunAllCmd.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "frmAbout.h"
#include "frmExport.h"
#include "frmImportV1.h"
#include "frmImportV2.h"
#include "frmCommand.h"
#include "frmDispFile.h"
#include "frmFind.h"
#include "frmHelp.h"
#include "frmImportAutoConf.h"
#include "frmMain.h"
#include "frmPing.h"
#include "frmShipping.h"
#include "frmStatus.h"
#include "frmStore.h"
#include "console/commands/frmTelnet.h"
#include "frmWakeOnLan.h"
#include "mTranslate.h"
#include "mVariable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>

namespace {

const QString kWake = QStringLiteral("02:5E:71:36:00:02"); // wake-on-LAN, object store with adding

// Root
//   Site: Desk (kWake), Side
struct Fixture {
    // The window under test keeps a reference to this inventory, so the fixture has to be declared
    // before the window and outlive it. The keys are kept because they are known only once the
    // nodes were added.
    Inventory inv;
    QString site, desk, side;
    explicit Fixture(const QString &dir)
    {
        inv.LoadDatabase(dir + QStringLiteral("/none.ovd"), true);
        site = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site"));
        // Addresses are stored with three digits in each part. The windows are expected to receive
        // this one as 127.0.0.11.
        desk = inv.AddDevice(site, QStringLiteral("Desk"), QStringLiteral("127.000.000.011"), kWake,
                             QStringLiteral("1.2/QJ2"), QStringLiteral("hall"));
        side = inv.AddDevice(site, QStringLiteral("Side"), QStringLiteral("127.000.000.012"),
                             QStringLiteral("02:5E:71:00:00:01"), QString(), QString());
        // Adding the nodes marked the inventory as modified. The mark is taken back so that the
        // window starts with an unchanged database.
        inv.SetModified(false);
    }
};

// A hidden window of the same name does not count, so the function serves both for "it was opened"
// and, with a null result, for "it is closed".
QWidget *shownWindow(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// What the window was opened with, by its kind.
QString openedWith(QWidget *w)
{
    // The first cast that fits decides the text. It is compared literally with the "opened"
    // column, so the wording here and in the table has to change together. A window without a case
    // here gives "-".
    if (auto *c = qobject_cast<frmCommand *>(w))
        return QStringLiteral("mode %1").arg(c->CommandMode);
    if (auto *s = qobject_cast<frmStatus *>(w))
        return QStringLiteral("target %1 %2").arg(s->TargetIP, s->TargetName);
    // The flag is printed as a number, and the table expects -1 for "allowed", not 1.
    if (auto *s = qobject_cast<frmStore *>(w))
        return QStringLiteral("targets %1, add %2").arg(s->Targets.join(QLatin1Char(' '))).arg(s->AddAllowed);
    // A single target stands in the label, several in the combo box. isVisibleTo asks about the
    // label relative to its window, so the answer does not depend on the window itself being on
    // screen.
    if (auto *s = qobject_cast<frmWOL *>(w))
        return QStringLiteral("target %1").arg(s->lblValTarget->isVisibleTo(s) ? s->lblValTarget->text()
                                                                                  : s->cbxListMAC->currentText());
    if (auto *s = qobject_cast<frmSearch *>(w)) {
        QString options;
        // One digit for each check box, in the order of chkFind, 1 for checked.
        for (QCheckBox *c : s->chkFind)
            options += c->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        return QStringLiteral("pattern %1, options %2").arg(s->txtPattern->text(), options);
    }
    if (auto *s = qobject_cast<frmTelnet *>(w))
        return QStringLiteral("device %1 %2, kind %3").arg(s->txtTelnetIP->text(), s->DeviceMac).arg(s->SelectedKind());
    if (auto *s = qobject_cast<frmImportAutoConf *>(w))
        return QStringLiteral("rows %1, under %2").arg(s->lstDiscover->topLevelItemCount()).arg(s->TargetFolderNode);
    return QStringLiteral("-");
}

} // namespace

// init() puts the global settings, the recorded calls and the ping replacement into a known state
// before each row, and cleanup() closes what a failed row left open. The tests then drive a real
// frmMain over a small inventory and look at the window that appears, at whether the main window
// is held, and at the socket of its DHCP listener. The table of commands serves both the normal
// and the quiet test.
class TestEntryPoints : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<runnertest::PingByFakes> m_ping;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The device alone selected in the tree and the list.
    static void selectDevice(frmMain &w, const QString &key)
    {
        // The order matters: the tree node comes first, because selecting it fills the list, then
        // the row in the list, and the targets last, since they are built from that selection. The
        // key must not be empty, as its first character is read.
        w.SetSelectedTreeKey(key);
        w.UpdateMenusForNode(key.at(0));
        w.SelectTreeNode();
        w.FocusedPane = 2;
        w.SelectListKeys({key});
        w.BuildTargetList(false);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Starts from default settings and names the language file before the environment is set
        // up. The check below stops the run early if the translation cannot be found.
        Settings = SettingsRecord{};
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        runnertest::setUpEnvironment();
        QVERIFY(QFile::exists(mTranslate::LanguagePath));
    }

    void init()
    {
        runnertest::setUpEnvironment();
        // No fake device is up: every ping of the windows fails at once.
        m_ping = std::make_unique<runnertest::PingByFakes>();
        // Answers with an error code at once and repeats the address as the label, so that no
        // window waits for the network.
        frmPing::Pinger = [](const QString &address, QString &label) {
            label = address;
            return 11010;
        };
        Settings.XMLPort = 80;
        Settings.DBType = 0;
        Settings.UseHookMenu = 1;
        Settings.EnabledShipping = 6;
        Settings.ArchiveSetupFolder = path(QStringLiteral("no-archive"));
        Settings.UseArchiveSetup = 0;
        // The listener binds on the loopback, on a port of the system's choice.
        Settings.DHCPServer = 1;
        frmMain::DHCPPort = 0;
        frmMain::DHCPBindAddress = QStringLiteral("127.0.0.1");
        // These are globals that an earlier row may have changed. The recorded calls in particular
        // have to be empty, because the tests expect exactly one.
        TargetFolderNode.clear();
        MainFollowsDialog = false;
        EntryPoints::clear();
        EntryPoints::quiet = false;
        // Replaced by a function that does nothing, so that no command starts an external program
        // for a document.
        frmMain::OpenDocument = [](const QString &) {};
        // Settings that a window saved in an earlier row must not be read by the next one.
        QFile::remove(vesk::settings::userSettingsPath());
    }

    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() != QLatin1String("frmMain") && w->isVisible())
                w->close();
        // A window that deletes itself on closing only posts the deletion, and no event loop runs
        // here to carry it out. Sending these events by hand removes the windows while the ping
        // replacement is still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_ping.reset();
        frmPing::Pinger = nullptr;
        EntryPoints::quiet = false;
    }

    void commandsOpenTheRealWindows_data()
    {
        QTest::addColumn<QString>("item");   // menu item or toolbar key
        QTest::addColumn<QString>("window"); // objectName of the window shown
        QTest::addColumn<QString>("opened"); // what it was opened with ("%1" = the site's key)
        QTest::addColumn<QString>("closer"); // button that closes it, "" for the window's close
        QTest::addColumn<bool>("modal");
        QTest::addColumn<bool>("listenerClosed"); // the DHCP listener is closed while it is open
        // Most commands open a window that is not modal and close the listener meanwhile, so these
        // are the defaults. The item also serves as the name of the row and has to be unique.
        auto row = [](const char *item, const char *window, const QString &opened, const char *closer,
                      bool modal = false, bool listenerClosed = true) {
            QTest::newRow(item) << QString::fromLatin1(item) << QString::fromLatin1(window) << opened
                                << QString::fromLatin1(closer) << modal << listenerClosed;
        };
        // These commands share one window and differ only in its mode, so each row checks that its
        // command passes the right number.
        const struct {
            const char *item;
            int mode;
        } commands[] = {{"mnuReset", 0},      {"mnuSetupGet", 2}, {"mnuSetupSend", 3}, {"mnuDownload", 4},
                        {"Kfactory", 5},      {"mnuStats", 6},    {"mnuFromIni", 7},   {"mnuACEnabled", 8},
                        {"mnuMessage", 9},    {"mnuShutdown", 11}};
        for (const auto &c : commands)
            row(c.item, "frmCommand", QStringLiteral("mode %1").arg(c.mode), "cmdCancel");
        // This window is closed by its own close() and not by a button, hence the empty closer.
        row("mnuVersion", "frmStatus", "target 127.0.0.11 Desk", "", false, false);
        row("mnuStore", "frmStore", "targets 127.0.0.11, add -1", "cmdCancel");
        row("mnuWOL", "frmWOL", "target " + kWake, "cmdCancel");
        row("mnuSetupTelnet", "frmTelnet", "device 127.0.0.11 " + kWake + ", kind 2", "cmdExit");
        row("mnuShipping", "frmForShipping", "-", "cmdClose");
        row("mnuAbout", "frmAbout", "-", "cmdOK");
        row("mnuEditFind", "frmSearch", "pattern hall, options 101010", "cmdCancel", false, false);
        // The only modal row. The two rows are the two records of the transaction file written by
        // the test, and "%1" stands for the key of the site, which exists only once the fixture is
        // built.
        row("mnuTransaction", "frmImportAutoConf", "rows 2, under %1", "cmdCancel", true, false);
        // Discovery and refresh keep the DHCP listener bound.
        row("mnuDiscover", "frmDiscover", "-", "cmdClose", false, false);
        row("mnuRefresh", "frmRefresh", "-", "", false, false);
    }

    void commandsOpenTheRealWindows()
    {
        QFETCH(QString, item);
        QFETCH(QString, window);
        QFETCH(QString, opened);
        QFETCH(QString, closer);
        QFETCH(bool, modal);
        QFETCH(bool, listenerClosed);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.DBTransactionFile = path(QStringLiteral("transaction.txt"));
        {
            // The inner block closes the file, so its contents are on disk before the window reads
            // them.
            QFile t(Settings.DBTransactionFile);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("Vesk Transaction Header V1.0\r\n"
                    "02:5E:71:0A:00:01,127.0.0.21,0,New one,v1,c\r\n"
                    "02:5E:71:0A:00:02,127.0.0.22,0,New two,v1,c\r\n");
        }
        frmMain w(f.inv);
        w.SetupCommands();
        w.show();
        // The listener is bound before the command runs. Otherwise a socket found closed later
        // would not show that the command closed it.
        w.BindDHCPListener();
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
        selectDevice(w, f.desk);
        w.FindPattern = QStringLiteral("hall");
        // These six values reach the search window's check boxes in the same order: 1, 0, 1, 0, 1,
        // 0 gives the "101010" of the table.
        w.FindFolderNames = 1, w.FindTerminalNames = 0, w.FindCharacteristics = 1;
        w.FindWholeString = 0, w.FindMatchCase = 1, w.FindFromRoot = 0;

        // The state is collected while the window is open and checked after it has closed, because
        // a modal window exists only inside the command. The defaults are such that a window never
        // seen fails the first check.
        struct Seen {
            bool found = false, usable = false, mainWaits = false, listenerBound = true;
            QString opened;
        } seen;
        // Becomes null when the window is deleted, so closeIt cannot touch a window that is
        // already gone.
        QPointer<QWidget> win;
        auto look = [&] {
            win = shownWindow(window);
            if (!win)
                return;
            seen.found = true;
            seen.usable = win->isEnabled();
            // Disabled, or held by the window's own modal loop.
            seen.mainWaits = !w.isEnabled() || (win->isModal() && QApplication::activeModalWidget() == win);
            seen.listenerBound = w.sckDHCP()->state() == QAbstractSocket::BoundState;
            seen.opened = openedWith(win);
        };
        // A failed QVERIFY in here leaves only this function, but it still marks the test as
        // failed.
        auto closeIt = [&] {
            if (!win)
                return;
            if (closer.isEmpty()) {
                win->close();
            } else {
                auto *b = win->findChild<QPushButton *>(closer);
                QVERIFY2(b, qPrintable(closer));
                QVERIFY(b->isEnabled());
                b->click();
            }
        };

        if (modal) {
            // The window's own loop runs inside the command: look from a timer, bounded.
            int rounds = 0;
            QTimer t;
            t.setInterval(20);
            connect(&t, &QTimer::timeout, this, [&] {
                // With a tick every 20 ms, 250 rounds are about 5 seconds. After that any modal
                // window is closed, so that the command returns and the test fails on "shown"
                // instead of hanging.
                if (++rounds > 250) {
                    if (QWidget *m = QApplication::activeModalWidget())
                        m->close();
                    t.stop();
                    return;
                }
                if (!shownWindow(window))
                    return;
                // Stopped before the window is closed, so that no further tick can look at it or
                // press the button a second time.
                t.stop();
                look();
                closeIt();
            });
            t.start();
            QVERIFY(w.RunMenuItem(item));
            t.stop();
        } else {
            // Names starting with K are toolbar keys and go through another handler, which gives
            // no result to check. The window is not modal here, so the call returns with it still
            // open.
            if (item.startsWith(QLatin1Char('K')))
                w.ToolbarButtonClick(item);
            else
                QVERIFY(w.RunMenuItem(item));
            look();
        }

        QVERIFY2(seen.found, qPrintable(window + QStringLiteral(" shown")));
        QCOMPARE(EntryPoints::calls().size(), 1);
        // The key of the site is filled in only where the text has a place for it, since arg()
        // warns when there is none.
        QCOMPARE(seen.opened, opened.contains(QLatin1String("%1")) ? opened.arg(f.site) : opened);
        QVERIFY2(seen.usable, "the window takes input while the main window waits");
        QVERIFY2(seen.mainWaits, "the main window waits");
        QCOMPARE(seen.listenerBound, !listenerClosed);
        if (!modal)
            closeIt();
        // Carries out the deletion posted by closing. Only then may the main window be expected
        // enabled again, with its listener bound.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shownWindow(window));
        QVERIFY(w.isEnabled());
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
        // Nothing said that a function is missing.
        for (const QString &m : prompt.messages())
            QVERIFY2(!m.contains(QLatin1String("not available")), qPrintable(m));
    }

    // The menu tests' mode: the call is recorded, no window opens, and the
    // main window that the opener disabled comes back.
    void quietOpensNothing_data() { commandsOpenTheRealWindows_data(); }

    // Reads only two columns of the shared table. Modal and other commands need no distinction
    // here, because no window opens and each call returns at once.
    void quietOpensNothing()
    {
        QFETCH(QString, item);
        QFETCH(QString, window);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.DBTransactionFile = path(QStringLiteral("transaction.txt"));
        {
            QFile t(Settings.DBTransactionFile);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("Vesk Transaction Header V1.0\r\n02:5E:71:0A:00:01,127.0.0.21,0,New one,v1,c\r\n");
        }
        // Set inside the test because init() switches it off before each row.
        EntryPoints::quiet = true;
        frmMain w(f.inv);
        w.SetupCommands();
        w.show();
        selectDevice(w, f.desk);
        if (item.startsWith(QLatin1Char('K')))
            w.ToolbarButtonClick(item);
        else
            QVERIFY(w.RunMenuItem(item));
        // Quiet mode still has to record the call, otherwise the menu tests could not see which
        // window was asked for.
        QCOMPARE(EntryPoints::calls().size(), 1);
        QVERIFY(!shownWindow(window));
        QVERIFY(w.isEnabled());
        QVERIFY(prompt.shown.isEmpty());
    }

    // The import and export windows reach the main window by the names of
    // its methods: opened from anywhere, they hold it as the menus' dialogs do
    // (DHCP listener closed), and give it back with the listener bound.
    void importExportWindowsHoldTheMainWindow_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("export") << "export";
        QTest::newRow("import of the text format") << "importV2";
        QTest::newRow("import of the old format") << "importV1";
    }

    void importExportWindowsHoldTheMainWindow()
    {
        QFETCH(QString, dialog);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.show();
        w.BindDHCPListener();
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
        // The dialogs are given the inventory and the key of the folder but not the main window.
        // They still have to find it and hold it from their constructor on, as the checks come
        // before any show().
        QPointer<QDialog> d;
        if (dialog == QLatin1String("export"))
            d = new frmExport(f.inv, f.site);
        else if (dialog == QLatin1String("importV2"))
            d = new frmImportV2(f.inv, f.site);
        else
            d = new frmImportV1(f.inv, f.site);
        QVERIFY(!w.isEnabled());
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(d->close());
        // If closing has already deleted the dialog, the pointer is null and the delete does
        // nothing.
        delete d.data();
        QVERIFY(w.isEnabled());
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
    }

    // At start-up: the runner's outputs reach the viewer's list, the empty
    // inventory opens the starting help, and a second call changes nothing.
    void installWindows()
    {
        ScriptedPrompt prompt;
        // The hooks are global and may have been set earlier in the run. Emptying them shows that
        // InstallWindows is what fills them.
        RunAllCmd::resetDefaultHooks();
        QVERIFY(!RunAllCmd::defaultHooks().AddDisplayFile);
        Inventory empty;
        empty.LoadDatabase(path(QStringLiteral("empty.ovd")), true);
        frmMain w(empty);
        EntryPoints::InstallWindows();
        QVERIFY(RunAllCmd::defaultHooks().AddDisplayFile);
        // Empties the list first, so that the one entry counted below is the one added through the
        // hook. Entries are numbered from 1.
        frmDispFile::InitFileList();
        RunAllCmd::defaultHooks().AddDisplayFile(QStringLiteral("127.0.0.11"), QStringLiteral("Desk"), false,
                                          QStringLiteral("listing"));
        QCOMPARE(frmDispFile::GetFileListNB(), 1);
        QCOMPARE(frmDispFile::FileListItem(1)->Blob, QStringLiteral("listing"));
        frmDispFile::InitFileList();

        QVERIFY(w.ShowStartingHelp);
        // The inventory has no devices, so this opens the help and disables the main window until
        // the help is closed.
        w.CheckEmptyDB();
        QVERIFY(frmHelp::instance());
        QVERIFY(!w.isEnabled());
        frmHelp::instance()->txtRoot->setText(QStringLiteral("Head"));
        frmHelp::instance()->cmdOK->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!frmHelp::instance());
        QVERIFY(w.isEnabled());

        // A help that somebody else set stays.
        int custom = 0;
        // The second installation must not replace a function that is already set. The counter
        // shows that the custom one ran, and the missing frmHelp that the default did not.
        w.ShowStartingHelp = [&custom] { ++custom; };
        EntryPoints::InstallWindows(&w);
        w.CheckEmptyDB();
        QCOMPARE(custom, 1);
        QVERIFY(!frmHelp::instance());

        // A device's DISCOVER reaches the listener's arrival handler.
        w.BindDHCPListener();
        QCOMPARE(w.sckDHCP()->state(), QAbstractSocket::BoundState);
        // The fixed part of a DHCP message, 236 bytes, and the 4 bytes of the magic cookie,
        // without any options. Set are a request (1), Ethernet (1), a hardware address of 6 bytes,
        // and that address at offset 28.
        QByteArray discover(240, '\0');
        discover[0] = 1;
        discover[1] = 1;
        discover[2] = 6;
        discover.replace(28, 6, QByteArray::fromHex("025e710a0f01"));
        discover.replace(236, 4, QByteArray::fromHex("63825363"));
        QUdpSocket client;
        // Sent to the port the system chose, which is known only after binding.
        client.writeDatagram(discover, QHostAddress::LocalHost, w.sckDHCP()->localPort());
        // The datagram is handled by the event loop, hence the wait. The window works on this same
        // inventory, so the new device can be found here by its hardware address.
        QTRY_VERIFY_WITH_TIMEOUT(!empty.FindDeviceByMAC(QStringLiteral("02:5E:71:0A:0F:01")).isEmpty(), 30000);
    }
};

// Creates the QApplication that the windows need. The moc file has to be included because the
// class is declared in this source file.
QTEST_MAIN(TestEntryPoints)
#include "tst_entrypoints.moc"
