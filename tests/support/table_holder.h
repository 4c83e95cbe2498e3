// Another process holding a table open, for the tests of what a run does
// while a table is taken: the child opens the table, reports whether it
// could, and keeps it until released.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dbf/dbf.h"

namespace zorvtest {

struct TableHolder {
  pid_t pid = -1;  // -1 when the child could not open the table
  int release_fd = -1;

  TableHolder(const std::string& file, bool exclusive) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      auto t = dbf::Table::open(file, exclusive);
      char c = t ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(3);
      if (read(release[0], &c, 1) < 0) _exit(4);
      t.reset();
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c != 'y') pid = -1;
    close(ready[0]);
  }
  TableHolder(const TableHolder&) = delete;
  TableHolder& operator=(const TableHolder&) = delete;

  // Lets the child close the table and waits for its end.
  int release() {
    if (release_fd >= 0) {
      if (write(release_fd, "x", 1) != 1) return -1;
      close(release_fd);
      release_fd = -1;
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~TableHolder() { release(); }
};

}  // namespace zorvtest
