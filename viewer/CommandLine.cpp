/*
 * Turns the words after the program's name into the global Options, and builds the text to show
 * when they are refused. Parsing goes from left to right and stops at the first bad word, without
 * undoing what earlier words set.
 */
#include "CommandLine.h"

namespace ovviewer {

CommandLine Options;

bool ParseCommandLine(const QStringList &words)
{
    Options = CommandLine{};
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words.at(i);
        if (w.isEmpty())
            continue;
        if (w == QLatin1String("-a")) {
            Options.AutoMode = true;
        } else if (w == QLatin1String("-t")) {
            Options.CommandLineSessionKind = KindTelnet;
        } else if (w == QLatin1String("-v")) {
            Options.CommandLineSessionKind = KindVnc;
        } else if (w == QLatin1String("-h") || w == QLatin1String("-p")) {
            // Steps onto the value, so the loop's own increment then passes it; w still refers to
            // the option. With "-t -p", i goes from 1 to 2, the size, and the parse fails.
            if (++i >= words.size())
                return false;
            (w == QLatin1String("-h") ? Options.CommandLineHost : Options.CommandLinePort) = words.at(i);
        } else {
            return false; // -help too
        }
    }
    return true;
}

QString UsageText(const QString &programName)
{
    const QStringList lines = {
        QStringLiteral("Usage: ") + programName + QStringLiteral(" [-h hostname] [-p port] [-t] [-v] [-a]"),
        QString(),
        QStringLiteral("Option:"),
        QStringLiteral("  -h hostname: IP address or DNS name of the Orva terminal"),
        QStringLiteral("  -p port: TCP port of the remote control service"),
        QStringLiteral("  -t: use telnet protocol"),
        QStringLiteral("  -v: use VNC protocol"),
        QStringLiteral("  -a: take automatically remote control"),
        QStringLiteral("  -help: this help"),
    };
    QString text;
    for (const QString &l : lines)
        text += l + QStringLiteral("\r\n");
    return text;
}
}
