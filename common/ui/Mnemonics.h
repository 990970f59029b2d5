#pragma once
#include <QChar>
#include <QString>

class QMainWindow;
class QMenu;
class QWidget;

// Keyboard access for captions that come from language files without "&"
// markers and are translated again at run time: each caption gets the first
// free letter of its words (else of the caption, else its first sign), in
// the order the controls were built, the controls the window shows before
// those it hides, so the same texts always give the same letters. A caption
// that holds a marker already keeps it and its letter counts as taken.
namespace vesk::ui {

// The letter a caption's marker gives, lower case; null when it has none
// ("&&" is a plain "&").
QChar MnemonicOf(const QString &text);

// A caption without its marker, "&&" read as "&".
QString WithoutMnemonic(const QString &text);

// Marks the menu's items, then those of its submenus, each menu a set of
// its own. The menu marks again whatever lost its marker before it opens.
void AssignMenuMnemonics(QMenu *menu);

// Marks a window's controls that take a mnemonic (buttons, check boxes,
// tab titles, checkable group boxes, labels naming the field beside them,
// which becomes their buddy) and its menu bar's titles, as one set; each page
// of a tab or stacked widget is a set of its own inside it. Every menu of the
// window is marked as by AssignMenuMnemonics. Windows opened from this one
// are left to their own call.
void AssignWindowMnemonics(QWidget *window);

// The same, with the letters this module gave before taken back first (those
// written in the code or a language file stay): for a window that has hidden,
// for the whole of its opening, the controls it does not need, so that they
// take no letter from those it shows.
void ReassignWindowMnemonics(QWidget *window);

// Installs, once, an application filter that marks every window when it is
// shown and when Alt is pressed in it, so that texts set after a translation
// are marked too.
void InstallMnemonics();

// F10 opens the first menu of the window's menu bar, as on Linux desktops.
void AddMenuBarKey(QMainWindow *window);
}
