// The RSH client against the fake device on loopback, its command lines and
// its two line assemblers; the device's real port 514 inside a network
// namespace of the test's own when the test runs as root.
#include "FakeRsh.h"
#include "HangGuard.h"
#include "ProcessWaits.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "mCmdRSH.h"
#include "mPing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mCmdRSH;

namespace {
RshStep step(int code)
{
    RshStep s;
    s.Target = QStringLiteral("127.000.000.001");
    s.CommandCode = code;
    // With 1 the log opens with a " (RSH):" line, as version() expects. setupSend() sets 0 and
    // expects a log without that line.
    s.TargetNumber = 1;
    return s;
}

// Status log of the exchange: lines, and text appended to the last one.
// The lines of one receive come as one batch (one call), joined by CR LF.
struct Log {
    QStringList lines;
    int calls = 0;
    QList<qint64> appendedAtMs; // when each text was appended, from install()
    QElapsedTimer clock;
    // Both callbacks capture this Log by address, so it must stay in place for as long as the
    // context may call them. Assigning a new Log afterwards would also reset the clock, so init()
    // assigns first and installs second.
    void install(Context &ctx)
    {
        clock.start();
        // One call may carry several lines: "a\r\n\r\nb" adds three entries to lines but only one
        // to calls. floodOfEmptyLines() relies on this difference.
        ctx.addStatusLine = [this](const QString &s) {
            ++calls;
            lines << s.split(QStringLiteral("\r\n"));
        };
        ctx.appendStatusText = [this](const QString &s) {
            // last() must not be called on an empty list, so text appended before the first line
            // gets an empty line to join.
            if (lines.isEmpty())
                lines << QString();
            lines.last() += s;
            appendedAtMs << clock.elapsed();
        };
    }
};

// Occupies a port on all interfaces, so that a later bind to it fails. Returns the listening
// descriptor, which the caller must close, or -1. A failed socket() ends in -1 too, since bind()
// cannot succeed on an invalid descriptor.
int holdPort(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The exchange with the device on its real port; run inside a fresh network namespace.
int realPortChild()
{
    // The loopback interface of a new network namespace is down, so it has to be brought up before
    // anything can use 127.0.0.1. The exit code tells the parent where it went wrong: 3 for this
    // command, 4 for a port that could not be opened, 1 for a wrong exchange, 0 for success.
    if (QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                                  QStringLiteral("up")}) != 0)
        return 3;
    FakeRsh device("127.0.0.1", 514);
    RshListener listener;
    if (!device.listening() || !OpenRshListener(listener, 1024))
        return 4;
    Context ctx;
    ctx.listener = &listener;
    SetRshDevicePort(514);
    vesk::WaitScope waits{vesk::WaitScope::Process{}};
    FakeRsh::Script sc;
    sc.backLines = {"OV7100 ready\n", "QJ0815-7\n"};
    device.start(sc);
    RshResult res;
    const bool ok = RunRshStep(ctx, step(1), res, QStringLiteral("127.0.0.1"), true, false, false, true);
    device.wait();
    // The version is the last line the device sent, not the first: "OV7100 ready" must have been
    // replaced by "QJ0815-7" when the exchange ends.
    return ok && res.DeviceVersion == QLatin1String("QJ0815-7") && device.commandLine == "ov_version" ? 0 : 1;
}
}

// Qt Test runs the private slots in the order of declaration and calls init() and cleanup() around
// each data row. The listener lives for the whole run, while the device, context and log are new
// each time. A test that closes the listener therefore has to open it again before it returns, as
// init() does not.
class TestRsh : public QObject {
    Q_OBJECT
    Log m_log;
    // Held by pointer so that each test gets a new device and connectionRefused() can destroy it
    // early to free its port.
    std::unique_ptr<FakeRsh> m_device;
    RshListener m_listener;
    Context m_ctx;
    vesk::test::ProcessWaits waits;

    // Fixes the arguments most tests share. After the address come: RSH enabled, the stop flag,
    // ping first, and silent, which keeps message boxes away. Tests that need RSH disabled or a
    // ping call RunRshStep directly.
    bool run(const RshStep &s, RshResult &res, bool stop = false, bool silent = true)
    {
        return RunRshStep(m_ctx, s, res, QStringLiteral("127.0.0.1"), true, stop, false, silent);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(OpenRshListener(m_listener, 1024));
        // The search for a free port starts at the number passed in and ends at 1060, so the port
        // found depends on what else runs on the machine and only its range can be checked.
        QVERIFY(ListenerPort(m_listener) >= 1024 && ListenerPort(m_listener) <= 1060);
    }
    void cleanupTestCase() { CloseRshListener(m_listener); }
    void init()
    {
        waits.open();
        // A fresh context drops the callbacks of the test before. Some of them, such as
        // waitForReboot in reboot(), refer to local variables of a function that has since
        // returned.
        m_ctx = Context();
        m_ctx.listener = &m_listener;
        // The log is replaced before install(), which starts its clock and binds the callbacks to
        // it.
        m_log = Log();
        m_log.install(m_ctx);
        // The protocol's time-outs are counted in its "seconds": at their
        // real length a device on a busy machine has room to call back and
        // answer. The tests of the time-outs shorten them.
        SetRshSecondMs(1000);
        // Each device listens on a port of its own, so the client has to be told the new number
        // every time, below.
        m_device = std::make_unique<FakeRsh>();
        QVERIFY(m_device->listening());
        SetRshDevicePort(m_device->port());
    }
    void cleanup()
    {
        // The device goes first, while the wait scope opened in init() is still open, the reverse
        // of the order of creation.
        m_device.reset();
        waits.close();
    }

    void commandLine_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("full");
        QTest::addColumn<int>("resource");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("native");
        QTest::addColumn<QString>("tftp");
        QTest::addColumn<QString>("router");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reboot") << 0 << 0 << 0 << "" << "" << 0 << "" << "" << "ov_reboot";
        QTest::newRow("reboot with password") << 0 << 0 << 0 << "pw" << "" << 0 << "" << "" << "ov_reboot pw";
        // The same command code 0 turns into another command once a resource index is set: the
        // password comes first, then the resource keyword.
        QTest::newRow("resource reset") << 0 << 0 << 3 << "pw" << "" << 0 << "" << "" << "ov_sinit pw sess3";
        QTest::newRow("version") << 1 << 0 << 0 << "" << "" << 0 << "" << "" << "ov_version";
        QTest::newRow("light set-up") << 2 << 0 << 0 << "" << "" << 0 << "" << "" << "setup_get_lite";
        QTest::newRow("full set-up") << 2 << 1 << 0 << "x" << "" << 0 << "" << "" << "setup_get x";
        QTest::newRow("send set-up") << 3 << 0 << 0 << "" << "" << 0 << "" << "" << "setup_send";
        // The spacing is part of the expected text: two spaces after the file name, two after the
        // server and one after the router.
        QTest::newRow("firmware, other server")
            << 4 << 0 << 0 << "" << "ORVAORVAORVA" << 0 << "192.168.1.5" << "192.168.1.254"
            << "ov_download ORVAORVAORVA  192.168.1.5  192.168.1.254 ";
        // An empty router keeps the spaces around it: two before and one after give the three at
        // the end.
        QTest::newRow("firmware, no router") << 4 << 0 << 0 << "" << "ORVAORVAORVA" << 0 << "192.168.1.5" << ""
                                             << "ov_download ORVAORVAORVA  192.168.1.5   ";
        QTest::newRow("firmware, console serves it")
            << 4 << 0 << 0 << "pw" << "ORVAORVAORVA" << 1 << "10.9.9.9" << "" << "ov_download pw ORVAORVAORVA  HOST   ";
        // A missing file name takes its two spaces with it, unlike a missing router.
        QTest::newRow("firmware, no file") << 4 << 0 << 0 << "" << "" << 0 << "h" << "r" << "ov_download h  r ";
        QTest::newRow("factory settings") << 5 << 0 << 0 << "pw" << "" << 0 << "" << "" << "ov_serial reset pw";
        QTest::newRow("statistics") << 6 << 0 << 0 << "" << "" << 0 << "" << "" << "ov_getstat";
        QTest::newRow("shut down") << 11 << 0 << 0 << "" << "" << 0 << "" << "" << "ov_shutdown";
    }
    void commandLine()
    {
        RshStep s = step(0);
        QFETCH(int, code);
        QFETCH(int, full);
        QFETCH(int, resource);
        QFETCH(QString, password);
        QFETCH(QString, fileName);
        QFETCH(int, native);
        QFETCH(QString, tftp);
        QFETCH(QString, router);
        QFETCH(QString, expected);
        s.CommandCode = code;
        s.FullSetup = full;
        s.ResourceIndex = resource;
        // The keyword is filled in only for a non-zero index, so the plain reboot rows carry
        // neither.
        s.ResourceKeyword = resource ? QStringLiteral("sess3") : QString();
        s.Password = password;
        s.FileName = fileName;
        s.NativeTftp = native;
        s.TftpServer = tftp;
        s.RemoteRouter = router;
        // HOST stands for the console's own address and may show up only in the row where the
        // console serves the file.
        QCOMPARE(BuildCommandLine(s, QStringLiteral("HOST")), expected);
    }

    void deviceError_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("error");
        // The error rows have ERR in capitals at the start of the line or after a space, and it
        // may run on, as in ERROR or ERR12. "INTERRUPTED" contains the same three letters inside a
        // word and must not count, nor does lower case.
        QTest::newRow("ERR at start") << "ERR 5: bad password" << true;
        QTest::newRow("ERR: form") << "setup_send ERR: busy" << true;
        QTest::newRow("ERROR") << "ERROR writing flash" << true;
        QTest::newRow("ERR with number") << "ERR12" << true;
        QTest::newRow("Transferring") << "Transferring firmware" << false;
        QTest::newRow("Interrupted in capitals inside a word") << "INTERRUPTED" << false;
        QTest::newRow("lower case") << "err 5" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deviceError()
    {
        QFETCH(QString, line);
        QFETCH(bool, error);
        QCOMPARE(IsDeviceError(line), error);
    }

    // Back-connection lines: zero bytes and CR dropped, the "cmos busy"
    // replacement, nothing printed for a version step.
    void backLines_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<bool>("version");
        QTest::addColumn<QStringList>("printed");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("two lines") << QByteArrayList{"one\r\ntwo\n"} << false << QStringList{"one", "two"} << "one"
                                   << "two";
        // The length is given because the byte array would otherwise end at the zero byte. The
        // four pieces "o", "n\0e", CR and LF must join into the single line "one".
        QTest::newRow("split and zero bytes") << QByteArrayList{"o", QByteArray("n\0e", 3), "\r", "\n"} << false
                                              << QStringList{"one"} << "one" << "one";
        // The replacement text goes to the log and to the first answer line, while the last line
        // keeps the device's own words.
        QTest::newRow("cmos busy") << QByteArrayList{"ERR: cmos busy\n"} << false
                                   << QStringList{"ERR: the terminal set-up is already in use"}
                                   << "ERR: the terminal set-up is already in use" << "ERR: cmos busy";
        // Only the printing is suppressed: the first and last lines are still recorded, and the
        // last one is the version.
        QTest::newRow("version step prints nothing") << QByteArrayList{"OV7100\nQJ1-2\n"} << true << QStringList{}
                                                     << "OV7100" << "QJ1-2";
        // Without a line feed the text is neither printed nor recorded as first or last line.
        // hostileDevice() checks the same through a whole exchange.
        QTest::newRow("unfinished line") << QByteArrayList{"abc"} << false << QStringList{} << "" << "";
        // Of the 200,000 characters the first 65,536 are kept and the rest dropped, and the cut
        // text still counts as one line, not several.
        QTest::newRow("very long line is cut") << QByteArrayList{QByteArray(200000, 'x') + "\n"} << false
                                               << QStringList{QString(65536, 'x')} << QString(65536, 'x')
                                               << QString(65536, 'x');
    }
    void backLines()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(bool, version);
        QFETCH(QStringList, printed);
        QFETCH(QString, first);
        QFETCH(QString, last);
        // One assembler takes all pieces of a row, since it has to remember an unfinished line
        // from one feed() to the next.
        RshLineAssembler a(version);
        RshResult res;
        QStringList lines;
        for (const QByteArray &c : chunks)
            lines += a.feed(c, res);
        QCOMPARE(lines, printed);
        QCOMPARE(res.FirstAnswerLine, first);
        // DeviceVersion receives the last complete line in every row, not only in the version row.
        QCOMPARE(res.DeviceVersion, last);
    }

    // What one step's status lines may add to the log.
    void statusBudget_data()
    {
        QTest::addColumn<QList<QStringList>>("receives");
        QTest::addColumn<QStringList>("batches");
        QTest::addColumn<qint64>("leftOut");
        // Two characters short of the limit, so that this line together with its CR LF fills the
        // budget exactly.
        const QString big(StatusBudget::MaxChars - 2, u'x');
        QTest::newRow("lines of a receive in one batch")
            << QList<QStringList>{{"a", "", "b"}, {"c"}} << QStringList{"a\r\n\r\nb", "c"} << qint64(0);
        QTest::newRow("nothing received") << QList<QStringList>{{}} << QStringList{} << qint64(0);
        // Makes MaxLines + 5 empty strings. The 5 beyond the limit and the later "late" add up to
        // the 6 left out, which also shows that empty lines use up the line count.
        QStringList blanks(StatusBudget::MaxLines + 5);
        QTest::newRow("empty lines past the line limit")
            << QList<QStringList>{blanks, {"late"}}
            << QStringList{QStringList(StatusBudget::MaxLines).join(QStringLiteral("\r\n"))} << qint64(6);
        QTest::newRow("one line fills the characters") << QList<QStringList>{{big, "y"}, {"z"}} << QStringList{big}
                                                       << qint64(2);
        // Line ends count as characters. The "a" alone would leave MaxChars - 1, enough for the
        // MaxChars - 2 of the big line, yet that line has to be left out whole and not cut.
        QTest::newRow("a line too long for what is left")
            << QList<QStringList>{{"a"}, {big}} << QStringList{"a"} << qint64(1);
    }
    void statusBudget()
    {
        QFETCH(QList<QStringList>, receives);
        QFETCH(QStringList, batches);
        QFETCH(qint64, leftOut);
        // One budget spans all receives of a row, because the limits hold for the step and not for
        // a single batch.
        StatusBudget b;
        QStringList got;
        for (const QStringList &r : receives) {
            QString batch;
            // A false return means this receive adds nothing to the log, so no empty batch is
            // recorded.
            if (b.take(r, batch))
                got << batch;
        }
        QCOMPARE(got, batches);
        QCOMPARE(b.leftOutLines(), leftOut);
        QCOMPARE(b.leftOutLine().isEmpty(), leftOut == 0);
    }

    // A device that answers with a flood of empty lines: a bounded log, in
    // few batches, and one line saying what was left out.
    void floodOfEmptyLines()
    {
        FakeRsh::Script sc;
        // One mebibyte of line feeds, which makes 1,048,576 empty lines.
        sc.backLines = {QByteArray(1024 * 1024, '\n')};
        m_device->start(sc);
        RshResult res;
        {
            // The inner block limits the guard to the exchange itself, so the checks below run
            // after it is gone.
            vesk::test::HangGuard guard("the run against a flood of empty lines", 60000);
            run(step(0), res);
            m_device->wait();
        }
        // The two extra lines are the " (RSH):" at the start and the closing note on what was left
        // out.
        QVERIFY(m_log.lines.size() <= StatusBudget::MaxLines + 2);
        // Logging line by line would take as many calls as there are lines, so a low count proves
        // that each receive is passed on as one batch.
        QVERIFY(m_log.calls < 100);
        QCOMPARE(m_log.lines.last(), QStringLiteral("Further lines from the device left out: %1")
                                         .arg(1024 * 1024 - StatusBudget::MaxLines));
    }

    // Command-connection output: CR LF line ends, the trailer with a bare LF.
    void setupOutput_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("complete");
        QTest::newRow("LF lines") << QByteArrayList{"a=1\nb=2\n"} << "a=1\r\nb=2\r\n" << false;
        QTest::newRow("CR LF lines stay CR LF") << QByteArrayList{"a=1\r\nb=2\r\n"} << "a=1\r\nb=2\r\n" << false;
        // A CR at the end of one piece cannot be judged until the next byte is known: followed by
        // LF it belongs to the line end, otherwise it is text.
        QTest::newRow("CR LF split over receives") << QByteArrayList{"a=1\r", "\nb"} << "a=1\r\nb" << false;
        QTest::newRow("lone CR kept") << QByteArrayList{"a\rb\n"} << "a\rb\r\n" << false;
        QTest::newRow("trailer") << QByteArrayList{"BEGIN_OV\nEND_OV_SETUP\n"} << "BEGIN_OV\r\nEND_OV_SETUP\n" << true;
        // The trailer ends in a bare LF even if the device sent CR LF, and digits between "END_OV"
        // and "_SETUP" are accepted.
        QTest::newRow("trailer with CR") << QByteArrayList{"END_OV8530_SETUP\r\n"} << "END_OV8530_SETUP\n" << true;
        QTest::newRow("trailer split over receives") << QByteArrayList{"END_OV85", "60_SETUP\n"} << "END_OV8560_SETUP\n"
                                                     << true;
        // The trailer has to begin its line. With a character before it, the line is ordinary
        // text, gets CR LF and does not complete the set-up.
        QTest::newRow("not a trailer") << QByteArrayList{"#END_OV_SETUP\n"} << "#END_OV_SETUP\r\n" << false;
        QTest::newRow("zero bytes dropped") << QByteArrayList{QByteArray("a\0b\n", 4)} << "ab\r\n" << false;
        QTest::newRow("CR at the very end") << QByteArrayList{"a\r"} << "a\r" << false;
    }
    void setupOutput()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QString, text);
        QFETCH(bool, complete);
        SetupAssembler a;
        RshResult res;
        QString out;
        for (const QByteArray &c : chunks)
            out += a.feed(c, res);
        // feed() may still be holding something back, such as the CR of the last row. Without
        // flush() the end of the output would be lost.
        out += a.flush();
        QCOMPARE(out, text);
        QCOMPARE(res.SetupComplete, complete);
    }

    void version()
    {
        FakeRsh::Script sc;
        sc.backLines = {"OV7100 ready\n", "QJ0815-7\n"};
        m_device->start(sc);
        RshResult res;
        QVERIFY(run(step(1), res));
        m_device->wait();
        // The client sends the number of its listening port as decimal text, and that is where the
        // device connects back.
        QCOMPARE(m_device->portText, QByteArray::number(ListenerPort(m_listener)));
        // Two names, each ended by a zero byte: 4 + 1 + 4 + 1 = 10 bytes. The explicit length
        // keeps the comparison from stopping at the first zero.
        QCOMPARE(m_device->userNames, QByteArray("root\0root\0", 10));
        QCOMPARE(m_device->commandLine, QByteArray("ov_version"));
        QCOMPARE(res.DeviceVersion, QStringLiteral("QJ0815-7"));
        // The device's two lines are absent, because a version step records its answer without
        // printing it.
        QCOMPARE(m_log.lines, QStringList{QStringLiteral(" (RSH):")});
    }

    // The euro sign of a password travels as 0xA4.
    void passwordBytes()
    {
        m_device->start({});
        RshStep s = step(1);
        s.Password = QStringLiteral("p\u20ACss");
        RshResult res;
        run(s, res);
        m_device->wait();
        // This is the code of the euro sign in ISO 8859-15. Latin-1 has no euro sign, so a plain
        // Latin-1 conversion would lose the character.
        QCOMPARE(m_device->commandLine, QByteArray("ov_version p\xA4ss"));
    }

    void setupGet()
    {
        FakeRsh::Script sc;
        sc.output = "BEGIN_OV\r\nterm_name=x\n\0END_OV_SETUP\nmore\n";
        // The length is needed because of the zero byte in the middle: 10 + 12 + 1 + 13 + 5 = 41
        // bytes.
        sc.output = QByteArray("BEGIN_OV\r\nterm_name=x\n\0END_OV_SETUP\nmore\n", 41);
        // 41 bytes in pieces of 7 make 6 pieces, the last one of 6 bytes. That is where the upper
        // limit of 6 dots below comes from, and the pieces also cut through lines and the trailer.
        sc.outputChunk = 7;
        sc.pauseBetweenChunksMs = 5;
        sc.backLines = {"setup_get done\n"};
        m_device->start(sc);
        RshStep s = step(2);
        s.FullSetup = 1;
        RshResult res;
        QVERIFY(run(s, res));
        m_device->wait();
        QCOMPARE(m_device->commandLine, QByteArray("setup_get"));
        // The zero byte is gone and bare LFs have become CR LF, except after the trailer. Text
        // behind the trailer is still kept.
        QCOMPARE(res.CommandOutput, QStringLiteral("BEGIN_OV\r\nterm_name=x\r\nEND_OV_SETUP\nmore\r\n"));
        QVERIFY(res.SetupComplete);
        // An empty line before the output, dots while it arrives (one per
        // receive: a busy machine may take the pieces in one), none after
        // the trailer.
        const int blank = int(m_log.lines.indexOf(QRegularExpression(QStringLiteral("^\\.*$"))));
        // Neither -1, for no such line, nor 0 will do: the dots must come after the opening line.
        QVERIFY(blank > 0);
        QVERIFY2(m_log.lines.at(blank).size() >= 1 && m_log.lines.at(blank).size() <= 6, qPrintable(m_log.lines.at(blank)));
        QCOMPARE(m_log.lines.last(), QStringLiteral("setup_get done"));
    }

    // 1,300 characters go in pieces of 512, 512 and 276 with a pause after each.
    void setupSend()
    {
        FakeRsh::Script sc;
        sc.backLines = {"Receiving set-up\n", "set-up stored\n"};
        sc.readUpload = true;
        m_device->start(sc);
        RshStep s = step(3);
        s.TargetNumber = 0;
        // The alphabet repeats every 26 characters, and 512 is not a multiple of 26 (19 * 26 =
        // 494, remainder 18). A lost or swapped piece therefore shifts the pattern and shows in
        // the comparison.
        for (int i = 0; i < 1300; ++i)
            s.SetupText += QChar('a' + i % 26);
        RshResult res;
        QVERIFY(run(s, res));
        m_device->wait();
        QCOMPARE(m_device->upload, s.SetupText.toLatin1());
        // One line of dots for the upload: one to open it and one per piece.
        QCOMPARE(m_log.lines, (QStringList{"Receiving set-up", "....", "set-up stored"}));
        // Each read of the device ends where a piece ends; a read the busy
        // machine held back may take two pieces at once.
        qsizetype readTo = 0;
        for (int n : m_device->uploadPieces) {
            readTo += n;
            QVERIFY2(readTo == 512 || readTo == 1024 || readTo == 1300, qPrintable(QString::number(readTo)));
        }
        // The pause after each piece, as the sender saw it: a piece's dot
        // follows its send.
        QCOMPARE(m_log.appendedAtMs.size(), 3);
        // Only lower bounds are checked, as a busy machine can lengthen a pause but not shorten
        // it. The pause after the third piece has no later dot to measure it by.
        QVERIFY(m_log.appendedAtMs.at(1) - m_log.appendedAtMs.at(0) >= 100);
        QVERIFY(m_log.appendedAtMs.at(2) - m_log.appendedAtMs.at(1) >= 100);
    }

    // The device's error answer stops the upload before it starts.
    void setupSendRefused_data()
    {
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("ERR") << QByteArray("ERR 7: cmos busy\n") << false;
        // The "err" inside "Transferring" must not be taken for a refusal, or the set-up would
        // never be sent.
        QTest::newRow("ordinary line with err inside a word") << QByteArray("Transferring set-up\n") << true;
    }
    void setupSendRefused()
    {
        QFETCH(QByteArray, firstLine);
        QFETCH(bool, uploaded);
        FakeRsh::Script sc;
        sc.backLines = {firstLine};
        sc.readUpload = true;
        m_device->start(sc);
        RshStep s = step(3);
        s.SetupText = QStringLiteral("BEGIN_OV\r\nEND_OV_SETUP\n");
        RshResult res;
        // A refused upload also makes the step fail, so one column serves for both the result and
        // the bytes received.
        QCOMPARE(run(s, res), uploaded);
        m_device->wait();
        QCOMPARE(!m_device->upload.isEmpty(), uploaded);
        // Only the words "cmos busy" are replaced in the log: the "ERR 7: " before them stays.
        if (!uploaded)
            QVERIFY(m_log.lines.contains(QStringLiteral("ERR 7: the terminal set-up is already in use")));
    }

    // Only a first line beginning "Reboot" starts the reboot wait, and only
    // when the step allows waiting.
    void reboot_data()
    {
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<int>("noWait");
        QTest::addColumn<bool>("waits");
        QTest::newRow("Reboot") << QByteArray("Reboot in progress\n") << 0 << true;
        QTest::newRow("lower case") << QByteArray("reboot in progress\n") << 0 << false;
        QTest::newRow("user chose no wait") << QByteArray("Reboot in progress\n") << 1 << false;
    }
    void reboot()
    {
        QFETCH(QByteArray, firstLine);
        QFETCH(int, noWait);
        QFETCH(bool, waits);
        int waited = 0;
        // Records how it was called: 0 stays for not at all, 1 means a local and 2 a remote wait.
        // This step must ask for a local one.
        m_ctx.waitForReboot = [&](bool remote) {
            waited = remote ? 2 : 1;
            return false;
        };
        FakeRsh::Script sc;
        sc.backLines = {firstLine};
        m_device->start(sc);
        RshStep s = step(0);
        s.NoRebootWait = noWait;
        RshResult res;
        const bool ok = run(s, res);
        m_device->wait();
        QCOMPARE(waited, waits ? 1 : 0);
        QCOMPARE(ok, !waits); // the wait's own answer (false here) is the result
    }

    // A firmware step: the device's error ends it; otherwise the TFTP part follows.
    void firmware_data()
    {
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<bool>("served");
        QTest::newRow("accepted") << QByteArray("Downloading\n") << true;
        QTest::newRow("refused") << QByteArray("ERR 4: no TFTP server\n") << false;
    }
    void firmware()
    {
        QFETCH(QByteArray, firstLine);
        QFETCH(bool, served);
        bool waited = false;
        // With this answer the console does not serve the file itself, and the step goes on to the
        // remote reboot wait.
        m_ctx.currentJobNativeTftp = [] { return false; }; // another server has it
        m_ctx.waitForReboot = [&](bool remote) {
            // Stores the flag and not just the fact of the call, so the check below also fails if
            // the wait is asked for as a local one.
            waited = remote;
            return true;
        };
        FakeRsh::Script sc;
        sc.backLines = {firstLine};
        m_device->start(sc);
        RshStep s = step(4);
        s.FileName = QStringLiteral("ORVAORVAORVA");
        s.TftpServer = QStringLiteral("127.0.0.9");
        RshResult res;
        QCOMPARE(run(s, res), served);
        m_device->wait();
        QCOMPARE(waited, served);
        // No router is set, hence the three spaces at the end, as in the table of
        // commandLine_data().
        QCOMPARE(m_device->commandLine, QByteArray("ov_download ORVAORVAORVA  127.0.0.9   "));
    }

    // A device that never connects back: the status line even when silent.
    void noBackConnection()
    {
        // Shortens the protocol's second to a tenth, so the wait for the back-connection, at least
        // 5 units, takes about half a second. init() sets the full length again for the next test.
        SetRshSecondMs(100);
        ScriptedPrompt prompt;
        FakeRsh::Script sc;
        sc.connectBack = false;
        m_device->start(sc);
        QElapsedTimer t;
        t.start();
        RshResult res;
        QVERIFY(!run(step(1), res, false, true));
        QVERIFY(t.elapsed() >= 5 * 100);
        m_device->wait();
        QCOMPARE(m_log.lines.last(), QStringLiteral("No RSH response from the device. (Not an Orva device)"));
        // The failure is told in the status log alone: a silent run must not open a message box.
        QVERIFY(prompt.messages().isEmpty());
    }

    // Without a listener every exchange ends like a device that never calls back.
    void noListener()
    {
        SetRshSecondMs(100);
        CloseRshListener(m_listener);
        FakeRsh::Script sc;
        sc.connectBack = false;
        m_device->start(sc);
        RshResult res;
        QVERIFY(!run(step(1), res));
        m_device->wait();
        QCOMPARE(m_log.lines.last(), QStringLiteral("No RSH response from the device. (Not an Orva device)"));
        // The tests that follow share this listener and would otherwise all end without an answer.
        QVERIFY(OpenRshListener(m_listener, 1024));
    }

    // A back-connection from another address is closed; the device's own is taken.
    void strangerRefused()
    {
        FakeRsh::Script sc;
        sc.strangerFrom = "127.0.0.2";
        sc.backLines = {"QJ1\n"};
        m_device->start(sc);
        RshResult res;
        QVERIFY(run(step(1), res));
        m_device->wait();
        QVERIFY(m_device->strangerRefused);
        QCOMPARE(res.DeviceVersion, QStringLiteral("QJ1"));
    }

    // The stop flag ends the exchange once 500 characters arrived, even
    // though the device keeps its channels open.
    void stopAfter500()
    {
        FakeRsh::Script sc;
        sc.output = QByteArray(3000, 'x').replace(0, 1, "\n");
        // The first piece of 600 characters already passes the 500, so the exchange can stop long
        // before all 3,000 have been sent.
        sc.outputChunk = 600;
        sc.pauseBetweenChunksMs = 20;
        // The device would hold its connections for a minute, and with closeBack off it does not
        // end the exchange itself, so only the client can finish early.
        sc.holdMs = 60000;
        sc.closeBack = false;
        m_device->start(sc);
        RshResult res;
        QVERIFY(run(step(2), res, true));
        QVERIFY(res.CommandOutput.size() > 500);
        m_device->wait();
        QVERIFY(m_device->holdCutShort); // the console ended it, not the device
    }

    // Silence for 6 units ends the exchange with the result unchanged.
    void silence()
    {
        FakeRsh::Script sc;
        sc.backLines = {"working\n"};
        sc.holdMs = 60000;
        m_device->start(sc);
        RshResult res;
        QElapsedTimer t;
        t.start();
        QVERIFY(!run(step(6), res));
        // 6 units at the 1,000 ms set by init(). The device holds on for 60 seconds, so an earlier
        // end by the device cannot be mistaken for this time-out.
        QVERIFY2(t.elapsed() >= 6000, qPrintable(QString::number(t.elapsed())));
        m_device->wait();
        QVERIFY(m_device->holdCutShort); // the console gave up while the device was silent
    }

    // What never reaches the device.
    void refusedBeforeConnecting_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("lines");
        // With RSH disabled nothing is logged, not even the opening line, although the call is not
        // silent.
        QTest::newRow("RSH disabled") << 1 << false << QStringList{};
        QTest::newRow("message") << 9 << true << QStringList{"ERR: command not supported by RSH"};
        QTest::newRow("object store") << 10 << true << QStringList{"ERR: command not supported by RSH"};
    }
    void refusedBeforeConnecting()
    {
        QFETCH(int, code);
        QFETCH(bool, enabled);
        QFETCH(QStringList, lines);
        RshResult res;
        // Called directly because run() always enables RSH. The device is never started, as these
        // steps must end before any connection.
        QVERIFY(!RunRshStep(m_ctx, step(code), res, QStringLiteral("127.0.0.1"), enabled, false, false, false));
        QCOMPARE(m_log.lines, lines);
    }

    void connectionRefused_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("box") << false;
        QTest::newRow("silent") << true;
    }
    void connectionRefused()
    {
        QFETCH(bool, silent);
        ScriptedPrompt prompt;
        // Read before the device is destroyed. That port was free for the device a moment ago, so
        // connecting to it now is refused.
        const quint16 port = m_device->port();
        m_device.reset(); // nothing listens there any more
        SetRshDevicePort(port);
        RshResult res;
        QVERIFY(!run(step(1), res, false, silent));
        QCOMPARE(prompt.messages(), silent ? QStringList{} : QStringList{"Can not connect to device"});
    }

    void pingFailure()
    {
        // Stands in for the real ping, so the outcome does not depend on the network or on the
        // right to send ICMP.
        m_ctx.ping = [](const QString &) { return int(mPing::StatusTimedOut); };
        RshResult res;
        QVERIFY(!RunRshStep(m_ctx, step(1), res, QStringLiteral("127.0.0.1"), true, false, true, false));
        QCOMPARE(m_log.lines, (QStringList{" (RSH):", "Device not alive"}));
    }

    void unresolvableName()
    {
        ScriptedPrompt prompt;
        RshStep s = step(1);
        // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
        // properly configured machine.
        s.Target = QStringLiteral("no-such-host.invalid");
        RshResult res;
        QVERIFY(!run(s, res, false, false));
        QCOMPARE(prompt.messages(), QStringList{"Unable to resolve host!"});
    }

    // A hostile device: zero bytes everywhere, a line that never ends.
    void hostileDevice()
    {
        FakeRsh::Script sc;
        sc.output = QByteArray(100000, '\0') + QByteArray(70000, 'y');
        sc.backLines = {QByteArray(10, '\0') + QByteArray(300000, 'z')};
        m_device->start(sc);
        RshResult res;
        QVERIFY(run(step(6), res));
        m_device->wait();
        // The 100,000 zero bytes are dropped and all 70,000 characters kept: command output is not
        // cut at the 65,536 that limit a back-connection line.
        QCOMPARE(res.CommandOutput.size(), 70000);
        QCOMPARE(res.FirstAnswerLine, QString()); // no line was ended
    }

    // Ports taken: the next free one, and the message once 1060 is passed.
    void listenerPorts()
    {
        // The shared listener is given up first, as the same object is opened on chosen ports
        // below.
        CloseRshListener(m_listener);
        const int held = holdPort(1059);
        if (held < 0)
            QSKIP("port 1059 is in use");
        // The search begins at the occupied 1059 and has to move on to 1060, the last port it may
        // take.
        QVERIFY(OpenRshListener(m_listener, 1059));
        QCOMPARE(ListenerPort(m_listener), quint16(1060));
        CloseRshListener(m_listener);
        // Possible only now that the listener has let go of 1060. With both ports held, a search
        // from 1060 has nowhere left to go.
        const int held2 = holdPort(1060);
        QVERIFY(held2 >= 0);
        ScriptedPrompt prompt;
        QVERIFY(!OpenRshListener(m_listener, 1060));
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Bind error %1: no more TCP port available ").arg(EADDRINUSE)});
        // A listener that failed to open reports port 0 and not the last number tried.
        QCOMPARE(ListenerPort(m_listener), quint16(0));
        ::close(held);
        ::close(held2);
        QVERIFY(OpenRshListener(m_listener, 1024));
    }

    // The device's real port 514, in a network namespace of this test's own.
    void realPort514()
    {
        // Root alone is not enough, since a container may forbid new namespaces, so a harmless
        // trial run decides. A missing unshare command also gives a non-zero result and leads to
        // the skip.
        if (::geteuid() != 0 || QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) != 0)
            QSKIP("needs root and network namespaces (unshare -n)");
        QProcess child;
        // Starts this same program again inside the new namespace. The switch makes main() run
        // realPortChild() instead of the tests, and port 514 there cannot clash with a service of
        // the host.
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-n"), QCoreApplication::applicationFilePath(), QStringLiteral("--netns-real-port")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    // Created before either branch, as QProcess and applicationFilePath() both depend on the
    // application object.
    QCoreApplication app(argc, argv);
    // Handled before qExec, which would reject the switch as an unknown option.
    if (argc > 1 && qstrcmp(argv[1], "--netns-real-port") == 0)
        return realPortChild();
    TestRsh t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_rsh.moc"
