#include "Mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <functional>

namespace vesk::ui {
namespace {

// One caption that takes a mnemonic.
struct Entry {
    std::function<QString()> text;
    std::function<void(const QString &)> setText;
    bool hidden = false; // its control is hidden in its window (or page)
    QObject *owner = nullptr; // where the caption this module marked is noted
    QByteArray key;
};

// The property of an entry's owner that holds the caption as this module
// marked it.
QByteArray markedProperty(const Entry &e) { return "vesk.mnemonic." + e.key; }

// Captions seen together; pages of a stacked widget are shown one at a
// time, so each is a set of its own that only has to avoid this one's letters.
struct Scope {
    QList<Entry> entries;
    QList<Scope> pages;
};

bool isWordChar(QChar c) { return c.isLetterOrNumber(); }

// Where the marker goes in a caption without one: the first free letter
// starting a word, else any free letter or digit, else the first free sign
// ("?" alone is a caption too); -1 when every one is taken.
qsizetype markerPlace(const QString &text, const QSet<QChar> &taken)
{
    auto usable = [&](qsizetype i) {
        const QChar c = text.at(i);
        // "&&" stands for one plain "&", never marked.
        return c != u'&' && !c.isSpace() && !taken.contains(c.toLower());
    };
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isWordChar(text.at(i)) && (i == 0 || !isWordChar(text.at(i - 1))) && usable(i))
            return i;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isWordChar(text.at(i)) && usable(i))
            return i;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).isPrint() && usable(i))
            return i;
    return -1;
}

void collectTaken(const Scope &s, QSet<QChar> &taken)
{
    for (const Entry &e : s.entries)
        if (const QChar c = MnemonicOf(e.text()); !c.isNull())
            taken.insert(c);
    for (const Scope &p : s.pages)
        collectTaken(p, taken);
}

// Where a caption's marker is; -1 without one.
qsizetype markerAt(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) != u'&')
            return i;
        ++i;
    }
    return -1;
}

// Takes back the markers this module set on captions that still stand as
// it marked them; markers written in the code or by a translation stay.
void forgetMarked(const Scope &s)
{
    for (const Entry &e : s.entries) {
        if (!e.owner)
            continue;
        const QByteArray name = markedProperty(e);
        const QString text = e.text();
        if (e.owner->property(name).toString() == text && markerAt(text) >= 0)
            e.setText(QString(text).remove(markerAt(text), 1));
        e.owner->setProperty(name, QVariant());
    }
    for (const Scope &p : s.pages)
        forgetMarked(p);
}

void assignScope(const Scope &s, const QSet<QChar> &inherited)
{
    // The controls the window shows choose first: a control it hides (a
    // button that this use of the window has no need of) takes no letter
    // from them, and its letter does not press a shown one.
    QList<const Entry *> ordered;
    for (bool hidden : {false, true})
        for (const Entry &e : s.entries)
            if (e.hidden == hidden)
                ordered << &e;
    // A letter given twice (a caption copied from another, a marker written
    // in the code, a set marked before a neighbour existed): the later
    // caption gives its marker up and is marked again below.
    QSet<QChar> held = inherited;
    for (const Entry *entry : ordered) {
        const Entry &e = *entry;
        const QString text = e.text();
        const QChar c = MnemonicOf(text);
        if (c.isNull())
            continue;
        if (held.contains(c))
            e.setText(QString(text).remove(markerAt(text), 1));
        else
            held.insert(c);
    }
    // Letters held by pages count here too, so that a caption of this set
    // marked later never repeats one of them.
    QSet<QChar> taken = inherited;
    collectTaken(s, taken);
    for (const Entry *entry : ordered) {
        const Entry &e = *entry;
        const QString text = e.text();
        if (text.trimmed().isEmpty() || !MnemonicOf(text).isNull())
            continue;
        const qsizetype at = markerPlace(text, taken);
        if (at < 0)
            continue;
        taken.insert(text.at(at).toLower());
        QString marked = text;
        marked.insert(at, u'&');
        e.setText(marked);
        if (e.owner)
            e.owner->setProperty(markedProperty(e), marked);
    }
    QSet<QChar> own = inherited;
    for (const Entry &e : s.entries)
        if (const QChar c = MnemonicOf(e.text()); !c.isNull())
            own.insert(c);
    for (const Scope &p : s.pages)
        assignScope(p, own);
}

// The input a label names: the widget beside it in its row (form, grid or
// row of boxes), when that one takes the focus and has no caption of its own.
QWidget *fieldBeside(QLabel *label)
{
    QWidget *parent = label->parentWidget();
    if (!parent || !parent->layout())
        return nullptr;
    std::function<QWidget *(QLayout *)> search = [&](QLayout *layout) -> QWidget * {
        QWidget *found = nullptr;
        if (auto *form = qobject_cast<QFormLayout *>(layout)) {
            int row = -1;
            QFormLayout::ItemRole role{};
            form->getWidgetPosition(label, &row, &role);
            if (row >= 0 && role == QFormLayout::LabelRole)
                if (QLayoutItem *it = form->itemAt(row, QFormLayout::FieldRole))
                    found = it->widget();
        } else if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
            const int i = grid->indexOf(label);
            if (i >= 0) {
                int r = 0, c = 0, rs = 0, cs = 0;
                grid->getItemPosition(i, &r, &c, &rs, &cs);
                if (QLayoutItem *it = grid->itemAtPosition(r, c + cs))
                    found = it->widget();
            }
        } else if (auto *box = qobject_cast<QBoxLayout *>(layout)) {
            const int i = box->indexOf(label);
            const bool across = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
            if (i >= 0 && across)
                for (int j = i + 1; j < box->count() && !found; ++j)
                    found = box->itemAt(j)->widget();
        }
        if (found || layout->indexOf(label) >= 0)
            return found;
        for (int i = 0; i < layout->count(); ++i)
            if (QLayout *inner = layout->itemAt(i)->layout())
                if (QWidget *w = search(inner))
                    return w;
        return nullptr;
    };
    QWidget *field = search(parent->layout());
    if (!field || qobject_cast<QAbstractButton *>(field) || qobject_cast<QLabel *>(field)
        || qobject_cast<QGroupBox *>(field) || !(field->focusPolicy() & Qt::TabFocus))
        return nullptr;
    return field;
}

void addMenuBar(QMenuBar *bar, Scope &scope, QList<QMenu *> &menus)
{
    for (QAction *a : bar->actions()) {
        if (a->isSeparator())
            continue;
        scope.entries << Entry{[a] { return a->text(); }, [a](const QString &t) { a->setText(t); }, false, a, "text"};
        if (a->menu())
            menus << a->menu();
    }
}

void addControl(QWidget *w, Scope &scope, QList<QMenu *> &menus)
{
    if (qobject_cast<QToolButton *>(w)) {
        // Toolbar buttons and "..." buttons: their action or their field speaks for them.
    } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        scope.entries << Entry{[b] { return b->text(); }, [b](const QString &t) { b->setText(t); }, false, b, "text"};
    } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
        if (g->isCheckable())
            scope.entries << Entry{[g] { return g->title(); }, [g](const QString &t) { g->setTitle(t); }, false, g,
                                   "title"};
    } else if (auto *bar = qobject_cast<QTabBar *>(w)) {
        for (int i = 0; i < bar->count(); ++i)
            scope.entries << Entry{[bar, i] { return bar->tabText(i); },
                                   [bar, i](const QString &t) { bar->setTabText(i, t); }, false, bar,
                                   "tab" + QByteArray::number(i)};
    } else if (auto *mb = qobject_cast<QMenuBar *>(w)) {
        addMenuBar(mb, scope, menus);
    } else if (auto *l = qobject_cast<QLabel *>(w)) {
        if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
            return;
        if (!l->buddy())
            if (QWidget *field = fieldBeside(l))
                l->setBuddy(field);
        if (l->buddy())
            scope.entries << Entry{[l] { return l->text(); }, [l](const QString &t) { l->setText(t); }, false, l,
                                   "text"};
    }
}

void collect(QWidget *parent, Scope &scope, QList<QMenu *> &menus, bool hidden = false)
{
    auto *stack = qobject_cast<QStackedWidget *>(parent);
    for (QObject *o : parent->children()) {
        if (auto *m = qobject_cast<QMenu *>(o)) {
            menus << m;
            continue;
        }
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow())
            continue;
        if (stack && stack->indexOf(w) >= 0) {
            Scope page;
            collect(w, page, menus);
            scope.pages << page;
            continue;
        }
        const qsizetype first = scope.entries.size();
        addControl(w, scope, menus);
        const bool hiddenHere = hidden || w->isHidden();
        for (qsizetype i = first; i < scope.entries.size(); ++i)
            scope.entries[i].hidden = hiddenHere;
        collect(w, scope, menus, hiddenHere);
    }
}

void assignMenu(QMenu *menu, QSet<QMenu *> &done)
{
    if (!menu || done.contains(menu))
        return;
    done.insert(menu);
    Scope scope;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            scope.entries << Entry{[a] { return a->text(); }, [a](const QString &t) { a->setText(t); }};
    assignScope(scope, {});
    if (!menu->property("vesk.mnemonics").toBool()) {
        menu->setProperty("vesk.mnemonics", true);
        // Captions changed while the menu was closed (a node's kind, a state).
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { AssignMenuMnemonics(menu); });
    }
    for (QAction *a : menu->actions())
        if (a->menu())
            assignMenu(a->menu(), done);
}

void assignWindow(QWidget *window, bool afresh)
{
    if (!window)
        return;
    Scope scope;
    QList<QMenu *> menus;
    collect(window, scope, menus);
    if (afresh)
        forgetMarked(scope);
    assignScope(scope, {});
    QSet<QMenu *> done;
    for (QMenu *m : menus)
        assignMenu(m, done);
}

class MnemonicsFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            if (w->isWindow() && !qobject_cast<QMenu *>(w))
                AssignWindowMnemonics(w);
        } else if (e->type() == QEvent::KeyPress && o->isWidgetType()
                   && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Alt) {
            // Alt comes before the letter: a caption changed since the
            // window showed (Cancel that became Close) is marked in time.
            auto *w = static_cast<QWidget *>(o)->window();
            if (!qobject_cast<QMenu *>(w))
                AssignWindowMnemonics(w);
        }
        return false;
    }
};
}

QChar MnemonicOf(const QString &text)
{
    const qsizetype at = markerAt(text);
    return at < 0 ? QChar() : text.at(at + 1).toLower();
}

QString WithoutMnemonic(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        out += text.at(i);
    }
    return out;
}

void AssignMenuMnemonics(QMenu *menu)
{
    QSet<QMenu *> done;
    assignMenu(menu, done);
}

void AssignWindowMnemonics(QWidget *window)
{
    assignWindow(window, false);
}

void ReassignWindowMnemonics(QWidget *window)
{
    assignWindow(window, true);
}

void InstallMnemonics()
{
    static MnemonicsFilter *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new MnemonicsFilter(qApp);
    qApp->installEventFilter(filter);
}

void AddMenuBarKey(QMainWindow *window)
{
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
    f10->setContext(Qt::WindowShortcut);
    QObject::connect(f10, &QShortcut::activated, window, [window] {
        QMenuBar *bar = window->menuBar();
        for (QAction *a : bar->actions())
            if (a->isVisible() && a->isEnabled() && a->menu()) {
                bar->setActiveAction(a);
                return;
            }
    });
}
}
