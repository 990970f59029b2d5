// A file of the door's name in another folder is no door.
#include <fcntl.h>

int notTheDoor(const char *path) { return ::open(path, O_RDONLY); }
