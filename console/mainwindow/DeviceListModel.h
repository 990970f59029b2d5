#pragma once
#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <array>
#include <functional>
#include <vector>

// The rows of the main window's device list: one per device, eight text
// columns. A row is only the device's slot number; its texts, key and icon
// are read from the source when the row is shown, sorted or asked for, so a
// list of thousands of devices holds no copy of them. Kept in the list's own
// sort order (case-insensitive text comparison of one column), so a refill
// of a thousand rows is one reset, not a thousand inserts.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int Columns = 8;

    // Where the rows' texts come from, by slot.
    class Source {
    public:
        virtual ~Source() = default;
        virtual QString key(int slot) const = 0;
        // Column 0..7 of the device's row.
        virtual QString text(int slot, int column0) const = 0;
        // The same text where it is kept as it is shown, read in place by a
        // sort; nullptr where the column's text is made from others.
        virtual const QString *storedText(int slot, int column0) const
        {
            (void)slot;
            (void)column0;
            return nullptr;
        }
        virtual QString icon(int slot) const = 0;
    };

    explicit DeviceListModel(QObject *parent = nullptr);
    // Not owned; it must outlive the rows read through it.
    void setSource(const Source *source) { m_source = source; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Bulk refill: begin, append rows, end (which sorts). Rows already there stay.
    void beginFill();
    void appendRow(int slot) { m_rows.push_back(slot); }
    void reserve(int rows) { m_rows.reserve(size_t(rows)); }
    void endFill();
    void clear();

    int count() const { return int(m_rows.size()); }
    int slot(int r) const { return m_rows[size_t(r)]; }
    QString key(int r) const { return m_source->key(slot(r)); }
    QString text(int r, int column0) const { return m_source->text(slot(r), column0); }
    int rowOfKey(const QString &key) const;
    // The rows' icons may have changed.
    void iconsChanged();

    // Sort column (0-based) and order; -1 = unsorted.
    void setSortKey(int column0, Qt::SortOrder order);
    void sort(int column, Qt::SortOrder order) override;

    void setHeaderCaption(int column0, const QString &text);
    // Header image of a column: -1 none, 0 ascending arrow, 1 descending arrow.
    void setHeaderImage(int column0, int image);
    int headerImage(int column0) const { return m_headerImage[size_t(column0)]; }

    std::function<QIcon(const QString &)> iconFor;

    // QString::compare(a, b, Qt::CaseInsensitive), with plain ASCII (nearly
    // every name, address and MAC) compared without Unicode case folding.
    static int compareNoCase(QStringView a, QStringView b);

private:
    // The rows in the sort order; empty when they are in it already.
    std::vector<int> sortedRows() const;

    const Source *m_source = nullptr;
    std::vector<int> m_rows; // slot numbers
    std::array<QString, Columns> m_caption;
    std::array<int, Columns> m_headerImage{-1, -1, -1, -1, -1, -1, -1, -1};
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
