#include "mDeviceInfo.h"
#include "Prompt.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "RunnerEnv.h"
#include "StatusLog.h"
#include "mPing.h"
#include "mXML.h"

namespace mOrvaDevice {
using RunAllCmd::env::msg;

void ParseDeviceInfo(const QString &text, QString &mac, QString &fqdn, QString &name, QString &firmware,
                     QString &comment)
{
    fqdn.clear();
    firmware.clear();
    comment.clear();
    name.clear();
    mac = text.mid(5, 17).toUpper();
    if (!RunAllCmd::env::isOrvaMac(mac)) {
        mac.clear();
        return;
    }
    // Keys count only at the start of a blank-separated field, so that a
    // value holding "FW:" or "NAME:" is not taken for a field of its own.
    const QStringList fields = text.split(QLatin1Char(' '));
    auto value = [&fields](const QString &key) {
        for (const QString &f : fields)
            if (f.startsWith(key))
                return f.mid(key.size());
        return QString();
    };
    firmware = value(QStringLiteral("FW:"));
    fqdn = value(QStringLiteral("FQDN:"));
    name = value(QStringLiteral("NAME:"));
    comment = value(QStringLiteral("COMMENT:"));
    comment.replace(QChar(31), QLatin1Char(' '));
}

namespace {
void errorBox(bool show, const QString &key, const QString &address)
{
    if (show)
        vesk::prompt::msgBox(msg(key) + QStringLiteral(": ") + address, vesk::prompt::Buttons::Ok,
                             vesk::prompt::Icon::Critical);
}

bool byArp(const RunAllCmd::Hooks &h, const QString &address, QString &mac, QString &serial, bool showErrors)
{
    QString found;
    if (h.GetMacByArp && h.GetMacByArp(address, found)) {
        mac = found;
        serial = RunAllCmd::env::macToSerial(found);
        if (!serial.isEmpty())
            return true;
    }
    errorBox(showErrors, QStringLiteral("DEVICE_MSG_ERROR1"), address);
    return false;
}
// Where the device's own MAC starts in an RSH set-up listing: the first
// "02:5E:71:", else the first "02:5e:71:", that is not the value of a set-up
// line (a key naming some other device's MAC); only when every one is such a
// value, the first of them. -1 when there is none.
qsizetype deviceMacAt(const QString &out, bool ownOnly)
{
    for (const QLatin1String prefix : {QLatin1String("02:5E:71:"), QLatin1String("02:5e:71:")}) {
        for (qsizetype at = out.indexOf(prefix); at >= 0; at = out.indexOf(prefix, at + 1)) {
            if (!ownOnly)
                return at;
            const qsizetype lineStart = out.lastIndexOf(QLatin1Char('\n'), at) + 1;
            if (!QStringView(out).mid(lineStart, at - lineStart).contains(QLatin1Char('=')))
                return at;
        }
    }
    return -1;
}

} // namespace

bool QueryDeviceInfo(RunAllCmd::Run &run, const QString &address, QString &mac, QString &serial,
                     QString &firmware, QString &name, QString &comment, bool showErrors)
{
    mac.clear();
    serial.clear();
    firmware.clear();
    name.clear();
    comment.clear();
    run.CommandOutput.clear();
    run.ClearJobs();
    CommandJob job;
    job.CommandCode = RunAllCmd::CMD_SETUP_GET;
    job.Target = address;
    job.TargetNumber = 1;
    run.AddJob(job);
    run.CurrentJob = 1;
    const auto &h = run.hooks;
    QString display;
    const int status = h.PingWithRetry ? h.PingWithRetry(address, display, true, 1000, RunAllCmd::CancelOf(run))
                                       : int(mPing::StatusTimedOut);
    if (status != 0) {
        // A name never looked up (no thread: the task limit) is named so,
        // not as a device that does not answer.
        mCmdRSH::AddStatusLine(run.StatusBox, status == mPing::StatusNoThread
                                                  ? address + QStringLiteral(": ") + mPing::IcmpStatusText(status)
                                                  : msg(QStringLiteral("CDM_STATUSBOX8")));
        return false;
    }

    int fd = mXML::ConnectDevice(job, true);
    if (fd >= 0) {
        run.Xml.UsesCallerSocket = false;
        const bool ok = mXML::RunXmlCommand(run, fd);
        mXML::CloseSocket(fd);
        // The window that asked is going (its close ended the exchange):
        // nothing more to ask, nothing to tell.
        if (!ok && vesk::checkWaitScope())
            return false;
        if (run.Xml.Result.startsWith(QLatin1String("ERR 106"))) {
            errorBox(showErrors, QStringLiteral("DEVICE_MSG_ERROR3"), address);
            return false;
        }
        if (!ok)
            return byArp(h, address, mac, serial, showErrors);
        mac = run.Xml.SenderMac;
        serial = RunAllCmd::env::macToSerial(mac);
        if (serial.isEmpty()) {
            errorBox(showErrors, QStringLiteral("DEVICE_MSG_ERROR1"), address);
            return false;
        }
        firmware = run.Xml.SenderVersion;
        name = run.Xml.SenderName;
        comment = RunAllCmd::GetSetupComment(run.CommandOutput);
        return true;
    }

    CommandJob *j1 = run.Job(1);
    j1->CommandCode = RunAllCmd::CMD_SETUP_GET;
    j1->FullSetup = 1;
    const bool ok = h.RunRshCommand && h.RunRshCommand(run, true, false, true);
    if (run.RshFirstLine.startsWith(QLatin1String("ERR 106"))) {
        errorBox(showErrors, QStringLiteral("DEVICE_MSG_ERROR3"), address);
        return false;
    }
    if (!ok)
        return byArp(h, address, mac, serial, showErrors);
    const QString &out = run.CommandOutput;
    qsizetype at = deviceMacAt(out, true);
    if (at < 0)
        at = deviceMacAt(out, false);
    if (at < 0)
        return false;
    mac = out.mid(at, 17);
    serial = RunAllCmd::env::macToSerial(mac);
    if (serial.isEmpty()) {
        errorBox(showErrors, QStringLiteral("DEVICE_MSG_ERROR1"), address);
        return false;
    }
    // A listing without the firmware token still identifies the device; the
    // other fields then stay empty (no error: the device is the maker's).
    const qsizetype fw = out.indexOf(QLatin1String("Firmware: "));
    if (fw >= 0) {
        const qsizetype start = fw + 10;
        const qsizetype blank = out.indexOf(QLatin1Char(' '), start);
        if (blank >= 0) {
            firmware = out.mid(start, blank - start);
            comment = RunAllCmd::GetSetupComment(out);
            name = RunAllCmd::GetSetupName(out);
        }
    }
    return true;
}

bool QueryDeviceInfo(const QString &address, QString &mac, QString &serial, QString &firmware, QString &name,
                     QString &comment, bool showErrors)
{
    RunAllCmd::Run run;
    return QueryDeviceInfo(run, address, mac, serial, firmware, name, comment, showErrors);
}
}
