#include "frmPing.h"
#include "Selection.h"

#include "Prompt.h"
#include "Pump.h"
#include "RunStatusView.h"
#include "StatusLog.h"
#include "frmMain.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace {
constexpr int px(int twips) { return twips / 15; }

// The language file's text; the English default when the file has none.
QString msg(const char *key, const char *english = nullptr)
{
    const QString text = mTranslate::GetMessage(QString::fromLatin1(key));
    if (english && text.endsWith(QLatin1String("' not translated")))
        return QString::fromLatin1(english);
    return text;
}

// What a ping without an answer says of its target: a name never looked up
// (no thread: the task limit) is named so, not as a device that does not answer.
QString notAliveText(int status)
{
    return status == mPing::StatusNoThread ? mPing::IcmpStatusText(status) : msg("CDM_STATUSBOX8", "Device not alive");
}

QPointer<frmPing> &currentWindow()
{
    static QPointer<frmPing> w;
    return w;
}

QWidget *topLevelNamed(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name))
            return w;
    return nullptr;
}

QStringList mainWindowAddresses()
{
    QStringList list;
    for (int i = 1; i <= PingCount && i < PingList.size(); ++i)
        list.append(PingList.at(i));
    return list;
}
} // namespace

frmPing *frmPing::current() { return currentWindow(); }

int frmPing::pingOne(const QString &address, QString &label)
{
    if (Pinger)
        return Pinger(address, label);
    QString result;
    // Stop and Close end a name's look-up too.
    return mPing::PingWithRetry(address, result, true, 1000, &label, [this] { return stopAsked(); });
}

void frmPing::GoPing(int FromWho, QWidget *callerWindow)
{
    GoPing(FromWho, mainWindowAddresses(), callerWindow);
}

void frmPing::GoPing(int FromWho, const QStringList &addresses, QWidget *callerWindow)
{
    auto *w = new frmPing;
    w->FromWho = FromWho;
    // A snapshot: the main window may rebuild its list while the loop runs.
    w->m_addresses = addresses;
    if (callerWindow)
        w->m_caller = callerWindow;
    else if (FromWho == FromCommand)
        w->m_caller = topLevelNamed("frmCommand");
    else if (FromWho == FromStore)
        w->m_caller = topLevelNamed("frmStore");
    if (QWidget *m = topLevelNamed("frmMain"))
        w->setWindowIcon(m->windowIcon());

    if (const QScreen *s = QGuiApplication::primaryScreen()) {
        const QRect r = s->availableGeometry();
        w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->Running = false;
    w->cmdRunStop->setText(msg("PING_RUN", "Start Ping"));
    w->show();
    mCmdRSH::SetStatusText(w->m_run.StatusBox, QString());
    w->repaint();
    w->cmdRunStop->setFocus();
    if (addresses.size() == 1)
        w->pingAlone(addresses.first());
}

void frmPing::pingAlone(const QString &address)
{
    // The window stands while its one address is pinged, so that its Stop,
    // close box and Escape end a look-up that hangs; so does the caller's
    // close. Its answer is a box of the caller's.
    vesk::WaitScope wait(this);
    vesk::WaitScope callerWait(m_caller);
    cmdRunStop->setText(msg("PING_STOP", "Stop Ping"));
    Running = true;
    StopRequested = false;
    mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("Ping ") + address + QStringLiteral(": "));
    QString label;
    const int status = pingOne(address, label);
    Running = false;
    if (!stopAsked()) {
        hide();
        if (status != 0)
            vesk::prompt::msgBox(m_caller, label + QStringLiteral(": ") + notAliveText(status),
                                 vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        else
            vesk::prompt::msgBox(m_caller, label + QStringLiteral(": ") + msg("CDM_STATUSBOX11", "Ping successful"),
                                 vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information);
    }
    unload();
}

bool frmPing::stopAsked() const
{
    return StopRequested || vesk::WaitScope::closing(this) || (m_caller && vesk::WaitScope::closing(m_caller));
}

// A dialog: the window manager learns the window it belongs to, and keeps it above.
frmPing::frmPing(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmPing"));
    setWindowTitle(QStringLiteral("Ping command"));
    setFixedSize(px(6600), px(4800));

    txtStatus = new QPlainTextEdit(this);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtStatus->setGeometry(px(120), px(120), px(6360), px(3840));

    cmdRunStop = new QPushButton(this);
    cmdRunStop->setObjectName(QStringLiteral("cmdRunStop"));
    cmdRunStop->setGeometry(px(120), px(4140), px(1815), px(375));

    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(px(4665), px(4140), px(1815), px(375));

    connect(cmdRunStop, &QPushButton::clicked, this, &frmPing::cmdRunStop_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmPing::cmdClose_Click);

    RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    cmdRunStop->setText(msg("PING_RUN", "Start Ping"));
    currentWindow() = this;
}

frmPing::~frmPing()
{
    m_run.StatusBox.OnChange = nullptr;
}

void frmPing::RunPing()
{
    // Its close while the loop waits ends the loop; the window goes once it has.
    vesk::WaitScope wait(this);
    cmdRunStop->setText(msg("PING_STOP", "Stop Ping"));
    Running = true;
    StopRequested = false;
    const QStringList addresses = m_addresses; // read once, at the start
    QString closing = msg("CDM_STATUSBOX9", "===== Command(s) completed ====");
    for (const QString &address : addresses) {
        if (!vesk::pauseFor(0, wait.cancel()))
            break;
        if (StopRequested) {
            closing = msg("CDM_STATUSBOX10", "===== Command(s) aborted by user ====");
            break;
        }
        mCmdRSH::AddStatusLine(m_run.StatusBox, QStringLiteral("Ping ") + address + QStringLiteral(": "));
        QString label;
        const int status = pingOne(address, label);
        mCmdRSH::ReplaceLastStatusLine(m_run.StatusBox,
                                       QStringLiteral("Ping ") + label + QStringLiteral(": ")
                                           + (status == 0 ? QStringLiteral("OK") : notAliveText(status)));
    }
    Running = false;
    if (wait.cancelled())
        return; // the window goes, or the program quits
    cmdRunStop->setText(msg("PING_RUN", "Start Ping"));
    mCmdRSH::AddStatusLine(m_run.StatusBox, closing);
}

void frmPing::cmdRunStop_Click()
{
    if (Running)
        StopRequested = true;
    else
        RunPing();
}

void frmPing::cmdClose_Click()
{
    close();
}

void frmPing::closeEvent(QCloseEvent *e)
{
    e->accept();
    unload();
}

void frmPing::unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    hide();
    switch (FromWho) {
    case FromMain:
        if (frmMain *m = frmMain::instance()) {
            m->EnableMain();
            m->ComeBack();
        }
        break;
    case FromCommand:
    case FromStore:
        if (m_caller)
            m_caller->setEnabled(true);
        break;
    default:
        break;
    }
    if (currentWindow() == this)
        currentWindow() = nullptr;
    deleteLater();
}
