/*
 * Shows the console's settings in six tabs, lets the user edit them, and on Save moves the
 * inventory to the chosen database and writes the values back. ShowTunings and CheckSQL create the
 * dialog; the constructor builds and connects the widgets, then Form_Load fills them from the
 * global Settings. The Apply rules run on widget signals and from Form_Load, and decide which
 * controls are usable. Save checks the ports, switches the database, stores the preferences, then
 * stops the DNS cache if asked, in that order. Settings, the Inventory singleton, the mSQL
 * connection and the database lock file are shared state that a failed switch must leave
 * consistent. Closing by any button ends in closingPath, which gives the main window back.
 */
#include "frmTunings.h"
#include "Pump.h"
#include "Mnemonics.h"

#include "DatabaseLockFile.h"
#include "Inventory.h"
#include "NTServiceControl.h"
#include "Prompt.h"
#include "Settings.h"
#include "SqlStore.h"
#include "frmMain.h"
#include "mInterface.h"
#include "mProgress.h"
#include "mSQL.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "WindowOwner.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "Named.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <cmath>

namespace mVariable {
// Rewritten by writeSettings when the console's address changes, and shown by Form_Load as the
// tooltip of the address box.
QString ConsoleNicText;
}

using vesk::ui::Enter;
using vesk::ui::button;
using vesk::ui::label;
using vesk::ui::make;

namespace {

using vesk::prompt::Answer;
using vesk::prompt::Buttons;
using vesk::prompt::Icon;

// Joins the separately translated parts of one message box text into lines.
const QString crlf = QStringLiteral("\r\n");

// The key's text, or the English one while no language file is known.
QString msg(const char *key, const char *english = "")
{
    // Missing translations are recognised only by the ending of the returned text, so this test
    // depends on the exact wording GetMessage uses for them.
    const QString t = mTranslate::GetMessage(QString::fromLatin1(key));
    // With no English text given, the "not translated" text itself is returned, so a missing key
    // shows up on screen instead of an empty message.
    if (t.endsWith(QLatin1String("' not translated")) && *english)
        return QString::fromUtf8(english);
    return t;
}

// Gives 0 or 1 so that a box can be compared directly with the integer settings, such as
// DBUseLock.
int checked(const QCheckBox *c) { return c->isChecked() ? 1 : 0; }

// For a list of three entries, 2 selects the last one, while 3 and -1 both end as -1, no
// selection. Code that reads the index back must therefore expect -1.
void selectIndex(QComboBox *c, int index)
{
    // A stored number the list does not hold leaves no entry selected, and
    // the stored value is written back unchanged.
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

// Rows of one tab: a bold heading, or a label (its text wraps) with its
// control and an optional button.
class Rows {
public:
    // Column 0 holds labels, column 1 the controls and column 2 an optional button. Only column 1
    // stretches, so a wider dialog gives its extra width to the controls. Building the layout on
    // the page also makes the page its owner.
    explicit Rows(QWidget *page) : m_grid(new QGridLayout(page)) { m_grid->setColumnStretch(1, 1); }
    void heading(QLabel *l) { m_grid->addWidget(vesk::ui::bold(l), m_row++, 0, 1, 3); }
    void row(QLabel *left, QWidget *control, QWidget *extra = nullptr)
    {
        left->setWordWrap(true);
        m_grid->addWidget(left, m_row, 0);
        // Without a button the control spans columns 1 and 2, so its right edge lines up with the
        // buttons of the other rows.
        if (control)
            m_grid->addWidget(control, m_row, 1, 1, extra ? 1 : 2);
        if (extra)
            m_grid->addWidget(extra, m_row, 2);
        ++m_row;
    }
    // A check box before its label, as the tabs show them.
    void check(QCheckBox *c, QLabel *l)
    {
        l->setWordWrap(true);
        // The holder gets no parent here; adding it to the grid gives it the page as parent. Box
        // and label move under the holder in the same way, so the page is still their ancestor,
        // which the tab search in portsAccepted relies on.
        auto *w = new QWidget;
        auto *h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(c);
        h->addWidget(l, 1);
        m_grid->addWidget(w, m_row++, 0, 1, 3);
    }
    // Must come after the last row: the first unused row takes all spare height, which keeps the
    // real rows together at the top.
    void end() { m_grid->setRowStretch(m_row, 1); }

private:
    QGridLayout *m_grid;
    int m_row = 0;
};

// Callers test the result for null, so the dialog also works without a main window.
frmMain *mainWindow() { return frmMain::instance(); }

// A wrapping label breaks its line a few pixels before the width its size
// hint gives it, and its row keeps the one-line height: a short caption at
// the column's full width came out as two lines cut at the top and bottom.
// Short captions stay on one line; only long ones wrap.
void keepShortCaptionsOnOneLine(QWidget *root)
{
    // The property remembers that a label was once meant to wrap. Without it, a label set to one
    // line by an earlier call would be skipped here, and a longer text given to it later, as
    // ApplyDatabaseTypeRule does, would never wrap again.
    for (QLabel *l : root->findChildren<QLabel *>()) {
        if (!l->wordWrap() && !l->property("vesk.wrapsWhenLong").toBool())
            continue;
        l->setProperty("vesk.wrapsWhenLong", true);
        const QFontMetrics fm = l->fontMetrics();
        // The limit is twenty average characters in the label's own font. With an average width of
        // 7 pixels that is 140: a caption of 130 pixels stays on one line, one of 150 wraps. The
        // mnemonic mark is removed first because it takes no room on screen.
        l->setWordWrap(fm.horizontalAdvance(vesk::ui::WithoutMnemonic(l->text())) > 20 * fm.averageCharWidth());
    }
}

} // namespace

frmTunings::frmTunings(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmTunings"));
    // A dialog built directly stays with its creator. ShowTunings and CheckSQL switch this on for
    // the dialogs they make.
    setAttribute(Qt::WA_DeleteOnClose, false);
    buildWidgets();
}

frmTunings::~frmTunings() = default;

// Creates the pages first and connects the rules last, because a rule may touch several controls
// and needs them all to exist. The members are assigned inside the row calls, so a control moved
// to another tab takes its assignment with it.
void frmTunings::buildWidgets()
{
    auto *top = new QVBoxLayout(this);
    SSTab1 = new QTabWidget(this);
    // Every page's title in sight: the dialog is as wide as its tabs.
    SSTab1->setUsesScrollButtons(false);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    top->addWidget(SSTab1);

    // ---- Network ----
    auto *net = new QWidget;
    net->setObjectName(QStringLiteral("tabNetwork"));
    Rows n(net);
    n.heading(Label12 = label(QStringLiteral("Label12"), QStringLiteral("Windows Server Settings"), net));
    n.row(lblNetIP = label(QStringLiteral("lblNetIP"), QStringLiteral("Network Interface"), net),
          txtNetIP = make<QLineEdit>(QStringLiteral("txtNetIP"), net));
    n.check(chkNotify = make<QCheckBox>(QStringLiteral("chkNotify"), net),
            Label9 = label(QStringLiteral("Label9"), QStringLiteral("Prompt me when Vesk detects new/alternative IP address"), net));
    n.check(ChkTakeIP = make<QCheckBox>(QStringLiteral("ChkTakeIP"), net),
            lblTakeIP = label(QStringLiteral("lblTakeIP"), QStringLiteral("Automatically use new IP address"), net));
    n.heading(Label25 = label(QStringLiteral("Label25"), QStringLiteral("Administration"), net));
    n.row(Label21 = label(QStringLiteral("Label21"), QStringLiteral("Default Remote Control Port"), net),
          txtRemoteControlPort = make<QLineEdit>(QStringLiteral("txtRemoteControlPort"), net));
    n.row(Label24 = label(QStringLiteral("Label24"), QStringLiteral("Default VNC Port"), net),
          txtVNCPort = make<QLineEdit>(QStringLiteral("txtVNCPort"), net));
    n.check(chkDHCPServer = make<QCheckBox>(QStringLiteral("chkDHCPServer"), net),
            lblDHCPServer = label(QStringLiteral("lblDHCPServer"), QStringLiteral("Detect new terminals with a native DHCP Server"), net));
    n.heading(lblDNSCache = label(QStringLiteral("lblDNSCache"), QStringLiteral("Windows DNS Cache"), net));
    n.check(chkStopDNS1 = make<QCheckBox>(QStringLiteral("chkStopDNS1"), net),
            lblStopDNS1 = label(QStringLiteral("lblStopDNS1"), QStringLiteral("Stop the service (restarted at next boot time)"), net));
    n.check(chkStopDNS2 = make<QCheckBox>(QStringLiteral("chkStopDNS2"), net),
            lblStopDNS2 = label(QStringLiteral("lblStopDNS2"), QStringLiteral("Definitively stop the service"), net));
    n.end();
    // The order of the addTab calls fixes the page numbers 0 to 5. Form_Load titles the pages by
    // number with TUNING_TAB0 to TUNING_TAB5, and the tmrZorder handler opens page 3, the
    // database, so a new page in between means changing both.
    SSTab1->addTab(net, QStringLiteral("Network"));

    // ---- General ----
    auto *gen = new QWidget;
    gen->setObjectName(QStringLiteral("tabGeneral"));
    Rows g(gen);
    g.heading(Label2 = label(QStringLiteral("Label2"), QStringLiteral("Language"), gen));
    g.row(lblLang = label(QStringLiteral("lblLang"), QStringLiteral("Select the language file (.LNG)"), gen),
          cbxLang = make<QComboBox>(QStringLiteral("cbxLang"), gen));
    g.heading(lblCmdOpt = label(QStringLiteral("lblCmdOpt"), QStringLiteral("Remote Command Options"), gen));
    g.row(Label26 = label(QStringLiteral("Label26"), QStringLiteral("Administration Command Protocol(s)"), gen),
          cbxXmlRsh = make<QComboBox>(QStringLiteral("cbxXmlRsh"), gen));
    g.row(Label13 = label(QStringLiteral("Label13"), QStringLiteral("XML Administration Port"), gen),
          txtXMLPort = make<QLineEdit>(QStringLiteral("txtXMLPort"), gen));
    // The user does not type this port: Form_Load shows the stored one and ApplyProtocolRule
    // replaces it when the protocol changes. That is why portsAccepted does not check it.
    txtXMLPort->setReadOnly(true);
    g.row(Label8 = label(QStringLiteral("Label8"), QStringLiteral("Local RSH Port Base"), gen),
          txtRSHLocalPort = make<QLineEdit>(QStringLiteral("txtRSHLocalPort"), gen));
    g.check(chkForceSetup = make<QCheckBox>(QStringLiteral("chkForceSetup"), gen),
            Label27 = label(QStringLiteral("Label27"), QStringLiteral("SEND SETUP: allow some settings to be overwritten"), gen));
    g.check(chkAddNew = make<QCheckBox>(QStringLiteral("chkAddNew"), gen),
            Label28 = label(QStringLiteral("Label28"), QStringLiteral("GET INFO: allow database to be automatically updated"), gen));
    g.row(Label29 = label(QStringLiteral("Label29"), QStringLiteral("REBOOT: maximum delay (sec) to be ready after being rebooted"), gen),
          txtMaxReboot = make<QLineEdit>(QStringLiteral("txtMaxReboot"), gen));
    g.end();
    SSTab1->addTab(gen, QStringLiteral("General"));

    // ---- Default folders ----
    auto *fol = new QWidget;
    fol->setObjectName(QStringLiteral("tabFolders"));
    Rows f(fol);
    f.heading(Label14 = label(QStringLiteral("Label14"), QStringLiteral("Vesk Default Folders"), fol));
    f.row(Label5 = label(QStringLiteral("Label5"), QStringLiteral("Firmware Files"), fol),
          txtDefFirm = make<QLineEdit>(QStringLiteral("txtDefFirm"), fol), cmdDefFirm = button(QStringLiteral("cmdDefFirm"), QStringLiteral("..."), fol, Enter::PressesDefault));
    f.row(Label6 = label(QStringLiteral("Label6"), QStringLiteral("Set-Up Files"), fol),
          txtDefSetup = make<QLineEdit>(QStringLiteral("txtDefSetup"), fol), cmdDefSetup = button(QStringLiteral("cmdDefSetup"), QStringLiteral("..."), fol, Enter::PressesDefault));
    f.row(Label7 = label(QStringLiteral("Label7"), QStringLiteral("Info or Stat. Files"), fol),
          txtDefInfo = make<QLineEdit>(QStringLiteral("txtDefInfo"), fol), cmdDefInfo = button(QStringLiteral("cmdDefInfo"), QStringLiteral("..."), fol, Enter::PressesDefault));
    f.end();
    SSTab1->addTab(fol, QStringLiteral("Default folders"));

    // ---- Database ----
    auto *db = new QWidget;
    db->setObjectName(QStringLiteral("tabDatabase"));
    Rows d(db);
    d.heading(Label15 = label(QStringLiteral("Label15"), QStringLiteral("Orva Device Database"), db));
    d.row(Label22 = label(QStringLiteral("Label22"), QStringLiteral("Type of Database"), db),
          cbxTypeDB = make<QComboBox>(QStringLiteral("cbxTypeDB"), db));
    {
        // Label3 heads the file name or the server; Label10 the lock box or the login.
        auto *w3 = new QWidget(db);
        // The controls of both database types sit in the same grid rows. ApplyDatabaseTypeRule
        // shows one set and hides the other, so the label in front of them can be shared and
        // merely changes its text.
        auto *h3 = new QHBoxLayout(w3);
        h3->setContentsMargins(0, 0, 0, 0);
        h3->addWidget(txtDBFile = make<QLineEdit>(QStringLiteral("txtDBFile"), w3), 1);
        h3->addWidget(cmdOpenDB = button(QStringLiteral("cmdOpenDB"), QStringLiteral("..."), w3, Enter::PressesDefault));
        h3->addWidget(txtSQLServer = make<QLineEdit>(QStringLiteral("txtSQLServer"), w3), 1);
        d.row(Label3 = label(QStringLiteral("Label3"), QStringLiteral("Filename"), db), w3);
        auto *w10 = new QWidget(db);
        auto *h10 = new QHBoxLayout(w10);
        h10->setContentsMargins(0, 0, 0, 0);
        h10->addWidget(chkLockDB = make<QCheckBox>(QStringLiteral("chkLockDB"), w10));
        h10->addWidget(txtSQLUser = make<QLineEdit>(QStringLiteral("txtSQLUser"), w10), 1);
        h10->addWidget(txtSQLPassword = make<QLineEdit>(QStringLiteral("txtSQLPassword"), w10), 1);
        txtSQLPassword->setEchoMode(QLineEdit::Password);
        d.row(Label10 = label(QStringLiteral("Label10"), QStringLiteral("Use a Database Lock File"), db), w10);
        d.row(Label23 = label(QStringLiteral("Label23"), QStringLiteral("Database Name"), db),
              txtSQLDBName = make<QLineEdit>(QStringLiteral("txtSQLDBName"), db),
              cmdSQL = button(QStringLiteral("cmdSQL"), QStringLiteral("Connect to SQL Server"), db, Enter::PressesDefault));
    }
    d.check(chkArchiveSetup = make<QCheckBox>(QStringLiteral("chkArchiveSetup"), db),
            Label4 = label(QStringLiteral("Label4"), QStringLiteral("Archive Terminal Set-Ups"), db));
    d.row(lblArchiveFolder = label(QStringLiteral("lblArchiveFolder"), QStringLiteral("Archive Folder"), db),
          txtArchiveFolder = make<QLineEdit>(QStringLiteral("txtArchiveFolder"), db),
          CmdArchiveFolder = button(QStringLiteral("CmdArchiveFolder"), QStringLiteral("..."), db, Enter::PressesDefault));
    d.heading(Label19 = label(QStringLiteral("Label19"), QStringLiteral("Discovering Orva Devices (XML or SNMP)"), db));
    d.check(chkAlwaysIP = make<QCheckBox>(QStringLiteral("chkAlwaysIP"), db),
            Label20 = label(QStringLiteral("Label20"), QStringLiteral("DHCP terminals: record IP address (not DNS name)"), db));
    d.check(chkKeepName = make<QCheckBox>(QStringLiteral("chkKeepName"), db),
            Label30 = label(QStringLiteral("Label30"), QStringLiteral("Do not change the terminal friendly name when already exists"), db));
    d.end();
    SSTab1->addTab(db, QStringLiteral("Database"));

    // ---- Password ----
    auto *pw = new QWidget;
    pw->setObjectName(QStringLiteral("tabPassword"));
    Rows p(pw);
    p.heading(Label16 = label(QStringLiteral("Label16"), QStringLiteral("Vesk Password Protection"), pw));
    p.check(chkPasswd = make<QCheckBox>(QStringLiteral("chkPasswd"), pw),
            Label1 = label(QStringLiteral("Label1"), QStringLiteral("Enable password protection"), pw));
    p.row(lblPwd1 = label(QStringLiteral("lblPwd1"), QStringLiteral("Enter password"), pw),
          txtPwd1 = make<QLineEdit>(QStringLiteral("txtPwd1"), pw));
    p.row(lblPwd2 = label(QStringLiteral("lblPwd2"), QStringLiteral("Re-enter password"), pw),
          txtPwd2 = make<QLineEdit>(QStringLiteral("txtPwd2"), pw));
    txtPwd1->setEchoMode(QLineEdit::Password);
    txtPwd2->setEchoMode(QLineEdit::Password);
    p.end();
    SSTab1->addTab(pw, QStringLiteral("Password"));

    // ---- Remote Access ----
    auto *ra = new QWidget;
    ra->setObjectName(QStringLiteral("tabRemoteAccess"));
    Rows r(ra);
    r.heading(Label18 = label(QStringLiteral("Label18"), QStringLiteral("Remote Control"), ra));
    r.check(chkEncrypt = make<QCheckBox>(QStringLiteral("chkEncrypt"), ra),
            lblEncrypt = label(QStringLiteral("lblEncrypt"), QStringLiteral("Encryption"), ra));
    // Only a starting state: Form_Load replaces it with the stored setting.
    chkEncrypt->setChecked(true);
    r.row(lblTimer = label(QStringLiteral("lblTimer"), QStringLiteral("Inactivity timer (min.)"), ra),
          cbxTimer = make<QComboBox>(QStringLiteral("cbxTimer"), ra));
    r.check(chkOvViewerDB = make<QCheckBox>(QStringLiteral("chkOvViewerDB"), ra),
            lblOvviewer = label(QStringLiteral("lblOvviewer"), QStringLiteral("Restrict OvViewer to devices of Vesk database"), ra));
    r.row(lblVNCexit = label(QStringLiteral("lblVNCexit"), QStringLiteral("VNC: Select an hotkey for exiting the viewer"), ra),
          cbxVNCModifier = make<QComboBox>(QStringLiteral("cbxVNCModifier"), ra), cbxVNCKey = make<QComboBox>(QStringLiteral("cbxVNCKey"), ra));
    r.heading(Label17 = label(QStringLiteral("Label17"), QStringLiteral("Set-Up via Telnet or COM Port"), ra));
    r.check(chkTelnet = make<QCheckBox>(QStringLiteral("chkTelnet"), ra),
            Label11 = label(QStringLiteral("Label11"), QStringLiteral("Use a Third Party Emulator"), ra));
    r.row(lblTelnetCmd = label(QStringLiteral("lblTelnetCmd"), QStringLiteral("Emulator Command"), ra),
          txtTelnetCmd = make<QLineEdit>(QStringLiteral("txtTelnetCmd"), ra), cmdOpenExe = button(QStringLiteral("cmdOpenExe"), QStringLiteral("..."), ra, Enter::PressesDefault));
    r.row(lblTelnetOpt = label(QStringLiteral("lblTelnetOpt"), QStringLiteral("Emulator Options"), ra),
          txtTelnetOpt = make<QLineEdit>(QStringLiteral("txtTelnetOpt"), ra));
    r.row(lblFont = label(QStringLiteral("lblFont"), QStringLiteral("Font Size"), ra), cbxFont = make<QComboBox>(QStringLiteral("cbxFont"), ra));
    r.end();
    SSTab1->addTab(ra, QStringLiteral("Remote Access"));

    // ---- buttons and helpers ----
    auto *buttons = new QHBoxLayout;
    // Despite its name, cmdClose is the Save button; cmdDiscard is the one that closes without
    // storing anything.
    buttons->addWidget(cmdClose = button(QStringLiteral("cmdClose"), QStringLiteral("Save Settings"), this, Enter::PressesDefault));
    buttons->addStretch(1);
    buttons->addWidget(cmdDiscard = button(QStringLiteral("cmdDiscard"), QStringLiteral("Discard and Exit"), this, Enter::PressesDefault));
    top->addLayout(buttons);

    flbDummy = new QListWidget(this);
    // Keeps the language file names as they are spelled on disk, in the same order as cbxLang,
    // whose entries are upper case.
    flbDummy->setObjectName(QStringLiteral("flbDummy"));
    flbDummy->hide();
    // Started only by CheckSQL; a dialog from ShowTunings is shown at once and never uses it.
    tmrZorder = new QTimer(this);
    tmrZorder->setObjectName(QStringLiteral("tmrZorder"));
    tmrZorder->setSingleShot(true);

    // ---- the rules ----
    connect(cbxXmlRsh, &QComboBox::currentIndexChanged, this, &frmTunings::ApplyProtocolRule);
    // This signal also comes when code changes the index, which is why Form_Load and
    // cmdClose_Click block it while they set the list.
    connect(cbxTypeDB, &QComboBox::currentIndexChanged, this, &frmTunings::ApplyDatabaseTypeRule);
    // The password box is left out on purpose of the rule: an empty password does not keep the
    // connect button off.
    for (QLineEdit *e : {txtSQLServer, txtSQLUser, txtSQLDBName})
        connect(e, &QLineEdit::textChanged, this, &frmTunings::ApplySqlButtonRule);
    connect(chkNotify, &QCheckBox::toggled, this, &frmTunings::ApplyNotifyRule);
    // The two ways of stopping the service exclude each other: ticking one disables the other, and
    // clearing it makes the other available again. The user can therefore never have both ticked.
    connect(chkStopDNS1, &QCheckBox::toggled, this, [this](bool on) {
        chkStopDNS2->setEnabled(!on);
        lblStopDNS2->setEnabled(!on);
    });
    connect(chkStopDNS2, &QCheckBox::toggled, this, [this](bool on) {
        chkStopDNS1->setEnabled(!on);
        lblStopDNS1->setEnabled(!on);
    });
    connect(cbxVNCModifier, &QComboBox::currentIndexChanged, this, &frmTunings::ApplyVNCKeyRule);
    connect(chkTelnet, &QCheckBox::toggled, this, &frmTunings::ApplyEmulatorRule);
    connect(chkArchiveSetup, &QCheckBox::toggled, this, &frmTunings::ApplyArchiveRule);
    connect(chkPasswd, &QCheckBox::toggled, this, &frmTunings::ApplyPasswdBoxRule);
    // These are the text boxes ApplySaveRule looks at. The password check box reaches the same
    // rule through ApplyPasswdBoxRule.
    for (QLineEdit *e : {txtPwd1, txtPwd2, txtArchiveFolder})
        connect(e, &QLineEdit::textChanged, this, &frmTunings::ApplySaveRule);

    connect(cmdSQL, &QPushButton::clicked, this, &frmTunings::cmdSQL_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmTunings::cmdClose_Click);
    connect(cmdDiscard, &QPushButton::clicked, this, &frmTunings::cmdDiscard_Click);
    connect(cmdOpenDB, &QPushButton::clicked, this, &frmTunings::cmdOpenDB_Click);
    connect(cmdOpenExe, &QPushButton::clicked, this, &frmTunings::cmdOpenExe_Click);
    connect(cmdDefFirm, &QPushButton::clicked, this, [this] { BrowseFolderInto(txtDefFirm, "ALL_BROWSE_DISK9"); });
    connect(cmdDefSetup, &QPushButton::clicked, this, [this] { BrowseFolderInto(txtDefSetup, "ALL_BROWSE_DISK7"); });
    connect(cmdDefInfo, &QPushButton::clicked, this, [this] { BrowseFolderInto(txtDefInfo, "ALL_BROWSE_DISK8"); });
    connect(CmdArchiveFolder, &QPushButton::clicked, this,
            [this] { BrowseFolderInto(txtArchiveFolder, "ALL_BROWSE_DISK13"); });
    connect(tmrZorder, &QTimer::timeout, this, [this] {
        // Raising and activating come after show because they act on a window that is on screen.
        tmrZorder->stop();
        show();
        raise();
        activateWindow();
        if (frmMain *m = mainWindow())
            setWindowIcon(m->windowIcon());
        // Form_Load left the first tab in front; a dialog opened by CheckSQL has to start on the
        // database tab instead.
        SSTab1->setCurrentIndex(3);
    });
}

// ---------------------------------------------------------------------------
// Opening

frmTunings *frmTunings::ShowTunings()
{
    // The dialog has no parent and deletes itself on close, so the returned pointer is good only
    // until then. Form_Load runs before centring because the translated texts decide the size.
    auto *d = new frmTunings;
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->Form_Load();
    d->centreOnScreen();
    d->show();
    MainFollowsDialog = true;
    return d;
}

frmTunings *frmTunings::CheckSQL()
{
    MainFollowsDialog = false;
    // Form_Load disables the main window too, but late. Doing it here keeps the main window from
    // taking input while the dialog loads and during the 200 ms before it appears.
    if (frmMain *m = mainWindow())
        m->DisableMain();
    auto *d = new frmTunings;
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->Form_Load();
    d->centreOnScreen();
    // The dialog is loaded and sized now but not shown; the timer's handler shows it 200 ms later,
    // once control has returned to the event loop.
    d->tmrZorder->setInterval(200);
    d->tmrZorder->start();
    return d;
}

void frmTunings::centreOnScreen()
{
    // The order matters: wrapping changes the size the labels ask for, adjustSize works from that,
    // and centring needs the final size.
    keepShortCaptionsOnOneLine(SSTab1);
    adjustSize();
    vesk::ui::CentreOverOwner(this);
}

// Lists are filled before values, and values before the final run of the rules. The translation
// has to come first, since later steps set or extend texts it may have written: queryDnsCache
// appends the service state to a label, so running it before the translation would lose that text.
void frmTunings::Form_Load()
{
    // 1. Texts and looks.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    if (frmMain *m = mainWindow())
        setWindowIcon(m->windowIcon());
    setWindowTitle(msg("TUNING_TITLE", "Vesk Tunings"));

    // 2. VNC exit key.
    cbxVNCModifier->clear();
    cbxVNCModifier->addItems({QStringLiteral("---"), QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Ctrl-Alt")});
    // The setting is the list position, not a key code: 0 is "---", 1 Ctrl, 2 Alt and 3 Ctrl-Alt.
    selectIndex(cbxVNCModifier, Settings.VNCExitModifier);
    cbxVNCKey->clear();
    for (int i = 1; i <= 10; ++i)
        cbxVNCKey->addItem(QStringLiteral("F%1").arg(i));
    // Also a position, one less than the key's number: 0 stands for F1 and 9 for F10.
    selectIndex(cbxVNCKey, Settings.VNCExitKey);
    // Called directly because no signal comes when the stored index is the one the list already
    // has after filling, for example 0.
    ApplyVNCKeyRule();

    // 3. Protocols.
    cbxXmlRsh->blockSignals(true);
    // Blocked signals keep ApplyProtocolRule from running on an empty or half-filled list; it is
    // called once when the selection is final.
    cbxXmlRsh->clear();
    cbxXmlRsh->addItems({msg("TUNING_BOX_PROTO1", "XML and RSH"), msg("TUNING_BOX_PROTO2", "Only XML"),
                         msg("TUNING_BOX_PROTO3", "Only RSH")});
    const std::optional<AdminProtocols> proto = CurrentProtocols();
    // The enum's values 0 to 2 are used as list positions, and writeSettings casts the position
    // back, so the entries must stay in the enum's order. When no protocol can be told from the
    // settings, nothing is selected.
    cbxXmlRsh->setCurrentIndex(proto ? int(*proto) : -1);
    cbxXmlRsh->blockSignals(false);
    ApplyProtocolRule();

    // 4. Database type.
    cbxTypeDB->blockSignals(true);
    cbxTypeDB->clear();
    cbxTypeDB->addItems({msg("TUNING_BOX_TYPE1", "Text File"), msg("TUNING_BOX_TYPE2", "SQL")});
    // 0 is the text file and 1 is SQL, the same numbers the save path tests in Settings.DBType.
    selectIndex(cbxTypeDB, Settings.DBType);
    cbxTypeDB->blockSignals(false);
    ApplyDatabaseTypeRule();

    // 5. Terminal font, inactivity timer, encryption.
    cbxFont->clear();
    cbxFont->addItems({msg("TELNET_FONT1", "Small"), msg("TELNET_FONT2", "Medium"), msg("TELNET_FONT3", "Large")});
    selectIndex(cbxFont, Settings.TelnetFont);
    cbxTimer->clear();
    cbxTimer->addItem(msg("TUNING_NO_TIMER", "None"));
    for (int m = 5; m <= 30; m += 5)
        cbxTimer->addItem(QString::number(m));
    // The stored timer is a list position, not minutes: 0 is no timer, 1 is 5 minutes, 3 is 15 and
    // 6 is 30.
    selectIndex(cbxTimer, Settings.RemoteControlTimer);
    chkEncrypt->setChecked(Settings.RemoteControlEncrypt == 1);

    // 6. Languages.
    fillLanguageList();

    // 7. Tabs.
    for (int i = 0; i < 6; ++i)
        SSTab1->setTabText(i, msg(QStringLiteral("TUNING_TAB%1").arg(i).toLatin1().constData(),
                                  std::array{"Network", "General", "Default folders", "Database", "Password",
                                             "Remote Access"}[size_t(i)]));
    SSTab1->setCurrentIndex(0);

    // 8.
    chkAlwaysIP->setToolTip(msg("TUNING_ALWAYS_IP",
                                "Selecting this option probably requires re-scanning before every operation to "
                                "ensure IP addresses are current and valid"));

    // 9. The values; each fill runs the control's rule.
    txtDBFile->setText(Settings.DBFile);
    txtNetIP->setText(Settings.HostIP);
    chkNotify->setChecked(Settings.DontNotifyChangeIP == 1);
    // A check box signals only a real change, so a box that already had the loaded state would
    // leave its rule unrun without this call.
    ApplyNotifyRule();
    ChkTakeIP->setChecked(Settings.IPAutoUpdate == 1);
    txtRSHLocalPort->setText(QString::number(Settings.LocalRSHPort));
    // Overwrites the 80 or 0 that ApplyProtocolRule put there in step 3. The stored port stays
    // until the user picks another protocol.
    txtXMLPort->setText(QString::number(Settings.XMLPort));
    txtRemoteControlPort->setText(QString::number(Settings.RemoteControlPort));
    txtVNCPort->setText(QString::number(Settings.VNCControlPort));
    txtMaxReboot->setText(QString::number(Settings.MaxWaitForRebooted));
    txtDefFirm->setText(Settings.FirmwareFolder);
    txtDefSetup->setText(Settings.SetupFolder);
    txtDefInfo->setText(Settings.InfoStatFolder);
    chkAddNew->setChecked(Settings.DBAutoUpdate == 1);
    chkLockDB->setChecked(Settings.DBUseLock == 1);
    chkForceSetup->setChecked(Settings.MoreSendSetupInfo == 1);
    txtArchiveFolder->setText(Settings.ArchiveSetupFolder);
    chkArchiveSetup->setChecked(Settings.UseArchiveSetup == 1);
    chkAlwaysIP->setChecked(Settings.DBUseAlwaysIP == 1);
    chkKeepName->setChecked(Settings.DBKeepName == 1);
    chkDHCPServer->setChecked(Settings.DHCPServer == 1);
    chkOvViewerDB->setChecked(Settings.OvViewerUseDB == 1);
    // The box only tells whether a password is stored. The password itself is not put into the
    // entry boxes.
    chkPasswd->setChecked(!Settings.Passwd.isEmpty());
    txtSQLServer->setText(Settings.SQLServer);
    txtSQLUser->setText(Settings.SQLUsername);
    txtSQLPassword->setText(Settings.SQLPassword);
    txtSQLDBName->setText(Settings.SQLDatabaseName);
    chkTelnet->setChecked(Settings.TelnetThirdParty == 1);
    txtTelnetCmd->setText(Settings.TelnetCommand);
    txtTelnetOpt->setText(Settings.TelnetOption);
    // Both entries start empty and so count as equal, which lets ApplySaveRule allow saving other
    // settings without retyping the password.
    txtPwd1->clear();
    txtPwd2->clear();

    // 10.
    if (frmMain *m = mainWindow())
        m->DisableMain();

    // 11.
    ApplyPasswdBoxRule();
    // Boxes that were loaded unticked have sent no signal, so the controls depending on them are
    // put into their disabled state here.
    ApplyEmulatorRule();
    ApplyArchiveRule();
    // Second run on purpose: in step 4 the database name box was not filled yet, so an open
    // connection could not be recognised as the one named in the dialog.
    ApplyDatabaseTypeRule();
    ApplySaveRule();

    // 12.
    txtNetIP->setToolTip(mVariable::ConsoleNicText);

    // 13.
    queryDnsCache();
}

// Fills the language list from the files ending in .LNG, in either case, in the language folder.
// The list is usable only with at least two files; with none a message names the folder and the
// list stays empty, a state writeSettings checks for.
void frmTunings::fillLanguageList()
{
    cbxLang->clear();
    flbDummy->clear();
    lblLang->setEnabled(false);
    cbxLang->setEnabled(false);
    const QString folder = mTranslate::LanguageFolder();
    QDir dir(folder);
    QStringList names;
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &fi : files)
        if (fi.fileName().endsWith(QLatin1String(".LNG"), Qt::CaseInsensitive))
            names << fi.fileName();
    if (names.isEmpty()) {
        vesk::prompt::msgBox(this, QStringLiteral("No language file available in ") + folder, Buttons::Ok, Icon::Critical);
        return;
    }
    for (const QString &name : names) {
        flbDummy->addItem(name);
        // The entries are upper case, so the stored name must be compared without regard to case.
        cbxLang->addItem(name.toUpper());
    }
    // Stays -1 when the stored language file is unset or gone, which leaves the list without a
    // selection. The loop runs on after a match, so of two files whose names differ only in case,
    // the later one is selected.
    int selected = -1;
    for (int i = 0; i < cbxLang->count(); ++i)
        if (cbxLang->itemText(i).compare(Settings.LanguageFile, Qt::CaseInsensitive) == 0 && !Settings.LanguageFile.isEmpty())
            selected = i;
    cbxLang->setCurrentIndex(selected);
    const bool several = cbxLang->count() > 1;
    lblLang->setEnabled(several);
    cbxLang->setEnabled(several);
}

// Asks for the service state only when the setting CheckDNSCache allows it; otherwise the heading
// and the four controls below it are disabled and no query is made.
void frmTunings::queryDnsCache()
{
    const bool offered = Settings.CheckDNSCache == 1;
    lblDNSCache->setEnabled(offered);
    bool running = false;
    if (offered) {
        // systemctl answers while the events go on; a close meanwhile is
        // held, and the window goes once this has returned.
        vesk::WaitScope wait(this);
        const int state = NTServiceControl::QueryDnsCacheState();
        // The window is about to go, so its controls are left as they are.
        if (wait.cancelled())
            return;
        running = state == NTServiceControl::SERVICE_RUNNING;
        // The state is appended to the label's present text, giving for example "Windows DNS Cache
        // (running)". A second call without a new translation would append it twice.
        lblDNSCache->setText(lblDNSCache->text() + QStringLiteral(" (")
                             + (running ? msg("TUNING_DNS_RUNNING", "running") : msg("TUNING_DNS_STOPPED", "stopped"))
                             + QStringLiteral(")"));
    }
    // Stopping is offered only for a running service. Both boxes are still unticked during
    // loading, so enabling them together does not break their mutual exclusion.
    for (QWidget *w : {static_cast<QWidget *>(lblStopDNS1), static_cast<QWidget *>(lblStopDNS2),
                       static_cast<QWidget *>(chkStopDNS1), static_cast<QWidget *>(chkStopDNS2)})
        w->setEnabled(offered && running);
}

// ---------------------------------------------------------------------------
// Rules

void frmTunings::ApplyProtocolRule()
{
    // Positions are 0 for XML and RSH, 1 for XML only and 2 for RSH only. XML only gives port 80
    // and disables the RSH box; RSH only gives port 0 and enables it. No selection, -1, behaves
    // like XML only.
    const int i = cbxXmlRsh->currentIndex();
    txtXMLPort->setText(i == 2 ? QStringLiteral("0") : QStringLiteral("80"));
    Label13->setEnabled(false);
    txtXMLPort->setEnabled(false);
    const bool rsh = i == 0 || i == 2;
    Label8->setEnabled(rsh);
    // A disabled port box is skipped by portsAccepted, so a bad RSH port does not block saving
    // while RSH is not chosen.
    txtRSHLocalPort->setEnabled(rsh);
}

// Turns the shared rows into their text file or SQL form, and in SQL form shows whether the named
// database is connected. It has to run again after each connect or disconnect, since nothing
// signals a change of the connection itself.
void frmTunings::ApplyDatabaseTypeRule()
{
    // No selection counts as a text file here.
    const bool sql = cbxTypeDB->currentIndex() == 1;
    const QList<QWidget *> textOnly{txtDBFile, cmdOpenDB, chkLockDB};
    const QList<QWidget *> sqlOnly{cmdSQL, txtSQLServer, txtSQLUser, txtSQLPassword, Label23, txtSQLDBName};
    if (!sql) {
        Label3->setText(msg("TUNING_BOX_LBL3", "Filename"));
        Label10->setText(msg("TUNING_BOX_LBL10", "Use a Database Lock File"));
        // The SQL form disables these labels while connected, so going back to the text file form
        // has to enable them again.
        for (QWidget *w : {static_cast<QWidget *>(Label3), static_cast<QWidget *>(Label10), static_cast<QWidget *>(Label23)})
            w->setEnabled(true);
        for (QWidget *w : textOnly)
            w->setVisible(true);
        for (QWidget *w : sqlOnly)
            w->setVisible(false);
        // Two labels have just changed their text, so whether they wrap must be decided anew.
        keepShortCaptionsOnOneLine(SSTab1);
        return;
    }
    Label3->setText(msg("TUNING_BOX_LBL3_BIS", "SQL Server"));
    Label10->setText(msg("TUNING_BOX_LBL10_BIS", "Authentication (UserName/Password)"));
    ApplySqlButtonRule();
    for (QWidget *w : textOnly)
        w->setVisible(false);
    for (QWidget *w : sqlOnly)
        w->setVisible(true);
    const QString open = mSQL::GetDatabaseName();
    // Only the database name is compared, with exact case, not the server or the login. With
    // "main" open and "main" in the box the fields are locked; with "other" in the box the dialog
    // offers to connect.
    const bool connected = !open.isEmpty() && open == txtSQLDBName->text();
    // While connected the fields cannot be edited, so they keep naming the open connection until
    // the user disconnects.
    for (QWidget *w : {static_cast<QWidget *>(txtSQLServer), static_cast<QWidget *>(txtSQLUser),
                       static_cast<QWidget *>(txtSQLPassword), static_cast<QWidget *>(txtSQLDBName),
                       static_cast<QWidget *>(Label3), static_cast<QWidget *>(Label10), static_cast<QWidget *>(Label23)})
        w->setEnabled(!connected);
    // More than a caption: cmdSQL_Click reads this text to decide between connecting and
    // disconnecting.
    cmdSQL->setText(connected ? msg("TUNING_BOX_CMD2", "DisConnect") : msg("TUNING_BOX_CMD1", "Connect to SQL Server"));
    keepShortCaptionsOnOneLine(SSTab1);
}

void frmTunings::ApplySqlButtonRule()
{
    cmdSQL->setEnabled(!txtSQLServer->text().isEmpty() && !txtSQLUser->text().isEmpty()
                       && !txtSQLDBName->text().isEmpty());
}

void frmTunings::ApplyNotifyRule()
{
    // Only the availability changes; the tick in ChkTakeIP stays and is still stored by
    // writeSettings while the box is disabled.
    const bool on = !chkNotify->isChecked();
    ChkTakeIP->setEnabled(on);
    lblTakeIP->setEnabled(on);
}

void frmTunings::ApplyVNCKeyRule()
{
    // Position 0 is "---", no modifier, and -1 is no selection; in both cases there is no key to
    // choose.
    cbxVNCKey->setEnabled(cbxVNCModifier->currentIndex() > 0);
}

void frmTunings::ApplyEmulatorRule()
{
    // The emulator's command and options and the console's own font size are alternatives: one
    // group is enabled exactly when the other is not.
    const bool on = chkTelnet->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(lblTelnetCmd), static_cast<QWidget *>(txtTelnetCmd),
                       static_cast<QWidget *>(cmdOpenExe), static_cast<QWidget *>(lblTelnetOpt),
                       static_cast<QWidget *>(txtTelnetOpt)})
        w->setEnabled(on);
    lblFont->setEnabled(!on);
    cbxFont->setEnabled(!on);
}

void frmTunings::ApplyArchiveRule()
{
    const bool on = chkArchiveSetup->isChecked();
    lblArchiveFolder->setEnabled(on);
    txtArchiveFolder->setEnabled(on);
    CmdArchiveFolder->setEnabled(on);
}

void frmTunings::ApplyPasswdBoxRule()
{
    const bool on = chkPasswd->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(lblPwd1), static_cast<QWidget *>(txtPwd1),
                       static_cast<QWidget *>(lblPwd2), static_cast<QWidget *>(txtPwd2)})
        w->setEnabled(on);
    // Clearing the box lifts the demand for equal entries, so Save may become available without
    // any edit of the text boxes.
    ApplySaveRule();
}

void frmTunings::ApplySaveRule()
{
    // One rule for both conditions: a later edit of the archive folder must
    // not enable Save over two different password entries.
    const bool pwdOk = !chkPasswd->isChecked() || txtPwd1->text() == txtPwd2->text();
    cmdClose->setEnabled(pwdOk && !txtArchiveFolder->text().isEmpty());
}

// ---------------------------------------------------------------------------
// Buttons

void frmTunings::cmdSQL_Click()
{
    // Keeps a second click from starting another connect or disconnect before this one has ended.
    cmdSQL->setEnabled(false);
    // The caption tells which action is meant, so both this test and ApplyDatabaseTypeRule must
    // use the same message key.
    if (vesk::ui::WithoutMnemonic(cmdSQL->text()) == msg("TUNING_BOX_CMD1", "Connect to SQL Server")) {
        const bool ok = mSQL::OpenDatabase(txtSQLServer->text(), txtSQLUser->text(), txtSQLPassword->text(),
                                           txtSQLDBName->text());
        // Closed on success and failure alike, and before the message box so that the two do not
        // stand on screen together.
        mProgress::CloseProgress();
        if (ok)
            vesk::prompt::msgBox(this, msg("SQL_MSG5", "OK, SQL server and Orva database are available."));
    } else {
        mSQL::CloseDatabase();
    }
    // Only lifts the block from above; the rule called next sets the final state from the fields
    // and chooses the caption by whether a connection is now open.
    cmdSQL->setEnabled(true);
    ApplyDatabaseTypeRule();
}

void frmTunings::BrowseFolderInto(QLineEdit *box, const char *titleKey)
{
    const QString chosen = mVariable::BrowseForFolder(this, msg(titleKey));
    // An empty answer leaves the former folder in the box.
    if (!chosen.isEmpty())
        box->setText(chosen);
}

void frmTunings::cmdOpenDB_Click()
{
    // Starts at the file already named, or else in the folder last used by this button or the
    // emulator button, which share m_lastDialogDir.
    const QString start = txtDBFile->text().isEmpty() ? m_lastDialogDir : txtDBFile->text();
    const QString filter = msg("ALL_BROWSE_DISK6", "Orva Database file") + QStringLiteral(" (*.ovd);;")
                           + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)");
    const QString chosen = vesk::prompt::openFile(this, QString(), start, filter);
    if (chosen.isEmpty())
        return;
    m_lastDialogDir = QFileInfo(chosen).absolutePath();
    // Only the box changes here. The file is opened, locked or written when the user saves the
    // settings.
    txtDBFile->setText(QFileInfo(chosen).absoluteFilePath());
}

void frmTunings::cmdOpenExe_Click()
{
    // Same start rule as for the database file, including the shared last folder.
    const QString start = txtTelnetCmd->text().isEmpty() ? m_lastDialogDir : txtTelnetCmd->text();
    // Programs carry no name ending here: the programs' filter lists every file.
    const QString filter = msg("ALL_BROWSE_DISK5", "Applications") + QStringLiteral(" (*);;")
                           + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)");
    const QString chosen = vesk::prompt::openFile(this, QString(), start, filter);
    if (chosen.isEmpty())
        return;
    m_lastDialogDir = QFileInfo(chosen).absolutePath();
    txtTelnetCmd->setText(QFileInfo(chosen).absoluteFilePath());
}

void frmTunings::cmdDiscard_Click() { close(); }

// Escape arrives here. Sending it through close() gives it the same path as the window's close
// button, so closeEvent runs and the main window is enabled again.
void frmTunings::reject() { close(); }

void frmTunings::closeEvent(QCloseEvent *e)
{
    // Not QDialog's handler: it would reject, which comes back here.
    closingPath();
    e->accept();
}

// The one place that undoes DisableMain, reached from closeEvent after Save, Discard and Escape
// alike.
void frmTunings::closingPath()
{
    // A second close event must not rebuild the main window again or emit unloaded twice.
    if (m_closed)
        return;
    m_closed = true;
    if (frmMain *m = mainWindow()) {
        m->EnableMain();
        // Save may have chosen another language, so the main window is translated again. The
        // caption and the screen contents follow, so that they are made with the new texts in
        // place.
        mTranslate::TranslateForm(m);
        m->UpdateCaption();
        m->RebuildScreen();
    }
    // Comes last, so listeners find the main window already usable. It is emitted even when there
    // is no main window.
    emit unloaded();
}

// ---------------------------------------------------------------------------
// Save Settings

SqlStore &frmTunings::ConsoleSqlStore()
{
    // Returns the store the inventory is using if that is an SQL store, and this one otherwise.
    // Being static, it lives until the program ends, so the inventory can safely keep the pointer
    // switchToSql hands it.
    static SqlStore own;
    if (auto *s = dynamic_cast<SqlStore *>(Inventory::instance().store()))
        return *s;
    return own;
}

// Returns true when the caller may go on, which includes the user declining to save; false means
// only that a wanted save failed.
bool frmTunings::SaveDatabaseBeforeSwitch()
{
    Inventory &inv = Inventory::instance();
    // Nothing could be lost, or nothing may be written, so no question is asked.
    if (inv.DatabaseReadOnly() || !inv.DatabaseModified())
        return true;
    if (vesk::prompt::msgBox(this, msg("TUNING_DB_MSG7", "Would you like to save the current database?"), Buttons::YesNo,
                             Icon::Question, Settings.DBFile)
        != Answer::Yes)
        return true;
    // The save reports its own failure; the changes it could not keep must
    // not be dropped by loading another database over them.
    if (!inv.SaveDatabase(Settings.DBFile))
        return false;
    // The saved file is about to be left. If the switch then fails, restoreLock in takeFile takes
    // the lock again.
    if (Settings.DBUseLock == 1 && !inv.DatabaseReadOnly())
        DatabaseLockFile::ReleaseLock();
    return true;
}

// Makes the SQL database named in the dialog the console's database and returns whether it is
// usable. The inventory is read again only when needed, and Settings.DBType changes only after
// that reading, so a failure leaves the former type in force.
bool frmTunings::switchToSql()
{
    Inventory &inv = Inventory::instance();
    if (frmMain *m = mainWindow())
        if (QAction *a = m->action(QStringLiteral("mnuConvertV2")))
            a->setEnabled(true);

    const QString server = txtSQLServer->text(), login = txtSQLUser->text(), password = txtSQLPassword->text(),
                  database = txtSQLDBName->text();
    QString open = mSQL::GetDatabaseName();
    bool reload = false;
    bool usable = true;
    if (!open.isEmpty() && open != database) {
        // A connection to another database than the one named here: the
        // named one is opened instead, so the settings and the inventory agree.
        mSQL::CloseDatabase();
        open.clear();
    }
    if (!open.isEmpty()) {
        // The named database is already open, perhaps through the connect button. It is read only
        // if the console was on a text file, on another SQL database, or has an inventory that is
        // not in SQL mode; otherwise what is shown already comes from it.
        reload = Settings.DBType != 1 || open != Settings.SQLDatabaseName || !inv.sqlMode();
    } else {
        usable = mSQL::OpenDatabase(server, login, password, database);
        reload = usable;
    }
    // Loading replaces the inventory, so unsaved changes of the text database are offered for
    // saving first. A failed save calls the switch off, and the caller then keeps the text
    // database.
    if (reload && Settings.DBType == 0 && !SaveDatabaseBeforeSwitch()) {
        reload = false;
        usable = false;
    }
    if (reload) {
        if (Settings.DBType == 0) {
            // The text file is no longer this console's database.
            DatabaseLockFile::ReleaseLock();
            // The read-only state belonged to the text file and its lock, so it must not carry
            // over to the SQL database.
            inv.setDatabaseReadOnly(false);
        }
        mProgress::StepProgress(msg("SQL_PROGRESS7", "Reading database..."), 8);
        SqlStore &store = ConsoleSqlStore();
        // The store gets its connection data before the inventory is given it, so the inventory
        // never holds a store that is only half set up.
        store.server = server;
        store.login = login;
        store.password = password;
        store.database = database;
        inv.setStore(&store);
        mSQL::LoadTree(inv);
        // Data just read from the database is not an unsaved change; without this the next switch
        // would ask to save it.
        inv.SetModified(false);
        Settings.DBType = 1;
    }
    mProgress::CloseProgress();
    // A failed open, or a failed save of the text database, keeps the console
    // on the database it had: its inventory stays shown and saved where it
    // belongs.
    return usable;
}

// Makes path the text database in use, by saving the inventory into it or
// loading it. Settings.DBFile follows only when that really happened.
bool frmTunings::takeFile(const QString &path, bool load)
{
    Inventory &inv = Inventory::instance();
    // Remembered before anything changes, since every failure below has to return to exactly this
    // state.
    const QString oldPath = Settings.DBFile;
    const bool lockUsed = Settings.DBUseLock == 1;
    const bool wasReadOnly = inv.DatabaseReadOnly();
    // Back on the old database: its lock again, unless another console held
    // it already (it may have been freed just before, when it was saved).
    auto restoreLock = [&] {
        if (!lockUsed)
            return;
        // At this point the lock may be that of the new file, so it is given up before the old one
        // is taken back.
        DatabaseLockFile::ReleaseLock();
        // If the old database was read-only, its lock belongs to someone else: only the path is
        // set back and no attempt is made to take it.
        if (!wasReadOnly)
            DatabaseLockFile::TakeLock(oldPath, 1, LockHostName, Settings.HostIP);
        else
            LockFilePath = oldPath + QStringLiteral(".lock");
        inv.setDatabaseReadOnly(wasReadOnly);
    };

    // The same file keeps its present lock; releasing it would give another console a chance to
    // take it in between.
    if (lockUsed && path != oldPath) {
        // The new file is locked before it is touched: another console may hold it.
        DatabaseLockFile::ReleaseLock();
        const auto outcome = DatabaseLockFile::TakeLock(path, 1, LockHostName, Settings.HostIP);
        const bool held = outcome != DatabaseLockFile::Outcome::Taken;
        // Saving into a file held elsewhere is always refused. Loading one is refused only when
        // the outcome is Exit; with another outcome it goes on without this console owning the
        // lock.
        if (held && (!load || outcome == DatabaseLockFile::Outcome::Exit)) {
            restoreLock();
            return false;
        }
    }

    // The path is stored before the file is read or written, so a path that cannot be stored stops
    // the change while the old database is still untouched.
    if (path != oldPath && !StoreDBFilePath(path)) {
        restoreLock();
        return false;
    }
    if (load) {
        inv.LoadDatabase(path);
    } else if (!inv.SaveDatabase(path)) {
        // The new path was already stored above, so it is put back before the lock; otherwise the
        // next start would open a file that was never written.
        if (path != oldPath)
            StoreDBFilePath(oldPath);
        restoreLock();
        return false;
    }
    Settings.DBFile = path;
    return true;
}

// Coming from SQL, the file is always loaded. Coming from another text file, the user may either
// write the current inventory into the new file or load what it holds, depending on what the probe
// finds.
void frmTunings::switchToTextFile(const QString &path)
{
    Inventory &inv = Inventory::instance();
    if (Settings.DBType != 0) {
        // Leaving SQL: the file is loaded, what SQL showed is not saved into it.
        mSQL::CloseDatabase();
        // The SQL store is detached and the type set to 0 before loading, so that the file is read
        // as a text database.
        inv.setStore(nullptr);
        Settings.DBType = 0;
        QString target = path;
        if (path != Settings.DBFile && !StoreDBFilePath(path))
            target = Settings.DBFile; // the stored database, never an empty one
        // switchToSql gave up the text file's lock, so it has to be taken anew. If that ends in
        // Exit the file is still loaded, but as read-only.
        if (Settings.DBUseLock == 1) {
            if (DatabaseLockFile::TakeLock(target, 1, LockHostName, Settings.HostIP) == DatabaseLockFile::Outcome::Exit)
                inv.setDatabaseReadOnly(true);
        }
        inv.LoadDatabase(target);
        Settings.DBFile = target;
        return;
    }

    bool load = false;
    QString refused;
    // Result 0 goes on without a question and 1 asks first; both then save the inventory into the
    // file. Any other result except ProbeRefused offers a choice between loading and saving.
    switch (inv.ProbeDatabaseFile(path, &refused)) {
    case Inventory::ProbeRefused:
        // There but not opened: neither loaded nor saved over.
        vesk::prompt::msgBox(this, refused, Buttons::Ok, Icon::Warning, path);
        return;
    case 0:
        break;
    case 1:
        if (vesk::prompt::msgBox(this, msg("TUNING_DB_MSG3"), Buttons::YesNo, Icon::Question, path) != Answer::Yes)
            return;
        break;
    default: {
        // Yes loads the file, after offering to save the current inventory; No writes the current
        // inventory over the file; Cancel changes nothing.
        const Answer a = vesk::prompt::msgBox(this, msg("TUNING_DB_MSG4") + crlf + msg("TUNING_DB_MSG5") + crlf
                                                  + msg("TUNING_DB_MSG6"),
                                              Buttons::YesNoCancel, Icon::Question, path);
        if (a == Answer::Cancel)
            return;
        if (a == Answer::Yes) {
            if (!SaveDatabaseBeforeSwitch())
                return;
            load = true;
        }
        break;
    }
    }
    // The result is not needed here: on refusal takeFile has already put back the stored path and
    // the lock, and Settings.DBFile still names the old file.
    takeFile(path, load);
}

// Every port box the user can type in holds a port; the first that does not
// is named, shown and focused, and nothing is saved.
bool frmTunings::portsAccepted()
{
    const std::array<std::pair<QLineEdit *, QLabel *>, 3> ports{
        {{txtRSHLocalPort, Label8}, {txtRemoteControlPort, Label21}, {txtVNCPort, Label24}}};
    for (const auto &[box, label] : ports) {
        // The test is isEnabled and not isVisible, because boxes on tabs that are not in front are
        // hidden but still count.
        if (!box->isEnabled() || box->isReadOnly() || TypedPort(box->text()))
            continue;
        // The name is put in place of "xxx", giving for example "Default VNC Port: a port is a
        // whole number from 1 to 65535."
        const QString name = vesk::ui::WithoutMnemonic(label->text());
        vesk::prompt::msgBox(this, msg("TUNING_BAD_PORT", "xxx: a port is a whole number from 1 to 65535.")
                                 .replace(QStringLiteral("xxx"), name.trimmed()),
                             Buttons::Ok, Icon::Warning);
        // The box may be on another tab, so its page is found and brought to the front before the
        // box gets the focus.
        for (int i = 0; i < SSTab1->count(); ++i)
            if (SSTab1->widget(i)->isAncestorOf(box))
                SSTab1->setCurrentIndex(i);
        box->setFocus();
        box->selectAll();
        return false;
    }
    return true;
}

// The ports are checked before anything changes. The database switch comes before the settings are
// written, because its outcome decides which database type is stored.
void frmTunings::cmdClose_Click()
{
    if (!portsAccepted())
        return;
    // The database switch may wait for another console's lock: a close
    // meanwhile is held and ends that wait, and the window goes at the end.
    vesk::WaitScope wait(this);
    // 1. The database switch.
    int dbType = Settings.DBType;
    // With no type selected neither branch runs, and the type in use is kept.
    if (cbxTypeDB->currentIndex() == 1) {
        // When SQL could not be used, dbType keeps its former value. From a text file that is 0,
        // so the list is set back to 0 below and the settings do not claim SQL.
        if (switchToSql())
            dbType = 1;
    } else if (cbxTypeDB->currentIndex() == 0) {
        // A text file already in use under the same name needs no switch. Coming from SQL the
        // switch is needed even if the name is unchanged.
        if (txtDBFile->text() != Settings.DBFile || Settings.DBType != 0)
            switchToTextFile(txtDBFile->text());
        // True even when the switch was refused: a refusal happens only when the console was
        // already on a text file.
        dbType = 0;
    }
    // 2. The settings, with the database type that is really in use.
    cbxTypeDB->blockSignals(true);
    // writeSettings reads the type from this list. The signals are blocked because the controls
    // need not be rearranged for a window that is about to close.
    if (dbType != cbxTypeDB->currentIndex())
        cbxTypeDB->setCurrentIndex(dbType);
    cbxTypeDB->blockSignals(false);
    writeSettings();
    // 3. The DNS cache.
    if (!runDnsActions())
        return; // the window goes, or the program quits
    // 4. and 5.: the starting help of an empty database opens once the
    // preferences are gone, since their closing gives the main window back;
    // the help then holds it disabled on its own.
    const QPointer<frmMain> m = mainWindow();
    // After this call only the local pointer m is used, and being a QPointer it turns null if the
    // main window has gone in the meantime.
    close();
    if (m)
        m->CheckEmptyDB();
}

// Gathers all controls into one PreferenceValues and stores them in a single call. Disabled
// controls are read too, so their values survive while an option is off.
void frmTunings::writeSettings()
{
    PreferenceValues v;
    // With no language files the value is left as it was constructed; with files but no selection
    // it is set to an empty name.
    if (cbxLang->count() > 0)
        v.LanguageFile = cbxLang->currentIndex() >= 0 ? cbxLang->currentText() : QString();
    v.MoreSendSetupInfo = chkForceSetup->isChecked();
    v.FirmwareFolder = txtDefFirm->text();
    v.SetupFolder = txtDefSetup->text();
    v.InfoStatFolder = txtDefInfo->text();
    v.DontNotifyChangeIP = chkNotify->isChecked();
    v.IPAutoUpdate = ChkTakeIP->isChecked();
    v.HostIP = txtNetIP->text();
    // Has to be compared before SavePreferences, while Settings still holds the former address.
    // FindLocalNic returns the index of the interface and fills in the text for the tooltip.
    if (v.HostIP != Settings.HostIP) {
        // The console's own interface follows its address.
        mVariable::ConsoleNicText.clear();
        QString nic;
        mInterface::LocalInterfaceIndex = mInterface::FindLocalNic(v.HostIP, nic);
        mVariable::ConsoleNicText = nic;
    }
    v.LocalRSHPort = txtRSHLocalPort->text();
    // An empty selection, -1, is raised to 0, so it is stored as XML and RSH.
    v.Protocols = AdminProtocols(qBound(0, cbxXmlRsh->currentIndex(), 2));
    v.XMLPort = txtXMLPort->text();
    v.MaxWaitForRebooted = txtMaxReboot->text();
    v.RemoteControlPort = txtRemoteControlPort->text();
    v.VNCControlPort = txtVNCPort->text();
    v.VNCExitModifier = cbxVNCModifier->currentIndex();
    v.VNCExitKey = cbxVNCKey->currentIndex();
    v.DHCPServer = chkDHCPServer->isChecked();
    v.DBAutoUpdate = chkAddNew->isChecked();
    v.DBUseLock = chkLockDB->isChecked();
    // Compares with the old setting, so this too must come before the new values are stored.
    if (checked(chkLockDB) != Settings.DBUseLock)
        vesk::prompt::msgBox(this, msg("TUNING_DB_MSG1", "The database lock system had been modified.") + crlf
                                 + msg("TUNING_DB_MSG2", "Exit Vesk to be sure modifications will take effect."),
                             Buttons::Ok, Icon::Information, QStringLiteral("Warning"));
    v.DBUseAlwaysIP = chkAlwaysIP->isChecked();
    v.DBKeepName = chkKeepName->isChecked();
    v.PasswdOn = chkPasswd->isChecked();
    v.Passwd1 = txtPwd1->text();
    v.Passwd2 = txtPwd2->text();
    // Once copied, the entries need not stay in the dialog while the message boxes and DNS actions
    // that may follow are running.
    txtPwd1->clear();
    txtPwd2->clear();
    v.OvViewerUseDB = chkOvViewerDB->isChecked();
    v.TelnetThirdParty = chkTelnet->isChecked();
    v.TelnetCommand = txtTelnetCmd->text();
    v.TelnetOption = txtTelnetOpt->text();
    v.TelnetFont = cbxFont->currentIndex();
    v.RemoteControlEncrypt = chkEncrypt->isChecked();
    // Stored as a list position, matching how Form_Load selects it: 15 minutes is stored as 3.
    v.RemoteControlTimer = cbxTimer->currentIndex();
    v.ArchiveSetupFolder = txtArchiveFolder->text();
    v.UseArchiveSetup = chkArchiveSetup->isChecked();
    // cmdClose_Click has already set the list to the database type really in use.
    v.DBType = cbxTypeDB->currentIndex();
    v.SQLServer = txtSQLServer->text();
    v.SQLUsername = txtSQLUser->text();
    v.SQLPassword = txtSQLPassword->text();
    v.SQLDatabaseName = txtSQLDBName->text();
    // The failure is noted and then reported; the save sequence still goes on to the DNS actions
    // and the closing.
    if (!SavePreferences(v))
        m_pwdStoreFailed = true;
    if (m_pwdStoreFailed)
        ReportStoreFailure();
}

// Returns false only when the wait was cancelled. cmdClose_Click then stops without closing the
// window itself, since the held close or quit takes care of that. A service that could not be
// stopped still gives true.
bool frmTunings::runDnsActions()
{
    if (Settings.CheckDNSCache != 1)
        return true;
    // A close or the program's quit while systemctl works is held, and ends
    // the actions (a stop already asked for runs out on its own).
    vesk::WaitScope wait(this);
    QList<int> failures;
    // StopDnsCache returns 0 on success and an error number otherwise, so only failures enter the
    // list. The argument is 0 for a stop until the next boot and -1 for the lasting one.
    if (chkStopDNS1->isChecked())
        if (const int r = NTServiceControl::StopDnsCache(0))
            failures << r;
    if (chkStopDNS2->isChecked())
        if (const int r = NTServiceControl::StopDnsCache(-1))
            failures << r;
    // Tested before the messages, so that no error box opens over a window that is going away.
    if (wait.cancelled())
        return false;
    // Errors are shown after the service calls have ended, one box for each, with the number in
    // place of "xxx".
    for (int r : failures)
        vesk::prompt::msgBox(this, msg("TUNING_DNS_ERROR", "The DNS cache service could not be stopped (error xxx).")
                                 .replace(QStringLiteral("xxx"), QString::number(r)),
                             Buttons::Ok, Icon::Warning);
    return true;
}
