#include "frmMain.h"
#include "Selection.h"

#include "CTooltip.h"
#include "Mnemonics.h"
#include "PlainTexts.h"
#include "TextRoom.h"
#include "Twips.h"
#include "WindowOwner.h"
#include "DeviceListModel.h"
#include "DhcpListener.h"
#include "Prompt.h"
#include "Pump.h"
#include "SharedFile.h"

#include <functional>
#include <memory>
#include <sys/stat.h>
#include "RunAllCmd.h"
#include "Settings.h"
#include "SqlStore.h"
#include "mSQL.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mVariable.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QUdpSocket>
#include <utility>
#include <cmath>
#include <limits>

QString TargetFolderNode;
QString RemoteSessionClientIP;

const QStringList frmMain::PortNames = {QStringLiteral("aux1"), QStringLiteral("aux2"), QStringLiteral("parallel"),
                                        QStringLiteral("net1"), QStringLiteral("net2"), QStringLiteral("usb1"),
                                        QStringLiteral("usb2"), QStringLiteral("usb3"), QStringLiteral("usb4")};

using vesk::ui::PixelsToTwips;
using vesk::ui::TwipsToPixels;

namespace {
QPointer<frmMain> g_main;

QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

// Designed lengths in twips.
constexpr int kSplitterWidth = 50;
constexpr int kSplitterMargin = 1000;
constexpr int kStatusHeight = 285;
constexpr int kStatusButtonWidth = 300;
constexpr int kShownColumnWidth = 1600;
constexpr int kTreeIndent = 200;

struct ColumnInfo {
    const char *caption;
    int defaultWidth;
    const char *hideItem;
};
// The list's eight columns in display order.
const ColumnInfo kColumns[DeviceListModel::Columns] = {
    {"MAIN_LSV_COL1", 1800, nullptr},          {"MAIN_LSV_COL5", 1700, "mnuHideProduct"},
    {"MAIN_LSV_COL3", 1500, "mnuHideIP"},      {"MAIN_LSV_COL8", 1100, "mnuHideHW"},
    {"MAIN_LSV_COL9", 3000, "mnuHideFW"},      {"MAIN_LSV_COL2", 1600, "mnuHideMAC"},
    {"MAIN_LSV_COL7", 1600, "mnuHideSN"},      {"MAIN_LSV_COL6", 3200, "mnuHideComment"},
};

bool isFolderKey(const QString &key) { return !Inventory::IsDeviceKey(key); }

// Shapes of the address and MAC columns' longest texts ('#' one digit), so
// that their default widths show them whole at any font.
const char *const kLongestIp = "###.###.###.###";
const char *const kLongestMac = "##:##:##:##:##:##";
constexpr int kIpColumn = 2, kMacColumn = 5;

int textWidth(const QFontMetrics &fm, const char *shape, QLatin1String digits)
{
    int digit = 0;
    for (QChar d : digits)
        digit = qMax(digit, fm.horizontalAdvance(d));
    int w = 0;
    for (const char *c = shape; *c; ++c)
        w += *c == '#' ? digit : fm.horizontalAdvance(QLatin1Char(*c));
    return w;
}

// A node of the tree. Its key, icon and first text are members here, where
// the item's own tables of roles would take allocations of their own for
// each of thousands of nodes. A text set later goes to the item's own table
// (signals and all), and from then on is read there.
class NodeItem : public QTreeWidgetItem {
public:
    NodeItem(const QString &key, const QString &text, const QIcon &icon)
        : QTreeWidgetItem(UserType), m_key(key), m_text(text), m_icon(icon)
    {
    }
    const QString &key() const { return m_key; }
    QVariant data(int column, int role) const override
    {
        if (column == 0) {
            if (role == Qt::UserRole)
                return m_key;
            if (role == Qt::DecorationRole)
                return m_icon;
            if ((role == Qt::DisplayRole || role == Qt::EditRole) && !m_textInTable)
                return m_text;
        }
        return QTreeWidgetItem::data(column, role);
    }
    void setData(int column, int role, const QVariant &value) override
    {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole) && !m_textInTable) {
            // The same text changes nothing and says nothing, as in the table.
            if (value.toString() == m_text)
                return;
            m_textInTable = true;
            m_text.clear();
            QTreeWidgetItem::setData(column, role, value);
            return;
        }
        if (column == 0 && role == Qt::UserRole) {
            if (m_key == value.toString())
                return;
            m_key = value.toString();
        } else if (column == 0 && role == Qt::DecorationRole) {
            const QIcon icon = value.value<QIcon>();
            if (m_icon.cacheKey() == icon.cacheKey())
                return;
            m_icon = icon;
        } else {
            QTreeWidgetItem::setData(column, role, value);
            return;
        }
        // The item tells its view of a change only once it has a column in
        // its table: the text's move there tells it.
        if (m_textInTable) {
            emitDataChanged();
            return;
        }
        m_textInTable = true;
        QTreeWidgetItem::setData(0, Qt::DisplayRole, std::exchange(m_text, QString()));
    }

private:
    QString m_key, m_text;
    QIcon m_icon;
    bool m_textInTable = false;
};

// A tree name cut by the pane's edge shows whole as a tooltip.
class ClippedNameTip : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool helpEvent(QHelpEvent *e, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (e->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(e, view, option, index);
        const QRect shown = option.rect.intersected(view->viewport()->rect());
        if (sizeHint(option, index).width() > shown.width())
            QToolTip::showText(e->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(), option.rect);
        else
            QToolTip::hideText();
        return true;
    }
};

// Set while the unrecognised-model question waits for the end of the refill.
const char *const kWarningQueued = "vesk.modelWarningQueued";

// The panes report their mouse, key and focus events to the window after
// the view has handled them, so that the selection the handlers read is the
// one the user now sees.
template<typename Base> class Pane : public Base {
public:
    using Base::Base;
    std::function<void(QMouseEvent *)> mouseReleased, mouseMoved;
    std::function<void()> keyReleased, focusedIn, left;

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        Base::mouseReleaseEvent(e);
        if (mouseReleased)
            mouseReleased(e);
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        Base::mouseMoveEvent(e);
        if (mouseMoved)
            mouseMoved(e);
    }
    void keyReleaseEvent(QKeyEvent *e) override
    {
        Base::keyReleaseEvent(e);
        if (keyReleased)
            keyReleased();
    }
    void focusInEvent(QFocusEvent *e) override
    {
        Base::focusInEvent(e);
        if (focusedIn)
            focusedIn();
    }
    void leaveEvent(QEvent *e) override
    {
        Base::leaveEvent(e);
        if (left)
            left();
    }
};
} // namespace

// The device list's texts by slot: the name, address, MAC and comment as the
// inventory keeps them, the other columns made from them when shown.
class frmMain::ListSource : public DeviceListModel::Source {
public:
    explicit ListSource(frmMain &m) : m_main(m) {}
    QString key(int slot) const override { return m_main.m_inv.slotKey(slot); }
    const QString *storedText(int slot, int column0) const override
    {
        if (slot < 0 || slot >= Inventory::DeviceTableSize)
            return nullptr;
        const DeviceRecord &rec = m_main.m_inv.slot(slot);
        switch (column0) {
        case 0:
            return &m_main.m_inv.slotText(slot);
        case 2:
            return &rec.IPAddress;
        case 5:
            return &rec.MACAddress;
        case 7:
            return &rec.Comment;
        default:
            return nullptr;
        }
    }
    QString text(int slot, int column0) const override
    {
        if (const QString *kept = storedText(slot, column0))
            return *kept;
        if (slot < 0 || slot >= Inventory::DeviceTableSize)
            return {};
        const DeviceRecord &rec = m_main.m_inv.slot(slot);
        switch (column0) {
        case 1: {
            const ModelText model = m_main.modelText(rec.MACAddress);
            return model.known ? model.text : QStringLiteral("???");
        }
        case 3:
            return m_main.versionText(rec.Version).hardware;
        case 4:
            return m_main.versionText(rec.Version).firmware;
        case 6: {
            QString serial;
            return mOrvaDevice::MacToSerial(rec.MACAddress, serial, true) && !serial.isEmpty() ? serial
                                                                                             : QStringLiteral("???");
        }
        default:
            return {};
        }
    }
    QString icon(int slot) const override { return m_main.m_inv.slot(slot).IconKey; }

private:
    frmMain &m_main;
};

// ---------------------------------------------------------------------------
// Icons of the tree and the list, drawn here.

QIcon frmMain::NodeIcon(const QString &key)
{
    static QHash<QString, QIcon> cache;
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (key == QLatin1String("Open") || key == QLatin1String("Closed")) {
        const QColor body(230, 190, 80), edge(150, 110, 30);
        p.setPen(edge);
        p.setBrush(body.darker(110));
        p.drawRect(1, 3, 6, 2);
        p.drawRect(1, 4, 13, 10);
        if (key == QLatin1String("Open")) {
            p.setBrush(body.lighter(115));
            const QPointF flap[4] = {{3, 7}, {15, 7}, {13, 14}, {1, 14}};
            p.drawPolygon(flap, 4);
        }
    } else {
        const bool conflict = key.endsWith(QLatin1String("_IP")) && key != QLatin1String("OV7_NO_IP");
        const bool noIp = key == QLatin1String("OV7_NO_IP");
        QColor screen = key.startsWith(QLatin1String("OV7")) ? QColor(60, 120, 200)
            : key.startsWith(QLatin1String("OV8"))          ? QColor(40, 150, 90)
                                                              : QColor(140, 140, 140);
        if (noIp)
            screen = QColor(170, 170, 170);
        p.setPen(QColor(50, 50, 50));
        p.setBrush(QColor(225, 225, 225));
        if (key.startsWith(QLatin1String("OV8"))) {
            // a box with ports
            p.drawRect(1, 5, 13, 7);
            p.setBrush(screen);
            for (int i = 0; i < 4; ++i)
                p.drawRect(3 + i * 3, 8, 1, 2);
        } else {
            // a terminal: screen on a foot
            p.drawRect(1, 1, 13, 10);
            p.fillRect(3, 3, 10, 6, screen);
            p.drawLine(7, 11, 7, 13);
            p.drawLine(4, 14, 11, 14);
            if (key.startsWith(QLatin1String("unknown"))) {
                p.setPen(Qt::white);
                QFont f = p.font();
                f.setPixelSize(7);
                f.setBold(true);
                p.setFont(f);
                p.drawText(QRect(3, 3, 10, 6), Qt::AlignCenter, QStringLiteral("?"));
            }
        }
        if (conflict) {
            p.setPen(QPen(QColor(210, 30, 30), 2));
            p.drawLine(9, 9, 15, 15);
            p.drawLine(15, 9, 9, 15);
        }
    }
    p.end();
    const QIcon icon(pm);
    cache.insert(key, icon);
    return icon;
}

// ---------------------------------------------------------------------------
// Construction

frmMain *frmMain::instance() { return g_main.data(); }

frmMain::frmMain(Inventory &inventory, QWidget *parent) : QMainWindow(parent), m_inv(inventory)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vesk"));
    g_main = this;
    vesk::ui::InstallWindowOwnership();
    vesk::ui::InstallMnemonics();
    vesk::ui::InstallTextRoom();
    vesk::ui::InstallPlainTexts();
    PingList = {QString()}; // first, so that the targets' addresses are its own again
    TargetList.clear();
    PingCount = 0;
    m_savedSelection.assign(size_t(Inventory::DeviceTableSize) + 1, 0);
    m_shownIcon.assign(size_t(Inventory::DeviceTableSize), 0);
    m_deviceItems.assign(size_t(Inventory::DeviceTableSize), nullptr);
    m_unmadeIn.assign(size_t(Inventory::DeviceTableSize), nullptr);
    m_tooltip = std::make_unique<CTooltip>();
    m_tooltip->setStyle(1);
    m_tooltip->setIcon(1);
    buildWidgets();
    buildMenus();
    vesk::ui::AddMenuBarKey(this);

    connect(&m_inv, &Inventory::treeReset, this, &frmMain::rebuildTree);
    connect(&m_inv, &Inventory::nodeAdded, this, &frmMain::onNodeAdded);
    connect(&m_inv, &Inventory::nodeAboutToBeRemoved, this, &frmMain::onNodeRemoved);
    connect(&m_inv, &Inventory::nodeChanged, this, &frmMain::onNodeChanged);
    connect(&m_inv, &Inventory::imagesChanged, this, &frmMain::onImagesChanged);
    connect(&m_inv, &Inventory::devicesChanged, this, &frmMain::onDevicesChanged);

    rebuildTree();
    resize(TwipsToPixels(12000), TwipsToPixels(8000));
}

frmMain::~frmMain()
{
    m_list->setSource(nullptr); // the list outlives this window's members
    if (g_main == this)
        g_main = nullptr;
}

void frmMain::buildWidgets()
{
    m_central = new QWidget(this);
    m_central->setObjectName(QStringLiteral("frmMainClient"));
    setCentralWidget(m_central);

    m_toolbar = new QToolBar(m_central);
    m_toolbar->setObjectName(QStringLiteral("tbToolBar"));
    m_toolbar->setMovable(false);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    auto *tv = new Pane<QTreeWidget>(m_central);
    m_tvNet = tv;
    m_tvNet->setObjectName(QStringLiteral("tvNet"));
    m_tvNet->setHeaderHidden(true);
    m_tvNet->setColumnCount(1);
    m_tvNet->setIndentation(TwipsToPixels(kTreeIndent));
    m_tvNet->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tvNet->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tvNet->setUniformRowHeights(true);
    m_tvNet->setItemDelegate(new ClippedNameTip(m_tvNet));
    tv->mouseReleased = [this](QMouseEvent *e) { onTreeMouseUp(e); };
    tv->keyReleased = [this] { FocusedPane = 1; };
    tv->focusedIn = [this] { FocusedPane = 1; };
    connect(m_tvNet, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *it) {
        const QString key = it->data(0, Qt::UserRole).toString();
        if (isFolderKey(key)) {
            fillFolder(key);
            it->setIcon(0, NodeIcon(QStringLiteral("Open")));
        }
    });
    connect(m_tvNet, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *it) {
        if (isFolderKey(it->data(0, Qt::UserRole).toString()))
            it->setIcon(0, NodeIcon(QStringLiteral("Closed")));
    });
    connect(m_tvNet, &QTreeWidget::itemDoubleClicked, this, [this] { onTreeDoubleClick(); });

    m_imgSplitter = new QFrame(m_central);
    m_imgSplitter->setObjectName(QStringLiteral("imgSplitter"));
    m_imgSplitter->setCursor(Qt::SizeHorCursor);
    m_imgSplitter->installEventFilter(this);

    m_picSplitter = new QFrame(m_central);
    m_picSplitter->setObjectName(QStringLiteral("picSplitter"));
    m_picSplitter->setAutoFillBackground(true);
    QPalette grey = m_picSplitter->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    m_picSplitter->setPalette(grey);
    m_picSplitter->hide();

    m_list = new DeviceListModel(this);
    m_listSource = std::make_unique<ListSource>(*this);
    m_list->setSource(m_listSource.get());
    m_list->iconFor = [](const QString &key) { return NodeIcon(key); };
    for (int c = 0; c < DeviceListModel::Columns; ++c)
        m_list->setHeaderCaption(c, msg(kColumns[c].caption));
    auto *lv = new Pane<QTreeView>(m_central);
    m_lsvNode = lv;
    m_lsvNode->setObjectName(QStringLiteral("lsvNode"));
    m_lsvNode->setRootIsDecorated(false);
    m_lsvNode->setItemsExpandable(false);
    m_lsvNode->setUniformRowHeights(true);
    m_lsvNode->setAllColumnsShowFocus(true);
    m_lsvNode->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lsvNode->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lsvNode->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lsvNode->setModel(m_list);
    m_lsvNode->setMouseTracking(true);
    m_lsvNode->header()->setSectionsClickable(true);
    m_lsvNode->header()->setSortIndicatorShown(false);
    m_lsvNode->header()->setStretchLastSection(false);
    m_lsvNode->header()->setMinimumSectionSize(0);
    for (int c = 0; c < DeviceListModel::Columns; ++c)
        m_lsvNode->header()->resizeSection(c, DefaultColumnPixels(c));
    lv->mouseReleased = [this](QMouseEvent *e) {
        if (e->button() == Qt::LeftButton)
            onListClick();
        else
            onListMouseUp(e);
    };
    lv->mouseMoved = [this](QMouseEvent *e) {
        if (!(e->buttons() & Qt::LeftButton)) {
            const QModelIndex i = m_lsvNode->indexAt(e->position().toPoint());
            ListHover(i.isValid() ? i.row() : -1);
        }
    };
    lv->left = [this] { ListHover(-1); };
    lv->keyReleased = [this] {
        FocusedPane = 2;
        BuildTargetList(false);
    };
    lv->focusedIn = [this] { FocusedPane = 2; };
    connect(m_lsvNode->header(), &QHeaderView::sectionClicked, this, &frmMain::ColumnClick);
    connect(m_lsvNode, &QTreeView::doubleClicked, this, [this] { onListDoubleClick(); });
    m_list->setSortKey(0, Qt::AscendingOrder);

    m_btnStatusBar = new QPushButton(m_central);
    m_btnStatusBar->setObjectName(QStringLiteral("btnStatusBar"));
    m_btnStatusBar->setEnabled(false);
    m_btnStatusBar->setFocusPolicy(Qt::NoFocus);
    connect(m_btnStatusBar, &QPushButton::clicked, this, &frmMain::StatusBarButtonClick);
    m_lblStatusBar = new QLabel(m_central);
    m_lblStatusBar->setObjectName(QStringLiteral("lblStatusBar"));
    m_lblStatusBar->setFrameShape(QFrame::Panel);
    m_lblStatusBar->setFrameShadow(QFrame::Sunken);
    m_lblStatusBar->setMinimumHeight(TwipsToPixels(kStatusHeight));
    m_lblStatusBar->resize(TwipsToPixels(2000), TwipsToPixels(kStatusHeight));
    m_btnStatusBar->resize(TwipsToPixels(kStatusButtonWidth), TwipsToPixels(kStatusHeight));

    m_sckDHCP = new QUdpSocket(this);
    m_sckDHCP->setObjectName(QStringLiteral("sckDHCP"));
}

// Menus and toolbar keys with their names; their captions, pictures and
// handlers are set by the menu set-up. The Display items are handled here.
void frmMain::buildMenus()
{
    auto addMenu = [this](QMenu *parentMenu, const char *name) {
        QMenu *m = parentMenu ? parentMenu->addMenu(QString::fromLatin1(name))
                              : menuBar()->addMenu(QString::fromLatin1(name));
        m->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setObjectName(QString::fromLatin1(name));
        m_menus.insert(m->objectName(), m);
        m_actions.insert(m->objectName(), m->menuAction());
        return m;
    };
    auto item = [this](QMenu *m, const char *name) {
        QAction *a = m->addAction(QString::fromLatin1(name));
        a->setObjectName(QString::fromLatin1(name));
        m_actions.insert(a->objectName(), a);
        return a;
    };

    QMenu *file = addMenu(nullptr, "mnuFile");
    item(file, "mnuLoad");
    QMenu *impExp = addMenu(file, "mnuImpExp");
    for (const char *n : {"mnuExport", "mnuExportSQL", "mnuConvertV2", "mnuImportV2", "mnuImportV1", "mnuTransaction"})
        item(impExp, n);
    item(file, "mnuPref");
    item(file, "mnuSave");
    item(file, "mnuExit");

    QMenu *edit = addMenu(nullptr, "mnuEdit");
    item(edit, "mnuEditFind");
    item(edit, "mnuEditFindNext");
    item(edit, "mnuEditDelete");

    QMenu *action = addMenu(nullptr, "mnuAction");
    for (const char *n : {"mnuRenDev", "mnuEditDev", "mnuDelDev", "mnuAddDev", "mnuAddFolder", "mnuExpandAll",
                          "mnuCollapse", "mnuGoUp"})
        item(action, n);
    QAction *sep = action->addSeparator();
    sep->setObjectName(QStringLiteral("mnuSep"));
    m_actions.insert(sep->objectName(), sep);
    for (const char *n : {"mnuDiscover", "mnuRefresh", "mnuPing"})
        item(action, n);
    QMenu *command = addMenu(action, "mnuCommand");
    for (const char *n : {"mnuPing2", "mnuRefresh2", "mnuVersion", "mnuSetupGet", "mnuStats", "mnuMessage", "mnuReset",
                          "mnuShutdown", "mnuWOL", "mnuSetupSend", "mnuDownload", "mnuFromIni", "mnuACEnabled",
                          "mnuSetupTelnet", "mnuStore"})
        item(command, n);
    action->menuAction()->setText(QString()); // captions come from the menu set-up
    m_actions.value(QStringLiteral("mnuPing2"))->setVisible(false);
    m_actions.value(QStringLiteral("mnuRefresh2"))->setVisible(false);

    QMenu *advanced = addMenu(nullptr, "mnuAdvanced");
    for (const char *n : {"mnuAutoConf", "mnuSetIP", "mnuBootp", "mnuShipping"})
        item(advanced, n);
    m_actions.value(QStringLiteral("mnuShipping"))->setVisible(false);

    QMenu *display = addMenu(nullptr, "mnuDisplay");
    QMenu *hideColumn = addMenu(display, "mnuHideColumn");
    for (const char *n : {"mnuHideIP", "mnuHideSN", "mnuHideMAC", "mnuHideHW", "mnuHideFW", "mnuHideProduct",
                          "mnuHideComment"})
        item(hideColumn, n)->setCheckable(true);
    for (const char *n : {"mnuHideToolBar", "mnuhideToolTip", "mnuHideStatusBar"})
        item(display, n)->setCheckable(true);

    QMenu *help = addMenu(nullptr, "MnuQM");
    help->setTitle(QStringLiteral("?"));
    item(help, "mnuHelp");
    item(help, "mnuAbout");

    // Toolbar keys in their order; an empty name is a separator.
    for (const char *n : {"Kdiscover", "Krefresh", "Kadddevice", "Keditdevice", "Kaddfolder", "Kdelete", "",
                          "Kinformation", "Kgetconf", "Kgetstat", "Kmessage", "", "Ksetconf", "Kdownload", "",
                          "Kreset", "KShutdown", "KWOL", "", "KfromINI", "KenableAC", "", "Ktelnet", "Kstore", "",
                          "Kfactory"}) {
        if (!*n) {
            m_toolbar->addSeparator();
            continue;
        }
        QAction *a = m_toolbar->addAction(QString::fromLatin1(n));
        a->setObjectName(QString::fromLatin1(n));
        m_actions.insert(a->objectName(), a);
    }

    // Display menu (column hiding, bars, set-up bubbles).
    for (int c = 1; c < DeviceListModel::Columns; ++c) {
        QAction *a = m_actions.value(QString::fromLatin1(kColumns[c].hideItem));
        a->setText(msg(kColumns[c].caption));
        connect(a, &QAction::triggered, this, [this, c](bool checked) { ShowColumn(c, checked); });
    }
    connect(m_actions.value(QStringLiteral("mnuHideToolBar")), &QAction::triggered, this,
            [this](bool checked) { SetToolbarVisible(!checked); });
    connect(m_actions.value(QStringLiteral("mnuHideStatusBar")), &QAction::triggered, this,
            [this](bool checked) { SetStatusBarShown(!checked); });
    connect(m_actions.value(QStringLiteral("mnuhideToolTip")), &QAction::triggered, this,
            [this](bool checked) { SetSetupBubblesShown(!checked); });
}

QAction *frmMain::action(const QString &name) const { return m_actions.value(name, nullptr); }
QMenu *frmMain::menu(const QString &name) const { return m_menus.value(name, nullptr); }

void frmMain::setEnabledAction(const QString &name, bool on)
{
    if (QAction *a = m_actions.value(name, nullptr))
        a->setEnabled(on);
}

// ---------------------------------------------------------------------------
// The tree follows the inventory model.

QTreeWidgetItem *frmMain::makeItem(const QString &key)
{
    return makeItem(key, m_inv.nodeText(key), m_inv.nodeImage(key));
}

QTreeWidgetItem *frmMain::makeItem(const QString &key, const QString &text, const QString &nodeImage)
{
    const QString image = isFolderKey(key) ? QStringLiteral("Closed") : nodeImage;
    if (!isFolderKey(key)) {
        const int slot = Inventory::KeyNumber(key);
        setShownIcon(slot, image);
    }
    auto *it = new NodeItem(key, text, NodeIcon(image));
    rememberItem(key, it);
    return it;
}

QTreeWidgetItem *frmMain::shownItem(const QString &key) const
{
    if (!isFolderKey(key)) {
        const int slot = Inventory::KeyNumber(key);
        if (slot < 0 || slot >= Inventory::DeviceTableSize)
            return nullptr;
        auto *it = static_cast<NodeItem *>(m_deviceItems[size_t(slot)]);
        return it && it->key() == key ? it : nullptr;
    }
    return m_folderItems.value(key, nullptr);
}

QTreeWidgetItem *frmMain::treeItem(const QString &key) const
{
    QTreeWidgetItem *it = shownItem(key);
    if (!it && !m_unfilledFolders.isEmpty() && !isFolderKey(key)) {
        const QString parentKey = m_inv.parentKey(key);
        if (m_unfilledFolders.contains(parentKey)) {
            const_cast<frmMain *>(this)->fillFolder(parentKey);
            it = shownItem(key);
        }
    }
    return it;
}

void frmMain::rememberItem(const QString &key, QTreeWidgetItem *it)
{
    if (isFolderKey(key)) {
        m_folderItems.insert(key, it);
        return;
    }
    const int slot = Inventory::KeyNumber(key);
    if (slot >= 0 && slot < Inventory::DeviceTableSize)
        m_deviceItems[size_t(slot)] = it;
}

void frmMain::forgetItem(const QString &key)
{
    if (isFolderKey(key)) {
        m_folderItems.remove(key);
        m_unfilledFolders.remove(key);
        return;
    }
    const int slot = Inventory::KeyNumber(key);
    if (slot < 0 || slot >= Inventory::DeviceTableSize)
        return;
    m_unmadeIn[size_t(slot)] = nullptr; // its folder goes with it
    if (shownItem(key))
        m_deviceItems[size_t(slot)] = nullptr;
}

void frmMain::fillFolder(const QString &key)
{
    if (!m_unfilledFolders.remove(key))
        return;
    QTreeWidgetItem *folder = shownItem(key);
    if (!folder)
        return;
    folder->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // The devices go between the folders already there, a run at a time.
    int at = 0, runAt = 0;
    QList<QTreeWidgetItem *> run;
    const auto flush = [&] {
        if (!run.isEmpty())
            folder->insertChildren(runAt, run);
        run.clear();
    };
    for (const QString &child : m_inv.childKeys(key)) {
        QTreeWidgetItem *it = shownItem(child);
        if (!it && !isFolderKey(child)) {
            const int slot = Inventory::KeyNumber(child);
            if (slot >= 0 && slot < Inventory::DeviceTableSize)
                m_unmadeIn[size_t(slot)] = nullptr;
            if (run.isEmpty())
                runAt = at;
            run.append(makeItem(child));
            ++at;
            continue;
        }
        flush();
        if (it && it->parent() == folder)
            ++at;
    }
    flush();
}

void frmMain::dropUnmadeDevice(int slot)
{
    if (slot < 0 || slot >= Inventory::DeviceTableSize)
        return;
    QTreeWidgetItem *folder = std::exchange(m_unmadeIn[size_t(slot)], nullptr);
    if (!folder)
        return;
    const auto unfilled = m_unfilledFolders.find(static_cast<NodeItem *>(folder)->key());
    if (unfilled == m_unfilledFolders.end() || --*unfilled > 0)
        return;
    // Its last device went: it has nothing more to make, nor to show as closed.
    m_unfilledFolders.erase(unfilled);
    folder->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

int frmMain::itemIndex(QTreeWidgetItem *parent, const QString &parentKey, const QString &key) const
{
    // The tree shows a folder's children in the inventory's order, each
    // under its folder: where the item just before the place is the
    // inventory's sibling just before the node, every sibling before it is
    // shown, and the place is the node's own index. An import of thousands
    // of devices walks no siblings for each, and halves its folder once for
    // each: the halving that finds the node's place names that sibling.
    QString modelBefore;
    const int model = m_inv.childIndex(key, modelBefore);
    if (model == 0)
        return 0;
    if (model > 0) {
        int before = model - 1;
        // The item itself, already among the children before the place, does
        // not count. Seen at the place first (a device edited where it
        // stands): only an item that moves inside its folder is looked for
        // through it.
        if (QTreeWidgetItem *it = shownItem(key);
            it && it->parent() == parent && parent->child(model) != it && parent->indexOfChild(it) <= before)
            ++before;
        if (const QTreeWidgetItem *prev = parent->child(before); prev && prev->type() == QTreeWidgetItem::UserType) {
            if (static_cast<const NodeItem *>(prev)->key() == modelBefore)
                return model;
        }
    }
    // A tree that does not follow the inventory yet (a folder sorted, its
    // children placed one by one): the siblings shown before the node.
    int at = 0;
    for (const QString &sibling : m_inv.childKeys(parentKey)) {
        if (sibling == key)
            break;
        const QTreeWidgetItem *it = shownItem(sibling);
        if (it && it->parent() == parent)
            ++at;
    }
    return at;
}

void frmMain::rebuildTree()
{
    m_tooltip->Destroy();
    m_tvNet->setUpdatesEnabled(false);
    m_tvNet->clear();
    m_folderItems.clear();
    m_unfilledFolders.clear();
    std::fill(m_deviceItems.begin(), m_deviceItems.end(), nullptr);
    std::fill(m_unmadeIn.begin(), m_unmadeIn.end(), nullptr);
    // The start-up that closes every folder makes only the root's devices:
    // a folder makes its own when it opens.
    const bool closed = m_startupLoad && StartupExpandMode == 3;
    QList<QTreeWidgetItem *> tops;
    QTreeWidgetItem *unmadeFolder = nullptr;
    int *unmadeCount = nullptr;
    m_inv.walkNodes(Inventory::RootKey, [&](const Inventory::NodeView &n) {
        QTreeWidgetItem *parent = shownItem(n.parentKey);
        if (closed && parent && n.parentKey != Inventory::RootKey && !isFolderKey(n.key)) {
            const int slot = Inventory::KeyNumber(n.key);
            if (slot >= 0 && slot < Inventory::DeviceTableSize) {
                setShownIcon(slot, n.image);
                m_unmadeIn[size_t(slot)] = parent;
                if (parent != unmadeFolder) {
                    unmadeFolder = parent;
                    unmadeCount = &m_unfilledFolders[n.parentKey];
                    parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                }
                ++*unmadeCount;
                return;
            }
        }
        QTreeWidgetItem *it = makeItem(n.key, n.text, n.image);
        if (parent)
            parent->addChild(it);
        else
            tops.append(it);
    });
    m_tvNet->addTopLevelItems(tops);
    // A text database shows its folders open when it is read; the SQL loader
    // keeps everything below the top folder closed. The start-up that closes
    // every folder right after has nothing to open. Only the folders: the
    // view keeps a tracked index for each item it holds open, and goes
    // through all of them whenever a row leaves, or comes in above
    // others (a device moved, renamed, deleted or sorted).
    if (!m_inv.sqlMode() && !closed)
        for (QTreeWidgetItem *folder : std::as_const(m_folderItems))
            folder->setExpanded(true);
    if (QTreeWidgetItem *root = shownItem(Inventory::RootKey)) {
        root->setExpanded(true);
        m_tvNet->setCurrentItem(root);
    }
    m_tvNet->setUpdatesEnabled(true);
    // The rows of the old tree are gone: show the root's devices.
    m_list->clear();
    if (m_startupLoad)
        return;
    if (shownItem(Inventory::RootKey)) {
        FillDeviceList();
        BuildTargetList(true);
    } else {
        BuildTargetList(true);
    }
}

// Puts the item of key at its place among its parent's children.
void frmMain::placeItem(const QString &key)
{
    QTreeWidgetItem *it = shownItem(key);
    if (!it)
        return;
    const QString parentKey = m_inv.parentKey(key);
    fillFolder(parentKey); // its devices come first, the moved one goes between them
    QTreeWidgetItem *parent = shownItem(parentKey);
    if (!parent)
        return;
    const int want = itemIndex(parent, parentKey, key);
    if (it->parent() == parent && parent->child(want) == it)
        return;
    const bool wasCurrent = m_tvNet->currentItem() == it;
    // A device holds nothing open (asking the view would look for its row
    // from the folder's end).
    const bool expanded = isFolderKey(key) && it->isExpanded();
    if (QTreeWidgetItem *old = it->parent())
        old->takeChild(old->indexOfChild(it));
    parent->insertChild(qBound(0, want, parent->childCount()), it);
    it->setExpanded(expanded);
    if (wasCurrent)
        m_tvNet->setCurrentItem(it);
}

void frmMain::onNodeAdded(const QString &key)
{
    if (shownItem(key))
        return;
    const QString parentKey = m_inv.parentKey(key);
    fillFolder(parentKey); // it may make this node's item
    if (shownItem(key))
        return;
    QTreeWidgetItem *parent = shownItem(parentKey);
    QTreeWidgetItem *it = makeItem(key);
    if (!parent) {
        m_tvNet->addTopLevelItem(it);
        return;
    }
    const int at = itemIndex(parent, parentKey, key);
    parent->insertChild(qBound(0, at, parent->childCount()), it);
    // The model may have added the subtree at once (a move or a loader).
    for (const QString &child : m_inv.childKeys(key))
        onNodeAdded(child);
}

void frmMain::onNodeRemoved(const QString &key)
{
    QTreeWidgetItem *it = shownItem(key);
    if (!it) {
        dropUnmadeDevice(Inventory::KeyNumber(key)); // a device of a folder not opened yet
        return;
    }
    QTreeWidgetItem *parent = it->parent();
    bool currentInside = false;
    for (QTreeWidgetItem *c = m_tvNet->currentItem(); c; c = c->parent())
        if (c == it)
            currentInside = true;
    for (const QString &k : m_inv.subtreeKeys(key))
        forgetItem(k);
    forgetItem(key);
    if (currentInside && parent)
        m_tvNet->setCurrentItem(parent);
    delete it;
}

void frmMain::onNodeChanged(const QString &key)
{
    QTreeWidgetItem *it = shownItem(key);
    const int slot = isFolderKey(key) ? -1 : Inventory::KeyNumber(key);
    if (!it && slot >= 0 && slot < Inventory::DeviceTableSize) {
        if (QTreeWidgetItem *folder = m_unmadeIn[size_t(slot)]) {
            // A device of a folder not opened yet: its item, made when the
            // folder opens, reads what it is then. Moved away, it is shown
            // where it went.
            if (static_cast<NodeItem *>(folder)->key() == m_inv.parentKey(key)) {
                setShownIcon(slot, m_inv.nodeImage(key));
                return;
            }
            dropUnmadeDevice(slot);
        }
    }
    if (!it) {
        onNodeAdded(key);
        return;
    }
    it->setText(0, m_inv.nodeText(key));
    if (!isFolderKey(key)) {
        const QString image = m_inv.nodeImage(key);
        setShownIcon(slot, image);
        it->setIcon(0, NodeIcon(image));
    }
    placeItem(key);
}

void frmMain::setShownIcon(int slot, const QString &key)
{
    if (slot < 0 || slot >= Inventory::DeviceTableSize)
        return;
    // Devices one after another mostly show the same key.
    if (key != m_iconKeys.at(m_lastIconId)) {
        if (const auto known = m_iconIds.constFind(key); known != m_iconIds.constEnd()) {
            m_lastIconId = *known;
        } else if (m_iconKeys.size() <= std::numeric_limits<quint16>::max()) {
            m_lastIconId = quint16(m_iconKeys.size());
            m_iconKeys.append(key);
            m_iconIds.insert(key, m_lastIconId);
        } else {
            m_lastIconId = 0; // no room: the slot reads as changed at the next look
        }
    }
    m_shownIcon[size_t(slot)] = m_lastIconId;
}

void frmMain::onImagesChanged(const QList<int> &which)
{
    // Only the icons that changed: the model signals this after every
    // address change, and a big tree must not be redrawn each time. An
    // edit names the few slots it re-marked; looking at all 20,000 for each
    // device of an import of thousands would cost their product.
    bool changed = false;
    const auto look = [&](int n) {
        const QString &image = m_inv.slot(n).IconKey;
        if (image == shownIcon(n))
            return;
        setShownIcon(n, image);
        changed = true;
        if (QTreeWidgetItem *it = m_deviceItems[size_t(n)])
            it->setIcon(0, NodeIcon(image));
    };
    if (which.isEmpty()) {
        for (int n = 0; n < Inventory::DeviceTableSize; ++n)
            look(n);
    } else {
        for (const int n : which)
            if (n >= 0 && n < Inventory::DeviceTableSize)
                look(n);
    }
    if (changed)
        m_list->iconsChanged();
}

// An editing operation changed devices: the list is refilled. The target
// list stays: only adding and modifying a device rebuild it (below), so a
// command never runs on another set of devices than its window lists.
void frmMain::onDevicesChanged()
{
    if (m_refillDeferred) {
        m_refillPending = true;
        m_targetsPending = m_targetsPending || m_editRebuildsTargets;
        return;
    }
    FillDeviceList();
    if (m_editRebuildsTargets)
        BuildTargetList(false);
    m_refillDeferred = true;
    auto end = std::make_shared<std::function<void()>>();
    *end = [this, again = std::weak_ptr<std::function<void()>>(end)] {
        // A modal window's handler that adds devices in rounds of events (an
        // import of thousands) has the list refilled once it has returned,
        // not in each of its rounds: the main window waits for it meanwhile.
        const QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != this && vesk::waitPlace() == vesk::WaitPlace::InScope) {
            if (const auto e = again.lock())
                QTimer::singleShot(vesk::WaitRoundMs, this, [e] { (*e)(); });
            return;
        }
        m_refillDeferred = false;
        flushPendingRefill();
        // Once the edit is over, the list shows what the tables hold (another
        // console's changes too), as a click on the folder does.
        const QString key = SelectedTreeKey();
        if (m_inv.sqlMode() && !key.isEmpty() && rereadFromTables(key))
            FillDeviceList();
    };
    QTimer::singleShot(0, this, [end] { (*end)(); });
}

bool frmMain::rereadFromTables(const QString &key)
{
    // The reload may itself come back here through the tree's signals.
    static bool refreshing = false;
    if (refreshing)
        return m_inv.hasNode(key);
    refreshing = true;
    mSQL::RefreshNode(m_inv, key);
    MarkDuplicateIPs();
    refreshing = false;
    if (!m_inv.hasNode(key))
        return false;
    if (SelectedTreeKey() != key)
        SetSelectedTreeKey(key);
    return true;
}

void frmMain::flushPendingRefill() const
{
    if (!m_refillPending)
        return;
    auto *self = const_cast<frmMain *>(this);
    self->m_refillPending = false;
    self->FillDeviceList();
    if (self->m_targetsPending) {
        self->m_targetsPending = false;
        self->BuildTargetList(false);
    }
}

// ---------------------------------------------------------------------------
// Inventory editing, forwarded to the model.

QString frmMain::AddDevice(const QString &parentKey, const QString &name, const QString &ip, const QString &mac,
                           const QString &version, const QString &comment)
{
    m_editRebuildsTargets = true;
    const QString key = m_inv.AddDevice(parentKey, name, ip, mac, version, comment);
    m_editRebuildsTargets = false;
    return key;
}

bool frmMain::ModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                           const QString &version, const QString &comment, bool forceName)
{
    m_editRebuildsTargets = true;
    const bool ok = m_inv.ModifyDevice(key, name, ip, mac, version, comment, forceName);
    m_editRebuildsTargets = false;
    return ok;
}

bool frmMain::ModifyDeviceComment(const QString &key, const QString &comment)
{
    return m_inv.ModifyDeviceComment(key, comment);
}

bool frmMain::ModifyDeviceVersion(const QString &key, const QString &version)
{
    return m_inv.ModifyDeviceVersion(key, version);
}

bool frmMain::ModifyDeviceIP(const QString &key, const QString &ip) { return m_inv.ModifyDeviceIP(key, ip); }
bool frmMain::DeleteNode(const QString &key) { return m_inv.DeleteNode(key); }
QString frmMain::NewFolder(const QString &nodeKey) { return m_inv.NewFolder(nodeKey); }

bool frmMain::DeleteSelection()
{
    return m_inv.DeleteSelection(FocusedPane != 2, SelectedTreeKey(), SelectedListKeys());
}

int frmMain::MarkDuplicateIPs() { return m_inv.MarkDuplicateIPs(); }

// ---------------------------------------------------------------------------
// Modal-dialog rule and refresh

void frmMain::DisableMain()
{
    MainFollowsDialog = false;
    CloseDHCPListener();
    setEnabled(false);
}

void frmMain::EnableMain()
{
    setEnabled(true);
    BindDHCPListener();
}

void frmMain::ComeBack()
{
    if (FocusedPane == 2)
        m_lsvNode->setFocus(Qt::OtherFocusReason);
    else
        m_tvNet->setFocus(Qt::OtherFocusReason);
}

void frmMain::FinishRefreshScreen()
{
    BuildTargetList(true);
    const QString key = SelectedTreeKey();
    if (!key.isEmpty())
        UpdateMenusForNode(key.at(0));
    MarkDuplicateIPs();
    if (m_inv.nodeCount() > 1)
        setEnabledAction(QStringLiteral("mnuConvertV2"), false);
}

void frmMain::CheckEmptyDB()
{
    if (m_inv.nodeCount() >= 2) {
        setEnabledAction(QStringLiteral("mnuConvertV2"), false);
        return;
    }
    setEnabledAction(QStringLiteral("mnuConvertV2"), Settings.DBType == 1);
    if (ShowStartingHelp)
        ShowStartingHelp();
}

void frmMain::BindDHCPListener() { DhcpListener::Bind(*m_sckDHCP, DHCPBindAddress, DHCPPort); }

void frmMain::CloseDHCPListener() { m_sckDHCP->close(); }

// ---------------------------------------------------------------------------
// Layout

void frmMain::SizeControls(double P)
{
    const int W = int(PixelsToTwips(m_central->width()));
    const int Hform = int(PixelsToTwips(m_central->height()));
    int H = ToolbarHeight;
    if (H <= 0) {
        const int h = int(PixelsToTwips(m_toolbar->sizeHint().height()));
        if (h > 500)
            ToolbarHeight = h;
        H = h;
    }
    const int toolTop = 0;
    const int listTop = m_toolbar->isVisibleTo(this) ? toolTop + H : toolTop;
    const int treeLeft = 0;
    const int splitW = kSplitterWidth;
    const int listLeft = int(P) + splitW;
    const int listWidth = W - listLeft;
    const int A = Hform - listTop;
    const int treeWidth = int(P) - treeLeft;
    m_splitterTwips = P;

    auto geo = [](QWidget *w, double l, double t, double wd, double ht) {
        if (wd < 0 || ht < 0)
            return; // a step that cannot be laid out is skipped
        w->setGeometry(TwipsToPixels(l), TwipsToPixels(t), TwipsToPixels(wd), TwipsToPixels(ht));
    };
    if (W >= 0)
        geo(m_toolbar, 0, toolTop, W, H);
    geo(m_imgSplitter, P, listTop, splitW, A);
    geo(m_tvNet, treeLeft, listTop, treeWidth, A);
    const int labelH = int(PixelsToTwips(m_lblStatusBar->height()));
    const int buttonW = int(PixelsToTwips(m_btnStatusBar->width()));
    if (StatusBarShown) {
        m_lblStatusBar->setVisible(true);
        m_btnStatusBar->setVisible(true);
        const int listH = A - labelH - 20;
        geo(m_lsvNode, listLeft, listTop, listWidth, listH);
        const int buttonTop = listTop + listH + 10;
        geo(m_btnStatusBar, listLeft, buttonTop, buttonW, labelH);
        geo(m_lblStatusBar, listLeft + buttonW + 30, buttonTop, listWidth - buttonW + 30, labelH);
    } else {
        geo(m_lsvNode, listLeft, listTop, listWidth, A);
        m_lblStatusBar->setVisible(false);
        m_btnStatusBar->setVisible(false);
    }
}

double frmMain::SplitterLeft() const { return m_splitterTwips; }

void frmMain::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    if (!(windowState() & Qt::WindowMinimized))
        mVariable::SavedWindowState = int(windowState());
    SizeControls(m_splitterTwips);
}

void frmMain::SplitterPress()
{
    const QRect g = m_imgSplitter->geometry();
    m_picSplitter->setGeometry(g.x(), g.y(), qMax(1, g.width() / 2), qMax(0, g.height() - TwipsToPixels(20)));
    m_picSplitter->show();
    m_picSplitter->raise();
    SplitterDragging = true;
}

void frmMain::SplitterMove(double xInSplitterTwips)
{
    if (!SplitterDragging)
        return;
    double left = m_splitterTwips + xInSplitterTwips;
    const double outer = PixelsToTwips(frameGeometry().width());
    if (left < kSplitterMargin)
        left = kSplitterMargin;
    if (left > outer - kSplitterMargin)
        left = outer - kSplitterMargin;
    m_picSplitter->move(TwipsToPixels(left), m_picSplitter->y());
}

void frmMain::SplitterRelease()
{
    if (!SplitterDragging)
        return;
    SizeControls(PixelsToTwips(m_picSplitter->x()));
    m_picSplitter->hide();
    SplitterDragging = false;
}

int frmMain::ColumnWidth(int column1) const
{
    if (column1 < 1 || column1 > DeviceListModel::Columns)
        return 0;
    return int(PixelsToTwips(m_lsvNode->header()->sectionSize(column1 - 1)));
}

void frmMain::SetColumnWidth(int column1, int twips)
{
    if (column1 < 1 || column1 > DeviceListModel::Columns)
        return;
    m_lsvNode->header()->resizeSection(column1 - 1, TwipsToPixels(qMax(0, twips)));
    if (column1 > 1)
        if (QAction *a = m_actions.value(QString::fromLatin1(kColumns[column1 - 1].hideItem)))
            a->setChecked(twips <= 0);
}

void frmMain::ShowColumn(int column0, bool hide)
{
    if (hide || (column0 != kIpColumn && column0 != kMacColumn))
        SetColumnWidth(column0 + 1, hide ? 0 : kShownColumnWidth);
    else
        SetColumnWidth(column0 + 1, int(std::ceil(PixelsToTwips(DefaultColumnPixels(column0)))));
}

int frmMain::DefaultColumnPixels(int column0) const
{
    const int base = TwipsToPixels(kColumns[column0].defaultWidth);
    if (column0 != kIpColumn && column0 != kMacColumn)
        return base;
    // The cell's text margins on both sides, as the style draws them.
    const int margins = 2 * (m_lsvNode->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_lsvNode) + 1) + 4;
    const int text = column0 == kIpColumn
        ? textWidth(m_lsvNode->fontMetrics(), kLongestIp, QLatin1String("0123456789"))
        : textWidth(m_lsvNode->fontMetrics(), kLongestMac, QLatin1String("0123456789ABCDEF"));
    return qMax(base, text + margins);
}

void frmMain::ShowHeaderIcon(int column0, int image, bool show)
{
    m_list->setHeaderImage(column0, show ? image : -1);
}

void frmMain::RefreshHeaderIcons()
{
    for (int c = 0; c < DeviceListModel::Columns; ++c) {
        if (c == ListSortColumn - 1)
            ShowHeaderIcon(c, ListSortOrder, true);
        else
            ShowHeaderIcon(c, 0, false);
    }
}

void frmMain::SortList(int column1, int order)
{
    if (column1 < 1 || column1 > DeviceListModel::Columns) {
        column1 = 1;
        order = 0;
    }
    ListSortColumn = column1;
    ListSortOrder = order ? 1 : 0;
    m_list->sort(column1 - 1, ListSortOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    RefreshHeaderIcons();
}

void frmMain::ColumnClick(int column0)
{
    FocusedPane = 2;
    if (column0 + 1 == ListSortColumn)
        SortList(ListSortColumn, ListSortOrder ? 0 : 1);
    else
        SortList(column0 + 1, 0);
}

int frmMain::InstrLast(int start, const QString &text, const QString &searched, Qt::CaseSensitivity cs)
{
    if (searched.isEmpty() || start < 1)
        return 0;
    int found = 0;
    qsizetype from = start - 1;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(searched, from, cs);
        if (at < 0)
            break;
        found = int(at) + 1;
        from = at + 1;
    }
    return found;
}

void frmMain::myUnload() { close(); }

void frmMain::SetToolbarVisible(bool visible)
{
    m_toolbar->setVisible(visible);
    if (QAction *a = m_actions.value(QStringLiteral("mnuHideToolBar")))
        a->setChecked(!visible);
    SizeControls(m_splitterTwips);
}

void frmMain::SetStatusBarShown(bool shown)
{
    StatusBarShown = shown;
    if (QAction *a = m_actions.value(QStringLiteral("mnuHideStatusBar")))
        a->setChecked(!shown);
    SizeControls(m_splitterTwips);
}

void frmMain::SetSetupBubblesShown(bool shown)
{
    m_setupBubblesShown = shown;
    if (QAction *a = m_actions.value(QStringLiteral("mnuhideToolTip")))
        a->setChecked(!shown);
    if (!shown) {
        m_tooltip->Destroy();
        HoveredRow = 0; // the row under the pointer gets its bubble once they are back
    }
}

void frmMain::StatusBarButtonClick()
{
    flushPendingRefill();
    const QModelIndex cur = m_lsvNode->selectionModel()->currentIndex();
    if (!cur.isValid())
        return;
    const QString key = m_list->key(cur.row());
    if (!SetSelectedTreeKey(key))
        return;
    for (QString k = key; !k.isEmpty() && k != Inventory::RootKey; k = m_inv.parentKey(k))
        if (QTreeWidgetItem *it = treeItem(k))
            it->setExpanded(true);
    m_tvNet->scrollToItem(treeItem(key));
}

// ---------------------------------------------------------------------------
// Tree and list display

QString frmMain::SelectedTreeKey() const
{
    const QTreeWidgetItem *it = m_tvNet->currentItem();
    return it ? it->data(0, Qt::UserRole).toString() : QString();
}

bool frmMain::SetSelectedTreeKey(const QString &key)
{
    QTreeWidgetItem *it = treeItem(key);
    if (!it)
        return false;
    m_tvNet->setCurrentItem(it);
    return true;
}

QStringList frmMain::ListKeys() const
{
    flushPendingRefill();
    QStringList keys;
    keys.reserve(m_list->count());
    for (int r = 0; r < m_list->count(); ++r)
        keys.append(m_list->key(r));
    return keys;
}

// The list selects whole rows, so each range of the selection is a run of
// selected rows: read so, a selection of thousands of rows is a few ranges,
// where QItemSelectionModel::selectedRows asks the model about every cell.
// A range of some columns only (none is made here) is left to selectedRows.
frmMain::ListSelection frmMain::listSelection() const
{
    ListSelection out;
    out.marks.assign(size_t(m_list->count()), 0);
    const QItemSelection ranges = m_lsvNode->selectionModel()->selection();
    bool wholeRows = true;
    for (const QItemSelectionRange &r : ranges)
        wholeRows = wholeRows && !r.parent().isValid() && r.left() == 0 && r.right() == DeviceListModel::Columns - 1;
    const auto mark = [&](int row) {
        if (row >= 0 && row < m_list->count() && !out.marks[size_t(row)]) {
            out.marks[size_t(row)] = 1;
            ++out.count;
            if (out.first < 0 || row < out.first)
                out.first = row;
        }
    };
    if (wholeRows) {
        for (const QItemSelectionRange &r : ranges)
            for (int row = r.top(); row <= r.bottom(); ++row)
                mark(row);
    } else {
        for (const QModelIndex &i : m_lsvNode->selectionModel()->selectedRows())
            mark(i.row());
    }
    return out;
}

QStringList frmMain::SelectedListKeys() const
{
    flushPendingRefill();
    const ListSelection selected = listSelection();
    QStringList keys;
    keys.reserve(selected.count);
    for (int r = 0; r < m_list->count(); ++r)
        if (selected.marks[size_t(r)])
            keys.append(m_list->key(r));
    return keys;
}

int frmMain::ListRowCount() const
{
    flushPendingRefill();
    return m_list->count();
}

QString frmMain::ListText(int row, int column1) const
{
    flushPendingRefill();
    if (row < 0 || row >= m_list->count() || column1 < 1 || column1 > DeviceListModel::Columns)
        return {};
    return m_list->text(row, column1 - 1);
}

void frmMain::SelectListKeys(const QStringList &keys)
{
    flushPendingRefill();
    const QSet<QString> want(keys.cbegin(), keys.cend());
    QItemSelection sel;
    int first = -1;
    auto flush = [&](int last) {
        if (first >= 0)
            sel.select(m_list->index(first, 0), m_list->index(last, DeviceListModel::Columns - 1));
        first = -1;
    };
    int current = -1;
    for (int r = 0; r < m_list->count(); ++r) {
        if (want.contains(m_list->key(r))) {
            if (first < 0)
                first = r;
            if (current < 0)
                current = r;
        } else {
            flush(r - 1);
        }
    }
    flush(m_list->count() - 1);
    QItemSelectionModel *sm = m_lsvNode->selectionModel();
    sm->select(sel, QItemSelectionModel::ClearAndSelect);
    if (current >= 0)
        sm->setCurrentIndex(m_list->index(current, 0), QItemSelectionModel::NoUpdate);
}

void frmMain::FillDeviceList()
{
    const QString key = SelectedTreeKey();
    if (key.isEmpty())
        return;
    UpdateCommandState(false);
    SaveSelection();
    m_list->clear();
    FillDeviceListRecursive(key, 1);
    RestoreSelection(true);
}

// Pre-order walk of the subtree: descending into a folder adds one level,
// walking along siblings does not.
void frmMain::FillDeviceListRecursive(const QString &key, int depth)
{
    if (!m_inv.hasNode(key))
        return;
    const bool own = !m_bulk;
    if (own) {
        m_bulk = true;
        m_list->beginFill();
    }
    (void)depth;
    // A row is the device's slot: its texts are read when it is shown.
    m_inv.walkNodes(key, [&](const Inventory::NodeView &n) {
        if (Inventory::IsDeviceKey(n.key)) {
            const int slot = Inventory::KeyNumber(n.key);
            m_list->appendRow(slot);
            if (!UnrecognisedModelSeen && slot >= 0 && slot < Inventory::DeviceTableSize) {
                const QString &mac = m_inv.slot(slot).MACAddress;
                UnrecognisedModelSeen = mOrvaDevice::IsOrvaMac(mac) && !modelText(mac).known;
            }
            return;
        }
        // Only a folder's state can change; a collapse searches the tree's
        // visible rows, so asking it of every device of an open tree is slow.
        if (n.key == Inventory::RootKey || ListExpandMode == 1 || !n.hasChildren)
            return;
        QTreeWidgetItem *item = shownItem(n.key);
        if (item && item->isExpanded() != (ListExpandMode == 2))
            item->setExpanded(ListExpandMode == 2);
    });
    if (own) {
        m_list->endFill();
        m_bulk = false;
    }
}

const frmMain::VersionText &frmMain::versionText(const QString &version)
{
    static const VersionText none;
    if (version.isEmpty())
        return none;
    if (const auto it = m_versionTexts.constFind(version); it != m_versionTexts.constEnd())
        return *it;
    // A site runs a few versions: the table is emptied when it fills, as
    // texts of their own would only grow it.
    if (m_versionTexts.size() >= 256)
        m_versionTexts.clear();
    VersionText made;
    const qsizetype slash = version.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        made.hardware = version.left(slash);
        made.firmware = version.mid(slash + 1);
    }
    return *m_versionTexts.insert(version, made);
}

frmMain::ModelText frmMain::modelText(const QString &mac)
{
    if (!mOrvaDevice::IsOrvaMac(mac))
        return {};
    if (m_modelTextsWord != mOrvaDevice::ModelWord) {
        m_modelTexts.clear();
        m_modelTextsWord = mOrvaDevice::ModelWord;
    }
    const quint32 byteText = quint32(mac.at(9).unicode()) << 16 | mac.at(10).unicode();
    if (auto it = m_modelTexts.constFind(byteText); it != m_modelTexts.constEnd())
        return *it;
    ModelText made;
    QString prefix;
    made.known = mOrvaDevice::GetModelInfo(mac, prefix, made.text) >= 0;
    // The first answer may have read the model word from the language file.
    if (m_modelTextsWord != mOrvaDevice::ModelWord) {
        m_modelTexts.clear();
        m_modelTextsWord = mOrvaDevice::ModelWord;
    }
    m_modelTexts.insert(byteText, made);
    return made;
}

void frmMain::SaveSelection()
{
    UnrecognisedModelSeen = false;
    std::fill(m_savedSelection.begin(), m_savedSelection.end(), 0);
    const ListSelection selected = listSelection();
    for (int r = 0; r < m_list->count(); ++r) {
        const int slot = selected.marks[size_t(r)] ? m_list->slot(r) : -1;
        if (slot >= 0 && slot < Inventory::DeviceTableSize)
            m_savedSelection[size_t(slot)] = 1;
    }
}

void frmMain::RestoreSelection(bool warn)
{
    QStringList keys;
    for (int r = 0; r < m_list->count(); ++r) {
        const int slot = m_list->slot(r);
        if (slot >= 0 && slot < Inventory::DeviceTableSize && m_savedSelection[size_t(slot)])
            keys.append(m_list->key(r));
    }
    if (keys.isEmpty())
        m_lsvNode->selectionModel()->clearSelection();
    else
        SelectListKeys(keys);
    if (warn && UnrecognisedModelSeen && !ModelWarningOff && !property(kWarningQueued).toBool()) {
        // Asked once the refill and the edit that caused it are complete:
        // the box must not run its own event loop in the middle of them.
        setProperty(kWarningQueued, true);
        QTimer::singleShot(0, this, [this] {
            setProperty(kWarningQueued, false);
            if (!ModelWarningOff)
                warnUnrecognised();
        });
    }
}

void frmMain::warnUnrecognised()
{
    const auto answer = vesk::prompt::msgBox(msg("UNKNOWN_DEV1") + QLatin1Char('\n') + msg("UNKNOWN_DEV2") +
                                                 QStringLiteral("\n\n") + msg("UNKNOWN_DEV3"),
                                             vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Critical);
    if (answer == vesk::prompt::Answer::No)
        ModelWarningOff = true;
}

void frmMain::SelectTreeNode()
{
    FocusedPane = 1;
    if (SelectedTreeKey().isEmpty())
        SetSelectedTreeKey(Inventory::RootKey);
    const QString key = SelectedTreeKey();
    if (key.isEmpty())
        return;
    // In SQL mode the node is read again from the tables, so that what other
    // consoles stored shows.
    if (m_inv.sqlMode() && !rereadFromTables(key))
        return;
    SaveSelection();
    m_list->clear();
    FillDeviceListRecursive(key, 1);
    RestoreSelection(true);
    BuildTargetList(true);
}

bool frmMain::MakeNodeCurrent(const QString &key)
{
    if (!SetSelectedTreeKey(key))
        return false;
    for (QString k = m_inv.parentKey(key); !k.isEmpty(); k = m_inv.parentKey(k))
        if (QTreeWidgetItem *it = treeItem(k))
            it->setExpanded(true);
    m_tvNet->scrollToItem(treeItem(key));
    UpdateMenusForNode(key.at(0));
    SelectTreeNode();
    return true;
}

void frmMain::UpdateMenusForNode(QChar kind)
{
    const bool device = kind == QLatin1Char('L');
    const bool folder = kind == QLatin1Char('N');
    if (QAction *a = action(QStringLiteral("mnuGoUp")))
        a->setVisible(folder);
    if (QAction *a = action(QStringLiteral("mnuEditDev")))
        a->setVisible(device);
    setEnabledAction(QStringLiteral("Keditdevice"), device);
    if (QAction *a = action(QStringLiteral("mnuRenDev")))
        a->setText(msg(device ? "MNU_ACTION_RENAMEDEV" : "MNU_ACTION_RENAMEFOLDER"));
    if (QAction *a = action(QStringLiteral("mnuDelDev")))
        a->setText(msg(device ? "MNU_ACTION_DELETEDEV" : "MNU_ACTION_DELETEFOLDER"));
    if (QAction *a = action(QStringLiteral("mnuExpandAll")))
        a->setVisible(!device);
    if (QAction *a = action(QStringLiteral("mnuCollapse")))
        a->setVisible(!device);
}

void frmMain::RebuildScreen()
{
    FocusedPane = 1;
    if (SelectedTreeKey().isEmpty())
        SetSelectedTreeKey(Inventory::RootKey);
    const QString key = SelectedTreeKey();
    if (!key.isEmpty()) {
        SaveSelection();
        m_list->clear();
        FillDeviceListRecursive(key, 1);
        RestoreSelection(false);
        UpdateMenusForNode(key.at(0));
    }
    for (int c = 0; c < DeviceListModel::Columns; ++c)
        m_list->setHeaderCaption(c, msg(kColumns[c].caption));
    TranslateCommands();
    if (!(m_setupBubblesShown && Settings.UseArchiveSetup != 0 && !Settings.ArchiveSetupFolder.isEmpty()))
        m_tooltip->Destroy();
}

int frmMain::BuildNodePath(const QString &startKey, QString &path) const
{
    path.clear();
    int levels = 0;
    QString key = startKey;
    // Bounded by the number of nodes, in case of a key that is not in the tree.
    for (int guard = m_inv.nodeCount() + 1; key != Inventory::RootKey && m_inv.hasNode(key) && guard > 0; --guard) {
        if (!path.isEmpty())
            path.prepend(QStringLiteral(" ---> "));
        path.prepend(m_inv.nodeText(key));
        key = m_inv.parentKey(key);
        ++levels;
    }
    return levels;
}

bool frmMain::PickDeviceToEdit(DeviceFields &out) const
{
    flushPendingRefill();
    QString key;
    if (FocusedPane == 1) {
        // The tree's selected device itself, found by its key: two devices
        // may carry the same name.
        key = SelectedTreeKey();
        if (!Inventory::IsDeviceKey(key) || m_list->rowOfKey(key) < 0)
            return false;
    } else {
        const QStringList sel = SelectedListKeys();
        if (sel.isEmpty())
            return false;
        key = sel.first();
    }
    const int r = m_list->rowOfKey(key);
    if (r < 0)
        return false;
    out.key = m_list->key(r);
    out.name = m_list->text(r, 0);
    out.ip = m_list->text(r, 2);
    out.mac = m_list->text(r, 5);
    const QString hardware = m_list->text(r, 3);
    out.version = hardware.isEmpty() ? QString() : hardware + QLatin1Char('/') + m_list->text(r, 4);
    out.comment = m_list->text(r, 7);
    return true;
}

// ---------------------------------------------------------------------------
// Target list and command availability

void frmMain::setStatusText(const QString &text) { m_lblStatusBar->setText(text); }

void frmMain::BuildTargetList(bool allRows)
{
    if (m_refillPending) {
        flushPendingRefill(); // it rebuilds over the selected rows; the caller's choice follows
    }
    TargetList.clear();
    PingList = {QString()};
    PingCount = 0;
    int firstFamily = 0, ov8500 = 0;
    int rememberedRow = -1;
    m_lsvNode->viewport()->update();

    ListSelection selection;
    if (!allRows)
        selection = listSelection();
    const std::vector<unsigned char> &selected = selection.marks;
    TargetList.reserve(allRows ? m_list->count() : selection.count);
    // The targets are the rows' slots: a dialog reads their texts as the
    // list shows them, the address put in the plain form. While every row
    // with an address is a target (the usual site), the ping list is the
    // targets' addresses.
    bool pingShared = true;
    for (int r = 0; r < m_list->count(); ++r) {
        if (!allRows && !selected[size_t(r)])
            continue;
        const int slot = m_list->slot(r);
        const DeviceRecord &rec = m_inv.slot(slot);
        const QString &ip = rec.IPAddress;
        const QString &mac = rec.MACAddress;
        const bool maker = mOrvaDevice::IsOrvaMac(mac);
        if (!ip.isEmpty() && maker) {
            TargetList.appendSlot(m_inv, slot);
            if (mOrvaDevice::IsOV8500Mac(mac))
                ++ov8500;
            else
                ++firstFamily;
            rememberedRow = r;
        } else if (ip.isEmpty() && maker) {
            rememberedRow = r;
            ++firstFamily;
        }
        if (!ip.isEmpty() && PingCount < Inventory::DeviceTableSize) {
            if (pingShared && !maker) {
                PingList = TargetList.addresses();
                pingShared = false;
            }
            if (!pingShared)
                PingList.appendShown(ip);
            ++PingCount;
        }
    }
    if (pingShared)
        PingList = TargetList.addresses();
    const QString rememberedKey = rememberedRow >= 0 ? m_list->key(rememberedRow) : QString();
    m_targetsFromAllRows = allRows;

    if (m_list->count() == 0) {
        setStatusText(QString());
        m_btnStatusBar->setEnabled(false);
    } else if (firstFamily + ov8500 == 1) {
        m_btnStatusBar->setEnabled(true);
        QString path;
        BuildNodePath(rememberedKey, path);
        setStatusText(path);
    } else {
        m_btnStatusBar->setEnabled(false);
        setStatusText(QStringLiteral("OV7100: ") + QString::number(firstFamily) + QStringLiteral("    |    OV8500: ") +
                      QString::number(ov8500) + QStringLiteral("    |    ") + msg("MAIN_BOX_STATUSBAR1") +
                      QStringLiteral(": ") + QString::number(m_list->count()));
    }

    UpdateCommandState(TargetList.Count != 0);
    setEnabledAction(QStringLiteral("mnuPing"), PingCount > 0);
    setEnabledAction(QStringLiteral("mnuPing2"), PingCount > 0);
    for (const char *n : {"mnuCommand", "mnuRefresh", "mnuRefresh2", "Krefresh"})
        setEnabledAction(QString::fromLatin1(n), TargetList.Count != 0);
}

void frmMain::UpdateCommandState(bool E)
{
    for (const char *n : {"Kreset", "Kgetconf", "Ksetconf", "Kgetstat", "Kdownload", "Kfactory", "KfromINI",
                          "KenableAC", "Kmessage", "Kstore", "mnuMessage", "mnuStore", "mnuACEnabled", "mnuFromIni",
                          "mnuReset", "mnuSetupGet", "mnuSetupSend", "mnuStats", "mnuDownload"})
        setEnabledAction(QString::fromLatin1(n), E);
    if (Settings.XMLPort == 0) {
        setEnabledAction(QStringLiteral("Kstore"), false);
        setEnabledAction(QStringLiteral("mnuStore"), false);
    }
    for (const char *n : {"KWOL", "mnuWOL", "KShutdown", "mnuShutdown", "Ktelnet", "mnuSetupTelnet", "Kinformation",
                          "mnuVersion"})
        setEnabledAction(QString::fromLatin1(n), false);
    setEnabledAction(QStringLiteral("Keditdevice"), m_list->count() > 0);
    if (!E)
        return;

    QString refMac, refIp;
    bool wol = false;
    if (FocusedPane == 1) {
        const QString key = SelectedTreeKey();
        if (key.isEmpty())
            return;
        if (Inventory::IsDeviceKey(key)) {
            const int slot = Inventory::KeyNumber(key);
            if (slot >= 0 && slot < Inventory::DeviceTableSize) {
                refMac = m_inv.slot(slot).MACAddress;
                refIp = m_inv.slot(slot).IPAddress;
            }
        }
        for (int r = 0; r < m_list->count() && !wol; ++r)
            wol = mOrvaDevice::SupportsWakeOnLan(m_list->text(r, 5));
    } else {
        // Every selected row counts: a device-specific command is offered
        // only for exactly one selected row, and judged on that row, so it
        // never reaches a device the user did not select.
        const ListSelection selected = listSelection();
        if (selected.count != 1)
            return;
        const int r = selected.first;
        refMac = m_list->text(r, 5);
        refIp = m_list->text(r, 2);
        wol = mOrvaDevice::SupportsWakeOnLan(refMac);
        setEnabledAction(QStringLiteral("Kinformation"), true);
        setEnabledAction(QStringLiteral("mnuVersion"), true);
    }
    for (const char *n : {"KWOL", "mnuWOL", "KShutdown", "mnuShutdown"})
        setEnabledAction(QString::fromLatin1(n), wol);
    if (!mOrvaDevice::IsOV7100Mac(refMac)) {
        for (const char *n : {"Kmessage", "Kstore", "mnuMessage", "mnuStore"})
            setEnabledAction(QString::fromLatin1(n), false);
    }
    if (mOrvaDevice::SupportsRemoteAccess(refMac) && refIp != RemoteSessionClientIP) {
        setEnabledAction(QStringLiteral("Ktelnet"), true);
        setEnabledAction(QStringLiteral("mnuSetupTelnet"), true);
        RemoteAccessTargetIP = refIp;
        RemoteAccessTargetMAC = refMac;
    }
}

// ---------------------------------------------------------------------------
// Set-up bubbles

// How long the read of an archived set-up may keep the window waiting (alive).
constexpr qint64 BubbleReadMs = 30000;

namespace {
// An archived set-up as read beside the window: its bytes (one more than
// a set-up may hold, to tell a longer file) and its last-write time (ms),
// -1 when it could not be read. The summary is made of these bytes: the
// window's thread never reads the file.
struct SetupRead {
    QByteArray bytes;
    qint64 modified = -1;
};

// The read itself, for a thread beside the window: a FIFO or device at the
// name is refused at once, a file on a slow volume holds only this thread.
// The archive folder is the group's: read as the group could.
SetupRead readSetup(const QString &file)
{
    SetupRead got;
    vesk::sharedfile::NamedFile f;
    if (!f.open(file, vesk::sharedfile::Naming::Private))
        return got;
    QByteArray bytes = f.read(RunAllCmd::MaxSetupBytes + 1);
    struct stat st {};
    if (f.error() != 0 || ::fstat(f.handle(), &st) != 0)
        return got;
    got.bytes = std::move(bytes);
    got.modified = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return got;
}
}

QString frmMain::BuildSetupTooltip(const QString &mac)
{
    const QString file = Inventory::ArchivedSetupPath(Settings.ArchiveSetupFolder, mac);
    m_tooltip->setTitle(msg("MAIN_BOX_TOOLTIPTEXT_TITLE"));
    if (file.isEmpty())
        return msg("MAIN_BOX_TOOLTIPTEXT_NOTHING");
    vesk::WaitScope scope(this);
    const auto read = vesk::runBesideFor([file] { return readSetup(file); }, BubbleReadMs, scope.cancel());
    if (read.result == vesk::WaitResult::Refused)
        return vesk::refusedText();
    if (!read.value)
        return msg("MAIN_BOX_TOOLTIPTEXT_NOTHING");
    return SetupSummary(mac, read.value->bytes, read.value->modified);
}

QString frmMain::SetupSummary(const QString &mac, const QByteArray &bytes, qint64 modified)
{
    const QString title = msg("MAIN_BOX_TOOLTIPTEXT_TITLE");
    QString result = msg("MAIN_BOX_TOOLTIPTEXT_NOTHING");
    m_tooltip->setTitle(title);
    if (modified < 0)
        return result;
    // A run of our own: the bubble never touches a running command's buffers.
    RunAllCmd::Run run;
    if (!RunAllCmd::TakeSetupBytes(run, bytes).isEmpty())
        return result;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(modified);
    const QLocale loc = QLocale::system();
    QString stamp = loc.toString(date, loc.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss"));
    stamp.chop(3);
    m_tooltip->setTitle(title + QStringLiteral(" - ") + stamp);
    const QString &text = run.SetupBuffer;
    auto value = [&text](const QString &key) { return mVariable::GetSetupValue(text, key); };
    const QString crlf = QStringLiteral("\r\n");
    result.clear();
    if (mOrvaDevice::IsOV7100Mac(mac)) {
        for (int i = 1; i <= 8; ++i) {
            const QString n = QString::number(i);
            const QString v = value(QLatin1Char('s') + n + QStringLiteral("_predefined_setup"));
            if (v.isEmpty() || v == QLatin1String("Undefined"))
                continue;
            result += QStringLiteral("Session ") + n + QStringLiteral(": ") + v;
            if (v == QLatin1String("3270") || v == QLatin1String("5250"))
                result += QStringLiteral(" (DEVNAME='") + value(QLatin1Char('s') + n + QStringLiteral("_associate_devname")) +
                          QStringLiteral("')");
            result += crlf;
        }
        for (const QString &p : PortNames) {
            const QString v = value(p + QStringLiteral("_service"));
            if (!v.isEmpty() && v != QLatin1String("none"))
                result += p + QStringLiteral(" port: ") + v + crlf;
        }
        if (result.isEmpty())
            result = QStringLiteral("No session");
    } else {
        for (int i = 1; i <= 8; ++i) {
            const QString ch = QStringLiteral("ch") + QString::number(i);
            const QString v = value(ch + QStringLiteral("_service_mode"));
            if (v.isEmpty() || v == QLatin1String("none"))
                continue;
            result += ch + QStringLiteral(": ") + v + QStringLiteral(" / ") + value(ch + QStringLiteral("_service_type")) +
                      QStringLiteral(" (") + value(ch + QStringLiteral("_speed")) + QStringLiteral(" bds)") + crlf;
        }
    }
    return result;
}

bool frmMain::bubblesOn() const
{
    return Settings.UseArchiveSetup != 0 && !Settings.ArchiveSetupFolder.isEmpty() && m_setupBubblesShown;
}

void frmMain::showBubble(const QString &text)
{
    m_tooltip->setTipText(text);
    m_tooltip->Create(m_lsvNode->viewport());
}

void frmMain::ListHover(int row)
{
    if (!bubblesOn())
        return;
    if (row + 1 == HoveredRow)
        return;
    HoveredRow = row + 1;
    if (row < 0 || row >= m_list->count()) {
        m_tooltip->Destroy();
        return;
    }
    // The hover only records the row: the read runs beside the window and
    // its handler shows it. One read at a time, so that a volume that does
    // not answer holds one thread, not one per row the pointer crosses.
    if (m_bubbleReading) {
        m_tooltip->setTitle(msg("MAIN_BOX_TOOLTIPTEXT_TITLE"));
        showBubble(msg("MAIN_BOX_TOOLTIPTEXT_NOTYET"));
        return;
    }
    readBubble(row);
}

void frmMain::readBubble(int row)
{
    const QString mac = m_list->text(row, 5);
    const QString file = Inventory::ArchivedSetupPath(Settings.ArchiveSetupFolder, mac);
    if (file.isEmpty()) {
        m_tooltip->setTitle(msg("MAIN_BOX_TOOLTIPTEXT_TITLE"));
        showBubble(msg("MAIN_BOX_TOOLTIPTEXT_NOTHING"));
        return;
    }
    // The work's own; read here only once it has returned.
    const auto read = std::make_shared<SetupRead>();
    const int hovered = row + 1;
    const bool started = vesk::startBeside(this, [read, file] { *read = readSetup(file); }, [this, read, hovered, mac] {
        m_bubbleReading = false;
        if (!bubblesOn() || HoveredRow <= 0 || HoveredRow > m_list->count())
            return;
        // Shown only for the row still under the pointer (and still that
        // device: the list may have been refilled); the pointer on another
        // row meanwhile gets its own read now.
        if (HoveredRow != hovered || m_list->text(hovered - 1, 5) != mac) {
            readBubble(HoveredRow - 1);
            return;
        }
        showBubble(SetupSummary(mac, read->bytes, read->modified));
    });
    m_bubbleReading = started;
    if (!started) {
        m_tooltip->setTitle(msg("MAIN_BOX_TOOLTIPTEXT_TITLE"));
        showBubble(vesk::refusedText());
    }
}

// ---------------------------------------------------------------------------
// Events of the panes

void frmMain::popupMenu(QMenu *m, const QPoint &globalPos)
{
    emit contextMenuRequested(m);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return; // no one to close a menu there
    m->exec(globalPos);
}

void frmMain::onTreeMouseUp(QMouseEvent *e)
{
    FocusedPane = 1;
    QTreeWidgetItem *it = m_tvNet->itemAt(e->position().toPoint());
    if (!it)
        return;
    const QString key = it->data(0, Qt::UserRole).toString();
    if (sqlNodeVanished(key))
        return;
    m_tvNet->setCurrentItem(it);
    UpdateMenusForNode(key.at(0));
    // Either button makes the node current, so that a command chosen from
    // the context menu acts on the devices of the node the user clicked.
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
        SelectTreeNode();
    if (e->button() == Qt::RightButton)
        popupMenu(m_menus.value(QStringLiteral("mnuAction")), e->globalPosition().toPoint());
    FocusedPane = 1;
}

void frmMain::onTreeDoubleClick()
{
    FocusedPane = 1;
    if (Inventory::IsDeviceKey(SelectedTreeKey()))
        if (QAction *a = action(QStringLiteral("mnuEditDev")))
            a->trigger();
}

bool frmMain::onListClick()
{
    FocusedPane = 2;
    if (!m_lsvNode->selectionModel()->hasSelection()) {
        // Rows that were the targets are no longer shown selected: they stop
        // being targets. All rows (after a folder click) stay targets.
        if (!m_targetsFromAllRows)
            BuildTargetList(false);
        return true;
    }
    const QModelIndex current = m_lsvNode->currentIndex();
    const int r = current.isValid() && m_lsvNode->selectionModel()->isRowSelected(current.row(), QModelIndex())
        ? current.row()
        : listSelection().first;
    if (r >= 0 && r < m_list->count() && sqlNodeVanished(m_list->key(r)))
        return false;
    BuildTargetList(false);
    return true;
}

// In SQL mode another console may have removed the node meanwhile: the
// whole tree is read again instead of acting on what is gone. Only a
// server that answers without the row counts; a failed query (its box
// shown) leaves the tree as it is.
bool frmMain::sqlNodeVanished(const QString &key)
{
    if (!m_inv.sqlMode() || key.isEmpty())
        return false;
    // The run's last error number is kept (start-up reads it): a failed
    // query is told by a change of the error state.
    const int errorBefore = mSQL::LastSqlError;
    const QString errorTextBefore = mSQL::LastSqlErrorText;
    mSQL::LastSqlErrorText.clear();
    const bool exists = mSQL::NodeExists(key);
    const bool failed = !mSQL::LastSqlErrorText.isEmpty() || mSQL::LastSqlError != errorBefore;
    if (!failed)
        mSQL::LastSqlErrorText = errorTextBefore;
    if (exists || failed)
        return false;
    mSQL::LoadTree(m_inv);
    return true;
}

void frmMain::onListMouseUp(QMouseEvent *e)
{
    FocusedPane = 2;
    if (e->button() != Qt::RightButton)
        return;
    // The right button may have changed the selection: the menu acts on
    // what is shown selected.
    if (!onListClick())
        return; // the tree was read again: no menu over rows that are gone
    FocusedPane = 2;
    if (TargetList.Count < 1)
        return;
    UpdateMenusForNode(QLatin1Char('L'));
    QAction *ping2 = action(QStringLiteral("mnuPing2"));
    QAction *refresh2 = action(QStringLiteral("mnuRefresh2"));
    ping2->setVisible(true);
    refresh2->setVisible(true);
    popupMenu(m_menus.value(QStringLiteral("mnuCommand")), e->globalPosition().toPoint());
    ping2->setVisible(false);
    refresh2->setVisible(false);
}

void frmMain::onListDoubleClick()
{
    FocusedPane = 2;
    QAction *info = action(QStringLiteral("Kinformation"));
    QAction *a = info && info->isEnabled() ? action(QStringLiteral("mnuVersion")) : action(QStringLiteral("mnuEditDev"));
    if (a)
        a->trigger();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_imgSplitter) {
        const QEvent::Type t = event->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseMove || t == QEvent::MouseButtonRelease) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (t == QEvent::MouseButtonPress && me->button() == Qt::LeftButton)
                SplitterPress();
            else if (t == QEvent::MouseMove)
                SplitterMove(PixelsToTwips(int(me->position().x())));
            else if (t == QEvent::MouseButtonRelease)
                SplitterRelease();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
