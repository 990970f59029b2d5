/*
 * Finds the unit that acts as the DNS cache and reads its state or stops it, by running systemctl
 * as a child process. Both public operations first go through findUnit, which queries the
 * candidates in order and turns the printed properties into a state number. Nothing is remembered
 * between calls, so each one starts new processes and may block its caller for seconds while
 * events are pumped.
 */
#include "NTServiceControl.h"

#include "Pump.h"

#include <QElapsedTimer>
#include <QProcess>

namespace NTServiceControl {

namespace {

// Until finished is true, exitCode and output are only defaults: a run that did not start, timed
// out or crashed leaves it false.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// systemctl may wait for an authorisation agent when it changes a service,
// so the console keeps answering in the meantime; the wait is bounded.
Run systemctl(const QStringList &args, int timeoutMs)
{
    Run r;
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(SystemctlProgram(), args);
    if (!p.waitForStarted(2000))
        return r;
    QElapsedTimer t;
    t.start();
    // The wait also returns false for a process that has already ended, so the state check stops
    // the loop from running on to the timeout.
    while (!p.waitForFinished(50)) {
        if (p.state() == QProcess::NotRunning)
            break;
        if (t.elapsed() > timeoutMs) {
            p.kill();
            p.waitForFinished(1000);
            return r;
        }
        vesk::pump();
    }
    if (p.exitStatus() != QProcess::NormalExit)
        return r;
    r.finished = true;
    r.exitCode = p.exitCode();
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    return r;
}

struct UnitState {
    bool installed = false;
    int state = 0;
};

int stateNumber(const QString &active)
{
    if (active == QLatin1String("active") || active == QLatin1String("reloading"))
        return SERVICE_RUNNING;
    if (active == QLatin1String("activating"))
        return SERVICE_START_PENDING;
    if (active == QLatin1String("deactivating"))
        return SERVICE_STOP_PENDING;
    return SERVICE_STOPPED; // inactive, failed, maintenance
}

UnitState queryUnit(const QString &unit)
{
    UnitState s;
    const Run r = systemctl({QStringLiteral("show"), QStringLiteral("--property=LoadState"),
                             QStringLiteral("--property=ActiveState"), QStringLiteral("--"), unit},
                            10000);
    if (!r.finished || r.exitCode != 0)
        return s;
    QString load, active;
    for (const QString &line : r.output.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1String("LoadState=")))
            load = l.mid(10);
        else if (l.startsWith(QLatin1String("ActiveState=")))
            active = l.mid(12);
    }
    // systemctl show can exit with 0 for a unit that does not exist, so LoadState decides; a
    // masked unit counts as not installed too.
    if (load != QLatin1String("loaded") || active.isEmpty())
        return s;
    s.installed = true;
    s.state = stateNumber(active);
    return s;
}

// The unit that stands for the DNS cache: the first running one, else the
// first installed one; "" when there is none.
QString findUnit(int *state)
{
    QString first;
    int firstState = 0;
    for (const QString &unit : DnsCacheUnits()) {
        const UnitState s = queryUnit(unit);
        if (!s.installed)
            continue;
        if (s.state == SERVICE_RUNNING) {
            *state = s.state;
            return unit;
        }
        // A stopped first unit is only remembered: if the second is running, that one is returned
        // instead.
        if (first.isEmpty()) {
            first = unit;
            firstState = s.state;
        }
    }
    *state = firstState;
    return first;
}

// Exit codes on Linux end at 255, so 1053 cannot be mistaken for one.
int resultCode(const Run &r)
{
    if (!r.finished)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    return r.exitCode;
}

} // namespace

QString SystemctlProgram()
{
    const QString p = qEnvironmentVariable("VESK_SYSTEMCTL");
    return p.isEmpty() ? QStringLiteral("systemctl") : p;
}

QStringList DnsCacheUnits()
{
    return {QStringLiteral("systemd-resolved.service"), QStringLiteral("nscd.service")};
}

int QueryDnsCacheState()
{
    int state = 0;
    findUnit(&state);
    return state;
}

int StopDnsCache(int permanently)
{
    int state = 0;
    const QString unit = findUnit(&state);
    if (unit.isEmpty())
        return ERROR_SERVICE_DOES_NOT_EXIST;
    int configCode = 0;
    if (permanently == -1) {
        // Only the start at boot changes, as a demand-start service.
        configCode = resultCode(systemctl({QStringLiteral("disable"), QStringLiteral("--"), unit}, 60000));
    }
    // The stop is tried even when disabling failed: disable 1 and stop 0 give 1, disable 1 and
    // stop 5 give 5.
    const int stopCode = resultCode(systemctl({QStringLiteral("stop"), QStringLiteral("--"), unit}, 60000));
    return stopCode != 0 ? stopCode : configCode;
}

} // namespace NTServiceControl
