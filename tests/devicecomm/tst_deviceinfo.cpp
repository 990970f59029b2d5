// Who a device is: the description text, and the query of one device by XML,
// RSH and the ARP table, against the fake device on loopback.
#include "ProcessWaits.h"
#include "RunnerFixture.h"
#include "ScriptedPrompt.h"
#include "mDeviceInfo.h"

#include <QtTest>

// Each test function, and each row of a data table, runs between init and cleanup with its own
// FakeDevice on loopback. init points Settings at that device and clears the RSH and ARP hooks; a
// test then bends the device, the settings or the hooks to its case and calls mOrvaDevice. Results
// are judged by the output strings, the boxes collected by ScriptedPrompt and the status line of
// the run. Settings and the default hooks outlive a test, so whatever a test changes there has to
// be put back by the next init.
class TestDeviceInfo : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void parse_data();
    void parse();
    void queryByXml();
    void queryFailures_data();
    void queryFailures();
    void queryWithoutXml_data();
    void queryWithoutXml();
    void queryLeavesRunningCommandAlone();

private:
    std::unique_ptr<FakeDevice> dev;
    std::unique_ptr<runnertest::PingByFakes> ping;
    std::unique_ptr<ScriptedPrompt> prompt;
    vesk::test::ProcessWaits waits;
};

void TestDeviceInfo::init()
{
    // Opened before anything else and closed last in cleanup, so the fake device and the prompt
    // live wholly inside it.
    waits.open();
    runnertest::setUpEnvironment();
    prompt = std::make_unique<ScriptedPrompt>();
    dev = std::make_unique<FakeDevice>(QStringLiteral("02:5e:71:0b:12:34"));
    // A failed QVERIFY leaves init at once, and Qt Test then does not run the test function, so no
    // test meets a device that did not start.
    QVERIFY(dev->start());
    // The MAC is given in lower case on purpose: queryByXml expects it back in upper case.
    dev->setSender(QStringLiteral("02:5e:71:0b:12:34"), QStringLiteral("QJ42-1.2"), QStringLiteral("t7"));
    // Read after start() has succeeded, so that the query goes to the port of the running device.
    // queryWithoutXml sets this to 0, and this line undoes that for the next row.
    Settings.XMLPort = dev->port();
    ping = std::make_unique<runnertest::PingByFakes>();
    ping->add(*dev);
    // The hooks set by queryWithoutXml capture its local variables by reference. They must be gone
    // before another test runs, or a query would call into variables that no longer exist.
    RunAllCmd::defaultHooks().GetMacByArp = nullptr;
    RunAllCmd::defaultHooks().RunRshCommand = nullptr;
}

void TestDeviceInfo::cleanup()
{
    dev.reset();
    ping.reset();
    prompt.reset();
    waits.close();
}

void TestDeviceInfo::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("out"); // mac, fqdn, name, firmware, comment
    // The literal is split after \x1f because a hex escape takes every hex digit that follows:
    // "\x1f2" would be one character. The separator itself must come out as a blank, giving "Desk
    // 2".
    QTest::newRow("full") << QStringLiteral("ORVA:02:5E:71:0B:12:34 FW:1.2 FQDN:t7.site1 NAME:t7 COMMENT:Desk\x1f"
                                            "2")
                          << QStringList{"02:5E:71:0B:12:34", "t7.site1", "t7", "1.2", "Desk 2"};
    // The MAC is returned in upper case, and parts that the text does not have come out as empty
    // strings.
    QTest::newRow("lower-case mac") << "ORVA:02:5e:71:0b:12:ab FW:1"
                                    << QStringList{"02:5E:71:0B:12:AB", "", "", "1", ""};
    // A MAC with a foreign prefix empties every output, also the firmware and name that the text
    // does contain.
    QTest::newRow("not a maker mac") << "ORVA:00:11:22:33:44:55 FW:1.2 NAME:x" << QStringList{"", "", "", "", ""};
    // A key with nothing behind it gives an empty value and must not read past the end. The name
    // stops at the blank before FW:, so it is "n".
    QTest::newRow("ends after FW:") << "ORVA:02:5E:71:0B:12:34 NAME:n FW:" << QStringList{"02:5E:71:0B:12:34", "", "n", "", ""};
    // The keys may come in another order than in the full row: here COMMENT stands before FQDN,
    // and its value still ends where the next key begins.
    QTest::newRow("no NAME") << "ORVA:02:5E:71:0B:12:34 COMMENT:c FQDN:f" << QStringList{"02:5E:71:0B:12:34", "f", "", "", "c"};
    // A key counts only when it stands apart from the text before it. "xFW:9" stays whole as the
    // name and leaves the firmware empty, and the NAME: directly behind COMMENT: is part of the
    // comment.
    QTest::newRow("key inside a value") << "ORVA:02:5E:71:0B:12:34 NAME:xFW:9 COMMENT:NAME:y"
                                        << QStringList{"02:5E:71:0B:12:34", "", "xFW:9", "", "NAME:y"};
    QTest::newRow("too short") << "ORVA:" << QStringList{"", "", "", "", ""};
    QTest::newRow("empty") << "" << QStringList{"", "", "", "", ""};
}

void TestDeviceInfo::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, out);
    // Every output starts as "x", so one that ParseDeviceInfo leaves untouched fails the
    // comparison, even in rows that expect nothing but empty strings.
    QString mac = "x", fqdn = "x", name = "x", fw = "x", comment = "x";
    mOrvaDevice::ParseDeviceInfo(text, mac, fqdn, name, fw, comment);
    // The extra parentheses are needed: the preprocessor does not see braces as a group and would
    // split the list at its commas into separate macro arguments.
    QCOMPARE((QStringList{mac, fqdn, name, fw, comment}), out);
}

void TestDeviceInfo::queryByXml()
{
    RunAllCmd::Run run;
    QString mac, serial, fw, name, comment;
    // Errors are to be shown here (last argument), which gives the check for an empty message list
    // at the end its meaning.
    QVERIFY(mOrvaDevice::QueryDeviceInfo(run, QStringLiteral("127.0.0.1"), mac, serial, fw, name, comment, true));
    QCOMPARE(mac, QStringLiteral("02:5E:71:0B:12:34"));
    QCOMPARE(serial.size(), 12);
    QCOMPARE(fw, QStringLiteral("QJ42-1.2"));
    QCOMPARE(name, QStringLiteral("t7"));
    // init sets no comment, so this text is the one FakeDevice answers with by itself.
    QCOMPARE(comment, QStringLiteral("Front desk"));
    const auto reqs = dev->requests();
    // One request has to be enough: the MAC, firmware, name and comment all come from the same
    // setup_get answer.
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].command, QStringLiteral("setup_get"));
    QCOMPARE(reqs[0].param(QStringLiteral("FullSetup")), QStringLiteral("False"));
    QVERIFY(prompt->messages().isEmpty());
}

void TestDeviceInfo::queryFailures_data()
{
    // Every failure is listed twice, with and without showErrors, under names that differ in their
    // suffix. An empty box means that no message may appear; an empty line means that the status
    // line is not compared.
    QTest::addColumn<QString>("case_");
    QTest::addColumn<bool>("showErrors");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("line");
    for (bool show : {true, false}) {
        const QString s = show ? " shown" : " quiet";
        // A device that does not answer is reported in the status line alone. No box is expected
        // even when errors are shown.
        QTest::newRow(qPrintable("not alive" + s)) << "dead" << show << "" << "Device not alive";
        // ERR 106 has a message of its own, because the user can act on it by leaving the set-up
        // on the terminal. Other errors end in the "not an Orva device" text.
        QTest::newRow(qPrintable("set-up in use" + s))
            << "err106" << show << (show ? "Information can't be obtained. Please, exit the terminal set-up: 127.0.0.1" : "")
            << "";
        QTest::newRow(qPrintable("other maker" + s))
            << "foreign" << show << (show ? "not an Orva device: 127.0.0.1" : "") << "";
        QTest::newRow(qPrintable("unknown model" + s))
            << "model" << show << (show ? "not an Orva device: 127.0.0.1" : "") << "";
        // init has cleared the ARP hook, so after the device error there is no second source for a
        // MAC and the query has to give up.
        QTest::newRow(qPrintable("device error, no ARP" + s))
            << "error" << show << (show ? "not an Orva device: 127.0.0.1" : "") << "";
    }
}

void TestDeviceInfo::queryFailures()
{
    QFETCH(QString, case_);
    QFETCH(bool, showErrors);
    QFETCH(QString, box);
    QFETCH(QString, line);
    // Rows that do not touch the result send this default reply, so for "foreign" and "model" the
    // failure comes from the sender's MAC and not from an error code.
    FakeDevice::Reply r;
    if (case_ == "dead")
        dev->setAlive(false);
    if (case_ == "err106")
        r.result = QStringLiteral("ERR 106");
    if (case_ == "error")
        r.result = QStringLiteral("ERR 9");
    if (case_ == "foreign")
        dev->setSender(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("1.0"));
    // The first three bytes are the maker's, as in init, but the fourth is 50 instead of 0b. The
    // prefix alone is therefore not enough to be accepted.
    if (case_ == "model")
        dev->setSender(QStringLiteral("02:5E:71:50:00:01"), QStringLiteral("QJ42-1"));
    dev->setReply(QStringLiteral("setup_get"), r);
    RunAllCmd::Run run;
    QString mac, serial, fw, name, comment;
    QVERIFY(!mOrvaDevice::QueryDeviceInfo(run, QStringLiteral("127.0.0.1"), mac, serial, fw, name, comment, showErrors));
    // The whole list is compared, so a second box fails the test just as a missing one does.
    QCOMPARE(prompt->messages(), box.isEmpty() ? QStringList() : QStringList{box});
    if (!line.isEmpty())
        QCOMPARE(run.StatusBox.Text(), line);
    // The serial must stay empty on failure, also in the rows where the device did send a MAC.
    QVERIFY(serial.isEmpty());
}

void TestDeviceInfo::queryWithoutXml_data()
{
    // The marker "-" is needed because an empty string could also be a listing. With "-" the RSH
    // hook stays unset and only ARP can identify the device.
    QTest::addColumn<QString>("rshOutput"); // "-": RSH off
    QTest::addColumn<QString>("arpMac");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("out"); // mac, firmware, name, comment
    QTest::addColumn<QString>("box");
    // ARP yields nothing but a MAC, yet that is enough for success when the prefix is the maker's.
    // Firmware, name and comment stay empty.
    QTest::newRow("arp finds a maker device") << "-" << "02:5E:71:0B:00:09" << true
                                              << QStringList{"02:5E:71:0B:00:09", "", "", ""} << "";
    QTest::newRow("arp finds nothing") << "-" << "" << false << QStringList{"", "", "", ""}
                                       << "not an Orva device: 127.0.0.1";
    // The MAC is returned in the case the listing has, unlike the XML path, which turns it into
    // upper case. The firmware ends at the next blank, so "ok" is not part of it.
    QTest::newRow("rsh listing") << "Orva 02:5e:71:0b:00:07 Firmware: QJ42-3 ok\r\nBEGIN_OV_SETUP V1.1\r\n"
                                    "ethernet_ovname=hall\r\nterm_comment_string=Hall 2\r\n"
                                 << "" << true << QStringList{"02:5e:71:0b:00:07", "QJ42-3", "hall", "Hall 2"} << "";
    // The MAC alone makes the query succeed. The name stays empty although an ethernet_ovname line
    // is there, since this listing has neither a firmware text nor the BEGIN_OV_SETUP line.
    QTest::newRow("rsh listing without firmware") << "02:5E:71:0B:00:07\r\nethernet_ovname=hall\r\n" << "" << true
                                                  << QStringList{"02:5E:71:0B:00:07", "", "", ""} << "";
    // The MAC on the line with the firmware wins over an earlier one that is only the value of a
    // setting; taking the first match would report the peer 00:99 instead of 00:07.
    QTest::newRow("rsh listing naming another maker MAC first")
        << "BEGIN_OV_SETUP V1.1\r\nterm_peer_mac=02:5E:71:0B:00:99\r\nOrva 02:5e:71:0b:00:07 Firmware: QJ42-3 ok\r\n"
        << "" << true << QStringList{"02:5e:71:0b:00:07", "QJ42-3", "", ""} << "";
    // When no other MAC is in the listing, one that is the value of a setting is accepted after
    // all.
    QTest::newRow("rsh listing with the mac only as a value")
        << "BEGIN_OV_SETUP V1.1\r\nethernet_mac=02:5E:71:0B:00:07\r\n" << "" << true
        << QStringList{"02:5E:71:0B:00:07", "", "", ""} << "";
    // This failure shows no box although errors are switched on, whereas the ARP row that finds
    // nothing does expect one.
    QTest::newRow("rsh listing without mac") << "BEGIN_OV_SETUP V1.1\r\n" << "" << false
                                             << QStringList{"", "", "", ""} << "";
}

void TestDeviceInfo::queryWithoutXml()
{
    QFETCH(QString, rshOutput);
    QFETCH(QString, arpMac);
    QFETCH(bool, result);
    QFETCH(QStringList, out);
    QFETCH(QString, box);
    // Port 0 switches the XML query off. The last check, that the device saw no connection, holds
    // the code to it.
    Settings.XMLPort = 0;
    int rshCalls = 0;
    if (rshOutput != QLatin1String("-")) {
        Settings.EnabledRSH = 1;
        // Stands in for the RSH command. It captures this function's locals by reference and is
        // valid only until the function returns.
        RunAllCmd::defaultHooks().RunRshCommand = [&](RunAllCmd::Run &run, bool stop, bool pingFirst, bool silent) {
            ++rshCalls;
            const CommandJob *j = run.Current();
            // Answers only the job the query should build: command 2 with full set-up, run with
            // stop and silent but without a ping first. For another job or other flags it returns
            // false, which makes the rows that expect a result fail. The call is counted before
            // this check.
            if (!j || j->CommandCode != 2 || j->FullSetup != 1 || !stop || pingFirst || !silent)
                return false;
            run.CommandOutput = rshOutput;
            // The first line is handed over apart from the output, as the query may look at
            // either. In the row that names a peer first it is the BEGIN_OV_SETUP line and holds
            // no MAC.
            run.RshFirstLine = rshOutput.section(QStringLiteral("\r\n"), 0, 0);
            return true;
        };
    }
    // Knows one address only, and leaves mac untouched when it returns false.
    RunAllCmd::defaultHooks().GetMacByArp = [&](const QString &address, QString &mac) {
        if (address != QLatin1String("127.0.0.1") || arpMac.isEmpty())
            return false;
        mac = arpMac;
        return true;
    };
    RunAllCmd::Run run;
    QString mac, serial, fw, name, comment;
    QCOMPARE(mOrvaDevice::QueryDeviceInfo(run, QStringLiteral("127.0.0.1"), mac, serial, fw, name, comment, true), result);
    QCOMPARE((QStringList{mac, fw, name, comment}), out);
    // A serial is present exactly when the query succeeds, whichever of the two ways found the
    // MAC.
    QCOMPARE(serial.isEmpty(), !result);
    QCOMPARE(prompt->messages(), box.isEmpty() ? QStringList() : QStringList{box});
    // One listing has to serve for all values: with RSH on, the hook may be called once and not
    // again for the name or the comment.
    QCOMPARE(rshCalls, rshOutput == QLatin1String("-") ? 0 : 1);
    QCOMPARE(dev->connections(), 0);
}

void TestDeviceInfo::queryLeavesRunningCommandAlone()
{
    // Plays a command that is halfway through its work. The query below uses the overload without
    // a run argument, so it has to work on a run of its own and leave the jobs, output and status
    // of this one as they are.
    RunAllCmd::Run command;
    command.AddJob(runnertest::job(QStringLiteral("10.0.0.9"), 6, 1));
    command.CommandOutput = QStringLiteral("statistics so far");
    command.CurrentJob = 1;
    mCmdRSH::AddStatusLine(command.StatusBox, QStringLiteral("Processing 10.0.0.9"));
    QString mac, serial, fw, name, comment;
    QVERIFY(mOrvaDevice::QueryDeviceInfo(QStringLiteral("127.0.0.1"), mac, serial, fw, name, comment, false));
    QCOMPARE(command.Job(1)->Target, QStringLiteral("10.0.0.9"));
    // Jobs are counted from 1, so behind the single added job stands the end marker. It would have
    // moved if the query had added a job here. The cast gives both sides the same type, which
    // QCOMPARE demands.
    QCOMPARE(command.Job(2)->CommandCode, qint16(RunAllCmd::CMD_END));
    QCOMPARE(command.CommandOutput, QStringLiteral("statistics so far"));
    QCOMPARE(command.StatusBox.Text(), QStringLiteral("Processing 10.0.0.9"));
}

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
