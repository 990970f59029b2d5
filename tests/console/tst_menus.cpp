// The main window's menus and toolbar by their control names: every item and
// key with its caption or tooltip, shortcut and picture; what the set-up
// shows and hides; which window or command mode each item and key opens.
#include "tst_menus_fixture.h"
#include "SystemctlStandin.h"
#include "WindowTexts.h"
#include "frmAutoConfig.h"
#include "mAutoConf.h"
#include "mTranslateForm.h"

#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>

using namespace menus;

// Checks the main window through its real object tree: each test builds a Fixture in the temporary
// directory, a frmMain on the data it holds, and calls SetupCommands before looking at any action.
// Captions, pictures and visibility are then read straight from the actions, while command tests
// select nodes or rows, trigger an action and compare the calls that EntryPoints logged. Settings,
// the language path and the EntryPoints log are global, so a test changes a setting before it
// builds the window that has to see it. The _data slots hold the expected tables, and QtTest runs
// the matching test once per row with a fresh window.
class TestMenus : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Runs once before the other slots. A failed check here makes QtTest skip all the tests, so a
    // missing language file shows up as one clear failure and not as dozens of wrong captions.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The expected captions in the tables are the English ones, so the path has to point at
        // the English file before the first window is built.
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY2(QFile::exists(mTranslate::LanguagePath), qPrintable(mTranslate::LanguagePath));
    }

    // QtTest calls this before each test function and again before each data row, so rows do not
    // depend on the ones before them for whatever commonInit prepares.
    void init() { commonInit(); }

    // One row per item, named after the item's object name so that a failure points straight at
    // it. The menu column is the direct parent: an item of the Import/Export submenu is listed
    // under mnuImpExp, not under mnuFile.
    void itemsAndCaptions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("menu"); // the menu holding it
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<int>("picture");
        // The two defaults keep plain items short: a row that stops after the caption expects no
        // shortcut and picture 0, which means no icon.
        auto row = [](const char *name, const char *menu, const char *text, const char *shortcut = "",
                      int picture = 0) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(menu) << QString::fromLatin1(text)
                                << QString::fromLatin1(shortcut) << picture;
        };
        row("mnuLoad", "mnuFile", "Load Database", "", 1);
        row("mnuExport", "mnuImpExp", "Export Database");
        row("mnuExportSQL", "mnuImpExp", "Export this SQL base to an VeskV2 text file database");
        row("mnuConvertV2", "mnuImpExp", "Import an Vesk V2 text file");
        row("mnuImportV2", "mnuImpExp", "Import a generic Database (text file)");
        row("mnuImportV1", "mnuImpExp", "Import Vesk V1 Database");
        row("mnuTransaction", "mnuImpExp", "Import devices discovered with Auto-configuration");
        row("mnuPref", "mnuFile", "Preferences", "", 16);
        row("mnuSave", "mnuFile", "Save Database", "", 2);
        row("mnuExit", "mnuFile", "Exit");
        row("mnuEditFind", "mnuEdit", "Find...", "Ctrl+F");
        row("mnuEditFindNext", "mnuEdit", "Find Next", "F3");
        row("mnuEditDelete", "mnuEdit", "Delete", "Del");
        row("mnuRenDev", "mnuAction", "Rename this folder"); // the root is selected
        row("mnuEditDev", "mnuAction", "Edit this device", "", 20);
        row("mnuDelDev", "mnuAction", "Delete this folder", "", 6);
        row("mnuAddDev", "mnuAction", "Add a device", "", 4);
        row("mnuAddFolder", "mnuAction", "Add a folder", "", 5);
        row("mnuExpandAll", "mnuAction", "Expand");
        row("mnuCollapse", "mnuAction", "Collapse");
        row("mnuGoUp", "mnuAction", "Folder Up");
        row("mnuDiscover", "mnuAction", "Discover terminals", "", 3);
        row("mnuRefresh", "mnuAction", "Refresh the database from the terminals", "", 25);
        row("mnuPing", "mnuAction", "Ping Terminal", "", 7);
        // The Ping and Refresh commands exist twice, once in the Action menu and once in the
        // command menu, with the same caption and picture. Pictures 7 and 25 are therefore used by
        // two items each, which matters for the total in menuPicturesFollowTheSetting.
        row("mnuPing2", "mnuCommand", "Ping Terminal", "", 7);
        row("mnuRefresh2", "mnuCommand", "Refresh the database from the terminals", "", 25);
        row("mnuVersion", "mnuCommand", "Retrieve Terminal Information", "", 8);
        row("mnuSetupGet", "mnuCommand", "Retrieve Terminal Configuration", "", 9);
        row("mnuStats", "mnuCommand", "Retrieve Terminal Statistics", "", 10);
        row("mnuMessage", "mnuCommand", "Send a message", "", 23);
        row("mnuReset", "mnuCommand", "Reboot", "", 11);
        row("mnuShutdown", "mnuCommand", "Shutdown", "", 27);
        row("mnuWOL", "mnuCommand", "Wake On LAN", "", 26);
        row("mnuSetupSend", "mnuCommand", "Send Terminal Configuration", "", 12);
        row("mnuDownload", "mnuCommand", "Firmware Download", "", 13);
        row("mnuFromIni", "mnuCommand", "Run command from auto-configuration file", "", 22);
        row("mnuACEnabled", "mnuCommand", "Enable or disable auto-configuration in the terminals", "", 21);
        row("mnuSetupTelnet", "mnuCommand", "Remote access", "", 14);
        row("mnuStore", "mnuCommand", "Object store", "", 24);
        row("mnuAutoConf", "mnuAdvanced", "Orva Auto-Configuration", "", 18);
        row("mnuSetIP", "mnuAdvanced", "Set an IP address to a Device", "", 17);
        row("mnuBootp", "mnuAdvanced", "Repair a device with bootp");
        row("mnuShipping", "mnuAdvanced", "mnuShipping"); // no caption of its own
        row("mnuHideIP", "mnuHideColumn", "IP Address");
        row("mnuHideSN", "mnuHideColumn", "Serial Number");
        row("mnuHideMAC", "mnuHideColumn", "MAC Address");
        row("mnuHideHW", "mnuHideColumn", "Hardware");
        row("mnuHideFW", "mnuHideColumn", "Firmware");
        row("mnuHideProduct", "mnuHideColumn", "Product Name");
        row("mnuHideComment", "mnuHideColumn", "Comment");
        row("mnuHideToolBar", "mnuDisplay", "Hide toolbar");
        row("mnuhideToolTip", "mnuDisplay", "Hide set-up bubbles");
        row("mnuHideStatusBar", "mnuDisplay", "Hide statusbar");
        row("mnuHelp", "MnuQM", "Help on-line", "", 19);
        row("mnuAbout", "MnuQM", "About Vesk");
    }

    // Finds the item by object name, then checks its place, caption, shortcut and picture.
    // Renaming an action therefore breaks its row even when nothing visible has changed.
    void itemsAndCaptions()
    {
        QFETCH(QString, name);
        QFETCH(QString, menu);
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        QFETCH(int, picture);
        // Declared before the Fixture and the window, so it is destroyed after both and is still
        // there for a question asked while they close down.
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        QAction *a = w.findChild<QAction *>(name);
        QVERIFY2(a, qPrintable(name));
        QMenu *m = w.menu(menu);
        QVERIFY(m);
        // Only the menu's own entries are searched, not those of its submenus, so an item that
        // slips from a submenu into the parent menu fails here.
        QVERIFY(m->actions().contains(a));
        // The caption is compared without its mnemonic marker, because the letters are given out
        // per menu and can shift when a neighbour changes. The mnemonics test covers the letters
        // themselves.
        QCOMPARE(vesk::ui::WithoutMnemonic(a->text()), text);
        QCOMPARE(a->shortcut(), QKeySequence(shortcut));
        // The number in the table and the icon on the action are checked separately. This line
        // tests the lookup; the lines below test that the lookup's result really reached the
        // action.
        QCOMPARE(frmMain::MenuPictureOf(name), picture);
        // Pictures on exactly the items that have one.
        QCOMPARE(a->icon().isNull(), picture == 0);
        // Icons are compared by their pixels at size 16, which also holds when the action carries
        // a separate QIcon object with the same picture.
        if (picture)
            QCOMPARE(a->icon().pixmap(16).toImage(), frmMain::GetMenuIcon(picture).pixmap(16).toImage());
    }

    // Checks the order and the titles of the top-level menus, then the submenus, which the menu
    // bar does not list. The end of the test runs the set-up a second time on the same window.
    void menuBar()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        QStringList titles, names;
        for (QAction *a : w.menuBar()->actions()) {
            titles << vesk::ui::WithoutMnemonic(a->text());
            // Names are collected beside the titles so that a wrong order can be told from a wrong
            // translation.
            names << a->menu()->objectName();
        }
        QCOMPARE(names, QStringList({"mnuFile", "mnuEdit", "mnuAction", "mnuAdvanced", "mnuDisplay", "MnuQM"}));
        QCOMPARE(titles, QStringList({"File", "Edit", "Action", "Advanced", "Display", "?"}));
        QCOMPARE(vesk::ui::WithoutMnemonic(w.menu("mnuImpExp")->title()), QStringLiteral("Import/Export"));
        QCOMPARE(vesk::ui::WithoutMnemonic(w.menu("mnuCommand")->title()), QStringLiteral("Terminal commands"));
        QCOMPARE(vesk::ui::WithoutMnemonic(w.menu("mnuHideColumn")->title()),
                 QStringLiteral("Hide column(s) of the device list"));
        // Hidden at the set-up: the context-only items and the shipping item.
        for (const char *n : {"mnuPing2", "mnuRefresh2", "mnuShipping"})
            QVERIFY2(!act(w, n)->isVisible(), n);
        QCOMPARE(w.btnStatusBar()->toolTip(), QStringLiteral("Retrieve this terminal in the tree structure"));
        // The set-up may run again (the preferences translate the window anew)
        // without connecting any handler twice.
        w.SetupCommands();
        selectNode(w, f.wake);
        act(w, "mnuReset")->trigger();
        // One trigger has to log exactly one call. If the second set-up had connected the handler
        // again, the list would hold the same text twice and the comparison would fail.
        QCOMPARE(callTexts(), QStringList({"frmCommand.PrepareCommand(0)"}));
    }

    // Every menu can be worked from the keyboard: the menu bar's titles and
    // each menu's items have letters of their own, the same after the window
    // is translated again, and F10 opens the first menu.
    void mnemonics()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        w.show();
        // The key presses at the end need a window that is really on screen and active. The tests
        // that only read or trigger actions do without showing it.
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        // As each menu shows them when it opens.
        std::function<void(QMenu *, QStringList &)> items = [&items](QMenu *m, QStringList &out) {
            // Emitting the signal runs the handlers that prepare a menu for display without
            // opening a popup, so the texts read next are those a user would see.
            emit m->aboutToShow();
            for (QAction *i : m->actions()) {
                out << i->objectName() + u'=' + i->text();
                if (i->menu())
                    items(i->menu(), out);
            }
        };
        // Takes a snapshot of the titles and items in menu order, each item as name=text. Two
        // snapshots are equal only if captions, letters and order all match, and a mismatch names
        // the item.
        auto captions = [&w, &items] {
            QStringList out;
            for (QAction *a : w.menuBar()->actions()) {
                out << a->text();
                items(a->menu(), out);
            }
            return out;
        };
        // Faults from the window and from each menu go into one list and are reported together, so
        // a single run shows all the clashes found and not just the first.
        QStringList faults = vesk::test::mnemonicFaults(&w);
        for (QAction *a : w.menuBar()->actions()) {
            QVERIFY2(!vesk::test::captionMnemonic(a->text()).isNull(), qPrintable(a->text()));
            faults << vesk::test::menuMnemonicFaults(a->menu());
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        const QStringList first = captions();
        // The last title has no letter to mark, so the question mark itself carries the mnemonic.
        QCOMPARE(w.menuBar()->actions().last()->text(), QStringLiteral("&?"));
        // As the preferences leave it: translated, its lists rebuilt; then set up again.
        mTranslate::TranslateForm(&w);
        w.RebuildScreen();
        // Checked after the rebuild and again after the set-up, so a step that hands out letters
        // differently or adds a second marker can be told from the other.
        QCOMPARE(captions(), first);
        w.SetupCommands();
        QCOMPARE(captions(), first);
        // The rename item follows the node's kind and is marked when its menu opens.
        selectNode(w, f.siteA);
        QMenu *edit = w.menu(QStringLiteral("mnuEdit"));
        // The rename item's text changes with the selection, so its letter has to be worked out
        // again when the menu opens. Without this signal the check would read the item before that
        // is done.
        emit edit->aboutToShow();
        QVERIFY(vesk::test::menuMnemonicFaults(edit).isEmpty());
        QCOMPARE(vesk::ui::WithoutMnemonic(act(w, "mnuRenDev")->text()), QStringLiteral("Rename this folder"));

        w.activateWindow();
        // Activation depends on the window system and comes some time after the request, so it is
        // awaited before the key is sent.
        QTRY_VERIFY_WITH_TIMEOUT(w.isActiveWindow(), 30000);
        QTest::keyClick(&w, Qt::Key_F10);
        QTRY_COMPARE_WITH_TIMEOUT(w.menuBar()->activeAction(), w.menu(QStringLiteral("mnuFile"))->menuAction(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w.menu(QStringLiteral("mnuFile"))->isVisible(), 30000);
        w.menu(QStringLiteral("mnuFile"))->close();
        QTRY_VERIFY_WITH_TIMEOUT(!w.menu(QStringLiteral("mnuFile"))->isVisible(), 30000);
        // Clears the title left active by F10. Otherwise the Alt check below could pass on the old
        // state, as both expect the File menu.
        w.menuBar()->setActiveAction(nullptr);
        // Alt alone puts the menu bar in keyboard mode on its first title.
        QTest::keyPress(&w, Qt::Key_Alt, Qt::AltModifier);
        // The release has to follow the press with no other key between them; that is how Qt tells
        // Alt alone from an Alt+letter combination.
        QTest::keyRelease(&w, Qt::Key_Alt, Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w.menuBar()->activeAction(), w.menu(QStringLiteral("mnuFile"))->menuAction(), 30000);
        w.hide();
    }

    // Compares the toolbar with a table by position, then looks at the icons as a set: each has a
    // theme name, no two share one, and the disabled form looks different.
    void toolbarKeys()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // An entry without a key stands for a separator; its other two fields are not looked at.
        struct Key {
            const char *key, *tooltip;
            int picture;
        };
        // The order is that of the toolbar, separators included: 20 keys and 6 separators make the
        // 26 actions expected below. A new button needs its entry at the same position here, and
        // both counts of 26 and the 20 names have to follow.
        const Key keys[] = {
            {"Kdiscover", "Scan terminals over the network", 1},
            {"Krefresh", "Refresh the database from the terminals", 19},
            {"Kadddevice", "Add device", 2},
            {"Keditdevice", "Edit this device", 14},
            {"Kaddfolder", "Add folder", 3},
            {"Kdelete", "Delete device or folder", 4},
            {"", "", 0},
            {"Kinformation", "Retrieve terminal information", 6},
            {"Kgetconf", "Retrieve terminal configuration", 7},
            {"Kgetstat", "Retrieve terminal statistics", 8},
            {"Kmessage", "Send a message to the terminals", 17},
            {"", "", 0},
            {"Ksetconf", "Send terminal configuration", 10},
            {"Kdownload", "Download a firmware", 12},
            {"", "", 0},
            {"Kreset", "Reboot terminal", 9},
            {"KShutdown", "Shutdown terminal", 21},
            {"KWOL", "Wake On LAN", 20},
            {"", "", 0},
            {"KfromINI", "Run command from auto-configuration file", 15},
            {"KenableAC", "Enable or disable auto-configuration in the terminals", 16},
            {"", "", 0},
            {"Ktelnet", "Remote access", 11},
            {"Kstore", "Object store", 18},
            {"", "", 0},
            {"Kfactory", "Set device to factory settings", 13},
        };
        const QList<QAction *> buttons = w.tbToolBar()->actions();
        // Has to come before the loop: QCOMPARE leaves the test on a mismatch, so the loop never
        // indexes past a shorter toolbar.
        QCOMPARE(buttons.size(), 26);
        for (int i = 0; i < 26; ++i) {
            const Key &k = keys[i];
            QAction *a = buttons[i];
            if (!*k.key) {
                // The message gives the position counted from 1, since a separator has no name to
                // report.
                QVERIFY2(a->isSeparator(), qPrintable(QString::number(i + 1)));
                continue;
            }
            QCOMPARE(a->objectName(), QString::fromLatin1(k.key));
            QCOMPARE(a->toolTip(), QString::fromLatin1(k.tooltip));
            QCOMPARE(frmMain::ToolbarPictureOf(k.key), k.picture);
            QVERIFY(!a->icon().isNull());
            QCOMPARE(a->icon().pixmap(16).toImage(), frmMain::GetToolbarIcon(k.picture).pixmap(16).toImage());
        }
        // Icons of the desktop's theme, one per command, never a drawn
        // placeholder, and greyed where the command is not available.
        QSet<QString> names;
        for (const Key &k : keys) {
            if (!*k.key)
                continue;
            const QIcon icon = frmMain::GetToolbarIcon(k.picture);
            QVERIFY2(!icon.name().isEmpty(), k.key);
            names.insert(icon.name());
            QVERIFY2(icon.pixmap(16, QIcon::Disabled).toImage() != icon.pixmap(16).toImage(), k.key);
        }
        // The set drops duplicates, so 20 keys sharing one theme icon between two commands would
        // give 19 here.
        QCOMPARE(names.size(), 20);
        // Picture 5 of the toolbar and 15 of the menus are not used.
        QVERIFY(frmMain::GetToolbarIcon(5).isNull());
        // The table of items uses pictures 1 to 27 without 15. The checks cover that gap, the 0
        // that means no picture, and 28, the first number past the end.
        QVERIFY(frmMain::GetMenuIcon(15).isNull());
        QVERIFY(frmMain::GetMenuIcon(0).isNull());
        QVERIFY(frmMain::GetMenuIcon(28).isNull());
    }

    // The expected number is the count of item rows with a picture in itemsAndCaptions_data: 26
    // different pictures, two of them used twice, make 28. Giving a further item a picture changes
    // both tables.
    void menuPicturesFollowTheSetting_data()
    {
        QTest::addColumn<int>("useHookMenu");
        QTest::addColumn<int>("withPicture");
        QTest::newRow("on") << 1 << 28;
        QTest::newRow("off") << 0 << 0;
        // Only the value 1 switches the pictures on; the setting is not treated as zero or
        // non-zero.
        QTest::newRow("any other value is off") << 2 << 0;
    }

    void menuPicturesFollowTheSetting()
    {
        QFETCH(int, useHookMenu);
        QFETCH(int, withPicture);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        // Set before the window is built, because the icons are put on the items during its
        // set-up.
        Settings.UseHookMenu = useHookMenu;
        frmMain w(f.inv);
        w.SetupCommands();
        int count = 0;
        // Lists the submenus by name as well, since the loop looks only at each menu's direct
        // entries. Entries that open a submenu are left out of the count, so only real items with
        // an icon add to it.
        for (const QString &menu : {"mnuFile", "mnuImpExp", "mnuEdit", "mnuAction", "mnuCommand", "mnuAdvanced",
                                    "mnuDisplay", "mnuHideColumn", "MnuQM"})
            for (QAction *a : w.menu(menu)->actions())
                if (!a->menu() && !a->icon().isNull())
                    ++count;
        QCOMPARE(count, withPicture);
        // The toolbar keeps its pictures either way.
        QVERIFY(!act(w, "Kreset")->icon().isNull());
    }

    // Only 6 shows the key. The neighbours 5 and 7 are there to catch a comparison written as a
    // range or as non-zero.
    void factoryKeyAtLoad_data()
    {
        QTest::addColumn<int>("enabledShipping");
        QTest::addColumn<bool>("visible");
        QTest::newRow("6 shows it") << 6 << true;
        QTest::newRow("0 hides it") << 0 << false;
        QTest::newRow("7 hides it") << 7 << false;
        QTest::newRow("5 hides it") << 5 << false;
    }

    // The factory key depends on the setting, but the two auto-configuration keys are expected to
    // be visible for all the values.
    void factoryKeyAtLoad()
    {
        QFETCH(int, enabledShipping);
        QFETCH(bool, visible);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.EnabledShipping = enabledShipping;
        frmMain w(f.inv);
        w.SetupCommands();
        QCOMPARE(act(w, "Kfactory")->isVisible(), visible);
        QVERIFY(act(w, "KfromINI")->isVisible());
        QVERIFY(act(w, "KenableAC")->isVisible());
        // A later change of the setting waits for the next start.
        Settings.EnabledShipping = visible ? 0 : 6;
        selectNode(w, f.wake);
        QCOMPARE(act(w, "Kfactory")->isVisible(), visible);
    }

    // The stored numbers read the other way round from their key names: 0 shows a bar and -1 hides
    // it, and a missing value counts as shown.
    void barsFromUserSettings_data()
    {
        QTest::addColumn<QVariant>("toolBar");   // UserGUI ToolBarVisible; invalid = missing
        QTest::addColumn<QVariant>("statusBar"); // UserGUI StatusBarVisible
        QTest::addColumn<bool>("toolBarShown");
        QTest::addColumn<bool>("statusBarShown");
        QTest::newRow("missing values") << QVariant() << QVariant() << true << true;
        QTest::newRow("0 shows") << QVariant(0) << QVariant(0) << true << true;
        QTest::newRow("-1 hides") << QVariant(-1) << QVariant(-1) << false << false;
        QTest::newRow("mixed") << QVariant(-1) << QVariant(0) << false << true;
    }

    // The menu items say Hide, so their check marks are the inverse of the bar's state: a shown
    // toolbar goes with an unchecked mnuHideToolBar.
    void barsFromUserSettings()
    {
        QFETCH(QVariant, toolBar);
        QFETCH(QVariant, statusBar);
        QFETCH(bool, toolBarShown);
        QFETCH(bool, statusBarShown);
        {
            // Only valid variants are written, so the row with missing values writes nothing at
            // all. The file has to be there before the Fixture and the window are created.
            QList<QPair<QString, QString>> s;
            if (toolBar.isValid())
                s.append({QStringLiteral("UserGUI/ToolBarVisible"), toolBar.toString()});
            if (statusBar.isValid())
                s.append({QStringLiteral("UserGUI/StatusBarVisible"), statusBar.toString()});
            if (!s.isEmpty())
                QCOMPARE(vesk::settings::writeOwnFile(s), 0);
        }
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // The window is never shown in this test, so isVisible would be false for its toolbar in
        // each row. isHidden reports only whether the bar itself was hidden.
        QCOMPARE(!w.tbToolBar()->isHidden(), toolBarShown);
        QCOMPARE(act(w, "mnuHideToolBar")->isChecked(), !toolBarShown);
        QCOMPARE(w.StatusBarShown, statusBarShown);
        QCOMPARE(act(w, "mnuHideStatusBar")->isChecked(), !statusBarShown);
    }

    // Which window or command mode every item and key opens, with one
    // device of every kind of command selected.
    void commandsOpenTheirWindows_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("call");
        // The item's name doubles as the row's name. Menu items and toolbar keys for the same
        // command have rows of their own, so a key wired to another mode than its menu item is
        // caught.
        auto row = [](const char *item, const char *call) {
            QTest::newRow(item) << QString::fromLatin1(item) << QString::fromLatin1(call);
        };
        row("mnuReset", "frmCommand.PrepareCommand(0)");
        row("Kreset", "frmCommand.PrepareCommand(0)");
        row("mnuSetupGet", "frmCommand.PrepareCommand(2)");
        row("Kgetconf", "frmCommand.PrepareCommand(2)");
        row("mnuSetupSend", "frmCommand.PrepareCommand(3)");
        row("Ksetconf", "frmCommand.PrepareCommand(3)");
        row("mnuDownload", "frmCommand.PrepareCommand(4)");
        row("Kdownload", "frmCommand.PrepareCommand(4)");
        row("Kfactory", "frmCommand.PrepareCommand(5)");
        row("mnuStats", "frmCommand.PrepareCommand(6)");
        row("Kgetstat", "frmCommand.PrepareCommand(6)");
        row("mnuFromIni", "frmCommand.PrepareCommand(7)");
        row("KfromINI", "frmCommand.PrepareCommand(7)");
        row("mnuACEnabled", "frmCommand.PrepareCommand(8)");
        row("KenableAC", "frmCommand.PrepareCommand(8)");
        row("mnuMessage", "frmCommand.PrepareCommand(9)");
        row("Kmessage", "frmCommand.PrepareCommand(9)");
        row("mnuShutdown", "frmCommand.PrepareCommand(11)");
        row("KShutdown", "frmCommand.PrepareCommand(11)");
        row("mnuVersion", "frmStatus.InitBox");
        row("Kinformation", "frmStatus.InitBox");
        row("mnuWOL", "frmWOL.PrepareCommand");
        row("KWOL", "frmWOL.PrepareCommand");
        row("mnuStore", "frmStore.InitBox(-1)");
        row("Kstore", "frmStore.InitBox(-1)");
        row("mnuSetupTelnet", "frmTelnet.TelnetBox(192.168.001.011,02:5E:71:36:00:02)");
        row("Ktelnet", "frmTelnet.TelnetBox(192.168.001.011,02:5E:71:36:00:02)");
        row("mnuPing", "frmPing.GoPing(1)");
        row("mnuPing2", "frmPing.GoPing(1)");
        row("mnuRefresh", "frmRefresh.Show");
        row("mnuRefresh2", "frmRefresh.Show");
        row("Krefresh", "frmRefresh.Show");
        row("mnuDiscover", "frmDiscover.Show");
        row("Kdiscover", "frmDiscover.Show");
        // %1 stands for the tree key of the selected device, which is known only once the Fixture
        // exists. Adding passes that key with empty fields, while editing passes it with the
        // device's own values.
        row("mnuAddDev", "frmAddDevice.EditDevice(%1,,,,,)");
        row("Kadddevice", "frmAddDevice.EditDevice(%1,,,,,)");
        row("mnuEditDev", "frmAddDevice.EditDevice(%1,A-wake,192.168.001.011,02:5E:71:36:00:02,1.2/QJ2,hall)");
        row("Keditdevice", "frmAddDevice.EditDevice(%1,A-wake,192.168.001.011,02:5E:71:36:00:02,1.2/QJ2,hall)");
        row("mnuAutoConf", "frmAutoConfig.StartAutoConfig(%1)");
        row("mnuSetIP", "frmChgIP.Show");
        row("mnuShipping", "frmForShipping.Show");
        row("mnuAbout", "frmAbout.Show");
        row("mnuPref", "frmTunings.ShowTunings");
        row("mnuEditFind", "frmSearch.InitBox(,1,1,1,0,0,1)");
    }

    void commandsOpenTheirWindows()
    {
        QFETCH(QString, item);
        QFETCH(QString, call);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.EnabledShipping = 6; // the factory key is there
        frmMain w(f.inv);
        w.SetupCommands();
        // The device alone, in the tree and in the list: every command is on for it.
        selectNode(w, f.wake);
        // The tree and the list each have a selection; both are set to the same device so that a
        // command finds it whichever of them it reads.
        selectRows(w, {f.wake});
        QAction *a = act(w, item);
        // (A hidden action never reports itself enabled: the context-only
        // items are shown by their menu.)
        if (a->isVisible())
            QVERIFY2(a->isEnabled(), "the command is available");
        // Drops whatever the set-up and the selection may have logged, so the comparison covers
        // the trigger alone.
        EntryPoints::clear();
        // Rows whose item is hidden skip only the enabled check above. They are triggered like the
        // others and have to make their call.
        a->trigger();
        // The key is filled in only where the text has a %1, because QString::arg on a text
        // without a placeholder prints a warning. Comparing the whole list also rejects a second,
        // unexpected call.
        QCOMPARE(callTexts(), QStringList{call.contains(QLatin1String("%1")) ? call.arg(f.wake) : call});
        // A window that the opener disabled the main window for gives it back
        // when it closes.
        QVERIFY(w.isEnabled());
    }

    // Uses a folder in the tree and a device in the list, so the information commands are tried
    // with two different selections at once. Both the menu item and the toolbar key must open the
    // status window.
    void informationNeverOpensCommandModeOne()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        selectNode(w, f.siteA);
        selectRows(w, {f.plain});
        for (const char *n : {"mnuVersion", "Kinformation"})
            act(w, n)->trigger();
        QCOMPARE(callTexts(), QStringList({"frmStatus.InitBox", "frmStatus.InitBox"}));
        // Modes that have windows of their own are never sent to the command dialog.
        w.RunTerminalCommand(1);
        w.RunTerminalCommand(10);
        w.RunTerminalCommand(12);
        // The log still holds the two calls from above, so the three direct requests for modes 1,
        // 10 and 12 added nothing.
        QCOMPARE(EntryPoints::calls().size(), 2);
    }

    // Near misses of the real key Kreset: another case, the matching menu item's name and a key
    // that does not exist.
    void toolbarDispatchByExactKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString();
        QTest::newRow("other case") << "kreset";
        QTest::newRow("menu item name") << "mnuReset";
        QTest::newRow("unknown") << "Kping";
    }

    void toolbarDispatchByExactKey()
    {
        QFETCH(QString, key);
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        selectNode(w, f.wake);
        // The handler is called directly, since no button could deliver these keys. An unknown key
        // has to be ignored quietly, with no window and no message.
        w.ToolbarButtonClick(key);
        QVERIFY(EntryPoints::calls().isEmpty());
        QVERIFY(prompt.shown.isEmpty());
        // The same window and selection now accept the exact key, which proves that the silence
        // before came from the key and not from an unsuitable selection.
        w.ToolbarButtonClick(QStringLiteral("Kreset"));
        QCOMPARE(callTexts(), QStringList({"frmCommand.PrepareCommand(0)"}));
    }

    // The Advanced menu's auto-configuration item opens its window over the
    // disabled main window; closing the window gives the main window back.
    void autoConfigurationWindowOpens()
    {
        ScriptedPrompt prompt;
        vesk::test::SystemctlStandin systemctl; // no service installed
        Fixture f(m_dir.path());
        // The real window has to open here, where the other tests are content with the logged
        // call.
        EntryPoints::quiet = false;
        frmMain w(f.inv);
        w.SetupCommands();
        selectNode(w, f.wake);
        act(w, "mnuAutoConf")->trigger();
        // A QPointer turns null when its object is destroyed, which is how the test sees below
        // that the closed window is really gone.
        QPointer<frmAutoConfig> ac = frmAutoConfig::current();
        QVERIFY(ac && ac->isVisible());
        QCOMPARE(ac->ParentKey, f.wake);
        QVERIFY(!w.isEnabled());
        // The window is closed as one without changes, so the test covers the plain way out.
        mAutoConf::AutoConfModified = false;
        ac->close();
        // No event loop runs between the close and the checks, so the pending deleteLater is
        // delivered by hand. Without it the pointer would still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!ac);
        QVERIFY(w.isEnabled());
    }

    // The preferences may change the language: when they close, the main
    // window is rebuilt, and its menus, items and tooltips must follow.
    void menusFollowTheLanguage()
    {
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        frmMain w(f.inv);
        w.SetupCommands();
        // Confirms the starting caption, so the later change is known to come from the rebuild.
        QCOMPARE(vesk::ui::WithoutMnemonic(w.menu(QStringLiteral("mnuFile"))->title()), QStringLiteral("File"));

        QFile english(mTranslate::LanguagePath);
        QVERIFY(english.open(QIODevice::ReadOnly));
        QByteArray text = english.readAll();
        // The test language is the English file with three entries changed, so all other captions
        // still resolve. The leading line break ties each search to the start of a line, so a
        // longer key that merely ends in the same text is not touched.
        text.replace("\nMNU_FILE=File", "\nMNU_FILE=Fichier");
        text.replace("\nMNU_FILE_EXIT=Exit", "\nMNU_FILE_EXIT=Quitter");
        // Puts a word in front of the existing tooltip instead of replacing it, which is why the
        // check below looks only at the start: Scan terminals becomes Rechercher Scan terminals.
        text.replace("\nMAIN_BOX_TOOLTIPTEXT1=", "\nMAIN_BOX_TOOLTIPTEXT1=Rechercher ");
        const QString french = m_dir.filePath(QStringLiteral("FRENCH.LNG"));
        QFile out(french);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        // Closing flushes the buffered text to disk before the rebuild reads the file.
        out.close();
        const QString keep = mTranslate::LanguagePath;
        mTranslate::LanguagePath = french;
        w.RebuildScreen();
        // The path is put back before any check, because a failing QCOMPARE returns at once and
        // would leave the changed language to the tests that follow.
        mTranslate::LanguagePath = keep;

        QCOMPARE(vesk::ui::WithoutMnemonic(w.menu(QStringLiteral("mnuFile"))->title()), QStringLiteral("Fichier"));
        QCOMPARE(vesk::ui::WithoutMnemonic(act(w, "mnuExit")->text()), QStringLiteral("Quitter"));
        QVERIFY(act(w, "Kdiscover")->toolTip().startsWith(QStringLiteral("Rechercher ")));
        QCOMPARE(vesk::ui::WithoutMnemonic(w.menu(QStringLiteral("MnuQM"))->title()), QStringLiteral("?"));
        // The new captions carry mnemonics of their own.
        QVERIFY(w.menu(QStringLiteral("mnuFile"))->title().contains(QLatin1Char('&')));
    }

    // Only the exact name of the French file selects the French manual. Any other name, even the
    // same one in lower case, falls back to the English one.
    void helpOnlineByLanguage_data()
    {
        QTest::addColumn<QString>("languageFile");
        QTest::addColumn<QString>("document");
        QTest::newRow("French") << "FRANCAIS.LNG" << "/docs/vesk3_doc_fr.pdf";
        QTest::newRow("English") << "ENGLISH.LNG" << "/docs/vesk3_doc_en.pdf";
        QTest::newRow("French in other case is compared exactly") << "francais.lng" << "/docs/vesk3_doc_en.pdf";
        QTest::newRow("another language") << "DEUTSCH.LNG" << "/docs/vesk3_doc_en.pdf";
        QTest::newRow("none") << "" << "/docs/vesk3_doc_en.pdf";
    }

    void helpOnlineByLanguage()
    {
        QFETCH(QString, languageFile);
        QFETCH(QString, document);
        // The server is given with a trailing slash and the document path starts with one; the
        // expected address has a single slash, so the two have to be joined without doubling it.
        qputenv("VESK_MANUAL_SERVER", "https://docs.test/");
        ScriptedPrompt prompt;
        Fixture f(m_dir.path());
        Settings.LanguageFile = languageFile;
        QStringList opened;
        // Replaces the opener with one that records the address, so no browser or viewer starts
        // during the test.
        frmMain::OpenDocument = [&opened](const QString &address) { opened << address; };
        frmMain w(f.inv);
        w.SetupCommands();
        act(w, "mnuHelp")->trigger();
        // Comparing the whole list checks the address and also that it was opened only once.
        QCOMPARE(opened, QStringList{QStringLiteral("https://docs.test") + document});
        QVERIFY(w.isEnabled());
        qunsetenv("VESK_MANUAL_SERVER");
    }
};

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
