// The same simulated devices through both builds of the auto-configuration
// service: what the devices receive, the transaction records and the logs
// differ exactly where the builds are meant to differ (escaping, the set-up
// keys of each model family, the date and hexadecimal forms, the record
// policy, the log stamps) and nowhere else.
#include "ProcessSignal.h"
#include "CurrentService.h"
#include "FakeAutoConfDevice.h"
#include "LegacyService.h"
#include "NetNamespace.h"
#include "ServiceTestSupport.h"
#include "ServiceHost.h"
#include "SettingsFile.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <set>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace servicetest;

namespace {

const QDateTime kNow(QDate(2026, 2, 3), QTime(9, 5, 7));
enum Build { Current, Legacy };

// The element's text with its start tag's attributes, or "" when absent.
QByteArray element(const QByteArray &doc, const QByteArray &name)
{
    static const QByteArray none;
    const qsizetype at = doc.indexOf('<' + name);
    const qsizetype end = doc.indexOf("</" + name + '>', at);
    return at < 0 || end < 0 ? none : doc.mid(at, end - at);
}

// A command document with the parts the builds write differently left
// out: the date, and the set-up text with its length.
QByteArray comparable(QByteArray doc)
{
    for (const QByteArray name : {QByteArray("Date"), QByteArray("Setup")}) {
        const QByteArray e = element(doc, name);
        if (!e.isEmpty())
            doc.replace(e, '<' + name + '>');
    }
    return doc;
}

// The chunk-size lines of a chunked command as sent.
QList<QByteArray> chunkSizes(const QByteArray &raw)
{
    QList<QByteArray> sizes;
    qsizetype pos = raw.indexOf("\r\n\r\n") + 4;
    while (pos > 3 && pos < raw.size()) {
        const qsizetype eol = raw.indexOf("\r\n", pos);
        if (eol < 0)
            break;
        const QByteArray line = raw.mid(pos, eol - pos);
        sizes << line;
        const qsizetype n = line.toLongLong(nullptr, 16);
        if (n == 0)
            break;
        pos = eol + 2 + n + 2;
    }
    return sizes;
}

} // namespace

class TestAutoConfBuilds : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_env, m_log, m_trans, m_archive, m_setup, m_fw;
    quint16 m_port = 0;

    void setText(const char *name, const QString &v) { QCOMPARE(vesk::settings::writeText(QString::fromLatin1(name), v), 0); }

    struct Served {
        QList<FakeAutoConfDevice::Command> commands; // of every device, in order
        QByteArray log, transaction, archive;
    };

    // Runs one build, serves the devices one after the other, stops it.
    Served serve(Build build, int devices, const std::function<void(FakeAutoConfDevice &, int)> &prepare)
    {
        resetStop();
        QFile::remove(m_log);
        QFile::remove(m_trans);
        const QString archived = m_archive + QStringLiteral("/02-5E-71-0B-00-2A.txt");
        QFile::remove(archived);
        std::atomic<bool> up{false};
        std::thread service([&] {
            if (build == Current) {
                CurrentService::Options o;
                o.secondMs = 200;
                o.postPauseMs = 20;
                o.clock = [] { return kNow; };
                o.onListening = [&](int) { up = true; };
                CurrentService::Run(o);
            } else {
                LegacyService::Options o;
                o.secondMs = 200;
                o.pausePercent = 1;
                o.acceptWaitMs = 50;
                o.stopWaitMs = 50;
                o.clock = [] { return kNow; };
                o.onListening = [&](int) { up = true; };
                LegacyService::Run(o);
            }
        });
        Served out;
        if (QTest::qWaitFor([&] { return up.load(); }, 10000)) {
            for (int i = 0; i < devices; ++i) {
                FakeAutoConfDevice d;
                d.sourceAddress = QStringLiteral("127.0.0.2");
                prepare(d, i);
                // The legacy build listens only between devices.
                QTest::qWaitFor([&] { return d.run(QStringLiteral("127.0.0.1"), m_port, 30000); }, 5000);
                out.commands += d.commands;
            }
        }
        ServiceHost::RequestStop();
        service.join();
        out.log = readAll(m_log);
        out.transaction = readAll(m_trans);
        out.archive = readAll(archived);
        return out;
    }

    void environment(const QByteArray &global, const QByteArray &groups)
    {
        writeFile(m_env, "[Global]\r\nTcpPort=" + QByteArray::number(m_port) + "\r\n" + global + groups);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("VESK_DATA_DIR", m_dir.path().toLocal8Bit());
        ServiceHost::SetEventSink([](ServiceHost::EventType, unsigned, const QString &) {});
        m_env = m_dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        m_log = m_dir.filePath(QStringLiteral("AutoConfLog.txt"));
        m_trans = m_dir.filePath(QStringLiteral("Transaction.txt"));
        m_archive = m_dir.filePath(QStringLiteral("archive"));
        QVERIFY(QDir().mkpath(m_archive));
        m_setup = m_dir.filePath(QStringLiteral("setup.txt"));
        m_fw = m_dir.filePath(QStringLiteral("fw.bin"));
        QByteArray fw;
        for (int i = 0; i < 256 + 32768 + 100; ++i)
            fw += char(0xAB + i % 3);
        writeFile(m_fw, fw);
        QFile::remove(vesk::settings::machineSettingsPath());
        setText("AutoConfFile", m_env);
        setText("AutoConfLogFile", m_log);
        setText("HostIP", QStringLiteral("127.0.0.1"));
        setText("DBTransactionFile", m_trans);
        setText("ArchiveSetupFolder", m_archive);
        m_port = freePort();
    }

    // A set-up pass: the set-up each build sends, and nothing else apart
    // from the date differs.
    void setupPass_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("legacy");
        // Blank lines and other control characters: one <BR> per line feed
        // in the current build, one per run of them in the legacy build.
        QTest::newRow("family of most models")
            << "02:5E:71:0B:00:2A" << "4447K8200042"
            << "BEGIN_OV_SETUP V1.1<BR>term_comment_string=a&lt;b c<BR><BR>ethernet_ipaddr=10.0.0.5<BR>"
               "ethernet_dhcp_used=no<BR>ethernet_dhcp_ovname=T9<BR>ethernet_netmask=255.255.0.0<BR>"
               "tcp_router1_ip=10.0.0.1<BR>tcp_router1_target=default<BR>END_OV_SETUP<BR>"
            << "BEGIN_OV_SETUP V1.1<BR>term_comment_string=a&lt;b c<BR>ethernet_ipaddr=10.0.0.5<BR>"
               "ethernet_dhcp_used=no<BR>ethernet_dhcp_ovname=T9<BR>ethernet_netmask=255.255.0.0<BR>"
               "tcp_router1_ip=10.0.0.1<BR>tcp_router1_target=default<BR>END_OV_SETUP<BR>";
        // The legacy build writes the keys of its own family.
        QTest::newRow("OV8500 family")
            << "02:5E:71:10:00:07" << "3637T3000007"
            << "BEGIN_OV_SETUP V1.1<BR>term_comment_string=a&lt;b c<BR><BR>ethernet_ipaddr=10.0.0.5<BR>"
               "ethernet_dhcp_used=no<BR>ethernet_dhcp_ovname=T9<BR>ethernet_netmask=255.255.0.0<BR>"
               "tcp_router1_ip=10.0.0.1<BR>tcp_router1_target=default<BR>END_OV_SETUP<BR>"
            << "BEGIN_OV_SETUP V1.1<BR>term_comment_string=a&lt;b c<BR>ethernet_ipaddr=10.0.0.5<BR>"
               "ethernet_ipname=T9<BR>ethernet_ipmask=255.255.0.0<BR>tcp_defrouter_ip=10.0.0.1<BR>END_OV_SETUP<BR>";
    }
    void setupPass()
    {
        QFETCH(QString, mac);
        QFETCH(QString, serial);
        QFETCH(QString, current);
        QFETCH(QString, legacy);
        writeFile(m_setup, "BEGIN_OV_SETUP V1.1\r\nterm_comment_string=a<b\tc\r\n\r\nethernet_ipaddr=1.1.1.1\r\nEND_OV_SETUP\r\n");
        environment("NbGroup=1\r\n", "[Group0]\r\nName=Listed\r\nPassword=pw\r\nType=1\r\nNbItem=1\r\nItem0=" + serial.toLatin1()
                                         + ",T9,10.0.0.5,255.255.0.0,10.0.0.1\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        auto device = [&](FakeAutoConfDevice &d, int) { d.mac = mac; };
        const Served c = serve(Current, 1, device);
        const Served l = serve(Legacy, 1, device);
        QCOMPARE(c.commands.size(), 1);
        QCOMPARE(l.commands.size(), 1);
        const FakeAutoConfDevice::Command &cc = c.commands[0], &lc = l.commands[0];
        QCOMPARE(cc.param(QStringLiteral("Setup")), current);
        QCOMPARE(lc.param(QStringLiteral("Setup")), legacy);
        QCOMPARE(cc.param(QStringLiteral("Date")), QStringLiteral("Tue, 3 Feb 2026 09:05:07 GMT"));
        QCOMPARE(lc.param(QStringLiteral("Date")), QStringLiteral("Tue, 03 Feb 2026 09:05:07 GMT"));
        QCOMPARE(comparable(lc.document), comparable(cc.document));
        static const QRegularExpression length(QStringLiteral("Content-length: \\d+"));
        QCOMPARE(QString::fromLatin1(lc.head).remove(length), QString::fromLatin1(cc.head).remove(length));
    }

    // A firmware pass that keeps the device's set-up: the same commands; the
    // hexadecimal digits in the builds' own case; the archived set-up with
    // and without its final line end.
    void firmwarePass()
    {
        environment("NbGroup=1\r\nAnalyseFW=0\r\n",
                    "[Group0]\r\nName=FW\r\nPassword=pw\r\nType=4\r\nSetup=\r\nFirmware=" + m_fw.toLatin1() + "\r\n");
        auto device = [](FakeAutoConfDevice &d, int) { d.request = 1; };
        const Served c = serve(Current, 1, device);
        const Served l = serve(Legacy, 1, device);
        QCOMPARE(c.commands.size(), 4); // setup_get, the first 256 bytes, two pieces
        QCOMPARE(l.commands.size(), c.commands.size());
        for (qsizetype i = 0; i < c.commands.size(); ++i) {
            const QByteArray cd = comparable(c.commands[i].document), ld = comparable(l.commands[i].document);
            QCOMPARE(ld.toLower(), cd.toLower());
            if (i > 0) {
                const QByteArray lp = element(ld, "PCDATA"), cp = element(cd, "PCDATA");
                const QByteArray digits = lp.mid(lp.indexOf('>') + 1);
                QVERIFY(digits.contains("ABACAD") && digits == digits.toUpper());
                QCOMPARE(cp, lp.left(lp.indexOf('>') + 1) + digits.toLower());
            }
        }
        // Chunk sizes: upper case in the legacy build, lower in the current one.
        const QList<QByteArray> ls = chunkSizes(l.commands[2].raw), cs = chunkSizes(c.commands[2].raw);
        QVERIFY(ls.size() > 10);
        QCOMPARE(ls.size(), cs.size());
        QVERIFY(QString::fromLatin1(ls.join(' ')).contains(QRegularExpression(QStringLiteral("[A-F]"))));
        QVERIFY(!QString::fromLatin1(ls.join(' ')).contains(QRegularExpression(QStringLiteral("[a-f]"))));
        QVERIFY(!QString::fromLatin1(cs.join(' ')).contains(QRegularExpression(QStringLiteral("[A-F]"))));
        QCOMPARE(c.archive, QByteArray("BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.0.0.9\r\nEND_OV_SETUP"));
        QCOMPARE(l.archive, c.archive + "\r\n");
        QVERIFY(c.transaction.isEmpty());
        QVERIFY(l.transaction.isEmpty());
    }

    // Records: the same line in both builds; the legacy build keeps one per
    // MAC and records a device of no group as well. Logs: each build's stamp.
    void records()
    {
        writeFile(m_setup, "BEGIN_OV_SETUP V1.1\r\nEND_OV_SETUP\r\n");
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=0\r\nNbItem=1\r\nItem0=0\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        // Twice the same device, then one of no model known to any group.
        auto device = [](FakeAutoConfDevice &d, int i) {
            d.comment = QStringLiteral("x,y");
            if (i == 2)
                d.mac = QStringLiteral("02:5E:71:0F:00:01");
        };
        const Served c = serve(Current, 3, device);
        const Served l = serve(Legacy, 3, device);
        const QByteArray header = "Vesk Transaction Header V1.0\r\n";
        const QByteArray line = "02:5E:71:0B:00:2A,127.0.0.2,1,T1,QJ42-1.2/3.06.12,x,y\r\n";
        QCOMPARE(c.transaction, header + line + line);
        QCOMPARE(l.transaction, header + line + "02:5E:71:0F:00:01,127.0.0.2,1,T1,QJ42-1.2/3.06.12,x,y\r\n");

        QVERIFY(c.log.startsWith("03/02/2026-09:05:07 - Orva Auto-Configuration Server - V2.8\r\n"));
        QVERIFY(c.log.contains("\r\n03/02/2026-09:05:07 - 02:5E:71:0B:00:2A - recorded in the transaction file\r\n"));
        const QByteArray stamp = ServiceLog::FormatRegionalTimestamp(kNow).toLatin1() + ": ";
        QVERIFY(l.log.startsWith(stamp + "Vesk Auto-configuration (3.1.0) service started. \r\n"));
        QVERIFY(l.log.contains("\r\n" + stamp + "Device 02:5E:71:0B:00:2A recorded in the transaction file\r\n"));
    }

    // The programs of both builds stop at SIGHUP (a hand-run service whose
    // terminal goes) as at SIGTERM, mid-storm: the sessions in progress end
    // within the grace time, every device sent its set-up is recorded, and
    // the log ends with the stop line.
    void hangUpStopsAsTerm_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("stopLine");
        QTest::newRow("current") << "VeskServ" << QStringList() << QByteArray("Server stopped\r\n");
        QTest::newRow("legacy") << "VeskSrvAC" << QStringList{QStringLiteral("--foreground")}
                                << QByteArray(": Vesk Auto-configuration service stopped\r\n");
    }
    void hangUpStopsAsTerm()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, stopLine);
        QFile::remove(m_log);
        QFile::remove(m_trans);
        setText("AutoConfStopGraceSeconds", QStringLiteral("20"));
        writeFile(m_setup, "BEGIN_OV_SETUP V1.1\r\nEND_OV_SETUP\r\n");
        environment("NbGroup=1\r\n", "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QString::fromLocal8Bit(qgetenv("VESK_BIN_DIR")) + QLatin1Char('/') + program, arguments);
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m_log).contains("Listening on"), 10000);
        // Devices answering their set-up slowly, each trying again while the
        // legacy build's listener is closed, until the service is gone.
        constexpr int count = 6;
        std::vector<FakeAutoConfDevice> devices(count);
        std::vector<std::thread> threads;
        std::atomic<bool> gone{false};
        for (int i = 0; i < count; ++i) {
            FakeAutoConfDevice &d = devices[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.0.%1").arg(10 + i);
            d.mac = QStringLiteral("02:5E:71:0B:01:%1").arg(i, 2, 10, QLatin1Char('0'));
            d.replies[QStringLiteral("setup_send")] = {{QStringLiteral("OK"), QString(), 1500}};
            threads.emplace_back([&d, &gone, this] {
                while (!gone && (!d.run(QStringLiteral("127.0.0.1"), m_port, 30000) || d.commands.isEmpty()))
                    QThread::msleep(20);
            });
        }
        const auto joinDevices = qScopeGuard([&] {
            gone = true;
            for (auto &t : threads)
                t.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(devices.begin(), devices.end(), [](const auto &d) { return d.commandCount > 0; }),
                                 30000);
        QCOMPARE(p.state(), QProcess::Running); // a pid of 0 would signal the whole group
        signalProcess(p, SIGHUP);
        QVERIFY(p.waitForFinished(60000));
        gone = true;
        for (auto &t : threads)
            t.join();
        threads.clear();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(readAll(m_log).endsWith(stopLine), readAll(m_log).right(300).constData());
        std::set<QString> sent, recorded;
        for (const FakeAutoConfDevice &d : devices)
            if (d.commandCount > 0)
                sent.insert(d.mac);
        for (const QByteArray &line : readAll(m_trans).split('\n').mid(1))
            if (!line.trimmed().isEmpty())
                recorded.insert(QString::fromLatin1(line.left(17)));
        QVERIFY(!sent.empty());
        QCOMPARE(recorded, sent);
    }
};

VESK_NETNS_TEST_MAIN(TestAutoConfBuilds)
#include "tst_autoconfbuilds.moc"
