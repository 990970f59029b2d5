/*
 * Shows and edits the table of auto-configuration groups with its environment settings, and serves
 * devices from it on request. Groups live in the shared AutoConfGroups; the editor gets a copy in
 * GroupEditBuffer and hands it back through AddNewGroup or EditGroup, after which RefreshLSV
 * redraws the list. SelectedGroup is the position the group commands act on, and it must be set
 * before a redraw. RunStop toggles the server: it starts a timer whose timeout enters
 * ListenConnections, and serverStopped puts the controls back. Files are read inside wait scopes
 * while the window stays alive, and closeEvent settles unsaved changes before the main window is
 * enabled again.
 */
#include "frmAutoConfig.h"
#include "Twips.h"

#include "InteractiveServer.h"
#include "Pump.h"
#include "MainWindowLink.h"
#include "Mnemonics.h"
#include "Prompt.h"
#include "RunStatusView.h"
#include "ServiceModeTab.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "StatusLog.h"
#include "frmAddEditGroup.h"
#include "frmNewSN.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "Named.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QKeyEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using mAutoConf::AutoConfEnvFile;
using mAutoConf::AutoConfGroup;
using mAutoConf::AutoConfGroups;
using mAutoConf::AutoConfModified;
using mAutoConf::AutoConfSettings;
using mAutoConf::GroupEditBuffer;

using vesk::ui::Enter;
using vesk::ui::button;

namespace {
// The one open window. QPointer turns null by itself when the window is deleted, so it does not
// dangle.
QPointer<frmAutoConfig> g_window;

QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}

// Per-user list column widths, in twips.
const QString ColumnSection = QStringLiteral("AutoConf");
// One width for each list column, used where the settings hold no positive number for it.
constexpr int DefaultColumnTwips[4] = {1500, 2500, 2500, 3000};

QString runText() { return msg("AUTOCONF_RUN", "Run"); }
QString stopText() { return msg("AUTOCONF_STOP", "Stop"); }

QAction *item(QMenu *menu, const QString &text, const char *name)
{
    QAction *a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QMenu *submenu(QMenu *parent, const QString &title, const char *name)
{
    QMenu *m = parent->addMenu(title);
    m->setObjectName(QString::fromLatin1(name));
    m->menuAction()->setObjectName(QString::fromLatin1(name));
    return m;
}
} // namespace

// A ModelClass group stores a position in this array and not the name, so the order is part of the
// data: moving an entry would give existing groups another model.
const std::array<QString, 10> frmAutoConfig::ModelClassNames = {
    QStringLiteral("OV7100 K82, K82R, K82H, K82J & 82L"),
    QStringLiteral("OV7100 K72J"),
    QStringLiteral("OV7100 K77V"),
    QStringLiteral("OV7100 K77P"),
    QStringLiteral("OV7100 K87P"),
    QStringLiteral("OV7100 K92"),
    QStringLiteral("OV7100 K87VKT"),
    QStringLiteral("OV7100 K87Q"),
    QStringLiteral("OV7100 K92H"),
    QStringLiteral("OV7100 K97"),
};

// Null while no window is open.
frmAutoConfig *frmAutoConfig::current() { return g_window; }

frmAutoConfig *frmAutoConfig::StartAutoConfig(const QString &kparent)
{
    // A second call brings the open window to the front and leaves its parent key as it was.
    if (g_window) {
        g_window->raise();
        g_window->activateWindow();
        return g_window;
    }
    auto *w = new frmAutoConfig();
    // Set before open, which lets events through while it reads the file. A second start arriving
    // meanwhile then finds this window and makes no other.
    g_window = w;
    w->open(kparent);
    return w;
}

// ---------------------------------------------------------------------------
// The load

frmAutoConfig::frmAutoConfig() : QMainWindow(nullptr)
{
    // The order in this constructor matters: the controls come first, then the service tab and the
    // server that are tied to them, then the translation, and the signal connections last, so that
    // setting texts and widths here does not mark the file as changed.
    setObjectName(QStringLiteral("frmAutoConfig"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own (the ownership filter makes it belong to the main
    // window): a parent widget would be disabled with the main window. Of the
    // dialog type, since only that type tells the window manager its owner.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Auto-Configuration Service"));

    // Menus.
    mnuFile = menuBar()->addMenu(QStringLiteral("File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuLoad = item(mnuFile, QStringLiteral("Load"), "mnuLoad");
    mnuSave = item(mnuFile, QStringLiteral("Save"), "mnuSave");
    mnuSaveAs = item(mnuFile, QStringLiteral("Save as..."), "mnuSaveAs");
    mnuFile->addSeparator();
    mnuExit = item(mnuFile, QStringLiteral("Exit"), "mnuExit");
    mnuAdvanced = menuBar()->addMenu(QStringLiteral("Advanced"));
    mnuAdvanced->setObjectName(QStringLiteral("mnuAdvanced"));
    mnuInteract = submenu(mnuAdvanced, QStringLiteral("Interact"), "mnuInteract");
    mnuStart = item(mnuInteract, QStringLiteral("Start"), "mnuStart");
    mnuStop = item(mnuInteract, QStringLiteral("Stop"), "mnuStop");
    mnuService = submenu(mnuAdvanced, QStringLiteral("Service"), "mnuService");
    mnuServiceInstall = item(mnuService, QStringLiteral("Service Install"), "mnuServiceInstall");
    mnuServiceUninstall = item(mnuService, QStringLiteral("Service Uninstall"), "mnuServiceUninstall");
    mnuServiceStart = item(mnuService, QStringLiteral("Service Start"), "mnuServiceStart");
    mnuServiceStop = item(mnuService, QStringLiteral("Service Stop"), "mnuServiceStop");

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *top = new QVBoxLayout(central);

    // The environment.
    frmEnv = new QGroupBox(QStringLiteral("Environment"), central);
    frmEnv->setObjectName(QStringLiteral("frmEnv"));
    auto *env = new QGridLayout(frmEnv);
    lblPort = new QLabel(QStringLiteral("TCP Port:"), frmEnv);
    lblPort->setObjectName(QStringLiteral("lblPort"));
    txtPort = new QLineEdit(frmEnv);
    txtPort->setObjectName(QStringLiteral("txtPort"));
    // Five characters are enough for the highest port, 65535; PortNumber refuses larger numbers
    // such as 70000.
    txtPort->setMaxLength(5);
    txtPort->setMaximumWidth(txtPort->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    lblPort->setBuddy(txtPort);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(lblPort);
    portRow->addWidget(txtPort);
    portRow->addStretch();
    env->addLayout(portRow, 0, 0, 1, 2);
    chkManual = new QCheckBox(QStringLiteral("Prompt me if a request from a non-listed Orva device is received"), frmEnv);
    chkManual->setObjectName(QStringLiteral("chkManual"));
    chkAutoRead = new QCheckBox(QStringLiteral("Service Mode: Read environment file for each terminal request"), frmEnv);
    chkAutoRead->setObjectName(QStringLiteral("chkAutoRead"));
    chkAnalyseFW = new QCheckBox(QStringLiteral("Service Mode: Enable smart firmware analyse"), frmEnv);
    chkAnalyseFW->setObjectName(QStringLiteral("chkAnalyseFW"));
    env->addWidget(chkManual, 1, 0, 1, 2);
    env->addWidget(chkAutoRead, 2, 0, 1, 2);
    env->addWidget(chkAnalyseFW, 3, 0, 1, 2);
    lsvAutoList = new QTreeWidget(frmEnv);
    lsvAutoList->setObjectName(QStringLiteral("lsvAutoList"));
    lsvAutoList->setRootIsDecorated(false);
    lsvAutoList->setItemsExpandable(false);
    lsvAutoList->setUniformRowHeights(true);
    // Rows stand in table order, so row i is AutoConfGroups[i]. Sorting would break that link, on
    // which the selection and the move buttons depend.
    lsvAutoList->setSortingEnabled(false);
    lsvAutoList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lsvAutoList->setSelectionMode(QAbstractItemView::SingleSelection);
    lsvAutoList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lsvAutoList->setColumnCount(4);
    lsvAutoList->header()->setStretchLastSection(true);
    lsvAutoList->setMinimumHeight(160);
    auto *moves = new QVBoxLayout;
    cmdUp = new QToolButton(frmEnv);
    cmdUp->setObjectName(QStringLiteral("cmdUp"));
    cmdUp->setArrowType(Qt::UpArrow);
    cmdUp->setAutoRaise(false);
    cmdDown = new QToolButton(frmEnv);
    cmdDown->setObjectName(QStringLiteral("cmdDown"));
    cmdDown->setArrowType(Qt::DownArrow);
    moves->addStretch();
    moves->addWidget(cmdUp);
    moves->addWidget(cmdDown);
    moves->addStretch();
    env->addWidget(lsvAutoList, 4, 0);
    env->addLayout(moves, 4, 1);
    auto *groupButtons = new QHBoxLayout;
    cmdAdd = button("cmdAdd", QStringLiteral("Add a Group"), frmEnv, Enter::PressesIt);
    cmdEdit = button("cmdEdit", QStringLiteral("Edit this Group"), frmEnv, Enter::PressesIt);
    cmdDelete = button("cmdDelete", QStringLiteral("Delete this Group"), frmEnv, Enter::PressesIt);
    groupButtons->addWidget(cmdAdd);
    groupButtons->addWidget(cmdEdit);
    groupButtons->addWidget(cmdDelete);
    groupButtons->addStretch();
    env->addLayout(groupButtons, 5, 0, 1, 2);
    env->setColumnStretch(0, 1);
    top->addWidget(frmEnv);

    // The two modes.
    SSTabMode = new QTabWidget(central);
    SSTabMode->setObjectName(QStringLiteral("SSTabMode"));
    auto *interactive = new QWidget(SSTabMode);
    interactive->setObjectName(QStringLiteral("tabInteractive"));
    auto *iv = new QVBoxLayout(interactive);
    auto *runRow = new QHBoxLayout;
    cmdRun = button("cmdRun", QStringLiteral("Run"), interactive, Enter::PressesIt);
    runRow->addWidget(cmdRun);
    runRow->addStretch();
    iv->addLayout(runRow);
    frmStatus = new QGroupBox(QStringLiteral("Status"), interactive);
    frmStatus->setObjectName(QStringLiteral("frmStatus"));
    auto *sv = new QVBoxLayout(frmStatus);
    txtStatus = new QPlainTextEdit(frmStatus);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    // Long lines (the privilege advice) wrap: the box scrolls only down.
    txtStatus->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont courier(QStringLiteral("Courier New"));
    courier.setStyleHint(QFont::Monospace);
    courier.setPointSizeF(8.25);
    txtStatus->setFont(courier);
    txtStatus->setMinimumHeight(140);
    sv->addWidget(txtStatus);
    auto *statusButtons = new QHBoxLayout;
    cmdClear = button("cmdClear", QStringLiteral("Clear Status Area"), frmStatus, Enter::PressesIt);
    cmdCancel = button("cmdCancel", QStringLiteral("Abort Operation(s)"), frmStatus, Enter::PressesIt);
    statusButtons->addWidget(cmdClear);
    statusButtons->addStretch();
    statusButtons->addWidget(cmdCancel);
    sv->addLayout(statusButtons);
    iv->addWidget(frmStatus);
    SSTabMode->addTab(interactive, QStringLiteral("Interactive Mode"));

    // The service tab acts on the window through these callbacks. They capture this window, which
    // owns the tab through its tab widget.
    ServiceModeTab::Host host;
    host.SaveEnv = [this] { return SaveEnv(); };
    host.EnableModeTab = [this](int tab, bool enabled) { EnableModeTab(tab, enabled); };
    host.UpdateButtons = [this] { UpdateButtons(); };
    host.ShowServiceTab = [this] { SSTabMode->setCurrentIndex(1); };
    host.EnableEnvFrame = [this](bool enabled) { frmEnv->setEnabled(enabled); };
    // cmdExit is created further down, and the callback reads the pointer when it is called. The
    // tab must therefore not use it before this constructor has made the button.
    host.EnableExit = [this](bool enabled) {
        cmdExit->setEnabled(enabled);
        mnuExit->setEnabled(enabled);
    };
    serviceTab = new ServiceModeTab(std::move(host), SSTabMode);
    serviceTab->setObjectName(QStringLiteral("tabService"));
    SSTabMode->addTab(serviceTab, QStringLiteral("Service Mode"));
    serviceTab->SetMenuItems(mnuServiceInstall, mnuServiceUninstall, mnuServiceStart, mnuServiceStop);
    top->addWidget(SSTabMode, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    cmdExit = button("cmdExit", QStringLiteral("Exit"), central, Enter::PressesIt);
    bottom->addWidget(cmdExit);
    top->addLayout(bottom);
    // A fixed border: the window takes the size its controls ask for.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    tmrStartService = new QTimer(this);
    tmrStartService->setObjectName(QStringLiteral("tmrStartService"));
    // Fires once for each Run: RunStop starts it, and its timeout enters ListenConnections.
    tmrStartService->setSingleShot(true);
    tmrStartService->setInterval(500);

    // The interactive server and its part of the window.
    InteractiveServer::Window hooks;
    hooks.TakesInput = [this] { return takesInput(); };
    hooks.PromptNotListed = [this] { return chkManual->isChecked(); };
    // Run (reading Stop) is off while a device's steps run; after a stop
    // request it stays off until the server has ended.
    hooks.RunState = [this](bool running) { cmdRun->setEnabled(!running && !m_server->StopRequested()); };
    hooks.NewGroup = [this](const QString &mac, const QString &version) { return openNewGroupDialog(mac, version); };
    hooks.Stopped = [this] { serverStopped(); };
    // The RunState hook reads m_server, which is still null until this line is done, so the
    // server's constructor must not call that hook. The default options are replaced in
    // ListenConnections.
    m_server = std::make_unique<InteractiveServer>(std::move(hooks), InteractiveServer::Options());
    // From here on the server's status text and its cancel state show up in these two controls;
    // the destructor cuts both links again.
    RunAllCmd::BindStatusBox(m_server->run().StatusBox, txtStatus);
    RunAllCmd::BindCancelButton(m_server->run().CancelButton, cmdCancel);

    // Translation, then the texts the window sets itself.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    SSTabMode->setTabText(0, msg("AUTOCONF_TAB0", "Interactive Mode"));
    SSTabMode->setTabText(1, msg("AUTOCONF_TAB1", "Service Mode"));
    lsvAutoList->setHeaderLabels({msg("AUTOCONF_LSV1", "Group Name"), msg("AUTOCONF_LSV2", "Firmware File"),
                                  msg("AUTOCONF_LSV3", "Set-Up File"), msg("AUTOCONF_LSV4", "Value(s)")});
    {
        const vesk::settings::Contents s = vesk::settings::ownFile();
        for (int c = 0; c < 4; ++c) {
            const QString key = ColumnSection + QStringLiteral("/ListViewCol") + QString::number(c + 1);
            bool ok = false;
            // A key that is absent, is not a number, or is zero or less falls back to the default.
            // The text "abc" for the first column gives 1500 twips, for example.
            const double twips = s.value(key).toString().trimmed().toDouble(&ok);
            const int width = vesk::ui::TwipsToPixels(ok && twips > 0 ? twips : DefaultColumnTwips[c]);
            lsvAutoList->setColumnWidth(c, width);
            // The last column stretches over the room left: what is kept
            // of it is the width it was given, not the room it fills.
            if (c == 3)
                lsvAutoList->setProperty("givenTwips", ok && twips > 0 ? twips : DefaultColumnTwips[c]);
        }
        int total = 0;
        for (int c = 0; c < 4; ++c)
            total += lsvAutoList->columnWidth(c);
        // The list asks for the sum of its columns, capped at 900 pixels, plus 24. Columns of 600
        // in all give 624, and columns of 1200 give 924.
        lsvAutoList->setMinimumWidth(qMin(total, 900) + 24);
    }
    // Taken after the translation and before a file name is added. showTable and writeFile build
    // the title from it each time, so names do not pile up.
    BaseCaption = windowTitle();
    // ValueText shows the QJ code of a group from this table, so it has to be filled before the
    // first list is drawn.
    mAutoConf::InitQJCodes();

    connect(mnuLoad, &QAction::triggered, this, [this] { LoadEnvFile(); });
    connect(mnuSave, &QAction::triggered, this, [this] { SaveEnv(); });
    connect(mnuSaveAs, &QAction::triggered, this, [this] { SaveEnvFileAs(); });
    // Stops a start that is still waiting for its timer, so that it cannot fire while the window
    // is closing.
    auto exit = [this] {
        tmrStartService->stop();
        close();
    };
    connect(mnuExit, &QAction::triggered, this, exit);
    connect(cmdExit, &QPushButton::clicked, this, exit);
    connect(mnuStart, &QAction::triggered, this, &frmAutoConfig::RunStop);
    connect(mnuStop, &QAction::triggered, this, &frmAutoConfig::RunStop);
    connect(cmdRun, &QPushButton::clicked, this, &frmAutoConfig::RunStop);
    connect(tmrStartService, &QTimer::timeout, this, &frmAutoConfig::ListenConnections);
    // textChanged is also sent when code sets the text. That is why showTable clears the modified
    // mark after it has filled this box.
    connect(txtPort, &QLineEdit::textChanged, this, [this] {
        UpdateButtons();
        setModified();
    });
    // clicked comes from the user alone; setChecked does not send it, so showing a file's settings
    // leaves these boxes silent.
    for (QCheckBox *c : {chkManual, chkAutoRead, chkAnalyseFW})
        connect(c, &QCheckBox::clicked, this, [this] {
            UpdateButtons();
            setModified();
        });
    connect(lsvAutoList, &QTreeWidget::itemSelectionChanged, this, &frmAutoConfig::selectionChanged);
    // A double-click or Enter on a row edits it.
    connect(lsvAutoList, &QTreeWidget::activated, this, [this] { EditClicked(); });
    connect(cmdAdd, &QPushButton::clicked, this, &frmAutoConfig::AddClicked);
    connect(cmdEdit, &QPushButton::clicked, this, &frmAutoConfig::EditClicked);
    connect(cmdDelete, &QPushButton::clicked, this, &frmAutoConfig::DeleteClicked);
    connect(cmdUp, &QToolButton::clicked, this, &frmAutoConfig::UpClicked);
    connect(cmdDown, &QToolButton::clicked, this, &frmAutoConfig::DownClicked);
    connect(cmdClear, &QPushButton::clicked, this, [this] { SetStatus(QString()); });
    // While a file is read beside the window, only its close (Exit too)
    // and the running operations' Abort stay; Run's Stop while it serves.
    vesk::keepLive(cmdExit);
    vesk::keepLive(mnuExit);
    vesk::keepLive(cmdCancel);
    mVariable::FollowToolWindow(this);
}

frmAutoConfig::~frmAutoConfig()
{
    // These callbacks lead to the status box and the Abort button. They are cut first, so that
    // nothing the server still reports during the tear-down reaches the controls.
    m_server->run().StatusBox.OnChange = nullptr;
    m_server->run().CancelButton.OnEnabledChanged = nullptr;
    if (g_window == this)
        g_window = nullptr;
}

// The desktop theme's icon is used where there is one, otherwise the style's own. 1 is start, 2
// stop, 3 save and 4 exit; another number gives an empty icon.
QIcon frmAutoConfig::ButtonPicture(int index) const
{
    switch (index) {
    case 1:
        return QIcon::fromTheme(QStringLiteral("media-playback-start"), style()->standardIcon(QStyle::SP_MediaPlay));
    case 2:
        return QIcon::fromTheme(QStringLiteral("media-playback-stop"), style()->standardIcon(QStyle::SP_MediaStop));
    case 3:
        return QIcon::fromTheme(QStringLiteral("document-save"), style()->standardIcon(QStyle::SP_DialogSaveButton));
    case 4:
        return QIcon::fromTheme(QStringLiteral("application-exit"), style()->standardIcon(QStyle::SP_DialogCloseButton));
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------
// Opening

void frmAutoConfig::open(const QString &kparent)
{
    mMainLink::TakeMainIcon(this);
    // The counterpart is the EnableMain call in closeEvent. Between the two the main window stays
    // disabled.
    mMainLink::CallMain("DisableMain", false);
    ParentKey = kparent;

    mnuFile->setTitle(msg("MNU_FILE", "File"));
    mnuLoad->setText(msg("AUTOCONF_FILE1", "Load the environment file"));
    mnuSave->setText(msg("AUTOCONF_FILE2", "Save"));
    mnuSaveAs->setText(msg("AUTOCONF_FILE3", "Save as..."));
    mnuExit->setText(msg("MNU_FILE_EXIT", "Exit"));
    mnuAdvanced->setTitle(msg("MNU_ADVANCED", "Advanced"));
    mnuInteract->setTitle(msg("AUTOCONF_TAB0", "Interactive Mode"));
    mnuStart->setText(runText());
    mnuStop->setText(stopText());
    mnuService->setTitle(msg("AUTOCONF_TAB1", "Service Mode"));
    mnuServiceInstall->setText(msg("AUTOCONF_SRV_INSTALL", "Install the service"));
    mnuServiceUninstall->setText(msg("AUTOCONF_SRV_UNINSTALL", "Uninstall the service"));
    mnuServiceStart->setText(msg("AUTOCONF_SRV_START", "Start service"));
    mnuServiceStop->setText(msg("AUTOCONF_SRV_STOP", "Stop service"));
    const bool pictures = Settings.UseHookMenu == 1;
    const std::pair<QAction *, int> pictured[] = {{mnuSave, 3},         {mnuStart, 1},        {mnuStop, 2},
                                                 {mnuServiceStart, 1}, {mnuServiceStop, 2}, {mnuExit, 4}};
    for (const auto &[a, picture] : pictured)
        a->setIcon(pictures ? ButtonPicture(picture) : QIcon());

    // The Run button idle: its stopping branch with nothing running.
    cmdRun->setText(stopText());
    // RunStop reads the state from the button's text. Finding Stop, it changes the text to Run,
    // disables the button and enables the service tab; as m_started is false, it goes no further.
    // UpdateButtons below enables Run once the port is valid.
    RunStop();
    SetStatus(QString());

    // The console's stored file at the first opening; after that the one
    // the window left.
    if (AutoConfEnvFile.isEmpty())
        AutoConfEnvFile = Settings.AutoConfFile;
    // Shown before its file is read: the file may sit on a volume that does
    // not answer, and meanwhile the window can be closed, which ends the read.
    vesk::ui::AssignWindowMnemonics(this);
    // Cleared before the window shows, so that closing it while the file is still being read asks
    // nothing about changes.
    AutoConfModified = false;
    show();
    raise();
    activateWindow();
    {
        vesk::WaitScope wait(this);
        // Leaves its result in AutoConfSettings and AutoConfGroups, from which showTable fills the
        // window.
        mAutoConf::ReadAutoConfFile();
        // Closed meanwhile: the close is made once this scope ends.
        if (wait.cancelled())
            return;
    }
    showTable();
    // No operation is running yet, so there is nothing to abort.
    m_server->run().CancelButton.SetEnabled(false);
    UpdateButtons();

    {
        // systemctl answers while the events go on.
        vesk::WaitScope wait(this);
        RefreshServiceState();
    }
    // With the service installed and its state at 4, the window opens on the service tab. The
    // environment then stays open to changes only if the service reads the file again for each
    // request.
    if (serviceTab->ServiceInstalled() && serviceTab->ServiceState() == 4) {
        SSTabMode->setCurrentIndex(1);
        if (!chkAutoRead->isChecked())
            frmEnv->setEnabled(false);
    } else {
        SSTabMode->setCurrentIndex(0);
    }
    // Again, over the texts the service's state has set.
    vesk::ui::AssignWindowMnemonics(this);
    AutoConfModified = false;
    mVariable::MainFollowsDialog = true;
}

// The table and the Global values as read, shown as unchanged.
void frmAutoConfig::showTable()
{
    txtPort->setText(AutoConfSettings.TcpPort);
    chkManual->setChecked(AutoConfSettings.AcceptNotListed != 0);
    chkAutoRead->setChecked(AutoConfSettings.AutoReRead != 0);
    chkAnalyseFW->setChecked(AutoConfSettings.AnalyseFW != 0);
    setWindowTitle(BaseCaption + QStringLiteral(": ") + AutoConfEnvFile);
    // Setting the port above may have marked the file as changed through textChanged, so the mark
    // is cleared after the controls are filled.
    AutoConfModified = false;
    SelectedGroup = -1; // nothing chosen yet: no group is acted on by default
    // Row 0 selects nothing, as RefreshLSV counts its rows from 1.
    RefreshLSV(0);
}

// ---------------------------------------------------------------------------
// Status box

void frmAutoConfig::SetStatus(const QString &text) { mCmdRSH::SetStatusText(m_server->run().StatusBox, text); }

void frmAutoConfig::AddLineStatus(const QString &line) { m_server->AddLineStatus(line); }

// ---------------------------------------------------------------------------
// Group list

QString frmAutoConfig::ValueText(const AutoConfGroup &g)
{
    // Reads the first value as a position in a table of the given size, or -1. A ModelClass value
    // of "3" shows "OV7100 K77P"; "12" or an empty text leaves the column empty, where the editor
    // would fall back to the first entry.
    auto index = [&g](int size) {
        bool ok = false;
        const int k = g.Items.value(0).trimmed().toInt(&ok);
        return ok && k >= 0 && k < size ? k : -1;
    };
    // The count may come from a file and is held within the list. It also keeps out the spare
    // empty text: a range of two values and one spare shows as "first -> last" with no arrow
    // behind it.
    const int n = qBound(0, g.NbItem, int(g.Items.size()));
    switch (g.Type) {
    case mAutoConf::ModelClass: {
        const int k = index(int(ModelClassNames.size()));
        return k < 0 ? QString() : ModelClassNames[size_t(k)];
    }
    case mAutoConf::FirmwareFamily: {
        const int k = index(int(mAutoConf::QJCodes.size()));
        return k < 0 ? QString() : mAutoConf::QJCodes[size_t(k)];
    }
    case mAutoConf::SerialRange:
        return g.Items.mid(0, n).join(QStringLiteral(" -> "));
    // Serial lists and subnets come here, and so does a type without values, whose count of 0
    // gives an empty text.
    default:
        return g.Items.mid(0, n).join(QStringLiteral(" / "));
    }
}

// row counts from 1; 0, or a row past the end, leaves nothing selected. Callers set SelectedGroup
// first, because the selection made here does not report back and UpdateButtons reads the value in
// the middle of the rebuild.
void frmAutoConfig::RefreshLSV(int row)
{
    // While this is set, selectionChanged returns at once. Without it, clearing the list could
    // reset SelectedGroup to -1 before the wanted row is selected again.
    m_rebuilding = true;
    lsvAutoList->clear();
    QList<QTreeWidgetItem *> rows;
    for (const AutoConfGroup &g : AutoConfGroups)
        rows << new QTreeWidgetItem(QStringList{g.Name, g.Firmware, g.Setup, ValueText(g)});
    lsvAutoList->addTopLevelItems(rows);
    UpdateButtons();
    lsvAutoList->setFocus(Qt::OtherFocusReason);
    if (row >= 1 && row <= lsvAutoList->topLevelItemCount()) {
        QTreeWidgetItem *it = lsvAutoList->topLevelItem(row - 1);
        lsvAutoList->setCurrentItem(it);
        lsvAutoList->scrollToItem(it);
    }
    m_rebuilding = false;
}

void frmAutoConfig::selectionChanged()
{
    if (m_rebuilding)
        return;
    const QList<QTreeWidgetItem *> sel = lsvAutoList->selectedItems();
    // Edit, Delete and the moves act on the chosen group only, never on a
    // default one: a click beside the rows leaves nothing to act on.
    SelectedGroup = sel.isEmpty() ? -1 : lsvAutoList->indexOfTopLevelItem(sel.first());
    UpdateButtons();
}

void frmAutoConfig::AddClicked()
{
    // A new group starts from nothing, whatever was edited before.
    GroupEditBuffer = AutoConfGroup();
    // The editor deletes itself when it closes, so one is made when none is left. AddEditGroup
    // returns while the dialog is still open; the new group arrives later through AddNewGroup.
    if (!m_editor)
        m_editor = new frmAddEditGroup(*this);
    m_editor->AddEditGroup(-1, msg("AUTOCONF_TITLEADD", "Adding a New Group"));
}

// Also reached by a double-click or Enter on a row, which do not depend on the Edit button being
// enabled, so the position is checked here again.
void frmAutoConfig::EditClicked()
{
    if (AutoConfGroups.empty() || SelectedGroup < 0 || SelectedGroup >= int(AutoConfGroups.size()))
        return;
    // The editor works on this copy. The table changes when EditGroup is called, so a cancelled
    // edit leaves the group alone.
    GroupEditBuffer = AutoConfGroups[size_t(SelectedGroup)];
    if (!m_editor)
        m_editor = new frmAddEditGroup(*this);
    m_editor->AddEditGroup(SelectedGroup, msg("AUTOCONF_TITLEMODIFY", "Modifying a Group"));
}

void frmAutoConfig::DeleteClicked()
{
    const int count = int(AutoConfGroups.size());
    if (count == 0 || SelectedGroup < 0 || SelectedGroup >= count)
        return;
    const QString question = msg("AUTOCONF_DELGROUP", "Delete this group?") + QStringLiteral("\r\n\r\n   ")
                             + AutoConfGroups[size_t(SelectedGroup)].Name;
    // No is the default answer, and anything other than Yes keeps the group.
    if (vesk::prompt::msgBox(this, question, vesk::prompt::Buttons::YesNoDefaultNo, vesk::prompt::Icon::Question,
                             BaseCaption)
        != vesk::prompt::Answer::Yes)
        return;
    AutoConfGroups.erase(AutoConfGroups.begin() + SelectedGroup);
    // The selection stays at the same position and so falls on the next group. After the last of
    // three groups is deleted it moves from 2 to 1; after the only group it becomes -1, and
    // RefreshLSV(0) selects nothing.
    if (SelectedGroup == count - 1)
        --SelectedGroup;
    UpdateButtons();
    RefreshLSV(SelectedGroup + 1);
    setModified();
}

void frmAutoConfig::UpClicked()
{
    const int count = int(AutoConfGroups.size());
    // The first group cannot move up, and without a selection the position is -1; both are caught
    // by the lower limit of 1.
    if (count < 2 || SelectedGroup < 1 || SelectedGroup >= count)
        return;
    std::swap(AutoConfGroups[size_t(SelectedGroup)], AutoConfGroups[size_t(SelectedGroup - 1)]);
    // The selection goes with the moved group. Moving position 2 up leaves it at position 1, which
    // is row 2 for RefreshLSV.
    --SelectedGroup;
    setModified();
    RefreshLSV(SelectedGroup + 1);
}

void frmAutoConfig::DownClicked()
{
    const int count = int(AutoConfGroups.size());
    // The mirror of UpClicked: the last group has no neighbour below to change places with.
    if (count < 2 || SelectedGroup < 0 || SelectedGroup >= count - 1)
        return;
    std::swap(AutoConfGroups[size_t(SelectedGroup)], AutoConfGroups[size_t(SelectedGroup + 1)]);
    ++SelectedGroup;
    setModified();
    RefreshLSV(SelectedGroup + 1);
}

// Called by the editor's OK for a new group, with the finished group in GroupEditBuffer. A full
// table is left as it is, after a message.
void frmAutoConfig::AddNewGroup()
{
    if (int(AutoConfGroups.size()) >= mAutoConf::MaxGroups) {
        vesk::prompt::msgBox(this, msg("AUTOCONF_FULL", "The group table is full."), vesk::prompt::Buttons::Ok,
                             vesk::prompt::Icon::Warning);
        return;
    }
    AutoConfGroups.push_back(GroupEditBuffer);
    // Set by hand because RefreshLSV keeps the list's own selection signal from setting it. The
    // new group is the last one, so its row number equals the new size.
    SelectedGroup = int(AutoConfGroups.size()) - 1;
    RefreshLSV(int(AutoConfGroups.size()));
    setModified();
}

// Called by the editor's OK with the position it was opened for. A position outside the table
// changes nothing.
void frmAutoConfig::EditGroup(int n)
{
    if (n < 0 || n >= int(AutoConfGroups.size()))
        return;
    AutoConfGroups[size_t(n)] = GroupEditBuffer;
    RefreshLSV(n + 1);
    setModified();
}

// ---------------------------------------------------------------------------
// Enabling rules

int frmAutoConfig::PortNumber() const
{
    // 0 stands for no valid port: an empty box, "abc", "0" and "70000" all give it. UpdateButtons
    // and writeFile test for 0.
    bool ok = false;
    const int port = txtPort->text().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

void frmAutoConfig::UpdateButtons()
{
    const int count = int(AutoConfGroups.size());
    // SelectedGroup may be -1 or, between a deletion and its redraw, stand at the edge of the
    // table, so both ends are tested before a button is enabled.
    const bool chosen = SelectedGroup >= 0 && SelectedGroup < count;
    cmdEdit->setEnabled(chosen);
    cmdDelete->setEnabled(chosen);
    cmdUp->setEnabled(chosen && SelectedGroup > 0);
    cmdDown->setEnabled(chosen && SelectedGroup < count - 1);
    // While the server runs, Run is its Stop button and Start stays off.
    if (!m_started)
        EnableRun(PortNumber() != 0);
}

// The button and the Start menu entry go together. The Stop entry is switched in RunStop, since
// the button itself serves as Stop while the server runs.
void frmAutoConfig::EnableRun(bool enabled)
{
    cmdRun->setEnabled(enabled);
    mnuStart->setEnabled(enabled);
}

void frmAutoConfig::EnableModeTab(int tab, bool enabled)
{
    // Tab 0 is the interactive mode and tab 1 the service mode. The matching submenu follows the
    // tab, so a locked mode cannot be reached through the menu.
    SSTabMode->setTabEnabled(tab, enabled);
    if (tab == 0)
        mnuInteract->menuAction()->setEnabled(enabled);
    else
        mnuService->menuAction()->setEnabled(enabled);
}

void frmAutoConfig::EnableServiceStart(bool enabled) { serviceTab->EnableServiceStart(enabled); }
void frmAutoConfig::EnableServiceInstall(bool enabled) { serviceTab->EnableServiceInstall(enabled); }
void frmAutoConfig::DisableServiceControls() { serviceTab->DisableServiceControls(); }
void frmAutoConfig::RefreshServiceState() { serviceTab->RefreshServiceState(); }

// ---------------------------------------------------------------------------
// File commands

QString frmAutoConfig::fileFilter() const
{
    return msg("ALL_BROWSE_DISK11", "Orva Environment File") + QStringLiteral(" (*.ini);;")
           + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)");
}

// The settings are taken from the controls and the groups from the table. The port is checked
// before anything is written, and the title and the remembered names change after a successful
// write alone, so a failure leaves all of them as they were.
bool frmAutoConfig::writeFile(const QString &path)
{
    mAutoConf::AutoConfSettingsRecord globals;
    globals.TcpPort = txtPort->text();
    globals.AcceptNotListed = chkManual->isChecked() ? 1 : 0;
    globals.AutoReRead = chkAutoRead->isChecked() ? 1 : 0;
    globals.AnalyseFW = chkAnalyseFW->isChecked() ? 1 : 0;
    // A file without a port could not be read back by anyone.
    if (PortNumber() == 0) {
        // Builds the field name for the message from the label, without its mnemonic sign and
        // colon. "TCP Port:" becomes "TCP Port", which takes the place of xxx.
        QString box = lblPort->text();
        box.remove(QLatin1Char('&'));
        if (box.endsWith(QLatin1Char(':')))
            box.chop(1);
        vesk::prompt::msgBox(this, msg("TUNING_BAD_PORT", "xxx: a port is a whole number from 1 to 65535.")
                                 .replace(QStringLiteral("xxx"), box.trimmed()),
                             vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Warning);
        txtPort->setFocus();
        return false;
    }
    if (!mAutoConf::WriteAutoConfFile(path, globals, AutoConfGroups))
        return false;
    // From here on the name comes from AutoConfEnvFile and not from path. After Save as, this
    // relies on the write having put the new name there.
    setWindowTitle(BaseCaption + QStringLiteral(": ") + AutoConfEnvFile);
    Settings.AutoConfFile = AutoConfEnvFile;
    // The name closeEvent stores for the next session; it stays empty until a file has been saved
    // or loaded by choice.
    m_chosenFile = AutoConfEnvFile;
    return true;
}

bool frmAutoConfig::SaveEnvFile() { return writeFile(AutoConfEnvFile); }

// Serves the Save menu, the service tab and closeEvent. False means that nothing was saved, be it
// a failure or a cancelled file dialog, and closeEvent then keeps the window open.
bool frmAutoConfig::SaveEnv()
{
    if (AutoConfEnvFile.isEmpty())
        return SaveEnvFileAs();
    return SaveEnvFile();
}

bool frmAutoConfig::SaveEnvFileAs()
{
    // The table the server reads keeps its file while it runs.
    if (m_started)
        return false;
    QString start = AutoConfEnvFile;
    // Without a current file the dialog proposes AutoConfEnv.ini, in the set-up folder if one is
    // set.
    if (start.isEmpty())
        start = Settings.SetupFolder.isEmpty() ? QStringLiteral("AutoConfEnv.ini")
                                               : QDir(Settings.SetupFolder).filePath(QStringLiteral("AutoConfEnv.ini"));
    const QString path = vesk::prompt::saveFile(this, msg("ALL_BROWSE_DISK1", "Select the file"), start, fileFilter());
    if (path.isEmpty())
        return false;
    return writeFile(path);
}

bool frmAutoConfig::LoadEnvFile()
{
    // Another table must not replace the one a device is being served from.
    if (m_started)
        return false;
    // The question is asked when there are unsaved changes; otherwise the file dialog opens
    // directly.
    if (AutoConfModified
        && vesk::prompt::msgBox(this, msg("AUTOCONF_LOADDROP", "Load another file and lose these changes?"),
                                vesk::prompt::Buttons::YesNoDefaultNo, vesk::prompt::Icon::Question,
                                msg("AUTOCONF_FILE1", "Load the environment file"))
               != vesk::prompt::Answer::Yes)
        return false;
    const QString start = AutoConfEnvFile.isEmpty() ? Settings.SetupFolder : AutoConfEnvFile;
    const QString path = vesk::prompt::openFile(this, msg("ALL_BROWSE_DISK1", "Select the file"), start, fileFilter());
    if (path.isEmpty())
        return false;
    bool read = false;
    {
        // Read beside the window: the file may sit on a volume that does
        // not answer. Only once it is read does the window name it and
        // show its table; until then the table shown is the one a Save
        // would write, and the window refuses Save and every edit.
        vesk::WaitScope wait(this);
        read = mAutoConf::LoadAutoConfFile(path);
    }
    // After a failed read the title, the remembered name and the rows shown stay as they were.
    if (!read)
        return false;
    // The user chose this file and it could be read, so closeEvent may store its name.
    m_chosenFile = path;
    showTable();
    return true;
}

// ---------------------------------------------------------------------------
// Interactive server

bool frmAutoConfig::takesInput() const { return isEnabled() && !(m_newSN && m_newSN->isVisible()); }

bool frmAutoConfig::openNewGroupDialog(const QString &mac, const QString &version)
{
    // One dialog at a time: while it is open, another request is turned down. takesInput also
    // answers false during that time.
    if (m_newSN && m_newSN->isVisible())
        return false;
    if (!m_newSN)
        m_newSN = new frmNewSN(*this);
    // The result goes back to the server through the NewGroup hook.
    return m_newSN->EnterParam(mac, version);
}

// Switches everything that must not change while devices are served from the table. m_started
// holds from the press of Run until the server has ended; m_listening covers the ListenConnections
// call alone. The time between the two is the wait for the timer.
void frmAutoConfig::setServing(bool on)
{
    m_started = on;
    // Run is Stop while it serves: live through the reads beside it.
    vesk::keepLive(cmdRun, on);
    vesk::keepLive(mnuStop, on);
    frmEnv->setEnabled(!on);
    cmdExit->setEnabled(!on);
    mnuExit->setEnabled(!on);
    mnuLoad->setEnabled(!on);
    mnuSaveAs->setEnabled(!on);
}

// One method for both directions, told apart by the button's text. The mnemonic sign is taken out
// first, as AssignWindowMnemonics may have put one in. Starting locks the controls and leaves the
// rest to the timer; stopping asks the server to end, and serverStopped does the unlocking.
void frmAutoConfig::RunStop()
{
    SSTabMode->setCurrentIndex(0);
    if (vesk::ui::WithoutMnemonic(cmdRun->text()) == runText()) {
        mnuStop->setEnabled(true);
        mnuStart->setEnabled(false);
        cmdRun->setText(stopText());
        cmdRun->setIcon(ButtonPicture(2));
        setServing(true);
        // The service mode is locked while the interactive server runs, and the stopping branch
        // opens it again.
        EnableModeTab(1, false);
        // The server starts half a second later, from the event loop, so this click is finished
        // first.
        tmrStartService->start(500);
        return;
    }
    cmdRun->setIcon(ButtonPicture(1));
    cmdRun->setText(runText());
    mnuStop->setEnabled(false);
    EnableModeTab(1, true);
    // Run stays off until StopInteractive, so a new start cannot come before the old server has
    // ended.
    EnableRun(false);
    m_server->RequestStop();
    // Stopped before the server came up: nothing will report its end.
    if (m_started && !m_listening) {
        tmrStartService->stop();
        StopInteractive();
    }
}

void frmAutoConfig::ListenConnections()
{
    tmrStartService->stop();
    // Guards against a second entry while the server runs, and against a timeout that comes after
    // Stop.
    if (m_listening || !m_started)
        return;
    InteractiveServer::Options &o = m_server->options();
    o.HostIP.clear();
    // The port is valid here: Run is enabled for a port other than 0, and the box is locked with
    // the environment frame from then on.
    o.Port = PortNumber();
    o.ParentKey = ParentKey;
    // The window's close meanwhile stops the server as Stop does, after the
    // device being served; the window goes once the server has stopped.
    vesk::WaitScope wait(this);
    wait.setOnCancel([this] { m_server->RequestStop(); });
    // True for as long as the call below lasts. RunStop and closeEvent read it to tell a server
    // that is running from one that still waits for the timer.
    m_listening = true;
    m_server->ListenConnections();
    m_listening = false;
}

void frmAutoConfig::serverStopped()
{
    // Stopped by itself (the port could not be bound): the toggle as if pressed.
    if (vesk::ui::WithoutMnemonic(cmdRun->text()) == stopText())
        RunStop();
    StopInteractive();
}

void frmAutoConfig::StopInteractive()
{
    // Must come first: it clears m_started, without which UpdateButtons would skip the port rule.
    // Run is then enabled, and UpdateButtons turns it off again if the port is not valid.
    setServing(false);
    EnableRun(true);
    UpdateButtons();
}

// ---------------------------------------------------------------------------
// Closing

void frmAutoConfig::keyPressEvent(QKeyEvent *e)
{
    // Escape, which no control took, closes the window (refused while it serves).
    if (e->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

void frmAutoConfig::closeEvent(QCloseEvent *e)
{
    // Started, but not listening yet: stopped as by Stop, then closed.
    if (m_started && !m_listening && vesk::ui::WithoutMnemonic(cmdRun->text()) == stopText())
        RunStop();
    // This question comes before anything is given up, so a refused close leaves the window open
    // and the main window disabled. Answering No goes on and drops the changes.
    if (AutoConfModified) {
        const vesk::prompt::Answer a = vesk::prompt::msgBox(this, 
            msg("AUTOCONF_EXIT2", "The auto-configuration settings had been modified!") + QStringLiteral("\r\n\r\n")
                + msg("AUTOCONF_EXIT3", "Do you want to save the environment file before coming back to Vesk?"),
            vesk::prompt::Buttons::YesNoCancel, vesk::prompt::Icon::None,
            msg("AUTOCONF_EXIT1", "Exiting Auto-Configuration Service"));
        // The changes are never lost on a failed or cancelled save.
        if (a == vesk::prompt::Answer::Cancel || (a == vesk::prompt::Answer::Yes && !SaveEnv())) {
            e->ignore();
            return;
        }
    }
    tmrStartService->stop();
    // Undoes the DisableMain call of open. It stands behind the last point at which the close can
    // still be refused.
    mMainLink::CallMain("EnableMain", true);
    // Only a file the administrator chose or saved is remembered: a file that
    // could not be read leaves the stored name alone.
    if (!m_chosenFile.isEmpty()) {
        // Written both to the stored settings and to the copy in memory, so that the next opening
        // in this session finds the same file.
        mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("AutoConfFile"), m_chosenFile);
        Settings.AutoConfFile = m_chosenFile;
    }
    {
        QList<QPair<QString, QString>> widths;
        for (int c = 0; c < 4; ++c) {
            // The first three columns are saved as the user left them. The last one is stretched
            // by the view, so its given width is saved; saving the stretched one would make it
            // grow from session to session.
            const double twips = c == 3 ? lsvAutoList->property("givenTwips").toDouble()
                                        : vesk::ui::PixelsToTwips(lsvAutoList->columnWidth(c));
            // The same keys the constructor reads, from AutoConf/ListViewCol1 to
            // AutoConf/ListViewCol4, in whole twips.
            widths.append({ColumnSection + QStringLiteral("/ListViewCol") + QString::number(c + 1),
                           QString::number(qRound(twips))});
        }
        // Saved as the main window's layout is at close.
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        const vesk::settings::WaitUnserved unserved;
        // A failure is logged and does not hold up the close, as nothing but column widths is
        // lost.
        if (vesk::settings::writeOwnFile(widths) != 0)
            qWarning("The auto-configuration window's columns were not saved in %s: %s",
                     qPrintable(vesk::settings::lastWriteFile()), qPrintable(vesk::settings::lastWriteFailure()));
    }
    // The editor holds a reference to this window as its host, so it has to close before the
    // window is deleted.
    if (m_editor)
        m_editor->close();
    e->accept();
}
