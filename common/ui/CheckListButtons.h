#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <vector>

class QAbstractItemModel;
class QAbstractItemView;
class QBoxLayout;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vesk::ui {

// The row under a list of rows with check boxes: cmdSelectAll and
// cmdUnselectAll (which check or clear every row's box in column), a gap,
// then cmdAccept and cmdCancel. The caller connects what else a click does,
// and the texts; it reads ticked() in onTicks to enable its Accept.
//
// The rows ticked are counted as their ticks change, so that no tick costs a
// look through the list (Unselect All of a long list would cost the square
// of its rows). Select All and Unselect All tick in rounds that serve the
// window's events; meanwhile both buttons and Accept are refused, and a
// close of the window ends them. The list is sorted by the row too (not by
// its own sort), in the same rounds, so that each row's place stays known.
// Once the list begins to go (its window's children go before this row),
// the row no longer listens to it: what the list's rows say on their way
// out reaches neither onTicks nor the window.
class CheckListButtons : public QObject {
public:
    CheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column);

    QPushButton *selectAll = nullptr, *unselectAll = nullptr, *accept = nullptr, *cancel = nullptr;

    // Top-level rows whose box in the column is checked (0 once the list has gone).
    qsizetype ticked() const;
    // Select All or Unselect All is under way.
    bool changing() const { return m_changing; }
    // Ticks or clears every row, as the buttons do; returns once done, or
    // once the window is closed meanwhile.
    void checkAll(bool checked);
    // Called after a row's tick changes (outside Select All and Unselect
    // All), and once at the end of those and of a sort.
    std::function<void()> onTicks;

    // Sorts the list's top-level rows on column as the list's own stable
    // sort would (equal texts keep their order, either way), in rounds of
    // at most roundMs that serve the window's events: the order worked out,
    // then the rows taken out and put back in it, each row's place learnt
    // as it goes back. The list's own sort leaves each row's place as the
    // list learnt it before, and each tick after it then looks for its row
    // through the whole list. Meanwhile Select All, Unselect All, Accept
    // and the header's sections are refused (changing() holds). A close of
    // the window ends the sort: before the rows are out, the list stays as
    // it was and false is returned; after, every row goes back in order.
    // Rows that come, go or move in a round before the rows are out give
    // the sort up the same way.
    bool sortRows(int column, Qt::SortOrder order, int roundMs = RoundMs);
    // Adds rows at the end of a list, each row's place learnt while it is
    // among the last (learnt later, at its first tick, it is looked for
    // from the end of the list).
    static void appendRows(QTreeWidget *list, const QList<QTreeWidgetItem *> &rows);

    // The longest stretch of ticking between two rounds of the window's events.
    static inline int RoundMs = 20;

private:
    void notify();
    // The list is going: its model's signals are no longer heard.
    void dropList();
    void setRow(int row, bool ticked);
    QWidget *m_window;
    QTreeWidget *m_list;
    QAbstractItemModel *m_model;
    int m_column;
    // Each top-level row's tick by its place, and how many are ticked;
    // counted again from the list after a reset or after the list's own
    // sort (the model then tells no old state). By place, Select All and
    // Unselect All go through them in order, however long the list.
    mutable std::vector<bool> m_rows;
    mutable qsizetype m_count = 0;
    mutable bool m_stale = true;
    bool m_changing = false;
    bool m_rowsGone = false;
};

// Makes the row, owned by the window.
CheckListButtons *addCheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column);

// A list held still: it neither lays itself out nor paints until the hold
// ends, and then does both once. A list lays itself out anew after any row
// comes or goes, and each layout goes through every row it holds: its
// timers, the layout's among them, wait meanwhile.
class ViewHold : public QObject {
public:
    explicit ViewHold(QAbstractItemView *view);
    ~ViewHold() override;
    ViewHold(const ViewHold &) = delete;
    ViewHold &operator=(const ViewHold &) = delete;
    void release();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QAbstractItemView> m_view;
    bool m_updates = false;
};

}
