/*
 * Takes one new device from having no known IP address to being set up, in three steps. Start
 * opens or replaces the single window, and StartWizard loads the device and unlocks step 1, which
 * looks for an address by name and by an SNMP broadcast. An address found there normally leads to
 * step 3; otherwise step 2 sets a typed one through AddressToSet. Step 3 works on TargetIp, which
 * an earlier step must have filled, and sends a configuration, downloads firmware or opens a
 * terminal. Running, TerminalOpen and Closing let closeEvent hold the window while work is going
 * on.
 */
#include "frmDeviceNoIP.h"

#include "Pump.h"
#include "AddressToSet.h"
#include "HostLookup.h"
#include "IPv4Text.h"
#include "IpAddressEntry.h"
#include "MainWindowLink.h"
#include "Prompt.h"
#include "RunStatusView.h"
#include "Settings.h"
#include "StatusLog.h"
#include "frmChgIP.h"
#include "mDeviceInfo.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "Named.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

namespace {
QPointer<frmDeviceNoIP> g_wizard;

QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}

void box(const QString &text, vesk::prompt::Icon icon = vesk::prompt::Icon::None)
{
    // Over the window that runs: the one place these boxes come from.
    vesk::prompt::msgBox(frmDeviceNoIP::current(), text, vesk::prompt::Buttons::Ok, icon);
}

// No address found. A name never looked up (no thread: the task limit) is
// named too: its look-up might have given the address.
QString notFoundText(bool nameAsked, const QString &name)
{
    QString text = msg("NEWTERM_MSG2", "Can't retrieve terminal IP address");
    if (nameAsked && !name.isEmpty() && vesk::hostlookup::lastGivenUpForThread(name))
        text += QLatin1Char('\n') + mPing::NotLookedUpText(name);
    return text;
}

// The fixed name under which the device fetches a firmware the console serves.
const QString kTftpName = QStringLiteral("EYALGNWMNLWG");
} // namespace

// The four functions here do the wizard's outside work, held as std::function so that they can be
// replaced one by one.
std::function<bool(const QString &, QString &)> frmDeviceNoIP::ResolveName = [](const QString &name,
                                                                                 QString &ip) {
    quint32 addr = 0;
    // Beside the window: the caller's scope ends the wait at its close.
    if (name.isEmpty() || vesk::hostlookup::resolveIPv4Waiting(name, addr) != vesk::hostlookup::Answer::Found)
        return false;
    ip = QHostAddress(qFromBigEndian(addr)).toString();
    return true;
};
// The ping's text is dropped; cmdSetUp_Click reads the number alone and takes 0 as alive.
std::function<int(const QString &)> frmDeviceNoIP::PingDevice = [](const QString &ip) {
    QString result;
    return int(mPing::PingWithRetry(ip, result, true, 1000));
};
std::function<void(RunAllCmd::Run &)> frmDeviceNoIP::RunJobs = [](RunAllCmd::Run &run) {
    RunAllCmd::RunCommandList(run, -1, false);
};
std::function<void(vesk::remote::SessionOpener &, const frmScreen::Start &, const QString &, const QString &, bool)>
    frmDeviceNoIP::OpenTerminal = [](vesk::remote::SessionOpener &opener, const frmScreen::Start &start,
                                     const QString &ip, const QString &port, bool isOV8) {
        frmScreen::StartTelnet(opener, start, ip, port, isOV8);
    };

frmDeviceNoIP *frmDeviceNoIP::current() { return g_wizard; }

frmDeviceNoIP *frmDeviceNoIP::Start(const QString &TheMAC, const QString &TheNAME)
{
    // An idle wizard is closed and replaced, so the new device starts with fresh widgets. One that
    // is running or has its terminal open is only raised and returned, still on its old device:
    // TheMAC and TheNAME are then not used.
    if (g_wizard && !g_wizard->Running && !g_wizard->TerminalOpen) {
        g_wizard->close();
    } else if (g_wizard) {
        g_wizard->raise();
        return g_wizard;
    }
    // A window of its own: the main window is disabled while it is open.
    auto *w = new frmDeviceNoIP(nullptr);
    g_wizard = w;
    w->show();
    w->StartWizard(TheMAC, TheNAME);
    return w;
}

frmDeviceNoIP::frmDeviceNoIP(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDeviceNoIP"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *top = new QVBoxLayout(this);
    lblDevice = new QLabel(this);
    lblDevice->setObjectName(QStringLiteral("lblDevice"));
    lblDevice->setAlignment(Qt::AlignCenter);
    QFont bold = lblDevice->font();
    bold.setBold(true);
    lblDevice->setFont(bold);
    top->addWidget(lblDevice);

    frmStep1 = new QGroupBox(QStringLiteral("Step 1: Is terminal already configured? (ie terminal already has IP address)"),
                             this);
    frmStep1->setObjectName(QStringLiteral("frmStep1"));
    auto *s1 = new QGridLayout(frmStep1);
    chkResolve = new QCheckBox(QStringLiteral("&Resolve the terminal name (DNS)"), frmStep1);
    chkResolve->setObjectName(QStringLiteral("chkResolve"));
    chkSNMP = new QCheckBox(QStringLiteral("&Broadcast SNMP requests (only for in a LAN)"), frmStep1);
    chkSNMP->setObjectName(QStringLiteral("chkSNMP"));
    cmdCheck = new QPushButton(QStringLiteral("C&heck Terminal"), frmStep1);
    cmdCheck->setObjectName(QStringLiteral("cmdCheck"));
    barIP = new QProgressBar(frmStep1);
    barIP->setObjectName(QStringLiteral("barIP"));
    barIP->setTextVisible(false);
    s1->addWidget(chkResolve, 0, 0);
    s1->addWidget(chkSNMP, 1, 0);
    s1->addWidget(cmdCheck, 0, 1, 2, 1);
    s1->addWidget(barIP, 2, 0, 1, 2);
    top->addWidget(frmStep1);

    frmStep2 = new QGroupBox(QStringLiteral("Step 2: Enter IP Address"), this);
    frmStep2->setObjectName(QStringLiteral("frmStep2"));
    auto *s2 = new QGridLayout(frmStep2);
    m_address = std::make_unique<AddressToSet>(frmStep2);
    lblFieldIP = m_address->Entry;
    chkARPSupport = m_address->NativeArp;
    cmdSetIP = new QPushButton(QStringLiteral("&Set IP Address"), frmStep2);
    cmdSetIP->setObjectName(QStringLiteral("cmdSetIP"));
    barPing = new QProgressBar(frmStep2);
    barPing->setObjectName(QStringLiteral("barPing"));
    barPing->setTextVisible(false);
    s2->addWidget(lblFieldIP, 0, 0);
    s2->addWidget(chkARPSupport, 1, 0);
    s2->addWidget(cmdSetIP, 0, 1, 2, 1);
    s2->addWidget(barPing, 2, 0, 1, 2);
    top->addWidget(frmStep2);

    frmStep3 = new QGroupBox(QStringLiteral("Step 3: Set-up the terminal (optional)"), this);
    frmStep3->setObjectName(QStringLiteral("frmStep3"));
    auto *s3 = new QGridLayout(frmStep3);
    auto *group = new QButtonGroup(this);
    // The index is also the button id and the choice cmdSetUp_Click reads: 0 configuration file, 1
    // firmware, 2 terminal. The layout below puts firmware on top, so the order on screen is 1, 0,
    // 2.
    const char *texts[3] = {"Send an existing c&onfiguration file", "Download the &firmware",
                            "Enter terminal &interactive remote setup"};
    for (int i = 0; i < 3; ++i) {
        optSetup[size_t(i)] = new QRadioButton(QString::fromLatin1(texts[i]), frmStep3);
        optSetup[size_t(i)]->setObjectName(QStringLiteral("optSetup_%1").arg(i));
        group->addButton(optSetup[size_t(i)], i);
    }
    txtFw = new QLineEdit(frmStep3);
    txtFw->setObjectName(QStringLiteral("txtFw"));
    cmdBrowse2 = new QPushButton(QStringLiteral("..."), frmStep3);
    cmdBrowse2->setObjectName(QStringLiteral("cmdBrowse2"));
    txtFile = new QLineEdit(frmStep3);
    txtFile->setObjectName(QStringLiteral("txtFile"));
    cmdBrowse = new QPushButton(QStringLiteral("..."), frmStep3);
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    cmdSetUp = new QPushButton(QStringLiteral("Set-&Up Terminal"), frmStep3);
    cmdSetUp->setObjectName(QStringLiteral("cmdSetUp"));
    txtStatus = new QPlainTextEdit(frmStep3);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    txtStatus->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    txtStatus->setMinimumHeight(90);
    s3->addWidget(optSetup[1], 0, 0);
    s3->addWidget(txtFw, 1, 0);
    s3->addWidget(cmdBrowse2, 1, 1);
    s3->addWidget(optSetup[0], 2, 0);
    s3->addWidget(txtFile, 3, 0);
    s3->addWidget(cmdBrowse, 3, 1);
    s3->addWidget(optSetup[2], 4, 0);
    s3->addWidget(cmdSetUp, 5, 0, 1, 2, Qt::AlignLeft);
    s3->addWidget(txtStatus, 6, 0, 1, 2);
    top->addWidget(frmStep3);

    cmdClose = vesk::ui::addCloseRow(top, this);
    setMinimumWidth(520);

    tmrSNMP = new QTimer(this);
    tmrSNMP->setObjectName(QStringLiteral("tmrSNMP"));
    sckSNMP = new SysDescrQuery::Endpoint(this);
    sckSNMP->setObjectName(QStringLiteral("sckSNMP"));

    // The load.
    mMainLink::TakeMainIcon(this);
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    setWindowTitle(msg("NEWTERM_TITLE", "Set-Up a New Terminal"));
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);

    lblFieldIP->OnChange = [this] { UpdateSetIPButton(); };
    connect(chkResolve, &QCheckBox::toggled, this, &frmDeviceNoIP::UpdateCheckButton);
    connect(chkSNMP, &QCheckBox::toggled, this, &frmDeviceNoIP::UpdateCheckButton);
    connect(cmdCheck, &QPushButton::clicked, this, &frmDeviceNoIP::cmdCheck_Click);
    connect(tmrSNMP, &QTimer::timeout, this, &frmDeviceNoIP::tmrSNMP_Timer);
    connect(sckSNMP, &SysDescrQuery::Endpoint::answered, this, &frmDeviceNoIP::snmpAnswered);
    connect(cmdSetIP, &QPushButton::clicked, this, &frmDeviceNoIP::cmdSetIP_Click);
    connect(group, &QButtonGroup::idClicked, this, &frmDeviceNoIP::UpdateSetUpControls);
    connect(txtFile, &QLineEdit::textChanged, this, &frmDeviceNoIP::UpdateSetUpControls);
    connect(txtFw, &QLineEdit::textChanged, this, &frmDeviceNoIP::UpdateSetUpControls);
    connect(cmdSetUp, &QPushButton::clicked, this, &frmDeviceNoIP::cmdSetUp_Click);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmDeviceNoIP::cmdBrowse_Click);
    connect(cmdBrowse2, &QPushButton::clicked, this, &frmDeviceNoIP::cmdBrowse2_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

frmDeviceNoIP::~frmDeviceNoIP()
{
    // Cut first, so that a change of the status box while the window is taken down cannot reach
    // txtStatus.
    m_run.StatusBox.OnChange = nullptr;
    if (g_wizard == this)
        g_wizard = nullptr;
}

void frmDeviceNoIP::StartWizard(const QString &TheMAC, const QString &TheNAME)
{
    mMainLink::CallMain("DisableMain", false);
    StepTwoOffered = false;
    TargetMac = TheMAC;
    TargetName = TheNAME;
    lblFieldIP->Clear();
    QString serial;
    mOrvaDevice::MacToSerial(TheMAC, serial, true);
    lblDevice->setText(msg("MAIN_LSV_COL2", "MAC Address") + QStringLiteral(": ") + TheMAC + QLatin1Char('\n')
                       + msg("MAIN_LSV_COL7", "Serial Number") + QStringLiteral(": ") + serial + QLatin1Char('\n')
                       + msg("MAIN_LSV_COL1", "Device Name") + QStringLiteral(": ") + TheNAME);
    EnableAddressInputs(false);
    m_address->Reset();
    EnableStep1(true);
    EnableStep2(false);
    EnableStep3(false);
    MainFollowsDialog = true;
}

// ---- enabling rules -----------------------------------------------------------

void frmDeviceNoIP::UpdateCheckButton()
{
    cmdCheck->setEnabled(chkResolve->isChecked() || chkSNMP->isChecked());
}

void frmDeviceNoIP::EnableStep1(bool flag)
{
    // cmdCheck is left out of the list: it is a child of frmStep1 and so goes off with it, and it
    // comes on by UpdateCheckButton's rule.
    for (QWidget *w : {static_cast<QWidget *>(frmStep1), static_cast<QWidget *>(barIP),
                       static_cast<QWidget *>(chkSNMP), static_cast<QWidget *>(chkResolve)})
        w->setEnabled(flag);
    if (flag) {
        chkSNMP->setChecked(true);
        chkResolve->setChecked(false);
        // Called even though toggled is connected to it: toggled fires only on a change, and the
        // boxes may already stand this way.
        UpdateCheckButton();
        barIP->setValue(barIP->minimum());
    }
}

void frmDeviceNoIP::EnableSearch(bool flag)
{
    // Locks the inputs for the length of a check and, unlike EnableStep1, keeps the ticks and the
    // bar. Step 2 closes with them and reopens here only if StepTwoOffered says that it was open
    // before, so a first check does not open it by this path.
    chkResolve->setEnabled(flag);
    chkSNMP->setEnabled(flag);
    if (flag) {
        UpdateCheckButton();
        if (StepTwoOffered)
            EnableStep2(true);
    } else {
        cmdCheck->setEnabled(false);
        EnableStep2(false);
    }
}

void frmDeviceNoIP::EnableAddressInputs(bool flag)
{
    m_address->SetEnabled(flag);
    if (flag)
        UpdateSetIPButton();
    else
        cmdSetIP->setEnabled(false);
}

void frmDeviceNoIP::EnableStep2(bool flag)
{
    frmStep2->setEnabled(flag);
    barPing->setEnabled(flag);
    EnableAddressInputs(flag);
    if (flag)
        StepTwoOffered = true;
}

void frmDeviceNoIP::EnableStep3(bool flag)
{
    for (QWidget *w : {static_cast<QWidget *>(frmStep3), static_cast<QWidget *>(optSetup[0]),
                       static_cast<QWidget *>(optSetup[1]), static_cast<QWidget *>(optSetup[2]),
                       static_cast<QWidget *>(cmdSetUp), static_cast<QWidget *>(txtStatus),
                       static_cast<QWidget *>(cmdBrowse), static_cast<QWidget *>(cmdBrowse2),
                       static_cast<QWidget *>(txtFile), static_cast<QWidget *>(txtFw)})
        w->setEnabled(flag);
    // UpdateSetUpControls narrows what the loop turned on to the fields of the chosen option.
    // TargetIp must be filled by now. SetAddress may run OnChange and with it UpdateSetIPButton,
    // which would light the Set button, so that button is turned off last.
    if (flag) {
        UpdateSetUpControls();
        lblFieldIP->SetAddress(TargetIp);
        cmdSetIP->setEnabled(false);
    }
}

void frmDeviceNoIP::UpdateSetUpControls()
{
    const bool file = optSetup[0]->isChecked();
    const bool fw = optSetup[1]->isChecked();
    txtFile->setEnabled(file);
    cmdBrowse->setEnabled(file);
    txtFw->setEnabled(fw);
    cmdBrowse2->setEnabled(fw);
    // Firmware chosen with an empty txtFw keeps the button off, even if txtFile holds a path; the
    // first character typed turns it on. Whether the file exists is not looked at here.
    cmdSetUp->setEnabled((file && !txtFile->text().isEmpty()) || (fw && !txtFw->text().isEmpty())
                         || optSetup[2]->isChecked());
}

void frmDeviceNoIP::UpdateSetIPButton()
{
    cmdSetIP->setEnabled(lblFieldIP->GetAddress() != QLatin1String("0.0.0.0"));
}

QString frmDeviceNoIP::deviceKey() const
{
    return frmChgIP::Inventory().findByMac(TargetMac);
}

// ---- step 1 -----------------------------------------------------------------------

void frmDeviceNoIP::cmdCheck_Click()
{
    barIP->setMaximum(1);
    EnableSearch(false);
    // The bar is also the clock of the SNMP wait, one unit a tick. With SNMP alone max is 1 + 6 =
    // 7 and the bar starts at 1: six ticks fill it and the seventh ends the wait. With the name
    // look-up too, max is 8 and the wait is one tick longer.
    int max = 1;
    if (chkSNMP->isChecked())
        max += 6;
    if (chkResolve->isChecked())
        max += 1;
    barIP->setMaximum(max);
    barIP->setValue(1);

    if (chkResolve->isChecked()) {
        QString ip;
        // The look-up runs beside the window; its close cancels it, and the
        // window goes once this has returned.
        vesk::WaitScope wait(this);
        const bool resolved = ResolveName(TargetName, ip);
        if (wait.cancelled())
            return;
        if (resolved) {
            TargetIp = ip;
            barIP->setValue(barIP->maximum());
            // A device that the inventory does not hold is not written, but step 3 opens all the
            // same, since it works from TargetIp and TargetMac.
            const QString key = deviceKey();
            if (!key.isEmpty()) {
                // The host name is the device's address from now on; its
                // version and comment stay.
                const IpAssignment::InventoryOps &inv = frmChgIP::Inventory();
                inv.modify(key, TargetName, TargetName, TargetMac.toUpper(),
                           inv.versionOf(key), QString(), true);
            }
            box(msg("NEWTERM_MSG1", "IP Address was already set") + QStringLiteral(" (") + TargetIp
                + QStringLiteral(")."));
            EnableStep1(false);
            EnableStep3(true);
            return;
        }
    }
    if (chkSNMP->isChecked()) {
        // From here the result comes later: snmpAnswered takes a matching answer, or tmrSNMP_Timer
        // gives up. An endpoint still open from an earlier check is used again, and one that
        // cannot be bound to HostIP is opened on a null address instead.
        tmrSNMP->setInterval(TickMs);
        tmrSNMP->start();
        // Bound to the console's address: the limited broadcast leaves by its interface.
        // A padded HostIP is decimal, not octal.
        if (!sckSNMP->isOpen() && !sckSNMP->open(QHostAddress(vesk::ipv4::plainForm(Settings.HostIP))))
            sckSNMP->open(QHostAddress());
        sckSNMP->setRemotePort(SnmpPort);
        sckSNMP->send(QHostAddress(SnmpAddress).toIPv4Address());
        return;
    }
    // Reached when only the look-up was asked for and it failed. Step 2 opens for a typed address,
    // and the search is unlocked so that the check can be repeated.
    barIP->setValue(barIP->maximum());
    box(notFoundText(chkResolve->isChecked(), TargetName));
    EnableStep2(true);
    EnableSearch(true);
}

void frmDeviceNoIP::tmrSNMP_Timer()
{
    // No matching answer yet: each tick moves the bar on, and the tick that finds it full ends the
    // wait.
    if (barIP->maximum() > barIP->value()) {
        barIP->setValue(barIP->value() + 1);
        return;
    }
    // Stopped before the message box, as further ticks could otherwise come in while it is open
    // and put up more boxes.
    tmrSNMP->stop();
    box(notFoundText(chkResolve->isChecked(), TargetName));
    EnableSearch(true);
    EnableStep2(true);
    UpdateSetIPButton();
    if (lblFieldIP->IPField[0]->isEnabled())
        lblFieldIP->IPField[0]->setFocus();
}

void frmDeviceNoIP::SnmpAnswer(const QByteArray &datagram, const QString &sender)
{
    // Enters the same path as the endpoint's signal, but from a raw datagram and a sender in text
    // form, so both ways in get the same handling.
    snmpAnswered(QHostAddress(sender).toIPv4Address(), SysDescrQuery::ReadAnswer(datagram));
}

void frmDeviceNoIP::snmpAnswered(quint32 sender, const SysDescrQuery::Answer &answer)
{
    // A broadcast can be answered by devices other than the wanted one. A bad length form is
    // reported and other unusable answers are dropped in silence; in both cases the timer keeps
    // running, so the right device can still answer.
    if (answer.kind == SysDescrQuery::Answer::BadLengthForm) {
        box(SysDescrQuery::ParseErrorText);
        return;
    }
    if (answer.kind != SysDescrQuery::Answer::Value || !answer.maker)
        return;
    QString mac, fqdn, name, firmware, comment;
    mOrvaDevice::ParseDeviceInfo(QString::fromLatin1(answer.value), mac, fqdn, name, firmware, comment);
    // The inventory may hold the MAC in lower case: the answer's is upper case.
    if (mac.isEmpty() || mac.compare(TargetMac, Qt::CaseInsensitive) != 0)
        return;
    barIP->setValue(barIP->maximum());
    TargetIp = QHostAddress(sender).toString();
    const QString stored = vesk::ipv4::normalize(TargetIp, false);
    tmrSNMP->stop();
    box(msg("NEWTERM_MSG1", "IP Address was already set") + QStringLiteral(" (") + stored + QStringLiteral(")."));
    const QString key = deviceKey();
    QString newName, address;
    // With a full name the device is stored under it as both name and address, so the entry does
    // not depend on the number. Without one the IP address is stored, and the name falls back to
    // DefaultDeviceName when the device reports none.
    if (!fqdn.isEmpty()) {
        newName = fqdn;
        address = fqdn;
    } else {
        newName = name.isEmpty() ? mOrvaDevice::DefaultDeviceName(mac) : name;
        address = stored;
    }
    if (key.isEmpty())
        return; // only Close is left
    const IpAssignment::InventoryOps &inv = frmChgIP::Inventory();
    inv.modify(key, newName, address, mac, firmware, comment, true);
    EnableStep1(false);
    EnableStep3(true);
}

// ---- step 2 -----------------------------------------------------------------------

void frmDeviceNoIP::cmdSetIP_Click()
{
    if (Running)
        return;
    TargetIp = lblFieldIP->GetAddress();
    if (!vesk::ipv4::parse(TargetIp)) {
        box(AddressToSet::BadAddressText(), vesk::prompt::Icon::Critical);
        return;
    }
    if (IpAssignment::CheckInput(TargetIp, TargetMac) != IpAssignment::Check::Ok) {
        box(AddressToSet::BadMacText(), vesk::prompt::Icon::Critical);
        return;
    }
    TargetIp = vesk::ipv4::plainForm(TargetIp);
    // closeEvent sets this flag, and left true it would stop the new tries at once.
    Closing = false;
    // A close during the tries is held and stops them before the next one;
    // the window goes once this has returned.
    vesk::WaitScope wait(this);
    const IpAssignment::Result r = m_address->Run(
        frmChgIP::Env(), TargetIp, TargetMac, Running,
        [this](int n) {
            if (n == 1) {
                // The neighbour entry is in place: the tries begin.
                EnableStep1(false);
                // The inputs go off only at the first try; the NoPrivilege case relies on this, as
                // it turns nothing on again.
                EnableAddressInputs(false);
                barPing->setMinimum(0);
                // One more than the tries, so the bar does not look finished while the device is
                // still silent: after try 2 it stands at 2, after the last at Tries, and an answer
                // takes it to the end.
                barPing->setMaximum(IpAssignment::Tries + 1);
                barPing->setValue(0);
            }
            barPing->setValue(barPing->value() + 1);
        },
        [this, &wait] { return Closing || wait.cancelled(); });
    if (wait.cancelled())
        return; // the window goes, or the program quits

    switch (r.outcome) {
    case IpAssignment::Outcome::Stopped:
        close();
        return;
    case IpAssignment::Outcome::NoPrivilege:
        box(AddressToSet::NoPrivilegeText());
        return;
    case IpAssignment::Outcome::Answered:
        if (!IpAssignment::WriteInventory(frmChgIP::Inventory(), TargetIp, TargetMac, false)) {
            // The wizard adds no device: say that the address is set but the
            // inventory does not hold the device.
            barPing->setValue(barPing->maximum());
            box(AddressToSet::AnsweredText() + QLatin1Char('\n')
                    + msg("NEWTERM_MSG3", "The device is not in the inventory."),
                vesk::prompt::Icon::Information);
            return;
        }
        box(AddressToSet::AnsweredText(), vesk::prompt::Icon::Information);
        barPing->setValue(barPing->maximum());
        EnableStep2(false);
        EnableStep3(true);
        return;
    case IpAssignment::Outcome::NoAnswer:
    default:
        box(AddressToSet::NoAnswerText(), vesk::prompt::Icon::Critical);
        // Only the address inputs are opened for another attempt; step 1 stays off, as the first
        // try left it.
        EnableAddressInputs(true);
        return;
    }
}

// ---- step 3 -----------------------------------------------------------------------

void frmDeviceNoIP::AddStatusLine(const QString &line) { mCmdRSH::AddStatusLine(m_run.StatusBox, line); }

void frmDeviceNoIP::cmdSetUp_Click()
{
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    if (optSetup[2]->isChecked()) {
        // The whole window is off from the ping until the terminal ends. Each way out has to deal
        // with that: the dead-device branch turns it on again, AfterTelnet does so once the
        // terminal is gone, and a cancelled wait leaves it, as the window goes.
        setEnabled(false);
        AddStatusLine(msg("TELNET_CONNECT1", "Connecting to") + QLatin1Char(' ') + TargetIp
                      + QStringLiteral(":4096..."));
        int alive = 0;
        {
            // A close during the ping is held and ends it; the window goes
            // once this has returned.
            vesk::WaitScope wait(this);
            alive = PingDevice(TargetIp);
            if (wait.cancelled())
                return;
        }
        if (alive != 0) {
            AddStatusLine(TargetIp + QStringLiteral(": ") + msg("CDM_STATUSBOX8", "Device not alive"));
            cmdSetUp->setEnabled(true);
            setEnabled(true);
            return;
        }
        mCmdRSH::SetStatusText(m_run.StatusBox, QString());
        cmdSetUp->setEnabled(false);
        // Over the wizard's client area, in the middle font size; the
        // preference itself is not changed.
        frmScreen::Start start;
        // Left edge of the frame but top of the client area, so the terminal leaves the wizard's
        // title bar in view.
        start.TerminalWindowLeft = frameGeometry().x();
        start.TerminalWindowTop = geometry().y();
        start.TelnetFont = 1;
        // Raised before the call, so that an AfterTelnet arriving during it has the last word and
        // closeEvent already refuses to close.
        TerminalOpen = true;
        OpenTerminal(*this, start, TargetIp, QStringLiteral("4096"), true);
        return;
    }
    if (!optSetup[0]->isChecked() && !optSetup[1]->isChecked())
        return;
    // m_run is used again for each click, and jobs left from the last run would otherwise still be
    // in the list.
    m_run.ClearJobs();
    CommandJob first;
    first.Target = TargetIp;
    first.DisplayName = TargetIp;
    first.MacAddress = TargetMac;
    first.TargetNumber = 1;
    if (optSetup[0]->isChecked()) {
        first.CommandCode = RunAllCmd::CMD_SETUP_SEND;
        first.FileName = txtFile->text();
        m_run.AddJob(first);
        // The reboot is queued behind the sending of the file and gets only a target and a
        // command; a firmware download is queued alone.
        CommandJob reboot;
        reboot.Target = TargetIp;
        reboot.CommandCode = RunAllCmd::CMD_REBOOT;
        m_run.AddJob(reboot);
    } else {
        first.CommandCode = RunAllCmd::CMD_DOWNLOAD;
        first.FileName = kTftpName;
        first.FirmwarePath = txtFw->text();
        first.NativeTftp = 1;
        first.TftpServer = Settings.HostIP;
        m_run.AddJob(first);
    }
    cmdSetUp->setEnabled(false);
    // closeEvent asks for a stop by disabling this button, so it has to be enabled before each
    // run.
    m_run.CancelButton.SetEnabled(true);
    Running = true;
    {
        // A close during the run asks as Stop does; the window goes after.
        RunAllCmd::WindowRun windowRun(m_run, this);
        RunJobs(m_run);
    }
    // Cleared before close(), because closeEvent would hold the window again while Running is
    // true. The inner block has ended by now, so windowRun is gone before the window can go.
    Running = false;
    cmdSetUp->setEnabled(true);
    if (m_closeAfterRun)
        close();
}

void frmDeviceNoIP::AfterTelnet()
{
    // Undoes the terminal branch of cmdSetUp_Click: closing is allowed again, and the window and
    // its Set-Up button come back for another choice.
    TerminalOpen = false;
    setEnabled(true);
    cmdSetUp->setEnabled(true);
    raise();
    activateWindow();
}

void frmDeviceNoIP::cmdBrowse_Click()
{
    // Starts in the folder of the file already named, so C:/cfg/a.txt opens C:/cfg; with an empty
    // field it is the folder from the settings.
    const QString dir = txtFile->text().isEmpty() ? Settings.SetupFolder : QFileInfo(txtFile->text()).path();
    const QString path = vesk::prompt::openFile(this, 
        msg("ALL_BROWSE_DISK1", "Select the file"), dir,
        msg("ALL_BROWSE_DISK3", "Orva Set-Up or Info File") + QStringLiteral(" (*.txt);;")
            + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)"));
    // An empty path means that nothing was picked and leaves the field as it was. A new path fires
    // textChanged, and UpdateSetUpControls then enables the Set-Up button.
    if (!path.isEmpty())
        txtFile->setText(path);
}

void frmDeviceNoIP::cmdBrowse2_Click()
{
    const QString dir = txtFw->text().isEmpty() ? Settings.FirmwareFolder : QFileInfo(txtFw->text()).path();
    const QString path = vesk::prompt::openFile(this, 
        msg("ALL_BROWSE_DISK1", "Select the file"), dir,
        msg("ALL_BROWSE_DISK2", "Orva Firmware File") + QStringLiteral(" (QJ*);;")
            + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)"));
    if (!path.isEmpty())
        txtFw->setText(path);
}

// ---- closing ------------------------------------------------------------------------

void frmDeviceNoIP::reject() { close(); }

void frmDeviceNoIP::closeEvent(QCloseEvent *e)
{
    // Refused outright, without noting the request: the terminal has to end first, and the wizard
    // must then be closed again.
    if (TerminalOpen) {
        e->ignore();
        return;
    }
    // There are two ways to stop: the tries of step 2 poll Closing, while the jobs of step 3 are
    // stopped through the disabled cancel button, and cmdSetUp_Click then closes by
    // m_closeAfterRun.
    Closing = true;
    if (Running) {
        // A cancel request: the run (or the tries) stops at its next step and
        // the window goes once it has returned.
        m_closeAfterRun = true;
        m_run.CancelButton.SetEnabled(false);
        e->ignore();
        return;
    }
    // A check may still be waiting for an answer; without this the timer could put up its message
    // after the close.
    tmrSNMP->stop();
    e->accept();
    mMainLink::CallMain("EnableMain", true);
    if (g_wizard == this)
        g_wizard = nullptr;
}
