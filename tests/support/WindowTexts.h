#pragma once
// Checks of a shown window's texts, for the tests that walk the programs'
// windows: captions that do not fit their control, and keyboard mnemonics
// that two controls seen together share or that a button lacks.
#include "Mnemonics.h"
#include "TextRoom.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>

namespace vesk::test {

using vesk::ui::WithoutMnemonic;

inline QChar captionMnemonic(const QString &text) { return vesk::ui::MnemonicOf(text); }

inline QString describe(const QWidget *w, const QString &text)
{
    return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
           + QStringLiteral(" \"") + text + u'"';
}

// The controls of the window itself (not of windows it opened) that show
// their text and are not hidden.
template <class T> QList<T *> shownControls(QWidget *window)
{
    QList<T *> out;
    for (T *c : window->findChildren<T *>())
        if (c->window() == window && c->isVisibleTo(window))
            out << c;
    return out;
}

// Every caption of a shown window that does not fit: labels (one line, or
// their wrapped lines in their height), buttons, check boxes and option
// buttons, group box titles, tab titles and the window's title (with room
// for the frame's buttons). A wrapping label or a label whose text is cut on
// purpose (a tooltip shows the whole) is judged on its height.
inline QStringList clippedTexts(QWidget *window)
{
    QStringList out;
    for (QLabel *l : shownControls<QLabel>(window)) {
        const QString text = l->text();
        if (text.trimmed().isEmpty() || !l->pixmap().isNull())
            continue;
        const QRect r = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        const QFontMetrics fm = l->fontMetrics();
        const bool rich = l->textFormat() == Qt::RichText
                          || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        QSize need;
        if (rich) {
            QTextDocument doc;
            doc.setDefaultFont(l->font());
            doc.setDocumentMargin(0);
            doc.setHtml(text);
            if (l->wordWrap())
                doc.setTextWidth(r.width());
            need = QSize(l->wordWrap() ? 0 : int(doc.idealWidth()), int(doc.size().height()));
        } else {
            const QString shown = l->buddy() ? WithoutMnemonic(text) : text;
            const QRect b = fm.boundingRect(QRect(0, 0, l->wordWrap() ? r.width() : 100000, 100000),
                                            Qt::AlignLeft | Qt::AlignTop | (l->wordWrap() ? Qt::TextWordWrap : 0), shown);
            need = QSize(l->wordWrap() ? 0 : b.width(), b.height());
        }
        if (need.width() > r.width() || need.height() > r.height())
            out << describe(l, text) + QStringLiteral(" needs %1x%2, has %3x%4")
                                           .arg(need.width()).arg(need.height()).arg(r.width()).arg(r.height());
    }
    for (QAbstractButton *b : shownControls<QAbstractButton>(window)) {
        if (qobject_cast<QToolButton *>(b) || b->text().isEmpty())
            continue;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox *>(b))
            element = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton *>(b))
            element = QStyle::SE_RadioButtonContents;
        const QRect r = b->style()->subElementRect(element, &opt, b);
        int need = b->fontMetrics().horizontalAdvance(WithoutMnemonic(b->text()));
        if (!b->icon().isNull())
            need += b->iconSize().width() + 4;
        if (element != QStyle::SE_PushButtonContents)
            need += 2; // the focus frame around the text
        if (need > r.width())
            out << describe(b, b->text()) + QStringLiteral(" needs %1, has %2").arg(need).arg(r.width());
    }
    for (QGroupBox *g : shownControls<QGroupBox>(window)) {
        if (g->title().isEmpty())
            continue;
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxLabel | (g->isCheckable() ? QStyle::SC_GroupBoxCheckBox : QStyle::SC_None);
        opt.lineWidth = 1;
        opt.textAlignment = g->alignment();
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        if (label.right() >= g->width() || label.left() < 0)
            out << describe(g, g->title()) + QStringLiteral(" ends at %1 of %2").arg(label.right()).arg(g->width());
    }
    for (QTabBar *t : shownControls<QTabBar>(window))
        for (int i = 0; i < t->count(); ++i) {
            const int need = t->fontMetrics().horizontalAdvance(WithoutMnemonic(t->tabText(i)));
            if (t->tabRect(i).right() > t->width() || t->tabRect(i).width() < need)
                out << describe(t, t->tabText(i)) + QStringLiteral(" does not fit");
        }
    // The frame's title: its text and the frame's icon and buttons.
    if (window->windowType() != Qt::SplashScreen && !(window->windowFlags() & Qt::FramelessWindowHint))
        if (const int need = vesk::ui::TitleWidth(window); window->width() < need)
            out << describe(window, window->windowTitle())
                       + QStringLiteral(" title needs %1, has %2").arg(need).arg(window->width());
    return out;
}

// Labels of a window, hidden ones included, that would take a text as rich
// text (and so open what an <img src> in it names): whatever a label shows
// now, the next text it is given may come from content.
inline QStringList richTextLabels(QWidget *window)
{
    QList<QLabel *> labels;
    if (auto *self = qobject_cast<QLabel *>(window))
        labels << self;
    for (QLabel *l : window->findChildren<QLabel *>())
        if (l->window() == window)
            labels << l;
    QStringList out;
    for (QLabel *l : labels)
        if (l->textFormat() != Qt::PlainText)
            out << describe(l, l->text()) + QStringLiteral(" would take its text as rich text");
    return out;
}

// The stacked pages a control sits on, outermost first: two controls on
// different pages of one stack are never seen together.
inline QList<QPair<const QStackedWidget *, int>> pagesOf(const QWidget *w, const QWidget *window)
{
    QList<QPair<const QStackedWidget *, int>> out;
    for (const QWidget *c = w; c && c != window; c = c->parentWidget())
        if (auto *s = qobject_cast<const QStackedWidget *>(c->parentWidget()); s && s->indexOf(c) >= 0)
            out.prepend({s, s->indexOf(const_cast<QWidget *>(c))});
    return out;
}

inline bool seenTogether(const QList<QPair<const QStackedWidget *, int>> &a,
                         const QList<QPair<const QStackedWidget *, int>> &b)
{
    for (const auto &pa : a)
        for (const auto &pb : b)
            if (pa.first == pb.first && pa.second != pb.second)
                return false;
    return true;
}

// Mnemonic faults of a window: two captions seen together (its controls and
// its menu bar's titles; each menu on its own) with one letter, and buttons,
// check boxes, option buttons and labels naming a field whose caption has
// letters but no mnemonic.
inline QStringList mnemonicFaults(QWidget *window)
{
    struct Marked {
        QString what;
        QChar letter;
        QList<QPair<const QStackedWidget *, int>> pages;
    };
    QList<Marked> marked;
    QStringList out;
    auto note = [&](const QWidget *w, const QString &text, bool needed) {
        const QChar c = captionMnemonic(text);
        if (!c.isNull())
            marked << Marked{describe(w, text), c, pagesOf(w, window)};
        else if (needed && std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.isLetter(); }))
            out << describe(w, text) + QStringLiteral(" has no mnemonic");
    };
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->window() != window)
            continue;
        if (qobject_cast<QToolButton *>(w))
            continue;
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            note(b, b->text(), true);
        else if (auto *l = qobject_cast<QLabel *>(w))
            note(l, l->text(), l->buddy() != nullptr);
        else if (auto *t = qobject_cast<QTabBar *>(w))
            for (int i = 0; i < t->count(); ++i)
                note(t, t->tabText(i), true);
        else if (auto *bar = qobject_cast<QMenuBar *>(w))
            for (QAction *a : bar->actions())
                if (!a->isSeparator())
                    note(bar, a->text(), true);
    }
    for (qsizetype i = 0; i < marked.size(); ++i)
        for (qsizetype j = i + 1; j < marked.size(); ++j)
            if (marked[i].letter == marked[j].letter && seenTogether(marked[i].pages, marked[j].pages))
                out << marked[i].what + QStringLiteral(" and ") + marked[j].what + QStringLiteral(" share ")
                           + marked[i].letter;
    return out;
}

// The same for one menu's items, then its submenus'.
inline QStringList menuMnemonicFaults(QMenu *menu)
{
    QStringList out;
    QHash<QChar, QString> seen;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator() || a->text().isEmpty())
            continue;
        const QChar c = captionMnemonic(a->text());
        if (c.isNull())
            out << menu->title() + QStringLiteral(": \"") + a->text() + QStringLiteral("\" has no mnemonic");
        else if (seen.contains(c))
            out << menu->title() + QStringLiteral(": \"") + a->text() + QStringLiteral("\" and \"") + seen[c]
                       + QStringLiteral("\" share ") + c;
        else
            seen.insert(c, a->text());
        if (a->menu())
            out << menuMnemonicFaults(a->menu());
    }
    return out;
}
}

// A test program whose windows are laid out at 96 dpi, the size the checks
// above are made for.
#define VESK_TEST_MAIN_96DPI(TestClass)                                                                                \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        qputenv("QT_FONT_DPI", "96");                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        TestClass t;                                                                                                   \
        return QTest::qExec(&t, argc, argv);                                                                           \
    }
