// A disk whose syncs are slow or stall, for the tests and benchmarks of the
// auto-configuration service: preloaded into the program (LD_PRELOAD), every
// fsync and fdatasync first waits SLOWSYNC_DELAY_MS milliseconds, then for as
// long as the file SLOWSYNC_GATE exists; the sync itself follows. With
// SLOWWRITE_MATCH set, a write to a file whose path contains it waits so too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

void slowly()
{
    const int saved = errno;
    if (const char *ms = std::getenv("SLOWSYNC_DELAY_MS"))
        pause(std::atol(ms));
    if (const char *gate = std::getenv("SLOWSYNC_GATE")) {
        struct stat st {};
        while (::stat(gate, &st) == 0)
            pause(5);
    }
    errno = saved;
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
