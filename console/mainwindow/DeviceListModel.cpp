/*
 * Serves the device table from a list of slot numbers and fetches texts, keys and icons from the
 * source on demand. A refill runs beginFill, appendRow for each device, then endFill, which sorts
 * within the same model reset. A sort on its own goes through sort, which reports a layout change
 * and moves persistent indexes along with their devices. Both take the new order from sortedRows,
 * and the column and order set by setSortKey stay in force for later refills.
 */
#include "DeviceListModel.h"

#include <QHash>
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

// A valid parent is a cell, and cells of a flat table have no children.
int DeviceListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }
int DeviceListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : Columns; }

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count() || !m_source)
        return {};
    const int s = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return m_source->text(s, index.column());
    if (role == Qt::DecorationRole && index.column() == 0 && iconFor)
        return iconFor(m_source->icon(s));
    if (role == Qt::UserRole)
        return m_source->key(s);
    return {};
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= Columns)
        return {};
    if (role == Qt::DisplayRole)
        return m_caption[size_t(section)];
    if (role == Qt::DecorationRole && m_headerImage[size_t(section)] >= 0) {
        // Made at the first request, not at program load, because a QPixmap needs the GUI
        // application to exist.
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

void DeviceListModel::beginFill() { beginResetModel(); }

void DeviceListModel::endFill()
{
    // An empty result means the rows stay as they are, not that there are none; swapping it in
    // would lose the whole list.
    if (std::vector<int> rows = sortedRows(); !rows.empty())
        m_rows.swap(rows);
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
        if (this->key(r) == key)
            return r;
    return -1;
}

void DeviceListModel::iconsChanged()
{
    // Only column 0 carries an icon. Without the count test an empty list would ask for the index
    // of row -1.
    if (count() > 0)
        emit dataChanged(index(0, 0), index(count() - 1, 0), {Qt::DecorationRole});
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
    std::vector<int> rows = sortedRows();
    // The new sort key is kept even when no row has to move.
    if (rows.empty())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Where each slot went: a slot is in the list once.
    QHash<int, int> where;
    where.reserve(count());
    // With m_rows {4, 9, 2} and rows {2, 4, 9}, slot 9 maps to 2, so a persistent index on row 1
    // moves to row 2.
    for (int r = 0; r < count(); ++r)
        where.insert(rows[size_t(r)], r);
    // Taken after layoutAboutToBeChanged, since views and selection models may create persistent
    // indexes in answer to that signal.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after.append(index(where.value(m_rows[size_t(i.row())], 0), i.column()));
    // The swap must wait until the loop above has read the old m_rows to find each index's slot.
    m_rows.swap(rows);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int DeviceListModel::compareNoCase(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        // Where either is not ASCII, Unicode folding decides, over the whole
        // texts (a character may be two code units).
        if ((x | y) >= 0x80)
            return QtPrivate::compareStrings(a, b, Qt::CaseInsensitive);
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        // Digits compare as characters: "PC-9" against "pc-10" gives 57 - 49 = 8, so pc-10 sorts
        // first.
        if (x != y)
            return int(x) - int(y);
    }
    // Where one text begins the other, the shorter goes first.
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::vector<int> DeviceListModel::sortedRows() const
{
    const size_t n = m_rows.size();
    // No valid column, no source or fewer than two rows: nothing to reorder, which callers see as
    // an empty result.
    if (m_sortColumn < 0 || m_sortColumn >= Columns || n < 2 || !m_source)
        return {};
    // The texts compared: read in place where the source keeps them as
    // shown, else made once for each row.
    std::vector<QStringView> texts(n);
    std::vector<QString> made;
    for (size_t r = 0; r < n; ++r) {
        if (const QString *kept = m_source->storedText(m_rows[r], m_sortColumn)) {
            texts[r] = *kept;
        } else {
            if (made.empty())
                made.reserve(n); // the views below stay where they point
            made.push_back(m_source->text(m_rows[r], m_sortColumn));
            texts[r] = made.back();
        }
    }
    const bool ascending = m_sortOrder == Qt::AscendingOrder;
    // Whether row a goes before row b (never for equal texts: a stable sort).
    const auto before = [&](int a, int b) {
        const int c = compareNoCase(texts[size_t(a)], texts[size_t(b)]);
        // Descending reverses the test but stays false for equal texts, so these keep their
        // present order in both directions.
        return ascending ? c < 0 : c > 0;
    };
    // A merge of the runs already in order: a folder's devices come sorted,
    // so the rows of a subtree are a few runs, merged in a few passes.
    std::vector<size_t> runs{0};
    // A run starts wherever a row belongs before its predecessor: texts b, d, a, c, e ascending
    // give starts 0 and 2.
    for (size_t r = 1; r < n; ++r)
        if (before(int(r), int(r - 1)))
            runs.push_back(r);
    if (runs.size() == 1)
        return {};
    // The end closes the last run, so k runs have k + 1 bounds, here {0, 2, 5}; two bounds left
    // mean one sorted run.
    runs.push_back(n);
    std::vector<int> order(n), merged(n);
    for (size_t r = 0; r < n; ++r)
        order[r] = int(r);
    while (runs.size() > 2) {
        std::vector<size_t> next{0};
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            // A last run without a partner gets hi = mid and is merged with an empty range, which
            // just copies it. Bounds {0, 2, 4, 5} become {0, 4, 5}, then {0, 5}.
            const size_t lo = runs[i], mid = runs[i + 1], hi = i + 2 < runs.size() ? runs[i + 2] : mid;
            // std::merge takes equal elements from the first range first, which keeps the sort
            // stable. Its output may not overlap its inputs, hence the second buffer.
            std::merge(order.begin() + qsizetype(lo), order.begin() + qsizetype(mid), order.begin() + qsizetype(mid),
                       order.begin() + qsizetype(hi), merged.begin() + qsizetype(lo), before);
            next.push_back(hi);
        }
        order.swap(merged);
        runs.swap(next);
    }
    // So far order holds positions in m_rows; here they become the slot numbers that callers swap
    // in.
    for (int &r : order)
        r = m_rows[size_t(r)];
    return order;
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
