// Single instance: an exclusive flock on a file in the runtime folder whose
// name is the executable's path with every "/" replaced by "_". Held until
// the process ends, so a second run of the same executable file is refused;
// a copy at another path has another lock.
#pragma once

#include <string>

namespace platform::instance {

// Full path of the lock file for an executable path (default: ours).
std::string lock_path(const std::string& executable = "");

// True when this process now holds the lock; false when another process
// holds it or the lock file cannot be created.
bool acquire();

// Drops the lock (the end of the process drops it too).
void release();

}  // namespace platform::instance
