// A disk whose syncs are slow or stall, for the tests and benchmarks of the
// auto-configuration service: preloaded into the program (LD_PRELOAD), every
// fsync and fdatasync first waits SLOWSYNC_DELAY_MS milliseconds, then for as
// long as the file SLOWSYNC_GATE exists; the sync itself follows. With
// SLOWWRITE_MATCH set, a write to a file whose path contains it waits so too,
// and with SLOWOPEN_MATCH an open (open, openat) of a name that contains it
// (on the gate SLOWOPEN_GATE instead where that is set: a program whose own
// syncs must go on while the opens are held).
// With SLOWSYNC_SEEN set, that file is made when a call first begins to wait.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void pause(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void slowly(const char *gateName = "SLOWSYNC_GATE")
{
    const int saved = errno;
    if (const char *seen = std::getenv("SLOWSYNC_SEEN"); seen && *seen) {
        // Not through open: this library holds it.
        const long fd = ::syscall(SYS_openat, AT_FDCWD, seen, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::syscall(SYS_close, fd);
    }
    if (const char *ms = std::getenv("SLOWSYNC_DELAY_MS"))
        pause(std::atol(ms));
    if (const char *gate = std::getenv(gateName)) {
        struct stat st {};
        while (::stat(gate, &st) == 0)
            pause(5);
    }
    errno = saved;
}

void slowOpen(const char *path)
{
    const char *match = std::getenv("SLOWOPEN_MATCH");
    if (match && *match && path && std::strstr(path, match))
        slowly(std::getenv("SLOWOPEN_GATE") ? "SLOWOPEN_GATE" : "SLOWSYNC_GATE");
}

mode_t modeOf(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" int fsync(int fd)
{
    slowly();
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    slowly();
    return int(::syscall(SYS_fdatasync, fd));
}

extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    if (const char *match = std::getenv("SLOWWRITE_MATCH"); match && *match) {
        const int saved = errno;
        char link[48];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096];
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        errno = saved;
        if (n > 0) {
            target[n] = '\0';
            if (std::strstr(target, match))
                slowly();
        }
    }
    return ::syscall(SYS_write, fd, buf, count);
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    slowOpen(path);
    return int(::syscall(SYS_openat, dir, path, flags, mode));
}

extern "C" int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    slowOpen(path);
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
