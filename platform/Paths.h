#pragma once
#include <QString>

// Windows folder variables in stored paths and defaults, mapped to Linux.
// Default paths are built with "/"; a "\" in a value the user stored is kept.
namespace vesk::paths {

// The machine-wide data folder that stands for %ProgramData%: the
// environment variable VESK_DATA_DIR when set and not empty, else
// /var/lib/vesk.
QString dataDir();

// Replaces every %NAME% by its value: ProgramData by dataDir(); SystemRoot and
// WinDir have no Linux counterpart and stay as written; any other name from
// the process environment (an exact match first, then one without regard to
// case). An unknown name, an empty name ("%%") and a lone "%" are kept.
QString expandEnvironment(const QString &text);

// The name of the account the program runs as (its effective user), for
// advice that names it; its number when it has no name.
QString accountName();

// Position of the last path separator ("/" or "\") in path, or -1.
qsizetype lastSeparator(const QString &path);
}
