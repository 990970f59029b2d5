#pragma once
// A mount that stops answering, as a hung NFS or FUSE volume does: a small
// file system served over /dev/fuse by a thread of the test, holding one
// file (or several, of the same content), whose opens are never answered
// while the mount is held. A thread of
// another process in such an open waits in the kernel, beyond any signal, so
// that process lingers after its end until the mount answers (release) or
// goes (the destructor ends the connection). It can also answer slowly
// instead, hold again after it answered, give each file a content of its
// own, and hold empty folders whose inode numbers the test chooses, as a
// file system that reuses a removed folder's number does. Root only;
// mounted() is false where no such mount can be made.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <linux/fuse.h>
#include <mutex>
#include <poll.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vesk::test {

class HungMount {
public:
    // Mounts at folder (made if missing) with fileName holding content;
    // opens of it are held from the start.
    HungMount(const QString &folder, const QString &fileName, QByteArray content)
        : HungMount(folder, QStringList{fileName}, std::move(content))
    {
    }
    HungMount(const QString &folder, const QStringList &fileNames, QByteArray content)
        : m_folder(folder), m_content(std::move(content))
    {
        for (const QString &n : fileNames)
            m_names.push_back(n.toUtf8());
        m_own.resize(m_names.size());
        QDir().mkpath(folder);
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return;
        const QByteArray options = "fd=" + QByteArray::number(m_fd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("held", QFile::encodeName(folder).constData(), "fuse.held", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_mounted = true;
        m_thread = std::thread([this] { serve(); });
    }
    ~HungMount()
    {
        if (!m_mounted)
            return;
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        m_stop = true;
        m_thread.join();
        {
            std::lock_guard lock(m_mutex);
            m_late.notify_all();
        }
        for (std::thread &t : m_delayed)
            t.join();
        // The connection ends: an open still held fails, its thread goes.
        ::close(m_fd);
    }
    bool mounted() const { return m_mounted; }
    QString filePath(int i = 0) const { return m_folder + QLatin1Char('/') + QString::fromUtf8(m_names[size_t(i)]); }
    // The file i holds content of its own instead.
    void setContent(int i, QByteArray content)
    {
        std::lock_guard lock(m_mutex);
        m_own[size_t(i)] = std::move(content);
    }
    // Opens that came and wait for an answer.
    int heldOpens()
    {
        std::lock_guard lock(m_mutex);
        return int(m_held.size());
    }
    // Opens answered from now on bypass the page cache (direct I/O, as some
    // shares do): every read of the file reaches the mount.
    void readDirect() { m_direct = true; }
    // From now on each read that gets some of the content is answered ms
    // after it came, as a slow share answers (a read past the end at once).
    void delayReads(int ms) { m_readDelayMs = ms; }
    // The threads (kernel ids) whose reads of the file reached the mount.
    std::vector<int> readers()
    {
        std::lock_guard lock(m_mutex);
        return m_readers;
    }
    // How many reads that reached the mount began at the file's first byte.
    int readsFromStart()
    {
        std::lock_guard lock(m_mutex);
        return m_fromStart;
    }
    // Answers the opens held and every later one.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        for (uint64_t unique : m_held)
            replyOpen(unique);
        m_held.clear();
    }
    // Holds the opens that come from now on, as a volume that answered
    // and then stopped.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    // An empty folder at the mount's root whose inode number is ino; a
    // folder removed is looked up no more, and a later one may take its
    // number.
    void addFolder(const QString &name, uint64_t ino)
    {
        std::lock_guard lock(m_mutex);
        const uint64_t node = m_nextFolderNode++;
        m_folders[name.toUtf8()] = node;
        m_folderIno[node] = ino;
    }
    void removeFolder(const QString &name)
    {
        std::lock_guard lock(m_mutex);
        m_folders.erase(name.toUtf8());
    }
    QString folderPath(const QString &name) const { return m_folder + QLatin1Char('/') + name; }

private:
    static constexpr uint64_t FirstFileNode = 2;

    void reply(uint64_t unique, int error, const void *body = nullptr, size_t size = 0)
    {
        fuse_out_header h{};
        h.len = uint32_t(sizeof h + size);
        h.error = -error;
        h.unique = unique;
        QByteArray out(reinterpret_cast<const char *>(&h), sizeof h);
        if (body)
            out.append(static_cast<const char *>(body), qsizetype(size));
        [[maybe_unused]] const ssize_t n = ::write(m_fd, out.constData(), size_t(out.size()));
    }
    void replyOpen(uint64_t unique)
    {
        fuse_open_out o{};
        o.fh = 1;
        if (m_direct)
            o.open_flags = FOPEN_DIRECT_IO;
        reply(unique, 0, &o, sizeof o);
    }
    // Under the lock.
    const QByteArray &contentOf(uint64_t node) const
    {
        const uint64_t i = node - FirstFileNode;
        return node >= FirstFileNode && i < m_own.size() && !m_own[size_t(i)].isNull() ? m_own[size_t(i)] : m_content;
    }
    // Under the lock.
    fuse_attr attrOf(uint64_t node) const
    {
        fuse_attr a{};
        const auto folder = m_folderIno.find(node);
        const bool dir = node == FUSE_ROOT_ID || folder != m_folderIno.end();
        a.ino = folder != m_folderIno.end() ? folder->second : node;
        a.mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        a.nlink = dir ? 2 : 1;
        a.size = dir ? 0 : uint64_t(contentOf(node).size());
        a.blksize = 4096;
        return a;
    }

    void serve()
    {
        std::vector<char> buf(1 << 20);
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buf.data(), buf.size());
            if (n < ssize_t(sizeof(fuse_in_header))) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                    continue;
                return; // unmounted
            }
            fuse_in_header in;
            std::memcpy(&in, buf.data(), sizeof in);
            buf[size_t(n)] = '\0'; // a name ends the request
            const char *arg = buf.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in i{};
                std::memcpy(&i, arg, std::min(sizeof i, size_t(n) - sizeof in));
                fuse_init_out o{};
                o.major = FUSE_KERNEL_VERSION;
                o.minor = std::min<uint32_t>(i.minor, FUSE_KERNEL_MINOR_VERSION);
                o.max_readahead = i.max_readahead;
                o.max_write = 4096;
                o.max_background = 16;
                o.congestion_threshold = 12;
                o.time_gran = 1;
                reply(in.unique, 0, &o, sizeof o);
                break;
            }
            case FUSE_LOOKUP: {
                std::lock_guard lock(m_mutex);
                const auto at = std::find(m_names.begin(), m_names.end(), QByteArray(arg));
                const auto folder = m_folders.find(QByteArray(arg));
                if (in.nodeid != FUSE_ROOT_ID || (at == m_names.end() && folder == m_folders.end())) {
                    reply(in.unique, ENOENT);
                    break;
                }
                // Nothing is kept by the kernel: each look-up asks again.
                fuse_entry_out e{};
                e.nodeid = at != m_names.end() ? FirstFileNode + uint64_t(at - m_names.begin()) : folder->second;
                e.attr = attrOf(e.nodeid);
                reply(in.unique, 0, &e, sizeof e);
                break;
            }
            case FUSE_GETATTR: {
                std::lock_guard lock(m_mutex);
                fuse_attr_out a{};
                a.attr = attrOf(in.nodeid);
                reply(in.unique, 0, &a, sizeof a);
                break;
            }
            case FUSE_OPEN: {
                std::lock_guard lock(m_mutex);
                if (m_holding)
                    m_held.push_back(in.unique); // never answered while held
                else
                    replyOpen(in.unique);
                break;
            }
            case FUSE_OPENDIR:
                replyOpen(in.unique);
                break;
            case FUSE_READ: {
                fuse_read_in r;
                std::memcpy(&r, arg, sizeof r);
                QByteArray part;
                {
                    std::lock_guard lock(m_mutex);
                    m_readers.push_back(int(in.pid));
                    m_fromStart += r.offset == 0 ? 1 : 0;
                    const QByteArray &content = contentOf(in.nodeid);
                    if (r.offset < uint64_t(content.size()))
                        part = content.mid(qsizetype(r.offset), qsizetype(r.size));
                }
                if (const int delay = m_readDelayMs; delay > 0 && !part.isEmpty()) {
                    // Answered late by a thread of its own: the mount goes on
                    // answering everything else meanwhile.
                    const uint64_t unique = in.unique;
                    m_delayed.emplace_back([this, unique, part, delay] {
                        std::unique_lock lock(m_mutex);
                        m_late.wait_for(lock, std::chrono::milliseconds(delay), [this] { return m_stop.load(); });
                        reply(unique, 0, part.constData(), size_t(part.size()));
                    });
                    break;
                }
                reply(in.unique, 0, part.constData(), size_t(part.size()));
                break;
            }
            case FUSE_READDIR:
                reply(in.unique, 0);
                break;
            case FUSE_GETXATTR:
            case FUSE_LISTXATTR:
                reply(in.unique, ENODATA);
                break;
            case FUSE_STATFS: {
                fuse_statfs_out s{};
                s.st.bsize = 4096;
                s.st.namelen = 255;
                reply(in.unique, 0, &s, sizeof s);
                break;
            }
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_ACCESS:
                reply(in.unique, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT: // the open stays held: a hung server answers nothing
                break;
            default:
                reply(in.unique, ENOSYS);
                break;
            }
        }
    }

    QString m_folder;
    std::vector<QByteArray> m_names;
    QByteArray m_content;
    std::vector<QByteArray> m_own; // null: m_content
    int m_fd = -1;
    bool m_mounted = false;
    std::atomic<bool> m_direct{false};
    std::atomic<int> m_readDelayMs{0};
    std::vector<int> m_readers;
    int m_fromStart = 0;
    std::vector<std::thread> m_delayed;
    std::condition_variable m_late;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_holding = true;
    std::vector<uint64_t> m_held;
    std::map<QByteArray, uint64_t> m_folders; // name at the root, node
    std::map<uint64_t, uint64_t> m_folderIno; // node, inode number shown
    uint64_t m_nextFolderNode = 1000;
};

} // namespace vesk::test
