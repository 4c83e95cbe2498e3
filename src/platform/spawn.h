// File actions for posix_spawn that give a child only what it is handed on
// purpose: whatever is set up here (its standard input, output, error),
// then every descriptor above 2 closed. A program we start never holds a
// log file, a pipe or a socket of ours, nor one we inherited from whoever
// started us (a test runner waits for its pipe until the last holder ends),
// whether or not it was opened close-on-exec. Header only, so the run-time
// modules that start programs use it too.
#pragma once

#include <spawn.h>

namespace platform {

class SpawnFiles {
 public:
  SpawnFiles() { posix_spawn_file_actions_init(&fa_); }
  ~SpawnFiles() { posix_spawn_file_actions_destroy(&fa_); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;

  void open(int fd, const char* path, int flags) { posix_spawn_file_actions_addopen(&fa_, fd, path, flags, 0); }
  void dup2(int from, int to) { posix_spawn_file_actions_adddup2(&fa_, from, to); }

  // The actions for posix_spawn: those set up, then the closing of the rest.
  const posix_spawn_file_actions_t* actions() {
    if (!closing_added_) {
      posix_spawn_file_actions_addclosefrom_np(&fa_, 3);
      closing_added_ = true;
    }
    return &fa_;
  }

 private:
  posix_spawn_file_actions_t fa_;
  bool closing_added_ = false;
};

}  // namespace platform
