// What only a real display shows of the session windows: under an X server
// and window manager of the test's own, a box or prompt opened during a
// session gets what the user types (another X client can take the keyboard
// while it is open, and nothing typed reaches the device), the box that ends
// a session shows its text, and the VNC window's menu captions can be read.
#include "ActivationWatch.h"
#include "FakeRemoteControl.h"
#include "FakeRfbServer.h"
#include "MessageBoxPrompt.h"
#include "Mnemonics.h"
#include "TextRoom.h"
#include "SessionOpener.h"
#include "Settings.h"
#include "XSession.h"
#include "frmSpyPwd.h"
#include "frmSpyScreen.h"
#include "frmVNCScreen.h"
#include "mTranslate.h"

#include <QApplication>
#include <QWindow>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QtTest>

// Last: Xlib defines names that Qt headers use.
#include "XKeyboard.h"
#include "XWindowImage.h"

using vesk::test::fakeKey;
using vesk::test::keyboardFree;
using vesk::test::setKeyRepeat;
using vesk::test::stackedAbove;
using vesk::test::xdotool;

namespace {
struct Opener : vesk::remote::SessionOpener {
    QStringList lines;
    int ended = 0;
    QWidget *window = nullptr;
    QWidget *OpenerWindow() const override { return window; }
    void AddStatusLine(const QString &line) override { lines << line; }
    void AfterTelnet() override { ++ended; }
};

// One key typed, as the device sees it: its make code, again when a busy
// machine holds the key past the server's repeat delay, then one release.
bool typedOnce(const QByteArray &codes, char make)
{
    const QByteArray release = QByteArray("\xF0", 1) + make;
    if (codes.size() < 3 || !codes.endsWith(release))
        return false;
    const QByteArray makes = codes.chopped(2);
    return makes.count(make) == makes.size();
}

QString xdotoolOutput(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(30000) ? QString::fromLatin1(p.readAllStandardOutput().trimmed()) : QString();
}

// Qt may call a window active before the window manager has given it the X
// input focus; keys typed in between go elsewhere.
bool hasXFocus(const QWidget *w)
{
    return w && xdotoolOutput({QStringLiteral("getwindowfocus")}).toULongLong() == w->window()->winId();
}

// The activations and deactivations a window gets from now on; `first` runs
// as the window handles its first activation.
struct EventCount : QObject {
    explicit EventCount(QWidget *w, std::function<void()> first = {}) : first(std::move(first))
    {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        activated += e->type() == QEvent::WindowActivate;
        deactivated += e->type() == QEvent::WindowDeactivate;
        if (activated == 1 && e->type() == QEvent::WindowActivate && first)
            std::exchange(first, nullptr)();
        return false;
    }
    int activated = 0, deactivated = 0;
    std::function<void()> first;
};
}

class tst_SessionWindowsX : public QObject {
    Q_OBJECT
public:
    explicit tst_SessionWindowsX(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(Settings.LanguageFile);
        Settings.RemoteControlTimer = 0;
        vesk::prompt::setHandler(&m_boxes);
    }
    void cleanupTestCase() { vesk::prompt::setHandler(nullptr); }
    // A failed check leaves no window holding the keyboard for the next case.
    void cleanup()
    {
        if (auto *box = QApplication::activeModalWidget())
            box->close();
        delete m_vnc;
        delete m_spy;
    }

    // The device announces a second screen at another address: the question
    // box answers to the keyboard, and the device gets none of its keys.
    void vncQuestionGetsTheKeys()
    {
        FakeRfbServer first;
        first.width = 320;
        first.height = 240;
        FakeRfbServer other(QHostAddress("127.0.0.2"), first.port());
        Opener opener;
        QPointer<frmVNCScreen> &w = m_vnc;
        w = new frmVNCScreen(&opener);
        w->VNCConnectTo("127.0.0.1", first.portText(), true, true, 32, false, false, 32);
        QTRY_VERIFY(w->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(w, 30000));
        QTRY_VERIFY(!keyboardFree());

        bool freeWhileOpen = false, answered = false;
        QTimer poll;
        int rounds = 0;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (!box->isActiveWindow() && ++rounds < 40)
                return;
            poll.stop();
            QTest::qWaitFor([box] { return hasXFocus(box); }, 30000);
            freeWhileOpen = keyboardFree();
            // "n" answers the box (No); a box that keeps it from the keys is closed here.
            xdotool({"type", "--delay", "50", "n"});
            answered = QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 30000);
            if (auto *still = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                still->reject();
        });
        poll.start(50);
        first.send(FakeRfbServer::update(1) + FakeRfbServer::rect(0, 0, 0, 0, vesk::remote::rfb::EncSecondScreen) + char(1)
                   + QByteArray("\x02\x00\x00\x7f", 4));
        QTRY_VERIFY_WITH_TIMEOUT(!poll.isActive(), 10000);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(freeWhileOpen);
        QVERIFY(answered);
        QCOMPARE(first.keys(), QStringList());
        QCOMPARE(other.connections, 0);
        // Back in the window, the session has the keyboard again.
        w->activateWindow();
        QTRY_VERIFY(!keyboardFree());
        w->close();
        QTRY_COMPARE(opener.ended, 1);
        QTRY_VERIFY(!w);
        QVERIFY(keyboardFree());
    }

    // The Enter that closes the remote-control password prompt is the
    // prompt's: no lone release code follows the password to the device.
    void passwordPromptKeepsItsEnter()
    {
        FakeRemoteControl sim(ChainStart);
        Opener opener;
        QPointer<frmSpyScreen> &w = m_spy;
        openSpySession(sim, opener, spyOptions());
        if (QTest::currentTestFailed())
            return;
        sim.send(FakeRemoteControl::cmd('P'));
        QTRY_VERIFY(w->PasswordPrompt() && w->PasswordPrompt()->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(w->PasswordPrompt(), 30000));
        QVERIFY(QTest::qWaitFor([&] { return hasXFocus(w->PasswordPrompt()); }, 30000));
        QVERIFY(keyboardFree());
        QVERIFY(xdotool({"type", "--delay", "30", "pw1"}));
        QVERIFY(xdotool({"key", "Return"}));
        QTRY_COMPARE(sim.messagesOf('P').size(), 1);
        QCOMPARE(sim.messagesOf('P').last().payload, QByteArray("pw1"));
        QTRY_VERIFY(!keyboardFree());
        // A later key is the first to go out: none of the password's went.
        QVERIFY(xdotool({"key", "a"}));
        QTRY_VERIFY2_WITH_TIMEOUT(typedOnce(sim.keyCodes(), '\x1C'), sim.keyCodes().toHex(' ').constData(), 30000);
        w->EndPrg();
        QTRY_VERIFY(!w);
        QVERIFY(keyboardFree());
    }

    // However a running session ends, its box shows on the screen: the box's
    // own pixels, as another X client reads them, hold its background and
    // its text's colour, and the box belongs to the session window, also
    // when another program has the focus as the session ends (the active
    // window is then none, and a guess would give the box to the main window
    // under the session).
    void endBoxesShow_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("elsewhere"); // another program has the focus at the end
        QTest::newRow("protocol error") << "error" << "FATAL ERROR" << false;
        QTest::newRow("too many retries") << "retries" << "Too many retries" << false;
        QTest::newRow("inactivity") << "idle" << "Inactivity timer expired" << false;
        QTest::newRow("closed by the device") << "hangup" << "Session closed by Orva device" << false;
        QTest::newRow("VNC connection lost") << "vnc" << "Connection to the VNC server lost" << false;
        QTest::newRow("protocol error, focus elsewhere") << "error" << "FATAL ERROR" << true;
        QTest::newRow("closed by the device, focus elsewhere") << "hangup" << "Session closed by Orva device" << true;
        QTest::newRow("VNC connection lost, focus elsewhere") << "vnc" << "Connection to the VNC server lost" << true;
    }
    void endBoxesShow()
    {
        QFETCH(QString, ending);
        QFETCH(QString, text);
        QFETCH(bool, elsewhere);
        FakeRemoteControl sim(ChainStart);
        FakeRfbServer srv;
        srv.width = 320;
        srv.height = 240;
        // As in the console: the main window, and the connection window over it.
        QWidget mainWindow;
        mainWindow.setObjectName(QStringLiteral("frmMain"));
        mainWindow.resize(900, 700);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow, 30000));
        Opener opener;
        QWidget connection;
        connection.resize(500, 400);
        connection.winId();
        connection.windowHandle()->setTransientParent(mainWindow.windowHandle());
        connection.show();
        connection.setEnabled(false);
        opener.window = &connection;
        QWidget *session = nullptr;
        if (ending == QLatin1String("vnc")) {
            m_vnc = new frmVNCScreen(&opener);
            m_vnc->VNCConnectTo("127.0.0.1", srv.portText(), true, true, 32, false, false, 32);
            QTRY_VERIFY(m_vnc->isVisible());
            session = m_vnc;
        } else {
            SpyScreenOptions o = spyOptions();
            o.RemoteControlTimer = ending == QLatin1String("idle") ? 1 : 0;
            o.IdleTickMs = 5;
            openSpySession(sim, opener, o);
            if (QTest::currentTestFailed())
                return;
            session = m_spy;
        }
        QVERIFY(QTest::qWaitForWindowActive(session, 30000));
        QTRY_VERIFY(!keyboardFree());
        QProcess other;
        if (elsewhere) {
            QVERIFY(vesk::test::focusAnotherProgram(other));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeWindow(), 30000);
        }
        auto closeOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished();
        });

        // The box runs its own event loop: it is looked at from a timer, and
        // answered once it shows or a generous time has passed.
        QString boxText;
        int backgroundPixels = 0, inkPixels = 0;
        bool painted = false, onTop = false;
        QString boxOwner;
        QElapsedTimer shown;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (!shown.isValid())
                shown.start();
            boxText = box->windowTitle() + u'|' + box->text();
            // A box is its owner's by transient parent, never its child.
            const QWindow *tp = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
            const QWidget *owner = nullptr;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (tp && top->windowHandle() == tp)
                    owner = top;
            boxOwner = owner == session ? QStringLiteral("session") : owner ? owner->objectName() : QStringLiteral("none");
            // A box under the session window would be read as the session's picture.
            onTop = stackedAbove(box->winId(), session->winId());
            const auto seen = vesk::test::readBox(box->winId(), box->palette().color(QPalette::Window).rgb(),
                                                  box->palette().color(QPalette::WindowText).rgb());
            backgroundPixels = seen.background;
            inkPixels = seen.ink;
            painted = seen.painted;
            if ((painted && onTop) || shown.elapsed() > 30000) {
                poll.stop();
                box->accept();
            }
        });
        poll.start(100);

        if (ending == QLatin1String("error")) {
            sim.send(FakeRemoteControl::cmd('Z'));
        } else if (ending == QLatin1String("retries")) {
            for (int i = 1; i <= 3; ++i) {
                sim.send(FakeRemoteControl::cmd('P'));
                QTRY_COMPARE(m_spy->PasswordRequests(), i);
            }
            sim.send(FakeRemoteControl::cmd('P'));
        } else if (ending == QLatin1String("idle")) {
            sim.send(FakeRemoteControl::cmd('s', FakeRemoteControl::bytes({3, 1, 'a', 0})));
        } else if (ending == QLatin1String("hangup")) {
            sim.hangUp();
        } else {
            srv.drop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!poll.isActive(), 60000);
        QVERIFY2(boxText.contains(text), qPrintable(boxText));
        QCOMPARE(boxOwner, QStringLiteral("session"));
        QVERIFY(onTop);
        QVERIFY2(painted, qPrintable(QStringLiteral("%1 background and %2 text pixels").arg(backgroundPixels).arg(inkPixels)));
        QTRY_COMPARE(opener.ended, 1);
        QVERIFY(keyboardFree());
    }

    // A key held down on a busy machine reaches the device as its make code
    // again and again and one release when it is let go; a text box of the
    // program still repeats a held key.
    void heldKeySendsMakeCodesOnly()
    {
        FakeRemoteControl sim(ChainStart);
        Opener opener;
        QPointer<frmSpyScreen> &w = m_spy;
        openSpySession(sim, opener, spyOptions());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(setKeyRepeat(150, 20));

        // Busy processes beside the test, as on a loaded workstation.
        std::vector<std::unique_ptr<QProcess>> busy;
        for (int i = 0; i < 6; ++i) {
            busy.push_back(std::make_unique<QProcess>());
            busy.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        }
        const auto makeCodes = [&] { return sim.keyCodes().count('\x1C'); };
        QVERIFY(fakeKey(XK_a, true));
        QTRY_VERIFY_WITH_TIMEOUT(makeCodes() >= 60, 30000);
        QVERIFY(fakeKey(XK_a, false));
        QTRY_VERIFY_WITH_TIMEOUT(sim.keyCodes().endsWith("\xF0\x1C"), 30000);
        for (auto &p : busy) {
            p->kill();
            p->waitForFinished();
        }
        const QByteArray codes = sim.keyCodes();
        QCOMPARE(codes.toHex(' '), (QByteArray(codes.size() - 2, '\x1C') + "\xF0\x1C").toHex(' '));
        w->EndPrg();
        QTRY_VERIFY(!w);

        QLineEdit box;
        box.show();
        box.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&box, 30000));
        QVERIFY(fakeKey(XK_b, true));
        QTRY_VERIFY_WITH_TIMEOUT(box.text().size() >= 5, 30000);
        QVERIFY(fakeKey(XK_b, false));
        QCOMPARE(box.text(), QString(box.text().size(), u'b'));
    }

    // The user moves to another program just as the session window becomes
    // active, while the program is too busy to notice: the window's late
    // activation takes neither the keyboard nor the focus from that program.
    // Back in the window, the session has the keyboard again.
    void lateActivationLeavesTheKeyboard()
    {
        FakeRemoteControl sim(ChainStart);
        Opener opener;
        QPointer<frmSpyScreen> &w = m_spy;
        openSpySession(sim, opener, spyOptions());
        if (QTest::currentTestFailed())
            return;
        QProcess other;
        auto endOther = qScopeGuard([&] {
            other.kill();
            other.waitForFinished();
        });
        QVERIFY(vesk::test::focusAnotherProgram(other));
        QTRY_VERIFY(!w->isActiveWindow());
        QTRY_VERIFY(keyboardFree());
        const QString otherWindow = xdotoolOutput({"getactivewindow"});
        QVERIFY(!otherWindow.isEmpty());

        EventCount activation(w);
        // Both moves happen before the program handles either.
        QVERIFY(xdotool({"windowactivate", "--sync", QString::number(w->winId())}));
        QVERIFY(xdotool({"windowactivate", "--sync", otherWindow}));
        QTRY_COMPARE(activation.activated, 1);
        QTRY_COMPARE_WITH_TIMEOUT(activation.deactivated, 1, 30000);
        QVERIFY(keyboardFree());
        QCOMPARE(xdotoolOutput({"getwindowfocus"}), otherWindow);

        // Again, but the user is back in the window as soon as the program
        // handles the activation: before it has let go of it.
        const QString session = QString::number(w->winId());
        EventCount again(w, [&] { xdotool({"windowactivate", "--sync", session}); });
        QVERIFY(xdotool({"windowactivate", "--sync", session}));
        QVERIFY(xdotool({"windowactivate", "--sync", otherWindow}));
        QTRY_COMPARE(again.activated, 1);
        QTRY_VERIFY(!keyboardFree());
        QVERIFY(xdotool({"key", "a"}));
        QTRY_VERIFY2_WITH_TIMEOUT(typedOnce(sim.keyCodes(), '\x1C'), sim.keyCodes().toHex(' ').constData(), 30000);
        w->EndPrg();
        QTRY_VERIFY(!w);
        QVERIFY(keyboardFree());
    }

    // A key held down as the keyboard goes elsewhere (another program takes
    // the focus, the device asks for the password) is released at the
    // device then: its real release goes to that other window.
    void heldKeyReleasedWhenTheKeyboardGoes_data()
    {
        QTest::addColumn<bool>("vnc");
        QTest::addColumn<QString>("away");
        QTest::newRow("remote control, another program") << false << "elsewhere";
        QTest::newRow("remote control, password prompt") << false << "prompt";
        QTest::newRow("VNC, another program") << true << "elsewhere";
    }
    void heldKeyReleasedWhenTheKeyboardGoes()
    {
        QFETCH(bool, vnc);
        QFETCH(QString, away);
        FakeRemoteControl sim(ChainStart);
        FakeRfbServer srv;
        srv.width = 320;
        srv.height = 240;
        Opener opener;
        if (vnc) {
            m_vnc = new frmVNCScreen(&opener);
            m_vnc->VNCConnectTo("127.0.0.1", srv.portText(), true, true, 32, false, false, 32);
            QTRY_VERIFY(m_vnc->isVisible());
            QVERIFY(QTest::qWaitForWindowActive(m_vnc, 30000));
            QTRY_VERIFY(!keyboardFree());
        } else {
            openSpySession(sim, opener, spyOptions());
            if (QTest::currentTestFailed())
                return;
        }
        // What the device has of the left Shift key: makes, and releases.
        const auto shift = [&] {
            QStringList got;
            if (vnc) {
                for (const QString &k : srv.keys())
                    got << (k == QLatin1String("key 1 ffe1")   ? QStringLiteral("make")
                            : k == QLatin1String("key 0 ffe1") ? QStringLiteral("release")
                                                               : k);
            } else {
                const QByteArray codes = sim.keyCodes();
                for (qsizetype i = 0; i < codes.size(); ++i) {
                    const bool release = codes.at(i) == '\xF0' && i + 1 < codes.size();
                    got << (codes.at(i + release) == '\x12' ? (release ? "release" : "make")
                                                            : QString::number(quint8(codes.at(i + release)), 16));
                    i += release;
                }
            }
            got.removeDuplicates(); // a held key's repeats are makes again
            return got;
        };
        auto letGo = qScopeGuard([] { fakeKey(XK_Shift_L, false); });
        QVERIFY(fakeKey(XK_Shift_L, true));
        QTRY_COMPARE_WITH_TIMEOUT(shift(), QStringList{"make"}, 30000);

        QProcess other;
        auto closeOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished();
        });
        if (away == QLatin1String("elsewhere")) {
            QVERIFY(vesk::test::focusAnotherProgram(other));
        } else {
            sim.send(FakeRemoteControl::cmd('P'));
            QTRY_VERIFY(m_spy->PasswordPrompt() && m_spy->PasswordPrompt()->isVisible());
        }
        QTRY_VERIFY_WITH_TIMEOUT(keyboardFree(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shift(), (QStringList{"make", "release"}), 30000);
        QVERIFY(fakeKey(XK_Shift_L, false));
        if (vnc)
            QCOMPARE(srv.keys().last(), QStringLiteral("key 0 ffe1"));
        else
            QVERIFY(sim.keyCodes().endsWith("\xF0\x12"));
    }

    // The device's lock lights ("L": Caps, Num, Scroll; 2 leaves one alone)
    // light the workstation's, and the device gets no key for it: a key
    // typed afterwards is the first it gets.
    void lockLightsFollowTheDevice_data()
    {
        QTest::addColumn<unsigned>("before"); // bit 0 Caps Lock, 1 Num Lock, 2 Scroll Lock
        QTest::addColumn<QByteArray>("lights");
        QTest::addColumn<unsigned>("after");
        QTest::newRow("Caps and Num on") << 0u << QByteArray("\x01\x01\x02", 3) << 3u;
        QTest::newRow("Caps and Num off") << 3u << QByteArray("\x00\x00\x02", 3) << 0u;
        QTest::newRow("Caps off, Num on, Scroll kept") << 5u << QByteArray("\x00\x01\x02", 3) << 6u;
        QTest::newRow("Scroll on") << 0u << QByteArray("\x02\x02\x01", 3) << 4u;
    }
    void lockLightsFollowTheDevice()
    {
        QFETCH(unsigned, before);
        QFETCH(QByteArray, lights);
        QFETCH(unsigned, after);
        auto reset = qScopeGuard([] { vesk::test::setLockLights(0); });
        QVERIFY(vesk::test::setLockLights(before));
        QCOMPARE(vesk::test::lockLights(), before);
        FakeRemoteControl sim(ChainStart);
        Opener opener;
        openSpySession(sim, opener, spyOptions());
        if (QTest::currentTestFailed())
            return;
        sim.send(FakeRemoteControl::cmd('L', lights));
        QTRY_COMPARE_WITH_TIMEOUT(vesk::test::lockLights(), after, 30000);
        QVERIFY(fakeKey(XK_F12, true));
        QVERIFY(fakeKey(XK_F12, false));
        QTRY_VERIFY2_WITH_TIMEOUT(typedOnce(sim.keyCodes(), '\x07'), sim.keyCodes().toHex(' ').constData(), 30000);
    }

    // The menu bar keeps the desktop's colours: its captions show on it.
    void vncMenuCaptionsShow()
    {
        FakeRfbServer srv;
        srv.width = 320;
        srv.height = 240;
        Opener opener;
        QPointer<frmVNCScreen> &w = m_vnc;
        w = new frmVNCScreen(&opener);
        w->VNCConnectTo("127.0.0.1", srv.portText(), true, true, 32, false, false, 32);
        QTRY_VERIFY(w->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        auto *menu = w->findChild<QMenuBar *>("mnuSystem");
        QVERIFY(menu);
        const QRect item = menu->actionGeometry(menu->actions().first());
        // Read back from the X server, as another client sees the window,
        // until the painting has reached it.
        int caption = 0;
        const auto captionPixels = [&] {
            const QImage shot = menu->screen()
                                    ->grabWindow(0, menu->mapToGlobal(item.topLeft()).x(),
                                                 menu->mapToGlobal(item.topLeft()).y(), item.width(), item.height())
                                    .toImage();
            caption = 0;
            if (shot.isNull())
                return caption;
            const QRgb background = shot.pixel(1, 1);
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    caption += qGray(shot.pixel(x, y)) + 60 < qGray(background)
                               || qGray(shot.pixel(x, y)) > qGray(background) + 60;
            return caption;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(captionPixels() > 10, qPrintable(QStringLiteral("%1 caption pixels").arg(caption)),
                                  30000);
        w->close();
        QTRY_COMPARE(opener.ended, 1);
    }

private:
    static constexpr quint8 ChainStart = 0x3C;

    static SpyScreenOptions spyOptions()
    {
        SpyScreenOptions o;
        o.CipherStart = ChainStart;
        o.BeepFile = QStringLiteral("/nonexistent/VeskBeep.wav");
        return o;
    }

    // A remote-control session whose device has let the keyboard in: the
    // window is active and holds the keyboard.
    void openSpySession(FakeRemoteControl &sim, Opener &opener, const SpyScreenOptions &o)
    {
        QVERIFY(sim.start());
        m_spy = new frmSpyScreen(&opener, o);
        m_spy->ConnectTo(QStringLiteral("127.0.0.1"), QString::number(sim.port()));
        QTRY_VERIFY(m_spy && m_spy->AskOnClose());
        sim.send(FakeRemoteControl::cmd('E'));
        QTRY_VERIFY(m_spy->InputEnabled());
        QVERIFY(QTest::qWaitForWindowActive(m_spy, 30000));
        QTRY_VERIFY(!keyboardFree());
    }

    QString m_missing;
    QPointer<frmVNCScreen> m_vnc;
    QPointer<frmSpyScreen> m_spy;
    MessageBoxPrompt m_boxes;
};

int main(int argc, char **argv)
{
    vesk::test::XSession x;
    QApplication app(argc, argv);
    vesk::ui::InstallMnemonics();
    vesk::ui::InstallTextRoom();
    tst_SessionWindowsX t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sessionwindows_x.moc"
