// Files written anew; a new file put in place whole.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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
// The same with the bytes given in pieces, written one after the other (a
// reply of megabytes and its end byte, without a copy joining them).
bool write_replacing(const std::string& path, std::initializer_list<std::string_view> pieces);

// A whole file put in the place of `path` as a new file: made under a name
// of its own beside `path` that nobody could have prepared (a random
// suffix, created with O_EXCL and O_NOFOLLOW, so nothing planted in the
// folder receives what is written) and renamed over `path` by install(),
// which replaces a link or file found there instead of writing through
// it. Until then it is written through its descriptor, or by another
// program given its name. Removed when it goes uninstalled, so a failed
// write leaves whatever was at `path` as it was.
//
// Every file the program writes whole by replacing it, under a name others
// may know beforehand (its scratch files, the INI file, the error log),
// goes through this. `path` reaches the disk as disk_path() has it.
class NewFile {
 public:
  enum class Mode {
    // 0600 always: the file holds a secret.
    Private,
    // The mode of the regular file it replaces; for a new one 0666 less
    // the umask, as a plain create gives.
    Kept,
  };
  explicit NewFile(const std::string& path, Mode mode = Mode::Kept);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // False when the folder takes no new file (errno says why).
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The new file's name; `path` itself when none could be made, so that a
  // program told to write there fails as it would have.
  const std::string& name() const { return ok() ? name_ : path_; }
  // Every byte, or false.
  bool write(std::string_view bytes);
  // What the file holds now, read through its descriptor (what stands at
  // `path` when no new file could be made).
  std::string read() const;
  // The file takes the name `path`. False, and nothing renamed, when it
  // cannot or when its new name no longer holds it.
  bool install();

 private:
  std::string path_, name_;
  int fd_ = -1;
  bool installed_ = false;
};

// Writes `bytes` as the whole file `path` through a NewFile: a link at
// `path` is replaced, never followed, and a failed write leaves whatever was
// at `path` as it was. False, with errno, when the file was not put in place.
bool write_whole(const std::string& path, std::string_view bytes,
                 NewFile::Mode mode = NewFile::Mode::Kept);

// The name under which the file system holds `path`, a name of the
// program's own (Windows-1252 bytes, as every text inside). Names on this
// system are UTF-8, so what the program names from a caller's text (a
// folder of the job line, a report's document name, an image) reaches the
// disk in UTF-8: "informe_a\xf1o.pdf" is written as "informe_año.pdf".
// But a folder or file that the disk already holds under the very bytes
// given (a folder named on a UTF-8 command line, a file another program
// made in the old code page) is that one. So each part of the path, from
// the first on, is taken as given when the disk has it so, else in UTF-8
// when the disk has that; a part the disk holds in neither form (a file
// still to be made) is taken in UTF-8, unless it is UTF-8 already (a job
// line written in UTF-8), which is kept rather than read twice. A path of
// ASCII alone is the same either way, and the answer is its own disk path.
std::string disk_path(const std::string& path);

// Every file a run names (from the job line or its own) reaches the disk
// through disk_path, applied in these calls and in the other writers of
// this file: they take the program's name, so a run finds all of its files
// under one spelling, or none. Each answers like the system call it stands
// for (-1, nullptr or false with errno).
int open_file(const std::string& name, int flags, mode_t mode = 0);
std::FILE* open_stream(const std::string& name, const char* mode);
bool stat_file(const std::string& name, struct stat& st);   // what a link names
bool lstat_file(const std::string& name, struct stat& st);  // a link itself
bool remove_file(const std::string& name);                  // unlink
bool rename_file(const std::string& from, const std::string& to);
// The whole content of a file; false when it cannot be read.
bool read_file(const std::string& name, std::string& out);
// A regular file (through links), as a program looking for its input reads it.
bool is_regular_file(const std::string& name);

// Whether something is at `path` (a file, a folder, what a link names);
// false also when it cannot be looked at.
bool path_exists(const std::string& path);

// Whether a new file can be made beside `path` (in its folder), as a file
// written under a new name and then put in place needs: a file is made
// there and removed again.
bool can_make_beside(const std::string& path);

// Makes the file `path` when it does not exist yet: `make` writes it under
// the name it is given (the same file name, in a private folder beside it),
// and it is then linked into place without replacing anything. A run killed
// while making it leaves no half-made file under `path` for the next run to
// stumble on, and of two runs making it at the same moment the first one's
// file is kept. The private folder is removed in any case, also when `make`
// throws. One file: companions `make` writes beside it are not moved.
void make_in_place(const std::string& path, const std::function<void(const std::string&)>& make);

// Scratch made while a file is made, which a run killed meanwhile leaves
// behind: a file beside the one it is to become, named after it plus "."
// and six characters, and a private folder ".zorvnew-" plus six characters
// (make_in_place). Each is new (no name anybody prepared: created with
// O_EXCL and O_NOFOLLOW), readable by the owner only unless a file's `mode`
// says otherwise (less the umask), and held with an exclusive flock
// through the descriptor answered for as long as it is open: the lock goes
// with its maker, whatever ends it, which is how a later run tells a
// leftover from scratch that another run is still making. -1, with errno,
// when none can be made.
int make_scratch_file(const std::string& path, std::string& name, mode_t mode = 0600);
int make_scratch_folder(const std::string& folder, std::string& name);

// Removes from `folder` the scratch that killed runs left there: private
// folders of make_in_place, and files made beside a name for which
// `made_beside` answers true. Only what belongs to this user, is what it
// seems (a link is never followed, nor removed), and is held by no live
// maker. Other names, other users' files and the folder's subfolders are
// left alone.
void remove_leftovers(const std::string& folder,
                      const std::function<bool(std::string_view)>& made_beside);

// What a run must still be able to write: `bytes` more in the file `path`.
// `made_aside`: the file is made in a private folder first (make_in_place).
struct Need {
  std::string path;
  std::uintmax_t bytes = 0;
  bool made_aside = false;
};

// Whether the file systems that hold these files have room for all of them
// at once. Each file counts its bytes in whole blocks plus one more (an
// append may begin a new block); a file that does not exist yet also needs
// an inode, and one made aside a folder too. A file system that cannot tell
// counts as having room. The first need that finds no room is put in
// `short_of`.
bool has_room(const std::vector<Need>& needs, std::string* short_of = nullptr);

}  // namespace platform
