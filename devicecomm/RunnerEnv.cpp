/*
 * Passes settings, message texts and device identity checks through to the modules that hold them,
 * and binds the run's network, RSH and inventory operations to a table of hooks. An RSH command
 * called through that table arrives in runRsh, which copies the run's current job into a step, has
 * it carried out and writes the results back into the run. One table is shared by the whole
 * process: it is built on first use and can later be put back to its defaults.
 */
#include "RunnerEnv.h"
#include "RunState.h"

#include "Settings.h"
#include "mTranslate.h"

#include "StatusLog.h"
#include "mCmdRSH.h"
#include "mDataBase.h"
#include "mInterface.h"
#include "mPing.h"
#include "mOrvaDevice.h"

namespace RunAllCmd {
namespace env {

QString msg(const QString &key)
{
    return mTranslate::GetMessage(key);
}

// Read from Settings at each call, so a changed value counts from the next call on.
int xmlPort() { return Settings.XMLPort; }
int xmlTimer() { return qMax(10, Settings.XMLTimer); }
// Only the value 1 switches this on; 2 or -1 counts as off.
bool rshEnabled() { return Settings.EnabledRSH == 1; }
bool dbAutoUpdate() { return Settings.DBAutoUpdate == 1; }
int maxWaitForRebooted() { return Settings.MaxWaitForRebooted; }
QString archiveSetupFolder() { return Settings.ArchiveSetupFolder; }
QString hostIP() { return Settings.HostIP; }

bool isIPv4(const QString &text) { return mOrvaDevice::IsIPv4(text); }
bool isOrvaMac(const QString &mac) { return mOrvaDevice::IsOrvaMac(mac); }
bool isOV8500Mac(const QString &mac) { return mOrvaDevice::IsOV8500Mac(mac); }

QString macToSerial(const QString &mac)
{
    QString serial;
    // On failure, whatever the call may have left in serial is dropped, so callers need only test
    // for an empty text.
    if (!mOrvaDevice::MacToSerial(mac, serial, true))
        return {};
    return serial;
}

QString normalizeIP(const QString &ip) { return mOrvaDevice::NormalizeIP(ip, false); }
QString plainIP(const QString &ip) { return mOrvaDevice::NormalizeIP(ip, true); }

namespace {
bool runRsh(Run &run, bool stop500, bool pingFirst, bool silent)
{
    // Set before the job is looked up, so it is 2 even when there is no current job and the call
    // fails.
    run.LastProtocol = 2;
    const CommandJob *job = run.Current();
    if (!job)
        return false;
    mCmdRSH::RshStep step;
    step.Target = job->Target;
    step.CommandCode = job->CommandCode;
    step.TargetNumber = job->TargetNumber;
    step.FileName = job->FileName;
    step.FirmwarePath = job->FirmwarePath;
    step.FullSetup = job->FullSetup;
    step.ResourceIndex = job->ResourceIndex;
    // An index outside 0..ResourceCount-1 leaves the keyword at its default instead of reading
    // past the table.
    if (job->ResourceIndex >= 0 && job->ResourceIndex < ResourceCount)
        step.ResourceKeyword = ResourceKeywords[size_t(job->ResourceIndex)];
    step.TftpServer = job->TftpServer;
    step.RemoteRouter = job->RemoteRouter;
    step.Password = job->Password;
    step.NativeTftp = job->NativeTftp;
    step.NoWaitAfterReset = job->NoWaitAfterReset;
    step.NewIPAddress = job->NewIPAddress;
    step.NoRebootWait = job->NoRebootWait;
    step.SetupText = run.SetupBuffer;
    mCmdRSH::RshResult res;
    // Seeded with the version known so far, because the field is copied back below whatever the
    // outcome; a step that learns no version then keeps the old one.
    res.DeviceVersion = run.DeviceVersion;
    const bool ok = mCmdRSH::RunRshStep(RshContext(run), step, res, hostIP(), rshEnabled(), stop500, pingFirst, silent);
    // Copied back on failure too, so the run holds this step's output and not that of the step
    // before.
    run.CommandOutput = res.CommandOutput;
    run.DeviceVersion = res.DeviceVersion;
    run.RshFirstLine = res.FirstAnswerLine;
    run.RshSetupComplete = res.SetupComplete;
    return ok;
}
} // namespace

} // namespace env

Hooks &defaultHooks()
{
    static Hooks h = [] {
        Hooks d;
        env::installDefaultHooks(d);
        return d;
    }();
    return h;
}

void resetDefaultHooks()
{
    Hooks d;
    env::installDefaultHooks(d);
    // Assigned into the existing object, so references handed out by defaultHooks() stay valid and
    // see the restored hooks.
    defaultHooks() = d;
}

namespace env {

void installDefaultHooks(Hooks &h)
{
    h.PingWithRetry = [](const QString &target, QString &result, bool purge, int timeoutMs,
                         const vesk::CancelFn &cancel) {
        return int(mPing::PingWithRetry(target, result, purge, timeoutMs, nullptr, cancel));
    };
    h.PingDevice = [](const QString &target, bool purge, int timeoutMs, const vesk::CancelFn &cancel) {
        QString result;
        // A cancelled lookup gives false without a ping being sent; otherwise only a ping result
        // of 0 counts as reached.
        const mPing::PingTarget resolved = mPing::ResolveTarget(target, cancel);
        return !resolved.cancelled && mPing::PingDevice(resolved, result, purge, timeoutMs) == 0;
    };
    h.GetMacByArp = [](const QString &address, QString &mac) { return mInterface::GetMacByArp(address, mac); };
    h.RunRshCommand = runRsh;
    h.FindDeviceByMAC = [](const QString &mac) { return mDataBase::FindDeviceByMAC(mac); };
    h.SetDeviceVersion = [](const QString &key, const QString &version) { mDataBase::SetDeviceVersion(key, version); };
    h.SetDeviceComment = [](const QString &key, const QString &comment) { mDataBase::SetDeviceComment(key, comment); };
    h.ModifyDeviceIP = [](const QString &key, const QString &ip) { Inventory::instance().ModifyDeviceIP(key, ip); };
}

} // namespace env
} // namespace RunAllCmd
