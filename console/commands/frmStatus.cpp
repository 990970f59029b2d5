/*
 * Drives the device information window, from opening it for the first selected device through each
 * retrieval to handing the main window back on close. A retrieval is one long routine: it pings
 * the device, runs the version, set-up and statistics steps one after another through the shared
 * run object, and falls back to the archived set-up when the ping fails. What it learns goes into
 * the tree model first, and the widget is rebuilt from that model at chosen points. The run's
 * buffers are reused by each step, so a result has to be copied out before the next step starts. A
 * single flag blocks a second retrieval while one is under way, and one closing routine restores
 * the buttons at every exit.
 */
#include "frmStatus.h"
#include "IPv4Text.h"
#include "HostLookup.h"
#include "mPing.h"
#include "Twips.h"
#include "Mnemonics.h"
#include "Selection.h"

#include "ConsoleStartup.h"
#include "Pump.h"
#include "SetupEdit.h"
#include "SharedFile.h"
#include "RunStatusView.h"
#include "Settings.h"
#include "StatusLog.h"
#include "TextCodec.h"
#include "frmDispFile.h"
#include "frmMain.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QCheckBox>
#include <cerrno>
#include <memory>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <cmath>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
int px(double twips) { return vesk::ui::TwipsToPixels(twips); }
double tw(int pixels) { return vesk::ui::PixelsToTwips(pixels); }

// The window deletes itself when closed; a QPointer turns null at that moment, so current() does
// not hand out a dangling pointer.
QPointer<frmStatus> s_current;

// Each tree item carries its node key and image key as data beside the text, so that item() can
// find it by key whatever the language of the text.
constexpr int KeyRole = Qt::UserRole;
constexpr int ImageRole = Qt::UserRole + 1;

// A small picture per image key: a coloured square with the key's initial.
QIcon imageFor(const QString &key)
{
    // Pictures are kept for the life of the program, one per key. An empty key gets an empty icon
    // and no cache entry.
    static QHash<QString, QIcon> cache;
    if (key.isEmpty())
        return QIcon();
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    QPixmap pm(16, 16);
    const uint h = qHash(key);
    // The hue must lie in 0 to 359. The remainder is taken while the hash is still unsigned, so
    // the cast cannot yield a negative hue: a hash of 725 gives hue 5.
    pm.fill(QColor::fromHsv(int(h % 360), 160, 200));
    QPainter p(&pm);
    p.setPen(Qt::black);
    // A one-pixel outline of a 15 by 15 rectangle covers pixels 0 to 15, the full edge of the
    // 16-pixel picture.
    p.drawRect(0, 0, 15, 15);
    p.drawText(pm.rect(), Qt::AlignCenter, key.left(1));
    // Painting has to be finished before the pixmap is copied into the icon.
    p.end();
    return *cache.insert(key, QIcon(pm));
}
} // namespace

frmStatus *frmStatus::current() { return s_current.data(); }

// Returns nullptr without touching the main window when nothing is selected. Otherwise the main
// window is disabled here and enabled again in closeEvent, so the two must stay paired.
frmStatus *frmStatus::InitBox()
{
    if (TargetList.Count < 1)
        return nullptr;
    frmMain *main = frmMain::instance();
    // The main window is disabled directly: the DHCP listener stays bound.
    if (main)
        main->setEnabled(false);
    auto *f = new frmStatus(main);
    if (main)
        f->setWindowIcon(main->windowIcon());
    f->TargetIP = TargetList.IP.value(1);
    f->TargetMAC = TargetList.MAC.value(1);
    f->TargetName = TargetList.Name.value(1);
    f->setWindowTitle(mVariable::CommandTitles[1] + QStringLiteral(" (") + f->TargetName + QLatin1Char(')'));
    f->barCmd->setRange(0, 4);
    f->barCmd->setValue(0);
    f->show();
    // The frame can be measured only after show(), when the window system has added the title bar.
    // All three heights are kept in twips, and chkOption_Click turns them back into pixels.
    f->FullHeight = int(std::lround(tw(f->frameGeometry().height())));
    f->BorderHeight = int(std::lround(tw(f->frameGeometry().height() - f->height())));
    // 4200 is the top of the check box and 255 its height. The cut lies 1.2 heights below that
    // top, at 4506, just under the box's lower edge at 4455, so the command log is hidden.
    f->CollapsedHeight = int(std::lround(f->BorderHeight + 4200 + 1.2 * 255));
    // setChecked does not emit clicked, so the handler is called by hand after each change. The
    // window goes to full height once and ends collapsed.
    f->chkOption->setChecked(true);
    f->chkOption_Click();
    f->chkOption->setChecked(false);
    f->chkOption_Click();
    f->barCmd->hide();
    vesk::runPendingEvents();
    f->cmdGetStatus_Click();
    return f;
}

// The order matters: the controls have to exist before they are translated, restyled and bound to
// the run. The builder keeps a pointer to this form's tree, so both live and end together.
frmStatus::frmStatus(QWidget *parent) : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmStatus"));
    setAttribute(Qt::WA_DeleteOnClose);
    s_current = this;
    buildControls();
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    m_builder.tree = &m_tree;
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);
    RunAllCmd::BindCancelButton(m_run.CancelButton, cmdCancel);
    // The retrieval's Stop: live through the reads beside the window.
    vesk::keepLive(cmdCancel);
}

// The run's callbacks refer to this form's controls. They are cut first, so that nothing calls
// into a log or button that is being destroyed.
frmStatus::~frmStatus()
{
    m_run.StatusBox.OnChange = nullptr;
    m_run.CancelButton.OnEnabledChanged = nullptr;
}

// Positions are in twips and converted by place(). The progress bar lies in the same row as the
// Refresh and Display buttons, which is why a retrieval hides one set while it shows the other.
// The Stop button has no connection here: the constructor binds it to the run.
void frmStatus::buildControls()
{
    auto place = [](QWidget *w, const char *name, int l, int t, int wd, int h) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(px(l), px(t), px(wd), px(h));
    };
    tvOV = new QTreeWidget(this);
    place(tvOV, "tvOV", 120, 120, 5415, 3495);
    tvOV->setHeaderHidden(true);
    tvOV->setIndentation(px(200) < 12 ? 12 : px(200));
    tvOV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cmdGetStatus = new QPushButton(QStringLiteral("Refresh"), this);
    place(cmdGetStatus, "cmdGetStatus", 120, 3720, 1455, 330);
    cmdDisplay = new QPushButton(QStringLiteral("Display Set-Up and Statistics"), this);
    place(cmdDisplay, "cmdDisplay", 2280, 3720, 3255, 330);
    barCmd = new QProgressBar(this);
    place(barCmd, "barCmd", 120, 3758, 5415, 255);
    barCmd->setRange(0, 4);
    barCmd->setTextVisible(false);
    chkOption = new QCheckBox(QStringLiteral("Show Commands"), this);
    place(chkOption, "chkOption", 120, 4200, 4815, 255);
    txtStatus = new QPlainTextEdit(this);
    place(txtStatus, "txtStatus", 120, 4560, 5415, 1215);
    txtStatus->setReadOnly(true);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(8.25);
    txtStatus->setFont(fixed);
    cmdCancel = new QPushButton(QStringLiteral("Don't translate"), this);
    place(cmdCancel, "cmdCancel", 3360, 5280, 735, 255);
    cmdCancel->hide(); // it lies over the log: shown only while a retrieval runs
    setFixedSize(px(5655), px(5910));

    connect(cmdGetStatus, &QPushButton::clicked, this, &frmStatus::cmdGetStatus_Click);
    connect(cmdDisplay, &QPushButton::clicked, this, &frmStatus::cmdDisplay_Click);
    connect(chkOption, &QCheckBox::clicked, this, &frmStatus::chkOption_Click);
}

// Walks the whole tree and returns the first match. The pointer is good only until the next
// showTree(), which deletes the items and makes new ones.
QTreeWidgetItem *frmStatus::item(const QString &key) const
{
    for (QTreeWidgetItemIterator it(tvOV); *it; ++it)
        if ((*it)->data(0, KeyRole).toString() == key)
            return *it;
    return nullptr;
}

// Rebuilds the widget from the model. A node whose parent key is empty or not yet met becomes a
// top-level item, so parents have to come before their children in the model's list.
void frmStatus::showTree()
{
    tvOV->clear();
    QHash<QString, QTreeWidgetItem *> items;
    for (const InfoTree::Node &n : m_tree.nodes()) {
        QTreeWidgetItem *parent = items.value(n.parent);
        auto *it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvOV);
        it->setText(0, n.text);
        it->setData(0, KeyRole, n.key);
        it->setData(0, ImageRole, n.image);
        it->setIcon(0, imageFor(n.image));
        items.insert(n.key, it);
    }
    // Expansion is a second pass, when each item already has its children.
    for (const InfoTree::Node &n : m_tree.nodes())
        if (n.expanded)
            items.value(n.key)->setExpanded(true);
    tvOV->repaint();
}

// Changes the model only; the window shows the node after the next showTree().
void frmStatus::addNode(const QString &parent, const QString &key, const QString &text, const QString &image)
{
    m_tree.add(parent, key, text, image);
}

// The stored heights include the frame while setFixedHeight takes the inner height, so the border
// is taken off first. A height of 0, before InitBox has measured the window, changes nothing.
void frmStatus::chkOption_Click()
{
    const int h = chkOption->isChecked() ? FullHeight : CollapsedHeight;
    if (h > 0)
        setFixedHeight(std::max(1, px(h - BorderHeight)));
}

// An empty result means that no archive is to be used: no folder is set, archiving is not switched
// on, or the MAC gives no file name. Callers test for it instead of reading the settings again.
QString frmStatus::archivePath() const
{
    if (Settings.ArchiveSetupFolder.isEmpty() || Settings.UseArchiveSetup != 1)
        return QString();
    // Empty when the MAC is not a MAC text, so no other file is ever named.
    return RunAllCmd::ArchiveFileName(TargetMAC);
}

// How long the read of an archived set-up may keep the window waiting (alive).
constexpr qint64 ArchiveReadMs = 30000;

// The buffer is emptied first, so a failed read cannot leave the set-up of an earlier retrieval to
// be parsed.
bool frmStatus::ReadArchiveFile(const QString &path)
{
    m_run.SetupBuffer.clear();
    if (path.isEmpty())
        return false;
    // The archive folder is the group's: the archived set-up is read as the
    // group could, opened once and read beside the window (a FIFO or device
    // at the name refused at once), at most as much as any set-up holds.
    vesk::WaitScope scope(this);
    // Both results are held by shared pointers that the reading function copies. Should the read
    // go on after the wait was given up, it still writes to memory that exists.
    auto bytes = std::make_shared<QByteArray>();
    auto why = std::make_shared<QString>();
    const vesk::WaitResult r = vesk::runBeside(
        [path, bytes, why] {
            // A missing file is an ordinary case, so its reason is cleared and the log stays
            // silent. Other reasons are kept and logged below.
            int err = 0;
            if (!vesk::sharedfile::readNamed(path, vesk::sharedfile::Naming::Private, SetupEdit::MaxSetupBytes,
                                             *bytes, &err, why.get())
                && err == ENOENT)
                why->clear();
        },
        ArchiveReadMs, scope.cancel());
    if (r != vesk::WaitResult::Ready) {
        mCmdRSH::AddStatusLine(m_run.StatusBox, path + QStringLiteral(": ")
                                                    + (r == vesk::WaitResult::Refused ? vesk::refusedText()
                                                                                      : QStringLiteral("not read")));
        return false;
    }
    if (!why->isEmpty())
        mCmdRSH::AddStatusLine(m_run.StatusBox, *why);
    // The file's own bytes: no padding after its end.
    if (bytes->isEmpty())
        return false;
    m_run.SetupBuffer = vesk::codec::fromAnsi(*bytes);
    return true;
}

// Runs a list of exactly one job. True means only that the user did not stop: a step that failed
// for another reason also returns true, with empty output, and the caller has to check the
// buffers.
bool frmStatus::runStep(int code)
{
    // A click on the Stop button since the last step: asked here, since each
    // step is a run of its own and the runner checks only before its step.
    if (RunAllCmd::CheckCancel(m_run))
        return false;
    CommandJob job;
    job.CommandCode = qint16(code);
    job.Target = TargetIP;
    job.DisplayName = TargetName;
    job.MacAddress = TargetMAC;
    job.TargetNumber = 1;
    job.NativeTftp = 1;
    // Only the set-up step gets the archive path, which may be empty, and the full set-up is asked
    // of the OV8500 family alone.
    if (code == RunAllCmd::CMD_SETUP_GET) {
        job.FileName = archivePath();
        job.FullSetup = mOrvaDevice::IsOV8500Mac(TargetMAC) ? 1 : 0;
    }
    m_run.ClearJobs();
    m_run.AddJob(job);
    m_run.CurrentJob = 1;
    // Old output is dropped before the run, so that a step which brings nothing is seen as empty
    // and not as the previous step's answer. The version is cleared only by the step that fetches
    // it.
    m_run.CommandOutput.clear();
    if (code == RunAllCmd::CMD_VERSION)
        m_run.DeviceVersion.clear();
    RunAllCmd::RunCommandList(m_run, -1, false);
    // The runner asked and the user chose to stop.
    return m_run.CancelButton.Enabled() || !m_run.StatusBox.Text().endsWith(mTranslate::GetMessage(QStringLiteral("CDM_STATUSBOX10")));
}

// Stops at the maximum, so an extra step cannot push the bar past its end.
void frmStatus::advance() { barCmd->setValue(std::min(barCmd->maximum(), barCmd->value() + 1)); }

// The bar counts the stages: 1 at the ping, then on a live run 2 after the version, 3 after the
// set-up and 4 after the statistics. Off-line it goes from 2 straight to the maximum in finish().
void frmStatus::cmdGetStatus_Click()
{
    if (Retrieving)
        return;
    // Set before anything that lets events run, so a second click returns at once. Each way out
    // from here has to pass through finish(), or the window would refuse every later retrieval.
    Retrieving = true;
    LastSucceeded = false;
    bool success = false;
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    m_run.CancelButton.SetEnabled(true);
    cmdGetStatus->hide();
    cmdDisplay->hide();
    barCmd->show();
    cmdCancel->show();
    // The window's close during the retrieval asks as Stop does.
    RunAllCmd::WindowRun windowRun(m_run, this);

    const bool firstFamily = mOrvaDevice::IsOV7100Mac(TargetMAC);
    m_tree.clear();
    QString prefix, model;
    mOrvaDevice::GetModelInfo(TargetMAC, prefix, model);
    addNode({}, QStringLiteral("Root"), model, firstFamily ? QStringLiteral("OV7") : QStringLiteral("OV8"));
    m_tree.setExpanded(QStringLiteral("Root"), true);
    addNode(QStringLiteral("Root"), QStringLiteral("Network"), msg("STATUS_MSG_NET"), QStringLiteral("Net"));
    if (mOrvaDevice::HasWireless(TargetMAC))
        addNode(QStringLiteral("Root"), QStringLiteral("Wireless"), QStringLiteral("802.11"), QStringLiteral("Wan"));
    addNode(QStringLiteral("Network"), QStringLiteral("MAC"), msg("MAIN_LSV_COL2") + QStringLiteral(": ") + TargetMAC,
            QStringLiteral("Line"));

    frmDispFile::InitFileList();
    showTree();
    vesk::pauseFor(0);

    mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("Ping ") + TargetIP + QStringLiteral("..."));
    // The form and the builder each hold this flag. Both are reset here because a refresh may find
    // a device that was off-line the last time.
    OffLineMode = false;
    m_builder.OffLineMode = false;
    barCmd->setValue(1);

    // A close or Stop while a name is looked up asks at once, inside the
    // wait; Yes ends the look-up, No lets it go on.
    const auto &ping = m_run.hooks.PingDevice;
    // Without a ping hook the device counts as not answering, which leads to the archived set-up.
    const bool alive = ping && ping(TargetIP, true, 1000, [this] { return RunAllCmd::CheckCancel(m_run); });
    // A name given up for want of a thread (the task limit) is named so,
    // not as a device that does not answer.
    const bool noThread = !alive && !vesk::ipv4::looksDotted(TargetIP)
                          && vesk::hostlookup::lastGivenUpForThread(TargetIP);

    // Holds the full bar for ten pauses of 100, then swaps the bar for the buttons. It reads
    // success when called, so Display appears only if the flag was set before. Retrieving is
    // released last.
    auto finish = [&]() {
        showTree();
        barCmd->setValue(barCmd->maximum());
        for (int i = 0; i < 10; ++i)
            RunAllCmd::Pause(100);
        cmdGetStatus->show();
        cmdDisplay->setVisible(success);
        barCmd->hide();
        cmdCancel->hide();
        LastSucceeded = success;
        Retrieving = false;
    };
    // A step whose output the status needs: false (the run finished) when it
    // failed or brought nothing, which shows the options and the error node.
    auto fetchStep = [&](int code, const QString &errorKey, const QString &errorText) {
        if (!runStep(code)) {
            finish();
            return false;
        }
        advance();
        if (!m_run.CommandOutput.isEmpty())
            return true;
        chkOption->setChecked(true);
        chkOption_Click();
        addNode(QStringLiteral("Root"), errorKey, errorText, QStringLiteral("NotAlive"));
        finish();
        return false;
    };

    // A close or Stop during the echo is asked now, as during a step: a
    // device that does not answer runs no step that would ask it.
    if (RunAllCmd::CheckCancel(m_run)) {
        finish();
        return;
    }
    if (noThread) {
        // Nothing is known of the device: no off-line set-up stands for it.
        const QString why = mPing::NotLookedUpText(TargetIP);
        m_tree.setExpanded(QStringLiteral("Network"), true);
        addNode(QStringLiteral("Network"), QStringLiteral("Error1"), why, QStringLiteral("NotAlive"));
        mCmdRSH::AddStatusLine(m_run.StatusBox, why);
        finish();
        return;
    }
    // The node Error1 is made first with the plain failure text. If an archive can be read, the
    // same node is renamed and becomes the parent of the file's name and date.
    if (!alive) {
        m_tree.setExpanded(QStringLiteral("Network"), true);
        addNode(QStringLiteral("Network"), QStringLiteral("Error1"), TargetIP + QStringLiteral(": ") + msg("CDM_STATUSBOX8"),
                QStringLiteral("NotAlive"));
        mCmdRSH::AddStatusLine(m_run.StatusBox, msg("CDM_STATUSBOX8"));
        const QString path = archivePath();
        if (path.isEmpty() || !ReadArchiveFile(path)) {
            finish();
            return;
        }
        m_tree.setText(QStringLiteral("Error1"),
                       msg("STATUS_MSG_OFFLINE") + QStringLiteral(" (") + msg("CDM_STATUSBOX8") + QLatin1Char(')'));
        addNode(QStringLiteral("Error1"), QStringLiteral("FileName"), msg("CDM_LBL_SEND1") + QStringLiteral(": ") + path,
                QStringLiteral("Line"));
        QDateTime date;
        const QString dateText =
            RunAllCmd::GetFileDate(path, date) ? QLocale().toString(date, QLocale::ShortFormat) : QStringLiteral("???");
        addNode(QStringLiteral("Error1"), QStringLiteral("DateFile"), msg("STATUS_MSG_DATEFILE") + QStringLiteral(": ") + dateText,
                QStringLiteral("Line"));
        m_run.DeviceVersion.clear();
        // The version is the text between the marker and the next blank. With "Firmware: A/1.2 x"
        // at the start, from is 10 and blank is 15, which gives "A/1.2". Without a marker or a
        // blank the version stays empty and is reported as missing below.
        const QLatin1String marker("Firmware: ");
        const qsizetype at = m_run.SetupBuffer.indexOf(marker);
        if (at >= 0) {
            const qsizetype from = at + marker.size();
            const qsizetype blank = m_run.SetupBuffer.indexOf(u' ', from);
            if (blank >= 0)
                m_run.DeviceVersion = m_run.SetupBuffer.mid(from, blank - from);
        }
        OffLineMode = true;
        m_builder.OffLineMode = true;
        m_run.CommandOutput.clear();
        mCmdRSH::AddStatusLine(m_run.StatusBox, msg("STATUS_MSG_OFFLINE"));
    } else {
        mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("OK"));
        if (!runStep(RunAllCmd::CMD_VERSION)) {
            finish();
            return;
        }
    }

    advance();
    QString hw, fw;
    // The part before the first slash is the hardware and the rest the firmware: "A/1.2" gives "A"
    // and "1.2". A missing version adds an error node and opens the log but does not end the
    // retrieval.
    const qsizetype slash = m_run.DeviceVersion.indexOf(u'/');
    const bool haveVersion = slash >= 0;
    if (haveVersion) {
        hw = m_run.DeviceVersion.left(slash);
        fw = m_run.DeviceVersion.mid(slash + 1);
    } else {
        m_run.DeviceVersion.clear(); // a version without "/" counts as none
    }
    addNode(QStringLiteral("Root"), QStringLiteral("HwFw"), QStringLiteral("Hardware/Firmware "), QStringLiteral("HwFw"));
    if (haveVersion) {
        addNode(QStringLiteral("HwFw"), QStringLiteral("HW"), QStringLiteral("Hardware: ") + hw, QStringLiteral("Line"));
        addNode(QStringLiteral("HwFw"), QStringLiteral("FW"), QStringLiteral("Firmware: ") + fw, QStringLiteral("Line"));
    } else {
        m_tree.setExpanded(QStringLiteral("HwFw"), true);
        addNode(QStringLiteral("HwFw"), QStringLiteral("Error2"), msg("STATUS_PB_INFO"), QStringLiteral("NotAlive"));
        chkOption->setChecked(true);
        chkOption_Click();
    }
    showTree();

    if (!OffLineMode) {
        if (!fetchStep(RunAllCmd::CMD_SETUP_GET, QStringLiteral("Error3"), msg("STATUS_PB_SETUP")))
            return;
        // Copied now, because the statistics step clears CommandOutput before it runs.
        m_run.SetupBuffer = m_run.CommandOutput;
    }

    // These nodes are added before the statistics are fetched, so they are on view even if that
    // step ends the retrieval.
    if (firstFamily) {
        addNode(QStringLiteral("Root"), QStringLiteral("Desktop"), msg("STATUS_MSG_APPDESKTOP"), QStringLiteral("DESKTOP"));
        addNode(QStringLiteral("Root"), QStringLiteral("Sessions"), msg("STATUS_MSG_SESSION"), QStringLiteral("Sessions"));
        addNode(QStringLiteral("Root"), QStringLiteral("Aux"), msg("STATUS_MSG_AUXPORT"), QStringLiteral("Aux"));
    } else {
        addNode(QStringLiteral("Root"), QStringLiteral("Aux"), msg("STATUS_MSG_SERIALPORT"), QStringLiteral("Aux"));
    }
    showTree();
    if (!OffLineMode && !fetchStep(RunAllCmd::CMD_STATISTICS, QStringLiteral("Error4"), msg("STATUS_PB_STAT")))
        return;

    // Off-line there are no statistics, so the builder gets an empty text and works from the
    // set-up alone.
    StatisticsText = OffLineMode ? QString() : m_run.CommandOutput;
    m_builder.StatisticsText = StatisticsText;
    // Set again for each retrieval, since the builder lives as long as the window and would keep
    // the position of the last parse.
    m_builder.StatisticsPos = 1;
    m_builder.SetupBuffer = m_run.SetupBuffer;
    if (firstFamily)
        m_builder.ParseStatistics(TargetMAC);
    else
        m_builder.ParsePortTraffic();

    frmDispFile::InitFileList();
    frmDispFile::AddFileListItem(TargetIP, msg("STATUS_LBL_SETUP"), false, m_run.SetupBuffer);
    frmDispFile::AddFileListItem(TargetIP, msg("STATUS_LBL_STAT"), false, StatisticsText);
    // Reached only when every needed step brought output, or off-line with a readable archive. It
    // has to precede finish(), which decides from it whether Display is shown.
    success = true;
    finish();
}

void frmStatus::cmdDisplay_Click()
{
    // The button's text carries the mark of its access key, which does not belong in a window
    // title.
    const QString title = vesk::ui::WithoutMnemonic(cmdDisplay->text());
    const QString label = msg("STATUS_LBL_INFO");
    if (ShowViewer)
        ShowViewer(title, label, this);
    else
        frmDispFile::ShowList(title, label, this);
}

void frmStatus::closeEvent(QCloseEvent *e)
{
    // A close during a retrieval is held by its scope and asked as Stop is.
    e->accept();
    if (frmMain *m = frmMain::instance()) {
        m->setEnabled(true);
        m->ComeBack();
    }
}
