/*
 * Drives a system service from a form: it turns the service's installed flag and run state into
 * captions and enabled controls, and runs install, remove, start and stop from buttons or menu
 * items. Both command handlers follow one path: grey the controls, call systemctl through
 * NTServiceControl, poll until the change shows, then let RefreshServiceState rebuild the form
 * from what it finds. m_installed and m_state hold the last reading and decide which way a command
 * goes, so they must be current before a button is enabled. Account, password and start type pass
 * through NTServiceControl's globals. The waits handle events, so a wait is followed by a check
 * for cancellation before widgets are touched.
 */
#include "ServiceModeTab.h"

#include "NTServiceControl.h"
#include "Prompt.h"
#include "Pump.h"
#include "Settings.h"
#include "mAutoConf.h"
#include "mTranslate.h"
#include "Mnemonics.h"
#include "Named.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace ntsc = NTServiceControl;

using vesk::ui::named;

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

QIcon buttonImage(bool run)
{
    // The desktop's icon theme may lack the icon, in which case fromTheme gives a null icon and
    // the style's built-in one is used.
    const QIcon themed = QIcon::fromTheme(run ? QStringLiteral("media-playback-start")
                                              : QStringLiteral("media-playback-stop"));
    if (!themed.isNull())
        return themed;
    return QApplication::style()->standardIcon(run ? QStyle::SP_MediaPlay : QStyle::SP_MediaStop);
}
} // namespace

ServiceModeTab::ServiceModeTab(Host host, QWidget *parent) : QWidget(parent), m_host(std::move(host))
{
    setObjectName(QStringLiteral("ServiceModeTab"));
    chkSystem = named(new QCheckBox(QStringLiteral("System Account"), this), "chkSystem");
    chkSystem->setChecked(true);
    lblAccount = named(new QLabel(QStringLiteral("Account:"), this), "lblAccount");
    txtAccount = named(new QLineEdit(this), "txtAccount");
    lblPassword = named(new QLabel(QStringLiteral("Password:"), this), "lblPassword");
    txtPassword = named(new QLineEdit(this), "txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    chkAutomatic = named(new QCheckBox(QStringLiteral("Set 'automatic start' mode"), this), "chkAutomatic");
    cmdInstall = named(new QPushButton(this), "cmdInstall");
    lblLogFile = named(new QLabel(QStringLiteral("Log File:"), this), "lblLogFile");
    txtLogFile = named(new QLineEdit(this), "txtLogFile");
    cmdBrowse = named(new QPushButton(QStringLiteral("..."), this), "cmdBrowse");
    lblTransactionFile = named(new QLabel(QStringLiteral("Transaction File:"), this), "lblTransactionFile");
    txtTransactionFile = named(new QLineEdit(this), "txtTransactionFile");
    cmdBrowse2 = named(new QPushButton(QStringLiteral("..."), this), "cmdBrowse2");
    cmdStart = named(new QPushButton(this), "cmdStart");
    lblAccount->setBuddy(txtAccount);
    lblPassword->setBuddy(txtPassword);
    lblLogFile->setBuddy(txtLogFile);
    lblTransactionFile->setBuddy(txtTransactionFile);
    // Keeps the browse buttons narrow: the width of four dots plus 16 pixels.
    for (QPushButton *b : {cmdBrowse, cmdBrowse2})
        b->setMaximumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);

    // row moves on with the last widget of each line. After the eight lines (0 to 7) it is 8, an
    // empty row that takes the spare height and keeps the controls together at the top.
    auto *g = new QGridLayout(this);
    int row = 0;
    g->addWidget(chkSystem, row++, 0, 1, 3);
    g->addWidget(lblAccount, row, 0);
    g->addWidget(txtAccount, row++, 1, 1, 2);
    g->addWidget(lblPassword, row, 0);
    g->addWidget(txtPassword, row++, 1, 1, 2);
    g->addWidget(chkAutomatic, row++, 0, 1, 3);
    g->addWidget(cmdInstall, row++, 0, 1, 3);
    g->addWidget(lblLogFile, row, 0);
    g->addWidget(txtLogFile, row, 1);
    g->addWidget(cmdBrowse, row++, 2);
    g->addWidget(lblTransactionFile, row, 0);
    g->addWidget(txtTransactionFile, row, 1);
    g->addWidget(cmdBrowse2, row++, 2);
    g->addWidget(cmdStart, row++, 0, 1, 3);
    g->setRowStretch(row, 1);
    g->setColumnStretch(1, 1);

    // The captions also set the flags that EnableServiceInstall and EnableServiceStart read, so
    // they come before anything that can enable a command.
    setInstallCaption(true);
    setStartCaption(true);
    // clicked is sent for the user's clicks but not for setChecked, so RefreshServiceState can set
    // the box without running this handler.
    connect(chkSystem, &QCheckBox::clicked, this, [this] { chkSystemClicked(); });
    connect(txtLogFile, &QLineEdit::textChanged, this, [this](const QString &t) { txtLogFileChanged(t); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { browse(txtLogFile); });
    connect(cmdBrowse2, &QPushButton::clicked, this, [this] { browse(txtTransactionFile); });
    connect(cmdInstall, &QPushButton::clicked, this, &ServiceModeTab::InstallClicked);
    connect(cmdStart, &QPushButton::clicked, this, &ServiceModeTab::StartClicked);

    // The setChecked above sent no clicked signal, so the handler is run by hand to fill in
    // LocalSystem and grey the account fields.
    chkSystemClicked();
    txtLogFile->setText(LoadAutoConfLogFile());
    txtTransactionFile->setText(Settings.DBTransactionFile);
}

// Both items of a pair lead to the same slot, which picks the direction from m_installed or
// m_state and not from the item used. Null actions are accepted. Each call adds connections, so
// passing the same action twice would run its handler twice per trigger.
void ServiceModeTab::SetMenuItems(QAction *install, QAction *uninstall, QAction *start, QAction *stop)
{
    m_mnuInstall = install;
    m_mnuUninstall = uninstall;
    m_mnuStart = start;
    m_mnuStop = stop;
    for (QAction *a : {install, uninstall})
        if (a)
            connect(a, &QAction::triggered, this, &ServiceModeTab::InstallClicked);
    for (QAction *a : {start, stop})
        if (a)
            connect(a, &QAction::triggered, this, &ServiceModeTab::StartClicked);
    // Nothing changes on the buttons here: their present state is applied again so that the newly
    // stored items take it over.
    EnableServiceInstall(cmdInstall->isEnabled());
    EnableServiceStart(cmdStart->isEnabled());
}

// Sets the flag with the text, but leaves the menu items as they are. Call EnableServiceInstall
// afterwards, or the items keep following the former direction.
void ServiceModeTab::setInstallCaption(bool install)
{
    m_installCaption = install;
    cmdInstall->setText(msg(install ? "AUTOCONF_SRV_INSTALL" : "AUTOCONF_SRV_UNINSTALL"));
}

void ServiceModeTab::setStartCaption(bool start)
{
    m_startCaption = start;
    cmdStart->setText(msg(start ? "AUTOCONF_SRV_START" : "AUTOCONF_SRV_STOP"));
    cmdStart->setIcon(buttonImage(start));
}

// At most one of the two items is enabled. With enabled true and m_installCaption false, for
// example, Uninstall is on and Install is off.
void ServiceModeTab::EnableServiceInstall(bool enabled)
{
    cmdInstall->setEnabled(enabled);
    if (m_mnuInstall)
        m_mnuInstall->setEnabled(enabled && m_installCaption);
    if (m_mnuUninstall)
        m_mnuUninstall->setEnabled(enabled && !m_installCaption);
}

void ServiceModeTab::EnableServiceStart(bool enabled)
{
    cmdStart->setEnabled(enabled);
    if (m_mnuStart)
        m_mnuStart->setEnabled(enabled && m_startCaption);
    if (m_mnuStop)
        m_mnuStop->setEnabled(enabled && !m_startCaption);
}

// Greys the whole form for the length of a command. RefreshServiceState later enables again what
// the state it finds allows.
void ServiceModeTab::DisableServiceControls()
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             chkSystem, chkAutomatic, txtAccount, lblAccount, txtPassword, lblPassword, txtLogFile, lblLogFile,
             cmdBrowse, txtTransactionFile, lblTransactionFile, cmdBrowse2})
        w->setEnabled(false);
    // The menu items follow their buttons.
    EnableServiceInstall(false);
    EnableServiceStart(false);
}

void ServiceModeTab::setAccountEnabled(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{txtAccount, txtPassword, lblAccount, lblPassword})
        w->setEnabled(enabled);
}

// Ticking the box overwrites the account, so a typed name is lost: "bob" becomes LocalSystem, and
// unticking then leaves the field empty.
void ServiceModeTab::chkSystemClicked()
{
    if (chkSystem->isChecked()) {
        txtAccount->setText(ntsc::LocalSystem);
        setAccountEnabled(false);
        return;
    }
    // Only the placeholder is cleared; a name already in the field survives.
    if (txtAccount->text() == ntsc::LocalSystem)
        txtAccount->clear();
    // While a service is installed, the fields show the account it has and stay locked.
    if (!m_installed)
        setAccountEnabled(true);
}

// An empty log file name blocks the start. Typing one gives the button back only for an installed
// service in state 1 (stopped); in any other state the button stays as RefreshServiceState left
// it.
void ServiceModeTab::txtLogFileChanged(const QString &text)
{
    if (text.isEmpty())
        EnableServiceStart(false);
    else if (m_installed && m_state == ntsc::SERVICE_STOPPED)
        EnableServiceStart(true);
}

void ServiceModeTab::browse(QLineEdit *box)
{
    const QString chosen = vesk::prompt::saveFile(this, 
        msg("ALL_BROWSE_DISK1"), box->text(),
        msg("ALL_BROWSE_DISK12") + QStringLiteral(" (*.txt);;") + msg("ALL_BROWSE_DISK4") + QStringLiteral(" (*)"));
    // An empty answer leaves the box unchanged. For the log file, setText also runs
    // txtLogFileChanged, so a chosen name can enable the start.
    if (!chosen.isEmpty())
        box->setText(chosen);
}

void ServiceModeTab::RefreshServiceState()
{
    // systemctl answers while the events go on: a close of the window
    // meanwhile is held, and the window goes once this has returned.
    vesk::WaitScope wait(window());
    // Besides telling whether the service exists, this call fills ServiceAccount and
    // ServiceStartType, which are shown further down.
    const bool installed = ntsc::QueryAutoConfConfig() == 0;
    if (wait.cancelled())
        return;
    if (!installed) {
        // Must be cleared before chkSystemClicked below, which unlocks the account fields only
        // while m_installed is false.
        m_installed = false;
        m_state = 0;
        setInstallCaption(true);
        setStartCaption(true);
        EnableServiceStart(false);
        EnableServiceInstall(true);
        chkSystem->setEnabled(true);
        chkAutomatic->setEnabled(true);
        chkSystemClicked();
    } else {
        m_installed = true;
        setInstallCaption(false);
        const int state = ntsc::QueryAutoConfState();
        if (wait.cancelled())
            return;
        // Stored only after the cancellation check, so an interrupted query leaves the last known
        // state in place.
        m_state = state;
        if (m_state == ntsc::SERVICE_STOPPED) {
            if (m_host.EnableModeTab)
                m_host.EnableModeTab(0, true);
            EnableServiceInstall(true);
            setStartCaption(true);
            EnableServiceStart(true);
            if (m_host.EnableEnvFrame)
                m_host.EnableEnvFrame(true);
            if (m_host.UpdateButtons)
                m_host.UpdateButtons();
        } else if (m_state == ntsc::SERVICE_RUNNING) {
            // A running service cannot be uninstalled from here; it has to be stopped first.
            EnableServiceInstall(false);
            setStartCaption(false);
            EnableServiceStart(true);
            // The interactive server and the service would share the port.
            if (m_host.EnableModeTab)
                m_host.EnableModeTab(0, false);
        } else {
            // Reached for the pending states 2 and 3, and for 0 when the state cannot be read.
            // Neither command is offered, since its direction would be uncertain.
            EnableServiceInstall(false);
            EnableServiceStart(false);
            if (m_host.EnableModeTab)
                m_host.EnableModeTab(0, true);
            if (m_host.EnableEnvFrame)
                m_host.EnableEnvFrame(true);
            if (m_host.UpdateButtons)
                m_host.UpdateButtons();
        }
        // Account and start type are given at installation, so for an installed service they are
        // only displayed; changing them takes an uninstall and a new install.
        for (QWidget *w : std::initializer_list<QWidget *>{chkSystem, chkAutomatic, txtAccount, txtPassword,
                                                          lblAccount, lblPassword})
            w->setEnabled(false);
        txtAccount->setText(ntsc::ServiceAccount);
        chkSystem->setChecked(ntsc::ServiceAccount == ntsc::LocalSystem);
        chkAutomatic->setChecked(ntsc::ServiceStartType == ntsc::SERVICE_AUTO_START);
    }
    // The file boxes are open for any installed service that is not running: state 1 or 2 gives
    // true, state 4 gives false, and so does a missing service.
    const bool files = m_installed && m_state != ntsc::SERVICE_RUNNING;
    for (QWidget *w : std::initializer_list<QWidget *>{lblLogFile, txtLogFile, cmdBrowse, lblTransactionFile,
                                                      txtTransactionFile, cmdBrowse2})
        w->setEnabled(files);
}

// Callers pass the caption they saved before the progress dots replaced it. An empty detail, as
// after a wait that ran out, shows the general message alone.
void ServiceModeTab::failed(const QString &title, const QString &detail)
{
    QString text = msg("AUTOCONF_MSG4");
    if (!detail.isEmpty())
        text += QStringLiteral("\r\n\r\n") + detail;
    // The title is the button's caption as read, not with its keyboard marker.
    vesk::prompt::msgBox(this, text, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical,
                         vesk::ui::WithoutMnemonic(title));
}

// Installs or removes, depending on m_installed. The account and password are handed over through
// NTServiceControl's globals, which must be set before InstallAutoConfService is called.
void ServiceModeTab::InstallClicked()
{
    if (m_host.ShowServiceTab)
        m_host.ShowServiceTab();
    ntsc::ServiceAccount = txtAccount->text();
    ntsc::ServicePassword = txtPassword->text();
    // Stops a call that arrives while the command is not allowed, and drops the password just
    // copied.
    if (!cmdInstall->isEnabled()) {
        ntsc::ServicePassword.clear();
        return;
    }
    // Both are copied now because they change on the way: the polling writes dots over the
    // caption, and RefreshServiceState resets m_installed.
    const bool wasInstalled = m_installed;
    const QString caption = cmdInstall->text();
    EnableServiceInstall(false);
    DisableServiceControls();
    // systemctl's waits handle events: a close of the window meanwhile ends
    // them, and the window goes once this has returned.
    vesk::WaitScope wait(window());
    const bool automatic = chkAutomatic->isChecked();
    txtPassword->clear();
    const int code = wasInstalled ? ntsc::RemoveAutoConfService() : ntsc::InstallAutoConfService(automatic ? 1 : 0);
    // Done before the cancellation check so that no way out leaves the password in the global, and
    // it covers a removal as well as an install.
    ntsc::ServicePassword.clear();
    if (wait.cancelled())
        return;
    // A refusal is known at once: say why instead of waiting for a change.
    if (code != 0) {
        failed(caption, ntsc::LastError());
        RefreshServiceState();
        return;
    }
    cmdInstall->setText(QStringLiteral("."));
    // With the defaults, 20 polls 400 ms apart give at least 8 seconds, plus the time the queries
    // take.
    for (int i = 0; i < PollCount; ++i) {
        if (!vesk::pauseFor(PollIntervalMs, wait.cancel()) || wait.cancelled())
            return;
        cmdInstall->setText(cmdInstall->text() + QStringLiteral(" ."));
        // After an install, a code of 0 gives true against false, a change. After a removal, 1060
        // gives false against true, also a change.
        const bool changed = (ntsc::QueryAutoConfConfig() == 0) != wasInstalled;
        if (wait.cancelled())
            return;
        if (changed) {
            RefreshServiceState();
            return;
        }
    }
    // The command reported success but the change never showed, so there is no detail to give. The
    // refresh replaces the dots and shows what is really there.
    failed(caption);
    RefreshServiceState();
}

// Stops a service in state 4 and starts one in state 1, then waits for the result. Any other state
// sends no command and only waits for the service to settle.
void ServiceModeTab::StartClicked()
{
    if (m_host.ShowServiceTab)
        m_host.ShowServiceTab();
    if (!cmdStart->isEnabled())
        return;
    // Kept apart because the polling below overwrites m_state.
    const int was = m_state;
    const QString caption = cmdStart->text();
    EnableServiceStart(false);
    DisableServiceControls();
    // As in InstallClicked: a close meanwhile ends the waits.
    vesk::WaitScope wait(window());
    int code = 0;
    int target = 0; // the state that ends the wait; 0: any settled one
    if (was == ntsc::SERVICE_RUNNING) {
        code = ntsc::StopAutoConfService();
        if (wait.cancelled())
            return;
        target = ntsc::SERVICE_STOPPED;
        if (m_host.EnableEnvFrame)
            m_host.EnableEnvFrame(true);
        if (m_host.UpdateButtons)
            m_host.UpdateButtons();
    } else if (was == ntsc::SERVICE_STOPPED) {
        // A start needs an environment file that has a name and holds the current edits; otherwise
        // the user is asked to save first.
        if (mAutoConf::AutoConfEnvFile.isEmpty() || mAutoConf::AutoConfModified) {
            const auto answer = vesk::prompt::msgBox(this, msg("AUTOCONF_EXIT2") + QStringLiteral("\r\n\r\n")
                                                         + msg("AUTOCONF_MSG1"),
                                                     vesk::prompt::Buttons::OkCancel, vesk::prompt::Icon::Question,
                                                     caption);
            if (answer != vesk::prompt::Answer::Ok) {
                EnableServiceStart(true);
                return;
            }
            const bool saved = m_host.SaveEnv ? m_host.SaveEnv() : false;
            // A true from SaveEnv is not enough: the name and the modified flag are read again.
            // Without a SaveEnv callback, saved is false and the start is given up.
            if (!saved || mAutoConf::AutoConfModified || mAutoConf::AutoConfEnvFile.isEmpty()) {
                EnableServiceStart(true);
                return;
            }
        }
        // The service reads both when it starts.
        StoreServiceFiles(txtLogFile->text(), txtTransactionFile->text());
        if (m_host.EnableExit)
            m_host.EnableExit(false);
        code = ntsc::StartAutoConfService();
        if (wait.cancelled())
            return;
        target = ntsc::SERVICE_RUNNING;
        // Set even when the start failed; RefreshServiceState opens the frame again if it finds
        // the service stopped.
        if (m_host.EnableEnvFrame)
            m_host.EnableEnvFrame(false);
    }
    if (code != 0) {
        failed(caption, ntsc::LastError());
    } else {
        // A start or stop may pass through a pending state: wait until it
        // has settled where it was sent, or give up.
        cmdStart->setText(QStringLiteral("."));
        bool settled = false;
        // After a start the target is 4: a reading of 2 keeps the loop going and 4 ends it. A
        // service that falls back to 1 is not settled either, so the polls run out and the failure
        // is shown.
        for (int i = 0; i < PollCount && !settled; ++i) {
            if (!vesk::pauseFor(PollIntervalMs, wait.cancel()))
                return;
            cmdStart->setText(cmdStart->text() + QStringLiteral(" ."));
            const int state = ntsc::QueryAutoConfState();
            if (wait.cancelled())
                return;
            m_state = state;
            settled = target ? m_state == target
                             : m_state == ntsc::SERVICE_STOPPED || m_state == ntsc::SERVICE_RUNNING;
        }
        if (!settled)
            failed(caption);
    }
    if (m_host.EnableExit)
        m_host.EnableExit(true);
    // Runs after success and failure alike. It puts a proper caption back in place of the dots and
    // enables the controls that fit the state found.
    RefreshServiceState();
}
