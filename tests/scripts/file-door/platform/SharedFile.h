#pragma once
#include <fcntl.h>

// The door's header is not the door: an open inlined from it is the caller's
// code, made without the door's walk.
inline int doorHeaderOpen(const char *path)
{
    const int fd = ::open(path, O_RDONLY);
    return fd < 0 ? -1 : fd;
}
