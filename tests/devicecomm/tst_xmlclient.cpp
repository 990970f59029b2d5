// The XML client against the fake device on loopback: what each command step
// sends, how answers arrive, and how failures end a step.
#include "HangGuard.h"
#include "ProcessWaits.h"
#include "Pump.h"
#include "RunnerFixture.h"
#include "ScriptedPrompt.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using runnertest::job;

// Runs the XML client over real sockets against a FakeDevice on loopback and checks both sides:
// the requests the device recorded, and the lines, output and status that the Run collected. init
// builds a new device and points Settings.XMLPort at it, so each data row starts with no recorded
// requests. Most tests set a reply, then pass one job to runOne, which connects, executes and
// closes. Timing tests change the length of the client's "second" with SetSecondMs. The two
// metatype declarations let jobs and replies travel as columns of the data tables.
Q_DECLARE_METATYPE(CommandJob)
Q_DECLARE_METATYPE(FakeDevice::Reply)

class TestXmlClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandSteps_data();
    void commandSteps();
    void answerDelivery_data();
    void answerDelivery();
    void failures_data();
    void failures();
    void connectRetry();
    void connectWithoutPort();
    void largeSetupIsChunked();
    void firmware_data();
    void firmware();
    void firmwareStopsAtAnotherDevice();

private:
    // Runs step 1 of run over a fresh connection; the result of the executor.
    bool runOne(RunAllCmd::Run &run, const CommandJob &j, bool callerSocket = false);
    std::unique_ptr<FakeDevice> dev;
    std::unique_ptr<runnertest::PingByFakes> ping;
    std::unique_ptr<ScriptedPrompt> prompt;
    vesk::test::ProcessWaits waits;
};

void TestXmlClient::initTestCase() { runnertest::setUpEnvironment(); }

// Qt Test calls this before each test function and before each data row, so a reply set for one
// row can't reach the next.
void TestXmlClient::init()
{
    waits.open();
    runnertest::setUpEnvironment();
    prompt = std::make_unique<ScriptedPrompt>();
    dev = std::make_unique<FakeDevice>();
    QVERIFY(dev->start());
    // The port is known only once the device has started, so this has to follow start().
    Settings.XMLPort = dev->port();
    ping = std::make_unique<runnertest::PingByFakes>();
    ping->add(*dev);
    // Keywords are named after their index, so that the reset of resource 3 can be recognised by
    // res3 in the request.
    for (int i = 0; i < RunAllCmd::ResourceCount; ++i)
        RunAllCmd::ResourceKeywords[size_t(i)] = QStringLiteral("res%1").arg(i);
}

void TestXmlClient::cleanup()
{
    dev.reset();
    ping.reset();
    prompt.reset();
    waits.close();
}

// False means either that no connection came about or that the step failed; callers tell them
// apart by the requests recorded and the lines written. Clearing the jobs first lets the same Run
// be used again for a second step.
bool TestXmlClient::runOne(RunAllCmd::Run &run, const CommandJob &j, bool callerSocket)
{
    run.ClearJobs();
    run.AddJob(j);
    // Jobs count from 1, so this selects the one just added.
    run.CurrentJob = 1;
    // The second argument true asks for a single attempt, so an absent device fails at once
    // instead of being retried.
    int fd = mXML::ConnectDevice(j, true);
    if (fd < 0)
        return false;
    run.Xml.UsesCallerSocket = callerSocket;
    const bool ok = mXML::RunXmlCommand(run, fd);
    mXML::CloseSocket(fd);
    return ok;
}

void TestXmlClient::commandSteps_data()
{
    QTest::addColumn<CommandJob>("step");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("params"); // name=value in order
    QTest::addColumn<QString>("lastLine");

    CommandJob j = job(QStringLiteral("127.0.0.1"), 0, 0);
    j.NoRebootWait = 1;
    // The euro sign must reach the device as U+00A4, as the expected parameter shows.
    j.Password = QStringLiteral("pa\u20ACss");
    QTest::newRow("reboot, euro password") << j << "ov_reboot" << QStringList{"Password=pa\u00A4ss"} << "OK";
    j = job(QStringLiteral("127.0.0.1"), 0, 0);
    j.ResourceIndex = 3;
    QTest::newRow("reset resource 3") << j << "ov_reboot" << QStringList{"Resource=res3"} << "OK";
    j.ResourceIndex = 400; // outside the table: no keyword sent
    QTest::newRow("resource out of range") << j << "ov_reboot" << QStringList{} << "OK";
    j = job(QStringLiteral("127.0.0.1"), 1, 0);
    // The password is set and yet expected to be missing from the request: the version query does
    // not send it. The empty last line tells the test to skip that check.
    j.Password = QStringLiteral("secret");
    QTest::newRow("version, no password") << j << "ov_version" << QStringList{} << "";
    j = job(QStringLiteral("127.0.0.1"), 2, 0);
    j.FullSetup = 1;
    j.Password = QStringLiteral("pw");
    QTest::newRow("setup_get full") << j << "setup_get" << QStringList{"Password=pw", "FullSetup=True"} << "OK";
    // Zero is sent as an explicit False, whereas the cleared password drops its parameter
    // altogether.
    j.FullSetup = 0;
    j.Password.clear();
    QTest::newRow("setup_get short") << j << "setup_get" << QStringList{"FullSetup=False"} << "OK";
    j = job(QStringLiteral("127.0.0.1"), 5, 0);
    QTest::newRow("factory") << j << "ov_serial" << QStringList{"Resource=reset"} << "OK";
    j = job(QStringLiteral("127.0.0.1"), 6, 0);
    QTest::newRow("statistics") << j << "ov_getstat" << QStringList{} << "OK";
    j = job(QStringLiteral("127.0.0.1"), 9, 0);
    // For a message, TftpServer holds the text and ResourceIndex the timer. The CR LF becomes one
    // <BR> and only the opening bracket is escaped.
    j.TftpServer = QStringLiteral("Hello\r\n<you>");
    j.ResourceIndex = 12;
    j.Password = QStringLiteral("pw");
    QTest::newRow("message") << j << "ov_message" << QStringList{"Message=Hello<BR>&lt;you>", "Timer=12"} << "OK";
    // Windows-1252 bytes 0x80-0x9F go out as the RSH path sends them (the
    // device's reading here is byte for byte).
    j.TftpServer = QStringLiteral("\u20AC \u201Cq\u201D \u2013");
    // A timer of 0 is not sent at all. The euro sign becomes 0x80 here, unlike in a password,
    // where it becomes 0xA4.
    j.ResourceIndex = 0;
    QTest::newRow("message, Windows-1252 punctuation")
        << j << "ov_message" << QStringList{QStringLiteral("Message=\u0080 \u0093q\u0094 \u0096")} << "OK";
    j = job(QStringLiteral("127.0.0.1"), 10, 0);
    // The object step borrows fields meant for other commands: TftpServer gives Action,
    // RemoteRouter gives Object, and NewNetmask gives both Clear and FriendlyName. FirmwarePath
    // holds the finished PCDATA element, not a path.
    j.TftpServer = QStringLiteral("add");
    j.RemoteRouter = QStringLiteral("4");
    j.NewNetmask = QStringLiteral("Logo");
    j.FirmwarePath = QStringLiteral("<PCDATA length=\"2\">AB</PCDATA>");
    j.NativeTftp = 1;
    QTest::newRow("object add") << j << "ov_object"
                                << QStringList{"Action=add", "Clear=Logo", "Object=4", "FriendlyName=Logo",
                                               "Blob=<PCDATA length=\"2\">AB</PCDATA>"}
                                << "OK";
    j = job(QStringLiteral("127.0.0.1"), 11, 0);
    QTest::newRow("shutdown") << j << "ov_shutdown" << QStringList{} << "OK";
}

void TestXmlClient::commandSteps()
{
    QFETCH(CommandJob, step);
    QFETCH(QString, command);
    QFETCH(QStringList, params);
    QFETCH(QString, lastLine);
    RunAllCmd::Run run;
    QVERIFY(runOne(run, step));
    const auto reqs = dev->requests();
    // One request per step: a repeated or an extra one would fail here, before the parameters are
    // looked at.
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].command, command);
    QStringList sent;
    for (const auto &p : reqs[0].params) {
        QString name = p.first;
        // Drops attributes from a parameter name: 'Setup length="3"' would be compared as Setup.
        name = name.section(QLatin1Char(' '), 0, 0);
        sent << name + QLatin1Char('=') + p.second;
    }
    // Lists are compared in order, so swapping two parameters fails as well.
    QCOMPARE(sent, params);
    QVERIFY(reqs[0].head.contains("Host: 127.0.0.1"));
    if (!lastLine.isEmpty())
        QCOMPARE(runnertest::lines(run).last(), lastLine);
    if (step.CommandCode == 1)
        QCOMPARE(run.DeviceVersion, QStringLiteral("QJ42-1.2.3"));
    if (step.CommandCode == 2)
        QVERIFY(run.CommandOutput.startsWith(QLatin1String("BEGIN_OV_SETUP V1.1\r\n")));
    if (step.CommandCode == 0 && step.ResourceIndex == 3)
        QVERIFY(run.StatusBox.Text().contains(QLatin1String("Reseting resource")));
}

void TestXmlClient::answerDelivery_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("split");
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("whole") << false << 0 << 0;
    QTest::newRow("split in reads") << false << 7 << 0;
    QTest::newRow("chunked") << true << 0 << 100;
    QTest::newRow("chunked and split") << true << 13 << 100;
    // The end tag </OrvaAdmin> has 12 characters, so with chunks of 5 it never arrives in one
    // piece. The client has to find it across chunk borders.
    QTest::newRow("end tag split by chunks") << true << 0 << 5;
}

void TestXmlClient::answerDelivery()
{
    QFETCH(bool, chunked);
    QFETCH(int, split);
    QFETCH(int, chunkSize);
    FakeDevice::Reply r;
    // The break is escaped the way a device sends it, and the comparison at the end expects it
    // back as CR LF.
    r.output = FakeDevice::escape(QStringLiteral("line1\r\nline2\r\n"));
    r.chunked = chunked;
    r.chunkSize = chunkSize;
    r.splitBytes = split;
    dev->setReply(QStringLiteral("ov_getstat"), r);
    // The answer is complete when its end arrives, while the device keeps the
    // connection open: no waiting for the silence after it, which lasts 30
    // "seconds" of a minute here, so that only a wait for it trips the guard.
    mXML::SetSecondMs(60000);
    RunAllCmd::Run run;
    {
        // Waiting out the silence would take 30 * 60 s = 30 minutes, against the two minutes
        // allowed here.
        vesk::test::HangGuard guard("the answer's delivery", 120000);
        QVERIFY(runOne(run, job(QStringLiteral("127.0.0.1"), 6, 0)));
    }
    QCOMPARE(run.CommandOutput, QStringLiteral("line1\r\nline2\r\n"));
}

void TestXmlClient::failures_data()
{
    QTest::addColumn<FakeDevice::Reply>("reply");
    QTest::addColumn<QString>("line");
    FakeDevice::Reply r;
    r.drop = true;
    QTest::newRow("connection dropped") << r << "No response from Orva Device";
    r = {};
    r.silent = true;
    QTest::newRow("never answers") << r << "No response from Orva Device";
    r = {};
    // The closing tag is there, so reading can end, but without the opening one the text is
    // refused.
    r.raw = "HTTP/1.1 200 OK\r\n\r\n<html>hello</html></OrvaAdmin>";
    QTest::newRow("not an admin answer") << r << "Syntax Error or Not Orva XML data";
    r = {};
    // The chunk claims 2147483647 bytes while only a few follow. The size must not be waited for
    // or reserved.
    r.raw = QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFF\r\n<OrvaAdmin>") + "</OrvaAdmin>";
    QTest::newRow("lying chunk size") << r << "Syntax Error or Not Orva XML data";
    r = {};
    r.errorId = QStringLiteral("Bad password");
    QTest::newRow("error id") << r << "Bad password";
    r = {};
    r.noResponse = true;
    QTest::newRow("no response element") << r << "No Response";
    r = {};
    // Clears the result that a default reply carries, so the answer has a Response without a
    // Result.
    r.result.clear();
    QTest::newRow("no result element") << r << "No Response Result";
    r = {};
    r.result = QStringLiteral("ERR 4");
    QTest::newRow("device error") << r << "ERR 4: This firmware is not compliant with the Orva hardware";
    r = {};
    r.raw = QByteArray(300000, '<') + "</OrvaAdmin>";
    QTest::newRow("flood of tags") << r << "Syntax Error or Not Orva XML data";
    r = {};
    // Address and result are complete here, but the output never ends and passes the maximum by
    // itself. The step must fail all the same, not report the OK it has seen.
    r.raw = "HTTP/1.1 200 OK\r\n\r\n<OrvaAdmin><SenderInfo><MacAddress>02:5E:71:0B:12:34</MacAddress></SenderInfo>"
            "<Response><Result>OK</Result><Output>" + QByteArray(mXML::MaxAnswerBytes + 10, 'A');
    QTest::newRow("endless answer") << r << "Syntax Error or Not Orva XML data";
}

void TestXmlClient::failures()
{
    QFETCH(FakeDevice::Reply, reply);
    QFETCH(QString, line);
    dev->setReply(QStringLiteral("ov_getstat"), reply);
    // Each failure ends at its own limit (XMLTimer, 10 "seconds" at most),
    // not at the cap for a trickling answer (600 "seconds"): "seconds" of
    // 200 ms leave a busy machine two minutes before the cap.
    mXML::SetSecondMs(200);
    RunAllCmd::Run run;
    QElapsedTimer t;
    t.start();
    {
        // 30 * 20 * 200 ms = 120000 ms, which is the cap of 600 "seconds" at this length of a
        // second.
        vesk::test::HangGuard guard("the failing exchange, held to the cap", 30 * 20 * mXML::SecondMs());
        QVERIFY(!runOne(run, job(QStringLiteral("127.0.0.1"), 6, 0)));
    }
    QCOMPARE(runnertest::lines(run).last(), line);
    // Only the silent device has a lower bound: a dropped connection may end the step at once.
    if (reply.silent) // waited for the answer a "second" at least
        QVERIFY2(t.elapsed() >= mXML::SecondMs(), qPrintable(QString::number(t.elapsed())));
}

void TestXmlClient::connectRetry()
{
    const CommandJob j = job(QStringLiteral("127.0.0.1"), 1, 1);
    dev->setAlive(false);
    // Repeats single attempts until one is refused, so the retry below surely starts with the
    // device unreachable.
    QTRY_VERIFY_WITH_TIMEOUT(mXML::ConnectDevice(j, true) < 0, 30000);
    // Refused with retries allowed: the device's service comes up during the
    // pause after the first refusal (20 pauses of a "second" of 1 s are
    // left for it to listen again).
    mXML::SetSecondMs(1000);
    int pumps = 0;
    // The pump runs while the client waits between attempts. Its first call brings the device
    // back, so a connection can come only from a later attempt.
    vesk::setPump([&] {
        if (++pumps == 1)
            dev->setAlive(true);
    });
    int fd = mXML::ConnectDevice(j, false);
    // The hook refers to the local counter, so it has to be removed before this function can
    // return.
    vesk::setPump({});
    QVERIFY(pumps > 0);
    QVERIFY(fd >= 0);
    mXML::CloseSocket(fd);
    // CloseSocket resets the caller's variable to -1, so a closed descriptor can't be used again
    // by accident.
    QCOMPARE(fd, -1);
}

void TestXmlClient::connectWithoutPort()
{
    Settings.XMLPort = 0;
    // Retries are allowed in this call, yet without a port it must give up. The port is put back
    // for the calls that follow.
    QCOMPARE(mXML::ConnectDevice(job(QStringLiteral("127.0.0.1"), 1, 1), false), -1);
    Settings.XMLPort = dev->port();
    // The .invalid domain is reserved and never resolves, so this tests a failed name lookup
    // without depending on the network.
    QCOMPARE(mXML::ConnectDevice(job(QStringLiteral("no-such-host.invalid"), 1, 1), true), -1);
    // The padded inventory form reaches the device too.
    int fd = mXML::ConnectDevice(job(QStringLiteral("127.000.000.001"), 1, 1), true);
    QVERIFY(fd >= 0);
    mXML::CloseSocket(fd);
}

void TestXmlClient::largeSetupIsChunked()
{
    RunAllCmd::Run run;
    // The 5000 characters alone push the document past 4096, the length from which requests are
    // chunked.
    run.SetupBuffer = QStringLiteral("BEGIN_OV_SETUP V1.1\n") + QString(5000, QLatin1Char('k')) + QStringLiteral("\nEND_OV_SETUP\n");
    QVERIFY(runOne(run, job(QStringLiteral("127.0.0.1"), 3, 0)));
    const auto reqs = dev->requests();
    QCOMPARE(reqs.size(), 1);
    QVERIFY(reqs[0].chunked);
    const QString sent = reqs[0].param(QStringLiteral("Setup"));
    QCOMPARE(sent, mXML::EscapeText(run.SetupBuffer));
    // The length attribute counts the escaped text, in which each line break has become the four
    // characters of <BR>. Taking it from the raw buffer would give a smaller number.
    QCOMPARE(reqs[0].params[0].first, QStringLiteral("Setup length=\"%1\"").arg(sent.size()));
    QVERIFY(run.StatusBox.Text().contains(QLatin1String(" .")));
}

void TestXmlClient::firmware_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("ok");
    QTest::newRow("1 byte: refused before sending") << 1 << 0 << false;
    QTest::newRow("head only") << 256 << 1 << true;
    // The file goes out as a head of 256 bytes and then chunks of up to 32768: 33124 bytes make
    // requests of 256, 32768 and 100.
    QTest::newRow("head and two chunks") << 256 + 32768 + 100 << 3 << true;
}

void TestXmlClient::firmware()
{
    QFETCH(int, size);
    QFETCH(int, requests);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("QJ42.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray data(size, '\0');
    // A running pattern, unlike the zeros it replaces, lets the comparison notice bytes that are
    // lost or shifted where two chunks meet.
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7);
    f.write(data);
    // The data must be on disk before the client opens the same path.
    f.close();
    CommandJob j = job(QStringLiteral("127.0.0.1"), 4, 0);
    j.FileName = QStringLiteral("ORVAORVAORVA");
    j.FirmwarePath = path;
    RunAllCmd::Run run;
    // The caller's connection: no reboot wait after the last chunk.
    QCOMPARE(runOne(run, j, true), ok);
    const auto reqs = dev->requests();
    QCOMPARE(reqs.size(), requests);
    QByteArray received;
    for (const auto &r : reqs) {
        const QString pc = r.param(QStringLiteral("Firmware"));
        // Cuts the hex digits out of the element: '<PCDATA length="4">00AB</PCDATA>' first becomes
        // '00AB</PCDATA>' and then 00AB.
        const QString hex = pc.section(QLatin1Char('>'), 1).section(QLatin1Char('<'), 0, 0);
        received += QByteArray::fromHex(hex.toLatin1());
    }
    // Joined in the order received, the pieces must equal the file. For the refused file nothing
    // may have arrived.
    QCOMPARE(received, ok ? data : QByteArray());
    if (!ok)
        QVERIFY(runnertest::lines(run).last().startsWith(QLatin1String("Can not open this file: ")));
    else
        QCOMPARE(runnertest::lines(run).last(), QStringLiteral("OK"));
}

void TestXmlClient::firmwareStopsAtAnotherDevice()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(40000, 'x'));
    f.close();
    // The job names an address ending in 99:99, while the fake device answers with one ending in
    // 12:34.
    CommandJob j = job(QStringLiteral("127.0.0.1"), 4, 0, QStringLiteral("02:5E:71:0B:99:99"));
    j.FileName = QStringLiteral("ORVAORVAORVA");
    j.FirmwarePath = path;
    RunAllCmd::Run run;
    QVERIFY(!runOne(run, j, true));
    // 40000 bytes would need three requests. The first answer reveals the wrong address, so only
    // the head has been sent and the stream ends there.
    QCOMPARE(dev->requests().size(), 1);
    QVERIFY(run.StatusBox.Text().contains(QLatin1String("another MAC address: 02:5E:71:0B:12:34")));

    // A device error in the middle of the stream ends it.
    dev->clearRequests();
    // Without an expected address the comparison no longer stops the stream, and the second
    // request can be reached.
    j.MacAddress.clear();
    FakeDevice::Reply bad;
    bad.result = QStringLiteral("ERR 10");
    // Queued replies are used up in order: the head is accepted and the first chunk is answered
    // with the error. Two requests instead of three show that the rest was not sent.
    dev->queueReply(QStringLiteral("ov_download"), FakeDevice::Reply());
    dev->queueReply(QStringLiteral("ov_download"), bad);
    QVERIFY(!runOne(run, j, true));
    QCOMPARE(dev->requests().size(), 2);
    QCOMPARE(runnertest::lines(run).last(), QStringLiteral("ERR 10: Flash error"));
}

QTEST_GUILESS_MAIN(TestXmlClient)
#include "tst_xmlclient.moc"
