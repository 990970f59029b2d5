/*
 * Drives the progress box through mProgress's open, step and close calls and reads the outcome
 * from the box's own label, bar and timer. Opening with a step count gives a bar that moves by
 * StepProgress; opening with zero steps gives one that a timer moves round. Closing fills the bar,
 * runs pending events and leaves the box to a deferred delete. There is one shared box, so cleanup
 * closes and deletes it after each test or data row.
 */
#include "frmProgress.h"
#include "mProgress.h"
#include "Pump.h"
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// The progress box as the inventory operations drive it.
class tst_Progress : public QObject {
    Q_OBJECT

    static frmProgress *box()
    {
        frmProgress *w = frmProgress::Instance(false);
        // Ends the run, so callers can use the pointer unchecked. QVERIFY would not do here, since
        // it returns without a value.
        if (!w)
            qFatal("no progress window");
        return w;
    }

private slots:
    void initTestCase() { frmProgress::Install(); }
    void cleanup()
    {
        if (frmProgress *w = frmProgress::Instance(false))
            w->CloseMe();
        // A deleteLater waits for the event loop, which does not run between tests. Without this
        // the old box would live on into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Steps are "position" numbers, each StepProgress with an empty text.
    void counted_data()
    {
        // Position 0 means one step further and any other number is a place to go to: with 100
        // steps, 40 then 0 gives 41.
        QTest::addColumn<int>("steps");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<int>("expected");
        QTest::newRow("five single steps") << 5 << QList<int>{0, 0, 0, 0, 0} << 5;
        QTest::newRow("sixth step changes nothing") << 5 << QList<int>{0, 0, 0, 0, 0, 0} << 5;
        QTest::newRow("jump to position") << 100 << QList<int>{40} << 40;
        QTest::newRow("then one step") << 100 << QList<int>{40, 0} << 41;
        QTest::newRow("position back") << 10 << QList<int>{5, 2} << 2;
        // A full bar ignores even a lower position: 3 of 3 stays 3, while 5 of 10 may go back to
        // 2.
        QTest::newRow("full bar stays") << 3 << QList<int>{3, 1} << 3;
        // QProgressBar ignores a value outside its range, so passing 25 straight on would leave
        // the bar at 0. The row wants it limited to 10, and the next one wants -3 to give 0, not
        // the earlier 4.
        QTest::newRow("position above steps shows full") << 10 << QList<int>{25} << 10;
        QTest::newRow("negative position") << 10 << QList<int>{4, -3} << 0;
        QTest::newRow("largest 16-bit steps") << 32767 << QList<int>{32767, 0} << 32767;
    }
    void counted()
    {
        QFETCH(int, steps);
        QFETCH(QList<int>, positions);
        QFETCH(int, expected);
        mProgress::OpenProgress(QStringLiteral("Loading database"), steps);
        frmProgress *w = box();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Loading database"));
        // With a step count the text given becomes the title and the status line starts empty. An
        // open-ended box puts that text in the status line instead.
        QCOMPARE(w->lbStatus->text(), QString());
        QCOMPARE(w->prgBar->minimum(), 0);
        QCOMPARE(w->prgBar->maximum(), steps);
        QCOMPARE(w->prgBar->value(), 0);
        QVERIFY(!w->tmrAuto->isActive());
        for (int p : positions)
            mProgress::StepProgress(QString(), p);
        QCOMPARE(w->prgBar->value(), expected);
    }

    void texts()
    {
        mProgress::OpenProgress(QStringLiteral("Converting"), 4);
        mProgress::StepProgress(QStringLiteral("Folder A"), 0);
        QCOMPARE(box()->lbStatus->text(), QStringLiteral("Folder A"));
        // An empty text moves the bar but keeps the status already shown.
        mProgress::StepProgress(QString(), 0);
        QCOMPARE(box()->lbStatus->text(), QStringLiteral("Folder A"));
        QCOMPARE(box()->windowTitle(), QStringLiteral("Converting"));
    }

    void openEnded()
    {
        mProgress::OpenProgress(QStringLiteral("Opening SQL database"), 0);
        frmProgress *w = box();
        QCOMPARE(w->windowTitle(), QStringLiteral("Vesk"));
        QCOMPARE(w->lbStatus->text(), QStringLiteral("Opening SQL database"));
        QCOMPARE(w->prgBar->maximum(), 10);
        QVERIFY(w->tmrAuto->isActive());
        QCOMPARE(w->tmrAuto->interval(), 1000);
        // The timer's slot is called by hand to save ten seconds of waiting. Ten calls fill the
        // bar to its maximum of 10, and the eleventh starts it again at 0.
        for (int i = 0; i < 10; ++i)
            w->tmrAuto_Timer();
        QCOMPARE(w->prgBar->value(), 10);
        w->tmrAuto_Timer();
        QCOMPARE(w->prgBar->value(), 0);
        // Opened again with steps, the timer no longer moves the bar.
        mProgress::OpenProgress(QStringLiteral("Loading"), 3);
        QVERIFY(!w->tmrAuto->isActive());
        QCOMPARE(w->prgBar->maximum(), 3);
    }

    void closeShowsFullBar()
    {
        mProgress::OpenProgress(QStringLiteral("Loading"), 8);
        mProgress::StepProgress(QString(), 3);
        QPointer<frmProgress> w = box();
        // The box is gone from Instance once closed, so its last value is caught by a spy.
        // Attached after the step to 3, it records only what closing does.
        QSignalSpy values(w->prgBar, &QProgressBar::valueChanged);
        mProgress::CloseProgress();
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.last().first().toInt(), 8);
        // The box is given up at once, though the object itself is deleted only when the deferred
        // delete is handled below.
        QCOMPARE(frmProgress::Instance(false), nullptr);
        QVERIFY(!w || !w->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
        // Closing again, with no box open, does nothing.
        mProgress::CloseProgress();
        QCOMPARE(frmProgress::Instance(false), nullptr);
    }

    // The box's closing repaint runs the program's events. A window whose
    // handler waits while the box closes, asked to close in that repaint
    // (its close box, a timer), keeps its close until the handler returns,
    // as a close that comes in the handler's wait does.
    void closeInTheClosingRepaintWaitsForTheHandler()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        mProgress::OpenProgress(QStringLiteral("Loading"), 2);
        bool visibleInside = false, cancelled = false;
        {
            vesk::WaitScope wait(&window);
            // Queued, not run here: the close happens when CloseProgress lets events through,
            // while the wait scope is still open.
            QTimer::singleShot(0, &window, [&window] { window.close(); });
            mProgress::CloseProgress();
            // Read inside the block, because leaving it ends the wait and lets the held close go
            // ahead.
            visibleInside = window.isVisible();
            cancelled = wait.cancelled();
        }
        QVERIFY(visibleInside);
        QVERIFY(cancelled); // the handler is told to end
        QVERIFY(!window.isVisible()); // and the close is made once it has
    }

    void stepOnClosedBoxCreatesItHidden()
    {
        QCOMPARE(frmProgress::Instance(false), nullptr);
        // A step with no box open creates one and sets its text but does not show it, so a late
        // step brings no window up.
        mProgress::StepProgress(QStringLiteral("late"), 0);
        QVERIFY(frmProgress::Instance(false));
        QVERIFY(!box()->isVisible());
        QCOMPARE(box()->lbStatus->text(), QStringLiteral("late"));
    }

    void controls()
    {
        mProgress::OpenProgress(QStringLiteral("x"), 1);
        QWidget *w = box();
        // Looks the controls up by object name rather than by member, so renaming an object fails
        // here, with the missing name as the message.
        for (const char *name : {"lbStatus", "prgBar", "Image1"})
            QVERIFY2(w->findChild<QWidget *>(QLatin1String(name)), name);
        QVERIFY(w->findChild<QTimer *>(QStringLiteral("tmrAuto")));
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(w->windowFlags() & Qt::WindowCloseButtonHint));
    }
};

QTEST_MAIN(tst_Progress)
#include "tst_progress.moc"
