/* For scripts/bench: the peak memory of one run of a command, written to
 * OUT_FILE as three numbers (KiB): the maximum resident set, and the largest
 * resident anonymous memory (the program's own) and resident file pages
 * (the program's and its libraries' code, and the files it maps) seen
 * while it ran. The command is started from this small process: a child of
 * the bench's Python would count Python's own memory in its peak (a child
 * begins with a copy of its parent's). The kernel keeps no peak of either
 * kind of page, so they are read from /proc/PID/status every half
 * millisecond: a peak shorter than that may be missed.
 *
 *     bench_peak OUT_FILE COMMAND [ARGUMENT...]
 *
 * Exit status: the command's, or 127 when it cannot be run. */
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void sample(pid_t pid, long *anon, long *file) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return;
  long v;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "RssAnon: %ld", &v) == 1 && v > *anon) *anon = v;
    if (sscanf(line, "RssFile: %ld", &v) == 1 && v > *file) *file = v;
  }
  fclose(f);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  if (pid < 0) return 127;
  int status = 0;
  struct rusage use;
  long anon = 0, file = 0;
  const struct timespec half_ms = {0, 500000};
  for (;;) {
    pid_t done = wait4(pid, &status, WNOHANG, &use);
    if (done == pid) break;
    if (done < 0) return 127;
    sample(pid, &anon, &file);
    nanosleep(&half_ms, NULL);
  }
  FILE *out = fopen(argv[1], "w");
  if (!out || fprintf(out, "%ld %ld %ld\n", use.ru_maxrss, anon, file) < 0 || fclose(out) != 0)
    return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
