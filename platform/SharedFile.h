#pragma once
#include <QString>

#include <sys/types.h>

class QFileDevice;

// Files that several programs and accounts share through group vesk. Each
// kind has one mode, set explicitly on creation and on every rewrite (the
// umask of whoever writes must not decide who can read or write next), and
// the group comes from the set-group-ID folder they live in.
namespace vesk::sharedfile {

enum class Kind {
    Settings,        // 0664: every account reads it, operators of the group save
    Database,        // 0660, and its lock file
    Transaction,     // 0660, and its lock file
    Environment,     // 0640: group passwords
    SetupArchive,    // 0640
    MachineKey,      // 0640
    Folder,          // 2775: a folder made under the shared folders (set-group-ID, group-writable)
};

mode_t modeOf(Kind kind);

// Sets the kind's mode on an open descriptor (a new file, or a rewrite's
// temporary file before its rename). Returns false with errno set.
bool applyMode(int fd, Kind kind);
// The same on an open QFile or QSaveFile (for QSaveFile: its temporary file).
bool applyMode(QFileDevice &file, Kind kind);
// The same by path, for a file written by a library that does not hand out
// its descriptor.
bool applyMode(const QString &path, Kind kind);

// Makes path and any missing folder above it, each new one with the Folder
// kind's mode whatever the umask and in group vesk where that group exists;
// folders that exist are left as they are.
// Returns false with errno set when a folder could not be made.
bool makeFolder(const QString &path);

// Opens (creating it with the kind's mode when absent) a lock file for flock:
// read-write, else read-only, since flock needs no write access. Returns the
// descriptor, or -1 with errno set. A lock file is never deleted.
int openLockFile(const QString &path, Kind kind);

// Whether a save of path by temporary file and rename can be made: the folder
// exists and this account may create and rename files in it. On false, why
// holds the folder and the reason.
bool canSaveBeside(const QString &path, QString *why = nullptr);
}
