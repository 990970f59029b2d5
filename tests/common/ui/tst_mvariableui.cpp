/*
 * Checks the mVariable helpers that touch windows and the desktop: restyling a form by screen
 * depth, moving the main window with a tool window, asking for a folder, and opening a document or
 * starting a program. The window tests set global variables first, call the helper, and read the
 * result off real widgets. The folder and document tests put a scripted prompt or a URL handler in
 * the way, so no dialog or viewer is needed. The globals outlive a test, so each test sets the
 * ones it relies on.
 */
#include "ScriptedPrompt.h"
#include "mVariableUi.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// QDesktopServices calls its handler by slot name with one QUrl, which is why this is a QObject
// with a slot and not a plain function.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class TestVariableUi : public QObject {
    Q_OBJECT

    struct Form {
        // Must stay the first member: the controls below take its address as their parent while
        // they are initialised, and it deletes them when the form goes.
        QWidget window;
        QPushButton *cmdOK = new QPushButton(&window);
        QPushButton *btnOther = new QPushButton(&window);
        QFrame *frmBox = new QFrame(&window);
        QGroupBox *frmGroup = new QGroupBox(&window);
        QMenu *mnuFile = new QMenu(&window);
        Form()
        {
            // cmdOK and btnOther are both plain buttons in the same window, yet only the first is
            // expected to change, so the names set here matter to the result.
            cmdOK->setObjectName("cmdOK");
            btnOther->setObjectName("btnOther");
            frmBox->setObjectName("frmBox");
            // A new QFrame has no frame already. Without this shape the 8 bit row would pass even
            // if nothing had been restyled.
            frmBox->setFrameShape(QFrame::Box);
            frmGroup->setObjectName("frmGroup");
            mnuFile->setObjectName("mnuFile");
        }
    };

private slots:
    void restyleOnlyAt8Bits_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("restyled");
        QTest::newRow("8") << 8 << true;
        QTest::newRow("16") << 16 << false;
        QTest::newRow("24") << 24 << false;
        QTest::newRow("32") << 32 << false;
    }
    void restyleOnlyAt8Bits()
    {
        QFETCH(int, depth);
        QFETCH(bool, restyled);
        mVariable::ScreenBitsPerPixel = depth;
        Form f;
        mVariable::RestyleControls(&f.window);
        QCOMPARE(!f.cmdOK->styleSheet().isEmpty(), restyled);
        QCOMPARE(f.frmBox->frameShape(), restyled ? QFrame::NoFrame : QFrame::Box);
        QCOMPARE(f.frmGroup->isFlat(), restyled);
        QCOMPARE(!f.mnuFile->styleSheet().isEmpty(), restyled);
        QVERIFY(f.btnOther->styleSheet().isEmpty());
        // A null window must be accepted. The call comes before the depth goes back to 32, so the
        // first row tries it with restyling in force.
        mVariable::RestyleControls(nullptr);
        mVariable::ScreenBitsPerPixel = 32;
    }

    void restoreMainWindow_data()
    {
        QTest::addColumn<bool>("follows");
        QTest::addColumn<int>("top");
        QTest::addColumn<bool>("startMinimised");
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("expected");
        // The sign of top picks the action: -4800 minimises, 1200 or 1 applies the saved state, 0
        // leaves the window alone. With the flag clear no sign has an effect. Rows that expect no
        // change start in a state the action would have altered.
        const int none = Qt::WindowNoState, min = Qt::WindowMinimized, max = Qt::WindowMaximized;
        QTest::newRow("negative minimises") << true << -4800 << false << none << min;
        QTest::newRow("positive restores saved") << true << 1200 << true << max << max;
        QTest::newRow("positive restores normal") << true << 1 << true << none << none;
        QTest::newRow("zero nothing") << true << 0 << true << none << min;
        QTest::newRow("flag clear, positive") << false << 1200 << true << none << min;
        QTest::newRow("flag clear, negative") << false << -4800 << false << none << none;
    }
    void restoreMainWindow()
    {
        QFETCH(bool, follows);
        QFETCH(int, top);
        QFETCH(bool, startMinimised);
        QFETCH(int, saved);
        QFETCH(int, expected);
        QWidget main;
        // RestoreMainWindow is handed a number and no window, so the test names and shows its main
        // window beforehand.
        main.setObjectName("frmMain");
        main.show();
        if (startMinimised)
            main.setWindowState(Qt::WindowMinimized);
        MainFollowsDialog = follows;
        mVariable::SavedWindowState = saved;
        mVariable::RestoreMainWindow(top);
        QCOMPARE(int(main.windowState()), expected);
        MainFollowsDialog = false;
    }

    // Minimising and restoring a followed tool window carries the main window.
    void followToolWindow()
    {
        QWidget main;
        main.setObjectName("frmMain");
        main.show();
        QWidget tool;
        tool.setObjectName("frmCommand");
        tool.show();
        mVariable::FollowToolWindow(&tool);
        // Maximised differs from the state the main window starts in, so the check after the
        // restore cannot pass on a window that merely went back to normal.
        mVariable::SavedWindowState = Qt::WindowMaximized;
        MainFollowsDialog = true;
        tool.setWindowState(Qt::WindowMinimized);
        // A minimised window reports -1 and a restored one a positive top, the same signs that
        // RestoreMainWindow tells apart.
        QCOMPARE(mVariable::WindowTop(&tool), -1);
        QVERIFY(main.isMinimized());
        tool.setWindowState(Qt::WindowNoState);
        QVERIFY(mVariable::WindowTop(&tool) > 0);
        QCOMPARE(main.windowState(), Qt::WindowMaximized);
        // DisableMain cleared the flag: the main window stays.
        MainFollowsDialog = false;
        tool.setWindowState(Qt::WindowMinimized);
        QVERIFY(!main.isMinimized());
    }

    void browseForFolder()
    {
        ScriptedPrompt prompt;
        // Answers are used in the order queued: a path for the first call, then nullopt for a
        // prompt given up, which comes back as an empty string.
        prompt.inputs.enqueue(QStringLiteral("/srv/setups"));
        prompt.inputs.enqueue(std::nullopt);
        QCOMPARE(mVariable::BrowseForFolder(nullptr, "Please select the set-up folder."), QStringLiteral("/srv/setups"));
        QCOMPARE(mVariable::BrowseForFolder(nullptr, "Please select the firmware folder."), QString());
        QCOMPARE(prompt.shown.size(), 2);
        QCOMPARE(prompt.shown[0].kind, QStringLiteral("folder"));
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Please select the set-up folder."));
    }

    void shellExecuteOpensDocuments()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        QTemporaryDir dir;
        mVariable::ShellExecuteFile("open", "https://example.org/manual.pdf", "", "", 1);
        // A relative name is resolved against the folder argument. The file is never created, so
        // the URL has to be passed on without the file being there.
        mVariable::ShellExecuteFile("open", "help/manual.pdf", "", dir.path(), 1);
        mVariable::ShellExecuteFile("open", "/usr/share/doc/x.txt", "", "", 1);
        // An empty name opens nothing, hence three URLs from four calls.
        mVariable::ShellExecuteFile("open", "", "", "", 1);
        // Unset before the comparisons, because a failing QCOMPARE returns at once and would leave
        // the handlers registered.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls.size(), 3);
        QCOMPARE(catcher.urls[0], QUrl("https://example.org/manual.pdf"));
        QCOMPARE(catcher.urls[1], QUrl::fromLocalFile(dir.filePath("help/manual.pdf")));
        QCOMPARE(catcher.urls[2], QUrl::fromLocalFile("/usr/share/doc/x.txt"));
    }

    // A program with parameters runs with them as separate arguments, in the folder.
    void shellExecuteStartsProgram()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The quotes keep "a b.txt" together, so touch gets two arguments and not three. Both
        // names are relative and land in the temporary folder only if the program is started
        // there.
        mVariable::ShellExecuteFile("open", "touch", "\"a b.txt\" c.txt", dir.path(), 1);
        // The program runs as a process of its own, so its files may appear after the call has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("a b.txt")) && QFile::exists(dir.filePath("c.txt")), 30000);
        QVERIFY(QFile::exists(dir.filePath("a b.txt")));
        QVERIFY(QFile::exists(dir.filePath("c.txt")));
    }
};

QTEST_MAIN(TestVariableUi)
#include "tst_mvariableui.moc"
