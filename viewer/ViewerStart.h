#pragma once
#include <QString>
#include <QStringList>

class frmLanguage;

namespace ovviewer {

class frmTelnet;

// The viewer's start: the command line (the usage box and the end on a bad
// one), the language choice in `language`, then the connection window, which
// ends the program when it closes. False when the program ends at once.
bool StartViewer(const QStringList &words, const QString &programName, frmLanguage &language);

// The connection window made by the start-up, with its end wired to the
// program's end: the exit code is 0, or 1 when automatic mode ended without
// a session.
frmTelnet *OpenConnectionWindow();
}
