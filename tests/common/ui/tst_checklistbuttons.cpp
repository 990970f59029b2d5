// The row of buttons under a list of ticked rows: the count of ticked rows
// follows every way a tick or a row can change, and Select All and Unselect
// All go through a long list in rounds that serve the window's events,
// refusing the buttons and Accept meanwhile, and end on the window's close.
#include "CheckListButtons.h"
#include "Pump.h"

#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {
constexpr int TickColumn = 1;

struct Window {
    QWidget window;
    QTreeWidget *list = nullptr;
    vesk::ui::CheckListButtons *row = nullptr;
    int told = 0; // onTicks calls
    Window()
    {
        auto *v = new QVBoxLayout(&window);
        list = new QTreeWidget(&window);
        list->setColumnCount(3);
        v->addWidget(list);
        row = vesk::ui::addCheckListButtons(&window, v, list, TickColumn);
        row->onTicks = [this] { ++told; };
    }
    QTreeWidgetItem *newRow(const QString &text, bool ticked)
    {
        auto *item = new QTreeWidgetItem(QStringList{text, text, text});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(TickColumn, ticked ? Qt::Checked : Qt::Unchecked);
        return item;
    }
    void addRows(int count, bool ticked)
    {
        QList<QTreeWidgetItem *> rows;
        for (int i = 0; i < count; ++i)
            rows << newRow(QStringLiteral("row %1").arg(count - i, 6, 10, QLatin1Char('0')), ticked);
        list->addTopLevelItems(rows);
    }
    // Counted the slow way.
    qsizetype ticked() const
    {
        qsizetype n = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            n += list->topLevelItem(i)->checkState(TickColumn) == Qt::Checked;
        return n;
    }
};
}

class tst_CheckListButtons : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        vesk::setPump({});
        vesk::ui::CheckListButtons::RoundMs = 20;
    }

    // Every change a list can take, in a random order (the same each run):
    // the count kept as ticks change agrees with the list after each, and
    // a row's tick is told at once.
    void countFollowsTheList_data()
    {
        QTest::addColumn<bool>("sortedOnTicks");
        QTest::newRow("unsorted") << false;
        QTest::newRow("sorted on the ticks' column") << true;
    }
    void countFollowsTheList()
    {
        QFETCH(bool, sortedOnTicks);
        Window w;
        if (sortedOnTicks) {
            w.list->setSortingEnabled(true);
            w.list->sortByColumn(TickColumn, Qt::AscendingOrder);
        }
        QRandomGenerator random(94);
        QStringList done;
        for (int step = 0; step < 400; ++step) {
            const int rows = w.list->topLevelItemCount();
            QTreeWidgetItem *some = rows ? w.list->topLevelItem(int(random.bounded(rows))) : nullptr;
            const int told = w.told;
            QString what;
            switch (random.bounded(9)) {
            case 0:
                what = QStringLiteral("rows added");
                w.addRows(int(random.bounded(1, 20)), random.bounded(2) == 0);
                break;
            case 1:
                what = QStringLiteral("a row made ticked into the list");
                w.list->addTopLevelItem(w.newRow(QStringLiteral("one"), true));
                break;
            case 2:
            case 3:
                if (!some)
                    continue;
                what = QStringLiteral("a tick changed");
                some->setCheckState(TickColumn, some->checkState(TickColumn) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
                if (w.told == told)
                    QFAIL("a tick was not told");
                break;
            case 4:
                if (!some)
                    continue;
                what = QStringLiteral("a text changed");
                some->setText(TickColumn, some->text(TickColumn) + QLatin1Char('x'));
                some->setText(0, QStringLiteral("other"));
                break;
            case 5:
                if (!some)
                    continue;
                what = QStringLiteral("a row taken out");
                delete w.list->takeTopLevelItem(w.list->indexOfTopLevelItem(some));
                break;
            case 6:
                if (!some)
                    continue;
                what = QStringLiteral("a row deleted");
                delete some;
                break;
            case 7:
                what = random.bounded(2) ? QStringLiteral("Select All") : QStringLiteral("Unselect All");
                (what == QLatin1String("Select All") ? w.row->selectAll : w.row->unselectAll)->click();
                if (w.told != told + 1)
                    QFAIL(qPrintable(what + QStringLiteral(" told %1 times").arg(w.told - told)));
                break;
            default: {
                const int r = int(random.bounded(8));
                what = r == 0 ? QStringLiteral("cleared")
                       : r < 4 && !sortedOnTicks ? QStringLiteral("sorted by the row")
                                                 : QStringLiteral("sorted");
                const int column = int(random.bounded(3));
                const Qt::SortOrder order = random.bounded(2) ? Qt::AscendingOrder : Qt::DescendingOrder;
                if (what == QLatin1String("cleared"))
                    w.list->clear();
                else if (what == QLatin1String("sorted"))
                    w.list->sortItems(column, order);
                else if (!w.row->sortRows(column, order, 0))
                    QFAIL("the row refused to sort");
                break;
            }
            }
            done << what;
            if (w.row->ticked() != w.ticked())
                QFAIL(qPrintable(QStringLiteral("%1 ticked, %2 counted after: %3")
                                     .arg(w.ticked())
                                     .arg(w.row->ticked())
                                     .arg(done.mid(done.size() - 5).join(QStringLiteral(", ")))));
        }
    }

    // Rows that come, go or move in a round of the sort, before the rows
    // are taken out (an answer that adds a row, one taken away, the list's
    // own sort), give the sort up: false, the list as it then is, every
    // row in it once and the count agreeing.
    void rowsChangingDuringTheSort_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a row comes") << "add";
        QTest::newRow("a row goes") << "remove";
        QTest::newRow("the list sorts itself") << "sort";
    }
    void rowsChangingDuringTheSort()
    {
        QFETCH(QString, change);
        constexpr int rows = 5000;
        Window w;
        w.addRows(rows, true);
        bool changed = false;
        vesk::setPump([&] {
            if (changed)
                return;
            changed = true;
            if (change == QLatin1String("add"))
                w.list->addTopLevelItem(w.newRow(QStringLiteral("late"), true));
            else if (change == QLatin1String("remove"))
                delete w.list->takeTopLevelItem(0);
            else
                w.list->sortItems(2, Qt::DescendingOrder);
        });
        const QStringList before = [&] {
            QStringList texts;
            for (int i = 0; i < w.list->topLevelItemCount(); ++i)
                texts << w.list->topLevelItem(i)->text(0);
            return texts;
        }();
        QVERIFY(!w.row->sortRows(0, Qt::AscendingOrder, 0));
        QVERIFY(changed);
        QVERIFY(!w.row->changing());
        QStringList after;
        for (int i = 0; i < w.list->topLevelItemCount(); ++i)
            after << w.list->topLevelItem(i)->text(0);
        QStringList expected = before;
        if (change == QLatin1String("add"))
            expected << QStringLiteral("late");
        else if (change == QLatin1String("remove"))
            expected.removeFirst();
        else
            std::sort(expected.begin(), expected.end(), std::greater<>());
        QCOMPARE(after, expected);
        QCOMPARE(w.row->ticked(), w.ticked());
    }

    // Unselect All and Select All of a long list serve the window's events
    // in rounds: a round sees the list partly changed, with both buttons and
    // Accept refused; once it has returned, every row has its tick, the
    // buttons are back and the change is told once.
    void roundsThroughALongList_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::newRow("Unselect All") << false;
        QTest::newRow("Select All") << true;
    }
    void roundsThroughALongList()
    {
        QFETCH(bool, checked);
        constexpr int rows = 20000;
        vesk::ui::CheckListButtons::RoundMs = 1;
        Window w;
        w.addRows(rows, !checked);
        w.row->accept->setEnabled(true);
        int rounds = 0, partly = 0;
        QStringList wrong;
        vesk::setPump([&] {
            ++rounds;
            const qsizetype now = w.ticked();
            if (now == 0 || now == rows)
                return;
            ++partly;
            if (!w.row->changing())
                wrong << QStringLiteral("not changing");
            for (QPushButton *b : {w.row->selectAll, w.row->unselectAll, w.row->accept})
                if (b->isEnabled())
                    wrong << b->objectName() + QStringLiteral(" enabled");
            // A second click meanwhile starts nothing.
            w.row->checkAll(!checked);
        });
        const int told = w.told;
        (checked ? w.row->selectAll : w.row->unselectAll)->click();
        wrong.removeDuplicates();
        QCOMPARE(wrong, QStringList());
        QVERIFY2(partly > 0, qPrintable(QStringLiteral("%1 rounds, none in the middle of the list").arg(rounds)));
        QCOMPARE(w.ticked(), checked ? rows : 0);
        QCOMPARE(w.row->ticked(), checked ? rows : 0);
        QCOMPARE(w.told, told + 1);
        QVERIFY(!w.row->changing());
        for (QPushButton *b : {w.row->selectAll, w.row->unselectAll, w.row->accept})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    }

    // A close of the window while the ticks change ends the ticking, and
    // the window closes once it has; the count still agrees with the list.
    void closeEndsTheTicking()
    {
        constexpr int rows = 20000;
        vesk::ui::CheckListButtons::RoundMs = 1;
        Window w;
        w.addRows(rows, true);
        w.window.show();
        bool closed = false;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (!closed && w.ticked() < rows) {
                closed = true;
                w.window.close();
                if (!w.window.isVisible())
                    QFAIL("closed while its handler waits");
            }
        });
        w.row->unselectAll->click();
        QVERIFY(closed);
        QVERIFY(!w.window.isVisible());
        QVERIFY(w.ticked() > 0);
        QCOMPARE(w.row->ticked(), w.ticked());
    }
    // A delete of the window asked while the ticks change (deleteLater, as a
    // window that closes for good does) waits until the ticking has ended:
    // the window and its list are still there inside the wait, and gone
    // once its deferred deletes run.
    void deleteWaitsForTheTicking()
    {
        constexpr int rows = 20000;
        vesk::ui::CheckListButtons::RoundMs = 1;
        QPointer<QWidget> window = new QWidget;
        auto *v = new QVBoxLayout(window);
        auto *list = new QTreeWidget(window);
        list->setColumnCount(3);
        v->addWidget(list);
        vesk::ui::CheckListButtons *row = vesk::ui::addCheckListButtons(window, v, list, TickColumn);
        QList<QTreeWidgetItem *> items;
        for (int i = 0; i < rows; ++i) {
            auto *item = new QTreeWidgetItem(QStringList{QString::number(i), QString(), QString()});
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(TickColumn, Qt::Checked);
            items << item;
        }
        list->addTopLevelItems(items);
        window->show();
        bool asked = false;
        bool goneInside = false;
        vesk::setPump([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            if (!window) {
                goneInside = true;
                return;
            }
            if (!asked && list->topLevelItem(0)->checkState(TickColumn) == Qt::Unchecked) {
                asked = true;
                window->deleteLater();
            }
        });
        row->unselectAll->click();
        vesk::setPump({});
        QVERIFY(asked);
        QVERIFY2(!goneInside, "the window went while its handler waited");
        QVERIFY(window);
        // The held delete is asked again as the wait ends: the next round of
        // the event loop makes it.
        QTRY_VERIFY_WITH_TIMEOUT(!window, 600000);
    }

    // Once the window's destructor has begun, no tick is told (the window
    // that hears them is half gone): its list goes before the row, and the
    // rows go with it. The window goes with its rows listed, or asked to
    // go while Unselect All goes through them.
    void windowsEndTellsNoTick_data()
    {
        QTest::addColumn<bool>("unselecting");
        QTest::newRow("rows listed") << false;
        QTest::newRow("during Unselect All") << true;
    }
    void windowsEndTellsNoTick()
    {
        QFETCH(bool, unselecting);
        struct Ending : QWidget {
            bool *ending = nullptr;
            ~Ending() override { *ending = true; }
        };
        bool ending = false;
        int toldEnding = 0, told = 0;
        QPointer<Ending> window = new Ending;
        window->ending = &ending;
        auto *v = new QVBoxLayout(window);
        auto *list = new QTreeWidget(window);
        list->setColumnCount(3);
        v->addWidget(list);
        vesk::ui::CheckListButtons *row = vesk::ui::addCheckListButtons(window, v, list, TickColumn);
        row->onTicks = [&] {
            ++told;
            toldEnding += ending;
        };
        QList<QTreeWidgetItem *> items;
        for (int i = 0; i < 5000; ++i) {
            auto *item = new QTreeWidgetItem(QStringList{QString::number(i), QString(), QString()});
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(TickColumn, Qt::Checked);
            items << item;
        }
        list->addTopLevelItems(items);
        window->show();
        if (unselecting) {
            vesk::ui::CheckListButtons::RoundMs = 0; // a round every 64 rows
            bool asked = false;
            vesk::setPump([&] {
                QCoreApplication::processEvents();
                if (!asked && window && list->topLevelItem(0)->checkState(TickColumn) == Qt::Unchecked) {
                    asked = true;
                    window->deleteLater();
                }
            });
            row->unselectAll->click();
            vesk::setPump({});
            QVERIFY(asked);
        } else {
            window->deleteLater();
        }
        QVERIFY(told > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window, 600000);
        QVERIFY(ending);
        QCOMPARE(toldEnding, 0);
    }
};

QTEST_MAIN(tst_CheckListButtons)
#include "tst_checklistbuttons.moc"
