#pragma once
#include <QAnyStringView>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <utility>

class QBoxLayout;

// Controls carry their control name as their object name, so that tests,
// language files and people find them.
namespace vesk::ui {

template <class W> W *named(W *w, QAnyStringView name)
{
    w->setObjectName(name);
    return w;
}

// A new W made from args as Qt's constructors take them (text, parent), named.
template <class W, class... Args> W *make(QAnyStringView name, Args &&...args)
{
    return named(new W(std::forward<Args>(args)...), name);
}

inline QLabel *label(QAnyStringView name, const QString &text, QWidget *parent)
{
    return make<QLabel>(name, text, parent);
}

// What Enter does while a push button has the focus: press that button, as
// Space does, or the window's default button.
enum class Enter { PressesIt, PressesDefault };

inline QPushButton *button(QAnyStringView name, const QString &text, QWidget *parent, Enter enter)
{
    auto *b = make<QPushButton>(name, text, parent);
    b->setAutoDefault(enter == Enter::PressesIt);
    return b;
}

// The widget's own font, bold (headings and titles).
template <class W> W *bold(W *w)
{
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
    return w;
}

// The window's Close button ("&Close", cmdClose) alone at the right end of a
// row added to layout.
QPushButton *addCloseRow(QBoxLayout *layout, QWidget *window);

}
