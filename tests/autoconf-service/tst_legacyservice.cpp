// The legacy auto-configuration service end to end: start-up refusals, the
// set-up and firmware passes of simulated devices served one at a time,
// devices without a group, failed steps, re-reading the environment file,
// hostile peers, and the program itself.
#include "ProcessSignal.h"
#include "FakeAutoConfDevice.h"
#include "LegacyService.h"
#include "NetNamespace.h"
#include "NotifySocket.h"
#include "ServiceTestSupport.h"
#include "ServiceHost.h"
#include "SettingsFile.h"
#include "mTransaction.h"
#include "SharedMode.h"

#include <QFile>
#include <QProcess>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <QTemporaryDir>

#include <sched.h>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <future>
#include <poll.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace servicetest;

namespace {

// Every part of this date and time below ten needs a padding zero when printed: setupPass()
// expects "Tue, 03 Feb 2026 09:05:07 GMT" in the request. entries() formats the same value to
// strip the log's stamps, so a service run without this clock cannot be checked with it.
const QDateTime kNow(QDate(2026, 2, 3), QTime(9, 5, 7));

// A service running on a thread of the test, with a fixed clock and short waits.
class Running {
public:
    // Starts the service and returns once it listens or has ended, so a test can look at its state
    // straight away. Tests that measure the stop's grace pass 1000 for secondMs instead of the
    // short default.
    explicit Running(int secondMs = 200)
    {
        LegacyService::Options o;
        o.secondMs = secondMs;
        o.pausePercent = 1;
        o.acceptWaitMs = 50;
        o.stopWaitMs = 50;
        o.requestDeadlineMs = 3000;
        o.clock = [] { return kNow; };
        // Runs for each opening the service reports; the atomic count lets the constructor's wait
        // loop see it from the test's thread.
        o.onListening = [this](int) { ++opened; };
        // The options are captured by copy, because the local o is gone once the constructor
        // returns while Run may still use them. The thread starts in the constructor's body, so
        // m_exit, declared after m_thread, already holds its -1 and cannot be initialised over the
        // thread's result.
        m_thread = std::thread([this, o] {
            m_exit = LegacyService::Run(o);
            m_done = true;
        });
        // Waits at most 400 times 10 ms, about 4 s. m_done ends the wait early for a start-up that
        // is refused. Running out of time is not reported here: listening() then returns false.
        for (int i = 0; i < 400 && !m_done && opened == 0; ++i)
            QThread::msleep(10);
    }
    // Stops on the early return of a failed QVERIFY too; destroying a std::thread that is still
    // joinable would terminate the whole test program.
    ~Running() { stop(); }
    // Can be called again: after the first join the thread is no longer joinable, and the stored
    // exit code is returned without a second stop request. The log's last entry is certain to be
    // there only after this returns.
    int stop()
    {
        if (m_thread.joinable()) {
            ServiceHost::RequestStop();
            m_thread.join();
        }
        return m_exit;
    }
    // opened only counts upwards, so it stays above zero between two openings and after the end;
    // m_done is what tells a finished service from a running one.
    bool listening() const { return opened > 0 && !m_done; }
    std::atomic<int> opened{0};
    std::atomic<bool> m_done{false};

private:
    std::thread m_thread;
    // A plain int is enough: the service's thread writes it and stop() reads it only after the
    // join, which orders the two. It stays -1 until Run returns.
    int m_exit = -1;
};

// Runs the device against the service; the listener is closed between
// devices for a moment, so a refused connection is tried again.
bool serve(FakeAutoConfDevice &d, quint16 port, int timeoutMs = 30000)
{
    // Up to 100 tries with 50 ms between them, about 5 s of pauses. timeoutMs is handed to each
    // try, not to the whole, so a device that fails slowly can take far longer than that.
    for (int i = 0; i < 100; ++i) {
        if (d.run(QStringLiteral("127.0.0.1"), port, timeoutMs))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

// Each test writes an environment file, starts a service on a thread (or the real program), lets
// simulated devices connect over loopback, stops it, and compares the log, the transaction file,
// the archive and the collected events. The paths are fixed once by initTestCase(); init() gives
// every test a new port, new settings and no leftover output. Checks of whole entry lists come
// after the stop, since the helpers count on the closing entry.
class TestLegacyService : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_env, m_log, m_trans, m_archive, m_setup, m_fw;
    // Chosen anew by init() for every test and data row; environment() writes it into the file, so
    // a file written before init() would name the wrong port.
    quint16 m_port = 0;
    // Guards m_events: the event sink may append from the service's thread while a test reads on
    // its own.
    std::mutex m_eventsMutex;
    QStringList m_events;

    // A failed QCOMPARE here returns from this helper only: the failure is recorded, but the
    // calling test goes on with the setting unwritten.
    void setText(const char *name, const QString &v) { QCOMPARE(vesk::settings::writeText(QString::fromLatin1(name), v), 0); }

    // global must hold whole lines ending in CR LF, as it continues the Global section, and groups
    // must open with a section header of its own. "NbGroup=0" with its line end and no groups
    // gives a file of three lines: the header, TcpPort and NbGroup.
    void environment(const QByteArray &global, const QByteArray &groups)
    {
        writeFile(m_env, "[Global]\r\nTcpPort=" + QByteArray::number(m_port) + "\r\n" + global + groups);
    }

    // Returns a copy made under the lock, so callers can index and compare it while the service
    // still adds events.
    QStringList events()
    {
        std::lock_guard lock(m_eventsMutex);
        return m_events;
    }

    // The log's entries without their stamps and their own CR LF.
    QStringList entries()
    {
        // Splitting at a line end followed by a stamp, not at every line end, keeps entries of
        // several lines whole. With stamp S, the text "S A CRLF CRLF S B CRLF" gives "A CRLF" and
        // "B": only the line end next to the stamp is the log's, the one before it is A's own.
        const QString stamp = ServiceLog::FormatRegionalTimestamp(kNow) + QStringLiteral(": ");
        const QString text = QString::fromLatin1(readAll(m_log));
        if (text.isEmpty())
            return {};
        // An unstamped log comes back as a single marked entry, so the comparison fails and shows
        // the text instead of splitting it wrongly.
        if (!text.startsWith(stamp))
            return {QStringLiteral("unstamped: ") + text};
        QStringList out = text.mid(stamp.size()).split(QStringLiteral("\r\n") + stamp);
        // The last entry has no stamp after it, so the split leaves its closing CR LF, two
        // characters, in place.
        out.last().chop(2);
        return out;
    }

    // The entries of the sessions: after the banner, before the stop.
    QStringList sessionEntries()
    {
        // Valid only once the service has stopped: before that the last entry belongs to a session
        // and would be dropped. Of 8 entries, those at 1 to 6 remain; with fewer than two there is
        // nothing to strip and the list is returned as it is.
        QStringList e = entries();
        if (e.size() < 2)
            return e;
        return e.mid(1, e.size() - 2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set in the test's own environment before any service starts, so the thread-run services
        // and the programs started by program(), which inherit it, use the same data folder.
        qputenv("VESK_DATA_DIR", m_dir.path().toLocal8Bit());
        // The settings in a folder of the test's own, which no other account
        // can write (the build folder may be another's).
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("settings"))));
        qputenv("VESK_SETTINGS", QFile::encodeName(m_dir.filePath(QStringLiteral("settings/Vesk V2.conf"))));
        m_env = m_dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        m_log = m_dir.filePath(QStringLiteral("AutoConfLog.txt"));
        m_trans = m_dir.filePath(QStringLiteral("Transaction.txt"));
        m_archive = m_dir.filePath(QStringLiteral("archive"));
        QVERIFY(QDir().mkpath(m_archive));
        m_setup = m_dir.filePath(QStringLiteral("setup.txt"));
        // The netmask is commented out and the address is a dummy on purpose: setupPass() checks
        // that the service activates the first and replaces the second with the group's values.
        writeFile(m_setup, "BEGIN_OV_SETUP V1.1\r\n#ethernet_netmask=255.0.0.0\r\nethernet_ipaddr=1.1.1.1\r\nEND_OV_SETUP\r\n");
        m_fw = m_dir.filePath(QStringLiteral("QJ42.bin"));
        // Sized to be sent in three pieces: 256, 32768 and 100 bytes. They travel as hexadecimal,
        // two digits a byte, so firmwareThenSetup() expects lengths of 512, 65536 and 200, and the
        // letter f appears as 66.
        writeFile(m_fw, QByteArray(256 + 32768 + 100, 'f'));
        // Installed once for the whole run and captures this; the list is emptied by init(), so
        // each test sees its own events only. The type and the number of an event are dropped,
        // only its text is compared.
        ServiceHost::SetEventSink([this](ServiceHost::EventType, unsigned, const QString &text) {
            std::lock_guard lock(m_eventsMutex);
            m_events << text;
        });
    }
    void init()
    {
        // Running::stop() asks through a function that names no instance, so the request of the
        // previous test has to be cleared before another service is started in this process.
        resetStop();
        {
            std::lock_guard lock(m_eventsMutex);
            m_events.clear();
        }
        m_port = freePort();
        QFile::remove(m_log);
        QFile::remove(m_trans);
        // The MAC the simulated device uses unless a test sets another, with dashes for colons as
        // in the archive's file names. A leftover would let a set-up pass succeed without a fetch
        // in the same test.
        QFile::remove(m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt"));
        // Undoes the 0775 left by the last row of startup(). It comes before the settings are
        // written, so that they are created in a folder with its usual mode.
        QCOMPARE(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("settings"))).constData(), 0755), 0);
        // Removing the file drops both the 0664 mode of a startup() row and settings that only
        // some tests write, such as AutoConfStopGraceSeconds; the calls below then fill a new one.
        QFile::remove(vesk::settings::machineSettingsPath());
        setText("AutoConfFile", m_env);
        setText("AutoConfLogFile", m_log);
        setText("HostIP", QStringLiteral("127.0.0.1"));
        setText("DBTransactionFile", m_trans);
        setText("ArchiveSetupFolder", m_archive);
    }

    // ---- start-up ----

    void startup_data()
    {
        // "Key=value" writes that setting, "port=value" rewrites the environment file, and the
        // names without "=" select a missing file or a loosened mode. ENV and PORT in the text
        // stand for values filled in by startup(), as the rows are built before init() picks a
        // port.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");
        QTest::newRow("environment file not named") << "AutoConfFile=" << "No Environment file in registry";
        QTest::newRow("HostIP missing") << "HostIP=" << "No LocalHostIP in registry";
        QTest::newRow("archive folder missing") << "ArchiveSetupFolder=" << "No 'Archive Folder' in registry";
        QTest::newRow("environment file missing") << "env-" << "Error parsing Environment file (ENV)";
        QTest::newRow("TcpPort missing") << "port=" << "Error parsing Environment file (ENV)";
        QTest::newRow("TcpPort 0") << "port=0" << "Can't listen 127.0.0.1:0";
        QTest::newRow("TcpPort above 65535") << "port=65536" << "Can't listen 127.0.0.1:65536";
        QTest::newRow("TcpPort not a number") << "port=80x" << "Can't listen 127.0.0.1:80x";
        QTest::newRow("HostIP not an address") << "HostIP=127.0.0.300" << "Can't listen 127.0.0.300:PORT";
        QTest::newRow("HostIP not local") << "HostIP=10.78.0.9" << "Can't listen 10.78.0.9:PORT";
        // Settings another account could change steer nothing: the log they
        // name is not even opened.
        QTest::newRow("settings file group-writable") << "conf-g+w" << "unsafe";
        QTest::newRow("settings folder group-writable") << "folder-g+w" << "unsafe";
    }
    void startup()
    {
        QFETCH(QString, change);
        QFETCH(QString, text);
        // In a network shared with the host this address might really be local, and the listen
        // would then succeed; only a namespace of the test's own rules that out.
        if (change.contains(QLatin1String("10.78.")) && !vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        // A good file is written first, so that the row's change is the only thing wrong.
        environment("NbGroup=0\r\n", {});
        const QString value = change.section(QLatin1Char('='), 1);
        if (change == QLatin1String("env-"))
            QFile::remove(m_env);
        else if (change == QLatin1String("conf-g+w"))
            QCOMPARE(::chmod(QFile::encodeName(vesk::settings::machineSettingsPath()).constData(), 0664), 0);
        else if (change == QLatin1String("folder-g+w"))
            QCOMPARE(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("settings"))).constData(), 0775), 0);
        else if (change.startsWith(QLatin1String("port=")))
            writeFile(m_env, value.isEmpty() ? QByteArray("[Global]\r\nNbGroup=0\r\n")
                                             : "[Global]\r\nTcpPort=" + value.toLatin1() + "\r\n");
        else
            setText(change.section(QLatin1Char('='), 0, 0).toLatin1().constData(), value);
        // The constructor returns as soon as Run has ended, so a refused start costs no full wait.
        // The exit code must then be non-zero and the listener never opened.
        Running s;
        QVERIFY(s.stop() != 0);
        QCOMPARE(s.opened.load(), 0);
        if (text == QLatin1String("unsafe")) {
            // The refusal can reach the event sink only: the log's path comes from the very
            // settings that are refused. init() removed the log, so its presence would show that
            // it was opened.
            const QStringList e = events();
            QCOMPARE(e.size(), 1);
            QVERIFY2(e[0].startsWith(QStringLiteral("The settings file %1 ").arg(vesk::settings::machineSettingsPath()))
                         && e[0].contains(QStringLiteral("sudo scripts/setup-machine.sh")),
                     qPrintable(e[0]));
            QVERIFY(!QFile::exists(m_log));
            return;
        }
        // The replacement is case sensitive, so ENV becomes the path while the word "Environment"
        // in the same message stays as it is.
        text.replace(QStringLiteral("ENV"), m_env).replace(QStringLiteral("PORT"), QString::number(m_port));
        // The reason appears exactly once in each place, and neither the banner nor the closing
        // entry goes with it.
        QCOMPARE(events(), QStringList{text});
        QCOMPARE(entries(), QStringList{text});
    }

    // Without a log file the service runs and writes no file at all.
    void noLogFile()
    {
        // Overrides the name that init() has just set, which is why the absence of m_log can be
        // checked below.
        setText("AutoConfLogFile", QString());
        environment("NbGroup=0\r\n", {});
        Running s;
        QVERIFY(s.listening());
        QCOMPARE(s.stop(), 0);
        QVERIFY(!QFile::exists(m_log));
        QCOMPARE(events().size(), 2); // started, stopped
    }

    // ---- a set-up pass: what the device gets, the log, the record ----

    void setupPass()
    {
        environment("NbGroup=2\r\n", "[Group0]\r\nName=Listed\r\nPassword=secret\r\nType=1\r\nNbItem=1\r\n"
                                     "Item0=4447K8200042,T9,10.0.0.5,255.255.0.0,10.0.0.1\r\nSetup=" + m_setup.toLatin1()
                                     + "\r\nFirmware=" + m_fw.toLatin1() + "\r\n[Group1]\r\nName=All\r\nType=4\r\n");
        Running s;
        QVERIFY(s.listening());
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        d.request = 2; // set-up only, although the group has firmware
        // The comma is deliberate: the comment is the last field of the transaction line and is
        // written unescaped, so the expected record ends in "a,b".
        d.comment = QStringLiteral("a,b");
        QVERIFY(serve(d, m_port, 20000));
        QVERIFY(d.closedByService);
        QCOMPARE(d.commands.size(), 1);
        const FakeAutoConfDevice::Command &setup = d.commands[0];
        QCOMPARE(setup.name, QStringLiteral("setup_send"));
        QCOMPARE(setup.param(QStringLiteral("Password")), QStringLiteral("secret"));
        // The lines of the template keep their order, with the netmask activated and the address
        // replaced; the settings it lacks are added just before the end marker, which must stay
        // last. Line ends are sent as break tags.
        QCOMPARE(setup.param(QStringLiteral("Setup")),
                 QStringLiteral("BEGIN_OV_SETUP V1.1<BR>ethernet_netmask=255.255.0.0<BR>ethernet_ipaddr=10.0.0.5<BR>"
                                "ethernet_dhcp_used=no<BR>ethernet_dhcp_ovname=T9<BR>tcp_router1_ip=10.0.0.1<BR>"
                                "tcp_router1_target=default<BR>END_OV_SETUP<BR>"));
        QVERIFY(setup.document.contains("<Date>Tue, 03 Feb 2026 09:05:07 GMT</Date>"));
        QVERIFY(setup.head.contains("Host: 127.0.0.1"));
        QCOMPARE(s.stop(), 0);

        const QString listening = QStringLiteral("Listening on: 127.0.0.1:") + QString::number(m_port);
        const QString banner = QStringLiteral("Vesk Auto-configuration (3.1.0) service started. \r\n\r\nEnvironment File: ")
                               + m_env + QStringLiteral(" (Auto-Reread: 0)\r\nTransaction File: ") + m_trans
                               + QStringLiteral("\r\n\r\n") + listening + QStringLiteral("\r\n");
        // "Command ended" keeps a CR LF of its own, which entries() leaves in place. The device is
        // recorded after its configuration is chosen and before the result of setup_send is known.
        const QStringList expected{banner,
                                   QStringLiteral("=== Connection received from 127.0.0.2 ==="),
                                   QStringLiteral("This terminal belongs to group Listed"),
                                   QStringLiteral("Sending configuration: ") + m_setup,
                                   QStringLiteral("Device 02:5E:71:0B:00:2A recorded in the transaction file"),
                                   QStringLiteral("setup_send: OK"),
                                   QStringLiteral("Command ended\r\n"),
                                   QStringLiteral("Vesk Auto-configuration service stopped")};
        QCOMPARE(entries(), expected);
        // The group's password was sent to the device above, yet must not show up in the log.
        QVERIFY(!readAll(m_log).contains("secret"));
        // The name recorded is the one the device reports, T1, not the T9 that the group assigns
        // to it.
        QCOMPARE(readAll(m_trans), QByteArray("Vesk Transaction Header V1.0\r\n"
                                              "02:5E:71:0B:00:2A,127.0.0.2,1,T1,QJ42-1.2/3.06.12,a,b\r\n"));
        // Only the start and the stop are events; the session's entries stay in the log. The
        // event's banner also names the log file, which the log's own banner does not.
        QCOMPARE(events(), (QStringList{banner + QStringLiteral("Logfile: ") + m_log,
                                        QStringLiteral("Vesk Auto-configuration service stopped")}));
    }

    // ---- a firmware pass keeping the device's set-up, then its set-up pass ----

    void firmwareThenSetup()
    {
        // An empty Setup makes the service work with the device's archived set-up, hence the fetch
        // before the download. The pattern in the firmware's name resolves to QJ42.bin for this
        // device, as the "Sending firmware" entry shows.
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nPassword=pw\r\nType=4\r\nSetup=\r\nFirmware="
                                         + m_dir.filePath(QStringLiteral("%QJ%.bin")).toLatin1() + "\r\n");
        const QString archived = m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt");
        Running s;
        FakeAutoConfDevice first;
        first.sourceAddress = QStringLiteral("127.0.0.2");
        first.request = 1;
        QVERIFY(serve(first, m_port, 30000));
        QStringList names;
        for (const auto &c : first.commands)
            names << c.name;
        // The set-up must be fetched before the first piece of firmware is sent, otherwise there
        // would be no copy to restore in the second pass. The three downloads are the three pieces
        // of the 33124-byte file.
        QCOMPARE(names, (QStringList{"setup_get", "ov_download", "ov_download", "ov_download"}));
        // Of the commands checked here only the first piece of the download carries the password:
        // not the fetch before it, nor the piece after it.
        QVERIFY(!first.commands[0].has(QStringLiteral("Password")));
        QCOMPARE(first.commands[0].param(QStringLiteral("FullSetup")), QStringLiteral("False"));
        QCOMPARE(first.commands[1].param(QStringLiteral("Password")), QStringLiteral("pw"));
        QVERIFY(first.commands[1].document.contains("<PCDATA length=\"512\">6666"));
        QVERIFY(!first.commands[2].has(QStringLiteral("Password")));
        QVERIFY(first.commands[2].document.contains("<PCDATA length=\"65536\">"));
        QVERIFY(first.commands[2].head.contains("Transfer-Coding: chunked"));
        QVERIFY(first.commands[3].document.contains("<PCDATA length=\"200\">"));
        // The break tags of the device's answer are turned into CR LF, and turned back when the
        // second pass sends this file.
        QCOMPARE(readAll(archived), QByteArray("BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.0.0.9\r\nEND_OV_SETUP\r\n"));
        QVERIFY(!QFile::exists(m_trans)); // not recorded in this pass

        FakeAutoConfDevice second;
        second.sourceAddress = QStringLiteral("127.0.0.2");
        second.request = 2;
        QVERIFY(serve(second, m_port, 30000));
        QCOMPARE(second.commands.size(), 1);
        QCOMPARE(second.commands[0].param(QStringLiteral("Setup")),
                 QStringLiteral("BEGIN_OV_SETUP V1.1<BR>ethernet_ipaddr=10.0.0.9<BR>END_OV_SETUP<BR>"));
        s.stop();
        const QStringList e = sessionEntries();
        // The first session fills entries 0 to 5, the three pieces sharing a single "ov_download:
        // OK". The second opens with its connection and group at 6 and 7, so its configuration is
        // at 8.
        QCOMPARE(e.mid(0, 6), (QStringList{QStringLiteral("=== Connection received from 127.0.0.2 ==="),
                                           QStringLiteral("This terminal belongs to group FW"),
                                           QStringLiteral("Sending firmware: ") + m_fw,
                                           QStringLiteral("setup_get: OK"), QStringLiteral("ov_download: OK"),
                                           QStringLiteral("Command ended\r\n")}));
        QCOMPARE(e.at(8), QStringLiteral("Sending configuration: ") + archived);
        QVERIFY(readAll(m_trans).contains("02:5E:71:0B:00:2A,127.0.0.2,1,T1,"));
    }

    // The archive of a device stays whole while its set-up is fetched, and
    // the new one comes in with the archive's mode whatever the umask.
    void archiveReplacedWhole()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nSetup=\r\nFirmware=" + m_fw.toLatin1() + "\r\n");
        const QString archived = m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt");
        const QByteArray old = "BEGIN_OV_SETUP V1.1\r\nold=1\r\nEND_OV_SETUP\r\n";
        writeFile(archived, old);
        // The umask belongs to the whole process, so the service's thread gets it too. Under 022 a
        // file created with 0666 would be 0644, readable by everyone; the mode expected below has
        // no such bit. It is restored before the first check that could leave the test.
        const mode_t mask = ::umask(022);
        Running s;
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        // The answer is held back for 1500 ms, which leaves time to read the archive after the
        // command has arrived and before its result has.
        d.replies[QStringLiteral("setup_get")] = {{QStringLiteral("OK"), d.setupGetOutput, 1500}};
        std::thread dev([&] { serve(d, m_port, 30000); });
        // The outcome is kept and checked after the join: a QVERIFY here would return with the
        // device's thread still joinable and terminate the program.
        const bool asked = QTest::qWaitFor([&] { return d.commandCount >= 1; }, 30000);
        const QByteArray during = readAll(archived); // the device has not answered yet
        dev.join();
        s.stop();
        ::umask(mask);
        QVERIFY(asked);
        QCOMPARE(during, old);
        QCOMPARE(readAll(archived), QByteArray("BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.0.0.9\r\nEND_OV_SETUP\r\n"));
        // Qt reports the owner's rights a second time as those of the current user, so those two
        // flags are masked out. Group read is expected only where sharedModeAt() keeps that bit of
        // 0640; otherwise the file must be for its owner alone.
        QCOMPARE(int(QFileInfo(archived).permissions() & ~(QFile::ReadUser | QFile::WriteUser)),
                 int(QFile::ReadOwner | QFile::WriteOwner)
                     | (vesk::test::sharedModeAt(archived, 0640) & 040 ? int(QFile::ReadGroup) : 0));
        QVERIFY(!QFile::exists(archived + QStringLiteral(".new")));
    }

    // On a full disk the archive keeps the device's last set-up whole, and the
    // log says why it was not replaced.
    void archiveKeptOnFullDisk()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nSetup=\r\nFirmware=" + m_fw.toLatin1() + "\r\n");
        // A small disk of the test's own over the archive folder, seen by this
        // thread and the service threads it starts.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(m_archive).constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            QSKIP("no mount namespace of the test's own (needs root)");
        // Takes the small disk away on every way out of the test, failed checks included. It is
        // declared before the service, so it is destroyed after it, when no service thread works
        // in the folder any more; a lazy detach also succeeds if something is still open there.
        struct Unmount {
            QString path;
            ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
        } unmount{m_archive};
        const QString archived = m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt");
        const QByteArray old = "BEGIN_OV_SETUP V1.1\r\nold=1\r\nEND_OV_SETUP\r\n";
        writeFile(archived, old);
        // Two pages left free: the new set-up fits in part only.
        writeFile(m_archive + QStringLiteral("/filler"), QByteArray(52 * 1024, 'z'));
        Running s;
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        QString big = QStringLiteral("BEGIN_OV_SETUP V1.1<BR>");
        // Each line is 8 characters of key, 20 of value and a line end, 30 bytes once stored with
        // CR LF. A thousand of them make about 30 KB, while two pages of 4 KB leave room for 8 KB,
        // so the write must fail part of the way.
        for (int i = 0; i < 1000; ++i)
            big += QStringLiteral("key%1=%2<BR>").arg(i, 4, 10, QLatin1Char('0')).arg(QString(20, u'v'));
        big += QStringLiteral("END_OV_SETUP<BR>");
        d.setupGetOutput = big;
        QVERIFY(serve(d, m_port, 30000));
        s.stop();
        QCOMPARE(readAll(archived), old);
        // Hidden files are listed too, so a partial file left behind under a dotted name would be
        // noticed. The listing is sorted by name, which fixes the order compared.
        QCOMPARE(QDir(m_archive).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("02-5E-71-0B-00-2A.txt"), QStringLiteral("filler")}));
        const QStringList e = sessionEntries();
        QVERIFY2(!e.contains(QStringLiteral("setup_get: OK")), qPrintable(e.join(u'|')));
        // The entry is matched by its start, the system's reason and its end, leaving open which
        // path it names.
        bool told = false;
        for (const QString &line : e)
            told = told || (line.startsWith(QStringLiteral("setup_get failed: Can't write "))
                            && line.contains(QStringLiteral("No space left on device"))
                            && line.endsWith(QStringLiteral("the file was not replaced")));
        QVERIFY2(told, qPrintable(e.join(u'|')));
    }

    // A device whose set-up cannot be fetched leaves no empty archive behind,
    // and its download still runs.
    void setupGetFails()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nSetup=\r\nFirmware=" + m_fw.toLatin1() + "\r\n");
        Running s;
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        d.replies[QStringLiteral("setup_get")] = {{QStringLiteral("ERR:12"), QString()}};
        QVERIFY(serve(d, m_port, 30000));
        // The failed fetch followed by the three pieces of the download: the refusal does not end
        // the session.
        QCOMPARE(d.commands.size(), 4);
        QVERIFY(!QFile::exists(m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt")));
        s.stop();
        QVERIFY(sessionEntries().contains(QStringLiteral("setup_get failed: ERR:12")));
        QCOMPARE(events().size(), 2); // a refusal by the device is no event
    }

    // ---- sessions that end early ----

    void earlyEnds_data()
    {
        // The number selects the fault that earlyEnds() builds. In the expected entries MISSING
        // stands for the path of a file that does not exist, put in by the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("expected"); // the session's entries
        QTest::addColumn<bool>("recorded");
        const QString accepted = QStringLiteral("=== Connection received from 127.0.0.2 ===");
        QTest::newRow("silent peer") << 0 << QStringList{accepted, "XML syntax error"} << false;
        QTest::newRow("another command") << 1 << QStringList{accepted, "XML syntax error"} << false;
        QTest::newRow("MAC with a path in it") << 2 << QStringList{accepted, "XML syntax error: no MAC address"} << false;
        QTest::newRow("oversized request") << 3 << QStringList{accepted, "XML syntax error"} << false;
        QTest::newRow("trickling peer") << 4 << QStringList{accepted, "XML syntax error"} << false;
        // The group takes the device's usual MAC, as the two rows below show, but not this one.
        // This is the one row that leaves a record: a device without a group is still noted, while
        // a request that is refused or a file that is missing ends the session before that.
        QTest::newRow("no group: recorded") << 5
                                            << QStringList{accepted, "Device 02:5E:71:0F:00:01 recorded in the transaction file",
                                                           "No group found for 02:5E:71:0F:00:01"}
                                            << true;
        QTest::newRow("missing firmware") << 6 << QStringList{accepted, "This terminal belongs to group G",
                                                              "MISSING: doesn't exist\r\n"} << false;
        QTest::newRow("missing set-up") << 7 << QStringList{accepted, "This terminal belongs to group G",
                                                            "MISSING: This file doesn't exist\r\n"} << false;
    }
    void earlyEnds()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, expected);
        QFETCH(bool, recorded);
        const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
        // Row 7 points the set-up at the missing file and row 6 the firmware; the other rows have
        // a valid set-up and no firmware.
        environment("NbGroup=1\r\n", "[Group0]\r\nName=G\r\nType=0\r\nNbItem=1\r\nItem0=0\r\nSetup="
                                         + (kind == 7 ? missing : m_setup).toLatin1() + "\r\nFirmware="
                                         + (kind == 6 ? missing.toLatin1() : QByteArray()) + "\r\n");
        Running s;
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        switch (kind) {
        case 0: d.sendNothing = true; break;
        // Well-formed in every other respect: only the command's name differs, and it is logged
        // like a request that cannot be parsed.
        case 1: d.rawRequest = d.buildRequest().replace("ov_autoconf", "ov_version"); break;
        // The MAC becomes part of the archive's file name, so one with slashes and dots must be
        // refused before any path is built from it.
        case 2: d.mac = QStringLiteral("02:5E:71:0B:/../"); break;
        case 3: d.rawRequest = "<OrvaAdmin>" + QByteArray(100000, 'x'); break;
        // At 100 ms a piece, some 30 pieces fit into the 3000 ms given as requestDeadlineMs. Data
        // keeps arriving, so a time limit started afresh by every piece would not end this
        // session.
        case 4: d.requestPieceMs = 100; break;
        case 5: d.mac = QStringLiteral("02:5E:71:0F:00:01"); break;
        default: break;
        }
        // True although no command was sent: the exchange counts as done when the service closes
        // the connection, so the empty command list is checked separately.
        QVERIFY(serve(d, m_port, 20000));
        QVERIFY(d.commands.isEmpty());
        QVERIFY(d.closedByService);
        s.stop();
        for (QString &e : expected)
            e.replace(QStringLiteral("MISSING"), missing);
        QCOMPARE(sessionEntries(), expected);
        QCOMPARE(QFile::exists(m_trans), recorded);
    }

    // One line per MAC: a later record of a device replaces its earlier one.
    void recordsOnePerMac()
    {
        environment("NbGroup=0\r\n", {});
        // A record of another device, which must survive both updates unchanged and in its place.
        writeFile(m_trans, "Vesk Transaction Header V1.0\r\n02:5E:71:0B:00:01,10.0.0.1,0,x,,\r\n");
        Running s;
        for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
            FakeAutoConfDevice d;
            d.sourceAddress = QStringLiteral("127.0.0.2");
            d.fqdn = name;
            QVERIFY(serve(d, m_port, 20000));
        }
        s.stop();
        QCOMPARE(readAll(m_trans), QByteArray("Vesk Transaction Header V1.0\r\n02:5E:71:0B:00:01,10.0.0.1,0,x,,\r\n"
                                              "02:5E:71:0B:00:2A,127.0.0.2,1,second,QJ42-1.2/3.06.12,\r\n"));
    }

    // ---- failed steps ----

    void stepFails_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("entry");
        // A device that does not answer is also reported as an event; an error it returns itself
        // goes to the log only.
        QTest::addColumn<QStringList>("stepEvents");
        QTest::newRow("no answer") << true << "setup_send failed: No response from Orva Device"
                                   << QStringList{"No response from Orva Device"};
        QTest::newRow("error answer") << false << "setup_send failed: ERR:5" << QStringList{};
    }
    void stepFails()
    {
        QFETCH(bool, silent);
        QFETCH(QString, entry);
        QFETCH(QStringList, stepEvents);
        environment("NbGroup=1\r\n", "[Group0]\r\nName=G\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s;
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        FakeAutoConfDevice::Reply r;
        r.silent = silent;
        r.result = QStringLiteral("ERR:5");
        d.replies[QStringLiteral("setup_send")] = {r};
        QVERIFY(serve(d, m_port, 20000));
        s.stop();
        const QStringList e = sessionEntries();
        QCOMPARE(e.mid(e.size() - 2), (QStringList{entry, QStringLiteral("Command ended\r\n")}));
        // Leaves out the start and the stop: of three events the middle one remains, of two none.
        QCOMPARE(events().mid(1, events().size() - 2), stepEvents);
    }

    // ---- the environment file ----

    // A failed re-read keeps the last good groups; a later good one is used.
    void reRead()
    {
        environment("NbGroup=1\r\nAutoReRead=1\r\n", "[Group0]\r\nName=Old\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s;
        // Each call is one session with exactly one command. A check that fails inside returns
        // from the lambda only, and the test goes on to the next call.
        auto one = [&] {
            FakeAutoConfDevice d;
            d.sourceAddress = QStringLiteral("127.0.0.2");
            QVERIFY(serve(d, m_port, 20000));
            QCOMPARE(d.commands.size(), 1);
        };
        // The file is read again for each session: the first re-read succeeds with Old, the second
        // finds no file and keeps Old, the third finds New. That makes two sessions for Old, one
        // for New, two successes and one error below.
        one();
        QFile::remove(m_env);
        one();
        environment("NbGroup=1\r\nAutoReRead=1\r\n", "[Group0]\r\nName=New\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        one();
        s.stop();
        const QStringList e = sessionEntries();
        QCOMPARE(e.count(QStringLiteral("This terminal belongs to group Old")), 2);
        QCOMPARE(e.count(QStringLiteral("This terminal belongs to group New")), 1);
        QCOMPARE(e.count(QStringLiteral("Error re-reading Environment file: the last good groups stay in use")), 1);
        QCOMPARE(e.count(QStringLiteral("Environment file successfully re-read")), 2);
        // The event names the file, while the log's entry says what the service goes on with.
        QVERIFY(events().contains(QStringLiteral("Error re-reading Environment file (") + m_env + QLatin1Char(')')));
    }

    // ---- one device at a time ----

    void othersRefusedWhileServing()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=G\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s;
        FakeAutoConfDevice slow;
        slow.sourceAddress = QStringLiteral("127.0.0.2");
        // The 1500 ms before the answer are the time in which the second device has to be refused.
        slow.replies[QStringLiteral("setup_send")] = {{QStringLiteral("OK"), QString(), 1500}};
        std::thread t([&] { serve(slow, m_port, 20000); });
        QTRY_VERIFY_WITH_TIMEOUT(slow.commandCount == 1, 10000);
        FakeAutoConfDevice other;
        other.sourceAddress = QStringLiteral("127.0.0.3");
        // Called directly, not through serve(), which would try again until the first device is
        // done and so hide the refusal.
        QVERIFY(!other.run(QStringLiteral("127.0.0.1"), m_port, 5000)); // refused: nobody listens
        t.join();
        QVERIFY(slow.closedByService);
        // Once the first is served, the next one is.
        bool served = false;
        // The comma expression sleeps only after a failed try and yields false, so the loop goes
        // on until a try succeeds or 100 have failed.
        for (int i = 0; i < 100 && !served; ++i)
            served = other.run(QStringLiteral("127.0.0.1"), m_port, 20000) || (QThread::msleep(50), false);
        QVERIFY(served);
        QCOMPARE(other.commands.size(), 1);
        QCOMPARE(s.stop(), 0);
    }

    // A transaction lock held elsewhere: the record waits within the
    // session's time for it, or the stop's grace, says so, and the device
    // is served all the same.
    void recordLockHeldElsewhere_data()
    {
        // With 100 for secondMs the session's time runs out first and no stop is asked for; with
        // 1000 the service is stopped while it waits, and the grace of one second has to end the
        // wait.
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
        environment("NbGroup=1\r\n", "[Group0]\r\nName=G\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        // Taken before the service starts, so its first attempt to record already finds the lock
        // held. The pointer lets each branch choose when to release it.
        auto held = std::make_unique<mTransaction::FileLock>(m_trans);
        QVERIFY(held->locked());
        auto s = std::make_unique<Running>(secondMs);
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        std::thread dev([&] { serve(d, m_port, 60000); });
        const auto logged = [this](const char *text) { return readAll(m_log).contains(text); };
        // Not a QTRY_VERIFY, as that would return with the device's thread running. On failure the
        // lock is released first, so that the session, and with it the join, can finish.
        if (!QTest::qWaitFor([&] { return logged("Waiting for the lock"); }, 30000)) {
            held.reset();
            dev.join();
            QFAIL("the wait for the lock was not logged");
        }
        if (stopDuringWait) {
            // The stop runs on another thread so that it can be timed. If it hangs on the lock,
            // releasing the lock after 60 s lets it end, and the result is checked only when both
            // threads are finished.
            auto stopped = std::async(std::launch::async, [&] { return s->stop(); });
            const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            held.reset(); // a stop stuck on the lock ends now
            stopped.get();
            dev.join();
            QVERIFY2(ended, "the stop waited for the lock past its grace");
        } else {
            // The lock stays held until the service has given up and the device is done; released
            // earlier, the record would be written after all.
            const bool gaveUp = QTest::qWaitFor([&] { return logged("not recorded"); }, 60000);
            dev.join();
            held.reset();
            QVERIFY(gaveUp);
            QCOMPARE(d.commands.size(), 1); // served all the same
            QCOMPARE(s->stop(), 0);
        }
        const QStringList e = entries();
        QVERIFY2(e.contains(QStringLiteral("02:5E:71:0B:00:2A - Waiting for the lock ") + m_trans
                            + QStringLiteral(".lock, held elsewhere")),
                 qPrintable(e.join(u'\n')));
        QVERIFY2(e.contains(QStringLiteral("02:5E:71:0B:00:2A - not recorded in the transaction file: its lock was not free in time")),
                 qPrintable(e.join(u'\n')));
        // Holds for both rows: giving up on the lock must not lead to a write without it.
        QVERIFY(!QFile::exists(m_trans));
    }

    // A stop during a download ends within its grace: the download is cut,
    // logged as failed and as cut by the stop.
    void stopCutsDownload()
    {
        setText("AutoConfStopGraceSeconds", QStringLiteral("1"));
        // The group names a set-up file, so no setup_get comes first and the first command seen is
        // already a piece of the download.
        environment("NbGroup=1\r\n", "[Group0]\r\nName=FW\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\nFirmware="
                                         + m_fw.toLatin1() + "\r\n");
        // The three answers take 12 s in all against a grace of one second, so the stop has to cut
        // the download.
        Running s(1000);
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        d.request = 1;
        // Each piece answered slowly: the download outlasts the grace.
        d.replies[QStringLiteral("ov_download")] = {{QStringLiteral("OK"), QString(), 4000},
                                                    {QStringLiteral("OK"), QString(), 4000},
                                                    {QStringLiteral("OK"), QString(), 4000}};
        std::thread dev([&] { serve(d, m_port, 60000); });
        QTRY_VERIFY_WITH_TIMEOUT(d.commandCount >= 1, 30000);
        // A cut session is still an orderly end, hence the exit code 0.
        QCOMPARE(s.stop(), 0);
        dev.join();
        QVERIFY(d.commands.size() < 3);
        const QStringList e = entries();
        QVERIFY2(e.contains(QStringLiteral("02:5E:71:0B:00:2A - Session cut by the stop of the service")), qPrintable(e.join(u'\n')));
        QVERIFY2(!e.filter(QRegularExpression(QStringLiteral("^ov_download failed"))).isEmpty(), qPrintable(e.join(u'\n')));
    }

    // A peer re-sending silent requests waits behind other addresses at
    // every opening of the listener: the devices of other addresses are
    // served while it goes on.
    void silentPeerWaitsBehindOthers()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=G\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        Running s;
        std::atomic<bool> done{false};
        // Four connections of the peer at a time, each sent again at once
        // when closed: one of them is first at every opening of the listener.
        std::vector<std::thread> peer;
        for (int i = 0; i < 4; ++i)
            peer.emplace_back([&] {
                while (!done) {
                    // A negative descriptor means the listener is closed just now; trying again
                    // without a pause keeps the peer at the front of the next opening.
                    const int fd = vesk::test::idleConnection(QStringLiteral("127.0.0.9"), m_port);
                    if (fd < 0)
                        continue; // the listener is closed: at once again
                    // A close by the service makes the socket readable, which ends the poll. The
                    // 10 s limit keeps the thread from waiting for ever, so that it can see done
                    // and be joined.
                    pollfd p{fd, POLLIN, 0};
                    ::poll(&p, 1, 10000); // silent until the service closes it
                    ::close(fd);
                }
            });
        // Sized once and never grown: the threads hold references to the elements, which a
        // reallocation would leave dangling.
        std::vector<FakeAutoConfDevice> devices(3);
        std::vector<std::thread> threads;
        std::atomic<int> served{0};
        for (int i = 0; i < 3; ++i) {
            FakeAutoConfDevice &d = devices[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.0.%1").arg(2 + i);
            d.mac = QStringLiteral("02:5E:71:0B:00:2%1").arg(i);
            threads.emplace_back([&d, &served, this] {
                // A device closed unserved tries again, as a booting one does.
                for (int tries = 0; tries < 200; ++tries) {
                    // A try that was closed unserved must not leave commands behind, since the
                    // count of one below has to be this try's own. The count is needed because a
                    // completed run alone does not mean that the device was served.
                    d.commands.clear();
                    if (d.run(QStringLiteral("127.0.0.1"), m_port, 30000) && d.commands.size() == 1) {
                        ++served;
                        return;
                    }
                    QThread::msleep(50);
                }
            });
        }
        for (auto &t : threads)
            t.join();
        // Set only after every device has finished, so the peer keeps up its pressure until the
        // last of them is served.
        done = true;
        for (auto &t : peer)
            t.join();
        QCOMPARE(served.load(), 3);
        QCOMPARE(s.stop(), 0);
    }

    // ---- the program itself ----

    void program()
    {
        environment("NbGroup=1\r\n", "[Group0]\r\nName=G\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        const QString bin = QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QStringLiteral("/VeskSrvAC");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // systemd sets both variables for its services. If the test itself runs under it, the
        // program would inherit them and could take itself for a managed service, and the refusal
        // below would not come.
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        env.remove(QStringLiteral("INVOCATION_ID"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProgram(bin);

        // Started by hand: refused, with the reason.
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(p.readAllStandardError().contains("This program must be started as a service."));
        QVERIFY(!QFile::exists(m_log));

        // In the foreground: serves a device and stops at SIGTERM.
        p.setArguments({QStringLiteral("--foreground")});
        p.start();
        QVERIFY(p.waitForStarted());
        // The program is a process of its own, so there is no callback to wait on; its log is the
        // sign that it is ready.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 10000);
        // A second copy ends at once with its reason, the log untouched.
        const QByteArray logBefore = readAll(m_log);
        // It inherits the same data folder, which is what the two copies compete for. The log is
        // compared byte for byte, so the refused copy must not even add its reason there.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(bin, {QStringLiteral("--foreground")});
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(second.exitCode() != 0);
        QVERIFY(second.readAllStandardError().contains("Another copy of the service is running"));
        QCOMPARE(readAll(m_log), logBefore);
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        QVERIFY(QTest::qWaitFor([&] { return d.run(QStringLiteral("127.0.0.1"), m_port, 30000); }, 5000));
        QCOMPARE(d.commands.size(), 1);
        signalProcess(p, SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        // A process killed by SIGTERM would be reported as crashed; a normal exit shows that the
        // signal was handled and the closing entry written.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(readAll(m_log).endsWith(": Vesk Auto-configuration service stopped\r\n"));

        // Under the service manager, a stop while a device is served asks
        // the manager to wait for it, and the device is served to its end.
        vesk::test::NotifySocket notify(m_dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.bound());
        // The socket's path alone marks the program as managed: it is started without --foreground
        // and no longer refused.
        QProcessEnvironment managed = env;
        managed.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
        p.setProcessEnvironment(managed);
        p.setArguments({});
        p.start();
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 10000);
        FakeAutoConfDevice slow;
        slow.sourceAddress = QStringLiteral("127.0.0.3");
        slow.replies[QStringLiteral("setup_send")] = {{QStringLiteral("OK"), QString(), 2000}};
        // Tried again until the listener is open; the 2000 ms before the answer keep the session
        // going when SIGTERM arrives.
        std::thread dev([&] { QTest::qWaitFor([&] { return slow.run(QStringLiteral("127.0.0.1"), m_port, 30000); }, 5000); });
        QTRY_VERIFY_WITH_TIMEOUT(slow.commandCount >= 1, 10000);
        signalProcess(p, SIGTERM);
        // 15 s is half the default grace: the program has to end when the device is done, not when
        // the grace runs out.
        QVERIFY(p.waitForFinished(15000));
        dev.join();
        QCOMPARE(p.exitCode(), 0);
        const QStringList told = notify.notes();
        // Told how long the grace (30 s by default) may still take.
        const QStringList extend = told.filter(QStringLiteral("EXTEND_TIMEOUT_USEC="));
        // The value is in microseconds, so 30 s are 30000000. The default applies because init()
        // removed the settings file and this test sets no grace.
        QVERIFY2(!extend.isEmpty() && extend.first().section(u'=', 1).toLongLong() >= 30000000, qPrintable(told.join(u' ')));
        QVERIFY(readAll(m_log).contains("setup_send: OK"));

        // A start-up failure: non-zero, the reason on stderr as well.
        setText("HostIP", QString());
        // Still runs with the managed environment and without arguments, so it gets past the check
        // of how it was started and fails on the missing address.
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(p.readAllStandardError().contains("No LocalHostIP in registry"));
    }
};

VESK_NETNS_TEST_MAIN(TestLegacyService)
#include "tst_legacyservice.moc"
