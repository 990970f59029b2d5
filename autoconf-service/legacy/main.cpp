#include "LegacyService.h"
#include "ServiceHost.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VeskSrvAC"));
    ServiceHost::InstallStopSignals();
    ServiceHost::UseSystemLog(LegacyService::ServiceName);
    if (!LegacyService::StartedAsService(QCoreApplication::arguments())) {
        ServiceHost::LogEvent(ServiceHost::EventType::Error, 1, QStringLiteral("This program must be started as a service."));
        return 1;
    }
    // One copy at a time, whichever build, taken before the log is opened:
    // the listener is closed between devices, so a second copy could take
    // the port in between.
    QString why;
    if (!ServiceHost::TakeInstanceLock(why)) {
        ServiceHost::LogEvent(ServiceHost::EventType::Error, 1, why);
        return 1;
    }
    return LegacyService::Run(LegacyService::Options());
}
