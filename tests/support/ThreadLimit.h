#pragma once
// The calling thread may start no thread or process while the limit is on,
// as when a process limit is reached on a loaded machine: the thread goes
// alone into a pids cgroup of its own that allows none more (pthread_create
// and fork fail with EAGAIN). The program's other threads are not limited.
// Needs root and the pids controller of cgroup v1, where threads move one
// by one.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace vesk::test {

class ThreadLimit {
public:
    ThreadLimit() = default;
    ~ThreadLimit() { lift(); }
    ThreadLimit(const ThreadLimit &) = delete;
    ThreadLimit &operator=(const ThreadLimit &) = delete;

    // Whether a limit can be had here.
    static bool available()
    {
        return ::geteuid() == 0 && QFile::exists(root() + QStringLiteral("/tasks")) && !ownGroup().isNull();
    }

    // On the calling thread; false when it could not be had.
    bool start()
    {
        if (m_on || !available())
            return false;
        m_tid = ::gettid();
        m_home = root() + ownGroup();
        m_dir = root() + QStringLiteral("/vesk-test-%1").arg(m_tid);
        if (!QDir().mkpath(m_dir))
            return false;
        // The limit first: a move into the group is not held by it.
        if (!put(m_dir + QStringLiteral("/pids.max"), "1") || !put(m_dir + QStringLiteral("/tasks"), QByteArray::number(m_tid))) {
            QDir().rmdir(m_dir);
            m_dir.clear();
            return false;
        }
        m_on = true;
        return true;
    }

    // Back to the thread's own group; on the thread that started it.
    void lift()
    {
        if (!m_on)
            return;
        put(m_home + QStringLiteral("/tasks"), QByteArray::number(m_tid));
        QDir().rmdir(m_dir);
        m_dir.clear();
        m_on = false;
    }

private:
    static QString root() { return QStringLiteral("/sys/fs/cgroup/pids"); }
    // The calling thread's pids group, as a path under root(); null when none.
    static QString ownGroup()
    {
        QFile f(QStringLiteral("/proc/thread-self/cgroup"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() == 3 && parts[1] == "pids")
                return parts[2] == "/" ? QStringLiteral("") : QString::fromUtf8(parts[2]); // "" is the root, not none
        }
        return {};
    }
    static bool put(const QString &path, const QByteArray &value)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(value) == value.size() && f.flush();
    }

    bool m_on = false;
    pid_t m_tid = 0;
    QString m_home, m_dir;
};

} // namespace vesk::test
