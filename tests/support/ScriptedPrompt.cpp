#include "ScriptedPrompt.h"

#include <cstdio>

using namespace vesk::prompt;

ScriptedPrompt::ScriptedPrompt() { setHandler(this); }
ScriptedPrompt::~ScriptedPrompt() { setHandler(nullptr); }

QStringList ScriptedPrompt::messages() const
{
    QStringList out;
    for (const auto &s : shown)
        if (s.kind == QLatin1String("message"))
            out << s.text;
    return out;
}

Answer ScriptedPrompt::message(Owner owner, const QString &text, Buttons buttons, Icon icon, const QString &title)
{
    shown.append({QStringLiteral("message"), text, title, icon, buttons});
    shown.last().owner = owner;
    // Straight to stderr, past any handler a test installs: a test that
    // finds a box it did not expect shows which one.
    std::fprintf(stderr, "box shown: %s\n", qPrintable(text));
    if (!answers.isEmpty())
        return answers.dequeue();
    switch (buttons) {
    case Buttons::YesNo:
    case Buttons::YesNoDefaultNo:
    case Buttons::YesNoCancel: return Answer::Yes;
    case Buttons::RetryCancel: return Answer::Retry;
    case Buttons::AbortRetryIgnore: return Answer::Abort;
    default: return Answer::Ok;
    }
}

std::optional<QString> ScriptedPrompt::input(Owner owner, const QString &text, const QString &title, const QString &initial)
{
    shown.append({QStringLiteral("input"), text, title});
    shown.last().owner = owner;
    if (!inputs.isEmpty())
        return inputs.dequeue();
    return std::nullopt;
}

QString ScriptedPrompt::nextPath(Owner owner, const QString &kind, const QString &title, const QString &dir, const QString &filter)
{
    Shown box{kind, QString(), title};
    box.dir = dir;
    box.filter = filter;
    box.owner = owner;
    shown.append(box);
    if (!inputs.isEmpty())
        return inputs.dequeue().value_or(QString());
    return {};
}

QString ScriptedPrompt::openFile(Owner owner, const QString &title, const QString &dir, const QString &filter)
{
    return nextPath(owner, QStringLiteral("open"), title, dir, filter);
}
QString ScriptedPrompt::saveFile(Owner owner, const QString &title, const QString &dir, const QString &filter)
{
    return nextPath(owner, QStringLiteral("save"), title, dir, filter);
}
QString ScriptedPrompt::folder(Owner owner, const QString &title, const QString &dir)
{
    return nextPath(owner, QStringLiteral("folder"), title, dir, {});
}

QStringList ScriptedPrompt::dirs() const
{
    QStringList out;
    for (const Shown &s : shown)
        if (s.kind == QLatin1String("open") || s.kind == QLatin1String("save"))
            out << s.dir;
    return out;
}

QStringList ScriptedPrompt::filters() const
{
    QStringList out;
    for (const Shown &s : shown)
        if (s.kind == QLatin1String("open") || s.kind == QLatin1String("save"))
            out << s.filter;
    return out;
}
