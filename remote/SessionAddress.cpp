/*
 * Checks the host and port texts of a session and builds the command of an outside telnet program
 * from them. Host names and dotted addresses go through the same check before they are normalised
 * or put into arguments. A text that fails gives an empty optional, so the caller must test the
 * result before using it.
 */
#include "SessionAddress.h"
#include "IPv4Text.h"

#include "IPv4Text.h"

#include <QProcess>

namespace vesk::remote {

std::optional<quint16> ParsePort(const QString &text)
{
    const QString t = text.trimmed();
    // At most five characters keep v at 99999 or less, so the sum below cannot overflow. Leading
    // zeros count towards the five: "00080" gives 80, "000080" nothing.
    if (t.isEmpty() || t.size() > 5)
        return std::nullopt;
    int v = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + (c.unicode() - '0');
    }
    if (v < 1 || v > 65535)
        return std::nullopt;
    return quint16(v);
}

namespace {
bool allDigitsAndDots(const QString &text)
{
    for (QChar c : text)
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    return true;
}
}

bool IsHostText(const QString &text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    // A text of digits and dots is an address or nothing.
    if (allDigitsAndDots(text))
        return vesk::ipv4::parse(text).has_value();
    // A leading, trailing or doubled dot yields an empty label, which is refused below.
    const QStringList labels = text.split(QLatin1Char('.'));
    for (const QString &l : labels) {
        if (l.isEmpty() || l.size() > 63 || l.startsWith(QLatin1Char('-')) || l.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : l) {
            const char16_t u = c.unicode();
            const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
            if (!ok)
                return false;
        }
    }
    return true;
}

std::optional<QString> SessionHost(const QString &text)
{
    if (!IsHostText(text))
        return std::nullopt;
    return allDigitsAndDots(text) ? vesk::ipv4::plainForm(text) : text;
}

std::optional<OutsideCommand> BuildOutsideTelnet(const QString &command, const QString &option,
                                                 const QString &host, const QString &port)
{
    const QString program = command.trimmed();
    if (program.isEmpty() || !IsHostText(host) || !ParsePort(port))
        return std::nullopt;
    OutsideCommand out;
    out.program = program;
    // Split first, then substitute: a value can never become two arguments.
    const QString hostValue = host;
    // The number is written afresh, so " 0023 " reaches the program as "23".
    const QString portValue = QString::number(*ParsePort(port));
    for (const QString &arg : QProcess::splitCommand(option)) {
        QString a;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] == QLatin1Char('%')) {
                const QStringView rest = QStringView(arg).mid(i + 1);
                if (rest.startsWith(QLatin1String("host%"))) {
                    a += hostValue;
                    // Skips "host" and its closing "%", less the step that the loop's ++i makes.
                    // The inserted value is not scanned again for placeholders.
                    i += 5;
                    continue;
                }
                if (rest.startsWith(QLatin1String("port%"))) {
                    a += portValue;
                    i += 5;
                    continue;
                }
            }
            a += arg[i];
        }
        out.arguments << a;
    }
    return out;
}

}
