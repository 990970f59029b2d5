/*
 * Runs the connection window from program start to the end of a session. The constructor builds
 * the controls and Form_Load fills them from the settings and the command line; InitBox then shows
 * the window or, in automatic mode, starts Connect at once. cmdConnect_Click checks host, port,
 * inventory, color depth and ping in that order, opens the session window and leaves this one
 * disabled with m_session set. AfterTelnet has to be called when the session ends: until it clears
 * that flag, closeEvent refuses to close, save the history or emit closed().
 */
#include "frmTelnet.h"

#include "ActivationWatch.h"
#include "CommandLine.h"
#include "Prompt.h"
#include "RunStatusView.h"
#include "SessionAddress.h"
#include "SessionDialog.h"
#include "Settings.h"
#include "StatusLog.h"
#include "ViewerDeviceList.h"
#include "frmDBList.h"
#include "frmScreen.h"
#include "frmSpyScreen.h"
#include "frmVNCScreen.h"
#include "mPing.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace ovviewer {

namespace {
namespace prompt = vesk::prompt;

// Set by the constructor; a QPointer turns null by itself when the window is destroyed, so
// instance() never returns a dangling pointer.
QPointer<frmTelnet> g_window;
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

// The grid row of each option: text-mode, VNC, then telnet (index 1 is not offered).
constexpr std::array<int, 4> rowOf = {2, -1, 0, 1};
// Index 1 has no button and row -1, so loops over the options go through this list rather than
// from 0 to 3.
constexpr std::array<int, 3> offered = {KindRemoteControl, KindVnc, KindTelnet};
}

std::function<int(const QString &, const vesk::CancelFn &)> frmTelnet::PingDevice =
    [](const QString &host, const vesk::CancelFn &cancel) {
        QString result;
        const mPing::PingTarget target = mPing::ResolveTarget(host, cancel);
        // A cancelled lookup shares its status with an unresolved name. Callers therefore have to
        // ask their WaitScope whether it was cancelled before they report the status.
        if (target.cancelled)
            return int(mPing::StatusUnresolved);
        if (target.noThread)
            return int(mPing::StatusNoThread);
        // The viewer never purges the ARP cache and pings once.
        return int(mPing::PingDevice(target, result, false, 1000));
    };

std::function<QString(frmTelnet &, const QPoint &)> frmTelnet::PickDevice = [](frmTelnet &w, const QPoint &at) {
    frmDBList box(&w);
    box.InitBox(at.x(), at.y());
    box.exec();
    // The result of exec() is not needed: Exit empties the address, while the close box and Escape
    // keep the last clicked one.
    return box.ChosenAddress();
};

frmTelnet *frmTelnet::instance() { return g_window; }

frmTelnet::frmTelnet()
    : SessionDialog(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                           | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmTelnet"));
    setWindowTitle(QStringLiteral("OvViewer"));
    auto *group = new QButtonGroup(this);
    Build([this, group](vesk::remote::SessionDialogParts &p) {
        // The button ids are the session kinds, so idClicked hands optSetup_Click the kind itself.
        for (int i : offered)
            optSetup[i] = vesk::remote::AddSessionOption(p, group, i, rowOf[i]);
        cbxIP = new QComboBox(p.frmConn);
        cbxIP->setObjectName(QStringLiteral("cbxIP"));
        cbxIP->setEditable(true);
        // Enter in the edit field must not add an entry; new hosts come into the list through
        // UpdateHostHistory, after they have answered a ping.
        cbxIP->setInsertPolicy(QComboBox::NoInsert);
        cbxIP->setMinimumContentsLength(15);
        cmdDBList = new QPushButton(QStringLiteral("..."), p.frmConn);
        cmdDBList->setObjectName(QStringLiteral("cmdDBList"));
        cmdDBList->setFixedWidth(cmdDBList->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
        txtPort = AddPortEdit(p, QStringLiteral("txtPort"));
        txtPort->setFixedWidth(txtPort->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
        vesk::remote::AddPingAndTrueColor(p);
    });
    // The check box lies across the telnet row, where the address row also goes when telnet is
    // chosen. The two do not collide, because optSetup_Click shows the box for VNC only, and the
    // address row is then on row 0.
    m_grid->addWidget(chkTrueColor, rowOf[KindTelnet], 1, 1, 4);
    m_grid->setColumnStretch(1, 1);
    placeAddressRow(KindRemoteControl);
    resize(542, 281);

    g_window = this;

    connect(group, &QButtonGroup::idClicked, this, &frmTelnet::optSetup_Click);
    connect(cbxIP, &QComboBox::editTextChanged, this, &frmTelnet::hostChanged);
    connect(txtPort, &QLineEdit::textChanged, this, [this](const QString &t) {
        // Leading digits count, as the session reads them.
        qsizetype n = 0;
        // "80a" gives 80 and enables Connect, "abc" gives an empty text, thus 0, and disables it.
        // The comparison with '9' shuts out digits of other scripts, which isDigit() accepts, and
        // five digits always fit an int.
        while (n < t.size() && n < 5 && t.at(n).isDigit() && t.at(n).unicode() <= '9')
            ++n;
        cmdConnect->setEnabled(t.left(n).toInt() != 0);
    });
    connect(cmdDBList, &QPushButton::clicked, this, &frmTelnet::cmdDBList_Click);
    connect(cmdPing, &QPushButton::clicked, this, &frmTelnet::cmdPing_Click);
    connect(cmdConnect, &QPushButton::clicked, this, &frmTelnet::cmdConnect_Click);
    connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);
    // F2 opens the picker even while its button is disabled.
    auto *f2 = new QShortcut(QKeySequence(Qt::Key_F2), this);
    f2->setContext(Qt::WindowShortcut);
    connect(f2, &QShortcut::activated, this, &frmTelnet::cmdDBList_Click);

    // Comes after the connections, because the texts it sets rely on hostChanged and the port
    // check to switch the buttons.
    Form_Load();
}

frmTelnet::~frmTelnet() = default;

void frmTelnet::Form_Load()
{
    CurrentColorResolution = 16;
    cmdDBList->setToolTip(QStringLiteral("Shortcut: <F2>"));
    if (QScreen *s = QGuiApplication::primaryScreen(); s && s->depth() > 0)
        CurrentColorResolution = s->depth();

    // Has to come before the history is filled, which reads Settings.OvViewerList.
    LoadViewerSettings();
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);

    for (const QString &host : Settings.OvViewerList.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        cbxIP->addItem(host);
    cbxIP->setCurrentIndex(cbxIP->count() > 0 ? 0 : -1);
    cbxIP->setEditText(cbxIP->count() > 0 ? cbxIP->itemText(0) : QString());
    // With an empty history the edit text does not change and no signal comes, so the buttons are
    // switched off by this direct call.
    hostChanged();

    HostListChanged = false;
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    // On a display of 16 bits or fewer the choice cannot be made; with 24 or 32 it can.
    chkTrueColor->setEnabled(CurrentColorResolution > 16);

    const int kind = Options.CommandLineSessionKind;
    // A kind out of range, or one without a button, leaves the selection as it stands.
    if (kind >= 0 && kind < 4 && optSetup[kind]) {
        optSetup[kind]->setChecked(true);
        // setChecked() does not emit idClicked, so the port, the check box and the address row are
        // brought in line by hand.
        optSetup_Click(kind);
    }
    // Runs after the translation, so that the translated captions are cut. "Telnet (TCP)" would
    // become "Telnet ", with the space before the bracket kept.
    for (int i : offered) {
        const QString caption = optSetup[i]->text();
        if (const qsizetype cut = caption.indexOf(QLatin1Char('(')); cut >= 0)
            optSetup[i]->setText(caption.left(cut));
    }
    if (!mPing::InitWinsock())
        prompt::critical(this, msg("MAIN_ERR_IPWIN1"));

    setWindowTitle(QStringLiteral("ORVA: ") + windowTitle() + QStringLiteral(" - V%1.%2.%3")
                                                                   .arg(VESK_VERSION_MAJOR)
                                                                   .arg(VESK_VERSION_MINOR)
                                                                   .arg(VESK_VERSION_REVISION));
    // Has to follow the choice of the kind, since optSetup_Click writes that kind's default port
    // over whatever stands in the field.
    if (!Options.CommandLinePort.isEmpty())
        txtPort->setText(Options.CommandLinePort);
    if (!Options.CommandLineHost.isEmpty())
        cbxIP->setEditText(Options.CommandLineHost);
    // Nothing to connect to without a host, whatever the port.
    if (cbxIP->currentText().isEmpty())
        hostChanged();
}

void frmTelnet::InitBox()
{
    if (!Options.AutoMode) {
        if (QScreen *s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
        show();
        raise();
        activateWindow();
        cbxIP->setFocus();
        return;
    }
    // No window is shown in this mode, so the button's state serves as the test for a host and
    // port worth trying.
    if (cmdConnect->isEnabled())
        cmdConnect_Click();
    else
        endInAutoMode(); // nothing to connect to: no window waits for a user
}

int frmTelnet::SelectedKind() const
{
    for (int i : offered)
        if (optSetup[i]->isChecked())
            return i;
    // Reached when no offered button is checked, so callers always get a kind they can open.
    return KindRemoteControl;
}

QStringList frmTelnet::HostHistory() const
{
    QStringList out;
    for (int i = 0; i < cbxIP->count(); ++i)
        out << cbxIP->itemText(i);
    return out;
}

void frmTelnet::placeAddressRow(int index)
{
    // The address row stands on the line of the chosen kind.
    const int row = rowOf[size_t(index)];
    // The order here is the column order: the host goes to column 1 and Ping to column 4, while
    // column 0 is left alone.
    const std::array<QWidget *, 4> row_ = {cbxIP, cmdDBList, txtPort, cmdPing};
    // All four leave the grid before any is put back. removeWidget() takes a widget out of the
    // layout only; it is not deleted and keeps its parent. The index has to be an offered kind, as
    // index 1 has no row.
    for (QWidget *w : row_)
        m_grid->removeWidget(w);
    for (int c = 0; c < 4; ++c)
        m_grid->addWidget(row_[size_t(c)], row, c + 1);
}

void frmTelnet::optSetup_Click(int index)
{
    // Replaces a port typed before, even when the same kind is clicked again.
    txtPort->setText(vesk::remote::DefaultSessionPort(index));
    chkTrueColor->setVisible(index == KindVnc);
    placeAddressRow(index);
}

void frmTelnet::hostChanged()
{
    cmdConnect->setEnabled(!cbxIP->currentText().isEmpty());
    cmdPing->setEnabled(cmdConnect->isEnabled());
}

// The host as every step uses it: the plain address or the name; a box (and
// the end in automatic mode) for a text that is neither.
std::optional<QString> frmTelnet::checkedHost()
{
    const QString text = cbxIP->currentText();
    const auto host = vesk::remote::SessionHost(text);
    if (!host)
        prompt::critical(this, msg("OVVIEWER_BAD_ADDRESS").replace(QStringLiteral("xxx"), text));
    // Empty tells the caller to stop. The box alone does not end automatic mode; cmdConnect_Click
    // does that after an empty answer.
    return host;
}

namespace {
// A name that does not resolve, or that could not be looked up, is named
// as such; a host that does not answer is not alive.
QString notAliveText(const QString &host, int status)
{
    if (status == mPing::StatusUnresolved || status == mPing::StatusNoThread)
        return host + QStringLiteral(": ") + mPing::IcmpStatusText(status);
    return msg("CDM_STATUSBOX8");
}
}

void frmTelnet::cmdPing_Click()
{
    // Its close while the ping waits cancels the ping; the window goes once this returns.
    vesk::WaitScope wait(this);
    // Both buttons are off during the wait, so neither a second ping nor a connection can be
    // started from them.
    cmdPing->setEnabled(false);
    cmdConnect->setEnabled(false);
    if (const auto host = checkedHost()) {
        const int status = PingDevice(*host, wait.cancel());
        // Asked before the status, since a cancelled lookup would otherwise be reported as a name
        // that does not resolve.
        if (wait.cancelled()) {
            AddStatusLine(msg("CDM_STATUSBOX10"));
        } else if (status != 0) {
            prompt::critical(this, notAliveText(*host, status));
        } else {
            prompt::info(this, msg("CDM_STATUSBOX11"));
            // Only a host that answered enters the history.
            UpdateHostHistory();
        }
    }
    cmdPing->setEnabled(true);
    cmdConnect->setEnabled(true);
}

void frmTelnet::cmdConnect_Click()
{
    const int kind = SelectedKind();
    const auto host = checkedHost();
    if (!host) {
        endInAutoMode();
        return;
    }
    const QString portText = txtPort->text();
    // The enabled button shows no more than leading digits other than 0, so the whole text is
    // checked here before it is handed to a session.
    if (!vesk::remote::ParsePort(portText)) {
        prompt::critical(this, msg("OVVIEWER_BAD_PORT").replace(QStringLiteral("xxx"), portText));
        endInAutoMode();
        return;
    }
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    cmdConnect->setEnabled(false);
    cmdPing->setEnabled(false);
    // The whole window is disabled so that the fields cannot change between the checks and the
    // start of the session.
    setEnabled(false);
    // Each failure from here on calls this before it returns. A successful start does not: the
    // window stays disabled until AfterTelnet.
    const auto again = [this] {
        setEnabled(true);
        cmdConnect->setEnabled(true);
        cmdPing->setEnabled(true);
    };
    // Its close while the database (text or SQL) is read or the ping waits
    // cancels the attempt; the window goes once this returns.
    vesk::WaitScope wait(this);
    if (HostCheckLoads())
        AddStatusLine(msg("OVVIEWER_READING_DB").replace(QStringLiteral("xxx"), DatabaseName()));
    // Three answers: no value when the list could not be read, false when the host is not in it,
    // true to go on. Only false gets a message of its own here.
    const std::optional<bool> allowed = IsHostAllowed(this, *host);
    if (!allowed || !*allowed) {
        // Not read: closed meanwhile (nothing to say), or its box named the file.
        again();
        if (wait.cancelled())
            AddStatusLine(msg("CDM_STATUSBOX10"));
        else if (allowed)
            prompt::critical(this, msg("OVVIEWER_NOT_IN_DB"));
        endInAutoMode();
        return;
    }
    if (kind == KindVnc && CurrentColorResolution == 8) {
        again();
        const QString text = msg("VNC_ERR6") + QStringLiteral(" (") + QString::number(CurrentColorResolution)
                             + QLatin1Char(')');
        // In automatic mode the status box is not on view, so the text goes into a message box;
        // otherwise the status box is enough and the user can choose another kind.
        if (Options.AutoMode) {
            prompt::critical(this, text);
            endInAutoMode();
        } else {
            mCmdRSH::SetStatusText(m_run.StatusBox, text);
        }
        return;
    }
    const int status = PingDevice(*host, wait.cancel());
    // The second test matters when the host answered but the window was closed during the wait: no
    // session may start then.
    if (status != 0 || wait.cancelled()) {
        if (wait.cancelled())
            AddStatusLine(msg("CDM_STATUSBOX10"));
        else
            prompt::critical(this, notAliveText(*host, status));
        again();
        endInAutoMode();
        return;
    }
    UpdateHostHistory();
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    AddStatusLine(msg("TELNET_CONNECT1") + QLatin1Char(' ') + *host + QLatin1Char(':') + portText
                  + QStringLiteral("..."));
    // UpdateHostHistory can change the edit text on its way, and hostChanged then enables Connect,
    // so it is switched off again.
    cmdConnect->setEnabled(false);
    if (Options.AutoMode)
        hide();

    // Set before a session window is made. If a start ended at once through AfterTelnet, setting
    // the flag afterwards would leave it true and the window could not be closed.
    m_session = true;
    SessionRan = true;
    if (kind == KindVnc) {
        VncScreenOptions o;
        o.title = prompt::programTitle();
        o.pauseAfterExitHotkey = false;
        o.showFinalError = [](QWidget *owner, const QString &text) { ShowStatusOrError(owner, text); };
        auto *w = new frmVNCScreen(this, o);
        // The check box asks for 32 bits per pixel, otherwise 16; the display's own depth is
        // passed along as the last argument.
        w->VNCConnectTo(*host, portText, true, true, chkTrueColor->isChecked() ? 32 : 16, false, false,
                        CurrentColorResolution);
    } else if (kind == KindRemoteControl) {
        SpyScreenOptions o = SpyScreenOptions::FromSettings();
        o.ProgramTitle = prompt::programTitle();
        o.Resizable = true;
        auto *w = new frmSpyScreen(this, o);
        w->ConnectTo(*host, portText);
    } else {
        // The terminal covers the connection frame.
        frmScreen::Start start;
        start.TerminalWindowLeft = frameGeometry().x();
        // geometry() leaves out the title bar, so with the client area at 130 and the frame at 10
        // the terminal's top is at 140.
        start.TerminalWindowTop = geometry().y() + frmConn->y();
        start.TelnetFont = Settings.TelnetFont;
        start.Resizable = true;
        frmScreen::StartTelnet(*this, start, *host, portText, false);
    }
}

void frmTelnet::cmdDBList_Click()
{
    // The device list is read on first use and kept, so later calls go straight to the picker.
    if (ViewerDeviceCount() == 0) {
        {
            // Read beside the window: its close meanwhile ends the wait.
            vesk::WaitScope wait(this);
            // A failed read leaves the button enabled for another try. The inner block ends the
            // wait before the picker opens.
            if (!LoadDeviceList(this, Settings.DBFile))
                return;
        }
        if (ViewerDeviceCount() == 0) {
            // Read but empty: the button goes off, though F2 still comes here and reads again.
            cmdDBList->setEnabled(false);
            return;
        }
    }
    const QString chosen = PickDevice(*this, QCursor::pos());
    if (!chosen.isEmpty()) {
        // The new text enables Connect through hostChanged, which has to happen first, as a
        // disabled button cannot take the focus.
        cbxIP->setEditText(chosen);
        cmdConnect->setFocus();
    }
}

void frmTelnet::UpdateHostHistory()
{
    // Read before the list changes, because removing the current entry also replaces the edit
    // text. It is the text as typed, not the form checkedHost returns.
    const QString host = cbxIP->currentText();
    HostListChanged = true;
    const int at = cbxIP->findText(host, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0)
        cbxIP->removeItem(at);
    cbxIP->insertItem(0, host);
    // A host already in the list only moves to the top, so the count stays the same. A new one
    // added to ten makes eleven, and the last, the one used longest ago, is dropped.
    if (at < 0 && cbxIP->count() > HistorySize)
        cbxIP->removeItem(cbxIP->count() - 1);
    // Puts the host back into the edit field after the removal and insertion.
    cbxIP->setCurrentIndex(0);
}


void frmTelnet::AfterTelnet()
{
    // Has to be cleared before the close() below, which closeEvent would otherwise refuse.
    m_session = false;
    ViewerKind = mFocus::KindNone;
    setEnabled(true);
    cmdConnect->setEnabled(true);
    cmdPing->setEnabled(true);
    if (Options.AutoMode) {
        close();
        return;
    }
    show();
    raise();
    activateWindow();
}

void frmTelnet::endInAutoMode()
{
    // Does nothing while a user is at the window, so the failure paths can call it without asking
    // for the mode.
    if (Options.AutoMode)
        close();
}

void frmTelnet::closeEvent(QCloseEvent *e)
{
    // A session window holds the window as its opener until it ends.
    if (m_session) {
        e->ignore();
        return;
    }
    if (HostListChanged) {
        QString list;
        for (const QString &host : HostHistory())
            list += host + QLatin1Char(' ');
        Settings.OvViewerList = list;
        mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("OvViewerList"), list);
        // A further close without a new host then writes nothing.
        HostListChanged = false;
    }
    e->accept();
    // Comes last, so that the history is already stored when the receiver ends the program.
    emit closed();
}
}
