// The main window's menus and toolbar: captions, shortcuts, pictures, and
// the command behind every item and key, with the openers of the dialogs.
#include "frmMain.h"
#include "mTransaction.h"
#include "Selection.h"

#include "DeviceListModel.h"
#include "EntryPoints.h"
#include "MainLayout.h"
#include "Mnemonics.h"
#include "Prompt.h"
#include "Settings.h"
#include "frmBootp.h"
#include "frmExport.h"
#include "frmImportV1.h"
#include "frmImportV2.h"
#include "frmImportAutoConf.h"
#include "Pump.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mVariable.h"
#include "mVariableUi.h"

#include <QAction>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cstring>
#include <memory>

namespace {

// Looks the text up on each call and keeps nothing, so a caller that runs again after a language
// change gets the new language.
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

// ---------------------------------------------------------------------------
// Pictures. Both numberings (menu pictures, toolbar pictures) name the same
// small set of drawings, one per command.

enum class Art {
    // The order of the enumerators carries no meaning, since picture numbers are positions in the
    // two tables below. A new drawing needs an enumerator, a case in iconName and a place in at
    // least one table.
    None, Load, Save, Discover, AddDevice, AddFolder, Delete, Ping, Information, GetConf, Stats, Reboot,
    SendConf, Download, Remote, Preferences, SetIP, AutoConf, Help, EditDevice, EnableAC, FromIni, Message,
    Store, Refresh, WakeOnLan, Shutdown, Factory
};

// Menu pictures 1..27 (15 is not used).
const Art kMenuArt[] = {Art::None,        Art::Load,     Art::Save,     Art::Discover,   Art::AddDevice,
                        Art::AddFolder,   Art::Delete,   Art::Ping,     Art::Information, Art::GetConf,
                        Art::Stats,       Art::Reboot,   Art::SendConf, Art::Download,   Art::Remote,
                        Art::None,        Art::Preferences, Art::SetIP, Art::AutoConf,   Art::Help,
                        Art::EditDevice,  Art::EnableAC, Art::FromIni,  Art::Message,    Art::Store,
                        Art::Refresh,     Art::WakeOnLan, Art::Shutdown};

// Toolbar pictures 1..21 (5 is not used).
const Art kToolbarArt[] = {Art::None,     Art::Discover, Art::AddDevice, Art::AddFolder, Art::Delete,
                           Art::None,     Art::Information, Art::GetConf, Art::Stats,   Art::Reboot,
                           Art::SendConf, Art::Remote,   Art::Download,  Art::Factory,  Art::EditDevice,
                           Art::FromIni,  Art::EnableAC, Art::Message,   Art::Store,    Art::Refresh,
                           Art::WakeOnLan, Art::Shutdown};

// The freedesktop icon name of each command's picture, chosen for what the
// command does; the breeze theme that holds them all is a dependency.
const char *iconName(Art a)
{
    // There is no default label, so a compiler that checks enum switches can report an enumerator
    // added without an icon name.
    switch (a) {
    case Art::Load: return "document-open";
    case Art::Save: return "document-save";
    case Art::Discover: return "system-search";
    case Art::AddDevice: return "list-add";
    case Art::AddFolder: return "folder-new";
    case Art::Delete: return "edit-delete";
    case Art::Ping: return "network-connect";
    case Art::Information: return "dialog-information";
    case Art::GetConf: return "document-import";
    case Art::Stats: return "view-statistics";
    case Art::Reboot: return "system-reboot";
    case Art::SendConf: return "document-export";
    case Art::Download: return "download";
    case Art::Remote: return "utilities-terminal";
    case Art::Preferences: return "configure";
    case Art::SetIP: return "network-wired";
    case Art::AutoConf: return "run-build";
    case Art::Help: return "help-contents";
    case Art::EditDevice: return "document-edit";
    case Art::EnableAC: return "dialog-ok-apply";
    case Art::FromIni: return "document-properties";
    case Art::Message: return "mail-message-new";
    case Art::Store: return "archive-insert";
    case Art::Refresh: return "view-refresh";
    case Art::WakeOnLan: return "system-suspend";
    case Art::Shutdown: return "system-shutdown";
    case Art::Factory: return "edit-clear-all";
    case Art::None: break;
    }
    // Art::None ends here, and drawArt turns the null name into a null icon.
    return nullptr;
}

// The theme's icon; its disabled form is drawn greyed by the style. A desktop
// whose own theme lacks these names gets them from breeze.
QIcon drawArt(Art a)
{
    // The unused numbers of both tables map to Art::None. They give an empty icon here, before the
    // theme is touched at all.
    const char *name = iconName(a);
    if (!name)
        return {};
    // A function-local static, so the theme is examined once, when the first picture is drawn. The
    // search paths and theme name it sets hold for the whole application, and a theme changed
    // later is not examined again.
    static const bool themeChecked = [] {
        // A platform without a desktop of its own searches no icon folders.
        QStringList paths = QIcon::themeSearchPaths();
        // Adds the existing "icons" folders of the system's data locations behind the paths Qt
        // already has. Their order of precedence is kept and no folder is listed twice.
        for (const QString &dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                            QStringLiteral("icons"), QStandardPaths::LocateDirectory))
            if (!paths.contains(dir))
                paths << dir;
        // Must come before the probes below, or a theme that lies in one of the added folders
        // would not be found.
        QIcon::setThemeSearchPaths(paths);
        // Two names stand for the whole set. A theme that has document-save but lacks
        // network-connect is still replaced entirely, so the commands' pictures come from one
        // theme instead of a mixture.
        if (!QIcon::hasThemeIcon(QStringLiteral("document-save"))
            || !QIcon::hasThemeIcon(QStringLiteral("network-connect")))
            QIcon::setThemeName(QStringLiteral("breeze"));
        return true;
    }();
    (void)themeChecked;
    // A name that the chosen theme and its fallbacks lack gives a null icon, so the item then
    // simply shows no picture.
    return QIcon::fromTheme(QString::fromLatin1(name));
}

// ---------------------------------------------------------------------------
// The items: caption key, shortcut and menu picture.

struct ItemInfo {
    // The name under which action() finds the item, and also its key in the handler table of
    // RunMenuItem. The spelling must agree in each place, as the loops skip a name without an
    // action silently.
    const char *name;
    const char *caption; // message key; nullptr: no caption set here
    // Index into kMenuArt, with 0 for no picture. For example, mnuPref has 16, and kMenuArt[16] is
    // Art::Preferences.
    int picture;
    // Key text as QKeySequence reads it; nullptr means SetupCommands sets no shortcut.
    const char *shortcut;
};

// One row drives the caption, the shortcut, the picture and the connection of an item. A new
// command needs its row here and a handler in RunMenuItem; without the row its click is never
// connected by SetupCommands.
const ItemInfo kItems[] = {
    // File
    {"mnuLoad", "MNU_FILE_LOADDB", 1, nullptr},
    {"mnuExport", "MNU_FILE_EXPORT", 0, nullptr},
    {"mnuExportSQL", "MNU_FILE_EXPORTSQL", 0, nullptr},
    {"mnuConvertV2", "MNU_FILE_CONVERTV2", 0, nullptr},
    {"mnuImportV2", "MNU_FILE_IMPORTV2", 0, nullptr},
    {"mnuImportV1", "MNU_FILE_IMPORTDB", 0, nullptr},
    {"mnuTransaction", "MNU_FILE_TRANSACTION", 0, nullptr},
    {"mnuPref", "MNU_FILE_PREF", 16, nullptr},
    {"mnuSave", "MNU_FILE_SAVEDB", 2, nullptr},
    {"mnuExit", "MNU_FILE_EXIT", 0, nullptr},
    // Edit
    {"mnuEditFind", "MNU_EDIT_FIND", 0, "Ctrl+F"},
    {"mnuEditFindNext", "MNU_EDIT_FINDNEXT", 0, "F3"},
    {"mnuEditDelete", "MNU_EDIT_DELETE", 0, "Del"},
    // Actions
    {"mnuRenDev", "MNU_ACTION_RENAMEDEV", 0, nullptr},
    {"mnuEditDev", "MNU_ACTION_EDITDEV", 20, nullptr},
    {"mnuDelDev", "MNU_ACTION_DELETEDEV", 6, nullptr},
    {"mnuAddDev", "MNU_ACTION_ADDDEV", 4, nullptr},
    {"mnuAddFolder", "MNU_ACTION_ADDFOLDER", 5, nullptr},
    {"mnuExpandAll", "MNU_ACTION_EXPAND", 0, nullptr},
    {"mnuCollapse", "MNU_ACTION_COLLAPSE", 0, nullptr},
    {"mnuGoUp", "MNU_ACTION_FOLDERUP", 0, nullptr},
    {"mnuDiscover", "MNU_ACTION_DISCOVER", 3, nullptr},
    {"mnuRefresh", "MAIN_BOX_TOOLTIPTEXT19", 25, nullptr},
    {"mnuPing", "MNU_ACTION_PING", 7, nullptr},
    // Commands
    {"mnuPing2", "MNU_ACTION_PING", 7, nullptr},
    {"mnuRefresh2", "MAIN_BOX_TOOLTIPTEXT19", 25, nullptr},
    {"mnuVersion", "MNU_ACTION_VERSION", 8, nullptr},
    {"mnuSetupGet", "MNU_ACTION_SETUPGET", 9, nullptr},
    {"mnuStats", "MNU_ACTION_STATS", 10, nullptr},
    {"mnuMessage", "MNU_ACTION_MESSAGE", 23, nullptr},
    {"mnuReset", "MNU_ACTION_REBOOT", 11, nullptr},
    {"mnuShutdown", "MNU_ACTION_SHUTDOWN", 27, nullptr},
    {"mnuWOL", "MNU_ACTION_WOL", 26, nullptr},
    {"mnuSetupSend", "MNU_ACTION_SETUPSEND", 12, nullptr},
    {"mnuDownload", "MNU_ACTION_DOWNLOAD", 13, nullptr},
    {"mnuFromIni", "MAIN_BOX_TOOLTIPTEXT15", 22, nullptr},
    {"mnuACEnabled", "MAIN_BOX_TOOLTIPTEXT16", 21, nullptr},
    {"mnuSetupTelnet", "MNU_ACTION_SETUPTELNET", 14, nullptr},
    {"mnuStore", "MAIN_BOX_TOOLTIPTEXT18", 24, nullptr},
    // Advanced
    {"mnuAutoConf", "MNU_ADVANCED_AUTOCONF", 18, nullptr},
    {"mnuSetIP", "MNU_ADVANCED_SET_IP", 17, nullptr},
    {"mnuBootp", "MNU_ADVANCED_BOOTP", 0, nullptr},
    {"mnuShipping", nullptr, 0, nullptr},
    // Display (the column items are captioned with their columns)
    {"mnuHideToolBar", "MNU_ADVANCED_TOOLBAR", 0, nullptr},
    {"mnuhideToolTip", "MNU_ADVANCED_TOOLTIP", 0, nullptr},
    {"mnuHideStatusBar", "MNU_ADVANCED_STATUSBAR", 0, nullptr},
    // Help
    {"mnuHelp", "MNU_HELP_HELPONLINE", 19, nullptr},
    {"mnuAbout", "MNU_HELP_ABOUT", 0, nullptr},
};

// Menus and submenus with their caption keys.
const struct {
    // The help menu MnuQM has no row, because its title is a fixed "?" that TranslateCommands sets
    // by itself.
    const char *name;
    const char *caption;
} kMenus[] = {
    {"mnuFile", "MNU_FILE"},       {"mnuImpExp", "MNU_FILE_IMP_EXP"}, {"mnuEdit", "MNU_EDIT"},
    {"mnuAction", "MNU_ACTION"},   {"mnuCommand", "MNU_ACTION_CMD"},  {"mnuAdvanced", "MNU_ADVANCED"},
    {"mnuDisplay", "MNU_ADVANCED_DISPLAY"}, {"mnuHideColumn", "MNU_ADVANCED_COLUMN"},
};

// The picture is an index into kToolbarArt, whose numbering differs from that of the menus:
// refresh is 19 here but 25 in kItems. The two kinds of number must not be interchanged.
struct KeyInfo {
    const char *key;
    const char *tooltip;
    int picture;
};

// The 20 keys of tbToolBar in their order.
const KeyInfo kKeys[] = {
    {"Kdiscover", "MAIN_BOX_TOOLTIPTEXT1", 1},    {"Krefresh", "MAIN_BOX_TOOLTIPTEXT19", 19},
    {"Kadddevice", "MAIN_BOX_TOOLTIPTEXT9", 2},   {"Keditdevice", "MNU_ACTION_EDITDEV", 14},
    {"Kaddfolder", "MAIN_BOX_TOOLTIPTEXT10", 3},  {"Kdelete", "MAIN_BOX_TOOLTIPTEXT11", 4},
    {"Kinformation", "MAIN_BOX_TOOLTIPTEXT2", 6}, {"Kgetconf", "MAIN_BOX_TOOLTIPTEXT3", 7},
    {"Kgetstat", "MAIN_BOX_TOOLTIPTEXT4", 8},     {"Kmessage", "MAIN_BOX_TOOLTIPTEXT17", 17},
    {"Ksetconf", "MAIN_BOX_TOOLTIPTEXT6", 10},    {"Kdownload", "MAIN_BOX_TOOLTIPTEXT7", 12},
    {"Kreset", "MAIN_BOX_TOOLTIPTEXT5", 9},       {"KShutdown", "MAIN_BOX_TOOLTIPTEXT21", 21},
    {"KWOL", "MAIN_BOX_TOOLTIPTEXT20", 20},       {"KfromINI", "MAIN_BOX_TOOLTIPTEXT15", 15},
    {"KenableAC", "MAIN_BOX_TOOLTIPTEXT16", 16},  {"Ktelnet", "MAIN_BOX_TOOLTIPTEXT8", 11},
    {"Kstore", "MAIN_BOX_TOOLTIPTEXT18", 18},     {"Kfactory", "MAIN_BOX_TOOLTIPTEXT12", 13},
};

// Hide-column items and the list column (1-based) each one hides.
const struct {
    // The column counts from 1, as ColumnWidth expects, whereas ShowColumn counts from 0:
    // mnuHideIP is column 3 here and would be 2 there. Column 1 has no entry.
    const char *name;
    int column;
} kColumnItems[] = {{"mnuHideIP", 3}, {"mnuHideSN", 7},      {"mnuHideMAC", 6},    {"mnuHideHW", 4},
                    {"mnuHideFW", 5}, {"mnuHideProduct", 2}, {"mnuHideComment", 8}};

// Shows a tool window, deleted when it closes; the main window follows it
// while it is open.
template<typename W> void showToolWindow(W *w)
{
    // The callers keep no pointer to the window, so closing it has to free it. For windows that
    // went through commonDialog the attribute is already set, and setting it again changes
    // nothing.
    w->setAttribute(Qt::WA_DeleteOnClose);
    // show() returns at once, so the command handler ends while the window is still open.
    w->show();
    MainFollowsDialog = true;
}

// The windows of the common layer reach the main window only through its
// enabled state: the opener adds the rest of the modal-dialog rule, so that
// the DHCP listener is closed while they are open and bound again after.
template<typename W> W *commonDialog(frmMain *main, W *d)
{
    // The main window is disabled before the caller shows or starts the dialog, so no second
    // command can be given in between.
    main->DisableMain();
    d->setAttribute(Qt::WA_DeleteOnClose);
    // The main window is enabled again when the dialog is destroyed, not when it is hidden. This
    // relies on WA_DeleteOnClose above: without it, closing would only hide the dialog and leave
    // the main window disabled. Using main as the context drops the connection if the main window
    // goes first.
    QObject::connect(d, &QObject::destroyed, main, [] {
        // Asks for the current window instead of capturing main, and does nothing when there is
        // none.
        if (frmMain *m = frmMain::instance())
            m->EnableMain();
    });
    // Returns the same object with its own type, so that callers can go on to methods such as
    // ExportToSQL.
    return d;
}

} // namespace

// ---------------------------------------------------------------------------
// Pictures

QIcon frmMain::GetMenuIcon(int index)
{
    // The table has 28 entries, so 1 to 27 pass. Index 0 is refused like a negative one, and 15
    // passes but leads to Art::None and thus to a null icon as well.
    if (index < 1 || index >= int(std::size(kMenuArt)))
        return {};
    return drawArt(kMenuArt[index]);
}

// Uses the toolbar's own table of 22 entries, so 1 to 21 pass.
QIcon frmMain::GetToolbarIcon(int index)
{
    if (index < 1 || index >= int(std::size(kToolbarArt)))
        return {};
    return drawArt(kToolbarArt[index]);
}

// Searches the rows for an exact, case-sensitive match: "mnuStats" gives 10.
int frmMain::MenuPictureOf(const QString &name)
{
    for (const ItemInfo &i : kItems)
        if (name == QLatin1String(i.name))
            return i.picture;
    // Zero lies outside the range GetMenuIcon accepts, so the result can be passed on without a
    // test and gives a null icon.
    return 0;
}

// The toolbar's counterpart, read from kKeys: "Kstore" gives 18, while the menu item mnuStore has
// 24.
int frmMain::ToolbarPictureOf(const QString &key)
{
    for (const KeyInfo &k : kKeys)
        if (key == QLatin1String(k.key))
            return k.picture;
    return 0;
}

// ---------------------------------------------------------------------------
// The command set-up of the load

// Every text of the menus and the toolbar in the current language; run again
// when the preferences change the language, or the menus keep the old one.
void frmMain::TranslateCommands()
{
    // A key without an action is passed over, so the table may name keys the toolbar does not
    // hold.
    for (const KeyInfo &k : kKeys)
        if (QAction *a = action(QString::fromLatin1(k.key)))
            a->setToolTip(msg(k.tooltip));
    // The status-bar button is a plain widget and not an action, so the loop over the keys does
    // not reach it.
    m_btnStatusBar->setToolTip(msg("MAIN_BOX_TOOLTIPTEXT14"));
    for (const auto &m : kMenus)
        if (QMenu *mm = menu(QString::fromLatin1(m.name)))
            mm->setTitle(msg(m.caption));
    // Rows with a null caption, such as mnuShipping, keep the text they have.
    for (const ItemInfo &i : kItems)
        if (i.caption)
            if (QAction *a = action(QString::fromLatin1(i.name)))
                a->setText(msg(i.caption));
    // The rename and delete captions follow the selected node's kind.
    const QString selected = SelectedTreeKey();
    // The first character of a node's key tells its kind; with nothing selected, 'N' is used. This
    // has to follow the loop above, which has just written the general captions over those that
    // depend on the node.
    UpdateMenusForNode(selected.isEmpty() ? QChar(QLatin1Char('N')) : selected.at(0));
    if (QMenu *help = menu(QStringLiteral("MnuQM")))
        help->setTitle(QStringLiteral("?"));
    // Runs last because every setText and setTitle above replaces the whole text, and with it any
    // mnemonic it contained.
    vesk::ui::AssignWindowMnemonics(this);
}

// Can run more than once. Everything down to the vesk.commandsConnected test is applied afresh
// each time from the settings, the stored layout and the inventory, while the hooks and
// connections after it are made in the first run only.
void frmMain::SetupCommands()
{
    // Toolbar pictures (the disabled look is drawn from them).
    for (const KeyInfo &k : kKeys)
        if (QAction *a = action(QString::fromLatin1(k.key)))
            a->setIcon(GetToolbarIcon(k.picture));
    // Kfactory has no menu item behind it, so hiding the key takes the command away from the user
    // altogether. Its action is still connected like the others.
    if (QAction *a = action(QStringLiteral("Kfactory")))
        a->setVisible(Settings.EnabledShipping == 6);
    for (const char *n : {"KfromINI", "KenableAC"})
        if (QAction *a = action(QString::fromLatin1(n)))
            a->setVisible(true);

    // Shortcuts; the captions come with the translation below.
    for (const ItemInfo &i : kItems)
        if (i.shortcut)
            if (QAction *a = action(QString::fromLatin1(i.name))) {
                // Parses the text of the table, such as "Ctrl+F" or "Del".
                a->setShortcut(QKeySequence(QString::fromLatin1(i.shortcut)));
                // The shortcut works only while this window is the active one, so Del pressed in
                // another top-level window does not reach the inventory.
                a->setShortcutContext(Qt::WindowShortcut);
            }
    // These items stay in kItems and in the handler table, so RunMenuItem still runs them by name
    // although the menus do not show them.
    for (const char *n : {"mnuPing2", "mnuRefresh2", "mnuShipping"})
        if (QAction *a = action(QString::fromLatin1(n)))
            a->setVisible(false);

    // Display: column ticks from the widths, bars and bubbles from UserGUI.
    for (const auto &c : kColumnItems)
        if (QAction *a = action(QString::fromLatin1(c.name)))
            a->setChecked(ColumnWidth(c.column) == 0);
    // One read supplies all three settings below, so they belong to the same stored state.
    const MainLayout::Stored layout = MainLayout::Read();
    SetToolbarVisible(layout.ToolBarVisible);
    SetSetupBubblesShown(layout.SetupBubbleVisible);
    SetStatusBarShown(layout.StatusBarVisible);

    // Captions are first set by the same function that a language change uses, so both ways give
    // the same texts.
    TranslateCommands();

    // Menu pictures only when asked for.
    const bool pictures = Settings.UseHookMenu == 1;
    // The icon is written in every case, also as an empty one, so that a run after the setting was
    // turned off removes pictures set earlier. An item with picture 0, such as mnuExit, stays bare
    // even when pictures are on.
    for (const ItemInfo &i : kItems)
        if (QAction *a = action(QString::fromLatin1(i.name)))
            a->setIcon(pictures && i.picture ? GetMenuIcon(i.picture) : QIcon());

    // Load, Save and the SQL items follow the inventory's flags.
    auto followInventory = [this] {
        // Reads the flags anew on each call and keeps no copy, so it can serve both signals and
        // the direct call below.
        setEnabledAction(QStringLiteral("mnuLoad"), m_inv.loadMenuEnabled());
        setEnabledAction(QStringLiteral("mnuSave"), m_inv.saveMenuEnabled());
        setEnabledAction(QStringLiteral("mnuExportSQL"), m_inv.sqlMenusEnabled());
        // Conversion needs more than the other SQL item: the inventory may hold one node at most,
        // which is the root alone.
        setEnabledAction(QStringLiteral("mnuConvertV2"), m_inv.sqlMenusEnabled() && m_inv.nodeCount() <= 1);
    };
    // The signals report later changes only, so the present state is applied here. It stands
    // before the early return so that a repeated set-up refreshes it too.
    followInventory();

    // A dynamic property of the window records that the connections exist. Without this test a
    // second set-up would connect every action again, and one click would run its command twice.
    if (property("vesk.commandsConnected").toBool())
        return;
    setProperty("vesk.commandsConnected", true);
    // Either signal can mean that one of the flags has changed, so both lead to the same function.
    // With the window as receiver, the connections end when it is destroyed.
    connect(&m_inv, &Inventory::menusChanged, this, followInventory);
    connect(&m_inv, &Inventory::modifiedChanged, this, followInventory);

    // The set-up of frmBootp opens it through showToolWindow without commonDialog, so these hooks
    // are how it reaches the modal-dialog rule. They are static and capture nothing, looking the
    // window up at each call, so they hold no pointer to a window that has gone.
    frmBootp::DisableMainHook = [] {
        if (frmMain *m = frmMain::instance())
            m->DisableMain();
    };
    // The counterpart of the hook above; it too does nothing when there is no main window.
    frmBootp::EnableMainHook = [] {
        if (frmMain *m = frmMain::instance())
            m->EnableMain();
    };

    // The name is captured by value as a QString of its own, since the lambda runs long after the
    // loop has ended. The checked state that the signal carries is ignored.
    for (const ItemInfo &i : kItems)
        if (QAction *a = action(QString::fromLatin1(i.name)))
            connect(a, &QAction::triggered, this, [this, name = QString::fromLatin1(i.name)] { RunMenuItem(name); });
    // The keys go through ToolbarButtonClick, which translates them to menu names, so a key and
    // its menu item end in the same handler.
    for (const KeyInfo &k : kKeys)
        if (QAction *a = action(QString::fromLatin1(k.key)))
            connect(a, &QAction::triggered, this, [this, key = QString::fromLatin1(k.key)] { ToolbarButtonClick(key); });
}

bool frmMain::RunMenuItem(const QString &name)
{
    using Handler = void (*)(frmMain *);
    // Built at the first call and shared by all later ones. The lambdas capture nothing, which
    // lets them be stored as plain function pointers; the window comes in as an argument, so the
    // table refers to no particular window.
    static const QHash<QString, Handler> handlers = {
        {QStringLiteral("mnuLoad"), [](frmMain *w) { w->LoadDatabaseCommand(); }},
        {QStringLiteral("mnuExport"),
         [](frmMain *w) { showToolWindow(commonDialog(w, new frmExport(w->m_inv, w->SelectedTreeKey()))); }},
        {QStringLiteral("mnuExportSQL"),
         [](frmMain *w) {
             // The same class serves the SQL export, the V2 conversion and the V1 import, and the
             // method called next selects the task. commonDialog comes first, so the main window
             // is already disabled when the task starts.
             auto *d = commonDialog(w, new frmImportV1(w->m_inv, w->SelectedTreeKey()));
             d->ExportToSQL(msg("MNU_FILE_EXPORTSQL"));
         }},
        {QStringLiteral("mnuConvertV2"),
         [](frmMain *w) {
             // Differs from the export above only in the method and in the caption passed to it.
             auto *d = commonDialog(w, new frmImportV1(w->m_inv, w->SelectedTreeKey()));
             d->ConvertV2(msg("MNU_FILE_CONVERTV2"));
         }},
        {QStringLiteral("mnuImportV2"),
         [](frmMain *w) { showToolWindow(commonDialog(w, new frmImportV2(w->m_inv, w->SelectedTreeKey()))); }},
        {QStringLiteral("mnuImportV1"),
         [](frmMain *w) {
             // Here the dialog is left to ImportV1 as well; no showToolWindow call follows for
             // these three commands.
             auto *d = commonDialog(w, new frmImportV1(w->m_inv, w->SelectedTreeKey()));
             d->ImportV1(msg("MNU_FILE_IMPORTDB"));
         }},
        {QStringLiteral("mnuTransaction"), [](frmMain *w) { w->TransactionCommand(); }},
        {QStringLiteral("mnuPref"), [](frmMain *) { frmTunings_ShowTunings(); }},
        {QStringLiteral("mnuSave"), [](frmMain *w) { w->SaveDatabaseCommand(); }},
        {QStringLiteral("mnuExit"), [](frmMain *w) { w->myUnload(); }},
        {QStringLiteral("mnuEditFind"), [](frmMain *w) { w->OpenFind(); }},
        {QStringLiteral("mnuEditFindNext"), [](frmMain *w) { w->FindNextCommand(); }},
        {QStringLiteral("mnuEditDelete"), [](frmMain *w) { w->DeleteSelection(); }},
        {QStringLiteral("mnuRenDev"), [](frmMain *w) { w->RenameSelectedNode(); }},
        {QStringLiteral("mnuEditDev"), [](frmMain *w) { w->EditSelectedDevice(); }},
        {QStringLiteral("mnuDelDev"), [](frmMain *w) { w->DeleteSelection(); }},
        {QStringLiteral("mnuAddDev"), [](frmMain *w) { w->OpenAddDevice(); }},
        {QStringLiteral("mnuAddFolder"), [](frmMain *w) { w->OpenAddFolder(); }},
        {QStringLiteral("mnuExpandAll"), [](frmMain *w) { w->ExpandCollapseFolder(2); }},
        {QStringLiteral("mnuCollapse"), [](frmMain *w) { w->ExpandCollapseFolder(3); }},
        {QStringLiteral("mnuGoUp"), [](frmMain *w) { w->FolderUp(); }},
        {QStringLiteral("mnuDiscover"), [](frmMain *w) { w->OpenDiscover(); }},
        {QStringLiteral("mnuRefresh"), [](frmMain *w) { w->OpenRefresh(); }},
        {QStringLiteral("mnuPing"), [](frmMain *w) { w->OpenPing(); }},
        {QStringLiteral("mnuPing2"), [](frmMain *w) { w->OpenPing(); }},
        {QStringLiteral("mnuRefresh2"), [](frmMain *w) { w->OpenRefresh(); }},
        {QStringLiteral("mnuVersion"), [](frmMain *w) { w->OpenStatus(); }},
        {QStringLiteral("mnuSetupGet"), [](frmMain *w) { w->RunTerminalCommand(2); }},
        {QStringLiteral("mnuStats"), [](frmMain *w) { w->RunTerminalCommand(6); }},
        {QStringLiteral("mnuMessage"), [](frmMain *w) { w->RunTerminalCommand(9); }},
        {QStringLiteral("mnuReset"), [](frmMain *w) { w->RunTerminalCommand(0); }},
        {QStringLiteral("mnuShutdown"), [](frmMain *w) { w->RunTerminalCommand(11); }},
        {QStringLiteral("mnuWOL"), [](frmMain *w) { w->OpenWakeOnLan(); }},
        {QStringLiteral("mnuSetupSend"), [](frmMain *w) { w->RunTerminalCommand(3); }},
        {QStringLiteral("mnuDownload"), [](frmMain *w) { w->RunTerminalCommand(4); }},
        {QStringLiteral("mnuFromIni"), [](frmMain *w) { w->RunTerminalCommand(7); }},
        {QStringLiteral("mnuACEnabled"), [](frmMain *w) { w->RunTerminalCommand(8); }},
        {QStringLiteral("mnuSetupTelnet"), [](frmMain *w) { w->OpenRemoteAccess(); }},
        {QStringLiteral("mnuStore"), [](frmMain *w) { w->OpenObjectStore(); }},
        {QStringLiteral("mnuAutoConf"), [](frmMain *w) { w->OpenAutoConfig(); }},
        {QStringLiteral("mnuSetIP"),
         [](frmMain *) {
             // This window is opened by a function of its own and not by showToolWindow, so the
             // flag that makes the main window follow it is set by hand.
             frmChgIP_Show();
             MainFollowsDialog = true;
         }},
        {QStringLiteral("mnuBootp"), [](frmMain *) { showToolWindow(new frmBootp); }},
        {QStringLiteral("mnuShipping"), [](frmMain *) { frmForShipping_Show(); }},
        {QStringLiteral("mnuHelp"), [](frmMain *w) { w->OpenHelpOnline(); }},
        {QStringLiteral("mnuAbout"), [](frmMain *w) { w->OpenAbout(); }},
    };
    const auto it = handlers.constFind(name);
    // Names without a handler end here, for instance the column items or mnuHideToolBar, and the
    // caller learns it from the false.
    if (it == handlers.cend())
        return false;
    // Runs the handler before returning. The true that follows means that a handler was found, not
    // that the command did anything: mnuStats with an empty target list also gives true.
    it.value()(this);
    return true;
}

void frmMain::ToolbarButtonClick(const QString &key)
{
    // Maps each key to the menu item with the same command, so the conditions are tested in one
    // place. Kreset, for example, becomes mnuReset, whose handler calls RunTerminalCommand(0).
    static const QHash<QString, QString> sameAs = {
        {QStringLiteral("Kdiscover"), QStringLiteral("mnuDiscover")},
        {QStringLiteral("Krefresh"), QStringLiteral("mnuRefresh")},
        {QStringLiteral("Kadddevice"), QStringLiteral("mnuAddDev")},
        {QStringLiteral("Keditdevice"), QStringLiteral("mnuEditDev")},
        {QStringLiteral("Kaddfolder"), QStringLiteral("mnuAddFolder")},
        {QStringLiteral("Kdelete"), QStringLiteral("mnuDelDev")},
        {QStringLiteral("Kinformation"), QStringLiteral("mnuVersion")},
        {QStringLiteral("Kgetconf"), QStringLiteral("mnuSetupGet")},
        {QStringLiteral("Kgetstat"), QStringLiteral("mnuStats")},
        {QStringLiteral("Kmessage"), QStringLiteral("mnuMessage")},
        {QStringLiteral("Ksetconf"), QStringLiteral("mnuSetupSend")},
        {QStringLiteral("Kdownload"), QStringLiteral("mnuDownload")},
        {QStringLiteral("Kreset"), QStringLiteral("mnuReset")},
        {QStringLiteral("KShutdown"), QStringLiteral("mnuShutdown")},
        {QStringLiteral("KWOL"), QStringLiteral("mnuWOL")},
        {QStringLiteral("KfromINI"), QStringLiteral("mnuFromIni")},
        {QStringLiteral("KenableAC"), QStringLiteral("mnuACEnabled")},
        {QStringLiteral("Ktelnet"), QStringLiteral("mnuSetupTelnet")},
        {QStringLiteral("Kstore"), QStringLiteral("mnuStore")},
    };
    // The one key without a menu item, so it cannot go through the table and starts mode 5
    // directly.
    if (key == QLatin1String("Kfactory")) {
        RunTerminalCommand(5);
        return;
    }
    const auto it = sameAs.constFind(key);
    if (it == sameAs.cend())
        return;
    RunMenuItem(it.value());
}

// ---------------------------------------------------------------------------
// File menu

void frmMain::LoadDatabaseCommand()
{
    // The item is enabled while there are unsaved changes: loading throws them away.
    if (vesk::prompt::msgBox(msg("MAIN_MSG_OPERATION"), vesk::prompt::Buttons::YesNoDefaultNo, vesk::prompt::Icon::Critical,
                             msg("MNU_FILE_LOADDB")) != vesk::prompt::Answer::Yes)
        return;
    m_inv.LoadDatabase(Settings.DBFile);
    // Duplicate addresses are marked after the load, because the marks have to match the devices
    // just read.
    MarkDuplicateIPs();
}

// Does nothing, and says nothing, when the database is read-only or the console works on SQL
// tables, where the database file is not the store being edited.
void frmMain::SaveDatabaseCommand()
{
    // Another console holds the file's lock: writing over it would lose its work.
    if (m_inv.DatabaseReadOnly() || m_inv.sqlMode())
        return;
    m_inv.SaveDatabase(Settings.DBFile);
}

std::optional<mTransaction::HeaderCheck> frmMain::CheckTransactionHeader(const QString &path,
                                                                          const vesk::WaitScope &wait, QString *why)
{
    // The file may sit on a volume that does not answer: its open and read
    // run beside the window, into what the work alone owns.
    struct Check {
        // Starts as an error, so a result that was never filled in cannot pass for a good header.
        mTransaction::HeaderCheck result = mTransaction::HeaderCheck::ReadError;
        QString why;
    };
    // Owned jointly by this function and the work. After a timeout or a cancelled wait the work
    // may still be running and write its result later; with plain locals it would then write into
    // a stack frame that no longer exists.
    const auto check = std::make_shared<Check>();
    // The path is copied into the work for the same reason. The wait ends with the result, after
    // TransactionCheckMs, or when the scope's cancel is raised.
    const vesk::WaitResult r = vesk::runBeside(
        [check, path] { check->result = mTransaction::CheckHeader(path, &check->why); }, TransactionCheckMs,
        wait.cancel());
    // Taken at once, before building the strings below can change errno. Only the default branch
    // uses it.
    const int err = errno;
    QString text;
    switch (r) {
    // Only in this case has the work finished, so only here may its text be read.
    case vesk::WaitResult::Ready:
        text = check->why;
        break;
    // Leaves without touching why. The empty optional keeps a closing window apart from a file
    // that could not be read, for which the caller shows a box.
    case vesk::WaitResult::Cancelled:
        return std::nullopt;
    case vesk::WaitResult::Refused:
        text = path + QStringLiteral(": ") + vesk::refusedText();
        break;
    // The limit is given in whole seconds by integer division: 10000 becomes 10, and 1500 would be
    // shown as 1.
    case vesk::WaitResult::TimedOut:
        text = path + QStringLiteral(": not read within %1 seconds (the volume does not answer)")
                          .arg(TransactionCheckMs / 1000);
        break;
    // What remains is a thread that did not start, explained by the errno saved above.
    default:
        text = path + QStringLiteral(": not read, no thread could be started (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(err)));
        break;
    }
    // The caller may pass no string. When the check has finished, the string is overwritten with
    // the check's own text, even an empty one.
    if (why)
        *why = text;
    // The shared result is read only after Ready. In the other cases the work could be writing it
    // at this moment, so ReadError is returned without looking at it.
    return r == vesk::WaitResult::Ready ? check->result : mTransaction::HeaderCheck::ReadError;
}

void frmMain::ImportTransactionFile(const QString &path, bool fromMenu)
{
    // Declared outside the block so that the wait scope has ended before a message box or the
    // import window opens.
    std::optional<mTransaction::HeaderCheck> state;
    QString why;
    {
        vesk::WaitScope wait(this);
        state = CheckTransactionHeader(path, wait, &why);
    }
    // The wait was cancelled, so no box is shown over a window that is going away.
    if (!state)
        return; // the window closes
    switch (*state) {
    case mTransaction::HeaderCheck::Header:
        // Chosen after the wait and not before it, because the window answers meanwhile and the
        // selection may have changed. It has to precede the import window, which places its
        // devices under TargetFolderNode.
        ChooseTargetFolder();
        frmImportAutoConf_InitBox(path, fromMenu);
        return;
    case mTransaction::HeaderCheck::ReadError:
        vesk::prompt::msgBox(this, QStringLiteral("Error: ") + why);
        return;
    default:
        if (fromMenu)
            vesk::prompt::msgBox(this, msg("MAIN_MSG_TRANSACTION5"), vesk::prompt::Buttons::Ok);
        return;
    }
}

// The true marks a request by the user, so a file without the header is answered with a box and
// not with silence.
void frmMain::TransactionCommand() { ImportTransactionFile(Settings.DBTransactionFile, true); }

// ---------------------------------------------------------------------------
// Edit menu

void frmMain::OpenFind()
{
    frmSearch_InitBox(FindPattern, FindFolderNames, FindTerminalNames, FindCharacteristics, FindWholeString,
                      FindMatchCase, FindFromRoot);
}

void frmMain::FindNextCommand() { FindNext(); }

// ---------------------------------------------------------------------------
// Actions menu

void frmMain::RenameSelectedNode()
{
    // The database counts as changed only when the edit ends with a new
    // name (the rename marks it); a cancelled edit changes nothing.
    StartLabelEdit();
}

// Moves the selected node out of its folder to stand beside it. With a device in folder B, which
// is itself in folder A, the parent is B and the grandparent A, and the device ends up directly
// under A.
void frmMain::FolderUp()
{
    const QString key = SelectedTreeKey();
    if (key.isEmpty())
        return;
    UpdateCommandState(false);
    const QString parent = m_inv.parentKey(key);
    if (parent.isEmpty())
        return;
    // A node whose parent has no parent of its own has nowhere higher to go and stays where it is.
    const QString grandParent = m_inv.parentKey(parent);
    if (grandParent.isEmpty())
        return;
    // The move goes through the model, which also writes it to the SQL
    // tables in SQL mode, as a drag and drop does.
    if (!m_inv.MoveNode(key, grandParent))
        return;
    // Three sets of children are put in order: those of the folder that received the node, those
    // of the folder that lost it, and the moved node's own.
    for (const QString &k : {grandParent, parent, key}) {
        // Sorting comes first, because childKeys gives the order in which the items are then
        // placed in the tree.
        m_inv.SortChildren(k);
        for (const QString &child : m_inv.childKeys(k))
            placeItem(child);
    }
    // Reached only after a successful move, so a refused one does not mark the inventory as
    // changed.
    m_inv.SetModified(true);
    // Makes the moved node current again after its item was placed anew, without refilling the
    // device list.
    SetSelectedTreeKey(key);
    // treeItem also creates the item of a device whose folder has not made its items yet, so there
    // is something to scroll to.
    m_tvNet->scrollToItem(treeItem(key));
}

// Depends on PingCount, a counter apart from the TargetList.Count that the other commands test.
void frmMain::OpenPing()
{
    if (PingCount < 1)
        return;
    // Only after the count is known to be positive: otherwise the window would be disabled with no
    // ping window open. Plain setEnabled, unlike DisableMain, leaves the DHCP listener bound.
    setEnabled(false);
    frmPing_GoPing(1);
}

void frmMain::OpenAutoConfig()
{
    // Needs a selected node; unlike ChooseTargetFolder it does not fall back to the root.
    const QString key = SelectedTreeKey();
    if (key.isEmpty())
        return;
    frmAutoConfig_StartAutoConfig(key);
}

// ---------------------------------------------------------------------------
// Help menu

QString frmMain::ManualServer()
{
    // Read on every call, so a change in the process's environment takes effect at once. A
    // variable that is set but empty counts as not set.
    const QByteArray env = qgetenv("VESK_MANUAL_SERVER");
    QString server = env.isEmpty() ? QStringLiteral("https://www.orva.example") : QString::fromUtf8(env);
    // The document paths begin with a slash, so the trailing ones are removed here; a value that
    // ends in two slashes loses both.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server;
}

QString frmMain::HelpOnlineAddress(const QString &languageFile)
{
    // The file name must match exactly, including its capitals. Any other language file leads to
    // the English manual.
    return ManualServer() + (languageFile == QLatin1String("FRANCAIS.LNG") ? QStringLiteral("/docs/vesk3_doc_fr.pdf")
                                                                           : QStringLiteral("/docs/vesk3_doc_en.pdf"));
}

void frmMain::OpenAddress(const QString &address)
{
    if (address.isEmpty())
        return;
    // When a replacement is installed it takes over entirely: the desktop is not asked and no box
    // can appear.
    if (OpenDocument) {
        OpenDocument(address);
        return;
    }
    if (!mVariable::ShellExecuteFile(QStringLiteral("open"), address, QString(), QString(), 1))
        vesk::prompt::msgBox(mTranslate::GetMessage(QStringLiteral("OPEN_ADDRESS_FAILED")).replace(QStringLiteral("%1"), address),
                             vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information);
}

void frmMain::OpenHelpOnline() { OpenAddress(HelpOnlineAddress(Settings.LanguageFile)); }

void frmMain::OpenAbout()
{
    // Uses the full modal-dialog rule, so the DHCP listener is closed too, in contrast to the
    // plain setEnabled(false) of OpenDiscover.
    DisableMain();
    frmAbout_Show();
}

// ---------------------------------------------------------------------------
// Openers of the command windows

QString frmMain::ChooseTargetFolder()
{
    QString key = SelectedTreeKey();
    // The tree may still name a node the inventory no longer has; such a key is treated like no
    // selection and the root is used.
    if (key.isEmpty() || !m_inv.hasNode(key))
        key = Inventory::RootKey;
    // The step up from a device comes after the existence test, so the parent is asked only of a
    // node that exists.
    if (Inventory::IsDeviceKey(key))
        key = m_inv.parentKey(key);
    // The openers in this file ignore the return value and rely on this global, so it must be set
    // before their window opens.
    TargetFolderNode = key;
    return key;
}

void frmMain::OpenDiscover()
{
    ChooseTargetFolder();
    setEnabled(false); // the DHCP listener stays bound
    frmDiscover_Show();
}

void frmMain::OpenRefresh()
{
    // Tested before anything is changed, so with no targets the window stays enabled and
    // TargetFolderNode keeps its value.
    if (TargetList.Count < 1)
        return;
    ChooseTargetFolder();
    setEnabled(false);
    frmRefresh_Show();
}

void frmMain::OpenAddDevice()
{
    const QString key = SelectedTreeKey();
    if (key.isEmpty())
        return;
    // The same entry point as for editing, but with the selected node's key and empty fields in
    // place of a device's own data.
    frmAddDevice_EditDevice(key, QString(), QString(), QString(), QString(), QString());
}

void frmMain::EditSelectedDevice()
{
    DeviceFields d;
    // The focused pane decides which device is meant; without one, no window opens.
    if (!PickDeviceToEdit(d))
        return;
    // A device without an address has a window of its own, which gets just the MAC and the name.
    // The others go to the general dialog with all their fields.
    if (d.ip.isEmpty())
        frmDeviceNoIP_Start(d.mac, d.name);
    else
        frmAddDevice_EditDevice(d.key, d.name, d.ip, d.mac, d.version, d.comment);
}

void frmMain::OpenAddFolder()
{
    const QString key = SelectedTreeKey();
    if (key.isEmpty())
        return;
    NewFolder(key);
}

void frmMain::OpenStatus()
{
    if (TargetList.Count < 1)
        return;
    frmStatus_InitBox();
}

// The common gate of the terminal commands started from the menus and the toolbar. Modes 0, 2 to 9
// and 11 pass, provided there is at least one target; anything else is dropped without a message.
void frmMain::RunTerminalCommand(int mode)
{
    // Information (1) and the object store (10) have windows of their own.
    if (mode < 0 || mode > 11 || mode == 1 || mode == 10 || TargetList.Count < 1)
        return;
    frmCommand_PrepareCommand(mode);
}

void frmMain::OpenWakeOnLan()
{
    if (TargetList.Count < 1)
        return;
    frmWOL_PrepareCommand();
}

void frmMain::OpenObjectStore()
{
    if (TargetList.Count < 1)
        return;
    // Looked up for a single target only; with several the answer stays false, whatever their
    // models. The lists in TargetList count from 1, so value(1) is the first target.
    bool isRidad = false;
    if (TargetList.Count == 1)
        isRidad = mOrvaDevice::IsRidadModel(TargetList.MAC.value(1));
    frmStore_InitBox(isRidad);
}

void frmMain::OpenRemoteAccess()
{
    // Only the one device the selection shows: a remembered device that is
    // no longer the single target is not reached.
    if (TargetList.Count != 1 || RemoteAccessTargetIP.isEmpty())
        return;
    // The address is normalized first so that it can be compared as text with the entry in the
    // target list, and the MAC is compared without regard to case. Both must agree, as an address
    // alone could by now belong to another device.
    if (mOrvaDevice::NormalizeIP(RemoteAccessTargetIP, true) != TargetList.IP.value(1) ||
        RemoteAccessTargetMAC.compare(TargetList.MAC.value(1), Qt::CaseInsensitive) != 0)
        return;
    frmTelnet_TelnetBox(RemoteAccessTargetIP, RemoteAccessTargetMAC);
}

// Refills the device list from the selected node down, with ListExpandMode changed for just this
// one pass.
void frmMain::ExpandCollapseFolder(int mode)
{
    if (mode != 2 && mode != 3)
        return;
    const QString key = SelectedTreeKey();
    if (key.isEmpty())
        return;
    UpdateCommandState(false);
    // Must come before the clear, since the selection disappears with the rows.
    SaveSelection();
    m_list->clear();
    // FillDeviceListRecursive takes no mode argument; the member is how the request to expand or
    // collapse reaches it.
    ListExpandMode = mode;
    FillDeviceListRecursive(key, 1);
    // Back to 1, which keeps the folders as they are; otherwise every later refill would expand or
    // collapse them again.
    ListExpandMode = 1;
    // The rows exist again at this point, so the saved devices can be selected once more.
    RestoreSelection(true);
}
