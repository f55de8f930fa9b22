/* Runs one command and writes what it cost to OUT:
 * "WALL_MS CPU_MS RSS_KB CONTEXT_SWITCHES EXIT WAKEUPS".
 *
 * The bench's driver could fork the players itself, but the kernel counts a
 * child's peak RSS over its whole life, including the copy of its parent
 * before exec; this runner is small, so the figure is the player's. Wall
 * time runs from just before exec to the exit; CPU (user + system), peak
 * RSS and context switches (voluntary and not) are the kernel's accounting
 * of the child (wait4), as /usr/bin/time shows them, but to the microsecond.
 * WAKEUPS are the voluntary context switches alone: how often a thread of
 * the player slept and was woken. The time taken just before exec goes
 * to the child in CHIME_BENCH_T0 (CLOCK_MONOTONIC, ns), for first-write.so.
 * The command is killed after TIMEOUT seconds; its exit is then 137.
 *
 * Use: measure TIMEOUT OUT COMMAND [ARG...]
 * Build: cc -O2 -o measure measure.c
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static pid_t child;

static void on_alarm(int sig) {
    (void)sig;
    kill(child, SIGKILL);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "use: measure TIMEOUT OUT COMMAND [ARG...]\n");
        return 2;
    }
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return 2;
    child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        double t0 = now_ns();
        char text[32];
        snprintf(text, sizeof text, "%.0f", t0);
        setenv("CHIME_BENCH_T0", text, 1);
        ssize_t ignored = write(pipefd[1], &t0, sizeof t0);
        (void)ignored;
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    close(pipefd[1]);
    signal(SIGALRM, on_alarm);
    alarm((unsigned)atoi(argv[1]));
    int status = 0;
    struct rusage usage;
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    double end = now_ns();
    double t0 = 0;
    if (read(pipefd[0], &t0, sizeof t0) != (ssize_t)sizeof t0) t0 = end;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    FILE* out = fopen(argv[2], "w");
    if (!out) return 2;
    fprintf(out, "%.3f %.3f %ld %ld %d %ld\n", (end - t0) / 1e6, cpu, usage.ru_maxrss, usage.ru_nvcsw + usage.ru_nivcsw,
            code, usage.ru_nvcsw);
    return fclose(out) == 0 ? 0 : 2;
}
