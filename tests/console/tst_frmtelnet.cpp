// The remote access dialog: the session kinds a device's family offers, the
// port and ping rules, the outside telnet program's arguments, and Connect
// opening each kind of session.
#include "ActivationWatch.h"
#include "FakeRemoteControl.h"
#include "FakeRfbServer.h"
#include "ScriptedPrompt.h"
#include "SessionAddress.h"
#include "Settings.h"
#include "frmScreen.h"
#include "frmSpyScreen.h"
#include "console/commands/frmTelnet.h"
#include "mPing.h"
#include "frmVNCScreen.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mVariable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>
#include <QFile>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using vesk::remote::SessionOpener;

namespace {
// Splits the log at runs of line breaks and drops empty pieces, so CRLF endings and blank lines do
// not turn into entries of their own.
QStringList lines(const frmTelnet *w)
{
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    return w->txtTelnet->toPlainText().split(breaks, Qt::SkipEmptyParts);
}
}

// Most tests replace the outside world through static hooks of the dialog: PingDevice records the
// address and returns m_pingStatus, and OpenRemoteControl and OpenVnc may be swapped for
// recorders. The end-to-end tests put the real openers back and run against local servers. Each
// test opens the dialog with openFor, and cleanup must leave no instance behind.
class TestFrmTelnet : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Addresses in the order they were pinged; an empty list proves that a path does no ping at
    // all.
    QStringList m_pinged;
    // The real openers, saved before any test puts a recorder in their place. Tests that need a
    // true session copy them back first, as the recorders refer to variables of tests that have
    // ended.
    std::function<void(SessionOpener &, const QString &, const QString &)> m_openRemoteControl;
    std::function<void(SessionOpener &, const frmTelnet::VncStart &)> m_openVnc;
    // What the fake ping answers next: 0 means the device is there, and 11010 is used for one that
    // does not answer.
    int m_pingStatus = 0;

    // The MAC decides which session kinds are offered. The layout is settled at once so that
    // positions can be compared without waiting for the window to be drawn.
    frmTelnet *openFor(const QString &ip, const QString &mac)
    {
        frmTelnet::TelnetBox(ip, mac);
        frmTelnet *w = frmTelnet::instance();
        w->layout()->activate();
        return w;
    }

private slots:
    void initTestCase()
    {
        m_openRemoteControl = frmTelnet::OpenRemoteControl;
        m_openVnc = frmTelnet::OpenVnc;
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        // No packet leaves the machine: the address is noted and the prepared status returned at
        // once.
        frmTelnet::PingDevice = [this](const QString &a, const vesk::CancelFn &) {
            m_pinged << a;
            return m_pingStatus;
        };
    }
    // Tests change ports, colour depth and the outside-program switch, all of them global, so they
    // are put back before every test and data row.
    void init()
    {
        m_pinged.clear();
        m_pingStatus = 0;
        Settings.RemoteControlPort = 4098;
        Settings.VNCControlPort = 5900;
        Settings.TelnetThirdParty = 0;
        mVariable::ScreenBitsPerPixel = 32;
    }
    // The terminal window is closed first, as it holds the dialog. AfterTelnet then ends any hold
    // a session still has, without which close() would be refused.
    void cleanup()
    {
        if (frmScreen *s = frmScreen::instance())
            s->close();
        if (frmTelnet *w = frmTelnet::instance()) {
            w->AfterTelnet();
            w->close();
        }
        // A closed dialog is deleted through a posted event. Sending it now makes sure the next
        // test gets a new dialog and not this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!frmTelnet::instance());
    }

    // The string has one digit for each option: telnet, serial, remote control, VNC. So "1011"
    // means that everything except the serial set-up is offered, with 2, remote control, chosen at
    // the start.
    void optionsByMac_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("enabled"); // options 0..3
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("port");
        // An address outside the known range gets plain telnet and nothing more.
        QTest::newRow("not the maker's") << "00:11:22:33:44:55" << "1000" << 0 << "4096";
        QTest::newRow("network sessions") << "02:5E:71:0B:00:01" << "1010" << 2 << "4098";
        QTest::newRow("VNC model") << "02:5E:71:2C:00:01" << "1011" << 2 << "4098";
        QTest::newRow("OV8530") << "02:5E:71:10:00:01" << "1100" << 0 << "4096";
        // The family is found whatever the case of the hex digits, so this gives the same kind of
        // result as the upper-case OV8530 row.
        QTest::newRow("OV8560 lower case") << "02:5e:71:12:00:01" << "1100" << 0 << "4096";
    }
    void optionsByMac()
    {
        QFETCH(QString, mac);
        QFETCH(QString, enabled);
        QFETCH(int, selected);
        QFETCH(QString, port);
        frmTelnet *w = openFor(QStringLiteral("010.001.002.003"), mac);
        QString got;
        // Builds the digits in option order, which lets one comparison cover all four.
        for (QRadioButton *o : w->optSetup)
            got += o->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(got, enabled);
        QCOMPARE(w->SelectedKind(), selected);
        QVERIFY(w->optSetup[selected]->isChecked());
        QCOMPARE(w->txtTelnetPort->text(), port);
        QCOMPARE(w->txtTelnetIP->text(), QStringLiteral("10.1.2.3"));
        QVERIFY(!w->txtTelnetIP->isEnabled());
        QVERIFY(w->cmdConnect->isEnabled());
        QVERIFY(!w->chkTrueColor->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Remote Access"));
        QCOMPARE(w->cbxPort->count(), 4);
        QCOMPARE(w->cbxPort->itemText(3), QStringLiteral("COM4"));
    }

    // Each choice sets the port text and moves the port field next to its option. The serial
    // handler is called directly because this MAC does not offer that option, and a click on a
    // disabled button does nothing.
    void choosingAKind()
    {
        Settings.VNCControlPort = 5901;
        frmTelnet *w = openFor(QStringLiteral("10.1.2.3"), QStringLiteral("02:5E:71:2C:00:01"));
        // Both layouts are settled before measuring, since showing or hiding a field moves the
        // others. Level means that the vertical centres are less than 8 pixels apart.
        const auto beside = [w](int i) {
            w->layout()->activate();
            w->frmConn->layout()->activate();
            return qAbs(w->txtTelnetPort->geometry().center().y() - w->optSetup[i]->geometry().center().y()) < 8;
        };
        QVERIFY(beside(frmTelnet::RemoteControl));
        w->optSetup[frmTelnet::Vnc]->click();
        QCOMPARE(w->txtTelnetPort->text(), QStringLiteral("5901"));
        QVERIFY(w->chkTrueColor->isVisible());
        QVERIFY(beside(frmTelnet::Vnc));
        w->optSetup[frmTelnet::Telnet]->click();
        QCOMPARE(w->txtTelnetPort->text(), QStringLiteral("4096"));
        QVERIFY(!w->chkTrueColor->isVisible());
        QVERIFY(beside(frmTelnet::Telnet));
        // The serial set-up has no address row, only the port list.
        w->optSetup_Click(frmTelnet::Serial);
        QVERIFY(!w->txtTelnetIP->isVisible());
        QVERIFY(!w->txtTelnetPort->isVisible());
        QVERIFY(!w->cmdPing->isVisible());
        QVERIFY(w->cbxPort->isVisible());
        // The port field is hidden but its text still changes, and it stays in use: outsideProgram
        // shows this number being passed on for a serial set-up.
        QCOMPARE(w->txtTelnetPort->text(), QStringLiteral("4098"));
    }

    // The whole text has to be a plain number from 1 to 65535. "4098abc" must not pass as 4098,
    // and a sign is refused even before a valid number.
    void portText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("connect");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("trailing letters") << "4098abc" << false;
        QTest::newRow("too big") << "70000" << false;
        QTest::newRow("sign") << "+23" << false;
        QTest::newRow("plain") << "23" << true;
        QTest::newRow("highest") << "65535" << true;
    }
    void portText()
    {
        QFETCH(QString, text);
        QFETCH(bool, connect);
        // Without a MAC the dialog still opens, and the address stands as given.
        frmTelnet *w = openFor(QStringLiteral("10.1.2.3"), QString());
        w->txtTelnetPort->setText(text);
        QCOMPARE(w->cmdConnect->isEnabled(), connect);
    }

    // The outcome is told in a box, not in the log: the critical icon for both failures, the
    // information icon for success. Afterwards the dialog must be usable again.
    void ping()
    {
        ScriptedPrompt prompt;
        frmTelnet *w = openFor(QStringLiteral("127.000.000.001"), QString());
        m_pingStatus = 11010;
        w->cmdPing->click();
        m_pingStatus = 0;
        w->cmdPing->click();
        // A name that does not resolve is named so, as Connect names it.
        w->txtTelnetIP->setText(QStringLiteral("nowhere.lab"));
        // Set together with a host name, so that the box names the host and the reason and does
        // not say that the device is not alive.
        m_pingStatus = mPing::StatusUnresolved;
        w->cmdPing->click();
        QCOMPARE(m_pinged, (QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                                        QStringLiteral("nowhere.lab")}));
        QCOMPARE(prompt.messages(), (QStringList {QStringLiteral("Device not alive"), QStringLiteral("Ping successful"),
                                                  "nowhere.lab: " + mPing::IcmpStatusText(mPing::StatusUnresolved)}));
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Critical);
        QCOMPARE(prompt.shown[1].icon, vesk::prompt::Icon::Information);
        QCOMPARE(prompt.shown[2].icon, vesk::prompt::Icon::Critical);
        QVERIFY(w->isEnabled());
    }

    // The ping comes before any session. When it fails, the reason follows the "Connecting" line
    // in the log and the dialog is ready for another try.
    void deviceNotAlive()
    {
        frmTelnet *w = openFor(QStringLiteral("10.1.2.3"), QString());
        bool opened = false;
        frmTelnet::OpenRemoteControl = [&](SessionOpener &, const QString &, const QString &) { opened = true; };
        m_pingStatus = 11010;
        w->cmdConnect->click();
        QCOMPARE(lines(w), (QStringList {QStringLiteral("Connecting to 10.1.2.3:4096..."),
                                         QStringLiteral("10.1.2.3: Device not alive")}));
        QVERIFY(w->isEnabled());
        QVERIFY(w->cmdConnect->isEnabled());
        QVERIFY(!frmScreen::instance());
    }

    // The display is checked before the device is: the refusal is the only line in the log,
    // without "Connecting", and nothing has been pinged.
    void vncOnAnEightBitDisplay()
    {
        mVariable::ScreenBitsPerPixel = 8;
        frmTelnet *w = openFor(QStringLiteral("10.1.2.3"), QStringLiteral("02:5E:71:2C:00:01"));
        // True colour is already ruled out when the dialog opens, before VNC is chosen.
        QVERIFY(!w->chkTrueColor->isEnabled());
        w->optSetup[frmTelnet::Vnc]->click();
        w->cmdConnect->click();
        QCOMPARE(lines(w), QStringList {mTranslate::GetMessage(QStringLiteral("VNC_ERR6")) + QStringLiteral(" (8 bpp)")});
        QVERIFY(m_pinged.isEmpty());
        QVERIFY(w->isEnabled());
    }

    void connectOpensEachKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("bpp");
        QTest::addColumn<bool>("trueColor");
        QTest::addColumn<QString>("opened");
        // For VNC the expected text ends in two numbers, the colour depth asked of the device and
        // the depth of the display. "16 32" is the 16-bit session on a 32-bit display.
        QTest::newRow("remote control") << int(frmTelnet::RemoteControl) << 32 << false << "rc 10.1.2.3:4098";
        QTest::newRow("VNC 16-bit") << int(frmTelnet::Vnc) << 32 << false << "vnc 10.1.2.3:5900 16 32";
        QTest::newRow("VNC true colour") << int(frmTelnet::Vnc) << 32 << true << "vnc 10.1.2.3:5900 32 32";
        // True colour is wanted here, but a 16-bit display cannot show it, so the session stays at
        // 16.
        QTest::newRow("VNC on a 16-bit display") << int(frmTelnet::Vnc) << 16 << true << "vnc 10.1.2.3:5900 16 16";
    }
    // The openers are replaced by recorders, and the test then plays the session itself through
    // the SessionOpener it was given: it writes a status line and ends the session.
    void connectOpensEachKind()
    {
        QFETCH(int, kind);
        QFETCH(int, bpp);
        QFETCH(bool, trueColor);
        QFETCH(QString, opened);
        mVariable::ScreenBitsPerPixel = bpp;
        QString seen;
        SessionOpener *session = nullptr;
        frmTelnet::OpenRemoteControl = [&](SessionOpener &o, const QString &a, const QString &p) {
            session = &o;
            // Marks a viewer as active, so that the check for KindNone at the end shows
            // AfterTelnet has reset it.
            ViewerKind = mFocus::KindRemoteControl;
            seen = QStringLiteral("rc %1:%2").arg(a, p);
        };
        frmTelnet::OpenVnc = [&](SessionOpener &o, const frmTelnet::VncStart &v) {
            session = &o;
            QVERIFY(v.RenderCursor && v.MouseLocate && !v.stdkbd && !v.debugmode);
            seen = QStringLiteral("vnc %1:%2 %3 %4").arg(v.h, v.p).arg(v.Cltbpp).arg(v.RealBpp);
        };
        frmTelnet *w = openFor(QStringLiteral("010.001.002.003"), QStringLiteral("02:5E:71:2C:00:01"));
        w->optSetup[kind]->click();
        // On the 16-bit display the box may be disabled; ticking it there would test a state that
        // a user cannot reach.
        if (w->chkTrueColor->isEnabled())
            w->chkTrueColor->setChecked(trueColor);
        w->cmdConnect->click();
        QCOMPARE(seen, opened);
        QCOMPARE(m_pinged, QStringList {QStringLiteral("10.1.2.3")});
        QCOMPARE(lines(w).first(), QStringLiteral("Connecting to 10.1.2.3:%1...").arg(w->txtTelnetPort->text()));
        // The session holds the dialog until it ends.
        QVERIFY(!w->isEnabled());
        // close() returns false when the window refuses. The session still reports to this dialog,
        // which therefore must not go before it.
        QVERIFY(!w->close());
        session->AddStatusLine(QStringLiteral("session line"));
        QCOMPARE(lines(w).last(), QStringLiteral("session line"));
        // The call each kind of session ends with; it gives the dialog and its Connect button
        // back.
        session->AfterTelnet();
        QCOMPARE(ViewerKind, short(mFocus::KindNone));
        QVERIFY(w->isEnabled());
        QVERIFY(w->cmdConnect->isEnabled());
    }

    // The text-mode remote-control window, end to end with a simulated device.
    void connectRemoteControl()
    {
        // An earlier test may have left a recorder in this hook.
        frmTelnet::OpenRemoteControl = m_openRemoteControl;
        ScriptedPrompt prompt;
        FakeRemoteControl device(RemoteControl::DefaultCipherStart);
        QVERIFY(device.start());
        // The simulated device picks its own port. The setting must be in place before the dialog
        // opens, since the port field is filled from it for the chosen kind.
        Settings.RemoteControlPort = device.port();
        frmTelnet *w = openFor(QStringLiteral("127.000.000.001"), QStringLiteral("02:5E:71:0B:00:01"));
        QCOMPARE(w->txtTelnetPort->text(), QString::number(device.port()));
        w->cmdConnect->click();
        QTRY_COMPARE_WITH_TIMEOUT(device.connections, 1, 30000);
        QVERIFY(!w->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!device.messages.isEmpty(), 30000); // the greeting was answered
        // The device ends the connection, not the user, and that alone must bring the dialog back.
        device.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(w->isEnabled(), 30000);
        QVERIFY(w->cmdConnect->isEnabled());
        QCOMPARE(ViewerKind, short(mFocus::KindNone));
    }

    // The VNC window, end to end with the test RFB server: the pixel size the
    // dialog chose reaches the server, the window shows the device's screen
    // and takes keys, and the server's hang-up gives the dialog back.
    void connectVnc_data()
    {
        QTest::addColumn<bool>("trueColor");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("caption");
        QTest::newRow("16-bit") << false << "format 16" << "ORVA VncViewer - term1 - 64x48@16bpp";
        QTest::newRow("true colour") << true << "format 32" << "ORVA VncViewer - term1 - 64x48@32bpp";
    }
    void connectVnc()
    {
        QFETCH(bool, trueColor);
        QFETCH(QString, format);
        QFETCH(QString, caption);
        frmTelnet::OpenVnc = m_openVnc;
        ScriptedPrompt prompt;
        FakeRfbServer device;
        QVERIFY(device.listening());
        // Set before the dialog opens, so that choosing VNC puts the test server's port into the
        // field.
        Settings.VNCControlPort = device.port();
        frmTelnet *w = openFor(QStringLiteral("127.000.000.001"), QStringLiteral("02:5E:71:2C:00:01"));
        w->optSetup[frmTelnet::Vnc]->click();
        QCOMPARE(w->txtTelnetPort->text(), device.portText());
        w->chkTrueColor->setChecked(trueColor);
        w->cmdConnect->click();
        // Once the screen request has arrived, the pixel format sent ahead of it is there as well
        // and can be compared without another wait.
        QTRY_COMPARE_WITH_TIMEOUT(device.count(QStringLiteral("request 0")), 1, 30000);
        QCOMPARE(device.lines(QStringLiteral("format")), QStringList {format});
        // The session window is a child of the dialog, which is how it is found here and how the
        // last check knows that it is gone.
        auto *vnc = w->findChild<frmVNCScreen *>();
        QVERIFY(vnc);
        QTRY_VERIFY_WITH_TIMEOUT(vnc->isVisible(), 30000);
        QCOMPARE(vnc->windowTitle(), caption);
        QVERIFY(!w->isEnabled());
        QVERIFY(!w->cmdConnect->isEnabled());
        // The dialog is disabled while the session runs; its window is not.
        QVERIFY(vnc->isEnabled());
        // Keys are typed only after the window has taken the keyboard, which happens some time
        // after it becomes visible.
        QTRY_VERIFY_WITH_TIMEOUT(vnc->keyboardGrabbed(), 30000);
        QWidget *pic = vnc->findChild<QWidget *>(QStringLiteral("picScreen"));
        QTest::keyClick(pic, Qt::Key_A, Qt::NoModifier);
        // Pressing and releasing arrive as two messages, 1 for down and 0 for up. The code 61 is
        // hex for a small "a", as no Shift was held.
        QTRY_COMPARE_WITH_TIMEOUT(device.keys(), (QStringList {QStringLiteral("key 1 61"), QStringLiteral("key 0 61")}), 30000);
        device.drop();
        QTRY_VERIFY_WITH_TIMEOUT(w->isEnabled(), 30000);
        QVERIFY(w->cmdConnect->isEnabled());
        QCOMPARE(ViewerKind, short(mFocus::KindNone));
        // The lost connection is reported in exactly one box.
        QCOMPARE(prompt.messages(), QStringList {mTranslate::GetMessage(QStringLiteral("VNC_ERR5"))});
        // Carries out the pending deletion at once, so that a window still found afterwards is one
        // that was not released.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w->findChild<frmVNCScreen *>());
    }

    // The widest address shows whole; the dialog keeps its size.
    void addressFitsAndSizeIsFixed()
    {
        frmTelnet *w = openFor(QStringLiteral("255.255.255.255"), QStringLiteral("02:5E:71:2C:00:01"));
        w->show();
        // The final width is known only after the window has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        QLineEdit *ip = w->txtTelnetIP;
        QVERIFY(ip->isVisible());
        // From the width come off the text margins and 8 pixels for the frame and cursor; what is
        // left must hold the full text of the widest address.
        const QMargins m = ip->textMargins();
        QVERIFY2(ip->width() - m.left() - m.right() - 8 >= ip->fontMetrics().horizontalAdvance(ip->text()),
                 qPrintable(QString::number(ip->width())));
        // Equal smallest and largest sizes are what keep the user from resizing the dialog.
        QCOMPARE(w->minimumSize(), w->maximumSize());
    }

    // A VNC session that ends on an error leaves its text in the status log,
    // and its box belongs to the dialog.
    void vncFailureReachesTheStatusLog()
    {
        frmTelnet::OpenVnc = m_openVnc;
        // Notes which window is active at the moment a box is raised and leaves the rest to the
        // scripted prompt. This is how the test learns whom the box belongs to.
        struct OwnerPrompt : ScriptedPrompt {
            QList<QWidget *> owners;
            vesk::prompt::Answer message(vesk::prompt::Owner owner, const QString &t, vesk::prompt::Buttons b,
                                         vesk::prompt::Icon i, const QString &title) override
            {
                owners << QApplication::activeWindow();
                return ScriptedPrompt::message(owner, t, b, i, title);
            }
        } prompt;
        FakeRfbServer device;
        // Makes the server ask for a password, which brings up the box that the timer then
        // cancels.
        device.password = QStringLiteral("secret");
        Settings.VNCControlPort = device.port();
        frmTelnet *w = openFor(QStringLiteral("127.0.0.1"), QStringLiteral("02:5E:71:2C:00:01"));
        w->show();
        // The check on the owner compares with the active window, so the dialog has to be active
        // before the session starts.
        QVERIFY(QTest::qWaitForWindowActive(w, 30000));
        w->optSetup[frmTelnet::Vnc]->click();
        // The password box is cancelled.
        QTimer cancel;
        // The password box is modal and runs its own event loop, in which this timer keeps firing.
        // It looks every 50 ms until the box is there and then rejects it.
        connect(&cancel, &QTimer::timeout, this, [] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->reject();
        });
        cancel.start(50);
        w->cmdConnect->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->isEnabled(), 30000);
        QCOMPARE(prompt.messages(), QStringList{"Aborted by user"});
        QCOMPARE(prompt.owners, QList<QWidget *>{w});
        QVERIFY(w->txtTelnet->toPlainText().contains(QStringLiteral("Aborted by user")));
    }

    // The built-in terminal over telnet, end to end on loopback.
    void connectTelnetTerminal()
    {
        QTcpServer device;
        // Port 0 lets the system pick a free one; the number is read back and typed into the
        // dialog.
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        Settings.TelnetFont = 0;
        frmTelnet *w = openFor(QStringLiteral("127.000.000.001"), QStringLiteral("02:5E:71:10:00:01"));
        w->txtTelnetPort->setText(QString::number(device.serverPort()));
        w->cmdConnect->click();
        frmScreen *t = frmScreen::instance();
        QVERIFY(t);
        QCOMPARE(t->windowTitle(), QStringLiteral("Orva Native Telnet: connection to 127.0.0.1:%1").arg(device.serverPort()));
        // The server side is waited for by itself. The "Connected" line on the other side needs
        // the event loop, so it gets a wait of its own.
        QVERIFY(device.waitForNewConnection(5000));
        QTRY_COMPARE_WITH_TIMEOUT(lines(w), QStringList {QStringLiteral("Connected")}, 30000);
        QVERIFY(!w->isEnabled());
        // A family that shows no screen before the first key: no warning on close.
        ScriptedPrompt prompt;
        device.nextPendingConnection()->write("no screen yet");
        // Data must have arrived before the close, since the test is about closing after text that
        // is not yet a screen.
        QTRY_VERIFY_WITH_TIMEOUT(!t->LastReceived.isEmpty(), 30000);
        t->close();
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(w->isEnabled());
        QCOMPARE(lines(w).last(), QStringLiteral("Disconnected"));
        // Exit should get the focus after a session. Where the platform gives no window the focus
        // there is nothing to check, and that is accepted too.
        QVERIFY(w->cmdExit->hasFocus() || QApplication::focusWidget() == nullptr);
        Settings.TelnetFont = 1;
    }

    // The serial set-up does not ping; a missing port ends the session at once.
    void connectSerialTerminal()
    {
        // Points COM2 at a path that does not exist, so opening the port fails at once and no
        // serial hardware is needed.
        QVERIFY(mRegistry::WriteValue(1, QStringLiteral("COM2"), m_dir.filePath(QStringLiteral("no-port"))));
        frmTelnet *w = openFor(QStringLiteral("10.1.2.3"), QStringLiteral("02:5E:71:12:00:01"));
        w->optSetup[frmTelnet::Serial]->click();
        // The list starts with COM1 at 0, so index 1 is COM2.
        w->cbxPort->setCurrentIndex(1);
        w->cmdConnect->click();
        QVERIFY(m_pinged.isEmpty());
        QVERIFY(frmScreen::instance());
        QCOMPARE(frmScreen::instance()->windowTitle(), QStringLiteral("Connection via COM2"));
        // The failed open ends the session by itself; its error text must be the last line of the
        // log.
        QTRY_VERIFY_WITH_TIMEOUT(w->isEnabled(), 30000);
        QVERIFY(lines(w).last().startsWith(QStringLiteral("Error ")));
        // Takes the entry back, so that later tests do not find COM2 tied to this path.
        mRegistry::WriteValue(1, QStringLiteral("COM2"), QString());
    }

    void outsideArguments_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("arguments"); // empty with "refused" first: not started
        // The option text is split into arguments and the two placeholders are filled in; the host
        // and the port each arrive as an argument of their own.
        QTest::newRow("placeholders") << "-telnet %host% %port%" << "10.1.2.3" << "4096"
                                      << QStringList {"-telnet", "10.1.2.3", "4096"};
        // Placeholders count only when spelled exactly, in lower case and closed by a percent
        // sign. "%port%%" therefore becomes "23%", and "%HOST%" and "%hostx" pass through
        // unchanged.
        QTest::newRow("upper case and lone percent") << "%HOST% 100% %hostx %port%%" << "10.1.2.3" << "23"
                                                     << QStringList {"%HOST%", "100%", "%hostx", "23%"};
        // Quotes keep words together and are removed themselves. A placeholder is filled in inside
        // such a group as well as in the middle of an argument.
        QTest::newRow("quotes group") << "-title \"set-up of %host%\" -p=%port%" << "term-12.lan" << "4096"
                                      << QStringList {"-title", "set-up of term-12.lan", "-p=4096"};
        QTest::newRow("no option") << "" << "10.1.2.3" << "4096" << QStringList {};
        // A host that holds a blank could end up as two arguments, so no command is built at all.
        QTest::newRow("host with a blank") << "%host%" << "a b" << "4096" << QStringList {"refused"};
        // A host that starts with a dash would be read by the started program as one of its
        // options.
        QTest::newRow("host as an option") << "%host%" << "-oProxyCommand=x" << "4096" << QStringList {"refused"};
        QTest::newRow("host with a semicolon") << "%host%" << "h;reboot" << "4096" << QStringList {"refused"};
        // Text in the form of an address must also be a possible one; 300 is more than a part can
        // hold.
        QTest::newRow("address out of range") << "%host%" << "10.1.2.300" << "4096" << QStringList {"refused"};
        // The port follows the same rule as the port field of the dialog: digits only, and not 0.
        QTest::newRow("port with letters") << "%port%" << "10.1.2.3" << "4098abc" << QStringList {"refused"};
        QTest::newRow("port 0") << "%port%" << "10.1.2.3" << "0" << QStringList {"refused"};
    }
    void outsideArguments()
    {
        QFETCH(QString, option);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QStringList, arguments);
        const auto c = vesk::remote::BuildOutsideTelnet(QStringLiteral("client"), option, host, port);
        // value(0) of an empty list gives an empty string, so the row without options is not taken
        // for a refusal and goes on to compare an empty argument list.
        if (arguments.value(0) == QLatin1String("refused")) {
            QVERIFY(!c);
            return;
        }
        QVERIFY(c);
        QCOMPARE(c->program, QStringLiteral("client"));
        QCOMPARE(c->arguments, arguments);
    }

    // Connect with the outside program set: a stub records what it was given.
    void outsideProgram_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("recorded");
        // The stub writes a bar after each argument, so "a b|" shows that the quoted words arrived
        // as one argument.
        QTest::newRow("telnet set-up") << int(frmTelnet::Telnet) << "stub" << "-telnet|10.1.2.3|4096|a b|";
        // The serial set-up hides the port field but leaves 4098 in it, and that is what the
        // program is given.
        QTest::newRow("serial set-up takes the hidden port") << int(frmTelnet::Serial) << "stub"
                                                             << "-telnet|10.1.2.3|4098|a b|";
        QTest::newRow("missing program") << int(frmTelnet::Telnet) << "missing" << "";
    }
    // Writes a small shell script as the outside program, connects, and compares what the script
    // recorded. The program runs apart from the dialog, so the record may appear later than the
    // click returns.
    void outsideProgram()
    {
        QFETCH(int, kind);
        QFETCH(QString, command);
        QFETCH(QString, recorded);
        const QString record = m_dir.filePath(QStringLiteral("args.txt"));
        // A record left by the previous row would satisfy the wait below before the stub has run.
        QFile::remove(record);
        const QString stub = m_dir.filePath(QStringLiteral("stub"));
        QFile f(stub);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The arguments go to a temporary name first and are renamed at the end. The test waits
        // for the file to exist, so it must not become visible half written.
        f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                    .arg(record)
                    .toUtf8());
        // Closed before it is started, because a system may refuse to run a file that is still
        // open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Settings.TelnetThirdParty = 1;
        Settings.TelnetCommand = m_dir.filePath(command);
        Settings.TelnetOption = QStringLiteral("-telnet %host% %port% \"a b\"");
        ScriptedPrompt prompt;
        frmTelnet *w = openFor(QStringLiteral("10.1.2.3"), QStringLiteral("02:5E:71:12:00:01"));
        w->optSetup[kind]->click();
        w->cmdConnect->click();
        // An outside program does not hold the dialog as a built-in session does, and no terminal
        // window may open beside it.
        QVERIFY(w->isEnabled());
        QVERIFY(!frmScreen::instance());
        // Only the row with the missing program expects nothing; it must end in the box, with the
        // dialog still usable.
        if (recorded.isEmpty()) {
            QCOMPARE(prompt.messages(), QStringList {QStringLiteral("Can not run telnet third-party utility")});
            return;
        }
        QVERIFY(prompt.shown.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
        QFile r(record);
        QVERIFY(r.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(r.readAll()), recorded);
    }
};

// The tests work on real widgets, so main has to create a QApplication first, which this macro
// does.
QTEST_MAIN(TestFrmTelnet)
#include "tst_frmtelnet.moc"
