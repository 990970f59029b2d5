#pragma once
// What a window offers while a read beside it waits: every control not
// marked live (vesk::keepLive) is pressed as a user would (a button by the
// mouse, a menu action by its trigger, a box by typing), and the answer
// names each one that was not shown greyed or that acted.
#include "Pump.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QWidget>
#include <QtTest>

namespace vesk::test {
inline bool liveInWindow(const QObject *o)
{
    for (; o; o = o->parent()) {
        if (vesk::isLive(o))
            return true;
        if (o->isWidgetType() && static_cast<const QWidget *>(o)->isWindow())
            return false;
    }
    return false;
}

inline bool holdsLiveControl(const QWidget *w)
{
    const auto children = w->findChildren<QWidget *>();
    return std::any_of(children.begin(), children.end(),
                       [w](const QWidget *c) { return c->window() == w->window() && vesk::isLive(c); });
}

inline QStringList pressEveryControlButLive(QWidget *window)
{
    QStringList acted;
    const auto name = [](const QObject *o) {
        return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
    };
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->window() != window || !w->isVisible() || w->focusPolicy() == Qt::NoFocus || liveInWindow(w)
            || holdsLiveControl(w))
            continue;
        if (w->isEnabled())
            acted << name(w) + QStringLiteral(" not greyed");
    }
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (b->window() != window || !b->isVisible() || liveInWindow(b))
            continue;
        int clicks = 0;
        const auto c = QObject::connect(b, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        QTest::mouseClick(b, Qt::LeftButton);
        QObject::disconnect(c);
        if (clicks)
            acted << name(b) + QStringLiteral(" pressed");
    }
    for (QAction *a : window->findChildren<QAction *>()) {
        if (a->isSeparator() || a->menu() || liveInWindow(a) || a->text().isEmpty())
            continue;
        if (a->isEnabled())
            acted << name(a) + QStringLiteral(" not greyed");
        int triggers = 0;
        const auto c = QObject::connect(a, &QAction::triggered, [&triggers] { ++triggers; });
        a->trigger();
        QObject::disconnect(c);
        if (triggers)
            acted << name(a) + QStringLiteral(" triggered");
    }
    for (QLineEdit *e : window->findChildren<QLineEdit *>()) {
        if (e->window() != window || !e->isVisible() || e->isReadOnly() || liveInWindow(e))
            continue;
        const QString before = e->text();
        QTest::keyClicks(e, QStringLiteral("7"));
        if (e->text() != before)
            acted << name(e) + QStringLiteral(" typed in");
    }
    return acted;
}
}
