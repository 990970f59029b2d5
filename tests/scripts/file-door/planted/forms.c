/* A C file of the product: the same calls, as C spells them. */
#include <fcntl.h>
#include <stdio.h>

int cOpen(const char *path)
{
    return open(path, O_RDONLY);
}

FILE *cFopen(const char *path)
{
    return fopen(path, "r");
}
