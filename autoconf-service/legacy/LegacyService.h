#pragma once
// The legacy build of the auto-configuration service: one device at a time
// on one thread. The listener is open only between devices (a device that
// connects while another is served is refused), each device's steps run
// through the console's job runner and XML client on the device's own
// connection, and the transaction file is rewritten with one line per MAC.
#include "ServiceLog.h"

#include <QString>

#include <functional>

namespace LegacyService {

struct Options {
    // One wait round of the device protocol (a second; tests shorten it).
    int secondMs = 1000;
    // The runner's fixed pauses in percent of their length (tests shorten them).
    int pausePercent = 100;
    // The wait for a connection, and the wait for a stop between passes.
    int acceptWaitMs = 200;
    int stopWaitMs = 1000;
    // However slowly a device sends its request, it is whole within this.
    int requestDeadlineMs = 30000;
    // Tests fix the time of the log's stamps and of the command dates.
    ServiceLog::Log::Clock clock;
    // Called each time the listener is open, with its port.
    std::function<void(int port)> onListening;
};

// Runs the service until a stop is requested (ServiceHost's stop
// descriptor). 0 after a stop; non-zero when it could not start or its
// listener failed, with the reason in the event log and the service log.
int Run(const Options &options);

// The service's name, also its name in the event log.
inline const QString ServiceName = QStringLiteral("Vesk_AutoConf_Service");

// The program's start check: true when the service manager started it
// (NOTIFY_SOCKET or INVOCATION_ID in the environment) or --foreground was given.
bool StartedAsService(const QStringList &arguments);

} // namespace LegacyService
