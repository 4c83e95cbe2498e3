// Helpers shared by the files of the access layer.
#pragma once

#include <string>
#include <string_view>

namespace taxaccess::detail {

// Text of an error or exit code (the table of the common helpers).
std::string errortxt(int code);

// Replaces every "><" by ">", CR LF, "<".
std::string break_tags(std::string text);

// A file readable by the owner only, made under a new name of its own beside
// `path` (a name nobody could have prepared: nothing planted in the folder
// receives what is written; platform::make_scratch_file, whose lock tells a
// later run that this one is alive) and put in the place of `path` by install(),
// which replaces a link or file found there instead of writing through it.
// Until then it is written through its descriptor, or by an external
// program given its name. Removed when it goes uninstalled.
class PrivateFile {
 public:
  explicit PrivateFile(std::string path);
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // False when the folder takes no new file.
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The new file's name; `path` itself when none could be made, so that a
  // program told to write there fails as it would have.
  const std::string& name() const { return ok() ? name_ : path_; }
  bool write(const std::string& bytes);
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

// Writes `bytes` as the whole file `path`, readable by the owner only,
// through a PrivateFile: a link at `path` is replaced, never followed, and
// a failed write leaves whatever was at `path` as it was.
bool write_private(const std::string& path, const std::string& bytes);

// Whole file, or nullopt when it cannot be read.
bool read_file(const std::string& path, std::string& out);

void remove_file(const std::string& path);

// Whether `name` is that of a file the access layer writes through a
// PrivateFile, so that its scratch names left by a killed run are known.
bool private_file_name(std::string_view name);

// Whether the ticket stored in `ticket_file` will serve a call without a
// login (LEERULTIMOTKT's judgement of a good ticket, read only: no lock, no
// box, no dump). Anything it cannot judge counts as a ticket to renew.
bool stored_ticket_serves(const std::string& ticket_file);

}  // namespace taxaccess::detail
