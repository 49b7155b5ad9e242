// Runs a program as a user runs it and reports it as a whole process: the wall time from
// its start to its end, its peak resident size and its processor time. The benchmarks
// start this instead of the program: a child's peak counts the pages its parent held when
// it started the program, and this parent holds almost none, where a benchmark holds its
// fixtures. The program's output goes to /dev/null.
//   whole_process PROGRAM [ARG...]  prints "<wall ms> <peak KiB> <processor ms> <exit status>"
//   (the status -1 when a signal ended it)
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double ms_of(struct timeval t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; }

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0) return 127;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double wall = (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
  printf("%.3f %ld %.3f %d\n", wall, usage.ru_maxrss, ms_of(usage.ru_utime) + ms_of(usage.ru_stime),
         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
