// Enter and Escape in the windows built on a plain widget, typed as real key
// events under an X server of the test's own with a window manager: Escape
// does what the close box does (refusals and questions included), Enter
// presses the default button.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SysDescrPeers.h"
#include "Selection.h"
#include "XSession.h"
#include "frmAbout.h"
#include "frmDiscover.h"
#include "frmHelp.h"
#include "frmLanguage.h"
#include "frmListDiscover.h"
#include "frmMain.h"
#include "frmRefresh.h"
#include "mVariable.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QComboBox>
#include <QtTest>

#include <memory>

using vesk::test::XSession;

// Tells when a key typed by another X client has been handed to the
// application: what the key does on its press is done once that event is.
class KeyArrival : public QObject {
public:
    explicit KeyArrival(int key) : m_key(key) { qApp->installEventFilter(this); }
    bool arrived = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && e->spontaneous() && static_cast<QKeyEvent *>(e)->key() == m_key)
            arrived = true;
        return false;
    }

private:
    int m_key;
};

class tst_WindowKeys : public QObject {
    Q_OBJECT
public:
    explicit tst_WindowKeys(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QVERIFY(m_dir.isValid());
        vesk::test::useConsoleFolder(m_dir);
        Settings.HostIP = QStringLiteral("127.0.0.1");
        frmDiscover::Tuning.sendRate = 0;
        // The console stays up when one of the windows under test closes.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void keys_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("outcome");
        const QString enter = QStringLiteral("Return"), escape = QStringLiteral("Escape");
        QTest::newRow("language, Enter") << "language" << "" << enter << "pressed cmdGo, closed";
        QTest::newRow("language, Escape") << "language" << "" << escape << "closed";
        QTest::newRow("starting help, Enter") << "help" << "" << enter << "pressed cmdOK, closed";
        QTest::newRow("starting help, Enter, no name") << "help" << "no name" << enter << "open";
        QTest::newRow("starting help, Escape") << "help" << "" << escape << "closed";
        QTest::newRow("starting help, Escape, no name") << "help" << "no name" << escape << "open";
        QTest::newRow("discover, Enter") << "discover" << "" << enter << "pressed cmdDiscover, open";
        QTest::newRow("discover, Escape") << "discover" << "" << escape << "closed";
        QTest::newRow("discover, Escape while running") << "discover" << "running" << escape << "asked, open";
        QTest::newRow("discovery result, Enter") << "result" << "" << enter << "pressed cmdAccept, closed";
        QTest::newRow("discovery result, Escape") << "result" << "" << escape << "closed";
        QTest::newRow("refresh, Enter") << "refresh" << "" << enter << "pressed cmdRun, open";
        QTest::newRow("refresh, Escape") << "refresh" << "" << escape << "closed";
        QTest::newRow("about, Enter") << "about" << "" << enter << "pressed cmdOK, closed";
        QTest::newRow("about, Escape") << "about" << "" << escape << "closed";
    }
    void keys()
    {
        QFETCH(QString, window);
        QFETCH(QString, state);
        QFETCH(QString, key);
        QFETCH(QString, outcome);
        ScriptedPrompt prompt;
        vesk::test::resetConsoleInventory();
        TargetList.clear();
        Inventory &inv = Inventory::instance();
        auto main = std::make_unique<frmMain>(inv);
        main->setGeometry(20, 20, 800, 600);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get(), 30000));

        std::unique_ptr<frmLanguage> language;
        std::unique_ptr<vesk::test::LoopbackAgents> agents;
        QPointer<QWidget> w;
        if (window == QLatin1String("language")) {
            // Two files to choose from and none stored: the choice is shown.
            const QString langs = m_dir.filePath(QStringLiteral("langs"));
            QDir().mkpath(langs);
            for (const char *name : {"ENGLISH.LNG", "FRANCAIS.LNG"})
                QFile::copy(mTranslate::LanguagePath, langs + u'/' + QLatin1String(name));
            const QByteArray langDir = qgetenv("VESK_LANG_DIR");
            qputenv("VESK_LANG_DIR", QFile::encodeName(langs));
            QFile::remove(qEnvironmentVariable("VESK_SETTINGS"));
            main->hide();
            language = std::make_unique<frmLanguage>();
            const auto loaded = language->Form_Load();
            qputenv("VESK_LANG_DIR", langDir);
            QCOMPARE(loaded, frmLanguage::LoadResult::Shown);
            w = language.get();
        } else if (window == QLatin1String("help")) {
            frmHelp::DispHelp(main.get());
            w = frmHelp::instance();
            QVERIFY(w);
            if (state == QLatin1String("no name"))
                frmHelp::instance()->txtRoot->clear();
        } else if (window == QLatin1String("discover")) {
            agents = std::make_unique<vesk::test::LoopbackAgents>();
            for (int i = 1; i <= 3; ++i)
                QVERIFY(agents->add(QStringLiteral("127.0.0.%1").arg(i), {}));
            frmDiscover::QueryPort = agents->port;
            frmDiscover::Show();
            frmDiscover *d = frmDiscover::instance();
            w = d;
            // A loopback range, waits long enough to still run when asked.
            d->optType[1]->click();
            for (int i = 0; i < 5; ++i)
                d->txtPartIP[i]->setText(QStringList{"127", "0", "0", "1", "3"}[i]);
            d->cbxReqType->setCurrentIndex(1);
            d->cbxTime->setCurrentIndex(5);
            if (state == QLatin1String("running")) {
                d->cmdDiscover->click();
                QVERIFY(d->Running());
                prompt.answers.enqueue(vesk::prompt::Answer::No);
            }
        } else if (window == QLatin1String("result")) {
            w = frmListDiscover::FillResultList({{"ORVA:02:5E:71:0B:00:07", "127.000.000.007"}}, nullptr);
        } else if (window == QLatin1String("refresh")) {
            frmRefresh::Show();
            w = frmRefresh::instance();
        } else if (window == QLatin1String("about")) {
            frmAbout::Show();
            w = frmAbout::instance();
        }
        QVERIFY(w);
        w->show();
        w->raise();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.data(), 30000));
        QStringList pressed;
        for (QPushButton *b : w->findChildren<QPushButton *>())
            connect(b, &QPushButton::clicked, this, [&pressed, b] { pressed << b->objectName(); });

        // Qt may call the window active before the window manager has given
        // it the X input focus; a key typed in between goes elsewhere.
        const auto hasFocus = [&w] {
            QProcess p;
            p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
            return p.waitForFinished(30000) && p.readAllStandardOutput().trimmed().toULongLong() == w->winId();
        };
        QVERIFY(QTest::qWaitFor(hasFocus, 30000));
        // A second client types the key into the active window.
        KeyArrival arrival(key == QLatin1String("Return") ? Qt::Key_Return : Qt::Key_Escape);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}), 0);
        const auto observed = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QStringList got;
            for (const QString &p : pressed)
                got << QStringLiteral("pressed ") + p;
            for (const auto &s : prompt.shown)
                if (s.icon == vesk::prompt::Icon::Question)
                    got << QStringLiteral("asked");
            got << (w && w->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
            return got.join(QStringLiteral(", "));
        };
        // The key travels through the X server: wait until the window has
        // handled it, then for what it does at once or through posted events
        // (a close, a box).
        QVERIFY2(QTest::qWaitFor([&arrival] { return arrival.arrived; }, 30000), "the key did not arrive");
        QTest::qWaitFor([&] { return observed() == outcome; }, 30000);
        const QString result = observed();

        // Leave nothing running or open for the next row.
        if (auto *d = frmDiscover::instance()) {
            if (d->Running())
                d->scan().abort();
            if (auto *l = frmListDiscover::instance())
                l->close();
            d->close();
        }
        if (auto *r = frmRefresh::instance()) {
            r->Running = false;
            r->close();
        }
        if (auto *l = frmListDiscover::instance())
            l->close();
        if (auto *h = frmHelp::instance()) {
            h->txtRoot->setText(QStringLiteral("root"));
            h->close();
        }
        if (auto *a = frmAbout::instance())
            a->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(result, outcome);
    }

private:
    QString m_missing;
    QTemporaryDir m_dir;
};

int main(int argc, char **argv)
{
    XSession x;
    QApplication app(argc, argv);
    tst_WindowKeys t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_windowkeys.moc"
