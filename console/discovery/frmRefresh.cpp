/*
 * Refreshes the inventory from the devices in TargetList, one after the other. cmdRun_Click drives
 * a run: it opens the log, copies the target list, freezes the controls, opens the SNMP endpoint,
 * waits for a start time if one is given, then calls RefreshDevice for each target and, where that
 * returns 1 and the box is ticked, RefreshGetSetup. Everything happens on the window's own thread
 * in short waits, so a press on Cancel or a close can come in the middle of a run. The waits
 * notice it through stopAsked, and runEnds then decides whether the run is over. Progress goes
 * into m_run.StatusBox, which feeds both the text box and the log.
 */
#include "frmRefresh.h"

#include "HostLookup.h"
#include "IPv4Text.h"
#include "Inventory.h"
#include "Prompt.h"
#include "Pump.h"
#include "RunStatusView.h"
#include "Selection.h"
#include "Settings.h"
#include "SharedFile.h"
#include "SnmpChoices.h"
#include "StatusLog.h"
#include "TextCodec.h"
#include "frmMain.h"
#include "mDeviceInfo.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "Named.h"
#include "SingleWindow.h"
#include "WindowKeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QtEndian>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
// A QPointer, so it becomes null by itself when the window is deleted, and instance() then returns
// null.
QPointer<frmRefresh> g_window;
using vesk::ui::label;
}

frmRefresh *frmRefresh::instance() { return g_window; }

void frmRefresh::Show()
{
    vesk::ui::ShowSingle(g_window, [] { return new frmRefresh(); });
}

// Builds the widgets first, then translates and restyles them, then fills in values. Texts taken
// from GetMessage or carrying the number of targets are set after TranslateForm, so they are the
// ones that stay.
frmRefresh::frmRefresh(QWidget *parent) : QWidget(parent, Qt::Dialog) // a dialog: the window manager learns its owner
{
    setObjectName(QStringLiteral("frmRefresh"));
    auto *v = new QVBoxLayout(this);
    frmOperation = new QGroupBox(this);
    frmOperation->setObjectName(QStringLiteral("frmOperation"));
    auto *g = new QGridLayout(frmOperation);
    lblTitle << label(QStringLiteral("lblTitle_0"), QStringLiteral("SNMP Settings"), frmOperation)
             << label(QStringLiteral("lblTitle_1"), QStringLiteral("Config Files"), frmOperation)
             << label(QStringLiteral("lblTitle_2"), QStringLiteral("Other Settings"), frmOperation);
    for (QLabel *l : lblTitle)
        vesk::ui::bold(l);
    lblRetry = label(QStringLiteral("lblRetry"), QStringLiteral("Number maximum of SNMP retries"), frmOperation);
    cbxRetry = new QComboBox(frmOperation);
    cbxRetry->setObjectName(QStringLiteral("cbxRetry"));
    lblTime = label(QStringLiteral("lblTime"), QStringLiteral("SNMP Time-out "), frmOperation);
    cbxTime = new QComboBox(frmOperation);
    cbxTime->setObjectName(QStringLiteral("cbxTime"));
    chkGetSetup = new QCheckBox(QStringLiteral("Get set-up"), frmOperation);
    chkGetSetup->setObjectName(QStringLiteral("chkGetSetup"));
    lblSetup = label(QStringLiteral("lblSetup"), QStringLiteral("Archive Set-Up Folder"), frmOperation);
    txtArchiveSetUp = new QLineEdit(frmOperation);
    txtArchiveSetUp->setObjectName(QStringLiteral("txtArchiveSetUp"));
    cmdSetupBrowse = new QPushButton(QStringLiteral("..."), frmOperation);
    cmdSetupBrowse->setObjectName(QStringLiteral("cmdSetupBrowse"));
    lblLog = label(QStringLiteral("lblLog"), QStringLiteral("Log File"), frmOperation);
    txtLogFile = new QLineEdit(frmOperation);
    txtLogFile->setObjectName(QStringLiteral("txtLogFile"));
    cmdLogBrowse = new QPushButton(QStringLiteral("..."), frmOperation);
    cmdLogBrowse->setObjectName(QStringLiteral("cmdLogBrowse"));
    lblStartTime = label(QStringLiteral("lblStartTime"), QString(), frmOperation);
    txtStartTime = new QLineEdit(frmOperation);
    txtStartTime->setObjectName(QStringLiteral("txtStartTime"));
    txtStartTime->setMaxLength(5);
    lblRetry->setBuddy(cbxRetry);
    lblTime->setBuddy(cbxTime);
    lblSetup->setBuddy(txtArchiveSetUp);
    lblLog->setBuddy(txtLogFile);
    lblStartTime->setBuddy(txtStartTime);
    // row is advanced on the last cell of each grid row: lblRetry and cbxRetry both land in row 1,
    // lblTime and cbxTime in row 2. A widget added to a row must go before the cell that carries
    // the ++.
    int row = 0;
    g->addWidget(lblTitle[0], row++, 0, 1, 3);
    g->addWidget(lblRetry, row, 0);
    g->addWidget(cbxRetry, row++, 1);
    g->addWidget(lblTime, row, 0);
    g->addWidget(cbxTime, row++, 1);
    g->addWidget(lblTitle[1], row++, 0, 1, 3);
    g->addWidget(chkGetSetup, row++, 0, 1, 3);
    g->addWidget(lblSetup, row, 0);
    g->addWidget(txtArchiveSetUp, row, 1);
    g->addWidget(cmdSetupBrowse, row++, 2);
    g->addWidget(lblTitle[2], row++, 0, 1, 3);
    g->addWidget(lblLog, row, 0);
    g->addWidget(txtLogFile, row, 1);
    g->addWidget(cmdLogBrowse, row++, 2);
    g->addWidget(lblStartTime, row, 0);
    g->addWidget(txtStartTime, row++, 1);
    g->setColumnStretch(1, 1);
    v->addWidget(frmOperation);
    auto *h = new QHBoxLayout;
    cmdRun = new QPushButton(QStringLiteral("Run Command"), this);
    cmdRun->setObjectName(QStringLiteral("cmdRun"));
    cmdRun->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    h->addStretch();
    h->addWidget(cmdRun);
    h->addWidget(cmdCancel);
    v->addLayout(h);
    prgRefresh = new QProgressBar(this);
    prgRefresh->setObjectName(QStringLiteral("prgRefresh"));
    prgRefresh->setTextVisible(false);
    v->addWidget(prgRefresh);
    txtStatus = new QPlainTextEdit(this);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    txtStatus->setFont(QFont(QStringLiteral("Courier New"), 8));
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    v->addWidget(txtStatus, 1);
    resize(560, 560);

    // Load.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());
    mVariable::MainFollowsDialog = true;
    setWindowTitle(msg("MAIN_BOX_TOOLTIPTEXT19"));
    lblStartTime->setText(msg("CDM_LBL_STARTINGTIME"));
    // From here on the run writes to m_run.StatusBox, not to txtStatus, and the binding passes the
    // text on. The destructor undoes this binding and the one of the Cancel button.
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);
    discovery::FillSnmpChoices(cbxRetry, cbxTime);
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator instead of
    // an empty bar.
    prgRefresh->setRange(0, qMax(1, int(TargetList.Count)));
    prgRefresh->setValue(0);
    RunAllCmd::BindCancelButton(m_run.CancelButton, cmdCancel);
    // The refresh's Cancel stays live through any wait of the window.
    vesk::keepLive(cmdCancel);
    frmOperation->setTitle(msg("REFRESH_MSG1") + QLatin1Char(' ') + QString::number(TargetList.Count));
    txtArchiveSetUp->setText(Settings.ArchiveSetupFolder);
    chkGetSetup->setChecked(false);
    // The archive folder's label, field and browse button follow the check box, and Run is judged
    // again, since the folder is required only while the box is ticked.
    const auto getSetupRule = [this] {
        const bool on = chkGetSetup->isChecked();
        lblSetup->setEnabled(on);
        txtArchiveSetUp->setEnabled(on);
        cmdSetupBrowse->setEnabled(on);
        UpdateRunButton();
    };
    // Called once by hand: the rule hangs on clicked, which setChecked does not emit.
    getSetupRule();
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    m_run.CancelButton.SetEnabled(false);

    connect(chkGetSetup, &QCheckBox::clicked, this, getSetupRule);
    connect(txtArchiveSetUp, &QLineEdit::textChanged, this, &frmRefresh::UpdateRunButton);
    connect(txtStartTime, &QLineEdit::textChanged, this, &frmRefresh::startTimeChanged);
    connect(cmdRun, &QPushButton::clicked, this, &frmRefresh::cmdRun_Click);
    vesk::ui::WindowKeys::install(this, cmdRun);
    connect(cmdLogBrowse, &QPushButton::clicked, this, [this] {
        // The dialog starts at the log file already entered, or in the set-up folder when there is
        // none. An empty result leaves the field as it was.
        const QString start = txtLogFile->text().isEmpty() ? Settings.SetupFolder : txtLogFile->text();
        const QString path = vesk::prompt::saveFile(this, msg("ALL_BROWSE_DISK1"), start,
                                                          msg("ALL_BROWSE_DISK12") + QStringLiteral(" (*.txt);;")
                                                              + msg("ALL_BROWSE_DISK4") + QStringLiteral(" (*)"));
        if (!path.isEmpty())
            txtLogFile->setText(path);
    });
    connect(cmdSetupBrowse, &QPushButton::clicked, this, [this] {
        const QString dir = vesk::prompt::browseFolder(this, msg("ALL_BROWSE_DISK7"), txtArchiveSetUp->text());
        if (!dir.isEmpty())
            txtArchiveSetUp->setText(dir);
    });
    // The endpoint reports answers through this signal. RefreshDevice does not get them as a
    // return value; it watches the AnswerReceived flag that onAnswer sets.
    connect(&m_endpoint, &SysDescrQuery::Endpoint::answered, this, &frmRefresh::onAnswer);
}

// m_run's callbacks lead to child widgets, which the QWidget base deletes only after this body has
// run. They are cleared first so that no late change of the run's state reaches a widget that is
// going away.
frmRefresh::~frmRefresh()
{
    m_run.StatusBox.OnChange = nullptr;
    m_run.CancelButton.OnEnabledChanged = nullptr;
}

// Accepts 00:00 to 23:59 with two digits on each side: 09:05 passes, 9:05 and 24:00 do not. The
// form has to match the HH:mm text WaitForStartTime compares with, or the wait would never end by
// itself.
bool frmRefresh::ValidStartTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    return form.match(text).hasMatch();
}

void frmRefresh::UpdateRunButton()
{
    cmdRun->setEnabled(!(chkGetSetup->isChecked() && txtArchiveSetUp->text().isEmpty()));
}

// An empty field is valid and means that the run starts at once.
void frmRefresh::startTimeChanged()
{
    const QString t = txtStartTime->text();
    cmdRun->setEnabled(t.isEmpty() || ValidStartTime(t));
}

// The date and time line that opens and closes the log, in the short formats of the user's locale.
QString frmRefresh::stamp() const
{
    const QLocale loc;
    const QDateTime now = QDateTime::currentDateTime();
    return QStringLiteral("==== ") + loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + loc.toString(now.time(), QLocale::ShortFormat) + QStringLiteral(" ==== ");
}

// Remembers the enabled state of every child widget, then disables the inputs. Disabling
// frmOperation also covers the start time's label and field, which are not in the list.
// cmdRun_Click calls this after it has disabled Run and enabled Cancel, so those two are saved in
// that state.
void frmRefresh::FreezeControls()
{
    m_saved.clear();
    const QList<QWidget *> all = findChildren<QWidget *>();
    for (QWidget *w : all)
        m_saved << w->isEnabled();
    for (QWidget *w : std::initializer_list<QWidget *>{lblTitle[0], lblTitle[1], lblTitle[2], lblRetry, cbxRetry,
                                                       lblTime, cbxTime, chkGetSetup, lblSetup, txtArchiveSetUp,
                                                       lblLog, txtLogFile, cmdLogBrowse, cmdSetupBrowse,
                                                       frmOperation})
        w->setEnabled(false);
}

// States are matched to widgets by position in findChildren, so this relies on no child being
// added, removed or reordered during the run. The size check only keeps the index within m_saved.
void frmRefresh::RestoreControls()
{
    const QList<QWidget *> all = findChildren<QWidget *>();
    // The frame first: its children follow it.
    frmOperation->setEnabled(true);
    for (int i = 0; i < all.size() && i < m_saved.size(); ++i)
        all[i]->setEnabled(m_saved[i]);
}

void frmRefresh::cmdRun_Click()
{
    // The waits of a run let the window handle events, so a second start could arrive while the
    // first is still on the stack.
    if (Running)
        return;
    prgRefresh->setValue(0);
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    // The log is written beside the old one and put in its place when the
    // run ends: a link a member planted at the name in a folder others can
    // write is refused, and its target is never truncated.
    vesk::sharedfile::Replacement log;
    const QString logPath = txtLogFile->text();
    QString logWhy;
    // errno is set to 0 before each log operation. If a failure leaves it at 0, EIO is reported,
    // so the line never reads as error 0. logWhy adds the reason when the log object gave one.
    const auto logError = [&] {
        mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("ERROR ") + QString::number(errno ? errno : EIO)
                                                    + QStringLiteral(": ") + logPath);
        if (!logWhy.isEmpty())
            mCmdRSH::AddStatusLine(m_run.StatusBox, logWhy);
    };
    if (!logPath.isEmpty()) {
        errno = 0;
        // The opening stamp is written now, so an unusable log path ends the run before a device
        // is asked and before there are frozen controls to give back.
        if (!log.open(logPath, vesk::sharedfile::Kind::UserFile, &logWhy)
            || !log.write(vesk::codec::toAnsi(stamp() + QStringLiteral("\r\n\r\n")))) {
            logError();
            return;
        }
    }
    // Its close while the run waits ends the run; the window goes once it has.
    // A set-up fetch under way counts it as a confirmed stop, so that it ends
    // there and the run says it was aborted, not completed.
    vesk::WaitScope wait(this);
    wait.setOnCancel([this] {
        if (!vesk::WaitScope::closing(this))
            return;
        m_run.CancelButton.SetEnabled(false);
        m_run.CancelButton.SetConfirmed();
    });
    // The devices as selected now: the main window rebuilds its list while
    // the run waits (a device announced meanwhile, a click).
    const TargetListRecord targets = TargetList;
    Running = true;
    cmdRun->setEnabled(false);
    // Must come before the first wait: stopAsked takes a disabled Cancel button as a request to
    // stop.
    m_run.CancelButton.SetEnabled(true);
    FreezeControls();
    // A failed open is only reported here. The condition below then skips all devices, while the
    // log is still finished and the controls are still restored.
    if (!m_endpoint.open(QHostAddress(vesk::ipv4::plainForm(Settings.HostIP))))
        mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("ERROR ") + m_endpoint.errorString());
    m_endpoint.setRemotePort(QueryPort);

    if (m_endpoint.isOpen() && WaitForStartTime(txtStartTime->text())) {
        // The target list counts from 1, so the bar's value is also the number of the device being
        // worked on.
        for (int t = 1; t <= targets.Count; ++t) {
            prgRefresh->setValue(t);
            if (!m_run.StatusBox.Text().isEmpty())
                mCmdRSH::AddStatusLine(m_run.StatusBox, QString());
            const QString address = targets.IP.value(t);
            mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("==== ") + address + QStringLiteral(" ===="));
            // Catches a stop that came in since the last check, before another device is asked.
            if (runEnds())
                break;
            // The choices count from 0: the first entry of cbxRetry means one attempt, and the
            // first entry of cbxTime means one unit of 500 ms.
            const int attempts = cbxRetry->currentIndex() + 1;
            const int units = cbxTime->currentIndex() + 1;
            const int r = RefreshDevice(address, targets.MAC.value(t), attempts, units);
            if (r == Cancelled)
                break;
            // The set-up is fetched only from a device that was refreshed without error. All
            // others, and every device when the box is not ticked, get the closing line here.
            if (chkGetSetup->isChecked() && r == 1) {
                RefreshGetSetup(address, targets.MAC.value(t));
                if (runEnds())
                    break;
            } else
                mCmdRSH::AddStatusLine(m_run.StatusBox, msg("CDM_STATUSBOX9"));
        }
    }
    m_endpoint.close();
    bool logOk = true;
    if (log.isOpen()) {
        // The log takes the whole status text, also after an aborted run. Line ends are first
        // reduced to \n and then all made \r\n; replacing \n directly would turn an existing \r\n
        // into \r\r\n.
        QString text = m_run.StatusBox.Text();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        errno = 0;
        // The commit comes only after a successful write, so a log cut short by a write error is
        // not put in place of the old one.
        logOk = log.write(vesk::codec::toAnsi(text + QStringLiteral("\r\n\r\n") + stamp() + QStringLiteral("\r\n")))
                && log.commit(&logWhy);
        if (!logOk)
            logError();
    }
    // A failed log write still gives the controls back.
    RestoreControls();
    // Run was already disabled when FreezeControls saved the states, so RestoreControls leaves it
    // disabled and it has to be enabled after that call.
    cmdRun->setEnabled(true);
    startTimeChanged();
    if (txtStartTime->text().isEmpty())
        UpdateRunButton();
    // Only now that no wait is left, since a disabled Cancel reads as a stop.
    m_run.CancelButton.SetEnabled(false);
    Running = false;
}

// Runs for each answer the endpoint reports. A reply from the device asked ends the wait whatever
// its kind, but only a value with the maker flag set fills AnswerText. After any other reply the
// text stays empty, as RefreshDevice cleared it.
void frmRefresh::onAnswer(quint32 sender, const SysDescrQuery::Answer &answer)
{
    // Only the device asked: a late answer of another device does not end the wait.
    if (sender != m_target || m_target == 0)
        return;
    AnswerReceived = true;
    if (answer.kind == SysDescrQuery::Answer::BadLengthForm)
        mCmdRSH::AddStatusLine(m_run.StatusBox, SysDescrQuery::ParseErrorText);
    else if (answer.kind == SysDescrQuery::Answer::Value && answer.maker)
        AnswerText = vesk::codec::fromAnsi(answer.value);
}

// Asks one device for its description and brings its inventory entry up to date. Returns 1 when
// the entry is right, changed or added, 0 when the device could not be refreshed, and Cancelled
// when the whole run is to end. The caller goes on to the next device after a 0.
int frmRefresh::RefreshDevice(const QString &address, const QString &mac, int attempts, int units)
{
    AnswerReceived = false;
    AnswerText.clear();
    mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("SNMP"));
    quint32 netAddr = 0;
    m_target = 0;
    // A name is looked up with the window alive; a Cancel pressed meanwhile
    // asks its question at once, and No looks the name up again.
    const vesk::CancelFn cancelled = [this] { return stopAsked(); };
    vesk::hostlookup::Answer found;
    while ((found = vesk::hostlookup::resolveTargetWaiting(address, netAddr, cancelled))
           == vesk::hostlookup::Answer::Cancelled) {
        if (runEnds())
            return Cancelled;
    }
    // The look-up gives network byte order, while the endpoint and onAnswer use host order. For
    // any other outcome m_target stays 0, which skips the attempts below and ends in the no-answer
    // text.
    if (found == vesk::hostlookup::Answer::Found)
        m_target = qFromBigEndian(netAddr);
    if (found == vesk::hostlookup::Answer::NoThread) {
        // The name was never looked up (no thread: the task limit): said so,
        // not as a device that does not answer.
        mCmdRSH::AddStatusLine(m_run.StatusBox,
                               mPing::NotLookedUpText(address));
        return 0;
    }
    // Each attempt sends one query, adds one dot and has its own time limit. With 3 attempts and 4
    // units the limit is 4 * 500 = 2000 ms, so a silent device costs about 6 seconds.
    for (int a = 0; a < attempts && !AnswerReceived && m_target != 0; ++a) {
        mCmdRSH::AppendStatusText(m_run.StatusBox, QStringLiteral("."));
        QElapsedTimer waited;
        waited.start();
        const qint64 limit = qint64(units) * 500;
        // A full send buffer is a wait for room, within the attempt's time.
        SysDescrQuery::Endpoint::SendResult sent;
        // A Stop or a close ends the wait: the question, as for the look-up.
        const auto stopped = [&](vesk::WaitResult w) { return w == vesk::WaitResult::Cancelled && runEnds(); };
        // The time spent waiting for room counts against the same limit as the answer. If the
        // buffer stays full to the end, the loop below has no time left and the next attempt
        // begins.
        while ((sent = m_endpoint.send(m_target)) == SysDescrQuery::Endpoint::SendResult::Full
               && waited.elapsed() < limit && m_endpoint.descriptor() >= 0)
            if (stopped(vesk::waitFor(m_endpoint.descriptor(), POLLOUT, qMin<qint64>(100, limit - waited.elapsed()),
                                      cancelled)))
                return Cancelled;
        // A send that fails outright is not repeated; the device then counts as not answering.
        if (sent == SysDescrQuery::Endpoint::SendResult::Failed)
            break;
        while (!AnswerReceived && waited.elapsed() < limit) {
            const int fd = m_endpoint.descriptor();
            if (fd < 0)
                break;
            // Waits in slices of at most 100 ms and never past the limit. If the user is asked and
            // lets the run go on, stopped gives false and the loop continues with the time that is
            // left.
            if (stopped(vesk::waitFor(fd, POLLIN, qMin<qint64>(100, limit - waited.elapsed()), cancelled)))
                return Cancelled;
            m_endpoint.readNow();
        }
    }
    // With no target set, onAnswer drops everything, so a late reply cannot change AnswerText
    // while it is being used.
    m_target = 0;
    if (!AnswerReceived) {
        mCmdRSH::AppendStatusText(m_run.StatusBox, msg("REFRESH_SNMP1") + QStringLiteral(" -> "));
        return 0;
    }
    QString amac, fqdn, name, fw, comment;
    mOrvaDevice::ParseDeviceInfo(AnswerText, amac, fqdn, name, fw, comment);
    const QString stored = mOrvaDevice::NormalizeIP(address, false);
    if (amac.isEmpty() || stored.isEmpty())
        return 0;
    // A MAC stored in lower case (an older or hand-edited inventory) is the same device.
    if (amac.compare(mac, Qt::CaseInsensitive) != 0) {
        mCmdRSH::AddStatusLine(m_run.StatusBox, msg("REFRESH_ERR1") + QStringLiteral(" (") + mac
                                                    + QStringLiteral(" / ") + amac + QLatin1Char(')'));
        return 0;
    }
    // With DBUseAlwaysIP at 0, a device reporting the fqdn unit7.lan is registered under that
    // name. One reporting only unit7 has no dot and is registered under its normalized address,
    // though unit7 still becomes its display name.
    const QString registered =
        Settings.DBUseAlwaysIP == 0 && !fqdn.isEmpty() && fqdn.contains(QLatin1Char('.')) ? fqdn : stored;
    const QString devName = !fqdn.isEmpty() ? fqdn : !name.isEmpty() ? name : mOrvaDevice::DefaultDeviceName(amac);
    Inventory &inv = Inventory::instance();
    frmMain *m = frmMain::instance();
    // Changes go through the main window when it works on this same inventory object, and straight
    // to the inventory otherwise.
    const bool viaMain = m && &m->inventory() == &inv;
    const QString key = inv.FindDeviceByMAC(amac);
    if (!key.isEmpty()) {
        const DeviceRecord &rec = inv.slot(mOrvaDevice::KeyNumber(key));
        // An empty comment from the device is not a difference, so a comment kept in the inventory
        // does not make the entry count as changed.
        const bool same = devName == inv.nodeText(key) && fw == rec.Version && registered == rec.IPAddress
                          && (comment.isEmpty() || comment == rec.Comment);
        if (same) {
            mCmdRSH::AppendStatusText(m_run.StatusBox, msg("REFRESH_SNMP2") + QStringLiteral(" -> "));
        } else {
            mCmdRSH::AppendStatusText(m_run.StatusBox, msg("REFRESH_SNMP3") + QStringLiteral(" -> "));
            // The last argument is always true here, whereas the discovery result list derives it
            // from Settings.DBKeepName.
            const bool ok = viaMain ? m->ModifyDevice(key, devName, registered, amac, fw, comment, true)
                                    : inv.ModifyDevice(key, devName, registered, amac, fw, comment, true);
            if (!ok)
                return 0;
        }
    } else {
        // The MAC matches the target, yet the inventory does not find it, for instance because the
        // entry was removed while the run waited. The device is added to the current target
        // folder, or to the root when none is set.
        mCmdRSH::AppendStatusText(m_run.StatusBox, msg("REFRESH_SNMP4") + QStringLiteral(" -> "));
        if (comment.isEmpty()) {
            const QLocale loc;
            comment = QStringLiteral("Added ") + loc.toString(QDate::currentDate(), QLocale::ShortFormat)
                      + QLatin1Char(' ') + loc.toString(QTime::currentTime(), QLocale::ShortFormat);
        }
        const QString folder = TargetFolderNode.isEmpty() ? Inventory::RootKey : TargetFolderNode;
        const QString k = viaMain ? m->AddDevice(folder, devName, registered, amac, fw, comment)
                                  : inv.AddDevice(folder, devName, registered, amac, fw, comment);
        if (k.isEmpty())
            return 0;
    }
    return 1;
}

// Fetches the set-up of one device into its archive file by running a list of a single job. Both
// ways out return true, so the caller learns of a stop from runEnds.
bool frmRefresh::RefreshGetSetup(const QString &address, const QString &mac)
{
    m_run.CommandOutput.clear();
    const QString file = Inventory::ArchivedSetupPath(txtArchiveSetUp->text(), mac);
    // Noted before the run, because afterwards a file made by this fetch could not be told from an
    // older archive.
    const bool existed = QFileInfo::exists(file);
    // The runner gives it the archive's mode and group as it replaces it.
    if (file.isEmpty() || !vesk::sharedfile::canSaveBeside(file)) {
        mCmdRSH::AddStatusLine(m_run.StatusBox, msg("ALL_ERR_FILE1") + file);
        mCmdRSH::AddStatusLine(m_run.StatusBox, msg("CDM_STATUSBOX9"));
        return true;
    }
    // m_run is reused for each device, so the previous device's job has to go first. Jobs count
    // from 1, hence CurrentJob.
    m_run.ClearJobs();
    CommandJob job;
    job.CommandCode = RunAllCmd::CMD_SETUP_GET;
    job.FileName = file;
    job.Target = address;
    job.TargetNumber = 1;
    job.FullSetup = 0;
    m_run.AddJob(job);
    m_run.CurrentJob = 1;
    RunAllCmd::RunCommandList(m_run, -1, false);
    // No set-up came back: a file made for it is not left behind empty.
    if (!existed && QFileInfo(file).size() == 0)
        vesk::sharedfile::removeShared(file);
    return true;
}

// Returns true when the run may start and false when it was stopped, after writing the closing
// line.
bool frmRefresh::WaitForStartTime(const QString &text)
{
    if (text.isEmpty())
        return true;
    mCmdRSH::AddStatusLine(m_run.StatusBox,
                           msg("CDM_WAIT_STARTINGTIME") + QStringLiteral(" (") + text + QStringLiteral(")..."));
    const auto cancelled = [this] { return stopAsked(); };
    while (!cancelled()) {
        // The test is for the same minute, not for a later one: with 09:05 entered at 09:06, the
        // wait goes on until 09:05 the next day. Looking every 500 ms gives many chances within
        // the right minute.
        if (Now().toString(QStringLiteral("HH:mm")) == text)
            return true;
        vesk::pauseFor(500, cancelled);
    }
    mCmdRSH::AddStatusLine(m_run.StatusBox, msg("CDM_STATUSBOX10"));
    return false;
}

// Cheap and without side effects, since the waits call it again and again. It says only that a
// stop was requested; whether the run really ends is settled by runEnds.
bool frmRefresh::stopAsked() const
{
    return !m_run.CancelButton.Enabled() || vesk::WaitScope::closing(this);
}

// A closing window ends the run without a question. Otherwise CheckCancel decides, and false means
// the run goes on, so callers must be ready to continue their wait.
bool frmRefresh::runEnds()
{
    if (vesk::WaitScope::closing(this)) {
        mCmdRSH::AddStatusLine(m_run.StatusBox, msg("CDM_STATUSBOX10"));
        return true;
    }
    return RunAllCmd::CheckCancel(m_run);
}

// The main window is enabled and brought back before this window goes. It is skipped when there is
// no main window.
void frmRefresh::closeEvent(QCloseEvent *e)
{
    if (frmMain *m = frmMain::instance()) {
        m->EnableMain();
        m->ComeBack();
    }
    vesk::ui::CloseSingle(g_window, this, e);
}
