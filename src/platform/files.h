// Opening a file to be written anew.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// Opens `path` for writing from empty (O_WRONLY | O_CREAT | O_TRUNC, plus
// O_CLOEXEC), as open(2) does; -1 with errno on failure. A plain file that
// already exists (a regular file with no other name) is removed first and
// made anew: truncating a file that was just written makes ext4 write it out
// to disk at once on close (its "auto_da_alloc" safeguard), which costs
// milliseconds on a busy disk for each QR image or reply copy a run replaces.
// Links, and files whose folder forbids removing them, are truncated in place.
int open_replacing(const std::string& path, mode_t mode);

}  // namespace platform
