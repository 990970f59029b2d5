#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

// Every message box, input box and file dialog goes through here, so that the
// logic below the windows can ask the user, and tests can script the answers.
namespace vesk::prompt {

// YesNoDefaultNo: Yes destroys something, so Enter and Escape answer No.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore, YesNoDefaultNo };
enum class Icon { None, Information, Warning, Critical, Question };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// The console's title, the program's title unless the program sets another.
inline const QString defaultTitle = QStringLiteral("Vesk");
// The program's title, shown by a box that has no title of its own (an empty one).
const QString &programTitle();
void setProgramTitle(const QString &title);

// The window that opens a box (a widget, seen here as its object: this layer
// has no widgets); none when the caller named none, and the handler falls
// back on a window of its own.
using Owner = const QObject *;

class Handler {
public:
    virtual ~Handler() = default;
    virtual Answer message(Owner owner, const QString &text, Buttons buttons, Icon icon, const QString &title) = 0;
    // Empty optional: the user cancelled.
    virtual std::optional<QString> input(Owner owner, const QString &text, const QString &title,
                                         const QString &initial) = 0;
    virtual QString openFile(Owner owner, const QString &title, const QString &dir, const QString &filter) = 0;
    virtual QString saveFile(Owner owner, const QString &title, const QString &dir, const QString &filter) = 0;
    virtual QString folder(Owner owner, const QString &title, const QString &dir) = 0;
};

// What a box gets when nobody is there to answer it. Ok and OkCancel boxes
// get Ok, AbortRetryIgnore gets Abort; the others as the rule says. The
// default is the first button, but No where Yes would destroy something.
struct UnattendedRule {
    Answer yesNo = Answer::Yes;          // YesNo and YesNoCancel
    Answer yesNoDefaultNo = Answer::No;
    Answer retryCancel = Answer::Retry;
    bool inputKeepsInitial = true;       // else an input box is cancelled
};

// Without a window system: hands each box's text to the log (none: it goes
// nowhere) and answers by the rule. Files and folders are never chosen.
class UnattendedHandler : public Handler {
public:
    using Log = std::function<void(const QString &text, const QString &title)>;
    // stderr and the default rule.
    UnattendedHandler();
    UnattendedHandler(UnattendedRule rule, Log log);

    Answer message(Owner owner, const QString &text, Buttons buttons, Icon icon, const QString &title) override;
    std::optional<QString> input(Owner owner, const QString &text, const QString &title,
                                 const QString &initial) override;
    QString openFile(Owner, const QString &, const QString &, const QString &) override { return {}; }
    QString saveFile(Owner, const QString &, const QString &, const QString &) override { return {}; }
    QString folder(Owner, const QString &, const QString &) override { return {}; }

private:
    UnattendedRule m_rule;
    Log m_log;
};

// Installs the handler (not owned); nullptr goes back to the default
// unattended handler (stderr).
void setHandler(Handler *h);
Handler &handler();

Answer msgBox(const QString &text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None,
              const QString &title = {});
inline void info(const QString &text, const QString &title = {})
{ msgBox(text, Buttons::Ok, Icon::Information, title); }
inline void warning(const QString &text, const QString &title = {})
{ msgBox(text, Buttons::Ok, Icon::Warning, title); }
inline void critical(const QString &text, const QString &title = {})
{ msgBox(text, Buttons::Ok, Icon::Critical, title); }
std::optional<QString> inputBox(const QString &text, const QString &title = {},
                                const QString &initial = {});
// File dialogs start at dir (the file or folder they concern); an empty or
// relative one is taken in the data folder.
QString openFile(const QString &title, const QString &dir = {}, const QString &filter = {});
QString saveFile(const QString &title, const QString &dir = {}, const QString &filter = {});
QString browseFolder(const QString &title, const QString &dir = {});

// The same, owned by the window that opens them (owner): a box stays above
// that window, even when another window is active or that one is topmost.
// A box whose owner is closing or goes while it is open gives the answer of
// its close box.
Answer msgBox(Owner owner, const QString &text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None,
              const QString &title = {});
inline void info(Owner owner, const QString &text, const QString &title = {})
{ msgBox(owner, text, Buttons::Ok, Icon::Information, title); }
inline void warning(Owner owner, const QString &text, const QString &title = {})
{ msgBox(owner, text, Buttons::Ok, Icon::Warning, title); }
inline void critical(Owner owner, const QString &text, const QString &title = {})
{ msgBox(owner, text, Buttons::Ok, Icon::Critical, title); }
std::optional<QString> inputBox(Owner owner, const QString &text, const QString &title = {},
                                const QString &initial = {});
QString openFile(Owner owner, const QString &title, const QString &dir = {}, const QString &filter = {});
QString saveFile(Owner owner, const QString &title, const QString &dir = {}, const QString &filter = {});
QString browseFolder(Owner owner, const QString &title, const QString &dir = {});
}
