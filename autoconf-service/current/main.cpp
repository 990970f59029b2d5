#include "CurrentService.h"
#include "ServiceHost.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VeskServ"));
    ServiceHost::InstallStopSignals();
    ServiceHost::RaiseFileLimit();
    ServiceHost::UseSystemLog(CurrentService::EventSource);
    // Before the log is opened: a second copy must not empty it.
    QString why;
    if (!ServiceHost::TakeInstanceLock(why)) {
        ServiceHost::LogEvent(ServiceHost::EventType::Error, 1, why);
        return 1;
    }
    return CurrentService::Run(CurrentService::Options());
}
