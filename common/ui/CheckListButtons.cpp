#include "CheckListButtons.h"
#include "Named.h"
#include "Pump.h"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTreeWidget>

#include <array>

namespace vesk::ui {

CheckListButtons::CheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column)
    : QObject(window), m_window(window), m_list(list), m_column(column)
{
    selectAll = make<QPushButton>("cmdSelectAll", window);
    unselectAll = make<QPushButton>("cmdUnselectAll", window);
    accept = make<QPushButton>("cmdAccept", window);
    cancel = make<QPushButton>("cmdCancel", window);
    auto *h = new QHBoxLayout;
    h->addWidget(selectAll);
    h->addWidget(unselectAll);
    h->addStretch();
    h->addWidget(accept);
    h->addWidget(cancel);
    into->addLayout(h);
    connect(selectAll, &QPushButton::clicked, this, [this] { checkAll(true); });
    connect(unselectAll, &QPushButton::clicked, this, [this] { checkAll(false); });

    const QAbstractItemModel *model = list->model();
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                if (m_column < topLeft.column() || m_column > bottomRight.column() || topLeft.parent().isValid())
                    return;
                if (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole))
                    return;
                if (m_stale || topLeft.row() != bottomRight.row()) {
                    m_stale = true;
                } else {
                    // The list's items are the model's index pointers.
                    const auto *item = static_cast<const QTreeWidgetItem *>(topLeft.internalPointer());
                    if (item->checkState(m_column) == Qt::Checked)
                        m_ticked.insert(item);
                    else
                        m_ticked.remove(item);
                }
                notify();
            });
    // Rows that come or go are counted as they do; rows that go during
    // Select All or Unselect All end it (it holds their items). A reset is
    // counted again when next asked.
    const auto rows = [this](const QModelIndex &parent, int first, int last, bool add) {
        if (m_stale || parent.isValid())
            return;
        for (int r = first; r <= last; ++r) {
            const QTreeWidgetItem *item = m_list->topLevelItem(r);
            if (add && item && item->checkState(m_column) == Qt::Checked)
                m_ticked.insert(item);
            else if (!add)
                m_ticked.remove(item);
        }
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, [this, rows](const QModelIndex &parent, int first, int last) {
        rows(parent, first, last, true);
        notify();
    });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this, rows](const QModelIndex &parent, int first, int last) {
                m_rowsGone = true;
                rows(parent, first, last, false);
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { notify(); });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_rowsGone = true;
        m_stale = true;
        m_ticked.clear();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { notify(); });
}

void CheckListButtons::notify()
{
    if (!m_changing && onTicks)
        onTicks();
}

qsizetype CheckListButtons::ticked() const
{
    if (m_stale) {
        m_ticked.clear();
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            if (const QTreeWidgetItem *item = m_list->topLevelItem(i); item->checkState(m_column) == Qt::Checked)
                m_ticked.insert(item);
        m_stale = false;
    }
    return m_ticked.size();
}

void CheckListButtons::checkAll(bool checked)
{
    if (m_changing)
        return;
    // The rows first: reached by position while ticks change, a list sorted
    // on the ticks' column would sort itself again at every row.
    QList<QTreeWidgetItem *> rows;
    rows.reserve(m_list->topLevelItemCount());
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        rows << m_list->topLevelItem(i);
    // A close meanwhile ends the ticking; the window closes once it has.
    vesk::WaitScope wait(m_window);
    m_changing = true;
    m_rowsGone = false;
    const std::array<QPushButton *, 3> refused{selectAll, unselectAll, accept};
    std::array<bool, 3> wasEnabled{};
    for (size_t i = 0; i < refused.size(); ++i) {
        wasEnabled[i] = refused[i]->isEnabled();
        refused[i]->setEnabled(false);
    }
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    QElapsedTimer round;
    round.start();
    for (qsizetype i = 0; i < rows.size() && !m_rowsGone; ++i) {
        rows.at(i)->setCheckState(m_column, state);
        if (i % 64 == 63 && round.elapsed() >= RoundMs) {
            if (!vesk::pauseFor(0, wait.cancel()))
                break;
            round.restart();
        }
    }
    m_changing = false;
    for (size_t i = 0; i < refused.size(); ++i)
        refused[i]->setEnabled(wasEnabled[i]);
    notify();
}

CheckListButtons *addCheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column)
{
    return new CheckListButtons(window, into, list, column);
}

}
