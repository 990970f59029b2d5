// Enter and Escape in the windows built on a plain widget that set nothing up
// for them: the window helpers give every such window the keys when it is
// shown. Typed as real key events under an X server of the test's own with a
// window manager; a running command still refuses to close.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Selection.h"
#include "Settings.h"
#include "XSession.h"
#include "frmAddObject.h"
#include "frmCommand.h"
#include "frmFind.h"
#include "frmMain.h"
#include "frmPing.h"
#include "frmPwd.h"
#include "console/commands/frmTelnet.h"
#include "frmScreen.h"
#include "frmShipping.h"
#include "frmStatus.h"
#include "frmStore.h"
#include "frmWakeOnLan.h"
#include "mVariable.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using vesk::test::XSession;

class tst_PlainWindowKeys : public QObject {
    Q_OBJECT
public:
    explicit tst_PlainWindowKeys(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QVERIFY(m_dir.isValid());
        vesk::test::useConsoleFolder(m_dir);
        QApplication::setQuitOnLastWindowClosed(false);
        // No session or ping leaves the test.
        frmTelnet::OpenRemoteControl = [](vesk::remote::SessionOpener &, const QString &, const QString &) {};
        frmTelnet::OpenVnc = [](vesk::remote::SessionOpener &, const frmTelnet::VncStart &) {};
        frmTelnet::PingDevice = [](const QString &, const vesk::CancelFn &) { return 0; };
        frmPing::Pinger = [](const QString &, QString &) { return 0; };
        frmStatus::ShowViewer = [](const QString &, const QString &, QWidget *) {};
    }

    void keys_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("focus"); // the control given the focus; none: the window's first one
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("outcome");
        const QString enter = QStringLiteral("Return"), escape = QStringLiteral("Escape");
        struct Window {
            const char *name;
            const char *button; // a harmless button to press with Enter
            const char *after;  // the window after it
        };
        for (const Window &w : {Window{"frmTelnet", "cmdExit", "closed"}, Window{"frmCommand", "cmdCancel", "closed"},
                                Window{"frmSearch", "cmdCancel", "closed"}, Window{"frmStore", "cmdCancel", "closed"},
                                Window{"frmPwd", "cmdCancel", "closed"}, Window{"frmPing", "cmdClose", "closed"},
                                Window{"frmWOL", "cmdCancel", "closed"}, Window{"frmForShipping", "cmdClose", "closed"},
                                Window{"frmAddObject", "cmdCancel", "closed"}, Window{"frmStatus", "cmdDisplay", "open"}}) {
            QTest::addRow("%s, Escape", w.name) << w.name << "" << "" << escape << "closed";
            QTest::addRow("%s, Enter on %s", w.name, w.button)
                << w.name << "" << w.button << enter
                << QStringLiteral("pressed %1, %2").arg(QLatin1String(w.button), QLatin1String(w.after));
        }
        QTest::newRow("frmTelnet, Enter on cmdConnect") << "frmTelnet" << "" << "cmdConnect" << enter
                                                        << "pressed cmdConnect, open";
        // The running state alone refuses no close: a close during a run's
        // wait is held by the run and asked as Abort (tst_waitingwindows_x).
        QTest::newRow("frmCommand, Escape while running") << "frmCommand" << "running" << "" << escape << "closed";
    }
    void keys()
    {
        QFETCH(QString, window);
        QFETCH(QString, state);
        QFETCH(QString, focus);
        QFETCH(QString, key);
        QFETCH(QString, outcome);
        ScriptedPrompt prompt;
        vesk::test::resetConsoleInventory();
        TargetList.clear();
        TargetList.append(QStringLiteral("127.0.0.1"), QStringLiteral("t"), QStringLiteral("02:5E:71:0B:00:01"));
        Inventory &inv = Inventory::instance();
        auto main = std::make_unique<frmMain>(inv); // installs the window helpers, as the console does
        main->setGeometry(20, 20, 800, 600);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get(), 30000));

        QPointer<QWidget> w;
        std::unique_ptr<frmStore> store;
        if (window == QLatin1String("frmTelnet")) {
            frmTelnet::TelnetBox(QStringLiteral("127.0.0.1"), QStringLiteral("02:5E:71:0B:00:01"));
            w = frmTelnet::instance();
        } else if (window == QLatin1String("frmCommand")) {
            w = frmCommand::PrepareCommand(11);
        } else if (window == QLatin1String("frmSearch")) {
            frmSearch::InitBox(QStringLiteral("x"), 1, 0, 0, 0, 0, 0);
            w = frmSearch::instance();
        } else if (window == QLatin1String("frmStore")) {
            w = frmStore::InitBox(false);
        } else if (window == QLatin1String("frmPwd")) {
            w = new frmPwd();
        } else if (window == QLatin1String("frmPing")) {
            w = new frmPing();
        } else if (window == QLatin1String("frmWOL")) {
            frmWOL::PrepareCommand();
            w = frmWOL::instance();
        } else if (window == QLatin1String("frmForShipping")) {
            frmForShipping::Show();
            w = frmForShipping::instance();
        } else if (window == QLatin1String("frmAddObject")) {
            store.reset(new frmStore());
            w = frmAddObject::InitBox(QStringLiteral("Add"), store.get());
        } else if (window == QLatin1String("frmStatus")) {
            w = new frmStatus(main.get()); // the status query itself is not run
        }
        QVERIFY(w);
        if (state == QLatin1String("running"))
            static_cast<frmCommand *>(w.data())->Running = true;
        w->show();
        w->raise();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.data(), 30000));
        QStringList pressed;
        for (QPushButton *b : w->findChildren<QPushButton *>())
            connect(b, &QPushButton::clicked, this, [&pressed, b] { pressed << b->objectName(); });
        if (!focus.isEmpty()) {
            auto *b = w->findChild<QWidget *>(focus);
            QVERIFY(b);
            b->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), b, 30000);
        }

        // Qt may call the window active before the window manager has given
        // it the X input focus; a key typed in between goes elsewhere.
        const auto hasFocus = [&w] {
            QProcess p;
            p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
            return p.waitForFinished(5000) && p.readAllStandardOutput().trimmed().toULongLong() == w->winId();
        };
        QVERIFY(QTest::qWaitFor(hasFocus, 30000));
        KeyWatch watch;
        watch.window = w;
        qApp->installEventFilter(&watch);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}), 0);
        const auto observed = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QStringList got;
            for (const QString &p : pressed)
                got << QStringLiteral("pressed ") + p;
            got << (w && w->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
            return got.join(QStringLiteral(", "));
        };
        // The key travels through the X server: wait for its outcome. A row
        // whose window stays open waits for the key to have arrived instead.
        if (outcome.endsWith(QLatin1String("open")))
            QTRY_VERIFY_WITH_TIMEOUT(watch.released || !w || !w->isVisible(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(observed(), outcome, 30000);
        qApp->removeEventFilter(&watch);

        // Leave nothing open for the next row.
        if (state == QLatin1String("running") && w)
            static_cast<frmCommand *>(w.data())->Running = false;
        if (frmScreen *s = frmScreen::instance())
            s->close();
        if (w)
            w->close();
        delete w.data();
        store.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    // Notes the key releases that reach a window or one of its controls: the
    // key has been handled by then.
    struct KeyWatch : QObject {
        QPointer<QWidget> window;
        bool released = false;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::KeyRelease && o->isWidgetType() && window
                && static_cast<QWidget *>(o)->window() == window)
                released = true;
            return false;
        }
    };
    QString m_missing;
    QTemporaryDir m_dir;
};

int main(int argc, char **argv)
{
    XSession x;
    QApplication app(argc, argv);
    tst_PlainWindowKeys t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_plainwindowkeys.moc"
