// The main window's start-up and shutdown, its stored layout, drag and drop
// and renaming in the tree, and the search through the inventory.
#include "frmMain.h"

#include "ConsoleStartup.h"
#include "DatabaseLockFile.h"
#include "Prompt.h"
#include "RunAllCmd.h"
#include "Settings.h"
#include "SettingsFile.h"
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
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <unistd.h>


using vesk::prompt::Answer;
using vesk::prompt::Buttons;
using vesk::prompt::Icon;

namespace {
// True when the file can be written, or created in its folder (made here
// when this account may make it).
bool DatabaseWritable(const QString &path)
{
    const QFileInfo fi(path);
    QDir().mkpath(fi.absolutePath());
    const QByteArray target = QFile::encodeName(fi.exists() ? fi.absoluteFilePath() : fi.absolutePath());
    return ::access(target.constData(), W_OK) == 0;
}

QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

const QString kNodeMime = QStringLiteral("application/x-vesk-node");

void renameNode(frmMain &m, const QString &key, const QString &newText);

// Whether the last search found a node.
bool g_findFound = false;
const QString kUserGUI = QStringLiteral("UserGUI");

// The list's columns in display order with the key each width is stored
// under (named by the caption's message key) and the width when missing.
struct StoredColumn {
    const char *key;
    int defaultTwips;
};
constexpr StoredColumn kStoredColumns[8] = {
    {"ListViewCol1", 1800}, {"ListViewCol5", 1700}, {"ListViewCol3", 1500}, {"ListViewCol8", 1100},
    {"ListViewCol9", 3000}, {"ListViewCol2", 1600}, {"ListViewCol7", 1600}, {"ListViewCol6", 3200},
};
// The widths last read, per window: written back as they were while the
// column keeps the pixel width they gave (twips are finer than pixels).
QHash<const frmMain *, std::array<double, 8>> g_restoredWidths;

// Order of the width keys at exit.
constexpr const char *kWidthWriteOrder[8] = {"ListViewCol1", "ListViewCol2", "ListViewCol3", "ListViewCol5",
                                             "ListViewCol6", "ListViewCol7", "ListViewCol8", "ListViewCol9"};

// A stored layout value: the number at the start of its text (leading
// blanks skipped, none = 0), or def when the value is missing.
double storedNumber(QSettings &s, const QString &key, double def)
{
    const QString full = kUserGUI + QLatin1Char('/') + key;
    if (!s.contains(full))
        return def;
    static const QRegularExpression re(QStringLiteral("^\\s*([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)"));
    const QRegularExpressionMatch m = re.match(s.value(full).toString());
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

QString numberText(double v)
{
    // Whole twips as a rule; a fraction stays as a single-precision text.
    return QString::number(double(float(v)), 'g', 9);
}

// Drag starts and drag events of the tree, the list and the window's
// background, handed to the main window's handlers.
class DragDropFilter : public QObject {
public:
    explicit DragDropFilter(frmMain *main) : QObject(main), m(main) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type t = event->type();
        // Only these reach the handlers; anything else (the window being
        // taken apart among them) passes untouched.
        switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        QWidget *treePort = m->tvNet()->viewport();
        QWidget *listPort = m->lsvNode()->viewport();
        if (t == QEvent::MouseButtonPress && (watched == treePort || watched == listPort)) {
            auto *me = static_cast<QMouseEvent *>(event);
            pressPos = me->position().toPoint();
            pressedLeft = me->button() == Qt::LeftButton;
            if (watched == treePort) {
                m->FocusedPane = 1;
                // The node under the pointer becomes the selected one (the
                // tree's own handling); the drop highlight goes.
                m->tvNet_DragOver(QPoint(-1, -1));
                m->Timer1->stop();
            }
            return false;
        }
        if (t == QEvent::MouseButtonRelease) {
            pressedLeft = false;
            if (watched == treePort)
                m->Timer1->stop();
            if (watched == listPort)
                m->DragSourceRowKey.clear();
            return false;
        }
        if (t == QEvent::MouseMove && pressedLeft && (watched == treePort || watched == listPort)) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (!(me->buttons() & Qt::LeftButton)
                || (me->position().toPoint() - pressPos).manhattanLength() < QApplication::startDragDistance())
                return false;
            pressedLeft = false;
            if (watched == treePort) {
                if (!m->tvNet_StartDrag())
                    return false;
                runDrag(m->tvNet(), m->DragSourceNode);
                return true;
            }
            const QModelIndex i = m->lsvNode()->indexAt(pressPos);
            if (!i.isValid() || !m->lsvNode_StartDrag(i.row()))
                return false;
            runDrag(m->lsvNode(), m->DragSourceRowKey);
            return true;
        }
        if (watched == treePort) {
            if (t == QEvent::DragEnter || t == QEvent::DragMove) {
                auto *de = static_cast<QDropEvent *>(event);
                if (!de->mimeData()->hasFormat(kNodeMime))
                    return false;
                if (t == QEvent::DragMove)
                    m->tvNet_DragOver(de->position().toPoint());
                de->setDropAction(Qt::MoveAction);
                de->accept();
                return true;
            }
            if (t == QEvent::Drop) {
                auto *de = static_cast<QDropEvent *>(event);
                if (!de->mimeData()->hasFormat(kNodeMime))
                    return false;
                m->tvNet_DragDrop();
                de->setDropAction(Qt::MoveAction);
                de->accept();
                return true;
            }
            return false;
        }
        if (watched == m->centralWidget() && (t == QEvent::DragEnter || t == QEvent::DragMove)) {
            auto *de = static_cast<QDropEvent *>(event);
            m->Form_DragOver();
            de->ignore();
            return true;
        }
        return false;
    }

private:
    void runDrag(QAbstractItemView *source, const QString &key)
    {
        auto *drag = new QDrag(source);
        auto *mime = new QMimeData;
        mime->setData(kNodeMime, key.toUtf8());
        drag->setMimeData(mime);
        QString image = m->inventory().nodeImage(key);
        if (!Inventory::IsDeviceKey(key))
            image = QStringLiteral("Closed");
        drag->setPixmap(frmMain::NodeIcon(image).pixmap(16, 16));
        drag->exec(Qt::MoveAction);
        // The drag is over, dropped or not: the row is dropped only once,
        // and no highlight stays behind.
        m->DragSourceRowKey.clear();
        m->tvNet_DragOver(QPoint(-1, -1));
        m->Timer1->stop();
        m->Timer2->stop();
    }

    frmMain *m;
    QPoint pressPos;
    bool pressedLeft = false;
};
} // namespace

// ===========================================================================
// Start-up

bool frmMain::Form_Load()
{
    Inventory &inv = m_inv;

    // Translation, the splitter where it was left, the caption.
    mTranslate::TranslateForm(this);
    {
        auto s = vesk::settings::userSettings();
        SizeControls(storedNumber(*s, QStringLiteral("VerticalBar"), 2600));
    }
    UpdateCaption();

    // The database paths (a missing DBFile marks the first start).
    LoadSettingsPaths();

    // The network library needs no start here (mInterface::InitWinsock is 0).
    mInterface::InitWinsock();

    // Host name, its address and the console's HostIP.
    QString host = ReadHostName ? ReadHostName() : QSysInfo::machineHostName();
    host.truncate(256);
    ConsoleHostName = host;
    LoadSettingsNotify();
    if (host.isEmpty() || host.at(0).isSpace()) {
        vesk::prompt::msgBox(msg("MAIN_ERR_IPWIN2") + QLatin1Char('\n') + msg("MAIN_ERR_IPWIN3"), Buttons::Ok,
                             Icon::Warning, QStringLiteral("ERROR"));
        return false;
    }
    // A name that stands for the loopback (Debian maps it to 127.0.1.1) or
    // for nothing says nothing of the console's address: the interfaces do.
    ResolvedHostAddress = ResolveHostName ? ResolveHostName(host)
                                          : ConsoleAddress::Settle(mPing::ResolveHostIP(host));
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
    if (take && keepable)
        StoreHostIP(ResolvedHostAddress);
    else if (take)
        Settings.HostIP = ResolvedHostAddress;
    else
        Settings.HostIP = stored;

    // Every other setting.
    LoadSettingsRemaining();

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
            mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("DBFile"), file);
        }
    }

    // The lock (text mode only).
    frmTunings::LockHostName = ConsoleHostName;
    if (Settings.DBType == 0) {
        switch (DatabaseLockFile::TakeLock(Settings.DBFile, Settings.DBUseLock, ConsoleHostName, ResolvedHostAddress)) {
        case DatabaseLockFile::Outcome::Exit:
            return false;
        case DatabaseLockFile::Outcome::ReadOnlyHeld:
            UpdateCaption();
            break;
        default:
            break;
        }
    } else {
        LockFilePath.clear();
    }
    // A database this account cannot write loses every change at the next
    // save: say so now, with the path, while nothing is lost yet.
    if (Settings.DBType == 0 && !inv.DatabaseReadOnly() && !DatabaseWritable(Settings.DBFile))
        vesk::prompt::msgBox(msg("DB_UNWRITABLE").replace(QStringLiteral("%1"), Settings.DBFile), Buttons::Ok,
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
    ListExpandMode = 3;
    SetSelectedTreeKey(Inventory::RootKey);
    FillDeviceList();
    ListExpandMode = 1;
    FinishRefreshScreen();

    // The stored sort, then a pending transaction file.
    SortList(ListSortColumn, ListSortOrder);
    if (CheckTransactionHeader(Settings.DBTransactionFile))
        ImportTransactionFile(Settings.DBTransactionFile, false);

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
    auto s = vesk::settings::userSettings();
    QSettings &u = *s;

    std::array<double, 8> restored{};
    for (int c = 0; c < 8; ++c) {
        const double w = storedNumber(u, QString::fromLatin1(kStoredColumns[c].key), kStoredColumns[c].defaultTwips);
        restored[size_t(c)] = -1;
        if (w >= 0) {
            SetColumnWidth(c + 1, int(std::lround(w)));
            restored[size_t(c)] = w;
        }
    }
    if (!g_restoredWidths.contains(this))
        connect(this, &QObject::destroyed, qApp, [me = this] { g_restoredWidths.remove(me); });
    g_restoredWidths.insert(this, restored);

    const int state = int(storedNumber(u, QStringLiteral("WindowState"), 0));
    if (state == 1) {
        setWindowState(Qt::WindowMinimized);
    } else if (state == 2) {
        setWindowState(Qt::WindowMaximized);
    } else if (state == 0) {
        setWindowState(Qt::WindowNoState);
        const int height = int(storedNumber(u, QStringLiteral("WindowHeight"), 0));
        if (height != 0) {
            double h = height;
            double w = storedNumber(u, QStringLiteral("WindowWidth"), 0);
            double top = storedNumber(u, QStringLiteral("WindowTop"), 0);
            double left = storedNumber(u, QStringLiteral("WindowLeft"), 0);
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

    int column = int(storedNumber(u, QStringLiteral("ListViewSortKey"), 0));
    int order = int(storedNumber(u, QStringLiteral("ListViewSortOrder"), 0));
    if (column < 1 || column > 8) {
        column = 1;
        order = 0;
    }
    ListSortColumn = column;
    ListSortOrder = order == 1 ? 1 : 0;

    SetToolbarVisible(storedNumber(u, QStringLiteral("ToolBarVisible"), 0) == 0);
    SetSetupBubblesShown(storedNumber(u, QStringLiteral("SetupBubbleVisible"), 0) == 0);
    SetStatusBarShown(storedNumber(u, QStringLiteral("StatusBarVisible"), 0) == 0);
}

void frmMain::SaveLayout()
{
    auto s = vesk::settings::userSettings();
    QSettings &u = *s;
    u.beginGroup(kUserGUI);
    u.setValue(QStringLiteral("VerticalBar"), numberText(SplitterLeft()));
    const auto restored = g_restoredWidths.value(this);
    for (const char *key : kWidthWriteOrder) {
        for (int c = 0; c < 8; ++c) {
            if (qstrcmp(kStoredColumns[c].key, key) != 0)
                continue;
            const double was = restored[size_t(c)];
            const int px = lsvNode()->header()->sectionSize(c);
            const double twips = was >= 0 && TwipsToPixels(was) == px ? was : double(ColumnWidth(c + 1));
            u.setValue(QString::fromLatin1(key), numberText(twips));
        }
    }
    u.setValue(QStringLiteral("ListViewSortOrder"), QString::number(ListSortOrder));
    u.setValue(QStringLiteral("ListViewSortKey"), QString::number(ListSortColumn));
    const int state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    u.setValue(QStringLiteral("WindowState"), QString::number(state));
    u.setValue(QStringLiteral("WindowHeight"), numberText(PixelsToTwips(height())));
    u.setValue(QStringLiteral("WindowWidth"), numberText(PixelsToTwips(width())));
    // On the primary display, where the next start places it.
    QPoint origin;
    if (const QScreen *p = QGuiApplication::primaryScreen())
        origin = p->geometry().topLeft();
    u.setValue(QStringLiteral("WindowTop"), numberText(PixelsToTwips(y() - origin.y())));
    u.setValue(QStringLiteral("WindowLeft"), numberText(PixelsToTwips(x() - origin.x())));
    u.setValue(QStringLiteral("ToolBarVisible"), tbToolBar()->isVisibleTo(this) ? QStringLiteral("0") : QStringLiteral("1"));
    u.setValue(QStringLiteral("SetupBubbleVisible"), SetupBubblesShown() ? QStringLiteral("0") : QStringLiteral("1"));
    u.setValue(QStringLiteral("StatusBarVisible"), StatusBarShown ? QStringLiteral("0") : QStringLiteral("1"));
    u.endGroup();
    u.sync();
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
    if (!LockFilePath.isEmpty() && Settings.DBUseLock == 1 && !inv.DatabaseReadOnly())
        DatabaseLockFile::ReleaseLock();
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

    m_dragFilter = new DragDropFilter(this);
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
        // The root never moves, and a folder never into its own subtree.
        const QString folder = Inventory::IsDeviceKey(target) ? inv.parentKey(target) : target;
        bool refused = source == Inventory::RootKey || folder.isEmpty();
        for (QString k = folder; !refused && !k.isEmpty(); k = inv.parentKey(k))
            if (k == source)
                refused = true;
        if (refused) {
            Timer1->stop();
            return false;
        }
        if (Inventory::IsDeviceKey(target)) {
            if (inv.parentKey(source) != folder && !inv.MoveNode(source, folder)) {
                Timer1->stop();
                return false;
            }
            inv.SortChildren(folder);
            SetSelectedTreeKey(folder);
            if (QTreeWidgetItem *it = treeItem(folder))
                tvNet()->scrollToItem(it);
        } else {
            if (inv.parentKey(source) == target) {
                finish();
                return false;
            }
            if (!inv.MoveNode(source, target)) {
                Timer1->stop();
                return false;
            }
            inv.SortChildren(target);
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
    const Inventory &inv = m_inv;
    if (!inv.hasNode(key))
        return false;
    // The node, its subtree, then its following siblings with theirs, in
    // display order; only descending into a folder adds a level.
    struct Frame {
        QStringList keys;
        qsizetype next;
    };
    std::vector<Frame> stack;
    const QString parent = inv.parentKey(key);
    if (parent.isEmpty()) {
        stack.push_back({QStringList{key}, 0});
    } else {
        const QStringList siblings = inv.childKeys(parent);
        stack.push_back({siblings, qMax<qsizetype>(0, siblings.indexOf(key))});
    }
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next >= f.keys.size()) {
            stack.pop_back();
            continue;
        }
        const QString k = f.keys.at(f.next++);
        if (FindPastStart && MatchFindNode(k)) {
            SetSelectedTreeKey(k);
            return true;
        }
        if (!FindPastStart && k == FindStartKey)
            FindPastStart = true;
        QStringList children = inv.childKeys(k);
        if (!children.isEmpty())
            stack.push_back({std::move(children), 0});
    }
    return false;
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
