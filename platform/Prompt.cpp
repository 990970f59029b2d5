/*
 * Routes each prompt to one current handler and fills in what the caller left out. The overloads
 * without an owner forward to those with one, which replace an empty title or settle the start
 * folder and then call handler(). Until setHandler installs another, a static UnattendedHandler
 * answers at once from its rule and logs the text, so callers work with no window at all. The
 * current handler and the program title are plain shared state with no lock.
 */
#include "Prompt.h"
#include "Paths.h"

#include <QDir>
#include <cstdio>

namespace vesk::prompt {
namespace {
UnattendedHandler consoleHandler;
Handler *current = nullptr;
QString &title()
{
    static QString t = defaultTitle;
    return t;
}
}

const QString &programTitle() { return title(); }
// An empty title restores the default, so programTitle() never returns an empty string.
void setProgramTitle(const QString &t) { title() = t.isEmpty() ? defaultTitle : t; }

UnattendedHandler::UnattendedHandler()
    : UnattendedHandler({}, [](const QString &text, const QString &title) {
          std::fprintf(stderr, "[%s] %s\n", qPrintable(title), qPrintable(text));
      })
{
}

UnattendedHandler::UnattendedHandler(UnattendedRule rule, Log log)
    : m_rule(rule), m_log(std::move(log))
{
}

Answer UnattendedHandler::message(Owner, const QString &text, Buttons buttons, Icon, const QString &title)
{
    if (m_log)
        m_log(text, title);
    // Only the three yes/no kinds and RetryCancel consult the rule; with the default rule YesNo
    // gives Yes, while YesNoDefaultNo gives No.
    switch (buttons) {
    case Buttons::Ok:
    case Buttons::OkCancel: return Answer::Ok;
    case Buttons::YesNo:
    case Buttons::YesNoCancel: return m_rule.yesNo;
    case Buttons::YesNoDefaultNo: return m_rule.yesNoDefaultNo;
    case Buttons::RetryCancel: return m_rule.retryCancel;
    case Buttons::AbortRetryIgnore: return Answer::Abort;
    }
    return Answer::Ok;
}

std::optional<QString> UnattendedHandler::input(Owner, const QString &text, const QString &title, const QString &initial)
{
    if (m_log)
        m_log(text, title);
    // An empty initial text still comes back as an answer; only nullopt means cancelled.
    if (!m_rule.inputKeepsInitial)
        return std::nullopt;
    return initial;
}

void setHandler(Handler *h) { current = h; }
// Looked up at each call and not owned: an installed handler must outlive its use, or be replaced
// through setHandler first.
Handler &handler() { return current ? *current : consoleHandler; }

Answer msgBox(const QString &text, Buttons buttons, Icon icon, const QString &title)
{
    // The extra leading argument selects the Owner overload, so this does not call itself.
    return msgBox(nullptr, text, buttons, icon, title);
}
std::optional<QString> inputBox(const QString &text, const QString &title, const QString &initial)
{
    return inputBox(nullptr, text, title, initial);
}
// Where a file dialog starts: the file or folder it concerns, else the data
// folder; a relative name is taken in the data folder, never in the
// program's working directory.
static QString startIn(const QString &dir)
{
    if (dir.isEmpty())
        return vesk::paths::dataDir();
    // For example, "maps/a.txt" becomes the data folder's path followed by "/maps/a.txt"; an
    // absolute path passes unchanged, and neither is checked for existence.
    if (QDir::isRelativePath(dir))
        return QDir(vesk::paths::dataDir()).filePath(dir);
    return dir;
}
QString openFile(const QString &title, const QString &dir, const QString &filter)
{
    return openFile(nullptr, title, dir, filter);
}
QString saveFile(const QString &title, const QString &dir, const QString &filter)
{
    return saveFile(nullptr, title, dir, filter);
}
QString browseFolder(const QString &title, const QString &dir) { return browseFolder(nullptr, title, dir); }

Answer msgBox(Owner owner, const QString &text, Buttons buttons, Icon icon, const QString &title)
{
    return handler().message(owner, text, buttons, icon, title.isEmpty() ? programTitle() : title);
}
std::optional<QString> inputBox(Owner owner, const QString &text, const QString &title, const QString &initial)
{
    return handler().input(owner, text, title.isEmpty() ? programTitle() : title, initial);
}
QString openFile(Owner owner, const QString &title, const QString &dir, const QString &filter)
{
    // Unlike the boxes, file dialogs pass an empty title on as it is.
    return handler().openFile(owner, title, startIn(dir), filter);
}
QString saveFile(Owner owner, const QString &title, const QString &dir, const QString &filter)
{
    return handler().saveFile(owner, title, startIn(dir), filter);
}
QString browseFolder(Owner owner, const QString &title, const QString &dir)
{
    return handler().folder(owner, title, startIn(dir));
}
}
