#include "mTranslateForm.h"
#include "Mnemonics.h"
#include "Settings.h"
#include "mTranslate.h"
#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace mTranslate {
namespace {

QString keyFor(const ControlName &c, const char *property)
{
    if (c.index >= 0)
        return c.name + u'(' + QString::number(c.index) + u')' + QLatin1String(property);
    return c.name + QLatin1String(property);
}

// The caption of the kinds of control that have one; false for the others
// (text boxes, lists, trees...), which skip the caption step.
bool captionOf(QObject *o, QString &text)
{
    if (auto *a = qobject_cast<QAction *>(o)) {
        text = a->text();
        return true;
    }
    if (auto *m = qobject_cast<QMenu *>(o)) {
        text = m->title();
        return true;
    }
    if (auto *l = qobject_cast<QLabel *>(o)) {
        text = l->text();
        return true;
    }
    if (auto *b = qobject_cast<QAbstractButton *>(o)) {
        text = b->text();
        return true;
    }
    if (auto *g = qobject_cast<QGroupBox *>(o)) {
        text = g->title();
        return true;
    }
    return false;
}

void setCaption(QObject *o, const QString &text)
{
    if (auto *a = qobject_cast<QAction *>(o))
        a->setText(text);
    else if (auto *m = qobject_cast<QMenu *>(o))
        m->setTitle(text);
    else if (auto *l = qobject_cast<QLabel *>(o))
        l->setText(text);
    else if (auto *b = qobject_cast<QAbstractButton *>(o))
        b->setText(text);
    else if (auto *g = qobject_cast<QGroupBox *>(o))
        g->setTitle(text);
}

bool toolTipOf(QObject *o, QString &text)
{
    if (auto *a = qobject_cast<QAction *>(o)) {
        text = a->toolTip();
        return true;
    }
    if (auto *w = qobject_cast<QWidget *>(o)) {
        text = w->toolTip();
        return true;
    }
    return false;
}

void setToolTip(QObject *o, const QString &text)
{
    if (auto *a = qobject_cast<QAction *>(o))
        a->setToolTip(text);
    else if (auto *w = qobject_cast<QWidget *>(o))
        w->setToolTip(text);
}

void translateControl(QObject *o, const QString &path, const QString &section)
{
    const QString objectName = o->objectName();
    // Unnamed objects and Qt's own parts of composite widgets are not controls.
    if (objectName.isEmpty() || objectName.startsWith(QLatin1String("qt_")))
        return;
    const ControlName c = SplitControlName(objectName);
    QString text;
    if (captionOf(o, text)) {
        const QString t = ReadIniString(path, section, keyFor(c, ".Caption"), text);
        if (t != text)
            setCaption(o, t);
    }
    // Read after the caption: an action without a tooltip of its own shows
    // its caption, and only a changed text is set, so that stays so.
    if (toolTipOf(o, text)) {
        const QString t = ReadIniString(path, section, keyFor(c, ".ToolTipText"), text);
        if (t != text)
            setToolTip(o, t);
    }
}

// Every control of the window, menus and hidden controls included, but not
// those of other windows parented to it (dialogs); menus are popups, yet part
// of the window.
void walk(QObject *parent, const QString &path, const QString &section)
{
    for (QObject *o : parent->children()) {
        if (auto *w = qobject_cast<QWidget *>(o); w && w->isWindow() && !qobject_cast<QMenu *>(w))
            continue;
        translateControl(o, path, section);
        walk(o, path, section);
    }
}
}

ControlName SplitControlName(const QString &objectName)
{
    const qsizetype us = objectName.lastIndexOf(u'_');
    if (us > 0 && us + 1 < objectName.size() && objectName.size() - us - 1 <= 5) {
        bool digits = true;
        for (qsizetype i = us + 1; i < objectName.size(); ++i)
            digits = digits && objectName[i].isDigit() && objectName[i].unicode() < 128;
        if (digits)
            return {objectName.left(us), objectName.mid(us + 1).toInt()};
    }
    return {objectName, -1};
}

void TranslateForm(QWidget *w)
{
    TranslateControls(w, LanguageFilePath(Settings.LanguageFile));
}

void TranslateControls(QWidget *w, const QString &path)
{
    LanguagePath = path;
    if (!w)
        return;
    const QString section = w->objectName();
    const QString caption = w->windowTitle();
    const QString t = ReadIniString(path, section, QStringLiteral("Form.Caption"), caption);
    if (t != caption)
        w->setWindowTitle(t);
    walk(w, path, section);
    // The file's captions carry no markers: the keyboard's are set again.
    vesk::ui::AssignWindowMnemonics(w);
}
}
