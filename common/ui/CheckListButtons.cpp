#include "CheckListButtons.h"
#include "Named.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QTreeWidget>

namespace vesk::ui {

CheckListButtons addCheckListButtons(QWidget *parent, QBoxLayout *into, QTreeWidget *list, int column)
{
    CheckListButtons b;
    b.selectAll = make<QPushButton>("cmdSelectAll", parent);
    b.unselectAll = make<QPushButton>("cmdUnselectAll", parent);
    b.accept = make<QPushButton>("cmdAccept", parent);
    b.cancel = make<QPushButton>("cmdCancel", parent);
    auto *h = new QHBoxLayout;
    h->addWidget(b.selectAll);
    h->addWidget(b.unselectAll);
    h->addStretch();
    h->addWidget(b.accept);
    h->addWidget(b.cancel);
    into->addLayout(h);
    const auto checkAll = [list, column](Qt::CheckState state) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setCheckState(column, state);
    };
    QObject::connect(b.selectAll, &QPushButton::clicked, list, [checkAll] { checkAll(Qt::Checked); });
    QObject::connect(b.unselectAll, &QPushButton::clicked, list, [checkAll] { checkAll(Qt::Unchecked); });
    return b;
}

}
