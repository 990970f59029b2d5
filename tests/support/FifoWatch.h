#pragma once
// Whether anything opens a FIFO for reading: a thread of the watch opens its
// write end without waiting, again and again. ENXIO while no one reads it;
// an open that succeeds means a reader had it open or was held in its open
// (the open lets that reader go, and the close that follows ends what it
// reads), so a reader is found and never left waiting.
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace vesk::test {
class FifoWatch {
public:
    explicit FifoWatch(const QString &path) : m_path(QFile::encodeName(path)), m_thread([this] { run(); }) {}
    ~FifoWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    // Readers found since the last call.
    int takeReaders() { return m_readers.exchange(0); }
    // An errno other than ENXIO an open met (the FIFO gone, say); 0 when none.
    int otherError() const { return m_otherError; }

private:
    void run()
    {
        while (!m_stop) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++m_readers;
                ::close(fd);
            } else if (errno != ENXIO) {
                m_otherError = errno;
            }
            ::usleep(500);
        }
    }
    const QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readers{0};
    std::atomic<int> m_otherError{0};
    std::thread m_thread; // last: it runs on the members above
};
}
