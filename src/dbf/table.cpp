#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>

#include "errorlog/errors.h"
#include "dbf/cdx.h"
#include "dbf/codec.h"
#include "dbf/dbf.h"
#include "dbf/keyexpr.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/text.h"

namespace dbf {

namespace {

using detail::CdxError;
using detail::CdxFile;
using detail::CdxStamp;
using detail::CdxTag;
using detail::KeyExpr;
using detail::KeyList;
using detail::Kind;

struct Settings {
  bool deleted_hidden = false;
  bool softseek = false;
  bool autoopen = true;
};
Settings& settings() {
  static Settings s;
  return s;
}

std::string base_part(const std::string& name) {
  auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string folder_part(const std::string& name) {
  auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The file name without its extension (folder kept).
std::string stem_of(const std::string& file) {
  auto dot = base_part(file).rfind('.');
  if (dot == std::string::npos) return file;
  return file.substr(0, file.size() - base_part(file).size() + dot);
}

// The companion files we create (memo, index) take the case of the table
// file's extension: xBase programs on a case-sensitive system look for
// "NAME.FPT" beside "NAME.DBF", and would not find "NAME.fpt".
std::string companion_ext(const std::string& table_file, const char* lower_ext) {
  std::string ext = table_file.substr(stem_of(table_file).size());
  bool upper = std::any_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isupper(c); }) &&
               std::none_of(ext.begin(), ext.end(), [](unsigned char c) { return std::islower(c); });
  return upper ? platform::upper(lower_ext) : std::string(lower_ext);
}

// Error subcodes of the DBF driver family.
constexpr int kSubOpen = 1001, kSubCreate = 1004, kSubRead = 1010, kSubWrite = 1011,
              kSubCorrupt = 1012, kSubDataType = 1020, kSubAppendLock = 1024, kSubReadOnly = 1025,
              kSubMemo = 1002, kSubIndexExpr = 1051;
// Generic code of a missing variable or field (not among the settled kinds).
constexpr int kEgNoVar = 14;

errorlog::Answer raise_err(int gencode, int subcode, const std::string& desc, const std::string& file,
                           int oscode = 0, bool can_default = false, const std::string& op = "") {
  errorlog::RunTimeError e;
  e.severity = 2;
  e.gencode = gencode;
  e.subsystem = "DBFCDX";
  e.subcode = subcode;
  e.description = desc;
  e.filename = file;
  e.operation = op;
  e.oscode = oscode;
  e.can_default = can_default;
  return errorlog::raise(e);
}

[[noreturn]] void fatal(int gencode, int subcode, const std::string& desc, const std::string& file,
                        int oscode = 0, const std::string& op = "") {
  raise_err(gencode, subcode, desc, file, oscode, false, op);
  // raise() takes the fatal path for these; a guarded caller gets an exception.
  throw std::runtime_error(desc + ": " + file);
}

// An index failure: damaged file, or I/O.
[[noreturn]] void index_fatal(const CdxError& e, const std::string& file) {
  if (e.os_errno <= 0) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file, 0, e.what());
  fatal(errorlog::EG_WRITE, kSubWrite, e.what(), file, errorlog::win_error_from_errno(e.os_errno));
}

bool ofd_lock(int fd, short type, std::int64_t start, std::int64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The same lock, waited for.
void ofd_lock_wait(int fd, short type, std::int64_t start, std::int64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
  }
}

// The open mode as other programs see it: a read or write lock on the
// open-mode byte and a shared or exclusive flock(). False when another
// open holds the table the other way.
bool take_open_mode(int fd, bool exclusive) {
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return false;
  if (!ofd_lock(fd, exclusive ? F_WRLCK : F_RDLCK, kOpenLockByte, 1)) {
    int e = errno;
    flock(fd, LOCK_UN);
    errno = e;
    return false;
  }
  return true;
}

using detail::le16;
using detail::le32;
using detail::be32;
using detail::put_le32;
using detail::put_be32;

bool is_memo(const FieldDef& f) { return f.type == 'M' || f.type == 'G' || f.type == 'W'; }

// One attached index file.
struct IndexFile {
  std::string path;
  std::unique_ptr<CdxFile> cdx;
  CdxStamp seen;          // the file as this open last read or wrote it
  std::uint64_t gen = 1;  // counts the changes made by others since
};

struct Order {
  OrderInfo info;
  std::shared_ptr<IndexFile> file;
  CdxTag tag;
  std::unique_ptr<KeyExpr> key, cond;
  Kind kind = Kind::Text;
  bool maintainable = false;  // key and FOR condition understood
  KeyList snap;               // the tag's entries as last read (or kept current by our writes)
  std::uint64_t snap_gen = 0; // IndexFile::gen the snapshot belongs to; 0 = not read
  std::uint64_t tag_gen = 0;  // IndexFile::gen the tag's header was read at
};

}  // namespace

void set_deleted_hidden(bool on) { settings().deleted_hidden = on; }
bool deleted_hidden() { return settings().deleted_hidden; }
void set_softseek(bool on) { settings().softseek = on; }
bool softseek() { return settings().softseek; }
void set_autoopen(bool on) { settings().autoopen = on; }
bool autoopen() { return settings().autoopen; }

std::string existing_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return path;
  std::string folder = folder_part(path), base = platform::upper(base_part(path));
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    if (platform::upper(e->d_name) != base) continue;
    std::string candidate = folder + e->d_name;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      found = candidate;
      break;
    }
  }
  closedir(d);
  return found;
}

bool index_available(const std::string& cdx_file) { return !existing_file(cdx_file).empty(); }

std::string table_file_name(const std::string& name) {
  if (base_part(name).find('.') == std::string::npos) return name + ".dbf";
  return name;
}

std::string index_file_name(const std::string& name) {
  std::string base = base_part(name);
  auto dot = base.find('.');
  if (dot == std::string::npos) return name + ".cdx";
  return name.substr(0, name.size() - base.size() + dot) + companion_ext(name, ".cdx");
}

std::string memo_file_name(const std::string& table_file) {
  return stem_of(table_file) + companion_ext(table_file, ".fpt");
}

LockOffsets lock_offsets(bool structural) {
  LockOffsets o;
  o.structural = structural;
  if (structural) {
    o.header = kVfpLockBase;
    o.file_first = kVfpLockBase - kVfpLockPool;
    o.file_last = kVfpLockBase;
  } else {
    o.header = kFoxLockBase;
    o.file_first = kFoxLockBase;
    o.file_last = kFoxLockBase + kFoxLockPool;
  }
  return o;
}

std::int64_t LockOffsets::record(std::uint32_t recno, int header_len, int record_len) const {
  if (structural) return kVfpLockBase - static_cast<std::int64_t>(recno);
  return kFoxLockBase + header_len + static_cast<std::int64_t>(recno - 1) * record_len;
}

struct Table::Impl {
  int fd = -1;
  std::string file;
  bool excl = false;
  unsigned char version = 0x03;
  unsigned char flags = 0;
  LockOffsets locks = lock_offsets(false);
  std::vector<FieldDef> fields;
  std::vector<int> offs;
  std::size_t terminator = 0;  // file offset of the 0x0D after the field descriptors
  std::uint16_t header_len = 0;
  std::uint16_t record_len = 0;
  std::uint32_t count = 0;
  std::uint32_t rec = 1;
  bool eof = true, bof = true, found = false;
  std::string buf;
  bool modified = false;
  // Records are read in runs: one read fills `blk` with the records from
  // `blk_first` on, and the records after it come from there. Runs serve an
  // exclusive table and the records settle_records() keeps unchanged;
  // every other record of a shared table is read when it is visited, as
  // another process may have changed it. Any write of ours drops the run.
  std::string blk;
  std::uint32_t blk_first = 0, blk_n = 0;
  static constexpr std::size_t kRunBytes = 256 * 1024;   // reading on from the run's end
  static constexpr std::size_t kJumpBytes = 8 * 1024;    // after a jump elsewhere
  // Records counted when settle_records() read-locked them (0: none).
  std::uint32_t settled = 0;
  bool runs_serve(std::uint32_t r) const { return excl || r <= settled; }
  std::set<std::uint32_t> rlocks;
  bool flocked = false;
  // While an append fills its new record, puts go to the buffer only: the
  // record reaches the file whole, before the count that makes it exist.
  bool filling = false;

  // memo
  int memo_fd = -1;
  std::string memo_file;
  bool fpt = false;
  bool memo_writable = false;
  std::uint32_t memo_block = 512;

  detail::RecordLayout layout;
  bool long_names_tried = false;

  std::vector<Order> orders;
  int ctl = 0;  // 1-based
  std::string scope_top, scope_bottom;

  // ---- raw I/O --------------------------------------------------------
  void read_exact(void* b, std::size_t n, off_t at) const {
    auto* p = static_cast<char*>(b);
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = pread(fd, p + done, n - done, at + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) fatal(errorlog::EG_READ, kSubRead, "Read error", file, errorlog::win_error_from_errno(errno));
      if (r == 0) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
      done += r;
    }
  }
  void write_exact(const void* b, std::size_t n, off_t at) {
    auto* p = static_cast<const char*>(b);
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = pwrite(fd, p + done, n - done, at + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) fatal(errorlog::EG_WRITE, kSubWrite, "Write error", file, errorlog::win_error_from_errno(errno));
      done += r;
    }
    modified = true;
    blk_n = 0;
  }

  // The bytes of record r (1 <= r <= count), from the current run or from a
  // new run read at r.
  const char* run_record(std::uint32_t r) {
    if (r >= blk_first && r < blk_first + blk_n) return blk.data() + std::size_t(r - blk_first) * record_len;
    const std::size_t bytes = (blk_n && r == blk_first + blk_n) ? kRunBytes : kJumpBytes;
    std::uint32_t want = std::min<std::uint32_t>(count - r + 1, std::max<std::size_t>(1, bytes / record_len));
    if (!excl && settled) want = std::min(want, settled - r + 1);
    blk.resize(std::size_t(want) * record_len);
    std::size_t done = 0;
    const off_t at = rec_offset(r);
    while (done < blk.size()) {
      ssize_t n = pread(fd, blk.data() + done, blk.size() - done, at + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fatal(errorlog::EG_READ, kSubRead, "Read error", file, errorlog::win_error_from_errno(errno));
      if (n == 0) break;
      done += n;
    }
    // A file cut short holds fewer records than its header counts.
    if (done < record_len) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    blk_first = r;
    blk_n = static_cast<std::uint32_t>(done / record_len);
    return blk.data();
  }

  off_t rec_offset(std::uint32_t r) const { return static_cast<off_t>(header_len) + off_t(r - 1) * record_len; }

  std::uint32_t disk_count() const {
    unsigned char b[4];
    read_exact(b, 4, 4);
    return le32(b);
  }
  std::uint32_t refresh_count() {
    if (!excl) count = disk_count();
    return count;
  }

  // The count is written only where it is known to be right: under the
  // append lock, or on an exclusive table. A shared table's cached count may
  // be stale (the other process appended since), and writing it back would
  // make the next append overwrite records.
  void write_header(bool with_count) {
    auto t = platform::local_now();
    unsigned char h[8];
    h[0] = static_cast<unsigned char>(t.year - 1900);
    h[1] = static_cast<unsigned char>(t.month);
    h[2] = static_cast<unsigned char>(t.day);
    put_le32(h + 3, count);
    write_exact(h, with_count ? 7 : 3, 1);
  }

  void load(std::uint32_t r) {
    // Records are never taken away while a table is shared, so only a
    // number past the known count needs the count read again.
    if (r > count || r < 1) refresh_count();
    rec = r;
    if (r >= 1 && r <= count) {
      if (runs_serve(r)) {
        buf.assign(run_record(r), record_len);
      } else {
        buf.resize(record_len);
        read_exact(buf.data(), record_len, rec_offset(r));
      }
      eof = false;
    } else {
      rec = count + 1;
      buf = blank_record();
      eof = true;
    }
  }

  void load_at(const Order& o, std::size_t i) {
    hint = i;
    load(o.snap.recs[i]);
  }

  bool rec_deleted(std::uint32_t r) {
    if (r == rec) return !buf.empty() && buf[0] == '*';
    if (r > count) refresh_count();
    if (r < 1 || r > count) return false;
    if (runs_serve(r)) return run_record(r)[0] == '*';
    char c;
    read_exact(&c, 1, rec_offset(r));
    return c == '*';
  }

  int pos_of(const std::string& name) const {
    std::string u = platform::upper(platform::trim(name));
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == u) return static_cast<int>(i);
    return -1;
  }
  int need_pos(const std::string& name) const {
    int i = pos_of(name);
    if (i < 0) fatal(kEgNoVar, 1449, "Variable does not exist", file, 0, name);
    return i;
  }

  std::string raw_field(const std::string& record, int i) const {
    return record.substr(offs[i], fields[i].len);
  }

  // A new record: blanks, and zero bytes in the binary fields.
  std::string blank_record() const {
    std::string r(record_len, ' ');
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (detail::binary_field(fields[i].type, fields[i].len))
        std::fill_n(r.begin() + offs[i], fields[i].len, '\0');
    return r;
  }

  // ---- memo -------------------------------------------------------------
  std::uint32_t memo_block_of(const std::string& ptr) const {
    if (ptr.size() == 4) return le32(reinterpret_cast<const unsigned char*>(ptr.data()));
    // A block number no memo file can have (negative, or past four billion
    // blocks) is a damaged record.
    const double n = platform::val(ptr);
    if (!(n >= 0 && n <= 4294967295.0)) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    return static_cast<std::uint32_t>(n);
  }

  // A block whose length runs past the end of the memo file is a damaged
  // table, not a reason to allocate gigabytes for it.
  void memo_must_hold(off_t at, std::uint32_t len) const {
    struct stat st {};
    if (fstat(memo_fd, &st) != 0 || at > st.st_size || off_t(len) > st.st_size - at)
      fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", memo_file);
  }

  std::string memo_text(const std::string& ptr) const {
    std::uint32_t block = memo_block_of(ptr);
    if (block == 0 || memo_fd < 0) return "";
    off_t at = off_t(block) * memo_block;
    if (fpt) {
      unsigned char h[8];
      if (pread(memo_fd, h, 8, at) != 8) return "";
      std::uint32_t len = be32(h + 4);
      memo_must_hold(at + 8, len);
      std::string s(len, '\0');
      ssize_t r = pread(memo_fd, s.data(), len, at + 8);
      s.resize(r < 0 ? 0 : r);
      return s;
    }
    // dBASE: dBASE IV blocks start FF FF 08 00 + length; dBASE III text ends at 0x1A.
    unsigned char h[8];
    if (pread(memo_fd, h, 8, at) == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
      std::uint32_t len = le32(h + 4);
      if (len < 8) return "";
      memo_must_hold(at + 8, len - 8);
      std::string s(len - 8, '\0');
      ssize_t r = pread(memo_fd, s.data(), s.size(), at + 8);
      s.resize(r < 0 ? 0 : r);
      return s;
    }
    std::string out;
    char chunk[512];
    for (off_t o = at;; o += sizeof chunk) {
      ssize_t r = pread(memo_fd, chunk, sizeof chunk, o);
      if (r <= 0) break;
      for (ssize_t k = 0; k < r; ++k) {
        if (chunk[k] == 0x1A) return out;
        out += chunk[k];
      }
    }
    return out;
  }

  bool dbase4_memo() const { return !fpt && (version == 0x8B || version == 0xCB); }

  // Blocks a memo text takes in the memo file.
  std::uint32_t memo_blocks(std::size_t len) const {
    std::size_t bytes = fpt || dbase4_memo() ? len + 8 : len + 2;
    return static_cast<std::uint32_t>((bytes + memo_block - 1) / memo_block);
  }

  void memo_io(bool write, void* p, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = write ? pwrite(memo_fd, static_cast<char*>(p) + done, n - done, at + done)
                        : pread(memo_fd, static_cast<char*>(p) + done, n - done, at + done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0)
        fatal(write ? errorlog::EG_WRITE : errorlog::EG_READ, write ? kSubWrite : kSubRead,
              write ? "Write error" : "Read error", memo_file, r < 0 ? errorlog::win_error_from_errno(errno) : 0);
      done += static_cast<std::size_t>(r);
    }
  }

  // Writes a memo text and answers the field's new content (the block
  // pointer). A text that fits in the blocks of the old one takes its place;
  // another one goes to the end of the memo file, whose next-free pointer is
  // moved under a lock of the memo file.
  std::string memo_store(const FieldDef& f, const std::string& old_ptr, const std::string& text) {
    if (memo_fd < 0 || !memo_writable)
      fatal(errorlog::EG_READONLY, kSubReadOnly, "Memo file is read-only", memo_file.empty() ? file : memo_file);
    if (text.empty()) return f.len == 4 ? std::string(4, '\0') : std::string(f.len, ' ');
    std::string body;
    if (fpt) {
      body.assign(8, '\0');
      put_be32(reinterpret_cast<unsigned char*>(body.data()), 1);
      put_be32(reinterpret_cast<unsigned char*>(body.data()) + 4, static_cast<std::uint32_t>(text.size()));
      body += text;
    } else if (dbase4_memo()) {
      body = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0');
      put_le32(reinterpret_cast<unsigned char*>(body.data()) + 4, static_cast<std::uint32_t>(text.size() + 8));
      body += text;
    } else {
      body = text + "\x1A\x1A";
    }
    std::uint32_t need = memo_blocks(text.size());
    std::uint32_t block = memo_block_of(old_ptr);
    bool reuse = false;
    if (block != 0) {
      std::string old = memo_text(old_ptr);
      reuse = memo_blocks(old.size()) >= need;
    }
    if (!excl) ofd_lock_wait(memo_fd, F_WRLCK, detail::kCdxLockByte, 1);
    if (!reuse) {
      unsigned char h[4];
      memo_io(false, h, 4, 0);
      block = fpt ? be32(h) : le32(h);
      struct stat st {};
      fstat(memo_fd, &st);
      std::uint32_t end_block = static_cast<std::uint32_t>((st.st_size + memo_block - 1) / memo_block);
      if (block == 0 || block < end_block) block = std::max(block, end_block);
      if (block == 0) block = 1;
      std::uint32_t next = block + need;
      if (fpt) put_be32(h, next);
      else put_le32(h, next);
      memo_io(true, h, 4, 0);
    }
    // Whole blocks, so that the file always ends on a block boundary.
    body.resize(static_cast<std::size_t>(need) * memo_block, fpt ? '\0' : ' ');
    memo_io(true, body.data(), body.size(), off_t(block) * memo_block);
    if (!excl) ofd_lock(memo_fd, F_UNLCK, detail::kCdxLockByte, 1);
    if (f.len == 4) {
      std::string p(4, '\0');
      put_le32(reinterpret_cast<unsigned char*>(p.data()), block);
      return p;
    }
    return platform::padl(std::to_string(block), static_cast<std::size_t>(f.len));
  }

  // ---- orders ---------------------------------------------------------
  Order* ctl_order() { return ctl > 0 ? &orders[ctl - 1] : nullptr; }

  detail::RecordView view(const std::string& record, std::uint32_t r) const { return {record, r}; }

  std::string key_of(const Order& o, const std::string& record, std::uint32_t r) const {
    return o.key->key(view(record, r), o.tag.key_len);
  }
  bool in_order(const Order& o, const std::string& record, std::uint32_t r) const {
    return !o.cond || o.cond->test(view(record, r));
  }

  // Someone else changed the index file since this open last looked.
  void notice_changes(IndexFile& f) {
    CdxStamp now = f.cdx->stamp();
    if (now != f.seen) {
      f.seen = now;
      ++f.gen;
    }
  }

  // The tag's header as the file now has it (another program may have
  // moved its root or replaced it).
  void reread_tag(Order& o) {
    o.tag_gen = o.file->gen;
    for (const CdxTag& t : o.file->cdx->tags())
      if (t.name == o.tag.name) {
        char pad = o.tag.pad;
        o.tag = t;
        o.tag.pad = pad;
        return;
      }
    o.tag.root = 0;  // gone: an empty order
  }

  void ensure_current(Order& o) {
    IndexFile& f = *o.file;
    if (excl && o.snap_gen == f.gen) return;
    // Settled records do not change, and what others append after them is
    // not followed: the entries read once serve to the end.
    if (settled && o.snap_gen != 0) return;
    if (!excl) notice_changes(f);
    if (o.snap_gen == f.gen) return;
    try {
      f.cdx->lock(false);
      notice_changes(f);
      reread_tag(o);
      if (o.tag.root == 0) o.snap = KeyList{o.tag.key_len, {}, {}};
      else o.snap = f.cdx->read_keys(o.tag);
      f.cdx->unlock();
    } catch (const CdxError& e) {
      f.cdx->unlock();
      index_fatal(e, f.path);
    }
    o.snap_gen = f.gen;
  }

  Order* ready_order() {
    Order* o = ctl_order();
    if (o) ensure_current(*o);
    return o;
  }

  // Every order must be kept current by a write: one that this engine
  // cannot compute stops the write before anything changes.
  void require_maintainable() const {
    for (const auto& o : orders)
      if (!o.maintainable)
        fatal(errorlog::EG_UNSUPPORTED, kSubIndexExpr, "Index expression not supported", o.file->path, 0,
              o.tag.name + ": " + o.tag.key_expr + (o.tag.for_expr.empty() ? "" : " FOR " + o.tag.for_expr));
  }

  // Brings every tag up to date with a record that changed from `before`
  // (nullptr: a new record) to `after`.
  void index_record(const std::string* before, const std::string& after, std::uint32_t r) {
    if (orders.empty()) return;
    std::vector<IndexFile*> files;
    for (auto& o : orders)
      if (std::find(files.begin(), files.end(), o.file.get()) == files.end()) files.push_back(o.file.get());
    for (IndexFile* f : files) {
      try {
        f->cdx->lock(true);
        if (!excl) notice_changes(*f);
        bool changed = false;
        for (auto& o : orders) {
          if (o.file.get() != f) continue;
          bool was = before && in_order(o, *before, r), is = in_order(o, after, r);
          std::string old_key = was ? key_of(o, *before, r) : std::string();
          std::string new_key = is ? key_of(o, after, r) : std::string();
          if (was == is && old_key == new_key) continue;
          const bool patch = o.snap_gen == f->gen;
          if (!excl && o.tag_gen != f->gen) reread_tag(o);
          if (o.tag.root == 0) continue;
          if (was && f->cdx->remove(o.tag, old_key, r) && patch) {
            std::size_t at = find_entry(o, old_key, r);
            if (at < o.snap.size()) o.snap.erase(at);
          }
          if (is && f->cdx->insert(o.tag, new_key, r) && patch) o.snap.insert(lower_entry(o, new_key, r), new_key, r);
          f->cdx->bump(&o.tag);
          changed = true;
        }
        if (changed) f->seen = f->cdx->stamp();
        f->cdx->unlock();
      } catch (const CdxError& e) {
        f->cdx->unlock();
        index_fatal(e, f->path);
      }
    }
  }

  std::size_t lower_entry(const Order& o, std::string_view key, std::uint32_t r) const {
    std::size_t lo = 0, hi = o.snap.size();
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (detail::compare_entries(o.snap.key(mid), o.snap.recs[mid], key, r, o.tag.descending) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  std::size_t find_entry(const Order& o, std::string_view key, std::uint32_t r) const {
    std::size_t at = lower_entry(o, key, r);
    if (at < o.snap.size() && o.snap.recs[at] == r && o.snap.key(at) == key) return at;
    for (std::size_t i = 0; i < o.snap.size(); ++i)
      if (o.snap.recs[i] == r && o.snap.key(i) == key) return i;
    return o.snap.size();
  }

  // The bytes a bound or a sought value is compared with, and how many of
  // the key's leading bytes take part: all of them for numbers and dates.
  std::string probe(const Order& o, const std::string& text) const {
    std::string k = detail::key_of_text(o.kind, text, o.tag.key_len);
    if (k.size() > static_cast<std::size_t>(o.tag.key_len)) k.resize(static_cast<std::size_t>(o.tag.key_len));
    return k;
  }

  // Compares the first probe.size() bytes of a key with the probe, in the
  // order of the tag.
  static int cmp_prefix(const Order& o, std::string_view key, const std::string& p) {
    int c = key.substr(0, p.size()).compare(p);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return o.tag.descending ? -c : c;
  }

  // Range [lo, hi) of the controlling order inside the scope.
  std::pair<std::size_t, std::size_t> scope_range(const Order& o) const {
    std::size_t lo = 0, hi = o.snap.size();
    auto first_not_below = [&](const std::string& p, bool strict) {
      std::size_t a = 0, b = o.snap.size();
      while (a < b) {
        std::size_t m = (a + b) / 2;
        int c = cmp_prefix(o, o.snap.key(m), p);
        if (c < 0 || (strict && c == 0)) a = m + 1;
        else b = m;
      }
      return a;
    };
    if (!scope_top.empty()) lo = first_not_below(probe(o, scope_top), false);
    if (!scope_bottom.empty()) hi = first_not_below(probe(o, scope_bottom), true);
    if (hi < lo) hi = lo;
    return {lo, hi};
  }

  bool seek_probe(Order& o, const std::string& q, bool soft) {
    bof = false;
    auto [lo, hi] = scope_range(o);
    std::size_t a = lo, b = hi;
    while (a < b) {
      std::size_t m = (a + b) / 2;
      if (cmp_prefix(o, o.snap.key(m), q) < 0) a = m + 1;
      else b = m;
    }
    std::size_t i = a;
    while (i < hi && !visible(o.snap.recs[i])) ++i;
    if (i < hi && cmp_prefix(o, o.snap.key(i), q) == 0) {
      load_at(o, i);
      found = true;
      return true;
    }
    found = false;
    if (soft && i < hi) load_at(o, i);
    else go_eof();
    return false;
  }

  Table* owner = nullptr;
  std::function<bool(const Table&)> filter;
  bool visible(std::uint32_t r) {
    if (settings().deleted_hidden && rec_deleted(r)) return false;
    if (!filter) return true;
    load(r);
    return filter(*owner);
  }

  // Where the current record stands in the controlling order: the last
  // position loaded from it, checked, else looked up by its key.
  std::size_t hint = 0;
  std::size_t pos_in(const Order& o, std::uint32_t r) const {
    if (hint < o.snap.size() && o.snap.recs[hint] == r) return hint;
    if (r == rec && !eof && o.key) {
      std::size_t at = find_entry(o, key_of(o, buf, r), r);
      if (at < o.snap.size()) return at;
    }
    for (std::size_t i = 0; i < o.snap.size(); ++i)
      if (o.snap.recs[i] == r) return i;
    return o.snap.size();
  }

  void go_eof() {
    refresh_count();
    load(count + 1);
  }

  void top() {
    bof = false;
    found = false;
    if (Order* o = ready_order()) {
      auto [lo, hi] = scope_range(*o);
      for (std::size_t i = lo; i < hi; ++i)
        if (visible(o->snap.recs[i])) {
          load_at(*o, i);
          return;
        }
      go_eof();
      bof = true;
      return;
    }
    refresh_count();
    for (std::uint32_t r = 1; r <= count; ++r)
      if (visible(r)) {
        load(r);
        return;
      }
    go_eof();
    bof = true;
  }

  void bottom() {
    bof = false;
    found = false;
    if (Order* o = ready_order()) {
      auto [lo, hi] = scope_range(*o);
      for (std::size_t i = hi; i > lo; --i)
        if (visible(o->snap.recs[i - 1])) {
          load_at(*o, i - 1);
          return;
        }
      go_eof();
      bof = true;
      return;
    }
    refresh_count();
    for (std::uint32_t r = count; r >= 1; --r)
      if (visible(r)) {
        load(r);
        return;
      }
    go_eof();
    bof = true;
  }

  void skip1(bool fwd) {
    const std::uint32_t start = rec;  // a filter moves rec while it looks
    if (Order* o = ready_order()) {
      auto [lo, hi] = scope_range(*o);
      if (eof) {
        if (fwd) return;
        for (std::size_t i = hi; i > lo; --i)
          if (visible(o->snap.recs[i - 1])) {
            load_at(*o, i - 1);
            return;
          }
        bof = true;
        return;
      }
      std::size_t p = pos_in(*o, rec);
      if (fwd) {
        for (std::size_t i = std::max(p + 1, lo); i < hi; ++i)
          if (visible(o->snap.recs[i])) {
            load_at(*o, i);
            return;
          }
        go_eof();
      } else {
        for (std::size_t i = std::min(p, hi); i > lo; --i)
          if (visible(o->snap.recs[i - 1])) {
            load_at(*o, i - 1);
            return;
          }
        top();
        if (eof) load(start);
        bof = true;
      }
      return;
    }
    refresh_count();
    if (fwd) {
      if (eof) return;
      for (std::uint32_t r = rec + 1; r <= count; ++r)
        if (visible(r)) {
          load(r);
          return;
        }
      go_eof();
    } else {
      for (std::uint32_t r = std::min(rec, count + 1); r-- > 1;)
        if (visible(r)) {
          load(r);
          return;
        }
      top();
      if (eof && start <= count) load(start);
      bof = true;
    }
  }

  // The deletion flag of the current record, and the tags whose FOR
  // condition reads it.
  void set_deletion_flag(char flag) {
    if (eof) return;
    require_maintainable();
    std::string before = buf;
    buf[0] = flag;
    write_exact(&flag, 1, rec_offset(rec));
    index_record(&before, buf, rec);
  }

  // ---- locks ----------------------------------------------------------
  bool lock_rec(std::uint32_t r) {
    if (excl || rlocks.count(r) || flocked) return true;
    if (!ofd_lock(fd, F_WRLCK, locks.record(r, header_len, record_len), 1)) return false;
    rlocks.insert(r);
    return true;
  }
  void unlock_rec(std::uint32_t r) { ofd_lock(fd, F_UNLCK, locks.record(r, header_len, record_len), 1); }
  void unlock_all() {
    if (excl) return;
    for (auto r : rlocks) unlock_rec(r);
    rlocks.clear();
    if (flocked) ofd_lock(fd, F_UNLCK, locks.file_first, locks.file_last - locks.file_first + 1);
    flocked = false;
    if (settled) unlock_settled();
    blk_n = 0;
  }

  // The bytes of the record locks of records 1..n as one range (it holds no
  // header lock in either scheme).
  std::pair<std::int64_t, std::int64_t> record_range(std::uint32_t n) const {
    std::int64_t a = locks.record(1, header_len, record_len), b = locks.record(n, header_len, record_len);
    return {std::min(a, b), std::max(a, b) - std::min(a, b) + 1};
  }
  void unlock_settled() {
    auto [at, len] = record_range(settled);
    ofd_lock(fd, F_UNLCK, at, len);
    settled = 0;
  }

  void open_memo(const std::string& given) {
    bool has_memo = std::any_of(fields.begin(), fields.end(), is_memo);
    if (!has_memo) return;
    std::string stem = stem_of(file);
    std::string ext = platform::upper(file.substr(stem.size()));
    std::vector<std::string> exts = {".fpt", ".dbt"};
    if (ext == ".DBC") exts.insert(exts.begin(), ".dct");
    if (!given.empty()) exts = {""};
    for (const std::string& e : exts) {
      std::string name = given.empty() ? existing_file(stem + e) : existing_file(given);
      if (name.empty()) continue;
      int m = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
      memo_writable = m >= 0;
      if (m < 0) m = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (m < 0) continue;
      memo_fd = m;
      memo_file = name;
      std::string mext = platform::upper(name.substr(stem_of(name).size()));
      fpt = mext != ".DBT";
      unsigned char h[8];
      if (pread(m, h, 8, 0) == 8) {
        if (fpt) {
          memo_block = (h[6] << 8) | h[7];
          if (memo_block == 0) memo_block = 512;
        } else {
          memo_block = 512;
          unsigned char b[2];
          if (pread(m, b, 2, 20) == 2 && (b[0] | (b[1] << 8)) != 0 && h[0] != 0x03)
            memo_block = b[0] | (b[1] << 8);
        }
      }
      return;
    }
    fatal(errorlog::EG_OPEN, kSubMemo, "Memo file not found", given.empty() ? stem + ".fpt" : given, 2);
  }

  void read_structure() {
    unsigned char h[32];
    struct stat stbuf {};
    fstat(fd, &stbuf);
    if (stbuf.st_size < 33) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    read_exact(h, 32, 0);
    version = h[0];
    flags = h[28];
    count = le32(h + 4);
    header_len = le16(h + 8);
    record_len = le16(h + 10);
    if (header_len < 33 || record_len < 1 || header_len > stbuf.st_size)
      fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    std::string desc(header_len - 32, '\0');
    read_exact(desc.data(), desc.size(), 32);
    int off = 1;
    std::size_t at = 0;
    for (; at + 32 <= desc.size() && desc[at] != 0x0D; at += 32) {
      const auto* d = reinterpret_cast<const unsigned char*>(desc.data() + at);
      FieldDef f;
      std::string nm(reinterpret_cast<const char*>(d), 11);
      nm = nm.substr(0, nm.find('\0'));
      f.name = platform::upper(platform::trim(nm));
      f.type = static_cast<char>(std::toupper(d[11]));
      f.len = d[16];
      f.dec = d[17];
      f.flags = d[18];
      if (f.type == 'C') {
        f.len |= f.dec << 8;
        f.dec = 0;
      }
      offs.push_back(off);
      off += f.len;
      fields.push_back(f);
    }
    terminator = 32 + at;
    if (fields.empty() || off > record_len) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    locks = lock_offsets((flags & 0x01) != 0);
    layout.fields = fields;
    layout.offsets = offs;
  }

  // The long field names that a Visual FoxPro database container keeps for
  // a table bound to it (the container's name follows the field
  // descriptors); empty when there is none.
  std::vector<std::string> container_names() {
    if (version != 0x30 && version != 0x31 && version != 0x32) return {};
    if (terminator + 1 + 263 > header_len) return {};
    std::string link(263, '\0');
    read_exact(link.data(), link.size(), static_cast<off_t>(terminator + 1));
    link = link.substr(0, link.find('\0'));
    if (link.empty()) return {};
    std::replace(link.begin(), link.end(), '\\', '/');
    std::string dbc = existing_file(link[0] == '/' ? link : folder_part(file) + link);
    if (dbc.empty()) return {};
    std::unique_ptr<Table> c;
    try {
      c = Table::open_readonly_structure(dbc);
    } catch (...) {
      return {};
    }
    if (!c) return {};
    std::string me = platform::upper(base_part(stem_of(file)));
    double table_id = -1;
    std::vector<std::string> names;
    for (std::uint32_t r = 1; r <= c->reccount(); ++r) {
      c->go_to(r);
      if (c->deleted()) continue;
      std::string type = platform::upper(platform::trim(c->get("OBJECTTYPE")));
      std::string name = platform::trim(c->get("OBJECTNAME"));
      if (type == "TABLE" && platform::upper(name) == me) table_id = c->get_number("OBJECTID");
      else if (type == "FIELD" && table_id >= 0 && c->get_number("PARENTID") == table_id) names.push_back(name);
    }
    std::size_t user_fields = 0;
    for (const auto& f : fields)
      if (!(f.flags & 0x01)) ++user_fields;
    if (names.size() != user_fields) return {};
    std::vector<std::string> out;
    std::size_t k = 0;
    for (const auto& f : fields) out.push_back(f.flags & 0x01 ? std::string() : names[k++]);
    return out;
  }

  std::unique_ptr<KeyExpr> compile(const std::string& expr) {
    auto e = KeyExpr::compile(expr, layout);
    if (!e && !long_names_tried) {
      long_names_tried = true;
      layout.long_names = container_names();
      if (!layout.long_names.empty()) e = KeyExpr::compile(expr, layout);
    } else if (!e && !layout.long_names.empty()) {
      e = KeyExpr::compile(expr, layout);
    }
    return e;
  }

  // Reads the records [first, first + n) into `out` in one piece.
  void read_records(std::uint32_t first, std::uint32_t n, std::string& out) const {
    out.resize(static_cast<std::size_t>(n) * record_len);
    if (n) read_exact(out.data(), out.size(), rec_offset(first));
  }

  // The entries of an order over every record, sorted.
  KeyList collect(const Order& o) {
    refresh_count();
    // A shared table whose records were settled is indexed up to them.
    const std::uint32_t upto = (!excl && settled) ? std::min(settled, count) : count;
    KeyList out;
    out.key_len = o.tag.key_len;
    const std::size_t kl = static_cast<std::size_t>(o.tag.key_len);
    std::string keys;
    std::vector<std::uint32_t> recs;
    keys.reserve(static_cast<std::size_t>(upto) * kl);
    recs.reserve(upto);
    const std::uint32_t per = std::max<std::uint32_t>(1, (1u << 20) / record_len);
    std::string chunk, one;
    for (std::uint32_t first = 1; first <= upto; first += per) {
      std::uint32_t n = std::min(per, upto - first + 1);
      read_records(first, n, chunk);
      for (std::uint32_t i = 0; i < n; ++i) {
        one.assign(chunk, static_cast<std::size_t>(i) * record_len, record_len);
        std::uint32_t r = first + i;
        if (!in_order(o, one, r)) continue;
        keys += key_of(o, one, r);
        recs.push_back(r);
      }
    }
    std::vector<std::uint32_t> idx(recs.size());
    std::iota(idx.begin(), idx.end(), 0u);
    const bool desc = o.tag.descending;
    std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
      int c = std::memcmp(keys.data() + a * kl, keys.data() + b * kl, kl);
      if (c != 0) return (c < 0) != desc;
      return recs[a] < recs[b];
    });
    out.keys.reserve(keys.size());
    out.recs.reserve(recs.size());
    const bool unique = o.tag.unique();
    for (std::size_t i = 0; i < idx.size(); ++i) {
      std::string_view k(keys.data() + idx[i] * kl, kl);
      if (unique && !out.recs.empty() && out.key(out.size() - 1) == k) continue;
      out.keys.append(k);
      out.recs.push_back(recs[idx[i]]);
    }
    return out;
  }

  std::shared_ptr<IndexFile> attached(const std::string& path) {
    for (auto& o : orders)
      if (o.file->path == path) return o.file;
    return nullptr;
  }

  // Whether `path` is the table's own (structural) index.
  bool structural_name(const std::string& path) const {
    return platform::upper(stem_of(path)) == platform::upper(stem_of(file));
  }

  Order make_order(const std::shared_ptr<IndexFile>& f, const CdxTag& t) {
    Order o;
    o.file = f;
    o.tag = t;
    o.tag_gen = f->gen;
    o.key = compile(t.key_expr);
    if (!t.for_expr.empty()) o.cond = compile(t.for_expr);
    o.maintainable = o.key && (t.for_expr.empty() || o.cond);
    if (o.key) o.kind = o.key->kind();
    o.tag.pad = (o.kind == Kind::Text || o.kind == Kind::Logical) ? ' ' : '\0';
    o.info.tag = platform::upper(t.name);
    o.info.key_expr = t.key_expr;
    o.info.for_expr = t.for_expr;
    o.info.numeric = o.kind == Kind::Number;
    o.info.type = static_cast<char>(o.kind);
    o.info.key_len = t.key_len;
    o.info.descending = t.descending;
    o.info.unique = t.unique();
    return o;
  }
};

Table::Table() : p_(std::make_unique<Impl>()) { p_->owner = this; }

Table::~Table() {
  if (!p_ || p_->fd < 0) return;
  if (p_->modified) p_->write_header(false);
  p_->unlock_all();
  p_->orders.clear();
  ::close(p_->fd);
  if (p_->memo_fd >= 0) ::close(p_->memo_fd);
}

std::unique_ptr<Table> Table::open(const std::string& name, bool exclusive, const std::string& memo_file) {
  install_close_hook();  // the fatal path closes whatever the run opened
  errorlog::set_network_error(false);
  std::string file = table_file_name(name);
  if (std::string found = existing_file(file); !found.empty()) file = found;
  int fd = -1;
  // A table renamed away (a structure upgrade puts a new file in its place)
  // between our open and our lock is opened again under its name.
  for (int attempt = 0;; ++attempt) {
    fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fatal(errorlog::EG_OPEN, kSubOpen, "Open error", file, errorlog::win_error_from_errno(errno));
    if (!take_open_mode(fd, exclusive)) {
      int err = errno;
      ::close(fd);
      if (err == EAGAIN || err == EACCES || err == EWOULDBLOCK) {
        raise_err(errorlog::EG_OPEN, kSubOpen, "Open error", file, 32, true);
        return nullptr;
      }
      fatal(errorlog::EG_OPEN, kSubOpen, "Open error", file, errorlog::win_error_from_errno(err));
    }
    struct stat a {}, b {};
    if (attempt < 5 && fstat(fd, &a) == 0 && stat(file.c_str(), &b) == 0 && (a.st_ino != b.st_ino || a.st_dev != b.st_dev)) {
      ::close(fd);
      continue;
    }
    break;
  }
  std::unique_ptr<Table> t(new Table());
  auto& p = *t->p_;
  p.fd = fd;
  p.file = file;
  p.excl = exclusive;
  p.read_structure();
  p.open_memo(memo_file);
  p.modified = false;
  p.top();
  return t;
}

std::unique_ptr<Table> Table::open_readonly_structure(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<Table> t(new Table());
  auto& p = *t->p_;
  p.fd = fd;
  p.file = file;
  p.excl = false;
  p.read_structure();
  p.modified = false;
  return t;
}

void Table::create(const std::string& name, const std::vector<FieldDef>& fields, const std::string& memo_file) {
  std::string file = table_file_name(name);
  if (platform::faults::injected("create", file))  // a test's injected fault
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 5);
  if (fields.empty() || fields.size() > 2046)
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 0, "field list");
  std::string hdr(32, '\0');
  int reclen = 1;
  std::string desc;
  bool memo = false;
  for (const auto& f : fields) {
    std::string nm = platform::upper(platform::trim(f.name));
    char type = static_cast<char>(std::toupper(static_cast<unsigned char>(f.type)));
    int len = f.len, dec = f.dec;
    if (type == 'D') len = 8, dec = 0;
    if (type == 'L') len = 1, dec = 0;
    if (type == 'M') len = 10, dec = 0, memo = true;
    bool ok = !nm.empty() && nm.size() <= 10 && len >= 1 && std::string("CNFDLM").find(type) != std::string::npos;
    if (type == 'C') ok = ok && len <= 0xFFFF;
    else ok = ok && len <= 255 && dec >= 0 && dec <= 255;
    if (!ok) fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 0, nm);
    std::string d(32, '\0');
    std::memcpy(d.data(), nm.data(), nm.size());
    d[11] = type;
    put_le32(reinterpret_cast<unsigned char*>(d.data()) + 12, reclen);
    if (type == 'C') {
      d[16] = static_cast<char>(len & 0xFF);
      d[17] = static_cast<char>((len >> 8) & 0xFF);
    } else {
      d[16] = static_cast<char>(len);
      d[17] = static_cast<char>(dec);
    }
    desc += d;
    reclen += len;
  }
  if (reclen > 0xFFFF) fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 0, "record length");
  int header_len = 32 + static_cast<int>(desc.size()) + 1;
  auto t = platform::local_now();
  // A table with memo fields is a FoxPro table with its .fpt memo file.
  hdr[0] = static_cast<char>(memo ? 0xF5 : 0x03);
  hdr[1] = static_cast<char>(t.year - 1900);
  hdr[2] = static_cast<char>(t.month);
  hdr[3] = static_cast<char>(t.day);
  hdr[8] = static_cast<char>(header_len & 0xFF);
  hdr[9] = static_cast<char>(header_len >> 8);
  hdr[10] = static_cast<char>(reclen & 0xFF);
  hdr[11] = static_cast<char>(reclen >> 8);
  std::string all = hdr + desc + "\x0D\x1A";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, errorlog::win_error_from_errno(errno));
  // Another process using the table keeps it: creating over it would destroy its data.
  if (!take_open_mode(fd, true)) {
    ::close(fd);
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 32);
  }
  bool ok = ftruncate(fd, 0) == 0 && ::pwrite(fd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size());
  int err = errno;
  // The table's own index described the records that are gone: left in
  // place, it would open with the new table and show them.
  if (ok) {
    std::string old_index = existing_file(index_file_name(file));
    if (!old_index.empty()) ::unlink(old_index.c_str());
  }
  if (ok && memo) {
    // FoxPro memo file: next free block (high byte first), block size 64.
    std::string memo_name = memo_file.empty() ? memo_file_name(file) : memo_file;
    int m = ::open(memo_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::string mh(512, '\0');
    put_be32(reinterpret_cast<unsigned char*>(mh.data()), 512 / 64);
    mh[7] = 64;
    ok = m >= 0 && ::pwrite(m, mh.data(), mh.size(), 0) == static_cast<ssize_t>(mh.size());
    err = errno;
    if (m >= 0) ::close(m);
  }
  ::close(fd);
  if (!ok) fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, errorlog::win_error_from_errno(err));
}

const std::string& Table::file() const { return p_->file; }
const std::string& Table::memo_file() const { return p_->memo_file; }
bool Table::exclusive() const { return p_->excl; }
const std::vector<FieldDef>& Table::fields() const { return p_->fields; }
int Table::field_pos(const std::string& name) const { return p_->pos_of(name); }
bool Table::field_exists(const std::string& name) const { return p_->pos_of(name) >= 0; }
const LockOffsets& Table::lock_scheme() const { return p_->locks; }
std::int64_t Table::record_lock_offset(std::uint32_t recno) const {
  return p_->locks.record(recno, p_->header_len, p_->record_len);
}

std::uint32_t Table::reccount() { return p_->refresh_count(); }
std::uint32_t Table::recno() const { return p_->rec; }
bool Table::eof() const { return p_->eof; }
bool Table::bof() const { return p_->bof; }
bool Table::found() const { return p_->found; }

void Table::go_top() { p_->top(); }
void Table::go_bottom() { p_->bottom(); }
void Table::go_to(std::uint32_t recno) {
  p_->bof = false;
  p_->found = false;
  p_->load(recno);
}
void Table::skip(long n) {
  p_->bof = false;
  p_->found = false;
  if (n == 0) {
    p_->load(p_->rec);
    return;
  }
  for (long i = 0; i < std::abs(n); ++i) {
    p_->skip1(n > 0);
    if ((n > 0 && p_->eof) || (n < 0 && p_->bof)) break;
  }
}

std::string_view Table::field_at(int pos) const {
  if (pos < 0 || pos >= static_cast<int>(p_->fields.size()))
    fatal(kEgNoVar, 1449, "Variable does not exist", p_->file, 0, std::to_string(pos + 1));
  return std::string_view(p_->buf).substr(p_->offs[pos], p_->fields[pos].len);
}

std::optional<std::uint32_t> Table::settle_records(int wait_ms) {
  auto& p = *p_;
  if (p.excl || p.flocked) {
    p.settled = p.refresh_count();
    return p.settled;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // Under the append lock nobody stands between counting a new record and
    // locking it, so the records counted now are either whole or still
    // locked by the process filling them.
    if (ofd_lock(p.fd, F_WRLCK, p.locks.header, 1)) {
      const std::uint32_t n = p.disk_count();
      bool held = n == 0;
      if (!held) {
        auto [at, len] = p.record_range(n);
        held = ofd_lock(p.fd, F_RDLCK, at, len);
      }
      ofd_lock(p.fd, F_UNLCK, p.locks.header, 1);
      if (held) {
        p.count = std::max(p.count, n);
        p.settled = n;
        p.blk_n = 0;
        return n;
      }
    }
    // Never wait holding the append lock: the others' appends go on.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(2000);
  }
}

std::string Table::get(const std::string& field) const {
  int i = p_->need_pos(field);
  std::string raw = p_->raw_field(p_->buf, i);
  const FieldDef& f = p_->fields[i];
  if (is_memo(f)) return p_->eof ? std::string() : p_->memo_text(raw);
  if (detail::binary_field(f.type, f.len)) return detail::binary_field_text(f.type, raw);
  return raw;
}
double Table::get_number(const std::string& field) const {
  int i = p_->need_pos(field);
  const FieldDef& f = p_->fields[i];
  if (f.type == 'I' || f.type == 'B' || f.type == 'Y')
    return detail::binary_field_number(f.type, p_->raw_field(p_->buf, i));
  return platform::val(get(field));
}
std::string Table::get_date(const std::string& field) const {
  std::string s = get(field);
  return platform::padr(s, 8).substr(0, 8);
}
bool Table::get_logical(const std::string& field) const {
  std::string s = get(field);
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void Table::put(const std::string& field, const std::string& text) {
  auto& p = *p_;
  int i = p.need_pos(field);
  const FieldDef& f = p.fields[i];
  if (p.eof) fatal(errorlog::EG_WRITE, kSubWrite, "Write error: no current record", p.file, 0, f.name);
  if (!p.filling) p.require_maintainable();
  std::string v;
  if (is_memo(f)) {
    v = p.memo_store(f, p.raw_field(p.buf, i), text);
  } else if (f.type == 'I' || f.type == 'B' || f.type == 'Y') {
    v = detail::binary_field_bytes(f.type, f.len, platform::val(text));
  } else if (f.type == 'T') {
    v = detail::datetime_bytes(platform::trim(text));
  } else if (f.type == 'N' || f.type == 'F') {
    std::string t = platform::trim(text);
    v = t.size() > static_cast<std::size_t>(f.len) ? std::string(f.len, '*') : platform::padl(t, f.len);
  } else if (detail::binary_field(f.type, f.len)) {
    v = platform::padr(text, f.len, '\0');
  } else {
    v = platform::padr(text, f.len);
  }
  if (p.filling) {
    // A record being appended reaches the file whole, and its keys with it.
    p.buf.replace(p.offs[i], f.len, v);
    return;
  }
  std::string before = p.buf;
  p.buf.replace(p.offs[i], f.len, v);
  p.write_exact(v.data(), v.size(), p.rec_offset(p.rec) + p.offs[i]);
  p.index_record(&before, p.buf, p.rec);
}
void Table::put_number(const std::string& field, double value) {
  int i = p_->need_pos(field);
  const FieldDef& f = p_->fields[i];
  if (f.type == 'I' || f.type == 'B' || f.type == 'Y') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    put(field, buf);
    return;
  }
  if (f.type != 'N' && f.type != 'F')
    fatal(errorlog::EG_DATATYPE, kSubDataType, "Data type error", p_->file, 0, f.name);
  put(field, platform::str_columns(value, f.len, f.dec));
}
void Table::put_date(const std::string& field, const std::string& yyyymmdd) { put(field, yyyymmdd); }
void Table::put_logical(const std::string& field, bool value) { put(field, value ? "T" : "F"); }

void Table::set_filter(std::function<bool(const Table&)> keep) { p_->filter = std::move(keep); }
void Table::clear_filter() { p_->filter = nullptr; }

bool Table::deleted() const { return !p_->eof && p_->buf[0] == '*'; }
void Table::delete_record() { p_->set_deletion_flag('*'); }
void Table::recall() { p_->set_deletion_flag(' '); }

bool Table::append_blank(const std::function<void(Table&)>& fill) {
  errorlog::set_network_error(false);
  auto& p = *p_;
  p.require_maintainable();
  const bool take_lock = !p.excl && !p.flocked;
  auto refuse = [&]() {
    raise_err(errorlog::EG_APPENDLOCK, kSubAppendLock, "Append lock failed", p.file, 0, true);
    return false;
  };
  if (take_lock && !ofd_lock(p.fd, F_WRLCK, p.locks.header, 1)) return refuse();
  // The append lock goes whatever happens below (a fill or a write that
  // fails reaches the caller as an exception).
  struct AppendLock {
    Impl& p;
    bool held;
    ~AppendLock() {
      p.filling = false;
      if (held && !p.flocked) ofd_lock(p.fd, F_UNLCK, p.locks.header, 1);
    }
  } lock{p, take_lock};

  // Order matters for a process killed at any moment: first every byte of
  // the new record (and the end byte after it) past the counted records,
  // then the count in the header, then the indexes. Until the count is
  // written the record does not exist for any reader, and the next append
  // writes over it.
  p.count = p.disk_count();
  const std::uint32_t r = p.count + 1;
  // The new record's lock also tells whether another program holds the
  // file lock (its range covers every record).
  if (!p.excl && !p.flocked && !p.rlocks.count(r) &&
      !ofd_lock(p.fd, F_WRLCK, p.locks.record(r, p.header_len, p.record_len), 1))
    return refuse();
  p.rec = r;
  p.buf = p.blank_record();
  p.eof = false;
  p.bof = false;
  p.found = false;
  if (fill) {
    p.filling = true;
    try {
      fill(*this);
    } catch (...) {
      p.filling = false;
      if (!p.excl && !p.flocked && !p.rlocks.count(r)) p.unlock_rec(r);
      p.load(p.count + 1);  // nothing was written: back at end of file
      throw;
    }
    p.filling = false;
  }
  std::string whole = p.buf;
  whole += '\x1A';
  p.write_exact(whole.data(), whole.size(), p.rec_offset(r));
  p.count = r;
  p.write_header(true);
  p.index_record(nullptr, p.buf, r);
  if (!p.excl) {
    for (auto lr : p.rlocks)
      if (lr != r) p.unlock_rec(lr);
    p.rlocks.clear();
    if (!p.flocked) p.rlocks.insert(r);
  }
  p.load(r);
  return true;
}

void Table::zap() {
  auto& p = *p_;
  // The count goes first: a process killed before the records are cut off
  // leaves an empty table, never a count of records that are gone.
  p.count = 0;
  p.write_header(true);
  if (ftruncate(p.fd, p.header_len) != 0)
    fatal(errorlog::EG_WRITE, kSubWrite, "Write error", p.file, errorlog::win_error_from_errno(errno));
  p.write_exact("\x1A", 1, p.header_len);
  // Every tag of the open indexes is emptied with the table.
  for (auto& o : p.orders) {
    try {
      o.file->cdx->lock(true);
      o.tag = o.file->cdx->write_tag(o.tag, KeyList{o.tag.key_len, {}, {}});
      o.snap = KeyList{o.tag.key_len, {}, {}};
      o.file->seen = o.file->cdx->stamp();
      o.snap_gen = o.file->gen;
      o.file->cdx->unlock();
    } catch (const CdxError& e) {
      o.file->cdx->unlock();
      index_fatal(e, o.file->path);
    }
  }
  p.top();
}

void Table::commit() {
  if (p_->modified) p_->write_header(false);
  fsync(p_->fd);
  if (p_->memo_fd >= 0) fsync(p_->memo_fd);
}

bool Table::lock_record(std::uint32_t recno) { return p_->lock_rec(recno); }
bool Table::lock_record() { return p_->lock_rec(p_->rec); }
bool Table::lock_file() {
  auto& p = *p_;
  if (p.excl || p.flocked) return true;
  // Our own record locks lie inside the file lock's range: merge them into it.
  if (!ofd_lock(p.fd, F_WRLCK, p.locks.file_first, p.locks.file_last - p.locks.file_first + 1)) return false;
  p.rlocks.clear();
  p.flocked = true;
  return true;
}
void Table::unlock() { p_->unlock_all(); }
bool Table::record_locked(std::uint32_t recno) const {
  return p_->excl || p_->flocked || p_->rlocks.count(recno) > 0;
}
bool Table::file_locked() const { return p_->excl || p_->flocked; }

// ---- orders ---------------------------------------------------------------

bool Table::index_on(const std::string& tag, const std::string& key_expr, const std::string& cdx_file,
                     const IndexOptions& options) {
  auto& p = *p_;
  auto expr = p.compile(key_expr);
  if (!expr) return false;
  std::string name = platform::upper(platform::trim(tag)).substr(0, 10);
  if (name.empty()) return false;
  std::string path = cdx_file.empty() ? index_file_name(p.file) : cdx_file;
  if (std::string found = existing_file(path); !found.empty()) path = found;

  std::shared_ptr<IndexFile> f = p.attached(path);
  // A new index file is written under a name of its own and put in place
  // whole, so that a program opening the table meanwhile finds either no
  // index or the finished one.
  std::string building;
  if (!f) {
    f = std::make_shared<IndexFile>();
    f->path = path;
    try {
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) {
        try {
          f->cdx = CdxFile::open(path);
        } catch (const CdxError& e) {
          // What holds no index yet becomes one.
          if (e.os_errno != CdxError::kNotAnIndex) throw;
        }
      }
      if (!f->cdx) {
        building = path + "." + std::to_string(getpid()) + ".new";
        f->cdx = CdxFile::create(building);
      }
    } catch (const CdxError& e) {
      if (e.os_errno <= 0) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", path);
      fatal(errorlog::EG_CREATE, kSubCreate, "Create error", path, errorlog::win_error_from_errno(e.os_errno));
    }
    f->seen = f->cdx->stamp();
  }
  CdxTag def;
  def.name = name;
  def.key_len = expr->key_len();
  def.key_expr = platform::trim(key_expr);
  def.for_expr = platform::trim(options.for_expr);
  def.options = static_cast<std::uint8_t>(0x60 | (options.unique ? 0x01 : 0) | (def.for_expr.empty() ? 0 : 0x08));
  def.descending = options.descending;
  if (!def.for_expr.empty()) {
    auto cond = p.compile(def.for_expr);
    if (!cond || cond->kind() != Kind::Logical) return false;
  }
  Order o = p.make_order(f, def);
  o.snap = p.collect(o);
  try {
    f->cdx->lock(true);
    if (!p.excl) p.notice_changes(*f);
    CdxTag written = f->cdx->write_tag(o.tag, o.snap);
    written.pad = o.tag.pad;
    o.tag = written;
    if (!building.empty()) {
      if (::rename(building.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(building.c_str());
        throw CdxError("Create error: " + path, e);
      }
      f->cdx->renamed(path);
    }
    f->seen = f->cdx->stamp();
    o.snap_gen = f->gen;
    f->cdx->unlock();
  } catch (const CdxError& e) {
    f->cdx->unlock();
    if (!building.empty()) ::unlink(building.c_str());
    index_fatal(e, path);
  }
  // The table's own index is flagged in its header, so that other programs
  // open and keep it with the table; only while no one else has it open,
  // since the flag also chooses the lock offsets.
  if (p.excl && p.structural_name(path) && !(p.flags & 0x01)) {
    p.flags |= 0x01;
    p.write_exact(&p.flags, 1, 28);
    p.locks = lock_offsets(true);
  }
  for (std::size_t i = 0; i < p.orders.size(); ++i)
    if (p.orders[i].file == f && p.orders[i].tag.name == o.tag.name) {
      p.orders.erase(p.orders.begin() + static_cast<long>(i));
      break;
    }
  p.orders.push_back(std::move(o));
  p.ctl = static_cast<int>(p.orders.size());
  p.scope_top.clear();
  p.scope_bottom.clear();
  p.top();
  return true;
}

bool Table::attach_index(const std::string& cdx_file) {
  auto& p = *p_;
  std::string path = existing_file(cdx_file);
  if (path.empty()) return false;
  if (p.attached(path)) return true;
  auto f = std::make_shared<IndexFile>();
  f->path = path;
  std::vector<CdxTag> tags;
  try {
    f->cdx = CdxFile::open(path);
    f->seen = f->cdx->stamp();
    tags = f->cdx->tags();
  } catch (const CdxError& e) {
    // A file of that name that is no compound index at all (say, the
    // remains of an interrupted copy) is not the table's index.
    if (e.os_errno == CdxError::kNotAnIndex) return false;
    if (e.os_errno == 0) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", path);
    fatal(errorlog::EG_OPEN, kSubOpen, "Open error", path, errorlog::win_error_from_errno(e.os_errno));
  }
  int first = 0;
  for (const auto& t : tags) {
    bool have = std::any_of(p.orders.begin(), p.orders.end(),
                            [&](const Order& o) { return o.info.tag == platform::upper(t.name); });
    if (have) continue;
    p.orders.push_back(p.make_order(f, t));
    if (!first) first = static_cast<int>(p.orders.size());
  }
  if (first) {
    p.ctl = first;
    p.top();
  }
  return true;
}

std::vector<OrderInfo> Table::orders() const {
  std::vector<OrderInfo> out;
  for (const auto& o : p_->orders) out.push_back(o.info);
  return out;
}
int Table::order() const { return p_->ctl; }
bool Table::set_order(int n) {
  if (n < 0 || n > static_cast<int>(p_->orders.size())) return false;
  p_->ctl = n;
  return true;
}
bool Table::set_order(const std::string& tag) {
  std::string t = platform::upper(platform::trim(tag));
  for (std::size_t i = 0; i < p_->orders.size(); ++i)
    if (p_->orders[i].info.tag == t) {
      p_->ctl = static_cast<int>(i) + 1;
      return true;
    }
  return false;
}
void Table::clear_orders() {
  p_->orders.clear();
  p_->ctl = 0;
}
void Table::set_scope(const std::string& top, const std::string& bottom) {
  p_->scope_top = top;
  p_->scope_bottom = bottom;
}
void Table::clear_scope() { set_scope("", ""); }

std::vector<std::pair<std::string, std::uint32_t>> Table::order_keys(int n) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  if (n < 1 || n > static_cast<int>(p_->orders.size())) return out;
  Order& o = p_->orders[static_cast<std::size_t>(n - 1)];
  p_->ensure_current(o);
  for (std::size_t i = 0; i < o.snap.size(); ++i) out.emplace_back(std::string(o.snap.key(i)), o.snap.recs[i]);
  return out;
}

std::string Table::verify_orders() {
  std::string out;
  for (auto& o : p_->orders) {
    p_->ensure_current(o);
    std::string e = o.file->cdx->verify(o.tag);
    if (!e.empty()) out += o.tag.name + ": " + e + "\n";
  }
  return out;
}

bool Table::seek(const std::string& key, std::optional<bool> soft) {
  Order* o = p_->ready_order();
  if (!o) fatal(errorlog::EG_NOORDER, 1201, "Work area not indexed", p_->file, 0, "seek");
  return p_->seek_probe(*o, p_->probe(*o, key), soft.value_or(settings().softseek));
}

bool Table::seek(double key, std::optional<bool> soft) {
  Order* o = p_->ready_order();
  if (!o) fatal(errorlog::EG_NOORDER, 1201, "Work area not indexed", p_->file, 0, "seek");
  std::string q;
  switch (o->kind) {
    case Kind::Text:
    case Kind::Logical:
      return seek(platform::str_plain(key), soft);
    case Kind::Number:
      q = o->tag.key_len == 4 ? detail::int_key(static_cast<std::int32_t>(std::lround(key))) : detail::number_key(key);
      break;
    case Kind::Date:
      q = detail::number_key(key);  // a Julian day number
      break;
  }
  return p_->seek_probe(*o, q, soft.value_or(settings().softseek));
}

}  // namespace dbf
