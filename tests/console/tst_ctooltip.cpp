// The tip window class: what is stored, what acts at once, and the window's life.
#include "CTooltip.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

// Each test makes its own CTooltip and compares the stored properties with the shown ones, which
// tell what the window has received. Create() is the turning point: before it values are only
// stored, afterwards some writes reach the window at once and others wait for the next Create().
class TestCTooltip : public QObject {
    Q_OBJECT

    static int tipWindows()
    {
        // Hidden windows count too, and so do those of any other CTooltip, which is why callers
        // compare with a count taken beforehand.
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("CTooltip"))
                ++n;
        return n;
    }

private slots:
    void defaults()
    {
        CTooltip t;
        QCOMPARE(t.DelayTime(), 300);
        QCOMPARE(t.VisibleTime(), 10000);
        QCOMPARE(t.Style(), 0);
        QVERIFY(!t.Centered());
        QVERIFY(!t.hasWindow());
    }

    // Which property writes reach an existing window at once.
    void writesWhileTheWindowExists_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shownTitle"); // after the write on the existing window
        QTest::addColumn<int>("shownIcon");
        // The icon is set first, while there is no title, so it is the title's write that brings
        // both to the window.
        QTest::newRow("title with an icon") << 2 << "Warn" << "Warn" << 2;
        // After the write the window still shows no title; the second Create() then shows "Plain"
        // with icon 0.
        QTest::newRow("title without icon: nothing sent") << 0 << "Plain" << "" << 0;
        QTest::newRow("icon without title: nothing sent") << 3 << "" << "" << 0;
    }

    void writesWhileTheWindowExists()
    {
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, shownTitle);
        QFETCH(int, shownIcon);
        QWidget tool;
        CTooltip t;
        t.Create(&tool);
        QVERIFY(t.hasWindow());
        t.setIcon(icon);
        t.setTitle(title);
        QCOMPARE(t.shownTitle(), shownTitle);
        QCOMPARE(t.shownIcon(), shownIcon);
        // The next Create shows what is stored whenever a title or an icon is set.
        t.Create(&tool);
        QCOMPARE(t.shownTitle(), title);
        QCOMPARE(t.shownIcon(), icon);
    }

    void textBeforeCreateIsOnlyStored()
    {
        // Unlike a title, the text needs no icon beside it to reach an existing window.
        QWidget tool;
        CTooltip t;
        t.setTipText(QStringLiteral("first"));
        QVERIFY(!t.hasWindow());
        QCOMPARE(t.TipText(), QStringLiteral("first"));
        t.Create(&tool);
        QCOMPARE(t.shownText(), QStringLiteral("first"));
        t.setTipText(QStringLiteral("second"));
        QCOMPARE(t.shownText(), QStringLiteral("second"));
    }

    void colours_data()
    {
        QTest::addColumn<quint32>("atCreate");
        // Signed and wider than the colour, so that -1 can mean "never set" without taking a value
        // from the 32-bit range.
        QTest::addColumn<qint64>("shownAtCreate");
        QTest::addColumn<quint32>("later");
        QTest::addColumn<qint64>("shownLater");
        // Create() passes over a stored 0, leaving -1, whereas the same 0 written to the existing
        // window arrives as black.
        QTest::newRow("black cannot be set by Create, but later") << 0u << qint64(-1) << 0u << qint64(0);
        QTest::newRow("a colour at Create") << 0x00FF8040u << qint64(0x00FF8040) << 0x00000010u << qint64(0x10);
    }

    void colours()
    {
        QFETCH(quint32, atCreate);
        QFETCH(qint64, shownAtCreate);
        QFETCH(quint32, later);
        QFETCH(qint64, shownLater);
        QWidget tool;
        CTooltip t;
        t.setBackColor(atCreate);
        t.setForeColor(atCreate);
        t.Create(&tool);
        QCOMPARE(t.shownBackColor(), shownAtCreate);
        QCOMPARE(t.shownForeColor(), shownAtCreate);
        t.setBackColor(later);
        t.setForeColor(later);
        QCOMPARE(t.shownBackColor(), shownLater);
        QCOMPARE(t.shownForeColor(), shownLater);
    }

    void styleTakesEffectAtCreate()
    {
        QWidget tool;
        CTooltip t;
        t.Create(&tool);
        QVERIFY(!t.balloon());
        // Only stored: balloon() tells the form of the existing window, which changes when
        // Create() builds the next one.
        t.setStyle(1);
        QVERIFY(!t.balloon());
        t.Create(&tool);
        QVERIFY(t.balloon());
    }

    void oneWindowAtMost()
    {
        QWidget tool;
        // The counts below are taken without returning to the event loop, so a window has to be
        // gone as soon as Destroy(), a second Create() or the destructor returns; deferred
        // deletion would leave the count too high.
        const int before = tipWindows();
        {
            CTooltip t;
            t.Destroy(); // before any Create: nothing
            t.Create(&tool);
            t.Create(&tool);
            QCOMPARE(tipWindows(), before + 1);
            t.Destroy();
            t.Destroy();
            QVERIFY(!t.hasWindow());
            QCOMPARE(tipWindows(), before);
            t.Create(&tool);
            QCOMPARE(tipWindows(), before + 1);
        }
        // The object's end takes its window along.
        QCOMPARE(tipWindows(), before);
    }

    void showsAfterTheDelayAndHidesAgain()
    {
        QWidget tool;
        tool.resize(200, 100);
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool, 30000));
        CTooltip t;
        t.setDelayTime(20);
        // Long enough to outlast the gap between two polls, or the tip could come and go unseen.
        // The 30 s limits are only upper bounds for slow machines.
        t.setVisibleTime(150);
        t.setTipText(QStringLiteral("tip"));
        t.Create(&tool);
        QVERIFY(!t.window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(t.window()->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!t.window()->isVisible(), 30000);
        // Leaving the tool hides it at once.
        t.setVisibleTime(10000);
        // With 10 s of visible time now stored, the hiding checked below cannot come from the
        // timer.
        t.Create(&tool);
        QTRY_VERIFY_WITH_TIMEOUT(t.window()->isVisible(), 30000);
        QEvent leave(QEvent::Leave);
        // sendEvent delivers before it returns, so the window must already be hidden in the next
        // line, without polling.
        QApplication::sendEvent(&tool, &leave);
        QVERIFY(!t.window()->isVisible());
    }
};

// Creates the QApplication that the widgets need before any test runs.
QTEST_MAIN(TestCTooltip)
#include "tst_ctooltip.moc"
