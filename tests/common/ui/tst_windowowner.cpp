/*
 * Checks where a second window opens relative to a main window and which window owns it. Ownership
 * handling is installed once, before the first test, and acts on windows shown later. Each test
 * makes its own owner named frmMain, and waits until both windows are exposed before measuring,
 * because frame positions and native handles are not settled earlier.
 */
#include "WindowOwner.h"
#include <QDialog>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtTest>

// Windows opened from the main window: centred over it and owned by it.
class tst_WindowOwner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vesk::ui::InstallWindowOwnership(); }

    void centredOverOwner_data()
    {
        QTest::addColumn<bool>("parented");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("dialogClass");
        // With no parent, Qt has no owner to derive, so the expected one must come from the
        // installed handling.
        QTest::newRow("unparented dialog-type widget") << false << int(Qt::Dialog) << false;
        QTest::newRow("parented tool window") << true << int(Qt::Window) << false;
        QTest::newRow("parented dialog-type widget") << true << int(Qt::Dialog) << false;
        QTest::newRow("parented QDialog") << true << int(Qt::Dialog) << true;
    }
    void centredOverOwner()
    {
        QFETCH(bool, parented);
        QFETCH(int, flags);
        QFETCH(bool, dialogClass);
        QWidget main;
        main.setObjectName(QStringLiteral("frmMain"));
        main.setGeometry(300, 200, 800, 600);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
        QWidget *parent = parented ? &main : nullptr;
        // Declared after main, so it is destroyed first and takes itself off its parent's list. In
        // the other order main would delete the child and the pointer would delete it again.
        std::unique_ptr<QWidget> w(dialogClass ? new QDialog(parent, Qt::WindowFlags(flags))
                                               : new QWidget(parent, Qt::WindowFlags(flags)));
        w->resize(200, 100);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get(), 30000));
        // The horizontal and vertical offsets are added: 2 across and 2 down still pass, 3 and 2
        // do not.
        QVERIFY((w->frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 4);
        QCOMPARE(w->windowHandle()->transientParent(), main.windowHandle());
    }

    // A window taller than its owner near the top of the screen opens whole
    // on the screen, still centred across.
    void keptOnTheScreen()
    {
        QWidget main;
        main.setObjectName(QStringLiteral("frmMain"));
        main.setGeometry(300, 0, 800, 300);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
        QWidget w(&main, Qt::Window);
        // Centred on an owner of height 300 at the top, a height of 500 would start about 100
        // above the owner, off the screen.
        w.resize(200, 500);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        const QRect avail = main.screen()->availableGeometry();
        QVERIFY2(w.geometry().top() >= avail.top(), qPrintable(QString::number(w.geometry().top())));
        QVERIFY(qAbs(w.frameGeometry().center().x() - main.frameGeometry().center().x()) <= 4);
    }

    // A window that chose its place keeps it.
    void placedWindowStays()
    {
        QWidget main;
        main.setObjectName(QStringLiteral("frmMain"));
        main.setGeometry(300, 200, 800, 600);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
        QWidget w(&main, Qt::Window);
        // Centring would put it near (600, 450), far from the place chosen here. The other tests
        // call just resize, which sets no position.
        w.setGeometry(10, 20, 200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QCOMPARE(w.geometry().topLeft(), QPoint(10, 20));
    }
};

QTEST_MAIN(tst_WindowOwner)
#include "tst_windowowner.moc"
