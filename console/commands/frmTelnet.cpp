/*
 * Lets the user pick a session kind for one device, checks that the device answers, and hands over
 * to a session window or an outside telnet program. TelnetBox keeps at most one dialog in g_dialog
 * and fills it for a device through open, which presets the option. Connect pings first, except on
 * a serial line, then disables the dialog, sets m_session and passes the dialog itself to the
 * session as its opener. The session gives control back through AfterTelnet, and until then
 * closeEvent refuses to close. Both ping paths wait inside a WaitScope, which the Cancel button
 * ends.
 */
#include "frmTelnet.h"

#include "ActivationWatch.h"
#include "MainWindowLink.h"
#include "Prompt.h"
#include "RunStatusView.h"
#include "SessionAddress.h"
#include "SessionDialog.h"
#include "Settings.h"
#include "StatusLog.h"
#include "frmScreen.h"
#include "frmSpyScreen.h"
#include "frmVNCScreen.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

using vesk::remote::SessionOpener;

namespace {
// Set by TelnetBox, not by the constructor. As a QPointer it also turns null by itself when the
// dialog is destroyed.
QPointer<frmTelnet> g_dialog;
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

// The grid row of each option, in the order the dialog shows them.
constexpr std::array<int, 4> rowOf = {2, 3, 0, 1};

// Finds the main window by its object name among the top-level widgets. The result may be null,
// and TelnetBox then centres the dialog on the primary screen.
QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain"))
            return w;
    return nullptr;
}
}

std::function<void(SessionOpener &, const QString &, const QString &)> frmTelnet::OpenRemoteControl =
    [](SessionOpener &opener, const QString &address, const QString &port) {
        // The window deletes itself when the session has ended.
        auto *w = new frmSpyScreen(&opener);
        w->ConnectTo(address, port);
    };
std::function<void(SessionOpener &, const frmTelnet::VncStart &)> frmTelnet::OpenVnc =
    [](SessionOpener &opener, const VncStart &v) {
        // The window deletes itself when the session has ended.
        auto *w = new frmVNCScreen(&opener);
        w->VNCConnectTo(v.h, v.p, v.RenderCursor, v.MouseLocate, v.Cltbpp, v.stdkbd, v.debugmode, v.RealBpp);
    };
std::function<int(const QString &, const vesk::CancelFn &)> frmTelnet::PingDevice =
    [](const QString &address, const vesk::CancelFn &cancel) {
        // The text result is dropped; callers go by the numeric status alone, where 0 means the
        // device answered.
        QString result;
        return int(mPing::PingWithRetry(address, result, true, 1000, nullptr, cancel));
    };

frmTelnet *frmTelnet::instance() { return g_dialog; }

// A dialog: the window manager learns the window it belongs to, and keeps it above.
frmTelnet::frmTelnet()
    : SessionDialog(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmTelnet"));
    setWindowTitle(QStringLiteral("Remote Access"));
    auto *group = new QButtonGroup(this);
    Build([this, group](vesk::remote::SessionDialogParts &p) {
        // The button id is the Kind value, while rowOf gives its place: RemoteControl (2) lands in
        // row 0 and Telnet (0) in row 2. SelectedKind and optSetup_Click rely on id and Kind being
        // equal.
        for (int i = 0; i < 4; ++i)
            optSetup[i] = vesk::remote::AddSessionOption(p, group, i, rowOf[i]);
        txtTelnetIP = new QLineEdit(p.frmConn);
        txtTelnetIP->setObjectName(QStringLiteral("txtTelnetIP"));
        txtTelnetPort = AddPortEdit(p, QStringLiteral("txtTelnetPort"));
        vesk::remote::AddPingAndTrueColor(p);
        cbxPort = new QComboBox(p.frmConn);
        cbxPort->setObjectName(QStringLiteral("cbxPort"));
    });
    // The colour box can use the Telnet row because it shows only while Vnc is chosen, when the
    // address widgets have moved to the Vnc row.
    m_grid->addWidget(chkTrueColor, rowOf[Telnet], 1, 1, 3);
    m_grid->addWidget(cbxPort, rowOf[Serial], 1);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Cancel starts disabled; setWaiting enables it only while a ping or connection attempt waits.
    cmdCancel->setEnabled(false);
    // Beside Exit.
    for (QHBoxLayout *row : layout()->findChildren<QHBoxLayout *>())
        if (const int at = row->indexOf(cmdExit); at >= 0)
            row->insertWidget(at, cmdCancel);
    m_grid->setColumnStretch(1, 1);
    placeAddressRow(Telnet);
    // The whole of the widest address shows at the font in use.
    const QFontMetrics fm(txtTelnetIP->font());
    txtTelnetIP->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("255.255.255.255")) + 4 * fm.averageCharWidth());
    // Activated after the minimum width is set, so that the size hint below counts it. The fixed
    // size takes the larger value in each direction: a hint of 560 by 300 would give 560 by 337.
    m_grid->activate();
    setFixedSize(QSize(526, 337).expandedTo(sizeHint()));

    // Loading.
    mMainLink::TakeMainIcon(this);
    // Paired with the EnableMain call in closeEvent; a path that destroys the dialog without
    // closing it would skip that call.
    mMainLink::CallMain("DisableMain", false);
    for (int i = 1; i <= 4; ++i)
        cbxPort->addItem(QStringLiteral("COM") + QString::number(i));
    cbxPort->setCurrentIndex(0);
    // The address is shown but cannot be edited; it comes from open.
    txtTelnetIP->setEnabled(false);
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);

    // idClicked fires for user clicks, not for setChecked, so open has to call optSetup_Click
    // itself after presetting an option.
    connect(group, &QButtonGroup::idClicked, this, &frmTelnet::optSetup_Click);
    connect(txtTelnetPort, &QLineEdit::textChanged, this,
            [this](const QString &t) { cmdConnect->setEnabled(vesk::remote::ParsePort(t).has_value()); });
    connect(cmdPing, &QPushButton::clicked, this, &frmTelnet::cmdPing_Click);
    connect(cmdConnect, &QPushButton::clicked, this, &frmTelnet::cmdConnect_Click);
    connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdCancel, &QPushButton::clicked, this, &frmTelnet::cmdCancel_Click);
}

frmTelnet::~frmTelnet()
{
    // A closed dialog is deleted later, and a new one may have taken its place by then; the test
    // keeps the old one from clearing the new pointer.
    if (g_dialog == this)
        g_dialog = nullptr;
}

void frmTelnet::TelnetBox(const QString &ip, const QString &mac)
{
    frmTelnet *w = g_dialog;
    if (!w) {
        // Not a child of the main window, which is disabled while the dialog
        // is open; owned by it on the desktop and centred over it.
        w = new frmTelnet();
        g_dialog = w;
        QWidget *main = mainWindow();
        // Asking for the id creates the native window now. Before that windowHandle() would be
        // null and the transient parent could not be set.
        w->winId();
        if (main && main->windowHandle())
            w->windowHandle()->setTransientParent(main->windowHandle());
        // Without a main window or a screen the rectangle is null, so isValid fails below and the
        // window is not moved.
        const QRect over = main ? main->frameGeometry()
                                : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                    : QRect());
        if (over.isValid())
            w->move(over.center() - w->rect().center());
    }
    w->open(ip, mac);
}

void frmTelnet::open(const QString &ip, const QString &mac)
{
    show();
    raise();
    activateWindow();
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    txtTelnetIP->setText(mOrvaDevice::NormalizeIP(ip, true));
    DeviceMac = mac;

    const bool net = mOrvaDevice::HasNetSessions(mac);
    optSetup[Telnet]->setEnabled(true);
    optSetup[Serial]->setEnabled(mOrvaDevice::IsOV8500Mac(mac));
    optSetup[RemoteControl]->setEnabled(net);
    optSetup[Vnc]->setEnabled(mOrvaDevice::IsRidadModel(mac));
    // Telnet is the fallback because its option is enabled for every device.
    const int chosen = net ? RemoteControl : Telnet;
    optSetup[chosen]->setChecked(true);
    optSetup_Click(chosen);

    // Runs for each device opened, so a colour choice made for the last one does not carry over.
    // At a screen depth of 16 bits or less the box stays greyed and VNC starts with 16.
    chkTrueColor->hide();
    chkTrueColor->setChecked(false);
    chkTrueColor->setEnabled(mVariable::ScreenBitsPerPixel > 16);
}

int frmTelnet::SelectedKind() const
{
    for (int i = 0; i < 4; ++i)
        if (optSetup[i]->isChecked())
            return i;
    return Telnet;
}

void frmTelnet::placeAddressRow(int index)
{
    // The address row stands beside the chosen option.
    const int row = rowOf[index];
    // There is one set of address widgets for all options. removeWidget only takes them out of the
    // layout; they keep their parent and their text, and are put back in the new row.
    for (QWidget *w : {static_cast<QWidget *>(txtTelnetIP), static_cast<QWidget *>(txtTelnetPort),
                       static_cast<QWidget *>(cmdPing)})
        m_grid->removeWidget(w);
    m_grid->addWidget(txtTelnetIP, row, 1);
    m_grid->addWidget(txtTelnetPort, row, 2);
    m_grid->addWidget(cmdPing, row, 3);
}

void frmTelnet::optSetup_Click(int index)
{
    // Changing this text fires textChanged, which decides whether Connect is enabled. That holds
    // for Serial too, although its port field is hidden.
    txtTelnetPort->setText(vesk::remote::DefaultSessionPort(index));
    const bool address = index != Serial;
    txtTelnetPort->setVisible(address);
    txtTelnetIP->setVisible(address);
    cmdPing->setVisible(address);
    cbxPort->setVisible(index == Serial);
    chkTrueColor->setVisible(index == Vnc);
    if (address)
        placeAddressRow(index);
}

void frmTelnet::setWaiting(bool waiting)
{
    // Only the parts are disabled, not the whole dialog, so that Cancel stays usable. Each return
    // path of a waiting handler must call this again with false.
    frmConn->setEnabled(!waiting);
    cmdConnect->setEnabled(!waiting && vesk::remote::ParsePort(txtTelnetPort->text()).has_value());
    cmdExit->setEnabled(!waiting);
    // Enabled before it is given the focus, since a disabled widget cannot take it.
    cmdCancel->setEnabled(waiting);
    if (waiting)
        cmdCancel->setFocus();
}

void frmTelnet::cmdCancel_Click()
{
    // Only ends the wait. The handler that is waiting then sees cancelled(), writes the status
    // line and restores the controls.
    vesk::WaitScope::cancelWaits(this);
}

void frmTelnet::cmdPing_Click()
{
    // Its close while the ping waits cancels the ping; the window goes once this returns.
    vesk::WaitScope wait(this);
    setWaiting(true);
    const int status = PingDevice(txtTelnetIP->text(), wait.cancel());
    setWaiting(false);
    // Tested before the status, so that a cancelled ping is not reported as a device that failed
    // to answer.
    if (wait.cancelled())
        AddStatusLine(msg("CDM_STATUSBOX10"));
    else if (status != 0)
        // A name that did not resolve is named so, as Connect names it.
        vesk::prompt::msgBox(this,
                             status == mPing::StatusUnresolved || status == mPing::StatusNoThread
                                 ? txtTelnetIP->text() + QStringLiteral(": ") + mPing::IcmpStatusText(status)
                                 : msg("CDM_STATUSBOX8"),
                             vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
    else
        vesk::prompt::msgBox(this, msg("CDM_STATUSBOX11"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information);
}


void frmTelnet::cmdConnect_Click()
{
    const int kind = SelectedKind();
    const QString ip = txtTelnetIP->text();
    const QString port = txtTelnetPort->text();
    // Refused before any wait begins, so there is nothing to restore on this return.
    if (kind == Vnc && mVariable::ScreenBitsPerPixel == 8) {
        mCmdRSH::SetStatusText(m_run.StatusBox, msg("VNC_ERR6") + QStringLiteral(" (") +
                                                    QString::number(mVariable::ScreenBitsPerPixel) +
                                                    QStringLiteral(" bpp)"));
        return;
    }
    // Its close while the ping or a look-up of the session waits cancels
    // the attempt; the window goes once this returns.
    vesk::WaitScope wait(this);
    setWaiting(true);
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    // A serial line has no address to ping and goes straight on to the terminal.
    if (kind != Serial) {
        AddStatusLine(msg("TELNET_CONNECT1") + QLatin1Char(' ') + ip + QLatin1Char(':') + port + QStringLiteral("..."));
        const int status = PingDevice(ip, wait.cancel());
        if (wait.cancelled()) {
            AddStatusLine(msg("CDM_STATUSBOX10"));
            setWaiting(false);
            return;
        }
        if (status != 0) {
            // A name that did not resolve is named so: the device was never asked.
            AddStatusLine(ip + QStringLiteral(": ")
                          + (status == mPing::StatusUnresolved || status == mPing::StatusNoThread
                                 ? mPing::IcmpStatusText(status)
                                 : msg("CDM_STATUSBOX8")));
            setWaiting(false);
            return;
        }
    }
    // The controls return to their normal state before the dialog as a whole is disabled;
    // otherwise the group box, Exit and Cancel would still be in their waiting state when
    // AfterTelnet enables the dialog again.
    setWaiting(false);
    if (kind == Vnc || kind == RemoteControl) {
        // Disabled before the session window is made, which stays enabled;
        // the close box still ends the session's look-up of its name.
        setEnabled(false);
        cmdConnect->setEnabled(false);
        // Set before the window is opened, so that an AfterTelnet arriving during that call still
        // has the last word on the flag.
        m_session = true;
        if (kind == Vnc) {
            VncStart v;
            v.h = ip;
            v.p = port;
            // The box chooses the colour depth asked of the session, 32 or 16 bits; RealBpp
            // carries the depth of this screen. The other fields keep their defaults from
            // VncStart.
            v.Cltbpp = chkTrueColor->isChecked() ? 32 : 16;
            v.RealBpp = mVariable::ScreenBitsPerPixel;
            OpenVnc(*this, v);
        } else {
            OpenRemoteControl(*this, ip, port);
        }
        return;
    }
    setEnabled(false);
    // This path leaves m_session false: the outside program never calls AfterTelnet, so
    // RunThirdPartyTelnet enables the dialog again itself.
    if (Settings.TelnetThirdParty == 1) {
        RunThirdPartyTelnet();
        return;
    }
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    cmdConnect->setEnabled(false);
    // The terminal covers the dialog's frame.
    frmScreen::Start start;
    // The left edge includes the window frame, while the top is measured from the client area down
    // to the group box. With the client area at y 130 and the box 10 below its top, the terminal
    // starts at 140.
    start.TerminalWindowLeft = frameGeometry().x();
    start.TerminalWindowTop = geometry().y() + frmConn->y();
    start.TelnetFont = Settings.TelnetFont;
    m_session = true;
    // The port list starts at COM1 with index 0, so index + 1 is the COM number.
    if (kind == Telnet)
        frmScreen::StartTelnet(*this, start, ip, port, mOrvaDevice::IsOV8500Mac(DeviceMac));
    else
        frmScreen::StartComPort(*this, start, cbxPort->currentIndex() + 1);
}

void frmTelnet::RunThirdPartyTelnet()
{
    const auto command = vesk::remote::BuildOutsideTelnet(Settings.TelnetCommand, Settings.TelnetOption,
                                                          txtTelnetIP->text(), txtTelnetPort->text());
    // A command that could not be built and a program that did not start give the same message.
    // The program runs detached, so the dialog does not wait for it.
    if (!command || !QProcess::startDetached(command->program, command->arguments))
        vesk::prompt::msgBox(this, msg("TELNET_ERR2"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
    setEnabled(true);
}

void frmTelnet::AfterTelnet()
{
    // From here closeEvent accepts a close again.
    m_session = false;
    // Must come before the focus is set on Exit, which cannot take it while the dialog is
    // disabled.
    setEnabled(true);
    cmdConnect->setEnabled(true);
    ViewerKind = mFocus::KindNone;
    raise();
    activateWindow();
    cmdExit->setFocus();
}

void frmTelnet::closeEvent(QCloseEvent *e)
{
    // A session window holds the dialog as its opener until it ends.
    if (m_session) {
        e->ignore();
        return;
    }
    e->accept();
    mMainLink::CallMain("EnableMain", true);
    // Cleared at once, so that a TelnetBox call before the deletion builds a new dialog instead of
    // reusing this one.
    if (g_dialog == this)
        g_dialog = nullptr;
    // Deferred because the close can come from a click on the dialog's own Exit button, whose
    // handler is still running.
    deleteLater();
}
