#include "LegacyService.h"
#include "SettingsFile.h"

#include "SharedFile.h"

#include "IPv4Text.h"
#include "Prompt.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "ServiceHost.h"
#include "Settings.h"
#include "SetupEdit.h"
#include "mAutoConf.h"
#include "mAutoConfPath.h"
#include "mTranslate.h"
#include "mXML.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace LegacyService {

namespace {

using ServiceHost::EventType;

// A request larger than this is not a device's request; with the request's
// deadline it keeps a peer from holding the single loop and shutting every
// other device out.
constexpr qsizetype MaxRequestBytes = 64 * 1024;
constexpr qsizetype ReadPiece = 8192;

enum EventId : unsigned { ErrorEvent = 1, StepEvent = 2, WarningEvent = 3, InfoEvent = 4 };

const QString Version = QStringLiteral("3.1.0");

// The service shows no box: what the shared code would ask or tell the user
// goes to the event log, and the unattended answer is the one that ends the
// question.
vesk::prompt::UnattendedHandler eventLogPrompt()
{
    using vesk::prompt::Answer;
    return {{Answer::No, Answer::No, Answer::Cancel, false},
            [](const QString &text, const QString &) { ServiceHost::LogEvent(EventType::Error, StepEvent, text); }};
}

// Puts the service's handler in place for the life of a run.
// The runner's waits call the pump between rounds: while a device is served
// after a stop was asked for, it tells the service manager, every few
// seconds, how long the stop may still take, and cuts the device's
// connection once the grace time is over.
class PumpScope {
public:
    explicit PumpScope(std::function<void()> pump) { vesk::setPump(std::move(pump)); }
    ~PumpScope() { vesk::setPump({}); }
};

class PromptScope {
public:
    PromptScope() { vesk::prompt::setHandler(&m_handler); }
    ~PromptScope() { vesk::prompt::setHandler(nullptr); }

private:
    vesk::prompt::UnattendedHandler m_handler = eventLogPrompt();
};

void closeSocket(int &fd)
{
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = -1;
}

// The port of the environment file: 1 to 65535, blanks around it allowed.
int portOf(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : -1;
}

struct Config {
    QString LogFile, EnvFile, HostIP, ArchiveFolder, TransactionFile;
    int GraceSeconds = 30;
};

// Rounds (seconds) a record may wait for the transaction file's lock held
// elsewhere.
constexpr int RecordLockRounds = 30;

class Server {
public:
    explicit Server(const Options &o) : m_opt(o)
    {
        if (o.clock)
            m_log.setClock(o.clock);
    }
    int run();

private:
    bool readSettings(QString &message);
    bool startListener(QString &message);
    int acceptClient(int stopFd, QString &message);
    int readRequest(QString &message);
    QString serveTerminal(int group);
    QString unreadable(const vesk::sharedfile::NamedFile &file, const QString &missing);
    void record();
    int finish(const QString &text, int code);
    RunAllCmd::Hooks hooks() const;
    void pump();
    bool graceOver();

    Options m_opt;
    Config m_cfg;
    ServiceLog::Log m_log;
    mAutoConf::AutoConfTable m_table;
    QString m_tcpPort;
    int m_listen = -1;
    int m_client = -1;
    QString m_clientAddress;
    // Requests of each address that came silent: such an address waits
    // behind the others at the next opening of the listener.
    std::map<QString, int> m_silent;
    // The stop: when it was first seen, the next note to the service
    // manager, and whether the device's connection was cut at its end.
    std::optional<std::chrono::steady_clock::time_point> m_stopSeen;
    std::chrono::steady_clock::time_point m_nextNote;
    bool m_cutByStop = false;

    // The session of the device being served: its request and the
    // per-device values of its group's entry.
    RunAllCmd::XmlState m_request;
    QString m_fqdn;
    QString m_deviceValues;
};

// ---------------------------------------------------------------- start-up

bool Server::readSettings(QString &message)
{
    using ServiceHost::ReadText;
    if (!ReadText(QStringLiteral("AutoConfFile"), m_cfg.EnvFile) || m_cfg.EnvFile.isEmpty()) {
        // A file that is there but cannot be read is no missing value.
        message = ServiceHost::SettingsRefusal();
        if (message.isEmpty())
            message = QStringLiteral("No Environment file in registry");
        return false;
    }
    if (!ReadText(QStringLiteral("HostIP"), m_cfg.HostIP) || m_cfg.HostIP.isEmpty()) {
        message = QStringLiteral("No LocalHostIP in registry");
        return false;
    }
    if (!ReadText(QStringLiteral("ArchiveSetupFolder"), m_cfg.ArchiveFolder) || m_cfg.ArchiveFolder.isEmpty()) {
        message = QStringLiteral("No 'Archive Folder' in registry");
        return false;
    }
    ReadText(QStringLiteral("DBTransactionFile"), m_cfg.TransactionFile);
    m_cfg.GraceSeconds = qBound(0, ServiceHost::ReadNumber(QStringLiteral("AutoConfStopGraceSeconds"), 30), 3600);
    return true;
}

bool Server::graceOver()
{
    if (!ServiceHost::StopRequested())
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (!m_stopSeen)
        m_stopSeen = now;
    return now >= *m_stopSeen + std::chrono::seconds(m_cfg.GraceSeconds);
}

void Server::pump()
{
    if (!ServiceHost::StopRequested())
        return;
    const bool over = graceOver();
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_nextNote) {
        m_nextNote = now + std::chrono::seconds(5);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            *m_stopSeen + std::chrono::seconds(m_cfg.GraceSeconds) - now);
        const QByteArray note = "EXTEND_TIMEOUT_USEC=" + QByteArray::number(qMax<qint64>(0, left.count()) + 10000000);
        ServiceHost::Notify(note.constData());
    }
    // Past the grace the device's waits end with its connection: a download
    // in progress fails, and the log says why.
    if (over && !m_cutByStop && m_client >= 0) {
        m_cutByStop = true;
        ::shutdown(m_client, SHUT_RDWR);
    }
}

bool Server::startListener(QString &message)
{
    const QString where = m_cfg.HostIP + QLatin1Char(':') + m_tcpPort;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        message = QStringLiteral("Can not create ACCEPT socket(%1). Err %2").arg(m_listen).arg(errno);
        return false;
    }
    // The listener is closed and opened again around every device: without
    // this the port stays taken after the first device's connection.
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    const int port = portOf(m_tcpPort);
    const std::optional<quint32> address = vesk::ipv4::parse(m_cfg.HostIP);
    if (address) {
        sa.sin_addr.s_addr = htonl(*address);
        sa.sin_port = htons(quint16(port));
    }
    if (port < 0 || !address || ::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::listen(m_listen, SOMAXCONN) != 0) {
        closeSocket(m_listen);
        message = QStringLiteral("Can't listen ") + where;
        return false;
    }
    ::fcntl(m_listen, F_SETFL, ::fcntl(m_listen, F_GETFL) | O_NONBLOCK);
    message = QStringLiteral("Listening on: ") + where;
    if (m_opt.onListening)
        m_opt.onListening(port);
    return true;
}

RunAllCmd::Hooks Server::hooks() const
{
    // The device is on the line already: no ping, RSH, TFTP, inventory or
    // result viewer takes part.
    RunAllCmd::Hooks h;
    h.PingWithRetry = [](const QString &target, QString &display, bool, int, const vesk::CancelFn &) {
        display = target;
        return 0;
    };
    h.PingDevice = [](const QString &, bool, int, const vesk::CancelFn &) { return true; };
    h.RunRshCommand = [](RunAllCmd::Run &, bool, bool, bool) { return false; };
    h.FindDeviceByMAC = [](const QString &) { return QString(); };
    h.GetMacByArp = [](const QString &, QString &) { return false; };
    if (m_opt.clock)
        h.Now = m_opt.clock;
    return h;
}

int Server::finish(const QString &text, int code)
{
    if (!text.isEmpty())
        m_log.entry(text);
    closeSocket(m_listen);
    closeSocket(m_client);
    m_log.close();
    ServiceHost::Notify("STOPPING=1");
    return code;
}

// ---------------------------------------------------------------- one device

int Server::acceptClient(int stopFd, QString &message)
{
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const vesk::WaitResult w = vesk::waitFor(fds, 2, m_opt.acceptWaitMs);
    if (w == vesk::WaitResult::Failed && errno != EINTR) {
        message = QStringLiteral("Select connection error: %1").arg(errno);
        return -1;
    }
    if (w != vesk::WaitResult::Ready || !(fds[0].revents & POLLIN))
        return 0;
    closeSocket(m_client);
    // Every connection waiting is taken: the one of the address with the
    // fewest silent requests goes first (the earliest among them), the
    // others are closed and try again, so that a peer re-sending silent
    // requests cannot win every opening of the listener.
    struct Waiting {
        int fd;
        QString address;
    };
    std::vector<Waiting> waiting;
    for (int i = 0; i < 64; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
                break; // none left, or the peer went away before it was taken
            for (Waiting &w : waiting)
                ::close(w.fd);
            message = QStringLiteral("Accept socket error: %1").arg(errno);
            return -1;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        waiting.push_back({fd, QString::fromLatin1(text)});
    }
    if (waiting.empty())
        return 0;
    auto silentOf = [this](const QString &a) {
        const auto it = m_silent.find(a);
        return it == m_silent.end() ? 0 : it->second;
    };
    const auto chosen = std::min_element(waiting.begin(), waiting.end(), [&](const Waiting &x, const Waiting &y) {
        return silentOf(x.address) < silentOf(y.address);
    });
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (it != chosen)
            ::close(it->fd);
    m_client = chosen->fd;
    m_clientAddress = chosen->address;
    message = QStringLiteral("=== Connection received from ") + m_clientAddress + QStringLiteral(" ===");
    return m_client;
}

int Server::readRequest(QString &message)
{
    QByteArray got;
    bool valid = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_opt.requestDeadlineMs);
    char buf[ReadPiece];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            valid = false;
            break;
        }
        const vesk::WaitResult w = vesk::waitFor(m_client, POLLIN, qMin<qint64>(m_opt.secondMs, left.count()));
        if (w == vesk::WaitResult::Failed && errno == EINTR)
            continue;
        if (w == vesk::WaitResult::Failed) {
            message = QStringLiteral("Select connection error: %1").arg(errno);
            closeSocket(m_client);
            return -1;
        }
        if (w != vesk::WaitResult::Ready)
            break; // a second without data: the request is what came
        const ssize_t r = ::recv(m_client, buf, sizeof buf, 0);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r <= 0)
            break;
        got.append(buf, r);
        if (got.size() > MaxRequestBytes) {
            valid = false;
            break;
        }
        if (got.contains("/OrvaAdmin"))
            break;
    }
    m_request = RunAllCmd::XmlState();
    if (!valid || mXML::ParseAdminXml(m_request, QString::fromLatin1(got), true) != 1) {
        message = QStringLiteral("XML syntax error");
        closeSocket(m_client);
        if (got.isEmpty()) {
            // A handful of such addresses at most is worth remembering.
            if (m_silent.size() >= 1024 && !m_silent.count(m_clientAddress))
                m_silent.clear();
            ++m_silent[m_clientAddress];
        }
        return -1;
    }
    m_silent.erase(m_clientAddress);
    // The MAC names the archive file and the transaction record.
    if (!ServiceLog::IsMacAddress(m_request.SenderMac)) {
        message = QStringLiteral("XML syntax error: no MAC address");
        closeSocket(m_client);
        return -1;
    }
    m_fqdn = m_request.SenderFQDN.isEmpty() ? m_request.SenderName : m_request.SenderFQDN;

    if (m_table.Settings.AutoReRead == 1) {
        mAutoConf::AutoConfTable table;
        QString why;
        const mAutoConf::ReadStatus read = mAutoConf::ReadEnvironment(m_cfg.EnvFile, mAutoConf::Profile::Legacy, table, &why);
        if (read != mAutoConf::ReadStatus::NoFile || errno == ENOENT)
            why.clear(); // a missing file or one without a port says it all
        if (read == mAutoConf::ReadStatus::Ok) {
            m_table = std::move(table);
            m_tcpPort = m_table.Settings.TcpPort;
            m_log.entry(QStringLiteral("Environment file successfully re-read"));
        } else {
            // The path and the last good table stay: the next session tries again.
            const QString text = QStringLiteral("Error re-reading Environment file");
            m_log.entry(text + QStringLiteral(": the last good groups stay in use"));
            ServiceHost::LogEvent(EventType::Error, ErrorEvent, text + QStringLiteral(" (") + m_cfg.EnvFile
                                                                    + QLatin1Char(')')
                                                                    + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
    }
    const mAutoConf::Match match = mAutoConf::FindDevice(m_table.Groups, m_request.SenderMac, m_request.SenderVersion,
                                                         m_clientAddress, 0, mAutoConf::Profile::Legacy);
    if (match.Group < 0) {
        message = QStringLiteral("No group found for ") + m_request.SenderMac;
        record();
        closeSocket(m_client);
        return -1;
    }
    m_deviceValues = match.DeviceValues;
    message = QStringLiteral("This terminal belongs to group ") + m_table.Groups[size_t(match.Group)].Name;
    return match.Group;
}

void Server::record()
{
    const ServiceLog::Record r{m_request.SenderMac, m_clientAddress, m_request.SenderDHCP ? 1 : 0, m_fqdn,
                               m_request.SenderVersion, m_request.SenderComment};
    // The lock may be held by another program of the group: the wait ends
    // with the session's time for it, or with the stop's grace.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(m_opt.secondMs) * RecordLockRounds);
    const auto keepWaiting = [this, until] {
        vesk::pauseFor(0);
        return std::chrono::steady_clock::now() < until && !graceOver();
    };
    if (ServiceLog::RewriteTransaction(m_log, m_cfg.TransactionFile, r, keepWaiting) == ServiceLog::RewriteStatus::Full)
        ServiceHost::LogEvent(EventType::Warning, WarningEvent,
                              QStringLiteral("%1 too many devices in the file! Device %2 not recorded")
                                  .arg(m_cfg.TransactionFile, r.Mac));
}

// A group's file that cannot be read: a missing one as the service has
// always said it; any other refusal logged with its reason.
QString Server::unreadable(const vesk::sharedfile::NamedFile &file, const QString &missing)
{
    closeSocket(m_client);
    if (file.error() == ENOENT)
        return missing;
    if (!file.why().isEmpty())
        m_log.entry(file.why());
    return QStringLiteral("Can't read %1 (err %2)").arg(file.path()).arg(file.error());
}

QString Server::serveTerminal(int group)
{
    const mAutoConf::AutoConfGroup g = m_table.Groups[size_t(group)];
    const QString mac = m_request.SenderMac;
    const QString archive = ServiceLog::ArchiveSetupPath(m_cfg.ArchiveFolder, mac);
    QString fetched; // the set-up being fetched, beside the archive
    if (m_request.RequestNumber == 0)
        m_request.RequestNumber = 1;

    auto run = std::make_unique<RunAllCmd::Run>();
    run->hooks = hooks();
    // The files the group names are read as its environment file allows;
    // each is opened once here, and the runner reads that open.
    run->Files.naming = m_table.Names;
    run->Wire = RunAllCmd::WireProfile::LegacyService();
    CommandJob step;
    step.Target = m_clientAddress;
    step.MacAddress = mac;

    if (m_request.RequestNumber == 1 && !g.Firmware.isEmpty()) {
        const QString firmware = mAutoConf::ExpandFirmwarePath(g.Firmware, m_request.SenderVersion);
        auto fw = std::make_shared<vesk::sharedfile::NamedFile>();
        if (!fw->open(firmware, m_table.Names))
            return unreadable(*fw, firmware + QStringLiteral(": doesn't exist"));
        if (fw->size() > mXML::MaxFirmwareBytes) {
            closeSocket(m_client);
            m_log.entry(QStringLiteral("%1: larger than %2 bytes: it is not sent").arg(firmware).arg(mXML::MaxFirmwareBytes));
            return QStringLiteral("Can't read %1 (err %2)").arg(firmware).arg(EFBIG);
        }
        run->Files.add(firmware, fw);
        // Keep-settings: the device's own set-up is archived for its next
        // connection, which sends it back.
        if (g.Setup.isEmpty()) {
            CommandJob get = step;
            get.CommandCode = RunAllCmd::CMD_SETUP_GET;
            get.TargetNumber = qint16(run->JobCount + 1);
            // The runner writes its output file from the start: the archive
            // stays whole until the new set-up has come in whole.
            fetched = archive + QStringLiteral(".new");
            vesk::sharedfile::removeShared(fetched);
            get.FileName = fetched;
            get.NativeTftp = 1;
            run->AddJob(get);
        }
        CommandJob download = step;
        download.CommandCode = RunAllCmd::CMD_DOWNLOAD;
        download.TargetNumber = qint16(run->JobCount + 1);
        download.FileName = QString::fromLatin1(mCmdRSH::tftp::FileName);
        download.FirmwarePath = firmware;
        download.Password = g.Password;
        download.NativeTftp = 1;
        run->AddJob(download);
        m_log.entry(QStringLiteral("Sending firmware: ") + firmware);
    } else {
        const QString setup = g.Setup.isEmpty() ? archive : g.Setup;
        // The archive is named by the service's own settings, a group's
        // set-up by the environment file.
        auto file = std::make_shared<vesk::sharedfile::NamedFile>();
        if (!file->open(setup, g.Setup.isEmpty() ? vesk::sharedfile::Naming::Private : m_table.Names))
            return unreadable(*file, setup + QStringLiteral(": ")
                                         + mTranslate::GetMessageOr(QStringLiteral("ALL_ERR_FILE8"),
                                                                    QStringLiteral("This file doesn't exist")));
        run->Files.add(setup, file);
        CommandJob send = step;
        send.CommandCode = RunAllCmd::CMD_SETUP_SEND;
        send.TargetNumber = 1;
        send.FileName = setup;
        send.Password = g.Password;
        mAutoConf::ParseTerminalValues(m_deviceValues, send);
        run->AddJob(send);
        m_log.entry(QStringLiteral("Sending configuration: ") + setup);
        record();
    }

    RunAllCmd::RunCommandList(*run, m_client, false);
    if (m_cutByStop)
        m_log.entry(QStringLiteral("%1 - Session cut by the stop of the service").arg(mac));
    if (!fetched.isEmpty()) {
        bool got = false;
        for (const RunAllCmd::StepOutcome &o : run->Outcomes)
            got = got || (o.Code == RunAllCmd::CMD_SETUP_GET && o.Ok);
        // Read through the entry, a link or anything but a file at the name
        // refused: a member may make entries in the archive folder.
        QByteArray setup;
        vesk::sharedfile::NamedFile f;
        if (got && (!f.open(fetched, vesk::sharedfile::Naming::Private, false) || !f.readAll(setup, SetupEdit::MaxSetupBytes))) {
            m_log.entry(f.why());
            setup.clear();
        }
        f.close();
        vesk::sharedfile::removeShared(fetched);
        // Replaced with the archive's mode and group; an error answer or a
        // failed fetch leaves the old archive as it was.
        QString note;
        if (setup.startsWith("BEGIN")
            && vesk::sharedfile::replaceFile(archive, setup, vesk::sharedfile::Kind::SetupArchive, nullptr, &note)
            && !note.isEmpty())
            m_log.entry(note);
    }
    // Each step's outcome, so that a failed step is never taken for done.
    for (const RunAllCmd::StepOutcome &o : run->Outcomes) {
        const QString name = o.Code >= 0 && o.Code < RunAllCmd::CommandCount ? RunAllCmd::CommandNames[size_t(o.Code)]
                                                                             : QString::number(o.Code);
        // A failure's reason may be the device's own answer: its length is the device's choice.
        m_log.entry(o.Ok ? name + QStringLiteral(": OK")
                         : name + QStringLiteral(" failed") + (o.Reason.isEmpty() ? QString() : QStringLiteral(": ") + o.Reason),
                    true);
    }
    closeSocket(m_client);
    return QStringLiteral("Command ended");
}

// ---------------------------------------------------------------- the loop

int Server::run()
{
    PromptScope prompt;
    PumpScope pumpScope([this] { pump(); });
    // No window: every wait of the loop is the process's own.
    vesk::WaitScope process{vesk::WaitScope::Process{}};
    mXML::SetSecondMs(m_opt.secondMs);
    RunAllCmd::setTimeScale(m_opt.pausePercent);
    RunAllCmd::InitCommandNames();
    // The runner's settings: the Host header names this machine; nothing
    // falls back to RSH or updates an inventory.
    Settings.HostIP.clear();
    Settings.EnabledRSH = 0;
    Settings.DBAutoUpdate = 0;
    // Texts of the shared code in English when the language file is there.
    const QString english = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
    mTranslate::LanguagePath = QFileInfo::exists(english) ? english : QString();

    const int stopFd = ServiceHost::InstallStopSignals();
    // The files the service writes and the address it binds come from its
    // settings: never from a file another account could change.
    if (const QString unsafe = vesk::settings::unsafeSettings(); !unsafe.isEmpty()) {
        ServiceHost::LogEvent(EventType::Error, ErrorEvent, unsafe);
        return 1;
    }
    ServiceHost::ReadText(QStringLiteral("AutoConfLogFile"), m_cfg.LogFile);
    if (!m_cfg.LogFile.isEmpty() && !m_log.open(m_cfg.LogFile))
        ServiceHost::LogEvent(EventType::Error, ErrorEvent,
                              QStringLiteral("Can't open log file: ") + m_cfg.LogFile + QStringLiteral(" (")
                                  + m_log.openError() + QLatin1Char(')'));

    auto startFailed = [this](const QString &text) {
        ServiceHost::LogEvent(EventType::Error, ErrorEvent, text);
        return finish(text, 1);
    };
    QString message;
    if (!readSettings(message))
        return startFailed(message);
    Settings.HostIP = m_cfg.HostIP;
    QString why;
    const mAutoConf::ReadStatus read = mAutoConf::ReadEnvironment(m_cfg.EnvFile, mAutoConf::Profile::Legacy, m_table, &why);
    // A file that is there but refused (a lease another program holds, no
    // /proc) is named with its reason; a missing one as it always was.
    if (read != mAutoConf::ReadStatus::NoFile || errno == ENOENT)
        why.clear();
    if (read != mAutoConf::ReadStatus::Ok)
        return startFailed(QStringLiteral("Error parsing Environment file (") + m_cfg.EnvFile + QLatin1Char(')')
                           + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    m_tcpPort = m_table.Settings.TcpPort;
    if (!startListener(message))
        return startFailed(message);

    const QString banner = QStringLiteral("Vesk Auto-configuration (") + Version + QStringLiteral(") service started. \r\n\r\n")
                           + QStringLiteral("Environment File: ") + m_cfg.EnvFile + QStringLiteral(" (Auto-Reread: ")
                           + QString::number(m_table.Settings.AutoReRead) + QStringLiteral(")\r\nTransaction File: ")
                           + m_cfg.TransactionFile + QStringLiteral("\r\n\r\n") + message + QStringLiteral("\r\n");
    m_log.entry(banner);
    ServiceHost::LogEvent(EventType::Information, InfoEvent, banner + QStringLiteral("Logfile: ") + m_cfg.LogFile);
    ServiceHost::Notify("READY=1");

    for (;;) {
        const int client = acceptClient(stopFd, message);
        if (client < 0)
            return finish(message, 3);
        // No device connects while one is served, nor while the loop waits.
        closeSocket(m_listen);
        if (client > 0) {
            m_log.entry(message);
            const int group = readRequest(message);
            m_log.entry(message);
            if (group >= 0)
                m_log.entry(serveTerminal(group) + QStringLiteral("\r\n"));
        }
        if (ServiceHost::StopRequested())
            break;
        if (!startListener(message)) {
            ServiceHost::LogEvent(EventType::Error, ErrorEvent, message);
            return finish(message, 2);
        }
        if (vesk::waitFor(stopFd, POLLIN, m_opt.stopWaitMs) != vesk::WaitResult::TimedOut)
            break;
    }
    const QString stopped = QStringLiteral("Vesk Auto-configuration service stopped");
    ServiceHost::LogEvent(EventType::Information, InfoEvent, stopped);
    return finish(stopped, 0);
}

} // namespace

int Run(const Options &options)
{
    Server server(options);
    return server.run();
}

bool StartedAsService(const QStringList &arguments)
{
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET") || !qEnvironmentVariableIsEmpty("INVOCATION_ID")
           || arguments.contains(QStringLiteral("--foreground"));
}

} // namespace LegacyService
