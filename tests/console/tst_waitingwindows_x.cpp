// Windows whose handlers wait (a name behind a name server that never
// answers), and what may happen meanwhile: the close box through the window
// manager, Escape, the program's quit, a device announced to the DHCP
// listener (the main window's device list rebuilt), the window's own Stop or
// Cancel. The program lives, the window closes once its handler has
// returned, no box is left open or comes back for a closed window, and no
// list is cut short. Under Xvfb with openbox.
#include "BusyLoops.h"
#include "ConsoleSetup.h"
#include "MessageBoxPrompt.h"
#include "NetNamespace.h"
#include "Pump.h"
#include "Selection.h"
#include "WindowKeys.h"
#include "WindowOwner.h"
#include "HangGuard.h"
#include "HeldLookUpPing.h"
#include "XSession.h"
#include "console/commands/frmTelnet.h"
#include "FakeDevice.h"
#include "NTServiceControl.h"
#include "ServiceModeTab.h"
#include "SystemctlStandin.h"
#include "frmAddDevice.h"
#include "frmAutoConfig.h"
#include "frmFind.h"
#include "frmListDiscover.h"
#include "mAutoConf.h"
#include "frmCommand.h"
#include "frmDeviceNoIP.h"
#include "frmStatus.h"
#include "frmDiscover.h"
#include "frmPing.h"
#include "frmRefresh.h"
#include "frmShipping.h"
#include "frmStore.h"
#include "frmWakeOnLan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <optional>

// Last: Xlib's macros would clash with the headers above.
#include "XClose.h"


namespace {
enum Kind { RemoteAccessPing, RemoteAccessConnect, PingWindow, PingOne, Refresh, AddDevicePing, StorePing, StoreRun,
            CommandPing, NewTerminalResolve, ServiceInstall, ServiceStop, CommandSilent, StatusSilent, InteractiveServe,
            WakeOnLanRun, ShippingPing };
enum Event { CloseBox, Escape, Quit, Dhcp, Cancel };

const QString kMac = QStringLiteral("02:5E:71:0B:00:01"); // a device with remote control
}

class tst_WaitingWindowsX : public QObject {
    Q_OBJECT
    QString m_missing;
    QTemporaryDir m_dir;
    MessageBoxPrompt m_boxes;
    bool m_ready = false;
    std::optional<vesk::test::BusyLoops> m_busy; // beside the held look-ups

public:
    explicit tst_WaitingWindowsX(QString missing) : m_missing(std::move(missing)) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs a network namespace of its own (root)");
        // A try waits 2 s: long enough for what the row does meanwhile.
        if (!vesk::test::useOwnResolverConf(m_dir.filePath(QStringLiteral("resolv.conf")),
                                            "nameserver 127.0.0.53\noptions timeout:2 attempts:1\n"))
            QSKIP("no resolver configuration of the test's own");
        vesk::test::useEnglishTexts();
        vesk::prompt::setHandler(&m_boxes);
        // As the console runs: the window's events between the rounds of a wait.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        vesk::ui::InstallWindowOwnership();
        Settings.HostIP = QStringLiteral("127.0.0.1");
        Settings.DHCPServer = 0;
        m_ready = true;
    }
    void cleanupTestCase()
    {
        m_busy.reset();
        if (!m_ready)
            return;
        vesk::test::dropOwnResolverConf();
        vesk::prompt::setHandler(nullptr);
        vesk::setPump({});
    }

    // The windows that grey the main window while they run belong to it on
    // the desktop: a click on the main window leaves them above it.
    void ownedByTheMainWindow_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *n : {"frmDiscover", "frmRefresh", "frmPing", "frmTelnet", "frmAutoConfig", "frmListDiscover",
                              "frmForShipping", "frmWOL", "frmSearch"})
            QTest::newRow(n) << n;
    }
    void ownedByTheMainWindow()
    {
        QFETCH(QString, name);
        QWidget main;
        main.setObjectName(QStringLiteral("frmMain"));
        main.resize(600, 400);
        main.show();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        if (name == QLatin1String("frmDiscover"))
            frmDiscover::Show();
        else if (name == QLatin1String("frmRefresh"))
            frmRefresh::Show();
        else if (name == QLatin1String("frmPing"))
            frmPing::GoPing(frmPing::FromMain, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        else if (name == QLatin1String("frmAutoConfig"))
            frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        else if (name == QLatin1String("frmListDiscover"))
            frmListDiscover::FillResultList({}, &main);
        else if (name == QLatin1String("frmForShipping"))
            frmForShipping::Show();
        else if (name == QLatin1String("frmWOL"))
            frmWOL::PrepareCommand();
        else if (name == QLatin1String("frmSearch"))
            frmSearch::InitBox(QString(), 0, 0, 0, 0, 0, 0);
        else
            frmTelnet::TelnetBox(QStringLiteral("127.0.0.1"), kMac);
        QWidget *w = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == name && top->isVisible())
                w = top;
        QVERIFY(w);
        const auto closeIt = qScopeGuard([w] {
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w->winId()),
                                              QStringLiteral("WM_TRANSIENT_FOR")});
        QVERIFY(xprop.waitForFinished(30000));
        const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
        const QRegularExpression id(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
        const auto m = id.match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        QCOMPARE(m.captured(1).mid(2).toULongLong(nullptr, 16), quint64(main.winId()));
    }

    void table_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("event");
        const char *windows[] = {"remote access ping", "remote access connect", "ping window", "ping of one device",
                                 "refresh", "add a device ping", "object store ping", "object store list",
                                 "command dialog ping", "new terminal resolve", "service mode install",
                                 "service mode stop", "command dialog silent device", "status silent device",
                                 "interactive server", "wake on lan run", "shipping ping"};
        const char *events[] = {"close box", "escape", "quit", "dhcp announcement", "its cancel"};
        for (int w = RemoteAccessPing; w <= ShippingPing; ++w)
            for (int e = CloseBox; e <= Cancel; ++e)
                // The window's own Stop or Cancel, where it has one that the
                // wait leaves enabled. The command dialog is greyed while its
                // ping window stands (whose Escape the one-device rows press).
                // The windows of a wait of their own have no DHCP row: their
                // list is their own.
                if ((e != Cancel || w == RemoteAccessPing || w == RemoteAccessConnect || w == PingWindow || w == PingOne
                     || w == CommandSilent || w == StatusSilent || w == WakeOnLanRun)
                    && (e != Escape || w != CommandPing) && (e != Dhcp || w <= CommandPing))
                    QTest::addRow("%s, %s", windows[w], events[e]) << w << e;
    }
    void table()
    {
        QFETCH(int, window);
        QFETCH(int, event);
        // Names of the row's own: a look-up of an earlier row may still run.
        const QString first = QStringLiteral("w%1e%2a.lab").arg(window).arg(event);
        const QString second = QStringLiteral("w%1e%2b.lab").arg(window).arg(event);
        // Nothing of an earlier row's quit is left.
        QVERIFY(!vesk::WaitScope::closing(nullptr));
        QUdpSocket silent; // bound, never answered
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        vesk::test::resetConsoleInventory();
        TargetList.clear();
        TargetList.append(first, QStringLiteral("one"), QStringLiteral("02:5E:71:0B:66:01"));
        TargetList.append(second, QStringLiteral("two"), QStringLiteral("02:5E:71:0B:66:02"));

        // The window, and the click that starts its waiting handler.
        QPointer<QWidget> w;
        std::function<void()> start;
        std::function<QString()> log = [] { return QString(); };
        // The handler waits: by default the name server has the question.
        std::function<bool()> waiting = [&silent] { return silent.hasPendingDatagrams(); };
        // A window that opens in the handler itself.
        std::function<QWidget *()> opened = [] { return frmPing::current(); };
        // The boxes a close asks (the run's question), answered Yes.
        QStringList asked;
        std::optional<vesk::test::SystemctlStandin> systemctl;
        std::unique_ptr<FakeDevice> device;
        const auto released = qScopeGuard([&] {
            if (device)
                device->release();
            if (systemctl)
                for (const char *verb : {"show", "stop"})
                    systemctl->holdVerb(QString::fromLatin1(verb), false);
        });
        switch (window) {
        case RemoteAccessPing:
        case RemoteAccessConnect: {
            frmTelnet::TelnetBox(first, kMac);
            frmTelnet *t = frmTelnet::instance();
            w = t;
            QPushButton *b = window == RemoteAccessPing ? t->cmdPing : t->cmdConnect;
            start = [b] { b->click(); };
            log = [t] { return t->txtTelnet->toPlainText(); };
            break;
        }
        case PingWindow:
        case PingOne: {
            const QStringList names = window == PingOne ? QStringList{first}
                                                        : QStringList{first, second};
            if (window == PingWindow) {
                frmPing::GoPing(frmPing::FromMain, names);
                w = frmPing::current();
                start = [p = QPointer<frmPing>(frmPing::current())] { p->cmdRunStop->click(); };
                log = [p = QPointer<frmPing>(frmPing::current())] { return p ? p->txtStatus->toPlainText() : QString(); };
            } else {
                // The window stands for the one device while it is pinged.
                start = [names] { frmPing::GoPing(frmPing::FromMain, names); };
            }
            break;
        }
        case Refresh: {
            frmRefresh::QueryPort = 161;
            frmRefresh::Show();
            frmRefresh *r = frmRefresh::instance();
            w = r;
            start = [r] { r->cmdRun->click(); };
            log = [r] { return r->statusBox().Text(); };
            break;
        }
        case AddDevicePing: {
            frmAddDevice *d = frmAddDevice::EditDevice(Inventory::RootKey, QString(), QString(), QString(), QString(), QString());
            d->txtIpAddr->setText(first);
            w = d;
            start = [d] { d->cmdPing->click(); };
            break;
        }
        case CommandPing: {
            // Its Ping of the one device selected in the main window.
            TargetList.clear();
            TargetList.append(first, QStringLiteral("one"), QStringLiteral("02:5E:71:0B:66:01"));
            PingList = QStringList{QString(), first};
            PingCount = 1;
            frmCommand *c = frmCommand::PrepareCommand(0);
            w = c;
            QPushButton *ping = c->findChild<QPushButton *>(QStringLiteral("cmdPing"));
            QVERIFY(ping);
            start = [ping] { ping->click(); };
            break;
        }
        case NewTerminalResolve: {
            frmDeviceNoIP *d = frmDeviceNoIP::Start(QStringLiteral("02:5E:71:0B:66:01"), first);
            d->chkSNMP->setChecked(false);
            d->chkResolve->setChecked(true);
            w = d;
            start = [d] { d->cmdCheck->click(); };
            break;
        }
        case ServiceInstall:
        case ServiceStop: {
            systemctl.emplace();
            NTServiceControl::ProgramFolder = qEnvironmentVariable("VESK_BIN_DIR");
            const QString verb = window == ServiceInstall ? QStringLiteral("show") : QStringLiteral("stop");
            if (window == ServiceStop) {
                NTServiceControl::ServiceAccount = QStringLiteral("LocalSystem");
                // Installed by the test itself, before any window waits.
                vesk::WaitScope waits{vesk::WaitScope::Process{}};
                QCOMPARE(NTServiceControl::InstallAutoConfService(0), 0);
                systemctl->forceActiveState(QStringLiteral("Vesk_AutoConf_Service.service"), QStringLiteral("active"));
            }
            frmAutoConfig *a = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
            w = a;
            QPushButton *b = window == ServiceInstall ? a->serviceTab->cmdInstall : a->serviceTab->cmdStart;
            QVERIFY(b->isEnabled());
            systemctl->holdVerb(verb);
            start = [b] { b->click(); };
            waiting = [&systemctl, verb] { return systemctl->holding(verb); };
            break;
        }
        case CommandSilent:
        case StatusSilent: {
            // A device that takes the request and stays silent until told.
            device = std::make_unique<FakeDevice>(QStringLiteral("02:5E:71:0B:66:01"), QStringLiteral("127.0.0.1"));
            QVERIFY(device->start());
            FakeDevice::Reply held;
            held.held = true;
            device->setReply(QStringLiteral("ov_message"), held);
            device->setReply(QStringLiteral("ov_version"), held);
            Settings.XMLPort = device->port();
            TargetList.clear();
            TargetList.append(QStringLiteral("127.0.0.1"), QStringLiteral("one"), QStringLiteral("02:5E:71:0B:66:01"));
            TargetList.append(second, QStringLiteral("two"), QStringLiteral("02:5E:71:0B:66:02"));
            waiting = [&device] { return !device->requests().isEmpty(); };
            if (window == StatusSilent) {
                start = [] { frmStatus::InitBox(); };
                opened = [] { return frmStatus::current(); };
                log = [&w] {
                    auto *f = qobject_cast<frmStatus *>(w.data());
                    return f ? f->txtStatus->toPlainText() : QString();
                };
                break;
            }
            frmCommand *c = frmCommand::PrepareCommand(9);
            c->findChild<QPlainTextEdit *>(QStringLiteral("txtMsg"))->setPlainText(QStringLiteral("m"));
            w = c;
            QPushButton *run = c->findChild<QPushButton *>(QStringLiteral("cmdRun"));
            QVERIFY(run);
            start = [run] { run->click(); };
            log = [c] { return c->run().StatusBox.Text(); };
            break;
        }
        case InteractiveServe: {
            frmAutoConfig *a = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
            w = a;
            a->txtPort->setText(QStringLiteral("4711"));
            mAutoConf::AutoConfModified = false;
            start = [a] {
                a->cmdRun->click();
                a->ListenConnections();
            };
            waiting = [a] { return a->txtStatus->toPlainText().contains(QStringLiteral("Listening on")); };
            break;
        }
        case WakeOnLanRun: {
            // One device (no group question), pinged first: its name's look-up hangs.
            TargetList.clear();
            TargetList.append(first, QStringLiteral("one"), QStringLiteral("02:5E:71:36:66:01"));
            frmWOL::PrepareCommand();
            QPointer<frmWOL> o = frmWOL::instance();
            o->chkPing->setChecked(true);
            w = o;
            start = [o] { o->cmdRun->click(); };
            log = [o] { return o ? o->statusBox().Text() : QString(); };
            break;
        }
        case ShippingPing: {
            // An address behind a link whose far side answers nothing: the
            // attempts wait for answers that never come.
            vesk::test::run({"ip", "link", "add", "wwdrop0", "type", "veth", "peer", "name", "wwdrop1"});
            vesk::test::run({"ip", "address", "replace", "10.77.0.1/24", "dev", "wwdrop0"});
            QVERIFY(vesk::test::must({"ip", "link", "set", "wwdrop0", "up"}));
            QVERIFY(vesk::test::must({"ip", "link", "set", "wwdrop1", "up"}));
            frmForShipping::Show();
            frmForShipping *s = frmForShipping::instance();
            s->optIDOV_Click(1);
            s->txtMAC->setText(QStringLiteral("02:5E:71:36:66:01"));
            s->txtIP->setText(QStringLiteral("10.77.0.5"));
            s->txtFirmware->clear();
            w = s;
            start = [s] { s->cmdSetIt->click(); };
            waiting = [s] { return s->run().StatusBox.Text().contains(QStringLiteral("Sending new IP address")); };
            break;
        }
        case StorePing:
        case StoreRun: {
            if (window == StorePing) {
                TargetList.clear();
                TargetList.append(first, QStringLiteral("one"), QStringLiteral("02:5E:71:0B:66:01"));
            }
            frmStore *s = frmStore::InitBox(true);
            w = s;
            QPushButton *b = window == StorePing ? s->cmdPing : s->cmdRefresh;
            start = [b] { b->click(); };
            log = [s] { return s->txtStatus->toPlainText(); };
            break;
        }
        }
        if (w) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        const auto closeAll = qScopeGuard([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->isVisible())
                    top->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });

        // Boxes that come up are read and closed (none is meant to stay).
        QStringList boxes;
        QTimer boxWatch;
        boxWatch.setInterval(20);
        connect(&boxWatch, &QTimer::timeout, &boxWatch, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                    // The run's question, which a close asks as Abort does: Yes.
                    if (QAbstractButton *yes = box->button(QMessageBox::Yes); yes && box->button(QMessageBox::No)) {
                        asked << box->text();
                        yes->click();
                        continue;
                    }
                    boxes << box->text();
                    box->reject();
                }
        });
        boxWatch.start();

        // While the look-up hangs (the name server has the question), the
        // event comes, from inside the handler's wait.
        bool during = false, returned = false;
        QTimer probe;
        probe.setInterval(20);
        connect(&probe, &QTimer::timeout, &probe, [&] {
            if (returned || during || !waiting())
                return;
            QWidget *target = w ? w.data() : opened();
            if (!target)
                return;
            w = target;
            during = true;
            switch (event) {
            case CloseBox:
                QVERIFY(vesk::test::closeThroughWindowManager(target->winId()));
                break;
            case Escape:
                QTest::keyClick(QApplication::focusWidget() && QApplication::focusWidget()->window() == target
                                    ? QApplication::focusWidget()
                                    : target,
                                Qt::Key_Escape);
                break;
            case Quit:
                QCoreApplication::quit();
                break;
            case Cancel:
                if (auto *t = qobject_cast<frmTelnet *>(target))
                    t->cmdCancel->click();
                else if (auto *p = qobject_cast<frmPing *>(target))
                    p->cmdRunStop->click();
                else if (auto *b = target->findChild<QPushButton *>(QStringLiteral("cmdCancel")))
                    b->click();
                break;
            case Dhcp:
                // What the DHCP listener's announcement does to the main
                // window's list of selected devices.
                TargetList.clear();
                TargetList.append(QStringLiteral("127.0.0.9"), QStringLiteral("new"), QStringLiteral("02:5E:71:0B:66:09"));
                break;
            }
        });
        probe.start();
        {
            vesk::test::HangGuard guard("a window's waiting handler", 120000);
            QTimer::singleShot(0, qApp, [&] {
                start();
                returned = true;
            });
            if (event == Quit) {
                // As the program runs: its quit ends the application's loop,
                // once the handler has returned.
                QCoreApplication::exec();
                QVERIFY(returned);
                // The quit closed the last window, and that posted a quit of
                // its own (the application quits when its last window
                // closes): the loop ended on the first. Left queued, the
                // second would end the loop of every later box at once, so
                // that a later row's question would never be asked.
                QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
            }
            QTRY_VERIFY_WITH_TIMEOUT(returned, 60000);
        }
        probe.stop();
        QVERIFY2(during, "the event came after the wait");

        // A run's close or Abort asks once, as Abort does; the quit asks nothing.
        const bool runWindow = window == CommandSilent || window == StatusSilent;
        QVERIFY2(asked.size() == (runWindow && event != Quit ? 1 : 0),
                 qPrintable(asked.join(QStringLiteral(" | ")) + QStringLiteral(" / ") + boxes.join(QStringLiteral(" | "))));
        if (event == Cancel && runWindow) {
            // The run ends at once, aborted, before the next device; the window stays.
            QVERIFY(w && w->isVisible());
            QTRY_VERIFY2(log().contains(QStringLiteral("aborted by user")), qPrintable(log()));
            QVERIFY2(!log().contains(second), qPrintable(log()));
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QStringLiteral(" | "))));
        } else if (event == Dhcp && window == PingOne) {
            // The window stands for its one ping only, and the answer is a box
            // of the window that asked: the name did not resolve.
            QTRY_VERIFY_WITH_TIMEOUT(!w || !w->isVisible(), 30000);
            QVERIFY2(boxes.join(QStringLiteral(" | ")).contains(first + QStringLiteral(" (unresolved)")),
                     qPrintable(boxes.join(QStringLiteral(" | "))));
        } else if (event == Cancel && window != PingOne) {
            // The window stays and says that the run was stopped; the next
            // name is never tried.
            QVERIFY(w && w->isVisible());
            QVERIFY2(log().contains(QStringLiteral("aborted by user")), qPrintable(log()));
            QVERIFY2(!log().contains(second), qPrintable(log()));
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QStringLiteral(" | "))));
        } else if (event == Dhcp) {
            // The window stays; a list walked meanwhile went to its end.
            QVERIFY(w && w->isVisible());
            if (window == Refresh || window == PingWindow || window == StoreRun)
                QVERIFY2(log().contains(second), qPrintable(log()));
        } else {
            // Closed once its handler returned, without a box of its own.
            QTRY_VERIFY_WITH_TIMEOUT(!w || !w->isVisible(), 30000);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QStringLiteral(" | "))));
        }
        boxWatch.stop();
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox *>(top) || !top->isVisible(), qPrintable(top->objectName()));
    }

    // Remote Access's Ping on a name whose look-up the name server holds, on
    // a loaded machine, then the close box: the close is read while the
    // look-up is still held, and the window goes. The Ping comes as the
    // user's click (through the X server) or as a queued call; each row is
    // one try.
    void remoteAccessCloseDuringHeldLookUp_data()
    {
        QTest::addColumn<bool>("xClick");
        for (int i = 1; i <= 20; ++i)
            for (const bool x : {true, false})
                QTest::addRow("%s %02d", x ? "click" : "queued", i) << x;
    }
    void remoteAccessCloseDuringHeldLookUp()
    {
        QFETCH(bool, xClick);
        if (!m_busy)
            QVERIFY(m_busy.emplace().start());
        // The resolver reads its configuration again once the file changes.
        const auto tries = [this](const QByteArray &options) {
            QFile f(m_dir.filePath(QStringLiteral("resolv.conf")));
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && f.write("nameserver 127.0.0.53\noptions " + options + "\n") > 0;
        };
        QVERIFY(tries("timeout:30 attempts:1"));
        const auto shortTries = qScopeGuard([&] { tries("timeout:2 attempts:1"); });
        QUdpSocket silent; // bound, never answered: each try is held
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        static int row = 0;
        frmTelnet::TelnetBox(QStringLiteral("held%1.lab").arg(++row), kMac);
        QPointer<frmTelnet> w = frmTelnet::instance();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(!vesk::test::managedFrame(w->winId()).isEmpty());
        const auto closeAll = qScopeGuard([&] {
            if (w)
                w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        vesk::test::HeldLookUpPing<frmTelnet> ping(w, silent);
        vesk::test::HangGuard guard("Remote Access's Ping on a held look-up", 240000);
        QVERIFY(ping.click(xClick));
        QTRY_VERIFY_WITH_TIMEOUT(ping.returned && (!w || !w->isVisible()), 120000);
        QVERIFY(ping.sent && ping.closeSent);
        QVERIFY2(ping.heldAtEnd, "the close was read only once the look-up had ended");
        QVERIFY2(ping.boxes.isEmpty(), qPrintable(ping.boxes.join(QStringLiteral(" | "))));
    }

    // The information window's first ping on a name whose look-up the name
    // server holds, then its close box: the run's question comes while the
    // look-up is still held, not once the look-up has given up; Yes ends
    // the retrieval and the window.
    void statusCloseDuringHeldLookUp()
    {
        // The resolver reads its configuration again once the file changes.
        const auto tries = [this](const QByteArray &options) {
            QFile f(m_dir.filePath(QStringLiteral("resolv.conf")));
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && f.write("nameserver 127.0.0.53\noptions " + options + "\n") > 0;
        };
        QVERIFY(tries("timeout:30 attempts:1"));
        const auto shortTries = qScopeGuard([&] { tries("timeout:2 attempts:1"); });
        QUdpSocket silent; // bound, never answered: the try is held
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        vesk::test::resetConsoleInventory();
        TargetList.clear();
        TargetList.append(QStringLiteral("statusheld.lab"), QStringLiteral("one"), kMac);
        bool inPing = false, pingReturned = false;
        auto &hook = RunAllCmd::defaultHooks().PingDevice;
        const auto plain = hook;
        const auto restore = qScopeGuard([&] { RunAllCmd::defaultHooks().PingDevice = plain; });
        hook = [&](const QString &target, bool purge, int ms, const vesk::CancelFn &cancel) {
            inPing = true;
            const bool alive = plain(target, purge, ms, cancel);
            pingReturned = true;
            return alive;
        };
        QPointer<QWidget> w;
        const auto closeAll = qScopeGuard([&] {
            if (w)
                w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        // The close box once the name server has the question; the run's
        // question answered Yes, noting whether the look-up was still held.
        bool closeSent = false;
        QStringList asked, boxes;
        bool heldWhenAsked = false;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, &watch, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                    if (QAbstractButton *yes = box->button(QMessageBox::Yes); yes && box->button(QMessageBox::No)) {
                        if (asked.isEmpty())
                            heldWhenAsked = inPing && !pingReturned;
                        asked << box->text();
                        yes->click();
                        continue;
                    }
                    boxes << box->text();
                    box->reject();
                }
            if (!w)
                w = frmStatus::current();
            if (!closeSent && w && w->isVisible() && silent.hasPendingDatagrams())
                closeSent = vesk::test::closeThroughWindowManager(w->winId());
        });
        watch.start();
        bool returned = false;
        {
            vesk::test::HangGuard guard("the information window's ping on a held look-up", 240000);
            QTimer::singleShot(0, qApp, [&] {
                frmStatus::InitBox();
                returned = true;
            });
            QTRY_VERIFY_WITH_TIMEOUT(returned && pingReturned && (!w || !w->isVisible()), 120000);
        }
        watch.stop();
        QVERIFY(closeSent);
        QCOMPARE(asked.size(), 1);
        QVERIFY2(heldWhenAsked, "the close was asked only once the look-up had ended");
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QStringLiteral(" | "))));
    }

    // No thread can be started for Remote Access's Ping look-up (a process
    // limit reached on a loaded machine): the window stays alive meanwhile,
    // its close box ends the wait and the window, and the look-up never runs
    // on the window's thread (the name server would then have been asked).
    void remoteAccessCloseWhileNoThreadForTheLookUp_data()
    {
        QTest::addColumn<bool>("xClick");
        QTest::addRow("click") << true;
        QTest::addRow("queued") << false;
    }
    void remoteAccessCloseWhileNoThreadForTheLookUp()
    {
        QFETCH(bool, xClick);
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        QUdpSocket silent; // bound, never answered
        QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
        static int row = 0;
        frmTelnet::TelnetBox(QStringLiteral("nothread%1.lab").arg(++row), kMac);
        QPointer<frmTelnet> w = frmTelnet::instance();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const auto closeAll = qScopeGuard([&] {
            if (w)
                w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        vesk::test::HeldLookUpPing<frmTelnet> ping(w, silent);
        ping.limitThreadsOnEntry();
        {
            vesk::test::HangGuard guard("Remote Access's Ping with no thread for its look-up", 240000);
            QVERIFY(ping.click(xClick));
            QTRY_VERIFY_WITH_TIMEOUT(ping.returned, 120000);
        }
        ping.liftLimit();
        QVERIFY2(ping.noThreadFault().isEmpty(), qPrintable(ping.noThreadFault()));
        QTRY_VERIFY_WITH_TIMEOUT(!w || !w->isVisible(), 30000);
        QVERIFY2(ping.boxes.isEmpty(), qPrintable(ping.boxes.join(QStringLiteral(" | "))));
    }
};

int main(int argc, char **argv)
{
    vesk::test::enterPrivateNetns(argc, argv);
    vesk::test::XSession x;
    QApplication app(argc, argv);
    tst_WaitingWindowsX t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_waitingwindows_x.moc"
