#pragma once
// Reads of files that content names (a group's set-up, firmware and logo,
// an archived set-up), on threads of their own, so that a read that does
// not end (a file on a hung mount) holds only what waits on the same place.
//
// A read is keyed before it starts, without touching the file system: by
// its path text and by its mount (the longest mount point that prefixes the
// path). A path has one read under way at a time: a read asked for again
// meanwhile joins it where it may share its outcome (one read serves every
// device that asked for the same file), else waits behind it, holding no
// thread. A mount has at most a few reads under way, so that one that stops
// answering holds only those threads. Every other path and mount finds a
// thread, started on demand up to a bound; a read that its waiters all gave
// up leaves its thread to end alone, such threads capped apart. Nothing
// waits for one at the service's exit.
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace CurrentService {

class ReadLane {
public:
    struct Limits {
        int threads = 16;  // threads in reads that someone waits for
        int perMount = 4;  // reads under way on one mount
        int abandoned = 16; // threads in reads no one waits for, beside the others
        // A read under way this long when one of its waiters gives it up
        // at its bound does not answer: its path (and its mount, once all
        // of the mount's reads are such) is set aside until it ends.
        std::chrono::milliseconds bound{30000};
    };
    // A line for the log: a path or a mount set aside as not answering, or
    // answering again. Called on the loop's thread or on a read's, never
    // under the lane's lock.
    using Note = std::function<void(const QString &line)>;

    struct Read {
        QString path;    // keys the read: its path text and its mount
        QString shareAs; // not empty: a read under way of the same path and text serves this one too
        std::shared_ptr<void> outcome; // what work fills, read by every waiter once it has ended
        std::function<void()> work;    // owns what it uses: it may outlive its waiters
    };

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

    // The mount points of a mountinfo text (the fifth field, unescaped).
    static QStringList parseMountInfo(const QByteArray &text);
    // The longest of mountPoints that holds path (the text made absolute and
    // clean, nothing looked up).
    static QString mountOf(const QString &path, const QStringList &mountPoints);

private:
    QString mountOfPath(const QString &path);
    std::shared_ptr<Shared> m_shared;
    int m_mountInfo = -1;
    QStringList m_mountPoints;
};

} // namespace CurrentService
