// The starting help over an empty inventory: its layout by database kind,
// the root's name (refused when empty, written to the database file at once
// unless the session is read-only), and the main window held and given back.
#include "Inventory.h"
#include "ConsoleSetup.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmHelp.h"
#include "frmMain.h"
#include "mTranslate.h"
#include "mVariable.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Puts a frmMain over a local inventory in each test and has frmHelp::DispHelp open the help,
// which the tests then reach through frmHelp::instance(). The global Settings steer it: DBType
// picks the layout and DBFile names the file that OK writes. The help becomes visible from a
// timer, so visibility is checked only after waiting with the event loop running. Closing merely
// schedules the window's deletion, so a test sends the DeferredDelete events itself before it
// checks that the window is gone or opens the next one.
class tst_Help : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // The tests compare the title and labels with literal English strings, so the texts must
        // be loaded before the first window is built.
        vesk::test::useEnglishTexts();
        Settings.DHCPServer = 0;
    }
    void cleanup()
    {
        if (frmHelp::instance()) {
            // The help refuses to close while its name is empty, so any text is put in first;
            // otherwise a test that failed with a cleared name would leave its window to the next
            // one.
            frmHelp::instance()->txtRoot->setText("x");
            frmHelp::instance()->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Settings.DBType = 0;
    }

    void layoutByDatabaseKind_data()
    {
        QTest::addColumn<int>("dbType");
        QTest::newRow("text file") << 0;
        QTest::newRow("SQL") << 1;
    }
    void layoutByDatabaseKind()
    {
        QFETCH(int, dbType);
        Settings.DBType = dbType;
        Inventory inv;
        // No test here creates none.ovd, so this load leaves just the root node.
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmMain main(inv);
        // Set beforehand so that the check below proves DispHelp clears it.
        MainFollowsDialog = true;
        frmHelp::DispHelp(&main);
        frmHelp *w = frmHelp::instance();
        QVERIFY(w);
        QVERIFY(!main.isEnabled());
        QVERIFY(!MainFollowsDialog);
        QVERIFY(!w->isVisible()); // shown by its timer
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 30000);
        QCOMPARE(w->windowTitle(), QStringLiteral("Vesk Starting Help"));
        QCOMPARE(w->txtRoot->text(), QStringLiteral("Orva Network"));
        // isVisible() is also false while the parent window is hidden, so this has to come after
        // the wait. The fourth title and help text appear only for DBType 1.
        QCOMPARE(w->lblIconTitle[3]->isVisible(), dbType == 1);
        QCOMPARE(w->lblIconHelp[3]->isVisible(), dbType == 1);
        QVERIFY(w->lblIconHelp[3]->text().contains("exisiting"));
        QVERIFY(w->lblIconHelp[0]->isVisible() && w->lblIconHelp[2]->isVisible());
    }

    void textModeHeightIsShorter()
    {
        // Indexed by DBType: 0 is the text file layout, 1 the SQL one.
        int heights[2];
        for (int type = 0; type < 2; ++type) {
            Settings.DBType = type;
            Inventory inv;
            inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
            frmMain main(inv);
            frmHelp::DispHelp(&main);
            QTRY_VERIFY_WITH_TIMEOUT(frmHelp::instance()->isVisible(), 30000);
            heights[type] = frmHelp::instance()->height();
            frmHelp::instance()->close();
            // Deletes this round's window now, while its main window and inventory still exist, so
            // that the next DispHelp starts afresh.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(heights[0] < heights[1]);
    }

    // An empty name: OK is disabled and the close box does nothing.
    void emptyNameKeepsTheWindow()
    {
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmMain main(inv);
        frmHelp::DispHelp(&main);
        // The QPointer turns null when the window is deleted, which the check after the close
        // relies on.
        QPointer<frmHelp> w = frmHelp::instance();
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 30000);
        w->txtRoot->clear();
        QVERIFY(!w->cmdOK->isEnabled());
        // close() returns false when the window ignores the close event.
        QVERIFY(!w->close());
        QVERIFY(w && w->isVisible());
        QVERIFY(!main.isEnabled());
        w->txtRoot->setText("Plant");
        QVERIFY(w->cmdOK->isEnabled());
        QVERIFY(w->close()); // the close box keeps the typed name, without writing the file
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        QVERIFY(main.isEnabled());
        QCOMPARE(inv.nodeText(Inventory::RootKey), QStringLiteral("Plant"));
    }

    // OK in text mode writes the name into the file at once; a read-only
    // session (another console holds the database) keeps it in memory.
    void okWritesTheFile_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("own database") << false;
        QTest::newRow("read-only session") << true;
    }
    void okWritesTheFile()
    {
        QFETCH(bool, readOnly);
        // Each row has its own file, so the existence check cannot be met by the other row's
        // output.
        const QString file = m_dir.filePath(readOnly ? "ro.ovd" : "own.ovd");
        QFile::remove(file);
        Settings.DBFile = file;
        Inventory inv;
        inv.LoadDatabase(file, true);
        inv.setDatabaseReadOnly(readOnly);
        frmMain main(inv);
        frmHelp::DispHelp(&main);
        frmHelp *w = frmHelp::instance();
        w->txtRoot->setText("Head; Office");
        // The click comes before any wait for the timer, so OK must work while the window is still
        // hidden.
        w->cmdOK->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(frmHelp::instance(), nullptr);
        QVERIFY(main.isEnabled());
        // The typed semicolon is stored as a comma in both rows, so the change does not depend on
        // the file being written.
        QCOMPARE(inv.nodeText(Inventory::RootKey), QStringLiteral("Head, Office"));
        QCOMPARE(QFile::exists(file), !readOnly);
        if (!readOnly) {
            ScriptedPrompt prompt;
            // A second inventory reads the file back, proving the name reached the disk and not
            // just memory.
            Inventory again;
            again.LoadDatabase(file);
            QCOMPARE(again.nodeText(Inventory::RootKey), QStringLiteral("Head, Office"));
            QVERIFY(!inv.DatabaseModified());
        }
    }

    void noNodeAtAll()
    {
        Inventory inv;
        // Unlike a load of a missing file, this leaves not even a root, so DispHelp itself has to
        // add one with the default name and the Closed image.
        inv.clearForLoad();
        inv.loaderFinish();
        QVERIFY(!inv.hasNode(Inventory::RootKey));
        frmMain main(inv);
        frmHelp::DispHelp(&main);
        QCOMPARE(frmHelp::instance()->txtRoot->text(), QStringLiteral("Orva Network"));
        QVERIFY(inv.hasNode(Inventory::RootKey));
        QCOMPARE(inv.nodeImage(Inventory::RootKey), QStringLiteral("Closed"));
    }

    // The main window's check at start-up opens the help only over an empty inventory.
    void openedByTheEmptyCheck()
    {
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmMain main(inv);
        main.ShowStartingHelp = [&main] { frmHelp::DispHelp(&main); };
        // One folder under the root is enough for CheckEmptyDB to count the inventory as not
        // empty.
        inv.AddFolder(Inventory::RootKey, "Folder");
        main.CheckEmptyDB();
        QCOMPARE(frmHelp::instance(), nullptr);
        Inventory empty;
        empty.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmMain main2(empty);
        main2.ShowStartingHelp = [&main2] { frmHelp::DispHelp(&main2); };
        main2.CheckEmptyDB();
        QVERIFY(frmHelp::instance());
    }
};

// Supplies main() with the QApplication that the widgets need.
QTEST_MAIN(tst_Help)
#include "tst_help.moc"
