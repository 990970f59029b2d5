#pragma once
#include <QCloseEvent>
#include <QPointer>

// Windows open one at a time: asked again, the open one comes to the front.
namespace vesk::ui {

// Shows the window that slot holds, made by make() when there is none.
// make gives it no parent: a child of the disabled main window would be
// disabled too.
template <class W, class Make> W *ShowSingle(QPointer<W> &slot, Make make)
{
    if (!slot)
        slot = make();
    W *w = slot;
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

// Accepts the close of the window that slot holds: the slot is free at once
// (a Show from now on makes a new window), the window is deleted once its
// handlers have returned.
template <class W> void CloseSingle(QPointer<W> &slot, W *w, QCloseEvent *e)
{
    if (slot == w)
        slot = nullptr;
    e->accept();
    w->deleteLater();
}

}
