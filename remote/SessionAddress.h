#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// The address and port texts a session is opened with, and the outside
// telnet program's argument list built from them.
namespace vesk::remote {

// A port text of decimal digits only (blanks around it allowed) with a value
// of 1 to 65535; anything else ("", "0", "4098abc", "70000") gives nothing.
std::optional<quint16> ParsePort(const QString &text);

// Four decimal numbers 0-255 joined by dots, or a host name (letters, digits,
// "-" and ".", labels of 1 to 63 characters not beginning or ending with
// "-", at most 253 characters). Nothing else: in particular no blank and no
// leading "-", which a program would read as an option.
bool IsHostText(const QString &text);

// The host a session, its ping and a check against the inventory all use: the
// plain form of an address (192.168.001.010 gives 192.168.1.10, never read as
// octal) or the host name as typed; nothing for a text that is neither
// (empty, "10.1.2", "1.2.3.256", a blank inside).
std::optional<QString> SessionHost(const QString &text);

struct OutsideCommand {
    QString program;
    QStringList arguments;
};

// The outside telnet program's command: the program as given, and the
// option text split into arguments (at blanks, double quotes grouping) with
// %host% and %port% replaced in each (case-sensitive; any other "%" stays).
// Nothing when the program is empty, the host is not a host text or the
// port is not a port.
std::optional<OutsideCommand> BuildOutsideTelnet(const QString &command, const QString &option,
                                                 const QString &host, const QString &port);

}
