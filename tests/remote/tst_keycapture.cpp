// The keyboard capture of the session windows and the activation watch that
// keeps it to the time the program is active.
#include "ActivationWatch.h"
#include "KeyCapture.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

// Checks two things that follow the program's activation: a watch that turns activation changes
// into the flag ViewerHasFocus (-1 active, 0 inactive) and into calls of an install and a remove
// hook, and a capture that grabs a widget's key events and hands them to a handler as scan codes.
// The watch tests drive it directly or through the application's state signal; the capture tests
// send hand-made key events to a shown window. The watched window, the flag and the grabbing
// widget are shared by the whole process, so a test gives back what it took and cleanup() resets
// the globals.
class TestKeyCapture : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after a test function and after a data row, so the next one starts with no
    // viewer kind and a cleared flag.
    void cleanup()
    {
        ViewerKind = 0;
        ViewerHasFocus = 0;
    }

    void activation_data()
    {
        QTest::addColumn<int>("viewerKind");
        QTest::addColumn<int>("hooksKind");
        QTest::addColumn<bool>("hooksRun");
        // The hooks run in the rows whose two kinds are equal and not zero; in the others the flag
        // still follows the activation.
        QTest::newRow("remote control") << 2 << 2 << true;
        QTest::newRow("VNC") << 1 << 1 << true;
        QTest::newRow("no session kind: flag only") << 0 << 2 << false;
        QTest::newRow("other kind's hooks untouched") << 1 << 2 << false;
    }
    void activation()
    {
        QFETCH(int, viewerKind);
        QFETCH(int, hooksKind);
        QFETCH(bool, hooksRun);
        QWidget w;
        int installs = 0, removes = 0;
        ViewerKind = short(viewerKind);
        // The hooks count into locals captured by reference, so the watch must end before this
        // function returns; the restore below ends it.
        mFocus::WatchActivation(&w, {short(hooksKind), [&] { ++installs; return true; }, [&] { ++removes; }});
        // Starting the watch already marks the viewer as active, before an activation change is
        // reported.
        QCOMPARE(ViewerHasFocus, short(-1));
        mFocus::ActivationChanged(false);
        QCOMPARE(ViewerHasFocus, short(0));
        QCOMPARE(removes, hooksRun ? 1 : 0);
        mFocus::ActivationChanged(true);
        QCOMPARE(ViewerHasFocus, short(-1));
        QCOMPARE(installs, hooksRun ? 1 : 0);

        mFocus::RestoreWindowProc(&w);
        QCOMPARE(mFocus::WatchedWindow(), nullptr);
        mFocus::ActivationChanged(false); // no longer watched: nothing happens
        QCOMPARE(removes, hooksRun ? 1 : 0);
        QCOMPARE(ViewerHasFocus, short(-1));
        mFocus::RestoreWindowProc(&w); // a second restore does nothing
    }

    void restoreOfAnotherWindowKeepsTheWatch()
    {
        QWidget a, b;
        mFocus::WatchActivation(&a, {});
        mFocus::RestoreWindowProc(&b);
        QCOMPARE(mFocus::WatchedWindow(), &a);
        mFocus::RestoreWindowProc(&a);
    }

    void applicationStateDrivesTheWatch()
    {
        QWidget w;
        int removes = 0;
        ViewerKind = 2;
        mFocus::WatchActivation(&w, {2, [] { return true; }, [&] { ++removes; }});
        // Emitted by hand, so the test does not depend on a window manager taking the focus away.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(removes, 1);
        QCOMPARE(ViewerHasFocus, short(0));
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(ViewerHasFocus, short(-1));
        mFocus::RestoreWindowProc(&w);
    }

    void captureGrabsAndReleases()
    {
        QWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QList<int> scans;
        QList<bool> releases;
        KeyCapture cap(&w, [&](const KeyCapture::Event &e) {
            scans.append(e.key.scan);
            releases.append(e.release);
            // The returned true is what keeps a key from the window; A returns false and goes on
            // to it.
            return e.key.scan == 0x01; // Esc kept from the window
        });
        QVERIFY(cap.Install());
        QCOMPARE(KeyCapture::GrabbingWidget(), &w);

        // The handler sees the X key code less 8: 38 becomes 30, which is 0x1E, and the 9 of Esc
        // becomes 0x01.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38 /* X key code of A */, 0, 0, "a");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
        QApplication::sendEvent(&w, &press);
        QApplication::sendEvent(&w, &release);
        // Fails just when the event is reported as handled and yet left unaccepted.
        QVERIFY(!QApplication::sendEvent(&w, &esc) || esc.isAccepted());
        QCOMPARE(scans, (QList<int>{0x1E, 0x1E, 0x01}));
        QCOMPARE(releases, (QList<bool>{false, true, false}));

        // Esc, still down as the capture ends, is let go then.
        cap.Remove();
        // A was already released, so Remove() adds a release for Esc alone.
        QCOMPARE(scans, (QList<int>{0x1E, 0x1E, 0x01, 0x01}));
        QCOMPARE(releases, (QList<bool>{false, true, false, true}));
        QCOMPARE(KeyCapture::GrabbingWidget(), nullptr);
        QApplication::sendEvent(&w, &press);
        QCOMPARE(scans.size(), 4); // no longer captured
    }

    // A release whose press went elsewhere (the Enter that closed a prompt)
    // never reaches the handler; a held key's repeated releases do.
    void releaseWithoutItsPressIsKept()
    {
        QWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QList<bool> seen;
        KeyCapture cap(&w, [&](const KeyCapture::Event &e) {
            seen.append(e.release);
            return true;
        });
        cap.Install();
        QKeyEvent enterUp(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, 36, 0, 0);
        QApplication::sendEvent(&w, &enterUp);
        QCOMPARE(seen, QList<bool>{});
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, 0, 0);
        QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, 36, 0, 0, QString(), true);
        QApplication::sendEvent(&w, &down);
        QApplication::sendEvent(&w, &repeatUp);
        QApplication::sendEvent(&w, &down);
        QApplication::sendEvent(&w, &enterUp);
        // The release before this one used up the last press, so this one is dropped and the list
        // stays at four entries.
        QApplication::sendEvent(&w, &enterUp);
        QCOMPARE(seen, (QList<bool>{false, true, false, true}));
    }

    void destroyedCaptureReleasesTheGrab()
    {
        QWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        {
            // The inner block ends the capture's life while the widget still exists, so the
            // destructor alone has to give up the grab.
            KeyCapture cap(&w);
            cap.Install();
            QCOMPARE(KeyCapture::GrabbingWidget(), &w);
        }
        QCOMPARE(KeyCapture::GrabbingWidget(), nullptr);
    }
};

QTEST_MAIN(TestKeyCapture)
#include "tst_keycapture.moc"
