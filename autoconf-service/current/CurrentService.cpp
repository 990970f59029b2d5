#include "CurrentService.h"

#include "AdminTransport.h"
#include "FirmwareCheck.h"
#include "IPv4Text.h"
#include "PeerCheck.h"
#include "RequestReader.h"
#include "ServiceHost.h"
#include "SetupEdit.h"
#include "TextCodec.h"
#include "mAutoConf.h"
#include "mTransaction.h"

#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <map>
#include <set>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unordered_map>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using AdminTransport::AdminMessage;

namespace CurrentService {

namespace {

// However a peer trickles its bytes, a request is whole within this time,
// and one answer within the second.
constexpr auto RequestDeadline = 30s;
constexpr auto AnswerDeadline = 300s;
// Rounds (seconds) a send may go without progress, and that a whole
// command's send may take however the device paces its reading.
constexpr int SendStallRounds = 30;
constexpr int SendRounds = 300;
// Rounds a record may wait for the transaction file's lock held elsewhere.
constexpr int RecordLockRounds = 30;
constexpr qsizetype FirmwareHead = 256;
constexpr qsizetype FirmwarePiece = 32768;
constexpr qsizetype LogoBytes = 98304;

enum Code { SetupGet = 2, SetupSend = 3, Download = 4, Object = 10 };

const char *commandName(int code)
{
    static const char *const names[] = {"ov_reboot", "ov_version", "setup_get", "setup_send", "ov_download",
                                        "ov_serial", "ov_getstats", "", "", "", "ov_object"};
    return code >= 0 && code <= 10 ? names[code] : "";
}

struct Config {
    QString EnvFile, LogFile, HostIP, TransactionFile, ArchiveFolder;
    int MaxSessions = 64;
    int GraceSeconds = 30;
    // Connections per source address, whether their request is still
    // arriving, queued or served: a site's devices behind one NAT address
    // boot together, a single peer holding hundreds is not a device.
    int MaxWaitingPerSource = 512;
};

// The environment file's identity: the console replaces it by a rename.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    qint64 mtimeNs = -1;
    bool operator==(const Stamp &) const = default;
};

bool stampOf(const QString &path, Stamp &s)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    s = Stamp{st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

QString firmwareErrorText(const QString &result)
{
    if (!result.contains(QLatin1Char(':')))
        return result;
    const int n = mAutoConf::AtoI(result.mid(4));
    switch (n) {
    case 1: return QStringLiteral("Firmware file too short");
    case 2: return QStringLiteral("Firmware file too long");
    case 3: return QStringLiteral("Bad TFTP parameters");
    case 4: return QStringLiteral("This firmware is not compliant with the Orva hardware");
    case 5: case 6: case 7: return QStringLiteral("Checksum error");
    case 8: return QStringLiteral("RAM-only firmware. Not allowed");
    case 9: case 10: case 11: case 12: return QStringLiteral("Flash error");
    default: return result;
    }
}

QString objectErrorText(const QString &result)
{
    if (!result.startsWith(QLatin1String("ERR:")))
        return {};
    const int n = mAutoConf::AtoI(result.mid(4));
    static const char *const texts[] = {"Not enough room to store this object", "Object type not supported",
                                        "Object not found", "Not enough memory", "Incorrect object format",
                                        "Password error processing", "Only one logo can be stored",
                                        "This friendly name already exists. Certificate not stored."};
    if (n < 300)
        return {};
    return QStringLiteral(": ") + (n <= 307 ? QString::fromLatin1(texts[n - 300]) : QString());
}

class Server;

// One device's connection and the session on it.
class Session {
public:
    Session(Server &server, int fd, QString peer, QByteArray request)
        : m_srv(server), m_fd(fd), m_peer(std::move(peer)), m_request(std::move(request))
    {
    }
    void run();

private:
    bool send(const QByteArray &bytes, QString &result);
    bool wait(AdminTransport::Receiver &r, int tries, qsizetype cap, std::chrono::seconds deadline, QString &result);
    bool post(const AdminTransport::AdminCommand &cmd, QString &result);
    bool answer(int tries, bool pause, AdminMessage &msg, QString &result);
    bool runCommand(int code, const QString &caption, const QString &password, const QString &path,
                    const QString &values, bool reset);
    void end(bool withLine);

    Server &m_srv;
    int m_fd;
    QString m_peer;
    QByteArray m_request; // whole, as the accepting thread read it
    QString m_mac;
    // What is left of the time the current command's sends may take, its
    // firmware pieces together (the device's answers are not counted).
    std::chrono::steady_clock::duration m_sendLeft{};
};

class Server {
public:
    Server(const Options &o) : opt(o)
    {
        if (o.clock)
            log.setClock(o.clock);
    }
    int run();

    // Session side.
    std::shared_ptr<const mAutoConf::AutoConfTable> table()
    {
        std::lock_guard lock(m_tableMutex);
        return m_table;
    }
    // A re-read when the file changed; false when it cannot be read (the last
    // good table stays).
    bool reReadIfChanged();
    void track(int fd, bool add)
    {
        std::lock_guard lock(m_activeMutex);
        if (add)
            m_active.insert(fd);
        else
            m_active.erase(fd);
    }

    Options opt;
    Config cfg;
    ServiceLog::Log log;
    // Set when the grace time is over and the sessions' connections are cut.
    std::atomic<bool> cutByStop{false};
    // The end of the stop's grace time (steady clock), the far future until
    // a stop begins.
    std::atomic<std::chrono::steady_clock::rep> graceEnd{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};

private:
    bool readConfig(QString &message);
    bool startListener(QString &message);
    void acceptLoop();
    void worker();
    void stop();

    // The accepting thread's side: connections whose request is still
    // arriving, read without blocking from one epoll set.
    struct Incoming {
        int fd = -1;
        quint32 source = 0;
        QString peer;
        RequestReader reader;
        qsizetype held = 0; // as counted in m_held and m_bySize
        std::chrono::steady_clock::time_point deadline;    // the whole request
        std::chrono::steady_clock::time_point silentUntil; // the next piece
    };
    // Refusals since the last summary line.
    struct Refusals {
        std::map<quint32, long> overCap; // per source address
        long busy = 0;                   // too many connections waiting
        long descriptors = 0;            // out of descriptors
        long queueFull = 0;              // every worker busy, the queue full
        long macRunning = 0;             // a session of the request's MAC running
        bool any() const { return !overCap.empty() || busy || descriptors || queueFull || macRunning; }
    };
    void acceptSome(std::chrono::steady_clock::time_point now);
    void readSome(int fd, std::chrono::steady_clock::time_point now);
    enum class Drop { Quiet, Invalid, Silent };
    void dropIncoming(int fd, Drop how);
    void forgetIncoming(std::unordered_map<int, Incoming>::iterator it);
    void shed();
    void giveMemoryBack();
    void sweepIncoming(std::chrono::steady_clock::time_point now);
    void summarise();
    void enqueue(int fd, quint32 source, const QString &peer, QByteArray request);
    int sessionsOf(quint32 source);
    // Connections dropped since the last summary: requests replaced by a
    // newer one of the same MAC, silent past their time beyond the few
    // logged one by one, over the budget of waiting bytes.
    long m_replaced = 0;
    long m_silentUnlogged = 0;
    int m_silentLogged = 0;
    long m_overBudget = 0;
    // Times accepting paused while no descriptor was free (the connections
    // wait in the listener's backlog meanwhile).
    long m_acceptPauses = 0;
    // The bytes held for waiting requests, and the waiting connections by
    // the bytes they hold (the largest goes first when over the budget).
    qint64 m_held = 0;
    qint64 m_heldPeak = 0;
    std::set<std::pair<qsizetype, int>> m_bySize;
    int m_epoll = -1;
    bool m_listening = false;
    std::chrono::steady_clock::time_point m_resumeAt;
    std::unordered_map<int, Incoming> m_incoming;
    std::unordered_map<quint32, int> m_perSource;
    size_t m_incomingCap = 0;
    Refusals m_refused;

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_tableMutex;
    std::shared_ptr<const mAutoConf::AutoConfTable> m_table;
    Stamp m_stamp;
    std::mutex m_reReadMutex;

    // The worker pool and its queue of accepted connections.
    struct Pending {
        int fd = -1;
        quint32 source = 0;
        QString peer;
        QByteArray request;
        QString mac; // empty when the request names no MAC
    };
    std::deque<Pending>::iterator pickLocked();
    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::deque<Pending> m_queue;
    // A device needs one session at a time, and no address may take every
    // worker: per MAC, whether its session is queued (false) or running
    // (true); per address, its queued and running sessions, and the running
    // ones alone, which stay within m_runningShare while others wait.
    std::unordered_map<QString, bool> m_macs;
    std::unordered_map<quint32, int> m_sessionsPerSource;
    std::unordered_map<quint32, int> m_runningPerSource;
    int m_runningShare = 1;
    size_t m_queueCap = 0;
    bool m_closing = false;
    std::vector<std::thread> m_workers;
    std::atomic<int> m_busy{0};
    std::mutex m_activeMutex;
    std::set<int> m_active;
};

// ---------------------------------------------------------------- start-up

bool Server::readConfig(QString &message)
{
    using ServiceHost::ReadText;
    QString transaction;
    if (!ReadText(QStringLiteral("AutoConfFile"), cfg.EnvFile) || cfg.EnvFile.isEmpty()) {
        message = QStringLiteral("No 'Environment file' in registry\n");
        return false;
    }
    if (!ReadText(QStringLiteral("AutoConfLogFile"), cfg.LogFile)) {
        message = QStringLiteral("No 'log file' in registry\n");
        return false;
    }
    if (!ReadText(QStringLiteral("HostIP"), cfg.HostIP) || cfg.HostIP.isEmpty()) {
        message = QStringLiteral("No LocalHostIP in registry\n");
        return false;
    }
    ReadText(QStringLiteral("DBTransactionFile"), cfg.TransactionFile);
    // An empty folder would put the archives in the working directory.
    if (!ReadText(QStringLiteral("ArchiveSetupFolder"), cfg.ArchiveFolder) || cfg.ArchiveFolder.isEmpty()) {
        message = QStringLiteral("No 'Archive Folder' in registry\n");
        return false;
    }
    if (cfg.LogFile.isEmpty()) {
        message = QStringLiteral("The log filename is empty in the registry\n");
        return false;
    }
    cfg.MaxSessions = qBound(1, ServiceHost::ReadNumber(QStringLiteral("AutoConfMaxSessions"), 64), 4096);
    cfg.GraceSeconds = qBound(0, ServiceHost::ReadNumber(QStringLiteral("AutoConfStopGraceSeconds"), 30), 3600);
    cfg.MaxWaitingPerSource =
        qBound(1, ServiceHost::ReadNumber(QStringLiteral("AutoConfMaxWaitingPerAddress"), 512), 1 << 20);
    if (!log.open(cfg.LogFile)) {
        message = QStringLiteral("Can't open/create logfile (err %1)").arg(errno);
        return false;
    }
    return true;
}

bool Server::startListener(QString &message)
{
    if (cfg.HostIP.isEmpty()) {
        message = QStringLiteral("The LocalHostIP is missing in the registry\n");
        return false;
    }
    if (cfg.EnvFile.isEmpty()) {
        message = QStringLiteral("The auto-configuration filename is missing in the registry\n");
        return false;
    }
    if (!mAutoConf::FileExists(cfg.EnvFile)) {
        message = QStringLiteral("The auto-configuration file doesn't exist (%1)\n").arg(cfg.EnvFile);
        return false;
    }
    auto table = std::make_shared<mAutoConf::AutoConfTable>();
    Stamp stamp;
    stampOf(cfg.EnvFile, stamp);
    const mAutoConf::ReadStatus st = mAutoConf::ReadEnvironment(cfg.EnvFile, mAutoConf::Profile::Current, *table);
    if (st == mAutoConf::ReadStatus::NoPort) {
        // A missing port would make the system choose one that no device knows.
        message = QStringLiteral("No TcpPort in the auto-configuration file (%1)\n").arg(cfg.EnvFile);
        return false;
    }
    if (st != mAutoConf::ReadStatus::Ok) {
        message = QStringLiteral("Can't read Auto-Configuration file\n");
        return false;
    }
    for (const QString &note : table->Notes)
        log.line(QStringLiteral("Auto-Configuration file: %1\n").arg(note));
    // Port 0 or a text that is no port would let the system choose one that
    // no device knows: refused as the legacy build refuses it.
    bool portOk = false;
    const int port = table->Settings.TcpPort.trimmed().toInt(&portOk);
    if (!portOk || port < 1 || port > 65535) {
        message = QStringLiteral("Can't listen %1:%2\n").arg(cfg.HostIP, table->Settings.TcpPort);
        return false;
    }

    const std::optional<quint32> addr = vesk::ipv4::parse(cfg.HostIP);
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        message = QStringLiteral("socket creation failure\n");
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quint16(port));
    if (!addr
        || (sa.sin_addr.s_addr = htonl(*addr), ::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)) {
        message = QStringLiteral("Can't listen %1:%2\n").arg(cfg.HostIP).arg(port);
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    if (::listen(m_listen, SOMAXCONN) != 0) {
        message = QStringLiteral("listen error\n");
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    {
        std::lock_guard lock(m_tableMutex);
        m_table = table;
        m_stamp = stamp;
    }
    const auto yes = [](int v) { return v ? QStringLiteral("yes") : QStringLiteral("no"); };
    message = QStringLiteral("Orva Auto-Configuration Server - V2.8\n\n")
              + QStringLiteral("Environment File:   ") + cfg.EnvFile + QStringLiteral(" (Auto-ReRead: ")
              + yes(table->Settings.AutoReRead) + QStringLiteral(")\nTransaction File:   ") + cfg.TransactionFile
              + QStringLiteral("\nFirmware Analysing: ") + yes(table->Settings.AnalyseFW) + QStringLiteral("\n\n")
              + QStringLiteral("%1 - Listening on %2:%3...\n\n")
                    .arg(ServiceLog::FormatTimestamp(log.now()), cfg.HostIP)
                    .arg(m_port);
    return true;
}

bool Server::reReadIfChanged()
{
    Stamp now;
    if (!stampOf(cfg.EnvFile, now)) {
        log.line(QStringLiteral("Auto-Configuration file: devices are refused until it reads again\n"));
        return false;
    }
    {
        std::lock_guard lock(m_tableMutex);
        if (now == m_stamp)
            return true;
    }
    // One session parses the changed file, without holding the lock that the
    // others take for the table; they match against the table in use until
    // the new one replaces it whole.
    std::unique_lock reread(m_reReadMutex, std::try_to_lock);
    if (!reread.owns_lock())
        return true;
    auto table = std::make_shared<mAutoConf::AutoConfTable>();
    if (mAutoConf::ReadEnvironment(cfg.EnvFile, mAutoConf::Profile::Current, *table) != mAutoConf::ReadStatus::Ok) {
        log.line(QStringLiteral("Auto-Configuration file: devices are refused until it reads again\n"));
        return false;
    }
    for (const QString &note : table->Notes)
        log.line(QStringLiteral("Auto-Configuration file: %1\n").arg(note));
    std::lock_guard lock(m_tableMutex);
    m_table = table;
    m_stamp = now;
    return true;
}

// ---------------------------------------------------------------- accepting

int Server::run()
{
    QString message;
    if (!readConfig(message)) {
        ServiceHost::LogEvent(ServiceHost::EventType::Error, 1, message);
        return 1;
    }
    if (!startListener(message)) {
        log.raw(message);
        ServiceHost::LogEvent(ServiceHost::EventType::Error, 1, message);
        return 2;
    }
    log.line(message, false);
    if (opt.onListening)
        opt.onListening(m_port);
    ServiceHost::Notify("READY=1");
    acceptLoop();
    stop();
    return 0;
}

namespace {
// How often the waiting connections' times are checked, and the refusals
// summed up (in protocol rounds).
constexpr int SweepsPerRound = 5;
constexpr int SummaryRounds = 10;
// Connections dropped silent that are logged one by one in a summary interval.
constexpr int SilentLinesPerSummary = 5;
// Descriptors kept for everything but the waiting connections: the log,
// files the sessions open, the queue's and the sessions' connections.
constexpr int SpareDescriptors = 64;
// Descriptors for waiting and queued connections below which the sessions
// are made fewer.
constexpr int MinWaitingDescriptors = 40;

QString dotted(quint32 address)
{
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}
} // namespace

int Server::sessionsOf(quint32 source)
{
    std::lock_guard lock(m_queueMutex);
    const auto it = m_sessionsPerSource.find(source);
    return it == m_sessionsPerSource.end() ? 0 : it->second;
}

void Server::enqueue(int fd, quint32 source, const QString &peer, QByteArray request)
{
    const QString mac = RequestMac(request);
    std::unique_lock lock(m_queueMutex);
    if (!mac.isEmpty()) {
        const auto known = m_macs.find(mac);
        if (known != m_macs.end() && known->second) {
            // The device's session is running: a second one at once would
            // only hold another worker.
            lock.unlock();
            ::close(fd);
            ++m_refused.macRunning;
            return;
        }
        if (known != m_macs.end()) {
            // Queued: the newer request takes the older one's place.
            for (Pending &p : m_queue) {
                if (p.mac != mac)
                    continue;
                const int old = p.fd;
                if (--m_sessionsPerSource[p.source] <= 0)
                    m_sessionsPerSource.erase(p.source);
                ++m_sessionsPerSource[source];
                p = Pending{fd, source, peer, std::move(request), mac};
                lock.unlock();
                ::close(old);
                ++m_replaced;
                return;
            }
        }
    }
    if (m_queue.size() >= m_queueCap) {
        lock.unlock();
        ::close(fd);
        ++m_refused.queueFull;
        return;
    }
    m_queue.push_back({fd, source, peer, std::move(request), mac});
    ++m_sessionsPerSource[source];
    if (!mac.isEmpty())
        m_macs[mac] = false;
    lock.unlock();
    m_queueCv.notify_one();
}

void Server::forgetIncoming(std::unordered_map<int, Incoming>::iterator it)
{
    Incoming &in = it->second;
    if (--m_perSource[in.source] <= 0)
        m_perSource.erase(in.source);
    m_bySize.erase({in.held, in.fd});
    m_held -= in.held;
    m_incoming.erase(it);
}

void Server::dropIncoming(int fd, Drop how)
{
    const auto it = m_incoming.find(fd);
    if (it == m_incoming.end())
        return;
    forgetIncoming(it);
    // A few silent ones are logged one by one in each summary interval; a
    // crowd of them is counted in the summary instead of a line each.
    if (how == Drop::Silent && m_silentLogged >= SilentLinesPerSummary) {
        ++m_silentUnlogged;
        how = Drop::Quiet;
    } else if (how == Drop::Silent) {
        ++m_silentLogged;
        how = Drop::Invalid;
    }
    if (how == Drop::Invalid)
        log.line(QStringLiteral("Invalid XML data received\n\n"));
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd); // leaves the epoll set with it
}

void Server::shed()
{
    // Over the budget the largest waiting request goes: a device's request
    // is about 500 bytes, a peer holding tens of kilobytes is not a device.
    while (m_held > opt.waitingBytesBudget && !m_bySize.empty()) {
        dropIncoming(m_bySize.rbegin()->second, Drop::Quiet);
        ++m_overBudget;
    }
}

void Server::giveMemoryBack()
{
    // After a flood of waiting requests the freed memory goes back to the
    // system instead of staying resident.
    if (m_heldPeak >= 4 * 1024 * 1024 && m_held < m_heldPeak / 8) {
        ::malloc_trim(0);
        m_heldPeak = m_held;
    }
}

void Server::acceptSome(std::chrono::steady_clock::time_point now)
{
    // A bounded batch, so that reading the waiting connections goes on
    // under a flood of new ones.
    for (int i = 0; i < 256; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The listener stays readable while no descriptor is free:
                // leave it alone for a moment instead of spinning on it. The
                // connections wait in its backlog meanwhile, none is refused.
                ++m_acceptPauses;
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
                m_listening = false;
                m_resumeAt = now + std::chrono::milliseconds(qMax(10, opt.secondMs / 10));
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                log.line(QStringLiteral("Accept failure. Errno: %1)\n").arg(errno, 0, 16));
            }
            return;
        }
        const quint32 source = ntohl(peer.sin_addr.s_addr);
        int &waiting = m_perSource[source];
        if (waiting + sessionsOf(source) >= cfg.MaxWaitingPerSource || m_incoming.size() >= m_incomingCap) {
            if (waiting == 0)
                m_perSource.erase(source);
            if (m_incoming.size() >= m_incomingCap)
                ++m_refused.busy;
            else
                ++m_refused.overCap[source];
            ::close(fd);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            if (waiting == 0)
                m_perSource.erase(source);
            ++m_refused.descriptors;
            ::close(fd);
            continue;
        }
        ++waiting;
        Incoming &in = m_incoming[fd];
        in.fd = fd;
        in.source = source;
        in.peer = dotted(source);
        in.deadline = now + RequestDeadline;
        // Five rounds of silence before the first piece.
        in.silentUntil = now + std::chrono::milliseconds(qint64(opt.secondMs) * 5);
    }
}

void Server::readSome(int fd, std::chrono::steady_clock::time_point now)
{
    const auto it = m_incoming.find(fd);
    if (it == m_incoming.end())
        return;
    Incoming &in = it->second;
    char buf[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0)
            return dropIncoming(fd, Drop::Invalid); // closed or broken before the request was whole
        const auto state = in.reader.feed(buf, got);
        if (state == RequestReader::State::Invalid)
            return dropIncoming(fd, Drop::Invalid);
        if (state == RequestReader::State::Complete) {
            QByteArray request = in.reader.request();
            const QString peer = in.peer;
            const quint32 source = in.source;
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            forgetIncoming(it);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return enqueue(fd, source, peer, std::move(request));
        }
        if (in.reader.held() != in.held) {
            m_bySize.erase({in.held, fd});
            m_held += in.reader.held() - in.held;
            in.held = in.reader.held();
            m_bySize.insert({in.held, fd});
            m_heldPeak = qMax(m_heldPeak, m_held);
            if (m_held > opt.waitingBytesBudget) {
                shed();
                if (!m_incoming.count(fd))
                    return;
            }
        }
        // Thirty rounds of silence after each piece, within the deadline.
        in.silentUntil = now + std::chrono::milliseconds(qint64(opt.secondMs) * 30);
    }
}

void Server::sweepIncoming(std::chrono::steady_clock::time_point now)
{
    std::vector<int> late;
    for (const auto &[fd, in] : m_incoming)
        if (now >= in.silentUntil || now >= in.deadline)
            late.push_back(fd);
    for (int fd : late)
        dropIncoming(fd, Drop::Silent);
    giveMemoryBack();
}

void Server::summarise()
{
    if (!m_refused.any() && !m_replaced && !m_silentUnlogged && !m_overBudget && !m_acceptPauses) {
        m_silentLogged = 0;
        return;
    }
    QStringList parts;
    if (!m_refused.overCap.empty()) {
        long total = 0;
        QStringList sources;
        for (const auto &[source, count] : m_refused.overCap) {
            total += count;
            if (sources.size() < 5)
                sources << QStringLiteral("%1: %2").arg(dotted(source)).arg(count);
        }
        if (m_refused.overCap.size() > 5)
            sources << QStringLiteral("...");
        parts << QStringLiteral("%1 from addresses with %2 connections waiting or served (%3)")
                     .arg(total)
                     .arg(cfg.MaxWaitingPerSource)
                     .arg(sources.join(QStringLiteral(", ")));
    }
    if (m_refused.busy)
        parts << QStringLiteral("%1 with %2 connections waiting in all").arg(m_refused.busy).arg(m_incomingCap);
    if (m_refused.descriptors)
        parts << QStringLiteral("%1 while no descriptor was free").arg(m_refused.descriptors);
    if (m_acceptPauses)
        log.line(QStringLiteral("Accepting paused %1 times while no descriptor was free "
                                "(the connections waited in the backlog)\n")
                     .arg(m_acceptPauses));
    m_acceptPauses = 0;
    if (m_refused.queueFull)
        parts << QStringLiteral("%1 with every session busy and %2 requests queued").arg(m_refused.queueFull).arg(m_queueCap);
    if (m_refused.macRunning)
        parts << QStringLiteral("%1 while a session of their MAC was running").arg(m_refused.macRunning);
    if (!parts.isEmpty())
        log.line(QStringLiteral("Connections refused: %1\n").arg(parts.join(QStringLiteral("; "))));
    m_refused = Refusals();
    QStringList dropped;
    if (m_replaced)
        dropped << QStringLiteral("%1 replaced by a newer request of their MAC").arg(m_replaced);
    if (m_silentUnlogged)
        dropped << QStringLiteral("%1 more silent past their time").arg(m_silentUnlogged);
    if (m_overBudget)
        dropped << QStringLiteral("%1 over the budget of %2 bytes of waiting requests")
                       .arg(m_overBudget)
                       .arg(opt.waitingBytesBudget);
    if (!dropped.isEmpty())
        log.line(QStringLiteral("Connections dropped: %1\n").arg(dropped.join(QStringLiteral("; "))));
    m_replaced = m_silentUnlogged = m_overBudget = 0;
    m_silentLogged = 0;
}

void Server::acceptLoop()
{
    // Every session holds its connection and a file; the waiting connections
    // and the queue need descriptors of their own. Under a low limit the
    // sessions are fewer, so that a session never finds none free.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const qint64 limit = lim.rlim_cur == RLIM_INFINITY ? qint64(1) << 20 : qint64(lim.rlim_cur);
    const qint64 spare = qMin<qint64>(SpareDescriptors, limit / 4);
    const int fit = int(qMax<qint64>(1, (limit - spare - MinWaitingDescriptors) / 2));
    if (fit < cfg.MaxSessions) {
        log.line(QStringLiteral("AutoConfMaxSessions %1 lowered to %2 by the limit of %3 open files\n")
                     .arg(cfg.MaxSessions)
                     .arg(fit)
                     .arg(limit));
        cfg.MaxSessions = fit;
    }
    for (int i = 0; i < cfg.MaxSessions; ++i) {
        try {
            m_workers.emplace_back([this] { worker(); });
        } catch (const std::system_error &e) {
            log.line(QStringLiteral("CreateThread failure. Errno: %1)\n").arg(e.code().value(), 0, 16));
            break;
        }
    }
    // Every waiting connection holds a descriptor: together with the queue
    // and the sessions they stay below the process's limit.
    const qint64 budget = qMax<qint64>(8, limit - spare - 2 * qint64(cfg.MaxSessions));
    m_queueCap = size_t(qMin<qint64>(qMax(1024, cfg.MaxSessions * 4), budget / 4));
    // One address may hold most workers, never all while others wait.
    m_runningShare = cfg.MaxSessions > 1 ? cfg.MaxSessions - qMax(1, cfg.MaxSessions / 4) : 1;
    m_incomingCap = size_t(budget - qint64(m_queueCap));

    const int stopFd = ServiceHost::InstallStopSignals();
    ::fcntl(m_listen, F_SETFL, ::fcntl(m_listen, F_GETFL) | O_NONBLOCK);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = stopFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, stopFd, &ev);
    ev.data.fd = m_listen;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &ev);
    m_listening = true;

    using Clock = std::chrono::steady_clock;
    const auto sweepEvery = std::chrono::milliseconds(qMax(10, opt.secondMs / SweepsPerRound));
    const auto summaryEvery = std::chrono::milliseconds(qint64(opt.secondMs) * SummaryRounds);
    auto nextSweep = Clock::now() + sweepEvery;
    auto nextSummary = Clock::now() + summaryEvery;
    std::vector<epoll_event> events(512);
    for (;;) {
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), int(sweepEvery.count()));
        if (n < 0 && errno != EINTR)
            break;
        const auto now = Clock::now();
        bool stopping = false;
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == stopFd)
                stopping = true;
            else if (fd == m_listen)
                acceptSome(now);
            else
                readSome(fd, now);
        }
        if (stopping)
            break;
        if (!m_listening && now >= m_resumeAt) {
            ev.data.fd = m_listen;
            m_listening = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &ev) == 0;
        }
        if (now >= nextSweep) {
            sweepIncoming(now);
            nextSweep = now + sweepEvery;
        }
        if (now >= nextSummary) {
            summarise();
            nextSummary = now + summaryEvery;
        }
    }
    summarise();
    // Connections whose request had not arrived are closed at once.
    for (const auto &[fd, in] : m_incoming)
        ::close(fd);
    m_incoming.clear();
    m_perSource.clear();
    m_bySize.clear();
    m_held = 0;
    ::close(m_epoll);
    m_epoll = -1;
}

// The oldest queued request of the address with the fewest running
// sessions, among those below their share; end() when none may start.
std::deque<Server::Pending>::iterator Server::pickLocked()
{
    auto best = m_queue.end();
    int bestRunning = m_runningShare;
    for (auto it = m_queue.begin(); it != m_queue.end() && bestRunning > 0; ++it) {
        const auto r = m_runningPerSource.find(it->source);
        const int running = r == m_runningPerSource.end() ? 0 : r->second;
        if (running < bestRunning) {
            best = it;
            bestRunning = running;
        }
    }
    return best;
}

void Server::worker()
{
    for (;;) {
        Pending p;
        {
            std::unique_lock lock(m_queueMutex);
            auto next = m_queue.end();
            m_queueCv.wait(lock, [&] { return m_closing || (next = pickLocked()) != m_queue.end(); });
            if (m_closing)
                return;
            p = std::move(*next);
            m_queue.erase(next);
            ++m_runningPerSource[p.source];
            if (!p.mac.isEmpty())
                m_macs[p.mac] = true;
            // Counted busy before the lock goes: a stop that empties the
            // queue afterwards waits for this session.
            ++m_busy;
        }
        Session(*this, p.fd, p.peer, std::move(p.request)).run();
        {
            std::lock_guard lock(m_queueMutex);
            if (--m_runningPerSource[p.source] <= 0)
                m_runningPerSource.erase(p.source);
            if (--m_sessionsPerSource[p.source] <= 0)
                m_sessionsPerSource.erase(p.source);
            if (!p.mac.isEmpty())
                m_macs.erase(p.mac);
            --m_busy;
        }
        ::shutdown(p.fd, SHUT_RDWR);
        ::close(p.fd);
        // A request held back by its address's share may start now.
        m_queueCv.notify_all();
    }
}

void Server::stop()
{
    ServiceHost::Notify("STOPPING=1");
    ::close(m_listen);
    m_listen = -1;
    {
        // Connections accepted but not yet served are closed at once.
        std::lock_guard lock(m_queueMutex);
        for (const Pending &p : m_queue)
            ::close(p.fd);
        m_queue.clear();
        m_closing = true;
    }
    m_queueCv.notify_all();
    // Running sessions finish within the grace time; past it their
    // connections are cut, which ends their waits. The service manager is
    // told how long the stop may still take, so that it does not kill a
    // download the grace time allows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(cfg.GraceSeconds);
    graceEnd = deadline.time_since_epoch().count();
    auto extend = [&deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        const QByteArray note = "EXTEND_TIMEOUT_USEC=" + QByteArray::number(qint64(left.count()) + 10000000);
        ServiceHost::Notify(note.constData());
    };
    extend();
    auto nextNote = std::chrono::steady_clock::now() + 5s;
    while (m_busy > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        if (std::chrono::steady_clock::now() >= nextNote) {
            extend();
            nextNote += 5s;
        }
    }
    {
        std::lock_guard lock(m_activeMutex);
        cutByStop = true;
        for (int fd : m_active)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : m_workers)
        t.join();
    log.line(QStringLiteral("Server stopped\n"));
    log.close();
}

// ---------------------------------------------------------------- transport

bool Session::send(const QByteArray &bytes, QString &result)
{
    // A device that stops reading must not hold the worker: a send that makes
    // no progress for SendStallRounds rounds ends with a time-out, and so
    // does a command whose sends a device reading a little now and then
    // stretches past SendRounds rounds in all.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + m_sendLeft;
    struct Spent {
        std::chrono::steady_clock::duration &left;
        std::chrono::steady_clock::time_point started;
        ~Spent() { left -= std::chrono::steady_clock::now() - started; }
    } spent{m_sendLeft, started};
    qsizetype done = 0;
    int idle = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            idle = 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (idle >= SendStallRounds || std::chrono::steady_clock::now() >= deadline) {
                result = QStringLiteral("Send XML SRV socket error: %1").arg(ETIMEDOUT);
                return false;
            }
            pollfd p{m_fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, m_srv.opt.secondMs);
            if (r == 0)
                ++idle;
            else if (r < 0 && errno != EINTR)
                idle = SendStallRounds;
            continue;
        }
        result = QStringLiteral("Send XML SRV socket error: %1").arg(n < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

bool Session::wait(AdminTransport::Receiver &r, int tries, qsizetype cap, std::chrono::seconds limit,
                   QString &result)
{
    result = QStringLiteral("No response from Orva Device");
    r.clear();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int count = 0;
    char buf[4096];
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int n = ::poll(&p, 1, m_srv.opt.secondMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = QStringLiteral("Broken pipe\n");
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result = QStringLiteral("The device took too long to send its message");
            return false;
        }
        if (n == 0) {
            if (++count >= tries)
                return false;
            continue;
        }
        const ssize_t got = ::recv(m_fd, buf, sizeof buf, 0);
        if (got <= 0)
            return false;
        result.clear();
        const auto state = r.message().size() + got > cap ? AdminTransport::Receiver::State::TooLarge
                                                           : r.append(QByteArray(buf, got));
        if (state == AdminTransport::Receiver::State::TooLarge) {
            result = QStringLiteral("The message of the device is too large");
            return false;
        }
        if (state == AdminTransport::Receiver::State::Complete)
            return true;
        tries = 30;
        count = 0;
    }
}

bool Session::post(const AdminTransport::AdminCommand &cmd, QString &result)
{
    const QByteArray doc = AdminTransport::BuildAdminCommand(cmd, m_srv.log.now());
    if (doc.size() > AdminTransport::MaxCommandBytes) {
        result = QStringLiteral("The command is too large to be sent");
        return false;
    }
    return send(AdminTransport::FrameAdminPost(doc, m_srv.cfg.HostIP), result);
}

bool Session::answer(int tries, bool pause, AdminMessage &msg, QString &result)
{
    if (pause)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_srv.opt.postPauseMs));
    AdminTransport::Receiver r;
    if (!wait(r, tries, AdminTransport::MaxMessageBytes, AnswerDeadline, result))
        return false;
    return AdminTransport::ParseAdminXml(r.message(), msg, result) == 1;
}

// ---------------------------------------------------------------- commands

bool Session::runCommand(int code, const QString &caption, const QString &password, const QString &path,
                         const QString &values, bool reset)
{
    ServiceLog::Log &log = m_srv.log;
    QString result;
    auto fail = [&] {
        // A wait or send ended by the stop is not the device's doing.
        if (m_srv.cutByStop)
            result = QStringLiteral("Session cut by the stop of the service");
        log.line(QStringLiteral("%1 - %2\n").arg(m_mac, result));
        return false;
    };
    m_sendLeft = std::chrono::milliseconds(qint64(m_srv.opt.secondMs) * SendRounds);
    log.line(QStringLiteral("%1 - %2 %3%4\n")
                 .arg(m_mac, caption, path,
                      code == SetupSend && reset ? QStringLiteral(" (reset auto-conf)") : QString()));

    AdminTransport::AdminCommand cmd;
    cmd.Name = QString::fromLatin1(commandName(code));
    // The password goes whole; it is never written to the log.
    if (code != SetupGet && !password.isEmpty())
        cmd.Params.append({QStringLiteral("Password"), password});

    std::unique_ptr<QFile> firmware;
    bool firstPieceSent = false;
    switch (code) {
    case SetupGet:
        cmd.Params.append({QStringLiteral("FullSetup"), QStringLiteral("False")});
        break;
    case SetupSend: {
        QByteArray text;
        if (!path.isEmpty()) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(errno);
                return fail();
            }
            if (f.size() > SetupEdit::MaxSetupBytes) {
                result = QStringLiteral("The set-up file %1 is too large").arg(path);
                return fail();
            }
            text = f.readAll();
            text.replace("\r\n", "\n");
        } else if (reset) {
            text = SetupEdit::MakeEmptySetup();
        } else {
            result = QStringLiteral("Filename not given");
            return fail();
        }
        SetupEdit::ApplyDeviceValues(text, vesk::codec::toAnsi(values), reset);
        const QByteArray escaped = SetupEdit::EscapeSetup(text);
        cmd.Params.append({QStringLiteral("Setup length=\"%1\"").arg(escaped.size()), vesk::codec::fromAnsi(escaped)});
        break;
    }
    case Download: {
        if (path.isEmpty()) {
            result = QStringLiteral("Firmware not given");
            return fail();
        }
        // A firmware that cannot be read is not announced to the device as
        // a download without firmware.
        firmware = std::make_unique<QFile>(path);
        if (!firmware->open(QIODevice::ReadOnly)) {
            result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(errno);
            return fail();
        }
        const QByteArray head = firmware->read(FirmwareHead);
        if (head.isEmpty() && firmware->error() != QFileDevice::NoError) {
            result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(errno);
            return fail();
        }
        if (!head.isEmpty()) {
            cmd.Params.append({QStringLiteral("Firmware"), QString::fromLatin1(AdminTransport::EncodePcdata(head))});
            firstPieceSent = true;
        }
        break;
    }
    case Object: {
        if (path.isEmpty()) {
            result = QStringLiteral("Filename not given");
            return fail();
        }
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray logo = f.read(LogoBytes);
            if (!logo.isEmpty()) {
                cmd.Params.append({QStringLiteral("Action"), QStringLiteral("add")});
                cmd.Params.append({QStringLiteral("Clear"), QStringLiteral("Logo")});
                cmd.Params.append({QStringLiteral("Object"), QStringLiteral("2")});
                cmd.Params.append({QStringLiteral("Blob"), QString::fromLatin1(AdminTransport::EncodePcdata(logo))});
            }
        }
        break;
    }
    default:
        break;
    }

    if (!post(cmd, result))
        return fail();
    AdminMessage msg;
    if (!answer(20, true, msg, result))
        return fail();
    if (code == SetupSend && !msg.Output.isEmpty()) {
        log.line(QStringLiteral("%1 - Command output:\n").arg(m_mac));
        log.raw(vesk::codec::fromAnsi(SetupEdit::UnescapeSetup(vesk::codec::toAnsi(msg.Output)))
                + QLatin1Char('\n'));
    }
    log.line(QStringLiteral("%1 - %2%3\n").arg(m_mac, msg.Result, objectErrorText(msg.Result)));

    if (code == SetupGet) {
        if (path.isEmpty()) {
            result.clear();
            return fail();
        }
        const QByteArray setup = SetupEdit::UnescapeSetup(vesk::codec::toAnsi(msg.Output));
        // An error answer or an output that is no set-up leaves the archived
        // set-up as it was: it is what the later set-up pass sends back.
        if (msg.Result != QLatin1String("OK") || !setup.startsWith("BEGIN_OV")) {
            log.line(QStringLiteral("%1 - The archived set-up %2 is kept\n").arg(m_mac, path));
            return true;
        }
        // The old archive stays whole until the new one is: written beside
        // it with the archive's mode, then renamed over it.
        if (!mTransaction::ReplaceFile(path, setup, vesk::sharedfile::Kind::SetupArchive)) {
            result = QStringLiteral("Can't create %1 (err %2)").arg(path).arg(errno);
            return fail();
        }
        return true;
    }
    if (code != Download || !firstPieceSent)
        return true;
    for (;;) {
        // A device that refused a piece gets no further one.
        if (msg.Result != QLatin1String("OK")) {
            result = firmwareErrorText(msg.Result);
            return fail();
        }
        const QByteArray piece = firmware->read(FirmwarePiece);
        if (piece.isEmpty())
            return true;
        AdminTransport::AdminCommand next;
        next.Name = cmd.Name;
        next.Params.append({QStringLiteral("Firmware"), QString::fromLatin1(AdminTransport::EncodePcdata(piece))});
        if (!post(next, result))
            return fail();
        if (!answer(piece.size() == FirmwarePiece ? 10 : 30, false, msg, result))
            return fail();
    }
}

// ---------------------------------------------------------------- session

void Session::end(bool withLine)
{
    // The worker closes the connection once the session no longer counts
    // for its MAC and address: the device may come back at once.
    if (withLine)
        m_srv.log.line(QStringLiteral("%1 - Connection ended\n\n").arg(m_mac));
    m_srv.track(m_fd, false);
}

void Session::run()
{
    m_srv.track(m_fd, true);
    ServiceLog::Log &log = m_srv.log;
    QString result;
    AdminMessage req;
    AdminTransport::ParseAdminXml(m_request, req, result); // a request has no Response
    const QString name = req.FQDN.isEmpty() ? req.Name : req.FQDN;
    m_mac = req.MacAddress;
    log.line(QStringLiteral("Request from %1 (Name: %2 / IP: %3)\n").arg(m_mac, name, m_peer));
    if (!m_mac.isEmpty()) {
        // The MAC names files and inventory entries: six hex pairs or nothing.
        if (!ServiceLog::IsMacAddress(m_mac)) {
            log.line(QStringLiteral("%1 - Not a MAC address: session refused\n").arg(m_mac));
            return end(true);
        }
        m_mac = m_mac.toUpper();
        if (!PeerCheck::PeerMacAgrees(m_peer, m_mac)) {
            log.line(QStringLiteral("%1 - The address %2 belongs to another device: session refused\n")
                         .arg(m_mac, m_peer));
            return end(true);
        }
    }

    std::shared_ptr<const mAutoConf::AutoConfTable> table = m_srv.table();
    if (table->Settings.AutoReRead) {
        if (!m_srv.reReadIfChanged()) {
            log.line(QStringLiteral("Can't re-read Auto-Configuration file\n"));
            return end(true);
        }
        log.line(QStringLiteral("Auto-Configuration file successfully re-read\n"));
        table = m_srv.table();
    }
    const mAutoConf::Match match =
        mAutoConf::FindDevice(table->Groups, m_mac, req.Version, m_peer, req.FactorySettings, mAutoConf::Profile::Current);
    if (match.Group < 0) {
        log.line(QStringLiteral("%1 - No Group for this terminal.\n").arg(m_mac));
        return end(true);
    }
    const mAutoConf::AutoConfGroup g = table->Groups[size_t(match.Group)];
    const bool analyse = table->Settings.AnalyseFW != 0;
    table.reset();
    log.line(QStringLiteral("%1 - This terminal belongs to group %2\n").arg(m_mac, g.Name));
    QString setupPath = g.Setup;
    const bool keepSettings = setupPath.isEmpty();
    if (keepSettings)
        setupPath = ServiceLog::ArchiveSetupPath(m_srv.cfg.ArchiveFolder, m_mac);
    const int request = req.Request == 0 ? 1 : req.Request;
    const bool reset = g.ResetAutoConf != 0;

    bool setupPass = true;
    if (request == 1 && !g.Firmware.isEmpty()) {
        setupPass = false;
        const QString firmware = mAutoConf::SubstituteFamilyCode(g.Firmware, req.Version);
        bool download = true;
        if (analyse) {
            QString text;
            const FirmwareCheck::Result judged = FirmwareCheck::AnalyseFirmware(firmware, req.Version, text);
            log.line(QStringLiteral("%1 - Firmware analyze: %2\n").arg(m_mac, text));
            if (judged == FirmwareCheck::CannotJudge)
                return end(true);
            if (judged == FirmwareCheck::Current) {
                download = false;
                if (!keepSettings) {
                    setupPass = true;
                } else if (reset) {
                    setupPath.clear();
                    setupPass = true;
                } else {
                    return end(true);
                }
            }
        }
        if (download) {
            // A firmware that cannot be read ends the session before any
            // command, the set-up fetch included.
            if (QFile fw(firmware); !fw.open(QIODevice::ReadOnly)) {
                log.line(QStringLiteral("%1 - Can't read %2 (err %3)\n").arg(m_mac, firmware).arg(errno));
                return end(true);
            }
            if (keepSettings && !runCommand(SetupGet, QStringLiteral("Obtaining configuration"), QString(), setupPath,
                                            QString(), false))
                return end(true);
            runCommand(Download, QStringLiteral("Sending firmware"), g.Password, firmware, QString(), false);
            return end(true);
        }
    }
    if (setupPass) {
        if (!g.LOGO.isEmpty()
            && !runCommand(Object, QStringLiteral("Updating Local Store"), g.Password, g.LOGO, QString(), false))
            return end(true);
        runCommand(SetupSend, QStringLiteral("Sending configuration"), g.Password, setupPath, match.DeviceValues, reset);
        ServiceLog::Record rec{m_mac, m_peer, req.Dhcp, name, req.Version, req.Comment};
        // The lock may be held by another program of the group: the wait
        // ends with the session's time for it, or with the stop's grace.
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::milliseconds(qint64(m_srv.opt.secondMs) * RecordLockRounds);
        ServiceLog::RecordTransaction(log, m_srv.cfg.TransactionFile, rec, [this, until] {
            const auto now = Clock::now();
            return now < until && now.time_since_epoch().count() < m_srv.graceEnd.load();
        });
    }
    end(true);
}

} // namespace

int Run(const Options &options)
{
    Server server(options);
    return server.run();
}

} // namespace CurrentService
