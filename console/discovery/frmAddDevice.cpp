/*
 * Runs the dialog that adds one device to the inventory or edits one, from filling the boxes to
 * the store call behind OK. EditDevice builds the dialog, shows it and passes the data to Fill;
 * after that, text changes drive the MAC and serial conversion and UpdateControls, which decides
 * which controls are usable. Get It and the version button share askDevice, which pings before it
 * queries. Three flags steer the flow: m_busy while a query runs, m_converting while code writes
 * the boxes, and m_cancelLocked once the device itself was changed. Each way out goes through
 * closeEvent, which can refuse.
 */
#include "frmAddDevice.h"

#include "IPv4Text.h"
#include "Inventory.h"
#include "MainWindowLink.h"
#include "Mnemonics.h"
#include "Prompt.h"
#include "RunStatusView.h"
#include "StatusLog.h"
#include "frmChangeName.h"
#include "frmMain.h"
#include "mDeviceInfo.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "mVariableUi.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

namespace {
// Cleared by closeEvent, before the object itself is deleted, so current() does not hand out a
// dialog that has accepted its close.
QPointer<frmAddDevice> g_dialog;

QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}

void errorBox(const QWidget *owner, const QString &text)
{
    vesk::prompt::msgBox(owner, text, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
}

// A ping that could not be sent, or a name never looked up (no thread: the
// task limit), says nothing of the device: the operator is told what is
// missing, not that the device is dead.
QString notAliveText(int status, const QString &notAlive)
{
    // The conditional covers the whole || test: these two codes take mPing's own text, any other
    // status the caller's wording.
    return status == mPing::StatusIcmpUnavailable || status == mPing::StatusNoThread ? mPing::IcmpStatusText(status)
                                                                                       : notAlive;
}
} // namespace

// The result text stays in this function; callers work from the returned code, where 0 is success,
// and from shown.
std::function<int(const QString &, QString &, const vesk::CancelFn &)> frmAddDevice::PingDevice =
    [](const QString &address, QString &shown, const vesk::CancelFn &cancel) {
        QString result;
        return int(mPing::PingWithRetry(address, result, true, 1000, &shown, cancel));
    };
std::function<bool(RunAllCmd::Run &, const QString &, QString &, QString &, QString &, QString &, QString &)>
    frmAddDevice::QueryDevice = [](RunAllCmd::Run &run, const QString &address, QString &mac, QString &serial,
                                   QString &version, QString &name, QString &comment) {
        return mOrvaDevice::QueryDeviceInfo(run, address, mac, serial, version, name, comment, true);
    };
std::function<QString(const QString &, const QString &, const QString &, bool &, QWidget *)>
    frmAddDevice::ChangeName = [](const QString &ip, const QString &mac, const QString &name, bool &withUpdate,
                                  QWidget *parent) {
        return frmChangeName::InitForm(ip, mac, name, withUpdate, parent);
    };

frmAddDevice *frmAddDevice::current() { return g_dialog; }

// Splits the text at the dots and tests each label by itself. An empty label fails the pattern, so
// "a..b" and "." are refused.
bool frmAddDevice::IsValidHostName(const QString &text)
{
    if (text.isEmpty() || text.size() > 253 || vesk::ipv4::looksDotted(text))
        return false;
    // One character, up to 61 in the middle and one at the end give the limit of 63; the optional
    // group lets a single character pass.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    QString t = text;
    // One closing dot is allowed, as in "host.example."; without the chop the split would yield an
    // empty last label and refuse the name. The 253 limit was tested with the dot included.
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    const QStringList labels = t.split(QLatin1Char('.'));
    // Stays true only while each character seen is a digit, so "12.34" passes the label pattern
    // and is still refused at the end, as a mistyped address rather than a name.
    bool allDigits = true;
    for (const QString &l : labels) {
        if (!label.match(l).hasMatch())
            return false;
        for (QChar c : l)
            if (!c.isDigit())
                allDigits = false;
    }
    return !allDigits;
}

bool frmAddDevice::IsValidAddress(const QString &text)
{
    return vesk::ipv4::parse(text).has_value() || IsValidHostName(text);
}

// Keeps "no MAC" (an empty string) apart from "not a MAC" (nullopt): the first may be stored, the
// second blocks OK. For example " 02:5e:71:10:00:2a " gives "02:5E:71:10:00:2A", while "02:5E"
// gives nullopt.
std::optional<QString> frmAddDevice::ParseTypedMac(const QString &text)
{
    const QString t = text.trimmed().toUpper();
    // Fill puts the bare prefix into the box of a device without a MAC, so a box left untouched
    // must count as empty.
    if (t.isEmpty() || t == mOrvaDevice::OrvaMacPrefix)
        return QString();
    static const QRegularExpression pairs(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    if (!pairs.match(t).hasMatch())
        return std::nullopt;
    return t;
}

// The old dialog has to close before the new one is constructed: its closeEvent enables the main
// window and the constructor disables it again. In the other order the main window would be usable
// behind the open dialog. The returned dialog deletes itself on close, so callers must not keep
// the plain pointer beyond that.
frmAddDevice *frmAddDevice::EditDevice(const QString &kparent, const QString &ndev, const QString &ipdev,
                                       const QString &macdev, const QString &version, const QString &comdev)
{
    // Each opening starts from a fresh dialog; a window of its own, since the
    // main window is disabled while it is open.
    if (g_dialog)
        g_dialog->close();
    auto *d = new frmAddDevice(nullptr);
    g_dialog = d;
    d->show();
    d->Fill(kparent, ndev, ipdev, macdev, version, comdev);
    return d;
}

frmAddDevice::frmAddDevice(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAddDevice"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto name = [](QWidget *w, const char *n) {
        w->setObjectName(QString::fromLatin1(n));
        return w;
    };
    auto *grid = new QGridLayout(this);
    lblIpAddr = new QLabel(QStringLiteral("IP &Address or DNS Name"), this);
    name(lblIpAddr, "lblIpAddr");
    txtIpAddr = new QLineEdit(this);
    name(txtIpAddr, "txtIpAddr");
    lblIpAddr->setBuddy(txtIpAddr);
    cmdChangeName = new QPushButton(QStringLiteral("C&hange It"), this);
    name(cmdChangeName, "cmdChangeName");
    cmdPing = new QPushButton(QStringLiteral("&Ping"), this);
    name(cmdPing, "cmdPing");
    lblDeviceName = new QLabel(QStringLiteral("User Friendly &Name"), this);
    name(lblDeviceName, "lblDeviceName");
    txtDeviceName = new QLineEdit(this);
    name(txtDeviceName, "txtDeviceName");
    lblDeviceName->setBuddy(txtDeviceName);
    lblID = new QLabel(QStringLiteral("Device Identification"), this);
    name(lblID, "lblID");
    auto *group = new QButtonGroup(this);
    const char *optTexts[3] = {"A&utomatic", "&MAC Address", "&Serial Number"};
    for (int i = 0; i < 3; ++i) {
        optID[size_t(i)] = new QRadioButton(QString::fromLatin1(optTexts[i]), this);
        optID[size_t(i)]->setObjectName(QStringLiteral("optID_%1").arg(i));
        group->addButton(optID[size_t(i)], i);
    }
    cmdGetID = new QPushButton(QStringLiteral("&Get It"), this);
    name(cmdGetID, "cmdGetID");
    txtMac = new QLineEdit(this);
    name(txtMac, "txtMac");
    // Six pairs and five colons: 6 * 2 + 5 = 17 characters.
    txtMac->setMaxLength(17);
    txtSN = new QLineEdit(this);
    name(txtSN, "txtSN");
    txtSN->setMaxLength(12);
    lblVersion = new QLabel(QStringLiteral("Hardware/Firmware"), this);
    name(lblVersion, "lblVersion");
    txtVersion = new QLineEdit(this);
    name(txtVersion, "txtVersion");
    // Created without a caption, which is copied from cmdGetID further down.
    cmdVersion = new QPushButton(this);
    name(cmdVersion, "cmdVersion");
    lblComment = new QLabel(QStringLiteral("C&omment"), this);
    name(lblComment, "lblComment");
    txtComment = new QLineEdit(this);
    name(txtComment, "txtComment");
    lblComment->setBuddy(txtComment);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    name(cmdOK, "cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    name(cmdCancel, "cmdCancel");
    txtDummy = new QPlainTextEdit(this);
    name(txtDummy, "txtDummy");
    txtDummy->hide();

    grid->addWidget(lblIpAddr, 0, 0);
    grid->addWidget(txtIpAddr, 0, 1);
    // The next two buttons share one grid cell; Fill shows exactly one of them.
    grid->addWidget(cmdChangeName, 0, 2);
    grid->addWidget(cmdPing, 0, 2);
    grid->addWidget(lblDeviceName, 1, 0);
    grid->addWidget(txtDeviceName, 1, 1, 1, 2);
    grid->addWidget(lblID, 2, 0, 1, 3);
    grid->addWidget(optID[0], 3, 0);
    grid->addWidget(cmdGetID, 3, 1, Qt::AlignLeft);
    grid->addWidget(optID[1], 4, 0);
    grid->addWidget(txtMac, 4, 1);
    grid->addWidget(optID[2], 5, 0);
    grid->addWidget(txtSN, 5, 1);
    grid->addWidget(lblVersion, 6, 0);
    grid->addWidget(txtVersion, 6, 1);
    grid->addWidget(cmdVersion, 6, 2);
    grid->addWidget(lblComment, 7, 0);
    grid->addWidget(txtComment, 7, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    grid->addLayout(buttons, 8, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    setMinimumWidth(460);
    setWindowTitle(QStringLiteral("Add a Device"));

    // The hidden txtDummy serves as the text widget behind the status box of the run; the
    // destructor takes the callback off again.
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtDummy);

    // The load.
    mMainLink::TakeMainIcon(this);
    // Must run before cmdVersion copies the caption of cmdGetID, or the copy would keep the
    // English text.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    // The counterpart is in closeEvent, so the dialog has to end through close(); deleting it
    // directly would leave the main window disabled.
    mMainLink::CallMain("DisableMain", false);
    // Same caption as Get It, with a key of its own.
    cmdVersion->setText(vesk::ui::WithoutMnemonic(cmdGetID->text()));
    txtVersion->setReadOnly(true);

    // idClicked reports clicks only, so the setChecked calls in optID_Click do not come back here.
    // textChanged below also fires for setText, which is why m_converting exists.
    connect(group, &QButtonGroup::idClicked, this, &frmAddDevice::optID_Click);
    connect(txtIpAddr, &QLineEdit::textChanged, this, &frmAddDevice::UpdateControls);
    connect(txtDeviceName, &QLineEdit::textChanged, this, &frmAddDevice::UpdateControls);
    connect(txtMac, &QLineEdit::textChanged, this, &frmAddDevice::txtMac_Change);
    connect(txtSN, &QLineEdit::textChanged, this, &frmAddDevice::txtSN_Change);
    connect(cmdGetID, &QPushButton::clicked, this, &frmAddDevice::cmdGetID_Click);
    connect(cmdVersion, &QPushButton::clicked, this, &frmAddDevice::cmdVersion_Click);
    connect(cmdPing, &QPushButton::clicked, this, &frmAddDevice::cmdPing_Click);
    connect(cmdChangeName, &QPushButton::clicked, this, &frmAddDevice::cmdChangeName_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmAddDevice::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);
    txtMac->installEventFilter(this);
    txtSN->installEventFilter(this);
}

frmAddDevice::~frmAddDevice()
{
    // Cuts the status callback before members and child widgets are destroyed, so that a late
    // status change cannot reach them.
    m_run.StatusBox.OnChange = nullptr;
    // A successor may already be registered, because a closed dialog is deleted later from the
    // event loop; only the dialog's own entry may be cleared.
    if (g_dialog == this)
        g_dialog = nullptr;
}

// An empty ndev selects add mode. kparent then is the parent to add under; in modify mode it is
// the key of the device itself, and NodeKey carries the same double meaning into cmdOK_Click.
void frmAddDevice::Fill(const QString &kparent, const QString &ndev, const QString &ipdev, const QString &macdev,
                        const QString &version, const QString &comdev)
{
    ModifyMode = !ndev.isEmpty();
    setWindowTitle(ModifyMode ? msg("DEVICE_TITLE2", "Modify a Device") : msg("DEVICE_TITLE1", "Add a Device"));
    txtVersion->setText(version);
    txtDeviceName->setText(ndev);
    txtIpAddr->setText(ipdev);
    // A device with an address and a MAC of the maker gets its address changed through the Change
    // It dialog only, so the box is locked and Ping gives way to that button.
    const bool change = !ipdev.isEmpty() && mOrvaDevice::IsOrvaMac(macdev);
    txtIpAddr->setEnabled(!change);
    cmdChangeName->setVisible(change);
    cmdPing->setVisible(!change); // stands in the place of Change It
    // Both boxes are set from the same MAC here; the flag keeps their change handlers from
    // converting again, though they still call UpdateControls.
    m_converting = true;
    txtSN->clear();
    if (!macdev.isEmpty()) {
        txtMac->setText(macdev);
        QString serial;
        if (mOrvaDevice::MacToSerial(macdev, serial, true))
            txtSN->setText(serial);
    } else {
        txtMac->setText(mOrvaDevice::OrvaMacPrefix);
    }
    m_converting = false;
    // With Automatic chosen, typing in either box converts nothing until the operator picks MAC or
    // serial number.
    optID_Click(0);
    txtComment->setText(comdev);
    UpdateControls();
    NodeKey = kparent;
    MainFollowsDialog = true;
}

// Returns -1 while no button is checked, as before the first Fill; the change handlers then
// convert nothing.
int frmAddDevice::selectedOption() const
{
    for (int i = 0; i < 3; ++i)
        if (optID[size_t(i)]->isChecked())
            return i;
    return -1;
}

void frmAddDevice::UpdateControls()
{
    const bool hasAddress = !txtIpAddr->text().isEmpty();
    for (QWidget *w : {static_cast<QWidget *>(cmdPing), static_cast<QWidget *>(lblID),
                       static_cast<QWidget *>(optID[0]), static_cast<QWidget *>(optID[1]),
                       static_cast<QWidget *>(optID[2]), static_cast<QWidget *>(txtSN),
                       static_cast<QWidget *>(txtMac), static_cast<QWidget *>(txtComment),
                       static_cast<QWidget *>(lblComment)})
        w->setEnabled(hasAddress);
    // While askDevice runs, its button locks must hold, even if a text change brings control here.
    if (!m_busy)
        cmdGetID->setEnabled(hasAddress);
    // Only a complete and valid address or host name, a name and a MAC that
    // is empty or six hexadecimal pairs can be written.
    const bool valid = hasAddress && !txtDeviceName->text().isEmpty()
                       && IsValidAddress(txtIpAddr->text().trimmed()) && ParseTypedMac(txtMac->text()).has_value();
    if (!m_busy) {
        cmdOK->setEnabled(valid);
        cmdVersion->setEnabled(hasAddress && mOrvaDevice::IsOrvaMac(txtMac->text()));
    }
}

// An exclusive button group refuses to uncheck its checked button. Going from 0 to 2, the false
// for 0 has no effect, and it is checking 2 that clears 0.
void frmAddDevice::optID_Click(int index)
{
    for (int i = 0; i < 3; ++i)
        optID[size_t(i)]->setChecked(i == index);
}

// A mouse press in the MAC or serial box also selects its option, so that what is typed next gets
// converted. Moving there by keyboard leaves the option alone. The event is passed on, so the
// click still sets the cursor.
bool frmAddDevice::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (watched == txtMac && txtMac->isEnabled() && event->type() == QEvent::MouseButtonPress)
            optID_Click(1);
        else if (watched == txtSN && txtSN->isEnabled() && event->type() == QEvent::MouseButtonPress)
            optID_Click(2);
    }
    return QDialog::eventFilter(watched, event);
}

void frmAddDevice::txtMac_Change()
{
    // Only the box whose option is selected acts as the source. The setText on txtSN fires
    // txtSN_Change at once, which finds the flag set and converts nothing back.
    if (!m_converting && selectedOption() == 1) {
        m_converting = true;
        QString serial;
        if (mOrvaDevice::MacToSerial(txtMac->text(), serial, true)) {
            txtSN->setText(serial);
            // A default name fills an empty box only, so neither a typed name nor an earlier
            // default is replaced by further typing.
            if (txtDeviceName->text().isEmpty())
                txtDeviceName->setText(mOrvaDevice::DefaultDeviceName(txtMac->text()));
        } else {
            // A half-typed MAC has no serial number; clearing the box keeps it from showing the
            // one of an earlier MAC.
            txtSN->clear();
        }
        m_converting = false;
    }
    UpdateControls();
}

// The mirror of txtMac_Change, active for option 2. A serial number that does not convert leaves
// the MAC box empty, which ParseTypedMac takes as no MAC.
void frmAddDevice::txtSN_Change()
{
    if (!m_converting && selectedOption() == 2) {
        m_converting = true;
        QString mac;
        if (mOrvaDevice::SerialToMac(txtSN->text(), mac, true)) {
            txtMac->setText(mac);
            if (txtDeviceName->text().isEmpty())
                txtDeviceName->setText(mOrvaDevice::DefaultDeviceName(txtMac->text()));
        } else {
            txtMac->clear();
        }
        m_converting = false;
    }
    UpdateControls();
}

// The query runs only after the ping returned 0. The output arguments are of use only when this
// returns true; callers leave their boxes untouched otherwise.
bool frmAddDevice::askDevice(QString &mac, QString &serial, QString &version, QString &name, QString &comment)
{
    const QString address = vesk::ipv4::normalize(txtIpAddr->text(), true);
    // Set before the buttons are locked and reset before the closing UpdateControls, which would
    // otherwise skip OK and the version button and leave them disabled.
    m_busy = true;
    // Cancel may already be locked by a changed device; a query must not unlock it on its way out.
    const bool cancelWas = cmdCancel->isEnabled();
    for (QPushButton *b : {cmdGetID, cmdVersion, cmdOK, cmdCancel})
        b->setEnabled(false);
    bool ok = false;
    // Its close while the ping waits cancels the query; the window goes once this returns.
    vesk::WaitScope wait(this);
    QString shown = address;
    // The ping runs in the initializer and the cancel test comes first, so a closed dialog shows
    // no error box, whatever status the ping returned.
    if (const int status = PingDevice(address, shown, wait.cancel()); wait.cancelled()) {
        // Closed meanwhile: nothing to tell.
    } else if (status != 0) {
        errorBox(this, address + QStringLiteral(": ") + notAliveText(status, msg("DEVICE_MSG_ERROR2", "device not alive")));
    } else {
        // Empties the status text left by an earlier query on the same m_run.
        mCmdRSH::SetStatusText(m_run.StatusBox, QString());
        ok = QueryDevice(m_run, address, mac, serial, version, name, comment);
    }
    m_busy = false;
    cmdCancel->setEnabled(cancelWas && !m_cancelLocked);
    cmdGetID->setEnabled(true);
    UpdateControls();
    return ok;
}

// Takes the MAC and serial number as the device reports them, but treats the rest with care: a
// name already entered stays, and an empty version or comment does not wipe the box.
void frmAddDevice::cmdGetID_Click()
{
    optID_Click(0);
    QString mac, serial, version, name, comment;
    if (!askDevice(mac, serial, version, name, comment))
        return;
    // Both values come from the device, so neither may be derived from the other while they are
    // written.
    m_converting = true;
    txtMac->setText(mac);
    txtSN->setText(serial);
    m_converting = false;
    if (txtDeviceName->text().isEmpty())
        txtDeviceName->setText(name.isEmpty() ? mOrvaDevice::DefaultDeviceName(txtMac->text()) : name);
    if (!version.isEmpty())
        txtVersion->setText(version);
    if (!comment.isEmpty())
        txtComment->setText(comment);
    UpdateControls();
}

void frmAddDevice::cmdVersion_Click()
{
    QString mac, serial, version, name, comment;
    if (!askDevice(mac, serial, version, name, comment))
        return;
    // Unlike Get It, this writes an empty version too, so the box does not keep a value the device
    // did not confirm; the other answers are dropped.
    txtVersion->setText(version);
    // A device of the maker that reports no version is not "not a device of
    // the maker": say what happened.
    if (version.isEmpty())
        errorBox(this, txtIpAddr->text() + QStringLiteral(": ")
                 + msg("DEVICE_MSG_ERROR5", "the device did not report its version"));
}

void frmAddDevice::cmdPing_Click()
{
    // Its close while the ping waits cancels the ping; the window goes once this returns.
    vesk::WaitScope wait(this);
    // Every control but Cancel waits with the ping: Cancel and Escape end it,
    // as the close box does.
    QList<QPointer<QWidget>> held;
    // Only controls enabled at this moment are noted, so those that were already off stay off
    // afterwards. The guarded pointers allow for a control that is gone by the time the wait ends.
    for (QWidget *c : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (c != cmdCancel && c->isEnabled()) {
            held.append(c);
            c->setEnabled(false);
        }
    // Starts as the typed text, so the messages below can name the target even if the ping leaves
    // it as it is.
    QString shown = txtIpAddr->text();
    const int status = PingDevice(txtIpAddr->text(), shown, wait.cancel());
    if (wait.cancelled()) {
        // Closed meanwhile: nothing to tell.
    } else if (status == 0) {
        vesk::prompt::msgBox(this, msg("CDM_STATUSBOX11", "Ping successful"), vesk::prompt::Buttons::Ok,
                             vesk::prompt::Icon::Information);
    } else if (status == mPing::StatusUnresolved || status == mPing::StatusNoThread) {
        // Named as the Ping window names it: the name did not resolve, or
        // was never looked up.
        errorBox(this, shown + QStringLiteral(": ") + notAliveText(status, msg("CDM_STATUSBOX8", "Device not alive")));
    } else {
        errorBox(this, notAliveText(status, msg("CDM_STATUSBOX8", "Device not alive")));
    }
    for (const QPointer<QWidget> &c : held)
        if (c)
            c->setEnabled(true);
}

void frmAddDevice::cmdChangeName_Click()
{
    bool withUpdate = false;
    const QString now = ChangeName(txtIpAddr->text(), txtMac->text(), txtDeviceName->text(), withUpdate, this);
    // The same address back means there is nothing to take over, so withUpdate is not looked at.
    if (now == txtIpAddr->text())
        return;
    txtIpAddr->setText(now);
    if (withUpdate) {
        // The device itself has changed: the inventory must follow it.
        m_cancelLocked = true;
        // From here closeEvent refuses Cancel, Escape and the close box until cmdOK_Click has
        // stored the new address.
        cmdCancel->setEnabled(false);
    }
}

void frmAddDevice::cmdOK_Click()
{
    const QString address = txtIpAddr->text().trimmed();
    const std::optional<QString> mac = ParseTypedMac(txtMac->text());
    // Repeats the tests behind the enabled state of OK, since this public method can also be
    // called without the button.
    if (!IsValidAddress(address) || !mac || txtDeviceName->text().isEmpty())
        return;
    // One device per MAC: a second one would never be found again by it.
    if (!mac->isEmpty()) {
        // NodeKey names the edited device only in modify mode; in add mode it is the parent, so an
        // empty key is passed.
        const QString other = Inventory::instance().FindDeviceByMAC(*mac, ModifyMode ? NodeKey : QString());
        if (!other.isEmpty()) {
            errorBox(this, *mac + QStringLiteral(": ")
                     + msg("DEVICE_MSG_ERROR4", "this MAC address is already in the inventory"));
            return;
        }
    }
    // The cleaned values go back into the boxes because both branches below read from there; a
    // bare maker prefix is stored as an empty MAC.
    txtIpAddr->setText(vesk::ipv4::normalize(address, false));
    txtMac->setText(*mac);
    // Without a main window the inventory is written directly, with the same arguments.
    frmMain *m = frmMain::instance();
    if (ModifyMode) {
        const bool ok = m ? m->ModifyDevice(NodeKey, txtDeviceName->text(), txtIpAddr->text(), txtMac->text(),
                                            txtVersion->text(), txtComment->text(), true)
                          : Inventory::instance().ModifyDevice(NodeKey, txtDeviceName->text(), txtIpAddr->text(),
                                                               txtMac->text(), txtVersion->text(),
                                                               txtComment->text(), true);
        // The dialog stays open with its entries, and a locked Cancel stays locked, so the
        // operator can try again.
        if (!ok)
            return;
    } else {
        const QString key = m ? m->AddDevice(NodeKey, txtDeviceName->text(), txtIpAddr->text(), txtMac->text(),
                                             txtVersion->text(), txtComment->text())
                              : Inventory::instance().AddDevice(NodeKey, txtDeviceName->text(), txtIpAddr->text(),
                                                                txtMac->text(), txtVersion->text(),
                                                                txtComment->text());
        if (key.isEmpty())
            return; // the inventory has said why (full table, store refused)
    }
    // Both locks must be lifted before close(), or closeEvent would ignore it and the dialog would
    // stay open after a successful store.
    m_cancelLocked = false;
    cmdCancel->setEnabled(true);
    close();
}

// Escape arrives here. QDialog's own reject would hide the dialog without a close event, passing
// by the locks and leaving the main window disabled.
void frmAddDevice::reject()
{
    close();
}

// Does not call QDialog::closeEvent, which would call reject() and so close() once more.
void frmAddDevice::closeEvent(QCloseEvent *e)
{
    // No way out but OK once the device itself changed, nor while a query runs.
    if (m_busy || m_cancelLocked || !cmdCancel->isEnabled()) {
        e->ignore();
        return;
    }
    e->accept();
    mMainLink::CallMain("EnableMain", true);
    if (g_dialog == this)
        g_dialog = nullptr;
}
