#include "CurrentService.h"
#include "SettingsFile.h"

#include "AdminTransport.h"
#include "FirmwareCheck.h"
#include "IPv4Text.h"
#include "PeerCheck.h"
#include "ReadLane.h"
#include "mXML.h"
#include "Intake.h"
#include "RequestReader.h"
#include "SessionLoop.h"
#include "ServiceHost.h"
#include "SetupEdit.h"
#include "SharedFile.h"
#include "TextCodec.h"
#include "mAutoConf.h"
#include "mTransaction.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <map>
#include <set>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unordered_map>
#include <sys/socket.h>
#include <sys/stat.h>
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
// Rounds a record may wait for the transaction file: its lock held
// elsewhere, and the disk.
constexpr int RecordLockRounds = 30;
// What the stop allows past its grace for the disk's last answers: then
// every record still waiting is named and the service ends.
constexpr auto StopMargin = 5s;
// The slack given to the service manager beyond that.
constexpr auto StopSlack = 5s;
// One turn of the wait in the lock's queue.
constexpr int LockTurnMs = 250;
constexpr qsizetype FirmwareHead = 256;
constexpr qsizetype FirmwarePiece = 32768;
constexpr qsizetype LogoBytes = 98304;
using mXML::MaxFirmwareBytes;
// Rounds a read of a file a group names may take before it is given up for
// its device. Reads under way on one mount (a hung one holds no more),
// threads in reads all told, and the last of them, kept for mounts with no
// read under way: a few hung volumes take no thread another volume needs.
constexpr int ReadRounds = 30;
constexpr int ReadsPerMount = 4;
constexpr int ReadThreads = 64;
constexpr int ReadReserve = 8;

enum Code { SetupGet = 2, SetupSend = 3, Download = 4, Object = 10 };

const char *commandName(int code)
{
    static const char *const names[] = {"ov_reboot", "ov_version", "setup_get", "setup_send", "ov_download",
                                        "ov_serial", "ov_getstats", "", "", "", "ov_object"};
    return code >= 0 && code <= 10 ? names[code] : "";
}

struct Config {
    QString EnvFile, LogFile, HostIP, TransactionFile, ArchiveFolder;
    // Sessions at once; 0: as many as the descriptors allow.
    int MaxSessions = 0;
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

// A file that content names, opened once on the lane of reads: what a
// read found and why it failed, owned together with the work, which may
// outlive the session that gave it up. A whole file's read (a set-up, a
// logo) serves every device that asked for it while it was under way: they
// read its outcome, none changes it.
struct FileRead {
    vesk::sharedfile::NamedFile file;
    QByteArray bytes;
    bool ok = false;
    int err = 0;
    QString why;
    qint64 streamed = 0; // firmware bytes read so far
    void failed()
    {
        err = file.error();
        why = file.why();
    }
};

// A session's record waiting for the service's writer of the transaction file.
struct RecordTurn {
    ServiceLog::Record rec;
    std::chrono::steady_clock::time_point until;
    bool told = false; // its wait for the lock was logged
    Loop::Parking parked;
};

// The writer's side on the disk lane: the lock, opened, taken and let go
// there by the writer's steps, one at a time; a step may outlive the wait
// for it (a disk that no longer answers), so it is shared with them.
struct RecordDisk {
    std::optional<mTransaction::FileLock> lock;
    bool heldElsewhere = false;
};

const QString LockNotFree = QStringLiteral("its lock was not free in time");
const QString DiskTooSlow = QStringLiteral("the disk did not answer in time");
const QString WriteNotEnded = QStringLiteral("its write did not end in time: it may be in the file");

// One device's connection and the session on it, a coroutine of the
// server's loop: while it waits for its device it holds its descriptor and
// its frame, no thread.
class Session {
public:
    Session(Server &server, int fd, quint32 source, QString peer, QByteArray request, QString mac, uint64_t seq)
        : fd(fd), source(source), peer(std::move(peer)), mac(std::move(mac)), seq(seq), m_srv(server),
          m_request(std::move(request))
    {
    }
    Task<void> run();

    const int fd;
    const quint32 source;
    const QString peer;
    const QString mac; // as the tables know it: empty when the request names none
    const uint64_t seq;
    // Its connection was shut down to end it (a newer request of its MAC,
    // room for another address, the stop).
    bool cut = false;
    // Past its device, in work of its own that a cut would not end sooner:
    // blocking work on the pool, or the wait for the transaction file's lock.
    bool finishing = false;
    bool roomCut = false; // cut for another address
    // Why it was cut, for the lines of the waits it ends.
    enum class CutBy { None, Stop, NewerRequest, Room };
    CutBy cutBy = CutBy::None;
    std::optional<Task<void>> task;

private:
    Task<void> body();
    Task<void> offload(Loop::Lane lane, std::function<void()> work);
    Task<void> record(const ServiceLog::Record &rec);
    Task<bool> send(const QByteArray &bytes, QString &result);
    Task<bool> wait(AdminTransport::Receiver &r, int tries, qsizetype cap, std::chrono::seconds deadline,
                    QString &result);
    Task<bool> post(const AdminTransport::AdminCommand &cmd, QString &result);
    Task<bool> answer(int tries, bool pause, AdminMessage &msg, QString &result);
    Task<bool> runCommand(int code, const QString &caption, const QString &password, const QString &path,
                          const QString &values, bool reset, std::shared_ptr<FileRead> opened = nullptr);
    // How a read handed to the lane ended for this session.
    enum class ReadEnd {
        Read,         // its outcome is there (another device's read's, where it joined one)
        Bound,        // not ended within its rounds: given up for this device
        Cut,          // the session was cut meanwhile (cutBy says why)
        NoDescriptor, // no notifier could be made (m_readErr)
        Refused,      // not started: its mount does not answer and the threads are taken (m_readErr)
    };
    // The read is copied to the lane: the caller keeps it in a named local
    // (a lambda temporary in a co_await is destroyed twice by the compiler).
    // outcome is the read's, set only when it ends Read.
    Task<ReadEnd> readOff(const ReadLane::Read &read, std::shared_ptr<void> &outcome);
    Task<bool> readPiece(const std::shared_ptr<FileRead> &f, const QString &path, qsizetype size, QByteArray &piece,
                         QString &result);
    // The line of a read that did not end Read, and the command's result.
    void notRead(ReadEnd how, const QString &path, QString &result);
    QString cutCause() const;
    void end(bool withLine);

    Server &m_srv;
    QByteArray m_request; // whole, as the intake read it
    QString m_mac;
    // How the files the device's group names are read.
    vesk::sharedfile::Naming m_naming = vesk::sharedfile::Naming::Shared;
    // What is left of the time the current command's sends may take, its
    // firmware pieces together (the device's answers are not counted).
    std::chrono::steady_clock::duration m_sendLeft{};
    int m_readErr = 0;
};

// Counts per address with the address holding the most at hand.
class Tally {
public:
    int of(quint32 a) const
    {
        const auto it = m_counts.find(a);
        return it == m_counts.end() ? 0 : it->second;
    }
    void add(quint32 a, int d)
    {
        int &c = m_counts[a];
        m_byCount.erase({c, a});
        c += d;
        if (c > 0)
            m_byCount.insert({c, a});
        else
            m_counts.erase(a);
    }
    // {count, address} of the address holding the most; {0, 0} when none.
    std::pair<int, quint32> most() const { return m_byCount.empty() ? std::pair<int, quint32>{0, 0} : *m_byCount.rbegin(); }
    const std::unordered_map<quint32, int> &all() const { return m_counts; }
    void clear()
    {
        m_counts.clear();
        m_byCount.clear();
    }

private:
    std::unordered_map<quint32, int> m_counts;
    std::set<std::pair<int, quint32>> m_byCount;
};

class Server {
public:
    Server(const Options &o)
        : opt(o), loop(StartThreads, DiskThreads),
          reads(ReadLane::Limits{ReadsPerMount, ReadThreads, ReadReserve,
                                 std::chrono::milliseconds(qint64(o.secondMs) * ReadRounds),
                                 std::chrono::milliseconds(o.secondMs)},
                [this](const QString &line) { log.line(line); })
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
    // The session has ended: it leaves the tables, its connection is closed.
    void finished(Session &s);

    // The pool's lanes: the start of sessions, and the syncs of archives.
    static constexpr int StartThreads = 2, DiskThreads = 6;
    Options opt;
    Config cfg;
    ServiceLog::Log log;
    Loop loop;
    // The reads of files that groups name, off the loop and off the disk lane.
    ReadLane reads;
    // A read buffer for the loop's thread: every recv is used before the
    // next wait.
    char scratch[4096];
    // Set when the grace time is over and the sessions' connections are cut.
    std::atomic<bool> cutByStop{false};
    // The end of the stop's grace time (steady clock), the far future until
    // a stop begins.
    std::atomic<std::chrono::steady_clock::rep> graceEnd{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
    // Records wait for the one writer of the service, which appends in one
    // write what queued while it waited: the service's sessions never
    // compete for the transaction file's lock among themselves (loop
    // thread only).
    std::deque<RecordTurn *> records;
    bool recordLockElsewhere = false; // the writer waits for another program

private:
    using Clock = std::chrono::steady_clock;
    bool readConfig(QString &message);
    bool startListener(QString &message);
    void serve();
    void sizeTables();

    // Connections whose request is still arriving.
    void acceptSome(Clock::time_point now);
    void readSome(int fd, Clock::time_point now);
    void closeDropped(const std::vector<Intake::Drop> &dropped);
    enum class Early { Closed, Silent };
    void noteEarly(Early how);
    void giveMemoryBack();
    void summarise();
    int holding(quint32 source) const
    {
        return (m_intake ? m_intake->countOf(source) : 0) + m_queued.of(source) + m_running.of(source);
    }

    // Whole requests: queued until a session may start, then run.
    struct Pending {
        int fd = -1;
        quint32 source = 0;
        QString peer;
        QByteArray request;
        QString mac; // empty when the request names no MAC
        uint64_t seq = 0;
        bool again = false; // its MAC's old session is being cut for it
    };
    void admitRequest(int fd, quint32 source, const QString &peer, QByteArray request);
    bool queueRequest(Pending p);
    void startQueued();
    void startSession(Pending p);
    void rebalance();
    void cutSession(Session &s, Session::CutBy why);
    void beginStop();
    void cutEverySession();
    [[noreturn]] void endStop();

    // The transaction file's writer: a task of the loop while records wait,
    // its blocking steps on the disk lane.
    void tendRecords();
    Task<void> writeRecords();
    // work is copied to the lane: the caller keeps it in a named local (a
    // lambda temporary in a co_await is destroyed twice by the compiler).
    Task<bool> diskStep(const std::function<void()> &work);
    void giveUpLate(Clock::time_point now);
    std::optional<Task<void>> m_writer;
    std::shared_ptr<RecordDisk> m_recordDisk = std::make_shared<RecordDisk>();
    std::shared_ptr<Loop::Job> m_recordJob; // the writer's last step
    std::vector<RecordTurn *> m_recordsWriting; // in the write under way
    // A line naming MAC and address for the first few events of a kind in a
    // summary interval; the summary counts them all.
    enum Event { MacRefused, MacReplaced, RoomMade, QueueFull, EventKinds };
    void noteEvent(Event kind, const QString &line);

    int m_listen = -1;
    int m_port = 0;
    int m_stopFd = -1;
    bool m_listening = false;
    bool m_stopping = false;
    bool m_startPending = false;
    Clock::time_point m_resumeAt;
    std::mutex m_tableMutex;
    std::shared_ptr<const mAutoConf::AutoConfTable> m_table;
    Stamp m_stamp;
    std::mutex m_reReadMutex;

    std::optional<Intake> m_intake;
    std::deque<Pending> m_queue;
    std::unordered_map<int, std::unique_ptr<Session>> m_sessions;
    std::vector<std::unique_ptr<Session>> m_done; // destroyed once back in the loop
    std::unordered_map<quint32, std::set<std::pair<uint64_t, int>>> m_runningByAge;
    std::unordered_map<QString, int> m_macRunning; // its session's descriptor
    Tally m_queued, m_running;
    // Sessions cut to make room that have not ended yet, in all and per address.
    size_t m_roomCuts = 0;
    std::unordered_map<quint32, int> m_roomCutsOf;
    size_t m_sessionCap = 1, m_queueCap = 1;
    uint64_t m_seq = 0;

    // Since the last summary: refusals, drops, the lines of each kind.
    std::map<quint32, long> m_overCap;       // per address
    std::map<quint32, long> m_roomIncoming;  // waiting connections dropped for room, per address
    long m_busy = 0;                         // the table of waiting connections full
    long m_descriptors = 0;
    long m_acceptPauses = 0;
    long m_overBudget = 0;
    long m_earlyUnlogged[2] = {0, 0};
    int m_earlyLogged[2] = {0, 0};
    long m_events[EventKinds] = {};
    int m_eventLines[EventKinds] = {};
    qint64 m_heldPeak = 0;
};

// ---------------------------------------------------------------- start-up

bool Server::readConfig(QString &message)
{
    using ServiceHost::ReadText;
    // The files the service writes and the address it binds come from its
    // settings: never from a file another account could change.
    message = vesk::settings::unsafeSettings();
    if (!message.isEmpty())
        return false;
    QString transaction;
    if (!ReadText(QStringLiteral("AutoConfFile"), cfg.EnvFile) || cfg.EnvFile.isEmpty()) {
        // A file that is there but cannot be read is no missing value.
        message = ServiceHost::SettingsRefusal();
        message = message.isEmpty() ? QStringLiteral("No 'Environment file' in registry\n") : message + u'\n';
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
    cfg.MaxSessions = qBound(0, ServiceHost::ReadNumber(QStringLiteral("AutoConfMaxSessions"), 0), 1 << 20);
    cfg.GraceSeconds = qBound(0, ServiceHost::ReadNumber(QStringLiteral("AutoConfStopGraceSeconds"), 30), 3600);
    cfg.MaxWaitingPerSource =
        qBound(1, ServiceHost::ReadNumber(QStringLiteral("AutoConfMaxWaitingPerAddress"), 512), 1 << 20);
    if (!log.open(cfg.LogFile)) {
        message = QStringLiteral("Can't open/create logfile (err %1): %2").arg(errno).arg(log.openError());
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
    {
        // Opened as it will be read: a file that is there but refused (a
        // FIFO, a link to a device) is named with the reason.
        vesk::sharedfile::NamedFile env;
        if (!env.open(cfg.EnvFile, vesk::sharedfile::Naming::Own)) {
            // A file that is there but refused (a FIFO, a lease another
            // program holds, no /proc) is no missing file.
            message = env.error() == ENOENT
                          ? QStringLiteral("The auto-configuration file doesn't exist (%1)\n").arg(cfg.EnvFile)
                          : QStringLiteral("Can't read Auto-Configuration file: %1\n").arg(env.why());
            return false;
        }
    }
    auto table = std::make_shared<mAutoConf::AutoConfTable>();
    Stamp stamp;
    stampOf(cfg.EnvFile, stamp);
    QString why;
    const mAutoConf::ReadStatus st = mAutoConf::ReadEnvironment(cfg.EnvFile, mAutoConf::Profile::Current, *table, &why);
    if (st == mAutoConf::ReadStatus::NoPort) {
        // A missing port would make the system choose one that no device knows.
        message = QStringLiteral("No TcpPort in the auto-configuration file (%1)\n").arg(cfg.EnvFile);
        return false;
    }
    if (st != mAutoConf::ReadStatus::Ok) {
        message = why.isEmpty() ? QStringLiteral("Can't read Auto-Configuration file\n")
                                : QStringLiteral("Can't read Auto-Configuration file: %1\n").arg(why);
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
    QString why;
    if (mAutoConf::ReadEnvironment(cfg.EnvFile, mAutoConf::Profile::Current, *table, &why) != mAutoConf::ReadStatus::Ok) {
        log.line(why.isEmpty() ? QStringLiteral("Auto-Configuration file: devices are refused until it reads again\n")
                               : QStringLiteral("Auto-Configuration file: devices are refused until it reads again (%1)\n").arg(why));
        return false;
    }
    for (const QString &note : table->Notes)
        log.line(QStringLiteral("Auto-Configuration file: %1\n").arg(note));
    std::lock_guard lock(m_tableMutex);
    m_table = table;
    m_stamp = now;
    return true;
}


// ---------------------------------------------------------------- serving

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
    serve();
    log.line(QStringLiteral("Server stopped\n"));
    log.close();
    // A thread still in a read of a hung mount keeps the process until the
    // mount answers: the next start need not wait for it.
    ServiceHost::ReleaseInstanceLock();
    // A step of the writer still inside the disk (given up by its records)
    // would hold the lane's threads, and so the destructors, for ever.
    if (m_recordJob && !m_recordJob->done())
        ::_exit(0);
    return 0;
}

namespace {
// How often the waiting connections' times are checked, and the refusals
// summed up (in protocol rounds).
constexpr int SweepsPerRound = 5;
constexpr int SummaryRounds = 10;
// Lines of each kind written one by one in a summary interval.
constexpr int LinesPerSummary = 5;
// Descriptors kept for everything but the connections: the log, the files
// the pool's work opens.
constexpr int SpareDescriptors = 64;
// The loop's own descriptors, and the owner's kinds.
constexpr uint32_t StopKind = Loop::OwnerKinds, ListenKind = Loop::OwnerKinds + 1,
                   IncomingKind = Loop::OwnerKinds + 2;

QString dotted(quint32 address)
{
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}
} // namespace

void Server::sizeTables()
{
    // Every session holds its connection and a file it reads; every queued
    // or waiting connection a descriptor. Together they stay below the
    // process's limit, so that a session never finds none free.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const qint64 limit = lim.rlim_cur == RLIM_INFINITY ? qint64(1) << 20 : qint64(lim.rlim_cur);
    const qint64 budget = qMax<qint64>(8, limit - qMin<qint64>(SpareDescriptors, limit / 4));
    const qint64 fit = qMax<qint64>(1, budget / 4);
    if (cfg.MaxSessions > fit) {
        log.line(QStringLiteral("AutoConfMaxSessions %1 lowered to %2 by the limit of %3 open files\n")
                     .arg(cfg.MaxSessions)
                     .arg(fit)
                     .arg(limit));
    }
    m_sessionCap = size_t(cfg.MaxSessions > 0 ? qMin<qint64>(cfg.MaxSessions, fit) : fit);
    m_queueCap = size_t(opt.maxQueued > 0 ? opt.maxQueued : qMax<qint64>(1, budget / 8));
    Intake::Limits limits;
    limits.capacity = size_t(opt.maxWaiting > 0 ? opt.maxWaiting
                                                : qMax<qint64>(1, budget - 2 * qint64(m_sessionCap) - qint64(m_queueCap)));
    limits.budget = opt.waitingBytesBudget;
    limits.firstPiece = std::chrono::milliseconds(qint64(opt.secondMs) * 5);
    limits.nextPiece = std::chrono::milliseconds(qint64(opt.secondMs) * 30);
    limits.whole = RequestDeadline;
    m_intake.emplace(limits);
}

void Server::noteEvent(Event kind, const QString &line)
{
    ++m_events[kind];
    if (m_eventLines[kind]++ < LinesPerSummary)
        log.line(line);
}

void Server::noteEarly(Early how)
{
    // A few are logged one by one in each summary interval; a crowd of them
    // is counted in the summary instead of a line each.
    const int k = int(how);
    if (m_earlyLogged[k] < LinesPerSummary) {
        ++m_earlyLogged[k];
        log.line(QStringLiteral("Invalid XML data received\n\n"));
    } else {
        ++m_earlyUnlogged[k];
    }
}

void Server::closeDropped(const std::vector<Intake::Drop> &dropped)
{
    for (const Intake::Drop &d : dropped) {
        switch (d.why) {
        case Intake::Why::Room: ++m_roomIncoming[d.source]; break;
        case Intake::Why::OverBudget: ++m_overBudget; break;
        case Intake::Why::Silent: noteEarly(Early::Silent); break;
        }
        ::shutdown(d.id, SHUT_RDWR);
        ::close(d.id); // leaves the epoll set with it
    }
}

void Server::giveMemoryBack()
{
    // After a flood of waiting requests the freed memory goes back to the
    // system instead of staying resident.
    m_heldPeak = qMax(m_heldPeak, m_intake->held());
    if (m_heldPeak >= 4 * 1024 * 1024 && m_intake->held() < m_heldPeak / 8) {
        ::malloc_trim(0);
        m_heldPeak = m_intake->held();
    }
}

void Server::acceptSome(Clock::time_point now)
{
    // A bounded batch, so that reading the waiting connections goes on
    // under a flood of new ones.
    std::vector<Intake::Drop> dropped;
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
                ::epoll_ctl(loop.epoll(), EPOLL_CTL_DEL, m_listen, nullptr);
                m_listening = false;
                m_resumeAt = now + std::chrono::milliseconds(qMax(10, opt.secondMs / 10));
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                log.line(QStringLiteral("Accept failure. Errno: %1)\n").arg(errno, 0, 16));
            }
            break;
        }
        const quint32 source = ntohl(peer.sin_addr.s_addr);
        if (holding(source) >= cfg.MaxWaitingPerSource) {
            ++m_overCap[source];
            ::close(fd);
            continue;
        }
        if (!m_intake->admit(fd, source, now, dropped)) {
            ++m_busy;
            ::close(fd);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = Loop::Tag(IncomingKind, fd);
        if (::epoll_ctl(loop.epoll(), EPOLL_CTL_ADD, fd, &ev) != 0) {
            m_intake->forget(fd);
            ++m_descriptors;
            ::close(fd);
        }
    }
    closeDropped(dropped);
}

void Server::readSome(int fd, Clock::time_point now)
{
    if (!m_intake->has(fd))
        return;
    std::vector<Intake::Drop> dropped;
    for (;;) {
        const ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        const auto state = got <= 0 ? RequestReader::State::Invalid // closed or broken before the request was whole
                                    : m_intake->feed(fd, scratch, got, now, dropped);
        if (state == RequestReader::State::Invalid) {
            m_intake->forget(fd);
            noteEarly(Early::Closed);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            break;
        }
        if (state == RequestReader::State::Complete) {
            const quint32 source = m_intake->sourceOf(fd);
            QByteArray request = m_intake->take(fd);
            ::epoll_ctl(loop.epoll(), EPOLL_CTL_DEL, fd, nullptr);
            admitRequest(fd, source, dotted(source), std::move(request));
            break;
        }
        if (!m_intake->has(fd))
            break; // dropped over the budget
    }
    closeDropped(dropped);
    giveMemoryBack();
}

void Server::admitRequest(int fd, quint32 source, const QString &peer, QByteArray request)
{
    Pending p{fd, source, peer, std::move(request), QString(), ++m_seq, false};
    p.mac = RequestMac(p.request);
    if (!p.mac.isEmpty()) {
        // A device needs one session at a time. Its newer request from the
        // same address means it started again: the old session, waiting on
        // a connection the device has left, is cut and the new one served
        // next. From another address a request replaces nothing: it may
        // not be the device's own.
        const auto running = m_macRunning.find(p.mac);
        const auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const Pending &q) { return q.mac == p.mac; });
        const Session *old = running != m_macRunning.end() ? m_sessions.at(running->second).get() : nullptr;
        const QString holder = old ? old->peer : queued != m_queue.end() ? queued->peer : QString();
        if ((old && old->source != source) || (queued != m_queue.end() && queued->source != source)) {
            noteEvent(MacRefused, QStringLiteral("%1 - Request from %2 refused: a session of this MAC from %3 is queued or running\n")
                                      .arg(p.mac, peer, holder));
            ::close(fd);
            return;
        }
        if (queued != m_queue.end()) {
            noteEvent(MacReplaced, QStringLiteral("%1 - New request from %2 replaces the queued one\n").arg(p.mac, peer));
            ::close(queued->fd);
            p.again = queued->again;
            m_queued.add(queued->source, -1);
            m_queue.erase(queued);
        }
        if (old) {
            noteEvent(MacReplaced,
                      QStringLiteral("%1 - New request from %2: the session waiting for the device is cut\n").arg(p.mac, peer));
            p.again = true;
            cutSession(*m_sessions.at(running->second), Session::CutBy::NewerRequest);
        }
    }
    if (!queueRequest(std::move(p)))
        return;
    startQueued();
    rebalance();
}

bool Server::queueRequest(Pending p)
{
    // Requests that sessions cut for room are ending for will leave the
    // queue as those end: their places are not counted as taken.
    if (m_queue.size() >= m_queueCap + m_roomCuts) {
        // Full: the oldest queued request of the address that holds the
        // most, queued and running, makes room, when the newcomer's address
        // would still hold fewer. Counting the queue alone, a flooder
        // running every session and queueing one request would keep out a
        // device whose address holds nothing. Sessions cut for room count as
        // gone.
        const auto holds = [this](quint32 a) {
            const auto cut = m_roomCutsOf.find(a);
            return m_queued.of(a) + m_running.of(a) - (cut == m_roomCutsOf.end() ? 0 : cut->second);
        };
        int most = -1;
        quint32 biggest = 0;
        for (const auto &[a, n] : m_queued.all())
            if (const int h = holds(a); h > most) {
                most = h;
                biggest = a;
            }
        if (holds(p.source) + 1 >= most) {
            noteEvent(QueueFull, QStringLiteral("%1 - Request from %2 refused: every session busy and %3 requests queued\n")
                                     .arg(p.mac, p.peer)
                                     .arg(m_queueCap));
            ::close(p.fd);
            return false;
        }
        const auto victim = std::find_if(m_queue.begin(), m_queue.end(), [biggest](const Pending &q) { return q.source == biggest; });
        noteEvent(RoomMade, QStringLiteral("%1 - Request from %2 dropped from the queue for an address holding fewer\n")
                                .arg(victim->mac, victim->peer));
        ::close(victim->fd);
        m_queued.add(victim->source, -1);
        m_queue.erase(victim);
    }
    m_queued.add(p.source, 1);
    m_queue.push_back(std::move(p));
    return true;
}

void Server::startQueued()
{
    // A device asking again goes first, once its old session has ended;
    // then the oldest request of the address running the fewest sessions:
    // an address with none before one with many.
    while (!m_stopping && !m_queue.empty() && m_sessions.size() < m_sessionCap) {
        auto best = m_queue.end();
        int bestRunning = std::numeric_limits<int>::max();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (!it->mac.isEmpty() && m_macRunning.count(it->mac))
                continue;
            if (it->again) {
                best = it;
                break;
            }
            const int running = m_running.of(it->source);
            if (running < bestRunning) {
                best = it;
                bestRunning = running;
            }
        }
        if (best == m_queue.end())
            return;
        Pending p = std::move(*best);
        m_queue.erase(best);
        m_queued.add(p.source, -1);
        startSession(std::move(p));
    }
}

void Server::startSession(Pending p)
{
    if (!loop.add(p.fd)) {
        ++m_descriptors;
        ::close(p.fd);
        return;
    }
    auto s = std::make_unique<Session>(*this, p.fd, p.source, p.peer, std::move(p.request), p.mac, p.seq);
    Session &session = *s;
    m_sessions[p.fd] = std::move(s);
    m_running.add(p.source, 1);
    m_runningByAge[p.source].insert({p.seq, p.fd});
    if (!p.mac.isEmpty())
        m_macRunning[p.mac] = p.fd;
    session.task.emplace(session.run());
    session.task->start();
}

void Server::rebalance()
{
    // With every session taken, requests queued from addresses holding few
    // sessions take the places of the oldest sessions of the address
    // holding the most, until no address holds two more than another that
    // waits. Sessions already cut for room count as gone, and their places
    // as given to the addresses holding the fewest.
    if (m_stopping || m_queue.empty() || m_sessions.size() < m_sessionCap)
        return;
    std::unordered_map<quint32, int> held, wanted;
    std::set<std::pair<int, quint32>> byHeld, waiting;
    for (const auto &[a, n] : m_running.all())
        held[a] = n - (m_roomCutsOf.count(a) ? m_roomCutsOf.at(a) : 0);
    for (const auto &[a, n] : m_queued.all()) {
        wanted[a] = n;
        held.try_emplace(a, 0);
    }
    for (const auto &[a, n] : held)
        byHeld.insert({n, a});
    for (const auto &[a, n] : wanted)
        waiting.insert({held[a], a});
    auto give = [&](quint32 to, quint32 from) {
        for (auto [a, d] : {std::pair{to, 1}, std::pair{from, -1}}) {
            if (a == 0xffffffffu)
                continue;
            byHeld.erase({held[a], a});
            if (wanted.count(a))
                waiting.erase({held[a], a});
            held[a] += d;
            byHeld.insert({held[a], a});
            if (a == to && --wanted[a] == 0)
                wanted.erase(a);
            else if (wanted.count(a))
                waiting.insert({held[a], a});
        }
    };
    for (size_t freeing = m_roomCuts; freeing > 0 && !waiting.empty(); --freeing)
        give(waiting.begin()->second, 0xffffffffu);
    while (!waiting.empty()) {
        const auto [fewest, to] = *waiting.begin();
        const auto [most, from] = *byHeld.rbegin();
        if (fewest + 1 >= most)
            return;
        Session *victim = nullptr;
        for (const auto &[seq, fd] : m_runningByAge[from]) {
            Session &s = *m_sessions.at(fd);
            if (!s.cut && !s.finishing) {
                victim = &s;
                break;
            }
        }
        if (!victim)
            return;
        noteEvent(RoomMade, QStringLiteral("%1 - Session of %2 cut for an address holding fewer\n").arg(victim->mac, victim->peer));
        cutSession(*victim, Session::CutBy::Room);
        victim->roomCut = true;
        ++m_roomCuts;
        ++m_roomCutsOf[from];
        give(to, from);
    }
}

void Server::cutSession(Session &s, Session::CutBy why)
{
    // Its waits end as for a device that went away: logged and recorded
    // as such a session is.
    s.cut = true;
    s.cutBy = why;
    ::shutdown(s.fd, SHUT_RDWR);
}

void Server::finished(Session &s)
{
    // The connection is closed once the session no longer counts for its
    // MAC and address: the device may come back at once.
    m_running.add(s.source, -1);
    auto &byAge = m_runningByAge[s.source];
    byAge.erase({s.seq, s.fd});
    if (byAge.empty())
        m_runningByAge.erase(s.source);
    if (!s.mac.isEmpty())
        m_macRunning.erase(s.mac);
    if (s.roomCut) {
        --m_roomCuts;
        if (--m_roomCutsOf[s.source] <= 0)
            m_roomCutsOf.erase(s.source);
    }
    loop.remove(s.fd);
    ::shutdown(s.fd, SHUT_RDWR);
    ::close(s.fd);
    const auto it = m_sessions.find(s.fd);
    m_done.push_back(std::move(it->second));
    m_sessions.erase(it);
    // Started from the loop, not from within this session's frame.
    m_startPending = true;
}

void Server::summarise()
{
    QStringList parts;
    auto byAddress = [](const std::map<quint32, long> &counts, long &total) {
        QStringList sources;
        total = 0;
        for (const auto &[source, count] : counts) {
            total += count;
            if (sources.size() < 5)
                sources << QStringLiteral("%1: %2").arg(dotted(source)).arg(count);
        }
        if (counts.size() > 5)
            sources << QStringLiteral("...");
        return sources.join(QStringLiteral(", "));
    };
    if (!m_overCap.empty()) {
        long total = 0;
        const QString sources = byAddress(m_overCap, total);
        parts << QStringLiteral("%1 from addresses with %2 connections waiting or served (%3)")
                     .arg(total)
                     .arg(cfg.MaxWaitingPerSource)
                     .arg(sources);
    }
    if (m_busy)
        parts << QStringLiteral("%1 with %2 connections waiting in all").arg(m_busy).arg(m_intake->limits().capacity);
    if (m_descriptors)
        parts << QStringLiteral("%1 while no descriptor was free").arg(m_descriptors);
    if (m_acceptPauses)
        log.line(QStringLiteral("Accepting paused %1 times while no descriptor was free "
                                "(the connections waited in the backlog)\n")
                     .arg(m_acceptPauses));
    if (m_events[QueueFull])
        parts << QStringLiteral("%1 with every session busy and %2 requests queued").arg(m_events[QueueFull]).arg(m_queueCap);
    if (m_events[MacRefused])
        parts << QStringLiteral("%1 while a session of their MAC from another address was queued or running")
                     .arg(m_events[MacRefused]);
    if (!parts.isEmpty())
        log.line(QStringLiteral("Connections refused: %1\n").arg(parts.join(QStringLiteral("; "))));
    QStringList dropped;
    if (m_events[MacReplaced])
        dropped << QStringLiteral("%1 replaced by a newer request of their MAC").arg(m_events[MacReplaced]);
    if (m_events[RoomMade])
        dropped << QStringLiteral("%1 sessions or queued requests for addresses holding fewer").arg(m_events[RoomMade]);
    if (!m_roomIncoming.empty()) {
        long total = 0;
        const QString sources = byAddress(m_roomIncoming, total);
        dropped << QStringLiteral("%1 waiting for addresses holding fewer (%2)").arg(total).arg(sources);
    }
    if (m_earlyUnlogged[int(Early::Silent)])
        dropped << QStringLiteral("%1 more silent past their time").arg(m_earlyUnlogged[int(Early::Silent)]);
    if (m_earlyUnlogged[int(Early::Closed)])
        dropped << QStringLiteral("%1 more closed before their request was whole").arg(m_earlyUnlogged[int(Early::Closed)]);
    if (m_overBudget)
        dropped << QStringLiteral("%1 over the budget of %2 bytes of waiting requests")
                       .arg(m_overBudget)
                       .arg(opt.waitingBytesBudget);
    if (!dropped.isEmpty())
        log.line(QStringLiteral("Connections dropped: %1\n").arg(dropped.join(QStringLiteral("; "))));
    m_overCap.clear();
    m_roomIncoming.clear();
    m_busy = m_descriptors = m_acceptPauses = m_overBudget = 0;
    m_earlyUnlogged[0] = m_earlyUnlogged[1] = 0;
    m_earlyLogged[0] = m_earlyLogged[1] = 0;
    std::fill(std::begin(m_events), std::end(m_events), 0);
    std::fill(std::begin(m_eventLines), std::end(m_eventLines), 0);
}

void Server::beginStop()
{
    m_stopping = true;
    ServiceHost::Notify("STOPPING=1");
    ::epoll_ctl(loop.epoll(), EPOLL_CTL_DEL, m_listen, nullptr);
    ::close(m_listen);
    m_listen = -1;
    // Connections whose request had not arrived, and those accepted but
    // not yet served, are closed at once.
    for (int fd : m_intake->ids()) {
        m_intake->forget(fd);
        ::close(fd);
    }
    for (const Pending &p : m_queue)
        ::close(p.fd);
    m_queue.clear();
    m_queued.clear();
    // Running sessions finish within the grace time; past it their
    // connections are cut, which ends their waits.
    graceEnd = (Clock::now() + std::chrono::seconds(cfg.GraceSeconds)).time_since_epoch().count();
}

void Server::cutEverySession()
{
    cutByStop = true;
    for (auto &[fd, s] : m_sessions)
        cutSession(*s, Session::CutBy::Stop);
}

void Server::endStop()
{
    // The grace and its margin are over and the disk has not answered:
    // every record still waiting is named, and the service ends without
    // the destructors, which would wait for the lanes still inside it.
    for (RecordTurn *t : m_recordsWriting)
        ServiceLog::LogNotRecorded(log, t->rec, WriteNotEnded);
    for (RecordTurn *t : records)
        ServiceLog::LogNotRecorded(log, t->rec, recordLockElsewhere ? LockNotFree : DiskTooSlow);
    summarise();
    log.line(QStringLiteral("Server stopped\n"));
    log.close();
    ServiceHost::ReleaseInstanceLock();
    ::_exit(0);
}

void Server::serve()
{
    sizeTables();
    m_stopFd = ServiceHost::InstallStopSignals();
    ::fcntl(m_listen, F_SETFL, ::fcntl(m_listen, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = Loop::Tag(StopKind, m_stopFd);
    // Taken out of the set once seen: its counter is never read down (a
    // stop stays visible to StopRequested), so a level-triggered watch
    // would wake the loop at once in every round of the stop.
    ::epoll_ctl(loop.epoll(), EPOLL_CTL_ADD, m_stopFd, &ev);
    ev.data.u64 = Loop::Tag(ListenKind, m_listen);
    ::epoll_ctl(loop.epoll(), EPOLL_CTL_ADD, m_listen, &ev);
    m_listening = true;

    const auto sweepEvery = std::chrono::milliseconds(qMax(10, opt.secondMs / SweepsPerRound));
    const auto summaryEvery = std::chrono::milliseconds(qint64(opt.secondMs) * SummaryRounds);
    auto nextSweep = Clock::now() + sweepEvery;
    auto nextSummary = Clock::now() + summaryEvery;
    // The service manager is told how long the stop may still take, so
    // that it does not kill a download the grace time allows: up to the
    // end of the grace and its margin, when the service ends whatever the
    // disk does, and a little more; never past it.
    auto nextNote = Clock::time_point::max();
    const auto graceOver = [this](Clock::time_point at) { return at.time_since_epoch().count() >= graceEnd.load(); };
    const auto hardEnd = [this] { return Clock::time_point(Clock::duration(graceEnd.load())) + StopMargin; };
    auto extend = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(hardEnd() + StopSlack - Clock::now());
        const QByteArray note = "EXTEND_TIMEOUT_USEC=" + QByteArray::number(qint64(qMax<qint64>(0, left.count())));
        ServiceHost::Notify(note.constData());
    };
    bool stopAsked = false;
    for (;;) {
        const int until = int(std::chrono::duration_cast<std::chrono::milliseconds>(sweepEvery).count());
        const bool ok = loop.runOnce(until, [&](uint64_t tag, uint32_t) {
            const uint32_t kind = uint32_t(tag >> 32);
            const int fd = int(uint32_t(tag));
            const auto now = Clock::now();
            if (kind == StopKind) {
                stopAsked = true;
                ::epoll_ctl(loop.epoll(), EPOLL_CTL_DEL, m_stopFd, nullptr);
            }
            else if (kind == ListenKind && !m_stopping)
                acceptSome(now);
            else if (kind == IncomingKind)
                readSome(fd, now);
        });
        while (m_startPending) {
            m_startPending = false;
            startQueued();
            rebalance();
        }
        m_done.clear();
        tendRecords();
        const auto now = Clock::now();
        if (!ok)
            stopAsked = true;
        if (stopAsked && !m_stopping) {
            summarise();
            beginStop();
            extend();
            nextNote = now + 5s;
        }
        if (m_stopping) {
            // Done once every session has ended and the writer's last step
            // (letting the lock go) is out of the disk.
            if (m_sessions.empty() && (!m_recordJob || m_recordJob->done()))
                break;
            if (!cutByStop && graceOver(now))
                cutEverySession();
            if (now >= hardEnd())
                endStop();
            if (now >= nextNote && !graceOver(now)) {
                extend();
                nextNote = now + 5s;
            }
            continue;
        }
        if (!m_listening && now >= m_resumeAt) {
            ev.data.u64 = Loop::Tag(ListenKind, m_listen);
            m_listening = ::epoll_ctl(loop.epoll(), EPOLL_CTL_ADD, m_listen, &ev) == 0;
        }
        if (now >= nextSweep) {
            // What arrived while the loop was held up (a full round of
            // events, a slow write of the log, a busy machine) counts
            // before a connection is judged silent: a device whose request
            // came is not dropped for the loop's delay.
            for (int fd : m_intake->late(now))
                readSome(fd, now);
            std::vector<Intake::Drop> dropped;
            m_intake->sweep(now, dropped);
            closeDropped(dropped);
            giveMemoryBack();
            nextSweep = now + sweepEvery;
        }
        if (now >= nextSummary) {
            summarise();
            nextSummary = now + summaryEvery;
        }
    }
    summarise();
}

// ---------------------------------------------------------------- transport

Task<bool> Session::send(const QByteArray &bytes, QString &result)
{
    // A device that stops reading must not hold its connection for long: a send that makes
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
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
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
                co_return false;
            }
            if (co_await m_srv.loop.ready(fd, EPOLLOUT, m_srv.opt.secondMs) == 0)
                ++idle;
            continue;
        }
        result = QStringLiteral("Send XML SRV socket error: %1").arg(n < 0 ? errno : EPIPE);
        co_return false;
    }
    co_return true;
}

Task<bool> Session::wait(AdminTransport::Receiver &r, int tries, qsizetype cap, std::chrono::seconds limit,
                         QString &result)
{
    result = QStringLiteral("No response from Orva Device");
    r.clear();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int count = 0;
    char *const buf = m_srv.scratch;
    for (;;) {
        const int n = co_await m_srv.loop.ready(fd, EPOLLIN | EPOLLRDHUP, m_srv.opt.secondMs);
        if (std::chrono::steady_clock::now() > deadline) {
            result = QStringLiteral("The device took too long to send its message");
            co_return false;
        }
        if (n == 0) {
            if (++count >= tries)
                co_return false;
            continue;
        }
        ssize_t got = ::recv(fd, buf, sizeof m_srv.scratch, 0);
        while (got < 0 && errno == EINTR)
            got = ::recv(fd, buf, sizeof m_srv.scratch, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue; // nothing after all: the round goes on
        if (got <= 0)
            co_return false;
        result.clear();
        const auto state = r.message().size() + got > cap ? AdminTransport::Receiver::State::TooLarge
                                                           : r.append(QByteArray(buf, got));
        if (state == AdminTransport::Receiver::State::TooLarge) {
            result = QStringLiteral("The message of the device is too large");
            co_return false;
        }
        if (state == AdminTransport::Receiver::State::Complete)
            co_return true;
        tries = 30;
        count = 0;
    }
}

Task<bool> Session::post(const AdminTransport::AdminCommand &cmd, QString &result)
{
    const QByteArray doc = AdminTransport::BuildAdminCommand(cmd, m_srv.log.now());
    if (doc.size() > AdminTransport::MaxCommandBytes) {
        result = QStringLiteral("The command is too large to be sent");
        co_return false;
    }
    co_return co_await send(AdminTransport::FrameAdminPost(doc, m_srv.cfg.HostIP), result);
}

Task<bool> Session::answer(int tries, bool pause, AdminMessage &msg, QString &result)
{
    if (pause)
        co_await m_srv.loop.sleep(m_srv.opt.postPauseMs);
    AdminTransport::Receiver r;
    if (!co_await wait(r, tries, AdminTransport::MaxMessageBytes, AnswerDeadline, result))
        co_return false;
    co_return AdminTransport::ParseAdminXml(r.message(), msg, result) == 1;
}

Task<void> Session::offload(Loop::Lane lane, std::function<void()> work)
{
    finishing = true;
    co_await m_srv.loop.offload(lane, std::move(work));
    finishing = false;
}

Task<void> Session::record(const ServiceLog::Record &rec)
{
    // The record waits, parked, for the service's one writer (below), which
    // writes it, refuses it or gives it up; it holds no thread meanwhile.
    const QString &path = m_srv.cfg.TransactionFile;
    if (path.isEmpty())
        co_return;
    RecordTurn me;
    me.rec = rec;
    me.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(m_srv.opt.secondMs) * RecordLockRounds);
    m_srv.records.push_back(&me);
    if (m_srv.recordLockElsewhere) {
        me.told = true;
        ServiceLog::LogLockWaiting(m_srv.log, path, rec);
    }
    finishing = true;
    co_await me.parked;
    finishing = false;
}

void Server::tendRecords()
{
    // The writer runs while records wait; started from the loop, once the
    // sessions that queued them are parked.
    if (m_writer && !m_writer->done())
        return;
    if (!records.empty()) {
        m_writer.emplace(writeRecords());
        m_writer->start();
        return;
    }
    // A step given up by its records and ended since may have taken the
    // lock for none: it is let go, on the disk lane too.
    if ((!m_recordJob || m_recordJob->done()) && m_recordDisk->lock) {
        m_recordJob = loop.submit(Loop::Lane::Disk, [disk = m_recordDisk] {
            disk->lock.reset();
            disk->heldElsewhere = false;
        });
    }
}

void Server::giveUpLate(Clock::time_point now)
{
    const auto end = [this](RecordTurn *t, const QString &why) {
        ServiceLog::LogNotRecorded(log, t->rec, why);
        loop.letGo(t->parked);
    };
    // A wait for the lock ends for all with the stop's grace; a wait for
    // the disk, with its margin (endStop).
    const bool graceOver = recordLockElsewhere && now.time_since_epoch().count() >= graceEnd.load();
    for (auto it = records.begin(); it != records.end();) {
        if (graceOver || now >= (*it)->until) {
            end(*it, recordLockElsewhere ? LockNotFree : DiskTooSlow);
            it = records.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_recordsWriting.begin(); it != m_recordsWriting.end();) {
        if (now >= (*it)->until) {
            end(*it, WriteNotEnded);
            it = m_recordsWriting.erase(it);
        } else {
            ++it;
        }
    }
}

Task<bool> Server::diskStep(const std::function<void()> &work)
{
    // One step of the writer on the disk lane at a time (with no work: the
    // step an earlier writer left there). Each record waits for it until its
    // time is over; false when none is left to wait, the step running on.
    if (work)
        m_recordJob = loop.submit(Loop::Lane::Disk, work);
    const std::shared_ptr<Loop::Job> job = m_recordJob;
    while (!job->done()) {
        const auto now = Clock::now();
        giveUpLate(now);
        if (records.empty() && m_recordsWriting.empty())
            co_return false;
        auto next = Clock::time_point::max();
        for (const RecordTurn *t : records)
            next = std::min(next, t->until);
        for (const RecordTurn *t : m_recordsWriting)
            next = std::min(next, t->until);
        if (recordLockElsewhere)
            next = std::min(next, Clock::time_point(Clock::duration(graceEnd.load())));
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        co_await loop.ready(*job, int(std::clamp<long long>(ms, 1, qint64(opt.secondMs) * RecordLockRounds)));
    }
    co_return true;
}

Task<void> Server::writeRecords()
{
    // One writer for the service: it waits for the lock, which may be held
    // by another program of the group, and appends in one write every record
    // queued by then. Its blocking steps run on the disk lane, one at a
    // time: the lock file's open and the lock's first try; the wait in the
    // lock's own queue in short turns (a holder that lets it go and takes it
    // again at once leaves no gap that tries could see); the append and the
    // lock's release. The loop never walks a folder or opens a file for a
    // record, and however slow the disk, each record waits for the lock and
    // the disk at most its own time, all of them for the lock at most the
    // stop's grace.
    const QString path = cfg.TransactionFile;
    const std::shared_ptr<RecordDisk> disk = m_recordDisk;
    const std::function<void()> leftRunning;
    const std::function<void()> open = [disk, path] {
        disk->lock.emplace(path, mTransaction::FileLock::NoWait::Try);
        disk->heldElsewhere = disk->lock->heldElsewhere();
    };
    const std::function<void()> turn = [disk] {
        disk->lock->waitFor(LockTurnMs);
        disk->heldElsewhere = disk->lock->heldElsewhere();
    };
    std::function<void()> write;
    while (!records.empty()) {
        if (m_recordJob && !m_recordJob->done()) {
            co_await diskStep(leftRunning);
            continue;
        }
        if (!disk->lock) {
            co_await diskStep(open);
            continue;
        }
        if (disk->heldElsewhere) {
            recordLockElsewhere = true;
            for (RecordTurn *t : records)
                if (!t->told) {
                    t->told = true;
                    ServiceLog::LogLockWaiting(log, path, t->rec);
                }
            giveUpLate(Clock::now());
            if (records.empty())
                break;
            co_await diskStep(turn);
            continue;
        }
        // Locked, or refused for a reason the write names.
        recordLockElsewhere = false;
        m_recordsWriting.assign(records.begin(), records.end());
        records.clear();
        QList<ServiceLog::Record> recs;
        recs.reserve(qsizetype(m_recordsWriting.size()));
        for (const RecordTurn *t : m_recordsWriting)
            recs.append(t->rec);
        write = [disk, path, recs, &log = log] {
            ServiceLog::RecordUnderLock(log, path, recs, *disk->lock);
            disk->lock.reset();
        };
        co_await diskStep(write);
        // Written or refused; those given up meanwhile are named already.
        for (RecordTurn *t : m_recordsWriting)
            loop.letGo(t->parked);
        m_recordsWriting.clear();
    }
    recordLockElsewhere = false;
}

// ---------------------------------------------------------------- commands

Task<Session::ReadEnd> Session::readOff(const ReadLane::Read &read, std::shared_ptr<void> &outcome)
{
    // The loop waits for the read's word in rounds; a read past its bound,
    // or one whose session the stop or a newer request cuts, is given up
    // for this session: its thread ends alone, or serves the others that
    // wait for the same file.
    const std::shared_ptr<ReadLane::Ticket> ticket = m_srv.reads.submit(read);
    if (!ticket) {
        m_readErr = errno;
        co_return ReadEnd::NoDescriptor;
    }
    m_srv.loop.add(ticket->notifier());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(m_srv.opt.secondMs) * ReadRounds);
    while (!ticket->done() && !cut && std::chrono::steady_clock::now() < until)
        co_await m_srv.loop.ready(ticket->notifier(), EPOLLIN, m_srv.opt.secondMs);
    m_srv.loop.remove(ticket->notifier());
    if (ticket->refused()) {
        m_readErr = EAGAIN;
        co_return ReadEnd::Refused;
    }
    if (ticket->done() || !m_srv.reads.abandon(ticket, cut ? ReadLane::GiveUp::Cut : ReadLane::GiveUp::Bound)) {
        outcome = ticket->outcome<void>();
        co_return ReadEnd::Read;
    }
    co_return cut ? ReadEnd::Cut : ReadEnd::Bound;
}

QString Session::cutCause() const
{
    switch (cutBy) {
    case CutBy::NewerRequest:
        return QStringLiteral("a newer request of this device");
    case CutBy::Room:
        return QStringLiteral("room made for an address holding fewer");
    case CutBy::Stop:
    case CutBy::None:
        break;
    }
    return QStringLiteral("the stop of the service");
}

void Session::notRead(ReadEnd how, const QString &path, QString &result)
{
    switch (how) {
    case ReadEnd::Read:
        return;
    case ReadEnd::Bound:
        m_srv.log.line(QStringLiteral("%1 - %2 was not read within %3 seconds: given up for this device\n")
                           .arg(m_mac, path)
                           .arg(qint64(m_srv.opt.secondMs) * ReadRounds / 1000));
        result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(ETIMEDOUT);
        return;
    case ReadEnd::Cut:
        m_srv.log.line(QStringLiteral("%1 - The read of %2 was cut by %3\n").arg(m_mac, path, cutCause()));
        result = QStringLiteral("Session cut by %1").arg(cutCause());
        return;
    case ReadEnd::NoDescriptor:
    case ReadEnd::Refused:
        result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(m_readErr);
        return;
    }
}

Task<bool> Session::readPiece(const std::shared_ptr<FileRead> &f, const QString &path, qsizetype size,
                              QByteArray &piece, QString &result)
{
    auto got = std::make_shared<QByteArray>();
    auto err = std::make_shared<int>(0);
    // A piece of this session's own open: shared with no other device.
    const ReadLane::Read readNext{path, {}, {},
                                  [f, size, got, err](const ReadLane::Gate &) {
                                      *got = f->file.read(size);
                                      *err = f->file.error();
                                  },
                                  f->file.handle()};
    std::shared_ptr<void> outcome;
    if (const ReadEnd how = co_await readOff(readNext, outcome); how != ReadEnd::Read) {
        // The open is the lane's now: this session leaves it alone.
        notRead(how, path, result);
        co_return false;
    }
    if (*err != 0) {
        result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(*err);
        co_return false;
    }
    // A file that grows while it is sent stops at the firmware's bound.
    f->streamed += got->size();
    if (f->streamed > MaxFirmwareBytes) {
        result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(EFBIG);
        co_return false;
    }
    piece = std::move(*got);
    co_return true;
}

Task<bool> Session::runCommand(int code, const QString &caption, const QString &password, const QString &path,
                               const QString &values, bool reset, std::shared_ptr<FileRead> opened)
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

    std::shared_ptr<FileRead> firmware;
    bool firstPieceSent = false;
    // The device's archived set-up is named by the service's own settings;
    // whatever else a group names by its content.
    const vesk::sharedfile::Naming naming =
        code == SetupSend && path == ServiceLog::ArchiveSetupPath(m_srv.cfg.ArchiveFolder, m_mac)
            ? vesk::sharedfile::Naming::Private
            : m_naming;
    // A refusal other than a missing file says why in a line of its own.
    const auto refused = [&](const FileRead &r) {
        if (r.err != ENOENT && !r.why.isEmpty())
            log.line(QStringLiteral("%1 - %2\n").arg(m_mac, r.why));
    };
    // What crosses a wait lives at the function's scope.
    QByteArray text, head;
    std::shared_ptr<FileRead> r;
    if (code == SetupGet) {
        cmd.Params.append({QStringLiteral("FullSetup"), QStringLiteral("False")});
    } else if (code == SetupSend) {
        if (!path.isEmpty()) {
            auto mine = std::make_shared<FileRead>();
            const ReadLane::Read readSetup{path, QStringLiteral("setup %1").arg(int(naming)), mine, [mine, path, naming](const ReadLane::Gate &gate) {
                                               mine->ok = mine->file.open(path, naming, true, gate)
                                                          && mine->file.readAll(mine->bytes, SetupEdit::MaxSetupBytes);
                                               mine->failed();
                                               mine->file.close();
                                           }};
            std::shared_ptr<void> outcome;
            if (const ReadEnd how = co_await readOff(readSetup, outcome); how != ReadEnd::Read) {
                notRead(how, path, result);
                co_return fail();
            }
            r = std::static_pointer_cast<FileRead>(outcome);
            if (!r->ok && r->err == EFBIG) {
                result = QStringLiteral("The set-up file %1 is too large").arg(path);
                co_return fail();
            }
            if (!r->ok) {
                refused(*r);
                result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(r->err);
                co_return fail();
            }
            text = r->bytes; // others may read the same outcome
            text.replace("\r\n", "\n");
        } else if (reset) {
            text = SetupEdit::MakeEmptySetup();
        } else {
            result = QStringLiteral("Filename not given");
            co_return fail();
        }
        SetupEdit::ApplyDeviceValues(text, vesk::codec::toAnsi(values), reset);
        const QByteArray escaped = SetupEdit::EscapeSetup(text);
        cmd.Params.append({QStringLiteral("Setup length=\"%1\"").arg(escaped.size()), vesk::codec::fromAnsi(escaped)});
    } else if (code == Download) {
        if (path.isEmpty()) {
            result = QStringLiteral("Firmware not given");
            co_return fail();
        }
        // The file the pass opened and checked, read from that open: a
        // firmware that cannot be read is not announced to the device as a
        // download without firmware.
        firmware = std::move(opened);
        if (!firmware) {
            result = QStringLiteral("Can't read %1 (err %2)").arg(path).arg(EBADF);
            co_return fail();
        }
        if (!co_await readPiece(firmware, path, FirmwareHead, head, result))
            co_return fail();
        if (!head.isEmpty()) {
            cmd.Params.append({QStringLiteral("Firmware"), QString::fromLatin1(AdminTransport::EncodePcdata(head))});
            firstPieceSent = true;
        }
    } else if (code == Object) {
        if (path.isEmpty()) {
            result = QStringLiteral("Filename not given");
            co_return fail();
        }
        // A logo that cannot be read is left out; the command goes all the same.
        auto mine = std::make_shared<FileRead>();
        const ReadLane::Read readLogo{path, QStringLiteral("logo %1").arg(int(naming)), mine, [mine, path, naming](const ReadLane::Gate &gate) {
                                          if (mine->file.open(path, naming, true, gate))
                                              mine->bytes = mine->file.read(LogoBytes);
                                          mine->ok = mine->file.isOpen() && mine->file.error() == 0;
                                          mine->failed();
                                          mine->file.close();
                                      }};
        std::shared_ptr<void> outcome;
        const ReadEnd how = co_await readOff(readLogo, outcome);
        r = std::static_pointer_cast<FileRead>(outcome);
        if (how == ReadEnd::Cut) {
            // The device's connection is gone: the command is not sent.
            notRead(how, path, result);
            co_return fail();
        } else if (how != ReadEnd::Read) {
            notRead(how, path, result);
            log.line(QStringLiteral("%1 - %2\n").arg(m_mac, result));
            result.clear();
        } else if (!r->ok && r->err != ENOENT) {
            refused(*r);
            log.line(QStringLiteral("%1 - Can't read %2 (err %3)\n").arg(m_mac, path).arg(r->err));
        } else if (r->ok && !r->bytes.isEmpty()) {
            cmd.Params.append({QStringLiteral("Action"), QStringLiteral("add")});
            cmd.Params.append({QStringLiteral("Clear"), QStringLiteral("Logo")});
            cmd.Params.append({QStringLiteral("Object"), QStringLiteral("2")});
            cmd.Params.append({QStringLiteral("Blob"), QString::fromLatin1(AdminTransport::EncodePcdata(r->bytes))});
        }
    }

    if (!co_await post(cmd, result))
        co_return fail();
    AdminMessage msg;
    if (!co_await answer(20, true, msg, result))
        co_return fail();
    if (code == SetupSend && !msg.Output.isEmpty()) {
        log.line(QStringLiteral("%1 - Command output:\n").arg(m_mac));
        log.raw(vesk::codec::fromAnsi(SetupEdit::UnescapeSetup(vesk::codec::toAnsi(msg.Output)))
                + QLatin1Char('\n'));
    }
    log.line(QStringLiteral("%1 - %2%3\n").arg(m_mac, msg.Result, objectErrorText(msg.Result)));

    if (code == SetupGet) {
        if (path.isEmpty()) {
            result.clear();
            co_return fail();
        }
        const QByteArray setup = SetupEdit::UnescapeSetup(vesk::codec::toAnsi(msg.Output));
        // An error answer or an output that is no set-up leaves the archived
        // set-up as it was: it is what the later set-up pass sends back.
        if (msg.Result != QLatin1String("OK") || !setup.startsWith("BEGIN_OV")) {
            log.line(QStringLiteral("%1 - The archived set-up %2 is kept\n").arg(m_mac, path));
            co_return true;
        }
        // The old archive stays whole until the new one is: written beside
        // it with the archive's mode, then renamed over it (with its syncs,
        // on the pool).
        bool replaced = false;
        int error = 0;
        QString note;
        co_await offload(Loop::Lane::Disk, [&] {
            replaced = vesk::sharedfile::replaceFile(path, setup, vesk::sharedfile::Kind::SetupArchive, nullptr, &note);
            error = errno;
        });
        if (!replaced) {
            result = QStringLiteral("Can't create %1 (err %2)").arg(path).arg(error);
            co_return fail();
        }
        if (!note.isEmpty())
            log.line(QStringLiteral("%1 - %2\n").arg(m_mac, note));
        co_return true;
    }
    if (code != Download || !firstPieceSent)
        co_return true;
    for (;;) {
        // A device that refused a piece gets no further one.
        if (msg.Result != QLatin1String("OK")) {
            result = firmwareErrorText(msg.Result);
            co_return fail();
        }
        QByteArray piece;
        if (!co_await readPiece(firmware, path, FirmwarePiece, piece, result))
            co_return fail();
        if (piece.isEmpty())
            co_return true;
        AdminTransport::AdminCommand next;
        next.Name = cmd.Name;
        next.Params.append({QStringLiteral("Firmware"), QString::fromLatin1(AdminTransport::EncodePcdata(piece))});
        if (!co_await post(next, result))
            co_return fail();
        if (!co_await answer(piece.size() == FirmwarePiece ? 10 : 30, false, msg, result))
            co_return fail();
    }
}

// ---------------------------------------------------------------- session

void Session::end(bool withLine)
{
    if (withLine)
        m_srv.log.line(QStringLiteral("%1 - Connection ended\n\n").arg(m_mac));
}

Task<void> Session::run()
{
    co_await body();
    m_srv.finished(*this);
}

Task<void> Session::body()
{
    ServiceLog::Log &log = m_srv.log;
    QString result;
    AdminMessage req;
    AdminTransport::ParseAdminXml(m_request, req, result); // a request has no Response
    const QString name = req.FQDN.isEmpty() ? req.Name : req.FQDN;
    m_mac = req.MacAddress;
    log.line(QStringLiteral("Request from %1 (Name: %2 / IP: %3)\n").arg(m_mac, name, peer));
    if (!m_mac.isEmpty()) {
        // The MAC names files and inventory entries: six hex pairs or nothing.
        if (!ServiceLog::IsMacAddress(m_mac)) {
            log.line(QStringLiteral("%1 - Not a MAC address: session refused\n").arg(m_mac));
            co_return end(true);
        }
        m_mac = m_mac.toUpper();
        if (!PeerCheck::PeerMacAgrees(peer, m_mac)) {
            log.line(QStringLiteral("%1 - The address %2 belongs to another device: session refused\n")
                         .arg(m_mac, peer));
            co_return end(true);
        }
    }

    std::shared_ptr<const mAutoConf::AutoConfTable> table = m_srv.table();
    if (table->Settings.AutoReRead) {
        bool read = false;
        co_await offload(Loop::Lane::Start, [&] { read = m_srv.reReadIfChanged(); });
        if (!read) {
            log.line(QStringLiteral("Can't re-read Auto-Configuration file\n"));
            co_return end(true);
        }
        log.line(QStringLiteral("Auto-Configuration file successfully re-read\n"));
        table = m_srv.table();
    }
    const mAutoConf::Match match =
        mAutoConf::FindDevice(table->Groups, m_mac, req.Version, peer, req.FactorySettings, mAutoConf::Profile::Current);
    if (match.Group < 0) {
        log.line(QStringLiteral("%1 - No Group for this terminal.\n").arg(m_mac));
        co_return end(true);
    }
    const mAutoConf::AutoConfGroup g = table->Groups[size_t(match.Group)];
    const bool analyse = table->Settings.AnalyseFW != 0;
    m_naming = table->Names;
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
        // Opened once: the check judges its first block, the download
        // streams the same open, and a file that cannot be read ends the
        // session before any command, the set-up fetch included.
        auto fw = std::make_shared<FileRead>();
        const vesk::sharedfile::Naming naming = m_naming;
        const ReadLane::Read openFirmware{firmware, {}, fw, [fw, firmware, naming](const ReadLane::Gate &gate) {
            if (!fw->file.open(firmware, naming, true, gate)) {
                fw->failed();
                return;
            }
            if (fw->file.size() > MaxFirmwareBytes) {
                fw->err = EFBIG;
                fw->why = QStringLiteral("%1: larger than %2 bytes: it is not sent").arg(firmware).arg(MaxFirmwareBytes);
                return;
            }
            fw->bytes = fw->file.read(FirmwareHead);
            fw->ok = fw->file.error() == 0 && fw->file.rewind();
            fw->failed();
        }};
        // What the session judges: the open's own outcome once it has
        // ended; given up, an outcome of its own (the open, still under way
        // on the lane, may yet write its own).
        struct Opened {
            bool ok = false;
            int err = 0;
            QString why;
            QByteArray head;
        } opened;
        std::shared_ptr<void> outcome;
        if (const ReadEnd how = co_await readOff(openFirmware, outcome); how != ReadEnd::Read) {
            notRead(how, firmware, result);
            if (how == ReadEnd::Cut) {
                log.line(QStringLiteral("%1 - %2\n").arg(m_mac, result));
                co_return end(true);
            }
            opened.err = how == ReadEnd::Bound ? ETIMEDOUT : m_readErr;
            fw.reset();
        } else {
            opened = Opened{fw->ok, fw->err, fw->why, fw->bytes};
        }
        if (!opened.ok && opened.err != ENOENT && !opened.why.isEmpty())
            log.line(QStringLiteral("%1 - %2\n").arg(m_mac, opened.why));
        if (analyse) {
            QString text;
            const FirmwareCheck::Result judged =
                opened.ok ? FirmwareCheck::AnalyseBlock(opened.head, firmware, req.Version, text) : FirmwareCheck::CannotJudge;
            if (!opened.ok)
                text = QStringLiteral("Can't open firmware file (%1)").arg(firmware);
            log.line(QStringLiteral("%1 - Firmware analyze: %2\n").arg(m_mac, text));
            if (judged == FirmwareCheck::CannotJudge)
                co_return end(true);
            if (judged == FirmwareCheck::Current) {
                download = false;
                if (!keepSettings) {
                    setupPass = true;
                } else if (reset) {
                    setupPath.clear();
                    setupPass = true;
                } else {
                    co_return end(true);
                }
            }
        }
        if (download) {
            if (!opened.ok) {
                log.line(QStringLiteral("%1 - Can't read %2 (err %3)\n").arg(m_mac, firmware).arg(opened.err));
                co_return end(true);
            }
            if (keepSettings && !co_await runCommand(SetupGet, QStringLiteral("Obtaining configuration"), QString(), setupPath,
                                            QString(), false))
                co_return end(true);
            co_await runCommand(Download, QStringLiteral("Sending firmware"), g.Password, firmware, QString(), false, fw);
            co_return end(true);
        }
    }
    if (setupPass) {
        if (!g.LOGO.isEmpty()
            && !co_await runCommand(Object, QStringLiteral("Updating Local Store"), g.Password, g.LOGO, QString(), false))
            co_return end(true);
        co_await runCommand(SetupSend, QStringLiteral("Sending configuration"), g.Password, setupPath, match.DeviceValues, reset);
        // Named, not a temporary of the co_await: the record outlives the wait.
        const ServiceLog::Record rec{m_mac, peer, req.Dhcp, name, req.Version, req.Comment};
        co_await record(rec);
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
