#pragma once
#include <QString>

#include <functional>
#include <sys/types.h>

struct stat;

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
    RunnerOutput,    // 0640: a device's set-up, version or statistics, as an archived set-up
    MachineKey,      // 0640
    ServiceUnit,     // 0644, the writer's group: the service manager's unit file
    UserFile,        // the umask's mode, the writer's group: an export the user names
    Folder,          // 2775: a folder made under the shared folders (set-group-ID, group-writable)
};

// The kind's mode; never set-user-ID, set-group-ID only for Folder.
mode_t modeOf(Kind kind);

// A link found at the path of a replaced file. Files written from a
// device's data or for the services (archive of set-ups, runner outputs,
// transaction file, environment file, machine key) never go
// through it: a member of the group could otherwise point a root writer at
// any file. The link itself is replaced by the new file, its target is left
// as it was, and the writer says so (Replacement::note). The console's saves
// of its own database, settings, exports and unit file follow it: an
// administrator may keep the database on another volume.
bool followsLink(Kind kind);
// What the writer says when it replaced a link at path (to target).
QString linkReplacedNote(const QString &path, const QString &target);

// Whether a file is in a group of sharers: group vesk, or the group its
// set-group-ID folder hands down (an administrator's folder of another
// group). A shared kind is group-writable, or group-readable where only the
// group may read it, only there; in any other group (the writer's own) it is
// 0644, 0640 or 0600 by kind.
bool sharedGroup(const struct stat &file, const struct stat &folder);
mode_t modeIn(Kind kind, bool sharedGroup);

// Sets the kind's mode on the open descriptor of the file at path (a new
// file, or a rewrite's temporary file before its rename), as modeIn gives it
// for the file's group. Returns false with errno set.
bool applyMode(int fd, Kind kind, const QString &path);
// The same on an open QFile or QSaveFile (for QSaveFile: its temporary file).
bool applyMode(QFileDevice &file, Kind kind);

// Makes path and any missing folder above it, each new one in group vesk
// with the Folder kind's mode whatever the umask; one that cannot be given
// the group (no such group, or an account outside it) is 0755, never
// group-writable for some other group. Folders that exist are left as they are.
// Returns false with errno set when a folder could not be made.
bool makeFolder(const QString &path);

// Writes size bytes at fd, retrying interrupted and short writes. Returns
// how many were written; fewer than size with errno set (EIO for a write of
// nothing).
qsizetype writeAll(int fd, const char *data, qsizetype size);

// A file replaced by rename: written whole beside the old one, then put in
// its place, so that a crash leaves the old file or the new one, never half
// of one. The temporary file gets the kind's mode and group vesk (else the
// old file's group) whatever the umask and whatever the old file had; every
// write and the close are checked, the file and its folder synced. The first
// replacement of a kind in a folder removes the temporary files of that kind
// a killed writer left there before this program started (a live writer
// holds a lock on its own).
class Replacement {
public:
    Replacement() = default;
    ~Replacement(); // not committed: the temporary file goes, the old file stays
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // False with why ("path: reason") and errno set.
    bool open(const QString &path, Kind kind, QString *why = nullptr);
    bool isOpen() const { return m_fd >= 0; }
    // Streams bytes into the temporary file; a failure is kept for commit.
    bool write(const char *data, qsizetype size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Puts the file in place. False with why and errno set, the old file as it was.
    bool commit(QString *why = nullptr);
    // The same, but only where no file is yet (the first of several
    // programs creating it at once wins): false with EEXIST otherwise.
    bool commitNew(QString *why = nullptr);
    void cancel();
    // Set when the path was a link (see followsLink): what became of it.
    QString note() const { return m_note; }

private:
    friend bool replaceFile(const QString &, Kind, const std::function<bool(Replacement &)> &, QString *, QString *);
    bool finish(bool exclusive, QString *why);
    bool fail(int err, QString *why);
    QString m_path;   // the file replaced (a followed link's target)
    QString m_temp;
    int m_fd = -1;
    int m_lockFd = -1; // the temporary file's lock, held until it is in place or gone
    int m_error = 0;
    QString m_note;
};

// The whole new content at once, through a Replacement.
bool replaceFile(const QString &path, const QByteArray &bytes, Kind kind, QString *why = nullptr,
                 QString *note = nullptr);
// The content from a writer that streams it; writer returns false to give up.
bool replaceFile(const QString &path, Kind kind, const std::function<bool(Replacement &)> &writer,
                 QString *why = nullptr, QString *note = nullptr);

// Opens (creating it with the kind's mode when absent) a lock file for flock:
// read-write, else read-only, since flock needs no write access. Returns the
// descriptor, or -1 with errno set. A lock file is never deleted.
int openLockFile(const QString &path, Kind kind);

// Whether a save of path by temporary file and rename can be made: the folder
// exists and this account may create and rename files in it. On false, why
// holds the folder and the reason.
bool canSaveBeside(const QString &path, QString *why = nullptr);
}
