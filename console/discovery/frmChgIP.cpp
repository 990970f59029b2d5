/*
 * Gives one device a typed IP address, with the device identified by serial number or by MAC
 * address. One window exists at a time: Show keeps it in g_dialog, and the main window stays
 * disabled from the constructor until closeEvent accepts. Edits of the address and the
 * identification pass through UpdateSetButton, while the two identification fields fill each
 * other, with IdentifyBy telling which one leads. cmdSetIt_Click checks the input again, hands the
 * tries to AddressToSet and writes the inventory after an answer. Running and StopRequested tie
 * that run to closeEvent, which holds the window until the tries have ended.
 */
#include "frmChgIP.h"

#include "Pump.h"
#include "AddressToSet.h"
#include "IpAddressEntry.h"
#include "MainWindowLink.h"
#include "Prompt.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "Named.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
QPointer<frmChgIP> g_dialog;

QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}

void box(const QString &text, vesk::prompt::Icon icon)
{
    // Over the window that runs: the one place these boxes come from.
    vesk::prompt::msgBox(frmChgIP::current(), text, vesk::prompt::Buttons::Ok, icon);
}
} // namespace

// The static is built at the first call and returned by reference, so a change made by one caller
// holds for later ones, the new-terminal wizard included, which takes both Env and Inventory from
// here.
IpAssignment::Env &frmChgIP::Env()
{
    static IpAssignment::Env env = IpAssignment::defaultEnv();
    return env;
}

IpAssignment::InventoryOps &frmChgIP::Inventory()
{
    static IpAssignment::InventoryOps ops = IpAssignment::defaultInventory();
    return ops;
}

frmChgIP *frmChgIP::current() { return g_dialog; }

frmChgIP *frmChgIP::Show()
{
    if (g_dialog) {
        g_dialog->raise();
        g_dialog->activateWindow();
        return g_dialog;
    }
    // A window of its own: the main window is disabled while it is open.
    auto *d = new frmChgIP(nullptr);
    g_dialog = d;
    d->show();
    d->lblFieldIP->IPField[0]->setFocus();
    return d;
}

frmChgIP::frmChgIP(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmChgIP"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Set IP Address"));

    // The load: the main window first, then the entry.
    mMainLink::CallMain("DisableMain", false);

    auto *top = new QVBoxLayout(this);
    auto *warn = new QHBoxLayout;
    Label3 = new QLabel(QStringLiteral("Warning:"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont bold = Label3->font();
    bold.setBold(true);
    bold.setPointSize(12);
    Label3->setFont(bold);
    QPalette red = Label3->palette();
    red.setColor(QPalette::WindowText, QColor(0x8b, 0, 0));
    Label3->setPalette(red);
    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setWordWrap(true);
    warn->addWidget(Label3);
    warn->addWidget(lblTitle, 1);
    top->addLayout(warn);

    auto *grid = new QGridLayout;
    Label2 = new QLabel(QStringLiteral("IP &Address to Set"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    m_address = std::make_unique<AddressToSet>(this);
    lblFieldIP = m_address->Entry;
    chkARPSupport = m_address->NativeArp;
    Label2->setBuddy(lblFieldIP->IPField[0]);
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(lblFieldIP, 0, 1);
    grid->addWidget(chkARPSupport, 1, 1);
    Label1 = new QLabel(QStringLiteral("Orva Device Identification"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    grid->addWidget(Label1, 2, 0, 1, 2);
    auto *group = new QButtonGroup(this);
    // Exclusion is done by hand in optIDOV_Click. An exclusive group, or Qt's automatic one for
    // radio buttons with the same parent, would refuse to uncheck the checked button by
    // setChecked(false).
    group->setExclusive(false);
    optIDOV[0] = new QRadioButton(QStringLiteral("&Serial Number"), this);
    optIDOV[0]->setToolTip(QStringLiteral("Use the serial number to identify the Orva device"));
    optIDOV[1] = new QRadioButton(QStringLiteral("&MAC Address"), this);
    optIDOV[1]->setToolTip(QStringLiteral("Use the MAC address (i.e. Ethernet address) to identify the Orva device"));
    for (int i = 0; i < 2; ++i) {
        optIDOV[size_t(i)]->setObjectName(QStringLiteral("optIDOV_%1").arg(i));
        optIDOV[size_t(i)]->setAutoExclusive(false);
        group->addButton(optIDOV[size_t(i)], i);
    }
    TxtSN = new QLineEdit(this);
    TxtSN->setObjectName(QStringLiteral("TxtSN"));
    TxtSN->setToolTip(QStringLiteral("The serial number format is xxxxMMMccccc"));
    TxtSN->setMaxLength(12);
    txtMAC = new QLineEdit(this);
    txtMAC->setObjectName(QStringLiteral("txtMAC"));
    txtMAC->setToolTip(QStringLiteral("The MAC address format is aa:bb:cc:dd:ee:ff"));
    txtMAC->setMaxLength(17);
    grid->addWidget(optIDOV[0], 3, 0);
    grid->addWidget(TxtSN, 3, 1);
    grid->addWidget(optIDOV[1], 4, 0);
    grid->addWidget(txtMAC, 4, 1);
    top->addLayout(grid);
    cmdSetIt = new QPushButton(QStringLiteral("S&ET THIS IP ADDRESS TO THIS DEVICE"), this);
    cmdSetIt->setObjectName(QStringLiteral("cmdSetIt"));
    top->addWidget(cmdSetIt);
    fraStatus = new QGroupBox(this);
    fraStatus->setObjectName(QStringLiteral("fraStatus"));
    auto *st = new QVBoxLayout(fraStatus);
    lblStat = new QLabel(fraStatus);
    lblStat->setObjectName(QStringLiteral("lblStat"));
    st->addWidget(lblStat);
    top->addWidget(fraStatus);
    cmdClose = vesk::ui::addCloseRow(top, this);
    setMinimumWidth(480);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    mMainLink::TakeMainIcon(this);
    // The large bold warning word keeps the whole height of its text.
    Label3->setMinimumSize(Label3->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), 0, Label3->text()).size());
    lblTitle->setText(msg("CHGIP_WARNING1", "This function works only within a LAN.") + QLatin1Char('\n')
                      + msg("CHGIP_WARNING2", "When a gateway (i.e router) is used, this function is not supported."));
    fraStatus->setTitle(msg("CHGIP_STATUS", "Status"));
    optIDOV[0]->setChecked(false);
    optIDOV[1]->setChecked(false);
    TxtSN->clear();
    txtMAC->setText(mOrvaDevice::OrvaMacPrefix);
    cmdSetIt->setEnabled(false);
    m_address->Reset();
    m_address->SetEnabled(true);
    // 255 means that neither way is chosen: UpdateSetButton keeps the Set button off for it, and
    // the two text handlers copy nothing.
    IdentifyBy = 255;
    lblStat->clear();

    lblFieldIP->OnChange = [this] { UpdateSetButton(); };
    connect(group, &QButtonGroup::idClicked, this, &frmChgIP::optIDOV_Click);
    connect(TxtSN, &QLineEdit::textChanged, this, &frmChgIP::TxtSN_Change);
    connect(txtMAC, &QLineEdit::textChanged, this, &frmChgIP::txtMAC_Change);
    connect(cmdSetIt, &QPushButton::clicked, this, &frmChgIP::cmdSetIt_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    TxtSN->installEventFilter(this);
    txtMAC->installEventFilter(this);
    mVariable::FollowToolWindow(this);
}

frmChgIP::~frmChgIP()
{
    // A new dialog may already be in g_dialog when this one is destroyed, as closeEvent lets go of
    // it before the deletion; so only its own entry is cleared.
    if (g_dialog == this)
        g_dialog = nullptr;
}

bool frmChgIP::eventFilter(QObject *watched, QEvent *event)
{
    // A click into a text field also chooses that way of identification. The filter sees the press
    // even on a disabled field, hence the isEnabled tests, and the event goes on to the base class
    // so that the field still gets its click.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == TxtSN && TxtSN->isEnabled())
            optIDOV_Click(0);
        else if (watched == txtMAC && txtMAC->isEnabled())
            optIDOV_Click(1);
    }
    return QDialog::eventFilter(watched, event);
}

void frmChgIP::optIDOV_Click(int index)
{
    // Both buttons are set each time: a click on the checked button of a non-exclusive group would
    // otherwise turn it off while IdentifyBy still named it.
    optIDOV[0]->setChecked(index == 0);
    optIDOV[1]->setChecked(index == 1);
    IdentifyBy = index;
    UpdateSetButton();
}

void frmChgIP::TxtSN_Change()
{
    // With the serial number leading, each edit rewrites the MAC field. That setText can run
    // txtMAC_Change, which stops at its IdentifyBy test, so the two handlers do not chase each
    // other. A serial number that does not convert empties the MAC field, so no MAC of an earlier
    // entry stays on show.
    UpdateSetButton();
    if (IdentifyBy != 0)
        return;
    QString mac;
    if (mOrvaDevice::SerialToMac(TxtSN->text(), mac, true))
        txtMAC->setText(mac);
    else
        txtMAC->clear();
}

void frmChgIP::txtMAC_Change()
{
    UpdateSetButton();
    if (IdentifyBy != 1)
        return;
    QString serial;
    if (mOrvaDevice::MacToSerial(txtMAC->text(), serial, true))
        TxtSN->setText(serial);
    else
        TxtSN->clear();
}

void frmChgIP::UpdateSetButton()
{
    bool on = IdentifyBy != 255 && lblFieldIP->GetAddress() != QLatin1String("0.0.0.0");
    if (IdentifyBy == 0)
        on = on && !TxtSN->text().isEmpty();
    else if (IdentifyBy == 1)
        on = on && mOrvaDevice::IsOrvaMac(txtMAC->text());
    cmdSetIt->setEnabled(on);
}

void frmChgIP::EnableInputs(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(cmdSetIt), static_cast<QWidget *>(optIDOV[0]),
                       static_cast<QWidget *>(optIDOV[1]), static_cast<QWidget *>(TxtSN),
                       static_cast<QWidget *>(txtMAC), static_cast<QWidget *>(Label1),
                       static_cast<QWidget *>(Label2)})
        w->setEnabled(enabled);
    m_address->SetEnabled(enabled);
}

void frmChgIP::cmdSetIt_Click()
{
    if (Running)
        return;
    txtMAC->setText(txtMAC->text().toUpper());
    if (IdentifyBy == 0) {
        QString mac;
        if (!mOrvaDevice::SerialToMac(TxtSN->text(), mac, true)) {
            box(msg("BOOTP_ERR_SN", "Incorrect serial number"), vesk::prompt::Icon::Critical);
            return;
        }
        txtMAC->setText(mac);
    }
    // Copied before TxtSN is written below: with the serial number leading, that write can run
    // TxtSN_Change and set txtMAC once more, and the run must keep the value checked here.
    TargetMac = txtMAC->text();
    QString serial;
    if (!mOrvaDevice::MacToSerial(TargetMac, serial, true)
        || IpAssignment::CheckInput(QStringLiteral("0.0.0.0"), TargetMac) == IpAssignment::Check::BadMac) {
        box(AddressToSet::BadMacText(), vesk::prompt::Icon::Critical);
        return;
    }
    TxtSN->setText(serial);
    const QString address = lblFieldIP->GetAddress();
    if (IpAssignment::CheckInput(address, TargetMac) != IpAssignment::Check::Ok) {
        box(AddressToSet::BadAddressText(), vesk::prompt::Icon::Critical);
        return;
    }
    const QString dashed = IpAssignment::DashedMac(TargetMac);

    EnableInputs(false);
    // closeEvent sets this flag even when it holds the window, so it is cleared before new tries
    // begin.
    StopRequested = false;
    // A close during the tries is held and stops them before the next one;
    // the window goes once this has returned.
    vesk::WaitScope wait(this);
    const QString sending = msg("CHGIP_MSG3", "Sending new IP address to");
    const IpAssignment::Result r = m_address->Run(
        Env(), address, TargetMac, Running,
        [this, &sending, &dashed](int n) {
            // The third try ends the line in ": #3"; repaint then shows it at once, without
            // waiting for the event loop.
            lblStat->setText(sending + QLatin1Char(' ') + dashed + QStringLiteral(": #") + QString::number(n));
            lblStat->repaint();
        },
        [this, &wait] { return StopRequested || wait.cancelled(); });
    if (wait.cancelled())
        return; // the window goes, or the program quits

    switch (r.outcome) {
    case IpAssignment::Outcome::Stopped:
        // The close that asked for the stop goes through now.
        close();
        return;
    case IpAssignment::Outcome::NoPrivilege:
        EnableInputs(true);
        UpdateSetButton();
        box(AddressToSet::NoPrivilegeText(), vesk::prompt::Icon::None);
        return;
    case IpAssignment::Outcome::Answered:
        IpAssignment::WriteInventory(Inventory(), address, TargetMac, true);
        box(AddressToSet::AnsweredText(), vesk::prompt::Icon::Information);
        cmdSetIt->setEnabled(true);
        lblFieldIP->Clear(); // the Set button rule disables it again
        UpdateSetButton();
        return;
    case IpAssignment::Outcome::NoAnswer:
    default:
        box(AddressToSet::NoAnswerText(), vesk::prompt::Icon::Critical);
        EnableInputs(true);
        UpdateSetButton();
        return;
    }
}

// Escape reaches a QDialog as reject. Sending it through close() lets closeEvent decide, so a run
// is not left behind and the main window is enabled again. closeEvent leaves out the base version,
// which would call reject in turn.
void frmChgIP::reject() { close(); }

void frmChgIP::closeEvent(QCloseEvent *e)
{
    // Set before the Running test, because it is what ends the tries: the stop callback in
    // cmdSetIt_Click polls it, and the Stopped outcome then calls close() a second time.
    StopRequested = true;
    if (Running) {
        // The tries stop before the next one; the window goes after that.
        e->ignore();
        return;
    }
    e->accept();
    // Pairs with DisableMain in the constructor and runs only for an accepted close; a held one
    // leaves the main window disabled.
    mMainLink::CallMain("EnableMain", true);
    if (g_dialog == this)
        g_dialog = nullptr;
}
