#pragma once
// One discovery run without a window: the identity query to every address of
// the address set, the ping and administration-query fallback for a silent
// unicast address, the optional reverse look-ups, and the list of the maker's
// devices found.
//
// Many addresses are asked at once: a window of outstanding addresses on one
// unconnected UDP socket, each with its own attempts and deadline, a send
// rate limit, and a bound on the fallbacks and look-ups that run beside it
// (each on a worker thread with a run object of its own). A window of one
// asks one address after the other. The found list comes out in the walk's
// order, whatever order the answers came in.
#include "DiscoveryAddressSet.h"
#include "SysDescrQuery.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>


namespace discovery {

inline constexpr int MaxFound = 2000;

enum class RequestType { Both = 0, OnlySnmp = 1, OnlyRsh = 2 };

struct ScanOptions {
    RequestType requestType = RequestType::Both;
    int attempts = 3;       // SNMP requests per address
    int timeoutMs = 1000;   // wait per attempt, and the ping's time-out
    int window = 1024;      // addresses asked at once; 1 = one after the other
    int maxFallbacks = 256; // pings and queries running at once
    int sendRate = 2000;    // requests per second at most; 0 = no limit
    bool resolveNames = false;
    QHostAddress localAddress; // HostIP; any when null
    quint16 remotePort = SysDescrQuery::SnmpPort;
    int sendBuffer = 0; // the socket's send buffer in bytes; the system's default when 0
};

struct FoundEntry {
    QString info;    // the device's description (" FQDN:" and a name added by a look-up)
    QString address; // padded form
};

// What the fallback learns of one address.
struct FallbackResult {
    bool alive = false; // answered the ping
    bool maker = false; // identified as a device of the maker
    QString mac;
    QString firmware;
};
// Runs on a worker thread: ping, then the administration query; pinged() is
// called when the ping has answered, before the query.
using FallbackFn =
    std::function<FallbackResult(const QString &plainAddress, int timeoutMs, const std::function<void()> &pinged)>;
// Runs on a worker thread: the registered name of the address, "" when none.
using ReverseFn = std::function<QString(const QString &plainAddress)>;

FallbackResult DefaultFallback(const QString &plainAddress, int timeoutMs, const std::function<void()> &pinged);
QString DefaultReverse(const QString &plainAddress);

// Milliseconds since some start. Tests give their own and call processDue()
// after moving it; the scan then sets no timer of its own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
};

class DiscoveryScan : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Completed, Aborted, Failed };
    enum class Phase { Idle, Scanning, Resolving };

    explicit DiscoveryScan(QObject *parent = nullptr);
    ~DiscoveryScan() override;

    void setFallback(FallbackFn fn) { m_fallback = std::move(fn); }
    void setReverse(ReverseFn fn) { m_reverse = std::move(fn); }
    // Read whenever an answer is judged, so a change takes effect at once.
    void setOnlyMaker(std::function<bool()> fn) { m_onlyMaker = std::move(fn); }
    void setClock(Clock *clock) { m_clock = clock; }

    // Starts a run; false with errorString() when the socket cannot be opened.
    bool start(const DiscoveryAddressSet &set, const ScanOptions &options);
    // A paused run sends nothing new and starts no fallback or look-up; what
    // is under way goes on and answers are still taken.
    void pause();
    void resume();
    bool paused() const { return m_paused; }
    // Ends the run now: no look-ups, no result; the entries found stay.
    void abort();

    Phase phase() const { return m_phase; }
    bool running() const { return m_phase != Phase::Idle; }
    QString errorString() const { return m_error; }
    // The found list, in the walk's order, at most MaxFound entries; complete
    // once the scan phase is over.
    const QList<FoundEntry> &found() const { return m_found; }
    quint64 requestsSent() const;
    qint64 addressesDone() const { return m_doneCount; }
    int fallbacksRunning() const { return m_fallbacksRunning; }

    // Handles whatever is due at the clock's time.
    void processDue();

signals:
    void logLine(const QString &line);
    void statusText(const QString &text);
    void progress(int value, int maximum);
    // After the scan phase, before the look-ups.
    void scanEnded();
    void finished(discovery::DiscoveryScan::Outcome outcome);

private:
    struct Slot {
        qint64 order = 0; // place in the walk
        QString text;     // as walked (a file entry as written)
        quint32 addr = 0;
        bool broadcast = false;
        int attempt = 0;
        bool answered = false;
    };
    struct Deadline {
        qint64 at = 0;
        int token = 0;
        int attempt = 0;
    };
    struct Candidate {
        qint64 order = 0;
        quint32 addr = 0;
        FoundEntry entry;
    };

    qint64 now() const;
    void onAnswer(quint32 sender, const SysDescrQuery::Answer &answer);
    void takeAddresses();
    void sendQueued();
    // False when nothing went out (a full send buffer, or the run failed).
    bool sendAttempt(int token);
    void expire();
    void snmpPhaseOver(int token);
    void startFallbacks();
    template <class Work, class Done>
    void onWorker(Work work, Done done);
    void fallbackDone(int token, const FallbackResult &r);
    void fallbackPinged(int token);
    void appendStatus(int token, const QString &step);
    void finishAddress(int token);
    void record(qint64 order, quint32 addr, const QString &info);
    void checkScanEnd();
    void startResolving();
    void startLookups();
    void lookupDone(int index, const QString &name);
    void finish(Outcome outcome);
    void dropInFlight();
    void fail(const QString &error);
    void reschedule();
    void tick();
    bool onlyMaker() const { return m_onlyMaker ? m_onlyMaker() : true; }

    ScanOptions m_opt;
    DiscoveryAddressSet m_set;
    bool m_walkEnded = false;
    qint64 m_nextOrder = 0;
    Phase m_phase = Phase::Idle;
    bool m_paused = false;
    QString m_error;

    SysDescrQuery::Endpoint m_endpoint;
    SysDescrQuery::PendingRequests m_pending;
    QHash<int, Slot> m_slots;
    int m_nextToken = 1;
    std::deque<int> m_retryQueue;
    std::deque<int> m_newQueue;
    std::deque<int> m_fallbackQueue;
    std::deque<Deadline> m_deadlines; // sorted: every wait is as long
    double m_nextSendAt = 0;
    bool m_sendBlocked = false; // the send buffer is full: wait for Endpoint::writable
    int m_fallbacksRunning = 0;
    qint64 m_doneCount = 0;
    int m_progress = 0;
    int m_progressMax = 0;
    int m_statusToken = 0; // the slot whose address the status line names
    QString m_statusLine;

    QHash<quint32, int> m_probing;          // unicast address -> token of its probe under way
    QHash<int, QList<int>> m_followers;     // probe token -> slots of the same address waiting on it
    QSet<quint32> m_probed;                 // unicast addresses whose probe has ended this run
    QHash<quint32, qint64> m_walkOrder; // address -> first place in the walk
    QSet<quint32> m_logged;             // each address is logged once a run
    QList<Candidate> m_candidates;
    QList<FoundEntry> m_found;

    // Look-ups.
    QList<int> m_lookupQueue; // indexes into m_found
    QList<int> m_lookupOrder; // the same, whole: the order of the log lines
    QHash<int, QString> m_lookupResults;
    int m_lookupsRunning = 0;
    int m_lookupsTotal = 0;
    int m_lookupsLogged = 0;

    FallbackFn m_fallback;
    ReverseFn m_reverse;
    std::function<bool()> m_onlyMaker;
    Clock *m_clock = nullptr;
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    // The workers under way, each on a thread of its own, and the work that
    // waits for a thread to be had (tried again a round later, in order).
    struct Workers;
    std::shared_ptr<Workers> m_workers;
    std::deque<std::function<void()>> m_unstarted;
    QTimer m_startAgain;
    bool startWorker(const std::function<void()> &job);
    void startUnstarted();
    // Guards results of workers that finish after the run has ended.
    std::shared_ptr<int> m_generation;
};

} // namespace discovery
