// A window whose handler waits for work beside it refuses every control
// but its close and those marked live, until the wait ends, and then has
// them back as its own code left them; its owned windows and other
// windows go on.
#include "HangGuard.h"
#include "Pump.h"
#include "WaitHold.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {
// A window as the console builds them: menus with a shortcut, buttons,
// a box of its own, Escape closing it.
class Window : public QMainWindow {
public:
    QAction *mnuLoad, *mnuSave, *mnuExit, *mnuUndo;
    QMenu *mnuFile, *mnuEdit;
    QLineEdit *txtName;
    QPushButton *cmdSave, *cmdStop, *cmdInner, *cmdAbort, *cmdLater, *cmdNever;
    QGroupBox *frmStatus;
    QDialog *owned;
    QPushButton *cmdOwned;
    QMap<QString, int> pressed;

    Window()
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
        mnuFile = menuBar()->addMenu(QStringLiteral("File"));
        mnuLoad = mnuFile->addAction(QStringLiteral("Load"));
        mnuSave = mnuFile->addAction(QStringLiteral("Save"));
        mnuSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
        mnuExit = mnuFile->addAction(QStringLiteral("Exit"));
        mnuEdit = menuBar()->addMenu(QStringLiteral("Edit"));
        mnuUndo = mnuEdit->addAction(QStringLiteral("Undo"));
        auto *central = new QWidget(this);
        setCentralWidget(central);
        auto *v = new QVBoxLayout(central);
        txtName = new QLineEdit(central);
        cmdSave = new QPushButton(QStringLiteral("&Save"), central);
        cmdStop = new QPushButton(QStringLiteral("Stop"), central);
        frmStatus = new QGroupBox(QStringLiteral("Status"), central);
        auto *sv = new QVBoxLayout(frmStatus);
        cmdInner = new QPushButton(QStringLiteral("Clear"), frmStatus);
        cmdAbort = new QPushButton(QStringLiteral("Abort"), frmStatus);
        sv->addWidget(cmdInner);
        sv->addWidget(cmdAbort);
        cmdLater = new QPushButton(QStringLiteral("Later"), central);
        cmdNever = new QPushButton(QStringLiteral("Never"), central);
        for (QWidget *w : {static_cast<QWidget *>(txtName), static_cast<QWidget *>(cmdSave),
                           static_cast<QWidget *>(cmdStop), static_cast<QWidget *>(frmStatus),
                           static_cast<QWidget *>(cmdLater), static_cast<QWidget *>(cmdNever)})
            v->addWidget(w);
        owned = new QDialog(this);
        cmdOwned = new QPushButton(QStringLiteral("Owned"), owned);
        count(cmdOwned, "owned");
        for (auto [b, name] : {std::pair{cmdSave, "save"}, {cmdStop, "stop"}, {cmdInner, "inner"},
                               {cmdAbort, "abort"}, {cmdLater, "later"}, {cmdNever, "never"}})
            count(b, name);
        for (auto [a, name] : {std::pair{mnuLoad, "load"}, {mnuSave, "mnuSave"}, {mnuUndo, "undo"}})
            connect(a, &QAction::triggered, this, [this, n = QString::fromLatin1(name)] { ++pressed[n]; });
        connect(mnuExit, &QAction::triggered, this, &QWidget::close);
        vesk::keepLive(mnuExit);
        vesk::keepLive(cmdStop);
        vesk::keepLive(cmdAbort);
        cmdLater->setEnabled(false);
        cmdNever->setEnabled(false);
    }
    void count(QPushButton *b, const char *name)
    {
        connect(b, &QPushButton::clicked, this, [this, n = QString::fromLatin1(name)] { ++pressed[n]; });
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QMainWindow::keyPressEvent(e);
    }
};

struct PumpWith {
    explicit PumpWith(std::function<void()> f) { vesk::setPump(std::move(f)); }
    ~PumpWith() { vesk::setPump({}); }
};
}

class TestWaitHold : public QObject {
    Q_OBJECT

private slots:
    // During the wait: every control but the live ones and the close is
    // refused and shown so, pressed by mouse, key, shortcut or mnemonic,
    // also one the window's own code turns on meanwhile; the live ones,
    // the menu that leads to a live action, the owned window and another
    // window act. Escape closes the window, which ends the wait. Afterwards
    // each control is as the window's code left it.
    void refusesAllButTheLiveAndTheClose()
    {
        Window w;
        QWidget other;
        auto *cmdOther = new QPushButton(QStringLiteral("Other"), &other);
        int otherPressed = 0;
        connect(cmdOther, &QPushButton::clicked, &other, [&otherPressed] { ++otherPressed; });
        w.show();
        w.owned->show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();

        bool looked = false;
        QStringList seen;
        const auto check = [&seen](bool ok, const char *what) {
            if (!ok)
                seen << QString::fromLatin1(what);
        };
        PumpWith pump([&] {
            QCoreApplication::processEvents();
            if (looked)
                return;
            looked = true;
            QVERIFY(vesk::ui::windowHeld(&w));
            // Shown as not available.
            check(!w.txtName->isEnabled(), "greyed txtName");
            check(!w.cmdSave->isEnabled(), "greyed cmdSave");
            check(!w.cmdInner->isEnabled(), "greyed cmdInner");
            check(!w.mnuLoad->isEnabled() && !w.mnuSave->isEnabled() && !w.mnuUndo->isEnabled(),
                  "greyed actions");
            check(!w.mnuEdit->menuAction()->isEnabled(), "greyed menu without live actions");
            check(w.mnuFile->menuAction()->isEnabled() && w.mnuExit->isEnabled(), "the menu to Exit");
            check(w.cmdStop->isEnabled() && w.cmdAbort->isEnabled(), "live buttons");
            // Pressed anyway.
            QTest::mouseClick(w.cmdSave, Qt::LeftButton);
            QTest::mouseClick(w.cmdInner, Qt::LeftButton);
            QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
            QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
            w.mnuSave->trigger();
            QTest::keyClicks(w.txtName, QStringLiteral("typed"));
            // Turned on by the window's own code meanwhile, and pressed at once.
            w.cmdLater->setEnabled(true);
            QTest::mouseClick(w.cmdLater, Qt::LeftButton);
            QCoreApplication::processEvents();
            check(!w.cmdLater->isEnabled(), "greyed again once turned on");
            QTest::mouseClick(w.cmdLater, Qt::LeftButton);
            // What stays.
            QTest::mouseClick(w.cmdStop, Qt::LeftButton);
            QTest::mouseClick(w.cmdAbort, Qt::LeftButton);
            QTest::mouseClick(w.cmdOwned, Qt::LeftButton);
            QTest::mouseClick(cmdOther, Qt::LeftButton);
            check(w.isVisible(), "open until Escape");
            QTest::keyClick(&w, Qt::Key_Escape);
        });
        auto gate = std::make_shared<std::atomic<bool>>(true);
        {
            vesk::WaitScope scope(&w);
            const vesk::test::HangGuard guard("a held window's wait");
            const vesk::WaitResult r = vesk::runBeside(
                [gate] {
                    while (*gate)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                600000);
            QCOMPARE(r, vesk::WaitResult::Cancelled);
            QVERIFY(!vesk::ui::windowHeld(&w));
        }
        *gate = false;
        QVERIFY(looked);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral(", "))));
        QCOMPARE(w.pressed.value(QStringLiteral("save")), 0);
        QCOMPARE(w.pressed.value(QStringLiteral("mnuSave")), 0);
        QCOMPARE(w.pressed.value(QStringLiteral("inner")), 0);
        QCOMPARE(w.pressed.value(QStringLiteral("later")), 0);
        QCOMPARE(w.txtName->text(), QString());
        QCOMPARE(w.pressed.value(QStringLiteral("stop")), 1);
        QCOMPARE(w.pressed.value(QStringLiteral("abort")), 1);
        QCOMPARE(w.pressed.value(QStringLiteral("owned")), 1);
        QCOMPARE(otherPressed, 1);
        // The held close, made once the wait ended.
        QTRY_VERIFY(!w.isVisible());
        // Back as the window's code left them.
        QVERIFY(w.txtName->isEnabled() && w.cmdSave->isEnabled() && w.cmdInner->isEnabled());
        QVERIFY(w.mnuLoad->isEnabled() && w.mnuSave->isEnabled() && w.mnuEdit->menuAction()->isEnabled());
        QVERIFY(w.cmdLater->isEnabled());
        QVERIFY(!w.cmdNever->isEnabled());
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // Nothing is held outside a wait beside work: a window's waits of
    // other kinds (a pause, a box) and its work started with no wait leave
    // its controls alone.
    void onlyAWaitBesideHolds()
    {
        Window w;
        w.show();
        bool heldInPause = true;
        PumpWith pump([&] { heldInPause = vesk::ui::windowHeld(&w) || !w.cmdSave->isEnabled(); });
        {
            vesk::WaitScope scope(&w);
            QVERIFY(vesk::pauseFor(2 * vesk::WaitRoundMs));
        }
        QVERIFY(!heldInPause);
        bool done = false;
        QVERIFY(vesk::startBeside(&w, [] {}, [&] { done = w.cmdSave->isEnabled() && !vesk::ui::windowHeld(&w); }));
        QTRY_VERIFY(done);
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }
};

QTEST_MAIN(TestWaitHold)
#include "tst_waithold.moc"
