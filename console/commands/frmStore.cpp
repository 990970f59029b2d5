/*
 * Lists, adds and removes objects in the store of one or several devices. Opening the window
 * copies the selected targets into lists of its own and lays out the controls for either one
 * device or many. Every list, add and remove action then goes through one routine, which builds a
 * job per device, pings each in turn, sends the command over an XML connection and logs the
 * outcome. The last answer received fills the list and updates the known store size, which in turn
 * limits the file that the next add may send. While a run lasts its buttons are disabled, and
 * closing the window cancels it.
 */
#include "frmStore.h"
#include "Twips.h"
#include "Mnemonics.h"
#include "Selection.h"

#include "Prompt.h"
#include "Pump.h"
#include "RunStatusView.h"
#include "Settings.h"
#include "StatusLog.h"
#include "frmAddObject.h"
#include "frmMain.h"
#include "frmPing.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include "mXML.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
int px(double twips) { return vesk::ui::TwipsToPixels(twips); }
// Turns null by itself when the window, which deletes itself on close, is gone.
QPointer<frmStore> s_current;
const QString FormatError = QStringLiteral("Incorrect Store Format!!!");
} // namespace

frmStore *frmStore::current() { return s_current.data(); }

// The constructor only builds the controls; setup() reads the selection, chooses the layout and
// shows the window, so the two belong together.
frmStore *frmStore::InitBox(bool isRidad)
{
    auto *f = new frmStore(frmMain::instance());
    f->setup(isRidad);
    return f;
}

frmStore::frmStore(QWidget *parent) : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmStore"));
    setAttribute(Qt::WA_DeleteOnClose);
    s_current = this;
    buildControls();
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);
}

// The callback refers to the log control, so it is cut before the controls are destroyed.
frmStore::~frmStore() { m_run.StatusBox.OnChange = nullptr; }

// Two pairs of controls share one place: the single address and the address list, and the object
// list and the notice for several devices. setup() shows one of each pair, so a change of position
// has to be made to both.
void frmStore::buildControls()
{
    setWindowTitle(QStringLiteral("OV7100 Object Store"));
    auto place = [](QWidget *w, const char *name, int l, int t, int wd, int h) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(px(l), px(t), px(wd), px(h));
    };
    lblTarget = new QLabel(this);
    place(lblTarget, "lblTarget", 120, 150, 1500, 255);
    lblValTarget = new QLabel(this);
    lblValTarget->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    place(lblValTarget, "lblValTarget", 1680, 120, 2400, 315);
    cbxListIP = new QComboBox(this);
    place(cbxListIP, "cbxListIP", 1680, 120, 2400, 315);
    cmdPing = new QPushButton(QStringLiteral("Ping"), this);
    place(cmdPing, "cmdPing", 4200, 120, 1095, 315);
    lblPassword = new QLabel(this);
    place(lblPassword, "lblPassword", 120, 570, 1500, 255);
    txtPassword = new QLineEdit(this);
    txtPassword->setEchoMode(QLineEdit::Password);
    place(txtPassword, "txtPassword", 1680, 540, 2400, 315);
    lblStore = new QLabel(this);
    place(lblStore, "lblStore", 120, 1000, 5175, 255);
    lsvStore = new QTreeWidget(this);
    place(lsvStore, "lsvStore", 120, 1300, 5175, 2000);
    lsvStore->setRootIsDecorated(false);
    lsvStore->setColumnCount(3);
    lsvStore->setHeaderLabels({QStringLiteral("type"), QStringLiteral("size"), QStringLiteral("info")});
    lsvStore->setSelectionMode(QAbstractItemView::SingleSelection);
    lblStoreNotAvailable = new QLabel(
        QStringLiteral("The Object Store content is not available when addressing multiple terminals"), this);
    lblStoreNotAvailable->setFrameStyle(QFrame::Box);
    lblStoreNotAvailable->setAlignment(Qt::AlignCenter);
    lblStoreNotAvailable->setWordWrap(true);
    place(lblStoreNotAvailable, "lblStoreNotAvailable", 120, 1300, 5175, 2000);
    cmdRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    place(cmdRefresh, "cmdRefresh", 120, 3420, 1600, 375);
    cmdAdd = new QPushButton(QStringLiteral("Add an Object"), this);
    place(cmdAdd, "cmdAdd", 1908, 3420, 1600, 375);
    cmdRemove = new QPushButton(QStringLiteral("Remove it"), this);
    place(cmdRemove, "cmdRemove", 3695, 3420, 1600, 375);
    cmdClear = new QPushButton(QStringLiteral("Clear All"), this);
    place(cmdClear, "cmdClear", 3695, 3880, 1600, 375);
    cmdCancel = new QPushButton(QStringLiteral("Don't translate"), this);
    place(cmdCancel, "cmdCancel", 1908, 4340, 1600, 375);
    txtStatus = new QPlainTextEdit(this);
    txtStatus->setReadOnly(true);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(8.25);
    txtStatus->setFont(fixed);
    place(txtStatus, "txtStatus", 120, 4900, 5175, 2000);
    setFixedWidth(px(5535));

    connect(cmdRefresh, &QPushButton::clicked, this, &frmStore::cmdRefresh_Click);
    connect(cmdAdd, &QPushButton::clicked, this, &frmStore::cmdAdd_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmStore::cmdRemove_Click);
    connect(cmdClear, &QPushButton::clicked, this, &frmStore::cmdClear_Click);
    connect(cmdPing, &QPushButton::clicked, this, &frmStore::cmdPing_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmStore::cmdCancel_Click);
    connect(lsvStore, &QTreeWidget::itemClicked, this, &frmStore::lsvStore_ItemClick);
}

// AddAllowed uses -1 for yes and 0 for no, and EnableButtons compares with -1 exactly.
void frmStore::setup(bool isRidad)
{
    Running = 0;
    AddAllowed = isRidad ? -1 : 0;
    Targets.clear();
    TargetNames.clear();
    TargetMacs.clear();
    // The selection counts from 1 and the three copies from 0. They stay parallel: one index names
    // the same device in all of them.
    for (int i = 1; i <= TargetList.Count; ++i) {
        Targets << TargetList.IP.value(i);
        TargetNames << TargetList.Name.value(i);
        TargetMacs << TargetList.MAC.value(i);
    }
    const bool one = Targets.size() == 1;
    if (one) {
        lblTarget->setText(msg("CDM_LBL_TARGET1"));
        lblValTarget->setText(Targets.first());
        lblValTarget->show();
        cbxListIP->hide();
        cmdClear->hide();
        cmdRemove->show();
        // For one device Add and Remove start disabled. The first finished command fills the list
        // and enables Add if it is allowed; Remove waits for a click on a row.
        cmdAdd->setEnabled(false);
        cmdRemove->setEnabled(false);
        lsvStore->show();
        lblStoreNotAvailable->hide();
    } else {
        lblTarget->setText(msg("CDM_LBL_TARGET2"));
        cbxListIP->show();
        cbxListIP->clear();
        cbxListIP->addItem(msg("CDM_LBL_TARGET3"));
        cbxListIP->addItems(Targets);
        cbxListIP->setCurrentIndex(0);
        lblValTarget->hide();
        cmdClear->show();
        // With Refresh and Remove hidden, Clear All moves up into the row of Remove and Add takes
        // the place of Refresh, so the button row has no gap at its start.
        cmdClear->move(cmdClear->x(), cmdRemove->y());
        cmdRefresh->hide();
        cmdRemove->hide();
        cmdAdd->setEnabled(true);
        cmdAdd->move(cmdRefresh->pos());
        lsvStore->hide();
        lblStoreNotAvailable->show();
    }
    lsvStore->setHeaderLabels({msg("STORE_LST_COL1"), msg("STORE_LST_COL2"), msg("STORE_LST_COL3")});

    const auto two = [](const char *a, const char *b) { return msg(a) + QLatin1Char(' ') + msg(b); };
    // The table is indexed by the object's type number, one higher than the number in the text
    // key: STORE_OBJ_TYPE0 stands at 1. Entry 0 stays empty. StoreList::Parse gets the table to
    // name the rows.
    ObjectTypeNames.fill(QString());
    ObjectTypeNames[1] = msg("STORE_OBJ_TYPE0");
    ObjectTypeNames[2] = msg("STORE_OBJ_TYPE1");
    ObjectTypeNames[3] = two("STORE_OBJ_TYPE2", "STORE_OBJ_CERT");
    ObjectTypeNames[4] = two("STORE_OBJ_TYPE3", "STORE_OBJ_CERT");
    ObjectTypeNames[5] = two("STORE_OBJ_TYPE4", "STORE_OBJ_CERT");
    ObjectTypeNames[6] = msg("STORE_OBJ_TYPE5");
    ObjectTypeNames[7] = msg("STORE_OBJ_TYPE6");
    ObjectTypeNames[8] = msg("STORE_OBJ_TYPE7");
    for (int t = 9; t <= 12; ++t)
        ObjectTypeNames[size_t(t)] = QStringLiteral("Unknown Object");
    for (int t = 13; t <= 15; ++t) // the devices define no name for these
        ObjectTypeNames[size_t(t)] = QStringLiteral("Unknown Object");

    lblPassword->setText(msg("CDM_LBL_PASSWORD"));
    txtPassword->clear();
    lblStore->setText(msg("STORE_MSG1"));
    if (one)
        lblStore->setText(msg("STORE_MSG1") + QStringLiteral(": ") + msg("STORE_MSG2"));

    // The window ends half a button's height below Cancel. In design units that is 4340 + 562,
    // about 4902, close to the top of the log at 4900, which stays hidden until the first command.
    setFixedHeight(cmdCancel->y() + int(1.5 * cmdCancel->height()));
    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());
    txtStatus->hide();
    lsvStore->setEnabled(false);
    // The buttons this opening hides (Clear All for one device) give their
    // letters up to those it shows.
    vesk::ui::ReassignWindowMnemonics(this);
    show();
    if (frmMain *m = frmMain::instance()) {
        m->DisableMain();
        // A window of its own: it stays usable while the main window is disabled.
        setEnabled(true);
    }
    // Holds until a device reports its own size, so an add made before any listing still has a
    // limit.
    StoreSize = DefaultStoreSize;
}

// Add also needs the permission given at opening. Remove is enabled along with the others although
// no row may be selected, so RunStoreCommand disables it again after refilling the list.
void frmStore::EnableButtons(bool flag)
{
    for (QPushButton *b : {cmdPing, cmdCancel, cmdClear, cmdRemove, cmdRefresh})
        b->setEnabled(flag);
    cmdAdd->setEnabled(flag && AddAllowed == -1);
}

// Returns -1 when the command is refused before any device is contacted, and 0 once the run has
// ended. A 0 does not mean success: devices may have been silent or the run cancelled, which only
// the log tells.
int frmStore::RunStoreCommand(const QString &action, const QString &file, const QString &object,
                              const QString &friendlyName, const QString &certPassword, int clearAll, int clearLogo)
{
    // On the first command the log is placed at the present lower edge and the window grows by its
    // height and a small margin. Later commands find it shown and leave the size alone.
    if (txtStatus->isHidden()) {
        const int top = height();
        txtStatus->move(txtStatus->x(), top);
        txtStatus->show();
        setFixedHeight(top + txtStatus->height() + cmdCancel->height() / 4);
        repaint();
    }
    m_run.CommandOutput.clear();
    lsvStore->clear();
    lsvStore->repaint();
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());

    // The file is read and converted once, before the loop, and the same text goes to each device.
    QString blob;
    if (!file.isEmpty()) {
        // The smaller of the two limits applies. After a format error the store size may be 0,
        // which makes the limit 0 as well.
        const qint64 limit = std::min<qint64>(StoreSize, mXML::MaxPcdataBytes);
        const int n = mXML::FileToPcdata(file, blob, limit);
        // A result of 1 or more is usable. The others are told apart for the log, and no job is
        // built for them.
        if (n < 1) {
            if (n == -1)
                mCmdRSH::AddStatusLine(m_run.StatusBox, msg("ALL_ERR_FILE1") + QLatin1Char(' ') + file);
            else if (n == 0)
                mCmdRSH::AddStatusLine(m_run.StatusBox, msg("ALL_ERR_FILE3"));
            else
                mCmdRSH::AddStatusLine(m_run.StatusBox, msg("ALL_ERR_FILE4"));
            return -1;
        }
    }
    // One step per device and the end mark: a longer list than the job list holds is refused.
    if (Targets.size() > RunAllCmd::MaxSteps) {
        mCmdRSH::AddStatusLine(m_run.StatusBox,
                               msg("CMD_ERR_TOOMANYSTEPS") + QLatin1Char(' ') + QString::number(Targets.size()) + QStringLiteral(", ")
                                   + QString::number(RunAllCmd::MaxSteps));
        return -1;
    }

    // Disabled only after the checks above, so a refused command does not leave the buttons
    // locked.
    EnableButtons(false);
    m_run.ClearJobs();
    for (int i = 0; i < Targets.size(); ++i) {
        CommandJob job;
        job.Target = Targets[i];
        job.DisplayName = TargetNames.value(i);
        job.MacAddress = TargetMacs.value(i);
        job.CommandCode = RunAllCmd::CMD_OBJECT;
        job.TargetNumber = qint16(i + 1);
        // The general job record is borrowed for store commands, so its field names do not fit
        // here: TftpServer carries the action and RemoteRouter the object.
        job.TftpServer = action;
        // The XML client copies these as they are: texts that came from the
        // device or the user are escaped here.
        job.RemoteRouter = mXML::EscapeText(object);
        job.Password = txtPassword->text();
        // For an add, FirmwarePath holds the converted file content and not a path, ResourceIndex
        // the wish to clear all, NativeTftp the wish to clear the logo, NewName the certificate's
        // password and NewNetmask the friendly name. Other actions leave these at their defaults.
        if (action == QLatin1String("add")) {
            job.FirmwarePath = blob;
            job.ResourceIndex = qint16(clearAll != 0 ? 1 : 0);
            job.NativeTftp = qint16(clearLogo != 0 ? 1 : 0);
            job.NewName = certPassword;
            job.NewNetmask = mXML::EscapeText(friendlyName);
        }
        m_run.AddJob(job);
    }
    // Jobs count from 1. The loop below ends at the end mark, when no current job is left, or when
    // the wait is cancelled.
    m_run.CurrentJob = 1;
    Running = -1;
    // Its close while a step waits ends the run; the window goes once it has.
    vesk::WaitScope wait(this);

    // The list of this command only: an answer of an earlier command is never shown.
    QString lastOutput;
    bool anyAnswer = false;
    while (const CommandJob *step = m_run.Current()) {
        if (step->CommandCode == RunAllCmd::CMD_END)
            break;
        if (wait.cancelled())
            break;
        m_run.CommandOutput.clear();
        if (!m_run.StatusBox.Text().isEmpty())
            mCmdRSH::AddStatusLine(m_run.StatusBox, QString());
        mCmdRSH::AddStatusLine(m_run.StatusBox, msg("CDM_STATUSBOX2") + QLatin1Char(' ') + step->Target);
        QString display;
        const auto &ping = m_run.hooks.PingWithRetry;
        // Only 0 means that the device answered. Without a ping hook the value is 1, so the device
        // is logged as silent and no connection is tried.
        const int alive = ping ? ping(step->Target, display, true, 1000, wait.cancel()) : 1;
        // Asked again after the ping, so a cancelled ping is not logged as a device that does not
        // answer.
        if (wait.cancelled())
            break;
        if (alive != 0) {
            // A name never looked up (no thread: the task limit) is named so.
            mCmdRSH::AddStatusLine(m_run.StatusBox,
                                   alive == mPing::StatusNoThread
                                       ? step->Target + QStringLiteral(": ") + mPing::IcmpStatusText(alive)
                                       : msg("CDM_STATUSBOX8"));
        } else {
            // A negative descriptor means no connection; the loop then goes on with the next
            // device.
            int fd = mXML::ConnectDevice(*step, true, wait.cancel());
            if (fd >= 0) {
                // A fresh state for each device, so that an earlier device's result is not taken
                // for this one's. With several devices the last one that answered supplies the
                // text shown.
                m_run.Xml = RunAllCmd::XmlState{};
                mXML::RunXmlCommand(m_run, fd);
                if (!m_run.Xml.Result.isEmpty()) {
                    anyAnswer = true;
                    lastOutput = m_run.Xml.Output;
                }
                // The connection is opened and closed in this loop, once per device, whatever the
                // command brought.
                mXML::CloseSocket(fd);
            }
        }
        // Moves on after a failure too, so one silent device does not keep the others from their
        // command.
        ++m_run.CurrentJob;
    }

    Running = 0;
    // A cancelled run is told apart from a completed one only by this last line. An answer
    // received before the cancel is still shown below.
    mCmdRSH::AddStatusLine(m_run.StatusBox, msg(wait.cancelled() ? "CDM_STATUSBOX10" : "CDM_STATUSBOX9"));
    lsvStore->setEnabled(true);
    // Without any answer an empty text is parsed, so the list stays cleared.
    ParseStoreList(anyAnswer ? lastOutput : QString());
    EnableButtons(true);
    // Has to follow EnableButtons(true), which enabled it: the refilled list has no selected row
    // to remove.
    cmdRemove->setEnabled(false);
    return 0;
}

// Refills the list from a device's answer. An empty answer leaves it cleared and keeps the known
// store size.
void frmStore::ParseStoreList(const QString &text)
{
    lsvStore->clear();
    const StoreList::Result r = StoreList::Parse(text, ObjectTypeNames);
    if (r.empty)
        return;
    // A reported size above 0 replaces the old one. A size of 0 without a format error keeps the
    // old one.
    if (r.storeSize > 0)
        StoreSize = r.storeSize;
    else if (r.formatError) // a size of 0 refuses every later add
        StoreSize = 0;
    // Rows that could be read are shown even when the answer has a format error; the message comes
    // after them.
    for (const StoreList::Row &row : r.rows) {
        auto *it = new QTreeWidgetItem(lsvStore);
        it->setText(0, row.name);
        // The raw type field is kept beside the translated name, because a remove command has to
        // send it back to the device.
        it->setData(0, Qt::UserRole, row.typeField);
        it->setText(1, row.size);
        it->setText(2, row.info);
    }
    if (r.formatError) {
        vesk::prompt::msgBox(this, FormatError, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::None);
        return;
    }
    // One label can describe the use of one store only, so it stays as it was for several devices.
    if (Targets.size() == 1)
        lblStore->setText(StoreList::UsageLabel(msg("STORE_MSG1"), r.used, r.storeSize));
}

// The add's entry point for other windows. The type number travels as decimal text in the object
// field, so type 3 is sent as "3".
void frmStore::DoAdd(int myType, const QString &myfile, const QString &myFriendlyName, const QString &myPwd,
                     int myClearAll, int myClearLogo)
{
    RunStoreCommand(QStringLiteral("add"), myfile, QString::number(myType), myFriendlyName, myPwd, myClearAll,
                    myClearLogo);
}

void frmStore::cmdRefresh_Click() { RunStoreCommand(QStringLiteral("list"), {}, {}, {}, {}, 0, 0); }

void frmStore::cmdRemove_Click()
{
    QTreeWidgetItem *it = lsvStore->currentItem();
    // A tree widget can have a current row that is not selected, so both are checked before
    // anything is removed.
    if (!it || !it->isSelected())
        return;
    QString question = msg("STORE_ASK1");
    // The translated question holds "xxx" where the name of the object belongs.
    question.replace(QStringLiteral("xxx"), it->text(0));
    if (vesk::prompt::msgBox(this, question, vesk::prompt::Buttons::OkCancel, vesk::prompt::Icon::Warning)
        != vesk::prompt::Answer::Ok)
        return;
    // The device is told which object to remove by its row, rebuilt with semicolons: type field 3,
    // size 120 and info abc give "3;120;abc". The raw type field is used, not the name on display.
    const QString line = it->data(0, Qt::UserRole).toString() + QLatin1Char(';') + it->text(1) + QLatin1Char(';') + it->text(2);
    RunStoreCommand(QStringLiteral("remove"), {}, line, {}, {}, 0, 0);
}

// The same command as for one object, with the word "all" in place of a row. It goes to every
// target, so the user is asked first.
void frmStore::cmdClear_Click()
{
    if (vesk::prompt::msgBox(this, msg("STORE_ASK2"), vesk::prompt::Buttons::OkCancel, vesk::prompt::Icon::Warning)
        != vesk::prompt::Answer::Ok)
        return;
    RunStoreCommand(QStringLiteral("remove"), {}, QStringLiteral("all"), {}, {}, 0, 0);
}

void frmStore::cmdAdd_Click()
{
    // Disabled so that only the add window takes input; this method does not enable it again.
    setEnabled(false);
    frmAddObject::InitBox(vesk::ui::WithoutMnemonic(cmdAdd->text()), this);
}

void frmStore::cmdPing_Click()
{
    setEnabled(false);
    // All targets are handed over, whatever address the list has selected.
    frmPing::GoPing(frmPing::FromStore, Targets, this);
}

void frmStore::cmdCancel_Click()
{
    if (Running != 0) {
        cmdCancel->setEnabled(false);
        return;
    }
    close();
}

// A click on a row is what allows Remove; each finished command takes it away again.
void frmStore::lsvStore_ItemClick() { cmdRemove->setEnabled(true); }

// Undoes the DisableMain of setup(); without it the main window would stay disabled after this one
// is gone.
void frmStore::closeEvent(QCloseEvent *e)
{
    e->accept();
    if (frmMain *m = frmMain::instance()) {
        m->EnableMain();
        m->ComeBack();
    }
}
