#pragma once
// Reads of files that content names (a group's set-up, firmware and logo,
// an archived set-up), on threads of their own, so that a read that does
// not end (a file on a hung volume) holds only what waits on the same file
// or the same mount.
//
// A mount is the one the kernel reaches, known by its ID in the mount
// table, never by the text of a path. A read is first counted on the mount
// its path's text reaches by the table; its work walks the path on its own
// thread through the gate it is handed, which moves the read to a mount's
// count before the walk looks anything up there (a link to another volume,
// a mount point on the way): a mount that stops answering holds only the
// reads that reached it, whatever path they came by. A mount has at most
// perMount reads under way, and one until it has answered (a read counted
// there ended, or a look-up there came back), so that a volume that hangs
// from the start holds one thread; a read that reaches a full one stops
// before it touches it, waits for a place there holding no thread, and runs
// again from the start once it has one.
//
// Threads in reads are capped all told, each counted on its read's mount as
// the lane gives it; the last few are kept for mounts that hold none, one
// each, and a mount in on one has that read alone under way until it ends.
// Volumes that hang so take every thread only once threads - reserve of
// them are held by mounts of perMount reads each and reserve more mounts
// hold one each (with the defaults, 14 + 8 = 22 mounts that had answered
// and then hung, or 64 that hung from the start). Past threads - reserve, a
// read of a mount with a read under way past its bound is refused at once,
// the log naming the mount, unless it is a piece of a download under way;
// any other read waits for a thread to come back.
//
// A path's read is keyed by its text and its mount: one read under way at a
// time; a read asked for again meanwhile joins it where it may share its
// outcome (one read serves every device that asked for the same file), else
// waits behind it, holding no thread. A read whose mount has left the table
// (a hung mount the administrator replaced) is joined by no one: the new
// mount's read starts. A read that its waiters all gave up is left to end
// alone on its thread; nothing waits for one at the service's exit.
#include "SharedFile.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace CurrentService {

class ReadLane {
public:
    struct Limits {
        int perMount = 4; // reads under way on one mount
        int threads = 64; // threads in reads, all told
        int reserve = 8;  // the last of those, one each for mounts that hold none
        // A read under way this long does not answer: past threads -
        // reserve, its mount's other reads are refused. Given up at this
        // bound by one of its waiters, its path (and its mount, once all of
        // the mount's reads are such) is set aside until it ends.
        std::chrono::milliseconds bound{30000};
        // The slack of a waiter's rounds (they begin a little before the
        // read does) when a read is judged at its waiter's bound.
        std::chrono::milliseconds slack{1000};
    };
    // A line for the log: a path or a mount set aside as not answering, or
    // answering again; a read refused. Called on the loop's thread or on a
    // read's, never under the lane's lock.
    using Note = std::function<void(const QString &line)>;
    // The work's walk asks it before each look-up (SharedFile's walk does).
    using Gate = vesk::sharedfile::StepGate;

    struct Read {
        QString path;    // keys the read, with its mount
        QString shareAs; // not empty: a read under way of the same key and text serves this one too
        std::shared_ptr<void> outcome; // what work fills, read by every waiter once it has ended
        // Owns what it uses: it may outlive its waiters, and runs again from
        // the start when its walk stopped to wait for a mount.
        std::function<void(const Gate &)> work;
        // Not -1: the read is of this open file (a firmware's next piece),
        // counted on its mount: a download under way, never refused (it
        // waits for a thread).
        int handle = -1;
    };

    struct MountEntry {
        quint64 id = 0, parent = 0;
        QString point;
    };
    using MountTable = std::vector<MountEntry>;

    struct Job;
    struct Shared;
    // One waiter's hold on a read.
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;
        // Readable once the read has ended.
        int notifier() const { return m_event; }
        bool done() const;
        // Ended without running: its mount does not answer and the threads
        // left are kept for mounts that do.
        bool refused() const;
        // The outcome of the read this waiter holds: another waiter's when it joined one under way.
        template <class T>
        std::shared_ptr<T> outcome() const
        {
            return std::static_pointer_cast<T>(sharedOutcome());
        }

    private:
        friend class ReadLane;
        Ticket() = default;
        std::shared_ptr<void> sharedOutcome() const;
        std::shared_ptr<Shared> m_shared;
        std::shared_ptr<Job> m_job;
        int m_event = -1;
        bool m_attached = false; // under the lane's lock
    };

    enum class GiveUp {
        Bound, // its waiter's time is over: the place may not answer
        Cut,   // its waiter went for another reason (the stop, a newer request)
    };

    explicit ReadLane(Limits limits, Note note = {});
    ~ReadLane();
    ReadLane(const ReadLane &) = delete;
    ReadLane &operator=(const ReadLane &) = delete;

    // Null, with errno, when no notifier can be made.
    std::shared_ptr<Ticket> submit(Read read);
    // The waiter gives the read up: false when it has ended meanwhile (its
    // outcome stands). A read no one waits for any more is dropped if it has
    // not started, else left to end on its thread.
    bool abandon(const std::shared_ptr<Ticket> &ticket, GiveUp why);
    // Threads left in reads no one waits for, and all the lane's threads.
    int abandoned() const;
    int threads() const;

    // The mounts of a mountinfo text (ID, parent's ID, mount point unescaped).
    static MountTable parseMountInfo(const QByteArray &text);
    // The mount a look-up of path's text reaches from the root, by the table
    // alone (the text made absolute and clean); 0 when the table has no root.
    static quint64 mountOf(const QString &path, const MountTable &table);
    // The mount a look-up of name in a folder of mount `in` at dirPath
    // reaches, by the table alone: a mount on name (the last one stacked
    // there), for ".." at a mount's root its parent, else `in`.
    static quint64 stepInto(quint64 in, const QString &dirPath, const QByteArray &name, const MountTable &table);
    static QString pointOf(quint64 id, const MountTable &table);
    // The mount an open descriptor is on, as /proc tells it without asking
    // its file system; 0 when it cannot be read.
    static quint64 mountIdOf(int fd);

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace CurrentService
