/*
 * Sends a magic packet to each device in TargetList and reports the outcome line by line.
 * PrepareCommand creates or reuses the single window, disables the main window and shows the
 * targets; cmdRun_Click then walks a copy of the list, checks each device, pings it if asked and
 * calls sendPacket. Text goes through line() into the run's status box, which txtStatus mirrors.
 * Running and the run's cancel button carry a stop request from the click handlers into the loop.
 * closeEvent gives the main window back and schedules the deletion.
 */
#include "frmWakeOnLan.h"
#include "Selection.h"

#include "Prompt.h"
#include "Pump.h"
#include "StatusLog.h"
#include "frmMain.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include "RunStatusView.h"
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QVBoxLayout>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
// A QPointer turns null by itself when the widget is destroyed, so instance() cannot hand out a
// dangling pointer.
QPointer<frmWOL> g_window;
}

frmWOL *frmWOL::instance() { return g_window; }

bool frmWOL::MagicPacket(const QString &mac, QByteArray &out)
{
    // Either separator is accepted at each place, so the two may be mixed within one address. The
    // expression is static and so built only once.
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$"));
    if (!form.match(mac).hasMatch())
        return false;
    QByteArray bytes;
    // Each number takes two digits and one separator, so number i starts at i * 3: in
    // "00:1A:2B:3C:4D:5E", i = 1 reads "1A" at position 3 and gives 26.
    for (int i = 0; i < 6; ++i)
        bytes += char(mac.mid(i * 3, 2).toUInt(nullptr, 16));
    // Six 0xFF bytes, then the six address bytes sixteen times: 6 + 16 * 6 = 102. The caller's
    // array is first touched here, after the text has passed the check.
    out = QByteArray(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        out += bytes;
    return true;
}

frmWOL::frmWOL(QWidget *parent) : QWidget(parent, Qt::Dialog) // a dialog: the window manager learns its owner
{
    setObjectName(QStringLiteral("frmWOL"));
    setWindowTitle(QStringLiteral("Wake On Lan"));
    auto *v = new QVBoxLayout(this);
    lblWarning = new QLabel(QStringLiteral("Warning:"), this);
    lblWarning->setObjectName(QStringLiteral("lblWarning"));
    QFont f = lblWarning->font();
    f.setBold(true);
    f.setPointSize(12);
    lblWarning->setFont(f);
    lblWarning->setStyleSheet(QStringLiteral("color: red"));
    lblTextWarning = new QLabel(this);
    lblTextWarning->setObjectName(QStringLiteral("lblTextWarning"));
    auto *line2 = new QFrame(this);
    line2->setObjectName(QStringLiteral("Line2"));
    line2->setFrameShape(QFrame::HLine);
    auto *g = new QGridLayout;
    lblTarget = new QLabel(this);
    lblTarget->setObjectName(QStringLiteral("lblTarget"));
    lblValTarget = new QLabel(this);
    lblValTarget->setObjectName(QStringLiteral("lblValTarget"));
    lblValTarget->setFrameShape(QFrame::Box);
    cbxListMAC = new QComboBox(this);
    cbxListMAC->setObjectName(QStringLiteral("cbxListMAC"));
    g->addWidget(lblTarget, 0, 0);
    g->addWidget(lblValTarget, 0, 1);
    g->addWidget(cbxListMAC, 0, 2);
    chkPing = new QCheckBox(QStringLiteral("Send a Ping before the WOL packet"), this);
    chkPing->setObjectName(QStringLiteral("chkPing"));
    cmdRun = new QPushButton(QStringLiteral("Run Command"), this);
    cmdRun->setObjectName(QStringLiteral("cmdRun"));
    cmdCancel = new QPushButton(this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    txtStatus = new QPlainTextEdit(this);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    txtStatus->setFont(QFont(QStringLiteral("Courier New"), 8));
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sckWOL = new QUdpSocket(this);
    sckWOL->setObjectName(QStringLiteral("sckWOL"));

    v->addWidget(lblWarning);
    v->addWidget(lblTextWarning);
    v->addWidget(line2);
    v->addLayout(g);
    v->addWidget(chkPing);
    auto *h = new QHBoxLayout;
    h->addStretch();
    h->addWidget(cmdRun);
    h->addWidget(cmdCancel);
    v->addLayout(h);
    v->addWidget(txtStatus, 1);
    resize(520, 420);

    // The log lives in the run's status box; the text box mirrors it.
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);
    // The visible button follows the run's own cancel button, so the handlers enable or disable
    // only m_run.CancelButton. The callback captures this and is taken off again in the
    // destructor.
    m_run.CancelButton.OnEnabledChanged = [this](bool on) { cmdCancel->setEnabled(on); };

    // Loading.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());
    Running = false;
    lblTextWarning->setText(msg("CHGIP_WARNING1") + QStringLiteral("\r\n") + msg("CHGIP_WARNING2"));

    // The list only shows the targets (locked): a choice in it changes nothing.
    connect(cbxListMAC, &QComboBox::activated, this, [this] { cbxListMAC->setCurrentIndex(0); });
    connect(cmdRun, &QPushButton::clicked, this, &frmWOL::cmdRun_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmWOL::cmdCancel_Click);
}

frmWOL::~frmWOL()
{
    // m_run is destroyed after this body and the child widgets later still, by the base class.
    // Without the callbacks, nothing that happens to m_run in between can reach into the
    // half-destroyed window.
    m_run.StatusBox.OnChange = nullptr;
    m_run.CancelButton.OnEnabledChanged = nullptr;
}

// A window that is already open is reused, and its target display is filled again from the current
// TargetList.
void frmWOL::PrepareCommand()
{
    frmWOL *w = g_window;
    if (!w) {
        // No parent: a child of the disabled main window would be disabled too.
        w = new frmWOL();
        g_window = w;
    }
    w->cmdCancel->setText(msg("CDM_BTN_CLOSE1"));
    w->show();
    if (frmMain *m = frmMain::instance())
        m->DisableMain();
    w->fillTargets();
}

void frmWOL::fillTargets()
{
    // TargetList counts from 1, so a single target is entry 1 and fits the plain label. Other
    // counts use the combo box; with zero targets it holds just its heading.
    if (TargetList.Count == 1) {
        lblTarget->setText(msg("CDM_LBL_TARGET1"));
        lblValTarget->setText(TargetList.MAC.value(1));
        lblValTarget->show();
        cbxListMAC->hide();
    } else {
        lblTarget->setText(msg("CDM_LBL_TARGET2"));
        lblValTarget->hide();
        cbxListMAC->show();
        cbxListMAC->clear();
        cbxListMAC->addItem(msg("CDM_LBL_TARGET3"));
        // The heading takes index 0, so target i stands at combo index i.
        for (int i = 1; i <= TargetList.Count; ++i)
            cbxListMAC->addItem(TargetList.MAC.value(i));
        cbxListMAC->setCurrentIndex(0);
    }
}

void frmWOL::line(const QString &text) { mCmdRSH::AddStatusLine(m_run.StatusBox, text); }

// Returns the text for the status box: "OK" or a line starting with "ERROR: ". "OK" means that the
// socket took the whole packet, not that the device woke up.
QString frmWOL::sendPacket(const QString &mac)
{
    QByteArray packet;
    if (!MagicPacket(mac, packet))
        return QStringLiteral("ERROR: bad MAC address");
    // The socket is reused for every target; abort brings it back to the unconnected state that
    // bind needs.
    sckWOL->abort();
    const QHostAddress to(Destination);
    if (to.isNull())
        return QStringLiteral("ERROR: bad destination address");
    // Binding to the IPv4 wildcard makes an IPv4 socket, which the default broadcast destination
    // needs. Port 0 lets the system pick the source port.
    if (!sckWOL->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        return QStringLiteral("ERROR: ") + sckWOL->errorString();
    const qint64 sent = sckWOL->writeDatagram(packet, to, Port);
    // The error text is fetched before abort, because closing the socket clears it.
    const QString error = sckWOL->errorString();
    sckWOL->abort();
    // writeDatagram returns -1 on failure; any count other than the packet's 102 bytes is reported
    // as an error too.
    if (sent != packet.size())
        return QStringLiteral("ERROR: ") + error;
    return QStringLiteral("OK");
}

// The whole run takes place inside this handler, while clicks on the cancel button and a close can
// still come in. They only request a stop, which the loop looks for between its steps.
void frmWOL::cmdRun_Click()
{
    if (Running)
        return;
    // One target starts at once; several need a Yes first, and any other answer leaves before the
    // state has changed.
    if (TargetList.Count > 1 &&
        vesk::prompt::msgBox(this, msg("CMD_WARNING1") + QStringLiteral("\r\n") + msg("CMD_WARNING2"),
                             vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Warning) != vesk::prompt::Answer::Yes)
        return;
    // A close during the run is held and stops it; the window goes once this
    // handler has returned.
    vesk::WaitScope wait(this);
    const vesk::CancelFn stop = wait.cancel(RunAllCmd::CancelOf(m_run));
    cmdRun->setEnabled(false);
    cmdCancel->setText(msg("CDM_BTN_CLOSE2"));
    // A disabled cancel button is the stop request, so it has to be enabled before the loop, or a
    // request left from before would count for this run.
    m_run.CancelButton.SetEnabled(true);
    Running = true;
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());

    // The targets as they were when the run started.
    const TargetListRecord targets = TargetList;
    bool stopped = false;
    for (int i = 1; i <= targets.Count; ++i) {
        // The zero-length pause is the stop check before each target. It returns false once a stop
        // was asked for, and the remaining targets are left alone.
        if (!vesk::pauseFor(0, stop)) {
            stopped = true;
            break;
        }
        const QString mac = targets.MAC.value(i);
        const QString address = targets.IP.value(i);
        line(QStringLiteral("=== ") + mac + QStringLiteral(" (") + address + QStringLiteral(") ===="));
        QString result;
        if (!mOrvaDevice::SupportsWakeOnLan(mac)) {
            result = QStringLiteral("This is not an WOL-compliant device");
        } else {
            bool online = false;
            if (chkPing->isChecked()) {
                line(QStringLiteral("Pinging ") + address + QStringLiteral("..."));
                QString pingResult;
                const int status = mPing::PingWithRetry(address, pingResult, true, 1000, nullptr, stop);
                // Just status 0 counts as online. An unreachable device and a ping that found no
                // thread both leave this false, so the packet is still sent.
                online = status == 0;
                // A stop during the ping wakes nothing more.
                if (stop()) {
                    stopped = true;
                    break;
                }
                if (online)
                    result = QStringLiteral("This is device is already online");
                else if (status == mPing::StatusNoThread)
                    // The name was never looked up (no thread: the task limit).
                    line(address + QStringLiteral(": ") + mPing::IcmpStatusText(status));
                else
                    line(QStringLiteral("Device is unreachable."));
            }
            // Without the ping option online has stayed false, so every supported device gets its
            // packet. With it, a device that answered keeps its "already online" result.
            if (!online) {
                line(QStringLiteral("Sending WOL packet..."));
                result = sendPacket(mac);
            }
        }
        line(result);
        line(QStringLiteral(" "));
    }
    // Cleared before the early return below, so that the flag is right on both ways out.
    Running = false;
    if (wait.cancelled())
        return; // the window goes, or the program quits
    line(stopped ? msg("CDM_STATUSBOX10") : msg("CDM_STATUSBOX9"));
    cmdCancel->setText(msg("CDM_BTN_CLOSE1"));
    // A stop click has disabled the button; it is enabled again because it now closes the window.
    m_run.CancelButton.SetEnabled(true);
    cmdRun->setEnabled(true);
}

// One button with two roles: during a run it asks for a stop and leaves the window open, otherwise
// it closes the window.
void frmWOL::cmdCancel_Click()
{
    if (Running) {
        m_run.CancelButton.SetEnabled(false); // the stop request
        return;
    }
    close();
}

void frmWOL::closeEvent(QCloseEvent *e)
{
    // Never refused. A close during a run is held until the run has
    // returned (its wait scope), and comes here then.
    if (frmMain *m = frmMain::instance()) {
        m->EnableMain();
        m->ComeBack();
    }
    // Deletion comes later, through the event loop. Forgetting the window now makes a
    // PrepareCommand called in between create a new one instead of showing the one that is going.
    if (g_window == this)
        g_window = nullptr;
    e->accept();
    // Deferred because this handler is still running on the object.
    deleteLater();
}

void frmWOL::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::WindowStateChange)
        mVariable::RestoreMainWindow(mVariable::WindowTop(this));
    QWidget::changeEvent(e);
}
