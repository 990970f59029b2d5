// Wake-on-LAN: the magic packet, the window's targets and log, the packets
// captured on the far side of a veth pair in a network namespace, and a close
// while the run is going on.
#include "Mnemonics.h"
#include "Inventory.h"
#include "Selection.h"
#include "ConsoleSetup.h"
#include "NetNamespace.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "frmWakeOnLan.h"
#include "mTranslate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using vesk::test::PeerNamespace;

namespace {
// Receives the datagrams to UDP port 9 inside another network namespace: a
// thread of its own enters it, so the socket lives there.
class FarSideCapture {
public:
    // Starts the receiving thread and waits until it has bound its socket or given up. On any
    // failure the object still exists but ok() is false, so a test has to check that before it
    // relies on packets().
    explicit FarSideCapture(qint64 pid)
    {
        // For process 4321 this is /proc/4321/ns/net, the file through which the kernel lets
        // others join that process's network namespace.
        const QByteArray ns = QStringLiteral("/proc/%1/ns/net").arg(pid).toLatin1();
        // Close-on-exec keeps the descriptor out of the programs that the test starts.
        const int nsFd = ::open(ns.constData(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            return;
        // 0 while the thread is getting ready, 1 once the socket is bound, -1 on failure. The
        // thread sets it a single time.
        std::atomic<int> state{0};
        m_thread = std::thread([this, nsFd, &state] {
            // setns() moves just the calling thread. The test's main thread stays in its own
            // namespace and sends from there.
            if (::setns(nsFd, CLONE_NEWNET) != 0) {
                state = -1;
                return;
            }
            // A socket belongs to the namespace its thread is in when it is created, so this has
            // to come after setns().
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            // recv() gives up after 50 ms, so the loop comes back to m_stop even when no packet
            // arrives. Without the timeout the destructor could wait in join() forever.
            timeval tv{0, 50000};
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            // Zeroing leaves the address at INADDR_ANY. A socket bound to one particular address
            // would not be given the datagrams sent to 255.255.255.255.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // Must match frmWOL::Port, which cleanup() sets back to 9 after each test.
            a.sin_port = htons(9);
            if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                state = -1;
                return;
            }
            // Reported after the bind: from here on the kernel queues datagrams for the socket,
            // even before the first recv(), so a packet sent once ok() is true is not missed for
            // being early.
            state = 1;
            char buf[2048];
            while (!m_stop) {
                const ssize_t n = ::recv(s, buf, sizeof buf, 0);
                // A timeout gives -1 and is passed over; 0 would be a datagram without content,
                // which is kept like the others.
                if (n >= 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_packets << QByteArray(buf, int(n));
                }
            }
            ::close(s);
        });
        for (int i = 0; i < 3000 && state == 0; ++i) // 30 s at most
            QThread::msleep(10);
        // Written here by the constructing thread and not by the receiver, so a plain bool is
        // enough.
        m_ok = state == 1;
        ::close(nsFd);
    }
    ~FarSideCapture()
    {
        // The flag has to be set before the join, or the loop would not end. The thread is not
        // joinable if the namespace file could not be opened, since it was then never started.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool ok() const { return m_ok; }
    // Returns a copy made under the lock, so a test can poll and compare it while the thread goes
    // on appending.
    QList<QByteArray> packets()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.clear();
    }

private:
    // Started in the constructor's body, when the members declared below it are already
    // initialised, so the thread may use them from its first step.
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_ok = false;
    // Guards m_packets, which the receiving thread fills and the test reads.
    std::mutex m_mutex;
    QList<QByteArray> m_packets;
};

// Builds the expected packet independently of frmWOL::MagicPacket(): six bytes of FF, then the
// six-byte address sixteen times, 6 + 16 * 6 = 102 bytes. The address is given as twelve
// hexadecimal digits without separators.
QByteArray packetFor(const char *hexMac)
{
    QByteArray p(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        p += QByteArray::fromHex(hexMac);
    return p;
}

// Replaces the global target list with the given pairs, IP address first and MAC second. It has to
// be called before frmWOL::PrepareCommand(), which takes no targets as arguments and works from
// that list.
void setTargets(const QList<QPair<QString, QString>> &ipMac)
{
    TargetList.clear();
    for (const auto &t : ipMac)
        TargetList.append(t.first, QStringLiteral("n"), t.second);
}

// Empty both when nothing has been logged and when there is no current window, so a test that
// expects an empty log should know that its window is open. After a close the text is out of reach
// this way.
QString log() { return frmWOL::instance() ? frmWOL::instance()->statusBox().Text() : QString(); }
}

// Each window test follows the same path: script the answers, set the targets, open the window
// with PrepareCommand(), click cmdRun and read the log. The target list, the destination, the port
// and the pump are global, so cleanup() has to restore what a later test depends on.
class tst_Wol : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The main window is built on this inventory, so it is declared first and destroyed last.
    Inventory m_inv;
    std::unique_ptr<frmMain> m_main;

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        Settings.DHCPServer = 0;
        // The new temporary folder holds no such file; the devices in these tests come from
        // setTargets() and not from a database.
        m_inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        // Never shown: the tests look at whether it is enabled, which does not need a visible
        // window.
        m_main = std::make_unique<frmMain>(m_inv);
    }
    // Runs after each test and each data row, also after a failed one, so a test may return early
    // without closing its window.
    void cleanup()
    {
        // The pump functions capture local variables of their test by reference. Those are gone by
        // now, so the pump is removed before closing the window can give it another turn.
        vesk::setPump(nullptr);
        if (frmWOL::instance())
            frmWOL::instance()->close();
        // No event loop runs between the tests, so the deletion that the close has requested is
        // delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmWOL::Destination = QStringLiteral("255.255.255.255");
        frmWOL::Port = 9;
    }

    void magicPacket_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QByteArray>("packet"); // empty = refused
        const QByteArray p = packetFor("025E71360001");
        QTest::newRow("upper case") << "02:5E:71:36:00:01" << p;
        QTest::newRow("lower case") << "02:5e:71:36:00:01" << p;
        QTest::newRow("dashes") << "02-5E-71-36-00-01" << p;
        QTest::newRow("five bytes") << "02:5E:71:36:00" << QByteArray();
        // Six parts of two characters each, so the digits themselves have to be checked.
        QTest::newRow("not hexadecimal") << "02:5E:71:36:00:0G" << QByteArray();
        // Splitting at the colons gives a seventh, empty part.
        QTest::newRow("trailing colon") << "02:5E:71:36:00:01:" << QByteArray();
        QTest::newRow("no separators") << "025E71360001" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
        // Six parts and 17 characters in all, just like a valid address, so neither the count of
        // parts nor the total length gives it away.
        QTest::newRow("one-digit byte") << "02:5E:71:36:0:001" << QByteArray();
    }
    void magicPacket()
    {
        QFETCH(QString, mac);
        QFETCH(QByteArray, packet);
        QByteArray out;
        // An empty expected packet stands for a refusal, so the return value has to agree with it.
        // The comparison after it also requires that a refused address leaves the output empty.
        QCOMPARE(frmWOL::MagicPacket(mac, out), !packet.isEmpty());
        QCOMPARE(out, packet);
        if (!packet.isEmpty())
            QCOMPARE(out.size(), 102);
    }

    void targetsShown()
    {
        setTargets({{"10.0.0.1", "02:5E:71:36:00:01"}});
        frmWOL::PrepareCommand();
        frmWOL *w = frmWOL::instance();
        QVERIFY(w && w->isVisible());
        // The main window is disabled while this one is open and comes back with close(), as
        // checked further down.
        QVERIFY(!m_main->isEnabled());
        QCOMPARE(w->lblTarget->text(), QStringLiteral("Target:"));
        QCOMPARE(w->lblValTarget->text(), QStringLiteral("02:5E:71:36:00:01"));
        QVERIFY(w->cbxListMAC->isHidden());
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdCancel->text()), QStringLiteral("Close"));
        QVERIFY(w->lblTextWarning->text().startsWith("This function works only within a LAN.\r\n"));
        w->close();
        QVERIFY(m_main->isEnabled());

        setTargets({{"10.0.0.1", "02:5E:71:36:00:01"}, {"10.0.0.2", "02:5E:71:37:00:02"}});
        frmWOL::PrepareCommand();
        // Fetched again because the earlier pointer belongs to the window that was just closed.
        w = frmWOL::instance();
        QCOMPARE(w->lblTarget->text(), QStringLiteral("List of targets:"));
        QVERIFY(w->lblValTarget->isHidden());
        QVERIFY(!w->cbxListMAC->isHidden());
        // Two targets and the "Click here" entry at index 0, so the second target is at index 2.
        QCOMPARE(w->cbxListMAC->count(), 3);
        QCOMPARE(w->cbxListMAC->itemText(0), QStringLiteral("Click here"));
        QCOMPARE(w->cbxListMAC->itemText(2), QStringLiteral("02:5E:71:37:00:02"));
        QCOMPARE(w->cbxListMAC->currentIndex(), 0);
        // Locked: choosing a target in the list leaves "Click here" shown.
        QTest::keyClick(w->cbxListMAC, Qt::Key_Down);
        QCOMPARE(w->cbxListMAC->currentIndex(), 0);
    }

    void groupQuestionNo()
    {
        ScriptedPrompt prompt;
        // The answer has to be in the script before the click, because click() asks the question
        // before it returns.
        prompt.answers << vesk::prompt::Answer::No;
        setTargets({{"10.0.0.1", "02:5E:71:36:00:01"}, {"10.0.0.2", "02:5E:71:37:00:02"}});
        frmWOL::PrepareCommand();
        frmWOL::instance()->cmdRun->click();
        QCOMPARE(prompt.messages(), QStringList{"IMPORTANT: this command will address a group of terminals.\r\n"
                                                "Please confirm:"});
        // The window is still open here, so an empty log does mean that nothing was run.
        QCOMPARE(log(), QString());
    }

    // A packet that cannot be sent is the device's result; the run goes on.
    void sendFailureIsReported()
    {
        ScriptedPrompt prompt;
        prompt.answers << vesk::prompt::Answer::Yes;
        // This text cannot be parsed as an IP address, so the send fails whatever network the
        // machine has.
        frmWOL::Destination = QStringLiteral("not an address");
        setTargets({{"10.0.0.1", "02:5E:71:36:00:01"}, {"10.0.0.3", "02:5E:71:00:00:03"}});
        frmWOL::PrepareCommand();
        frmWOL::instance()->cmdRun->click();
        const QStringList lines = log().split("\r\n");
        QVERIFY2(lines.value(2).startsWith("ERROR: "), qPrintable(log()));
        QCOMPARE(lines.value(4), QStringLiteral("=== 02:5E:71:00:00:03 (10.0.0.3) ===="));
        QCOMPARE(lines.last(), QStringLiteral("===== Command(s) completed ===="));
    }

    // Closing the window during a run stops it before the next device; the
    // window is destroyed only after the loop has returned, and the main
    // window is given back.
    void closeDuringRun()
    {
        ScriptedPrompt prompt;
        prompt.answers << vesk::prompt::Answer::Yes;
        QUdpSocket receiver;
        // Port 0 lets the system choose a free port, which is then handed to the window as its
        // destination port.
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        frmWOL::Destination = QStringLiteral("127.0.0.1");
        frmWOL::Port = receiver.localPort();
        setTargets({{"10.0.0.1", "02:5E:71:36:00:01"}, {"10.0.0.2", "02:5E:71:36:00:02"},
                    {"10.0.0.3", "02:5E:71:36:00:03"}});
        frmWOL::PrepareCommand();
        // A QPointer becomes null when the window is deleted, which lets the test tell a closed
        // window from a destroyed one.
        QPointer<frmWOL> w = frmWOL::instance();
        // Kept because log() goes through frmWOL::instance(), which is null once the window has
        // closed. The box itself lives as long as the window object.
        const RunAllCmd::StatusLogBox *box = &w->statusBox();
        int pumps = 0;
        QString logAtEnd;
        // The second turn of the window system (before the second device) closes it.
        vesk::setPump([&] {
            if (++pumps == 2 && w)
                w->close();
        });
        // Qt calls slots in the order of their connection. The window connected its own handler
        // earlier, so this copy is taken after the whole run has finished.
        QObject::connect(w->cmdRun, &QPushButton::clicked, [&] { logAtEnd = box->Text(); });
        w->cmdRun->click();
        QVERIFY(w); // still there: the deletion waits for the end of the loop
        QVERIFY(w->isHidden());
        QVERIFY(m_main->isEnabled());
        QVERIFY(!w->Running);
        // The close gives up the instance at once, although the object lives on until its deferred
        // deletion.
        QCOMPARE(frmWOL::instance(), nullptr);
        // The first device was served between the first and second turns of the pump, so exactly
        // one packet is logged.
        QCOMPARE(logAtEnd.count("Sending WOL packet..."), 1);
        QVERIFY2(!logAtEnd.contains("10.0.0.2"), qPrintable(logAtEnd));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        QVERIFY(receiver.hasPendingDatagrams());
        QCOMPARE(receiver.receiveDatagram().data(), packetFor("025E71360001"));
        // One datagram and no more: the second and third devices were not sent anything.
        QVERIFY(!receiver.hasPendingDatagrams());
    }

    void abortButton()
    {
        ScriptedPrompt prompt;
        prompt.answers << vesk::prompt::Answer::Yes;
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        frmWOL::Destination = QStringLiteral("127.0.0.1");
        frmWOL::Port = receiver.localPort();
        setTargets({{"10.0.0.1", "02:5E:71:36:00:01"}, {"10.0.0.2", "02:5E:71:36:00:02"}});
        frmWOL::PrepareCommand();
        frmWOL *w = frmWOL::instance();
        bool sawAbort = false;
        // Acts on the first turn in which the run is on and the button can be pressed. The caption
        // is read before the click, since the click may change it, and sawAbort keeps a second
        // turn from clicking again.
        vesk::setPump([&] {
            if (w->Running && w->cmdCancel->isEnabled() && !sawAbort) {
                sawAbort = vesk::ui::WithoutMnemonic(w->cmdCancel->text()) == QStringLiteral("Abort");
                w->cmdCancel->click(); // the stop request, not a close
            }
        });
        w->cmdRun->click();
        QVERIFY(sawAbort);
        QVERIFY(w->isVisible());
        // Unlike a close during the run, an abort leaves the window open and current.
        QCOMPARE(frmWOL::instance(), w);
        QVERIFY(log().endsWith("===== Command(s) aborted by user ===="));
        // The pump has its first turn before the first device, so the abort comes ahead of any
        // packet.
        QVERIFY(!log().contains("Sending WOL packet..."));
        QCOMPARE(vesk::ui::WithoutMnemonic(w->cmdCancel->text()), QStringLiteral("Close"));
        QVERIFY(w->cmdCancel->isEnabled() && w->cmdRun->isEnabled());
    }

    // The real broadcast, seen on the far side of a veth pair.
    void broadcastInNamespace_data()
    {
        QTest::addColumn<bool>("ping");
        QTest::newRow("without ping") << false;
        QTest::newRow("with ping") << true;
    }
    void broadcastInNamespace()
    {
        QFETCH(bool, ping);
        if (!vesk::test::inPrivateNetns())
            QSKIP("needs root for a network namespace of its own");
        ScriptedPrompt prompt;
        prompt.answers << vesk::prompt::Answer::Yes;
        // Locals are destroyed in reverse order: first the capture ends its thread, then the link
        // is deleted, and the peer namespace goes last.
        PeerNamespace peer;
        PeerNamespace::Veth v;
        v.local = QStringLiteral("vw0");
        v.peer = QStringLiteral("vw1");
        v.localAddresses = QStringList{QStringLiteral("10.9.0.1/24")};
        v.peerAddress = QStringLiteral("10.9.0.2/24");
        QVERIFY(peer.startVeth(v));
        QVERIFY(vesk::test::must({"ip", "route", "add", "default", "dev", "vw0"}));
        // A destructor also runs when a failing check returns early. The next data row creates vw0
        // again and would clash with one left behind.
        struct Cleanup {
            ~Cleanup() { vesk::test::run({"ip", "link", "del", "vw0"}); }
        } cleanup;
        // Created after the link and before the run, so its socket is already bound when the first
        // packet is sent.
        FarSideCapture capture(peer.pid());
        QVERIFY(capture.ok());

        // 36 asleep (nobody at .50), a device without the feature, 37 awake (the peer).
        setTargets({{"10.9.0.50", "02:5E:71:36:00:01"},
                    {"10.9.0.2", "02:5E:71:00:00:02"},
                    {"10.9.0.2", "02:5e:71:37:00:03"}});
        frmWOL::PrepareCommand();
        frmWOL *w = frmWOL::instance();
        w->chkPing->setChecked(ping);
        w->cmdRun->click();

        QList<QByteArray> expected{packetFor("025E71360001")};
        if (!ping)
            expected << packetFor("025E71370003");
        // Once the run is over, a datagram of the test's own on the same way:
        // when it has come, so has everything the run sent before it.
        QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("===== Command(s) completed ===="), 30000);
        const QByteArray marker("after the run");
        QUdpSocket last;
        QCOMPARE(last.writeDatagram(marker, QHostAddress(frmWOL::Destination), frmWOL::Port), qint64(marker.size()));
        QTRY_VERIFY_WITH_TIMEOUT(capture.packets().contains(marker), 30000);
        // The whole list is compared, so an extra packet or a different order fails as well.
        // Without ping it has three entries, with ping two, the marker last in both.
        QCOMPARE(capture.packets(), expected + QList<QByteArray>{marker});

        const QString text = log();
        QVERIFY(text.contains("=== 02:5E:71:00:00:02 (10.9.0.2) ====\r\nThis is not an WOL-compliant device\r\n \r\n"));
        // Comparing with ping covers both rows: the text must be there when the box is ticked and
        // must be absent when it is not.
        QCOMPARE(text.contains("Pinging 10.9.0.50...\r\nDevice is unreachable.\r\nSending WOL packet...\r\nOK"), ping);
        QCOMPARE(text.contains("Pinging 10.9.0.2...\r\nThis is device is already online"), ping);
        QCOMPARE(text.count("Sending WOL packet...\r\nOK"), expected.size());
        QVERIFY(text.endsWith("===== Command(s) completed ===="));
    }
};

int main(int argc, char *argv[])
{
    // Comes before QApplication because a network namespace belongs to a thread and new threads
    // inherit it from the one that starts them. Threads that Qt started earlier would stay in the
    // old namespace.
    vesk::test::enterPrivateNetns(argc, argv);
    QApplication app(argc, argv);
    tst_Wol tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_wol.moc"
