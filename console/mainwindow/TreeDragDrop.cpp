/*
 * Turns mouse and drag events of the tree and the list into calls on the main window, and works
 * out where a dropped node goes. A left press is remembered, a move far enough from it starts the
 * drag, and runDrag then stays in exec() until the drag ends. Meanwhile the drag events over the
 * tree come back through the same filter. MoveOnDrop is separate from the events and works on the
 * inventory alone.
 */
#include "TreeDragDrop.h"

#include "Inventory.h"
#include "frmMain.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

namespace TreeDragDrop {
namespace {
const QString kNodeMime = QStringLiteral("application/x-vesk-node");
}

// The main window becomes the QObject parent and so deletes the filter; installing it on the
// widgets is left to the caller.
EventFilter::EventFilter(frmMain *main) : QObject(main), m(main) {}

bool EventFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type t = event->type();
    // Only these reach the handlers; anything else (the window being
    // taken apart among them) passes untouched.
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        break;
    default:
        return false;
    }
    QWidget *treePort = m->tvNet()->viewport();
    QWidget *listPort = m->lsvNode()->viewport();
    if (t == QEvent::MouseButtonPress && (watched == treePort || watched == listPort)) {
        auto *me = static_cast<QMouseEvent *>(event);
        pressPos = me->position().toPoint();
        pressedLeft = me->button() == Qt::LeftButton;
        if (watched == treePort) {
            m->FocusedPane = 1;
            // The node under the pointer becomes the selected one (the
            // tree's own handling); the drop highlight goes.
            m->tvNet_DragOver(QPoint(-1, -1));
            m->Timer1->stop();
        }
        // Passing the press on lets the view do its own selecting.
        return false;
    }
    if (t == QEvent::MouseButtonRelease) {
        pressedLeft = false;
        if (watched == treePort)
            m->Timer1->stop();
        if (watched == listPort)
            m->DragSourceRowKey.clear();
        return false;
    }
    if (t == QEvent::MouseMove && pressedLeft && (watched == treePort || watched == listPort)) {
        auto *me = static_cast<QMouseEvent *>(event);
        // The distance is the sum of both axes: with a start distance of 10, a move by (6, 3)
        // counts 9 and waits, while (6, 4) counts 10 and starts the drag.
        if (!(me->buttons() & Qt::LeftButton)
            || (me->position().toPoint() - pressPos).manhattanLength() < QApplication::startDragDistance())
            return false;
        // Cleared before the drag runs, as the release that ends a drag may not arrive here. A
        // start that is refused is not tried again until the next press.
        pressedLeft = false;
        if (watched == treePort) {
            if (!m->tvNet_StartDrag())
                return false;
            runDrag(m->tvNet(), m->DragSourceNode);
            return true;
        }
        // The row is looked up where the button went down, since the pointer may be over another
        // row by now.
        const QModelIndex i = m->lsvNode()->indexAt(pressPos);
        if (!i.isValid() || !m->lsvNode_StartDrag(i.row()))
            return false;
        runDrag(m->lsvNode(), m->DragSourceRowKey);
        return true;
    }
    if (watched == treePort) {
        if (t == QEvent::DragEnter || t == QEvent::DragMove) {
            auto *de = static_cast<QDropEvent *>(event);
            // Drags without the node format are left to the tree's own handling.
            if (!de->mimeData()->hasFormat(kNodeMime))
                return false;
            if (t == QEvent::DragMove)
                m->tvNet_DragOver(de->position().toPoint());
            de->setDropAction(Qt::MoveAction);
            de->accept();
            return true;
        }
        if (t == QEvent::Drop) {
            auto *de = static_cast<QDropEvent *>(event);
            if (!de->mimeData()->hasFormat(kNodeMime))
                return false;
            // The handler is given neither position nor key, so it relies on what the main window
            // already holds from the drag's start and moves.
            m->tvNet_DragDrop();
            de->setDropAction(Qt::MoveAction);
            de->accept();
            return true;
        }
        return false;
    }
    if (watched == m->centralWidget() && (t == QEvent::DragEnter || t == QEvent::DragMove)) {
        auto *de = static_cast<QDropEvent *>(event);
        m->Form_DragOver();
        // Ignoring the event refuses a drop on the background, while returning true keeps the
        // widget from answering it differently.
        de->ignore();
        return true;
    }
    return false;
}

// Both callers pass a member of the main window by reference, and the list's key is the very
// string cleared below. Whatever needs key must therefore come before that clear.
void EventFilter::runDrag(QAbstractItemView *source, const QString &key)
{
    auto *drag = new QDrag(source);
    auto *mime = new QMimeData;
    mime->setData(kNodeMime, key.toUtf8());
    drag->setMimeData(mime);
    QString image = m->inventory().nodeImage(key);
    if (!Inventory::IsDeviceKey(key))
        image = QStringLiteral("Closed");
    drag->setPixmap(frmMain::NodeIcon(image).pixmap(16, 16));
    drag->exec(Qt::MoveAction);
    // The drag is over, dropped or not: the row is dropped only once,
    // and no highlight stays behind.
    m->DragSourceRowKey.clear();
    m->tvNet_DragOver(QPoint(-1, -1));
    m->Timer1->stop();
    m->Timer2->stop();
}

Drop MoveOnDrop(Inventory &inv, const QString &source, const QString &target, QString &folder)
{
    // The root never moves, and a folder never into its own subtree.
    folder = Inventory::IsDeviceKey(target) ? inv.parentKey(target) : target;
    // folder is already set when a move is refused, so the caller must go by the result and not by
    // folder.
    if (source == Inventory::RootKey || folder.isEmpty())
        return Drop::Refused;
    // Climbs from the folder until parentKey gives an empty key. With A holding B and B holding C,
    // dropping A on C visits C, B, A and is refused; a folder dropped on itself is caught at the
    // first step.
    for (QString k = folder; !k.isEmpty(); k = inv.parentKey(k))
        if (k == source)
            return Drop::Refused;
    if (Inventory::IsDeviceKey(target)) {
        // A device dropped beside one in the same folder needs no move, but still gets the sort
        // below and counts as Placed.
        if (inv.parentKey(source) != folder && !inv.MoveNode(source, folder))
            return Drop::Refused;
    } else {
        if (inv.parentKey(source) == target)
            return Drop::AlreadyThere;
        if (!inv.MoveNode(source, target))
            return Drop::Refused;
    }
    inv.SortChildren(folder);
    return Drop::Placed;
}

} // namespace TreeDragDrop
