// The refresh window: the Run and start-time rules, a run over loopback
// agents (modified, added, unchanged, silent, another MAC), the set-up fetch
// into the archive from the fake device, the log file, and the close rule.
#include "ConsoleSetup.h"
#include "FakeDevice.h"
#include "Inventory.h"
#include "MembersLink.h"
#include "TestFiles.h"
#include "Pump.h"
#include "RunnerFixture.h"
#include "ScriptedPrompt.h"
#include "Selection.h"
#include "Settings.h"
#include "SysDescrPeers.h"
#include "frmMain.h"
#include "frmRefresh.h"
#include "mOrvaDevice.h"
#include "SharedMode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <sys/stat.h>

class TestFrmRefresh : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QPointer<frmRefresh> w;

    frmRefresh *open()
    {
        frmRefresh::Show();
        w = frmRefresh::instance();
        return w;
    }
    // Runs, closing the window once ready() holds; the run's log as it was
    // when Run's handler returned.
    QString runClosingWhen(const std::function<bool()> &ready, bool &closed)
    {
        QTimer probe;
        probe.setInterval(20);
        connect(&probe, &QTimer::timeout, w, [this, &ready, &closed] {
            if (closed || !ready())
                return;
            closed = true;
            w->close();
        });
        probe.start();
        const RunAllCmd::StatusLogBox *box = &w->statusBox();
        QString log;
        connect(w->cmdRun, &QPushButton::clicked, w, [&log, box] { log = box->Text(); });
        w->cmdRun->click();
        return log;
    }
    // The window set to fetch each answering device's set-up into archive.
    void openForArchive(const QString &archive)
    {
        open();
        w->chkGetSetup->click();
        w->txtArchiveSetUp->setText(archive);
        w->cbxTime->setCurrentIndex(0);
    }

    // The inventory's device "a" that answers the query, and its XML side
    // (configured before start()).
    struct ArchivedDevice {
        vesk::test::LoopbackAgents agents;
        FakeDevice device{QStringLiteral("02:5E:71:0B:00:02"), QStringLiteral("127.0.0.2")};
        runnertest::PingByFakes ping;
        bool start()
        {
            if (!agents.add("127.0.0.2", "ORVA:02:5E:71:0B:00:02 FW:QJ1 NAME:a COMMENT:kept") || !device.start())
                return false;
            frmRefresh::QueryPort = agents.port;
            Settings.XMLPort = device.port();
            ping.add(device);
            Inventory::instance().AddDevice(Inventory::RootKey, "a", "127.000.000.002", "02:5E:71:0B:00:02", "QJ1", "kept");
            return true;
        }
    };

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        // The window's waits let the events through, as in the program.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        Settings.HostIP = QStringLiteral("127.0.0.1");
        Settings.DBUseAlwaysIP = 0;
    }

    void init()
    {
        vesk::test::resetConsoleInventory();
        TargetList.clear();
        TargetList.append("127.0.0.2", "a", "02:5E:71:0B:00:02");
        TargetFolderNode = Inventory::RootKey;
        Settings.ArchiveSetupFolder.clear();
        Settings.DBKeepName = 0;
        frmRefresh::Now = [] { return QTime::currentTime(); };
    }

    void cleanup()
    {
        if (w) {
            w->run().CancelButton.SetEnabled(false);
            QTRY_VERIFY_WITH_TIMEOUT(!w->Running, 30000);
            w->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
    }

    void runButtonRules_data()
    {
        QTest::addColumn<bool>("getSetup");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("startTime");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("defaults") << false << "" << "" << true;
        QTest::newRow("get set-up without folder") << true << "" << "" << false;
        QTest::newRow("get set-up with folder") << true << "/tmp" << "" << true;
        QTest::newRow("09:30") << false << "" << "09:30" << true;
        QTest::newRow("23:59") << false << "" << "23:59" << true;
        QTest::newRow("9:30") << false << "" << "9:30" << false;
        QTest::newRow("24:00") << false << "" << "24:00" << false;
        QTest::newRow("12:60") << false << "" << "12:60" << false;
        QTest::newRow("1x:30") << false << "" << "1x:30" << false;
        QTest::newRow("12:3 ") << false << "" << "12:3 " << false;
        QTest::newRow("time after a missing folder") << true << "" << "10:00" << true;
    }
    void runButtonRules()
    {
        QFETCH(bool, getSetup);
        QFETCH(QString, archive);
        QFETCH(QString, startTime);
        QFETCH(bool, enabled);
        open();
        QCOMPARE(w->cbxRetry->currentText(), QStringLiteral("3"));
        QCOMPARE(w->cbxTime->currentIndex(), 1);
        QVERIFY(!w->cmdCancel->isEnabled());
        QVERIFY(!w->txtArchiveSetUp->isEnabled());
        w->txtArchiveSetUp->setText(archive);
        if (getSetup)
            w->chkGetSetup->click();
        QCOMPARE(w->txtArchiveSetUp->isEnabled(), getSetup);
        if (!startTime.isEmpty())
            w->txtStartTime->setText(startTime);
        QCOMPARE(w->cmdRun->isEnabled(), enabled);
    }

    // Each target's answer against the inventory; only the target's own
    // answer counts; the log file holds the whole run.
    void runOverAgents()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.2", "ORVA:02:5E:71:0B:00:02 FW:QJ2 NAME:renamed"));
        QVERIFY(agents.add("127.0.0.3", "ORVA:02:5E:71:0B:00:09 FW:QJ9"));
        agents.agents["127.0.0.3"].answerFrom = "127.0.0.9"; // answers from elsewhere: not the target
        QVERIFY(agents.add("127.0.0.9", {}));
        QVERIFY(agents.add("127.0.0.4", "ORVA:02:5E:71:0B:00:04 FW:QJ4"));
        QVERIFY(agents.add("127.0.0.5", "ORVA:02:5E:71:0B:00:55 FW:QJ5"));
        QVERIFY(agents.add("127.0.0.6", "ORVA:02:5E:71:0B:00:06 FW:QJ6 NAME:six COMMENT:c"));
        frmRefresh::QueryPort = agents.port;
        Inventory &inv = Inventory::instance();
        const QString two = inv.AddDevice(Inventory::RootKey, "a", "127.000.000.002", "02:5E:71:0B:00:02", "QJ1", "kept");
        const QString six = inv.AddDevice(Inventory::RootKey, "six", "127.000.000.006", "02:5E:71:0B:00:06", "QJ6", "c");
        QVERIFY(!two.isEmpty() && !six.isEmpty());
        TargetList.clear();
        TargetList.append("127.0.0.2", "a", "02:5E:71:0B:00:02");
        TargetList.append("127.0.0.3", "b", "02:5E:71:0B:00:09");
        TargetList.append("127.0.0.4", "c", "02:5E:71:0B:00:04");
        TargetList.append("127.0.0.5", "d", "02:5E:71:0B:00:05");
        TargetList.append("127.0.0.6", "six", "02:5E:71:0B:00:06");
        ScriptedPrompt prompt;
        Settings.DBKeepName = 1; // the refresh renames all the same
        open();
        w->cbxTime->setCurrentIndex(0);
        const QString logPath = m_dir.filePath("refresh.log");
        {
            QFile old(logPath);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old run\r\n");
        }
        w->txtLogFile->setText(logPath);
        w->cmdRun->click();
        QVERIFY(!w->Running);
        const QStringList lines = w->statusBox().Text().split(QStringLiteral("\r\n"));
        QCOMPARE(lines.mid(0, 3), (QStringList{"==== 127.0.0.2 ====", "SNMP.Modified -> ", "===== Command(s) completed ===="}));
        QVERIFY(lines.contains("SNMP...No answer -> "));
        QVERIFY(lines.contains("SNMP.Added -> "));
        QVERIFY(lines.contains("MAC address mismatch (02:5E:71:0B:00:05 / 02:5E:71:0B:00:55)"));
        QVERIFY(lines.contains("SNMP.Unchanged -> "));
        QCOMPARE(agents.agents["127.0.0.3"].requests, 3);
        QCOMPARE(inv.nodeText(two), QStringLiteral("renamed"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(two)).Version, QStringLiteral("QJ2"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(two)).Comment, QStringLiteral("kept"));
        const QString four = inv.FindDeviceByMAC("02:5E:71:0B:00:04");
        QVERIFY(!four.isEmpty());
        QCOMPARE(inv.nodeText(four), QStringLiteral("Orva-0B:00:04"));
        QVERIFY(inv.slot(mOrvaDevice::KeyNumber(four)).Comment.startsWith("Added "));
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0B:00:09").isEmpty());
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0B:00:55").isEmpty());

        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(!text.contains("old run"));
        QVERIFY(text.startsWith("==== "));
        QVERIFY(text.contains(" ==== \r\n\r\n==== 127.0.0.2 ====\r\nSNMP.Modified -> \r\n"));
        QVERIFY(text.endsWith(" ==== \r\n"));
        QVERIFY(prompt.shown.isEmpty());
    }

    // A device stored with a lower-case MAC is the device that answers in
    // upper case: refreshed in place, its stored MAC text left as it was.
    void lowerCaseStoredMac()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.2", "ORVA:02:5E:71:0B:00:02 FW:QJ2 NAME:renamed"));
        frmRefresh::QueryPort = agents.port;
        Inventory &inv = Inventory::instance();
        const QString key = inv.AddDevice(Inventory::RootKey, "a", "127.000.000.002", "02:5e:71:0b:00:02", "QJ1", "kept");
        QVERIFY(!key.isEmpty());
        TargetList.clear();
        TargetList.append("127.0.0.2", "a", "02:5e:71:0b:00:02");
        const int nodes = inv.nodeCount();
        ScriptedPrompt prompt;
        open();
        w->cbxTime->setCurrentIndex(0);
        w->cmdRun->click();
        QVERIFY(!w->Running);
        const QStringList lines = w->statusBox().Text().split(QStringLiteral("\r\n"));
        QVERIFY2(lines.contains("SNMP.Modified -> "), qPrintable(lines.join('|')));
        QCOMPARE(inv.nodeText(key), QStringLiteral("renamed"));
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(key)).MACAddress, QStringLiteral("02:5e:71:0b:00:02"));
        QCOMPARE(inv.FindDeviceByMAC("02:5E:71:0B:00:02"), key); // not added a second time
        QCOMPARE(inv.nodeCount(), nodes);
    }

    // The set-up of a device that answered goes to the archive, readable by
    // the owner and the group only.
    void setupIntoArchive()
    {
        ArchivedDevice a;
        a.device.setSetup(QStringLiteral("BEGIN_OV_SETUP V1.1\r\ntcp_ovname=a\r\nEND_OV_SETUP\r\n"));
        QVERIFY(a.start());
        const QString archive = m_dir.filePath("archive");
        QVERIFY(QDir().mkpath(archive));
        ScriptedPrompt prompt;
        openForArchive(archive);
        w->cmdRun->click();
        const QString file = archive + "/02-5E-71-0B-00-02.txt";
        QVERIFY2(QFile::exists(file), qPrintable(w->statusBox().Text()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.readAll().contains("tcp_ovname=a"), qPrintable(w->statusBox().Text()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), vesk::test::sharedModeAt(file, 0640));
        QVERIFY(w->statusBox().Text().contains("SNMP.Unchanged -> "));
    }

    // A close while the device holds its set-up ends the run as aborted,
    // never as completed, and the window goes once the run has returned.
    void closeDuringTheSetupFetch()
    {
        ArchivedDevice a;
        FakeDevice::Reply held;
        held.held = true;
        a.device.setReply(QStringLiteral("setup_get"), held);
        QVERIFY(a.start());
        FakeDevice &device = a.device;
        const auto letGo = qScopeGuard([&device] { device.release(); });
        const QString archive = m_dir.filePath("archive-held");
        QVERIFY(QDir().mkpath(archive));
        ScriptedPrompt prompt;
        openForArchive(archive);
        bool closed = false;
        // Closed once the device holds the set-up request.
        const QString log = runClosingWhen([&device] { return device.commands().contains(QStringLiteral("setup_get")); }, closed);
        QVERIFY(closed);
        QVERIFY2(!log.contains(QStringLiteral("Command(s) completed")), qPrintable(log));
        QVERIFY2(log.endsWith(QStringLiteral("===== Command(s) aborted by user ====")), qPrintable(log));
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(!w || !w->isVisible());
    }

    // The start time: waited for by the clock, or cancelled without a
    // question; the window refuses to close meanwhile.
    void startTimeWait()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.2", {}));
        frmRefresh::QueryPort = agents.port;
        ScriptedPrompt prompt;
        int calls = 0;
        frmRefresh::Now = [&calls] { return ++calls < 3 ? QTime(10, 0) : QTime(10, 1); };
        open();
        w->cbxRetry->setCurrentIndex(0);
        w->cbxTime->setCurrentIndex(0);
        w->txtStartTime->setText("10:01");
        w->cmdRun->click();
        QVERIFY(calls >= 3);
        QVERIFY(w->statusBox().Text().startsWith("Waiting for command execution time (10:01)...\r\n"));
        QVERIFY(w->statusBox().Text().contains("SNMP.No answer -> "));

        frmRefresh::Now = [] { return QTime(10, 0); };
        w->txtStartTime->setText("10:02");
        QTimer::singleShot(300, w, [this] { w->cmdCancel->click(); });
        w->cmdRun->click();
        QVERIFY(w->statusBox().Text().endsWith("===== Command(s) aborted by user ===="));
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->cbxRetry->isEnabled());

        // Its close ends the wait as Cancel does, and the window goes once
        // the run has returned.
        bool closeHeld = false, closed = false;
        QTimer probe; // closes once the run waits for its start time
        probe.setInterval(20);
        connect(&probe, &QTimer::timeout, w, [this, &closeHeld, &closed] {
            if (closed || !w->statusBox().Text().endsWith(QStringLiteral("(10:02)...")))
                return;
            closed = true;
            w->close();
            closeHeld = w->isVisible() && w->Running;
        });
        probe.start();
        w->cmdRun->click();
        probe.stop();
        QVERIFY(closeHeld);
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(!w || !w->isVisible());
    }

    // A close while an agent stays silent ends the attempts there: no further
    // attempt is made, and the window goes once the run has returned.
    void closeWhileAnAgentIsSilent()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.2", {}));
        frmRefresh::QueryPort = agents.port;
        ScriptedPrompt prompt;
        open();
        QCOMPARE(w->cbxRetry->currentText(), QStringLiteral("3"));
        bool closed = false;
        // Closed once the first request has come.
        const QString log = runClosingWhen([&agents] { return agents.agents["127.0.0.2"].requests >= 1; }, closed);
        QVERIFY(closed);
        QVERIFY2(log.contains(QStringLiteral("\r\nSNMP.\r\n")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("No answer")), qPrintable(log));
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(!w || !w->isVisible());
    }

    void logFileThatCannotBeOpened()
    {
        open();
        const QString path = m_dir.filePath("no/such/folder/log.txt");
        w->txtLogFile->setText(path);
        w->cmdRun->click();
        QVERIFY(w->statusBox().Text().startsWith("ERROR "));
        QVERIFY2(w->statusBox().Text().contains(": " + path + "\r\n"), qPrintable(w->statusBox().Text()));
        QVERIFY(!w->Running);
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->txtLogFile->isEnabled());
    }

    // The log named at a member's link in a folder others can write: refused
    // before the run, the link's target unchanged, and the status says why.
    void logOntoAMembersLink()
    {
        QTemporaryDir base;
        vesk::test::LinkInSharedFolder at;
        if (const QString why = at.make(base.path(), true, "precious\n"); !why.isEmpty())
            QSKIP(qPrintable(why));
        open();
        w->txtLogFile->setText(at.link);
        w->cmdRun->click();
        const QString status = w->statusBox().Text();
        QVERIFY2(status.startsWith("ERROR "), qPrintable(status));
        QVERIFY2(status.contains(": " + at.link + "\r\n"), qPrintable(status));
        QVERIFY2(status.section("\r\n", 1).contains(at.link), qPrintable(status)); // the reason, naming the link
        QVERIFY(!w->Running);
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(at.stillALink());
        QCOMPARE(vesk::test::readFile(at.target, "<missing>"), QByteArray("precious\n"));
    }
};

QTEST_MAIN(TestFrmRefresh)
#include "tst_frmrefresh.moc"
