/*
 * Drives the splash window through its load, the ways to close it and the password step that
 * follows a close. A splash made directly is loaded with a long interval to look at its labels,
 * timer and pictures, while ShowSplash also takes a continuation that receives the step's verdict.
 * PasswordStep is static and so shared by the tests: init installs one that accepts, a test may
 * replace it before it shows a splash, and cleanup clears it.
 */
#include "frmSplash.h"
#include "mVariable.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
// Waits until the events posted before this call have been handled (what a
// close posts, the password step among them).
bool postedSoFarHandled()
{
    // Held by shared pointer because a wait that times out returns while the timer may still be
    // pending, and its lambda would then write to the flag after this function has ended.
    auto done = std::make_shared<bool>(false);
    QTimer::singleShot(0, qApp, [done] { *done = true; });
    return QTest::qWaitFor([done] { return *done; }, 30000);
}
}

class tst_frmSplash : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        frmSplash::PasswordStep = [](const QIcon &) { return true; };
    }
    void cleanup() { frmSplash::PasswordStep = nullptr; }

    void texts()
    {
        frmSplash s;
        s.Form_Load(60000);
        QCOMPARE(s.lblCompanyProduct->text(), QStringLiteral("Orva Remote Management"));
        QVERIFY(s.lblVersion->text().startsWith(QStringLiteral("Version ")));
        QVERIFY(s.lblVersion->text().contains(QStringLiteral(" - ")));
        QCOMPARE(s.lblInfo->text(), QStringLiteral("For latest version and documentation:"));
        QCOMPARE(s.lblUrl->text(), frmSplash::MakerUrl());
        QCOMPARE(s.tmrForm->interval(), 60000);
        QVERIFY(s.tmrForm->isActive());
        QVERIFY(!s.imgLogo16->isHidden());
    }

    void eightBitDisplay()
    {
        mVariable::ScreenBitsPerPixel = 8;
        frmSplash s;
        s.Form_Load(60000);
        // Put back before the checks, since a failing QVERIFY returns at once and would leave 8
        // bits set for the tests after it.
        mVariable::ScreenBitsPerPixel = 32;
        QVERIFY(s.imgLogo16->isHidden());
        QVERIFY(!s.imgLogo8->isHidden());
    }

    // What closes the splash, and the password step that follows every close.
    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("timer") << "timer" << true;
        QTest::newRow("key") << "key" << true;
        QTest::newRow("click on the window") << "window" << true;
        QTest::newRow("click on the product") << "lblCompanyProduct" << true;
        QTest::newRow("click on the version") << "lblVersion" << true;
        QTest::newRow("click on the band") << "Frame1" << true;
        QTest::newRow("click on the picture") << "imgLogo16" << true;
        QTest::newRow("click on the 8-bit picture") << "imgLogo8" << true;
        QTest::newRow("click on the info line") << "lblInfo" << true;
        QTest::newRow("click on the address") << "lblUrl" << false;
    }
    void closing()
    {
        QFETCH(QString, how);
        QFETCH(bool, closes);
        int steps = 0;
        QList<bool> next;
        frmSplash::PasswordStep = [&](const QIcon &) {
            ++steps;
            return true;
        };
        const bool byTimer = how == QLatin1String("timer");
        QPointer<frmSplash> s = frmSplash::ShowSplash(QIcon(), [&](bool goOn, const QIcon &) { next << goOn; },
                                                      byTimer ? 100 : 60000);
        QVERIFY(s);
        if (!byTimer) {
            // The test holds the splash for its key or click: nothing but the
            // timer would close it. The timer's own row waits for the close
            // alone, whether or not the window was exposed before it.
            s->tmrForm->stop();
            QVERIFY(QTest::qWaitForWindowExposed(s, 30000));
        }
        // The window row clicks 3 pixels in from the top right corner; in the other click rows the
        // text in how is the object name given to findChild.
        if (how == QLatin1String("key"))
            QTest::keyClick(s, Qt::Key_Space);
        else if (how == QLatin1String("window"))
            QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 3, 3));
        else if (!byTimer)
            QTest::mouseClick(s->findChild<QWidget *>(how), Qt::LeftButton);
        if (closes) {
            QTRY_COMPARE_WITH_TIMEOUT(next, QList<bool>{true}, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(s.isNull(), 30000);
            QCOMPARE(steps, 1);
        } else {
            // A close that must not happen cannot be waited for, so the events already posted are
            // run first and the splash must still be there.
            QVERIFY(postedSoFarHandled());
            QVERIFY(s && s->isVisible());
            QCOMPARE(steps, 0);
            // Still open in this row, and its continuation refers to locals of this test, so it
            // goes before they do.
            delete s.data();
        }
    }

    void refusedPasswordEndsTheChain()
    {
        frmSplash::PasswordStep = [](const QIcon &) { return false; };
        QList<bool> next;
        QPointer<frmSplash> s = frmSplash::ShowSplash(QIcon(), [&](bool goOn, const QIcon &) { next << goOn; }, 60000);
        s->Unload();
        s->Unload(); // a second close does not run the step again
        QVERIFY(postedSoFarHandled());
        QCOMPARE(next, QList<bool>{false});
    }
};

QTEST_MAIN(tst_frmSplash)
#include "tst_frmsplash.moc"
