// The text-mode remote-control window against a simulated device on loopback.
#include "ActivationWatch.h"
#include "EventCounter.h"
#include "FakeRemoteControl.h"
#include "KeyCapture.h"
#include "ScriptedPrompt.h"
#include "frmSpyPwd.h"
#include "frmSpyScreen.h"
#include "WorkstationInput.h"
#include "Settings.h"
#include "mTranslate.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using Sim = FakeRemoteControl;
using vesk::prompt::Answer;

namespace {
// init() gives this value to the simulated device and fastOptions() gives it to the window as
// CipherStart, so both ends start their cipher from the same point. Change it here and both
// follow.
constexpr quint8 ChainStart = 0x3C;

// What the window tells its opener, kept for comparison: the status lines in order and the number
// of times AfterTelnet() came. The tests wait on `ended` to learn that a session is over.
class Opener : public vesk::remote::SessionOpener {
public:
    QWidget *OpenerWindow() const override { return nullptr; }
    void AddStatusLine(const QString &line) override { lines.append(line); }
    // Counted, not flagged, so that a session reporting its end twice shows up as 2 where a test
    // expects 1.
    void AfterTelnet() override { ++ended; }
    QStringList lines;
    int ended = 0;
};

// Records, for every box, whether input could still reach the device.
class WatchingPrompt : public ScriptedPrompt {
public:
    // Set by open() before it connects. As a QPointer it turns null when the window is deleted,
    // and message() then records false for the input.
    QPointer<frmSpyScreen> window;
    QList<bool> inputAtBox, grabbedAtBox;
    std::function<void()> whileShown; // run once while the next box is open
    Answer message(vesk::prompt::Owner owner, const QString &text, vesk::prompt::Buttons b, vesk::prompt::Icon i,
                   const QString &t) override
    {
        // Taken out before it runs, so a further box opened from inside the callback does not
        // start it again. It runs before the two states are recorded, so those show how things
        // stand after the callback.
        if (auto f = std::exchange(whileShown, nullptr))
            f();
        inputAtBox.append(window && window->InputEnabled());
        grabbedAtBox.append(KeyCapture::GrabbingWidget() != nullptr);
        return ScriptedPrompt::message(owner, text, b, i, t);
    }
};

// The workstation's lock keys and pointer, as a test sets them.
class FakeInput : public WorkstationInput {
public:
    // Indexed by Lock. A toggle flips the entry, so the window's next IsLockOn() sees the result
    // of its own toggle, as with real lock keys.
    bool on[3] = {false, false, false};
    QList<int> toggled;
    QList<QPoint> moves;
    bool IsLockOn(Lock l) override { return on[l]; }
    void ToggleLock(Lock l) override
    {
        toggled.append(l);
        on[l] = !on[l];
    }
    void MovePointer(const QPoint &p) override { moves.append(p); }
};

// Time limits cut down for tests: 400 ms for the greeting and 10 ms for one idle tick. The
// password prompt keeps a long limit so that it does not run out while a test types into it; tests
// of that limit set 200 ms themselves. The sound file does not exist, and beeps are checked
// through the window's Beeps() count.
SpyScreenOptions fastOptions()
{
    SpyScreenOptions o;
    o.CipherStart = ChainStart;
    o.GreetingMs = 400;
    o.IdleTickMs = 10;
    o.PromptMs = 30000;
    o.BeepFile = QStringLiteral("/nonexistent/VeskBeep.wav");
    return o;
}

}

// Each case runs a new simulated device and a new window against it. Data from the device arrives
// through the event loop, so results are waited for with QTRY macros. Several cases end a batch
// with the command 'B' and wait for Beeps() to rise: commands are handled in order, so everything
// sent before it has then been dealt with.
class TestSpyScreen : public QObject {
    Q_OBJECT

    Opener opener;
    WatchingPrompt prompt;
    Sim *sim = nullptr;
    // Becomes null when the window is deleted, which happens some time after the session ends.
    // Waiting for !w is how the tests see that the window has gone.
    QPointer<frmSpyScreen> w;

    // Returns before the connection is up; callers wait for AskOnClose(), which turns true once
    // the greeting is through. The prompt learns of the window before ConnectTo(), so a box shown
    // early in the session is recorded against the right one.
    frmSpyScreen *open(const SpyScreenOptions &o = fastOptions())
    {
        w = new frmSpyScreen(&opener, o);
        prompt.window = w;
        w->ConnectTo(QStringLiteral("127.0.0.1"), QString::number(sim->port()));
        return w;
    }
    // Connected, greeted and enabled.
    void openEnabled(const SpyScreenOptions &o = fastOptions())
    {
        open(o);
        QTRY_VERIFY_WITH_TIMEOUT(w && w->AskOnClose(), 30000);
        sim->send(Sim::cmd('E'));
        QTRY_VERIFY_WITH_TIMEOUT(w->InputEnabled(), 30000);
    }
    // Key is 0 and the text is empty, so the native scan code is all the window has to go by. X11
    // key codes are the evdev codes plus 8: A, evdev 30, goes in as 38. sendEvent() delivers at
    // once, so the window has handled the key on return.
    void sendKey(quint32 evdev, bool release, bool autoRepeat = false)
    {
        QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress, 0, Qt::NoModifier, evdev + 8, 0, 0, QString(),
                    autoRepeat);
        QApplication::sendEvent(w, &e);
    }

private slots:
    void initTestCase()
    {
        // The expected box texts and status lines are the English ones, so the language is fixed
        // before a window is made.
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(Settings.LanguageFile);
    }
    void init()
    {
        // Windows hold the address of this one object, so its contents are reset in place. The
        // prompt likewise lives through all cases and must lose the answers and records of the
        // case before.
        opener = Opener{};
        prompt.clear();
        prompt.answers.clear();
        prompt.inputAtBox.clear();
        prompt.grabbedAtBox.clear();
        sim = new Sim(ChainStart, this);
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        // Many cases end the session themselves and leave w null. Otherwise it is ended here, and
        // the window must be gone before its device is deleted and before the shared state below
        // is checked.
        if (w) {
            w->EndPrg();
            QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        }
        // However the session ended, the keyboard is free again.
        QCOMPARE(KeyCapture::GrabbingWidget(), nullptr);
        // ViewerKind is global, so a session that left it set would carry over into the next case.
        QCOMPARE(ViewerKind, short(0));
        delete sim;
        sim = nullptr;
    }

    void refusedConnection()
    {
        // Listening on port 0 lets the system choose a free port; closing the server then leaves a
        // port where nobody answers, so the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        w = new frmSpyScreen(&opener, fastOptions());
        w->ConnectTo(QStringLiteral("127.0.0.1"), QString::number(port));
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(prompt.messages(), QStringList{"Remote Control Service is not enabled on the Orva device"});
        // The whole list is compared: a session that never connected reports the reason and adds
        // no "Disconnected" line.
        QCOMPARE(opener.lines, QStringList{"Remote Control Service is not enabled on the Orva device"});
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }

    void greetingWrongOrLate_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        // Differs from the good greeting "SrvOrva" in its last byte alone, so a check of the first
        // six bytes would let it pass. The silent case instead runs into the GreetingMs limit.
        QTest::newRow("seventh byte wrong") << QByteArray("SrvOrvX");
        QTest::newRow("silent") << QByteArray();
    }
    void greetingWrongOrLate()
    {
        QFETCH(QByteArray, greeting);
        sim->greeting = greeting;
        open();
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(opener.lines, (QStringList{"Orva ID string not received", "Disconnected"}));
        // A failed greeting is reported through status lines alone, without a box for the user to
        // answer.
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(sim->messages.isEmpty()); // never answered
    }

    void greetingAndPortText()
    {
        // The port is the leading digits of its text.
        w = new frmSpyScreen(&opener, fastOptions());
        // For a port of 40000 the text is "40000abc", which has to connect to 40000.
        w->ConnectTo(QStringLiteral("127.0.0.1"), QString::number(sim->port()) + QStringLiteral("abc"));
        QTRY_VERIFY_WITH_TIMEOUT(w->AskOnClose(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(sim->messages.size(), 1, 30000);
        QCOMPARE(sim->messages[0].payload, QByteArray("CltOrva"));
        QCOMPARE(opener.lines, QStringList{"Negotiation completed"});
        QVERIFY(w->isVisible());
        // The greeting shows the window but does not let the keyboard in; that takes the device's
        // 'E'.
        QVERIFY(!w->InputEnabled());
        sim->send(Sim::cmd('E'));
        QTRY_VERIFY_WITH_TIMEOUT(w->InputEnabled(), 30000);
    }

    void protocolErrorReport()
    {
        // The first seven bytes are a valid greeting, so the X right behind them is read as the
        // start of a command. The report counts positions from 1, which makes it byte 8, and its
        // dump holds all eight bytes including the greeting.
        sim->greeting = QByteArray("SrvOrvaX");
        open();
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("FATAL ERROR"));
        QCOMPARE(prompt.shown[0].text, QStringLiteral("*** PARSE ERROR ***\r\n\r\nUnexpected byte : <58h> (pos: 8)"
                                                      "\r\n\r\nCurrent state: 1\r\n\r\nData Stream:\r\n"
                                                      "53h 72h 76h 4Fh 72h 76h 61h 58h "));
        // The greeting was complete before the bad byte, so the negotiation is still logged as
        // completed.
        QCOMPARE(opener.lines, (QStringList{"Negotiation completed", "Disconnected"}));
    }

    void protocolErrorReleasesInputBeforeTheBox()
    {
        openEnabled();
        QVERIFY(KeyCapture::GrabbingWidget() != nullptr);
        // 'Z' is no command the window accepts, so it ends the session as a protocol error. The
        // grab is checked beforehand, since without one the two false values below would prove
        // nothing.
        sim->send(Sim::cmd('Z'));
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(prompt.inputAtBox, QList<bool>{false});
        QCOMPARE(prompt.grabbedAtBox, QList<bool>{false});
    }

    void cellsSplitOverReads()
    {
        openEnabled();
        QByteArray pairs;
        // A hundred cells of two bytes, character then attribute, with the letters running A to Z
        // over and over.
        for (int i = 0; i < 100; ++i)
            pairs.append(char('A' + i % 26)).append(char(0x17));
        // Column 78, row 3, then the cell count as two bytes, low byte first. The six header bytes
        // are cut after the fourth, and the 200 data bytes go out as 70, 70 and 60, so the window
        // has to keep its place between reads.
        const QByteArray d = Sim::cmd('D', Sim::bytes({78, 3, 100, 0})) + pairs;
        // Header over two reads, data over three more.
        sim->sendSplit(d.left(4), 4);
        QTest::qWait(40);
        sim->sendSplit(d.mid(4, 2), 2);
        QTest::qWait(40);
        sim->sendSplit(d.mid(6), 70, 40);
        // Two cells fit in row 3 (columns 78 and 79), 80 fill row 4 and the remaining 18 reach
        // column 17 of row 5. Cell 99 is the last one written, 'A' + 21 = 'V', so once it is there
        // the others are too.
        QTRY_COMPARE_WITH_TIMEOUT(w->Screen().cell(17, 5).ch, quint8('A' + 99 % 26), 30000);
        QCOMPARE(w->Screen().cell(78, 3).ch, quint8('A'));
        QCOMPARE(w->Screen().cell(79, 3).ch, quint8('B'));
        QCOMPARE(w->Screen().cell(0, 4).ch, quint8('C'));
        QCOMPARE(w->Screen().cell(0, 4).attr, quint8(0x17));
        QVERIFY(prompt.shown.isEmpty());
    }

    // A stream of size changes moves the window once per read, not per change.
    void sizeChangesResizeTheWindowOncePerRead()
    {
        openEnabled();
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 30000);
        // Installed after the window is visible, so the resizes of its first showing are not
        // counted.
        vesk::test::EventCounter counter(QEvent::Resize);
        w->installEventFilter(&counter);
        QByteArray stream;
        for (int i = 0; i < 200; ++i)
            stream += Sim::cmd('S', Sim::bytes({80, 25, 8, 16})) + Sim::cmd('S', Sim::bytes({132, 44, 8, 16}));
        sim->send(stream + Sim::cmd('B'));
        QTRY_COMPARE_WITH_TIMEOUT(w->Beeps(), 1, 30000);
        QCOMPARE(w->Screen().Columns, 132);
        // 132 columns plus the width of two more cells, so the window has taken the last size
        // sent.
        QCOMPARE(w->width(), w->Screen().CellWidth * 134);
        // The 400 size commands may arrive in more than one read, hence a small allowance instead
        // of exactly one. A resize for each command would go far beyond it.
        QVERIFY2(counter.count <= 5, qPrintable(QString::number(counter.count)));
    }

    void rowOutsideTheScreenIsAStatusLine()
    {
        openEnabled();
        // Rows count from 0, so on a 25-row screen 24 is the last and 25 the first one outside.
        // The cell data behind the bad row must still be consumed, or 'x' would be taken for a
        // command; the beep that follows shows the stream is still in step.
        sim->send(Sim::cmd('D', Sim::bytes({0, 25, 1, 0, 'x', 7})) + Sim::cmd('B'));
        QTRY_COMPARE_WITH_TIMEOUT(w->Beeps(), 1, 30000);
        QCOMPARE(opener.lines.last(), QStringLiteral("Incorrect Line Number :25 / 25"));
        QVERIFY(prompt.shown.isEmpty());
        QCOMPARE(w->Screen().cell(0, 0).ch, quint8(0));
    }

    void passwordTries()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(w->AskOnClose(), 30000);
        for (int i = 1; i <= 3; ++i) {
            sim->send(Sim::cmd('P'));
            QTRY_VERIFY_WITH_TIMEOUT(w->PasswordPrompt() && w->PasswordPrompt()->isVisible(), 30000);
            frmSpyPwd *p = w->PasswordPrompt();
            QCOMPARE(p->windowTitle(), QStringLiteral("Remote Control Password - Try #%1").arg(i));
            // The first request is silent and each repeat beeps once, so at try 3 the count is 2.
            QCOMPARE(w->Beeps(), i - 1);
            QVERIFY(!p->cmdOK->isEnabled());
            QVERIFY(KeyCapture::GrabbingWidget() != w); // the prompt has the keyboard
            QTest::keyClicks(p->txtPwd, QStringLiteral("pw%1").arg(i));
            QVERIFY(p->cmdOK->isEnabled());
            p->cmdOK->click();
            // OK empties the field at once, so the password does not stay in the prompt and the
            // next try starts blank, with OK disabled again.
            QVERIFY(p->txtPwd->text().isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('P').size(), i, 30000);
            QCOMPARE(sim->messagesOf('P').last().payload, QStringLiteral("pw%1").arg(i).toLatin1());
        }
        // A fourth request opens no prompt; it ends the session with a box, and by then the
        // keyboard must be free for that box.
        sim->send(Sim::cmd('P'));
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(prompt.messages(), QStringList{"Too many retries"});
        QCOMPARE(prompt.grabbedAtBox, QList<bool>{false});
        QCOMPARE(opener.lines.last(), QStringLiteral("Disconnected"));
    }

    void passwordPromptCancelAndTimeout()
    {
        SpyScreenOptions o = fastOptions();
        o.PromptMs = 200;
        open(o);
        QTRY_VERIFY_WITH_TIMEOUT(w->AskOnClose(), 30000);
        sim->send(Sim::cmd('P'));
        QTRY_VERIFY_WITH_TIMEOUT(w->PasswordPrompt() && w->PasswordPrompt()->isVisible(), 30000);
        // No keeps the prompt; the limit then ends the session.
        prompt.answers.enqueue(Answer::No);
        // Cancel asks a question from within click(), so the answer has to be queued beforehand.
        // By the time click() returns, the No has been acted on.
        w->PasswordPrompt()->cmdCancel->click();
        QVERIFY(w->PasswordPrompt()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QVERIFY(opener.lines.contains(QStringLiteral("Inactivity timer expired. Remote control ended")));
    }

    void sessionLabels()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(w->AskOnClose(), 30000);
        // A label click goes out before the first "E".
        sim->send(Sim::cmd('s', Sim::bytes({13, 4, 'o', 'n', 'e', 0, 't', 'w', 'o', 0, 'x', 0, 'y', 0})));
        // The first byte of the command counts the bytes after it: one for the number of names,
        // then "one", "two", "x" and "y" with their closing zeros, 1 + 4 + 4 + 2 + 2 = 13. The
        // names fill labels 0 to 3, so label 3 shows last.
        QTRY_VERIFY_WITH_TIMEOUT(w->SessionLabel(3)->isVisibleTo(w), 30000);
        QCOMPARE(w->SessionLabel(1)->text(), QStringLiteral("two"));
        QVERIFY(w->SessionLabel(8)->isVisibleTo(w));
        QTest::mouseClick(w->SessionLabel(1), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('A').size(), 1, 30000);
        // The device numbers its sessions from 1, so a click on label 1 sends the single byte 2.
        QCOMPARE(sim->messagesOf('A')[0].payload, QByteArray(1, 2));
        // Fewer names empty and hide the rest.
        sim->send(Sim::cmd('s', Sim::bytes({4, 2, 'a', 0, 0})) + Sim::cmd('A', Sim::bytes({1})));
        // This list has two names, "a" and an empty one: 1 + 2 + 1 = 4 bytes. Labels 2 and 3 are
        // beyond it and must lose both text and visibility.
        QTRY_VERIFY_WITH_TIMEOUT(!w->SessionLabel(2)->isVisibleTo(w), 30000);
        QVERIFY(w->SessionLabel(3)->text().isEmpty());
        QVERIFY(!w->SessionLabel(3)->isVisibleTo(w));
        // The Set-up button's keys wait for "E": shown pressed until they are
        // due, then dropped, as none has come.
        const QColor pressed(192, 192, 192);
        QTest::mouseClick(w->SessionLabel(6), Qt::LeftButton);
        QCOMPARE(w->SessionLabel(6)->palette().color(QPalette::Window), pressed);
        QTRY_VERIFY_WITH_TIMEOUT(w->SessionLabel(6)->palette().color(QPalette::Window) != pressed, 30000);
        QVERIFY(sim->messagesOf('K').isEmpty());
        sim->send(Sim::cmd('E'));
        QTRY_VERIFY_WITH_TIMEOUT(w->InputEnabled(), 30000);
        // The keys that go out first are those of the click after "E".
        QTest::mouseClick(w->SessionLabel(7), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('K').size(), 1, 30000);
        // Three make codes, then the same three keys released in the same order, each with F0
        // before its code. Since one 'K' message is all there is, nothing is left over from the
        // click before 'E'.
        QCOMPARE(sim->keyCodes().toHex(' '), QByteArray("11 14 71 f0 11 f0 14 f0 71"));
    }

    void mouseModes()
    {
        openEnabled();
        // One pixel inside the cell's top left corner. Cells are 8 by 16 pixels here, so column 5,
        // row 2 starts 40 pixels right of and 32 below the margins.
        const QPoint cell0(w->LeftMargin() + 1, w->TopMargin() + 1);
        const QPoint cell1(w->LeftMargin() + 8 * 5 + 1, w->TopMargin() + 16 * 2 + 1); // column 5, row 2
        // No mouse: nothing at all.
        QTest::mouseMove(w, cell1);
        QTest::mouseClick(w, Qt::LeftButton, {}, cell1);
        // Clicks only: moves are not sent, a click reports the cell of the last move.
        sim->send(Sim::cmd('m', Sim::bytes({1})) + Sim::cmd('B'));
        QTRY_COMPARE_WITH_TIMEOUT(w->MouseMode(), 1, 30000);
        QTest::mouseMove(w, cell0);
        QTest::mouseMove(w, cell1);
        QTest::mouseClick(w, Qt::LeftButton, {}, cell1);
        // Exactly two messages, press and release, so neither the events before the mode was set
        // nor the two moves have gone out. The payload is column, row and button state: 1 while
        // the left button is down, 0 after.
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('M').size(), 2, 30000);
        QCOMPARE(sim->messagesOf('M')[0].payload, Sim::bytes({5, 2, 1}));
        QCOMPARE(sim->messagesOf('M')[1].payload, Sim::bytes({5, 2, 0}));
        // Moves and clicks.
        sim->send(Sim::cmd('m', Sim::bytes({2})));
        QTRY_COMPARE_WITH_TIMEOUT(w->MouseMode(), 2, 30000);
        QTest::mouseMove(w, cell0);
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('M').size(), 3, 30000);
        // In this mode a move is sent by itself, with the button state 0.
        QCOMPARE(sim->messagesOf('M')[2].payload, Sim::bytes({0, 0, 0}));
        // Outside the character area nothing is sent: the next move inside
        // comes right after the last one.
        QTest::mouseClick(w, Qt::RightButton, {}, QPoint(1, 1));
        QTest::mouseMove(w, cell1);
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('M').size(), 4, 30000);
        QCOMPARE(sim->messagesOf('M')[3].payload, Sim::bytes({5, 2, 0}));
    }

    // Runs the same session with and without encryption; the key codes the device reads must come
    // out the same.
    void keysAndEncryption_data()
    {
        QTest::addColumn<int>("encrypt");
        QTest::newRow("cipher on") << 1;
        QTest::newRow("cipher off") << 0;
    }
    void keysAndEncryption()
    {
        QFETCH(int, encrypt);
        SpyScreenOptions o = fastOptions();
        o.RemoteControlEncrypt = encrypt;
        open(o);
        QTRY_VERIFY_WITH_TIMEOUT(w->AskOnClose(), 30000);
        sim->send(Sim::cmd('c', Sim::bytes({2, 9, 9})));
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('E').size(), 1, 30000);
        // The reply to 'c' tells the device which way it went by its length: two bytes with the
        // cipher, one without. Both ends must switch at this same message, or what follows cannot
        // be read.
        QCOMPARE(sim->messagesOf('E')[0].payload.size(), encrypt ? 2 : 1);
        QCOMPARE(sim->cipherOn(), encrypt == 1);
        QVERIFY(opener.lines.contains(encrypt ? QStringLiteral("Encryption enabled") : QStringLiteral("No encryption")));
        // Keys before "E" are dropped.
        sendKey(30, false);
        // The device's commands now come under the cipher too.
        sim->send(Sim::cmd('E'));
        QTRY_VERIFY_WITH_TIMEOUT(w->InputEnabled(), 30000);
        sendKey(30, false);
        sendKey(30, true);
        sendKey(97, false); // right Ctrl
        // Three messages: "1c" for the press, "f0 1c" for the release and "e0 14" for right Ctrl,
        // whose E0 prefix travels with its code. The key pressed before 'E' would have made a
        // fourth.
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('K').size(), 3, 30000);
        QCOMPARE(sim->keyCodes().toHex(' '), QByteArray("1c f0 1c e0 14"));
    }

    // A held Enter: its make code again for every repeat, one release at the end.
    void heldKeyRepeatsItsMakeCode()
    {
        openEnabled();
        ViewerHasFocus = -1;
        sendKey(28, false);
        // Qt reports each repeat of a held key as a release and a press, both marked autoRepeat.
        // Those releases must be swallowed: one press and three repeats give four make codes 5a,
        // and the real release adds f0 5a.
        for (int i = 0; i < 3; ++i) {
            sendKey(28, true, true);
            sendKey(28, false, true);
        }
        sendKey(28, true);
        QTRY_COMPARE_WITH_TIMEOUT(sim->keyCodes().toHex(' '), QByteArray("5a 5a 5a 5a f0 5a"), 30000);
    }

    void keysOnlyWhileActive()
    {
        openEnabled();
        // Activation is reported by direct call, so the case does not depend on a window manager.
        // Losing it must free the keyboard and stop keys from going out; regaining it takes the
        // keyboard back.
        mFocus::ActivationChanged(false);
        QCOMPARE(KeyCapture::GrabbingWidget(), nullptr);
        sendKey(30, false); // A
        mFocus::ActivationChanged(true);
        QCOMPARE(KeyCapture::GrabbingWidget(), w.data());
        sendKey(31, false); // S: the first key that goes out
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('K').size(), 1, 30000);
        // 1B is the code of S. Had the A typed in the background been sent or saved up, its 1C
        // would be in front.
        QCOMPARE(sim->keyCodes(), QByteArray(1, 0x1B));
    }

    void inactivityEnds()
    {
        SpyScreenOptions o = fastOptions();
        o.RemoteControlTimer = 1; // 30 ticks of 10 ms here
        openEnabled(o);
        sim->send(Sim::cmd('s', Sim::bytes({3, 1, 'a', 0})));
        // Screen data does not count as activity.
        for (int i = 0; i < 5; ++i) {
            sim->send(Sim::cmd('M', Sim::bytes({1, 1})));
            QTest::qWait(20);
        }
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(prompt.messages(), QStringList{"Inactivity timer expired. Remote control ended"});
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Warning);
        // Checked from the end of the log, since earlier lines such as the completed negotiation
        // are not the point here.
        QCOMPARE(opener.lines.mid(opener.lines.size() - 2),
                 (QStringList{"Inactivity timer expired. Remote control ended", "Disconnected"}));
    }

    void closeQuestion()
    {
        openEnabled();
        // With Cancel queued, close() must be refused and the session must go on as before: input
        // enabled, keyboard grabbed again, keys going out and device data still reaching the
        // screen.
        prompt.answers.enqueue(Answer::Cancel);
        QVERIFY(!w->close());
        QVERIFY(w->InputEnabled());
        QCOMPARE(KeyCapture::GrabbingWidget(), w.data());
        sendKey(30, false);
        QTRY_COMPARE_WITH_TIMEOUT(sim->messagesOf('K').size(), 1, 30000);
        sim->send(Sim::cmd('F', Sim::bytes({7, 'z'})) + Sim::cmd('E'));
        QTRY_COMPARE_WITH_TIMEOUT(w->Screen().cell(3, 3).ch, quint8('z'), 30000);
        prompt.answers.enqueue(Answer::Ok);
        w->close();
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        // Each of the two attempts to close asked its own question; a refused one does not count
        // as consent for the next.
        QCOMPARE(prompt.messages(), (QStringList{"Please confirm", "Please confirm"}));
        QCOMPARE(opener.lines.last(), QStringLiteral("Disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(!sim->connected(), 30000);
    }

    void lockKeysAndPointerFollowTheDevice()
    {
        FakeInput in;
        // The session now reads and changes these recorded states, not the workstation's own locks
        // and pointer. The object is local, so it is withdrawn again at the end of the case.
        WorkstationInput::setInstance(&in);
        openEnabled();
        in.on[WorkstationInput::ScrollLock] = true;
        // Caps on, Num as it is, Scroll off: Caps and Scroll toggle, Num is not touched.
        sim->send(Sim::cmd('L', Sim::bytes({1, 2, 0})) + Sim::cmd('B'));
        QTRY_COMPARE_WITH_TIMEOUT(w->Beeps(), 1, 30000);
        // Caps was off and is wanted on, Scroll was on and is wanted off, so both toggle, Caps
        // first. The value 2 leaves Num alone. A toggle sent without looking at the current state
        // would not pass the later steps.
        QCOMPARE(in.toggled, (QList<int>{WorkstationInput::CapsLock, WorkstationInput::ScrollLock}));
        // The pointer goes to a cell other than the last one, then that cell's moves are ignored once.
        sim->send(Sim::cmd('l', Sim::bytes({0, 0})) + Sim::cmd('l', Sim::bytes({2, 1})) + Sim::cmd('B'));
        QTRY_COMPARE_WITH_TIMEOUT(w->Beeps(), 2, 30000);
        // Cell 0, 0 is where the pointer is already taken to be, so the first command moves
        // nothing. Column 2, row 1 gives 2 * 8 = 16 and 1 * 16 = 16 pixels from the margins,
        // turned into screen coordinates.
        QCOMPARE(in.moves.size(), 1);
        QCOMPARE(in.moves[0], w->mapToGlobal(QPoint(w->LeftMargin() + 16, w->TopMargin() + 16)));
        // In the background the device changes nothing of the workstation.
        mFocus::ActivationChanged(false);
        sim->send(Sim::cmd('L', Sim::bytes({0, 2, 2})) + Sim::cmd('l', Sim::bytes({5, 5})) + Sim::cmd('B'));
        QTRY_COMPARE_WITH_TIMEOUT(w->Beeps(), 3, 30000);
        QCOMPARE(in.toggled.size(), 2);
        QCOMPARE(in.moves.size(), 1);
        // Its lock state is set once the window is active again: Caps goes off.
        mFocus::ActivationChanged(true);
        // The lock command that came in the background was kept, not lost. Caps is on from the
        // first step and wanted off, which gives one more toggle; the two values of 2 give none.
        QCOMPARE(in.toggled, (QList<int>{WorkstationInput::CapsLock, WorkstationInput::ScrollLock,
                                         WorkstationInput::CapsLock}));
        QVERIFY(!in.on[WorkstationInput::CapsLock]);
        WorkstationInput::setInstance(nullptr);
    }

    void deviceClosesDuringTheCloseQuestion()
    {
        openEnabled();
        prompt.answers.enqueue(Answer::Cancel);
        // Runs while the close question is open and returns after the opener has been told of the
        // end, so the Cancel is answered for a session that is already over.
        prompt.whileShown = [this] {
            sim->hangUp();
            QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        };
        // The close may succeed, the window may already be deleted, or it may still be waiting for
        // deletion with its session ended. !w is tested before w->Ended() so that a deleted window
        // is not used.
        QVERIFY(w->close() || !w || w->Ended());
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        // Still 1: coming back from the question must not report the end a second time.
        QCOMPARE(opener.ended, 1);
    }

    void deviceCloses()
    {
        openEnabled();
        sim->hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(prompt.messages(), QStringList{"Session closed by Orva device"});
        // When the device hangs up, this line closes the log in place of the "Disconnected" that
        // the other endings write.
        QCOMPARE(opener.lines.last(), QStringLiteral("Session closed by Orva device"));
    }

    // The device hangs up while the session's own end box is open: that box
    // alone is shown, the opener comes back only once it is answered, and
    // the log ends with the disconnection.
    void deviceHangsUpWhileTheEndBoxIsOpen_data()
    {
        // `box` is matched against the title or the text, since the protocol error is recognised
        // by its title. `lastLines` is the tail of the log; only the inactivity case writes its
        // reason there before the disconnection.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("lastLines");
        QTest::newRow("protocol error") << "error" << "FATAL ERROR" << QStringList{"Disconnected"};
        QTest::newRow("fourth password request") << "password" << "Too many retries" << QStringList{"Disconnected"};
        QTest::newRow("inactivity")
            << "idle" << "Inactivity timer expired. Remote control ended"
            << QStringList{"Inactivity timer expired. Remote control ended", "Disconnected"};
    }
    void deviceHangsUpWhileTheEndBoxIsOpen()
    {
        QFETCH(QString, cause);
        QFETCH(QString, box);
        QFETCH(QStringList, lastLines);
        SpyScreenOptions o = fastOptions();
        o.PromptMs = 200;
        if (cause == QLatin1String("idle"))
            o.RemoteControlTimer = 1;
        openEnabled(o);
        // Stays -1 if no box was ever shown, so the later comparison with 0 also proves that the
        // callback ran.
        int endedWhileShown = -1;
        prompt.whileShown = [&] {
            sim->hangUp();
            // The window's connection has seen the hang-up while the box is up.
            QTest::qWaitFor([&] {
                // A window or socket that has gone counts as disconnected too. Without this wait
                // the box could be answered before the hang-up had arrived, and the case would not
                // test the overlap.
                const QTcpSocket *s = w ? w->findChild<QTcpSocket *>() : nullptr;
                return !s || s->state() == QAbstractSocket::UnconnectedState;
            }, 30000);
            endedWhileShown = opener.ended;
        };
        if (cause == QLatin1String("error")) {
            sim->send(Sim::cmd('Z'));
        } else if (cause == QLatin1String("password")) {
            // Four requests in one go, with no password sent in between: the limit counts the
            // device's requests, not the user's answers.
            sim->send(Sim::cmd('P') + Sim::cmd('P') + Sim::cmd('P') + Sim::cmd('P'));
        } else {
            sim->send(Sim::cmd('s', Sim::bytes({3, 1, 'a', 0})));
        }
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        // The opener had not been called back while the box was open; that has to wait for the
        // answer.
        QCOMPARE(endedWhileShown, 0);
        QCOMPARE(prompt.shown.size(), 1);
        QVERIFY(prompt.shown[0].text.contains(box) || prompt.shown[0].title == box);
        QCOMPARE(opener.lines.mid(opener.lines.size() - lastLines.size()), lastLines);
        // The hang-up came after the session had its own reason to end, so it must not be logged
        // as the cause.
        QVERIFY(!opener.lines.contains(QStringLiteral("Session closed by Orva device")));
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }
};

QTEST_MAIN(TestSpyScreen)
#include "tst_spyscreen.moc"
