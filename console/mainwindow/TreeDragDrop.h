#pragma once
#include <QObject>
#include <QPoint>
#include <QString>

class Inventory;
class QAbstractItemView;
class frmMain;

// Drag and drop of tree nodes and list rows onto the main window's tree.
namespace TreeDragDrop {

// Drag starts and drag events of the tree, the list and the window's
// background, handed to the main window's handlers.
class EventFilter : public QObject {
public:
    explicit EventFilter(frmMain *main);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runDrag(QAbstractItemView *source, const QString &key);

    frmMain *m;
    QPoint pressPos;
    bool pressedLeft = false;
};

enum class Drop {
    Refused,      // the root, a folder into its own subtree, or a move the inventory refused
    AlreadyThere, // dropped on the folder that holds it
    Placed,       // in the folder now (dropped on a device: beside it)
};

// Moves the dragged node source onto target: into a target folder, or into
// the folder of a target device; the folder is sorted again. folder tells
// where the node went.
Drop MoveOnDrop(Inventory &inv, const QString &source, const QString &target, QString &folder);

} // namespace TreeDragDrop
