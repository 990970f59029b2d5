/*
 * Runs a window that answers the BOOTP request of one chosen device and, if asked, serves it the
 * firmware by TFTP. startServer checks the inputs and opens the listener, onDatagram replies to
 * the matching device and runs the transfer, and stopServer brings the window back to ready.
 * m_running says that the server was started, m_busy that a request is being served, and
 * m_stopAsked carries a STOP click into the transfer's wait. The two identification fields are
 * derived from each other, with m_syncing keeping one update from starting another.
 */
#include "frmBootp.h"
#include "Pump.h"
#include "BootpServerProtocol.h"
#include "Prompt.h"
#include "ReadBeside.h"
#include "Settings.h"
#include "mCmdRSH.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <cerrno>
#include <utility>

// Static because the window deletes itself on close: closeEvent writes these values and the next
// window's constructor reads them.
frmBootp::Remembered frmBootp::remembered;
std::function<void()> frmBootp::DisableMainHook;
std::function<void()> frmBootp::EnableMainHook;
quint16 frmBootp::BootpPort = 67;
quint16 frmBootp::TftpPort = 69;

namespace {
// The language file's text, or the English one when the file lacks the key.
QString msg(const char *key, const char *english) { return mCmdRSH::Message(key, english); }
}

frmBootp::frmBootp(QWidget *parent) : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmBootp"));
    setWindowTitle(QStringLiteral("Bootp Server"));
    setAttribute(Qt::WA_DeleteOnClose);

    // Returns the pointer with its own type, so one line can create a widget, name it and store it
    // in its member.
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    Label1 = named(new QLabel(QStringLiteral("Orva Device Identification")), "Label1");
    Label2 = named(new QLabel(QStringLiteral("Given Parameters")), "Label2");
    optIDOV0 = named(new QRadioButton(QStringLiteral("Serial Number")), "optIDOV_0");
    optIDOV0->setToolTip(QStringLiteral("Use the serial number to identify the Orva device"));
    optIDOV1 = named(new QRadioButton(QStringLiteral("MAC Address")), "optIDOV_1");
    optIDOV1->setToolTip(QStringLiteral("Use the MAC address (i.e. Ethernet address) to identify the Orva device"));
    // Without auto-exclusion Qt leaves the other button alone and a second click would uncheck the
    // clicked one. chooseId therefore sets both states itself, which also keeps a re-clicked
    // button checked.
    optIDOV0->setAutoExclusive(false);
    optIDOV1->setAutoExclusive(false);
    txtSN = named(new QLineEdit, "txtSN");
    txtSN->setToolTip(QStringLiteral("The serial number format is xxxxMMMccccc"));
    txtMAC = named(new QLineEdit, "txtMAC");
    txtMAC->setToolTip(QStringLiteral("The MAC address format is aa:bb:cc:dd:ee:ff"));
    lblOVIP = named(new QLabel(QStringLiteral("Orva IP address")), "lblOVIP");
    txtIP = named(new QLineEdit, "txtIP");
    lblFW = named(new QLabel(QStringLiteral("Firmware Filename")), "lblFW");
    txtBootFile = named(new QLineEdit, "txtBootFile");
    cmdGetBootFile = named(new QPushButton(QStringLiteral("...")), "cmdGetBootFile");
    lblNativeTFTP = named(new QLabel(QStringLiteral("Native TFTP Server")), "lblNativeTFTP");
    chkTFTP = named(new QCheckBox, "chkTFTP");
    lblTftpIP = named(new QLabel(QStringLiteral("TFTP Server IP")), "lblTftpIP");
    txtTftpIP = named(new QLineEdit, "txtTftpIP");
    lblRouterIP = named(new QLabel(QStringLiteral("Remote router IP (optional)")), "lblRouterIP");
    txtRouterIP = named(new QLineEdit, "txtRouterIP");
    cmdOptions = named(new QPushButton(QStringLiteral("Options >>")), "cmdOptions");
    cmdRunBootp = named(new QPushButton, "cmdRunBootp");
    cmdCloseBootp = named(new QPushButton(QStringLiteral("Close")), "cmdCloseBootp");
    frmStatus = named(new QGroupBox(QStringLiteral("Status")), "frmStatus");
    txtStatus = named(new QPlainTextEdit, "txtStatus");
    txtStatus->setReadOnly(true);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtStatus->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *statusLayout = new QVBoxLayout(frmStatus);
    statusLayout->addWidget(txtStatus);

    auto *g = new QGridLayout;
    // The last widget of each grid row advances the counter: Label1 takes row 0, then optIDOV0 and
    // txtSN share row 1, and the increment after txtSN moves on to row 2.
    int row = 0;
    g->addWidget(Label1, row++, 0, 1, 3);
    g->addWidget(optIDOV0, row, 0);
    g->addWidget(txtSN, row++, 1, 1, 2);
    g->addWidget(optIDOV1, row, 0);
    g->addWidget(txtMAC, row++, 1, 1, 2);
    g->addWidget(Label2, row++, 0, 1, 3);
    g->addWidget(lblOVIP, row, 0);
    g->addWidget(txtIP, row++, 1, 1, 2);
    g->addWidget(lblFW, row, 0);
    g->addWidget(txtBootFile, row, 1);
    g->addWidget(cmdGetBootFile, row++, 2);
    g->addWidget(lblNativeTFTP, row, 0);
    g->addWidget(chkTFTP, row++, 1);
    g->addWidget(lblTftpIP, row, 0);
    g->addWidget(txtTftpIP, row++, 1, 1, 2);
    g->addWidget(lblRouterIP, row, 0);
    g->addWidget(txtRouterIP, row++, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdOptions);
    buttons->addStretch();
    buttons->addWidget(cmdRunBootp);
    buttons->addWidget(cmdCloseBootp);
    auto *top = new QVBoxLayout(this);
    top->addLayout(g);
    top->addLayout(buttons);
    top->addWidget(frmStatus);
    top->setSizeConstraint(QLayout::SetFixedSize); // fixed size, no maximise
    txtStatus->setMinimumSize(420, 120);

    m_sck = new BootpServerProtocol::Listener(this);
    m_sck->setObjectName(QStringLiteral("sckBOOTP"));
    connect(m_sck, &BootpServerProtocol::Listener::datagram, this, &frmBootp::onDatagram);

    // A status change is either a full replacement or a piece to append. The repaint shows it at
    // once, even while a handler keeps the event loop from painting.
    m_status.OnChange = [this](RunAllCmd::StatusLogBox::Change c, const QString &piece) {
        if (c == RunAllCmd::StatusLogBox::Change::Replaced) {
            txtStatus->setPlainText(piece);
        } else {
            txtStatus->moveCursor(QTextCursor::End);
            txtStatus->insertPlainText(piece);
        }
        txtStatus->moveCursor(QTextCursor::End);
        txtStatus->ensureCursorVisible();
        txtStatus->repaint();
    };

    // The clicked signal comes from the user and not from setChecked, so chooseId can set the
    // buttons without calling itself again.
    connect(optIDOV0, &QRadioButton::clicked, this, [this] { chooseId(0); });
    connect(optIDOV1, &QRadioButton::clicked, this, [this] { chooseId(1); });
    txtSN->installEventFilter(this);
    txtMAC->installEventFilter(this);
    connect(txtSN, &QLineEdit::textChanged, this, &frmBootp::serialEdited);
    connect(txtMAC, &QLineEdit::textChanged, this, &frmBootp::macEdited);
    for (QLineEdit *e : {txtIP, txtBootFile, txtTftpIP, txtRouterIP})
        connect(e, &QLineEdit::textChanged, this, &frmBootp::UpdateRunButton);
    connect(chkTFTP, &QCheckBox::toggled, this, [this] {
        applyTftpRule();
        UpdateRunButton();
    });
    connect(cmdOptions, &QPushButton::clicked, this, &frmBootp::toggleOptions);
    connect(cmdGetBootFile, &QPushButton::clicked, this, &frmBootp::getBootFile);
    connect(cmdRunBootp, &QPushButton::clicked, this, &frmBootp::runClicked);
    connect(cmdCloseBootp, &QPushButton::clicked, this, &frmBootp::EndFrame);

    // Opening.
    if (DisableMainHook)
        DisableMainHook(); // also frees UDP 67 from the main window's DHCP listener
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    if (QWidget *main = QApplication::activeWindow(); main && main != this)
        setWindowIcon(main->windowIcon());
    // Pretending to run makes runClicked take its stop branch, so stopServer sets the caption,
    // icon, inputs and first status text in one place.
    m_running = true;
    runClicked(); // ready state
    chkTFTP->setChecked(true);
    applyTftpRule();
    // m_choice is still -1 here, so neither edit handler derives the other field, and the serial
    // number and MAC address come back just as they were left.
    txtSN->setText(remembered.serial);
    txtMAC->setText(remembered.mac);
    txtIP->setText(remembered.ip);
    txtBootFile->setText(remembered.bootFile);
    txtTftpIP->clear();
    UpdateRunButton();
    // m_optionsShown starts as true, so this first toggle hides the option widgets and shrinks the
    // window before it is centred below.
    toggleOptions(); // opens collapsed
    if (QScreen *s = QApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    mVariable::FollowToolWindow(this);
}

frmBootp::~frmBootp() = default;

// Gathers the inputs and lets CanStart decide whether START may be clicked. It has to run after
// each change of an input or of m_running, or the button shows an outdated state.
void frmBootp::UpdateRunButton()
{
    BootpServerProtocol::Inputs in;
    in.choice = m_choice;
    in.serial = txtSN->text();
    in.mac = txtMAC->text();
    in.ip = txtIP->text();
    in.bootFile = txtBootFile->text();
    in.tftpIP = txtTftpIP->text();
    in.routerIP = txtRouterIP->text();
    in.nativeTftp = chkTFTP->isChecked();
    cmdRunBootp->setEnabled(false);
    if (!m_running)
        cmdRunBootp->setEnabled(BootpServerProtocol::CanStart(in));
    else
        cmdRunBootp->setEnabled(true); // STOP is always possible
}

// Records which field identifies the device. That field is the source from now on, and edits to it
// rewrite the other one.
void frmBootp::chooseId(int choice)
{
    m_choice = choice;
    optIDOV0->setChecked(choice == 0);
    optIDOV1->setChecked(choice == 1);
    UpdateRunButton();
}

// A mouse press in an enabled serial or MAC field also selects that way of identification. The
// event is passed on, so the click still places the caret. The filter is installed on these two
// line edits, which makes the cast to QWidget valid.
bool frmBootp::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::MouseButtonPress && static_cast<QWidget *>(o)->isEnabled()) {
        if (o == txtSN)
            chooseId(0);
        else if (o == txtMAC)
            chooseId(1);
    }
    return QWidget::eventFilter(o, e);
}

// With the serial number chosen, each edit recomputes the MAC address. A serial that does not
// convert, such as one half typed, clears the MAC field so that no address of an earlier serial
// stays behind.
void frmBootp::serialEdited()
{
    if (!m_syncing && m_choice == 0) {
        QString mac;
        m_syncing = true;
        txtMAC->setText(mOrvaDevice::SerialToMac(txtSN->text(), mac, true) ? mac : QString());
        m_syncing = false;
    }
    UpdateRunButton();
}

// The mirror of serialEdited for choice 1: a MAC address that does not convert empties the serial
// field.
void frmBootp::macEdited()
{
    if (!m_syncing && m_choice == 1) {
        QString serial;
        m_syncing = true;
        txtSN->setText(mOrvaDevice::MacToSerial(txtMAC->text(), serial, true) ? serial : QString());
        m_syncing = false;
    }
    UpdateRunButton();
}

void frmBootp::applyTftpRule()
{
    // While the inputs are locked the check box is disabled too, and the rule must not enable the
    // address field again.
    if (!chkTFTP->isEnabled())
        return;
    // The server address can be typed only when another TFTP server is to deliver the file.
    const bool other = !chkTFTP->isChecked();
    txtTftpIP->setEnabled(other);
    lblTftpIP->setEnabled(other);
}

// Flips the six option widgets together and then refits the window, whose layout holds it to a
// fixed size.
void frmBootp::toggleOptions()
{
    m_optionsShown = !m_optionsShown;
    for (QWidget *w : std::initializer_list<QWidget *>{lblRouterIP, lblTftpIP, lblNativeTFTP, txtRouterIP, txtTftpIP,
                                                       chkTFTP})
        w->setVisible(m_optionsShown);
    cmdOptions->setText(m_optionsShown ? QStringLiteral("Options <<") : QStringLiteral("Options >>"));
    adjustSize();
}

void frmBootp::getBootFile()
{
    // The dialog starts from the name already entered, or from the firmware folder when the field
    // is empty. An empty result leaves the field unchanged.
    const QString dir = txtBootFile->text().isEmpty() ? Settings.FirmwareFolder : txtBootFile->text();
    const QString filter = msg("ALL_BROWSE_DISK2", "Orva Firmware File") + QStringLiteral(" (QJ*);;") + msg("ALL_BROWSE_DISK4", "All files")
                           + QStringLiteral(" (*)");
    const QString f = vesk::prompt::openFile(this, windowTitle(), dir, filter);
    if (!f.isEmpty())
        txtBootFile->setText(f);
}

// Locks or frees the inputs and the Close button as one. The run button is left out because
// UpdateRunButton governs it.
void frmBootp::EnableInputs(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{optIDOV0, optIDOV1, txtSN, txtMAC, txtIP, txtBootFile, chkTFTP,
                                                       txtTftpIP, txtRouterIP, lblOVIP, lblFW, lblRouterIP, lblTftpIP,
                                                       lblNativeTFTP, cmdCloseBootp, cmdGetBootFile})
        w->setEnabled(on);
    // The loop has just enabled the TFTP address as well, so the rule must come after it: with the
    // native server checked, the field and its label are disabled again.
    if (on)
        applyTftpRule();
}

void frmBootp::runClicked()
{
    // This test comes first because m_running is also true during a transfer, and stopServer must
    // not run beneath the handler that is still serving.
    if (m_busy) {
        // A transfer runs inside the request's handler: its wait ends on
        // this, and the handler then brings the window back to ready.
        m_stopAsked = true;
        return;
    }
    if (m_running)
        stopServer();
    else
        startServer();
}

// Brings the window to ready from several states: on opening, on STOP and after a served request.
// The listener may therefore already be closed, or never have been opened, when this closes it.
void frmBootp::stopServer()
{
    cmdRunBootp->setText(msg("BOOTP_START", "START BOOTP"));
    cmdRunBootp->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    // Cleared before UpdateRunButton below, which otherwise would keep the button enabled whatever
    // the inputs hold.
    m_running = false;
    vesk::keepLive(cmdRunBootp, false);
    EnableInputs(true);
    m_sck->close();
    mCmdRSH::SetStatusText(m_status, msg("BOOTP_MSG1", "Click [START BOOTP] to run the bootp server, then power cycle Orva terminal..."));
    UpdateRunButton();
}

// Checks the identification, then the boot file, then the port. Each failure returns before
// m_running is set, so the window stays ready for another try.
void frmBootp::startServer()
{
    // onDatagram compares this text with the request's address by exact, case-sensitive equality,
    // so lower-case letters typed here must not remain.
    txtMAC->setText(txtMAC->text().toUpper());
    if (m_choice == 0) {
        QString mac;
        if (!mOrvaDevice::SerialToMac(txtSN->text(), mac, true)) {
            vesk::prompt::msgBox(this, msg("BOOTP_ERR_SN", "Incorrect serial number"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
            return;
        }
        m_syncing = true;
        txtMAC->setText(mac);
        m_syncing = false;
    }
    QString serial;
    // Both choices pass through this conversion, so a MAC address just derived from a serial
    // number is checked as well, and the serial field ends up matching the address.
    if (!mOrvaDevice::MacToSerial(txtMAC->text(), serial, true)) {
        vesk::prompt::msgBox(this, msg("BOOTP_ERR_MAC", "Incorrect MAC address"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        return;
    }
    // With the serial number chosen, serialEdited would answer this setText by rewriting the MAC
    // address; the flag stops that.
    m_syncing = true;
    txtSN->setText(serial);
    m_syncing = false;
    if (chkTFTP->isChecked()) {
        // The boot file is judged and opened as the transfer will open it
        // (the account's own file: no FIFO or device, a member's link in a
        // shared folder refused), beside the window; meanwhile the window's
        // inputs wait and only its close acts.
        vesk::OwnFile boot;
        {
            // The block ends the wait and frees the inputs before a message box can appear below.
            vesk::WaitScope wait(this);
            EnableInputs(false);
            cmdRunBootp->setEnabled(false);
            boot = vesk::checkOwnFile(txtBootFile->text());
            EnableInputs(true);
            UpdateRunButton();
        }
        if (!boot.ok) {
            // A cancelled check ends the start without a message, since the user asked for it;
            // other errors are shown with their reason.
            if (boot.error != ECANCELED)
                vesk::prompt::msgBox(this, msg("ALL_ERR_FILE1", "Can not open this file:") + ' ' + txtBootFile->text()
                                               + '\n' + boot.why,
                                     vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
            return;
        }
    }
    const QString host = Settings.HostIP;
    int err = 0;
    if (!m_sck->open(BootpPort, err)) {
        // Without root or CAP_NET_BIND_SERVICE port 67 is refused; so is a port another server holds.
        vesk::prompt::msgBox(this, msg("CDM_STATUSBOX6", "ERR: Can not bind") + ' ' + host + ':' + QString::number(BootpPort));
        m_sck->close();
        return;
    }
    mCmdRSH::SetStatusText(m_status,
                           msg("CDM_STATUSBOX7", "Listening on") + ' ' + host + ':' + QString::number(BootpPort) + QStringLiteral("..."));
    cmdRunBootp->setText(msg("BOOTP_STOP", "STOP BOOTP"));
    cmdRunBootp->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    // Set once the port is open, because onDatagram drops what arrives while this is false.
    // UpdateRunButton below then keeps the button enabled as STOP.
    m_running = true;
    // STOP stays live through any wait of the window.
    vesk::keepLive(cmdRunBootp);
    EnableInputs(false);
    UpdateRunButton();
}

// Serves one request from start to end: match the device, build the reply, open the TFTP server,
// send, transfer, then ask whether to go on. The listener is closed after the reply, so a further
// request needs a new start.
void frmBootp::onDatagram(const QByteArray &bytes, quint16 fromPort)
{
    if (!m_running || m_busy)
        return;
    const BootpServerProtocol::Request req = BootpServerProtocol::ParseRequest(bytes);
    if (!req.valid)
        return;
    // Another device's request is noted in the log and left unanswered, and the server goes on
    // listening for the chosen one.
    if (req.mac != txtMAC->text()) {
        mCmdRSH::AddStatusLine(m_status, msg("BOOTP_MSG3", "BOOTP request received from") + ' ' + req.mac + QStringLiteral("..."));
        return;
    }
    mCmdRSH::AddStatusLine(m_status, msg("BOOTP_MSG2", "Send BOOTP info to") + ' ' + req.mac);
    const QString host = Settings.HostIP;
    const bool native = chkTFTP->isChecked();
    BootpServerProtocol::ReplyFields f;
    // An address that does not parse goes into the reply as 0.
    f.yiaddr = BootpServerProtocol::ParseAddress(txtIP->text()).value_or(0);
    f.siaddr = BootpServerProtocol::ParseAddress(native ? host : txtTftpIP->text()).value_or(0);
    f.serverName = host;
    // With the native server the device is told a fixed name, while ServeTftpDownload below is
    // given the path from the window. Another TFTP server needs the entered name itself.
    f.bootFile = native ? QByteArray(mCmdRSH::tftp::FileName) : txtBootFile->text().toLatin1();
    // A blank or space-only field leaves the router at its default in the reply fields.
    if (!txtRouterIP->text().trimmed().isEmpty())
        f.router = BootpServerProtocol::ParseAddress(txtRouterIP->text());
    const QByteArray reply = BootpServerProtocol::BuildReply(bytes, f);

    // Set before the servers work, so that a click or close meanwhile goes through the busy
    // branches. Clearing m_stopAsked keeps an earlier STOP from ending this transfer.
    m_busy = true;
    m_stopAsked = false;
    // The TFTP server writes into this window's status log while it works.
    mCmdRSH::Context ctx;
    ctx.addStatusLine = [this](const QString &s) { mCmdRSH::AddStatusLine(m_status, s); };
    ctx.appendStatusText = [this](const QString &s) { mCmdRSH::AppendStatusText(m_status, s); };
    ctx.tftp = &m_tftp;
    // The TFTP server must be open before the reply goes out, since the device may ask for its
    // file as soon as it has the answer.
    if (native && !mCmdRSH::OpenTftpServer(ctx, host, false, TftpPort)) {
        m_busy = false;
        return; // no reply; still running
    }
    const QString to = req.relay == QLatin1String("0.0.0.0") ? QStringLiteral("255.255.255.255") : req.relay;
    m_sck->send(reply, host, to, fromPort);
    m_sck->close();
    bool served = true; // with another TFTP server the device's fetch is not seen here
    if (native) {
        // The window's close box, or the program's quit, ends the transfer;
        // the window goes once this handler has returned.
        vesk::WaitScope wait(this);
        // Two things end the transfer: the flag that runClicked sets on STOP, and the wait's own
        // cancel for a close or quit.
        ctx.cancel = [this, scope = wait.cancel()] { return m_stopAsked || scope(); };
        served = mCmdRSH::ServeTftpDownload(ctx, false, txtBootFile->text(), txtIP->text());
        mCmdRSH::CloseTftpServer(m_tftp);
        // Must be cleared before each way out below: while it is true, closeEvent refuses to close
        // and the run button does no more than set m_stopAsked.
        m_busy = false;
        if (wait.cancelled())
            return;
        // Reads and clears the request in one step. STOP is honoured even if the transfer had just
        // finished, and then no question is asked.
        if (std::exchange(m_stopAsked, false)) {
            // STOP: ready again, nothing to ask.
            stopServer();
            return;
        }
    }
    // Needed for the path with another TFTP server, which skipped the block above and is still
    // marked busy.
    m_busy = false;
    // A transfer that failed is not called completed (its reason is in the status log).
    const QString outcome = served ? msg("BOOTP_MSG4", "BOOTP job completed") : msg("AUTOCONF_MSG4", "ERROR: this operation failed!");
    const auto answer = vesk::prompt::msgBox(this, outcome + QStringLiteral("\n\n") + msg("BOOTP_MSG5", "Do you run bootp again?"),
                                             vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Question);
    // Yes returns the window to ready with its inputs kept, and the user must press START again;
    // the other answer closes it.
    if (answer == vesk::prompt::Answer::Yes) {
        stopServer();
    } else {
        m_running = false;
        close();
    }
}

void frmBootp::EndFrame() { close(); }

void frmBootp::closeEvent(QCloseEvent *e)
{
    if (m_busy) {
        // A request is being served inside this window's handler: a close
        // made from its transfer's wait is held by that wait and ends it.
        e->ignore();
        return;
    }
    // The clean-up runs once even if a second close event arrives, so the main window is enabled
    // once for the one time the constructor disabled it.
    if (!m_closing) {
        m_closing = true;
        // The listener is closed before EnableMainHook runs, so that the main window's DHCP
        // listener can have UDP 67 back.
        m_sck->close();
        remembered.serial = txtSN->text();
        remembered.mac = txtMAC->text();
        remembered.ip = txtIP->text();
        remembered.bootFile = txtBootFile->text();
        if (EnableMainHook)
            EnableMainHook();
    }
    e->accept();
}
