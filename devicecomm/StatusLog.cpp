/*
 * Edits the text of a status box that the caller owns; nothing is kept here between calls.
 */
#include "StatusLog.h"
#include "RunState.h"

namespace mCmdRSH {

void AddStatusLine(RunAllCmd::StatusLogBox &box, const QString &line)
{
    if (box.Text().isEmpty())
        box.Append(line);
    else
        box.Append(QStringLiteral("\r\n") + line);
}

void AppendStatusText(RunAllCmd::StatusLogBox &box, const QString &text)
{
    box.Append(text);
}

void ReplaceLastStatusLine(RunAllCmd::StatusLogBox &box, const QString &text)
{
    const QString &all = box.Text();
    // Cutting after the line feed keeps the earlier break: "a\r\nb" replaced by "c" gives
    // "a\r\nc".
    const qsizetype lf = all.lastIndexOf(QLatin1Char('\n'));
    box.SetText(lf < 0 ? text : all.left(lf + 1) + text);
}

void SetStatusText(RunAllCmd::StatusLogBox &box, const QString &text)
{
    box.SetText(text);
}

}
