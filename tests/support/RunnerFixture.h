#pragma once
// Common set-up of the runner, XML client and device query tests: the English
// texts, short waits, and a ping that asks the fake devices.
#include "FakeDevice.h"
#include "RunAllCmd.h"
#include "Settings.h"
#include "StatusLog.h"
#include "mTranslate.h"
#include "mXML.h"

#include <QMap>

namespace runnertest {

inline void setUpEnvironment()
{
    mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
    Settings.HostIP = QStringLiteral("127.0.0.1");
    Settings.XMLTimer = 10;
    Settings.EnabledRSH = 0;
    Settings.DBAutoUpdate = 0;
    Settings.MaxWaitForRebooted = 19;
    Settings.ArchiveSetupFolder.clear();
    RunAllCmd::InitCommandNames();
    RunAllCmd::InitCommandLabels();
    // Pauses at 1 %, the answer waits' "second" at 50 ms.
    RunAllCmd::setTimeScale(1);
    mXML::SetSecondMs(50);
    RunAllCmd::resetDefaultHooks();
}

// Answers pings for the fake devices that are up; any other target is dead.
class PingByFakes {
public:
    PingByFakes()
    {
        auto alive = [this](const QString &target) {
            ++count[target];
            FakeDevice *d = devices.value(target);
            return d && d->alive();
        };
        RunAllCmd::defaultHooks().PingWithRetry = [alive](const QString &t, QString &display, bool, int, const vesk::CancelFn &) {
            display = t;
            return alive(t) ? 0 : 11010;
        };
        RunAllCmd::defaultHooks().PingDevice = [alive](const QString &t, bool, int, const vesk::CancelFn &) { return alive(t); };
    }
    void add(FakeDevice &d) { devices[d.address()] = &d; }
    QMap<QString, FakeDevice *> devices;
    QMap<QString, int> count;
};

inline CommandJob job(const QString &target, int code, int targetNumber, const QString &mac = {})
{
    CommandJob j;
    j.Target = target;
    j.CommandCode = qint16(code);
    j.TargetNumber = qint16(targetNumber);
    j.MacAddress = mac;
    return j;
}

inline QStringList lines(const RunAllCmd::Run &run)
{
    return run.StatusBox.Text().split(QStringLiteral("\r\n"));
}
} // namespace runnertest
