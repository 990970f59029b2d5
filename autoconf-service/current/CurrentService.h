#pragma once
// The current build of the auto-configuration service: start-up from the
// settings file and the environment file, the listener and its banner, one
// loop that reads every request without blocking and runs the device
// sessions (request, group, firmware or set-up pass, transaction record) as
// coroutines, its tables shared fairly among addresses, and the bounded stop.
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
    // The bytes received of requests still arriving, across all waiting
    // connections; over it the address holding the most gives way, its
    // largest connection first (tests shrink it).
    qint64 waitingBytesBudget = 16 * 1024 * 1024;
    // Whole requests queued for a session, and connections whose request is
    // still arriving; 0: as the descriptor limit allows (tests make them
    // small).
    int maxQueued = 0;
    int maxWaiting = 0;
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
