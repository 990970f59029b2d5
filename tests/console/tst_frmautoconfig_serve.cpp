// The auto-configuration window serving fake devices on loopback: Run, a
// listed device configured with its status lines in the window's status
// box, an unlisted one opening the new-device dialog (no other device taken
// meanwhile) and getting its group at its next request, then Stop.
#include "AutoConfDevices.h"
#include "ConsoleSetup.h"
#include "InteractiveServer.h"
#include "LoopbackPort.h"
#include "Inventory.h"
#include "Mnemonics.h"
#include "Pump.h"
#include "HangGuard.h"
#include "HeldWindow.h"
#include "HungMount.h"
#include "RunnerFixture.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SystemctlStandin.h"
#include "TestFiles.h"
#include "frmAutoConfig.h"
#include "frmNewSN.h"
#include "mAutoConf.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QTreeWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QAction>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using mAutoConf::AutoConfGroup;
using vesk::test::autoConfGroup;

// Each slot opens its own window into w, fills the process-wide group list and installs a pump
// that plays the user while the server waits. A serving case runs in one order: groups and options
// set, pump installed, Run clicked, ServerStarted() awaited as false, devices joined, and only
// then the results read.
class TestFrmAutoConfigServe : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // A QPointer turns null when the window is deleted, which is what lets cleanup prove that
    // closing it also destroyed it.
    QPointer<frmAutoConfig> w;
    QString m_setup;
    vesk::test::SystemctlStandin m_systemctl; // no service installed

private slots:
    // Runs once before the first case, so the set-up file and the archive folder are shared by all
    // cases.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_setup = vesk::test::writeFileIn(m_dir, QStringLiteral("site.txt"),
                                          "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.1.2.3\r\nEND_OV_SETUP\r\n");
        QDir().mkpath(m_dir.filePath(QStringLiteral("archive")));
    }

    // Runs before each case. Settings, the group file names and the command hooks are
    // process-wide, so they are set anew here and a case does not depend on which one ran before
    // it.
    void init()
    {
        runnertest::setUpEnvironment();
        vesk::test::useEnglishTexts();
        vesk::test::resetConsoleInventory();
        Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("archive"));
        Settings.DBUseAlwaysIP = 0;
        Settings.AutoConfFile.clear();
        mAutoConf::AutoConfEnvFile.clear();
        // The hook answers 0 at once and hands the target back as the display text, so a ping step
        // that goes through it neither touches the network nor waits.
        RunAllCmd::defaultHooks().PingWithRetry = [](const QString &t, QString &display, bool, int, const vesk::CancelFn &) {
            display = t;
            return 0;
        };
    }

    void cleanup()
    {
        // The pump goes first: the lambdas installed by the cases hold references to locals that
        // ended with the case, and closing the window could otherwise still call them.
        vesk::setPump({});
        if (w) {
            // serveThroughTheWindow ends with this flag true; it is cleared so that the window
            // closes with no changes pending.
            mAutoConf::AutoConfModified = false;
            w->close();
        }
        // Deferred deletes are normally handled by an event loop, and none runs here. A null
        // receiver delivers them for all objects, so w must be null right after.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
    }

    void serveThroughTheWindow()
    {
        ScriptedPrompt prompt;
        w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        QVERIFY(w);
        QString serial;
        // The two unlisted fakes keep their built-in MAC, and the checks on the dialog title, the
        // new group and the inventory rely on it being this one.
        QVERIFY(mOrvaDevice::MacToSerial(QStringLiteral("02:5E:71:0B:00:2A"), serial, true));

        // A listed device, then an unlisted one twice.
        const QString listedMac = QStringLiteral("02:5E:71:0B:00:2B");
        QString listedSerial;
        QVERIFY(mOrvaDevice::MacToSerial(listedMac, listedSerial, true));
        // A serial list holding only the listed device, so the other MAC matches no group. The
        // list is replaced behind the window's back, hence the RefreshLSV after it.
        mAutoConf::AutoConfGroups = {autoConfGroup(QStringLiteral("Site"), mAutoConf::SerialList, {listedSerial})};
        mAutoConf::AutoConfGroups[0].Setup = m_setup;
        w->RefreshLSV(0);
        FakeAutoConfDevice known, stranger, strangerAgain;
        known.mac = listedMac;
        known.request = 2;
        strangerAgain.request = 2;
        // It is given pointers, so the fakes are declared before it and outlive it.
        vesk::test::BootingDevices devices({&known, &stranger, &strangerAgain});

        w->txtPort->setText(QString::number(vesk::test::freeLoopbackPort()));
        w->chkManual->click();
        // A reference into the window's own server, so the values and callbacks set through it
        // must be in place before Run is clicked.
        InteractiveServer::Options &o = w->server().options();
        o.IdleMs = 20;
        o.SecondMs = 300;
        // The devices start only once the server reports its port, so none can connect before the
        // socket listens.
        o.OnListening = [&](int port) { devices.start(quint16(port)); };
        int served = 0;
        o.OnServed = [&] {
            // The unlisted device counts as served even though it is sent nothing: listed 1,
            // unlisted 2, its second request 3, which triggers Stop.
            if (++served >= 3)
                w->mnuStop->trigger();
        };

        // The dialog's answer, given while the server waits: a group for the
        // device, and the dialog gone.
        QElapsedTimer openFor;
        bool dialogSeen = false;
        bool acceptedWhileOpen = false;
        int servedWhenOpened = -1;
        QString dialogTitle;
        QElapsedTimer overall;
        overall.start();
        // Called again and again while the server waits. The first pass that sees the dialog only
        // records its state, later passes watch it for 800 ms, and then one fills it in and
        // accepts it.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            // Lies below the 40000 ms limit of the wait further down, so a stuck run is stopped
            // first and the checks can still report what happened.
            if (overall.elapsed() > 30000 && w->ServerStarted())
                w->server().RequestStop();
            // Fetched anew after processEvents, which may have opened or closed the dialog.
            frmNewSN *d = w->newDeviceDialog();
            if (!d || !d->isVisible())
                return;
            if (!dialogSeen) {
                dialogSeen = true;
                dialogTitle = d->windowTitle();
                servedWhenOpened = served;
                openFor.start();
                return;
            }
            // Sticky: once the count has moved while the dialog is up, the flag stays true. If the
            // dialog opened at 1 and a device were served meanwhile, 2 != 1 would set it for good.
            acceptedWhileOpen = acceptedWhileOpen || served != servedWhenOpened;
            // Holding the dialog open gives the remaining device time to try its luck; an answer
            // at once would prove nothing about devices being kept waiting.
            if (openFor.elapsed() < 800)
                return;
            d->txtSetUpFile->setText(m_setup);
            d->cmdOK->click();
        });

        w->cmdRun->click();
        QVERIFY(w->ServerStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!w->ServerStarted(), 40000);
        // The fakes' records are read only after the join, when they no longer change.
        devices.join();

        const QString status = w->server().run().StatusBox.Text();
        // The line breaks are flattened so that a failure prints the whole status on one line.
        QVERIFY2(served == 3, qPrintable(QString(status).replace(QStringLiteral("\r\n"), QStringLiteral(" | "))));
        // The listed device: its set-up, and its lines in the status box.
        QCOMPARE(known.commandNames(), QStringList{"setup_send"});
        QVERIFY(status.contains(QStringLiteral("Listening on 127.0.0.1:") + w->txtPort->text()));
        QVERIFY(status.contains(QStringLiteral("==== Connection from 127.0.0.1 ====")));
        QVERIFY(status.contains(QStringLiteral("MAC Address: ") + listedMac));
        QVERIFY(status.contains(QStringLiteral("Selected group: Site")));
        QVERIFY(status.contains(QStringLiteral("Set-Up File: ") + m_setup));
        // The status box is shown on screen, so the group's password must not appear in it.
        QVERIFY(!status.contains(vesk::test::GroupPassword));
        QVERIFY(w->txtStatus->toPlainText().contains(QStringLiteral("Selected group: Site")));
        // The unlisted device: the dialog, nothing sent; no device taken
        // while it was open; its next request fits the new group.
        QVERIFY(dialogSeen);
        QVERIFY2(dialogTitle.startsWith(serial + QStringLiteral(" - ")), qPrintable(dialogTitle));
        QVERIFY(!acceptedWhileOpen);
        QVERIFY(stranger.commands.isEmpty());
        QVERIFY(stranger.closedByService);
        QCOMPARE(strangerAgain.commandNames(), QStringList{"setup_send"});
        QCOMPARE(int(mAutoConf::AutoConfGroups.size()), 2);
        QCOMPARE(w->lsvAutoList->topLevelItemCount(), 2);
        QCOMPARE(mAutoConf::AutoConfGroups[1].Name, serial);
        // The new group lists the device as its serial followed by four empty fields. value(0)
        // gives an empty string for an empty list, so a missing item fails the comparison instead
        // of aborting.
        QCOMPARE(mAutoConf::AutoConfGroups[1].Items.value(0), serial + QStringLiteral(",,,,"));
        QVERIFY(mAutoConf::AutoConfModified);
        QVERIFY(w->isEnabled());
        // Both devices are in the inventory under the window's folder.
        Inventory &inv = Inventory::instance();
        for (const QString &mac : {listedMac, QStringLiteral("02:5E:71:0B:00:2A")}) {
            const QString key = inv.FindDeviceByMAC(mac);
            QVERIFY2(!key.isEmpty(), qPrintable(mac));
            QCOMPARE(inv.parentKey(key), Inventory::RootKey);
        }
        // Stopped: the window is idle again.
        QVERIFY(status.endsWith(QStringLiteral(" \r\nService stopped")));
        // The caption is compared without its mnemonic mark. The same button serves as Stop during
        // a run, so the text shows that it has changed back.
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdRun->text()), QStringLiteral("Run"));
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->cmdExit->isEnabled());
        QVERIFY(w->frmEnv->isEnabled());
        QVERIFY(!w->mnuStop->isEnabled());
        QVERIFY(!w->cmdCancel->isEnabled());
    }

    // Stop while a device's steps run: the device is served to its end, Run
    // stays off until the server has ended, then the window is idle.
    void stopWhileServing()
    {
        ScriptedPrompt prompt;
        w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        // A default group takes the device without listing its serial, so no new-device dialog
        // comes into play.
        mAutoConf::AutoConfGroups = {autoConfGroup(QStringLiteral("All"), mAutoConf::DefaultGroup)};
        mAutoConf::AutoConfGroups[0].Setup = m_setup;
        FakeAutoConfDevice d;
        d.request = 2;
        FakeAutoConfDevice::Reply slow;
        // The late reply keeps the set-up step running for 800 ms, long enough for the pump to
        // press Stop in the middle of it.
        slow.delayMs = 800;
        d.replies[QStringLiteral("setup_send")] = {slow};
        vesk::test::BootingDevices devices({&d});
        w->txtPort->setText(QString::number(vesk::test::freeLoopbackPort()));
        InteractiveServer::Options &o = w->server().options();
        o.IdleMs = 20;
        o.SecondMs = 300;
        o.OnListening = [&](int port) { devices.start(quint16(port)); };
        bool stopAsked = false, runOnBeforeEnd = false;
        QElapsedTimer overall;
        overall.start();
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (overall.elapsed() > 30000)
                w->server().RequestStop();
            // An enabled Cancel is taken as the sign that a device's steps are running; it is off
            // again when the window is idle.
            if (!stopAsked && w->cmdCancel->isEnabled()) {
                stopAsked = true;
                w->mnuStop->trigger();
            } else if (stopAsked && w->ServerStarted() && w->cmdRun->isEnabled()) {
                runOnBeforeEnd = true;
            }
        });
        w->cmdRun->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->ServerStarted(), 40000);
        devices.join();
        QVERIFY(stopAsked);
        QVERIFY(!runOnBeforeEnd);
        // The step under way at the Stop was neither cut off nor repeated.
        QCOMPARE(d.commandNames(), QStringList{"setup_send"});
        const QString status = w->server().run().StatusBox.Text();
        QVERIFY(status.contains(QStringLiteral("===== Command(s) completed ====")));
        QVERIFY(status.endsWith(QStringLiteral(" \r\nService stopped")));
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->cmdExit->isEnabled());
    }

    // Stop while a device's set-up is read from a share whose open does not
    // answer: during the read the window refuses all but Stop and Abort,
    // and Stop ends the read and the serving; nothing is sent.
    void stopDuringAHeldRead()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        vesk::test::HungMount hung(m_dir.filePath(QStringLiteral("hungsetup")), QStringLiteral("site.txt"),
                                   "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=10.1.2.3\r\nEND_OV_SETUP\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        ScriptedPrompt prompt;
        w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        mAutoConf::AutoConfGroups = {autoConfGroup(QStringLiteral("All"), mAutoConf::DefaultGroup)};
        mAutoConf::AutoConfGroups[0].Setup = hung.filePath();
        FakeAutoConfDevice d;
        d.request = 2;
        vesk::test::BootingDevices devices({&d});
        w->txtPort->setText(QString::number(vesk::test::freeLoopbackPort()));
        InteractiveServer::Options &o = w->server().options();
        o.IdleMs = 20;
        o.SecondMs = 300;
        o.OnListening = [&](int port) { devices.start(quint16(port)); };
        bool stopped = false, stopLive = false, guarded = false;
        QStringList acted;
        QElapsedTimer overall;
        overall.start();
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            // The guard's stop would also end the run, so it is recorded and fails the case;
            // otherwise it could pass for the effect of the Stop click.
            if (overall.elapsed() > 60000 && !guarded) {
                guarded = true; // a hang's guard only
                w->server().RequestStop();
            }
            // The count leaves zero only when the read has reached the hanging open, which is the
            // moment the case is about.
            if (stopped || hung.heldOpens() == 0)
                return;
            // Set before the clicks, so a pump call nested inside them returns above and does not
            // press everything again.
            stopped = true;
            // Collects the controls that reacted although they should be refused. It has to come
            // before Stop is clicked, while the read is still held.
            acted = vesk::test::pressEveryControlButLive(w);
            stopLive = w->cmdRun->isEnabled();
            // During serving this button is Stop. A mouse click takes the path of real input, so a
            // disabled button would ignore it and the run would go on to the guard.
            QTest::mouseClick(w->cmdRun, Qt::LeftButton);
        });
        w->cmdRun->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->ServerStarted(), 90000);
        devices.join();
        QVERIFY(!guarded);
        QVERIFY(stopped);
        QVERIFY(stopLive);
        QVERIFY2(acted.isEmpty(), qPrintable(acted.join(QStringLiteral(" | "))));
        QVERIFY(d.commandNames().isEmpty());
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->cmdExit->isEnabled());
        // Released only after the run has ended, which shows that Stop did not need the open to
        // return. The thread left in it can then finish, and the count must fall to 0.
        hung.release();
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // A port already taken: the bind line, and the window back to idle.
    void portInUse()
    {
        ScriptedPrompt prompt;
        const vesk::test::TakenLoopbackPort other;
        // Binding to port 0 lets the system choose any free port, so it could never collide; the
        // case needs a real number.
        QVERIFY(other.port() != 0);
        const int port = other.port();
        w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        w->txtPort->setText(QString::number(port));
        // No guard and no stop request here: the failed bind has to end the run by itself.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        w->cmdRun->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->ServerStarted(), 30000);
        QVERIFY(w->txtStatus->toPlainText().contains(QStringLiteral("ERR: Can not bind 127.0.0.1:%1").arg(port)));
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdRun->text()), QStringLiteral("Run"));
        QVERIFY(w->cmdRun->isEnabled());
        QVERIFY(w->cmdExit->isEnabled());
        QVERIFY(w->SSTabMode->isTabEnabled(1));
    }

    // The server's longest line, the privilege advice, shows whole in the
    // status box: it wraps, and nothing is left past the box's edge.
    void privilegeLineShowsWhole()
    {
        ScriptedPrompt prompt;
        w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        // Wrapping and scroll ranges follow from the laid-out size, so the window must really be
        // on screen before the box is measured.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        const QString line = mTranslate::GetMessage(QStringLiteral("AUTOCONF_PRIVILEGE"))
                                 .replace(QStringLiteral("%1"), QStringLiteral("80"));
        // Makes sure the long text was found; a short fallback would fit the box and prove
        // nothing.
        QVERIFY2(line.contains(QStringLiteral("cap_net_bind_service")), qPrintable(line));
        w->AddLineStatus(line);
        QVERIFY(w->txtStatus->toPlainText().contains(line));
        // toPlainText gives the line unbroken however it is wrapped, so the fit is read from the
        // scroll bar: a maximum of 0 means there is nothing to scroll to sideways.
        QCOMPARE(w->txtStatus->horizontalScrollBar()->maximum(), 0);
    }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(TestFrmAutoConfigServe)
#include "tst_frmautoconfig_serve.moc"
