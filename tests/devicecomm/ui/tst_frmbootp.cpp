// The BOOTP repair window offscreen: its inputs, its start checks, one
// device answered over loopback (relayed request) with the firmware served by
// the console's TFTP server, and, as root, the real bootpc and tftp clients
// in two network namespaces of the test's own.
#include "HangGuard.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmBootp.h"
#include "mCmdRSH.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using vesk::prompt::Answer;

namespace {
// A MAC of a model the serial numbers know.
QString supportedMac()
{
    // The hex digits come out of arg() in lower case, so the whole string is raised: b = 10 gives
    // 02:5E:71:0A:00:2A. servesOneDevice() relies on this form when it compares the window's MAC
    // field with m_mac after typing it in lower case.
    for (int b = 0; b < 256; ++b) {
        const QString mac = QStringLiteral("02:5E:71:%1:00:2A").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        QString serial;
        if (mOrvaDevice::MacToSerial(mac, serial, true))
            return mac;
    }
    // Empty when none of the 256 candidates converts; initTestCase() stops the run in that case.
    return {};
}
// The counterpart of supportedMac(): the first address with the same prefix that MacToSerial()
// refuses. It is well formed, so the "model" row of startRefused() is turned down for its model
// and not for its spelling.
QString unsupportedMac()
{
    for (int b = 0; b < 256; ++b) {
        const QString mac = QStringLiteral("02:5E:71:%1:00:2A").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        QString serial;
        if (!mOrvaDevice::MacToSerial(mac, serial, true))
            return mac;
    }
    return {};
}

// Leaves sin_port at zero so that the kernel picks a free port, reads the choice back with
// getsockname() and closes the socket again, because the window has to bind that port itself. The
// result is in host byte order.
quint16 freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t l = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &l);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Bytes waiting in the UDP sockets bound to port, as the kernel lists them
// (0 when no socket is bound to it).
qint64 udpWaiting(quint16 port)
{
    QFile f(QStringLiteral("/proc/net/udp"));
    // -1 and not 0: the callers wait for exactly 0, so an unreadable table makes them time out
    // instead of looking like an empty queue.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 waiting = 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> c = lines.at(i).simplified().split(' ');
        // Column 1 is the local address as hex IP:port, column 4 is the send and receive queue as
        // hex tx:rx. Port 67 shows as 0043, and a queue column of 00000000:00000200 adds 512. The
        // kernel counts buffer memory here, so a waiting datagram weighs more than its payload;
        // callers should compare with zero only.
        if (c.size() > 4 && c.at(1).split(':').value(1).toUInt(nullptr, 16) == port)
            waiting += c.at(4).split(':').value(1).toLongLong(nullptr, 16);
    }
    return waiting;
}

// A UDP socket is bound to the port.
bool udpBound(quint16 port)
{
    QFile f(QStringLiteral("/proc/net/udp"));
    // An unreadable table counts as bound: closeDuringTransfer() waits for the port to be free, so
    // it must not pass for lack of information.
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> c = lines.at(i).simplified().split(' ');
        if (c.size() > 1 && c.at(1).split(':').value(1).toUInt(nullptr, 16) == port)
            return true;
    }
    return false;
}

// Finds a widget by its object name and type. The result is null when either does not match, and
// the callers dereference it unchecked, so a renamed control crashes the test at its first use.
template <class T> T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

// Chooses the English texts, which the tests compare word for word. It runs before a window is
// built, in the tests as well as in the two helper processes.
void setupLanguage()
{
    Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
    mTranslate::LanguagePath = mTranslate::LanguageFilePath(Settings.LanguageFile);
}

// The device's boot loader on loopback: BOOTP from a socket of its own, then
// the TFTP fetch, both driven from the window's pump.
struct LoopbackDevice {
    // Two sockets, each with a port of its own, so that BOOTP replies and TFTP blocks cannot be
    // mistaken for one another in poll().
    int bootp = -1, tftp = -1;
    // The latest BOOTP reply. Tests clear it before a request that must stay unanswered, then
    // check that it is still empty.
    QByteArray reply;
    QByteArray firmware;
    // done is set by the short block that ends a TFTP transfer, so it stays false for a device
    // that falls silent earlier.
    bool fetching = false, done = false;
    bool asks = true; // fetches the firmware once it has the reply
    int acks = -1;    // blocks it acknowledges before it falls silent; -1: every one
    // Each called once: the reply has come; a block has come that the device leaves unacknowledged.
    std::function<void()> afterReply, unanswered;
    // Must outlive its use in poll(): it points into the window. While it is null the device takes
    // the reply but does not ask for the firmware.
    const mCmdRSH::TftpServer *server = nullptr; // the window's

    LoopbackDevice()
    {
        // Non-blocking, because poll() runs inside the window's own pump: a recv() that waited
        // would stop the server that is meant to send the packet. Port 0 in the bind lets the
        // kernel choose.
        for (int *fd : {&bootp, &tftp}) {
            *fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
            ::bind(*fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        }
    }
    ~LoopbackDevice()
    {
        ::close(bootp);
        ::close(tftp);
    }
    // port is in host byte order and is converted here.
    static void sendTo(int fd, const QByteArray &b, quint16 port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ::sendto(fd, b.constData(), size_t(b.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // Builds a 300-byte BOOTP request: operation 1 (request), hardware type 1 (Ethernet), address
    // length 6, then transaction id at offset 4, relay address at 24 and the MAC at 28. replace()
    // swaps equal lengths, so the size stays 300; a mac that is not six hex bytes would shift what
    // follows. The colons are removed before fromHex() so that the string is plain digit pairs.
    void request(const QString &mac)
    {
        QByteArray r(300, '\0');
        r[0] = 1;
        r[1] = 1;
        r[2] = 6;
        r.replace(4, 4, QByteArray::fromHex("cafe0001"));
        r.replace(24, 4, QByteArray::fromHex("7f000001")); // relayed through 127.0.0.1
        r.replace(28, 6, QByteArray::fromHex(mac.toLatin1().replace(":", "")));
        sendTo(bootp, r, frmBootp::BootpPort);
    }
    // Called from the pump while the window serves.
    void poll()
    {
        // Room for the 300-byte reply and for a full TFTP block of 516 bytes. At most one packet
        // per socket is taken in one call; the pump calls again for the next.
        char buf[1500];
        ssize_t n = ::recv(bootp, buf, sizeof buf, 0);
        if (n > 0) {
            reply = QByteArray(buf, int(n));
            // The port is asked for only now, since the tests set TftpPort to 0 and the number is
            // not known beforehand. The packet is a TFTP read request: opcode 1, file name, zero,
            // mode, zero. The name is the one servesOneDevice() expects in the reply's file field.
            if (const quint16 port = server ? mCmdRSH::TftpServerPort(*server) : 0; port && asks) {
                fetching = true;
                sendTo(tftp, mCmdRSH::PutWordBE(1) + "ORVAORVAORVA" + '\0' + "octet" + '\0', port);
            }
            once(afterReply);
        }
        // The block's sender is kept because the acknowledgement goes back to it, as TFTP
        // requires: a server may send from another port than the one that took the request.
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        n = ::recvfrom(tftp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        // Two bytes of opcode and two of block number come before the data. With nothing waiting,
        // n is -1 and the call ends here.
        if (n >= 4) {
            // The silent device: the block is neither stored nor acknowledged. With acks = 3,
            // blocks 1 to 3 bring the count to 0 and block 4 is the first one dropped. -1 does not
            // reach 0, as the count is lowered only while positive.
            if (acks == 0)
                return once(unanswered);
            firmware.append(buf + 4, int(n - 4));
            const QByteArray ack = mCmdRSH::PutWordBE(4) + QByteArray(buf + 2, 2);
            ::sendto(tftp, ack.constData(), 4, 0, reinterpret_cast<sockaddr *>(&from), fl);
            if (acks > 0)
                --acks;
            // Less than 4 + 512 bytes marks the last block. The 5000-byte firmware makes nine full
            // blocks (4608 bytes) and a tenth of 392, which arrives as 396.
            if (n < 516)
                done = true;
        }
    }
    // Empties the holder before calling. The callbacks close the window or press STOP, and should
    // that run the pump again, the nested poll() finds nothing left to call.
    static void once(std::function<void()> &f)
    {
        if (f)
            std::exchange(f, nullptr)();
    }
};

// Runs inside the server's namespace: the window answers one bootpc request
// and serves the firmware to the address it gave. Prints READY once bound.
int netnsServer(const QStringList &args)
{
    // args: host, mac, device ip, firmware file
    ScriptedPrompt prompt;
    prompt.answers.enqueue(Answer::No); // do not run again: the window closes
    setupLanguage();
    Settings.HostIP = args.at(0);
    // The real ports, because bootpc and tftp in the other namespace use the standard ones.
    frmBootp::BootpPort = 67;
    frmBootp::TftpPort = 69;
    vesk::setPump([] { QCoreApplication::processEvents(); });
    // A QPointer, because the window is deleted after it closes; both the wait and the exit code
    // below depend on seeing it turn null.
    QPointer<frmBootp> w = new frmBootp;
    w->show();
    child<QRadioButton>(w, "optIDOV_1")->click();
    child<QLineEdit>(w, "txtMAC")->setText(args.at(1));
    child<QLineEdit>(w, "txtIP")->setText(args.at(2));
    child<QLineEdit>(w, "txtBootFile")->setText(args.at(3));
    child<QPushButton>(w, "cmdRunBootp")->click();
    // A refused start gives exit code 2 and prints the boxes shown, so that the parent's failure
    // message carries the reason instead of a bare time-out.
    if (!w->running()) {
        fprintf(stdout, "NOT RUNNING %s\n", qPrintable(prompt.messages().join(QLatin1Char('|'))));
        return 2;
    }
    fprintf(stdout, "READY\n");
    // Standard output is a pipe here and would be held back in the buffer, while the parent waits
    // for READY before it starts the client.
    fflush(stdout);
    QString status;
    QPlainTextEdit *box = child<QPlainTextEdit>(w, "txtStatus");
    // Prints just what was added since the last change. status keeps its own copy of the text
    // because the box goes with the window, and the final check needs the log after that.
    // textChanged can also come without new text, hence the comparison.
    QObject::connect(box, &QPlainTextEdit::textChanged, box, [&] {
        const QString now = box->toPlainText();
        if (now != status) {
            fprintf(stdout, "%s\n", qPrintable(now.mid(status.size())));
            fflush(stdout);
        }
        status = now;
    });
    // Until the window goes: the test that started this process guards
    // against a hang.
    QEventLoop loop;
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    // If the window has gone already, destroyed() will not come again and the loop would not end.
    if (w)
        loop.exec();
    fprintf(stdout, "%s\n", qPrintable(status));
    // Success needs both: the window closed itself after the answer No, and its log reported the
    // finished download.
    return !w && status.contains(QLatin1String("Download completed")) ? 0 : 1;
}

// Without the right to bind port 67: one box says the port could not be bound, and the window stays ready to start again.
int unprivilegedStart(const QString &mac, const QString &file)
{
    // No answer is queued, as the box expected here only informs. The messages are printed joined
    // by a bar, so a second box would break the parent's exact comparison in privilegedPort().
    ScriptedPrompt prompt;
    setupLanguage();
    Settings.HostIP = QStringLiteral("127.0.0.1");
    frmBootp::BootpPort = 67;
    auto *w = new frmBootp;
    w->show();
    child<QRadioButton>(w, "optIDOV_1")->click();
    child<QLineEdit>(w, "txtMAC")->setText(mac);
    child<QLineEdit>(w, "txtIP")->setText(QStringLiteral("127.0.0.1"));
    child<QLineEdit>(w, "txtBootFile")->setText(file);
    child<QPushButton>(w, "cmdRunBootp")->click();
    fprintf(stdout, "%s\n", qPrintable(prompt.messages().join(QLatin1Char('|'))));
    // The exit code carries the second half of the check: the failed bind left the window stopped
    // with its inputs open. It is read before close().
    const bool ready = !w->running() && child<QLineEdit>(w, "txtIP")->isEnabled();
    w->close();
    return ready ? 0 : 1;
}

// Asks for effective root, for a working "ip netns" and for bootpc. The sbin directories are named
// because a user's PATH may lack them. If ip is not installed, execute() returns -2 and the answer
// is false as well.
bool canUseNamespaces()
{
    return ::geteuid() == 0 && QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")}) == 0
           && !QStandardPaths::findExecutable(QStringLiteral("bootpc"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")}).isEmpty();
}

// The exit code of ip, or a negative number if it could not be run, so a comparison with 0 covers
// both.
int ip(const QStringList &args) { return QProcess::execute(QStringLiteral("ip"), args); }
}

// The test slots build their own windows and share the static settings of frmBootp, which init()
// puts back before each test and each data row. A new static that a test changes has to be reset
// there too, or the outcome depends on the order of the tests.
class TestFrmBootp : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Set once in initTestCase(), in upper case.
    QString m_mac;

    // Writes size random bytes and returns the path. The name is the same for each call, so a
    // later call replaces the earlier file. Random content makes a lost, repeated or swapped block
    // show up when the received bytes are compared.
    QString firmware(qsizetype size = 3000)
    {
        const QString path = m_dir.filePath(QStringLiteral("QJ0815"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray b(size, '\0');
        for (qsizetype i = 0; i < size; ++i)
            b[i] = char(QRandomGenerator::global()->bounded(256));
        f.write(b);
        return path;
    }
    // A window ready to start: MAC chosen, address and file filled.
    frmBootp *readyWindow(const QString &mac, const QString &file)
    {
        auto *w = new frmBootp;
        w->show();
        child<QRadioButton>(w, "optIDOV_1")->click();
        child<QLineEdit>(w, "txtMAC")->setText(mac);
        child<QLineEdit>(w, "txtIP")->setText(QStringLiteral("127.0.0.1"));
        child<QLineEdit>(w, "txtBootFile")->setText(file);
        return w;
    }
    static QString status(QWidget *w) { return child<QPlainTextEdit>(w, "txtStatus")->toPlainText(); }

private slots:
    void initTestCase()
    {
        setupLanguage();
        // Checked first, because without the language file the text comparisons further on would
        // fail with less telling messages.
        QVERIFY2(QFile::exists(mTranslate::LanguagePath), qPrintable(mTranslate::LanguagePath));
        Settings.HostIP = QStringLiteral("127.0.0.1");
        m_mac = supportedMac();
        QVERIFY(!m_mac.isEmpty());
    }
    void init()
    {
        frmBootp::remembered = frmBootp::Remembered();
        frmBootp::BootpPort = freeUdpPort();
        // Port 0 leaves the choice to the kernel; the device and the tests read the actual port
        // from the running server.
        frmBootp::TftpPort = 0;
        frmBootp::DisableMainHook = nullptr;
        frmBootp::EnableMainHook = nullptr;
        // Shortens the TFTP server's second to 100 ms, so that the retries in failedTransfer() run
        // out quickly. It also undoes the long second set by closeDuringTransfer().
        mCmdRSH::SetTftpSecondMs(100);
    }
    // The pump lambdas refer to locals of the test. QtTest calls this after a failed check too, so
    // such a lambda is not left in place for the next test.
    void cleanup() { vesk::setPump({}); }

    void firstOpen()
    {
        int disabled = 0, enabled = 0;
        frmBootp::DisableMainHook = [&] { ++disabled; };
        frmBootp::EnableMainHook = [&] { ++enabled; };
        QPointer<frmBootp> w = new frmBootp;
        w->show();
        QCOMPARE(disabled, 1);
        QCOMPARE(w->windowTitle(), QStringLiteral("Bootp Server"));
        QCOMPARE(child<QLineEdit>(w, "txtMAC")->text(), QStringLiteral("02:5E:71:"));
        QCOMPARE(child<QLineEdit>(w, "txtSN")->text(), QString());
        QCOMPARE(child<QLineEdit>(w, "txtIP")->text(), QString());
        QVERIFY(child<QCheckBox>(w, "chkTFTP")->isChecked());
        QVERIFY(!child<QLineEdit>(w, "txtRouterIP")->isVisible());
        QCOMPARE(child<QPushButton>(w, "cmdOptions")->text(), QStringLiteral("Options >>"));
        // Just the MAC prefix is filled in so far; readyWindow() shows the inputs that make START
        // available.
        QVERIFY(!child<QPushButton>(w, "cmdRunBootp")->isEnabled());
        QCOMPARE(child<QPushButton>(w, "cmdRunBootp")->text(), QStringLiteral("START BOOTP"));
        QCOMPARE(status(w), QStringLiteral("Click [START BOOTP] to run the bootp server, then power cycle Orva terminal..."));
        QCOMPARE(child<QRadioButton>(w, "optIDOV_0")->toolTip(),
                 QStringLiteral("Use the serial number to identify the Orva device"));

        child<QPushButton>(w, "cmdOptions")->click();
        QVERIFY(child<QLineEdit>(w, "txtRouterIP")->isVisible());
        QCOMPARE(child<QPushButton>(w, "cmdOptions")->text(), QStringLiteral("Options <<"));
        // While the console's own TFTP server is ticked, the address of another one cannot be
        // entered; clearing the tick opens the field.
        QVERIFY(!child<QLineEdit>(w, "txtTftpIP")->isEnabled());
        child<QCheckBox>(w, "chkTFTP")->click();
        QVERIFY(child<QLineEdit>(w, "txtTftpIP")->isEnabled());

        // Closing keeps the inputs for the next opening.
        child<QLineEdit>(w, "txtIP")->setText(QStringLiteral("10.0.0.7"));
        child<QPushButton>(w, "cmdCloseBootp")->click();
        QCOMPARE(enabled, 1);
        // The window is deleted from the event loop and not within the click, so its end has to be
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        QPointer<frmBootp> again = new frmBootp;
        QCOMPARE(child<QLineEdit>(again, "txtIP")->text(), QStringLiteral("10.0.0.7"));
        again->close();
    }

    // The serial number and the MAC address follow each other.
    void identification()
    {
        QString serial;
        QVERIFY(mOrvaDevice::MacToSerial(m_mac, serial, true));
        QPointer<frmBootp> w = new frmBootp;
        w->show();
        auto *sn = child<QLineEdit>(w, "txtSN");
        auto *mac = child<QLineEdit>(w, "txtMAC");
        // Clicking into a field is enough to choose its way of identification; the radio button
        // follows.
        QTest::mouseClick(mac, Qt::LeftButton);
        QVERIFY(child<QRadioButton>(w, "optIDOV_1")->isChecked());
        // setText() emits textChanged but not textEdited, so the coupling of the two fields has to
        // hang on the former for these checks to hold.
        mac->setText(m_mac);
        QCOMPARE(sn->text(), serial);
        // An address that cannot be converted clears the serial number, so no stale number stays
        // beside it.
        mac->setText(QStringLiteral("02:5E:71:zz"));
        QCOMPARE(sn->text(), QString());
        QTest::mouseClick(sn, Qt::LeftButton);
        QVERIFY(child<QRadioButton>(w, "optIDOV_0")->isChecked());
        QVERIFY(!child<QRadioButton>(w, "optIDOV_1")->isChecked());
        sn->setText(serial);
        QCOMPARE(mac->text(), m_mac);
        w->close();
    }

    void startRefused_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("serial number not valid") << 0 << "serial" << "Incorrect serial number";
        QTest::newRow("MAC of an unknown model") << 1 << "model" << "Incorrect MAC address";
        QTest::newRow("boot file missing") << 1 << "file" << "Can not open this file: <file>";
        // A FIFO at the name: refused at once with the reason, never opened
        // (an open would wait for a writer that never comes).
        QTest::newRow("boot file a FIFO") << 1 << "fifo" << "Can not open this file: <file>";
        QTest::newRow("port taken") << 1 << "port" << "ERR: Can not bind 127.0.0.1:<port>";
    }
    void startRefused()
    {
        QFETCH(int, choice);
        QFETCH(QString, what);
        QFETCH(QString, message);
        ScriptedPrompt prompt;
        const bool byFile = what == QLatin1String("file") || what == QLatin1String("fifo");
        const QString missing = m_dir.filePath(what == QLatin1String("fifo") ? QStringLiteral("fifo") : QStringLiteral("missing"));
        if (what == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(missing).constData(), 0666) == 0);
        // Runs on the early return of a failed check too, so no FIFO is left under that name. For
        // the other rows there is nothing to remove.
        const auto dropFifo = qScopeGuard([&] { QFile::remove(missing); });
        QPointer<frmBootp> w = readyWindow(what == QLatin1String("model") ? unsupportedMac() : m_mac,
                                           byFile ? missing : firmware());
        // readyWindow() has chosen the MAC address, so this row switches to the serial number
        // first and then spoils it.
        if (choice == 0) {
            QTest::mouseClick(child<QLineEdit>(w, "txtSN"), Qt::LeftButton);
            child<QLineEdit>(w, "txtSN")->setText(QStringLiteral("garbage"));
        }
        int held = -1;
        if (what == QLatin1String("port")) {
            held = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(frmBootp::BootpPort);
            QCOMPARE(::bind(held, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        }
        auto *run = child<QPushButton>(w, "cmdRunBootp");
        QVERIFY(run->isEnabled());
        {
            // A blocked open would hold this very thread, where no QTRY time-out could step in.
            // The braces limit the guard to the click.
            const vesk::test::HangGuard guard("the start's look at the boot file");
            run->click();
        }
        const QStringList shown = prompt.messages();
        QCOMPARE(shown.size(), 1);
        // A file the window cannot use is named with the reason below.
        QCOMPARE(shown[0].section(QLatin1Char('\n'), 0, 0),
                 message.replace(QLatin1String("<file>"), missing)
                     .replace(QLatin1String("<port>"), QString::number(frmBootp::BootpPort)));
        // The first line is the message compared above; the second has to begin with the path and
        // a colon, followed by the reason.
        if (byFile)
            QVERIFY2(shown[0].section(QLatin1Char('\n'), 1).startsWith(missing + QLatin1String(": ")), qPrintable(shown[0]));
        QVERIFY(!w->running());
        QVERIFY(child<QLineEdit>(w, "txtIP")->isEnabled());
        if (held >= 0)
            ::close(held);
        w->close();
    }

    // One device over loopback: other MACs are only noted, the device gets
    // the reply at its relay and its firmware; then the question.
    void servesOneDevice_data()
    {
        QTest::addColumn<bool>("again");
        QTest::newRow("run again") << true;
        QTest::newRow("close") << false;
    }
    void servesOneDevice()
    {
        QFETCH(bool, again);
        ScriptedPrompt prompt;
        // Queued before the start, since the question comes up while the test is waiting in the
        // event loop.
        prompt.answers.enqueue(again ? Answer::Yes : Answer::No);
        int enabled = 0;
        frmBootp::EnableMainHook = [&] { ++enabled; };
        const QString fw = firmware(5000);
        QPointer<frmBootp> w = readyWindow(m_mac.toLower(), fw); // typed in lower case
        child<QPushButton>(w, "cmdOptions")->click();
        // Differs from the other addresses in this test, so that it can be recognised in the
        // reply's router option below.
        child<QLineEdit>(w, "txtRouterIP")->setText(QStringLiteral("127.0.0.254"));
        child<QPushButton>(w, "cmdRunBootp")->click();
        QVERIFY(w->running());
        QCOMPARE(child<QPushButton>(w, "cmdRunBootp")->text(), QStringLiteral("STOP BOOTP"));
        QVERIFY(!child<QPushButton>(w, "cmdCloseBootp")->isEnabled());
        QCOMPARE(child<QLineEdit>(w, "txtMAC")->text(), m_mac);
        QCOMPARE(status(w), QStringLiteral("Listening on 127.0.0.1:%1...").arg(frmBootp::BootpPort));

        LoopbackDevice dev;
        dev.server = &w->tftpServer();
        vesk::setPump([&] { dev.poll(); });
        // A stranger first: its address must appear in the log while no reply comes back.
        dev.request(QStringLiteral("02:5E:71:FF:FF:FF"));
        QTRY_VERIFY_WITH_TIMEOUT(status(w).contains(QLatin1String("BOOTP request received from 02:5E:71:FF:FF:FF...")), 30000);
        QVERIFY(dev.reply.isEmpty());
        dev.request(m_mac);
        // Ends as well when the window stops or goes, so a failed transfer shows in the checks
        // below without waiting out the 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(dev.done || !w || !w->running(), 30000);
        QCOMPARE(dev.reply.size(), 300);
        QCOMPARE(dev.reply.mid(16, 4), QByteArray::fromHex("7f000001"));
        // Offset 108 is the boot file name: twelve characters and the closing zero. The length 13
        // is passed because a plain conversion would stop before that zero.
        QCOMPARE(dev.reply.mid(108, 13), QByteArray("ORVAORVAORVA\0", 13));
        QCOMPARE(dev.reply.mid(236, 11), QByteArray::fromHex("6382536303047f0000feff"));
        QFile f(fw);
        f.open(QIODevice::ReadOnly);
        QCOMPARE(dev.firmware, f.readAll());
        QCOMPARE(prompt.messages(), QStringList{"BOOTP job completed\n\nDo you run bootp again?"});
        if (!again) {
            QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
            QCOMPARE(enabled, 1);
            QCOMPARE(frmBootp::remembered.mac, m_mac);
            return;
        }
        QVERIFY(w);
        QVERIFY(!w->running());
        QVERIFY(status(w).startsWith(QLatin1String("Click [START BOOTP]")));
        // Not answered again until START: a request while stopped is not
        // answered, neither once the window has read it (if it listens at
        // all) nor after START, when a later request from another device
        // shows that the window has read what came before it.
        dev.reply.clear();
        dev.request(m_mac);
        // Zero means either that the window has read the request or that no socket is bound to the
        // port; both are acceptable for a stopped server.
        QTRY_COMPARE_WITH_TIMEOUT(udpWaiting(frmBootp::BootpPort), qint64(0), 30000);
        dev.poll();
        QVERIFY(dev.reply.isEmpty());
        child<QPushButton>(w, "cmdRunBootp")->click();
        QVERIFY(w->running());
        dev.request(QStringLiteral("02:5E:71:FF:FF:FE"));
        QTRY_VERIFY_WITH_TIMEOUT(status(w).contains(QLatin1String("BOOTP request received from 02:5E:71:FF:FF:FE...")), 30000);
        dev.poll();
        QVERIFY(dev.reply.isEmpty());
        w->close();
    }

    // A transfer that fails is named as failed, with its reason in the log,
    // and the question follows.
    void failedTransfer_data()
    {
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("acks");
        QTest::addColumn<QString>("reason");
        // acks is of no account in this row, as a device that does not ask gets no blocks. In the
        // next one the silence begins at block 4 of 10.
        QTest::newRow("device never asks") << false << -1 << "TFTP ERROR: no response from orva device";
        QTest::newRow("device goes away mid-transfer") << true << 3 << "TFTP ERROR: communication aborted after 3 retries";
    }
    void failedTransfer()
    {
        QFETCH(bool, asks);
        QFETCH(int, acks);
        QFETCH(QString, reason);
        ScriptedPrompt prompt;
        prompt.answers.enqueue(Answer::Yes);
        QPointer<frmBootp> w = readyWindow(m_mac, firmware(5000));
        child<QPushButton>(w, "cmdRunBootp")->click();
        QVERIFY(w->running());
        LoopbackDevice dev;
        dev.server = &w->tftpServer();
        dev.asks = asks;
        dev.acks = acks;
        // Yes starts the log anew: what it said before is read as it is written.
        QString log;
        auto *box = child<QPlainTextEdit>(w, "txtStatus");
        connect(box, &QPlainTextEdit::textChanged, box, [&] {
            // The idle text that follows the answer Yes does not begin this way, so log keeps the
            // last state of the run itself.
            if (box->toPlainText().startsWith(QLatin1String("Listening on")))
                log = box->toPlainText();
        });
        vesk::setPump([&] { dev.poll(); });
        dev.request(m_mac);
        QTRY_VERIFY_WITH_TIMEOUT(!prompt.messages().isEmpty(), 60000);
        QCOMPARE(prompt.messages(), QStringList{"ERROR: this operation failed!\n\nDo you run bootp again?"});
        QVERIFY2(log.contains(reason), qPrintable(log));
        QVERIFY(!dev.done);
        QVERIFY(w);
        QVERIFY(!w->running());
        w->close();
    }

    // The close box during a transfer ends it: the window goes at once,
    // however long the device would keep it, and asks nothing. STOP ends it
    // as well, and the window is ready for the next START.
    void closeDuringTransfer_data()
    {
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("stop");
        QTest::newRow("device never asks, close box") << false << false;
        QTest::newRow("device acknowledges slowly, close box") << true << false;
        QTest::newRow("device never asks, STOP") << false << true;
        QTest::newRow("device acknowledges slowly, STOP") << true << true;
    }
    void closeDuringTransfer()
    {
        QFETCH(bool, asks);
        QFETCH(bool, stop);
        ScriptedPrompt prompt;
        int enabled = 0;
        frmBootp::EnableMainHook = [&] { ++enabled; };
        // The device's time-outs would hold the transfer for many minutes.
        mCmdRSH::SetTftpSecondMs(60000);
        QPointer<frmBootp> w = readyWindow(m_mac, firmware(5000));
        auto *run = child<QPushButton>(w, "cmdRunBootp");
        run->click();
        QVERIFY(w->running());
        LoopbackDevice dev;
        dev.server = &w->tftpServer();
        dev.asks = asks;
        dev.acks = 1; // the second block's acknowledgement is still to come
        // Stays 0 until midTransfer has run, which lets the waits below tell "not reached yet"
        // from "socket closed".
        quint16 tftpPort = 0;
        bool clicked = false;
        // Called from poll() and so from within the running transfer: right after the reply if the
        // device does not ask, otherwise when block 2 has come. The port is read first, because
        // after close() the window and its server may be gone.
        const auto midTransfer = [&] {
            tftpPort = mCmdRSH::TftpServerPort(w->tftpServer());
            if (!stop) {
                w->close();
                return;
            }
            // Noted here and checked after the wait, since a QVERIFY in this lambda would return
            // from the lambda and not from the test.
            clicked = run->isEnabled() && run->text() == QLatin1String("STOP BOOTP");
            run->click();
        };
        (asks ? dev.unanswered : dev.afterReply) = midTransfer;
        vesk::setPump([&] { dev.poll(); });
        {
            vesk::test::HangGuard guard("the BOOTP window's transfer after its close or STOP", 120000);
            dev.request(m_mac);
            // After STOP the window stays, so the sign of the end is that the TFTP port is no
            // longer bound; after the close box it is the window's disappearance.
            if (stop)
                QTRY_VERIFY_WITH_TIMEOUT(tftpPort != 0 && !udpBound(tftpPort), 60000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(!w, 60000);
        }
        QVERIFY(tftpPort != 0);
        QVERIFY(!udpBound(tftpPort)); // the transfer's socket is closed
        QCOMPARE(prompt.messages(), QStringList());
        QVERIFY(!dev.done);
        if (!stop) {
            QCOMPARE(enabled, 1);
            return;
        }
        // Ready: START offered, the inputs back, the idle text; the window stays.
        QVERIFY(clicked);
        // The main window is released when this window closes, not when the server stops.
        QCOMPARE(enabled, 0);
        QVERIFY(w && w->isVisible());
        QVERIFY(!w->running());
        QCOMPARE(run->text(), QStringLiteral("START BOOTP"));
        QVERIFY(run->isEnabled());
        QVERIFY(child<QLineEdit>(w, "txtMAC")->isEnabled());
        QVERIFY(child<QPushButton>(w, "cmdCloseBootp")->isEnabled());
        QVERIFY2(status(w).startsWith(QLatin1String("Click [START BOOTP]")), qPrintable(status(w)));
        // A request now is not answered: the server is stopped.
        dev.reply.clear();
        dev.request(m_mac);
        QTRY_COMPARE_WITH_TIMEOUT(udpWaiting(frmBootp::BootpPort), qint64(0), 30000);
        dev.poll();
        QVERIFY(dev.reply.isEmpty());
        w->close();
    }

    void privilegedPort()
    {
        QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        // The setting holds the first port that needs no privilege, commonly 1024. At 67 or below
        // the bind would succeed and there would be nothing to test.
        if (!f.open(QIODevice::ReadOnly) || f.readAll().trimmed().toInt() <= 67)
            QSKIP("this system lets everybody bind port 67");
        const QString fw = firmware();
        // QTemporaryDir makes a directory for its owner alone. The helper runs under another user
        // id when the tests run as root, and without these rights it would be refused for the boot
        // file before it came to the port.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther | QFile::ReadOther);
        QFile::setPermissions(fw, QFile::permissions(fw) | QFile::ReadOther);
        QProcess child;
        const QStringList args{QStringLiteral("--unprivileged-start"), m_mac, fw};
        // As root the helper gives up user, groups and capabilities through setpriv, since a
        // remaining capability could still allow the bind. An ordinary user starts it directly.
        // This QProcess hides the child() template within the function.
        if (::geteuid() == 0)
            child.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                               QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all"),
                                                               QStringLiteral("--bounding-set=-all"),
                                                               QCoreApplication::applicationFilePath()}
                                                       + args);
        else
            child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(),
                 QStringLiteral("ERR: Can not bind 127.0.0.1:67"));
    }

    // A device on its real ports: bootpc asks in one namespace, the window
    // answers in another, then the device fetches the firmware with tftp.
    void realClientsInNamespaces()
    {
        if (!canUseNamespaces())
            QSKIP("needs root, ip netns and bootpc");
        // The process id keeps the names apart from those of another run on the same machine, and
        // short enough for an interface name, which Linux limits to 15 characters.
        const QString tag = QString::number(::getpid());
        const QString srv = QStringLiteral("vbs") + tag, cli = QStringLiteral("vbc") + tag;
        const QString vs = QStringLiteral("vbs") + tag, vc = QStringLiteral("vbc") + tag;
        // Set up before the first namespace is added, so a setup that fails halfway is cleaned as
        // well. The veth pair goes with its namespaces. The processes declared later are destroyed
        // before this runs.
        auto cleanupNs = qScopeGuard([&] {
            ip({QStringLiteral("netns"), QStringLiteral("del"), srv});
            ip({QStringLiteral("netns"), QStringLiteral("del"), cli});
        });
        QCOMPARE(ip({"netns", "add", srv}), 0);
        QCOMPARE(ip({"netns", "add", cli}), 0);
        QCOMPARE(ip({"link", "add", vs, "netns", srv, "type", "veth", "peer", "name", vc, "netns", cli}), 0);
        QCOMPARE(ip({"-n", srv, "addr", "add", "10.231.7.1/24", "dev", vs}), 0);
        QCOMPARE(ip({"-n", srv, "link", "set", vs, "up"}), 0);
        QCOMPARE(ip({"-n", srv, "link", "set", "lo", "up"}), 0);
        // The client's interface takes the MAC the window will be told to serve; with another one
        // the request would only be noted in the log.
        QCOMPARE(ip({"-n", cli, "link", "set", vc, "address", m_mac.toLower()}), 0);
        QCOMPARE(ip({"-n", cli, "link", "set", vc, "up"}), 0);
        QCOMPARE(ip({"-n", cli, "link", "set", "lo", "up"}), 0);
        // Where a client without an address sends its broadcast.
        QCOMPARE(ip({"-n", cli, "route", "add", "255.255.255.255/32", "dev", vc}), 0);

        // 200000 bytes make 390 full blocks and a last one of 320 bytes.
        const QString fw = firmware(200000);
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral("ip"), {"netns", "exec", srv, QCoreApplication::applicationFilePath(),
                                            "--netns-bootp-server", "10.231.7.1", m_mac, "10.231.7.9", fw});
        QVERIFY(server.waitForStarted(30000));
        QByteArray out;
        // Each try adds the new output to out, so READY is found even if it arrives in pieces. An
        // early exit of the server ends the wait too, and the next check then prints its output.
        QTRY_VERIFY_WITH_TIMEOUT((out += server.readAllStandardOutput()).contains("READY")
                                     || server.state() != QProcess::Running,
                                 60000);
        QVERIFY2(out.contains("READY"), (out + server.readAll()).constData());
        QProcess bootpc;
        // The 40-second limit lies below the 45 seconds waited for, so a client without an answer
        // ends by itself and its output can still be shown.
        bootpc.start(QStringLiteral("ip"), {"netns", "exec", cli, "timeout", "40", "bootpc", "--dev", vc,
                                            "--returniffail", "--serverbcast"});
        QVERIFY(bootpc.waitForFinished(45000));
        const QString answer = QString::fromLatin1(bootpc.readAllStandardOutput() + bootpc.readAllStandardError())
                               + QString::fromLatin1(server.readAll());
        QVERIFY2(answer.contains(QLatin1String("IPADDR='10.231.7.9'")), qPrintable(answer));
        QVERIFY2(answer.contains(QLatin1String("BOOTFILE='ORVAORVAORVA'")), qPrintable(answer));
        QVERIFY2(answer.contains(QLatin1String("SERVER='10.231.7.1'")), qPrintable(answer));

        // The device takes its address and fetches the firmware.
        QCOMPARE(ip({"-n", cli, "addr", "add", "10.231.7.9/24", "dev", vc}), 0);
        const QString got = m_dir.filePath(QStringLiteral("fetched"));
        QProcess tftp;
        tftp.start(QStringLiteral("ip"), {"netns", "exec", cli, "tftp", "-m", "binary", "10.231.7.1", "-c", "get",
                                          "ORVAORVAORVA", got});
        QVERIFY(tftp.waitForFinished(60000));
        // Nobody stops the server: the finished download brings up the question, the queued No
        // closes the window, and that ends the process.
        QVERIFY(server.waitForFinished(60000));
        const QByteArray log = server.readAll();
        QVERIFY2(server.exitCode() == 0, log.constData());
        QFile a(fw), b(got);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());
    }
};

// One executable in three roles: the test run and the two helper processes that the tests start
// from it. The application object comes first because each role builds widgets. The helper
// switches are handled before qExec(), which would reject them as unknown options.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--netns-bootp-server") == 0) {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        // Exit code 3 stands for a wrong number of arguments, apart from the 1 and 2 that
        // netnsServer() returns.
        return args.size() == 4 ? netnsServer(args) : 3;
    }
    if (argc > 3 && qstrcmp(argv[1], "--unprivileged-start") == 0)
        return unprivilegedStart(QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestFrmBootp t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_frmbootp.moc"
