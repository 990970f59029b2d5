// Each window that reads a file beside itself, the file on a volume whose
// open does not answer: while the read waits, every control of the window
// but its close and its live ones is greyed and acts on nothing when
// pressed, and the close ends the wait and closes the window.
#include "ConsoleSetup.h"
#include "HangGuard.h"
#include "HeldWindow.h"
#include "HungMount.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "TestFiles.h"
#include "frmDispFile.h"
#include "frmStatus.h"

#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Both rows run the same steps: the read is called on the test's own thread, and the pump
// installed beforehand looks at the window, presses its controls and closes it from inside that
// call.
class TestReadsBeside : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        vesk::test::useEnglishTexts();
    }

    void windowHeldDuringItsRead_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("Display window, an output file") << "display";
        QTest::newRow("status window, the archived set-up") << "status";
    }
    void windowHeldDuringItsRead()
    {
        QFETCH(QString, window);
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        // The mount point is named after the row, so the two rows do not share one.
        vesk::test::HungMount hung(m_dir.filePath(window), QStringLiteral("held.txt"),
                                   "BEGIN_OV\r\ns1_predefined_setup=vt220\r\nEND_OV_SETUP\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        ScriptedPrompt prompt;
        Settings.SetupFolder = m_dir.path();
        QPointer<QWidget> w;
        std::function<void()> read;
        QPushButton *close = nullptr;
        if (window == QLatin1String("display")) {
            frmDispFile::InitFileList();
            auto *d = new frmDispFile;
            // Closing deletes the window, so later steps go through the QPointer, which then turns
            // null.
            d->setAttribute(Qt::WA_DeleteOnClose);
            w = d;
            close = d->cmdClose;
            read = [d, &hung] { d->LoadFileText(hung.filePath()); };
        } else {
            auto *s = new frmStatus;
            w = s;
            read = [s, &hung] { s->ReadArchiveFile(hung.filePath()); };
        }
        w->show();
        QStringList acted;
        bool looked = false;
        // Nothing is pressed before an open is held, because the window is not yet waiting then.
        // The flag is set ahead of the presses, so a nested pump call returns at once.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (looked || hung.heldOpens() == 0 || !w)
                return;
            looked = true;
            acted = vesk::test::pressEveryControlButLive(w);
            if (close) {
                QVERIFY(close->isEnabled());
                QTest::mouseClick(close, Qt::LeftButton);
            } else {
                w->close();
            }
        });
        // The pump refers to locals of this function, so it has to go on an early return too.
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        {
            const vesk::test::HangGuard guard("a window's read of a file whose open is held");
            read();
        }
        QVERIFY(looked);
        QVERIFY2(acted.isEmpty(), qPrintable(acted.join(QStringLiteral(" | "))));
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        // A deleted window and a hidden one both count as closed.
        QTRY_VERIFY(!w || !w->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete w.data();
        // The open is let go after the window has gone, which shows that the close did not need
        // the file's answer. The thread held in it can then end, and the count falls to 0.
        hung.release();
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }
};

QTEST_MAIN(TestReadsBeside)
#include "tst_readsbeside.moc"
