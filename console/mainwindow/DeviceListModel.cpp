#include "DeviceListModel.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace {
QIcon arrowIcon(bool descending)
{
    QPixmap pm(10, 10);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::darkGray);
    p.setPen(Qt::NoPen);
    const QPointF up[3] = {{5, 2}, {9, 8}, {1, 8}};
    const QPointF down[3] = {{1, 2}, {9, 2}, {5, 8}};
    p.drawPolygon(descending ? down : up, 3);
    return QIcon(pm);
}
}

DeviceListModel::DeviceListModel(QObject *parent) : QAbstractTableModel(parent) {}

int DeviceListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }
int DeviceListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : Columns; }

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &r = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return r.text[size_t(index.column())];
    if (role == Qt::DecorationRole && index.column() == 0 && iconFor)
        return iconFor(r.icon);
    if (role == Qt::UserRole)
        return r.key;
    return {};
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= Columns)
        return {};
    if (role == Qt::DisplayRole)
        return m_caption[size_t(section)];
    if (role == Qt::DecorationRole && m_headerImage[size_t(section)] >= 0) {
        static const QIcon asc = arrowIcon(false), desc = arrowIcon(true);
        return m_headerImage[size_t(section)] == 1 ? desc : asc;
    }
    return {};
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void DeviceListModel::beginFill()
{
    beginResetModel();
    m_filling = true;
}

DeviceListModel::Row &DeviceListModel::appendRow()
{
    m_rows.emplace_back();
    return m_rows.back();
}

void DeviceListModel::endFill()
{
    sortRows();
    m_filling = false;
    endResetModel();
}

void DeviceListModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int DeviceListModel::rowOfKey(const QString &key) const
{
    for (int r = 0; r < count(); ++r)
        if (m_rows[size_t(r)].key == key)
            return r;
    return -1;
}

void DeviceListModel::rowChanged(int r)
{
    if (!m_filling)
        emit dataChanged(index(r, 0), index(r, Columns - 1));
}

void DeviceListModel::setSortKey(int column0, Qt::SortOrder order)
{
    m_sortColumn = column0;
    m_sortOrder = order;
}

void DeviceListModel::sort(int column, Qt::SortOrder order)
{
    setSortKey(column, order);
    // A refill sorts its rows already: the usual case costs one pass.
    if (inOrder())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<QString> keys;
    keys.reserve(size_t(before.size()));
    for (const QModelIndex &i : before)
        keys.push_back(m_rows[size_t(i.row())].key);
    sortRows();
    QHash<QString, int> where;
    where.reserve(count());
    for (int r = 0; r < count(); ++r)
        where.insert(m_rows[size_t(r)].key, r);
    QModelIndexList after;
    after.reserve(before.size());
    for (int i = 0; i < before.size(); ++i)
        after.append(index(where.value(keys[size_t(i)], 0), before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Whether row a goes before row b in the list's order (never for equal texts).
bool DeviceListModel::before(const Row &a, const Row &b) const
{
    const int c = QString::compare(a.text[size_t(m_sortColumn)], b.text[size_t(m_sortColumn)], Qt::CaseInsensitive);
    return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
}

bool DeviceListModel::inOrder() const
{
    if (m_sortColumn < 0 || m_sortColumn >= Columns)
        return true;
    for (size_t r = 1; r < m_rows.size(); ++r)
        if (before(m_rows[r], m_rows[r - 1]))
            return false;
    return true;
}

void DeviceListModel::sortRows()
{
    if (inOrder())
        return;
    // The row numbers are sorted, then the rows swapped into their places:
    // a row is large, and a sort moves what it sorts many times over.
    std::vector<int> order(m_rows.size());
    for (size_t r = 0; r < order.size(); ++r)
        order[r] = int(r);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return before(m_rows[size_t(a)], m_rows[size_t(b)]); });
    // Place r takes the row at order[r]; each cycle of the permutation is
    // followed once, and a place done is marked with its own number.
    for (size_t start = 0; start < order.size(); ++start) {
        size_t at = start;
        while (size_t(order[at]) != start) {
            const size_t from = size_t(order[at]);
            std::swap(m_rows[at], m_rows[from]);
            order[at] = int(at);
            at = from;
        }
        order[at] = int(at);
    }
}

void DeviceListModel::setHeaderCaption(int column0, const QString &text)
{
    m_caption[size_t(column0)] = text;
    emit headerDataChanged(Qt::Horizontal, column0, column0);
}

void DeviceListModel::setHeaderImage(int column0, int image)
{
    if (column0 < 0 || column0 >= Columns)
        return;
    m_headerImage[size_t(column0)] = image;
    emit headerDataChanged(Qt::Horizontal, column0, column0);
}
