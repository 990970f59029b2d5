/*
 * Exits 0 when the file named by its first argument opens for reading.
 */
#include <cstdio>

int main(int argc, char **argv)
{
    FILE *f = argc > 1 ? std::fopen(argv[1], "r") : nullptr;
    return f ? 0 : 1;
}
