// A box that opens while a key is still held (Enter of the password typed
// just before it): the key's repeats and its release reach the box from the
// X server, and the box waits for a key pressed while it is open. Under
// Xvfb with openbox.
#include "MessageBoxPrompt.h"
#include "XSession.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <cstring>

// Last: Xlib's macros would clash with the headers above.
#include "XKeyboard.h"

using vesk::test::fakeKey;
using vesk::test::serverTime;
using vesk::test::setKeyRepeat;

using vesk::prompt::Answer;
using vesk::prompt::Buttons;
using vesk::prompt::Icon;

namespace {
// Key events as the X server sends them, before Qt (or the box) sees them.
class XKeyEvents : public QAbstractNativeEventFilter {
public:
    int presses = 0;
    int releases = 0;
    quint32 releasedAt = 0; // the server's time of the last release
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const uint8_t kind = *static_cast<const uint8_t *>(message) & 0x7f;
        if (kind == 2)
            ++presses;
        else if (kind == 3) {
            ++releases;
            // xcb_key_release_event_t: the time follows the code and sequence.
            memcpy(&releasedAt, static_cast<const char *>(message) + 4, sizeof releasedAt);
        }
        return false;
    }
};
}

class tst_MessageBoxPromptX : public QObject {
    Q_OBJECT
    QString m_missing;
    MessageBoxPrompt m_prompt;

public:
    explicit tst_MessageBoxPromptX(QString missing) : m_missing(std::move(missing)) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QVERIFY(setKeyRepeat(150, 20));
    }

    // The box opens from Enter in a password field while Enter is held, on
    // one display several times in a row: each time it is still open once
    // Enter has repeated and been let go, and a fresh Enter answers it.
    void enterHeldFromThePassword_data()
    {
        QTest::addColumn<int>("round");
        for (int i = 1; i <= 3; ++i)
            QTest::newRow(qPrintable(QStringLiteral("start %1").arg(i))) << i;
    }
    void enterHeldFromThePassword()
    {
        QLineEdit password;
        password.setEchoMode(QLineEdit::Password);
        password.show();
        password.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&password, 30000));

        XKeyEvents keys;
        qApp->installNativeEventFilter(&keys);
        std::optional<Answer> answer;
        bool openAfterTheHeldKey = false;
        bool released = false;
        bool freshKeyIgnored = false;
        // A box left open would hold this test in its wait for good.
        const auto closeBoxes = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                    d->reject();
        };
        QObject::connect(&password, &QLineEdit::returnPressed, &password, [&] {
            if (answer || openAfterTheHeldKey)
                return;
            QTimer::singleShot(0, &password, [&] {
                QPointer<QWidget> box = QApplication::activeModalWidget();
                const auto boxUp = [&] {
                    box = QApplication::activeModalWidget();
                    return box && box->isActiveWindow();
                };
                if (!QTest::qWaitFor(boxUp, 30000)) {
                    closeBoxes();
                    return;
                }
                // Enter repeats into the box, then is let go.
                const int seen = keys.presses;
                (void)QTest::qWaitFor([&] { return !box || !box->isVisible() || keys.presses >= seen + 10; }, 30000);
                const int before = keys.releases;
                released = fakeKey(XK_Return, false);
                (void)QTest::qWaitFor([&] { return !box || !box->isVisible() || keys.releases > before; }, 30000);
                QCoreApplication::processEvents();
                openAfterTheHeldKey = box && box->isVisible();
                if (!openAfterTheHeldKey)
                    return;
                // A key pressed in the box answers it. A finger presses
                // later than it let go: the server stamps events to the
                // millisecond, and a press of the release's time is a repeat.
                (void)QTest::qWaitFor([&] { return qint32(quint32(serverTime()) - keys.releasedAt) > 0; }, 30000);
                fakeKey(XK_Return, true);
                fakeKey(XK_Return, false);
                if (!QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 30000)) {
                    freshKeyIgnored = true;
                    closeBoxes();
                }
            });
            answer = m_prompt.message(&password, QStringLiteral("Values wait"), Buttons::OkCancel, Icon::Warning,
                                      QString());
        });
        QVERIFY(fakeKey(XK_Return, true));
        const bool ended = QTest::qWaitFor([&] { return answer.has_value(); }, 60000);
        if (!released)
            fakeKey(XK_Return, false);
        qApp->removeNativeEventFilter(&keys);
        if (!ended)
            closeBoxes();
        QVERIFY(ended);
        QVERIFY2(openAfterTheHeldKey, "the held Enter answered the box");
        QVERIFY2(!freshKeyIgnored, "a fresh Enter did not answer the box");
        QCOMPARE(int(*answer), int(Answer::Ok));
    }
};

int main(int argc, char **argv)
{
    vesk::test::XSession x;
    QApplication app(argc, argv);
    tst_MessageBoxPromptX t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_messageboxprompt_x.moc"
