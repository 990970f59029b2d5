#pragma once
#include "Prompt.h"

// The prompt service of the windowed programs: message boxes, input boxes and
// file dialogs over the window that asks (else the active one). The programs' main() installs one.
class MessageBoxPrompt : public vesk::prompt::Handler {
public:
    vesk::prompt::Answer message(const QString &text, vesk::prompt::Buttons buttons, vesk::prompt::Icon icon,
                                 const QString &title) override;
    std::optional<QString> input(const QString &text, const QString &title, const QString &initial) override;
    QString openFile(const QString &title, const QString &dir, const QString &filter) override;
    QString saveFile(const QString &title, const QString &dir, const QString &filter) override;
    QString folder(const QString &title, const QString &dir) override;

    // A filter in the old form, pairs joined by "|" ("Text (*.txt)|*.txt;*.log|All|*.*"),
    // in the form of the file dialogs ("Text (*.txt) (*.txt *.log);;All (*.*)");
    // a filter without "|" is taken as it is.
    static QString dialogFilter(const QString &filter);
};
