// Real key events end to end: under a virtual X server, xdotool types into
// the remote-control window and the simulated device checks the scan codes;
// however the session ends, the X keyboard is free again.
//
// The test starts its own X server: it runs itself again under xvfb-run.
#include "ActivationWatch.h"
#include "FakeRemoteControl.h"
#include "KeyCapture.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "XSession.h"
#include "frmSpyScreen.h"
#include "mTranslate.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

// Last: Xlib defines names that Qt headers use.
#include "XKeyboard.h"
#include <unistd.h>

using Sim = FakeRemoteControl;

using vesk::test::keyboardFree;
using vesk::test::xdotool;

namespace {
// Goes to both the window's options and the simulated device, so that the two ends start from the
// same value.
constexpr quint8 ChainStart = 0x3C;

class Opener : public vesk::remote::SessionOpener {
public:
    QWidget *OpenerWindow() const override { return nullptr; }
    void AddStatusLine(const QString &) override {}
    void AfterTelnet() override { ++ended; }
    // Counts the AfterTelnet calls; a session that reported its end twice would fail the
    // comparison with 1.
    int ended = 0;
};
}

class TestSpyScreenXKeys : public QObject {
    Q_OBJECT
    Opener opener;
    ScriptedPrompt prompt;
    Sim *sim = nullptr;
    // Turns null when the window is deleted, which is how the tests see that it is gone.
    QPointer<frmSpyScreen> w;

    // Brings a session to the point where typed keys are sent. The waits fix the order: connected,
    // cipher on after 'c', input enabled after 'E', window active, X keyboard held. Without the
    // last wait, finding the keyboard free at the end of a test would prove nothing.
    void openEnabled()
    {
        SpyScreenOptions o;
        o.CipherStart = ChainStart;
        o.BeepFile = QStringLiteral("/nonexistent/VeskBeep.wav");
        w = new frmSpyScreen(&opener, o);
        w->ConnectTo(QStringLiteral("127.0.0.1"), QString::number(sim->port()));
        QTRY_VERIFY_WITH_TIMEOUT(w && w->AskOnClose(), 30000);
        sim->send(Sim::cmd('c', Sim::bytes({0})));
        QTRY_VERIFY_WITH_TIMEOUT(sim->cipherOn(), 30000);
        sim->send(Sim::cmd('E'));
        QTRY_VERIFY_WITH_TIMEOUT(w->InputEnabled(), 30000);
        QVERIFY(QTest::qWaitForWindowActive(w, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!keyboardFree(), 30000); // the session holds the X keyboard
    }

private slots:
    void initTestCase()
    {
        // LanguagePath is derived from Settings.LanguageFile, so the file name has to be set
        // first.
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(Settings.LanguageFile);
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }
    void init()
    {
        opener = Opener{};
        prompt.clear();
        sim = new Sim(ChainStart, this);
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        // A test that stops early can leave the window open; it is ended and waited for before its
        // device is deleted.
        if (w) {
            w->EndPrg();
            QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        }
        delete sim;
        sim = nullptr;
    }

    void typedKeysReachTheDevice()
    {
        openEnabled();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("End"), QStringLiteral("Escape"),
                         QStringLiteral("F12")}));
        // The key a gives 1C F0 1C, End E0 69 E0 F0 69, Escape 76 F0 76 and F12 07 F0 07: 3 + 5 +
        // 3 + 3 = 14 bytes.
        const QByteArray expected("\x1C\xF0\x1C\xE0\x69\xE0\xF0\x69\x76\xF0\x76\x07\xF0\x07", 14);
        QTRY_COMPARE_WITH_TIMEOUT(sim->keyCodes().toHex(' '), expected.toHex(' '), 30000);
    }

    void keyboardFreeAfterEveryEnding_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("window ended") << QStringLiteral("end");
        QTest::newRow("device hangs up") << QStringLiteral("hangup");
        QTest::newRow("protocol error") << QStringLiteral("error");
        QTest::newRow("close question answered") << QStringLiteral("close");
    }
    void keyboardFreeAfterEveryEnding()
    {
        QFETCH(QString, ending);
        openEnabled();
        if (ending == QLatin1String("end"))
            w->EndPrg();
        else if (ending == QLatin1String("hangup"))
            sim->hangUp();
        else if (ending == QLatin1String("error"))
            sim->send(Sim::cmd('Z'));
        else
            w->close();
        QTRY_COMPARE_WITH_TIMEOUT(opener.ended, 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        // Checked once, without waiting: the keyboard has to be free by the time the window is
        // gone.
        QVERIFY(keyboardFree());
    }
};

int main(int argc, char **argv)
{
    // Run again inside a virtual X server of our own.
    if (qEnvironmentVariable("VESK_XKEYS_INNER") != QLatin1String("1")) {
        if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
            fprintf(stderr, "SKIP: xvfb-run is not installed\n");
            return 0;
        }
        // The new process inherits both variables. The first makes it skip this branch instead of
        // starting yet another server, the second makes Qt use X11.
        qputenv("VESK_XKEYS_INNER", "1");
        qputenv("QT_QPA_PLATFORM", "xcb");
        std::vector<char *> args{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                 const_cast<char *>("-s"), const_cast<char *>("-screen 0 1280x1024x24")};
        // argv[0] is copied too, so xvfb-run starts this same program with the options it was
        // given.
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        // Replaces this process and comes back on failure alone, which is when perror and exit
        // code 1 are reached.
        execvp("xvfb-run", args.data());
        perror("xvfb-run");
        return 1;
    }
    // Created in the inner run alone, because it needs the X server that xvfb-run provides.
    QApplication app(argc, argv);
    TestSpyScreenXKeys t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_spyscreen_xkeys.moc"
