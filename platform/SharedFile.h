#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

class QFileDevice;

// Files that several programs and accounts share through group vesk. Each
// kind has one mode, set explicitly on creation and on every rewrite (the
// umask of whoever writes must not decide who can read or write next), and
// the group comes from the set-group-ID folder they live in.
//
// No open made here waits for another account: every open of an existing
// file is non-blocking (made blocking again once open, for its reads and
// writes), so a lease the file's owner holds on it (fcntl F_SETLEASE) refuses
// the open at once, EWOULDBLOCK with "<file>: another program holds a lease
// on it: not opened", where a blocking open would wait out the kernel's
// lease-break time. Callers take that as any refusal, never as a missing file.
namespace vesk::sharedfile {

enum class Kind {
    Settings,        // 0644, root's: the machine's settings, every account reads them
    UserSettings,    // 0600: an account's own settings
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

// Links. In a folder that other accounts can write (the shared folders of
// the group), a link is followed only when root or the writing account made
// it: a member of the group could otherwise point a root writer, or another
// operator's save, at any file that account may write. Any other link is
// refused and named (linkRefusedNote), and nothing is written. Where no
// other account can write the folder, its links are the administrator's and
// are followed. A file reached through a followed link keeps its own owner
// (where this account may give it), group and mode: the mode table is for
// files in the shared folders.
//
// Files written from a device's data or for the services (archive of
// set-ups, runner outputs, transaction file, environment file, machine key)
// never go through a link at their own name: the link itself is replaced by
// the new file, its target is left as it was, and the writer says so
// (Replacement::note). The console's own saves (database, settings, exports,
// unit file) and lock files follow a link by the rule above.
bool followsLink(Kind kind);
// What the writer says when it replaced a link at path (to target).
QString linkReplacedNote(const QString &path, const QString &target);
// What the writer says when it refused to follow the link at path.
QString linkRefusedNote(const QString &path, const QString &target);

// Where a file named by a path lies: its folder open as a descriptor and its
// name there, found one name at a time without following links (O_PATH,
// O_NOFOLLOW) but by the rule above; a link is judged and read through the
// one handle that found it, since its owner could swap it between two looks.
enum class LastLink {
    Follow,  // a link at the file's own name is followed by the rule
    Replace, // it is not followed: the place is the link's (link, linkTarget)
};
struct Place {
    int dir = -1; // O_PATH descriptor of the folder, owned
    struct stat dirStat {};
    QByteArray name;
    QString folder;
    bool throughLink = false; // the file's own name was a followed link
    QString link, linkTarget; // LastLink::Replace: the link found at the name
    Place() = default;
    ~Place();
    Place(Place &&other) noexcept;
    Place &operator=(Place &&other) noexcept
    {
        if (this != &other) {
            this->~Place();
            new (this) Place(std::move(other));
        }
        return *this;
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    QString path() const;
};
// False with errno set and why a text for the user (a refused link named).
bool findPlace(const QString &path, LastLink last, Place &out, QString *why = nullptr);

// Removes the entry at path, reached by the folder walk above: a link at the
// name goes itself, never what it names, and a folder on the way that
// another account swapped for its link is refused, not followed. False with
// errno set (ENOENT: nothing there) and why.
bool removeShared(const QString &path, QString *why = nullptr);

// What is read whole (settings, environment file, machine key) is capped
// far above any legal file: a link to an endless device or a huge planted
// file is refused, not swallowed.
constexpr qint64 MaxReadBytes = 16 * 1024 * 1024;

// Reads a shared file whole, through links only by the rule above; a FIFO,
// socket, device or folder at the name is refused at once, as is a file over
// maxBytes (EFBIG). False with errno set (ENOENT: no file) and why.
bool readShared(const QString &path, QByteArray &bytes, QString *why = nullptr, qint64 maxBytes = MaxReadBytes);

// Opens a shared file to read it a piece at a time (the database), by the
// same rules, no cap. Returns the descriptor (its reads block as a file's
// do), or -1 with errno set and why.
int openSharedRead(const QString &path, QString *why = nullptr);

// Files named by content: an environment file's Setup, Firmware or LOGO,
// an entry of the shared archive folder. Each is reached once, through the
// folder walk and its link rule, and judged on the walk's handle before
// anything opens it (a regular file only: no device, FIFO or socket is
// opened, no terminal taken); only then is that same inode opened, through
// the handle (/proc/self/fd, refused where /proc is not mounted), and read
// from that one descriptor: never opened again by path. Where another account could
// have chosen the file (the naming content, the file or a folder on the way
// is one it could change), the file is read only where an operator of group
// vesk could read it itself: the file readable by the group or by every
// account and every folder on the way searchable likewise, judged on the
// walk's descriptors, a POSIX ACL by the group's entries. A program of root
// (or of an operator) never hands the group a file the group could not read.
enum class Naming {
    Own,     // named by this account itself (typed, picked): its own rights
    Private, // named by content only root or this account can change: the
             // group's rights where the file or a folder on the way is one
             // another account could change, else its own
    Shared,  // named by content another account could change: the group's rights
};

// Whether another account could change the file at path or a folder on the
// way to it (true also where that cannot be told, a missing file among them).
bool othersCouldChange(const QString &path);
// How what the file at namingFile names is read.
inline Naming namingBy(const QString &namingFile)
{
    return othersCouldChange(namingFile) ? Naming::Shared : Naming::Private;
}

// Asked by a walk before each look-up it makes: of name in the folder dir
// (whose path is dirPath), of ".." there, or of the root itself (dir -1,
// name empty). False (errno set) ends the walk before that look-up, with
// that error: a caller that counts what each mount holds moves its count
// there first, or stops.
using StepGate = std::function<bool(int dir, const QString &dirPath, const QByteArray &name)>;

class NamedFile {
public:
    NamedFile() = default;
    ~NamedFile();
    NamedFile(const NamedFile &) = delete;
    NamedFile &operator=(const NamedFile &) = delete;

    // False with error() (ENOENT no file, EACCES the group could not read it
    // or search a folder on the way, EINVAL not a regular file, ELOOP a
    // refused link) and why() naming the file and the reason. With
    // followLink false a link at the file's own name is refused too.
    bool open(const QString &path, Naming naming, bool followLink = true, const StepGate &gate = {});
    bool isOpen() const { return m_fd >= 0; }
    int handle() const { return m_fd; }
    QString path() const { return m_path; }
    qint64 size() const { return m_size; } // as opened
    bool asGroup() const { return m_asGroup; } // read with the group's rights
    // Up to max bytes from where the last read ended: the number read (0 at
    // the end), -1 with error() set.
    qint64 read(char *data, qint64 max);
    // The same as bytes: empty at the end or on a failure (error() tells).
    QByteArray read(qint64 max);
    // From where the last read ended to the end: false with error() EFBIG
    // (nothing kept) when that is more than maxBytes.
    bool readAll(QByteArray &bytes, qint64 maxBytes);
    // Back to the first byte, for another reader of the same open.
    bool rewind();
    int error() const { return m_error; }
    QString why() const { return m_why; }
    void close();

private:
    bool failed(int err, const QString &why);
    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
    bool m_asGroup = false;
    int m_error = 0;
    QString m_why;
};

// A file named by content read whole, as NamedFile opens it, at most
// maxBytes. False with err and why set.
bool readNamed(const QString &path, Naming naming, qint64 maxBytes, QByteArray &bytes, int *err = nullptr,
               QString *why = nullptr);

// A shared file written in place (the service's log, emptied at each start;
// the transaction file, appended to): opened through the folder walk, never
// by path again, a regular file of one name only (a hard link would let the
// write reach another file), without waiting on a FIFO or device planted
// there. The descriptor is read-write.
struct InPlace {
    bool followLink = false; // in: a link at the name is followed by the rule, else replaced by the file
    mode_t createMode = 0666; // in: a new file's mode (the umask's cut) when no kind is given
    std::optional<Kind> kind; // in: a new file, or an existing empty one, gets the kind's group and mode
    bool append = false;     // in: every write goes to the end
    bool truncate = false;   // in: emptied once checked
    bool created = false;    // out: made by this open
    QString note;            // out: a link replaced, named with its target
    QString why;             // out: on failure, the file and why
};
int openInPlace(const QString &path, InPlace &how);

// The mode of a lock file: the group of sharers may take it, no other
// account may even open it (flock needs no more than a read descriptor).
mode_t lockModeIn(bool sharedGroup);

// Whether a file is in a group of sharers: group vesk in a folder of group
// vesk, or the group its set-group-ID folder hands down (an administrator's
// folder of another group). A shared kind is group-writable, or group-readable where only the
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

// Makes path and any missing folder above it, each new one in the group its
// parent hands down (set-group-ID) or, in a parent of group vesk, in group
// vesk, with the Folder kind's mode whatever the umask; any other (a parent
// of no sharing group, an account outside the group) is 0755 in the maker's
// own group, never group-writable. Folders that exist are left as they are.
// A GroupFolder (one of the group's own folders, such as the data folder)
// is itself made in group vesk wherever it lies; the folders above it follow
// the rule above.
// Returns false with errno set when a folder could not be made.
enum class FolderRole { AsParent, GroupFolder };
bool makeFolder(const QString &path, FolderRole role = FolderRole::AsParent);

// Writes size bytes at fd, retrying interrupted and short writes. Returns
// how many were written; fewer than size with errno set (EIO for a write of
// nothing).
qsizetype writeAll(int fd, const char *data, qsizetype size);

// A file replaced by rename: written whole beside the old one, then put in
// its place, so that a crash leaves the old file or the new one, never half
// of one. The temporary file gets the kind's mode in the group of sharers
// (modeIn) whatever the umask and whatever the old file had, or, behind a
// followed link, the old file's owner, group and mode; every write and the
// close are checked, the file and its folder synced. The first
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
    // After the last write: gives the new file a modification time later, to
    // the millisecond, than ms (the old file's), for readers that take a file
    // of the same size and time as unchanged.
    bool moveTimePast(qint64 ms);
    // Puts the file in place. False with why and errno set, the old file as it was.
    bool commit(QString *why = nullptr);
    // The same, but only where no file is yet (the first of several
    // programs creating it at once wins): false with EEXIST otherwise.
    bool commitNew(QString *why = nullptr);
    void cancel();
    // Set when the path was a link (see followsLink): what became of it, or
    // why it was refused.
    QString note() const { return m_note; }
    // The file being replaced, opened through the folder this replacement
    // writes in (never by its path again) for a reader that takes it in
    // pieces, with no bound on its size: true and fd (the caller's to close)
    // open on it, or -1 when there is none; false with errno set and why
    // when it is not a regular file. Behind a link at the name (replaced)
    // it opens only where the link rule would follow it.
    bool openOld(int &fd, QString *why = nullptr);
    // Removes the file opened by openOld instead of replacing it, when it is
    // still the one opened (or a link that openOld passed over): false with
    // errno set and why.
    bool removeOld(QString *why = nullptr);

private:
    friend bool replaceFile(const QString &, Kind, const std::function<bool(Replacement &)> &, QString *, QString *);
    bool finish(bool exclusive, QString *why);
    bool fail(int err, QString *why);
    QString m_path;   // the file replaced (a followed link's target)
    int m_dir = -1;   // its folder
    QByteArray m_name, m_temp; // names in it
    int m_fd = -1;
    int m_lockFd = -1; // the temporary file's lock, held until it is in place or gone
    int m_error = 0;
    QString m_note;
    QString m_link;     // the link at the name, replaced
    dev_t m_oldDev = 0; // the file openOld opened
    ino_t m_oldIno = 0;
};

// The whole new content at once, through a Replacement.
bool replaceFile(const QString &path, const QByteArray &bytes, Kind kind, QString *why = nullptr,
                 QString *note = nullptr);
// The content from a writer that streams it; writer returns false to give up.
bool replaceFile(const QString &path, Kind kind, const std::function<bool(Replacement &)> &writer,
                 QString *why = nullptr, QString *note = nullptr);

// Opens (creating it with lockModeIn when absent) a lock file for flock:
// read-write, else read-only, since flock needs no write access. It is opened
// in place, never replaced (other programs hold it), and never through a
// link another account planted (the rule above). Returns the descriptor, or
// -1 with errno set. A lock file is never deleted.
struct LockOpening {
    bool create = true;       // in: make it when absent (else ENOENT)
    int writeError = 0;       // out: why it is open read-only, 0 when read-write
    bool throughLink = false; // out: reached through a followed link
    QString why;              // out: on failure, for the user (a refused link named)
};
int openLockFile(const QString &path, Kind kind, LockOpening &how);
int openLockFile(const QString &path, Kind kind);

// Whether a save of path by temporary file and rename can be made: the folder
// exists and this account may create and rename files in it. On false, why
// holds the folder and the reason.
bool canSaveBeside(const QString &path, QString *why = nullptr);
}
