// Keyboard mnemonics as the running windows show them and as real key events
// reach them, under an X server of the test's own with a window manager: a
// letter marked on a tab page out of sight does nothing, and the captions the
// windows show carry a letter of their own.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SystemctlStandin.h"
#include "WindowTexts.h"
#include "XSession.h"
#include "Selection.h"
#include "ServiceModeTab.h"
#include "frmAutoConfig.h"
#include "frmMain.h"
#include "frmStore.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using vesk::test::XSession;

class tst_WindowMnemonics : public QObject {
    Q_OBJECT
public:
    explicit tst_WindowMnemonics(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QVERIFY(m_dir.isValid());
        vesk::test::useConsoleFolder(m_dir);
        Settings.AutoConfFile = m_dir.filePath(QStringLiteral("AutoConf.env"));
        QApplication::setQuitOnLastWindowClosed(false);
        vesk::test::resetConsoleInventory();
        m_main = std::make_unique<frmMain>(Inventory::instance()); // installs the window helpers
        m_main->setGeometry(20, 20, 800, 600);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get(), 30000));
    }

    // The service page's Start button out of sight, with the service absent
    // or installed and stopped (the button enabled): its letter typed with
    // Alt neither shows the page nor starts the service.
    void hiddenPageLetterDoesNothing_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("no service") << false;
        QTest::newRow("service stopped") << true;
    }
    void hiddenPageLetterDoesNothing()
    {
        QFETCH(bool, installed);
        ScriptedPrompt prompt;
        const QString unit = QStringLiteral("Vesk_AutoConf_Service.service");
        if (installed) {
            QFile f(m_systemctl.unitDir() + u'/' + unit);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Service]\nType=notify\nExecStart=/bin/true\nUser=root\n");
            f.close();
            QCOMPARE(m_systemctl.run({QStringLiteral("daemon-reload")}), 0);
        }
        QPointer<frmAutoConfig> w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        QVERIFY(w);
        QCOMPARE(w->SSTabMode->currentIndex(), 0);
        QVERIFY(activeWithFocus(w));
        QPushButton *start = w->serviceTab->cmdStart;
        QCOMPARE(start->isEnabled(), installed);
        const QChar letter = vesk::ui::MnemonicOf(start->text());
        QVERIFY2(!letter.isNull(), qPrintable(start->text()));
        bool clicked = false;
        connect(start, &QPushButton::clicked, this, [&clicked] { clicked = true; });
        KeyWatch watch(w);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+") + letter}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(watch.released, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(w->SSTabMode->currentIndex(), 0);
        QVERIFY(!clicked);
        // The tab's own letter does show the page: the keys do arrive.
        const QChar tab = vesk::ui::MnemonicOf(w->SSTabMode->tabText(1));
        QVERIFY2(!tab.isNull() && tab != letter, qPrintable(w->SSTabMode->tabText(1)));
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+") + tab}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w->SSTabMode->currentIndex(), 1, 30000);
        QVERIFY(!clicked);
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 30000);
        if (installed) {
            QFile::remove(m_systemctl.unitDir() + u'/' + unit);
            m_systemctl.run({QStringLiteral("daemon-reload")});
        }
    }

    // The captions as the shown window has them: Object Store's Close over
    // one device, with its first letter as soon as it shows (the Clear All
    // that this window hides takes none from it), pressed by Alt and that
    // letter; and the auto-configuration File menu opened with its letter.
    void shownCaptionsHaveLetters()
    {
        ScriptedPrompt prompt;
        {
            TargetList.clear();
            TargetList.append(QStringLiteral("127.0.0.1"), QStringLiteral("d"), QStringLiteral("02:5E:71:0A:00:01"));
            QPointer<QWidget> store = frmStore::InitBox(false);
            TargetList.clear();
            QVERIFY(store);
            QVERIFY(activeWithFocus(store));
            auto *close = store->findChild<QPushButton *>(QStringLiteral("cmdCancel"));
            QVERIFY(close);
            QCOMPARE(vesk::ui::WithoutMnemonic(close->text()), QStringLiteral("Close"));
            QCOMPARE(vesk::ui::MnemonicOf(close->text()), QChar(u'c'));
            const QStringList faults = vesk::test::mnemonicFaults(store);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+c")}), 0);
            QTRY_VERIFY_WITH_TIMEOUT(store.isNull() || !store->isVisible(), 30000);
            delete store.data();
        }
        QPointer<frmAutoConfig> w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
        QVERIFY(w);
        QVERIFY(activeWithFocus(w));
        const QChar file = vesk::ui::MnemonicOf(w->mnuFile->title());
        QVERIFY2(!file.isNull(), qPrintable(w->mnuFile->title()));
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+") + file}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(w->mnuFile->isVisible(), 30000);
        for (QAction *a : {w->mnuLoad, w->mnuSaveAs})
            QVERIFY2(!vesk::ui::MnemonicOf(a->text()).isNull(), qPrintable(a->text()));
        const QStringList faults = vesk::test::menuMnemonicFaults(w->mnuFile) + vesk::test::mnemonicFaults(w);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w->mnuFile->isVisible(), 30000);
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 30000);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

private:
    // Qt may call a window active before the window manager has given it the
    // X input focus; a key typed in between goes elsewhere.
    static bool activeWithFocus(QWidget *w)
    {
        w->raise();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w, 30000))
            return false;
        return QTest::qWaitFor(
            [w] {
                QProcess p;
                p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
                return p.waitForFinished(5000) && p.readAllStandardOutput().trimmed().toULongLong() == w->winId();
            },
            30000);
    }

    // Notes a key release that reaches the window: the key has been handled by then.
    struct KeyWatch : QObject {
        explicit KeyWatch(QWidget *w) : window(w) { qApp->installEventFilter(this); }
        ~KeyWatch() override { qApp->removeEventFilter(this); }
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
    std::unique_ptr<frmMain> m_main;
    vesk::test::SystemctlStandin m_systemctl;
};

int main(int argc, char **argv)
{
    XSession x;
    qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);
    tst_WindowMnemonics t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_windowmnemonics.moc"
