// A libFuzzer program for verify-fuzz-replay.sh: quick on every input but
// its one marked input, named by the program's own name (fuzz_slow_once
// knows only "slow once"; a program comparing with every mark would be led
// by libFuzzer's compare hooks to another program's mark and take it). "slow once" and "hang once" are slow only the first time
// they are run (a mark in $FUZZ_REPLAY_STATE remembers it across processes),
// as an input is when the machine pauses under it; "stopped always" is slow
// by the clock alone every time (the process is stopped, and continued by a
// child of its own, as a loaded machine leaves a program waiting); "slow
// always" and "hang always" take the CPU every time; "!" aborts (one byte,
// which the script's minimising of a crash cannot shorten: it ends at once).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int is(const uint8_t *data, size_t size, const char *mark)
{
    return size == strlen(mark) && memcmp(data, mark, size) == 0;
}

// True the first time any process asks about this mark.
static int firstTime(const char *mark)
{
    const char *state = getenv("FUZZ_REPLAY_STATE");
    if (!state) {
        fprintf(stderr, "FUZZ_REPLAY_STATE is not set\n");
        abort();
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", state, mark);
    const int fd = open(path, O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

// Longer than the slow-unit limit the test sets (1 s), well below its time-out.
static void slow(void) { usleep(1200 * 1000); }

// The same, as CPU time.
static void spin(double seconds)
{
    const clock_t until = clock() + (clock_t)(seconds * CLOCKS_PER_SEC);
    volatile unsigned n = 0;
    while (clock() < until)
        ++n;
}

// Stopped for as long, by the clock alone: a child continues it.
static void stopped(void)
{
    const pid_t child = fork();
    if (child == 0) {
        usleep(1200 * 1000);
        kill(getppid(), SIGCONT);
        _exit(0);
    }
    if (child > 0) {
        raise(SIGSTOP);
        waitpid(child, NULL, 0);
    }
}

// Until libFuzzer's time-out alarm ends the process.
static void hang(void)
{
    for (;;)
        pause();
}

static char mark[64];

int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    const char *name = strrchr((*argv)[0], '/');
    name = name ? name + 1 : (*argv)[0];
    if (strncmp(name, "fuzz_", 5) == 0)
        name += 5;
    if (strcmp(name, "crash") == 0)
        name = "!";
    snprintf(mark, sizeof mark, "%s", name);
    for (char *c = mark; *c; ++c)
        if (*c == '_')
            *c = ' ';
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!is(data, size, mark))
        return 0;
    if (strcmp(mark, "slow once") == 0 && firstTime(mark))
        slow();
    if (strcmp(mark, "slow always") == 0)
        spin(1.2);
    if (strcmp(mark, "stopped always") == 0)
        stopped();
    if (strcmp(mark, "hang once") == 0 && firstTime(mark))
        hang();
    if (strcmp(mark, "hang always") == 0)
        for (;;)
            spin(1);
    if (strcmp(mark, "!") == 0)
        abort();
    return 0;
}
