#pragma once
// The current build of the auto-configuration service: start-up from the
// settings file and the environment file, the listener and its banner, the
// accepting thread that reads every request without blocking and hands only
// whole ones to a bounded pool of session workers, the device session
// (request, group, firmware or set-up pass, transaction record) and the
// bounded stop.
#include "ServiceLog.h"

#include <QString>

#include <functional>

namespace CurrentService {

struct Options {
    // One wait round of the device protocol (a second; tests shorten it).
    int secondMs = 1000;
    // The pause after each posted command before its answer is awaited.
    int postPauseMs = 1000;
    // Tests fix the time of the log's stamps and of the command dates.
    ServiceLog::Log::Clock clock;
    // The bytes of requests still arriving, held across all waiting
    // connections; over it the largest waiting one is dropped (tests shrink
    // it).
    qint64 waitingBytesBudget = 16 * 1024 * 1024;
    // Called once the listener is up, with its port (tests connect to it).
    std::function<void(int port)> onListening;
};

// Runs the service until a stop is requested (ServiceHost's stop
// descriptor). 0 after a stop; non-zero when it could not start, with the
// reason in the event log or the service log.
int Run(const Options &options);

// The name the service logs its events under.
inline const QString EventSource = QStringLiteral("Vesk_AutoConf_Service_C");

} // namespace CurrentService
