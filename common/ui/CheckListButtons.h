#pragma once
#include <QObject>
#include <QSet>
#include <QtGlobal>

#include <functional>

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
// close of the window ends them.
class CheckListButtons : public QObject {
public:
    CheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column);

    QPushButton *selectAll = nullptr, *unselectAll = nullptr, *accept = nullptr, *cancel = nullptr;

    // Top-level rows whose box in the column is checked.
    qsizetype ticked() const;
    // Select All or Unselect All is under way.
    bool changing() const { return m_changing; }
    // Ticks or clears every row, as the buttons do; returns once done, or
    // once the window is closed meanwhile.
    void checkAll(bool checked);
    // Called after a row's tick changes (outside Select All and Unselect
    // All), and once at the end of those.
    std::function<void()> onTicks;

    // The longest stretch of ticking between two rounds of the window's events.
    static inline int RoundMs = 20;

private:
    void notify();
    QWidget *m_window;
    QTreeWidget *m_list;
    int m_column;
    // The ticked rows, rebuilt from the list after rows come or go (the
    // model then tells no old state).
    mutable QSet<const QTreeWidgetItem *> m_ticked;
    mutable bool m_stale = true;
    bool m_changing = false;
    bool m_rowsGone = false;
};

// Makes the row, owned by the window.
CheckListButtons *addCheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column);

}
