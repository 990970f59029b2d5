#pragma once
#include <QHash>
#include <array>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "Inventory.h"
#include "Pump.h"
#include "mTransaction.h"

#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QUdpSocket;
class QWidget;
class CTooltip;
class DeviceListModel;
namespace vesk::sharedfile {
class NamedFile;
}

// Tree key of the folder under which discovery, refresh and the transaction
// import place new devices ("" until an opener sets it).
extern QString TargetFolderNode;

// Padded address of the remote-desktop client of the console's own session
// ("" when there is none); set by the start-up.
extern QString RemoteSessionClientIP;

// The console's main window. It shows the inventory model (tree tvNet, device
// list lsvNode) and follows its signals; it does not hold the inventory.
// The implementation is split by concern:
//   frmMain.cpp          construction, layout, views, selection, refresh, modal-dialog rule
//   frmMain_startup.cpp  start-up, shutdown, drag and drop, rename, find
//   frmMain_menus.cpp    menu and toolbar handlers, openers of the dialogs
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    // The one main window, or nullptr while there is none. Dialogs call
    // frmMain::instance()->DisableMain() and so on.
    static frmMain *instance();

    explicit frmMain(Inventory &inventory = Inventory::instance(), QWidget *parent = nullptr);
    ~frmMain() override;

    Inventory &inventory() const { return m_inv; }

    // ---- modal-dialog rule and refresh -------------------------------------
    Q_INVOKABLE void DisableMain();
    Q_INVOKABLE void EnableMain();
    void ComeBack();
    void FinishRefreshScreen();
    void CheckEmptyDB();
    // Stand-ins for the DHCP listener on UDP port 67 (sckDHCP): the bind with
    // its warning on failure, and the close. The arrival of requests is not
    // handled here.
    void BindDHCPListener();
    void CloseDHCPListener();
    QUdpSocket *sckDHCP() const { return m_sckDHCP; }
    // Where the listener binds (UDP 67 on every address); tests move it.
    static inline int DHCPPort = 67;
    static inline QString DHCPBindAddress; // "" = every local address
    // Shows the starting help when the inventory holds only its root.
    // Set by whoever builds that window; without it nothing is shown.
    std::function<void()> ShowStartingHelp;

    // ---- inventory editing, forwarded to the model ---------------------------
    QString AddDevice(const QString &parentKey, const QString &name, const QString &ip, const QString &mac,
                      const QString &version, const QString &comment);
    bool ModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                      const QString &version, const QString &comment, bool forceName = false);
    bool ModifyDeviceComment(const QString &key, const QString &comment);
    bool ModifyDeviceVersion(const QString &key, const QString &version);
    bool ModifyDeviceIP(const QString &key, const QString &ip);
    bool DeleteNode(const QString &key);
    QString NewFolder(const QString &nodeKey);
    // Confirms, then deletes the tree's selected node (tree pane) or the
    // devices of the selected list rows (list pane).
    bool DeleteSelection();
    int MarkDuplicateIPs();

    // ---- layout and views ----------------------------------------------------
    void SizeControls(double splitterTwips);
    void ShowHeaderIcon(int column0, int image, bool show);
    void RefreshHeaderIcons();
    static int InstrLast(int start, const QString &text, const QString &searched, Qt::CaseSensitivity cs);
    void myUnload();
    // Column n counted from 0 (list column n + 1): width 0 when hide, else 1600 twips.
    void ShowColumn(int column0, bool hide);
    // Width of list column 1..8 in twips.
    int ColumnWidth(int column1) const;
    // A column's width when shown by default, in pixels: wide enough for a
    // whole address or MAC.
    int DefaultColumnPixels(int column0) const;
    void SetColumnWidth(int column1, int twips);
    // The splitter's left edge in twips.
    double SplitterLeft() const;
    // Sorts the list on column1 (1-based) in order (0 ascending, 1 descending)
    // and remembers it, as a header click does.
    void SortList(int column1, int order);
    // Header click: same column flips the order, another starts ascending.
    void ColumnClick(int column0);
    void SetToolbarVisible(bool visible);
    void SetStatusBarShown(bool shown);
    void SetSetupBubblesShown(bool shown);
    bool SetupBubblesShown() const { return m_setupBubblesShown; }
    // Status-bar button: shows the current row's device in the tree.
    void StatusBarButtonClick();
    // Splitter dragging (x in twips within the window).
    void SplitterPress();
    void SplitterMove(double xInSplitterTwips);
    void SplitterRelease();

    int ToolbarHeight = 0;            // twips, found once per run
    bool SplitterDragging = false;
    bool StatusBarShown = true;
    int ListSortColumn = 1;           // 1-based
    int ListSortOrder = 0;            // 0 ascending, 1 descending

    // ---- folder tree and device list display ----------------------------------
    void FillDeviceList();
    void FillDeviceListRecursive(const QString &key, int depth);
    void SaveSelection();
    void RestoreSelection(bool warn);
    void SelectTreeNode();
    // Makes the node of key the tree's current node exactly as a click does
    // (ancestors expanded, menus for its kind, list refilled, target list
    // over all rows). For code that picks a node for the user (find).
    bool MakeNodeCurrent(const QString &key);
    void UpdateMenusForNode(QChar kind);
    void RebuildScreen();
    // The caption from its parts: program and version, and the read-only
    // mark; set again after every translation of the window.
    void UpdateCaption();
    // Levels walked from the key up to below the root; the path through path.
    int BuildNodePath(const QString &key, QString &path) const;

    // The tree's selected node key ("" when none); selecting a key makes it
    // the tree's current node without refilling anything.
    QString SelectedTreeKey() const;
    bool SetSelectedTreeKey(const QString &key);
    // Keys of the list rows, in display order, and of the selected ones.
    QStringList ListKeys() const;
    QStringList SelectedListKeys() const;
    int ListRowCount() const;
    // Selects exactly the listed rows of these keys in the list (no rebuild).
    void SelectListKeys(const QStringList &keys);
    // Text of a list cell (row 0-based in display order, column 1-based).
    QString ListText(int row, int column1) const;
    // The list row picked for editing: with the tree pane focused, the row
    // of the tree's selected device (by its key); with the list pane, the
    // first selected row. Fills the row's fields; false when there is none.
    struct DeviceFields {
        QString key, name, ip, mac, version, comment;
    };
    bool PickDeviceToEdit(DeviceFields &out) const;

    int FocusedPane = 1;              // 1 tree, 2 list
    int ListExpandMode = 1;           // 1 keep, 2 expand all, 3 collapse all
    static constexpr int StartupExpandMode = 3; // the start-up's fill of the root's devices
    bool UnrecognisedModelSeen = false;
    bool ModelWarningOff = false;

    // ---- selection, target list and command availability ---------------------
    void BuildTargetList(bool allRows);
    void UpdateCommandState(bool enabled);
    QString RemoteAccessTargetIP;
    QString RemoteAccessTargetMAC;

    // ---- hover tooltips and set-up bubbles --------------------------------------
    // Bubble text for a MAC, read beside the window while it waits; the
    // title goes to the tooltip.
    QString BuildSetupTooltip(const QString &mac);
    // The list's pointer moved to row (0-based, -1 over no row) without the
    // left button: the row's bubble comes once its read has returned.
    void ListHover(int row);
    // A bubble's read runs beside the window now.
    bool bubbleReading() const { return m_bubbleReading; }
    CTooltip *tooltip() const { return m_tooltip.get(); }
    int HoveredRow = 0;
    static const QStringList PortNames;
    // Whether this account can save the text database at path: a new file
    // beside it renamed over it (the folder made when it can be).
    static bool DatabaseSavable(const QString &path);

    // ---- widgets and actions ------------------------------------------------------
    QTreeWidget *tvNet() const { return m_tvNet; }
    QTreeView *lsvNode() const { return m_lsvNode; }
    QTreeWidgetItem *treeItem(const QString &key) const;
    QToolBar *tbToolBar() const { return m_toolbar; }
    QLabel *lblStatusBar() const { return m_lblStatusBar; }
    QPushButton *btnStatusBar() const { return m_btnStatusBar; }
    QWidget *imgSplitter() const { return m_imgSplitter; }
    QWidget *picSplitter() const { return m_picSplitter; }
    // Menu item, submenu's action or toolbar key by its name (nullptr when unknown).
    QAction *action(const QString &name) const;
    QMenu *menu(const QString &name) const;
    // Icon of an image-list key ("OV7", "Open", ...), drawn by the program.
    static QIcon NodeIcon(const QString &key);

    // ======== start-up, shutdown, drag and drop, find (frmMain_startup.cpp) ========
    // ---- start-up ----
    // The load: every start-up step in order, up to the window ready to be
    // shown over the root. False when the console must end instead (the
    // window is then not shown and nothing of the shutdown runs).
    bool Form_Load();
    // The host's name and the address it stands for (the interfaces' address
    // when the name resolves to a loopback address or to nothing).
    static inline QString ConsoleHostName;
    QString ResolvedHostAddress; // kept for the start-up only
    // Seams of the start-up for tests: the host name and its resolution.
    static inline std::function<QString()> ReadHostName;
    static inline std::function<QString(const QString &)> ResolveHostName;
    // The stored layout of the per-user section UserGUI: read at start-up
    // (splitter, columns, placement, sort, bars) and written at exit.
    void RestoreLayout();
    void SaveLayout();
    // ---- shutdown ----
    // The query-unload: true when the window may go (save offered, lock
    // freed, listeners closed, layout stored); false keeps the console running.
    bool Form_QueryUnload();

    // ---- drag and drop, renaming ----
    // Drag and drop of tree nodes and list rows onto the tree; called by the load.
    void SetupDragDrop();
    QString DragSourceNode;
    QString DragSourceRowKey; // the dragged list row's device key, "" once dropped
    int DragScrollDirection = 0;
    double LastDragX = 0, LastDragY = 0; // twips within the tree
    class QTimer *Timer1 = nullptr;      // auto-scroll, 200 ms
    class QTimer *Timer2 = nullptr;      // auto-expand, 400 ms
    QString DropHighlightKey() const { return m_dropHighlight; }
    // A drag starting in the tree (its selected node) or on a list row.
    bool tvNet_StartDrag();
    bool lsvNode_StartDrag(int row);
    // The pointer over the tree during a drag (pixels in its viewport).
    void tvNet_DragOver(const QPoint &pos);
    // The drop on the highlighted node; true when the inventory changed.
    bool tvNet_DragDrop();
    void Timer1_Timer();
    void Timer2_Timer();
    // Dragging over the window's own background.
    void Form_DragOver();
    // Rename item: starts editing the selected node's label.
    void StartLabelEdit();
    void tvNet_AfterLabelEdit(const QString &newText);

    // ---- find ----
    QString FindPattern;
    QString FindCompareText;
    int FindFolderNames = 1, FindTerminalNames = 1, FindCharacteristics = 1, FindWholeString = 0,
        FindMatchCase = 0, FindFromRoot = 1;
    QString FindStartKey;
    bool FindPastStart = false;
    void InitFind(const QString &pattern, int folderNames, int terminalNames, int characteristics, int wholeString,
                  int matchCase, int fromRoot);
    void FindNext();
    bool SearchSubtree(const QString &key);
    bool MatchFindNode(const QString &key) const;
    bool MatchFindText(const QString &text) const;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void setDropHighlight(const QString &key);
    QString m_dropHighlight;
    QString m_renameKey;
    QPoint m_dragPressPos;
    QObject *m_dragFilter = nullptr;

public:

    // ======== menus and command handlers (frmMain_menus.cpp) ========
    // The command set-up of the load: captions, shortcuts, tooltips and
    // pictures of the menus and toolbar keys, Kfactory's visibility, the
    // Display ticks, and the handler of every item and key (connected once,
    // however often the set-up runs).
    void SetupCommands();
    void TranslateCommands();
    // Toolbar dispatch: the key's command; a name that is none of the keys does nothing.
    void ToolbarButtonClick(const QString &key);
    // Runs the command of a menu item by its name; false when it has none.
    bool RunMenuItem(const QString &name);
    // Pictures of the menu items and toolbar keys, numbered from 1 (a null
    // icon for a number without a picture).
    static QIcon GetMenuIcon(int index);
    static QIcon GetToolbarIcon(int index);
    // The picture number of a menu item or key (0 when it has none).
    static int MenuPictureOf(const QString &name);
    static int ToolbarPictureOf(const QString &key);

    // File menu.
    void LoadDatabaseCommand();
    void SaveDatabaseCommand();
    void TransactionCommand();
    // The transaction file's start, read beside the window in the caller's
    // scope for at most TransactionCheckMs: the window answers meanwhile and
    // its close ends the wait (no value then). A file that cannot be read,
    // does not answer in time, or whose read could not be started is a
    // ReadError, why naming the file and the reason.
    std::optional<mTransaction::HeaderCheck> CheckTransactionHeader(const QString &path, const vesk::WaitScope &wait,
                                                                    QString *why);
    static inline qint64 TransactionCheckMs = 10000;
    // A file whose first line is the header opens the import window over
    // the chosen folder; from the menu, a missing file or another first line
    // gives the box that no device was recorded (silently at start-up); a
    // file not read is named in a box either way.
    void ImportTransactionFile(const QString &path, bool fromMenu);
    // Edit menu: the Find dialog with the last pattern and options, and Find Next.
    void OpenFind();
    void FindNextCommand();
    // Actions menu.
    void RenameSelectedNode();
    void FolderUp();
    void OpenPing();
    void OpenAutoConfig();
    // Help menu: the manual's address by language file, and its opening.
    static QString HelpOnlineAddress(const QString &languageFile);
    void OpenHelpOnline();
    void OpenAbout();
    // Where the on-line manuals are (scheme and host, no trailing "/"); the
    // environment variable VESK_MANUAL_SERVER overrides it.
    static QString ManualServer();
    // Opens a document or web address; tests replace it.
    static inline std::function<void(const QString &)> OpenDocument;
    // Opens address through OpenDocument, else the desktop; when nothing
    // can open it, a box names the address, so that the user can open it.
    static void OpenAddress(const QString &address);

    // Handlers of the commands (one per opener).
    // The folder for new devices: the tree's selected node, else the root;
    // a device stands for its folder. Stored in TargetFolderNode.
    QString ChooseTargetFolder();
    void OpenDiscover();
    void OpenRefresh();
    void OpenAddDevice();
    void EditSelectedDevice();
    void OpenAddFolder();
    void OpenStatus();
    // Command dialog modes 0, 2 to 9 and 11.
    void RunTerminalCommand(int mode);
    void OpenWakeOnLan();
    void OpenObjectStore();
    void OpenRemoteAccess();
    // 2 expand all, 3 collapse all below the selected node.
    void ExpandCollapseFolder(int mode);

signals:
    // The context menus are about to pop up (tests read the menu shown).
    void contextMenuRequested(QMenu *menu);

protected:
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The device list's selected rows: a mark per row, their count and the first.
    struct ListSelection {
        std::vector<unsigned char> marks;
        int count = 0;
        int first = -1;
    };
    ListSelection listSelection() const;
    void buildWidgets();
    void buildMenus();
    void rebuildTree();
    QTreeWidgetItem *makeItem(const QString &key);
    QTreeWidgetItem *makeItem(const QString &key, const QString &text, const QString &nodeImage);
    void placeItem(const QString &key);
    void onNodeAdded(const QString &key);
    void onNodeRemoved(const QString &key);
    void onNodeChanged(const QString &key);
    void onImagesChanged(const QList<int> &which);
    void onDevicesChanged();
    void onTreeMouseUp(QMouseEvent *e);
    void onListMouseUp(QMouseEvent *e);
    // False when the clicked device was gone from the SQL tables (tree read again).
    bool onListClick();
    bool sqlNodeVanished(const QString &key);
    void onTreeDoubleClick();
    void onListDoubleClick();
    void applySort();
    void popupMenu(QMenu *m, const QPoint &globalPos);
    void setEnabledAction(const QString &name, bool on);
    void setStatusText(const QString &text);
    void warnUnrecognised();

    Inventory &m_inv;
    QTreeWidget *m_tvNet = nullptr;
    QTreeView *m_lsvNode = nullptr;
    DeviceListModel *m_list = nullptr;
    // The list's texts, read from the inventory by slot.
    class ListSource;
    friend class ListSource;
    std::unique_ptr<ListSource> m_listSource;
    QToolBar *m_toolbar = nullptr;
    QWidget *m_central = nullptr;
    QWidget *m_imgSplitter = nullptr;
    QWidget *m_picSplitter = nullptr;
    QLabel *m_lblStatusBar = nullptr;
    QPushButton *m_btnStatusBar = nullptr;
    QUdpSocket *m_sckDHCP = nullptr;
    // The column widths RestoreLayout read (twips, -1 for none).
    std::array<double, 8> m_restoredWidths{};
    std::unique_ptr<CTooltip> m_tooltip;
    bool m_bubbleReading = false;
    bool bubblesOn() const;
    void showBubble(const QString &text);
    void readBubble(int row);
    // The bubble's text of a set-up's bytes as read beside the window.
    QString SetupSummary(const QString &mac, const QByteArray &bytes, qint64 modified);
    // The tree's items: folders by key, devices by slot.
    QHash<QString, QTreeWidgetItem *> m_folderItems;
    std::vector<QTreeWidgetItem *> m_deviceItems;
    void rememberItem(const QString &key, QTreeWidgetItem *it);
    void forgetItem(const QString &key);
    // The item of key as the tree holds it now (treeItem makes a device's
    // item first when its folder has not made its devices yet).
    QTreeWidgetItem *shownItem(const QString &key) const;
    // The start-up leaves every folder below the root closed, and a closed
    // folder makes the items of its devices only when it opens or when one
    // of them is asked for: the folders not filled yet, with the number of
    // their devices that have no item yet, and for each such device (by
    // slot) the item of the folder that will make it.
    QHash<QString, int> m_unfilledFolders;
    std::vector<QTreeWidgetItem *> m_unmadeIn;
    void fillFolder(const QString &key);
    // A device whose item its folder has not made yet leaves that folder
    // (removed, or moved elsewhere).
    void dropUnmadeDevice(int slot);
    // The place of key among the items its parent's item holds: after the
    // siblings before it that have an item there.
    int itemIndex(QTreeWidgetItem *parent, const QString &parentKey, const QString &key) const;
    QHash<QString, QAction *> m_actions;
    QHash<QString, QMenu *> m_menus;
    std::vector<unsigned char> m_savedSelection; // SavedSelection, by slot
    double m_splitterTwips = 2500;
    bool m_setupBubblesShown = true;
    bool m_bulk = false;
    bool m_targetsFromAllRows = true; // the last target list was built over all rows
    // Edits in a burst (imports) refill the list once per turn of the event
    // loop: the first at once, the others when the turn ends or when the
    // list is read.
    bool m_refillDeferred = false;
    // The start-up's own load: the start-up fills the list, builds the
    // targets and sorts once itself, after the tree is shown.
    bool m_startupLoad = false;
    // The start-up's import of a waiting transaction file, made once the
    // window shows: its wait for the file is the shown window's.
    bool m_importAtShow = false;
    // Adding and modifying a device rebuild the targets with the refill
    // they cause; the other edits leave them as the command window lists them.
    bool m_editRebuildsTargets = false;
    bool m_targetsPending = false;
    bool m_refillPending = false;
    void flushPendingRefill() const;
    // SQL mode: the node read again from the tables; false when it is gone.
    bool rereadFromTables(const QString &key);
    // The icon key the tree shows, by slot: the number of the key in
    // m_iconKeys, as a site has a few keys and the table stays small.
    std::vector<quint16> m_shownIcon;
    QStringList m_iconKeys{QString()};
    QHash<QString, quint16> m_iconIds;
    quint16 m_lastIconId = 0;
    void setShownIcon(int slot, const QString &key);
    const QString &shownIcon(int slot) const { return m_iconKeys.at(m_shownIcon[size_t(slot)]); }
    // The model column of a MAC as GetModelInfo gives it, made once for
    // each model byte's two characters: every device of a model shows the
    // same text. Made again when the model word changes.
    struct ModelText {
        bool known = false;
        QString text;
    };
    ModelText modelText(const QString &mac);
    QHash<quint32, ModelText> m_modelTexts;
    QString m_modelTextsWord;
    // The hardware and firmware columns of a version text, split once for
    // every device that runs it.
    struct VersionText {
        QString hardware, firmware;
    };
    const VersionText &versionText(const QString &version);
    QHash<QString, VersionText> m_versionTexts;
};
