#pragma once
#include "Prompt.h"

class QDialog;
class QWidget;

// The prompt service of the windowed programs: message boxes, input boxes and
// file dialogs over the window that asks (else the active one). The programs' main() installs one.
class MessageBoxPrompt : public vesk::prompt::Handler {
public:
    vesk::prompt::Answer message(vesk::prompt::Owner owner, const QString &text, vesk::prompt::Buttons buttons,
                                 vesk::prompt::Icon icon, const QString &title) override;
    std::optional<QString> input(vesk::prompt::Owner owner, const QString &text, const QString &title,
                                 const QString &initial) override;
    QString openFile(vesk::prompt::Owner owner, const QString &title, const QString &dir, const QString &filter) override;
    QString saveFile(vesk::prompt::Owner owner, const QString &title, const QString &dir, const QString &filter) override;
    QString folder(vesk::prompt::Owner owner, const QString &title, const QString &dir) override;

    // A filter in the old form, pairs joined by "|" ("Text (*.txt)|*.txt;*.log|All|*.*"),
    // in the form of the file dialogs ("Text (*.txt) (*.txt *.log);;All (*.*)");
    // a filter without "|" is taken as it is.
    static QString dialogFilter(const QString &filter);
};

namespace vesk::ui {
// Runs a dialog built without a parent widget as a modal box of owner (a
// widget of the window that asks; none: the active window, else the main
// window): above it as its transient parent, never its child, so that the
// owner may go while the dialog is open. The owner's close and deferred
// delete wait meanwhile (vesk::WaitScope); when either comes, or the owner
// goes, the dialog ends. Its exec() result; nullopt when it ended so or was
// not shown at all because its owner is closing.
std::optional<int> execOver(QDialog &dialog, const QObject *owner);
}
