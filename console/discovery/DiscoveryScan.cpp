/*
 * Probes the addresses of a set, collects the devices that answer and looks up their names if
 * asked. processDue drives the scan and runs after each timer tick, answer, socket wake-up or
 * finished fallback. A probe is a token whose slot lives from takeAddresses to finishAddress,
 * through the queries and perhaps a ping fallback. Blocking work runs on detached threads that
 * post results to this object's thread, where m_generation discards those of an earlier run.
 * checkScanEnd turns the candidates into the found list, and finish ends each run that start() got
 * going.
 */
#include "DiscoveryScan.h"
#include "HostLookup.h"
#include "IPv4Text.h"
#include "RunState.h"
#include "TextCodec.h"
#include "mDeviceInfo.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mTranslate.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace discovery {

namespace {
// Sends may run this far ahead of the rate, so that a coarse timer still
// reaches it.
constexpr double kBurstMs = 20.0;
// Work that found no thread to run on is tried again this much later.
constexpr int kStartAgainMs = 50;

QString padded(quint32 addr)
{
    return vesk::ipv4::normalize(QHostAddress(addr).toString(), false);
}
}

// Blocks for the ping and then the device query, so it runs on a worker thread. pinged is called
// between the two, letting the status line move on before the slower part. Without a ping answer
// the result stays not alive and nothing else is asked.
FallbackResult DefaultFallback(const QString &plainAddress, int timeoutMs, const std::function<void()> &pinged)
{
    FallbackResult r;
    QString out;
    if (mPing::PingDevice(plainAddress, out, false, timeoutMs) != 0)
        return r;
    r.alive = true;
    pinged();
    RunAllCmd::Run run; // its own buffers and its own (unshown) status box
    // The address has just answered the ping: the query need not ask again.
    run.hooks.PingWithRetry = [](const QString &, QString &, bool, int, const vesk::CancelFn &) { return 0; };
    QString serial, name, comment;
    r.maker = mOrvaDevice::QueryDeviceInfo(run, plainAddress, r.mac, serial, r.firmware, name, comment, false);
    return r;
}

QString DefaultReverse(const QString &plainAddress)
{
    const auto a = vesk::ipv4::parse(plainAddress);
    if (!a)
        return {};
    // The parsed address is in host byte order and is turned to network order for the look-up. A
    // text that does not parse has already given an empty name.
    return vesk::hostlookup::reverse(qToBigEndian(*a));
}

// Held by shared_ptr, with a copy in each thread: the last thread still unlocks the mutex after
// the destructor may have seen running reach 0, so this must be able to outlive the scan. The lock
// guards running.
struct DiscoveryScan::Workers {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

DiscoveryScan::DiscoveryScan(QObject *parent) : QObject(parent), m_workers(std::make_shared<Workers>())
{
    m_startAgain.setSingleShot(true);
    m_startAgain.setInterval(kStartAgainMs);
    connect(&m_startAgain, &QTimer::timeout, this, &DiscoveryScan::startUnstarted);
    m_timer.setSingleShot(true);
    // Sends are paced in milliseconds, which a coarse timer would blur.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DiscoveryScan::tick);
    connect(&m_endpoint, &SysDescrQuery::Endpoint::answered, this, &DiscoveryScan::onAnswer);
    connect(&m_endpoint, &SysDescrQuery::Endpoint::writable, this, [this] {
        m_sendBlocked = false;
        processDue();
    });
    m_generation = std::make_shared<int>(0);
}

DiscoveryScan::~DiscoveryScan()
{
    // Jobs that never got a thread are dropped, then the destructor blocks until the running ones
    // have ended. A slow ping or look-up therefore delays it. The raised generation voids the
    // results.
    ++*m_generation;
    m_unstarted.clear();
    // A worker delivers to this object: none may outlive it.
    std::unique_lock<std::mutex> l(m_workers->lock);
    m_workers->idle.wait(l, [this] { return m_workers->running == 0; });
}

// Runs job on a detached thread. False means that no thread could be had; errno then holds the
// reason and the job has not run.
bool DiscoveryScan::startWorker(const std::function<void()> &job)
{
    const std::shared_ptr<Workers> w = m_workers;
    {
        const std::lock_guard<std::mutex> l(w->lock);
        // Counted before the thread exists, so the destructor cannot miss one that has been
        // created but has not begun.
        ++w->running;
    }
    try {
        std::thread([w, job] {
            job();
            const std::lock_guard<std::mutex> l(w->lock);
            if (--w->running == 0)
                w->idle.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error &e) {
        const std::lock_guard<std::mutex> l(w->lock);
        // No thread will lower the count in this case, so it is taken back here, or the destructor
        // would wait for ever.
        --w->running;
        errno = e.code().value();
        return false;
    }
}

void DiscoveryScan::startUnstarted()
{
    while (!m_unstarted.empty()) {
        // The job leaves the queue only after its thread has started; on failure it stays first
        // and the timer tries again.
        if (!startWorker(m_unstarted.front())) {
            m_startAgain.start();
            return;
        }
        m_unstarted.pop_front();
    }
    // The wait for a thread is over: the line names the address again.
    emit statusText(m_statusLine);
}

qint64 DiscoveryScan::now() const
{
    return m_clock ? m_clock->nowMs() : m_elapsed.elapsed();
}

quint64 DiscoveryScan::requestsSent() const
{
    return m_endpoint.sentCount();
}

// False when a scan is running or the socket can't be opened. In both cases finished is not
// emitted, and in the second m_error tells why.
bool DiscoveryScan::start(const DiscoveryAddressSet &set, const ScanOptions &options)
{
    if (running())
        return false;
    ++*m_generation;
    m_opt = options;
    // The limits are raised to at least 1, because a window or fallback limit of 0 would leave the
    // loops unable to take work and the run without an end.
    m_opt.attempts = qMax(1, m_opt.attempts);
    m_opt.window = qMax(1, m_opt.window);
    m_opt.maxFallbacks = qMax(1, m_opt.maxFallbacks);
    m_set = set;
    // takeAddresses uses the current address before it steps, so an empty list has to count as
    // ended from the start, or an empty address would be probed.
    m_walkEnded = m_set.mode == Mode::File && m_set.fileList.isEmpty();
    m_nextOrder = 0;
    m_paused = false;
    m_error.clear();
    dropInFlight();
    m_doneCount = 0;
    m_walkOrder.clear();
    m_logged.clear();
    m_candidates.clear();
    m_found.clear();
    m_lookupOrder.clear();
    m_lookupResults.clear();
    m_lookupsTotal = m_lookupsLogged = 0;

    if (!m_endpoint.open(m_opt.localAddress, m_opt.sendBuffer)) {
        m_error = m_endpoint.errorString();
        return false;
    }
    m_endpoint.setRemotePort(m_opt.remotePort);
    m_elapsed.start();
    m_nextSendAt = double(now());
    m_progress = 0;
    m_progressMax = m_set.progressMaximum(m_opt.attempts - 1);
    emit progress(m_progress, m_progressMax);
    m_phase = Phase::Scanning;
    processDue();
    return true;
}

// Holds back new addresses, sends, fallbacks and look-ups. Answers and deadlines of what is
// already under way are still handled.
void DiscoveryScan::pause()
{
    m_paused = true;
}

void DiscoveryScan::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    if (m_phase == Phase::Resolving) {
        // The last look-up may have ended during the pause; lookupDone left the finish to this
        // call then.
        if (m_lookupsLogged >= m_lookupsTotal)
            finish(Outcome::Completed);
        else
            startLookups();
        return;
    }
    processDue();
}

void DiscoveryScan::abort()
{
    if (running())
        finish(Outcome::Aborted);
}

void DiscoveryScan::tick()
{
    processDue();
}

void DiscoveryScan::processDue()
{
    if (m_phase != Phase::Scanning)
        return;
    // The order matters: expired probes free slots for new addresses and fill the retry queue,
    // which the sending then empties. A send error ends the run, hence the second check of the
    // phase.
    expire();
    takeAddresses();
    sendQueued();
    if (m_phase != Phase::Scanning)
        return;
    startFallbacks();
    checkScanEnd();
    if (m_phase == Phase::Scanning)
        reschedule();
}

void DiscoveryScan::takeAddresses()
{
    while (!m_walkEnded && !m_paused && m_slots.size() < m_opt.window) {
        Slot s;
        s.order = m_nextOrder++;
        s.text = m_set.current();
        // A text that does not parse becomes 0, which the duplicate checks below leave out.
        s.addr = vesk::ipv4::parse(s.text).value_or(0);
        s.broadcast = SysDescrQuery::IsBroadcastText(s.text);
        const int token = m_nextToken++;
        // The first position is kept for an address listed twice, so its device is sorted where
        // the walk met it first.
        if (!m_walkOrder.contains(s.addr))
            m_walkOrder.insert(s.addr, s.order);
        if (!m_set.step())
            m_walkEnded = true;
        m_statusToken = token;
        m_statusLine = mTranslate::GetMessage(QStringLiteral("DISCOVER_MSG2")) + QLatin1Char(' ') + s.text;
        emit statusText(m_statusLine);
        // An address listed again while it is still being probed is not asked
        // twice: this entry counts as its own address and ends with that probe.
        if (!s.broadcast && s.addr != 0) {
            // Counted as done without a slot or a request, since its probe has already ended in
            // this run.
            if (m_probed.contains(s.addr)) { // already settled this run
                emit progress(m_progress = qMin(m_progress + 1, m_progressMax), m_progressMax);
                ++m_doneCount;
                continue;
            }
            const auto probe = m_probing.constFind(s.addr);
            if (probe != m_probing.cend()) {
                // The entry holds a slot, and so a place in the window, but enters no queue.
                // finishAddress removes it together with the probe it follows.
                m_slots.insert(token, s);
                m_followers[*probe].append(token);
                emit progress(m_progress = qMin(m_progress + 1, m_progressMax), m_progressMax);
                continue;
            }
            m_probing.insert(s.addr, token);
        }
        m_slots.insert(token, s);
        if (m_opt.requestType == RequestType::OnlyRsh) {
            emit progress(++m_progress, m_progressMax);
            // Without SNMP the ping is the only probe, and a broadcast address is not pinged, so
            // it is done at once.
            if (s.broadcast)
                finishAddress(token);
            else
                m_fallbackQueue.push_back(token);
        } else {
            m_newQueue.push_back(token);
        }
    }
}

void DiscoveryScan::sendQueued()
{
    // A rate of 0 or less turns the pacing off.
    const double interval = m_opt.sendRate > 0 ? 1000.0 / m_opt.sendRate : 0.0;
    while (!m_paused && !m_sendBlocked && m_phase == Phase::Scanning) {
        // Retries go before new addresses, so probes under way end before more are begun.
        std::deque<int> *q = !m_retryQueue.empty() ? &m_retryQueue : !m_newQueue.empty() ? &m_newQueue : nullptr;
        if (!q)
            break;
        const int token = q->front();
        if (!m_slots.contains(token)) {
            q->pop_front(); // answered meanwhile
            continue;
        }
        if (interval > 0) {
            const double t = double(now());
            if (t < m_nextSendAt)
                break;
            // A late wake-up may catch up by kBurstMs at most. At 100 sends a second the interval
            // is 10 ms: due at 1000 but woken at 1050, the next times become 1040, 1050 and 1060,
            // so three requests leave at once instead of six.
            m_nextSendAt = std::max(m_nextSendAt, t - kBurstMs) + interval;
        }
        if (!sendAttempt(token))
            break; // the token stays first in its queue
        q->pop_front();
        if (q == &m_newQueue)
            takeAddresses();
    }
}

// True only when the request went out. A full buffer blocks sending until the socket is writable
// and uses up no attempt; a failure has already ended the run on return.
bool DiscoveryScan::sendAttempt(int token)
{
    Slot &s = m_slots[token];
    switch (m_endpoint.send(s.addr)) {
    case SysDescrQuery::Endpoint::SendResult::Sent:
        break;
    case SysDescrQuery::Endpoint::SendResult::Full:
        // Earlier requests still fill the send buffer (those to absent
        // neighbours wait for ARP): sending goes on once there is room.
        m_sendBlocked = true;
        return false;
    case SysDescrQuery::Endpoint::SendResult::Failed:
        fail(m_endpoint.errorString());
        return false;
    }
    ++s.attempt;
    s.answered = false;
    // A single address moves the bar with its first attempt only, a broadcast with each one, as
    // progressMaximum expects.
    if (s.attempt == 1 || s.broadcast)
        emit progress(m_progress = qMin(m_progress + 1, m_progressMax), m_progressMax);
    m_pending.expect(token, s.addr, s.broadcast);
    appendStatus(token, QStringLiteral(" - SNMP #") + QString::number(s.attempt));
    // The timeout is the same for the whole run, so appending keeps the deadlines in time order,
    // and expire needs to look only at the front.
    m_deadlines.push_back(Deadline{now() + m_opt.timeoutMs, token, s.attempt});
    return true;
}

void DiscoveryScan::expire()
{
    const qint64 t = now();
    while (!m_deadlines.empty() && m_deadlines.front().at <= t) {
        const Deadline d = m_deadlines.front();
        m_deadlines.pop_front();
        const auto it = m_slots.find(d.token);
        // Answers do not remove their deadlines. A stale one is known by its missing slot or by an
        // attempt number that no longer fits.
        if (it == m_slots.end() || it->attempt != d.attempt)
            continue;
        // With two attempts, the first expiry queues a retry and the second ends the SNMP phase.
        if (it->attempt < m_opt.attempts)
            m_retryQueue.push_back(d.token);
        else
            snmpPhaseOver(d.token);
    }
}

void DiscoveryScan::snmpPhaseOver(int token)
{
    m_pending.forget(token);
    const Slot &s = m_slots[token];
    // Only a silent single address goes on to the ping, and only if the request type allows it.
    // Its slot stays meanwhile, which keeps the scan from ending.
    if (!s.answered && !s.broadcast && m_opt.requestType != RequestType::OnlySnmp)
        m_fallbackQueue.push_back(token);
    else
        finishAddress(token);
}

// One answer can match the sender's own probe and a broadcast at once. The broadcast stays open
// until its deadlines pass, because more devices may still answer it.
void DiscoveryScan::onAnswer(quint32 sender, const SysDescrQuery::Answer &answer)
{
    if (m_phase != Phase::Scanning)
        return;
    qint64 order = -1;
    const QList<int> tokens = m_pending.match(sender);
    for (int token : tokens) {
        Slot &s = m_slots[token];
        s.answered = true;
        if (order < 0 || (s.broadcast && !m_walkOrder.contains(sender)))
            order = s.order;
        // A unicast wait ends with the answer of its own address only.
        if (!s.broadcast)
            finishAddress(token);
    }
    // The sender's own place in the walk wins over that of a broadcast it answered.
    if (m_walkOrder.contains(sender))
        order = m_walkOrder.value(sender);
    // An answer that matches no probe and no listed address is still used, sorted after the
    // addresses taken so far.
    if (order < 0)
        order = m_nextOrder;

    if (answer.kind == SysDescrQuery::Answer::BadLengthForm) {
        emit logLine(padded(sender) + QStringLiteral(": ") + SysDescrQuery::ParseErrorText);
    } else if (answer.kind == SysDescrQuery::Answer::Value && (answer.maker || !onlyMaker())
               && !m_logged.contains(sender)) {
        // Later answers of the same sender add neither a log line nor a candidate. Malformed
        // answers do not set this mark, so a good one can still follow.
        m_logged.insert(sender);
        const QString value = vesk::codec::fromAnsi(answer.value);
        emit logLine(padded(sender) + QStringLiteral(": ") + value);
        if (answer.maker)
            record(order, sender, value);
    }
    processDue();
}

void DiscoveryScan::startFallbacks()
{
    while (!m_paused && m_fallbacksRunning < m_opt.maxFallbacks && !m_fallbackQueue.empty()) {
        const int token = m_fallbackQueue.front();
        m_fallbackQueue.pop_front();
        const auto it = m_slots.constFind(token);
        if (it == m_slots.cend())
            continue;
        ++m_fallbacksRunning;
        QString plain = vesk::ipv4::plainForm(it->text);
        if (plain.isEmpty())
            plain = it->text;
        // The function, address and timeout are copied into the job, because the worker must not
        // read members that belong to this thread.
        const FallbackFn fn = m_fallback ? m_fallback : FallbackFn(DefaultFallback);
        const int timeout = m_opt.timeoutMs;
        appendStatus(token, QStringLiteral(" - Ping"));
        // The ping's answer is told here from the worker, to this run only.
        const std::weak_ptr<int> gen = m_generation;
        const int runGen = *m_generation;
        const std::function<void()> pinged = [this, gen, runGen, token] {
            QMetaObject::invokeMethod(
                this,
                [this, gen, runGen, token] {
                    const auto g = gen.lock();
                    if (g && *g == runGen)
                        fallbackPinged(token);
                },
                Qt::QueuedConnection);
        };
        onWorker([fn, plain, timeout, pinged] { return fn(plain, timeout, pinged); },
                 [this, token](const FallbackResult &r) { fallbackDone(token, r); });
    }
}

// Runs work on a worker and hands its result to done on this object's thread, so done may use the
// members without a lock.
template <class Work, class Done>
void DiscoveryScan::onWorker(Work work, Done done)
{
    // The answer comes back on this thread, and only to the run that asked.
    const std::weak_ptr<int> gen = m_generation;
    const int runGen = *m_generation;
    std::function<void()> job = [this, work, done, gen, runGen] {
        auto result = work();
        QMetaObject::invokeMethod(
            this,
            [done, result, gen, runGen] {
                // A result of an earlier run is dropped whole. This also protects the running
                // counters, which dropInFlight has set to 0 and done would lower once more.
                const auto g = gen.lock();
                if (g && *g == runGen)
                    done(result);
            },
            Qt::QueuedConnection);
    };
    // When no thread can be had (a process limit reached on a loaded
    // machine), the work waits for one rather than being lost, which would
    // leave the run without its end.
    if (m_unstarted.empty() && startWorker(job))
        return;
    // Only the first job to wait reports it, with the errno that startWorker left. Later ones
    // queue behind it without trying for a thread, which keeps the starting order.
    if (m_unstarted.empty()) {
        qWarning("The scan waits for a thread to run its work on: %s", std::strerror(errno));
        // Said where the progress is shown: a full bar that does not end
        // would otherwise look like a scan that hangs.
        emit statusText(m_statusLine + QStringLiteral(" - ")
                        + mTranslate::GetMessage(QStringLiteral("DISCOVER_MSG_NOTHREAD")));
    }
    m_unstarted.push_back(std::move(job));
    if (!m_startAgain.isActive())
        m_startAgain.start();
}

void DiscoveryScan::appendStatus(int token, const QString &step)
{
    // Steps are shown for the address the status line names, not for others
    // under way at the same time.
    if (token != m_statusToken)
        return;
    m_statusLine += step;
    emit statusText(m_statusLine);
}

void DiscoveryScan::fallbackPinged(int token)
{
    appendStatus(token, QStringLiteral(" - RSH"));
}

void DiscoveryScan::fallbackDone(int token, const FallbackResult &r)
{
    // Lowered first, so that the processDue at the end can start the next waiting fallback and see
    // whether the scan is over.
    --m_fallbacksRunning;
    const auto it = m_slots.constFind(token);
    if (it != m_slots.cend() && r.alive) {
        const QString addr = vesk::ipv4::normalize(it->text, false);
        if (r.maker) {
            // Written as tagged fields because checkScanEnd reads the MAC back out of this text
            // with ParseDeviceInfo to find duplicates.
            QString info = QStringLiteral("ORVA:") + r.mac;
            if (!r.firmware.isEmpty())
                info += QStringLiteral(" FW:") + r.firmware;
            emit logLine(addr + QStringLiteral(": ") + info);
            // Keeps a later SNMP answer from this address from logging and recording it again.
            m_logged.insert(it->addr);
            record(it->order, it->addr, info);
        } else if (!onlyMaker()) {
            emit logLine(addr + QStringLiteral(": ???? "));
        }
    }
    if (it != m_slots.cend())
        finishAddress(token);
    processDue();
}

// The single way out for a slot. A token that is already gone is ignored, so an answer and an
// expiry for the same probe do no harm.
void DiscoveryScan::finishAddress(int token)
{
    m_pending.forget(token);
    const auto it = m_slots.constFind(token);
    if (it == m_slots.cend())
        return;
    // Copied because erasing the slot ends the iterator's use.
    const quint32 addr = it->addr;
    m_slots.erase(it);
    ++m_doneCount;
    const auto probe = m_probing.constFind(addr);
    // Only the token registered as the address's probe marks it as settled; broadcasts are never
    // registered.
    if (probe != m_probing.cend() && *probe == token) {
        m_probing.erase(probe);
        m_probed.insert(addr);
    }
    // Entries waiting on this probe end with it and count as addresses of their own.
    for (int follower : m_followers.take(token))
        if (m_slots.remove(follower))
            ++m_doneCount;
}

void DiscoveryScan::record(qint64 order, quint32 addr, const QString &info)
{
    // Answers arrive in network order, so sorting, removing duplicates and the MaxFound limit wait
    // for checkScanEnd.
    m_candidates.append(Candidate{order, addr, FoundEntry{info, padded(addr)}});
}

void DiscoveryScan::checkScanEnd()
{
    // A paused run waits for its answer to the abort question first.
    if (m_paused || !m_walkEnded || !m_slots.isEmpty() || m_fallbacksRunning > 0)
        return;
    m_timer.stop();
    // Devices that answered one broadcast may share its order and are then sorted by address.
    std::stable_sort(m_candidates.begin(), m_candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.order != b.order ? a.order < b.order : a.addr < b.addr;
    });
    // One entry per device: a device seen at two addresses (or twice through
    // a broadcast) is entered where the walk met it first.
    QSet<QString> macs;
    for (const Candidate &c : std::as_const(m_candidates)) {
        if (m_found.size() >= MaxFound)
            break;
        QString mac, fqdn, name, fw, comment;
        mOrvaDevice::ParseDeviceInfo(c.entry.info, mac, fqdn, name, fw, comment);
        // Without a MAC the address stands in as the key. A device seen at .5 and .9 with one MAC
        // in either letter case gives a single entry, that of the earlier position.
        const QString key = mac.isEmpty() ? c.entry.address : mac.toUpper();
        if (macs.contains(key))
            continue;
        macs.insert(key);
        m_found.append(c.entry);
    }
    m_progress = m_progressMax;
    emit progress(m_progress, m_progressMax);
    emit scanEnded();
    if (m_phase != Phase::Scanning)
        return; // aborted by a receiver
    if (m_opt.resolveNames && !m_found.isEmpty())
        startResolving();
    else
        finish(Outcome::Completed);
}

void DiscoveryScan::startResolving()
{
    // The queue holds indexes into m_found, so that list must keep its order until the look-ups
    // are over.
    for (int i = 0; i < m_found.size(); ++i)
        if (!m_found.at(i).info.contains(QLatin1String("FQDN:")))
            m_lookupQueue.append(i);
    if (m_lookupQueue.isEmpty()) {
        finish(Outcome::Completed);
        return;
    }
    m_phase = Phase::Resolving;
    m_lookupOrder = m_lookupQueue;
    m_lookupsTotal = int(m_lookupQueue.size());
    m_progress = 0;
    // The extra step keeps the bar short of full until the last line has been logged.
    m_progressMax = m_lookupsTotal + 1;
    emit progress(m_progress, m_progressMax);
    emit logLine(QString(57, QLatin1Char('=')));
    startLookups();
}

void DiscoveryScan::startLookups()
{
    if (m_phase != Phase::Resolving)
        return;
    const ReverseFn fn = m_reverse ? m_reverse : ReverseFn(DefaultReverse);
    // Look-ups share the fallback limit. The queue lets each finished one make room for the next.
    while (!m_paused && m_lookupsRunning < m_opt.maxFallbacks && !m_lookupQueue.isEmpty()) {
        const int index = m_lookupQueue.takeFirst();
        const QString plain = vesk::ipv4::normalize(m_found.at(index).address, true);
        emit statusText(mTranslate::GetMessage(QStringLiteral("DISCOVER_MSG3")) + QLatin1Char(' ')
                        + m_found.at(index).address);
        ++m_lookupsRunning;
        onWorker([fn, plain] { return fn(plain); }, [this, index](const QString &name) { lookupDone(index, name); });
    }
}

void DiscoveryScan::lookupDone(int index, const QString &name)
{
    --m_lookupsRunning;
    m_lookupResults.insert(index, name);
    emit progress(m_progress = qMin(m_progress + 1, m_progressMax), m_progressMax);
    // Lines and names go in the list's order, whichever look-up ended first:
    // the next line waits for the next look-up of that order, nothing else.
    while (m_lookupsLogged < m_lookupsTotal) {
        const int i = m_lookupOrder.at(m_lookupsLogged);
        if (!m_lookupResults.contains(i))
            break;
        const QString n = m_lookupResults.take(i);
        FoundEntry &e = m_found[i];
        if (!n.isEmpty() && n != QLatin1String("unknown")) {
            emit logLine(e.address + QLatin1Char('=') + n);
            e.info += QStringLiteral(" FQDN:") + n;
        } else {
            emit logLine(e.address + QStringLiteral("=???"));
        }
        ++m_lookupsLogged;
    }
    if (m_lookupsLogged >= m_lookupsTotal) {
        emit progress(m_progress = m_progressMax, m_progressMax);
        // While paused the end is held back, and resume() finishes the run.
        if (!m_paused)
            finish(Outcome::Completed);
        return;
    }
    startLookups();
}

// Raising the generation first voids the results still to come from workers. The signal is emitted
// last, when the object is idle again, so a receiver can start the next scan from it.
void DiscoveryScan::finish(Outcome outcome)
{
    ++*m_generation;
    m_phase = Phase::Idle;
    m_paused = false;
    m_timer.stop();
    m_endpoint.close();
    dropInFlight();
    emit finished(outcome);
}

// What is waiting or under way; the results found so far stay.
void DiscoveryScan::dropInFlight()
{
    m_pending.clear();
    m_slots.clear();
    m_probing.clear();
    m_followers.clear();
    m_probed.clear();
    m_retryQueue.clear();
    m_newQueue.clear();
    m_fallbackQueue.clear();
    m_deadlines.clear();
    // Threads may still be running when the counters go to 0. Their results are dropped by the
    // generation check, so they never lower these counters.
    m_fallbacksRunning = 0;
    m_lookupQueue.clear();
    m_lookupsRunning = 0;
    m_unstarted.clear();
    m_startAgain.stop();
    m_sendBlocked = false;
}

void DiscoveryScan::fail(const QString &error)
{
    // Set before finish, so that a receiver of finished can already read it.
    m_error = error;
    finish(Outcome::Failed);
}

// Sets the timer to the earlier of the next deadline and the next allowed send. Fallbacks and a
// blocked socket need no timer, since they report by their own events.
void DiscoveryScan::reschedule()
{
    // With a clock set, the timer stays off and time moves on only when something calls in, such
    // as tick().
    if (m_clock)
        return;
    qint64 wake = -1;
    if (!m_deadlines.empty())
        wake = m_deadlines.front().at;
    if (!m_paused && !m_sendBlocked && (!m_retryQueue.empty() || !m_newQueue.empty())) {
        // Rounded up, because waking a fraction early would find the send not yet due.
        const qint64 sendAt = qint64(std::ceil(m_nextSendAt));
        wake = wake < 0 ? sendAt : qMin(wake, sendAt);
    }
    if (wake < 0) {
        m_timer.stop();
        return;
    }
    // A time already past gives 0. A wait above a minute is cut short, and the early wake-up just
    // plans again.
    m_timer.start(int(std::clamp<qint64>(wake - now(), 0, 60000)));
}

} // namespace discovery
