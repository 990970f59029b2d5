// The console at the task limit (no thread or process can be started, as on
// a loaded machine that reached its process limit) from before its first
// socket and first large paint: Discover's scan, the import's Accept with
// its SNMP queries, Preferences opened and closed, and a VNC session by name
// neither crash nor freeze the program, and a session by name names the
// limit and connects once it is lifted; Discover's progress, the import
// window's read and the information window name the limit where work waits
// or was given up for want of a thread. Each case runs in a process of its
// own that starts as the console does, so that its first socket and its
// first paint come under the limit; this process reads how the child ended.
#include "ConsoleSetup.h"
#include "DiscoveryAddressSet.h"
#include "DiscoveryScan.h"
#include "FakeRfbServer.h"
#include "HangGuard.h"
#include "Inventory.h"
#include "ProgramStart.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "TestFiles.h"
#include "ThreadLimit.h"
#include "RunState.h"
#include "VncSession.h"
#include "frmImportAutoConf.h"
#include "frmStatus.h"
#include "frmTunings.h"
#include "mTranslate.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A UDP port on loopback that takes requests and never answers, held
// without any of Qt's sockets (the child's first one must come under the
// limit).
class SilentPort {
public:
    SilentPort()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// Each case returns "" when it held, else what went wrong; it runs with the
// limit on from its first socket or paint, and lifts it only where the
// console would have waited for a thread.
QString discoverScan(vesk::test::ThreadLimit &limit)
{
    SilentPort agent;
    if (!agent.port())
        return QStringLiteral("no silent port");
    discovery::DiscoveryScan scan;
    bool done = false;
    QObject::connect(&scan, &discovery::DiscoveryScan::finished, &scan, [&done] { done = true; });
    discovery::DiscoveryAddressSet set;
    set.setFile({QStringLiteral("127.0.0.1")});
    discovery::ScanOptions o;
    o.requestType = discovery::RequestType::OnlySnmp;
    o.attempts = 2;
    o.timeoutMs = 200;
    o.remotePort = agent.port();
    if (!limit.start())
        return QStringLiteral("no limit");
    if (!scan.start(set, o))
        return QStringLiteral("the scan did not start");
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    limit.lift();
    return scan.found().isEmpty() ? QString() : QStringLiteral("a silent address was found");
}

// Discover's scan whose work finds no thread: its progress line says that
// it waits for one (a full bar alone would look like a scan that hangs),
// and the scan ends once the limit is lifted.
QString discoverWaits(vesk::test::ThreadLimit &limit)
{
    SilentPort agent;
    if (!agent.port())
        return QStringLiteral("no silent port");
    discovery::DiscoveryScan scan;
    bool done = false;
    QStringList said;
    QObject::connect(&scan, &discovery::DiscoveryScan::finished, &scan, [&done] { done = true; });
    QObject::connect(&scan, &discovery::DiscoveryScan::statusText, &scan, [&](const QString &text) {
        said << text;
        if (text.contains(QStringLiteral("waiting for a thread")))
            limit.lift();
    });
    discovery::DiscoveryAddressSet set;
    set.setFile({QStringLiteral("127.0.0.1")});
    discovery::ScanOptions o;
    o.requestType = discovery::RequestType::OnlyRsh; // the address's query runs on a thread
    o.timeoutMs = 200;
    o.remotePort = agent.port();
    if (!limit.start())
        return QStringLiteral("no limit");
    if (!scan.start(set, o))
        return QStringLiteral("the scan did not start");
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    limit.lift();
    const bool waited = std::any_of(said.cbegin(), said.cend(), [](const QString &t) {
        return t.endsWith(QStringLiteral(" - waiting for a thread (the system's task limit is reached)"));
    });
    return waited ? QString()
                  : QStringLiteral("the progress never said it waits for a thread: ") + said.join(QStringLiteral(" | "));
}

// The information window's retrieval of a device named by a name whose
// look-up finds no thread: the window names the limit, not a device that
// does not answer, and offers no archived set-up in its place.
QString statusByName(vesk::test::ThreadLimit &limit)
{
    ScriptedPrompt prompt;
    RunAllCmd::resetDefaultHooks();
    auto *w = new frmStatus;
    const QPointer<frmStatus> window(w);
    w->TargetIP = QStringLiteral("localhost");
    w->TargetMAC = QStringLiteral("02:5E:71:0B:00:01");
    w->TargetName = QStringLiteral("desk");
    w->show();
    if (!limit.start())
        return QStringLiteral("no limit");
    w->cmdGetStatus_Click();
    limit.lift();
    if (!window)
        return QStringLiteral("the window went");
    const QTreeWidgetItem *error = w->item(QStringLiteral("Error1"));
    const QString text = error ? error->text(0) : QStringLiteral("<no error node>");
    const bool offLine = w->item(QStringLiteral("FileName")) != nullptr;
    delete w;
    if (text != QStringLiteral("localhost: not looked up: no thread could be started for the look-up (the "
                               "system's task limit is reached)"))
        return QStringLiteral("the window said \"%1\"").arg(text);
    return offLine ? QStringLiteral("an archived set-up was shown") : QString();
}

QString importAccept(vesk::test::ThreadLimit &limit, const QTemporaryDir &dir)
{
    SilentPort agent;
    if (!agent.port())
        return QStringLiteral("no silent port");
    const QString path = dir.filePath(QStringLiteral("Trans.txt"));
    if (!vesk::test::writeFile(path, "Vesk Transaction Header V1.0\r\n02:5E:71:0A:00:51,127.0.0.1,0,hall,0/QJ4,c\r\n"))
        return QStringLiteral("no transaction file");
    ScriptedPrompt prompt;
    Inventory inv;
    inv.LoadDatabase(dir.filePath(QStringLiteral("none.ovd")), true);
    frmImportAutoConf::SnmpPort = agent.port();
    frmImportAutoConf::SnmpRoundMs = 20;
    frmImportAutoConf w(inv);
    w.InitBox(path, true);
    w.chkSNMP->setChecked(true);
    if (!limit.start())
        return QStringLiteral("no limit");
    w.show();
    w.Accept();
    limit.lift();
    return inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0A:00:51")).isEmpty() ? QStringLiteral("the device was not taken")
                                                                              : QString();
}

// The import window's read of the transaction file finds no thread: the
// window says that it waits for one (a read that never moves would look like
// a hung file), and the list fills once the limit is lifted.
QString importReadWaits(vesk::test::ThreadLimit &limit, const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("Waits.txt"));
    if (!vesk::test::writeFile(path, "Vesk Transaction Header V1.0\r\n02:5E:71:0A:00:52,10.0.0.52,0,hall,0/QJ4,c\r\n"))
        return QStringLiteral("no transaction file");
    ScriptedPrompt prompt;
    Inventory inv;
    inv.LoadDatabase(dir.filePath(QStringLiteral("none.ovd")), true);
    frmImportAutoConf w(inv);
    const QString waiting =
        QStringLiteral("Reading the transaction file... - waiting for a thread (the system's task limit is reached)");
    QStringList said;
    vesk::setPump([&] {
        QCoreApplication::processEvents();
        const QString text = w.lblProgress->text();
        if (said.isEmpty() || said.last() != text)
            said << text;
        if (text == waiting)
            limit.lift();
    });
    const auto consolePump = qScopeGuard([] { vesk::setPump([] { QCoreApplication::processEvents(); }); });
    if (!limit.start())
        return QStringLiteral("no limit");
    w.show();
    w.InitBox(path, true);
    limit.lift();
    if (!said.contains(waiting))
        return QStringLiteral("the window never said it waits for a thread: ") + said.join(QStringLiteral(" | "));
    if (!w.filled() || w.lstDiscover->topLevelItemCount() != 1)
        return QStringLiteral("the list was not filled once the limit was lifted: ") + said.join(QStringLiteral(" | "));
    return prompt.messages().isEmpty() ? QString() : QStringLiteral("a box: ") + prompt.messages().join(QStringLiteral(" | "));
}

QString preferences(vesk::test::ThreadLimit &limit)
{
    ScriptedPrompt prompt;
    if (!limit.start())
        return QStringLiteral("no limit");
    QPointer<frmTunings> d = frmTunings::ShowTunings();
    if (!d || !QTest::qWaitForWindowExposed(d))
        return QStringLiteral("Preferences were not shown");
    // Painted whole, at its size and at a large one.
    d->repaint();
    d->resize(1600, 1200);
    d->repaint();
    // Saved and closed: the close is made once the click's handler has
    // returned, and the window deleted after.
    if (!d->cmdClose->isEnabled())
        return QStringLiteral("Save Settings is not offered");
    d->cmdClose->click();
    while (d) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    limit.lift();
    return prompt.messages().isEmpty() ? QString() : prompt.messages().join(QStringLiteral(" | "));
}

// What a VNC session tells its window.
struct VncHost : vesk::remote::VncSessionHost {
    bool running = false, ended = false;
    QString text;
    std::optional<QString> vncAskPassword() override { return QString(); }
    bool vncConfirmSecondScreen(const QString &) override { return false; }
    void vncAdjustMainWindow() override {}
    void vncFollowServerPointer(int, int) override {}
    void vncCursor(const QImage &, const QPoint &) override {}
    void vncRefresh(const QRect &) override {}
    void vncBell() override {}
    void vncRunning() override { running = true; }
    void vncEnded(const QString &t) override
    {
        ended = true;
        text = t;
    }
};

// A VNC session to a server that is up, by a name: at the limit its end
// names the limit, not the server; with the limit lifted a session to the
// same name connects (the name was not spoiled by the look-up lost).
QString vncByName(vesk::test::ThreadLimit &limit)
{
    FakeRfbServer srv;
    if (!srv.listening())
        return QStringLiteral("no fake server");
    const QString name = QStringLiteral("localhost");
    {
        VncHost host;
        vesk::remote::VncSession::Options o;
        o.connectTimeoutMs = 300;
        vesk::remote::VncSession atLimit(host, o);
        if (!limit.start())
            return QStringLiteral("no limit");
        atLimit.start(name, srv.portText());
        while (!host.ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        limit.lift();
        if (!host.text.contains(QStringLiteral("task limit")))
            return QStringLiteral("at the limit the session ended with \"%1\"").arg(host.text);
    }
    VncHost host;
    vesk::remote::VncSession lifted(host, vesk::remote::VncSession::Options{});
    lifted.start(name, srv.portText());
    while (!host.running && !host.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return host.running ? QString()
                        : QStringLiteral("with the limit lifted the session ended with \"%1\"").arg(host.text);
}

int child(int argc, char **argv, const QString &which)
{
    QApplication app(argc, argv);
    // As the console's start.
    vesk::prepareProgram();
    vesk::setPump([] { QCoreApplication::processEvents(); });
    QTemporaryDir dir;
    vesk::test::useConsoleFolder(dir);
    qputenv("VESK_MACHINE_KEY", QFile::encodeName(dir.filePath(QStringLiteral("machine.key"))));
    qputenv("VESK_SYSTEMCTL", "/bin/true");
    Settings.HostIP = QStringLiteral("127.0.0.1");
    Settings.ArchiveSetupFolder = dir.filePath(QStringLiteral("OrvaSetup"));
    mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
    vesk::WaitScope waits{vesk::WaitScope::Process{}};
    vesk::test::ThreadLimit limit;
    QString fault;
    {
        vesk::test::HangGuard guard("a window at the task limit");
        if (which == QLatin1String("discover"))
            fault = discoverScan(limit);
        else if (which == QLatin1String("discover-waits"))
            fault = discoverWaits(limit);
        else if (which == QLatin1String("status"))
            fault = statusByName(limit);
        else if (which == QLatin1String("import"))
            fault = importAccept(limit, dir);
        else if (which == QLatin1String("import-read"))
            fault = importReadWaits(limit, dir);
        else if (which == QLatin1String("preferences"))
            fault = preferences(limit);
        else if (which == QLatin1String("vnc"))
            fault = vncByName(limit);
        else
            fault = QStringLiteral("no case ") + which;
    }
    limit.lift();
    if (!fault.isEmpty()) {
        fprintf(stderr, "FAULT: %s\n", qPrintable(fault));
        return 1;
    }
    return 0;
}

} // namespace

class tst_TaskLimit : public QObject {
    Q_OBJECT
private slots:
    void atTheLimit_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("Discover's scan") << QStringLiteral("discover");
        QTest::newRow("Discover's scan waiting for a thread, then lifted") << QStringLiteral("discover-waits");
        QTest::newRow("the information window of a device by name") << QStringLiteral("status");
        QTest::newRow("the import's Accept") << QStringLiteral("import");
        QTest::newRow("the import's read waiting for a thread, then lifted") << QStringLiteral("import-read");
        QTest::newRow("Preferences opened and closed") << QStringLiteral("preferences");
        QTest::newRow("a VNC session by name, then lifted") << QStringLiteral("vnc");
    }
    void atTheLimit()
    {
        QFETCH(QString, which);
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), which});
        QVERIFY(p.waitForStarted());
        // The child guards itself against a hang; this bound only backs it up.
        QVERIFY2(p.waitForFinished(200000), "the child neither ended nor was ended by its hang guard");
        const QString out = QString::fromLocal8Bit(p.readAll());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(QStringLiteral("crashed:\n") + out));
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
    }
};

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    tst_TaskLimit t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_tasklimit.moc"
