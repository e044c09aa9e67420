/* runcost CPU COMMAND [ARG...]: runs the command once pinned to one CPU and
 * prints its own CPU time (user + system, microseconds), wall time
 * (microseconds), peak resident memory (KiB) and exit code as the last line
 * on standard error (after a line end of its own, so that a command output
 * without one stays apart).
 * The command is started from this small process so that neither the time
 * nor the peak memory of a large caller (a Python script) is counted in. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
  if (argc < 3) {
    fprintf(stderr, "usage: runcost CPU COMMAND [ARG...]\n");
    return 2;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(atoi(argv[1]), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    perror("runcost: sched_setaffinity");
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    perror("runcost: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror("runcost: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) {
    perror("runcost: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000L + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  long wall = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(stderr, "\n%ld %ld %ld %d\n", cpu, wall, ru.ru_maxrss, code);
  return 0;
}
