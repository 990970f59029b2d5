/*
 * Opens a path read-only, refuses a final symbolic link, closes on exec.
 */
#include <fcntl.h>
#include <unistd.h>

int doorOpen(const char *path)
{
    return ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}
