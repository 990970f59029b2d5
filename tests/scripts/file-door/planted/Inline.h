#pragma once
#include <cstdio>

// A header's inline function: the call is the header's wherever it lands.
inline int inlineRemove(const char *path)
{
    return std::remove(path);
}
