/*
 * Changes the name or address a device is known by and, if wanted, has the device take it over.
 * InitForm creates the dialog, Prepare fills it and the modal loop runs. cmdUpdate_Click either
 * accepts the typed text at once or queues two jobs in m_run, a set-up and a reboot, which
 * runUpdate carries out while StepWatch notes each step's outcome in StepSucceeded. ResultID and
 * WithUpdate change after both succeeded; otherwise the dialog stays open for another try.
 * m_running keeps the window from closing during the run.
 */
#include "frmChangeName.h"

#include "IPv4Text.h"
#include "Prompt.h"
#include "Pump.h"
#include "RunStatusView.h"
#include "StatusLog.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include "Named.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace {
// 15 twips make one pixel at 96 dpi, so the width 5415 becomes 361 pixels. The division drops any
// remainder.
constexpr int px(int twips) { return twips / 15; }
constexpr int kWidth = 5415;
constexpr int kFullHeight = 4920;
constexpr int kButtonTop = 1860;
constexpr int kButtonHeight = 375;

// The language file's text; the English default when the file has none.
QString msg(const char *key, const char *english = nullptr)
{
    const QString text = mTranslate::GetMessage(QString::fromLatin1(key));
    // This ending marks a key without a text. Without an English default the marked text is
    // returned as it is.
    if (english && text.endsWith(QLatin1String("' not translated")))
        return QString::fromLatin1(english);
    return text;
}

QPointer<frmChangeName> &currentWindow()
{
    static QPointer<frmChangeName> w;
    return w;
}

// Watches the runner's steps of one run through its hooks: a step has
// succeeded only when the device answered its echo and then answered the
// command itself with "OK" (or the RSH client reported success). The status
// text is not looked at: a target, a name or a ping line may hold "OK".
class StepWatch {
public:
    // Replaces two of the run's hooks with wrappers that call the saved ones. The results start as
    // false, so a step that never begins counts as failed. The wrappers hold this object's
    // address, so it must live until the run is over.
    StepWatch(RunAllCmd::Run &run, bool *results, int count)
        : m_run(run), m_results(results), m_count(count), m_saved(run.hooks)
    {
        for (int i = 0; i < count; ++i)
            results[i] = false;
        auto ping = m_saved.PingWithRetry;
        m_run.hooks.PingWithRetry = [this, ping](const QString &t, QString &display, bool purge, int ms,
                                                 const vesk::CancelFn &cancel) {
            // A ping is taken as the start of a step. The step before it is judged first, because
            // the lines below wipe the answer that finish() reads.
            finish();
            m_step = m_run.CurrentJob;
            // Without this, an "OK" left from the previous step could count for this one.
            m_run.Xml = RunAllCmd::XmlState{};
            m_usedRsh = m_rshOk = false;
            // A missing ping hook yields a status other than 0, and the step then counts as not
            // alive.
            const int status = ping ? ping(t, display, purge, ms, cancel) : int(11010);
            m_alive = status == 0;
            return status;
        };
        auto rsh = m_saved.RunRshCommand;
        m_run.hooks.RunRshCommand = [this, rsh](RunAllCmd::Run &r, bool stop500, bool pingFirst, bool silent) {
            m_usedRsh = true;
            // A missing RSH hook counts as a failed command.
            m_rshOk = rsh && rsh(r, stop500, pingFirst, silent);
            return m_rshOk;
        };
    }
    ~StepWatch()
    {
        // No ping follows the last step, so it is judged here, before the saved hooks go back.
        finish();
        m_run.hooks = m_saved;
    }
    StepWatch(const StepWatch &) = delete;
    StepWatch &operator=(const StepWatch &) = delete;

private:
    void finish()
    {
        // Step 0 means that nothing is open. Numbers above the count are ignored, so the write
        // below stays inside the results array.
        if (m_step < 1 || m_step > m_count)
            return;
        // A step done through RSH is judged by that client's return value alone. Any other needs
        // LastProtocol 1, the exact result "OK" and no error text.
        const bool answered = m_usedRsh ? m_rshOk
                                        : (m_run.LastProtocol == 1 && m_run.Xml.Result == QLatin1String("OK")
                                           && m_run.Xml.ErrorText.isEmpty());
        // Steps count from 1 and slots from 0: step 2 goes to m_results[1]. An answer without a
        // successful ping does not count.
        m_results[m_step - 1] = m_alive && answered;
        // Closes the step, so that a second finish() cannot overwrite its result.
        m_step = 0;
    }

    RunAllCmd::Run &m_run;
    bool *m_results;
    int m_count;
    RunAllCmd::Hooks m_saved;
    int m_step = 0;
    bool m_alive = false;
    bool m_usedRsh = false;
    bool m_rshOk = false;
};
} // namespace

frmChangeName *frmChangeName::current() { return currentWindow(); }

bool frmChangeName::IsValidAddress(const QString &text)
{
    const auto value = vesk::ipv4::parse(text);
    return value && *value != 0xffffffffu;
}

// Picks the begin and end lines by device family. The tests run one after the other, so the last
// match would win. An unknown MAC keeps both lines empty and gives CR LF, "#RESET_CMOS", CR LF,
// LF.
QString frmChangeName::GenerateEmptySetup(const QString &mac)
{
    QString begin, end;
    if (mOrvaDevice::IsOV8530Mac(mac)) {
        begin = QStringLiteral("BEGIN_OV8530_SETUP V1.0");
        end = QStringLiteral("END_OV8530_SETUP");
    }
    if (mOrvaDevice::IsOV8560Mac(mac)) {
        begin = QStringLiteral("BEGIN_OV8560_SETUP V1.0");
        end = QStringLiteral("END_OV8560_SETUP");
    }
    if (mOrvaDevice::IsOV7100Mac(mac)) {
        begin = QStringLiteral("BEGIN_OV_SETUP V1.1");
        end = QStringLiteral("END_OV_SETUP");
    }
    return begin + QStringLiteral("\r\n#RESET_CMOS\r\n") + end + QLatin1Char('\n');
}

QString frmChangeName::InitForm(const QString &identification, const QString &mac, const QString &deviceName,
                                bool &withUpdate, QWidget *parent)
{
    QPointer<frmChangeName> w = new frmChangeName(parent ? parent : QApplication::activeWindow());
    if (parent)
        w->setWindowIcon(parent->windowIcon());
    w->Prepare(identification, mac, deviceName);
    w->exec();
    // The results are copied out before the dialog is deleted. After a cancel they are still the
    // values set by Prepare: the given identification and false.
    withUpdate = w->WithUpdate;
    const QString result = w->ResultID;
    delete w.data();
    return result;
}

frmChangeName::frmChangeName(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmChangeName"));
    setModal(true);
    setFixedSize(px(kWidth), px(kFullHeight));

    auto label = [this](const char *name, const char *text, int top) {
        auto *l = vesk::ui::label(name, QString::fromLatin1(text), this);
        l->setGeometry(px(120), px(top), px(2400), px(255));
        return l;
    };
    auto edit = [this](const char *name, int top) {
        auto *e = vesk::ui::make<QLineEdit>(name, this);
        e->setGeometry(px(2640), px(top), px(2655), px(315));
        return e;
    };
    lblCurID = label("lblCurID", "Current Identification", 150);
    txtCurID = edit("txtCurID", 120);
    txtCurID->setReadOnly(true);
    QPalette grey = txtCurID->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Window));
    txtCurID->setPalette(grey);
    lblNewID = label("lblNewID", "New Identification (Name or IP)", 570);
    txtNewID = edit("txtNewID", 540);
    Label1 = label("Label1", "Update Terminal with this New ID", 990);
    chkUpdate = new QCheckBox(this);
    chkUpdate->setObjectName(QStringLiteral("chkUpdate"));
    chkUpdate->setGeometry(px(2640), px(990), px(255), px(255));
    lblPassword = label("lblPassword", "", 1410);
    txtPassword = edit("txtPassword", 1380);
    txtPassword->setEchoMode(QLineEdit::Password);

    cmdUpdate = new QPushButton(QStringLiteral("OK"), this);
    cmdUpdate->setObjectName(QStringLiteral("cmdUpdate"));
    cmdUpdate->setDefault(true);
    cmdUpdate->setGeometry(px(840), px(kButtonTop), px(1215), px(kButtonHeight));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(px(3240), px(kButtonTop), px(1215), px(kButtonHeight));

    txtStatus = new QPlainTextEdit(this);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(8.25);
    txtStatus->setFont(mono);
    txtStatus->setGeometry(px(120), px(2520), px(kWidth - 240), px(kFullHeight - 2640));

    connect(txtNewID, &QLineEdit::textChanged, this, &frmChangeName::txtNewID_Change);
    connect(chkUpdate, &QCheckBox::clicked, this, &frmChangeName::chkUpdate_Click);
    connect(cmdUpdate, &QPushButton::clicked, this, &frmChangeName::cmdUpdate_Click);
    // While a run goes on, the click is the runner's stop request (bound
    // below); otherwise it closes the dialog.
    connect(cmdCancel, &QPushButton::clicked, this, &frmChangeName::cmdCancel_Click);
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    currentWindow() = this;
}

frmChangeName::~frmChangeName()
{
    // The callbacks lead to widgets of this dialog, so they are cut before the run and the widgets
    // are torn down.
    m_run.StatusBox.OnChange = nullptr;
    m_run.CancelButton.OnEnabledChanged = nullptr;
}

void frmChangeName::Prepare(const QString &identification, const QString &mac, const QString &deviceName)
{
    lblPassword->setText(msg("CDM_LBL_PASSWORD"));
    // The full height is 328 pixels. The compact one set below is 124 + 37 = 161, and
    // cmdUpdate_Click switches to the full one when a run starts.
    FullHeight = px(kFullHeight);
    // Compact: half a button's height below the buttons; the log stays hidden.
    setFixedHeight(px(kButtonTop) + px(kButtonHeight) * 3 / 2);
    // An address is normalised for display and comparison, a name is taken as it is. m_givenID and
    // ResultID keep the caller's spelling, so a cancel returns exactly what came in.
    CurrentID = mOrvaDevice::IsIPv4(identification) ? mOrvaDevice::NormalizeIP(identification, true) : identification;
    m_givenID = identification;
    ResultID = identification;
    DeviceName = deviceName;
    DeviceMAC = mac;
    txtCurID->setText(CurrentID);
    txtNewID->setText(CurrentID);
    txtNewID->selectAll();
    chkUpdate->setChecked(true);
    // setChecked does not send clicked, so the password row is brought in line by hand.
    chkUpdate_Click();
    // Both fields now hold the same text, so this call turns OK off, even if setText sent no
    // change signal.
    txtNewID_Change();
    WithUpdate = false;
}

void frmChangeName::txtNewID_Change()
{
    const QString t = txtNewID->text();
    // The texts are compared as typed, so another spelling of the same address counts as a change.
    cmdUpdate->setEnabled(!t.isEmpty() && t != CurrentID);
}

void frmChangeName::chkUpdate_Click()
{
    lblPassword->setEnabled(chkUpdate->isChecked());
    txtPassword->setEnabled(chkUpdate->isChecked());
}

void frmChangeName::cmdUpdate_Click()
{
    if (m_running || !cmdUpdate->isEnabled())
        return;
    // Without the update the device is not contacted, and the typed text is accepted without an
    // address check.
    if (!chkUpdate->isChecked()) {
        ResultID = txtNewID->text();
        accept();
        return;
    }
    // The identification the caller gave decides the kind, not the typed text. A device known by
    // name may get any text as its new name, even one that looks like an address.
    const bool byAddress = mOrvaDevice::IsIPv4(m_givenID);
    const QString typed = txtNewID->text();
    // What goes into the device's set-up must be an address it can be reached at.
    if (byAddress && !IsValidAddress(typed)) {
        vesk::prompt::msgBox(this, msg("CHGIP_MSG4", "Incorrect IP address"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        return;
    }
    if (vesk::prompt::msgBox(this, msg("CHGNAME_WARNING", "Reboot Terminal for changes to take effect ?"), vesk::prompt::Buttons::OkCancel, vesk::prompt::Icon::Question)
        != vesk::prompt::Answer::Ok)
        return;
    setFixedHeight(FullHeight);

    // Exactly one of the two gets a value, and the other stays empty in the jobs.
    QString newIP, newName;
    if (byAddress)
        newIP = mOrvaDevice::NormalizeIP(typed, true);
    else
        newName = typed;

    m_run.ClearJobs();
    CommandJob send;
    send.CommandCode = RunAllCmd::CMD_SETUP_SEND;
    send.Target = CurrentID;
    send.DisplayName = DeviceName;
    send.MacAddress = DeviceMAC;
    send.TargetNumber = 1;
    send.Password = txtPassword->text();
    send.FileName = QStringLiteral("OrvaEmptySetUp");
    send.NewIPAddress = newIP;
    send.NewName = newName;
    m_run.AddJob(send);
    CommandJob reboot;
    reboot.CommandCode = RunAllCmd::CMD_REBOOT;
    // The reboot still goes to the old identification, since the change takes effect with the
    // restart.
    reboot.Target = CurrentID;
    reboot.Password = txtPassword->text();
    // This field carries the new name when there is no new address.
    reboot.NewIPAddress = newIP.isEmpty() ? newName : newIP;
    reboot.ResourceIndex = 0;
    reboot.NoWaitAfterReset = 1;
    m_run.AddJob(reboot);
    m_run.JobCount = 1;
    m_run.EmptySetupText = GenerateEmptySetup(DeviceMAC);

    runUpdate();

    // Both steps must succeed. If the set-up was sent but the reboot failed, the slots are true
    // and false, ResultID keeps the old value and the user can try again.
    const bool done = StepSucceeded[0] && StepSucceeded[1];
    if (!done) {
        cmdUpdate->setEnabled(true);
        cmdCancel->setEnabled(true);
        txtNewID->setEnabled(true);
        chkUpdate->setEnabled(true);
        // This has the last word on OK, which line by line above was simply switched on: it stays
        // on only while the text differs from CurrentID.
        txtNewID_Change();
        return;
    }
    // The caller gets the text as typed, while the device was sent the normalised address.
    ResultID = typed;
    WithUpdate = true;
    vesk::prompt::msgBox(this, msg("CHGNAME_OK", "Terminal and Vesk database correctly updated."), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information);
    accept();
}

// Runs the queued jobs with cmdCancel acting as the Stop button, then turns it back into the
// dialog's own Cancel. The inputs stay disabled on return; cmdUpdate_Click enables them again
// after a failure.
void frmChangeName::runUpdate()
{
    cmdUpdate->setEnabled(false);
    txtNewID->setEnabled(false);
    chkUpdate->setEnabled(false);
    m_run.CancelButton.SetEnabled(true);
    RunAllCmd::BindCancelButton(m_run.CancelButton, cmdCancel);
    mCmdRSH::SetStatusText(m_run.StatusBox, QString());
    m_running = true;
    {
        // The watch must end with this block: its destructor judges the last step, and
        // cmdUpdate_Click reads StepSucceeded right after the return.
        StepWatch watch(m_run, StepSucceeded, 2);
        // A close during the run asks as Stop does; the window goes after.
        RunAllCmd::WindowRun windowRun(m_run, this);
        RunAllCmd::RunCommandList(m_run, -1, false);
    }
    m_running = false;
    // The button is no longer the runner's Stop button.
    m_run.CancelButton.OnEnabledChanged = nullptr;
    // Removes the connections whose receiver is the button itself. The one to cmdCancel_Click has
    // the dialog as its receiver and stays.
    disconnect(cmdCancel, SIGNAL(clicked(bool)), cmdCancel, nullptr);
    m_run.CancelButton.SetEnabled(true);
    // The callback is gone by now, so setting the flag no longer moves the button, and it is
    // enabled separately.
    cmdCancel->setEnabled(true);
}

void frmChangeName::cmdCancel_Click()
{
    if (m_running)
        return; // the runner sees the stop request between the two steps
    reject();
}

void frmChangeName::reject()
{
    // Escape sends no close event: during the run it is held as the close
    // box is, and asks as Stop does.
    if (vesk::WaitScope::holdClose(this))
        return;
    QDialog::reject();
}

void frmChangeName::closeEvent(QCloseEvent *e)
{
    // A close is refused while the run goes on or Cancel is off. Otherwise QDialog passes it on to
    // reject(), which may still hold it.
    if (m_running || !cmdCancel->isEnabled()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}
