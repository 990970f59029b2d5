#include "CurrentService.h"
#include "ServiceHost.h"

#include <QCoreApplication>

#include <cstdio>
#include <syslog.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VeskServ"));
    ServiceHost::InstallStopSignals();
    ServiceHost::RaiseFileLimit();
    ServiceHost::OpenEventLog(CurrentService::EventSource);
    // Events go to the system log and, for a foreground run, to stderr.
    ServiceHost::SetEventSink([](ServiceHost::EventType type, unsigned id, const QString &text) {
        const int level = type == ServiceHost::EventType::Error     ? LOG_ERR
                          : type == ServiceHost::EventType::Warning ? LOG_WARNING
                                                                    : LOG_INFO;
        const QByteArray t = text.trimmed().toUtf8();
        ::syslog(level, "[%u] %s", id, t.constData());
        std::fprintf(stderr, "%s: [%u] %s\n", CurrentService::EventSource.toLatin1().constData(), id, t.constData());
    });
    return CurrentService::Run(CurrentService::Options());
}
