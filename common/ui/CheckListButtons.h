#pragma once

class QBoxLayout;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace vesk::ui {

struct CheckListButtons {
    QPushButton *selectAll = nullptr, *unselectAll = nullptr, *accept = nullptr, *cancel = nullptr;
};

// The row under a list of rows with check boxes: cmdSelectAll and
// cmdUnselectAll (which check or clear every row's box in column), a gap,
// then cmdAccept and cmdCancel; added to into. The caller connects what
// else a click does, and the texts.
CheckListButtons addCheckListButtons(QWidget *parent, QBoxLayout *into, QTreeWidget *list, int column);

}
