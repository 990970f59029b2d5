// The viewer's sessions in automatic mode, as the command line starts them:
// the remote-control simulator, a telnet peer and a VNC server on loopback.
// Each session opens, ends, and its end closes the connection window; then
// the whole program once, from its command line.
#include "CommandLine.h"
#include "FakeRemoteControl.h"
#include "RemoteControlProtocol.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "ViewerStart.h"
#include "viewer/frmTelnet.h"
#include "mRegistry.h"
#include "FakeRfbServer.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace ovviewer;

namespace {
QStringList statusLines(const frmTelnet *w)
{
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    return w->txtTelnet->toPlainText().split(breaks, Qt::SkipEmptyParts);
}
QWidget *sessionWindow(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}
}

class tst_ViewerSessions : public QObject {
    Q_OBJECT
    QStringList m_pinged;

    // The connection window started in automatic mode from these words.
    QPointer<frmTelnet> start(const QStringList &words)
    {
        if (!ParseCommandLine(words))
            return nullptr;
        auto *w = new frmTelnet;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->InitBox();
        return w;
    }

private slots:
    void initTestCase()
    {
        vesk::prompt::setProgramTitle(QStringLiteral("OvViewer"));
        frmTelnet::PingDevice = [this](const QString &host, const vesk::CancelFn &) {
            m_pinged << host;
            return 0;
        };
    }
    void init()
    {
        const QString settings = qEnvironmentVariable("VESK_SETTINGS");
        QDir().mkpath(QFileInfo(settings).path());
        QFile::remove(settings);
        Settings = SettingsRecord{};
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        m_pinged.clear();
    }

    void remoteControl()
    {
        FakeRemoteControl device(RemoteControl::DefaultCipherStart);
        QVERIFY(device.start());
        const QString port = QString::number(device.port());
        ScriptedPrompt prompt;
        QPointer<frmTelnet> w = start({"-a", "-h", "127.000.000.001", "-p", port});
        QVERIFY(w);
        QSignalSpy closed(w.data(), &frmTelnet::closed);
        QVERIFY(!w->isVisible());
        QCOMPARE(m_pinged, QStringList{"127.0.0.1"});
        QTRY_VERIFY_WITH_TIMEOUT(sessionWindow("frmSpyScreen"), 30000);
        QCOMPARE(sessionWindow("frmSpyScreen")->windowTitle(), "Orva Remote Control - 127.0.0.1:" + port);
        QVERIFY(sessionWindow("frmSpyScreen")->windowFlags() & Qt::WindowMaximizeButtonHint);
        QTRY_COMPARE_WITH_TIMEOUT(device.messages.size(), 1, 30000);
        QCOMPARE(statusLines(w), (QStringList{"Connecting to 127.0.0.1:" + port + "...", "Negotiation completed"}));
        device.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        QVERIFY(!sessionWindow("frmSpyScreen"));
        // The device's end is told in a box under the viewer's title.
        QCOMPARE(prompt.messages(), QStringList{"Session closed by Orva device"});
        QCOMPARE(prompt.shown[0].title, QStringLiteral("OvViewer"));
        QCOMPARE(Settings.OvViewerList, QStringLiteral("127.000.000.001 "));
    }

    void telnet()
    {
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        ScriptedPrompt prompt;
        QPointer<frmTelnet> w = start({"-a", "-t", "-h", "127.0.0.1", "-p", QString::number(peer.serverPort())});
        QSignalSpy closed(w.data(), &frmTelnet::closed);
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 30000);
        QTcpSocket *s = peer.nextPendingConnection();
        QTRY_VERIFY_WITH_TIMEOUT(sessionWindow("frmScreen"), 30000);
        QVERIFY(sessionWindow("frmScreen")->windowFlags() & Qt::WindowMaximizeButtonHint);
        // The answer to the closing terminal-type request tells that the
        // window has read the screen before it.
        s->write("\x1b[2J\x1b[1;1HSet-up menu\xff\xfd\x18");
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += s->readAll()).contains("\xff\xfb\x18"), 30000);
        s->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!sessionWindow("frmScreen"), 30000);
        // The wrong-port warning keeps the console's title.
        for (const auto &box : prompt.shown)
            QCOMPARE(box.title, QStringLiteral("Vesk"));
    }

    // VNC: the end of the stream is the session's final error, a box in
    // automatic mode; outside it, a line in the window and no box.
    void vnc_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic") << true;
        QTest::newRow("by hand") << false;
    }
    void vnc()
    {
        QFETCH(bool, automatic);
        FakeRfbServer server;
        QVERIFY(server.listening());
        ScriptedPrompt prompt;
        QStringList words = {"-v", "-h", "127.0.0.1", "-p", server.portText()};
        if (automatic)
            words << "-a";
        QPointer<frmTelnet> w = start(words);
        QSignalSpy closed(w.data(), &frmTelnet::closed);
        if (!automatic)
            w->cmdConnect_Click();
        QTRY_VERIFY_WITH_TIMEOUT(sessionWindow("frmVNCScreen"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!server.messages().isEmpty(), 30000);
        server.conn(0)->sock->disconnectFromHost();
        if (automatic) {
            QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
            QCOMPARE(prompt.shown.size(), 1);
            QCOMPARE(prompt.shown[0].title, QStringLiteral("OvViewer"));
            QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Critical);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!sessionWindow("frmVNCScreen"), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(w->isEnabled(), 30000);
            QVERIFY(prompt.shown.isEmpty());
            QCOMPARE(closed.count(), 0);
            QCOMPARE(statusLines(w).size(), 2);
            delete w;
        }
    }

    // A real VNC server: the session comes up under the server's desktop
    // name; the server's end ends the program.
    void vncRealServer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xtigervnc")).isEmpty())
            QSKIP("Xtigervnc is not installed (scripts/install-deps.sh)");
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(probe.serverPort());
        probe.close();
        QTemporaryDir dir;
        const QString displayFile = dir.filePath(QStringLiteral("display"));
        QProcess server;
        server.start(QStringLiteral("sh"),
                     {"-c", "exec Xtigervnc -displayfd 3 \"$@\" 3>\"" + displayFile + "\"", "Xtigervnc", "-geometry",
                      "160x120", "-depth", "24", "-rfbport", port, "-interface", "127.0.0.1", "-SecurityTypes", "None",
                      "-desktop", "viewer-test", "-nolisten", "tcp"});
        QVERIFY(server.waitForStarted(30000));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(displayFile).size() > 0; }, 20000));
        ScriptedPrompt prompt;
        QPointer<frmTelnet> w = start({"-a", "-v", "-h", "127.0.0.1", "-p", port});
        QSignalSpy closed(w.data(), &frmTelnet::closed);
        QTRY_VERIFY_WITH_TIMEOUT(sessionWindow("frmVNCScreen"), 30000);
        QVERIFY(sessionWindow("frmVNCScreen")->windowTitle().startsWith(QStringLiteral("ORVA VncViewer - viewer-test")));
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("OvViewer"));
    }

    // The program itself: started with -a -t against a telnet peer, it ends
    // with the session, with exit code 0, and keeps the host in its history.
    void program()
    {
        if (::geteuid() != 0)
            QSKIP("the viewer's ping needs a raw ICMP socket (root)");
        const QString exe = qEnvironmentVariable("VESK_BIN_DIR") + QStringLiteral("/OvViewer");
        QVERIFY(QFile::exists(exe));
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("LanguageFile"), QStringLiteral("ENGLISH.LNG")));
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        QProcess viewer;
        viewer.setProcessChannelMode(QProcess::ForwardedChannels);
        viewer.start(exe, {"-h", "127.0.0.1", "-a", "-t", "-p", QString::number(peer.serverPort())});
        QVERIFY(viewer.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 30000);
        QTcpSocket *s = peer.nextPendingConnection();
        // Its session answers a set-up screen's terminal-type request: it is
        // running, not ending on its own.
        s->write("\x1b[2J\x1b[1;1HSet-up menu\xff\xfd\x18");
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += s->readAll()).contains("\xff\xfb\x18"), 30000);
        QCOMPARE(viewer.state(), QProcess::Running);
        s->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.state(), QProcess::NotRunning, 30000);
        QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(viewer.exitCode(), 0);
        QVariant history;
        QVERIFY(mRegistry::ReadValue(QStringLiteral("OvViewerList"), mRegistry::REG_SZ, history));
        QCOMPARE(history.toString(), QStringLiteral("127.0.0.1 "));
    }
};

QTEST_MAIN(tst_ViewerSessions)
#include "tst_viewer_sessions.moc"
