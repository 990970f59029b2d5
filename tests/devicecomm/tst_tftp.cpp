// The console's TFTP server against the real tftp-hpa client and a scripted
// client on loopback.
#include "mCmdRSH.h"
#include "TestFiles.h"
#include "ProcessWaits.h"
#include "Pump.h"
#include "ScriptedPrompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mCmdRSH;

namespace {
// The server under test and what it reports to.
TftpServer &underTest()
{
    // One server for the whole process, created on first use. init() opens it and cleanup() closes
    // it, so the tests pass the same object on from one to the next.
    static TftpServer s;
    return s;
}
Context &ctx()
{
    // The object stays at its address and init() assigns a fresh Context to it, so callbacks set
    // by one test do not reach the next.
    static Context c;
    return c;
}

// The generator is not seeded, so each call gives other content; a file left over from an earlier
// transfer will not compare equal by chance, except for very short ones.
QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// A UDP client on loopback driven from the server's pump: every pump reads
// what has arrived and hands it to the test's script.
struct ScriptClient {
    int fd = -1;
    // The server's address, taken once in the constructor. The server must therefore be open
    // before a client is made, which init() sees to.
    sockaddr_in server{};
    sockaddr_in lastFrom{};
    // Each datagram received, in order and parsed, including those that did not parse as valid.
    QList<tftp::Packet> got;
    // Called for each packet after it was added to got. It may send at once, since the server is
    // waiting in its pump at that moment.
    std::function<void(ScriptClient &, const tftp::Packet &)> onPacket;

    explicit ScriptClient(const char *bindAddr = "127.0.0.1")
    {
        // Non-blocking, because poll() runs inside the server's wait loop and must return when
        // nothing has arrived; a blocking read would hold up the server's own timeouts.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, bindAddr, &sa.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        server.sin_family = AF_INET;
        server.sin_port = htons(TftpServerPort(underTest()));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        // The pump keeps a pointer to this object, so the client must not be moved or copied while
        // it is installed.
        vesk::setPump([this] { poll(); });
    }
    ~ScriptClient()
    {
        // Taken out before the socket is closed, so that no later pump reads a closed descriptor
        // or calls into a destroyed client.
        vesk::setPump({});
        ::close(fd);
    }
    void send(const QByteArray &b)
    {
        ::sendto(fd, b.constData(), size_t(b.size()), 0, reinterpret_cast<sockaddr *>(&server), sizeof server);
    }
    // Opcode 1, the name, a zero byte, the mode and a zero byte. The zeros are added as
    // characters, because a string literal appended to a QByteArray ends at its first zero.
    void rrq(const QByteArray &name = "ORVAORVAORVA") { send(PutWordBE(1) + name + '\0' + "octet" + '\0'); }
    // Opcode 4 and the block number, both as big-endian words: block 5 is sent as 00 04 00 05.
    void ack(int block) { send(PutWordBE(4) + PutWordBE(block)); }
    void poll()
    {
        // Larger than a data packet of 4 + 512 bytes, so nothing is cut off.
        char buf[2048];
        for (;;) {
            // recvfrom() overwrites the length with the size of the sender's address, so it is set
            // again on each turn.
            socklen_t l = sizeof lastFrom;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&lastFrom), &l);
            // A negative result means that nothing more is waiting. An empty datagram gives 0 and
            // goes on to the parser like the others.
            if (n < 0)
                return;
            const tftp::Packet p = tftp::parse(QByteArray(buf, int(n)));
            got << p;
            if (onPacket)
                onPacket(*this, p);
        }
    }
};
}

// Without root or CAP_NET_BIND_SERVICE: the bind line, no crash. Prints the lines.
int bind69Child()
{
    QStringList lines;
    ctx().tftp = &underTest();
    ctx().addStatusLine = [&](const QString &s) { lines << s; };
    const bool ok = OpenTftpServer(ctx(), QStringLiteral("127.0.0.1"), false, 69);
    // Standard output is how the status lines get back to the parent, which compares them with the
    // expected text.
    std::printf("%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
    CloseTftpServer(underTest());
    return ok ? 1 : 0;
}

// Ports from this number upwards can be bound by everybody. Where the setting cannot be read, the
// usual Linux limit of 1024 is assumed.
int unprivilegedPortStart()
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 1024;
}

class TestTftp : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The server's status lines in order, emptied before each test and filled by the callbacks set
    // in init().
    QStringList m_lines;
    vesk::test::ProcessWaits waits;

    QString writeFile(const QString &name, const QByteArray &data) { return vesk::test::writeFileIn(m_dir, name, data); }

private slots:
    // Runs before each test and each row of a data table, so a row always starts with an open
    // server, a fresh context and no status lines.
    void init()
    {
        waits.open();
        m_lines.clear();
        ctx() = Context();
        ctx().tftp = &underTest();
        ctx().addStatusLine = [this](const QString &s) { m_lines << s; };
        ctx().appendStatusText = [this](const QString &s) {
            // The server can add to a line it has begun. With no line yet one is created first,
            // since last() must not be called on an empty list.
            if (m_lines.isEmpty())
                m_lines << QString();
            m_lines.last() += s;
        };
        // Sets how many milliseconds the server counts as one second. Tests shorten it to get
        // through the timeouts quickly, so it is put back here to keep a short value from spilling
        // over.
        SetTftpSecondMs(1000);
        // Port 0 lets the system choose a free port, which needs no special rights.
        // TftpServerPort() then tells which one it was.
        QVERIFY(OpenTftpServer(ctx(), QStringLiteral("127.0.0.1"), false, 0));
        QVERIFY(TftpServerPort(underTest()) != 0);
    }
    // Runs after a failed test as well, where a QVERIFY has left the test early, so the pump and
    // the server do not outlive the objects they refer to.
    void cleanup()
    {
        CloseTftpServer(underTest());
        vesk::setPump({});
        waits.close();
    }

    // The datagrams are built with an explicit length because they contain zero bytes; without it
    // the text would end at the first one.
    void parser_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("opcode");
        QTest::addColumn<int>("block");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << QByteArray() << QByteArray();
        QTest::newRow("one byte") << QByteArray("\x00", 1) << false << 0 << 0 << QByteArray() << QByteArray();
        QTest::newRow("rrq") << QByteArray("\x00\x01ORVAORVAORVA\x00octet\x00", 21) << true << 1 << 0
                             << QByteArray("ORVAORVAORVA") << QByteArray();
        // A missing zero byte is no error: the name then runs to the end of the datagram.
        QTest::newRow("rrq without zero bytes") << QByteArray("\x00\x01ORVA", 6) << true << 1 << 0 << QByteArray("ORVA")
                                                << QByteArray();
        QTest::newRow("rrq empty") << QByteArray("\x00\x01", 2) << true << 1 << 0 << QByteArray() << QByteArray();
        QTest::newRow("ack") << QByteArray("\x00\x04\x12\x34", 4) << true << 4 << 0x1234 << QByteArray() << QByteArray();
        QTest::newRow("ack high block") << QByteArray("\x00\x04\xff\xff", 4) << true << 4 << 65535 << QByteArray()
                                        << QByteArray();
        // Cut short, the packet keeps its opcode but is not valid. parser() compares just the
        // valid flag for such rows, so the columns behind it have no effect.
        QTest::newRow("ack short") << QByteArray("\x00\x04\x01", 3) << false << 4 << 0 << QByteArray() << QByteArray();
        QTest::newRow("error") << QByteArray("\x00\x05\x00\x02no way\x00", 11) << true << 5 << 0 << QByteArray()
                               << QByteArray("no way");
        // The literal is split because "abc" are hex digits too, and \x would take them into the
        // escape.
        QTest::newRow("error without zero") << QByteArray("\x00\x05\x00\x00" "abc", 7) << true << 5 << 0 << QByteArray()
                                            << QByteArray("abc");
        QTest::newRow("error short") << QByteArray("\x00\x05\x00", 3) << false << 5 << 0 << QByteArray() << QByteArray();
        // The parser accepts an opcode it does not know; the refusal comes from the server, as the
        // scripted "opcode9" case shows.
        QTest::newRow("unknown opcode") << QByteArray("\x12\x34", 2) << true << 0x1234 << 0 << QByteArray()
                                        << QByteArray();
    }
    void parser()
    {
        QFETCH(QByteArray, datagram);
        const tftp::Packet p = tftp::parse(datagram);
        QFETCH(bool, valid);
        QFETCH(int, opcode);
        QFETCH(int, block);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, text);
        QCOMPARE(p.valid, valid);
        if (!p.valid)
            return;
        QCOMPARE(p.opcode, opcode);
        QCOMPARE(p.block, block);
        QCOMPARE(p.fileName, name);
        QCOMPARE(p.errorText, text);
    }

    // Random datagrams: every field read stays inside the datagram (the
    // sanitizer build checks) and a packet too short for its opcode is not valid.
    void parserRandom()
    {
        // A fixed seed, so that a failing datagram turns up again in the next run.
        QRandomGenerator rng(815);
        for (int i = 0; i < 20000; ++i) {
            // Lengths from 0 to 39, which includes datagrams too short for an opcode.
            QByteArray d(int(rng.bounded(40)), '\0');
            // Two of three datagrams use bytes 0 to 7, which often form an opcode the parser
            // knows; the third takes the full range.
            for (char &c : d)
                c = char(rng.bounded(i % 3 ? 8 : 256)); // small values hit the known opcodes
            const tftp::Packet p = tftp::parse(d);
            if (d.size() < 2)
                QVERIFY(!p.valid);
            if (p.valid && (p.opcode == tftp::ACK || p.opcode == tftp::ERROR))
                QVERIFY(d.size() >= 4);
            QVERIFY(p.fileName.size() <= d.size() && p.errorText.size() <= d.size());
        }
    }

    void words()
    {
        QCOMPARE(GetWordBE(QByteArray("\x01\x02", 2)), 258);
        // Too few bytes for a word give 0 and are not read past the end.
        QCOMPARE(GetWordBE(QByteArray("\x01", 1)), 0);
        QCOMPARE(PutWordBE(258), QByteArray("\x01\x02", 2));
        QCOMPARE(PutWordBE(65535), QByteArray("\xff\xff", 2));
    }

    // The real client fetches files of sizes around the block boundary.
    void realClient_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty file") << 0;
        QTest::newRow("1000 bytes: 512 + 488") << 1000;
        // A block shorter than 512 bytes marks the end, so a file of two full blocks needs an
        // empty third one; without it the client would go on waiting.
        QTest::newRow("1024 bytes: ends with an empty block") << 1024;
        QTest::newRow("one block short") << 511;
        // 307,217 bytes are 600 full blocks and 17 bytes in block 601, so the block number needs
        // both bytes of its word.
        QTest::newRow("300 kB") << 300 * 1024 + 17;
    }
    void realClient()
    {
        QFETCH(int, size);
        if (QStandardPaths::findExecutable(QStringLiteral("tftp")).isEmpty())
            QSKIP("tftp (tftp-hpa) is not installed");
        const QByteArray data = randomBytes(size);
        const QString src = writeFile(QStringLiteral("fw.bin"), data);
        const QString dst = m_dir.filePath(QStringLiteral("got.bin"));
        // Otherwise a copy left from the row before could be mistaken for this row's download.
        QFile::remove(dst);
        QProcess client;
        // The client is started before the server begins to serve. That is safe for the request,
        // because the socket has been open since init() and queues it.
        client.start(QStringLiteral("tftp"), {QStringLiteral("-m"), QStringLiteral("binary"), QStringLiteral("127.0.0.1"),
                                              QString::number(TftpServerPort(underTest())), QStringLiteral("-c"),
                                              QStringLiteral("get"), QStringLiteral("ORVAORVAORVA"), dst});
        QVERIFY(client.waitForStarted(30000));
        // Blocks until the transfer has ended. The address is given with padded numbers and still
        // has to match the client at 127.0.0.1.
        QVERIFY(ServeTftpDownload(ctx(), false, src, QStringLiteral("127.000.000.001")));
        QVERIFY(client.waitForFinished(10000));
        QFile f(dst);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), data);
        QVERIFY(m_lines.contains(QStringLiteral("Download completed")));
        QVERIFY(m_lines.first().startsWith(QStringLiteral("Listening on 127.0.0.1:")));
    }

    // A server on a port the system chose keeps it across transfers: the
    // second download is served where the first one was.
    void secondTransferOnTheSamePort()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("tftp")).isEmpty())
            QSKIP("tftp (tftp-hpa) is not installed");
        // Read once before the first transfer. Both clients use this number, so the second one
        // would find nobody if the server had moved.
        const quint16 port = TftpServerPort(underTest());
        for (int round = 0; round < 2; ++round) {
            // Different content and sizes of 1500 and 1501 bytes, so the second download cannot
            // pass with the first one's data.
            const QByteArray data = randomBytes(1500 + round);
            const QString src = writeFile(QStringLiteral("fw.bin"), data);
            const QString dst = m_dir.filePath(QStringLiteral("got.bin"));
            QFile::remove(dst);
            QProcess client;
            client.start(QStringLiteral("tftp"), {QStringLiteral("-m"), QStringLiteral("binary"),
                                                  QStringLiteral("127.0.0.1"), QString::number(port),
                                                  QStringLiteral("-c"), QStringLiteral("get"),
                                                  QStringLiteral("ORVAORVAORVA"), dst});
            QVERIFY(client.waitForStarted(30000));
            QVERIFY2(ServeTftpDownload(ctx(), false, src, QStringLiteral("127.0.0.1")), qPrintable(m_lines.join('|')));
            QVERIFY(client.waitForFinished(10000));
            QFile f(dst);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), data);
            QCOMPARE(TftpServerPort(underTest()), port);
        }
    }

    // Any other name, whatever its case, ends the transfer with the name line.
    void realClientWrongName_data()
    {
        QTest::addColumn<QString>("name");
        // The same letters as the accepted name: the comparison is case-sensitive.
        QTest::newRow("lower case") << QStringLiteral("orvaorvaorva");
        QTest::newRow("other file") << QStringLiteral("etc/passwd");
    }
    void realClientWrongName()
    {
        QFETCH(QString, name);
        const QString src = writeFile(QStringLiteral("fw.bin"), "abc");
        QProcess client;
        client.start(QStringLiteral("tftp"), {QStringLiteral("-m"), QStringLiteral("binary"), QStringLiteral("127.0.0.1"),
                                              QString::number(TftpServerPort(underTest())), QStringLiteral("-c"),
                                              QStringLiteral("get"), name, m_dir.filePath(QStringLiteral("x"))});
        QVERIFY(client.waitForStarted(30000));
        QVERIFY(!ServeTftpDownload(ctx(), false, src, QStringLiteral("127.0.0.1")));
        QCOMPARE(m_lines.last(), QStringLiteral("ERR file name: ") + name + QStringLiteral(" is not ORVAORVAORVA"));
        // The client got no answer and would go on asking, so it is ended here and not waited for.
        client.kill();
        client.waitForFinished(3000);
    }

    // The server never answers the client with an error, so the client times out.
    void realClientTimesOutOnRefusal()
    {
        // Shortens the server's waits; the client keeps its own time, set by the timeout command
        // it is given below.
        SetTftpSecondMs(20);
        const QString src = writeFile(QStringLiteral("fw.bin"), "abc");
        QProcess client;
        client.start(QStringLiteral("tftp"), {QStringLiteral("127.0.0.1"), QString::number(TftpServerPort(underTest()))});
        QVERIFY(client.waitForStarted(30000));
        // The commands go through the client's standard input, since a timeout of 3 seconds is set
        // before the file is requested.
        client.write("timeout 3\nbinary\nget WRONG " + m_dir.filePath(QStringLiteral("y")).toLocal8Bit() + "\nquit\n");
        QVERIFY(!ServeTftpDownload(ctx(), false, src, QStringLiteral("127.0.0.1")));
        CloseTftpServer(underTest());
        // The client has to give up by itself. Its output then proves that it received no error
        // packet: it would have reported that and not a timeout.
        QVERIFY(client.waitForFinished(20000));
        QVERIFY(client.readAll().contains("Transfer timed out"));
    }

    void noRequest()
    {
        SetTftpSecondMs(20);
        const QString src = writeFile(QStringLiteral("fw.bin"), "abc");
        QElapsedTimer t;
        t.start();
        QVERIFY(!ServeTftpDownload(ctx(), false, src, QStringLiteral("127.0.0.1")));
        QCOMPARE(m_lines.last(), QStringLiteral("TFTP ERROR: no response from orva device"));
        // The server waits 60 of its seconds for a first request, here 60 * 20 = 1200 ms. The 50
        // ms allow for imprecise timers.
        QVERIFY(t.elapsed() >= 60 * 20 - 50);
    }

    void requestFromOtherAddressRefused()
    {
        const QByteArray data = randomBytes(700);
        const QString src = writeFile(QStringLiteral("fw.bin"), data);
        // A second loopback address, so that its request comes from someone other than the device
        // being served.
        ScriptClient stranger("127.0.0.2");
        ScriptClient device;
        // Queued before the server starts to serve, so the refused request is handled first.
        stranger.rrq();
        QByteArray got;
        // The device asks once the stranger was refused.
        bool asked = false;
        // Replaces the pump that the second client had installed. It polls the stranger and reads
        // the device's socket itself, because it collects the file content.
        vesk::setPump([&] {
            stranger.poll();
            // The first status line is the listening message and the second the refusal, so two
            // lines mean that the stranger's request has been dealt with.
            if (!asked && m_lines.size() >= 2) {
                device.rrq();
                asked = true;
            }
            char buf[600];
            const ssize_t n = ::recv(device.fd, buf, sizeof buf, 0);
            // A data packet has four bytes of header, opcode and block number, and the rest is
            // content; exactly four bytes are an empty block. The non-blocking read gives -1 when
            // nothing has arrived.
            if (n >= 4) {
                got += QByteArray(buf + 4, int(n - 4));
                device.ack(GetWordBE(QByteArray(buf + 2, 2)));
            }
        });
        QVERIFY(ServeTftpDownload(ctx(), false, src, QStringLiteral("127.0.0.1")));
        QCOMPARE(m_lines.at(1), QStringLiteral("Processing TFTP request from 127.0.0.2 --> REFUSED "));
        // The refusal shows in the status lines alone; nothing is sent back to the stranger, not
        // even an error packet.
        QVERIFY(stranger.got.isEmpty());
        QCOMPARE(got, data);
    }

    // How a transfer ends, with a scripted device.
    void scripted_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("alsoLine");
        // Block 5 is waiting when an acknowledgement of 4 arrives. Any block other than the
        // current or the previous one ends the transfer, as the next row shows with block 2.
        QTest::newRow("duplicate ack of the previous block is ignored")
            << 5000 << "dupack" << true << "Download completed" << "";
        QTest::newRow("ack of another block ends it")
            << 5000 << "badack" << false << "ERR BAD BLOCK: received=2 / expected=5" << "";
        // Code 0 with a text ending in 13 gets an explanation as the last line, while the device's
        // own text stays in the list. Other codes are shown with their number and text.
        QTest::newRow("error code 0 ending in 13")
            << 5000 << "err13" << false
            << "INFO: this file is not an Orva firmware or not a valid firmware for this hardware."
            << "bad firmware 13";
        QTest::newRow("error with a code") << 5000 << "err2" << false << "TFTP error 2: denied" << "";
        QTest::newRow("unknown opcode") << 5000 << "opcode9" << false << "ERR TFTP OPCODE (9) not supported" << "";
        QTest::newRow("write request") << 5000 << "wrq" << false << "ERR TFTP OPCODE (2) not supported" << "";
        QTest::newRow("junk between acks is ignored") << 5000 << "junk" << true << "Download completed" << "";
        QTest::newRow("new request starts again from block 1") << 5000 << "restart" << true << "Download completed"
                                                                 << "";
    }
    void scripted()
    {
        QFETCH(int, size);
        QFETCH(QString, script);
        const QByteArray data = randomBytes(size);
        const QString src = writeFile(QStringLiteral("fw.bin"), data);
        ScriptClient c;
        // Limits the new request to one. Without it the client would ask again at block 3 of each
        // new start and the transfer would not end.
        bool restarted = false;
        c.onPacket = [&](ScriptClient &cl, const tftp::Packet &p) {
            if (p.opcode != tftp::DATA)
                return;
            const int b = p.block;
            if (script == QLatin1String("restart") && b == 3 && !restarted) {
                restarted = true;
                cl.rrq();
                return;
            }
            // Falls through to the ordinary acknowledgement of block 5 at the end, so the server
            // receives the late one first and then the right one.
            if (script == QLatin1String("dupack") && b == 5)
                cl.ack(4); // late duplicate
            // The scripts that break off return without acknowledging the block, so the server's
            // reaction comes from the odd packet alone.
            if (script == QLatin1String("badack") && b == 5) {
                cl.ack(2);
                return;
            }
            if (script == QLatin1String("err13") && b == 3) {
                // An error packet: opcode 5, the code as a word, the text and a closing zero byte.
                cl.send(PutWordBE(5) + PutWordBE(0) + "bad firmware 13" + '\0');
                return;
            }
            if (script == QLatin1String("err2") && b == 3) {
                cl.send(PutWordBE(5) + PutWordBE(2) + "denied" + '\0');
                return;
            }
            if (script == QLatin1String("opcode9") && b == 3) {
                cl.send(PutWordBE(9) + PutWordBE(3));
                return;
            }
            if (script == QLatin1String("wrq") && b == 3) {
                cl.send(PutWordBE(2) + "x" + '\0' + "octet" + '\0');
                return;
            }
            // Sent for each block ahead of the proper acknowledgement: an empty datagram, a single
            // byte, an acknowledgement cut to three bytes, and one for the previous block with
            // 1,400 surplus bytes. The transfer must come through all of them.
            if (script == QLatin1String("junk")) {
                cl.send(QByteArray());
                cl.send(QByteArray("\x00", 1));
                cl.send(QByteArray("\x00\x04\x00", 3));
                cl.send(PutWordBE(4) + PutWordBE(b - 1) + QByteArray(1400, 'x')); // oversized duplicate
            }
            cl.ack(b);
        };
        // Waits in the server's socket until the server starts to serve. From then on the script
        // runs inside the server's pump.
        c.rrq();
        QFETCH(bool, ok);
        QFETCH(QString, lastLine);
        QFETCH(QString, alsoLine);
        QCOMPARE(ServeTftpDownload(ctx(), false, src, QStringLiteral("127.0.0.1")), ok);
        QCOMPARE(m_lines.last(), lastLine);
        if (!alsoLine.isEmpty())
            QVERIFY(m_lines.contains(alsoLine));
        if (ok) {
            // 5000 bytes: 9 full blocks and one of 392 (after a restart, counted from the new start).
            int lastBlock = 0;
            // The highest number counts and not the last or the total, because a restart sends
            // blocks 1 to 3 twice.
            for (const auto &p : c.got)
                lastBlock = std::max(lastBlock, p.block);
            QCOMPARE(lastBlock, 10);
        }
    }

    // A device that stops acknowledging block 7: three resends 3, 9 and 18
    // units after the block, the end 12 units after the third.
    void retries()
    {
        // One second of the server lasts 40 ms here, so the 30 units up to the abort take about
        // 1.2 seconds.
        const int unit = 40;
        SetTftpSecondMs(unit);
        const QString src = writeFile(QStringLiteral("fw.bin"), randomBytes(20 * 512));
        ScriptClient c;
        QElapsedTimer clock;
        QList<qint64> block7At;
        c.onPacket = [&](ScriptClient &cl, const tftp::Packet &p) {
            if (p.opcode != tftp::DATA)
                return;
            // Blocks 1 to 6 are acknowledged, block 7 is noted and left unanswered. The file has
            // 20 full blocks, so this happens in the middle of the transfer.
            if (p.block == 7) {
                // The clock starts with the first sending of block 7, which makes that entry 0 and
                // the others the distance from it.
                if (block7At.isEmpty())
                    clock.start();
                block7At << clock.elapsed();
                return;
            }
            cl.ack(p.block);
        };
        c.rrq();
        QVERIFY(!ServeTftpDownload(ctx(), false, src, QStringLiteral("127.0.0.1")));
        const qint64 end = clock.elapsed();
        // The first sending and three resends.
        QCOMPARE(block7At.size(), 4);
        // Each wait lasts at least its time; a busy machine can only make it
        // longer, so the gaps are held to their lower bounds (less a few
        // milliseconds of timer slack).
        const qint64 expected[5] = {0, 3, 9, 18, 30};
        const qint64 slack = unit / 4;
        // The end of the transfer is added as a fifth moment, so that the loop also checks the
        // wait after the last resend.
        block7At << end;
        for (int i = 1; i < 5; ++i) {
            const qint64 gap = block7At[i] - block7At[i - 1];
            QVERIFY2(gap >= (expected[i] - expected[i - 1]) * unit - slack,
                     qPrintable(QStringLiteral("wait %1: %2 ms").arg(i).arg(gap)));
        }
        QVERIFY(m_lines.contains(QStringLiteral("TFTP block 7: Retry #1")));
        QVERIFY(m_lines.contains(QStringLiteral("TFTP block 7: Retry #3")));
        QCOMPARE(m_lines.last(), QStringLiteral("TFTP ERROR: communication aborted after 3 retries"));
    }

    // Files beyond what the device's block counter can number are refused.
    void fileTooLarge_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("refused");
        QTest::newRow("largest") << tftp::MaxFileSize << false;
        QTest::newRow("one byte more") << tftp::MaxFileSize + 1 << true;
    }
    void fileTooLarge()
    {
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        const QString path = m_dir.filePath(QStringLiteral("big.bin"));
        {
            // The inner block closes the file before the server opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(f.resize(size)); // sparse
        }
        SetTftpSecondMs(20);
        ScriptClient c;
        // Stays true as long as no data packet has arrived, and so also tells whether the server
        // sent anything.
        bool first = true;
        c.onPacket = [&](ScriptClient &, const tftp::Packet &p) {
            if (p.opcode == tftp::DATA && first) {
                first = false;
                // Closes the server from inside its own pump. The download then returns early,
                // which spares the test the whole transfer; its result is not checked for that
                // reason.
                CloseTftpServer(underTest()); // one block is enough to know it was accepted
            }
        };
        c.rrq();
        ServeTftpDownload(ctx(), false, path, QStringLiteral("127.0.0.1"));
        QCOMPARE(m_lines.last().startsWith(QStringLiteral("ERR file too large")), refused);
        // For a refused file the message is there and no block was sent; for the largest accepted
        // one it is the other way round.
        QCOMPARE(first, refused);
    }

    // The request is valid and from the right address, so the one thing that can stop the transfer
    // is the file that does not exist.
    void missingFile()
    {
        ScriptClient c;
        c.rrq();
        QVERIFY(!ServeTftpDownload(ctx(), false, m_dir.filePath(QStringLiteral("none.bin")), QStringLiteral("127.0.0.1")));
        QVERIFY(m_lines.last().startsWith(QStringLiteral("Can not open this file: ")));
    }

    void bindFailure()
    {
        // The port is taken by the server itself.
        const quint16 port = TftpServerPort(underTest());
        // A plain socket takes over the port the server had. The server has to let go of it first,
        // hence the close before the bind.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        CloseTftpServer(underTest());
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        m_lines.clear();
        QVERIFY(!OpenTftpServer(ctx(), QStringLiteral("127.0.0.1"), false, port));
        QCOMPARE(m_lines.value(0), QStringLiteral("ERR: Can not bind 127.0.0.1:%1 (Err: %2)").arg(port).arg(EADDRINUSE));
        m_lines.clear();
        // With the third argument true the same failure is still returned but leaves no status
        // line. The server stays closed after this test, so cleanup() closes it a second time.
        QVERIFY(!OpenTftpServer(ctx(), QStringLiteral("127.0.0.1"), true, port));
        QVERIFY(m_lines.isEmpty());
        ::close(fd);
    }

    // Port 69 without the right to bind it: the status line says the port could not be bound.
    void privilegedPort()
    {
        // Where everybody can bind port 69 the expected refusal would not come, so there is
        // nothing to test.
        if (unprivilegedPortStart() <= 69)
            QSKIP("this system lets everybody bind port 69");
        QProcess child;
        // Root may bind any port. The child is therefore started under another user and group,
        // without supplementary groups or capabilities.
        if (::geteuid() == 0) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("setpriv is missing");
            child.start(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                         QStringLiteral("--inh-caps=-all"), QStringLiteral("--bounding-set=-all"),
                         QCoreApplication::applicationFilePath(), QStringLiteral("--bind-69")});
        } else {
            // The test program starts itself; main() sees the option and runs bind69Child() in
            // place of the tests.
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bind-69")});
        }
        QVERIFY(child.waitForFinished(10000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 0 is the child's sign that the bind was refused. The exit status is checked first,
        // because a crashed child has no meaningful exit code.
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(out, QStringLiteral("ERR: Can not bind 127.0.0.1:69 (Err: %1)").arg(EACCES));
    }

    // The remote-TFTP path serves nothing and only waits for the reboot.
    void remoteTftpOnlyWaits()
    {
        // -1 means that the callback was not called, while 0 and 1 are the flag it received, so
        // one comparison checks both the call and its argument.
        int waited = -1;
        ctx().currentJobNativeTftp = [] { return false; };
        ctx().waitForReboot = [&](bool remote) { waited = remote; return true; };
        // The file does not exist, so success shows that the remote path did not try to open it.
        QVERIFY(ServeTftpDownload(ctx(), true, QStringLiteral("/nonexistent"), QStringLiteral("127.0.0.1")));
        QCOMPARE(waited, 1);
    }
};

int main(int argc, char **argv)
{
    // Created before anything else, because the tests need it for starting processes and for
    // finding the path of this program.
    QCoreApplication app(argc, argv);
    // A main() of its own is needed for this option: it has to be caught before Qt Test reads the
    // arguments, since Qt Test does not know it.
    if (argc > 1 && qstrcmp(argv[1], "--bind-69") == 0)
        return bind69Child();
    TestTftp t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_tftp.moc"
