#include "LegacyService.h"
#include "Paths.h"
#include "ServiceHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    // One copy at a time: the listener is closed between devices, so a
    // second copy could take the port in between.
    const QString lockPath = QDir(vesk::paths::dataDir()).filePath(QStringLiteral("Vesk_AutoConf_Service.lock"));
    const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return 1;
    return LegacyService::Run(LegacyService::Options());
}
