#pragma once
#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <array>
#include <functional>
#include <vector>

// The rows of the main window's device list: one per device, eight text
// columns, the device's tree key and icon key. Kept in the list's own sort
// order (case-insensitive text comparison of one column), so a refill of a
// thousand rows is one reset, not a thousand inserts.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int Columns = 8;
    struct Row {
        QString key;  // "L" and the slot number
        int slot = 0;
        std::array<QString, Columns> text; // columns 1..8 at 0..7
        QString icon;
    };

    explicit DeviceListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Bulk refill: begin, append rows, end (which sorts). Rows already there stay.
    void beginFill();
    Row &appendRow();
    void reserve(int rows) { m_rows.reserve(size_t(rows)); }
    void endFill();
    void clear();

    Row &row(int r) { return m_rows[size_t(r)]; }
    const Row &row(int r) const { return m_rows[size_t(r)]; }
    int count() const { return int(m_rows.size()); }
    int rowOfKey(const QString &key) const;
    // Marks a row changed after its texts were completed.
    void rowChanged(int r);

    // Sort column (0-based) and order; -1 = unsorted.
    void setSortKey(int column0, Qt::SortOrder order);
    void sort(int column, Qt::SortOrder order) override;

    void setHeaderCaption(int column0, const QString &text);
    // Header image of a column: -1 none, 0 ascending arrow, 1 descending arrow.
    void setHeaderImage(int column0, int image);
    int headerImage(int column0) const { return m_headerImage[size_t(column0)]; }

    std::function<QIcon(const QString &)> iconFor;

private:
    bool before(const Row &a, const Row &b) const;
    bool inOrder() const;
    void sortRows();

    std::vector<Row> m_rows;
    std::array<QString, Columns> m_caption;
    std::array<int, Columns> m_headerImage{-1, -1, -1, -1, -1, -1, -1, -1};
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_filling = false;
};
