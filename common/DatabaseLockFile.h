#pragma once
#include <QString>

// The text database's lock file (<DBFile>.lock): line 1 is the header, line 2
// names the console that holds the database, or is empty when it is free.
// A console that finds it held works read-only. The file itself is the
// agreement between consoles (they only look at whether line 2 is empty);
// the operating-system lock taken around its check and rewrite only keeps two
// consoles that start together from both taking it.

// The lock file's path, set by the start-up lock step in text mode and
// empty otherwise (SQL mode).
extern QString LockFilePath;

namespace DatabaseLockFile {

inline const QString Header = QStringLiteral("ORVA DATABASE LOCK FILE V1.0");
// Appended to the main window's caption in read-only mode after the lock box.
inline const QString ReadOnlyCaption = QStringLiteral(" - *** ReadOnly MODE ***");

enum class Outcome {
    NotUsed,       // DBUseLock 0: nothing read or written
    Taken,         // this console holds the lock
    ReadOnlyHeld,  // held by another: the user chose read-only (caption suffix)
    ReadOnlyError, // the lock file could not be read or written (no suffix)
    Exit,          // held by another: the user chose to end the program; or the
                   // wait for it was cancelled (a close, the quit)
};

// The start-up step (text mode only): sets LockFilePath to dbFile + ".lock",
// sets the inventory's DatabaseReadOnly (which keeps Save disabled), shows
// the lock box or the "Lock File error" box, and takes a free lock with the
// holder line. The caller adds ReadOnlyCaption for ReadOnlyHeld and ends the
// program for Exit. hostName is ConsoleHostName (the machine's name when
// empty), hostAddress the address it resolved to ("" when none).
Outcome TakeLock(const QString &dbFile, int dbUseLock, const QString &hostName, const QString &hostAddress);

// True when this console took the lock and has not released it.
bool LockTaken();

// Frees the lock (line 2 emptied; the file is never deleted) when this
// console took it and line 2 still names it; a lock held by another console
// is left alone. Called at shutdown and before the preferences switch the
// database. True when the lock was freed.
bool ReleaseLock();

// "<host> (<address>) - <short date> <long time>".
QString HolderLine(const QString &hostName, const QString &hostAddress);

} // namespace DatabaseLockFile
