// The box that ends a viewer session, under an X server and window manager of
// the test's own: opened over the session window from the real connection
// window, it belongs to the session window, is stacked above it, and its own
// pixels, as another X client reads them, hold its background and its text's
// colour.
#include "CommandLine.h"
#include "FakeRemoteControl.h"
#include "FakeRfbServer.h"
#include "MessageBoxPrompt.h"
#include "Mnemonics.h"
#include "Prompt.h"
#include "RemoteControlProtocol.h"
#include "Settings.h"
#include "TextRoom.h"
#include "XSession.h"
#include "mTranslate.h"
#include "viewer/frmTelnet.h"

#include <QMessageBox>
#include <QWindow>
#include <QtTest>

// Last: Xlib defines names that Qt headers use.
#include "XWindowImage.h"

using namespace ovviewer;

namespace {
// Null until the window is both made and shown, so the caller can poll it.
QWidget *sessionWindow(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}
}

class tst_ViewerEndBoxesX : public QObject {
    Q_OBJECT
public:
    // missing says why the X session could not be had; it is empty when there is one.
    explicit tst_ViewerEndBoxesX(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        // A skip here, in initTestCase, skips the whole test class and not just this function.
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        vesk::prompt::setProgramTitle(QStringLiteral("OvViewer"));
        vesk::prompt::setHandler(&m_boxes);
        // The ping is answered with 0, success, without touching the network, so the connection
        // goes on to the fake device.
        frmTelnet::PingDevice = [](const QString &, const vesk::CancelFn &) { return 0; };
    }
    void cleanupTestCase() { vesk::prompt::setHandler(nullptr); }
    void init()
    {
        Settings = SettingsRecord{};
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(Settings.LanguageFile);
    }

    void endBoxShows_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("text");
        QTest::newRow("protocol error, by hand") << "error" << false << "FATAL ERROR";
        QTest::newRow("closed by the device, automatic") << "hangup" << true << "Session closed by Orva device";
        QTest::newRow("VNC connection lost, automatic") << "vnc" << true << "Connection to the VNC server lost";
    }
    void endBoxShows()
    {
        QFETCH(QString, ending);
        QFETCH(bool, automatic);
        QFETCH(QString, text);
        const bool vnc = ending == QLatin1String("vnc");
        FakeRemoteControl device(RemoteControl::DefaultCipherStart);
        QVERIFY(device.start());
        FakeRfbServer server;
        server.width = 320;
        server.height = 240;
        QStringList words = {"-h", "127.0.0.1", "-p", vnc ? server.portText() : QString::number(device.port())};
        if (vnc)
            words << "-v";
        if (automatic)
            words << "-a";
        QVERIFY(ParseCommandLine(words));
        // The window deletes itself when closed. The QPointer turns null then, which makes the
        // delete at the end harmless.
        QPointer<frmTelnet> w = new frmTelnet;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->InitBox();
        // With -a, InitBox itself goes on to connect; by hand, the test shows the window first and
        // then acts as the Connect button.
        if (!automatic) {
            QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
            w->cmdConnect_Click();
        }
        const char *name = vnc ? "frmVNCScreen" : "frmSpyScreen";
        QTRY_VERIFY_WITH_TIMEOUT(sessionWindow(name), 30000);
        QPointer<QWidget> session = sessionWindow(name);
        // The peer must have heard from the viewer before the session is ended, or the test would
        // see a failed connection instead of a lost one.
        if (vnc)
            QTRY_VERIFY(!server.messages().isEmpty());
        else
            QTRY_COMPARE(device.messages.size(), 1);
        QVERIFY(QTest::qWaitForWindowActive(session, 30000));
        const WId sessionId = session->winId();

        // The box runs its own event loop: it is looked at from a timer, and
        // answered once it shows or a generous time has passed.
        QString boxText;
        int backgroundPixels = 0, inkPixels = 0;
        bool painted = false, onTop = false, ownedBySession = false;
        QElapsedTimer shown;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // The 30 seconds run from the first sight of the box, so a slow connection does not
            // use them up.
            if (!shown.isValid())
                shown.start();
            boxText = box->windowTitle() + u'|' + box->text();
            // A box is its owner's by transient parent, never its child.
            ownedBySession = box->windowHandle() && session->windowHandle()
                             && box->windowHandle()->transientParent() == session->windowHandle();
            onTop = vesk::test::stackedAbove(box->winId(), sessionId);
            // The colours looked for are the box's own palette, so the count holds under whatever
            // theme the test runs with.
            const auto seen = vesk::test::readBox(box->winId(), box->palette().color(QPalette::Window).rgb(),
                                                  box->palette().color(QPalette::WindowText).rgb());
            backgroundPixels = seen.background;
            inkPixels = seen.ink;
            painted = seen.painted;
            // A new window may be mapped before it is painted or stacked, so it is looked at every
            // 100 ms until both hold. After 30 seconds the box is accepted anyway, which ends its
            // event loop and lets the checks below report what was missing.
            if ((painted && onTop) || shown.elapsed() > 30000) {
                poll.stop();
                box->accept();
            }
        });
        // Started before the session is ended, since the test function gets no turn of its own
        // while the box runs its loop.
        poll.start(100);

        if (ending == QLatin1String("error"))
            device.send(FakeRemoteControl::cmd('Z'));
        else if (ending == QLatin1String("hangup"))
            device.hangUp();
        else
            server.drop();
        // Longer than the box's own 30 seconds. If no box shows at all, the poll stays active and
        // the test fails here.
        QTRY_VERIFY_WITH_TIMEOUT(!poll.isActive(), 60000);
        QVERIFY2(boxText.contains(text), qPrintable(boxText));
        QVERIFY(ownedBySession);
        QVERIFY(onTop);
        QVERIFY2(painted, qPrintable(QStringLiteral("%1 background and %2 text pixels").arg(backgroundPixels).arg(inkPixels)));
        // The session window goes only after its box has been answered; the QPointer shows that it
        // was deleted.
        QTRY_VERIFY(!session);
        delete w;
    }

private:
    QString m_missing;
    MessageBoxPrompt m_boxes;
};

int main(int argc, char **argv)
{
    // The order matters: a QApplication connects to its display when it is made, so the session
    // has to exist first. Being made first, x also outlives the application.
    vesk::test::XSession x;
    QApplication app(argc, argv);
    vesk::ui::InstallMnemonics();
    vesk::ui::InstallTextRoom();
    tst_ViewerEndBoxesX t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_viewer_endboxes_x.moc"
