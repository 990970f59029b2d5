// The set-up terminal window: keys, telnet against a real telnet server and
// against scripted peers, a serial line from a socat pty pair, line errors.
#include "ScriptedPrompt.h"
#include "SerialLineErrors.h"
#include "Settings.h"
#include "TerminalKeys.h"
#include "frmScreen.h"
#include "mRegistry.h"
#include "mTranslate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace vesk::remote;

namespace {
// Takes the place of the window that opens a session and records what the terminal reports back.
// lines keeps the status lines in order; ended counts the AfterTelnet calls, so comparing it with
// 1 also catches an end reported twice.
struct TestOpener : SessionOpener {
    QWidget window;
    QStringList lines;
    int ended = 0;
    // The method is const but has to hand out a mutable widget, hence the cast.
    QWidget *OpenerWindow() const override { return const_cast<QWidget *>(&window); }
    void AddStatusLine(const QString &line) override { lines << line; }
    void AfterTelnet() override { ++ended; }
};

// Reads one row as text. Rows and columns count from 0 here while the escape sequences count from
// 1, so text placed with ESC[3;5H starts at column 4 of row 2.
QString screenRow(const frmScreen *w, int row)
{
    QString s;
    for (int c = 0; c < TerminalScreen::Columns; ++c)
        s += QChar(char16_t(w->Screen.Cell(c, row).Code));
    return s;
}

// Some row of the screen holds the text.
bool onScreen(const frmScreen *w, const QString &text)
{
    // LastRow is the index of the bottom row, not a row count, so the loop includes it.
    for (int row = 0; row <= w->Screen.LastRow; ++row)
        if (screenRow(w, row).contains(text))
            return true;
    return false;
}

// A socat pty pair: the terminal opens one end as COM1, the test the other.
struct PtyPair {
    // Declared before the process, so the directory holding the links is removed after socat is
    // gone.
    QTemporaryDir dir;
    QProcess socat;
    QString a, b;
    // Returns false if socat does not start or the links do not appear in time. Callers must check
    // it before they open either end.
    bool start()
    {
        a = dir.filePath(QStringLiteral("com1"));
        b = dir.filePath(QStringLiteral("peer"));
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + a,
                                               QStringLiteral("pty,raw,echo=0,link=") + b});
        if (!socat.waitForStarted(30000))
            return false;
        // A started process has not necessarily made its links yet, so this waits until both paths
        // exist.
        return QTest::qWaitFor([this] { return QFile::exists(a) && QFile::exists(b); }, 30000);
    }
    ~PtyPair()
    {
        // Ends socat and waits for it, because destroying a QProcess that still runs makes Qt kill
        // it with a warning.
        socat.terminate();
        socat.waitForFinished(2000);
    }
};

// Gives the terminal line error counts that the test raises by hand. Read copies the current
// totals, so the counts only ever go up and the reader has to compare them with the previous ones.
// The struct belongs to the test and must outlive this object.
class FakeLineErrors : public LineErrorSource {
public:
    explicit FakeLineErrors(LineErrorCounts *c) : m_c(c) {}
    bool Read(LineErrorCounts &out) override
    {
        out = *m_c;
        return true;
    }

private:
    LineErrorCounts *m_c;
};
}

// Each test starts a real frmScreen and plays the device at the other end of a socket or pty. Both
// ends live in one thread, so nothing moves until the event loop runs; that is why the checks wait
// with QTRY macros instead of reading once.
class TestFrmScreen : public QObject {
    Q_OBJECT
    // Outlives a failed test's window, which the cleanup closes.
    std::unique_ptr<TestOpener> m_opener;

private slots:
    // Qt Test calls init and cleanup around every data row too, so each row starts with an empty
    // status list and ended at 0.
    void init() { m_opener = std::make_unique<TestOpener>(); }
    void cleanup()
    {
        // The order matters: a window left over from a failed test is closed first and still
        // reports its end to the opener, then pending events run, and after that the opener can
        // go.
        if (frmScreen *w = frmScreen::instance())
            w->close();
        QTest::qWait(10);
        m_opener.reset();
    }

    // Qt Test runs this before the first init, wherever it is declared. If the language file is
    // missing, the failure here stops the whole run, since refusalText compares a box with a
    // translated message.
    void initTestCase()
    {
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY(QFile::exists(mTranslate::LanguagePath));
    }

    // Each row gives a Qt key code with its text, the bytes expected on the line, and whether the
    // key toggles the cursor, which of these rows Insert alone does.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("toggle");
        QTest::newRow("home") << int(Qt::Key_Home) << QString() << QByteArray("\x1b[H") << false;
        QTest::newRow("end") << int(Qt::Key_End) << QString() << QByteArray("\x1b[F") << false;
        QTest::newRow("insert") << int(Qt::Key_Insert) << QString() << QByteArray("\x1b[L") << true;
        QTest::newRow("delete") << int(Qt::Key_Delete) << QString() << QByteArray("\x7f") << false;
        QTest::newRow("left") << int(Qt::Key_Left) << QString() << QByteArray("\x1b[D") << false;
        QTest::newRow("right") << int(Qt::Key_Right) << QString() << QByteArray("\x1b[C") << false;
        QTest::newRow("up") << int(Qt::Key_Up) << QString() << QByteArray("\x1b[A") << false;
        QTest::newRow("down") << int(Qt::Key_Down) << QString() << QByteArray("\x1b[B") << false;
        // The function key rows fit one letter per key counted from M: F5 is four further on, Q,
        // and F12 eleven further on, X.
        QTest::newRow("F1") << int(Qt::Key_F1) << QString() << QByteArray("\x1b[M") << false;
        QTest::newRow("F5") << int(Qt::Key_F5) << QString() << QByteArray("\x1b[Q") << false;
        QTest::newRow("F12") << int(Qt::Key_F12) << QString() << QByteArray("\x1b[X") << false;
        // Enter sends CR NUL, the telnet form of a bare carriage return. The explicit length 2 is
        // needed because QByteArray would otherwise stop at the NUL.
        QTest::newRow("enter") << int(Qt::Key_Return) << QStringLiteral("\r") << QByteArray("\r\0", 2) << false;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << QStringLiteral("\r") << QByteArray("\r\0", 2) << false;
        // The euro sign goes out as 0xA4, its place in ISO 8859-15.
        QTest::newRow("euro") << int(Qt::Key_unknown) << QString(QChar(0x20AC)) << QByteArray("\xa4") << false;
        QTest::newRow("e acute") << int(Qt::Key_Eacute) << QStringLiteral("\u00e9") << QByteArray("\xe9") << false;
        QTest::newRow("letter") << int(Qt::Key_A) << QStringLiteral("a") << QByteArray("a") << false;
        // A typed question mark must be sent even though converters often use that character as a
        // replacement. The row with U+4E2D holds the other side: a character outside the set sends
        // nothing at all, not a question mark.
        QTest::newRow("question mark") << int(Qt::Key_Question) << QStringLiteral("?") << QByteArray("?") << false;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << QStringLiteral("\b") << QByteArray("\b") << false;
        QTest::newRow("not in the character set") << int(Qt::Key_unknown) << QStringLiteral("\u4e2d") << QByteArray() << false;
        QTest::newRow("shift alone") << int(Qt::Key_Shift) << QString() << QByteArray() << false;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, toggle);
        const TerminalKey k = TerminalKeyBytes(key, text);
        QCOMPARE(k.bytes, bytes);
        QCOMPARE(k.toggleCursor, toggle);
    }

    // A scripted telnet peer: keys typed fast all arrive, in order, one per tick.
    void fastKeysAllArrive()
    {
        // Port 0 lets the system pick a free port, which serverPort then reports to the window.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        TestOpener &opener = *m_opener;
        frmScreen *w = frmScreen::StartTelnet(opener, {}, QStringLiteral("127.0.0.1"),
                                              QString::number(server.serverPort()), false);
        QVERIFY(server.waitForNewConnection(30000));
        QTcpSocket *peer = server.nextPendingConnection();
        // The kernel can complete the connection before the window knows of it. The status line
        // shows that the window has handled it.
        QTRY_VERIFY_WITH_TIMEOUT(opener.lines.contains(QStringLiteral("Connected")), 30000);
        // Negotiation answers go out on the connection.
        peer->write(QByteArray("\xff\xfd\x18\x1b[2Jready"));
        // The block starts with the telnet command DO TERMINAL-TYPE (FF FD 18), then clears the
        // screen. Finding "ready" at column 0 shows that the command bytes were taken out and not
        // drawn.
        QTRY_COMPARE_WITH_TIMEOUT(screenRow(w, 0).left(5), QStringLiteral("ready"), 30000);
        QByteArray got;
        // The macro evaluates its expression again and again, so each pass adds whatever has
        // arrived to got. An answer split over several reads still adds up to three bytes.
        QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= 3, 30000);
        // WILL TERMINAL-TYPE (FF FB 18) is the whole answer; any extra byte fails the comparison.
        QCOMPARE(got, QByteArray("\xff\xfb\x18"));

        const QString typed = QStringLiteral("set-up 12345 abcdefghij");
        QElapsedTimer clock;
        clock.start();
        // The clicks are delivered at once, much faster than the keys may go out, so the window
        // has to queue them.
        QTest::keyClicks(w, typed);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_F5);
        // 23 typed characters, 2 bytes for Enter and 3 for F5 make 28 bytes.
        const QByteArray expected = typed.toLatin1() + QByteArray("\r\0", 2) + "\x1b[Q";
        got.clear();
        QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= expected.size(), 30000);
        QCOMPARE(got, expected);
        // One key per tick: the device's pace is kept.
        QVERIFY2(clock.elapsed() >= (typed.size() + 1) * frmScreen::KeyPaceMs * 8 / 10,
                 qPrintable(QString::number(clock.elapsed())));

        // The user closes the window: disconnect, no warning (an ESC came).
        ScriptedPrompt prompt;
        w->close();
        // There is no wait before these checks: the disconnect and the AfterTelnet call must
        // happen inside close(). The instance itself may take a few more events to disappear.
        QCOMPARE(opener.ended, 1);
        QCOMPARE(opener.lines.last(), QStringLiteral("Disconnected"));
        QVERIFY(prompt.shown.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!frmScreen::instance(), 30000);
    }

    // A device that answers but never with a set-up screen.
    void refusalText_data()
    {
        QTest::addColumn<bool>("isOV8");
        // The number of message boxes expected once the connection ends.
        QTest::addColumn<int>("boxes");
        QTest::newRow("warned") << false << 1;
        QTest::newRow("family without screen") << true << 0;
    }
    void refusalText()
    {
        QFETCH(bool, isOV8);
        QFETCH(int, boxes);
        // In place before the session starts, so that a box raised when the connection ends is
        // found in shown.
        ScriptedPrompt prompt;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        TestOpener &opener = *m_opener;
        // The window can be deleted while the test still runs. The QPointer then turns null, and
        // the wait below tests it before reading the screen.
        QPointer<frmScreen> w =
            frmScreen::StartTelnet(opener, {}, QStringLiteral("127.0.0.1"), QString::number(server.serverPort()), isOV8);
        QVERIFY(server.waitForNewConnection(30000));
        QTcpSocket *peer = server.nextPendingConnection();
        QTRY_VERIFY_WITH_TIMEOUT(opener.lines.contains(QStringLiteral("Connected")), 30000);
        // Plain text without any ESC, which is what sets this case apart from a real set-up
        // screen.
        peer->write("set-up already in use\r\n");
        // Shown before the connection ends.
        QTRY_VERIFY_WITH_TIMEOUT(w && onScreen(w, QStringLiteral("set-up already in use")), 30000);
        peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        // Comparing the whole list also rules out additional status lines, such as a socket error
        // for the peer's normal close.
        QCOMPARE(opener.lines, (QStringList {QStringLiteral("Connected"), QStringLiteral("Disconnected")}));
        QCOMPARE(prompt.shown.size(), boxes);
        if (boxes) {
            QCOMPARE(prompt.shown[0].text, mTranslate::GetMessage(QStringLiteral("TELNET_ERR3")));
            QCOMPARE(prompt.shown[0].title, QStringLiteral("Vesk"));
        }
    }

    // The port column holds either the port text itself or one of the words "closed" and "full",
    // which noConnection replaces with a port in that state.
    void noConnection_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("lines");
        // Text that merely begins with digits must be rejected as a whole, not read as port 4098.
        QTest::newRow("not a port") << QStringLiteral("4098abc") << QStringList {QStringLiteral("Can not telnet the device")};
        QTest::newRow("refused") << QStringLiteral("closed")
                                 << QStringList {QStringLiteral("Socket Error: 127.0.0.1:%1: Connection refused"),
                                                 QStringLiteral("Can not telnet the device")};
        // Silence is not a socket error, so the general line stands alone here.
        QTest::newRow("never answered") << QStringLiteral("full") << QStringList {QStringLiteral("Can not telnet the device")};
    }
    void noConnection()
    {
        QFETCH(QString, port);
        QFETCH(QStringList, lines);
        ScriptedPrompt prompt;
        int fd = -1;
        QList<QTcpSocket *> fillers;
        if (port == QLatin1String("closed")) {
            // This server is there to find a free port. It is destroyed at the end of the block,
            // so nothing listens on that port and the connection is refused.
            QTcpServer s;
            QVERIFY(s.listen(QHostAddress::LocalHost, 0));
            port = QString::number(s.serverPort());
        } else if (port == QLatin1String("full")) {
            // A listener that never accepts, its queue already full: the
            // connection attempt gets no answer at all.
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The port in the zeroed address is 0, so bind picks a free one and getsockname reads
            // it back, in network byte order.
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
            QVERIFY(::listen(fd, 0) == 0);
            socklen_t len = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
            port = QString::number(ntohs(a.sin_port));
            // The fillers must take the place in the queue before the window tries; otherwise the
            // window's own attempt could be the one that connects. Their parent is the test
            // object, so a failed check does not leak them.
            for (int i = 0; i < 3; ++i) {
                auto *f = new QTcpSocket(this);
                f->connectToHost(QHostAddress::LocalHost, ntohs(a.sin_port));
                fillers << f;
            }
            // The queue holds one of them; the others' attempts go unanswered.
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(fillers.begin(), fillers.end(),
                                                 [](QTcpSocket *f) { return f->state() == QAbstractSocket::ConnectedState; }),
                                     30000);
        }
        lines.replaceInStrings(QStringLiteral("%1"), port);
        TestOpener &opener = *m_opener;
        QElapsedTimer clock;
        clock.start();
        frmScreen::StartTelnet(opener, {}, QStringLiteral("127.0.0.1"), port, false);
        // The unanswered attempt ends when the window's own time limit runs out, so the wait has
        // to be longer than that limit.
        QTRY_VERIFY_WITH_TIMEOUT(opener.ended == 1, frmScreen::ConnectTimeoutMs + 30000);
        QCOMPARE(opener.lines, lines);
        QVERIFY(prompt.shown.isEmpty());
        // fd is set in the "full" case alone. There the session must have lasted for the whole
        // connect timeout, less 100 ms for timer tolerance; the other cases may end at once.
        if (fd >= 0) {
            QVERIFY(clock.elapsed() >= frmScreen::ConnectTimeoutMs - 100);
            qDeleteAll(fillers);
            ::close(fd);
        }
    }

    // The real telnet server of the system, its login program replaced by a
    // script that shows the terminal type it was given.
    void realTelnetServer()
    {
        const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
        if (!QFile::exists(telnetd) || QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("needs inetutils-telnetd and socat");
        if (::geteuid() != 0)
            QSKIP("the telnet server needs root for its pseudo-terminals");
        QTemporaryDir dir;
        const QString login = dir.filePath(QStringLiteral("login.sh"));
        QFile f(login);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script clears the screen, prints TERM in the first row and draws the menu title at
        // row 3, column 5, in yellow on blue. The doubled backslashes leave the octal escapes for
        // the shell's printf. The sleep keeps the session open for a while after drawing.
        f.write("#!/bin/sh\nprintf '\\033[2J\\033[1;1HTERM=%s\\r\\n\\033[3;5H\\033[1;33;44mSet-up menu\\033[0m' \"$TERM\"\n"
                "sleep 1\n");
        f.close();
        // The server runs the script as a program, so it needs the execute permission.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess socat;
        // socat logs to standard error; merging the channels lets readAll see the log.
        socat.setProcessChannelMode(QProcess::MergedChannels);
        // The two -d options make socat log the address it listens on, needed because port 0
        // leaves the choice to the system. With nofork telnetd works on the network socket itself,
        // without a relay in between.
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr"),
                     QStringLiteral("EXEC:%1 -h -E %2,nofork").arg(telnetd, login)});
        QVERIFY(socat.waitForStarted(30000));
        QString out;
        static const QRegularExpression listening(QStringLiteral("listening on .*:(\\d+)"));
        QRegularExpressionMatch m;
        // The log may arrive in pieces, so every pass appends the new output and matches the whole
        // text again. m keeps the match whose port is used next.
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(socat.readAll()), m = listening.match(out)).hasMatch(), 30000);
        TestOpener &opener = *m_opener;
        frmScreen *w = frmScreen::StartTelnet(opener, {}, QStringLiteral("127.0.0.1"), m.captured(1), false);
        // The type the window gave during telnet negotiation reaches the login program as TERM.
        QTRY_VERIFY_WITH_TIMEOUT(screenRow(w, 0).startsWith(QStringLiteral("TERM=orva")), 30000);
        // Column 5 on the line is index 4 here, and the title has 11 characters.
        QTRY_COMPARE_WITH_TIMEOUT(screenRow(w, 2).mid(4, 11), QStringLiteral("Set-up menu"), 30000);
        // Colour code 44 sets background 4, blue.
        QCOMPARE(w->Screen.Cell(4, 2).Back, quint8(4));
        ScriptedPrompt prompt;
        // The script ends: the server closes the connection.
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(opener.lines.first(), QStringLiteral("Connected"));
        QCOMPARE(opener.lines.last(), QStringLiteral("Disconnected"));
        QVERIFY(prompt.shown.isEmpty());
        socat.kill();
        socat.waitForFinished(2000);
    }

    void serialLine()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("needs socat");
        PtyPair pty;
        QVERIFY(pty.start());
        // The setting COM2 points the port number at the pty, so StartComPort(…, 2) opens the
        // test's line instead of a hardware port.
        QVERIFY(mRegistry::WriteValue(1, QStringLiteral("COM2"), pty.a));
        QSerialPort peer(pty.b);
        QVERIFY(peer.open(QIODevice::ReadWrite));
        TestOpener &opener = *m_opener;
        frmScreen *w = frmScreen::StartComPort(opener, {}, 2);
        QCOMPARE(w->windowTitle(), QStringLiteral("Connection via COM2"));
        // Read without a wait: the port has to be open and reported by the time StartComPort
        // returns.
        QCOMPARE(opener.lines, QStringList {QStringLiteral("Connected at 9600 Bds 8-1-none")});
        QVERIFY(screenRow(w, 0).startsWith(QStringLiteral("Use the OV8500 Administrator Switch to enter the set-up...")));

        // The device's answers to telnet commands are not written to the line.
        peer.write(QByteArray("\xff\xfd\x18\x1b[2J\x1b[2;1HMenu"));
        QTRY_COMPARE_WITH_TIMEOUT(screenRow(w, 1).left(4), QStringLiteral("Menu"), 30000);
        QTest::keyClicks(w, QStringLiteral("xyz"));
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += peer.readAll()).size() >= 3, 30000);
        // A later key comes next: nothing was written between.
        QTest::keyClicks(w, QStringLiteral("!"));
        QTRY_VERIFY_WITH_TIMEOUT((got += peer.readAll()).size() >= 4, 30000);
        // Had the terminal answered the DO command as it does over telnet, FF FB 18 would be in
        // front of "xyz".
        QCOMPARE(got, QByteArray("xyz!"));

        // "ended" in lower case does not end it; "Ended" does, unless more data follows in 500 ms.
        peer.write("\r\nset-up ended\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(w, QStringLiteral("set-up ended")), 30000);
        QTest::qWait(frmScreen::SerialEndMs + 300); // the end timer's own time, had it started
        QCOMPARE(opener.ended, 0);
        // Split over two blocks: the window has the first before the rest is sent.
        peer.write("\r\nSet-up End");
        // Seeing the first half on the screen proves that it was handled on its own, so "Ended"
        // has to be recognised across two blocks.
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(w, QStringLiteral("Set-up End")), 30000);
        peer.write("ed\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(w, QStringLiteral("Set-up Ended")), 30000);
        // Data that follows within the end delay must cancel the pending end.
        peer.write("still here");
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(w, QStringLiteral("still here")), 30000);
        QTest::qWait(frmScreen::SerialEndMs + 300); // the end timer's own time, had it gone on
        QCOMPARE(opener.ended, 0);
        QElapsedTimer clock;
        peer.write("Setup Ended");
        // Pushes the text out before the clock starts. The window cannot read it until the event
        // loop runs in the next wait, so the measured time covers the whole end delay; the 100 ms
        // are timer tolerance.
        peer.flush();
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QVERIFY(clock.elapsed() >= frmScreen::SerialEndMs - 100);
        QCOMPARE(opener.lines.last(), QStringLiteral("COM Port released"));
        // The setting is stored outside this test, so it is emptied again for whatever runs next.
        mRegistry::WriteValue(1, QStringLiteral("COM2"), QString());
    }

    void serialPortMissing()
    {
        QTemporaryDir dir;
        // The path lies in a new, empty directory, so opening it must fail with "No such file".
        QVERIFY(mRegistry::WriteValue(1, QStringLiteral("COM3"), dir.filePath(QStringLiteral("nothing"))));
        TestOpener &opener = *m_opener;
        frmScreen::StartComPort(opener, {}, 3);
        // A port that cannot be opened still ends the session through AfterTelnet, with the error
        // as the single status line.
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QCOMPARE(opener.lines.size(), 1);
        QCOMPARE(opener.lines[0], QStringLiteral("Error 1: No such file or directory (%1, setting COM3)")
                                      .arg(dir.filePath(QStringLiteral("nothing"))));
        mRegistry::WriteValue(1, QStringLiteral("COM3"), QString());
        // With the setting emptied, the default name applies, one lower than the COM number: COM3
        // gives ttyS2. COM5 has no default and gives an empty path.
        QCOMPARE(SerialDevicePath(3), QStringLiteral("/dev/ttyS2"));
        QCOMPARE(SerialDevicePath(5), QString());
    }

    // Line errors become status lines, at most one per kind and second.
    void lineErrors()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("needs socat");
        PtyPair pty;
        QVERIFY(pty.start());
        QVERIFY(mRegistry::WriteValue(1, QStringLiteral("COM4"), pty.a));
        LineErrorCounts counts;
        // The factory is shared by the whole program, so it is kept here and put back at the end.
        const LineErrorFactory saved = LineErrorSourceFactory();
        // Must be in place before StartComPort for the window to get the fake source. The lambda
        // refers to the local counts, so the window is closed before this function returns.
        LineErrorSourceFactory() = [&counts](int) { return std::make_unique<FakeLineErrors>(&counts); };
        ScriptedPrompt prompt;
        TestOpener &opener = *m_opener;
        frmScreen *w = frmScreen::StartComPort(opener, {}, 4);
        // Drops the line about the opened port, leaving the error lines to be counted.
        opener.lines.clear();
        QElapsedTimer burst;
        burst.start();
        // Twenty steps of 20 ms raise both counts for at least 400 ms, many more errors than the
        // lines allowed.
        for (int i = 0; i < 20; ++i) {
            ++counts.parity;
            ++counts.frame;
            QTest::qWait(20);
        }
        QTRY_VERIFY_WITH_TIMEOUT(opener.lines.contains(QStringLiteral("Parity Error"))
                                     && opener.lines.contains(QStringLiteral("Frame Error")),
                                 30000);
        // Two more polls give a surplus line time to show up before the counting.
        QTest::qWait(frmScreen::LineErrorPollMs * 2);
        // One line per kind for each second the errors went on (one, unless
        // a busy machine stretched the burst).
        const int most = 1 + int(burst.elapsed() / frmScreen::LineErrorGapMs);
        // If the gap is 1000 ms, a burst of 500 ms allows 1 line and one of 2300 ms allows 3.
        QVERIFY(opener.lines.count(QStringLiteral("Parity Error")) <= most);
        QVERIFY(opener.lines.count(QStringLiteral("Frame Error")) <= most);
        // All three counts rise before the event loop runs again, so one poll finds them together.
        // That is why waiting for BREAK is enough and the other two are checked at once.
        ++counts.breaks;
        ++counts.overrun;
        ++counts.rxOverflow;
        QTRY_VERIFY_WITH_TIMEOUT(opener.lines.contains(QStringLiteral("BREAK")), 30000);
        QVERIFY(opener.lines.contains(QStringLiteral("OverRun Error")));
        QVERIFY(opener.lines.contains(QStringLiteral("RX Over Error")));
        // Waits until the gap since the last parity line is over; a new error would otherwise be
        // held back.
        QTest::qWait(frmScreen::LineErrorGapMs + 200);
        const int parityLines = int(opener.lines.count(QStringLiteral("Parity Error")));
        ++counts.parity;
        // The limit must not silence a kind for good: one new error after the gap brings exactly
        // one more line.
        QTRY_COMPARE_WITH_TIMEOUT(opener.lines.count(QStringLiteral("Parity Error")), parityLines + 1, 30000);
        QVERIFY(prompt.shown.isEmpty());
        w->close();
        LineErrorSourceFactory() = saved;
        mRegistry::WriteValue(1, QStringLiteral("COM4"), QString());
        // Compares two sets of counts directly: starting from zeros, the two that rose give a line
        // each, BREAK first, and the three unchanged ones give none.
        QCOMPARE(RisenLineErrors({}, {1, 0, 0, 0, 1}), (QStringList {QStringLiteral("BREAK"), QStringLiteral("Parity Error")}));
    }

    void unknownSequenceIsOneLine()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        ScriptedPrompt prompt;
        TestOpener &opener = *m_opener;
        frmScreen *w = frmScreen::StartTelnet(opener, {}, QStringLiteral("127.0.0.1"),
                                              QString::number(server.serverPort()), false);
        QVERIFY(server.waitForNewConnection(30000));
        QTcpSocket *peer = server.nextPendingConnection();
        QTRY_VERIFY_WITH_TIMEOUT(opener.lines.contains(QStringLiteral("Connected")), 30000);
        // Sends the same unsupported sequence 50 times, each followed by one visible character.
        for (int i = 0; i < 50; ++i)
            peer->write("\x1b[Kx");
        // Exactly 50 adjacent x characters show that each sequence was swallowed whole and that
        // none of its bytes reached the screen.
        QTRY_COMPARE_WITH_TIMEOUT(screenRow(w, 0).left(50), QString(50, QLatin1Char('x')), 30000);
        // Repeats of a sequence already reported add no further status line, so a device that uses
        // it often cannot flood the opener.
        QCOMPARE(opener.lines.count(QStringLiteral("Unknow sequence: Esc [K")), 1);
        QVERIFY(prompt.shown.isEmpty());
        w->close();
    }
};

// The tests create widgets, so they need the full application object that this macro sets up.
QTEST_MAIN(TestFrmScreen)
#include "tst_frmscreen.moc"
