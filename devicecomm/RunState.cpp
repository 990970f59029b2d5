// The run state object, the shared tables and the runner's hooks.
#include "RunAllCmd.h"
#include "RunnerEnv.h"
#include "Pump.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace RunAllCmd {

std::array<QString, CommandCount> CommandNames;
std::array<QString, CommandCount> CommandLabels;
std::array<QString, ResourceCount> ResourceNames;
std::array<QString, ResourceCount> ResourceKeywords;

void InitCommandNames()
{
    static const char *const names[CommandCount] = {
        "ov_reboot", "ov_version", "setup_get", "setup_send", "ov_download", "ov_serial",
        "ov_getstat", "", "", "ov_message", "ov_object", "ov_shutdown",
    };
    for (int i = 0; i < CommandCount; ++i)
        CommandNames[i] = QString::fromLatin1(names[i]);
}

void InitCommandLabels()
{
    CommandLabels.fill(QString());
    CommandLabels[CMD_REBOOT] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD1"));
    CommandLabels[CMD_SETUP_GET] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD4"));
    CommandLabels[CMD_SETUP_SEND] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD5"));
    CommandLabels[CMD_DOWNLOAD] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD6"));
    CommandLabels[CMD_STATISTICS] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD3"));
    CommandLabels[CMD_MESSAGE] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD8"));
    CommandLabels[CMD_OBJECT] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD9"));
    CommandLabels[CMD_SHUTDOWN] = env::msg(QStringLiteral("LABEL_BEFORE_XMLCMD10"));
}

void StatusLogBox::SetText(const QString &text)
{
    m_text = text;
    if (OnChange)
        OnChange(Change::Replaced, m_text);
}

void StatusLogBox::Append(const QString &piece)
{
    m_text += piece;
    if (OnChange)
        OnChange(Change::Appended, piece);
}

void CancelFlag::SetEnabled(bool on)
{
    m_enabled = on;
    if (OnEnabledChanged)
        OnEnabledChanged(on);
}

Run::Run() : JobList(MaxJobs + 1)
{
    JobList[1].CommandCode = CMD_END;
}

Run::~Run() = default;

void Run::ClearJobs()
{
    for (auto &j : JobList)
        j = CommandJob();
    JobList[1].CommandCode = CMD_END;
    JobCount = 0;
}

bool Run::AddJob(const CommandJob &job)
{
    if (JobCount < 0 || JobCount >= MaxSteps)
        return false;
    ++JobCount;
    JobList[JobCount] = job;
    JobList[JobCount + 1] = CommandJob();
    JobList[JobCount + 1].CommandCode = CMD_END;
    return true;
}

CommandJob *Run::Job(int n)
{
    if (n < 1 || n > MaxJobs || size_t(n) >= JobList.size())
        return nullptr;
    return &JobList[size_t(n)];
}

namespace {
Run *g_current = nullptr;
int g_timeScale = 100;
}

Run *CurrentRun() { return g_current; }
void SetCurrentRun(Run *run) { g_current = run; }

CurrentRunScope::CurrentRunScope(Run &run) : m_previous(g_current) { g_current = &run; }
CurrentRunScope::~CurrentRunScope() { g_current = m_previous; }

Hooks &hooks()
{
    static Hooks h = [] {
        Hooks d;
        env::installDefaultHooks(d);
        return d;
    }();
    return h;
}

void resetHooks()
{
    Hooks d;
    env::installDefaultHooks(d);
    hooks() = d;
}

void setTimeScale(int percent) { g_timeScale = qBound(0, percent, 100); }

int scaledMs(int ms)
{
    if (ms <= 0)
        return 0;
    return int(qint64(ms) * g_timeScale / 100);
}

void Pause(int ms)
{
    QElapsedTimer t;
    t.start();
    const qint64 total = scaledMs(ms);
    for (;;) {
        vesk::pump();
        const qint64 left = total - t.elapsed();
        if (left <= 0)
            break;
        QThread::msleep(ulong(qMin<qint64>(left, 50)));
    }
}

} // namespace RunAllCmd
