// Renaming a device: the OK rule, the generated set-up, the checks before
// anything is sent, and that only the device's own success counts as done.
#include "FakeDevice.h"
#include "ConsoleSetup.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmChangeName.h"
#include "mTranslate.h"
#include "mXML.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using vesk::prompt::Answer;

namespace {
const QString kMac = QStringLiteral("02:5E:71:0B:00:07"); // first family
}

// Each test drives a real dialog by its buttons against a device and a prompt that init() makes
// afresh. Clicking cmdUpdate returns once the run is over, so the checks after it read finished
// state: the commands the device received, the messages shown, and the dialog's ResultID and
// WithUpdate. A test that must act during the run does so from a timer, which fires because the
// pump processes events.
class tst_rename : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<FakeDevice> m_dev;

    // Gives a reply that is ordinary except for its result; an empty string makes an answer
    // without one.
    static FakeDevice::Reply result(const QString &r)
    {
        FakeDevice::Reply reply;
        reply.result = r;
        return reply;
    }

    // A new address for the device whose first step answers late, so that
    // the test can act while the run waits.
    // The device holds its answer to the rename until the run ends, so that
    // the test acts while the run waits for it.
    void prepareSlowRun(frmChangeName &w)
    {
        // The click on cmdUpdate does not return while the run waits, so without this pump neither
        // the polling timer nor a simulated key or close would get its turn.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        FakeDevice::Reply held;
        held.held = true;
        m_dev->setReply("setup_send", held);
        w.Prepare(QStringLiteral("127.0.0.1"), kMac, QStringLiteral("Desk"));
        w.txtNewID->setText(QStringLiteral("127.0.0.20"));
    }

    // Runs act once the device has the rename: a timer of its own could fire
    // before the run sent it on a busy machine.
    void onceSent(QTimer &poll, frmChangeName &w, std::function<void()> act)
    {
        poll.setInterval(10);
        // The dialog is the connection's context, so the poll cannot call into a dialog that is
        // gone. The timer stops before the action, so the action runs once even if it processes
        // events itself.
        connect(&poll, &QTimer::timeout, &w, [this, &poll, act = std::move(act)] {
            if (!m_dev->commands().contains(QStringLiteral("setup_send")))
                return;
            poll.stop();
            act();
        });
        poll.start();
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
    }
    void init()
    {
        // The hooks and settings are global and would carry over from one test to the next, so
        // they are set again here. The port is taken from the device after it has started.
        m_prompt = std::make_unique<ScriptedPrompt>();
        RunAllCmd::resetDefaultHooks();
        RunAllCmd::InitCommandNames();
        RunAllCmd::InitCommandLabels();
        RunAllCmd::setTimeScale(1);
        mXML::SetSecondMs(50);
        Settings.XMLTimer = 10;
        Settings.EnabledRSH = 0;
        Settings.DBAutoUpdate = 0;
        Settings.MaxWaitForRebooted = 19;
        m_dev = std::make_unique<FakeDevice>(kMac, QStringLiteral("127.0.0.1"));
        QVERIFY(m_dev->start());
        Settings.XMLPort = m_dev->port();
        FakeDevice *dev = m_dev.get();
        // A ping succeeds for the device's own address and for localhost, which the row that
        // renames by name uses, and then only while the device is alive. Switching the device off
        // is therefore enough to make the run find it dead.
        RunAllCmd::defaultHooks().PingWithRetry = [dev](const QString &t, QString &display, bool, int, const vesk::CancelFn &) {
            display = t;
            const bool held = t == dev->address() || t == QLatin1String("localhost");
            return held && dev->alive() ? 0 : 11010;
        };
        RunAllCmd::defaultHooks().FindDeviceByMAC = [](const QString &) { return QString(); };
        RunAllCmd::defaultHooks().RunRshCommand = nullptr;
    }
    void cleanup()
    {
        // The ping hook holds a plain pointer to the device, so the hooks are reset before the
        // device is destroyed.
        vesk::setPump({});
        RunAllCmd::resetDefaultHooks();
        m_dev.reset();
        m_prompt.reset();
    }

    void okRule_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("padded, plain typed") << "192.168.001.010" << "192.168.1.10" << "192.168.1.10" << false;
        QTest::newRow("padded, padded typed") << "192.168.001.010" << "192.168.1.10" << "192.168.001.010" << true;
        QTest::newRow("empty") << "192.168.001.010" << "192.168.1.10" << "" << false;
        QTest::newRow("other address") << "192.168.001.010" << "192.168.1.10" << "192.168.1.11" << true;
        QTest::newRow("name unchanged") << "Desk" << "Desk" << "Desk" << false;
        QTest::newRow("name, other case") << "Desk" << "Desk" << "desk" << true;
    }
    void okRule()
    {
        QFETCH(QString, given);
        QFETCH(QString, typed);
        frmChangeName w;
        w.Prepare(given, kMac, QStringLiteral("Desk"));
        // Both fields start with the shortened form, which is why the typed text is measured
        // against that and not against what the caller gave.
        QTEST(w.txtCurID->text(), "shown");
        QTEST(w.txtNewID->text(), "shown");
        QVERIFY(w.txtCurID->isReadOnly());
        QVERIFY(!w.cmdUpdate->isEnabled()); // the new id starts equal to the current one
        QVERIFY(w.chkUpdate->isChecked() && w.txtPassword->isEnabled() && w.lblPassword->isEnabled());
        QCOMPARE(w.lblPassword->text(), QStringLiteral("Terminal Password:"));
        QVERIFY(w.txtStatus->geometry().top() >= w.height()); // the log is below the compact window
        w.txtNewID->setText(typed);
        QTEST(w.cmdUpdate->isEnabled(), "enabled");
        // The box starts ticked, so this click clears it; without an update there is no use for a
        // password.
        w.chkUpdate->click();
        QVERIFY(!w.txtPassword->isEnabled() && !w.lblPassword->isEnabled());
    }

    // The fourth byte of the MAC picks the header and footer: 0B gives OV, 10 and 11 give OV8530,
    // 12 gives OV8560, with the letter case ignored. A MAC of another maker, or none, leaves both
    // names empty but keeps their line ends, hence the blank line before #RESET_CMOS. Lines end in
    // CR LF, the last one in a bare LF.
    void emptySetup_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("text");
        QTest::newRow("first family") << kMac << "BEGIN_OV_SETUP V1.1\r\n#RESET_CMOS\r\nEND_OV_SETUP\n";
        QTest::newRow("8530, 10") << "02:5E:71:10:00:01" << "BEGIN_OV8530_SETUP V1.0\r\n#RESET_CMOS\r\nEND_OV8530_SETUP\n";
        QTest::newRow("8530, 11 lower case") << "02:5e:71:11:00:01"
                                             << "BEGIN_OV8530_SETUP V1.0\r\n#RESET_CMOS\r\nEND_OV8530_SETUP\n";
        QTest::newRow("8560") << "02:5E:71:12:00:01" << "BEGIN_OV8560_SETUP V1.0\r\n#RESET_CMOS\r\nEND_OV8560_SETUP\n";
        QTest::newRow("another maker") << "00:11:22:33:44:55" << "\r\n#RESET_CMOS\r\n\n";
        QTest::newRow("empty") << "" << "\r\n#RESET_CMOS\r\n\n";
    }
    void emptySetup()
    {
        QFETCH(QString, mac);
        QTEST(frmChangeName::GenerateEmptySetup(mac), "text");
    }

    // With the box cleared, the new identification is handed back without a question or a command.
    // A plain name passes here although the device was given by address, because the address check
    // belongs to the update.
    void withoutUpdate()
    {
        frmChangeName w;
        w.Prepare(QStringLiteral("127.0.0.1"), kMac, QStringLiteral("Desk"));
        w.chkUpdate->click();
        w.txtNewID->setText(QStringLiteral("front-desk"));
        w.cmdUpdate->click();
        QCOMPARE(w.ResultID, QStringLiteral("front-desk"));
        QVERIFY(!w.WithUpdate);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(m_prompt->shown.isEmpty());
        QVERIFY(m_dev->commands().isEmpty());
    }

    // The device is told only an address it can be reached at.
    void newAddressChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << "127.0.0.9" << true << "127.0.0.9";
        QTest::newRow("padded") << "127.000.000.009" << true << "127.0.0.9";
        QTest::newRow("a name") << "front-desk" << false << "";
        QTest::newRow("number above 255") << "127.0.0.256" << false << "";
        QTest::newRow("three numbers") << "127.0.9" << false << "";
        QTest::newRow("five numbers") << "127.0.0.9.1" << false << "";
        QTest::newRow("empty number") << "127..0.9" << false << "";
        QTest::newRow("trailing dot") << "127.0.0." << false << "";
        QTest::newRow("sign") << "127.0.0.+9" << false << "";
        // The text is not trimmed: a single trailing blank is enough to refuse it.
        QTest::newRow("blank") << "127.0.0.9 " << false << "";
        QTest::newRow("broadcast") << "255.255.255.255" << false << "";
        // The address becomes a line of the set-up, where a line break would start a second
        // setting.
        QTest::newRow("line break") << "127.0.0.9\r\nethernet_dhcp_used=yes" << false << "";
    }
    void newAddressChecked()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(QString, sent);
        frmChangeName w;
        w.Prepare(QStringLiteral("127.0.0.1"), kMac, QStringLiteral("Desk"));
        w.txtNewID->setText(typed);
        m_prompt->answers.enqueue(Answer::Ok);
        w.cmdUpdate->click();
        // A refused address stops before the reboot question, so the error is the one message
        // shown. ResultID still holds the old address and the inputs stay usable for another try.
        if (!valid) {
            QCOMPARE(m_prompt->messages(), QStringList{"Incorrect IP address"});
            QCOMPARE(m_prompt->shown.first().icon, vesk::prompt::Icon::Critical);
            QVERIFY(m_dev->commands().isEmpty());
            QCOMPARE(w.ResultID, QStringLiteral("127.0.0.1"));
            QVERIFY(w.cmdUpdate->isEnabled() && w.txtNewID->isEnabled());
            return;
        }
        QCOMPARE(m_dev->commands(), (QStringList{"setup_send", "ov_reboot"}));
        const QString setup = m_dev->requests().first().param(QStringLiteral("Setup"));
        QVERIFY2(setup.contains("<BR>ethernet_ipaddr=" + sent + "<BR>"), qPrintable(setup));
        QCOMPARE(w.ResultID, typed); // as typed
        QVERIFY(w.WithUpdate);
    }

    // What the device was given as decides which field carries the new identification: an address
    // fills NewIPAddress of the set-up job, a name fills NewName and leaves the address empty. The
    // reboot job has the new one in NewIPAddress in both cases, even when it is a name such as
    // Desk-2.
    void jobs_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sendIP");
        QTest::addColumn<QString>("sendName");
        QTest::addColumn<QString>("rebootIP");
        QTest::newRow("by address") << "127.000.000.001" << "127.0.0.20" << "127.0.0.20" << "" << "127.0.0.20";
        QTest::newRow("by name") << "localhost" << "Desk-2" << "" << "Desk-2" << "Desk-2";
    }
    void jobs()
    {
        QFETCH(QString, given);
        QFETCH(QString, typed);
        frmChangeName w;
        w.Prepare(given, kMac, QStringLiteral("Front"));
        w.txtNewID->setText(typed);
        w.txtPassword->setText(QStringLiteral("s3cret"));
        m_prompt->answers.enqueue(Answer::Ok);
        w.cmdUpdate->click();
        // Jobs count from 1: the set-up, the reboot, then the end mark. They can still be read
        // here because the run belongs to the dialog and keeps them after it has finished.
        RunAllCmd::Run &run = w.run();
        const CommandJob &send = *run.Job(1);
        const CommandJob &reboot = *run.Job(2);
        QCOMPARE(run.Job(3)->CommandCode, qint16(RunAllCmd::CMD_END));
        QCOMPARE(send.CommandCode, qint16(RunAllCmd::CMD_SETUP_SEND));
        QCOMPARE(send.Target, w.CurrentID);
        QCOMPARE(send.DisplayName, QStringLiteral("Front"));
        QCOMPARE(send.MacAddress, kMac);
        QCOMPARE(send.TargetNumber, qint16(1));
        QCOMPARE(send.Password, QStringLiteral("s3cret"));
        QCOMPARE(send.FileName, QStringLiteral("OrvaEmptySetUp"));
        QTEST(send.NewIPAddress, "sendIP");
        QTEST(send.NewName, "sendName");
        QVERIFY(send.NewNetmask.isEmpty() && send.NewRouter.isEmpty());
        // The two jobs differ here on purpose of the check: the set-up has 0 and the reboot 1,
        // just as TargetNumber is 1 for the set-up and 0 for the reboot.
        QCOMPARE(send.NoWaitAfterReset, qint16(0));
        QCOMPARE(reboot.CommandCode, qint16(RunAllCmd::CMD_REBOOT));
        QCOMPARE(reboot.Target, w.CurrentID);
        QCOMPARE(reboot.TargetNumber, qint16(0));
        QCOMPARE(reboot.Password, QStringLiteral("s3cret"));
        QTEST(reboot.NewIPAddress, "rebootIP");
        QCOMPARE(reboot.ResourceIndex, qint16(0));
        QCOMPARE(reboot.NoWaitAfterReset, qint16(1));
        QVERIFY(reboot.FileName.isEmpty() && reboot.MacAddress.isEmpty() && reboot.DisplayName.isEmpty());
        QCOMPARE(run.EmptySetupText, frmChangeName::GenerateEmptySetup(kMac));
        // Both steps reached the device, which answered OK to each.
        QCOMPARE(m_dev->commands(), (QStringList{"setup_send", "ov_reboot"}));
        QVERIFY(w.WithUpdate);
        QCOMPARE(w.ResultID, typed);
        // The order matters: the question comes before anything is sent, the confirmation after
        // both answers.
        QCOMPARE(m_prompt->messages(),
                 (QStringList{"Reboot Terminal for changes to take effect ?", "Terminal and Vesk database correctly updated."}));
        QCOMPARE(w.height(), w.FullHeight);
    }

    // Done only when the device answered both steps with success; "OK"
    // somewhere in the log is not enough.
    void onlyTheDevicesSuccessCounts_data()
    {
        // The commands column shows how far the run got. A set-up that fails in whatever way
        // listed here must keep the reboot from being sent, and a device that is not alive
        // receives nothing.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("set-up refused") << "send refused" << QStringList{"setup_send"};
        QTest::newRow("reboot refused after set-up OK") << "reboot refused" << QStringList{"setup_send", "ov_reboot"};
        QTest::newRow("reboot unanswered after set-up OK") << "reboot dropped" << QStringList{"setup_send", "ov_reboot"};
        QTest::newRow("malformed answer to the set-up") << "send garbage" << QStringList{"setup_send"};
        QTest::newRow("answer without a result") << "send no result" << QStringList{"setup_send"};
        QTest::newRow("device not alive") << "dead" << QStringList{};
        // The name itself contains "OK", so a success judged by finding those letters in text that
        // carries the name would wrongly pass.
        QTest::newRow("named OKTERM, set-up refused") << "OKTERM" << QStringList{"setup_send"};
    }
    void onlyTheDevicesSuccessCounts()
    {
        QFETCH(QString, fault);
        QString given = QStringLiteral("127.0.0.1");
        if (fault == "send refused" || fault == "OKTERM")
            m_dev->setReply("setup_send", result("ERROR_PASSWORD"));
        if (fault == "reboot refused")
            m_dev->setReply("ov_reboot", result("ERROR_PASSWORD"));
        if (fault == "reboot dropped") {
            FakeDevice::Reply r;
            // The device still records the reboot command but gives no answer to it.
            r.drop = true;
            m_dev->setReply("ov_reboot", r);
        }
        if (fault == "send garbage") {
            FakeDevice::Reply r;
            // The answer breaks off right after "OK" with its elements unclosed, so the letters
            // are there but the reply is not a complete one.
            r.raw = "HTTP/1.0 200 OK\r\n\r\n<OrvaAdmin><Response><Result>OK";
            m_dev->setReply("setup_send", r);
        }
        if (fault == "send no result")
            m_dev->setReply("setup_send", result(QString()));
        // The ping hook from init() reads this state, so the run gives up before the first
        // command.
        if (fault == "dead")
            m_dev->setAlive(false);
        frmChangeName w;
        w.Prepare(given, kMac, fault == "OKTERM" ? QStringLiteral("OKTERM") : QStringLiteral("Desk"));
        w.txtNewID->setText(QStringLiteral("127.0.0.20"));
        m_prompt->answers.enqueue(Answer::Ok);
        w.cmdUpdate->click();
        QTEST(m_dev->commands(), "commands");
        QVERIFY(!w.WithUpdate);
        QCOMPARE(w.ResultID, given);
        QVERIFY(!m_prompt->messages().contains("Terminal and Vesk database correctly updated."));
        QCOMPARE(w.result(), int(QDialog::Rejected)); // still open: not accepted
        // The inputs come back, with the log in view.
        QVERIFY(w.cmdUpdate->isEnabled() && w.cmdCancel->isEnabled() && w.txtNewID->isEnabled()
                && w.chkUpdate->isEnabled());
        QCOMPARE(w.height(), w.FullHeight);
        // This closing line appears after a failed run too, so it says that the run is over and
        // not that it succeeded.
        QVERIFY(w.txtStatus->toPlainText().endsWith("===== Command(s) completed ===="));
        // Closing now gives back the identification first given.
        w.cmdCancel->click();
        QCOMPARE(w.ResultID, given);
        QVERIFY(!w.WithUpdate);
    }

    // The question comes before the window grows and before the device is contacted, so Cancel
    // leaves the compact height, no command sent and OK ready to be pressed again.
    void questionCancelled()
    {
        frmChangeName w;
        w.Prepare(QStringLiteral("127.0.0.1"), kMac, QStringLiteral("Desk"));
        const int compact = w.height();
        w.txtNewID->setText(QStringLiteral("127.0.0.20"));
        m_prompt->answers.enqueue(Answer::Cancel);
        w.cmdUpdate->click();
        QCOMPARE(m_prompt->messages(), QStringList{"Reboot Terminal for changes to take effect ?"});
        QVERIFY(m_dev->commands().isEmpty());
        QCOMPARE(w.height(), compact);
        QVERIFY(w.cmdUpdate->isEnabled());
    }

    // Cancel while the steps run is the runner's stop request; the dialog
    // stays until the run is over.
    void cancelDuringRun()
    {
        frmChangeName w;
        prepareSlowRun(w);
        bool finishedDuringRun = false;
        connect(&w, &QDialog::finished, this, [&] { finishedDuringRun = true; });
        bool refusedClose = false;
        QTimer sent;
        // This runs inside the click on cmdUpdate below. Cancel asks for the stop, and the close
        // right after it must still be refused because the run has not returned yet.
        onceSent(sent, w, [&] {
            w.cmdCancel->click();
            refusedClose = !w.close();
        });
        // Answers are taken in the order they are queued, so this order must follow that of the
        // questions.
        m_prompt->answers.enqueue(Answer::Ok);  // the question
        m_prompt->answers.enqueue(Answer::Yes); // stop the run?
        w.cmdUpdate->click();
        QVERIFY(refusedClose);
        QVERIFY(!finishedDuringRun);
        // The reboot is missing: the stop took effect while the first step was still waiting.
        QCOMPARE(m_dev->commands(), QStringList{"setup_send"});
        QVERIFY(!w.WithUpdate);
        QVERIFY(w.txtStatus->toPlainText().contains("===== Command(s) aborted by user ===="));
        // Afterwards Cancel closes again.
        QVERIFY(w.cmdCancel->isEnabled());
        w.cmdCancel->click();
        // The connection is still in place, so the flag now records the close just made, after the
        // run.
        QVERIFY(finishedDuringRun);
        QCOMPARE(w.result(), int(QDialog::Rejected));
    }

    // Escape and the close box during the run ask as Stop does; after Yes
    // the run ends and the window goes once the update has returned.
    void closeDuringRunAsks_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close box") << false;
    }
    void closeDuringRunAsks()
    {
        QFETCH(bool, escape);
        frmChangeName w;
        prepareSlowRun(w);
        w.show();
        bool finishedDuringRun = false, updateReturned = false;
        // The signal counts as early when it comes before the click on cmdUpdate has returned;
        // closing then would end the dialog under its own running update.
        connect(&w, &QDialog::finished, this, [&] { finishedDuringRun = !updateReturned; });
        QTimer sent;
        onceSent(sent, w, [&] {
            if (escape)
                QTest::keyClick(&w, Qt::Key_Escape);
            else
                w.close();
        });
        m_prompt->answers.enqueue(Answer::Ok);  // the question
        m_prompt->answers.enqueue(Answer::Yes); // stop the run?
        w.cmdUpdate->click();
        updateReturned = true;
        // Two prompts in all: the reboot question and a single request to confirm the stop.
        QCOMPARE(m_prompt->shown.size(), 2);
        QCOMPARE(m_prompt->shown.at(1).text, QStringLiteral("Please confirm:"));
        QCOMPARE(m_dev->commands(), QStringList{"setup_send"});
        QVERIFY(!w.WithUpdate);
        QVERIFY(!finishedDuringRun);
        // The window may close from the event loop after the update has returned, so this waits
        // instead of checking once.
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Rejected));
    }

    void initFormReturns_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("withUpdate");
        // Giving up returns the caller's own text with its padding, not the shortened form the
        // dialog shows.
        QTest::newRow("Cancel") << "cancel" << "127.000.000.001" << false;
        QTest::newRow("close box") << "close" << "127.000.000.001" << false;
        QTest::newRow("OK without update") << "plain" << "front-desk" << false;
        QTest::newRow("OK with update") << "update" << "127.0.0.20" << true;
    }
    void initFormReturns()
    {
        QFETCH(QString, how);
        // InitForm does not return until its dialog is done, so the steps are queued beforehand
        // and run in the dialog's event loop.
        QTimer::singleShot(0, this, [&] {
            frmChangeName *w = frmChangeName::current();
            QVERIFY(w && w->isVisible() && w->isModal());
            if (how == "cancel")
                w->cmdCancel->click();
            else if (how == "close")
                w->close();
            else {
                if (how == "plain") {
                    w->chkUpdate->click();
                    w->txtNewID->setText("front-desk");
                } else {
                    w->txtNewID->setText("127.0.0.20");
                }
                w->cmdUpdate->click();
            }
        });
        // Starts as true so that the rows expecting false prove that InitForm sets it.
        bool withUpdate = true;
        const QString r = frmChangeName::InitForm(QStringLiteral("127.000.000.001"), kMac, QStringLiteral("Desk"),
                                                  withUpdate);
        QTEST(r, "result");
        QTEST(withUpdate, "withUpdate");
        // Once InitForm has returned, no dialog may be left registered as the current one.
        QVERIFY(!frmChangeName::current());
    }
};

QTEST_MAIN(tst_rename)
#include "tst_rename.moc"
