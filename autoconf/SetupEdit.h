#pragma once
// The device set-up text as the current service edits it before sending it
// (per-device address, mask, router and name, the end of auto-configuration
// mode), and its transport form inside the command document. Keys are found
// only as whole keys at a line start (optionally after '#') followed by '=',
// never inside a longer key or a value.
#include <QByteArray>
#include <QString>

namespace SetupEdit {

// The longest set-up text accepted, plain or in transport form.
constexpr qsizetype MaxSetupBytes = 1024 * 1024;

// "BEGIN_OV_SETUP V1.1", CR LF, "END_OV_SETUP", CR LF.
QByteArray MakeEmptySetup();

// Position of the key's first character on its line, or -1.
qsizetype FindKey(const QByteArray &text, const QByteArray &key);

// Sets key=value: an existing line (a '#' before the key included) becomes
// "key=value"; a missing key is inserted before "END_OV_SETUP" (the end line
// then has no line feed after it). An empty value changes nothing.
void SetSetupValue(QByteArray &text, const QByteArray &key, const QByteArray &value);
// The value of an active line at that key position ("" for a commented line).
QByteArray GetSetupValue(const QByteArray &text, qsizetype position);
// Empties the line at that key position (the line feed stays).
void RemoveSetupLine(QByteArray &text, qsizetype position);
// Applies a per-device name; nothing for an empty name.
void SetTerminalName(QByteArray &text, const QByteArray &name);

struct TerminalValues {
    QByteArray Name, IP, Mask, Router;
};
TerminalValues SplitTerminalValues(const QByteArray &values);

// Applies per-device values and the reset flag as a set-up pass does.
void ApplyDeviceValues(QByteArray &text, const QByteArray &values, bool resetAutoConf);

// Transport form: '<' as "&lt;", line feed as "<BR>", tab as a blank, other
// characters below 32 left out.
QByteArray EscapeSetup(const QByteArray &text);
// Back: "<BR>" as CR LF, "&lt;" as '<', a final CR LF cut.
QByteArray UnescapeSetup(const QByteArray &text);

} // namespace SetupEdit
