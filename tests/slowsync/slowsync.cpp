// A disk whose syncs are slow or stall, for the tests and benchmarks of the
// auto-configuration service: preloaded into the program (LD_PRELOAD), every
// fsync and fdatasync first waits SLOWSYNC_DELAY_MS milliseconds, then for as
// long as the file SLOWSYNC_GATE exists; the sync itself follows.
#include <cerrno>
#include <cstdlib>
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
