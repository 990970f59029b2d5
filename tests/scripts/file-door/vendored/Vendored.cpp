// A library defined outside the product's folders that the product links.
#include <fcntl.h>

int vendoredOpen(const char *path) { return ::open(path, O_RDONLY); }
