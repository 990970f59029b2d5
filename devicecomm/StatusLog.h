#pragma once
// The status log: the lines every network operation writes into the status
// box of the run or dialog it works for.
#include <QString>

namespace RunAllCmd {
class StatusLogBox;
}

namespace mCmdRSH {
// One line: a CR LF first when the box is not empty; an empty line gives a blank line.
void AddStatusLine(RunAllCmd::StatusLogBox &box, const QString &line);
// Text added to the last line, no line break (" .", " (XML):").
void AppendStatusText(RunAllCmd::StatusLogBox &box, const QString &text);
// Everything after the last line feed (the whole text when there is none) becomes text.
void ReplaceLastStatusLine(RunAllCmd::StatusLogBox &box, const QString &text);
// The whole text of the box.
void SetStatusText(RunAllCmd::StatusLogBox &box, const QString &text);
}
