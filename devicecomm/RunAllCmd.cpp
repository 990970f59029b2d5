// The job runner: runs a command list step by step against the devices.
#include "RunAllCmd.h"
#include "HostLookup.h"
#include "Prompt.h"
#include "Pump.h"
#include "RunnerEnv.h"
#include "StatusLog.h"
#include "mAutoConfPath.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mXML.h"

#include <QFile>

#include <exception>

namespace RunAllCmd {

// The number in a text key is not the command code: code 0 takes LABEL_BEFORE_XMLCMD1 and code 6
// takes LABEL_BEFORE_XMLCMD3, so a new label has to be matched by hand.
void InitCommandLabels()
{
    // Clears every slot first, so that codes without a label here stay empty and a repeated call
    // leaves no old text behind.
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

// The function returned holds a reference to run and reads the button at each call, so it must not
// outlive the run. It reports the request itself, before the user has confirmed it, which lets a
// wait end early and CheckCancel ask the question.
vesk::CancelFn CancelOf(const Run &run)
{
    return [&run] { return !run.CancelButton.Enabled(); };
}

// The callbacks and the tftp pointer refer to run itself rather than to copies, so the context is
// valid only as long as the run lives.
mCmdRSH::Context RshContext(Run &run)
{
    mCmdRSH::Context c;
    c.addStatusLine = [&run](const QString &line) { mCmdRSH::AddStatusLine(run.StatusBox, line); };
    c.appendStatusText = [&run](const QString &text) { mCmdRSH::AppendStatusText(run.StatusBox, text); };
    c.waitForReboot = [&run](bool remoteTftp) { return WaitForReboot(run, remoteTftp); };
    // The display text is dropped here; only the status counts, and without a ping hook that is a
    // time-out.
    c.ping = [&run](const QString &target) {
        QString display;
        return run.hooks.PingWithRetry ? run.hooks.PingWithRetry(target, display, true, 1000, CancelOf(run))
                                       : int(mPing::StatusTimedOut);
    };
    c.cancel = CancelOf(run);
    c.resolveHostIP = [](const QString &name) { return mPing::ResolveHostIP(name); };
    // Looks the step up when called, not when the context is made, so that the answer follows
    // CurrentJob as the run moves on.
    c.currentJobNativeTftp = [&run]() {
        const CommandJob *job = run.Current();
        return job && job->NativeTftp != 0;
    };
    c.listener = run.hooks.Listener;
    c.tftp = &run.Tftp;
    c.openFile = [&run](const QString &path) { return run.Files.open(path); };
    return c;
}

using env::msg;

bool CheckCancel(Run &run)
{
    if (run.CancelButton.Enabled())
        return false;
    // Asked once: a stop already confirmed holds for the rest of the run.
    if (run.CancelButton.Confirmed())
        return true;
    // The program quits, or the window is gone: nobody to ask.
    if ((run.Scope && (vesk::WaitScope::closing(nullptr) || !run.Scope->owner()))
        // Over the window that runs the list, when it says which.
        || vesk::prompt::msgBox(run.Scope ? run.Scope->owner() : nullptr, msg(QStringLiteral("CMD_WARNING2")),
                                vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Question)
               == vesk::prompt::Answer::Yes) {
        // The button stays disabled after a Yes, so CancelOf goes on returning true and the
        // remaining waits see the stop, while later checks return above without a second question
        // or a second abort line.
        run.CancelButton.SetConfirmed();
        mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_STATUSBOX10")));
        return true;
    }
    // Enabling the button withdraws the request: CancelOf returns false again and the steps' waits
    // run on.
    run.CancelButton.SetEnabled(true);
    // A close of the window that asked goes no further: it stays.
    if (run.Scope)
        run.Scope->resume();
    return false;
}

// Works in up to three stages: a countdown of 30 rounds for a remote TFTP download, a fixed wait
// of 15 seconds (30 times 500 ms) without any ping, then cycles with a ping in each fourth one. A
// false return means either a stop or no answer in time; a caller tells them apart by the Stop
// button.
bool WaitForReboot(Run &run, bool remoteTftp)
{
    const CommandJob *job = run.Current();
    const QString target = job ? job->Target : QString();
    if (remoteTftp) {
        mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_STATUSBOX3")));
        for (int n = 30; n >= 1; --n) {
            // Pause is given no cancel function, so a stop is picked up by the CheckCancel that
            // follows it. The other half second comes after the counter is written, which makes a
            // round about one second.
            Pause(500);
            if (CheckCancel(run))
                return false;
            // The message ends with a 7-character counter ("xx sec.").
            QString text = run.StatusBox.Text();
            // "30 sec." and "05 sec." are both 7 characters long thanks to the zero padding, so
            // each round takes off exactly what the round before wrote. A text of another length
            // here would eat into the message or leave remains of the old counter.
            text.chop(qMin<qsizetype>(7, text.size()));
            text += QStringLiteral("%1 sec.").arg(n, 2, 10, QLatin1Char('0'));
            mCmdRSH::SetStatusText(run.StatusBox, text);
            vesk::pauseFor(0, CancelOf(run));
            Pause(500);
            vesk::pauseFor(0, CancelOf(run));
        }
    }
    mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_STATUSBOX4")));
    for (int i = 0; i < 30; ++i) {
        vesk::pauseFor(0, CancelOf(run));
        if (CheckCancel(run))
            return false;
        Pause(500);
    }
    // The 15 seconds of the fixed wait are taken off the setting. A setting of 60 gives 45 cycles
    // with pings at 4, 8 and so on up to 44, eleven in all; a setting of 10 would give -5, and the
    // minimum of 4 still leaves one ping.
    const int cycles = qMax(4, env::maxWaitForRebooted() - 15);
    for (int c = 1; c <= cycles; ++c) {
        mCmdRSH::AppendStatusText(run.StatusBox, QStringLiteral(" ."));
        if (CheckCancel(run))
            return false;
        // A cycle with a ping has no pause of its own; the ping's time-out of 1000 ms stands in
        // for it.
        if (c % 4 == 0) {
            const bool alive = run.hooks.PingDevice && run.hooks.PingDevice(target, true, 1000, CancelOf(run));
            if (alive) {
                mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("OK"));
                Pause(2000);
                return true;
            }
        } else {
            Pause(1000);
        }
        vesk::pauseFor(0, CancelOf(run));
    }
    // The last ping's name never looked up (no thread: the task limit): said
    // so, not that the device did not come back.
    if (vesk::hostlookup::lastGivenUpForThread(target))
        mCmdRSH::AddStatusLine(run.StatusBox,
                               mPing::NotLookedUpText(target));
    else
        mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_STATUSBOX5")));
    return false;
}

namespace {

// Preparation of a step with a file; false (the line written, its text in
// reason) when it fails.
bool prepare(Run &run, CommandJob &job, QString &reason)
{
    // Changes the step or the run's buffers before the device is contacted. A false return fails
    // the step without a ping, and the caller then skips the device's remaining steps.
    switch (job.CommandCode) {
    case CMD_VERSION:
    case CMD_SETUP_GET:
    case CMD_STATISTICS:
        CloseOutputFile(run);
        // A set-up fetch that brings nothing back leaves the former file as
        // it was: the output replaces it only once written whole.
        if (!OpenOutputFile(run, job.FileName)) {
            reason = msg(QStringLiteral("ALL_ERR_FILE1")) + job.FileName;
            mCmdRSH::AddStatusLine(run.StatusBox, reason);
            return false;
        }
        return true;
    // The set-up is read into run.SetupBuffer, and the new address, name, mask and router are put
    // in there, so one file can serve several devices with different values.
    case CMD_SETUP_SEND: {
        const QString err = ReadSetupFile(run, job.FileName);
        if (!err.isEmpty()) {
            reason = err;
            mCmdRSH::AddStatusLine(run.StatusBox, err);
            return false;
        }
        // The two kinds of device name the same settings differently: the mask is ethernet_ipmask
        // here and ethernet_netmask below, the router tcp_defrouter_ip here and tcp_router1_ip
        // below.
        if (env::isOV8500Mac(job.MacAddress)) {
            SetSetupKey(run, QStringLiteral("ethernet_ipaddr"), job.NewIPAddress);
            SetSetupKey(run, QStringLiteral("ethernet_ipname"), job.NewName);
            SetSetupKey(run, QStringLiteral("ethernet_ipmask"), job.NewNetmask);
            SetSetupKey(run, QStringLiteral("tcp_defrouter_ip"), job.NewRouter);
        } else {
            // DHCP is switched off only together with a new fixed address; without one the set-up
            // keeps the DHCP setting it was read with.
            if (!job.NewIPAddress.isEmpty()) {
                SetSetupKey(run, QStringLiteral("ethernet_dhcp_used"), QStringLiteral("no"));
                SetSetupKey(run, QStringLiteral("ethernet_ipaddr"), job.NewIPAddress);
            }
            SetSetupName(run, job.NewName);
            SetSetupKey(run, QStringLiteral("ethernet_netmask"), job.NewNetmask);
            SetSetupKey(run, QStringLiteral("tcp_router1_ip"), job.NewRouter);
            if (!job.NewRouter.isEmpty())
                SetSetupKey(run, QStringLiteral("tcp_router1_target"), QStringLiteral("default"));
            if (job.ResetAutoConf == 1)
                SetSetupKey(run, QStringLiteral("term_autoconf_force"), QStringLiteral("no"));
        }
        return true;
    }
    case CMD_DOWNLOAD:
        // DeviceVersion comes from a version step earlier in the list, so that step has to stand
        // before the download. The expanded path replaces the one in the step, and a later look at
        // the job sees the result.
        job.FirmwarePath = mAutoConf::ExpandFirmwarePath(job.FirmwarePath, run.DeviceVersion);
        return true;
    default:
        return true;
    }
}

// Without the hook the answer is an empty key, which callers treat as a device that is not in the
// inventory.
QString findDevice(const Run &run, const QString &mac)
{
    return run.hooks.FindDeviceByMAC ? run.hooks.FindDeviceByMAC(mac) : QString();
}

void display(const Run &run, const CommandJob &job, bool isFile, const QString &textOrPath)
{
    if (run.hooks.AddDisplayFile && !textOrPath.isEmpty())
        run.hooks.AddDisplayFile(job.Target, job.DisplayName, isFile, textOrPath);
}

// Called after a failed ping or a failed command too, so nothing here may assume an answer.
// Version, set-up fetch and statistics steps go on to the common end, which writes the file or
// shows the text; the others return before it. ok and reason go both ways: an output that cannot
// be saved turns a success into a failure.
void handleResult(Run &run, CommandJob &job, bool &ok, QString &reason)
{
    const int code = job.CommandCode;
    if (code == CMD_VERSION) {
        if (!run.DeviceVersion.isEmpty())
            mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("Version: ") + run.DeviceVersion);
        // The output of a version step is the status text added since the last capture, so the
        // version line has to be written before this point. CaptureStart is 1-based: after a
        // capture at 120 characters it is 121, and the next one starts at index 120. If the text
        // has become shorter meanwhile, the bound yields an empty output instead of a position
        // past the end.
        const QString &all = run.StatusBox.Text();
        run.CommandOutput = all.mid(qBound<qsizetype>(0, run.CaptureStart - 1, all.size()));
        run.CaptureStart = all.size() + 1;
        if (env::dbAutoUpdate()) {
            const QString key = findDevice(run, job.MacAddress);
            if (mOrvaDevice::IsDeviceKey(key) && run.hooks.SetDeviceVersion)
                run.hooks.SetDeviceVersion(key, run.DeviceVersion);
        }
    } else if (code == CMD_SETUP_GET) {
        if (env::dbAutoUpdate()) {
            const QString comment = GetSetupComment(run.CommandOutput);
            const QString key = findDevice(run, job.MacAddress);
            if (!key.isEmpty() && !comment.isEmpty() && run.hooks.SetDeviceComment)
                run.hooks.SetDeviceComment(key, comment);
        }
        // For a fetch of the console's own an empty answer is a failure; other fetches keep the
        // verdict of sendStep. The two keys are handled before the file is written further down,
        // so the order matters.
        if (job.ArchiveStep == -1) {
            if (run.CommandOutput.isEmpty())
                ok = false;
            else {
                UncommentOutputKey(run, QStringLiteral("RESET_CMOS"));
                UncommentOutputKey(run, QStringLiteral("tcp_ovname"));
            }
        }
        if (!job.FileName.isEmpty() && !run.CommandOutput.startsWith(QLatin1String("BEGIN"))) {
            // No set-up came back: the file keeps what it held before, and a
            // file that was not there before is not made.
            CloseOutputFile(run);
            // With the name gone the step takes the text branch at the end, so whatever the device
            // answered instead of a set-up is shown and not saved.
            job.FileName.clear();
        }
    } else if (code == CMD_SETUP_SEND) {
        // The inventory takes the new address only after the set-up was sent successfully;
        // otherwise it would point to an address the device does not have.
        if (ok && !job.NewIPAddress.isEmpty()) {
            const QString key = findDevice(run, job.MacAddress);
            if (!key.isEmpty() && run.hooks.ModifyDeviceIP)
                run.hooks.ModifyDeviceIP(key, env::normalizeIP(job.NewIPAddress));
        }
        return;
    } else if (code != CMD_STATISTICS) {
        return;
    }
    if (!job.FileName.isEmpty()) {
        QString why;
        if (!WriteOutputFile(run, job.FileName, &why)) {
            // A file that could not be written whole is no result.
            ok = false;
            if (!why.isEmpty()) {
                mCmdRSH::AddStatusLine(run.StatusBox, why);
                reason = why;
            }
            return;
        }
        CloseOutputFile(run);
        // Fetches for the console's own use are saved but get no entry in the result viewer.
        if (job.ArchiveStep != -1)
            display(run, job, true, job.FileName);
    } else {
        display(run, job, false, run.CommandOutput);
    }
}

// Tries XML first and turns to RSH only when no connection came about. A command that failed over
// an open XML connection is not repeated over RSH, as the device may already have acted on it.
bool sendStep(Run &run, CommandJob &job, int callerSocket, bool tftpReady)
{
    // A failure text of an earlier step never passes for this one's. (Only
    // here: a window's ping hook still reads the previous step's answer.)
    run.Xml.ErrorText.clear();
    run.Xml.Result.clear();
    int fd = -1;
    const bool ownSocket = callerSocket < 0;
    if (!ownSocket) {
        run.Xml.UsesCallerSocket = true;
        fd = callerSocket;
    } else {
        // Retries are allowed only when the last protocol was XML and this is not the first step
        // of the first device. A second step (TargetNumber 0) after XML gives false; at the start
        // of a run LastProtocol is 0 and gives true.
        const bool noRetry = job.TargetNumber == 1 || run.LastProtocol != 1;
        fd = mXML::ConnectDevice(job, noRetry, CancelOf(run));
        run.Xml.UsesCallerSocket = false;
    }
    if (fd >= 0) {
        bool result = mXML::RunXmlCommand(run, fd);
        // The run's own connection is closed before the message box, so that it is not held open
        // until the user answers.
        if (ownSocket)
            mXML::CloseSocket(fd);
        // An Abort meanwhile is the user's doing, not the device's: no box.
        if (!result && !run.Xml.ErrorText.isEmpty() && (!ownSocket || run.CancelButton.Enabled()))
            vesk::prompt::msgBox(run.Xml.ErrorText, vesk::prompt::Buttons::Ok);
        return result;
    }
    if (!env::rshEnabled()) {
        mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_ERR_XML1")));
        // Makes noRetry true for the next step, which then does not retry its XML connection.
        run.LastProtocol = 2;
        return false;
    }
    const CommandJob *next = run.Job(run.CurrentJob + 1);
    const bool firmwareNext = next && next->CommandCode == CMD_DOWNLOAD;
    // Over RSH a download needs the TFTP server. A set-up fetch directly before a download is
    // refused as well, so that the device's sequence stops at the fetch and not halfway through.
    if (!tftpReady && (job.CommandCode == CMD_DOWNLOAD || (job.CommandCode == CMD_SETUP_GET && firmwareNext))) {
        mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_STATUSBOX12")));
        return false;
    }
    if (!run.hooks.RunRshCommand) {
        run.LastProtocol = 2;
        return false;
    }
    return run.hooks.RunRshCommand(run, false, false, false);
}
} // namespace

// Steps are changed while they run (a FileName may be cleared, a FirmwarePath expanded), so
// running the same list again starts from the changed values. The Stop button is not reset here: a
// run started with it disabled asks at its first check.
void RunCommandList(Run &run, int callerSocket, bool tftpReady)
{
    // A run stopped during a step's ping returns before the close at the end of the step, so a
    // file may still be open from the run before.
    CloseOutputFile(run);
    run.CurrentJob = 1;
    run.CaptureStart = 1;
    run.LastProtocol = 0;
    run.DeviceVersion.clear();
    run.Outcomes.clear();

    // Ends at the end mark or, should that be missing, when Current returns null past the last
    // slot.
    while (CommandJob *jp = run.Current()) {
        if (jp->CommandCode == CMD_END)
            break;
        vesk::pauseFor(0, CancelOf(run));
        if (callerSocket < 0 && CheckCancel(run))
            return;
        CommandJob &job = *jp;
        // Emptied for each step, so that one that gets no answer cannot save or show the answer of
        // the step before.
        run.CommandOutput.clear();
        run.RshSetupComplete = false;
        if (job.CommandCode == CMD_VERSION)
            run.DeviceVersion.clear();

        // Stays false unless sendStep succeeds, so a failed preparation, a ping without an answer
        // and an exception all count as failures.
        bool ok = false;
        QString reason;
        const int code = job.CommandCode;
        try {
            // The codes from version to statistics form the range 1 to 6. A step outside it, or
            // one without a file name, skips prepare altogether.
            const bool hasFile = !job.FileName.isEmpty() && job.CommandCode >= CMD_VERSION
                                 && job.CommandCode <= CMD_STATISTICS;
            if (!hasFile || prepare(run, job, reason)) {
                // Only the first step of a device has a number, so the heading line appears once
                // per device, with an empty line before it when the box already holds text.
                if (job.TargetNumber != 0) {
                    if (!run.StatusBox.Text().isEmpty())
                        mCmdRSH::AddStatusLine(run.StatusBox, QString());
                    mCmdRSH::AddStatusLine(run.StatusBox,
                                           msg(QStringLiteral("CDM_STATUSBOX2")) + QLatin1Char(' ') + job.Target);
                }
                QString display;
                int status = mPing::StatusTimedOut;
                // Normally runs once. It repeats only when a stop was requested during the ping
                // and the user then answered No; on a caller's socket it never repeats.
                for (;;) {
                    status = run.hooks.PingWithRetry
                                 ? run.hooks.PingWithRetry(job.Target, display, true, 1000, CancelOf(run))
                                 : int(mPing::StatusTimedOut);
                    // Abort during the ping (a name's look-up): asked at once;
                    // No pings again, as the ping had been cut short.
                    if (callerSocket >= 0 || run.CancelButton.Enabled())
                        break;
                    if (CheckCancel(run))
                        return;
                }
                // A name never looked up (no thread: the task limit) is named
                // so, not as a device that does not answer.
                if (status != 0)
                    mCmdRSH::AddStatusLine(run.StatusBox,
                                           job.Target + QStringLiteral(": ")
                                               + (status == mPing::StatusNoThread
                                                      ? mPing::IcmpStatusText(status)
                                                      : msg(QStringLiteral("CDM_STATUSBOX8"))));
                else
                    ok = sendStep(run, job, callerSocket, tftpReady);
                handleResult(run, job, ok, reason);
            }
        } catch (const std::exception &e) {
            // An internal fault fails the step; it never passes as success.
            reason = QString::fromLocal8Bit(e.what());
            mCmdRSH::AddStatusLine(run.StatusBox, reason);
            ok = false;
        } catch (...) {
            ok = false;
        }
        // Reached after success, failure and exceptions alike, so the next step never finds this
        // one's output file open.
        CloseOutputFile(run);
        if (!ok && reason.isEmpty() && !run.Xml.ErrorText.isEmpty())
            reason = run.Xml.ErrorText;
        else if (!ok && reason.isEmpty() && !run.Xml.Result.isEmpty() && run.Xml.Result != QLatin1String("OK"))
            reason = run.Xml.Result;
        run.Outcomes.push_back({run.CurrentJob, code, ok, ok ? QString() : reason});
        // Stopped in the step, and the stop confirmed: the run ends here.
        if (callerSocket < 0 && run.CancelButton.Confirmed())
            return;

        // A failed step takes the rest of its device's steps with it. With steps numbered 1, 0, 0,
        // 2, a failure in slot 1 moves CurrentJob to 3 and the increment below to 4, the start of
        // the second device. The skipped slots 2 and 3 get no outcome.
        if (!ok) {
            for (;;) {
                const CommandJob *next = run.Job(run.CurrentJob + 1);
                if (!next || next->CommandCode == CMD_END || next->TargetNumber != 0)
                    break;
                ++run.CurrentJob;
            }
        }
        ++run.CurrentJob;
    }
    // An Abort during the last step ends the run as aborted, not completed.
    if (callerSocket < 0 && CheckCancel(run))
        return;
    // Says only that the list was worked through; it is written after failed steps too, so success
    // has to be read from Outcomes.
    mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_STATUSBOX9")));
}

} // namespace RunAllCmd
