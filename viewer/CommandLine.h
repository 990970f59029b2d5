#pragma once
#include <QString>
#include <QStringList>

// The viewer's command line: one session on one device, optionally without
// any input (automatic mode).
namespace ovviewer {

// The session kinds, numbered as the connection window's options.
enum SessionKind : short { KindTelnet = 0, KindRemoteControl = 2, KindVnc = 3 };

struct CommandLine {
    QString CommandLineHost;                          // -h; empty: none
    QString CommandLinePort;                          // -p, as typed; empty: none
    short CommandLineSessionKind = KindRemoteControl; // -t, -v: the later one wins
    bool AutoMode = false;                            // -a
};

// The values the start-up read; the connection window takes them from here.
extern CommandLine Options;

// Reads the words after the program's name (exact, case-sensitive options;
// -h and -p take the next word whatever it is; empty words are skipped) into
// Options, reset to the defaults first. False for -help, an unknown word or
// a value missing at the end: the caller shows UsageText and ends.
bool ParseCommandLine(const QStringList &words);

// The usage box's text for the program file's name without extension; every
// line ends with CR LF.
QString UsageText(const QString &programName);
}
