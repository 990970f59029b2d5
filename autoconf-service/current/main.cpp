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
    return CurrentService::Run(CurrentService::Options());
}
