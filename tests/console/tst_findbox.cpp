// The Find dialog: the Find It rule, the options handed to the main
// window's search in index order, and the close box keeping the last search.
#include "Mnemonics.h"
#include "Inventory.h"
#include "ConsoleSetup.h"
#include "Settings.h"
#include "ScriptedPrompt.h"
#include "frmFind.h"
#include "frmMain.h"
#include "mTranslate.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// Runs the Find dialog against one main window that serves all the tests. Each test opens the
// dialog from the search state stored in that window, works its boxes and buttons, and compares
// what comes back. Find It changes the stored state, and later tests see the change, so
// firstOpening has to stay ahead of findIt. cleanup() removes a dialog left open, so that the next
// test gets a new one.
class tst_FindBox : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The main window is built on this inventory. Members are destroyed in reverse order, so the
    // window declared after it goes first.
    Inventory m_inv;
    std::unique_ptr<frmMain> m_main;

    frmSearch *openWithMainState()
    {
        frmMain &m = *m_main;
        // The arguments after the pattern follow the index order of chkFind, from folder names at
        // 0 to from root at 5.
        frmSearch::InitBox(m.FindPattern, m.FindFolderNames, m.FindTerminalNames, m.FindCharacteristics,
                           m.FindWholeString, m.FindMatchCase, m.FindFromRoot);
        return frmSearch::instance();
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        Settings.DHCPServer = 0;
        m_inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString f = m_inv.AddFolder(Inventory::RootKey, "Site");
        // The folder and its device are in place before the main window is built on the inventory.
        m_inv.AddDevice(f, "Term-1", "010.000.000.001", "02:5E:71:00:00:01", "", "");
        m_main = std::make_unique<frmMain>(m_inv);
    }
    void cleanup()
    {
        if (frmSearch::instance())
            frmSearch::instance()->close();
        // Deletions asked for with deleteLater wait for an event loop. Sending them here removes
        // the closed dialog before the next test asks for instance().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The first Find after the start shows the start-up state.
    void firstOpening()
    {
        frmSearch *w = openWithMainState();
        QVERIFY(w->isVisible());
        // The main window stays disabled as long as the dialog is open.
        QVERIFY(!m_main->isEnabled());
        QCOMPARE(w->windowTitle(), QStringLiteral("Find..."));
        QCOMPARE(w->txtPattern->text(), QString());
        const bool expected[6] = {true, true, true, false, false, true};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(w->chkFind[i]->isChecked(), expected[i]);
        // The three look-at boxes are ticked, so the empty pattern alone keeps the button off.
        QVERIFY(!w->cmdFindIt->isEnabled());
        QCOMPARE(vesk::ui::WithoutMnemonic(w->chkFind[3]->text()), QStringLiteral("Match whole string only"));
    }

    void findRule_data()
    {
        QTest::addColumn<QString>("pattern");
        // Character i is the wanted state of chkFind[i], so "000100" ticks only the whole string
        // box.
        QTest::addColumn<QString>("ticks"); // six 0/1
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty pattern") << "" << "111111" << false;
        QTest::newRow("folder names only") << "x" << "100000" << true;
        QTest::newRow("terminal names only") << "x" << "010000" << true;
        QTest::newRow("characteristics only") << "x" << "001000" << true;
        // Indexes 3 to 5 only refine a search; without one of the first three there is nothing to
        // look at.
        QTest::newRow("no look-at box, whole string") << "x" << "000100" << false;
        QTest::newRow("no box at all") << "x" << "000000" << false;
        QTest::newRow("no look-at box, all others") << "x" << "000111" << false;
    }
    void findRule()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, ticks);
        QFETCH(bool, enabled);
        frmSearch *w = openWithMainState();
        // Boxes are clicked first, then the pattern typed (the rule runs at both).
        for (int i = 0; i < 6; ++i)
            if (w->chkFind[i]->isChecked() != (ticks[i] == QLatin1Char('1')))
                QTest::mouseClick(w->chkFind[i], Qt::LeftButton, {}, QPoint(5, w->chkFind[i]->height() / 2));
        // The field opens with the main window's last pattern. It has to be emptied first, above
        // all for the row that types nothing.
        w->txtPattern->clear();
        QTest::keyClicks(w->txtPattern, pattern);
        QCOMPARE(w->cmdFindIt->isEnabled(), enabled);
    }

    // Find It hands the pattern and the six values, in index order, to the
    // main window, whose search selects the match and keeps the state.
    void findIt()
    {
        ScriptedPrompt prompt;
        frmSearch *w = openWithMainState();
        // The tree shows "Term-1". Even with whole string on, the lower-case pattern matches,
        // because the match case box is off.
        w->txtPattern->setText("term-1");
        w->chkFind[0]->setChecked(false);
        w->chkFind[3]->setChecked(true);
        w->chkFind[4]->setChecked(false);
        w->cmdFindIt->click();
        // The dialog is gone only after its pending deletion has run, so instance() is checked
        // after this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(frmSearch::instance(), nullptr);
        QVERIFY(m_main->isEnabled());
        QCOMPARE(m_main->FindPattern, QStringLiteral("term-1"));
        // Box 0 was cleared and box 3 set; the other four keep their start-up values.
        QCOMPARE((QList<int>{m_main->FindFolderNames, m_main->FindTerminalNames, m_main->FindCharacteristics,
                             m_main->FindWholeString, m_main->FindMatchCase, m_main->FindFromRoot}),
                 (QList<int>{0, 1, 1, 1, 0, 1}));
        QCOMPARE(m_main->SelectedTreeKey(), m_inv.FindDeviceByMAC("02:5E:71:00:00:01"));
        QVERIFY(prompt.messages().isEmpty());

        // The next opening shows that state.
        w = openWithMainState();
        QCOMPARE(w->txtPattern->text(), QStringLiteral("term-1"));
        QVERIFY(!w->chkFind[0]->isChecked() && w->chkFind[3]->isChecked());
    }

    // The close box (and Cancel) give the main window back and keep the last search.
    void closeKeepsState_data()
    {
        QTest::addColumn<bool>("cancelButton");
        QTest::newRow("close box") << false;
        QTest::newRow("Cancel") << true;
    }
    void closeKeepsState()
    {
        QFETCH(bool, cancelButton);
        // The pattern depends on which tests ran before, so it is read here instead of being
        // written out.
        const QString before = m_main->FindPattern;
        frmSearch *w = openWithMainState();
        // The text differs from the stored pattern, so it would show if leaving the dialog wrote
        // it back.
        w->txtPattern->setText("something else");
        w->chkFind[1]->setChecked(!w->chkFind[1]->isChecked());
        if (cancelButton)
            w->cmdCancel->click();
        else
            w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(frmSearch::instance(), nullptr);
        QVERIFY(m_main->isEnabled());
        QCOMPARE(m_main->FindPattern, before);
    }
};

QTEST_MAIN(tst_FindBox)
#include "tst_findbox.moc"
