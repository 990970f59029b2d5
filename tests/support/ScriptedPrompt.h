#pragma once
#include "Prompt.h"
#include <QList>
#include <QQueue>

// Records every box the code shows and answers from a queue the test fills;
// an empty queue answers with the box's first button (or cancels an input).
// Installs itself for its lifetime.
class ScriptedPrompt : public vesk::prompt::Handler {
public:
    struct Shown {
        QString kind; // "message", "input", "open", "save", "folder"
        QString text;
        QString title;
        vesk::prompt::Icon icon = vesk::prompt::Icon::None;
        vesk::prompt::Buttons buttons = vesk::prompt::Buttons::Ok;
        QString dir, filter; // file and folder dialogs: where they start, what they show
        const QObject *owner = nullptr; // the window the caller named as the box's owner
    };
    ScriptedPrompt();
    ~ScriptedPrompt() override;

    QQueue<vesk::prompt::Answer> answers;
    QQueue<std::optional<QString>> inputs; // input boxes and file dialogs
    QList<Shown> shown;

    // Texts of the message boxes, in order.
    QStringList messages() const;
    // Start folders and filters of the file dialogs (open and save), in order.
    QStringList dirs() const;
    QStringList filters() const;
    void clear() { shown.clear(); }

    vesk::prompt::Answer message(vesk::prompt::Owner owner, const QString &text, vesk::prompt::Buttons buttons,
                                 vesk::prompt::Icon icon, const QString &title) override;
    std::optional<QString> input(vesk::prompt::Owner owner, const QString &text, const QString &title,
                                 const QString &initial) override;
    QString openFile(vesk::prompt::Owner owner, const QString &title, const QString &dir, const QString &filter) override;
    QString saveFile(vesk::prompt::Owner owner, const QString &title, const QString &dir, const QString &filter) override;
    QString folder(vesk::prompt::Owner owner, const QString &title, const QString &dir) override;

private:
    QString nextPath(vesk::prompt::Owner owner, const QString &kind, const QString &title, const QString &dir,
                     const QString &filter);
};
