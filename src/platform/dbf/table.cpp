#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "errorlog/errors.h"
#include "platform/dbf/dbf.h"
#include "platform/dbf/keyexpr.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/text.h"

namespace dbf {

namespace {

struct Settings {
  bool deleted_hidden = false;
  bool softseek = false;
  bool autoopen = true;
};
Settings& settings() {
  static Settings s;
  return s;
}

// Orders built with a compound-index name in this process, so that an
// attach of that name finds them again (until the .cdx format is written).
std::map<std::string, std::vector<OrderInfo>>& known_indexes() {
  static std::map<std::string, std::vector<OrderInfo>> m;
  return m;
}

std::string base_part(const std::string& name) {
  auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Error subcodes of the DBF driver family.
constexpr int kSubOpen = 1001, kSubCreate = 1004, kSubRead = 1010, kSubWrite = 1011,
              kSubCorrupt = 1012, kSubDataType = 1020, kSubAppendLock = 1024, kSubReadOnly = 1025,
              kSubMemo = 1002;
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

bool ofd_lock(int fd, short type, std::int64_t start, std::int64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void put_u32(unsigned char* p, std::uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}
std::uint32_t get_u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t get_be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

struct Entry {
  std::string skey;
  double nkey = 0;
  std::uint32_t rec = 0;
};

struct Order {
  OrderInfo info;
  std::unique_ptr<detail::KeyExpr> expr;
  std::vector<Entry> entries;  // sorted by key, then record number
  bool dirty = true;
};

}  // namespace

void set_deleted_hidden(bool on) { settings().deleted_hidden = on; }
bool deleted_hidden() { return settings().deleted_hidden; }
void set_softseek(bool on) { settings().softseek = on; }
bool softseek() { return settings().softseek; }
void set_autoopen(bool on) { settings().autoopen = on; }
bool autoopen() { return settings().autoopen; }

bool index_available(const std::string& cdx_file) {
  std::error_code ec;
  return known_indexes().count(cdx_file) > 0 || std::filesystem::is_regular_file(cdx_file, ec);
}

std::string table_file_name(const std::string& name) {
  if (base_part(name).find('.') == std::string::npos) return name + ".dbf";
  return name;
}

std::string index_file_name(const std::string& name) {
  std::string base = base_part(name);
  auto dot = base.find('.');
  if (dot == std::string::npos) return name + ".cdx";
  return name.substr(0, name.size() - base.size() + dot) + ".cdx";
}

struct Table::Impl {
  int fd = -1;
  std::string file;
  bool excl = false;
  std::vector<FieldDef> fields;
  std::vector<int> offs;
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
  std::uint32_t memo_block = 512;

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
    return get_u32(b);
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
    put_u32(h + 3, count);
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
      buf.assign(record_len, ' ');
      eof = true;
    }
  }

  void load_at(const Order& o, std::size_t i) {
    hint = i;
    load(o.entries[i].rec);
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

  // A block whose length runs past the end of the memo file is a damaged
  // table, not a reason to allocate gigabytes for it.
  void memo_must_hold(off_t at, std::uint32_t len) const {
    struct stat st {};
    if (fstat(memo_fd, &st) != 0 || at > st.st_size || off_t(len) > st.st_size - at)
      fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", memo_file);
  }

  std::string memo_text(const std::string& ptr) const {
    std::uint32_t block = 0;
    if (ptr.size() == 4) {
      block = get_u32(reinterpret_cast<const unsigned char*>(ptr.data()));
    } else {
      block = static_cast<std::uint32_t>(platform::val(ptr));
    }
    if (block == 0 || memo_fd < 0) return "";
    off_t at = off_t(block) * memo_block;
    if (fpt) {
      unsigned char h[8];
      if (pread(memo_fd, h, 8, at) != 8) return "";
      std::uint32_t len = get_be32(h + 4);
      memo_must_hold(at + 8, len);
      std::string s(len, '\0');
      ssize_t r = pread(memo_fd, s.data(), len, at + 8);
      s.resize(r < 0 ? 0 : r);
      return s;
    }
    // dBASE: dBASE IV blocks start FF FF 08 00 + length; dBASE III text ends at 0x1A.
    unsigned char h[8];
    if (pread(memo_fd, h, 8, at) == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
      std::uint32_t len = get_u32(h + 4);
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

  // ---- orders ---------------------------------------------------------
  Order* ctl_order() { return ctl > 0 ? &orders[ctl - 1] : nullptr; }

  Entry key_of(Order& o, const std::string& record, std::uint32_t r) const {
    detail::KeyValue v = o.expr->eval([&](int i) { return raw_field(record, i); });
    Entry e;
    e.rec = r;
    if (v.numeric) e.nkey = v.n;
    else e.skey = v.s;
    return e;
  }

  static bool less(const Order& o, const Entry& a, const Entry& b) {
    if (o.info.numeric) {
      if (a.nkey != b.nkey) return a.nkey < b.nkey;
    } else if (a.skey != b.skey) {
      return a.skey < b.skey;
    }
    return a.rec < b.rec;
  }

  // Adds the keys of records from..count to the order, reading them in
  // runs of their own (the keys are taken at once, so no run outlives this).
  void add_keys(Order& o, std::uint32_t from) {
    std::string chunk, record;
    const std::uint32_t per = std::max<std::size_t>(1, kRunBytes / record_len);
    const std::uint32_t upto = (!excl && settled) ? std::min(settled, count) : count;
    for (std::uint32_t r = from; r <= upto;) {
      const std::uint32_t n = std::min(per, upto - r + 1);
      chunk.resize(std::size_t(n) * record_len);
      read_exact(chunk.data(), chunk.size(), rec_offset(r));
      for (std::uint32_t k = 0; k < n; ++k, ++r) {
        record.assign(chunk, std::size_t(k) * record_len, record_len);
        o.entries.push_back(key_of(o, record, r));
      }
    }
  }

  void build(Order& o) {
    refresh_count();
    o.entries.clear();
    o.entries.reserve(count);
    add_keys(o, 1);
    std::sort(o.entries.begin(), o.entries.end(), [&](const Entry& a, const Entry& b) { return less(o, a, b); });
    o.dirty = false;
  }

  // Another process appended: only the new records' keys are added.
  void extend(Order& o) {
    const std::size_t had = o.entries.size();
    add_keys(o, static_cast<std::uint32_t>(had) + 1);
    auto cmp = [&](const Entry& a, const Entry& b) { return less(o, a, b); };
    std::sort(o.entries.begin() + had, o.entries.end(), cmp);
    std::inplace_merge(o.entries.begin(), o.entries.begin() + had, o.entries.end(), cmp);
  }

  void touch() {
    for (auto& o : orders) o.dirty = true;
  }

  Order* ready_order() {
    Order* o = ctl_order();
    if (!o) return o;
    if (o->dirty) {
      build(*o);
    } else if (!excl && !settled && o->entries.size() != disk_count()) {
      count = disk_count();
      if (count > o->entries.size()) extend(*o);
      else build(*o);
    }
    return o;
  }

  // Compares the first bound.size() characters of a key with the bound.
  static int cmp_prefix(const std::string& key, const std::string& bound) {
    return key.compare(0, bound.size(), bound);
  }

  // Range [lo, hi) of the controlling order inside the scope.
  std::pair<std::size_t, std::size_t> scope_range(const Order& o) const {
    std::size_t lo = 0, hi = o.entries.size();
    if (o.info.numeric) {
      if (!scope_top.empty()) {
        double t = platform::val(scope_top);
        while (lo < hi && o.entries[lo].nkey < t) ++lo;
      }
      if (!scope_bottom.empty()) {
        double b = platform::val(scope_bottom);
        while (hi > lo && o.entries[hi - 1].nkey > b) --hi;
      }
      return {lo, hi};
    }
    if (!scope_top.empty())
      lo = std::partition_point(o.entries.begin(), o.entries.end(),
                                [&](const Entry& e) { return cmp_prefix(e.skey, scope_top) < 0; }) -
           o.entries.begin();
    if (!scope_bottom.empty())
      hi = std::partition_point(o.entries.begin(), o.entries.end(),
                                [&](const Entry& e) { return cmp_prefix(e.skey, scope_bottom) <= 0; }) -
           o.entries.begin();
    if (hi < lo) hi = lo;
    return {lo, hi};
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
  // position loaded from it, checked, else a search.
  std::size_t hint = 0;
  std::size_t pos_in(const Order& o, std::uint32_t r) const {
    if (hint < o.entries.size() && o.entries[hint].rec == r) return hint;
    for (std::size_t i = 0; i < o.entries.size(); ++i)
      if (o.entries[i].rec == r) return i;
    return o.entries.size();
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
        if (visible(o->entries[i].rec)) {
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
        if (visible(o->entries[i - 1].rec)) {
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
          if (visible(o->entries[i - 1].rec)) {
            load_at(*o, i - 1);
            return;
          }
        bof = true;
        return;
      }
      std::size_t p = pos_in(*o, rec);
      if (fwd) {
        for (std::size_t i = p + 1; i < hi; ++i)
          if (visible(o->entries[i].rec)) {
            load_at(*o, i);
            return;
          }
        go_eof();
      } else {
        for (std::size_t i = std::min(p, hi); i > lo; --i)
          if (visible(o->entries[i - 1].rec)) {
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

  bool lock_rec(std::uint32_t r) {
    if (excl || rlocks.count(r) || flocked) return true;
    if (!ofd_lock(fd, F_WRLCK, kRecordLockBase + r, 1)) return false;
    rlocks.insert(r);
    return true;
  }
  void unlock_all() {
    if (excl) return;
    for (auto r : rlocks) ofd_lock(fd, F_UNLCK, kRecordLockBase + r, 1);
    rlocks.clear();
    if (flocked) ofd_lock(fd, F_UNLCK, kRecordLockBase, kAppendLockByte - kRecordLockBase + 1);
    flocked = false;
    if (settled) ofd_lock(fd, F_UNLCK, kRecordLockBase + 1, settled);
    settled = 0;
    blk_n = 0;
  }

  void open_memo() {
    bool has_memo = std::any_of(fields.begin(), fields.end(), [](const FieldDef& f) { return f.type == 'M'; });
    if (!has_memo) return;
    std::string stem = file;
    auto dot = base_part(file).rfind('.');
    if (dot != std::string::npos) stem = file.substr(0, file.size() - base_part(file).size() + dot);
    for (const char* ext : {".fpt", ".FPT", ".dbt", ".DBT"}) {
      int m = ::open((stem + ext).c_str(), O_RDONLY | O_CLOEXEC);
      if (m < 0) continue;
      memo_fd = m;
      memo_file = stem + ext;
      fpt = (ext[1] == 'f' || ext[1] == 'F');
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
    fatal(errorlog::EG_OPEN, kSubMemo, "Memo file not found", stem + ".fpt", 2);
  }

  void read_structure() {
    unsigned char h[32];
    struct stat stbuf {};
    fstat(fd, &stbuf);
    if (stbuf.st_size < 33) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    read_exact(h, 32, 0);
    count = get_u32(h + 4);
    header_len = h[8] | (h[9] << 8);
    record_len = h[10] | (h[11] << 8);
    if (header_len < 33 || record_len < 1 || header_len > stbuf.st_size)
      fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    std::string desc(header_len - 32, '\0');
    read_exact(desc.data(), desc.size(), 32);
    int off = 1;
    for (std::size_t at = 0; at + 32 <= desc.size() && desc[at] != 0x0D; at += 32) {
      const auto* d = reinterpret_cast<const unsigned char*>(desc.data() + at);
      FieldDef f;
      std::string nm(reinterpret_cast<const char*>(d), 11);
      nm = nm.substr(0, nm.find('\0'));
      f.name = platform::upper(platform::trim(nm));
      f.type = static_cast<char>(std::toupper(d[11]));
      f.len = d[16];
      f.dec = d[17];
      if (f.type == 'C') {
        f.len |= f.dec << 8;
        f.dec = 0;
      }
      offs.push_back(off);
      off += f.len;
      fields.push_back(f);
    }
    if (fields.empty() || off > record_len) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
  }
};

Table::Table() : p_(std::make_unique<Impl>()) { p_->owner = this; }

Table::~Table() {
  if (!p_ || p_->fd < 0) return;
  if (p_->modified) p_->write_header(false);
  p_->unlock_all();
  ::close(p_->fd);
  if (p_->memo_fd >= 0) ::close(p_->memo_fd);
}

std::unique_ptr<Table> Table::open(const std::string& name, bool exclusive) {
  install_close_hook();  // the fatal path closes whatever the run opened
  errorlog::set_network_error(false);
  std::string file = table_file_name(name);
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fatal(errorlog::EG_OPEN, kSubOpen, "Open error", file, errorlog::win_error_from_errno(errno));
  if (!ofd_lock(fd, exclusive ? F_WRLCK : F_RDLCK, kOpenLockByte, 1)) {
    int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) {
      raise_err(errorlog::EG_OPEN, kSubOpen, "Open error", file, 32, true);
      return nullptr;
    }
    fatal(errorlog::EG_OPEN, kSubOpen, "Open error", file, errorlog::win_error_from_errno(err));
  }
  std::unique_ptr<Table> t(new Table());
  auto& p = *t->p_;
  p.fd = fd;
  p.file = file;
  p.excl = exclusive;
  p.read_structure();
  p.open_memo();
  p.modified = false;
  p.top();
  return t;
}

void Table::create(const std::string& name, const std::vector<FieldDef>& fields) {
  std::string file = table_file_name(name);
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
    put_u32(reinterpret_cast<unsigned char*>(d.data()) + 12, reclen);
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
  if (memo)  // a memo file of our own is not written; refuse rather than leave a half table
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error: memo fields are not supported", file);
  if (reclen > 0xFFFF) fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 0, "record length");
  int header_len = 32 + static_cast<int>(desc.size()) + 1;
  auto t = platform::local_now();
  hdr[0] = 0x03;
  hdr[1] = static_cast<char>(t.year - 1900);
  hdr[2] = static_cast<char>(t.month);
  hdr[3] = static_cast<char>(t.day);
  hdr[8] = static_cast<char>(header_len & 0xFF);
  hdr[9] = static_cast<char>(header_len >> 8);
  hdr[10] = static_cast<char>(reclen & 0xFF);
  hdr[11] = static_cast<char>(reclen >> 8);
  std::string all = hdr + desc + "\x0D\x1A";
  if (platform::faults::injected("create", file))  // a test's injected fault
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 5);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, errorlog::win_error_from_errno(errno));
  // Another process using the table keeps it: creating over it would destroy its data.
  if (!ofd_lock(fd, F_WRLCK, kOpenLockByte, 1)) {
    ::close(fd);
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 32);
  }
  bool ok = ftruncate(fd, 0) == 0 && ::pwrite(fd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size());
  int err = errno;
  ::close(fd);
  if (!ok) fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, errorlog::win_error_from_errno(err));
}

const std::string& Table::file() const { return p_->file; }
bool Table::exclusive() const { return p_->excl; }
const std::vector<FieldDef>& Table::fields() const { return p_->fields; }
int Table::field_pos(const std::string& name) const { return p_->pos_of(name); }
bool Table::field_exists(const std::string& name) const { return p_->pos_of(name) >= 0; }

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
    if (ofd_lock(p.fd, F_WRLCK, kAppendLockByte, 1)) {
      const std::uint32_t n = p.disk_count();
      const bool held = n == 0 || ofd_lock(p.fd, F_RDLCK, kRecordLockBase + 1, n);
      ofd_lock(p.fd, F_UNLCK, kAppendLockByte, 1);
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
  if (p_->fields[i].type == 'M') return p_->eof ? std::string() : p_->memo_text(raw);
  return raw;
}
double Table::get_number(const std::string& field) const { return platform::val(get(field)); }
std::string Table::get_date(const std::string& field) const {
  std::string s = get(field);
  return platform::padr(s, 8);
}
bool Table::get_logical(const std::string& field) const {
  std::string s = get(field);
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void Table::put(const std::string& field, const std::string& text) {
  int i = p_->need_pos(field);
  const FieldDef& f = p_->fields[i];
  if (f.type == 'M') fatal(errorlog::EG_READONLY, kSubReadOnly, "Memo fields are read-only", p_->file, 0, f.name);
  if (p_->eof) fatal(errorlog::EG_WRITE, kSubWrite, "Write error: no current record", p_->file, 0, f.name);
  std::string v;
  if (f.type == 'N' || f.type == 'F') {
    std::string t = platform::trim(text);
    v = t.size() > static_cast<std::size_t>(f.len) ? std::string(f.len, '*') : platform::padl(t, f.len);
  } else {
    v = platform::padr(text, f.len);
  }
  p_->buf.replace(p_->offs[i], f.len, v);
  if (!p_->filling) p_->write_exact(v.data(), v.size(), p_->rec_offset(p_->rec) + p_->offs[i]);
  p_->touch();
}
void Table::put_number(const std::string& field, double value) {
  int i = p_->need_pos(field);
  const FieldDef& f = p_->fields[i];
  if (f.type != 'N' && f.type != 'F')
    fatal(errorlog::EG_DATATYPE, kSubDataType, "Data type error", p_->file, 0, f.name);
  put(field, platform::str_columns(value, f.len, f.dec));
}
void Table::put_date(const std::string& field, const std::string& yyyymmdd) { put(field, yyyymmdd); }
void Table::put_logical(const std::string& field, bool value) { put(field, value ? "T" : "F"); }

void Table::set_filter(std::function<bool(const Table&)> keep) { p_->filter = std::move(keep); }
void Table::clear_filter() { p_->filter = nullptr; }

bool Table::deleted() const { return !p_->eof && p_->buf[0] == '*'; }
void Table::delete_record() {
  if (p_->eof) return;
  p_->buf[0] = '*';
  p_->write_exact("*", 1, p_->rec_offset(p_->rec));
}
void Table::recall() {
  if (p_->eof) return;
  p_->buf[0] = ' ';
  p_->write_exact(" ", 1, p_->rec_offset(p_->rec));
}

bool Table::append_blank(const std::function<void(Table&)>& fill) {
  errorlog::set_network_error(false);
  auto& p = *p_;
  const bool take_lock = !p.excl && !p.flocked;
  if (take_lock && !ofd_lock(p.fd, F_WRLCK, kAppendLockByte, 1)) {
    raise_err(errorlog::EG_APPENDLOCK, kSubAppendLock, "Append lock failed", p.file, 0, true);
    return false;
  }
  // The append lock goes whatever happens below (a fill or a write that
  // fails reaches the caller as an exception).
  struct AppendLock {
    Impl& p;
    bool held;
    ~AppendLock() {
      p.filling = false;
      if (held && !p.flocked) ofd_lock(p.fd, F_UNLCK, kAppendLockByte, 1);
    }
  } lock{p, take_lock};

  // Order matters for a process killed at any moment: first every byte of
  // the new record (and the end byte after it) past the counted records,
  // then the count in the header. Until the count is written the record
  // does not exist for any reader, and the next append writes over it.
  p.count = p.disk_count();
  const std::uint32_t r = p.count + 1;
  p.rec = r;
  p.buf.assign(p.record_len, ' ');
  p.eof = false;
  p.bof = false;
  p.found = false;
  if (fill) {
    p.filling = true;
    try {
      fill(*this);
    } catch (...) {
      p.filling = false;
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
  if (!p.excl) {
    for (auto lr : p.rlocks) ofd_lock(p.fd, F_UNLCK, kRecordLockBase + lr, 1);
    p.rlocks.clear();
    p.lock_rec(r);
  }
  p.touch();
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
  p.touch();
  p.top();
}

void Table::commit() {
  if (p_->modified) p_->write_header(false);
  fsync(p_->fd);
}

bool Table::lock_record(std::uint32_t recno) { return p_->lock_rec(recno); }
bool Table::lock_record() { return p_->lock_rec(p_->rec); }
bool Table::lock_file() {
  auto& p = *p_;
  if (p.excl || p.flocked) return true;
  // Our own record locks lie inside the file lock's range: merge them into it.
  if (!ofd_lock(p.fd, F_WRLCK, kRecordLockBase, kAppendLockByte - kRecordLockBase + 1)) return false;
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

bool Table::index_on(const std::string& tag, const std::string& key_expr, const std::string& cdx_file) {
  auto& p = *p_;
  auto expr = detail::KeyExpr::compile(key_expr, p.fields);
  if (!expr) return false;
  std::string t = platform::upper(platform::trim(tag));
  OrderInfo info{t, key_expr, expr->numeric()};
  for (std::size_t i = 0; i < p.orders.size(); ++i)
    if (p.orders[i].info.tag == t) {
      p.orders.erase(p.orders.begin() + i);
      break;
    }
  Order o;
  o.info = info;
  o.expr = std::move(expr);
  p.orders.push_back(std::move(o));
  p.ctl = static_cast<int>(p.orders.size());
  if (!cdx_file.empty()) {
    auto& defs = known_indexes()[cdx_file];
    defs.erase(std::remove_if(defs.begin(), defs.end(), [&](const OrderInfo& d) { return d.tag == t; }), defs.end());
    defs.push_back(info);
  }
  p.scope_top.clear();
  p.scope_bottom.clear();
  p.top();
  return true;
}

bool Table::attach_index(const std::string& cdx_file) {
  auto it = known_indexes().find(cdx_file);
  if (it == known_indexes().end()) return false;
  auto& p = *p_;
  int first = 0;
  for (const auto& d : it->second) {
    bool have = std::any_of(p.orders.begin(), p.orders.end(), [&](const Order& o) { return o.info.tag == d.tag; });
    if (have) continue;
    auto expr = detail::KeyExpr::compile(d.key_expr, p.fields);
    if (!expr) continue;
    Order o;
    o.info = d;
    o.expr = std::move(expr);
    p.orders.push_back(std::move(o));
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

bool Table::seek(const std::string& key, std::optional<bool> soft) {
  auto& p = *p_;
  bool sf = soft.value_or(settings().softseek);
  Order* o = p.ready_order();
  p.bof = false;
  if (!o) fatal(errorlog::EG_NOORDER, 1201, "Work area not indexed", p.file, 0, "seek");
  if (o->info.numeric) return seek(platform::val(key), soft);
  auto [lo, hi] = p.scope_range(*o);
  std::size_t i =
      std::partition_point(o->entries.begin() + lo, o->entries.begin() + hi,
                           [&](const Entry& e) { return Impl::cmp_prefix(e.skey, key) < 0; }) -
      o->entries.begin();
  while (i < hi && !p.visible(o->entries[i].rec)) ++i;
  if (i < hi && Impl::cmp_prefix(o->entries[i].skey, key) == 0) {
    p.load_at(*o, i);
    p.found = true;
    return true;
  }
  p.found = false;
  if (sf && i < hi) p.load_at(*o, i);
  else p.go_eof();
  return false;
}

bool Table::seek(double key, std::optional<bool> soft) {
  auto& p = *p_;
  bool sf = soft.value_or(settings().softseek);
  Order* o = p.ready_order();
  p.bof = false;
  if (!o) fatal(errorlog::EG_NOORDER, 1201, "Work area not indexed", p.file, 0, "seek");
  if (!o->info.numeric) return seek(platform::str_plain(key), soft);
  auto [lo, hi] = p.scope_range(*o);
  std::size_t i = lo;
  while (i < hi && o->entries[i].nkey < key) ++i;
  while (i < hi && !p.visible(o->entries[i].rec)) ++i;
  if (i < hi && o->entries[i].nkey == key) {
    p.load_at(*o, i);
    p.found = true;
    return true;
  }
  p.found = false;
  if (sf && i < hi) p.load_at(*o, i);
  else p.go_eof();
  return false;
}

}  // namespace dbf
