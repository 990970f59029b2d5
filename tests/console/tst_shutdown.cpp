// The console's shutdown offscreen: the save question, the lock, and the
// window layout that the next start brings back.
#include "tst_startup_fixture.h"
#include "Twips.h"
#include "TestFiles.h"

#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

using namespace startup;
using vesk::prompt::Answer;

// Each test builds its own World with a text database, starts the main window on it and closes it,
// then reads the files and user settings left behind. ScriptedPrompt answers the boxes from a
// queue, so answers must be queued before the call that asks.
class TestShutdown : public QObject {
    Q_OBJECT

    static QByteArray readAll(const QString &path) { return vesk::test::readFile(path); }

private slots:
    // Closing the window with and without unsaved changes.
    void exitQuestion_data()
    {
        QTest::addColumn<bool>("modify");
        QTest::addColumn<bool>("readOnly");  // another console holds the lock
        QTest::addColumn<bool>("saveFails"); // the file's folder refuses the save
        QTest::addColumn<int>("answer");     // -1: no question expected
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("nothing changed") << false << false << false << -1 << true << false;
        QTest::newRow("changed, Cancel") << true << false << false << int(Answer::Cancel) << false << false;
        QTest::newRow("changed, No") << true << false << false << int(Answer::No) << true << false;
        QTest::newRow("changed, Yes") << true << false << false << int(Answer::Yes) << true << true;
        // A failed save has to keep the window open, or the changes the user wanted to keep would
        // be lost.
        QTest::newRow("changed, Yes, save fails") << true << false << true << int(Answer::Yes) << false << false;
        // The database is changed here too, yet the window closes without a question, and the file
        // stays as it was.
        QTest::newRow("read-only") << true << true << false << -1 << true << false;
    }
    void exitQuestion()
    {
        QFETCH(bool, modify);
        QFETCH(bool, readOnly);
        QFETCH(bool, saveFails);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        World w;
        ScriptedPrompt prompt;
        QDir().mkpath(w.path(QStringLiteral("db")));
        const QString db = w.path(QStringLiteral("db/net.ovd"));
        writeTextDatabase(db);
        w.settled(db);
        // Locking is switched on before load(), as the lock is taken, or found taken, at the
        // start.
        setNumber("DBUseLock", 1);
        const QString lock = db + QStringLiteral(".lock");
        if (readOnly) {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("ORVA DATABASE LOCK FILE V1.0\r\nother@desk2 (10.0.0.2) - 01/01/2026 10:00:00\r\n");
            f.close();
            prompt.answers.enqueue(Answer::Ok); // work read-only
        }
        auto m = load();
        QVERIFY(m);
        m->show();
        // Drops the boxes of the start, such as the read-only question, so that the first one
        // recorded from here on is the exit question.
        prompt.clear();
        Inventory &inv = m->inventory();
        // The name "new" is what the saved file is searched for later, as the field ";new;".
        if (modify)
            QVERIFY(!inv.AddDevice(keyOf(inv, "Gamma"), QStringLiteral("new"), QStringLiteral("010.000.000.099"),
                                   QStringLiteral("02:5E:71:00:00:63"), QString(), QString())
                         .isEmpty());
        QCOMPARE(inv.DatabaseModified(), modify);
        const QByteArray before = readAll(db);
        // Read after the start, so it already holds the entry of the console that has the lock:
        // this one's "console1", or the other's in the read-only row.
        const QByteArray lockBefore = readAll(lock);
        QVERIFY(lockBefore.contains(readOnly ? "other@desk2" : "console1"));
        // Only the path changes. The original file stays where it was and is later compared with
        // its earlier content.
        if (saveFails) // the database's folder went away meanwhile
            Settings.DBFile = w.path(QStringLiteral("gone/net.ovd"));
        // With -1 nothing is queued, and the check below demands that no box was shown at all.
        if (answer >= 0)
            prompt.answers.enqueue(Answer(answer));

        QCOMPARE(m->close(), closes);
        if (saveFails) {
            QVERIFY(prompt.messages().size() >= 2); // the question, then why the save failed
            QVERIFY(prompt.messages().at(1).contains(QStringLiteral("gone/net.ovd")));
        }

        if (answer < 0) {
            QVERIFY(prompt.shown.isEmpty());
        } else {
            QCOMPARE(prompt.shown.first().title, QStringLiteral("Exiting Vesk"));
            QCOMPARE(prompt.shown.first().text, QStringLiteral("The Terminal database has been modified!\n\n"
                                                               "Do you want to save it before exiting Vesk?"));
            QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::YesNoCancel);
        }
        QCOMPARE(m->isVisible(), !closes);
        if (saved) {
            QVERIFY(readAll(db).contains(";new;"));
            QVERIFY(!inv.DatabaseModified());
        } else {
            QCOMPARE(readAll(db), before);
        }
        // The lock: freed at a normal exit by the console that held it.
        const QByteArray lockAfter = readAll(lock);
        // Freeing the lock leaves the file in place with its header and an empty holder line. A
        // refused close keeps the console's own entry, and a read-only console leaves the other's
        // alone.
        if (closes && !readOnly)
            QCOMPARE(lockAfter, QByteArray("ORVA DATABASE LOCK FILE V1.0\r\n\r\n"));
        else
            QCOMPARE(lockAfter, lockBefore);
        // The layout is written at every exit, and only then.
        QCOMPARE(userValue("VerticalBar") != QStringLiteral("<missing>"), closes);
        if (!closes) {
            // The console goes on with its changes; the next close asks again.
            QVERIFY(inv.DatabaseModified());
            QCOMPARE(inv.nodeCount(), 10);
            prompt.clear();
            // With No nothing has to be written, so this close succeeds even in the row where the
            // database's folder is gone.
            prompt.answers.enqueue(Answer::No);
            QVERIFY(m->close());
            QCOMPARE(prompt.shown.size(), 1);
        }
    }

    // The layout the user left comes back at the next start.
    void layoutComesBack()
    {
        World w;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        w.settled(db);
        QRect placed;
        {
            auto m = load();
            QVERIFY(m);
            m->show();
            // A twip is 1/1440 inch, so at 96 dots an inch 15 twips make a pixel: 1500 and 900
            // become 100 and 60. Values that divide evenly come back from the settings without a
            // rounding loss.
            m->move(vesk::ui::TwipsToPixels(1500), vesk::ui::TwipsToPixels(900));
            m->resize(vesk::ui::TwipsToPixels(9000), vesk::ui::TwipsToPixels(6000));
            // Read back from the window instead of computed, so the later comparison holds even if
            // the window did not take the requested size exactly.
            placed = QRect(m->pos(), m->size());
            m->SizeControls(3150);
            // This method counts columns from 0, ColumnWidth() from 1: column 2 here is column 3
            // in the checks below.
            m->ShowColumn(2, true); // IP address hidden
            m->SetColumnWidth(8, 2250);
            m->SortList(4, 1);
            m->SetToolbarVisible(false);
            m->SetStatusBarShown(false);
            m->SetSetupBubblesShown(false);
            QVERIFY(m->close());
        }
        QCOMPARE(userValue("ListViewCol3"), QStringLiteral("0"));
        // The number in the key is not always the column's number: the width set for column 8 is
        // stored as ListViewCol6, and layoutDefaults() finds that of column 2 under ListViewCol5.
        QCOMPARE(userValue("ListViewCol6"), QStringLiteral("2250"));
        QCOMPARE(userValue("ListViewSortKey"), QStringLiteral("4"));
        // The stored 1 goes with a hidden toolbar, the reverse of what the key's name suggests.
        QCOMPARE(userValue("ToolBarVisible"), QStringLiteral("1"));

        // The first window was closed and destroyed with its block, so everything checked from
        // here on was read from the settings.
        auto m = load();
        QVERIFY(m);
        QCOMPARE(m->SplitterLeft(), 3150.0);
        QCOMPARE(m->ColumnWidth(3), 0);
        QVERIFY(m->action(QStringLiteral("mnuHideIP"))->isChecked());
        QCOMPARE(m->ColumnWidth(8), 2250);
        // A column that was not touched keeps its designed width.
        QCOMPARE(m->ColumnWidth(1), 1800);
        QCOMPARE(m->ListSortColumn, 4);
        QCOMPARE(m->ListSortOrder, 1);
        QVERIFY(!m->tbToolBar()->isVisibleTo(m.get()));
        QVERIFY(m->action(QStringLiteral("mnuHideToolBar"))->isChecked());
        QVERIFY(!m->StatusBarShown);
        QVERIFY(m->action(QStringLiteral("mnuHideStatusBar"))->isChecked());
        QVERIFY(!m->SetupBubblesShown());
        QCOMPARE(QRect(m->pos(), m->size()), placed);
        // Sorted on the hardware column, descending: b1 (2) before a1 (1).
        QStringList hardware;
        for (int r = 0; r < m->ListRowCount(); ++r)
            hardware << m->ListText(r, 4);
        QCOMPARE(hardware.mid(0, 2), (QStringList{"2", "1"}));
        QVERIFY(m->close());
    }

    // Another program of the account holds the own file's lock for a moment
    // as the console closes: the layout waits its turn and is saved once
    // the lock is free; a save that could not be made is logged with why.
    void layoutSavedAtCloseWaitsForTheLock()
    {
        World w;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        w.settled(db);
        // The own file and its lock, as an earlier save left them.
        QCOMPARE(vesk::settings::writeOwnFile({{QStringLiteral("UserGUI/VerticalBar"), QStringLiteral("2600")}}), 0);
        auto m = load();
        QVERIFY(m);
        m->show();
        // Differs from the 2600 stored above, so the value found at the end tells whether the
        // close really saved.
        m->SizeControls(3150);
        QProcess holder;
        // flock runs the command only once it has the lock, so "held" is printed with the lock
        // taken. It is then kept for another half second.
        holder.start(QStringLiteral("flock"), {vesk::settings::userSettingsPath() + QStringLiteral(".lck"),
                                               QStringLiteral("-c"), QStringLiteral("echo held; sleep 0.5")});
        // Without this wait the close could run before the holder has the lock, and the test would
        // prove nothing.
        while (!holder.canReadLine())
            QVERIFY2(holder.waitForReadyRead(30000), "the holder never took the lock");
        QCOMPARE(holder.readLine(), QByteArray("held\n"));
        // A message handler is a plain function pointer, so the lambda cannot capture a local, and
        // the list must be static. It is cleared because a static outlives the call.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            logged << text;
        });
        const bool closed = m->close();
        // The old handler is back before any check, so that the test's own messages are not
        // swallowed.
        qInstallMessageHandler(before);
        QVERIFY(closed);
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(30000));
        const QString failure = logged.filter(QStringLiteral("The window layout was not saved")).join(u'\n');
        // Two outcomes are accepted, as the timing decides: the new value was stored, or the
        // failure was logged with the held lock as its reason. A silent loss fails.
        QVERIFY2(userValue("VerticalBar") == QStringLiteral("3150")
                     || failure.contains(QStringLiteral("is held by another program")),
                 qPrintable(userValue("VerticalBar") + u' ' + logged.join(u'\n')));
        QVERIFY(prompt.messages().isEmpty());
    }

    // Nothing stored: the designed layout.
    void layoutDefaults()
    {
        World w;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        w.settled(db);
        auto m = load();
        QVERIFY(m);
        QCOMPARE(m->SplitterLeft(), 2600.0);
        const int widths[8] = {1800, 1700, 1500, 1100, 3000, 1600, 1600, 3200};
        for (int c = 1; c <= 8; ++c) { // to the pixel; the address and MAC columns widen for their texts
            // Widths pass through whole pixels. At 15 twips a pixel 1800 gives 120 and comes back
            // as 1800, but 1700 gives 113 and comes back as 1695, so the expected value takes the
            // same way.
            const int designed = int(vesk::ui::PixelsToTwips(vesk::ui::TwipsToPixels(widths[c - 1])));
            if (c == 3 || c == 6)
                QVERIFY(m->ColumnWidth(c) >= designed);
            else
                QCOMPARE(m->ColumnWidth(c), designed);
        }
        QCOMPARE(m->ListSortColumn, 1);
        QCOMPARE(m->ListSortOrder, 0);
        QVERIFY(m->tbToolBar()->isVisibleTo(m.get()));
        QVERIFY(m->StatusBarShown);
        QVERIFY(m->SetupBubblesShown());
        QCOMPARE(m->windowState(), Qt::WindowNoState);
        // Written back as read, not as the pixels gave them.
        QVERIFY(m->close());
        // Column 2 may show 1695 twips on the screen, yet 1700 is stored again. Storing the
        // rounded width would let an untouched layout drift.
        QCOMPARE(userValue("ListViewCol5"), QStringLiteral("1700"));
        QCOMPARE(userValue("VerticalBar"), QStringLiteral("2600"));
    }

    // Stored placements the screen cannot take, and other states.
    void placement_data()
    {
        QTest::addColumn<QStringList>("stored"); // key=value
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("expect"); // "left,top" in twips, "" = not applied
        QTest::newRow("maximised") << QStringList{"WindowState=2", "WindowHeight=5000", "WindowWidth=7000",
                                                  "WindowTop=600", "WindowLeft=600"}
                                   << int(Qt::WindowMaximized) << QString();
        QTest::newRow("minimised") << QStringList{"WindowState=1"} << int(Qt::WindowMinimized) << QString();
        // Only the coordinate that does not fit is replaced: left becomes 0, while top keeps its
        // 300.
        QTest::newRow("beyond the right edge")
            << QStringList{"WindowHeight=3000", "WindowWidth=4000", "WindowTop=300", "WindowLeft=999999"}
            << int(Qt::WindowNoState) << QStringLiteral("0,300");
        QTest::newRow("negative corner") << QStringList{"WindowHeight=3000", "WindowWidth=4000", "WindowTop=-450",
                                                        "WindowLeft=-300"}
                                         << int(Qt::WindowNoState) << QStringLiteral("0,0");
        // Without a usable height the whole placement is dropped, so the valid left of 4500 has no
        // effect either.
        QTest::newRow("height 0 keeps the design") << QStringList{"WindowHeight=0", "WindowLeft=4500"}
                                                   << int(Qt::WindowNoState) << QString();
        QTest::newRow("unknown state ignored") << QStringList{"WindowState=7", "WindowHeight=3000"}
                                               << int(Qt::WindowNoState) << QString();
        // " 3000.0 twips" counts as 3000 and "150x" as 150, while "abc" has no leading number and
        // gives 0, hence the corner 0,150.
        QTest::newRow("text values read by their leading number")
            << QStringList{"WindowHeight= 3000.0 twips", "WindowWidth=4000", "WindowTop=150x", "WindowLeft=abc"}
            << int(Qt::WindowNoState) << QStringLiteral("0,150");
    }
    void placement()
    {
        QFETCH(QStringList, stored);
        QFETCH(int, state);
        QFETCH(QString, expect);
        World w;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        w.settled(db);
        {
            QList<QPair<QString, QString>> s;
            // Splits at the first "=" only. The value is taken from there to the end, so blanks
            // and any further "=" stay in it.
            for (const QString &kv : stored)
                s.append({QStringLiteral("UserGUI/") + kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1)});
            QCOMPARE(vesk::settings::writeOwnFile(s), 0);
        }
        // Built without load(), so that the designed position can be read before Form_Load()
        // applies the stored one.
        auto m = std::make_unique<frmMain>(Inventory::instance());
        const QPoint designed = m->pos();
        QVERIFY(m->Form_Load());
        QCOMPARE(int(m->windowState()), state);
        if (expect.isEmpty()) {
            // A maximised or minimised window is checked by its state alone, its position is not
            // compared.
            if (state == int(Qt::WindowNoState))
                QCOMPARE(m->pos(), designed);
            return;
        }
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Stored corners count from the screen's own corner, so the screen's origin is taken off
        // before comparing.
        QCOMPARE(m->x() - screen.x(), vesk::ui::TwipsToPixels(expect.section(',', 0, 0).toInt()));
        QCOMPARE(m->y() - screen.y(), vesk::ui::TwipsToPixels(expect.section(',', 1, 1).toInt()));
        // QRect::right() is left + width - 1, so a screen 800 wide at 0 gives 799. The + 1 lets a
        // window end exactly at the edge.
        QVERIFY(m->x() + m->width() <= screen.right() + 1);
    }
};

QTEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
