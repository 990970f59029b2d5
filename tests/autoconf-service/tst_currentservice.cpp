// The current auto-configuration service end to end: start-up refusals,
// set-up and firmware passes served to simulated devices from their own
// loopback addresses, re-reading the environment file, hostile peers, and
// the stop.
#include "HangGuard.h"
#include "HungMount.h"
#include "ProcessSignal.h"
#include "CurrentService.h"
#include "FakeAutoConfDevice.h"
#include "LoopbackPort.h"
#include "NetNamespace.h"
#include "NotifySocket.h"
#include "ServiceHost.h"
#include "ServiceThread.h"
#include "SettingsFile.h"
#include "mTransaction.h"
#include "SharedMode.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <grp.h>
#include <sys/stat.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

const QDateTime kNow(QDate(2026, 2, 3), QTime(9, 5, 7));
const QString kStamp = QStringLiteral("03/02/2026-09:05:07 - ");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A service running on a thread of the test, with a fixed clock and short
// protocol rounds.
class Running : public vesk::test::ServiceThread {
public:
    explicit Running(int secondMs = 200, qint64 waitingBytes = 0, int maxQueued = 0, int maxWaiting = 0)
        : ServiceThread(options(secondMs, waitingBytes, maxQueued, maxWaiting))
    {
    }
    // With a clock of the test's own (one that holds the loop in its log).
    Running(int secondMs, ServiceLog::Log::Clock clock) : ServiceThread(withClock(options(secondMs, 0, 0, 0), std::move(clock))) {}

private:
    static CurrentService::Options withClock(CurrentService::Options o, ServiceLog::Log::Clock clock)
    {
        o.clock = std::move(clock);
        return o;
    }
    static CurrentService::Options options(int secondMs, qint64 waitingBytes, int maxQueued, int maxWaiting)
    {
        CurrentService::Options o;
        o.maxQueued = maxQueued;
        o.maxWaiting = maxWaiting;
        o.secondMs = secondMs;
        o.postPauseMs = 20;
        o.clock = [] { return kNow; };
        if (waitingBytes > 0)
            o.waitingBytesBudget = waitingBytes;
        return o;
    }
};

using vesk::test::idleConnection;

// A whole request of that MAC from that address, never answered after.
int requestOnly(const QString &source, quint16 port, const QString &mac)
{
    const int fd = idleConnection(source, port);
    FakeAutoConfDevice shape;
    shape.mac = mac;
    const QByteArray request = shape.buildRequest();
    if (fd >= 0 && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the service closed the connection (end of file seen).
bool closedByPeer(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// The service's side of port on loopback, from the kernel's table: each
// socket's state and the bytes received that the service has not read (a
// listener's: the connections waiting to be accepted).
std::vector<std::pair<QByteArray, int>> serviceSockets(quint16 port)
{
    std::vector<std::pair<QByteArray, int>> out;
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local remote state tx:rx ...
        if (fields.size() > 4 && fields[1] == local)
            out.push_back({fields[3], fields[4].mid(fields[4].indexOf(':') + 1).toInt(nullptr, 16)});
    }
    return out;
}

// Connections waiting in the listener's accept queue.
int acceptQueue(quint16 port)
{
    for (const auto &[state, rx] : serviceSockets(port))
        if (state == "0A")
            return rx;
    return -1;
}

// Bytes that arrived on the service's connections and are not read yet.
int unreadOf(quint16 port)
{
    int n = 0;
    for (const auto &[state, rx] : serviceSockets(port))
        n += state == "0A" ? 0 : rx;
    return n;
}

// Devices booting at once, each from an address of its own (127.0.net.x)
// and on a thread of its own, until the service closes their connection.
class Crowd {
public:
    Crowd(int count, int net, quint16 port) : devices(size_t(count))
    {
        for (int i = 0; i < count; ++i) {
            FakeAutoConfDevice &d = devices[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.%1.%2").arg(net).arg(1 + i);
            d.mac = QStringLiteral("02:5E:71:0B:%1:%2").arg(net, 2, 16, QLatin1Char('0')).arg(i, 2, 16, QLatin1Char('0')).toUpper();
            m_threads.emplace_back([&d, port] { d.run(QStringLiteral("127.0.0.1"), port, 180000); });
        }
    }
    ~Crowd() { join(); }
    void join()
    {
        for (auto &t : m_threads)
            t.join();
        m_threads.clear();
    }
    bool commanded() const
    {
        return std::all_of(devices.begin(), devices.end(), [](const FakeAutoConfDevice &d) { return d.commandCount > 0; });
    }
    // Every device's MAC followed by text in the log.
    bool logged(const QString &log, const QString &text) const
    {
        return std::all_of(devices.begin(), devices.end(), [&](const FakeAutoConfDevice &d) { return log.contains(d.mac + text); });
    }
    std::vector<FakeAutoConfDevice> devices;

private:
    std::vector<std::thread> m_threads;
};

} // namespace

class TestCurrentService : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_env, m_log, m_trans, m_archive, m_setup, m_logo, m_fw;
    quint16 m_port = 0;
    std::mutex m_eventsMutex;
    QStringList m_events;

    void setText(const char *name, const QString &v) { QCOMPARE(vesk::settings::writeText(QString::fromLatin1(name), v), 0); }

    void baseSettings()
    {
        QFile::remove(vesk::settings::machineSettingsPath());
        setText("AutoConfFile", m_env);
        setText("AutoConfLogFile", m_log);
        setText("HostIP", QStringLiteral("127.0.0.1"));
        setText("DBTransactionFile", m_trans);
        setText("ArchiveSetupFolder", m_archive);
    }

    // A free port of its own each time: port 0 is refused.
    void environment(const QByteArray &global, const QByteArray &groups)
    {
        m_port = vesk::test::freeLoopbackPort();
        writeFile(m_env, "[Global]\r\nTcpPort=" + QByteArray::number(m_port) + "\r\n" + global + groups);
    }

    QStringList events()
    {
        std::lock_guard lock(m_eventsMutex);
        return m_events;
    }

    // Log lines without their stamp, CR LF as LF.
    QString logText() { return QString::fromLatin1(readAll(m_log)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The programs' instance lock is one per data folder: one of this test's own.
        qputenv("VESK_DATA_DIR", m_dir.path().toLocal8Bit());
        // The settings in a folder of the test's own, which no other account
        // can write (the build folder may be another's).
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("settings"))));
        qputenv("VESK_SETTINGS", QFile::encodeName(m_dir.filePath(QStringLiteral("settings/Vesk V2.conf"))));
        qputenv("VESK_USER_SETTINGS", QFile::encodeName(m_dir.filePath(QStringLiteral("settings/own.conf"))));
        ServiceHost::RaiseFileLimit(); // devices and service share this process
        m_env = m_dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        m_log = m_dir.filePath(QStringLiteral("AutoConfLog.txt"));
        m_trans = m_dir.filePath(QStringLiteral("Transaction.txt"));
        m_archive = m_dir.filePath(QStringLiteral("archive"));
        QVERIFY(QDir().mkpath(m_archive));
        m_setup = m_dir.filePath(QStringLiteral("setup.txt"));
        writeFile(m_setup, "BEGIN_OV_SETUP V1.1\r\n#ethernet_netmask=255.0.0.0\r\nethernet_ipaddr=1.1.1.1\r\nEND_OV_SETUP\r\n");
        m_logo = m_dir.filePath(QStringLiteral("logo.bmp"));
        writeFile(m_logo, QByteArray(300, 'L'));
        m_fw = m_dir.filePath(QStringLiteral("QJ42.bin"));
        QByteArray fw(100000, 'f');
        fw.replace(0, 10, QByteArray("ORVA QJ42\0", 10));
        fw.replace(32, 8, QByteArray("3.07.01\0", 8));
        writeFile(m_fw, fw);
        ServiceHost::SetEventSink([this](ServiceHost::EventType, unsigned id, const QString &text) {
            std::lock_guard lock(m_eventsMutex);
            m_events << QString::number(id) + QLatin1Char(' ') + text;
        });
    }
    void init()
    {
        vesk::test::resetServiceStop();
        {
            std::lock_guard lock(m_eventsMutex);
            m_events.clear();
        }
        QFile::remove(m_log);
        QFile::remove(m_trans);
        QFile::setPermissions(m_dir.filePath(QStringLiteral("settings")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        baseSettings();
    }

    // ---- start-up ----

    void startup_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("event");   // expected event text ("" none)
        QTest::addColumn<QString>("logText"); // expected whole log ("-" no log file)
        QTest::newRow("HostIP missing") << "HostIP=" << "1 No LocalHostIP in registry\n" << "-";
        QTest::newRow("HostIP a number") << "HostIP#" << "1 No LocalHostIP in registry\n" << "-";
        QTest::newRow("log name empty") << "AutoConfLogFile=" << "1 The log filename is empty in the registry\n" << "-";
        QTest::newRow("archive missing") << "ArchiveSetupFolder-" << "1 No 'Archive Folder' in registry\n" << "-";
        QTest::newRow("environment file missing") << "env-" << "" << "The auto-configuration file doesn't exist (ENV)\n";
        // There, but refused: the line says why.
        QTest::newRow("environment file a FIFO")
            << "env-fifo" << "" << "Can't read Auto-Configuration file: ENV: a FIFO, not a regular file: it is not opened\n";
        QTest::newRow("environment file a link to a device")
            << "env-device" << "" << "Can't read Auto-Configuration file: ENV (a link to /dev/zero): a device, not a regular file: it is not opened\n";
        QTest::newRow("TcpPort missing") << "noport" << "" << "No TcpPort in the auto-configuration file (ENV)\n";
        QTest::newRow("address not usable") << "HostIP=127.0.0.300" << "" << "Can't listen 127.0.0.300:PORT\n";
        // The system would choose a port no device knows.
        QTest::newRow("TcpPort 0") << "port=0" << "" << "Can't listen 127.0.0.1:0\n";
        QTest::newRow("TcpPort not a number") << "port=http" << "" << "Can't listen 127.0.0.1:http\n";
        QTest::newRow("archive folder empty") << "ArchiveSetupFolder=" << "1 No 'Archive Folder' in registry\n" << "-";
        // Settings another account could change steer nothing.
        QTest::newRow("settings file group-writable") << "conf-g+w" << "unsafe" << "-";
        QTest::newRow("settings folder group-writable") << "folder-g+w" << "unsafe" << "-";
    }
    void startup()
    {
        QFETCH(QString, change);
        QFETCH(QString, event);
        QFETCH(QString, logText);
        environment("NbGroup=0\r\n", {});
        // The next test writes a file there again.
        const auto noSpecial = qScopeGuard([&] {
            if (change == QLatin1String("env-fifo") || change == QLatin1String("env-device"))
                QFile::remove(m_env);
        });
        if (change.startsWith(QLatin1String("port=")))
            writeFile(m_env, "[Global]\r\nTcpPort=" + change.mid(5).toLatin1() + "\r\nNbGroup=0\r\n");
        else if (change.endsWith(QLatin1Char('=')) || change.contains(QLatin1Char('=')))
            setText(change.section(QLatin1Char('='), 0, 0).toLatin1().constData(), change.section(QLatin1Char('='), 1));
        else if (change == QLatin1String("HostIP#"))
            QCOMPARE(vesk::settings::writeNumber(QStringLiteral("HostIP"), 7), 0);
        else if (change == QLatin1String("ArchiveSetupFolder-"))
            QCOMPARE(vesk::settings::writeRaw(QStringLiteral("ArchiveSetupFolder"), QStringLiteral("dword:00000001")), 0);
        else if (change == QLatin1String("env-"))
            QFile::remove(m_env);
        else if (change == QLatin1String("env-fifo"))
            QVERIFY(QFile::remove(m_env) && ::mkfifo(QFile::encodeName(m_env).constData(), 0644) == 0);
        else if (change == QLatin1String("env-device"))
            QVERIFY(QFile::remove(m_env) && QFile::link(QStringLiteral("/dev/zero"), m_env));
        else if (change == QLatin1String("noport"))
            writeFile(m_env, "[Global]\r\nNbGroup=0\r\n");
        else if (change == QLatin1String("conf-g+w"))
            QCOMPARE(::chmod(QFile::encodeName(vesk::settings::machineSettingsPath()).constData(), 0664), 0);
        else if (change == QLatin1String("folder-g+w"))
            QCOMPARE(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("settings"))).constData(), 0775), 0);
        Running s;
        QCOMPARE(s.port, quint16(0)); // never listening
        QVERIFY(s.stop() != 0);
        if (event.isEmpty()) {
            QVERIFY(events().size() == 1); // the listener's reason also reaches the event log
        } else if (event == QLatin1String("unsafe")) {
            // One event naming the file and the command that mends it.
            const QStringList e = events();
            QCOMPARE(e.size(), 1);
            QVERIFY2(e[0].startsWith(QStringLiteral("1 The settings file %1 ").arg(vesk::settings::machineSettingsPath()))
                         && e[0].contains(QStringLiteral("sudo scripts/setup-machine.sh")),
                     qPrintable(e[0]));
        } else {
            QCOMPARE(events(), QStringList{event});
        }
        if (logText == QLatin1String("-"))
            QVERIFY(!QFile::exists(m_log));
        else
            QCOMPARE(this->logText(), QString(logText).replace(QStringLiteral("ENV"), m_env)
                                          .replace(QStringLiteral("PORT"), QString::number(m_port)));
    }

    // Run as root, the service reads the machine's settings alone: an
    // account's own file naming another log, address and files steers
    // nothing, even when the environment names it.
    void takesNothingFromAnAccountsOwnFile()
    {
        environment("NbGroup=0\r\n", {});
        const QString victim = m_dir.filePath(QStringLiteral("victim"));
        writeFile(victim, "keep me\n");
        writeFile(vesk::settings::userSettingsPath(),
                  QStringLiteral("[General]\nAutoConfLogFile=%1\nHostIP=127.0.0.99\nDBTransactionFile=%1\n"
                                 "ArchiveSetupFolder=%2\nAutoConfFile=%1\n")
                      .arg(victim, m_dir.filePath(QStringLiteral("chosen")))
                      .toUtf8());
        {
            Running s;
            QVERIFY(s.port != 0);
            QCOMPARE(s.stop(), 0);
        }
        QFile::remove(vesk::settings::userSettingsPath());
        QCOMPARE(readAll(victim), QByteArray("keep me\n"));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("chosen"))));
        QVERIFY2(logText().contains(QStringLiteral("Listening on 127.0.0.1:%1").arg(m_port)), qPrintable(logText()));
    }

    // ---- a set-up pass, exactly as logged and recorded ----

    void setupPass()
    {
        environment("NbGroup=2\r\nAnalyseFW=0\r\n",
                    "[Group0]\r\nName=Listed\r\nPassword=" + QByteArray(40, 'p') + "\r\nType=1\r\nNbItem=1\r\n"
                    "Item0=4447K8200042,T9,10.0.0.5,255.255.0.0,10.0.0.1\r\nSetup=" + m_setup.toLatin1()
                    + "\r\nLOGO=" + m_logo.toLatin1() + "\r\nFirmware=" + m_fw.toLatin1() + "\r\n"
                    "[Group1]\r\nName=All\r\nType=4\r\n");
        Running s;
        QVERIFY(s.port);
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        d.request = 2; // set-up only, although the group has firmware
        d.comment = QStringLiteral("a,b");
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 20000));
        QVERIFY(d.closedByService);
        QCOMPARE(d.commands.size(), 2);
        const FakeAutoConfDevice::Command &logo = d.commands[0];
        QCOMPARE(logo.name, QStringLiteral("ov_object"));
        QCOMPARE(logo.param(QStringLiteral("Password")), QString(40, QLatin1Char('p'))); // whole
        QCOMPARE(logo.param(QStringLiteral("Object")), QStringLiteral("2"));
        QVERIFY(logo.document.contains("<Blob><PCDATA length=\"600\">4c4c"));
        QVERIFY(logo.document.contains("<Date>Tue, 3 Feb 2026 09:05:07 GMT</Date>"));
        QVERIFY(logo.head.contains("Host: 127.0.0.1"));
        const FakeAutoConfDevice::Command &setup = d.commands[1];
        QCOMPARE(setup.name, QStringLiteral("setup_send"));
        const QString sent = setup.param(QStringLiteral("Setup"));
        QCOMPARE(sent, QStringLiteral("BEGIN_OV_SETUP V1.1<BR>ethernet_netmask=255.255.0.0<BR>ethernet_ipaddr=10.0.0.5"
                                      "<BR>ethernet_dhcp_used=no<BR>ethernet_dhcp_ovname=T9<BR>tcp_router1_ip=10.0.0.1"
                                      "<BR>tcp_router1_target=default<BR>END_OV_SETUP<BR>"));
        QVERIFY(setup.document.contains(QStringLiteral("<Setup length=\"%1\">").arg(sent.size()).toLatin1()));
        QCOMPARE(s.stop(), 0);

        const QString S = kStamp;
        const QString got = logText();
        const QString expected =
                 S + "Orva Auto-Configuration Server - V2.8\n\nEnvironment File:   " + m_env
                     + " (Auto-ReRead: no)\nTransaction File:   " + m_trans + "\nFirmware Analysing: no\n\n" + S
                     + "Listening on 127.0.0.1:" + QString::number(s.port) + "...\n\n"
                     + S + "Request from 02:5E:71:0B:00:2A (Name: T1 / IP: 127.0.0.2)\n"
                     + S + "02:5E:71:0B:00:2A - This terminal belongs to group Listed\n"
                     + S + "02:5E:71:0B:00:2A - Updating Local Store " + m_logo + "\n"
                     + S + "02:5E:71:0B:00:2A - OK\n"
                     + S + "02:5E:71:0B:00:2A - Sending configuration " + m_setup + "\n"
                     + S + "02:5E:71:0B:00:2A - OK\n"
                     + S + "02:5E:71:0B:00:2A - recorded in the transaction file\n"
                     + S + "02:5E:71:0B:00:2A - Connection ended\n\n"
                     + S + "Server stopped\n";
        if (got != expected)
            qWarning().noquote() << got;
        QCOMPARE(got, expected);
        QVERIFY(!readAll(m_log).contains(QByteArray(40, 'p'))); // the password never logged
        QCOMPARE(readAll(m_trans), QByteArray("Vesk Transaction Header V1.0\r\n"
                                              "02:5E:71:0B:00:2A,127.0.0.2,1,T1,QJ42-1.2/3.06.12,a,b\r\n"));
    }

    // ---- a firmware pass with keep-settings and the firmware check ----

    void firmwarePass()
    {
        environment("NbGroup=1\r\nAnalyseFW=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nFirmware="
                                                         + m_dir.filePath(QStringLiteral("%QJ%.bin")).toLatin1() + "\r\n");
        const QString archived = m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt");
        QFile::remove(archived);
        Running s;
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.3");
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 30000));
        QStringList names;
        for (const auto &c : d.commands)
            names << c.name + QLatin1Char(':') + QString::number(c.document.size());
        QCOMPARE(d.commands.size(), 1 + 5);
        QCOMPARE(d.commands[0].name, QStringLiteral("setup_get"));
        QVERIFY(!d.commands[0].has(QStringLiteral("Password")));
        QVERIFY(d.commands[1].document.contains("<PCDATA length=\"512\">"));
        QVERIFY(d.commands[2].document.contains("<PCDATA length=\"65536\">"));
        QVERIFY(d.commands[5].document.contains("<PCDATA length=\"2880\">")); // 1,440 bytes left
        QVERIFY(d.commands[2].head.contains("Transfer-Coding: chunked"));
        QCOMPARE(readAll(archived), QByteArray("BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.0.0.9\r\nEND_OV_SETUP"));
        // The archive holds the group's settings: not for every account,
        // whatever the umask of the service.
        QCOMPARE(int(QFileInfo(archived).permissions() & ~(QFile::ReadUser | QFile::WriteUser)),
                 int(QFile::ReadOwner | QFile::WriteOwner)
                     | (vesk::test::sharedModeAt(archived, 0640) & 040 ? int(QFile::ReadGroup) : 0));
        QCOMPARE(s.stop(), 0);
        const QString log = logText();
        QVERIFY2(log.contains(kStamp + "02:5E:71:0B:00:2A - Firmware analyze: Firmware upgrade must be done.\n"
                              + kStamp + "02:5E:71:0B:00:2A - Obtaining configuration " + archived + "\n"),
                 qPrintable(log));
        QVERIFY(log.contains("02:5E:71:0B:00:2A - Sending firmware " + m_fw + "\n"));
        QVERIFY(!QFile::exists(m_trans)); // nothing recorded in this pass
    }

    // A refused piece ends the download; a refused set-up keeps the archive.
    void firmwareRefused()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nFirmware=" + m_fw.toLatin1() + "\r\n");
        const QString archived = m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt");
        writeFile(archived, "BEGIN_OV_SETUP V1.1\r\nold=1\r\nEND_OV_SETUP");
        Running s;
        FakeAutoConfDevice d;
        d.replies[QStringLiteral("setup_get")] = {{QStringLiteral("ERR:12"), QString()}};
        d.replies[QStringLiteral("ov_download")] = {{}, {QStringLiteral("ERR:5"), QString()}};
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 30000));
        QCOMPARE(d.commands.size(), 3); // setup_get, head, first piece: then no more
        QCOMPARE(readAll(archived), QByteArray("BEGIN_OV_SETUP V1.1\r\nold=1\r\nEND_OV_SETUP"));
        s.stop();
        QVERIFY(logText().contains("02:5E:71:0B:00:2A - Checksum error\n"));
    }

    // Without the firmware check, a firmware file that cannot be read ends
    // the pass before anything is sent, the fetch of a kept set-up included.
    void firmwareUnreadable_data()
    {
        QTest::addColumn<bool>("keepsSetup");
        QTest::newRow("set-up of the group") << false;
        QTest::newRow("keeps its set-up") << true;
    }
    void firmwareUnreadable()
    {
        QFETCH(bool, keepsSetup);
        const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
        environment("NbGroup=1\r\nAnalyseFW=0\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nSetup="
                                                       + (keepsSetup ? QByteArray() : m_setup.toLatin1())
                                                       + "\r\nFirmware=" + missing.toLatin1() + "\r\n");
        Running s;
        FakeAutoConfDevice d;
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 20000));
        QVERIFY(d.commands.isEmpty());
        s.stop();
        const QString log = logText();
        QVERIFY2(log.contains(kStamp + "02:5E:71:0B:00:2A - Can't read " + missing + " (err 2)\n" + kStamp
                              + "02:5E:71:0B:00:2A - Connection ended\n"),
                 qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral(" - OK\n")));
    }

    // ---- sessions that end early ----

    void earlyEnds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected"); // the log lines after the banner, stamps removed
        QTest::newRow("silent peer") << 0 << "Invalid XML data received\n\n";
        QTest::newRow("no SenderInfo") << 1 << "Request from  (Name:  / IP: 127.0.0.4)\n - No Group for this terminal.\n"
                                                " - Connection ended\n\n";
        QTest::newRow("MAC with a path in it")
            << 2 << "Request from 02:5E:71:0B:/../ (Name: T1 / IP: 127.0.0.4)\n02:5E:71:0B:/../ - Not a MAC address: "
                    "session refused\n02:5E:71:0B:/../ - Connection ended\n\n";
        QTest::newRow("no serial number") << 3 << "Request from 02:5E:71:0F:00:01 (Name: T1 / IP: 127.0.0.4)\n"
                                                  "02:5E:71:0F:00:01 - No Group for this terminal.\n"
                                                  "02:5E:71:0F:00:01 - Connection ended\n\n";
        QTest::newRow("oversized request") << 4 << "Invalid XML data received\n\n";
    }
    void earlyEnds()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\n");
        Running s;
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.4");
        if (kind == 0)
            d.sendNothing = true;
        else if (kind == 1)
            d.rawRequest = "<OrvaAdmin><Command><CmdName>ov_autoconf</CmdName></Command></OrvaAdmin>";
        else if (kind == 2)
            d.mac = QStringLiteral("02:5E:71:0B:/../");
        else if (kind == 3)
            d.mac = QStringLiteral("02:5E:71:0F:00:01");
        else
            d.rawRequest = "<OrvaAdmin>" + QByteArray(100000, 'x');
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 20000));
        QVERIFY(d.commands.isEmpty());
        QVERIFY(d.closedByService);
        s.stop();
        QString log = logText();
        log.remove(kStamp);
        log = log.section(QStringLiteral("...\n\n"), 1);
        QCOMPARE(log, expected + QStringLiteral("Server stopped\n"));
    }

    // ---- re-reading the environment file ----

    void reRead()
    {
        environment("NbGroup=1\r\nAutoReRead=1\r\n", "[Group0]\r\nName=Old\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s;
        auto serve = [&] {
            FakeAutoConfDevice d;
            d.run(QStringLiteral("127.0.0.1"), s.port, 20000);
        };
        serve();
        // The console replaces the file by a rename.
        const QString next = m_env + QStringLiteral(".new");
        writeFile(next, "[Global]\r\nTcpPort=0\r\nNbGroup=1\r\nAutoReRead=1\r\n[Group0]\r\nName=New\r\nType=4\r\nSetup="
                            + m_setup.toLatin1() + "\r\n");
        QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_env).constData()) == 0);
        serve();
        QFile::remove(m_env);
        serve(); // cannot re-read: ends this session
        serve();
        s.stop();
        const QString log = logText();
        QCOMPARE(log.count(QStringLiteral("belongs to group Old")), 1);
        QCOMPARE(log.count(QStringLiteral("belongs to group New")), 0 + 1);
        QCOMPARE(log.count(QStringLiteral("Can't re-read Auto-Configuration file\n")), 2);
        // The log says what happens: devices are refused, no old table used.
        QCOMPARE(log.count(QStringLiteral("Auto-Configuration file: devices are refused until it reads again\n")), 2);
        QCOMPARE(log.count(QStringLiteral("Auto-Configuration file successfully re-read\n")), 2);
    }

private:
    // The service with the slow-disk library: its syncs, its writes to a
    // file whose name holds writeMatch, and its opens of a name that holds
    // openMatch wait while gate exists; seen is made once one waits.
    static void startOnSlowDisk(QProcess &p, const QString &gate, const QString &writeMatch = {},
                                const QString &openMatch = {}, const QString &seen = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_slowsync.so"));
        env.insert(QStringLiteral("SLOWSYNC_GATE"), gate);
        if (!writeMatch.isEmpty())
            env.insert(QStringLiteral("SLOWWRITE_MATCH"), writeMatch);
        if (!openMatch.isEmpty())
            env.insert(QStringLiteral("SLOWOPEN_MATCH"), openMatch);
        if (!seen.isEmpty())
            env.insert(QStringLiteral("SLOWSYNC_SEEN"), seen);
        // A sanitizer build's runtime need not come first for this library.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ"));
        QVERIFY(p.waitForStarted());
    }
    // The MACs of the transaction file's records, and of the crowds' devices, sorted.
    QStringList recordedMacs() const
    {
        QStringList macs;
        for (const QByteArray &line : readAll(m_trans).split('\n').mid(1))
            if (!line.trimmed().isEmpty())
                macs << QString::fromLatin1(line.left(17));
        macs.sort();
        return macs;
    }
    static QStringList macsOf(std::initializer_list<const Crowd *> crowds)
    {
        QStringList macs;
        for (const Crowd *c : crowds)
            for (const FakeAutoConfDevice &d : c->devices)
                macs << d.mac;
        macs.sort();
        return macs;
    }
    // Lets the disk go on and stops the service, whatever the test's outcome.
    static void stopOnSlowDisk(QProcess &p, const QString &gate)
    {
        QFile::remove(gate);
        if (p.state() != QProcess::NotRunning) {
            signalProcess(p, SIGTERM);
            p.waitForFinished(60000);
        }
    }

private slots:
    // ---- many devices at once, a fifth of them hostile ----

    void crowd()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(200);
        constexpr int total = 500;
        std::vector<FakeAutoConfDevice> devices(total);
        std::vector<std::thread> threads;
        std::atomic<int> served{0};
        for (int i = 0; i < total; ++i) {
            FakeAutoConfDevice &d = devices[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
            d.mac = QStringLiteral("02:5E:71:0B:%1:%2").arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
            switch (i % 5 == 0 ? (i / 5) % 3 : -1) {
            case 0: d.rawRequest = "<garbage"; break;      // never complete
            case 1: d.sendNothing = true; break;            // idle
            case 2: d.rawRequest = QByteArray(70000, '<'); break; // oversized
            default: break;
            }
            threads.emplace_back([&d, &s, &served] {
                if (d.run(QStringLiteral("127.0.0.1"), s.port, 60000) && d.commands.size() == 1)
                    ++served;
            });
        }
        for (auto &t : threads)
            t.join();
        QCOMPARE(served.load(), total - total / 5);
        QVERIFY(!s.done); // still running
        FakeAutoConfDevice late;
        QVERIFY(late.run(QStringLiteral("127.0.0.1"), s.port, 20000));
        QCOMPARE(late.commands.size(), 1);
        QCOMPARE(s.stop(), 0);
        // The service's own sessions never wait for the lock as for another
        // program's: none is given up for the others' turns.
        const QString log = logText();
        QVERIFY2(!log.contains(QStringLiteral("Waiting for the lock")), qPrintable(log.left(4000)));
        QCOMPARE(log.count(QStringLiteral(" - recorded in the transaction file\n")), total - total / 5 + 1);
        const QList<QByteArray> lines = readAll(m_trans).split('\n');
        QCOMPARE(lines.size(), 1 + (total - total / 5) + 1 + 1); // header, records, late, final empty
        for (const QByteArray &l : lines.mid(1, lines.size() - 2))
            QCOMPARE(l.count(','), 5);
    }

    // ---- peers that hold connections without a request ----

    // Idle connections wait in the intake, not in a session: with two
    // sessions and 60 idle peers, a booting device is served while every
    // idle one is still open. Cut after their five silent rounds, a few are
    // logged one by one and the rest counted in the summary.
    void idleConnectionsDoNotHoldWorkers()
    {
        setText("AutoConfMaxSessions", QStringLiteral("2"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(2000); // ten seconds of silence before they are cut
        QVERIFY(s.port);
        std::vector<int> idle;
        for (int i = 0; i < 60; ++i) {
            const int fd = idleConnection(QStringLiteral("127.0.3.%1").arg(1 + i), s.port);
            QVERIFY(fd >= 0);
            idle.push_back(fd);
        }
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.4.1");
        std::atomic<bool> ran{false};
        std::thread dev([&] { ran = d.run(QStringLiteral("127.0.0.1"), s.port, 60000); });
        const bool commanded = QTest::qWaitFor([&] { return d.commandCount >= 1; }, 60000);
        int open = 0;
        for (int fd : idle)
            open += closedByPeer(fd, 0) ? 0 : 1;
        dev.join();
        QVERIFY(commanded);
        QVERIFY(ran);
        QCOMPARE(d.commands.size(), 1);
        QCOMPARE(open, 60);
        for (int fd : idle) {
            QVERIFY(closedByPeer(fd, 60000));
            ::close(fd);
        }
        QCOMPARE(s.stop(), 0);
        const QString log = logText();
        const qsizetype lines = log.count(QStringLiteral("Invalid XML data received\n\n"));
        qsizetype counted = 0;
        const QRegularExpression more(QStringLiteral("Connections dropped: (\\d+) more silent past their time\n"));
        for (auto m = more.globalMatch(log); m.hasNext();)
            counted += m.next().captured(1).toLongLong();
        QVERIFY2(lines >= 1 && lines <= 5 * 3, qPrintable(log.right(3000)));
        QCOMPARE(lines + counted, qsizetype(60));
    }

    // Connections closed before their request is whole: a few logged one by
    // one in each interval, the rest counted in the summary.
    void closedEarlySummarised()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(1000); // one summary interval (10 s) holds them all
        QVERIFY(s.port);
        for (int i = 0; i < 20; ++i) {
            const int fd = idleConnection(QStringLiteral("127.0.17.1"), s.port);
            QVERIFY(fd >= 0);
            ::send(fd, "<OrvaAdmin>", 11, MSG_NOSIGNAL);
            ::close(fd);
        }
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("more closed before their request was whole")), 60000);
        QCOMPARE(s.stop(), 0);
        const QString log = logText();
        QCOMPARE(log.count(QStringLiteral("Invalid XML data received\n\n")), 5);
        QVERIFY2(log.contains(kStamp + "Connections dropped: 15 more closed before their request was whole\n"), qPrintable(log));
    }

    // A request that arrived while the loop was held up counts before the
    // connection is judged silent: here the loop waits in its log (the
    // stamp of a line does not come) from before the device sends until past
    // its first-piece time; once the log moves again, the device is served,
    // not dropped.
    void requestArrivedWhileLoopHeld()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        struct Hold {
            std::mutex mutex;
            std::condition_variable changed;
            bool hold = false, held = false;
        };
        auto h = std::make_shared<Hold>();
        const auto release = [h] {
            std::lock_guard lock(h->mutex);
            h->hold = false;
            h->changed.notify_all();
        };
        {
            Running s(1000, [h] { // a first piece within 5 s
                std::unique_lock lock(h->mutex);
                if (h->hold) {
                    h->held = true;
                    h->changed.notify_all();
                    h->changed.wait(lock, [&] { return !h->hold; });
                }
                return kNow;
            });
            const auto released = qScopeGuard(release);
            QVERIFY(s.port);
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Listening on")), 30000);
            const int other = idleConnection(QStringLiteral("127.0.18.1"), s.port);
            const int dev = idleConnection(QStringLiteral("127.0.18.2"), s.port);
            QVERIFY(other >= 0 && dev >= 0);
            QTRY_COMPARE_WITH_TIMEOUT(acceptQueue(s.port), 0, 30000);
            const auto accepted = std::chrono::steady_clock::now();
            // The line for the connection closed early holds the loop.
            {
                std::lock_guard lock(h->mutex);
                h->hold = true;
            }
            ::close(other);
            {
                std::unique_lock lock(h->mutex);
                QVERIFY(h->changed.wait_for(lock, std::chrono::seconds(30), [&] { return h->held; }));
            }
            FakeAutoConfDevice shape;
            shape.mac = QStringLiteral("02:5E:71:0B:12:02");
            const QByteArray request = shape.buildRequest();
            QCOMPARE(::send(dev, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
            // The condition under test: the device's first-piece time passes
            // while the loop is held.
            std::this_thread::sleep_until(accepted + std::chrono::seconds(5) + std::chrono::milliseconds(200));
            release();
            pollfd p{dev, POLLIN, 0};
            QVERIFY(::poll(&p, 1, 30000) == 1);
            char got[4096];
            const ssize_t n = ::recv(dev, got, sizeof got, 0);
            QVERIFY2(n > 0 && QByteArray(got, int(n)).contains("setup_send"), "the device was dropped");
            ::close(dev);
            QCOMPARE(s.stop(), 0);
        }
        QVERIFY(logText().contains(QStringLiteral("02:5E:71:0B:12:02 - Sending configuration")));
    }

    // One address over its cap of connections: the rest are closed at once
    // and summed up in one line per interval, not a line each.
    void perAddressCapSummarised()
    {
        setText("AutoConfMaxWaitingPerAddress", QStringLiteral("5"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(500);
        QVERIFY(s.port);
        // Each sends the start of a request: the ones let in wait thirty
        // rounds for the rest.
        std::vector<int> fds;
        for (int i = 0; i < 40; ++i) {
            const int fd = idleConnection(QStringLiteral("127.0.5.9"), s.port);
            QVERIFY(fd >= 0);
            ::send(fd, "<OrvaAdmin>", 11, MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        std::vector<bool> closed(fds.size());
        auto refused = [&] {
            int n = 0;
            for (size_t i = 0; i < fds.size(); ++i)
                n += (closed[i] = closed[i] || closedByPeer(fds[i], 0)) ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(refused(), 35, 30000);
        // A device from another address is served meanwhile.
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.5.10");
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 30000));
        QCOMPARE(d.commands.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Connections refused")), 30000);
        for (int fd : fds)
            ::close(fd);
        QCOMPARE(s.stop(), 0);
        const QString log = logText();
        QCOMPARE(log.count(QStringLiteral("Connections refused")), 1);
        QVERIFY2(log.contains(kStamp + "Connections refused: 35 from addresses with 5 connections waiting or served (127.0.5.9: 35)\n"),
                 qPrintable(log));
    }

    // A device needs one session at a time. A newer request of its MAC from
    // the same address is the device started again: the session waiting on
    // the connection it left is cut (and logs and records as such a
    // session does) and the new one served at once; a queued one is
    // replaced. From another address a request replaces nothing: it is
    // refused, and the line names the MAC and both addresses.
    void oneSessionPerMac()
    {
        setText("AutoConfMaxSessions", QStringLiteral("1"));
        setText("AutoConfStopGraceSeconds", QStringLiteral("0"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(2000); // a session never answered would hold its place 40 s
        QVERIFY(s.port);
        const QString mac = QStringLiteral("02:5E:71:0B:0B:01"), queuedMac = QStringLiteral("02:5E:71:0B:0B:02");
        const QString home = QStringLiteral("127.0.11.2"), other = QStringLiteral("127.0.11.3");
        const int first = requestOnly(home, s.port, mac);
        QVERIFY(first >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(mac + QStringLiteral(" - Sending configuration")), 30000);
        // The line is written before the send: the session waits for the
        // device only once its command has arrived here (a cut before that
        // ends the send, not the wait).
        pollfd sent{first, POLLIN, 0};
        QCOMPARE(::poll(&sent, 1, 30000), 1);
        // Queued behind it: a request of another device, then its newer one.
        const int q1 = requestOnly(home, s.port, queuedMac);
        QVERIFY(q1 >= 0);
        const int q2 = requestOnly(home, s.port, queuedMac);
        QVERIFY(q2 >= 0);
        QVERIFY(closedByPeer(q1, 30000));
        // The same MACs from another address: refused, nothing replaced.
        for (const QString &m : {mac, queuedMac}) {
            const int stranger = requestOnly(other, s.port, m);
            QVERIFY(stranger >= 0);
            QVERIFY(closedByPeer(stranger, 30000));
            ::close(stranger);
        }
        QVERIFY(!closedByPeer(first, 0));
        QVERIFY(!closedByPeer(q2, 0));
        // The device asks again from its address: served now, not after
        // the old session's wait.
        FakeAutoConfDevice d;
        d.sourceAddress = home;
        d.mac = mac;
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 30000));
        QCOMPARE(d.commands.size(), 1);
        ::close(first);
        ::close(q1);
        ::close(q2);
        QCOMPARE(s.stop(), 0);
        QString log = logText();
        log.remove(kStamp);
        const QStringList order = {
            queuedMac + " - New request from 127.0.11.2 replaces the queued one\n",
            mac + " - Request from 127.0.11.3 refused: a session of this MAC from 127.0.11.2 is queued or running\n",
            queuedMac + " - Request from 127.0.11.3 refused: a session of this MAC from 127.0.11.2 is queued or running\n",
            mac + " - New request from 127.0.11.2: the session waiting for the device is cut\n",
            mac + " - No response from Orva Device\n",
            mac + " - recorded in the transaction file\n",
            mac + " - Connection ended\n\n",
            "Request from " + mac + " (Name: T1 / IP: 127.0.11.2)\n",
            mac + " - OK\n",
        };
        qsizetype at = 0;
        for (const QString &line : order) {
            const qsizetype next = log.indexOf(line, at);
            QVERIFY2(next >= 0, qPrintable(line + QStringLiteral(" missing or out of order in:\n") + log));
            at = next + line.size();
        }
        QCOMPARE(log.count(QStringLiteral("Request from ") + mac), 2);
        QVERIFY2(log.contains(QStringLiteral("Connections refused: 2 while a session of their MAC from another address was "
                                             "queued or running\n")),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Connections dropped: 2 replaced by a newer request of their MAC\n")), qPrintable(log));
    }

    // Fair by address, at a small scale: flooders fill the sessions, the
    // queue or the table of waiting connections, and good devices from
    // other addresses are served all the same, before any flooder's session
    // ends on its own: an address holding many gives up its oldest entry to
    // one holding few, until none holds two more than another that waits.
    void fairByAddress_data()
    {
        QTest::addColumn<QString>("flood");  // whole: never-answered requests; partial: a start, then silence
        QTest::addColumn<int>("addresses");  // flooding addresses
        QTest::addColumn<int>("each");       // connections from each
        QTest::addColumn<int>("sessions");
        QTest::addColumn<int>("queued");     // the queue's size
        QTest::addColumn<int>("waiting");    // the waiting table's size
        QTest::addColumn<int>("good");       // good devices from other addresses
        QTest::addColumn<QString>("room");   // the line of the table that made room; empty: none did
        const QString cut = QStringLiteral(" cut for an address holding fewer\n");
        QTest::newRow("never answered, one address") << "whole" << 1 << 8 << 4 << 8 << 0 << 3 << cut;
        QTest::newRow("never answered, two addresses") << "whole" << 2 << 4 << 4 << 8 << 0 << 3 << cut;
        QTest::newRow("never answered, four addresses") << "whole" << 4 << 3 << 8 << 8 << 0 << 3 << cut;
        QTest::newRow("one session each, room left") << "whole" << 4 << 1 << 6 << 4 << 0 << 2 << QString();
        QTest::newRow("never answered, the queue full") << "whole" << 1 << 6 << 2 << 2 << 0 << 3
                                                        << QStringLiteral(" dropped from the queue for an address holding fewer\n");
        QTest::newRow("partial requests fill the waiting table") << "partial" << 3 << 4 << 4 << 4 << 12 << 3
                                                                 << QStringLiteral(" waiting for addresses holding fewer (");
    }
    void fairByAddress()
    {
        QFETCH(QString, flood);
        QFETCH(int, addresses);
        QFETCH(int, each);
        QFETCH(int, sessions);
        QFETCH(int, queued);
        QFETCH(int, waiting);
        QFETCH(int, good);
        QFETCH(QString, room);
        setText("AutoConfMaxSessions", QString::number(sessions));
        setText("AutoConfStopGraceSeconds", QStringLiteral("0"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(2000, 0, queued, waiting); // a never-answered session ends on its own after 40 s
        QVERIFY(s.port);
        std::vector<int> fds;
        QStringList macs;
        auto floodAddress = [](int a) { return QStringLiteral("127.0.14.%1").arg(1 + a); };
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < each; ++i) {
                const QString mac = QStringLiteral("02:5E:71:0B:0E:%1").arg(a * 16 + i, 2, 16, QLatin1Char('0')).toUpper();
                int fd = -1;
                if (flood == QLatin1String("whole")) {
                    fd = requestOnly(floodAddress(a), s.port, mac);
                } else {
                    fd = idleConnection(floodAddress(a), s.port);
                    ::send(fd, "<OrvaAdmin>", 11, MSG_NOSIGNAL);
                }
                QVERIFY(fd >= 0);
                fds.push_back(fd);
                macs << mac;
            }
        // The flood is in: its sessions started, or the waiting table full
        // (one more from a flooding address is refused).
        if (flood == QLatin1String("whole")) {
            const int running = qMin(sessions, addresses * each);
            QTRY_VERIFY_WITH_TIMEOUT(logText().count(QStringLiteral(" - Sending configuration")) >= running, 30000);
            // Each read: queued, or refused with the queue full. A session
            // cut for another address while it still read its set-up ends
            // with nothing sent as well: it is not counted as refused.
            const int refused = qMax(0, addresses * each - sessions - queued);
            QTRY_VERIFY_WITH_TIMEOUT(unreadOf(s.port) == 0, 30000);
            const auto closedUncut = [&] {
                const QString log = logText();
                int n = 0;
                for (size_t i = 0; i < fds.size(); ++i)
                    n += closedByPeer(fds[i], 0)
                         && !log.contains(macs[qsizetype(i)] + QStringLiteral(" - Session of ")
                                          + floodAddress(int(i) / each) + QStringLiteral(" cut for an address holding fewer"));
                return n;
            };
            QTRY_COMPARE_WITH_TIMEOUT(closedUncut(), refused, 30000);
        } else {
            const int probe = idleConnection(floodAddress(0), s.port);
            QVERIFY(closedByPeer(probe, 30000));
            ::close(probe);
        }
        std::vector<FakeAutoConfDevice> devices(static_cast<size_t>(good));
        std::vector<std::thread> threads;
        for (int i = 0; i < good; ++i) {
            FakeAutoConfDevice &d = devices[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.15.%1").arg(1 + i);
            d.mac = QStringLiteral("02:5E:71:0B:0F:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
            threads.emplace_back([&d, &s] { d.run(QStringLiteral("127.0.0.1"), s.port, 60000); });
        }
        for (auto &t : threads)
            t.join();
        const QString atServed = logText();
        for (int fd : fds)
            ::close(fd);
        QCOMPARE(s.stop(), 0);
        for (const FakeAutoConfDevice &d : devices)
            QVERIFY2(d.commands.size() == 1, qPrintable(d.mac + QStringLiteral(" not served\n") + atServed));
        // No flooder ended on its own first: each that ended was cut for a
        // good device, and no partial request was dropped silent.
        const qsizetype ended = atServed.count(QRegularExpression(QStringLiteral("02:5E:71:0B:0E:.. - Connection ended")));
        const qsizetype cut = atServed.count(QStringLiteral(" cut for an address holding fewer\n"));
        QVERIFY2(ended <= cut, qPrintable(atServed));
        QVERIFY2(!atServed.contains(QStringLiteral("Invalid XML data received")), qPrintable(atServed));
        if (!room.isEmpty())
            QVERIFY2(logText().contains(room), qPrintable(room + QStringLiteral(" missing in:\n") + logText()));
    }

    // A session that ends goes to the queued request of the address running
    // the fewest, not to the oldest: with A and B running one each and A's
    // second request queued before C's first, the place B leaves is C's.
    void freedSessionGoesToAddressRunningFewest()
    {
        setText("AutoConfMaxSessions", QStringLiteral("2"));
        setText("AutoConfStopGraceSeconds", QStringLiteral("0"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(2000); // a never-answered session holds its place 40 s
        QVERIFY(s.port);
        const QString a1 = QStringLiteral("02:5E:71:0B:13:01"), a2 = QStringLiteral("02:5E:71:0B:13:02"),
                      b1 = QStringLiteral("02:5E:71:0B:13:03"), c1 = QStringLiteral("02:5E:71:0B:13:04");
        const int fa1 = requestOnly(QStringLiteral("127.0.19.1"), s.port, a1);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(a1 + QStringLiteral(" - Sending configuration")), 30000);
        const int fb1 = requestOnly(QStringLiteral("127.0.19.2"), s.port, b1);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(b1 + QStringLiteral(" - Sending configuration")), 30000);
        const int fa2 = requestOnly(QStringLiteral("127.0.19.1"), s.port, a2);
        const int fc1 = requestOnly(QStringLiteral("127.0.19.3"), s.port, c1);
        QVERIFY(fa1 >= 0 && fb1 >= 0 && fa2 >= 0 && fc1 >= 0);
        // Both read, so both queued, before a place is free.
        QTRY_COMPARE_WITH_TIMEOUT(unreadOf(s.port), 0, 30000);
        ::close(fb1);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(c1 + QStringLiteral(" - Sending configuration")), 30000);
        const QString log = logText();
        QVERIFY2(!log.contains(QStringLiteral("Request from ") + a2), qPrintable(log));
        QVERIFY2(!closedByPeer(fa2, 0), qPrintable(log));
        for (int fd : {fa1, fa2, fc1})
            ::close(fd);
        QCOMPARE(s.stop(), 0);
    }

    // The budget counts the bytes received: a device trickling its request
    // in small pieces beside a flood of partial requests keeps its place,
    // and the address holding the most bytes gives way, its largest
    // connection first.
    void budgetCountsBytesReceived()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(1000, 8000);
        QVERIFY(s.port);
        FakeAutoConfDevice shape;
        shape.sourceAddress = QStringLiteral("127.0.16.100");
        shape.comment = QString(300, QLatin1Char('c')); // about 900 bytes in all
        const QByteArray request = shape.buildRequest();
        const int dev = idleConnection(shape.sourceAddress, s.port);
        QVERIFY(dev >= 0);
        const qsizetype held = request.size() - 20;
        for (qsizetype at = 0; at < held; at += 10) {
            QVERIFY(::send(dev, request.constData() + at, size_t(qMin<qsizetype>(10, held - at)), MSG_NOSIGNAL) > 0);
            // Paced as a slow device sends, so that the pieces arrive apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Two addresses, five partial requests of 950 bytes each.
        const QByteArray part = "<OrvaAdmin>" + QByteArray(939, 'x');
        std::vector<int> fds;
        for (int i = 0; i < 10; ++i) {
            const int fd = idleConnection(QStringLiteral("127.0.16.%1").arg(1 + i % 2), s.port);
            QVERIFY(fd >= 0);
            QVERIFY(::send(fd, part.constData(), size_t(part.size()), MSG_NOSIGNAL) == part.size());
            fds.push_back(fd);
        }
        auto dropped = [&] {
            int n = 0;
            for (int fd : fds)
                n += closedByPeer(fd, 0) ? 1 : 0;
            return n;
        };
        // Over 8,000 bytes: at least three of the flood's go.
        QTRY_VERIFY_WITH_TIMEOUT(dropped() >= 3 || closedByPeer(dev, 0), 30000);
        QVERIFY(!closedByPeer(dev, 0));
        QVERIFY(::send(dev, request.constData() + held, size_t(request.size() - held), MSG_NOSIGNAL) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(shape.mac + QStringLiteral(" - Sending configuration")), 30000);
        ::close(dev);
        for (int fd : fds)
            ::close(fd);
        QCOMPARE(s.stop(), 0);
    }

    // Requests that arrive in part are held within one budget of bytes: over
    // it the largest waiting ones are dropped and counted, and a device is
    // served meanwhile.
    void waitingBytesBounded()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(500, 1024 * 1024);
        QVERIFY(s.port);
        const QByteArray part = "<OrvaAdmin>" + QByteArray(60000, 'x');
        std::vector<int> fds;
        for (int i = 0; i < 40; ++i) {
            const int fd = idleConnection(QStringLiteral("127.0.13.%1").arg(1 + i), s.port);
            QVERIFY(fd >= 0);
            ::send(fd, part.constData(), size_t(part.size()), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        std::vector<bool> closed(fds.size());
        auto dropped = [&] {
            int n = 0;
            for (size_t i = 0; i < fds.size(); ++i)
                n += (closed[i] = closed[i] || closedByPeer(fds[i], 0)) ? 1 : 0;
            return n;
        };
        // 40 x 60 kB against 1 MB: at least 23 go.
        QTRY_VERIFY_WITH_TIMEOUT(dropped() >= 23, 30000);
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.13.100");
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), s.port, 30000));
        QCOMPARE(d.commands.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("over the budget")), 30000);
        for (int fd : fds)
            ::close(fd);
        QCOMPARE(s.stop(), 0);
        const QRegularExpression line(QStringLiteral("Connections dropped: (\\d+) over the budget of 1048576 bytes of waiting requests\n"));
        const QRegularExpressionMatch m = line.match(logText());
        QVERIFY2(m.hasMatch(), qPrintable(logText()));
        QVERIFY(m.captured(1).toInt() >= 23);
        QVERIFY(m.captured(1).toInt() <= 40);
    }

    // A record waits for the transaction file's lock held by another program
    // only within the session's time for it and the stop's grace, says so,
    // and says that the record was not written.
    void recordLockHeldElsewhere_data()
    {
        QTest::addColumn<int>("secondMs");
        QTest::addColumn<bool>("stopDuringWait");
        QTest::newRow("the session's time") << 100 << false;
        QTest::newRow("the stop's grace") << 1000 << true;
    }
    void recordLockHeldElsewhere()
    {
        QFETCH(int, secondMs);
        QFETCH(bool, stopDuringWait);
        setText("AutoConfStopGraceSeconds", QStringLiteral("1"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        auto held = std::make_unique<mTransaction::FileLock>(m_trans);
        QVERIFY(held->locked());
        auto s = std::make_unique<Running>(secondMs);
        QVERIFY(s->port);
        FakeAutoConfDevice d;
        std::thread dev([&] { d.run(QStringLiteral("127.0.0.1"), s->port, 60000); });
        if (!QTest::qWaitFor([&] { return logText().contains(QStringLiteral("Waiting for the lock")); }, 30000)) {
            held.reset();
            dev.join();
            QFAIL("the wait for the lock was not logged");
        }
        if (stopDuringWait) {
            auto stopped = std::async(std::launch::async, [&] { return s->stop(); });
            const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            held.reset(); // a stop stuck on the lock ends now
            const int exitCode = stopped.get();
            dev.join();
            QVERIFY2(ended, "the stop waited for the lock past its grace");
            QCOMPARE(exitCode, 0);
        } else {
            const bool logged = QTest::qWaitFor([&] { return logText().contains(QStringLiteral("not recorded")); }, 60000);
            held.reset();
            dev.join();
            QVERIFY(logged);
            QCOMPARE(s->stop(), 0);
        }
        QCOMPARE(d.commands.size(), 1);
        const QString log = logText();
        QVERIFY2(log.contains(kStamp + "02:5E:71:0B:00:2A - Waiting for the lock " + m_trans + ".lock, held elsewhere\n"),
                 qPrintable(log));
        QVERIFY2(log.contains(kStamp + "02:5E:71:0B:00:2A - not recorded in the transaction file: its lock was not free in time\n"),
                 qPrintable(log));
        QVERIFY(!QFile::exists(m_trans));
    }

    // A stop while several records wait for a lock held by another program:
    // the one writing and those parked behind it are each given up, logged,
    // at the end of the grace, and the stop ends.
    void stopWhileRecordsWait()
    {
        setText("AutoConfStopGraceSeconds", QStringLiteral("1"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        auto held = std::make_unique<mTransaction::FileLock>(m_trans, mTransaction::FileLock::NoWait::Try);
        QVERIFY(held->locked());
        auto s = std::make_unique<Running>(5000); // no record gives up on its own time here
        QVERIFY(s->port);
        Crowd waiting(5, 0x28, s->port);
        const QString waitLine = QStringLiteral(" - Waiting for the lock ") + m_trans + QStringLiteral(".lock, held elsewhere\n");
        const bool told = QTest::qWaitFor([&] { return waiting.logged(logText(), waitLine); }, 60000);
        int exitCode = -1;
        {
            // The lock stays held: a stop that waited for it would never end.
            const vesk::test::HangGuard guard("the stop with records waiting for a lock held elsewhere", 240000);
            exitCode = s->stop();
        }
        held.reset();
        waiting.join();
        QVERIFY2(told, qPrintable(logText()));
        QCOMPARE(exitCode, 0);
        QVERIFY2(waiting.logged(logText(), QStringLiteral(" - not recorded in the transaction file: its lock was not free in time\n")),
                 qPrintable(logText()));
        QVERIFY(!QFile::exists(m_trans));
    }

    // Records waiting for the transaction file's lock, held by another
    // program, hold none of the service's threads: devices that boot
    // meanwhile get their first command while the lock is still held, and
    // every record is written once it is freed.
    void lockWaitDelaysNoStart()
    {
        environment("NbGroup=1\r\nAutoReRead=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        auto held = std::make_unique<mTransaction::FileLock>(m_trans);
        QVERIFY(held->locked());
        // Rounds long enough that no record gives up its wait in this test.
        Running s(5000);
        QVERIFY(s.port);
        Crowd waiting(20, 0x20, s.port);
        // Each set-up answered: each record waits for the lock.
        QTRY_VERIFY_WITH_TIMEOUT(waiting.logged(logText(), QStringLiteral(" - OK\n")), 60000);
        Crowd booting(10, 0x21, s.port);
        const bool started = QTest::qWaitFor([&] { return booting.commanded(); }, 60000);
        held.reset();
        waiting.join();
        booting.join();
        QVERIFY2(started, "devices booting waited behind records waiting for the lock");
        QCOMPARE(s.stop(), 0);
        const QString log = logText();
        QVERIFY2(!log.contains(QStringLiteral("not recorded")), qPrintable(log));
        QVERIFY(waiting.logged(log, QStringLiteral(" - Waiting for the lock ") + m_trans + QStringLiteral(".lock, held elsewhere\n")));
        QCOMPARE(recordedMacs(), macsOf({&waiting, &booting}));
    }

    // A FIFO a member of the group made at the transaction file's name
    // holds up no device: each record is refused at once, the log names the
    // file, and devices that boot after them get their first command.
    void fifoAtTheTransactionFile()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        const QByteArray fifo = QFile::encodeName(m_trans);
        QVERIFY(::mkfifo(fifo.constData(), 0666) == 0);
        // A writer stuck in its open is let go by a reader once the test
        // is over, so that a failure ends.
        int reader = -1;
        const auto letGo = qScopeGuard([&] {
            if (reader >= 0)
                ::close(reader);
            QFile::remove(m_trans);
        });
        Running s(5000);
        QVERIFY(s.port);
        Crowd recorded(3, 0x24, s.port);
        const bool refused = QTest::qWaitFor(
            [&] { return recorded.logged(logText(), QStringLiteral(" - not recorded in the transaction file: ")); }, 60000);
        Crowd booting(5, 0x25, s.port);
        const bool started = refused && QTest::qWaitFor([&] { return booting.commanded(); }, 60000);
        reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        recorded.join();
        booting.join();
        QVERIFY2(refused, qPrintable(logText()));
        QVERIFY2(started, "devices booting waited behind a record stuck at a FIFO");
        QCOMPARE(s.stop(), 0);
        QVERIFY2(logText().contains(m_trans + QStringLiteral(": a FIFO, not a regular file")), qPrintable(logText()));
    }

    // Archive syncs that stall (a disk that does not answer, played by a
    // library preloaded into the program) hold no start of a session:
    // devices that boot meanwhile get their first command while the syncs
    // are still held, and every archive is written once they go on.
    void stalledSyncsDelayNoStart()
    {
        const QString gate = m_dir.filePath(QStringLiteral("syncs-held"));
        writeFile(gate, {});
        environment("NbGroup=1\r\nAutoReRead=1\r\nAnalyseFW=0\r\n",
                    "[Group0]\r\nName=FW\r\nType=4\r\nFirmware=" + m_fw.toLatin1() + "\r\n");
        QProcess p;
        startOnSlowDisk(p, gate);
        const auto stopService = qScopeGuard([&] { stopOnSlowDisk(p, gate); });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        Crowd syncing(30, 0x22, m_port);
        // Each set-up fetched and answered: each archive's replacement has begun.
        QTRY_VERIFY_WITH_TIMEOUT(syncing.logged(logText(), QStringLiteral(" - OK\n")), 60000);
        Crowd booting(10, 0x23, m_port);
        const bool started = QTest::qWaitFor([&] { return booting.commanded(); }, 60000);
        QFile::remove(gate);
        syncing.join();
        booting.join();
        QVERIFY2(started, "devices booting waited behind stalled syncs");
        QCOMPARE(p.state(), QProcess::Running); // a pid of 0 would signal the whole group
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        for (const Crowd *c : {&syncing, &booting})
            for (const FakeAutoConfDevice &d : c->devices) {
                QVERIFY2(d.commandNames().contains(QStringLiteral("ov_download")), qPrintable(d.mac));
                QVERIFY2(QFile::exists(m_archive + QLatin1Char('/') + QString(d.mac).replace(u':', u'-') + QStringLiteral(".txt")),
                         qPrintable(d.mac));
            }
    }

    // Appends to the transaction file that stall (a disk that does not
    // answer) hold no start of a session: devices that boot meanwhile get
    // their first command while the append is still held, and every record
    // is written once it goes on.
    void stalledRecordsDelayNoStart()
    {
        const QString gate = m_dir.filePath(QStringLiteral("writes-held"));
        writeFile(gate, {});
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        QProcess p;
        startOnSlowDisk(p, gate, QFileInfo(m_trans).fileName());
        const auto stopService = qScopeGuard([&] { stopOnSlowDisk(p, gate); });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        Crowd recording(20, 0x26, m_port);
        // Each set-up answered: each record is on its way to the held file.
        QTRY_VERIFY_WITH_TIMEOUT(recording.logged(logText(), QStringLiteral(" - OK\n")), 60000);
        Crowd booting(10, 0x27, m_port);
        const bool started = QTest::qWaitFor([&] { return booting.commanded(); }, 60000);
        const bool stillHeld = !logText().contains(QStringLiteral("recorded in the transaction file"));
        QFile::remove(gate);
        recording.join();
        booting.join();
        QVERIFY2(started, "devices booting waited behind a held append to the transaction file");
        QVERIFY2(stillHeld, "the append was not held: the test shows nothing");
        QCOMPARE(p.state(), QProcess::Running); // a pid of 0 would signal the whole group
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(recordedMacs(), macsOf({&recording, &booting}));
    }

    // An append to the transaction file that never ends (a disk that no
    // longer answers) parks no record for ever: each is given up and named
    // once its time for the disk is over, or at the stop, which ends within
    // its grace and margin whatever the disk does, every record named.
    void hungAppendGivenUp_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the stop") << true;
        QTest::newRow("the record's time") << false;
    }
    void hungAppendGivenUp()
    {
        QFETCH(bool, stop);
        const QString gate = m_dir.filePath(QStringLiteral("writes-hung"));
        const QString seen = m_dir.filePath(QStringLiteral("write-begun"));
        writeFile(gate, {});
        QFile::remove(seen);
        setText("AutoConfStopGraceSeconds", QStringLiteral("2"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        QProcess p;
        startOnSlowDisk(p, gate, QFileInfo(m_trans).fileName(), {}, seen);
        // The gate never opens while the service runs.
        const auto stopService = qScopeGuard([&] { stopOnSlowDisk(p, gate); });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        Crowd recording(5, 0x29, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(recording.logged(logText(), QStringLiteral(" - OK\n")) && QFile::exists(seen), 60000);
        const QString notRecorded = QStringLiteral(" - not recorded in the transaction file: ");
        if (stop) {
            QCOMPARE(p.state(), QProcess::Running); // a pid of 0 would signal the whole group
            signalProcess(p, SIGTERM);
            // Without a bound the stop would never end.
            QVERIFY2(p.waitForFinished(120000), qPrintable(logText()));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
            QVERIFY2(logText().endsWith(QStringLiteral("Server stopped\n")), qPrintable(logText()));
        } else {
            // Each device's session ends, its record given up.
            const bool named = QTest::qWaitFor([&] { return recording.logged(logText(), notRecorded); }, 120000);
            recording.join();
            QVERIFY2(named, qPrintable(logText()));
            FakeAutoConfDevice next;
            next.mac = QStringLiteral("02:5E:71:0B:29:7F");
            QVERIFY(next.run(QStringLiteral("127.0.0.1"), m_port, 60000));
            QCOMPARE(next.commands.size(), 1);
        }
        recording.join();
        const QString log = logText();
        QVERIFY2(recording.logged(log, notRecorded), qPrintable(log));
        // The record whose write began may be in the file: said so.
        QVERIFY2(log.contains(notRecorded + QStringLiteral("its write did not end in time: it may be in the file\n")),
                 qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral(" - recorded in the transaction file")), qPrintable(log));
    }

    // A stop that waits for records sleeps between its events: the stop's
    // descriptor, which stays readable, wakes it once, not in every round.
    void stopWaitingUsesNoCore()
    {
        setText("AutoConfStopGraceSeconds", QStringLiteral("5"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        auto held = std::make_unique<mTransaction::FileLock>(m_trans);
        QVERIFY(held->locked());
        rusage before {};
        QCOMPARE(::getrusage(RUSAGE_CHILDREN, &before), 0);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ"));
        QVERIFY(p.waitForStarted());
        const auto stopService = qScopeGuard([&] {
            held.reset();
            if (signalProcess(p, SIGTERM))
                p.waitForFinished(60000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        FakeAutoConfDevice d;
        std::thread dev([&] { d.run(QStringLiteral("127.0.0.1"), m_port, 60000); });
        const auto joinDevice = qScopeGuard([&] { dev.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Waiting for the lock")), 60000);
        // The program's time so far, and its whole time once it has ended:
        // the difference is what the stop used.
        const QList<QByteArray> stat = readAll(QStringLiteral("/proc/%1/stat").arg(p.processId())).split(' ');
        QVERIFY(stat.size() > 15);
        const double beforeStop = double(stat.at(13).toLongLong() + stat.at(14).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
        QVERIFY(signalProcess(p, SIGTERM));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        rusage after {};
        QCOMPARE(::getrusage(RUSAGE_CHILDREN, &after), 0);
        const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        const double whole = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
        const double stopping = whole - beforeStop;
        QVERIFY2(logText().contains(QStringLiteral(" - not recorded in the transaction file: its lock was not free in time\n")),
                 qPrintable(logText()));
        // A loop woken in every round would use all of a core for the five seconds.
        QVERIFY2(stopping < 0.5, qPrintable(QStringLiteral("%1 s of CPU while stopping").arg(stopping)));
    }

    // The transaction file's lock opened slowly (a disk that is slow to
    // answer opens) holds no start of a session: devices that boot meanwhile
    // get their first command while the open is still held, and every record
    // is written once it goes on.
    void slowLockOpenDelaysNoStart()
    {
        const QString gate = m_dir.filePath(QStringLiteral("opens-held"));
        const QString seen = m_dir.filePath(QStringLiteral("open-begun"));
        writeFile(gate, {});
        QFile::remove(seen);
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        QProcess p;
        startOnSlowDisk(p, gate, {}, QFileInfo(m_trans).fileName() + QStringLiteral(".lock"), seen);
        const auto stopService = qScopeGuard([&] { stopOnSlowDisk(p, gate); });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        Crowd recording(1, 0x2A, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen), 60000);
        Crowd booting(10, 0x2B, m_port);
        const bool started = QTest::qWaitFor([&] { return booting.commanded(); }, 60000);
        const bool stillHeld = !logText().contains(QStringLiteral("recorded in the transaction file"));
        QFile::remove(gate);
        recording.join();
        booting.join();
        QVERIFY2(started, "devices booting waited behind a held open of the transaction file's lock");
        QVERIFY2(stillHeld, "the open was not held: the test shows nothing");
        QCOMPARE(p.state(), QProcess::Running); // a pid of 0 would signal the whole group
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(recordedMacs(), macsOf({&recording, &booting}));
    }

    // One group's set-up on a place that does not answer (its opens held by
    // the slow-disk library): its devices, 10 and then 100, wait for that
    // one read and take no thread, while each time 20 devices of another
    // group (another set-up file) get their first command, before the first
    // of the held ones has given up. The log says once that the path is set
    // aside and once that it answers again; then every device still waiting
    // is served from that one read. A read the stop cuts is named as cut by
    // the stop, and the service starts again at once.
    void heldSetupHoldsOnlyItsGroup()
    {
        setText("AutoConfStopGraceSeconds", QStringLiteral("2"));
        const QString gate = m_dir.filePath(QStringLiteral("held-reads"));
        const QString seen = m_dir.filePath(QStringLiteral("held-read-begun"));
        const QString heldSetup = m_dir.filePath(QStringLiteral("held-setup.txt"));
        writeFile(heldSetup, "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=2.2.2.2\r\nEND_OV_SETUP\r\n");
        writeFile(gate, {});
        QFile::remove(seen);
        environment("NbGroup=2\r\n", "[Group0]\r\nName=Held\r\nType=5\r\nNbItem=1\r\nItem0=127.0.40.0/21\r\nSetup="
                                         + heldSetup.toLatin1() + "\r\n[Group1]\r\nName=Good\r\nType=4\r\nSetup="
                                         + m_setup.toLatin1() + "\r\n");
        QProcess p;
        startOnSlowDisk(p, gate, {}, QStringLiteral("held-setup.txt"), seen);
        auto stopService = qScopeGuard([&] { stopOnSlowDisk(p, gate); });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        const QString givenUp = QStringLiteral(" was not read within 30 seconds: given up for this device\n");
        int heldGivenUp = 0;
        // 20 devices of the other group, and whether they were all served
        // before any held device gave up (after that the test shows nothing).
        auto goodWave = [&](int net, const char *wave) {
            Crowd good(20, net, m_port);
            // Sampled before the log is read: those counted were served
            // before any held device's read was given up.
            int served = 0;
            qint64 slowest = 0;
            bool heldGaveUp = false;
            (void)QTest::qWaitFor(
                [&] {
                    served = 0;
                    slowest = 0;
                    for (const FakeAutoConfDevice &d : good.devices)
                        if (d.commandCount > 0) {
                            ++served;
                            slowest = qMax(slowest, d.firstCommandAtMs - d.connectedAtMs);
                        }
                    heldGaveUp = logText().count(givenUp) > heldGivenUp;
                    return served == 20 || heldGaveUp;
                },
                120000);
            qInfo("%s: %d of 20 devices of the other group got their first command before a held device gave up%s",
                  wave, served,
                  served ? qPrintable(QStringLiteral(", the slowest %1 ms after connecting").arg(slowest)) : "");
            good.join();
            return served == 20;
        };

        auto firstHeld = std::make_unique<Crowd>(10, 0x28, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen), 60000);
        QVERIFY2(goodWave(0x32, "beside 10 held"), "devices of another group waited behind a held set-up");
        // The held devices' time runs out: the path is set aside, once.
        const QString aside = heldSetup + QStringLiteral(" does not answer: set aside until its read under way ends "
                                                         "(a device that asks for it waits for that read)\n");
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(aside), 120000);
        firstHeld->join();
        QCOMPARE(firstHeld->commanded(), false);
        heldGivenUp = logText().count(givenUp);
        QCOMPARE(heldGivenUp, 10);

        Crowd secondHeld(100, 0x29, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(secondHeld.logged(logText(), QStringLiteral(" - Sending configuration ") + heldSetup),
                                 120000);
        QVERIFY2(goodWave(0x33, "beside 100 held"), "devices of another group waited behind a held set-up");
        QCOMPARE(logText().count(aside), 1);

        // It answers: the one read under way serves every device waiting.
        QFile::remove(gate);
        secondHeld.join();
        QVERIFY2(secondHeld.commanded(), qPrintable(logText().right(3000)));
        for (const FakeAutoConfDevice &d : secondHeld.devices)
            QCOMPARE(d.commands.first().param(QStringLiteral("Setup")).contains(QStringLiteral("2.2.2.2")), true);
        Crowd afterwards(1, 0x2A, m_port);
        afterwards.join();
        QVERIFY(afterwards.commanded());
        QString log = logText();
        QCOMPARE(log.count(heldSetup + QStringLiteral(" answers again\n")), 1);
        QCOMPARE(log.count(aside), 1);
        QCOMPARE(log.count(givenUp), 10);

        // Held again, and the stop comes: the read is cut by it.
        QFile::remove(seen);
        writeFile(gate, {});
        Crowd cut(1, 0x2B, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen), 60000);
        QCOMPARE(p.state(), QProcess::Running); // a pid of 0 would signal the whole group
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        cut.join();
        log = logText();
        const QString mac = cut.devices.front().mac;
        QVERIFY2(log.contains(mac + QStringLiteral(" - The read of ") + heldSetup + QStringLiteral(" was cut by the stop of the service\n")),
                 qPrintable(log.right(2000)));
        QVERIFY(log.contains(mac + QStringLiteral(" - Session cut by the stop of the service\n")));
        QCOMPARE(log.count(givenUp), 10);

        // A new start is not refused.
        QFile::remove(m_log);
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        again.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ"));
        QVERIFY(again.waitForStarted());
        const bool listening = QTest::qWaitFor([&] { return readAll(m_log).contains("Listening on"); }, 30000);
        QCOMPARE(again.state(), QProcess::Running);
        signalProcess(again, SIGTERM);
        QVERIFY(again.waitForFinished(30000));
        QVERIFY(listening);
        QFile::remove(gate);
        QStringList all = macsOf({firstHeld.get(), &secondHeld, &afterwards});
        QStringList recorded = recordedMacs();
        for (const QString &m : all)
            QVERIFY2(recorded.contains(m), qPrintable(m));
    }

    // A device that asks again while its set-up's read is held: the old
    // session's read is logged as cut by the newer request, not as a read
    // past its time, and the new session is served once the read ends.
    void heldReadCutByANewerRequest()
    {
        const QString gate = m_dir.filePath(QStringLiteral("held-reads"));
        const QString seen = m_dir.filePath(QStringLiteral("held-read-begun"));
        const QString heldSetup = m_dir.filePath(QStringLiteral("held-setup.txt"));
        writeFile(heldSetup, "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=2.2.2.2\r\nEND_OV_SETUP\r\n");
        writeFile(gate, {});
        QFile::remove(seen);
        environment("NbGroup=1\r\n", "[Group0]\r\nName=Held\r\nType=4\r\nSetup=" + heldSetup.toLatin1() + "\r\n");
        QProcess p;
        startOnSlowDisk(p, gate, {}, QStringLiteral("held-setup.txt"), seen);
        auto stopService = qScopeGuard([&] { stopOnSlowDisk(p, gate); });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        Crowd first(1, 0x2D, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen), 60000);
        const QString mac = first.devices.front().mac;
        Crowd again(1, 0x2D, m_port); // the same device, booting again
        first.join();
        // The old session sees its cut in its wait's next round.
        const QString cutLine = mac + QStringLiteral(" - The read of ") + heldSetup
                                + QStringLiteral(" was cut by a newer request of this device\n");
        (void)QTest::qWaitFor(
            [&] { return logText().contains(cutLine) || logText().contains(QStringLiteral("was not read within")); },
            120000);
        QFile::remove(gate);
        again.join();
        QVERIFY(again.commanded());
        const QString log = logText();
        QVERIFY2(log.contains(cutLine), qPrintable(log));
        QVERIFY(log.contains(mac + QStringLiteral(" - Session cut by a newer request of this device\n")));
        QVERIFY(!log.contains(QStringLiteral("was not read within")));
    }

    // A mount that stops answering beside a healthy one: its group's devices
    // wait for one read in the hung mount while another group's devices are
    // served. Stopped, the service ends its work; its process lingers, a
    // thread still in the mount, but it lets its instance lock go, so a new
    // start is not refused. Once the mount answers, the old process ends.
    void stoppedBesideHungMountStartsAgain()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        setText("AutoConfStopGraceSeconds", QStringLiteral("1"));
        vesk::test::HungMount hung(m_dir.filePath(QStringLiteral("hung")), QStringLiteral("setup.txt"),
                                   "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=3.3.3.3\r\nEND_OV_SETUP\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        environment("NbGroup=2\r\n", "[Group0]\r\nName=Hung\r\nType=5\r\nNbItem=1\r\nItem0=127.0.44.0/24\r\nSetup="
                                         + hung.filePath().toLatin1() + "\r\n[Group1]\r\nName=Good\r\nType=4\r\nSetup="
                                         + m_setup.toLatin1() + "\r\n");
        const QString bin = QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ");
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(bin);
        QVERIFY(first.waitForStarted());
        auto end = qScopeGuard([&] {
            hung.release();
            if (first.state() != QProcess::NotRunning) {
                signalProcess(first, SIGTERM);
                first.waitForFinished(30000);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        Crowd held(10, 0x2C, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(hung.heldOpens() >= 1, 60000);
        Crowd good(20, 0x34, m_port);
        (void)QTest::qWaitFor(
            [&] { return good.commanded() || logText().contains(QStringLiteral("was not read within")); }, 120000);
        QVERIFY2(good.commanded(), "devices of another group waited behind a hung mount");
        QCOMPARE(hung.heldOpens(), 1); // one read for the ten

        signalProcess(first, SIGTERM);
        held.join();
        good.join();
        QTRY_VERIFY_WITH_TIMEOUT(logText().endsWith(QStringLiteral("Server stopped\n")), 60000);
        // The lock is let go though the process stays in the mount.
        const QByteArray lockPath = QFile::encodeName(ServiceHost::InstanceLockPath());
        const auto lockFree = [&] {
            const int fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0)
                ::close(fd);
            return free;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lockFree(), 60000);
        QCOMPARE(first.state(), QProcess::Running);
        QFile::remove(m_log); // the new start's banner, not the old one's
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(bin);
        QVERIFY(second.waitForStarted());
        const bool listening = QTest::qWaitFor([&] { return readAll(m_log).contains("Listening on"); }, 30000);
        const bool running = second.state() == QProcess::Running;
        if (running) {
            signalProcess(second, SIGTERM);
            QVERIFY(second.waitForFinished(30000));
        }
        QVERIFY(listening && running);
        QCOMPARE(second.exitCode(), 0);
        // The mount answers: the lingering process ends.
        hung.release();
        QVERIFY(first.waitForFinished(60000));
    }

    // The program with few descriptors: once they run out, the listener
    // stays readable; the loop backs off instead of spinning on
    // it, refuses none of the waiting connections and says so in a summary
    // line, not a line each.
    void descriptorsRunOut()
    {
        setText("AutoConfMaxSessions", QStringLiteral("1"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        QProcess p;
        p.setProgram(QStringLiteral("prlimit"));
        // Room for the start (the instance lock is two descriptors: by the
        // data folder's path and by its device and inode) and for what the
        // test runner hands down, and only a few connections past that.
        p.setArguments({QStringLiteral("--nofile=17:17"),
                        QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ")});
        p.start();
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        auto cpuTicks = [&p] {
            const QList<QByteArray> f = readAll(QStringLiteral("/proc/%1/stat").arg(p.processId())).split(' ');
            return f.size() > 15 ? f.at(13).toLongLong() + f.at(14).toLongLong() : -1;
        };
        const qint64 before = cpuTicks();
        std::vector<int> idle;
        for (int i = 0; i < 40; ++i) {
            const int fd = idleConnection(QStringLiteral("127.0.6.%1").arg(1 + i), m_port);
            if (fd >= 0)
                idle.push_back(fd);
        }
        // Until the first summary (ten rounds) the service only waits.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Accepting paused")), 60000);
        const qint64 used = cpuTicks() - before;
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        for (int fd : idle)
            ::close(fd);
        QCOMPARE(p.exitCode(), 0);
        const QString log = logText();
        // A spinning loop would take all of a core for those ten seconds.
        QVERIFY2(used < 100, qPrintable(QStringLiteral("%1 ticks of CPU").arg(used)));
        QVERIFY2(!log.contains(QStringLiteral("Accept failure")), qPrintable(log.left(2000)));
        QVERIFY2(!log.contains(QStringLiteral("while no descriptor was free\n") + kStamp + "Connections refused"), qPrintable(log));
        QVERIFY2(!log.contains(QRegularExpression(QStringLiteral("Connections refused: \\d+ while no descriptor was free"))),
                 qPrintable(log));
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral(
                     "Accepting paused \\d+ times while no descriptor was free \\(the connections waited in the backlog\\)\n"))),
                 qPrintable(log));
    }

    // Under a low limit of open files the sessions are made fewer at start,
    // so that every session finds the descriptors it needs.
    void sessionsBoundByDescriptors()
    {
        setText("AutoConfMaxSessions", QStringLiteral("64"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        QProcess p;
        p.setProgram(QStringLiteral("prlimit"));
        p.setArguments({QStringLiteral("--nofile=64:64"),
                        QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ")});
        p.start();
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("AutoConfMaxSessions 64 lowered to ")), 30000);
        // A crowd of devices: every one served, none short of a descriptor.
        constexpr int total = 30;
        std::vector<FakeAutoConfDevice> devices(total);
        std::vector<std::thread> threads;
        std::atomic<int> served{0};
        std::atomic<bool> giveUp{false};
        const auto joinDevices = qScopeGuard([&] {
            giveUp = true;
            for (auto &t : threads)
                t.join();
        });
        for (int i = 0; i < total; ++i) {
            FakeAutoConfDevice &d = devices[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.7.%1").arg(1 + i);
            d.mac = QStringLiteral("02:5E:71:0B:07:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
            threads.emplace_back([&d, &served, &giveUp, this] {
                // A device tries again until it is served, as a booting one does.
                while (!giveUp) {
                    if (d.run(QStringLiteral("127.0.0.1"), m_port, 60000) && d.commands.size() == 1) {
                        ++served;
                        return;
                    }
                    d.commands.clear();
                    QThread::msleep(100);
                }
            });
        }
        // The deadline only guards against a device that is never served.
        QTRY_COMPARE_WITH_TIMEOUT(served.load(), total, 180000);
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        const QString log = logText();
        QCOMPARE(served.load(), total);
        QVERIFY2(!log.contains(QStringLiteral("(err 24)")), qPrintable(log.left(3000)));
        QCOMPARE(log.count(QStringLiteral("recorded in the transaction file\n")), total);
    }

    // ---- a device that stops reading ----

    // It answers every firmware piece without reading it, or reading a
    // little now and then: once the buffers are full the service's send
    // makes no progress for 30 rounds, or stretches past the 300 rounds a
    // command's send may take, and the session ends with a time-out, freeing
    // the only worker for the next device.
    void stalledReaderTimesOut_data()
    {
        QTest::addColumn<int>("secondMs");
        QTest::addColumn<int>("readEveryMs"); // 0: never reads
        QTest::newRow("stops reading") << 100 << 0;
        QTest::newRow("reads 4 kB now and then") << 50 << 500;
    }
    void stalledReaderTimesOut()
    {
        QFETCH(int, secondMs);
        QFETCH(int, readEveryMs);
        setText("AutoConfMaxSessions", QStringLiteral("1"));
        const QString big = m_dir.filePath(QStringLiteral("big.bin"));
        QByteArray fw(12 * 1024 * 1024, 'f');
        fw.replace(0, 10, QByteArray("ORVA QJ42\0", 10));
        writeFile(big, fw);
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nFirmware=" + big.toLatin1() + "\r\n");
        Running s(secondMs);
        QVERIFY(s.port);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(s.port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0);
        FakeAutoConfDevice shape;
        const QByteArray request = shape.buildRequest();
        QVERIFY(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size());
        const QByteArray ok = "<OrvaAdmin><SenderInfo><MacAddress>02:5E:71:0B:00:2A</MacAddress></SenderInfo>"
                              "<Response><Result>OK</Result></Response></OrvaAdmin>";
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-length: " + QByteArray::number(ok.size()) + "\r\n\r\n" + ok;
        // One answer at a time, never reading what the service sends.
        std::atomic<bool> stopAnswers{false};
        std::thread answers([&] {
            while (!stopAnswers) {
                if (::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) != answer.size())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        std::thread reader([&] {
            char buf[4096];
            while (readEveryMs > 0 && !stopAnswers) {
                std::this_thread::sleep_for(std::chrono::milliseconds(readEveryMs));
                if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0)
                    break;
            }
        });
        const bool timedOut =
            QTest::qWaitFor([&] { return logText().contains(QStringLiteral("Send XML SRV socket error: 110\n")); }, 120000);
        if (!timedOut) {
            stopAnswers = true;
            answers.join();
            reader.join();
            ::close(fd);
            QFAIL("the send never timed out");
        }
        // The next device gets the worker at once.
        FakeAutoConfDevice next;
        next.sourceAddress = QStringLiteral("127.0.0.5");
        next.mac = QStringLiteral("02:5E:71:0B:00:2B");
        next.replies[QStringLiteral("ov_download")] = {{QStringLiteral("ERR:5"), QString()}};
        QVERIFY(next.run(QStringLiteral("127.0.0.1"), s.port, 20000));
        QVERIFY(!next.commands.isEmpty());
        stopAnswers = true;
        answers.join();
        reader.join();
        ::close(fd);
        s.stop();
        const QString log = logText();
        QVERIFY2(log.contains(kStamp + "02:5E:71:0B:00:2A - Send XML SRV socket error: 110\n" + kStamp
                              + "02:5E:71:0B:00:2A - Connection ended\n"),
                 qPrintable(log.right(2000)));
    }

    // A session still waiting for its device when the grace time ends is
    // logged as cut by the stop, not as a device that did not answer.
    void cutByTheStop()
    {
        setText("AutoConfStopGraceSeconds", QStringLiteral("1"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s(500); // the answer's 20 rounds outlast the grace time
        FakeAutoConfDevice d;
        d.replies[QStringLiteral("setup_send")] = {{QStringLiteral("OK"), QString(), 0, true}};
        std::thread dev([&] { d.run(QStringLiteral("127.0.0.1"), s.port, 30000); });
        QTRY_VERIFY_WITH_TIMEOUT(d.commandCount >= 1, 10000);
        QCOMPARE(s.stop(), 0);
        dev.join();
        const QString log = logText();
        QVERIFY2(log.contains(kStamp + "02:5E:71:0B:00:2A - Session cut by the stop of the service\n"), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("No response from Orva Device")));
    }

    // ---- a peer on the local link must own the MAC it claims ----

    void peerOnLink_data()
    {
        QTest::addColumn<QString>("claimed");
        QTest::addColumn<QString>("line");
        QTest::newRow("its own MAC") << "02:5E:71:0B:00:2A" << "02:5E:71:0B:00:2A - This terminal belongs to group All";
        QTest::newRow("another device's MAC")
            << "02:5E:71:0B:00:2B" << "02:5E:71:0B:00:2B - The address 10.78.0.2 belongs to another device: session refused";
    }
    void peerOnLink()
    {
        QFETCH(QString, claimed);
        QFETCH(QString, line);
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        vesk::test::PeerNamespace peer;
        QVERIFY(peer.startVeth({"10.78.0.1/24"}, QStringLiteral("02:5e:71:0b:00:2a"), QStringLiteral("10.78.0.2/24")));
        setText("HostIP", QStringLiteral("10.78.0.1"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s;
        QVERIFY(s.port);
        FakeAutoConfDevice d;
        d.mac = claimed;
        const QString request = QString::fromLatin1(d.buildRequest());
        // The device speaks from the peer namespace; it answers nothing.
        peer.run({"bash", "-c", "printf '%s' \"$0\" | timeout 5 socat -t 2 - TCP:10.78.0.1:" + QString::number(s.port),
                  request});
        s.stop();
        vesk::test::run({"ip", "link", "del", "vx0"});
        QVERIFY2(logText().contains(line), qPrintable(logText()));
    }

    // On a machine that never ran the console the service makes its data
    // folder (set-group-ID, group-writable, group vesk where it exists),
    // whatever the umask; a folder that exists keeps its mode.
    void dataFolderMadeAtStart_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << false;
        QTest::newRow("there, of another mode") << true;
    }
    void dataFolderMadeAtStart()
    {
        QFETCH(bool, exists);
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        const QString folder = m_dir.filePath(exists ? QStringLiteral("kept") : QStringLiteral("fresh"));
        QDir(folder).removeRecursively();
        if (exists) {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0750) == 0);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_DATA_DIR"), folder);
        QProcess p;
        p.setProcessEnvironment(env);
        const mode_t mask = ::umask(077);
        p.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskServ"), {});
        ::umask(mask);
        QVERIFY(p.waitForStarted());
        const bool listening = QTest::qWaitFor([&] { return readAll(m_log).contains("Listening on"); }, 30000);
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(listening, qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
        // The instance lock is kept out of the group's folder.
        QVERIFY(!QFile::exists(folder + QStringLiteral("/Vesk_AutoConf_Service.lock")));
        if (exists) {
            QCOMPARE(int(st.st_mode & 07777), 0750);
            return;
        }
        // Shared with group vesk only: a folder of any other group is not group-writable.
        const group *g = ::getgrnam("vesk");
        QCOMPARE(int(st.st_mode & 07777), g && st.st_gid == g->gr_gid ? 02775 : 0755);
    }

    // ---- the program itself: foreground run, SIGTERM during a download ----

    void programStopsWithinGrace()
    {
        setText("AutoConfStopGraceSeconds", QStringLiteral("3"));
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nFirmware=" + m_fw.toLatin1() + "\r\n");
        const quint16 port = m_port;

        // The service manager's notification socket, played by the test.
        vesk::test::NotifySocket notify(m_dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.bound());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
        const QString bin = QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProgram(bin + QStringLiteral("/VeskServ"));
        p.start();
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 10000);
        // A second copy of either build, started by hand, ends at once with
        // its reason and leaves the running service's log alone.
        const QByteArray logBefore = readAll(m_log);
        for (const QString &second : {QStringLiteral("VeskServ"), QStringLiteral("VeskSrvAC")}) {
            QProcess copy;
            copy.start(bin + QLatin1Char('/') + second, {QStringLiteral("--foreground")});
            QVERIFY(copy.waitForFinished(10000));
            QVERIFY(copy.exitCode() != 0);
            QVERIFY2(copy.readAllStandardError().contains("Another copy of the service is running"), qPrintable(second));
            QCOMPARE(readAll(m_log), logBefore);
        }
        // The device answers each firmware piece slowly: the download is
        // still running when the stop comes.
        FakeAutoConfDevice d;
        d.replies[QStringLiteral("ov_download")] = {{QStringLiteral("OK"), QString(), 700}};
        std::thread dev([&] { d.run(QStringLiteral("127.0.0.1"), port, 30000); });
        // A failure below stops the service and waits for the device, not for the end of the test program.
        auto joinDevice = qScopeGuard([&] {
            if (p.state() == QProcess::Running) {
                signalProcess(p, SIGTERM);
                p.waitForFinished(30000);
            }
            dev.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(d.commandCount >= 2, 60000);
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        joinDevice.dismiss();
        dev.join();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // No piece was cut: every command the device read was whole.
        for (const auto &c : d.commands)
            QVERIFY(c.document.endsWith("</OrvaAdmin>"));
        QVERIFY(logText().endsWith(QStringLiteral("Server stopped\n")));
        // The service manager was told to wait for the grace time.
        const QStringList told = notify.notes();
        QVERIFY2(told.contains(QStringLiteral("STOPPING=1")), qPrintable(told.join(u' ')));
        const QStringList extend = told.filter(QStringLiteral("EXTEND_TIMEOUT_USEC="));
        QVERIFY2(!extend.isEmpty(), qPrintable(told.join(u' ')));
        QVERIFY(extend.first().section(u'=', 1).toLongLong() >= 3000000);

        // A start-up failure: non-zero, with the reason on stderr as well.
        setText("HostIP", QString());
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(p.readAllStandardError().contains("No LocalHostIP in registry"));
    }
};

VESK_NETNS_TEST_MAIN(TestCurrentService)
#include "tst_currentservice.moc"
