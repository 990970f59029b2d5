#pragma once
#include <QString>

class QWidget;

// Translation of a window's designed texts from the language file: section =
// the window's objectName, keys "Form.Caption", "<control>.Caption",
// "<control>.ToolTipText". A control that is a member of a control array has
// the objectName "<name>_<index>" (for example optType_1, a trailing
// underscore and decimal digits) and is looked up only under
// "<name>(<index>).Caption" / ".ToolTipText"; such names are kept for array
// members.
namespace mTranslate {

// Translates the window from the file named by Settings.LanguageFile in the
// program's folder (LanguageFolder()).
void TranslateForm(QWidget *w);

// Remembers path as LanguagePath (used by every later message lookup) and
// translates the window from it. A missing key leaves the designed text (less
// its trailing blanks); a key present with an empty value empties the text.
void TranslateControls(QWidget *w, const QString &path);

// The array member's name and index of a control name: "optType_1" gives
// ("optType", 1); a name that is not an array member gives index -1.
struct ControlName {
    QString name;
    int index = -1;
};
ControlName SplitControlName(const QString &objectName);
}
