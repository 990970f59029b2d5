#include "CheckListButtons.h"
#include "Named.h"
#include "Pump.h"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <array>

namespace vesk::ui {

CheckListButtons::CheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column)
    : QObject(window), m_window(window), m_list(list), m_model(list->model()), m_column(column)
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

    const QAbstractItemModel *model = m_model;
    // Emitted before the list's children, its model among them, go.
    connect(list, &QObject::destroyed, this, [this] { dropList(); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                if (m_column < topLeft.column() || m_column > bottomRight.column() || topLeft.parent().isValid())
                    return;
                if (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole))
                    return;
                if (!m_stale) {
                    for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
                        // The list's items are the model's index pointers.
                        const auto *item = r == topLeft.row() ? static_cast<const QTreeWidgetItem *>(topLeft.internalPointer())
                                                              : m_list->topLevelItem(r);
                        setRow(r, item && item->checkState(m_column) == Qt::Checked);
                    }
                }
                notify();
            });
    // Rows that come or go are counted as they do; rows that go during
    // Select All or Unselect All end it (it holds their items). A reset, or
    // rows that move (a sort), are counted again when next asked.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
        if (!m_stale && !parent.isValid()) {
            m_rows.insert(m_rows.begin() + first, size_t(last - first + 1), false);
            for (int r = first; r <= last; ++r)
                if (const QTreeWidgetItem *item = m_list->topLevelItem(r); item && item->checkState(m_column) == Qt::Checked)
                    setRow(r, true);
        }
        notify();
    });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (parent.isValid())
                    return;
                m_rowsGone = true;
                if (m_stale)
                    return;
                for (int r = first; r <= last; ++r)
                    setRow(r, false);
                m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { notify(); });
    const auto moved = [this] {
        m_rowsGone = true;
        m_stale = true;
    };
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, moved);
    connect(model, &QAbstractItemModel::modelReset, this, [this] { notify(); });
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, moved);
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, moved);
}

void CheckListButtons::setRow(int row, bool ticked)
{
    if (row < 0 || size_t(row) >= m_rows.size() || m_rows[size_t(row)] == ticked)
        return;
    m_rows[size_t(row)] = ticked;
    m_count += ticked ? 1 : -1;
}

void CheckListButtons::notify()
{
    if (!m_changing && m_list && onTicks)
        onTicks();
}

void CheckListButtons::dropList()
{
    disconnect(m_model, nullptr, this, nullptr);
    m_list = nullptr;
    m_model = nullptr;
    m_rows.clear();
    m_count = 0;
    m_stale = false;
    m_rowsGone = true; // a Select All under way ends
}

qsizetype CheckListButtons::ticked() const
{
    if (m_stale && m_list) {
        const int n = m_list->topLevelItemCount();
        m_rows.assign(size_t(n), false);
        m_count = 0;
        for (int i = 0; i < n; ++i)
            if (m_list->topLevelItem(i)->checkState(m_column) == Qt::Checked) {
                m_rows[size_t(i)] = true;
                ++m_count;
            }
        m_stale = false;
    }
    return m_count;
}

void CheckListButtons::checkAll(bool checked)
{
    if (m_changing || !m_list)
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

void CheckListButtons::appendRows(QTreeWidget *list, const QList<QTreeWidgetItem *> &rows)
{
    list->addTopLevelItems(rows);
    for (QTreeWidgetItem *added : rows)
        list->indexFromItem(added);
}

bool CheckListButtons::sortRows(int column, Qt::SortOrder order, int roundMs)
{
    if (m_changing || !m_list)
        return false;
    QTreeWidget *list = m_list;
    const int total = list->topLevelItemCount();
    if (total < 2)
        return true;
    vesk::WaitScope wait(m_window);
    m_changing = true;
    QHeaderView *header = list->header();
    const bool clickable = header->sectionsClickable();
    header->setSectionsClickable(false);
    const std::array<QPushButton *, 3> refused{selectAll, unselectAll, accept};
    std::array<bool, 3> wasEnabled{};
    for (size_t i = 0; i < refused.size(); ++i) {
        wasEnabled[i] = refused[i]->isEnabled();
        refused[i]->setEnabled(false);
    }
    const auto end = [&] {
        header->setSectionsClickable(clickable);
        for (size_t i = 0; i < refused.size(); ++i)
            refused[i]->setEnabled(wasEnabled[i]);
        m_changing = false;
        notify();
    };
    QElapsedTimer round;
    round.start();
    bool cancelled = false;
    // Until the rows are taken out, the order found holds only for the rows
    // the list held when it began: rows that came, went or moved in a round
    // (an answer that adds a row) give the sort up, the list as it is.
    bool sorting = true;
    m_rowsGone = false;
    const auto serve = [&] {
        if (round.elapsed() >= roundMs) {
            cancelled = cancelled || !vesk::pauseFor(0, wait.cancel());
            if (sorting && (!m_list || m_rowsGone || m_list->topLevelItemCount() != total))
                cancelled = true;
            round.restart();
        }
        return !cancelled;
    };
    // The texts of the column, and what their order mostly turns on: the
    // four characters after the start they all share, packed into one
    // number (texts equal there are compared whole).
    std::vector<QString> texts;
    texts.reserve(size_t(total));
    qsizetype shared = 0;
    for (int i = 0; i < total && (i % 1024 != 1023 || serve()); ++i) {
        texts.push_back(list->topLevelItem(i)->text(column));
        const QString &first = texts.front(), &t = texts.back();
        if (i == 0)
            shared = t.size();
        qsizetype k = 0;
        while (k < shared && k < t.size() && t.at(k) == first.at(k))
            ++k;
        shared = k;
    }
    struct Row {
        quint64 head;
        int at; // its place before the sort
    };
    std::vector<Row> sorted(cancelled ? 0 : size_t(total)), spare(sorted.size());
    for (int i = 0; i < int(sorted.size()); ++i) {
        const QString &t = texts[size_t(i)];
        quint64 head = 0;
        for (qsizetype k = shared; k < shared + 4; ++k)
            head = head << 16 | (k < t.size() ? t.at(k).unicode() : 0u);
        sorted[size_t(i)] = {head, i};
    }
    const bool ascending = order == Qt::AscendingOrder;
    const auto less = [&texts, ascending](const Row &a, const Row &b) {
        const Row &x = ascending ? a : b, &y = ascending ? b : a;
        if (x.head != y.head)
            return x.head < y.head;
        return texts[size_t(x.at)] < texts[size_t(y.at)];
    };
    // A merge sort in rounds: runs sorted first, then merged in pairs.
    constexpr int Run = 512;
    for (int lo = 0; lo < total && !cancelled; lo += Run) {
        std::stable_sort(sorted.begin() + lo, sorted.begin() + std::min(lo + Run, total), less);
        serve();
    }
    for (int width = Run; width < total && !cancelled; width *= 2) {
        for (int lo = 0; lo < total && serve(); lo += 2 * width) {
            const int mid = std::min(lo + width, total), hi = std::min(lo + 2 * width, total);
            std::merge(sorted.begin() + lo, sorted.begin() + mid, sorted.begin() + mid, sorted.begin() + hi,
                       spare.begin() + lo, less);
        }
        sorted.swap(spare);
    }
    bool moved = false;
    for (int i = 0; i < int(sorted.size()) && !moved; ++i)
        moved = sorted[size_t(i)].at != i;
    if (cancelled || !moved) {
        end();
        return !cancelled;
    }
    // The rows go back a batch at a time, each row's place learnt while it
    // is among the last. Meanwhile the list neither paints nor lays itself
    // out: it does so once, when all are back. Once the window is closed,
    // the rest at once.
    sorting = false;
    QTreeWidgetItem *current = list->currentItem();
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    ViewHold held(list);
    const QList<QTreeWidgetItem *> rows = list->invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem *> batch;
    constexpr int batchRows = 256;
    batch.reserve(batchRows);
    for (int i = 0; i < total; ++i) {
        batch << rows.at(sorted[size_t(i)].at);
        if (i + 1 < total && (cancelled || batch.size() < batchRows))
            continue;
        if (cancelled)
            list->addTopLevelItems(batch);
        else
            appendRows(list, batch);
        batch.clear();
        serve();
    }
    held.release();
    if (current)
        list->selectionModel()->setCurrentIndex(list->indexFromItem(current), QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem *item : selected)
        item->setSelected(true);
    if (current)
        list->scrollToItem(current);
    else
        list->scrollToTop();
    end();
    return true;
}

CheckListButtons *addCheckListButtons(QWidget *window, QBoxLayout *into, QTreeWidget *list, int column)
{
    return new CheckListButtons(window, into, list, column);
}

ViewHold::ViewHold(QAbstractItemView *view) : m_view(view)
{
    if (!view)
        return;
    m_updates = view->updatesEnabled();
    view->setUpdatesEnabled(false);
    view->installEventFilter(this);
}

ViewHold::~ViewHold() { release(); }

void ViewHold::release()
{
    if (!m_view)
        return;
    m_view->removeEventFilter(this);
    if (m_updates)
        m_view->setUpdatesEnabled(true);
    m_view = nullptr;
}

bool ViewHold::eventFilter(QObject *watched, QEvent *event)
{
    return watched == m_view && event->type() == QEvent::Timer;
}

}
