// Opening a file to be written anew; a new file put in place whole.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Opens `path` for writing from empty (O_WRONLY | O_CREAT | O_TRUNC, plus
// O_CLOEXEC), as open(2) does; -1 with errno on failure. A plain file that
// already exists (a regular file with no other name) is removed first and
// made anew: truncating a file that was just written makes ext4 write it out
// to disk at once on close (its "auto_da_alloc" safeguard), which costs
// milliseconds on a busy disk for each QR image or reply copy a run replaces.
// Links, and files whose folder forbids removing them, are truncated in place.
int open_replacing(const std::string& path, mode_t mode);

// Writes `bytes` as the file `path` through open_replacing (mode 0666 before
// the umask). False when they were not all written and closed.
bool write_replacing(const std::string& path, std::string_view bytes);

// Makes the file `path` when it does not exist yet: `make` writes it under
// the name it is given (the same file name, in a private folder beside it),
// and it is then linked into place without replacing anything. A run killed
// while making it leaves no half-made file under `path` for the next run to
// stumble on, and of two runs making it at the same moment the first one's
// file is kept. The private folder is removed in any case, also when `make`
// throws. One file: companions `make` writes beside it are not moved.
void make_in_place(const std::string& path, const std::function<void(const std::string&)>& make);

}  // namespace platform
