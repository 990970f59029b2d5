// The main window's start-up and shutdown, its stored layout, drag and drop
// and renaming in the tree, and the search through the inventory.
#include "frmMain.h"
#include "MainLayout.h"
#include "TreeDragDrop.h"
#include "Twips.h"

#include "ConsoleStartup.h"
#include "DatabaseLockFile.h"
#include "Pump.h"
#include "Paths.h"
#include "Prompt.h"
#include "RunAllCmd.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "SharedFile.h"
#include "SqlStore.h"
#include "frmBootp.h"
#include "frmTunings.h"
#include "mCmdRSH.h"
#include "mInterface.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mRegistry.h"
#include "mSQL.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "tse.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <unistd.h>
#include <utility>

using vesk::ui::PixelsToTwips;
using vesk::ui::TwipsToPixels;


using vesk::prompt::Answer;
using vesk::prompt::Buttons;
using vesk::prompt::Icon;

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

void renameNode(frmMain &m, const QString &key, const QString &newText);

// Whether the last search found a node.
bool g_findFound = false;
} // namespace

// ===========================================================================
// Start-up

bool frmMain::DatabaseSavable(const QString &path)
{
    const QFileInfo fi(path);
    // Made by the rule of shared folders: outside them never group-writable,
    // whatever the umask.
    vesk::sharedfile::makeFolder(fi.absolutePath());
    if (!vesk::sharedfile::canSaveBeside(path))
        return false;
    // The save also refuses to replace a file this account may not write.
    return !fi.exists() || ::access(QFile::encodeName(fi.absoluteFilePath()).constData(), W_OK) == 0;
}

void frmMain::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // After the show has returned: the import's wait is a handler's of the shown window.
    if (std::exchange(m_importAtShow, false))
        QTimer::singleShot(0, this, [this] { ImportTransactionFile(Settings.DBTransactionFile, false); });
}

bool frmMain::Form_Load()
{
    Inventory &inv = m_inv;

    // Translation, the splitter where it was left, the caption.
    mTranslate::TranslateForm(this);
    SizeControls(MainLayout::ReadVerticalBar());
    UpdateCaption();

    // The database paths (a missing DBFile marks the first start). The
    // settings' writes at start wait for a lock another program holds in
    // the process's scope: no window is shown yet.
    {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        LoadSettingsPaths();
    }

    // The network library needs no start here (mInterface::InitWinsock is 0).
    mInterface::InitWinsock();

    // Host name, its address and the console's HostIP.
    QString host = ReadHostName ? ReadHostName() : QSysInfo::machineHostName();
    host.truncate(256);
    ConsoleHostName = host;
    {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        LoadSettingsNotify();
    }
    if (host.isEmpty() || host.at(0).isSpace()) {
        vesk::prompt::msgBox(msg("MAIN_ERR_IPWIN2") + QLatin1Char('\n') + msg("MAIN_ERR_IPWIN3"), Buttons::Ok,
                             Icon::Warning, QStringLiteral("ERROR"));
        return false;
    }
    // A name that stands for the loopback (Debian maps it to 127.0.1.1) or
    // for nothing says nothing of the console's address: the interfaces do.
    // The look-up waits before the window is shown: in the process's scope,
    // so the program's quit ends it.
    {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        ResolvedHostAddress = ResolveHostName ? ResolveHostName(host)
                                              : ConsoleAddress::Settle(mPing::ResolveHostIP(host));
    }
    // Before any other interface is up only a loopback address is known: it
    // serves this session but is never kept, so the next start asks again.
    const bool keepable = !ConsoleAddress::IsLoopback(ResolvedHostAddress);
    QString stored;
    bool take = false;
    if (!ReadStoredHostIP(stored) || ConsoleAddress::IsLoopback(stored)) {
        take = true;
    } else if (!keepable) {
        take = false;
    } else if (stored != ResolvedHostAddress) {
        if (Settings.DontNotifyChangeIP != 0) {
            const QString text = msg("MAIN_MSG_IPCHG1") + QLatin1Char('\n') + msg("MAIN_MSG_IPCHG2") +
                QLatin1Char(' ') + stored + QStringLiteral(". ") + QLatin1Char('\n') + msg("MAIN_MSG_IPCHG3") +
                QLatin1Char(' ') + ResolvedHostAddress + QLatin1Char('.') + QStringLiteral("\n\n") +
                msg("MAIN_MSG_IPCHG4") + QLatin1Char('\n');
            if (vesk::prompt::msgBox(text, Buttons::YesNo, Icon::Warning, QStringLiteral("WARNING")) == Answer::Yes) {
                take = true;
            } else if (vesk::prompt::msgBox(msg("MAIN_MSG_IPCHG5") + QLatin1Char('\n'), Buttons::YesNo,
                                            Icon::Question, QStringLiteral("QUESTION"))
                       == Answer::No) {
                Settings.DontNotifyChangeIP = 0;
                mRegistry::WriteValue(mRegistry::REG_DWORD, QStringLiteral("DontNotifyChangeIP"), 0);
            }
        } else if (Settings.IPAutoUpdate == 1) {
            take = true;
        }
    }
    // HostIP is the machine's: root keeps the address taken, an operator
    // uses it for this run only (asked as root is, its Yes is not written:
    // a write nobody could make is no error of the operator's); so does root
    // while a set-aside HostIP waits for the administrator's word.
    if (take && keepable && vesk::settings::writesMachineFile()
        && !vesk::settings::holdsName(vesk::settings::setAsideNames(), u"HostIP")) {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        StoreHostIP(ResolvedHostAddress);
    } else if (take) {
        Settings.HostIP = ResolvedHostAddress;
    } else {
        Settings.HostIP = stored;
    }

    // Every other setting.
    {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        LoadSettingsRemaining();
    }
    // Values the move from the shared layout set aside wait for the
    // administrator: said once at root's start, with what keeps or drops them.
    if (vesk::settings::writesMachineFile()) {
        const QStringList waiting = vesk::settings::setAsideNames();
        if (!waiting.isEmpty()) {
            QString text = mTranslate::GetMessageOr(
                               QStringLiteral("SETTINGS_SET_ASIDE"),
                               QStringLiteral("Settings another account could change wait in %1 for the "
                                              "administrator's word: %2. The programs run without them."))
                               .replace(QStringLiteral("%2"), waiting.join(QStringLiteral(", ")))
                               .replace(QStringLiteral("%1"), vesk::settings::setAsidePath());
            if (vesk::settings::holdsName(waiting, u"DBFile"))
                text += QLatin1Char('\n')
                        + mTranslate::GetMessageOr(QStringLiteral("SETTINGS_SET_ASIDE_DB"),
                                                   QStringLiteral("Until then the default database %1 is used."))
                              .replace(QStringLiteral("%1"), Settings.DBFile);
            text += QStringLiteral("\n\nsudo scripts/setup-machine.sh --keep-set-aside\n"
                                   "sudo scripts/setup-machine.sh --drop-set-aside");
            vesk::prompt::msgBox(text, Buttons::Ok, Icon::Warning);
        }
    }

    // The remote session's client and the console's adapter.
    ExtendedObjectTypes = 1;
    {
        const QString client = tse::GetClientAddress();
        RemoteSessionClientIP = client.isEmpty() ? QString() : mOrvaDevice::NormalizeIP(client, false);
    }
    {
        QString text;
        mInterface::LocalInterfaceIndex = Settings.ListNICLegacyMethod == 1
            ? mInterface::FindFirstNicLegacy(text)
            : mInterface::FindLocalNic(Settings.HostIP, text);
        mVariable::ConsoleNicText = text.left(255);
    }

    // Tree, list and the drag timers.
    ListExpandMode = 1;
    btnStatusBar()->setEnabled(false);
    tvNet()->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lsvNode()->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetupDragDrop();

    // The BOOTP window's inputs, the command titles and labels.
    frmBootp::remembered = frmBootp::Remembered{};
    {
        const char *keys[12] = {"CMD_BOX_TITLE1",         "CMD_BOX_TITLE2",         "CMD_BOX_TITLE4",
                                "CMD_BOX_TITLE5",         "CMD_BOX_TITLE6",         "CMD_BOX_TITLE7",
                                "CMD_BOX_TITLE3",         "MAIN_BOX_TOOLTIPTEXT15", "MAIN_BOX_TOOLTIPTEXT16",
                                "MAIN_BOX_TOOLTIPTEXT17", nullptr,                  "CMD_BOX_TITLE8"};
        for (int i = 0; i < 12; ++i)
            mVariable::CommandTitles[size_t(i)] = keys[i] ? msg(keys[i]) : QStringLiteral("Magasin d'objets");
    }
    RunAllCmd::InitCommandNames();
    RunAllCmd::InitCommandLabels();

    // Columns, window placement, sort; the commands; the bars.
    SetupCommands();
    RestoreLayout();

    // In text mode, the database file must be one.
    if (Settings.DBType == 0) {
        for (int round = 0; round < 1000; ++round) {
            if (Inventory::ProbeDatabaseFile(Settings.DBFile) != 1)
                break;
            const Answer a = vesk::prompt::msgBox(msg("MAIN_NOT_DB1") + QLatin1Char('\n') + msg("MAIN_NOT_DB2") +
                                                      QLatin1Char('\n') + msg("MAIN_NOT_DB3") + QLatin1Char('\n') +
                                                      msg("MAIN_NOT_DB4") + QLatin1Char('\n'),
                                                  Buttons::YesNoCancel, Icon::None, Settings.DBFile);
            if (a == Answer::Cancel)
                return false;
            if (a == Answer::Yes)
                break;
            const QString file = vesk::prompt::openFile(
                QString(), Settings.DBFile,
                msg("ALL_BROWSE_DISK6") + QStringLiteral(" |*.ovd|") + msg("ALL_BROWSE_DISK4") + QStringLiteral("|*.*"));
            if (file.isEmpty())
                return false;
            Settings.DBFile = file;
            StoreDBFilePath(file);
        }
    }

    // The lock (text mode only).
    frmTunings::LockHostName = ConsoleHostName;
    if (Settings.DBType == 0) {
        // No window yet: a wait for another console's rewrite is the process's.
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        switch (DatabaseLockFile::TakeLock(Settings.DBFile, Settings.DBUseLock, ConsoleHostName, ResolvedHostAddress)) {
        case DatabaseLockFile::Outcome::Exit:
            return false;
        default:
            // Read-only from the start, whether held by another console or
            // not readable: the caption says so at once.
            UpdateCaption();
            break;
        }
    } else {
        LockFilePath.clear();
    }
    // A database this account cannot write loses every change at the next
    // save: say so now, with the path, while nothing is lost yet.
    if (Settings.DBType == 0 && !inv.DatabaseReadOnly() && !DatabaseSavable(Settings.DBFile))
        vesk::prompt::msgBox(msg("DB_UNWRITABLE")
                                 .replace(QStringLiteral("%2"), vesk::paths::accountName())
                                 .replace(QStringLiteral("%1"), Settings.DBFile),
                             Buttons::Ok,
                             Icon::Warning);

    // The RSH call-back listener, then the inventory.
    mCmdRSH::OpenRshListener(ConsoleRshListener(), Settings.LocalRSHPort);
    RunAllCmd::defaultHooks().Listener = &ConsoleRshListener();
    mSQL::LastSqlError = 0;
    if (Settings.DBType == 1) {
        SqlStore &store = frmTunings::ConsoleSqlStore();
        store.takeSettings();
        inv.setStore(&store);
    } else {
        inv.setStore(nullptr);
    }
    m_startupLoad = true;
    inv.LoadDatabase(Settings.DBFile, FirstRun);
    m_startupLoad = false;
    const int sqlError = mSQL::LastSqlError;

    // The DHCP listener adds devices to the inventory: it listens only once
    // there is one (a request during the boxes above would be lost in the load).
    BindDHCPListener();

    // The root's devices with every folder collapsed.
    ListExpandMode = StartupExpandMode;
    SetSelectedTreeKey(Inventory::RootKey);
    FillDeviceList();
    ListExpandMode = 1;
    FinishRefreshScreen();

    // The stored sort, then a pending transaction file: read once the
    // window shows, so that a file on a volume that does not answer keeps
    // the shown window waiting, answering and closable, never the start.
    SortList(ListSortColumn, ListSortOrder);
    m_importAtShow = true;

    // The search starts afresh; then the SQL check or the starting help.
    TelnetFontSizes = {8, 10, 12};
    FindPattern.clear();
    FindCompareText.clear();
    FindFolderNames = FindTerminalNames = FindCharacteristics = 1;
    FindWholeString = FindMatchCase = 0;
    FindFromRoot = 1;
    if (QAction *a = action(QStringLiteral("mnuEditFindNext")))
        a->setEnabled(false);
    if (sqlError != 0) {
        if (vesk::prompt::msgBox(msg("SQL_MSG1"), Buttons::YesNo, Icon::None, QStringLiteral("Vesk - SQL"))
            == Answer::Yes) {
            frmTunings::CheckSQL();
            MainFollowsDialog = true;
        }
    } else {
        CheckEmptyDB();
    }
    return true;
}

// ===========================================================================
// The stored layout

void frmMain::RestoreLayout()
{
    const MainLayout::Stored l = MainLayout::Read();
    for (int c = 0; c < 8; ++c) {
        // Never stored: the width the window starts with (an address or MAC shows whole).
        const double w = l.ColumnStored[size_t(c)]
            ? l.ColumnTwips[size_t(c)]
            : std::max(l.ColumnTwips[size_t(c)], PixelsToTwips(DefaultColumnPixels(c)));
        m_restoredWidths[size_t(c)] = -1;
        if (w >= 0) {
            SetColumnWidth(c + 1, int(std::lround(w)));
            m_restoredWidths[size_t(c)] = w;
        }
    }

    const int state = l.WindowState;
    if (state == 1) {
        setWindowState(Qt::WindowMinimized);
    } else if (state == 2) {
        setWindowState(Qt::WindowMaximized);
    } else if (state == 0) {
        setWindowState(Qt::WindowNoState);
        if (l.WindowHeight != 0) {
            double h = l.WindowHeight;
            double w = l.WindowWidth;
            double top = l.WindowTop;
            double left = l.WindowLeft;
            QRect screen(0, 0, 1024, 768);
            if (const QScreen *p = QGuiApplication::primaryScreen())
                screen = p->geometry();
            const double sw = PixelsToTwips(screen.width()), sh = PixelsToTwips(screen.height());
            if (top < 0)
                top = 0;
            if (left < 0)
                left = 0;
            if (left > sw)
                left = 0;
            if (top > sh)
                top = 0;
            if (left + w > sw)
                w = sw - left;
            if (top + h > sh)
                h = sh - top;
            if (w > 0 && h > 0) {
                move(screen.x() + TwipsToPixels(left), screen.y() + TwipsToPixels(top));
                resize(TwipsToPixels(w), TwipsToPixels(h));
            }
        }
    }

    ListSortColumn = l.SortColumn;
    ListSortOrder = l.SortOrder;

    SetToolbarVisible(l.ToolBarVisible);
    SetSetupBubblesShown(l.SetupBubbleVisible);
    SetStatusBarShown(l.StatusBarVisible);
}

void frmMain::SaveLayout()
{
    MainLayout::Stored l;
    l.VerticalBar = SplitterLeft();
    for (int c = 0; c < 8; ++c) {
        // Written back as read while the column keeps the pixel width that
        // gave (twips are finer than pixels).
        const double was = m_restoredWidths[size_t(c)];
        const int px = lsvNode()->header()->sectionSize(c);
        l.ColumnTwips[size_t(c)] = was >= 0 && TwipsToPixels(was) == px ? was : double(ColumnWidth(c + 1));
    }
    l.SortOrder = ListSortOrder;
    l.SortColumn = ListSortColumn;
    l.WindowState = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    l.WindowHeight = PixelsToTwips(height());
    l.WindowWidth = PixelsToTwips(width());
    // On the primary display, where the next start places it.
    QPoint origin;
    if (const QScreen *p = QGuiApplication::primaryScreen())
        origin = p->geometry().topLeft();
    l.WindowTop = PixelsToTwips(y() - origin.y());
    l.WindowLeft = PixelsToTwips(x() - origin.x());
    l.ToolBarVisible = tbToolBar()->isVisibleTo(this);
    l.SetupBubbleVisible = SetupBubblesShown();
    l.StatusBarVisible = StatusBarShown;
    // The console is ending: the wait for the own file's lock is the
    // process's, bounded as any save; it serves no events, since this
    // handler may itself run inside a wait.
    vesk::WaitScope scope{vesk::WaitScope::Process{}};
    const vesk::settings::WaitUnserved unserved;
    if (MainLayout::Write(l) != 0)
        qWarning("The window layout was not saved in %s: %s", qPrintable(vesk::settings::lastWriteFile()),
                 qPrintable(vesk::settings::lastWriteFailure()));
}

// ===========================================================================
// Shutdown

bool frmMain::Form_QueryUnload()
{
    Inventory &inv = m_inv;
    if (!inv.DatabaseReadOnly() && inv.DatabaseModified()) {
        const Answer a = vesk::prompt::msgBox(msg("MAIN_EXIT2") + QStringLiteral("\n\n") + msg("MAIN_EXIT3"),
                                              Buttons::YesNoCancel, Icon::None, msg("MAIN_EXIT1"));
        if (a == Answer::Cancel)
            return false;
        // A save that fails has shown why; the console stays with its data
        // so that nothing is lost: the user may retry, save elsewhere or
        // leave without saving (No).
        if (a == Answer::Yes && !inv.SaveDatabase(Settings.DBFile))
            return false;
    }
    if (!LockFilePath.isEmpty() && Settings.DBUseLock == 1 && !inv.DatabaseReadOnly()) {
        // The console is ending: a wait for another console's rewrite is the process's.
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        DatabaseLockFile::ReleaseLock();
    }
    mCmdRSH::CloseRshListener(ConsoleRshListener());
    CloseDHCPListener();
    SaveLayout();
    return true;
}

void frmMain::UpdateCaption()
{
    setWindowTitle(QStringLiteral("Vesk V%1.%2.%3").arg(VESK_VERSION_MAJOR).arg(VESK_VERSION_MINOR).arg(
                       VESK_VERSION_REVISION)
                   + (m_inv.DatabaseReadOnly() ? DatabaseLockFile::ReadOnlyCaption : QString()));
}

void frmMain::closeEvent(QCloseEvent *e)
{
    // A dialog holds the window disabled: its close box waits for the dialog.
    if (!isEnabled()) {
        e->ignore();
        return;
    }
    if (Form_QueryUnload())
        e->accept();
    else
        e->ignore();
}

// ===========================================================================
// Drag and drop, renaming

void frmMain::SetupDragDrop()
{
    if (m_dragFilter)
        return;
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(400);
    connect(Timer2, &QTimer::timeout, this, &frmMain::Timer2_Timer);

    m_dragFilter = new TreeDragDrop::EventFilter(this);
    tvNet()->setAcceptDrops(true);
    tvNet()->viewport()->setAcceptDrops(true);
    tvNet()->setDragEnabled(false);
    tvNet()->viewport()->installEventFilter(m_dragFilter);
    lsvNode()->viewport()->installEventFilter(m_dragFilter);
    if (centralWidget()) {
        centralWidget()->setAcceptDrops(true);
        centralWidget()->installEventFilter(m_dragFilter);
    }

    // The end of a label edit.
    connect(tvNet(), &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int) {
        if (m_renameKey.isEmpty() || item->data(0, Qt::UserRole).toString() != m_renameKey)
            return;
        // The node edited, even when a click elsewhere ended the edit and
        // moved the selection first.
        const QString key = m_renameKey;
        m_renameKey.clear();
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        renameNode(*this, key, item->text(0));
    });
    connect(tvNet()->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        if (QTreeWidgetItem *it = treeItem(m_renameKey))
            it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        m_renameKey.clear();
    });
}

void frmMain::setDropHighlight(const QString &key)
{
    if (key == m_dropHighlight)
        return;
    if (QTreeWidgetItem *old = treeItem(m_dropHighlight)) {
        old->setData(0, Qt::BackgroundRole, QVariant());
        old->setData(0, Qt::ForegroundRole, QVariant());
    }
    m_dropHighlight = key;
    if (QTreeWidgetItem *it = treeItem(key)) {
        it->setData(0, Qt::BackgroundRole, tvNet()->palette().brush(QPalette::Highlight));
        it->setData(0, Qt::ForegroundRole, tvNet()->palette().brush(QPalette::HighlightedText));
    }
}

bool frmMain::tvNet_StartDrag()
{
    const QString key = SelectedTreeKey();
    if (FocusedPane != 1 || key.isEmpty())
        return false;
    DragSourceNode = key;
    DragSourceRowKey.clear();
    return true;
}

bool frmMain::lsvNode_StartDrag(int row)
{
    const QStringList keys = ListKeys();
    if (row < 0 || row >= keys.size())
        return false;
    // Only the row under the pointer is dragged, whatever else is selected.
    const QModelIndex i = lsvNode()->model()->index(row, 0);
    lsvNode()->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    DragSourceRowKey = keys.at(row);
    return true;
}

void frmMain::tvNet_DragOver(const QPoint &pos)
{
    QTreeWidgetItem *it = tvNet()->itemAt(pos);
    const QString key = it ? it->data(0, Qt::UserRole).toString() : QString();
    setDropHighlight(key);
    FocusedPane = 1;
    if (!it)
        return;
    LastDragX = PixelsToTwips(pos.x());
    LastDragY = PixelsToTwips(pos.y());
    const double y = LastDragY;
    const double height = PixelsToTwips(tvNet()->viewport()->height());
    if (y > 0 && y < 100) {
        DragScrollDirection = -1;
        if (!Timer1->isActive())
            Timer1->start();
    } else if (y > height - 200 && y < height) {
        DragScrollDirection = 1;
        if (!Timer1->isActive())
            Timer1->start();
    } else {
        Timer1->stop();
    }
    Timer2->stop();
    if (!Inventory::IsDeviceKey(key) && !it->isExpanded())
        Timer2->start();
}

void frmMain::Timer1_Timer()
{
    if (QTreeWidgetItem *it = tvNet()->itemAt(TwipsToPixels(LastDragX), TwipsToPixels(LastDragY)))
        setDropHighlight(it->data(0, Qt::UserRole).toString());
    tvNet()->verticalScrollBar()->triggerAction(DragScrollDirection == -1 ? QAbstractSlider::SliderSingleStepSub
                                                                          : QAbstractSlider::SliderSingleStepAdd);
}

void frmMain::Timer2_Timer()
{
    Timer2->stop();
    if (QTreeWidgetItem *it = treeItem(m_dropHighlight))
        it->setExpanded(true);
}

void frmMain::Form_DragOver()
{
    if (Timer1)
        Timer1->stop();
}

bool frmMain::tvNet_DragDrop()
{
    Inventory &inv = m_inv;
    FocusedPane = 1;
    const QString target = m_dropHighlight;
    setDropHighlight(QString());
    Timer2->stop();
    auto finish = [this] {
        Timer1->stop();
        tvNet()->setFocus(Qt::OtherFocusReason);
    };
    if (target.isEmpty() || !inv.hasNode(target)) {
        Timer1->stop();
        DragSourceRowKey.clear();
        return false;
    }
    if (!DragSourceRowKey.isEmpty()) {
        DragSourceNode = DragSourceRowKey;
        DragSourceRowKey.clear();
    }
    const QString source = DragSourceNode;
    if (!source.isEmpty() && inv.hasNode(source) && source != target) {
        QString folder;
        switch (TreeDragDrop::MoveOnDrop(inv, source, target, folder)) {
        case TreeDragDrop::Drop::Refused:
            Timer1->stop();
            return false;
        case TreeDragDrop::Drop::AlreadyThere:
            finish();
            return false;
        case TreeDragDrop::Drop::Placed:
            if (Inventory::IsDeviceKey(target)) {
                SetSelectedTreeKey(folder);
                if (QTreeWidgetItem *it = treeItem(folder))
                    tvNet()->scrollToItem(it);
            }
            break;
        }
    }
    Timer1->stop();
    FillDeviceList();
    const QString selected = SelectedTreeKey();
    if (!selected.isEmpty())
        UpdateMenusForNode(selected.at(0));
    BuildTargetList(true);
    inv.SetModified(true);
    tvNet()->viewport()->update();
    tvNet()->setFocus(Qt::OtherFocusReason);
    return true;
}

void frmMain::StartLabelEdit()
{
    QTreeWidgetItem *it = tvNet()->currentItem();
    if (!it)
        return;
    // The database counts as modified only once a new name is taken.
    it->setFlags(it->flags() | Qt::ItemIsEditable); // itemChanged: not yet a rename
    m_renameKey = it->data(0, Qt::UserRole).toString();
    tvNet()->editItem(it, 0);
}

namespace {
// The end of a label edit on the node of key.
void renameNode(frmMain &m, const QString &key, const QString &newText)
{
    Inventory &inv = m.inventory();
    if (key.isEmpty() || !inv.hasNode(key))
        return;
    QTreeWidgetItem *it = m.treeItem(key);
    if (newText == inv.nodeText(key)) {
        if (it && it->text(0) != newText)
            it->setText(0, newText);
        return;
    }
    if (newText.size() > mSQL::NameWidth)
        vesk::prompt::warning(Inventory::NameTooLongText());
    // A name the store refused stays the old one in the tree as well.
    if (!inv.RenameNode(key, newText) && it)
        it->setText(0, inv.nodeText(key));
}
}

void frmMain::tvNet_AfterLabelEdit(const QString &newText) { renameNode(*this, SelectedTreeKey(), newText); }

// ===========================================================================
// Find

void frmMain::InitFind(const QString &pattern, int folderNames, int terminalNames, int characteristics,
                       int wholeString, int matchCase, int fromRoot)
{
    FindPattern = pattern;
    FindFolderNames = folderNames;
    FindTerminalNames = terminalNames;
    FindCharacteristics = characteristics;
    FindWholeString = wholeString;
    FindMatchCase = matchCase;
    FindFromRoot = fromRoot;
    FindCompareText = FindMatchCase == 1 ? FindPattern : FindPattern.toUpper();
    const QString before = SelectedTreeKey();
    if (FindFromRoot == 1)
        SetSelectedTreeKey(Inventory::RootKey);
    g_findFound = false;
    FindNext();
    // Nothing found: the tree goes back to the node whose devices the list
    // still shows, so that tree, list and targets keep agreeing.
    if (!g_findFound && !before.isEmpty())
        SetSelectedTreeKey(before);
}

void frmMain::FindNext()
{
    FocusedPane = 1;
    tvNet()->setFocus(Qt::OtherFocusReason);
    if (FindPattern.isEmpty())
        return;
    if (QAction *a = action(QStringLiteral("mnuEditFindNext")))
        a->setEnabled(true);
    QString start = SelectedTreeKey();
    if (start.isEmpty())
        start = Inventory::RootKey;
    FindStartKey = start;
    FindPastStart = false;
    if (SearchSubtree(Inventory::RootKey)) {
        // The found node becomes current as by a click: the list, the menus
        // and the target list all follow it, so a command acts on what is shown.
        MakeNodeCurrent(SelectedTreeKey());
        g_findFound = true;
        return;
    }
    QString text = msg("SEARCH_NOT_FOUND");
    text.replace(QStringLiteral("xxxx"), FindPattern);
    vesk::prompt::msgBox(text, Buttons::Ok, Icon::Warning);
}

bool frmMain::SearchSubtree(const QString &key)
{
    // The first match past the start node, in display order.
    QString found;
    m_inv.walkSubtree(key, [&](const QString &k) {
        if (FindPastStart && MatchFindNode(k)) {
            found = k;
            return false;
        }
        if (!FindPastStart && k == FindStartKey)
            FindPastStart = true;
        return true;
    });
    if (found.isEmpty())
        return false;
    SetSelectedTreeKey(found);
    return true;
}

bool frmMain::MatchFindNode(const QString &key) const
{
    const Inventory &inv = m_inv;
    if (!Inventory::IsDeviceKey(key))
        return FindFolderNames == 1 && MatchFindText(inv.nodeText(key));
    if (FindTerminalNames == 1 && MatchFindText(inv.nodeText(key)))
        return true;
    if (FindCharacteristics != 1)
        return false;
    const int n = Inventory::KeyNumber(key);
    if (n < 0 || n >= Inventory::DeviceTableSize)
        return false;
    const DeviceRecord &rec = inv.slot(n);
    if (MatchFindText(rec.MACAddress) || MatchFindText(rec.IPAddress) || MatchFindText(rec.Version)
        || MatchFindText(rec.Comment))
        return true;
    QString serial;
    return mOrvaDevice::MacToSerial(rec.MACAddress, serial, true) && !serial.isEmpty() && MatchFindText(serial);
}

bool frmMain::MatchFindText(const QString &text) const
{
    const QString t = FindMatchCase == 1 ? text : text.toUpper();
    if (FindWholeString == 1)
        return t == FindCompareText;
    return t.contains(FindCompareText);
}
