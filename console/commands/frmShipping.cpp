/*
 * Gives a device the IP address typed in the dialog and then runs a list of set-up steps on it.
 * The device is named by serial number or MAC address, and each of the two is worked out from the
 * other. A click on the set button stores and checks the inputs, ties the address to the MAC in
 * this computer's neighbour table, pings until the device answers, and then runs the steps, with a
 * TFTP server open when firmware is given. The waits let events through, so m_busy bars a second
 * run, and a WaitScope turns a close into a cancel. The main window is disabled when the dialog is
 * shown and enabled again when it closes.
 */
#include "frmShipping.h"

#include "IPv4Text.h"
#include "JobBuild.h"
#include "Prompt.h"
#include "Pump.h"
#include "Settings.h"
#include "StatusLog.h"
#include "frmMain.h"
#include "mCmdRSH.h"
#include "mInterface.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mRegistry.h"
#include "mTranslate.h"

#include "RunStatusView.h"
#include "Named.h"
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using vesk::ui::bold;
using vesk::ui::label;

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
// Set by Show and cleared by closeEvent. A QPointer also becomes null by itself if the window is
// destroyed another way, so instance() gives no dangling pointer.
QPointer<frmForShipping> g_window;

// Four decimal numbers 0-255, and not the limited broadcast.
bool validAddress(const QString &text)
{
    const std::optional<quint32> v = vesk::ipv4::parse(text);
    return v && *v != 0xffffffffu;
}

// Exactly six pairs of hex digits with colons, capitals only: "02:5E:71:00:00:01" passes,
// "02:5e:71:00:00:01" does not. That is why prepare puts the text in capitals before it asks.
bool validMacForm(const QString &mac)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    return form.match(mac).hasMatch();
}
}

frmForShipping *frmForShipping::instance() { return g_window; }

frmForShipping::frmForShipping(QWidget *parent) : QWidget(parent, Qt::Dialog) // a dialog: the window manager learns its owner
{
    setObjectName(QStringLiteral("frmForShipping"));
    setWindowTitle(QStringLiteral("Prepare Terminal for Shipping"));
    auto *g = new QGridLayout(this);
    g->addWidget(bold(label("Label2", QStringLiteral("IP Address to Set"), this)), 0, 0, 1, 3);
    txtIP = new QLineEdit(this);
    txtIP->setObjectName(QStringLiteral("txtIP"));
    txtIP->setToolTip(QStringLiteral("Enter the IP address (a.b.c.d) to set to the Orva device"));
    g->addWidget(txtIP, 1, 0, 1, 2);
    chkARPSupport = new QCheckBox(QStringLiteral("Use the native ARP support"), this);
    chkARPSupport->setObjectName(QStringLiteral("chkARPSupport"));
    g->addWidget(chkARPSupport, 1, 2);
    g->addWidget(bold(label("Label1", QStringLiteral("Orva Device Identification"), this)), 2, 0, 1, 3);
    optIDOV_0 = new QRadioButton(QStringLiteral("Serial Number"), this);
    optIDOV_0->setObjectName(QStringLiteral("optIDOV_0"));
    optIDOV_0->setToolTip(QStringLiteral("Use the serial number to identify the Orva device"));
    // Both buttons must be able to stand unchecked, as they do after loading; an auto-exclusive
    // button would refuse to be unchecked. The price is that a click on the chosen button toggles
    // it off, so optIDOV_Click sets both states itself.
    optIDOV_0->setAutoExclusive(false);
    TxtSN = new QLineEdit(this);
    TxtSN->setObjectName(QStringLiteral("TxtSN"));
    TxtSN->setToolTip(QStringLiteral("The serial number format is xxxxMMMccccc"));
    optIDOV_1 = new QRadioButton(QStringLiteral("MAC Address"), this);
    optIDOV_1->setObjectName(QStringLiteral("optIDOV_1"));
    optIDOV_1->setToolTip(QStringLiteral("Use the MAC address (i.e. Ethernet address) to identify the Orva device"));
    optIDOV_1->setAutoExclusive(false);
    txtMAC = new QLineEdit(this);
    txtMAC->setObjectName(QStringLiteral("txtMAC"));
    txtMAC->setToolTip(QStringLiteral("The MAC address format is aa:bb:cc:dd:ee:ff"));
    g->addWidget(optIDOV_0, 3, 0);
    g->addWidget(TxtSN, 3, 1, 1, 2);
    g->addWidget(optIDOV_1, 4, 0);
    g->addWidget(txtMAC, 4, 1, 1, 2);
    g->addWidget(bold(label("Label3", QStringLiteral("Firmware"), this)), 5, 0, 1, 3);
    auto *l4 = new QLabel(QStringLiteral("Firmware filename"), this);
    l4->setObjectName(QStringLiteral("Label4"));
    txtFirmware = new QLineEdit(this);
    txtFirmware->setObjectName(QStringLiteral("txtFirmware"));
    cmdBrowse = new QPushButton(QStringLiteral("..."), this);
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    g->addWidget(l4, 6, 0);
    g->addWidget(txtFirmware, 6, 1);
    g->addWidget(cmdBrowse, 6, 2);
    auto *frame1 = new QGroupBox(QStringLiteral("Status"), this);
    frame1->setObjectName(QStringLiteral("Frame1"));
    auto *fv = new QVBoxLayout(frame1);
    txtStatus = new QPlainTextEdit(frame1);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    txtStatus->setFont(QFont(QStringLiteral("Courier New"), 8));
    fv->addWidget(txtStatus);
    g->addWidget(frame1, 7, 0, 1, 3);
    cmdSetIt = new QPushButton(QStringLiteral("Set Terminal for Shipping"), this);
    cmdSetIt->setObjectName(QStringLiteral("cmdSetIt"));
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdDummy = new QPushButton(QStringLiteral("Don't Translate"), this);
    cmdDummy->setObjectName(QStringLiteral("cmdDummy"));
    g->addWidget(cmdSetIt, 8, 1);
    g->addWidget(cmdClose, 8, 2);
    resize(480, 460);

    // The log lives in the run's status box; the text box mirrors it.
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);

    connect(optIDOV_0, &QRadioButton::clicked, this, [this] { optIDOV_Click(0); });
    connect(optIDOV_1, &QRadioButton::clicked, this, [this] { optIDOV_Click(1); });
    connect(txtIP, &QLineEdit::textChanged, this, [this] { EnableSetIt(); });
    connect(txtIP, &QLineEdit::editingFinished, this, &frmForShipping::txtIP_LostFocus);
    // The box of the chosen identification drives the other one. Writing the serial fires that
    // box's own textChanged, but its handler derives nothing while IdentKind is 1, so the two do
    // not chase each other. A MAC that does not convert, such as one half typed, empties the
    // serial.
    connect(txtMAC, &QLineEdit::textChanged, this, [this] {
        if (IdentKind == 1) {
            QString serial;
            TxtSN->setText(mOrvaDevice::MacToSerial(txtMAC->text(), serial, true) ? serial : QString());
        }
        EnableSetIt();
    });
    // The mirror case: the serial drives the MAC only while IdentKind is 0.
    connect(TxtSN, &QLineEdit::textChanged, this, [this] {
        if (IdentKind == 0) {
            QString mac;
            txtMAC->setText(mOrvaDevice::SerialToMac(TxtSN->text(), mac, true) ? mac : QString());
        }
        EnableSetIt();
    });
    connect(txtFirmware, &QLineEdit::textChanged, this, [this] { EnableSetIt(); });
    connect(cmdBrowse, &QPushButton::clicked, this, &frmForShipping::cmdBrowse_Click);
    connect(cmdSetIt, &QPushButton::clicked, this, &frmForShipping::cmdSetIt_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    // A click into a box chooses its identification.
    txtMAC->installEventFilter(this);
    TxtSN->installEventFilter(this);

    // Loading.
    cmdDummy->setEnabled(true);
    cmdDummy->hide();
    // The native call needs an interface index. Without one the box is cleared and locked, which
    // leaves prepare the arp tool as its only way.
    if (mInterface::LocalInterfaceIndex == -1) {
        chkARPSupport->setChecked(false);
        chkARPSupport->setEnabled(false);
    } else {
        chkARPSupport->setChecked(true);
    }
    QVariant v;
    txtIP->setText(mRegistry::ReadValue(QStringLiteral("ShippingIP"), mRegistry::REG_SZ, v) ? v.toString()
                                                                                               : QString());
    // 255 stands for no identification chosen. Set before the boxes are filled, it keeps their
    // handlers from deriving one from the other during loading, so clearing the serial does not
    // touch the MAC.
    IdentKind = 255;
    optIDOV_0->setChecked(false);
    optIDOV_1->setChecked(false);
    TxtSN->clear();
    // Only the MAC is stored, not the serial or the choice, so a saved value brings the dialog
    // back with the MAC chosen even if the last run went by serial number.
    if (mRegistry::ReadValue(QStringLiteral("ShippingMAC"), mRegistry::REG_SZ, v)) {
        txtMAC->setText(v.toString());
        optIDOV_Click(1);
    } else {
        // Just a beginning to type on from. IdentKind stays 255, so the set button stays disabled
        // until the user picks an identification.
        txtMAC->setText(QStringLiteral("02:5E:71:"));
    }
    txtFirmware->setText(mRegistry::ReadValue(QStringLiteral("ShippingFirmware"), mRegistry::REG_SZ, v)
                             ? v.toString()
                             : QString());
    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());
    EnableSetIt();
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
}

// The log's callback writes into txtStatus. It is cut first, so that no change to the log during
// destruction reaches the text box.
frmForShipping::~frmForShipping() { m_run.StatusBox.OnChange = nullptr; }

// Brings back the open window if there is one, with its inputs and log as they were; otherwise
// makes a new one.
void frmForShipping::Show()
{
    frmForShipping *w = g_window;
    if (!w) {
        // No parent: a child of the disabled main window would be disabled too.
        w = new frmForShipping();
        g_window = w;
    }
    w->show();
    if (frmMain *m = frmMain::instance())
        m->DisableMain();
}

// Reacts to the press and passes the event on, so the box still gets its click and places the
// cursor.
bool frmForShipping::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::MouseButtonPress) {
        if (o == txtMAC)
            optIDOV_Click(1);
        else if (o == TxtSN)
            optIDOV_Click(0);
    }
    return QWidget::eventFilter(o, e);
}

// Run after every change of text or choice. A serial only has to be non-empty here, since its
// conversion is checked in prepare; a MAC must already pass IsOrvaMac.
void frmForShipping::EnableSetIt()
{
    bool on = IdentKind != 255 && !txtIP->text().isEmpty();
    if (IdentKind == 0)
        on = on && !TxtSN->text().isEmpty();
    if (IdentKind == 1)
        on = on && mOrvaDevice::IsOrvaMac(txtMAC->text());
    // prepare rewrites the text boxes, and their handlers come back here; without the m_busy test
    // they would enable the button in the middle of a run.
    cmdSetIt->setEnabled(on && !m_busy);
}

// setChecked does not emit clicked, so this does not call itself. The texts stay as they are; only
// later edits derive the other box.
void frmForShipping::optIDOV_Click(int index)
{
    optIDOV_0->setChecked(index == 0);
    optIDOV_1->setChecked(index == 1);
    IdentKind = index;
    EnableSetIt();
}

// Rewrites a valid address in its normal form. Anything else stays as typed, for the user to
// correct or for prepare to reject.
void frmForShipping::txtIP_LostFocus()
{
    if (!txtIP->text().isEmpty() && validAddress(txtIP->text()))
        txtIP->setText(mOrvaDevice::NormalizeIP(txtIP->text(), true));
}

void frmForShipping::cmdBrowse_Click()
{
    // Starts in the folder of the file already named, else in the firmware folder of the settings.
    const QString dir = txtFirmware->text().isEmpty() ? Settings.FirmwareFolder
                                                       : QFileInfo(txtFirmware->text()).absolutePath();
    const QString filter = msg("ALL_BROWSE_DISK2") + QStringLiteral(" |QJ*.*|") + msg("ALL_BROWSE_DISK4") +
                           QStringLiteral("|*.*");
    const QString file = vesk::prompt::openFile(this, msg("ALL_BROWSE_DISK1"), dir, filter);
    if (!file.isEmpty())
        txtFirmware->setText(file);
}

void frmForShipping::line(const QString &text) { mCmdRSH::AddStatusLine(m_run.StatusBox, text); }

// Removes the old entry for the address, then adds the new one. Only a refusal for lack of rights
// is reported; any other failure, even a tool that cannot be started, gives 0 and is left for the
// pings to show.
int frmForShipping::ArpToolEntry(const QString &ip, const QString &mac)
{
    // Only the checked address and MAC reach the tool, as arguments (no shell);
    // the tool is waited for, so that the first ping does not race it.
    auto tool = [](const QStringList &args, QString &out) {
        // Gives the tool's exit code, or -1 if it did not start, was killed or crashed. The output
        // is filled in only when the tool ended by itself.
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // its error texts are read below
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("arp"), args);
        if (!p.waitForStarted(3000))
            return -1;
        QElapsedTimer t;
        t.start();
        // A cancel of the caller's wait (its window goes) ends the tool.
        while (!p.waitForFinished(50) && t.elapsed() < 5000)
            if (!vesk::pauseFor(0))
                break;
        // Still running after about five seconds or a cancel. The wait after the kill lets the
        // process end before its QProcess is destroyed.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(1000);
            return -1;
        }
        out = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    auto denied = [](const QString &out) {
        return out.contains(QLatin1String("not permitted"), Qt::CaseInsensitive) ||
               out.contains(QLatin1String("permission denied"), Qt::CaseInsensitive);
    };
    QString out;
    tool({QStringLiteral("-d"), ip}, out); // no entry yet is no failure
    if (denied(out))
        return mInterface::ErrAccessDenied;
    // If the tool gives -1 without output, out still holds the text of the delete, which was just
    // found to be no refusal.
    if (tool({QStringLiteral("-s"), ip, mac}, out) != 0 && denied(out))
        return mInterface::ErrAccessDenied;
    return 0;
}

void frmForShipping::cmdSetIt_Click()
{
    // The waits below process events, so a second click could arrive while the first is still at
    // work.
    if (m_busy)
        return;
    // A close meanwhile (the arp tool, the ping attempts) is held and stops
    // the preparation; the window goes once this click has returned.
    vesk::WaitScope wait(this);
    m_busy = true;
    prepare(wait);
    m_busy = false;
    if (wait.cancelled())
        return; // the window goes, or the program quits
    EnableSetIt();
}

// Each failed check shows its message and returns, before anything on the network is touched. A
// cancel returns without a message, because the window is about to go.
void frmForShipping::prepare(const vesk::WaitScope &wait)
{
    // 1. The inputs are kept, whatever the checks say.
    mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("ShippingIP"), txtIP->text());
    mRegistry::WriteValue(mRegistry::REG_DWORD, QStringLiteral("ShippingArpSupport"),
                          chkARPSupport->isChecked() ? 1 : 0);
    mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("ShippingMAC"), txtMAC->text());
    mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("ShippingFirmware"), txtFirmware->text());

    // 2-5. Identification and address.
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    txtMAC->setText(txtMAC->text().toUpper());
    if (IdentKind == 0) {
        QString mac;
        if (!mOrvaDevice::SerialToMac(TxtSN->text(), mac, true)) {
            vesk::prompt::msgBox(this, msg("BOOTP_ERR_SN"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
            return;
        }
        // With the serial chosen, the MAC derived here replaces whatever the box held, and the
        // checks below then apply to both ways alike.
        txtMAC->setText(mac.toUpper());
    }
    const QString mac = txtMAC->text();
    QString serial;
    // The conversion alone is not enough: the exact form is required too, because this text
    // becomes an argument of the arp tool.
    if (!mOrvaDevice::MacToSerial(mac, serial, true) || !validMacForm(mac)) {
        vesk::prompt::msgBox(this, msg("BOOTP_ERR_MAC"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        return;
    }
    TxtSN->setText(serial);
    if (!validAddress(txtIP->text())) {
        vesk::prompt::msgBox(this, msg("CHGIP_MSG4"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        return;
    }
    const QString ip = mOrvaDevice::NormalizeIP(txtIP->text(), true);

    // 6. The static neighbour entry.
    int arp = 0;
    if (chkARPSupport->isChecked()) {
        // The purge comes first so that an old entry for the address cannot stand in the way. Of
        // its results only a refusal counts; any other is replaced by that of the add.
        arp = mPing::PurgeArpCache(ip);
        if (arp != mInterface::ErrAccessDenied)
            arp = mInterface::AddStaticArpEntry(mInterface::LocalInterfaceIndex, ip, mac);
    } else {
        arp = ArpToolEntry(ip, mac);
    }
    if (wait.cancelled())
        return;
    // Other errors do not stop the run; whether the entry works shows in the pings.
    if (arp == mInterface::ErrAccessDenied) {
        vesk::prompt::msgBox(this, QStringLiteral("Not enough privilege. Run Vesk as administrator"));
        return;
    }

    // 7-8. Wait for the device at its new address.
    cmdSetIt->setEnabled(false);
    line(msg("CHGIP_MSG3") + QLatin1Char(' ') + ip);
    bool answered = false;
    // Each attempt adds a dot to the log line, so three attempts show " . . ." after the address.
    // The pause of 0 lets events through between pings and returns false once a close is pending.
    for (int attempt = 1; attempt <= PingAttempts; ++attempt) {
        mCmdRSH::AppendStatusText(m_run.StatusBox, QStringLiteral(" ."));
        QString result;
        if (mPing::PingDevice(ip, result, false, PingTimeoutMs) == 0) {
            answered = true;
            break;
        }
        if (!vesk::pauseFor(0, wait.cancel()))
            return;
    }
    // The last chance to stop: a close that came during the answering ping is caught here, before
    // steps begin that cannot be cancelled.
    if (wait.cancelled())
        return;
    if (answered) {
        line(QStringLiteral("OK"));
        runSteps();
    } else {
        vesk::prompt::msgBox(this, msg("CHGIP_MSG1"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
    }
}

// Builds the job list and works through it in order, starting only once the device has answered.
void frmForShipping::runSteps()
{
    const QString ip = mOrvaDevice::NormalizeIP(txtIP->text(), true);
    const QString mac = txtMAC->text();
    const QString firmware = txtFirmware->text();
    // Drops the jobs of an earlier click, which would otherwise run again ahead of the new ones.
    m_run.ClearJobs();
    // The server is needed only to hand out firmware. If it cannot be opened, no step is run.
    if (!firmware.isEmpty() && !mCmdRSH::OpenTftpServer(RunAllCmd::RshContext(m_run), Settings.HostIP, false))
        return;
    for (const CommandJob &step : JobBuild::ShippingSteps({ip, QString(), mac}, firmware, Settings.HostIP))
        m_run.AddJob(step);

    // The hidden cmdDummy is the Stop button: it is never pressed, so the
    // steps cannot be cancelled once they have begun (a close waits for them).
    m_run.CancelButton.SetEnabled(cmdDummy->isEnabled());
    // Jobs are counted from 1. The loop ends at a CMD_END job or when Current() has no more to
    // give.
    m_run.CurrentJob = 1;
    line(msg("CDM_STATUSBOX2") + QLatin1Char(' ') + ip);
    while (CommandJob *job = m_run.Current()) {
        if (job->CommandCode == RunAllCmd::CMD_END)
            break;
        vesk::pauseFor(StepPauseMs, RunAllCmd::CancelOf(m_run));
        // A hook that is not set counts as a failed step.
        const auto &rsh = m_run.hooks.RunRshCommand;
        const bool ok = rsh && rsh(m_run, false, false, false);
        if (!ok) {
            // The sequence stops after the failed step.
            if (CommandJob *next = m_run.Job(m_run.CurrentJob + 1))
                next->CommandCode = RunAllCmd::CMD_END;
        }
        // Moves on after a failure too: if step 2 fails, job 3 has just become CMD_END, the
        // counter goes to 3, and the loop ends there.
        ++m_run.CurrentJob;
    }
    // Reached after a failed step as well, so the server does not outlive the run.
    mCmdRSH::CloseTftpServer(m_run.Tftp);
    line(msg("CDM_STATUSBOX9"));
}

void frmForShipping::closeEvent(QCloseEvent *e)
{
    // Never refused. A close during the click's waits is held, stops the
    // attempts, and comes here once the click has returned.
    if (frmMain *m = frmMain::instance())
        m->EnableMain();
    // deleteLater leaves the object alive until the event loop runs again. Clearing the pointer
    // now makes a Show in between build a new window instead of reviving this one.
    if (g_window == this)
        g_window = nullptr;
    e->accept();
    deleteLater();
}
