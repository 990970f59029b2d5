// The job runner against fake devices on loopback (127.0.0.1, 127.0.0.2 on
// one port): status lines, skipping a failed device, outputs, inventory
// updates, reboot waits and cancelling.
#include "FakeRsh.h"
#include "ProcessWaits.h"
#include "Pump.h"
#include "mCmdRSH.h"
#include "RunnerFixture.h"
#include "ScriptedPrompt.h"
#include "SharedMode.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using runnertest::job;
using runnertest::lines;

// Each test fills a RunAllCmd::Run with jobs, hands it to RunCommandList() and then compares up to
// three records: the lines in the run's status box, the commands each fake device received, and
// the hook calls collected in calls. Qt Test calls init() before and cleanup() after every test
// function and every data row, so devices, prompt and recorded calls start fresh each time.
// Settings and RunAllCmd::defaultHooks() are shared by all tests, so a test that needs other
// values sets them before it starts its run.
class TestRunner : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void emptyList();
    void eachCode_data();
    void eachCode();
    void failedStepSkipsDevice();
    void deviceNotAlive();
    void noXmlAndNoRsh();
    void firmwareByRshNeedsTftp_data();
    void firmwareByRshNeedsTftp();
    void rshFallback();
    void rshFallbackThroughClient();
    void rshTextsWithoutLanguageKeys();
    void versionRunCapturesPerDevice();
    void versionFailureKeepsNoOldVersion();
    void setupFetchWithoutSetupKeepsFile();
    void archiveFetch();
    void setupSendPatchesAndMovesInventory();
    void setupSendFileErrors();
    void firmwarePathUsesVersion();
    void rebootWait_data();
    void rebootWait();
    void remoteTftpCountdown();
    void cancelBetweenSteps_data();
    void cancelBetweenSteps();
    void cancelDuringRebootWait();
    void callerSocket();
    void outputsToViewer();
    void stepOutcomes();
    void legacyWire();

private:
    void addDevice(const QString &address, const QString &mac);
    std::vector<std::unique_ptr<FakeDevice>> devs;
    std::unique_ptr<runnertest::PingByFakes> ping;
    std::unique_ptr<ScriptedPrompt> prompt;
    QStringList calls; // inventory and viewer hooks, in order
    QTemporaryDir dir;
    vesk::test::ProcessWaits waits;
};

void TestRunner::init()
{
    waits.open();
    runnertest::setUpEnvironment();
    prompt = std::make_unique<ScriptedPrompt>();
    ping = std::make_unique<runnertest::PingByFakes>();
    devs.clear();
    calls.clear();
    addDevice(QStringLiteral("127.0.0.1"), QStringLiteral("02:5E:71:0B:00:01"));
    addDevice(QStringLiteral("127.0.0.2"), QStringLiteral("02:5E:71:0B:00:02"));
    auto &h = RunAllCmd::defaultHooks();
    // The inventory key is "L" plus the last character of the MAC address, so 02:5E:71:0B:00:01
    // gives L1 and the address ending in 02 gives L2.
    h.FindDeviceByMAC = [](const QString &mac) { return QStringLiteral("L") + mac.right(1); };
    // Every recording hook starts its entry with its own word, which lets a test pick out one kind
    // with calls.filter("version") or calls.filter("view").
    h.SetDeviceVersion = [this](const QString &k, const QString &v) { calls << "version " + k + " " + v; };
    h.SetDeviceComment = [this](const QString &k, const QString &c) { calls << "comment " + k + " " + c; };
    h.ModifyDeviceIP = [this](const QString &k, const QString &ip) { calls << "ip " + k + " " + ip; };
    h.AddDisplayFile = [this](const QString &a, const QString &n, bool f, const QString &t) {
        // Only the first 40 characters of the text are kept, so expected entries must not be
        // longer than that. An empty display name leaves two spaces in a row. The four values go
        // into a single arg() call, which fills all places in one pass, so a percent sign in a
        // device's text is not taken for a placeholder.
        calls << QStringLiteral("view %1 %2 %3 %4").arg(a, n, f ? "file" : "text", t.left(40));
    };
    // Cleared for every test. Tests that need RSH install their own function here or bring back
    // the real client with resetDefaultHooks().
    h.RunRshCommand = nullptr;
}

void TestRunner::cleanup()
{
    // The pumps set by the tests capture local variables by reference. Dropping the pump here also
    // covers a test that left early on a failed check, when those locals are already gone.
    vesk::setPump({});
    devs.clear();
    ping.reset();
    prompt.reset();
    waits.close();
}

// Adds one fake to the ping table and to devs, then starts the whole list again on a shared port.
// init() calls it twice, so the first start gets one device and the second gets both.
void TestRunner::addDevice(const QString &address, const QString &mac)
{
    auto d = std::make_unique<FakeDevice>(mac, address);
    ping->add(*d);
    devs.push_back(std::move(d));
    // The XML port is one setting for all devices.
    std::vector<FakeDevice *> all;
    for (const auto &dev : devs)
        all.push_back(dev.get());
    QVERIFY(FakeDevice::startOnOnePort(all));
    // Read after the start, because the port is known only then; the first device's port holds for
    // all of them.
    Settings.XMLPort = devs.front()->port();
}

void TestRunner::emptyList()
{
    RunAllCmd::Run run;
    RunAllCmd::RunCommandList(run);
    // The whole text is compared, so a run without jobs must add neither a device header nor a
    // blank line before the closing line.
    QCOMPARE(run.StatusBox.Text(), QStringLiteral("===== Command(s) completed ===="));
}

// One row for each command code that needs no input file. Codes 3 and 4, which send a file, have
// their own tests in setupSendPatchesAndMovesInventory() and firmwarePathUsesVersion().
void TestRunner::eachCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("log"); // lines after "Processing ... (XML):", before the closing line
    QTest::newRow("0 reboot, no wait") << 0 << "ov_reboot" << QStringList{"Rebooting device", "OK"};
    // The version step reports its value where the other steps report OK. The value is the fake's
    // standard answer, which later tests expect as well.
    QTest::newRow("1 version") << 1 << "ov_version" << QStringList{"Version: QJ42-1.2.3"};
    QTest::newRow("2 set-up") << 2 << "setup_get" << QStringList{"Obtaining set-up", "OK"};
    QTest::newRow("5 factory") << 5 << "ov_serial" << QStringList{"OK"};
    QTest::newRow("6 statistics") << 6 << "ov_getstat" << QStringList{"Obtaining statistics", "OK"};
    QTest::newRow("9 message") << 9 << "ov_message" << QStringList{"Sending message", "OK"};
    QTest::newRow("10 object list") << 10 << "ov_object" << QStringList{"Object store", "OK"};
    QTest::newRow("11 shutdown") << 11 << "ov_shutdown" << QStringList{"Shutting down device", "OK"};
}

void TestRunner::eachCode()
{
    QFETCH(int, code);
    QFETCH(QString, command);
    QFETCH(QStringList, log);
    RunAllCmd::Run run;
    CommandJob j = job("127.0.0.1", code, 1);
    // Matters for code 0: without it the runner would wait for the device to come back and add a
    // waiting line that the expected log does not have.
    j.NoRebootWait = 1;
    j.TftpServer = code == 10 ? QStringLiteral("list") : QStringLiteral("hi");
    run.AddJob(j);
    RunAllCmd::RunCommandList(run);
    QCOMPARE(devs[0]->commands(), QStringList{command});
    QCOMPARE(lines(run), QStringList{"Processing 127.0.0.1 (XML):"} + log + QStringList{"===== Command(s) completed ===="});
}

// The last argument of job() is the device's number on its first step and 0 on each further step
// for the same device. A failed step drops the steps with 0 that follow it, and the run goes on at
// the next numbered job.
void TestRunner::failedStepSkipsDevice()
{
    FakeDevice::Reply err;
    err.result = QStringLiteral("ERR 5");
    devs[0]->setReply(QStringLiteral("ov_getstat"), err);
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 6, 1));
    run.AddJob(job("127.0.0.1", 1, 0));
    run.AddJob(job("127.0.0.2", 6, 2));
    run.AddJob(job("127.0.0.2", 1, 0));
    // Gives the message raised by the failed step an answer to take.
    prompt->answers.enqueue(vesk::prompt::Answer::Ok);
    RunAllCmd::RunCommandList(run);
    QCOMPARE(devs[0]->commands(), QStringList{"ov_getstat"});
    QCOMPARE(devs[1]->commands(), (QStringList{"ov_getstat", "ov_version"}));
    const QStringList l = lines(run);
    QCOMPARE(l.first(), QStringLiteral("Processing 127.0.0.1 (XML):"));
    QVERIFY(l.contains(QStringLiteral("ERR 5: Checksum error")));
    QVERIFY(l.contains(QStringLiteral("Processing 127.0.0.2 (XML):")));
    QCOMPARE(l.last(), QStringLiteral("===== Command(s) completed ===="));
    // A blank line opens the second device's section; one ping per step run.
    QCOMPARE(l.at(l.indexOf(QStringLiteral("Processing 127.0.0.2 (XML):")) - 1), QString());
    // The first device was pinged for its statistics step only; the skipped version step must not
    // cost a ping. The second device ran both steps, hence two.
    QCOMPARE(ping->count.value("127.0.0.1"), 1);
    QCOMPARE(ping->count.value("127.0.0.2"), 2);
}

void TestRunner::deviceNotAlive()
{
    devs[0]->setAlive(false);
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 1, 1));
    run.AddJob(job("127.0.0.1", 6, 0));
    run.AddJob(job("127.0.0.2", 1, 2));
    RunAllCmd::RunCommandList(run);
    const QStringList l = lines(run);
    // The header has no "(XML):" here because the protocol is added only once a connection stands,
    // and a device that fails the ping never gets that far.
    QCOMPARE(l.mid(0, 2), (QStringList{"Processing 127.0.0.1", "127.0.0.1: Device not alive"}));
    QCOMPARE(devs[1]->commands(), QStringList{"ov_version"});
    // Zero connections proves that the ping comes before any attempt to connect.
    QCOMPARE(devs[0]->connections(), 0);
}

void TestRunner::noXmlAndNoRsh()
{
    Settings.XMLPort = 1; // nothing listens there
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 6, 1));
    run.AddJob(job("127.0.0.1", 1, 0));
    RunAllCmd::RunCommandList(run);
    // The full list is compared, so the second job of the device must leave no trace.
    QCOMPARE(lines(run), (QStringList{"Processing 127.0.0.1", "ERR: XML connection failed and RSH is disabled",
                                      "===== Command(s) completed ===="}));
    // 2 is the value the RSH paths in the tests below leave as well; it is set here although RSH
    // is switched off.
    QCOMPARE(run.LastProtocol, 2);
}

// The run is refused when its list holds a firmware download (code 4) and the TFTP port is not
// bound. The second row shows that the check comes before the device's first step: the fetch ahead
// of the download is not run either.
void TestRunner::firmwareByRshNeedsTftp_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("tftpReady");
    QTest::addColumn<bool>("refused");
    QTest::newRow("download, no tftp") << QList<int>{4} << false << true;
    QTest::newRow("fetch before download, no tftp") << QList<int>{2, 4} << false << true;
    QTest::newRow("download, tftp bound") << QList<int>{4} << true << false;
    QTest::newRow("fetch alone") << QList<int>{2} << false << false;
}

void TestRunner::firmwareByRshNeedsTftp()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, tftpReady);
    QFETCH(bool, refused);
    Settings.XMLPort = 1;
    Settings.EnabledRSH = 1;
    int rshCalls = 0;
    // Stands in for the RSH client and counts the steps that reach it. It refers to a local
    // counter, so it must not be called after this test; init() clears the hook before the next
    // one.
    RunAllCmd::defaultHooks().RunRshCommand = [&](RunAllCmd::Run &r, bool, bool, bool) {
        ++rshCalls;
        r.LastProtocol = 2;
        return true;
    };
    RunAllCmd::Run run;
    for (int i = 0; i < codes.size(); ++i)
        run.AddJob(job("127.0.0.1", codes[i], i == 0 ? 1 : 0));
    // The -1 means that the caller passes no open connection; callerSocket() shows the other case.
    // The last argument tells the runner whether TFTP is ready.
    RunAllCmd::RunCommandList(run, -1, tftpReady);
    QCOMPARE(run.StatusBox.Text().contains(QLatin1String("Can't bind TFTP port. RSH command failed")), refused);
    // A refused list makes no call at all, so {2, 4} without TFTP gives 0 and not 1. Otherwise
    // there is one call per job.
    QCOMPARE(rshCalls, refused ? 0 : codes.size());
}

void TestRunner::rshFallback()
{
    // XML refused and RSH on: the step goes to the RSH client, whose answer the runner handles.
    Settings.XMLPort = 1;
    Settings.EnabledRSH = 1;
    RunAllCmd::defaultHooks().RunRshCommand = [](RunAllCmd::Run &r, bool stop, bool pingFirst, bool silent) {
        r.LastProtocol = 2;
        r.DeviceVersion = QStringLiteral("QJ42-9");
        // Succeeds only when all three flags arrive as false, so a runner that passed any of them
        // as true would see the step fail.
        return !stop && !pingFirst && !silent;
    };
    Settings.DBAutoUpdate = 1;
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 1, 1, QStringLiteral("02:5E:71:0B:00:01")));
    RunAllCmd::RunCommandList(run);
    QVERIFY(lines(run).contains(QStringLiteral("Version: QJ42-9")));
    // The inventory call must come first, ahead of anything sent to the viewer.
    QCOMPARE(calls.first(), QStringLiteral("version L1 QJ42-9"));
}

void TestRunner::rshFallbackThroughClient()
{
    // The real RSH client against the fake RSH device, reached through the runner's default hook.
    auto pingHook = RunAllCmd::defaultHooks().PingWithRetry;
    // The reset brings back the real RSH client but also replaces the other hooks, so the fakes'
    // ping is saved before it and put back after it. The recording hooks from init() are gone from
    // here on, which is why this test does not look at calls.
    RunAllCmd::resetDefaultHooks();
    RunAllCmd::defaultHooks().PingWithRetry = pingHook;
    mCmdRSH::RshListener listener;
    // The device answers over a second connection that it opens to us, so a listener must be bound
    // before the command goes out. With all ports in the range taken, the test is skipped and not
    // failed.
    if (!mCmdRSH::OpenRshListener(listener, 1024))
        QSKIP("no free back-connection port between 1024 and 1060");
    FakeRsh rsh;
    QVERIFY(rsh.listening());
    // The fake listens on its own port, so the client has to be pointed at it.
    mCmdRSH::SetRshDevicePort(rsh.port());
    FakeRsh::Script sc;
    // The first line is a greeting and the second the version. The check below expects the second,
    // so the client must not take the first line it receives.
    sc.backLines = {"OV7100 ready\n", "QJ0815-7\n"};
    rsh.start(sc);
    Settings.XMLPort = 1;
    Settings.EnabledRSH = 1;
    RunAllCmd::Run run;
    // The run keeps a pointer to a local object. The listener is declared before the run and is
    // therefore destroyed after it.
    run.hooks.Listener = &listener;
    run.AddJob(job("127.0.0.1", 1, 1));
    RunAllCmd::RunCommandList(run);
    // The fake must have finished before its recorded command line is read.
    rsh.wait();
    QCOMPARE(rsh.commandLine, QByteArray("ov_version"));
    QCOMPARE(lines(run).first(), QStringLiteral("Processing 127.0.0.1 (RSH):"));
    QVERIFY(lines(run).contains(QStringLiteral("Version: QJ0815-7")));
    QCOMPARE(run.LastProtocol, 2);
}

void TestRunner::rshTextsWithoutLanguageKeys()
{
    // The RSH client's lines fall back to English where the language file lacks their keys.
    auto pingHook = RunAllCmd::defaultHooks().PingWithRetry;
    RunAllCmd::resetDefaultHooks();
    RunAllCmd::defaultHooks().PingWithRetry = pingHook;
    // No test creates this file, so no key can be found and the built-in English text has to
    // appear.
    mTranslate::LanguagePath = dir.filePath(QStringLiteral("EMPTY.LNG"));
    Settings.XMLPort = 1;
    Settings.EnabledRSH = 1;
    RunAllCmd::Run run;
    // A message is a command that RSH cannot carry, so no fake RSH device is needed to get the
    // error line.
    run.AddJob(job("127.0.0.1", RunAllCmd::CMD_MESSAGE, 1));
    RunAllCmd::RunCommandList(run);
    QVERIFY2(lines(run).contains(QStringLiteral("ERR: command not supported by RSH")), qPrintable(run.StatusBox.Text()));
}

void TestRunner::versionRunCapturesPerDevice()
{
    // The second device reports a different version, so a mix-up between the two captures would
    // show.
    devs[1]->setSender(QStringLiteral("02:5E:71:0B:00:02"), QStringLiteral("QJ50-2.0"));
    const QString f1 = dir.filePath("v1.txt"), f2 = dir.filePath("v2.txt");
    RunAllCmd::Run run;
    CommandJob a = job("127.0.0.1", 1, 1, QStringLiteral("02:5E:71:0B:00:01"));
    a.FileName = f1;
    CommandJob b = job("127.0.0.2", 1, 2, QStringLiteral("02:5E:71:0B:00:02"));
    b.FileName = f2;
    run.AddJob(a);
    run.AddJob(b);
    Settings.DBAutoUpdate = 1;
    RunAllCmd::RunCommandList(run);
    QFile r1(f1), r2(f2);
    QVERIFY(r1.open(QIODevice::ReadOnly));
    QVERIFY(r2.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(r1.readAll()), QStringLiteral("Processing 127.0.0.1 (XML):\r\nVersion: QJ42-1.2.3"));
    // A capture holds the status text added since the previous capture. The "Saving data in" line
    // for the first file is written after that file is saved, so it opens the second file,
    // followed by the blank line and the header of the second device.
    QCOMPARE(QString::fromLatin1(r2.readAll()),
             QStringLiteral("\r\nSaving data in ") + f1 + QStringLiteral("\r\n\r\nProcessing 127.0.0.2 (XML):\r\nVersion: QJ50-2.0"));
    QCOMPARE(calls.filter("version"), (QStringList{"version L1 QJ42-1.2.3", "version L2 QJ50-2.0"}));
    QCOMPARE(calls.filter("view").size(), 2);
    // With a file name set, the viewer is given the saved file and not the text.
    QVERIFY(calls.filter("view").first().contains(" file "));
}

// The first device succeeds, so its version is at hand when the second one fails. It has to be
// dropped then, or L2 would be recorded with QJ42-1.2.3, the version of another device.
void TestRunner::versionFailureKeepsNoOldVersion()
{
    FakeDevice::Reply err;
    err.result = QStringLiteral("ERR 1");
    devs[1]->setReply(QStringLiteral("ov_version"), err);
    Settings.DBAutoUpdate = 1;
    prompt->answers.enqueue(vesk::prompt::Answer::Ok);
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 1, 1, QStringLiteral("02:5E:71:0B:00:01")));
    run.AddJob(job("127.0.0.2", 1, 2, QStringLiteral("02:5E:71:0B:00:02")));
    RunAllCmd::RunCommandList(run);
    QCOMPARE(run.StatusBox.Text().count(QLatin1String("Version: ")), 1);
    QVERIFY(run.DeviceVersion.isEmpty());
    // The failed device gets an empty version; the inventory refuses non-QJ versions itself.
    QCOMPARE(calls.filter("version"), (QStringList{"version L1 QJ42-1.2.3", "version L2 "}));
}

void TestRunner::setupFetchWithoutSetupKeepsFile()
{
    const QString path = dir.filePath("keep.txt");
    // The byte 0xE9 lies outside ASCII, so a file that was read and written again through another
    // encoding would no longer compare equal.
    const QByteArray before = "BEGIN_OV_SETUP V1.1\r\nold=\xe9\r\nEND_OV_SETUP\r\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    FakeDevice::Reply notSetup;
    // This answer has no BEGIN_OV_SETUP line. It must not overwrite the stored set-up and goes to
    // the viewer as plain text.
    notSetup.output = QStringLiteral("busy, try later");
    devs[0]->setReply(QStringLiteral("setup_get"), notSetup);
    RunAllCmd::Run run;
    CommandJob j = job("127.0.0.1", 2, 1);
    j.FileName = path;
    run.AddJob(j);
    RunAllCmd::RunCommandList(run);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(calls.filter("view"), QStringList{"view 127.0.0.1  text busy, try later"});

    // A real set-up replaces the file, and the comment goes to the inventory.
    Settings.DBAutoUpdate = 1;
    devs[0]->setReply(QStringLiteral("setup_get"), FakeDevice::Reply());
    devs[0]->setReply(QStringLiteral("setup_get"), [] {
        FakeDevice::Reply r;
        r.output = FakeDevice::escape(QStringLiteral("BEGIN_OV_SETUP V1.1\r\nterm_comment_string=Hall\r\nEND_OV_SETUP\r\n"));
        return r;
    }());
    // The inventory is looked up by MAC address; this one leads to the key L1 expected below.
    j.MacAddress = QStringLiteral("02:5E:71:0B:00:01");
    // The same run is used again, so its old job has to go first or it would be run a second time.
    run.ClearJobs();
    run.AddJob(j);
    RunAllCmd::RunCommandList(run);
    QVERIFY(f.seek(0));
    // The handle was opened before the second fetch and can still refer to the old file if the
    // output took its place. Opening by name again reads what is there now.
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("BEGIN_OV_SETUP V1.1\r\nterm_comment_string=Hall\r\nEND_OV_SETUP\r\n"));
    QVERIFY(calls.contains("comment L1 Hall"));
}

void TestRunner::archiveFetch()
{
    FakeDevice::Reply r;
    // The two settings are commented out in both forms, with and without a space after the #. The
    // archived copy must have both active, while the other lines stay as they are.
    r.output = FakeDevice::escape(QStringLiteral("BEGIN_OV_SETUP V1.1\r\n# RESET_CMOS=yes\r\n#tcp_ovname=a\r\nEND_OV_SETUP\r\n"));
    devs[0]->setReply(QStringLiteral("setup_get"), r);
    FakeDevice::Reply empty;
    empty.output.clear();
    devs[1]->setReply(QStringLiteral("setup_get"), empty);
    RunAllCmd::Run run;
    CommandJob a = job("127.0.0.1", 2, 1);
    a.ArchiveStep = -1;
    a.FileName = dir.filePath("arch1.txt");
    // An old file with set-ID bits, of another owner: the new one has the
    // output's own mode, whatever the old one had.
    {
        QFile old(a.FileName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    QCOMPARE(::chmod(QFile::encodeName(a.FileName).constData(), 04755), 0);
    // Only root can give a file to another user. For an ordinary user the old file already has the
    // owner that is checked below.
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(a.FileName).constData(), 65534, 65534), 0);
    CommandJob b = job("127.0.0.2", 2, 2);
    b.ArchiveStep = -1;
    run.AddJob(a);
    run.AddJob(b);
    // Follows the fetch that fails, to show that the device's remaining step is dropped.
    run.AddJob(job("127.0.0.2", 1, 0));
    RunAllCmd::RunCommandList(run);
    QFile f(a.FileName);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("BEGIN_OV_SETUP V1.1\r\nRESET_CMOS=yes\r\ntcp_ovname=a\r\nEND_OV_SETUP\r\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(a.FileName).constData(), &st), 0);
    // The mask 07777 takes in the set-ID and sticky bits as well as the permissions, so a 04000
    // carried over from the old file's 04755 would fail the comparison.
    QCOMPARE(int(st.st_mode & 07777), vesk::test::sharedModeAt(a.FileName, 0640));
    QCOMPARE(st.st_uid, ::geteuid());
    // Archive files are the console's own: not shown. An empty archive fetch fails the device.
    QVERIFY(calls.filter("view").isEmpty());
    QCOMPARE(devs[1]->commands(), QStringList{"setup_get"});
}

void TestRunner::setupSendPatchesAndMovesInventory()
{
    const QString path = dir.filePath("send.txt");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each line tests one rule of the patching. The commented address becomes active with the
        // new value; the _backup key, which starts with the same name, stays untouched; the
        // netmask is kept; and the text after END_OV_SETUP is cut off. Settings the file lacks,
        // such as the router and the DHCP switch, are added just before the end line.
        f.write("BEGIN_OV_SETUP V1.1\r\n#ethernet_ipaddr=1.1.1.1\r\nethernet_ipaddr_backup=2.2.2.2\r\n"
                "ethernet_netmask=255.0.0.0\r\nEND_OV_SETUP\r\ntrailing junk\r\n");
    }
    RunAllCmd::Run run;
    CommandJob j = job("127.0.0.1", 3, 1, QStringLiteral("02:5E:71:0B:00:01"));
    j.FileName = path;
    j.NewIPAddress = QStringLiteral("10.0.0.7");
    j.NewRouter = QStringLiteral("10.0.0.1");
    // Appears in the sent text as term_autoconf_force=no.
    j.ResetAutoConf = 1;
    run.AddJob(j);
    RunAllCmd::RunCommandList(run);
    const auto reqs = devs[0]->requests();
    QCOMPARE(reqs.size(), 1);
    // The set-up travels as an escaped parameter of the request, so it is unescaped before the
    // comparison.
    QCOMPARE(mXML::UnescapeText(reqs[0].param("Setup"), false),
             QStringLiteral("BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.0.0.7\r\nethernet_ipaddr_backup=2.2.2.2\r\n"
                            "ethernet_netmask=255.0.0.0\r\nethernet_dhcp_used=no\r\ntcp_router1_ip=10.0.0.1\r\n"
                            "tcp_router1_target=default\r\nterm_autoconf_force=no\r\nEND_OV_SETUP\r\n"));
    // Whatever DBAutoUpdate says, the inventory follows the new address (padded form).
    QCOMPARE(calls, QStringList{"ip L1 010.000.000.007"});
    QVERIFY(lines(run).contains(QStringLiteral("Sending set-up")));
}

// A file that cannot be read counts as a failed step: it ends the work on this device, but the
// second device still gets its command.
void TestRunner::setupSendFileErrors()
{
    RunAllCmd::Run run;
    CommandJob j = job("127.0.0.1", 3, 1);
    j.FileName = dir.filePath("absent.txt");
    run.AddJob(j);
    run.AddJob(job("127.0.0.1", 1, 0));
    run.AddJob(job("127.0.0.2", 1, 2));
    RunAllCmd::RunCommandList(run);
    // Not sent, not even announced; the device's other step is skipped.
    QCOMPARE(lines(run).first(), QStringLiteral("Can not open this file:") + j.FileName);
    QVERIFY(devs[0]->commands().isEmpty());
    QCOMPARE(devs[1]->commands(), QStringList{"ov_version"});
}

void TestRunner::firmwarePathUsesVersion()
{
    const QString path = dir.filePath("QJ42.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 300 bytes are more than one command carries, so the file goes out as two ov_download
        // commands, as checked below.
        f.write(QByteArray(300, 'f'));
    }
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 1, 1));
    CommandJob fw = job("127.0.0.1", 4, 0);
    fw.FileName = QStringLiteral("ORVAORVAORVA");
    // The placeholder is filled from the version that the preceding step obtained: QJ42-1.2.3
    // supplies QJ42, the part before the dash, which gives QJ42.bin. The version step must
    // therefore come first.
    fw.FirmwarePath = dir.filePath("%QJ%.bin");
    run.AddJob(fw);
    RunAllCmd::RunCommandList(run);
    // Job() counts from one, so 2 is the firmware job. The resolved path is written back into the
    // job.
    QCOMPARE(run.Job(2)->FirmwarePath, path);
    QCOMPARE(devs[0]->commands(), (QStringList{"ov_version", "ov_download", "ov_download"}));
    // After the last chunk the runner waited for the device, which answered the ping.
    QCOMPARE(lines(run).filter(QStringLiteral("Waiting for device being rebooted")).size(), 1);
}

// A device that is down for 100 ms is back before the runner gives up; one that is down for 60000
// ms outlasts the whole wait.
void TestRunner::rebootWait_data()
{
    QTest::addColumn<int>("downMs");
    QTest::addColumn<bool>("back");
    QTest::newRow("comes back") << 100 << true;
    QTest::newRow("stays away") << 60000 << false;
}

void TestRunner::rebootWait()
{
    QFETCH(int, downMs);
    QFETCH(bool, back);
    FakeDevice::Reply r;
    r.rebootMs = downMs;
    devs[0]->setReply(QStringLiteral("ov_reboot"), r);
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 0, 1));
    run.AddJob(job("127.0.0.1", 1, 0));
    RunAllCmd::RunCommandList(run);
    const QStringList l = lines(run);
    const QStringList waits = l.filter(QStringLiteral("Waiting for device being rebooted"));
    // The dots are added to one line, so the wait shows up as a single line however many cycles it
    // takes.
    QCOMPARE(waits.size(), 1);
    if (back) {
        QCOMPARE(l.at(l.indexOf(waits.first()) + 1), QStringLiteral("OK"));
        QCOMPARE(devs[0]->commands(), (QStringList{"ov_reboot", "ov_version"}));
    } else {
        // MaxWaitForRebooted 19 gives the four cycles of the minimum.
        QVERIFY(l.contains(QStringLiteral("ERR: Orva device not alive")));
        const QString dots = l.at(l.indexOf(QStringLiteral("ERR: Orva device not alive")) - 1);
        QCOMPARE(dots, QStringLiteral("Waiting for device being rebooted . . . ."));
        // A device that does not come back counts as failed, so its version step is not sent.
        QCOMPARE(devs[0]->commands(), QStringList{"ov_reboot"});
    }
    devs[0]->setAlive(true);
}

// Calls WaitForReboot() directly, without RunCommandList(), so the current job and the header line
// that the runner would have set are put in place by hand.
void TestRunner::remoteTftpCountdown()
{
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 4, 1));
    run.CurrentJob = 1;
    mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("Processing 127.0.0.1"));
    QStringList counters;
    // Each tick of the countdown rewrites the last line of the box and is reported as Replaced.
    // The part after the last line break is the counter itself. The dots of the reboot wait must
    // not be reported this way, or there would be more than 30 entries and the last would not be
    // "01 sec.".
    run.StatusBox.OnChange = [&](RunAllCmd::StatusLogBox::Change c, const QString &piece) {
        if (c == RunAllCmd::StatusLogBox::Change::Replaced)
            counters << piece.section(QStringLiteral("\r\n"), -1);
    };
    QVERIFY(RunAllCmd::WaitForReboot(run, true));
    QCOMPARE(counters.size(), 30);
    QCOMPARE(counters.first(), QStringLiteral("Waiting upgrade by the remote TFTP Server: 30 sec."));
    QCOMPARE(counters.last(), QStringLiteral("Waiting upgrade by the remote TFTP Server: 01 sec."));
    // Skips the header and the countdown, which ends up as one line. The device is up all the
    // time, yet the wait still goes through its four cycles before the OK.
    QCOMPARE(lines(run).mid(2), (QStringList{"Waiting for device being rebooted . . . .", "OK"}));
}

void TestRunner::cancelBetweenSteps_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes stops") << int(vesk::prompt::Answer::Yes);
    QTest::newRow("no goes on") << int(vesk::prompt::Answer::No);
}

void TestRunner::cancelBetweenSteps()
{
    QFETCH(int, answer);
    const bool yes = answer == int(vesk::prompt::Answer::Yes);
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 1, 1));
    run.AddJob(job("127.0.0.1", 6, 0));
    run.AddJob(job("127.0.0.2", 1, 2));
    // The user presses Stop while the first step runs.
    vesk::setPump([&] {
        // A disabled button is how the runner learns that Stop was pressed. The conditions make it
        // one press: not before the device has a request, and not again once the question was
        // asked. Without the last condition the answer No, which enables the button again, would
        // be followed by another press.
        if (!devs[0]->requests().isEmpty() && run.CancelButton.Enabled() && prompt->messages().isEmpty())
            run.CancelButton.SetEnabled(false);
    });
    prompt->answers.enqueue(vesk::prompt::Answer(answer));
    RunAllCmd::RunCommandList(run);
    QCOMPARE(prompt->messages(), QStringList{"Please confirm:"});
    if (yes) {
        QCOMPARE(devs[0]->commands(), QStringList{"ov_version"});
        QVERIFY(devs[1]->commands().isEmpty());
        QCOMPARE(lines(run).last(), QStringLiteral("===== Command(s) aborted by user ===="));
        // Asked in the step's wait for its answer (the run ends in that
        // step), or before the next step when the answer was already in.
        QVERIFY2(run.CurrentJob <= 2, qPrintable(QString::number(run.CurrentJob)));
    } else {
        QCOMPARE(devs[0]->commands(), (QStringList{"ov_version", "ov_getstat"}));
        QCOMPARE(devs[1]->commands(), QStringList{"ov_version"});
        QCOMPARE(lines(run).last(), QStringLiteral("===== Command(s) completed ===="));
        // After No the runner itself has to enable the button again, so that the user can stop
        // later.
        QVERIFY(run.CancelButton.Enabled());
    }
}

void TestRunner::cancelDuringRebootWait()
{
    FakeDevice::Reply r;
    // The device stays down far longer than the test needs, so the wait is still running when the
    // button is pressed.
    r.rebootMs = 60000;
    devs[0]->setReply(QStringLiteral("ov_reboot"), r);
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 0, 1));
    run.AddJob(job("127.0.0.1", 1, 0));
    run.AddJob(job("127.0.0.2", 1, 2));
    // Presses Stop once, as soon as the status box shows that the reboot wait has begun.
    vesk::setPump([&] {
        if (run.StatusBox.Text().contains(QLatin1String("Waiting for device")) && prompt->messages().isEmpty())
            run.CancelButton.SetEnabled(false);
    });
    prompt->answers.enqueue(vesk::prompt::Answer::Yes); // in the wait
    prompt->answers.enqueue(vesk::prompt::Answer::No);  // never asked
    RunAllCmd::RunCommandList(run);
    // The wait ended the step and the run with it: asked once, the next
    // device untouched.
    QCOMPARE(prompt->messages(), QStringList{"Please confirm:"});
    QCOMPARE(devs[0]->commands(), QStringList{"ov_reboot"});
    QCOMPARE(devs[1]->commands(), QStringList{});
    QCOMPARE(lines(run).last(), QStringLiteral("===== Command(s) aborted by user ===="));
    // The wait and the run's end could both report the abort; the line must appear once.
    QCOMPARE(lines(run).count(QStringLiteral("===== Command(s) aborted by user ====")), 1);
    devs[0]->setAlive(true);
}

void TestRunner::callerSocket()
{
    // The interactive auto-configuration server passes the connection the device opened.
    int fd = mXML::ConnectDevice(job("127.0.0.1", 1, 1), true);
    QVERIFY(fd >= 0);
    FakeDevice::Reply r;
    r.rebootMs = 60000; // the runner must not wait for it
    devs[0]->setReply(QStringLiteral("ov_reboot"), r);
    RunAllCmd::Run run;
    run.CancelButton.SetEnabled(false); // no cancel question on the caller's connection
    run.AddJob(job("127.0.0.1", 1, 1));
    run.AddJob(job("127.0.0.1", 6, 0));
    run.AddJob(job("127.0.0.1", 0, 0));
    RunAllCmd::RunCommandList(run, fd);
    QCOMPARE(devs[0]->commands(), (QStringList{"ov_version", "ov_getstat", "ov_reboot"}));
    // The connection opened above is the only one, so all three steps went over it and the runner
    // opened none itself.
    QCOMPARE(devs[0]->connections(), 1);
    QVERIFY(prompt->messages().isEmpty());
    QVERIFY(!run.StatusBox.Text().contains(QLatin1String("Waiting")));
    QCOMPARE(lines(run).last(), QStringLiteral("===== Command(s) completed ===="));
    // The socket still belongs to the caller after the run, so it is closed here.
    mXML::CloseSocket(fd);
    devs[0]->setAlive(true);
}

void TestRunner::outputsToViewer()
{
    FakeDevice::Reply stats;
    stats.output = FakeDevice::escape(QStringLiteral("rx=1\r\ntx=2"));
    devs[0]->setReply(QStringLiteral("ov_getstat"), stats);
    FakeDevice::Reply msg;
    msg.output = FakeDevice::escape(QStringLiteral("shown\r\n"));
    devs[0]->setReply(QStringLiteral("ov_message"), msg);
    RunAllCmd::Run run;
    CommandJob s = job("127.0.0.1", 6, 1);
    s.DisplayName = QStringLiteral("desk");
    run.AddJob(s);
    CommandJob m = job("127.0.0.1", 9, 0);
    m.TftpServer = QStringLiteral("hello");
    run.AddJob(m);
    RunAllCmd::RunCommandList(run);
    // Statistics go to the viewer under the job's display name. The comparison covers all calls,
    // so the output of the message step must not arrive there; it is appended to the status lines
    // instead.
    QCOMPARE(calls, QStringList{"view 127.0.0.1 desk text rx=1\r\ntx=2"});
    QCOMPARE(lines(run).mid(1, 5), (QStringList{"Obtaining statistics", "OK", "Sending message", "OK", "shown"}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included by
// hand because the class with Q_OBJECT is declared in a .cpp file. The slots defined after it need
// only their declaration in the class above.
QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"

// Each step that ran leaves its outcome; a failure text belongs to its own
// step only, and a fetch that brought no set-up leaves no new file behind.
void TestRunner::stepOutcomes()
{
    FakeDevice::Reply silent;
    silent.silent = true;
    devs[0]->setReply(QStringLiteral("ov_getstat"), silent);
    FakeDevice::Reply notSetup;
    notSetup.output = QStringLiteral("busy");
    devs[1]->setReply(QStringLiteral("setup_get"), notSetup);
    const QString tiny = dir.filePath("tiny.bin");
    {
        // One byte is too little for a firmware file, so this step fails without raising a message
        // of its own.
        QFile f(tiny);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QString fresh = dir.filePath("fresh.txt");
    RunAllCmd::Run run;
    run.AddJob(job("127.0.0.1", 6, 1));
    // The same address gets a new device number and not 0, so this step runs although the step
    // before it failed.
    CommandJob fw = job("127.0.0.1", 4, 2);
    fw.FileName = QStringLiteral("ORVAORVAORVA");
    fw.FirmwarePath = tiny;
    run.AddJob(fw);
    CommandJob get = job("127.0.0.2", 2, 3);
    get.FileName = fresh;
    run.AddJob(get);
    prompt->answers.enqueue(vesk::prompt::Answer::Ok);
    RunAllCmd::RunCommandList(run);
    // A single message for three steps: the firmware failure asks nothing, which is why one queued
    // answer is enough.
    QCOMPARE(prompt->messages(), QStringList{"No response from Orva Device"});
    QCOMPARE(run.Outcomes.size(), size_t(3));
    QCOMPARE(run.Outcomes[0].Reason, QStringLiteral("No response from Orva Device"));
    QVERIFY(!run.Outcomes[0].Ok);
    QCOMPARE(run.Outcomes[1].Code, 4);
    QVERIFY(!run.Outcomes[1].Ok);
    QCOMPARE(run.Outcomes[1].Reason, QString()); // not the first step's text
    // A fetch that gets an answer without a set-up still counts as done; only the file is left
    // out.
    QVERIFY(run.Outcomes[2].Ok);
    QVERIFY(!QFile::exists(fresh));
}

// The legacy service's wire: answer waits that ignore XMLTimer, the password
// as stored, and each document sent in one piece.
void TestRunner::legacyWire()
{
    // Set far above the ten rounds expected below, so that a wait which followed this setting
    // would stand out clearly.
    Settings.XMLTimer = 60;
    FakeDevice::Reply silent;
    silent.silent = true;
    devs[0]->setReply(QStringLiteral("ov_getstat"), silent);
    RunAllCmd::Run run;
    run.Wire = RunAllCmd::WireProfile::LegacyService();
    CommandJob j = job("127.0.0.1", 6, 1);
    // The euro sign is U+20AC in Unicode but the single byte 0x80 in Windows-1252, so the wire
    // value shows which conversion was used.
    j.Password = QString(QChar(0x20AC)) + QStringLiteral("pw"); // byte 128 of the code page
    run.AddJob(j);
    // Numbered as a new device, so it is still sent after the silent step has failed. Its request
    // is the one whose password is checked.
    CommandJob v = job("127.0.0.1", 0, 2);
    v.Password = j.Password;
    v.NoRebootWait = 1;
    run.AddJob(v);
    prompt->answers.enqueue(vesk::prompt::Answer::Ok);
    // The silent answer is waited for ten rounds, not sixty: each round
    // runs the window once (counted while that request is unanswered).
    int silentRounds = 0;
    vesk::setPump([&] {
        // The list stops matching once the second command arrives, so only rounds spent on the
        // unanswered request are counted.
        if (devs[0]->commands() == QStringList{QStringLiteral("ov_getstat")})
            ++silentRounds;
    });
    RunAllCmd::RunCommandList(run);
    // The pump refers to the local counter and is no longer needed after the run.
    vesk::setPump({});
    // The upper limit leaves room for some extra turns of the pump while staying well below the
    // sixty of XMLTimer.
    QVERIFY2(silentRounds >= 10 && silentRounds < 20, qPrintable(QString::number(silentRounds)));
    const QList<FakeDevice::Request> r = devs[0]->requests();
    QCOMPARE(r.size(), 2);
    // The byte must arrive as 0x80, as stored. 164 is the place of the euro sign in ISO 8859-15
    // and would mean that the password had been converted.
    QCOMPARE(r[1].param(QStringLiteral("Password")), QString(QChar(0x80)) + QStringLiteral("pw")); // not 164
}
