// Inside the table engine: the state of one open table (Table::Impl) and
// the helpers its parts share. Impl holds the data; its work is split by
// section over table_records.cpp (record I/O and the header),
// table_memo.cpp, table_orders.cpp (orders and index upkeep),
// table_navigation.cpp and table_locks.cpp; table.cpp has the public
// surface of opening, creating, fields, appends and commits.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/cdx.h"
#include "dbf/codec.h"
#include "dbf/dbf.h"
#include "dbf/keyexpr.h"
#include "dbf/locks.h"
#include "errorlog/errors.h"
#include "platform/unique_fd.h"

namespace dbf {

using detail::CdxError;
using detail::CdxFile;
using detail::CdxStamp;
using detail::CdxTag;
using detail::KeyExpr;
using detail::KeyList;
using detail::Kind;
using detail::be32;
using detail::le16;
using detail::le32;
using detail::ofd_lock;
using detail::ofd_lock_bounded;
using detail::put_be32;
using detail::put_le32;

// The run-wide settings (SET DELETED, SET SOFTSEEK, automatic index opening).
struct Settings {
  bool deleted_hidden = false;
  bool softseek = false;
  bool autoopen = true;
};
Settings& settings();

std::string base_part(const std::string& name);    // after the last "/"
std::string folder_part(const std::string& name);  // up to and with the last "/"
// The file name without its extension (folder kept).
std::string stem_of(const std::string& file);
// The companion files we create (memo, index) take the case of the table
// file's extension: xBase programs on a case-sensitive system look for
// "NAME.FPT" beside "NAME.DBF", and would not find "NAME.fpt".
std::string companion_ext(const std::string& table_file, const char* lower_ext);

// Error subcodes of the DBF driver family.
inline constexpr int kSubOpen = 1001, kSubCreate = 1004, kSubRead = 1010, kSubWrite = 1011,
                     kSubCorrupt = 1012, kSubDataType = 1020, kSubAppendLock = 1024, kSubReadOnly = 1025,
                     kSubMemo = 1002, kSubLock = 1038, kSubIndexExpr = 1051;
// Generic code of a missing variable or field (not among the settled kinds).
inline constexpr int kEgNoVar = 14;

errorlog::Answer raise_err(int gencode, int subcode, const std::string& desc, const std::string& file,
                           int oscode = 0, bool can_default = false, const std::string& op = "");
// raise() takes the fatal path for these; a guarded caller gets an exception.
[[noreturn]] void fatal(int gencode, int subcode, const std::string& desc, const std::string& file,
                        int oscode = 0, const std::string& op = "");
// An index failure: damaged file, I/O, or its lock given up while another
// program held it.
[[noreturn]] void index_fatal(const CdxError& e, const std::string& file);

// The open mode as other programs see it: a read or write lock on the
// open-mode byte and a shared or exclusive flock(). False when another
// open holds the table the other way.
bool take_open_mode(int fd, bool exclusive);

inline bool is_memo(const FieldDef& f) { return f.type == 'M' || f.type == 'G' || f.type == 'W'; }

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

struct Table::Impl {
  platform::UniqueFd fd;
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
  // Records are read in runs: one read fills a run with the records from
  // its first on, and the records after it come from there. Runs serve an
  // exclusive table and the records settle_records() keeps unchanged;
  // every other record of a shared table is read when it is visited, as
  // another process may have changed it. Any write of ours drops the runs.
  // A jump to a record no run holds reads that record alone (an order over
  // a table in no particular order jumps at every record); reading on from
  // a run's end, or a little past it, reads twice as much as the run's last
  // read, up to kRunBytes. A few runs are kept, so an order that goes back
  // and forth between a few places of the table reads each in runs.
  struct Run {
    std::string data;
    std::uint32_t first = 0, n = 0;
    std::uint64_t used = 0;
  };
  Run runs[4];
  std::uint64_t runs_clock = 0;
  void drop_runs() {
    for (Run& run : runs) run.n = 0;
  }
  static constexpr std::size_t kRunBytes = 256 * 1024;   // the longest read
  static constexpr std::size_t kOnBytes = 8 * 1024;      // the first read on from a jump
  static constexpr std::uint32_t kOnGap = 64;            // records skipped that still read on
  // Records counted when settle_records() read-locked them (0: none).
  std::uint32_t settled = 0;
  std::set<std::uint32_t> rlocks;
  bool flocked = false;
  // While an append fills its new record, puts go to the buffer only: the
  // record reaches the file whole, before the count that makes it exist.
  bool filling = false;

  // memo
  platform::UniqueFd memo_fd;
  std::string memo_file;
  bool fpt = false;
  bool memo_writable = false;
  std::uint32_t memo_block = 512;

  detail::RecordLayout layout;
  bool long_names_tried = false;

  std::vector<Order> orders;
  int ctl = 0;  // 1-based
  std::string scope_top, scope_bottom;

  Table* owner = nullptr;
  std::function<bool(const Table&)> filter;

  // Where the current record stands in the controlling order: the last
  // position loaded from it, checked, else looked up by its key.
  std::size_t hint = 0;

  // ---- record I/O and the header (table_records.cpp) ---------------------
  bool runs_serve(std::uint32_t r) const { return excl || r <= settled; }
  void read_exact(void* b, std::size_t n, off_t at) const;
  void write_exact(const void* b, std::size_t n, off_t at);
  // Writes all `n` bytes at `at`, at most `room` of them (a test's full
  // disk); false with errno set when the file takes fewer.
  bool write_whole(const void* b, std::size_t n, off_t at, std::size_t room = SIZE_MAX);

  // The bytes of record r (1 <= r <= count), from the current run or from a
  // new run read at r.
  const char* run_record(std::uint32_t r);
  off_t rec_offset(std::uint32_t r) const { return static_cast<off_t>(header_len) + off_t(r - 1) * record_len; }
  std::uint32_t disk_count() const;
  std::uint32_t refresh_count();

  // The count is written only where it is known to be right: under the
  // append lock, or on an exclusive table. A shared table's cached count may
  // be stale (the other process appended since), and writing it back would
  // make the next append overwrite records.
  void write_header(bool with_count);
  bool write_header_whole(bool with_count);  // false with errno set, instead of raising
  // Puts the file back to its counted records and their end byte, after an
  // append the disk could not take.
  void cut_to_count();
  void load(std::uint32_t r);
  bool rec_deleted(std::uint32_t r);
  int pos_of(const std::string& name) const;
  int need_pos(const std::string& name) const;
  std::string raw_field(const std::string& record, int i) const {
    return record.substr(offs[i], fields[i].len);
  }

  // A new record: blanks, and zero bytes in the binary fields.
  std::string blank_record() const;
  void read_structure();

  // The long field names that a Visual FoxPro database container keeps for
  // a table bound to it (the container's name follows the field
  // descriptors); empty when there is none.
  std::vector<std::string> container_names();

  // Reads the records [first, first + n) into `out` in one piece.
  void read_records(std::uint32_t first, std::uint32_t n, std::string& out) const;

  // ---- memo (table_memo.cpp) ---------------------------------------------
  std::uint32_t memo_block_of(const std::string& ptr) const;

  // A block whose length runs past the end of the memo file is a damaged
  // table, not a reason to allocate gigabytes for it.
  void memo_must_hold(off_t at, std::uint32_t len) const;
  std::string memo_text(const std::string& ptr) const;
  bool dbase4_memo() const { return !fpt && (version == 0x8B || version == 0xCB); }

  // Blocks a memo text takes in the memo file.
  std::uint32_t memo_blocks(std::size_t len) const;
  void memo_io(bool write, void* p, std::size_t n, off_t at);

  // Writes a memo text and answers the field's new content (the block
  // pointer). A text that fits in the blocks of the old one takes its place;
  // another one goes to the end of the memo file, whose next-free pointer is
  // moved under a lock of the memo file.
  std::string memo_store(const FieldDef& f, const std::string& old_ptr, const std::string& text);
  void open_memo(const std::string& given);

  // ---- orders and index upkeep (table_orders.cpp) ------------------------
  Order* ctl_order() { return ctl > 0 ? &orders[ctl - 1] : nullptr; }
  detail::RecordView view(const std::string& record, std::uint32_t r) const { return {record, r}; }
  std::string key_of(const Order& o, const std::string& record, std::uint32_t r) const {
    return o.key->key(view(record, r), o.tag.key_len);
  }
  bool in_order(const Order& o, const std::string& record, std::uint32_t r) const {
    return !o.cond || o.cond->test(view(record, r));
  }

  // Someone else changed the index file since this open last looked.
  void notice_changes(IndexFile& f);

  // The tag's header as the file now has it (another program may have
  // moved its root or replaced it).
  void reread_tag(Order& o);
  void ensure_current(Order& o);
  Order* ready_order() {
    Order* o = ctl_order();
    if (o) ensure_current(*o);
    return o;
  }

  // Every order must be kept current by a write: one that this engine
  // cannot compute stops the write before anything changes.
  void require_maintainable() const;

  // Brings every tag up to date with a record that changed from `before`
  // (nullptr: a new record) to `after`.
  void index_record(const std::string* before, const std::string& after, std::uint32_t r);
  std::size_t lower_entry(const Order& o, std::string_view key, std::uint32_t r) const;
  std::size_t find_entry(const Order& o, std::string_view key, std::uint32_t r) const;
  std::unique_ptr<KeyExpr> compile(const std::string& expr);

  // The entries of an order over every record, sorted.
  KeyList collect(const Order& o);
  std::shared_ptr<IndexFile> attached(const std::string& path);

  // Whether `path` is the table's own (structural) index.
  bool structural_name(const std::string& path) const;
  Order make_order(const std::shared_ptr<IndexFile>& f, const CdxTag& t);

  // ---- navigation (table_navigation.cpp) ---------------------------------
  void load_at(const Order& o, std::size_t i) {
    hint = i;
    load(o.snap.recs[i]);
  }

  // The bytes a bound or a sought value is compared with, and how many of
  // the key's leading bytes take part: all of them for numbers and dates.
  std::string probe(const Order& o, const std::string& text) const;

  // Compares the first probe.size() bytes of a key with the probe, in the
  // order of the tag.
  static int cmp_prefix(const Order& o, std::string_view key, const std::string& p) {
    int c = key.substr(0, p.size()).compare(p);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return o.tag.descending ? -c : c;
  }

  // Range [lo, hi) of the controlling order inside the scope.
  std::pair<std::size_t, std::size_t> scope_range(const Order& o) const;
  bool seek_probe(Order& o, const std::string& q, bool soft);
  bool visible(std::uint32_t r);
  std::size_t pos_in(const Order& o, std::uint32_t r) const;
  void go_eof() {
    refresh_count();
    load(count + 1);
  }
  void top();
  void bottom();
  void skip1(bool fwd);

  // The deletion flag of the current record, and the tags whose FOR
  // condition reads it.
  void set_deletion_flag(char flag);

  // ---- locks (table_locks.cpp) -------------------------------------------
  bool lock_rec(std::uint32_t r);
  void unlock_rec(std::uint32_t r) { ofd_lock(fd.get(), F_UNLCK, locks.record(r, header_len, record_len), 1); }
  void unlock_all();

  // The bytes of the record locks of records 1..n as one range (it holds no
  // header lock in either scheme).
  std::pair<std::int64_t, std::int64_t> record_range(std::uint32_t n) const;
  void unlock_settled();
};

}  // namespace dbf
