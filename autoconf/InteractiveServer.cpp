#include "InteractiveServer.h"

#include "DhcpPacket.h"
#include "IPv4Text.h"
#include "Inventory.h"
#include "PeerCheck.h"
#include "Prompt.h"
#include "Pump.h"
#include "ServiceLog.h"
#include "Settings.h"
#include "SharedFile.h"
#include "StatusLog.h"
#include "TextCodec.h"
#include "mAutoConfPath.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mXML.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The file name under which the console's TFTP server offers a firmware.
const QString FirmwareTftpName = QStringLiteral("EYALGNWMNLWG");
constexpr qint64 LogoLimit = 98304;
constexpr int ReadChunk = 8192;
// How long the open and read of a file a group names may keep the window
// waiting (alive) before it is given up.
constexpr qint64 FileReadMs = 30000;

QString text(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}

// A host name that may stand as a device's address in the inventory.
bool isHostName(const QString &name)
{
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.size() <= 253 && re.match(name).hasMatch();
}

// A device-supplied text as the inventory may hold it.
QString safe(const QString &field) { return DhcpPacket::SafeName(vesk::codec::toAnsi(field)); }

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = -1;
}

} // namespace

InteractiveServer::InteractiveServer(Window window, Options options)
    : m_window(std::move(window)), m_opt(std::move(options))
{
    m_run.CancelButton.SetEnabled(false);
}

InteractiveServer::~InteractiveServer() = default;

void InteractiveServer::AddLineStatus(const QString &line) { mCmdRSH::AddStatusLine(m_run.StatusBox, line); }

void InteractiveServer::errorBox(const QString &what, int code)
{
    vesk::prompt::msgBox(what + QString::number(code), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
}

void InteractiveServer::stopInteractive(int &listenFd)
{
    closeFd(listenFd);
    AddLineStatus(QStringLiteral(" "));
    AddLineStatus(text("AUTOCONF_MSG2", "Service stopped"));
    m_stop = true;
    if (m_window.Stopped)
        m_window.Stopped();
}

void InteractiveServer::ListenConnections()
{
    m_stop = false;
    const QString host = m_opt.HostIP.isEmpty() ? Settings.HostIP : m_opt.HostIP;
    QString portText = QString::number(m_opt.Port);
    const vesk::CancelFn cancel = [this] { return m_stop.load(); };
    int listenFd = -1;
    bool first = true;
    for (;;) {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0) {
            errorBox(QStringLiteral("Can not create ACCEPT socket. Err "), errno);
            return stopInteractive(listenFd);
        }
        // The listener is closed and bound again for every device.
        const int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(quint16(m_opt.Port));
        const std::optional<quint32> addr = vesk::ipv4::parse(host);
        const bool portOk = m_opt.Port >= 0 && m_opt.Port <= 65535;
        int err = EINVAL;
        if (addr && portOk) {
            sa.sin_addr.s_addr = htonl(*addr);
            err = ::bind(listenFd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 ? 0 : errno;
        }
        if (err != 0) {
            AddLineStatus(text("CDM_STATUSBOX6", "ERR: Can not bind") + QLatin1Char(' ') + host + QLatin1Char(':')
                          + portText + QStringLiteral(" (Err: ") + QString::number(err) + QLatin1Char(')'));
            // A port below 1024 refused to this account: say which right is missing.
            if (err == EACCES || err == EPERM)
                AddLineStatus(text("AUTOCONF_PRIVILEGE",
                                   "This account may not listen on TCP port %1: give the program the capability "
                                   "cap_net_bind_service (README, Privileges) or run it as root")
                                  .replace(QStringLiteral("%1"), portText));
            return stopInteractive(listenFd);
        }
        if (first) {
            if (m_opt.Port == 0) {
                socklen_t len = sizeof sa;
                ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&sa), &len);
                m_opt.Port = ntohs(sa.sin_port);
                portText = QString::number(m_opt.Port);
            }
            AddLineStatus(text("CDM_STATUSBOX7", "Listening on") + QLatin1Char(' ') + host + QLatin1Char(':')
                          + portText + QStringLiteral("..."));
        }
        ::listen(listenFd, 5);
        if (first && m_opt.OnListening)
            m_opt.OnListening(m_opt.Port);
        first = false;

        // Wait for a device; none is taken while the window takes no input.
        for (;;) {
            if (!vesk::pauseFor(m_opt.IdleMs, cancel))
                return stopInteractive(listenFd);
            bool stopped = false;
            while (m_window.TakesInput && !m_window.TakesInput()) {
                if (!vesk::pauseFor(20, cancel)) {
                    stopped = true;
                    break;
                }
            }
            if (stopped || m_stop)
                return stopInteractive(listenFd);
            const vesk::WaitResult r = vesk::waitFor(listenFd, POLLIN, 200, cancel);
            if (r == vesk::WaitResult::Ready)
                break;
            if (r == vesk::WaitResult::Cancelled)
                return stopInteractive(listenFd);
            if (r == vesk::WaitResult::Failed) {
                errorBox(QStringLiteral("Select 1 error: "), errno);
                return stopInteractive(listenFd);
            }
        }
        sockaddr_in peerAddr{};
        socklen_t len = sizeof peerAddr;
        int client = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peerAddr), &len, SOCK_CLOEXEC);
        const int acceptErr = errno;
        // One device at a time: the others waiting are dropped with the listener.
        closeFd(listenFd);
        if (client < 0) {
            errorBox(QStringLiteral("Accept socket error: "), acceptErr);
            return stopInteractive(listenFd);
        }
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peerAddr.sin_addr, buf, sizeof buf);
        m_serving = true;
        const Outcome o = serve(client, QString::fromLatin1(buf));
        m_serving = false;
        closeFd(client);
        if (m_opt.OnServed)
            m_opt.OnServed();
        if (o == Outcome::Fatal || m_stop)
            return stopInteractive(listenFd);
    }
}

bool InteractiveServer::readRequest(int fd, QByteArray &request, QString &reason, bool &fatal)
{
    QElapsedTimer since;
    since.start();
    char buf[ReadChunk];
    while (!request.contains("/OrvaAdmin")) {
        const qint64 left = m_opt.RequestDeadlineMs - since.elapsed();
        if (left <= 0)
            break;
        const vesk::WaitResult r = vesk::waitFor(fd, POLLIN, qMin<qint64>(m_opt.SecondMs, left));
        if (r == vesk::WaitResult::Failed) {
            errorBox(QStringLiteral("Select 2 error: "), errno);
            fatal = true;
            return false;
        }
        if (r != vesk::WaitResult::Ready)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        if (request.size() + n > m_opt.MaxRequestBytes) {
            reason = text("AUTOCONF_TOOBIG", "The request is too large.");
            return false;
        }
        request.append(buf, n);
    }
    return true;
}

void InteractiveServer::refuse(const QString &reason)
{
    AddLineStatus(reason);
    AddLineStatus(QStringLiteral("==== ") + text("AUTOCONF_STATUS6", "Operation aborted.") + QStringLiteral(" ===="));
}

void InteractiveServer::recordDevice(const QString &peer, const QString &mac, const AdminTransport::AdminMessage &msg)
{
    QString fqdn = safe(msg.FQDN);
    if (!isHostName(fqdn))
        fqdn.clear();
    const QString address =
        Settings.DBUseAlwaysIP == 1 || fqdn.isEmpty() ? mOrvaDevice::NormalizeIP(peer, false) : fqdn;
    QString name = fqdn;
    if (name.isEmpty())
        name = safe(msg.Name);
    if (name.isEmpty())
        name = mOrvaDevice::DefaultDeviceName(mac);
    const QString version = safe(msg.Version);
    QString comment = safe(msg.Comment);
    Inventory &inv = Inventory::instance();
    const QString key = inv.FindDeviceByMAC(mac);
    if (!key.isEmpty()) {
        if (m_window.ModifyDevice)
            m_window.ModifyDevice(key, address, mac, version, comment);
        else
            inv.ModifyDevice(key, QString(), address, mac, version, comment, false);
        return;
    }
    if (comment.isEmpty())
        comment = QStringLiteral("From auto-configuration");
    const QString added = m_window.AddDevice
                              ? m_window.AddDevice(m_opt.ParentKey, name, address, mac, version, comment)
                              : inv.AddDevice(m_opt.ParentKey, name, address, mac, version, comment);
    if (added.isEmpty())
        AddLineStatus(text("AUTOCONF_NOTRECORDED", "The device could not be added to the inventory."));
}

InteractiveServer::Outcome InteractiveServer::serve(int fd, const QString &peer)
{
    AddLineStatus(QStringLiteral(" "));
    AddLineStatus(QStringLiteral("==== ") + text("AUTOCONF_STATUS1", "Connection from") + QLatin1Char(' ') + peer
                  + QStringLiteral(" ===="));
    QByteArray request;
    QString reason;
    bool fatal = false;
    if (!readRequest(fd, request, reason, fatal)) {
        if (fatal)
            return Outcome::Fatal;
        refuse(reason);
        return Outcome::Refused;
    }
    AdminTransport::AdminMessage msg;
    QString result;
    AdminTransport::ParseAdminXml(request, msg, result); // a request has no Response
    if (msg.MacAddress.isEmpty()) {
        refuse(text("AUTOCONF_STATUS2", "XML syntax error."));
        return Outcome::Refused;
    }
    // Only a MAC text of six hexadecimal pairs goes further: it names the
    // archive file and the inventory entry.
    AddLineStatus(text("AUTOCONF_STATUS5", "MAC Address:") + QLatin1Char(' ')
                  + (ServiceLog::IsMacAddress(msg.MacAddress) ? msg.MacAddress.toUpper() : safe(msg.MacAddress)));
    if (!ServiceLog::IsMacAddress(msg.MacAddress)) {
        refuse(text("AUTOCONF_BADMAC", "This is not a MAC address."));
        return Outcome::Refused;
    }
    const QString mac = msg.MacAddress.toUpper();
    QByteArray cmdName;
    AdminTransport::GetXmlElement(AdminTransport::DecodeChunked(request), "CmdName", 0, cmdName);
    if (cmdName.trimmed() != "ov_autoconf") {
        refuse(text("AUTOCONF_STATUS3", "Not an autoconf command."));
        return Outcome::Refused;
    }
    if (!PeerCheck::PeerMacAgrees(peer, mac)) {
        refuse(text("AUTOCONF_PEERMAC", "This address belongs to another device:") + QLatin1Char(' ') + peer);
        return Outcome::Refused;
    }
    // Only the maker's devices enter the inventory; another MAC would be
    // recorded and then refused for want of a group anyway.
    if (!mOrvaDevice::IsOrvaMac(mac)) {
        refuse(text("AUTOCONF_NOTORVA", "Not an Orva MAC address."));
        return Outcome::Refused;
    }
    recordDevice(peer, mac, msg);

    const mAutoConf::Match match = mAutoConf::FindDevice(mac, msg.Version, peer, msg.FactorySettings);
    if (match.Group < 0 || match.Group >= int(mAutoConf::AutoConfGroups.size())) {
        if (m_window.PromptNotListed && m_window.PromptNotListed()) {
            QString serial;
            if (!mOrvaDevice::MacToSerial(mac, serial, true)) {
                AddLineStatus(text("AUTOCONF_NOSERIAL", "No serial number for this MAC address: no group offered."));
                return Outcome::Refused;
            }
            if (m_window.NewGroup)
                m_window.NewGroup(mac, msg.Version);
            return Outcome::Done;
        }
        refuse(text("AUTOCONF_STATUS4", "No group found."));
        return Outcome::Refused;
    }
    // The group is copied: a table loaded meanwhile changes nothing of this pass.
    const mAutoConf::AutoConfGroup g = mAutoConf::AutoConfGroups[size_t(match.Group)];
    AddLineStatus(text("AUTOCONF_STATUS7", "Selected group:") + QLatin1Char(' ') + g.Name);
    m_run.ClearJobs();
    // Whoever runs the console, what a group names is read as the group
    // could, unless its environment file and folders are this account's
    // and root's alone; judged beside the window, as each file is read.
    // Groups made in the window and not saved are this account's own.
    // The work's answer is taken only once it has returned; a judgement
    // not made in time reads as the group could.
    const QString env = mAutoConf::AutoConfEnvFile;
    if (env.isEmpty())
        m_naming = vesk::sharedfile::Naming::Private;
    else
        m_naming = vesk::runBesideFor([env] { return vesk::sharedfile::namingBy(env); }, FileReadMs,
                                      [this] { return m_stop.load(); })
                       .value.value_or(vesk::sharedfile::Naming::Shared);
    m_run.Files.clear();
    m_run.Files.naming = m_naming;
    const int requestNo = msg.Request == 0 ? 1 : msg.Request;
    bool ok;
    if (requestNo == 1 && !g.Firmware.isEmpty())
        ok = firmwarePass(g, mac, msg.Version, peer, reason);
    else
        ok = setupPass(g, mac, peer, match.DeviceValues, reason);
    if (!ok) {
        refuse(reason);
        return Outcome::Refused;
    }
    runSteps(fd);
    return Outcome::Done;
}

InteractiveServer::Opened InteractiveServer::openBeside(const QString &path, vesk::sharedfile::Naming naming,
                                                       qint64 maxBytes, QByteArray *bytes)
{
    // Opened once and read through beside the window (a file on a slow or
    // hung volume keeps it alive, not frozen); the open is what the run then
    // reads, from its first byte. bytes keeps at most maxBytes + 1 of it.
    using vesk::sharedfile::NamedFile;
    auto f = std::make_shared<NamedFile>();
    auto got = std::make_shared<QByteArray>();
    auto ok = std::make_shared<bool>(false);
    const qint64 keep = bytes ? maxBytes + 1 : 0;
    const vesk::WaitResult r = vesk::runBeside(
        [f, got, ok, path, naming, maxBytes, keep] {
            if (!f->open(path, naming))
                return;
            qint64 total = 0;
            char buf[65536];
            for (;;) {
                const qint64 n = f->read(buf, sizeof buf);
                if (n <= 0) {
                    *ok = n == 0 && total <= maxBytes && f->rewind();
                    return;
                }
                if (got->size() < keep)
                    got->append(buf, int(qMin<qint64>(n, keep - got->size())));
                total += n;
                if (total > maxBytes)
                    return;
            }
        },
        FileReadMs, [this] { return m_stop.load(); });
    Opened o;
    if (r == vesk::WaitResult::Refused) {
        o.err = EBUSY;
        o.why = path + QStringLiteral(": ") + vesk::refusedText();
    } else if (r != vesk::WaitResult::Ready) {
        o.err = r == vesk::WaitResult::Cancelled ? ECANCELED : ETIMEDOUT;
        o.why = path + QStringLiteral(": not read within %1 seconds").arg(FileReadMs / 1000);
    } else if (!*ok) {
        o.err = f->error() ? f->error() : EFBIG;
        o.why = f->error() ? f->why() : path + QStringLiteral(": larger than %1 bytes").arg(maxBytes);
    } else {
        o.file = f;
        if (bytes)
            *bytes = *got;
    }
    return o;
}

// The reason line of a file that cannot be read: a missing one as before,
// any other refusal with its own text.
QString InteractiveServer::unreadable(const Opened &o, const QString &path)
{
    if (o.err == ENOENT)
        return path + QStringLiteral(": ") + text("ALL_ERR_FILE8", "This file doesn't exist");
    return o.why;
}

CommandJob InteractiveServer::step(const QString &peer, const QString &mac, int code)
{
    CommandJob j;
    j.Target = peer;
    j.MacAddress = mac;
    j.CommandCode = qint16(code);
    // Every step is a first step: one that fails does not keep the others back.
    j.TargetNumber = qint16(m_run.JobCount + 1);
    return j;
}

bool InteractiveServer::firmwarePass(const mAutoConf::AutoConfGroup &g, const QString &mac, const QString &version,
                                     const QString &peer, QString &reason)
{
    const QString path = mAutoConf::ExpandFirmwarePath(g.Firmware, version);
    // Checked by reading it through once; the device's transfer reads the same open.
    const Opened firmware = openBeside(path, m_naming, mXML::MaxFirmwareBytes, nullptr);
    if (!firmware.file) {
        reason = unreadable(firmware, path);
        return false;
    }
    m_run.Files.add(path, firmware.file);
    AddLineStatus(text("AUTOCONF_LSV2", "Firmware File") + QStringLiteral(": ") + path);
    if (g.Setup.isEmpty()) {
        // The device's own set-up, sent back by the set-up pass of its next request.
        CommandJob archive = step(peer, mac, RunAllCmd::CMD_SETUP_GET);
        archive.FileName = RunAllCmd::ArchiveFileName(mac);
        archive.NativeTftp = 1;
        m_run.AddJob(archive);
    }
    CommandJob fw = step(peer, mac, RunAllCmd::CMD_DOWNLOAD);
    fw.FileName = FirmwareTftpName;
    fw.FirmwarePath = path;
    fw.Password = g.Password;
    fw.NativeTftp = 1;
    m_run.AddJob(fw);
    return true;
}

bool InteractiveServer::setupPass(const mAutoConf::AutoConfGroup &g, const QString &mac, const QString &peer,
                                  const QString &deviceValues, QString &reason)
{
    if (!g.LOGO.isEmpty()) {
        AddLineStatus(text("AUTOCONF_LSV4", "Value(s)") + QStringLiteral(": ") + g.LOGO);
        QString pcdata;
        QByteArray logoBytes;
        const Opened logoFile = openBeside(g.LOGO, m_naming, vesk::sharedfile::MaxReadBytes, &logoBytes);
        const int n = !logoFile.file                                              ? -1
                      : logoBytes.isEmpty()                                       ? 0
                      : logoBytes.size() > LogoLimit || logoBytes.size() > mXML::MaxPcdataBytes ? -2
                                                                                  : int(logoBytes.size());
        if (n > 0)
            pcdata = mXML::BytesToPcdata(logoBytes);
        if (n > 0) {
            CommandJob logo = step(peer, mac, RunAllCmd::CMD_OBJECT);
            logo.FirmwarePath = pcdata;
            logo.TftpServer = QStringLiteral("add");
            logo.RemoteRouter = QStringLiteral("2");
            logo.NativeTftp = 1;
            logo.ResourceIndex = 0;
            logo.Password = g.Password;
            m_run.AddJob(logo);
        } else {
            if (n == 0)
                AddLineStatus(text("ALL_ERR_FILE3", "This file is empty"));
            else if (n == -2)
                AddLineStatus(text("ALL_ERR_FILE4", "This file is too big"));
            else
                AddLineStatus(text("ALL_ERR_FILE1", "Can not open this file:") + QLatin1Char(' ') + g.LOGO);
            if (n == -1 && logoFile.err != ENOENT)
                AddLineStatus(logoFile.why);
            AddLineStatus(QStringLiteral(" "));
        }
    }
    const QString setup = g.Setup.isEmpty() ? RunAllCmd::ArchiveFileName(mac) : g.Setup;
    // The archive is named by this console's settings; a group's set-up by
    // its environment file. The run reads the open checked here.
    const Opened file = openBeside(setup, g.Setup.isEmpty() ? vesk::sharedfile::Naming::Private : m_naming,
                                   vesk::sharedfile::MaxReadBytes, nullptr);
    if (!file.file) {
        m_run.ClearJobs(); // not even the logo goes
        reason = unreadable(file, setup);
        return false;
    }
    m_run.Files.add(setup, file.file);
    AddLineStatus(text("AUTOCONF_LSV3", "Set-Up File") + QStringLiteral(": ") + setup);
    CommandJob send = step(peer, mac, RunAllCmd::CMD_SETUP_SEND);
    send.FileName = setup;
    send.Password = g.Password;
    send.ResetAutoConf = qint16(g.ResetAutoConf);
    mAutoConf::ParseTerminalValues(deviceValues, send);
    m_run.AddJob(send);
    return true;
}

void InteractiveServer::runSteps(int fd)
{
    // Files fetched here are the archive, not results to show.
    auto saved = m_run.hooks.AddDisplayFile;
    m_run.hooks.AddDisplayFile = nullptr;
    m_run.CancelButton.SetEnabled(true);
    if (m_window.RunState)
        m_window.RunState(true);
    RunAllCmd::RunCommandList(m_run, fd, false);
    m_run.CancelButton.SetEnabled(false);
    if (m_window.RunState)
        m_window.RunState(false);
    m_run.hooks.AddDisplayFile = saved;
}
