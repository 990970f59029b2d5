// The run state object and the shared tables.
#include "RunState.h"
#include "Pump.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>

namespace RunAllCmd {

namespace {
std::array<QString, CommandCount> commandNameTable()
{
    static const char *const names[CommandCount] = {
        "ov_reboot", "ov_version", "setup_get", "setup_send", "ov_download", "ov_serial",
        "ov_getstat", "", "", "ov_message", "ov_object", "ov_shutdown",
    };
    std::array<QString, CommandCount> table;
    for (int i = 0; i < CommandCount; ++i)
        table[size_t(i)] = QString::fromLatin1(names[i]);
    return table;
}
}

std::array<QString, CommandCount> CommandNames = commandNameTable();
std::array<QString, CommandCount> CommandLabels;
std::array<QString, ResourceCount> ResourceNames;
std::array<QString, ResourceCount> ResourceKeywords;

void InitCommandNames() { CommandNames = commandNameTable(); }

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

WindowRun::WindowRun(Run &run, QObject *window) : m_run(run), m_scope(window), m_window(window)
{
    // A close becomes the Stop button's request: the window stays for the
    // question, and closes once the run has stopped. The program's quit
    // stops the run without one.
    m_scope.setOnCancel([this] {
        m_run.CancelButton.SetEnabled(false);
        if (!vesk::WaitScope::closing(nullptr)) {
            m_closeAsked = true;
            m_scope.resume();
        }
    });
    if (m_scope.cancelled())
        run.CancelButton.SetEnabled(false);
    run.Scope = &m_scope;
}

WindowRun::~WindowRun()
{
    m_run.Scope = nullptr;
    if (closing() && m_window)
        QMetaObject::invokeMethod(m_window, "close", Qt::QueuedConnection);
}

// Confirmed, or made after the run's last question (a wait before its first
// step that ends on the request, the window's own pauses after the run):
// nothing is left to stop, and the close is not lost.
bool WindowRun::closing() const
{
    return m_closeAsked && (m_run.CancelButton.Confirmed() || !m_run.CancelButton.Enabled());
}

void CancelFlag::SetEnabled(bool on)
{
    m_enabled = on;
    if (on)
        m_confirmed = false;
    if (OnEnabledChanged)
        OnEnabledChanged(on);
}

Run::Run() : JobList(MaxJobs + 1), hooks(defaultHooks())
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
std::atomic<int> g_timeScale{100};
}

void setTimeScale(int percent) { g_timeScale = qBound(0, percent, 100); }

int scaledMs(int ms)
{
    if (ms <= 0)
        return 0;
    return int(qint64(ms) * g_timeScale.load() / 100);
}

void Pause(int ms) { vesk::pauseFor(scaledMs(ms)); }

} // namespace RunAllCmd
