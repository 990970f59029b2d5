#pragma once
#include <QDialog>
#include <QString>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ovviewer {

// The device picker: the loaded devices (name, padded address, MAC) in a
// list sorted by a clicked column. The chosen device's address, in plain
// form, is the dialog's result (ChosenAddress after exec()).
class frmDBList : public QDialog {
    Q_OBJECT
public:
    explicit frmDBList(QWidget *parent);

    // Fills the list and places the window with its top-left corner at the
    // screen point (xm, ym), kept inside the screen's available area.
    void InitBox(int xm, int ym);

    // The picked address; empty when nothing was picked.
    QString ChosenAddress() const { return m_chosen; }

    QTreeWidget *lsvNode = nullptr;
    QPushButton *cmdExit = nullptr;

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void choose(QTreeWidgetItem *item);
    void sortBy(int column);

    QString m_chosen;
    int m_sortColumn = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};
}
