// Single instance: an exclusive flock on a file in the runtime folder whose
// name is the executable's path with every "/" replaced by "_". Held until
// the process ends, so a second run of the same executable file is refused;
// a copy at another path has another lock. Like the named mutex it stands
// for, the lock belongs to one user: without a runtime folder of the
// session (ZORVTAK_RUNTIME_DIR, XDG_RUNTIME_DIR) it lives in a folder of
// the user's own under /tmp, so no other user can block it.
#pragma once

#include <string>
#include <vector>

namespace platform::instance {

// Full path of the lock file for an executable path (default: ours).
std::string lock_path(const std::string& executable = "");

// The user's own folder "zorvtak-<uid>" under `base`: created 0700 when
// missing, and used only when it is a real folder (no symbolic link) owned
// by the user with no rights for anybody else. "" when it cannot be had.
std::string per_user_folder(const std::string& base = "/tmp");

// True when this process now holds the lock; false when another process
// holds it or the lock file cannot be created.
bool acquire();

// Drops the lock (the end of the process drops it too).
void release();

// The lock file also says whether the last run of this executable saw its
// end: a run notes there the folders it makes scratch in, and clears them
// when it ends in order. A run killed (or stopped by a fatal error) leaves
// them, and the next run knows where leftovers may lie without looking
// into any folder of its own first.
//
// The folders a previous run noted and never cleared, as acquire() found
// them; and whether acquire() made the lock file (no run of this executable
// since it was removed, as on a machine's start).
std::vector<std::string> unfinished_folders();
bool lock_file_new();
// Notes these folders (replacing what was noted), and clears them.
void note_folders(const std::vector<std::string>& folders);
void finished();

}  // namespace platform::instance
