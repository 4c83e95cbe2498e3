// Files written anew; a new file put in place whole.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` as the whole content of the file `path` (made with mode
// 0666 before the umask when missing). False, with errno, when they were not
// all written and closed. An existing file is written over where it is and
// then cut to the new length, never emptied first: emptying a file that
// was just written makes ext4 write it out to disk at once on close (its
// "auto_da_alloc" safeguard), which costs milliseconds on a busy disk for
// each QR image or reply copy a run replaces, and making a new file in its
// place costs the old one's removal. So links and files with a second name
// are written through, as before. A file that cannot be opened for writing
// (read-only) but may be removed from its folder is made anew.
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
