// The compound index file (.cdx) of the FoxPro family, as Visual FoxPro,
// FoxPro 2, Harbour's DBFCDX and other xBase software read and write it.
//
// Pages of 512 bytes. The file begins with the tag directory: a 1024-byte
// index header and a B-tree whose keys are the tag names (10 bytes, blank
// padded) and whose record numbers are the file offsets of the tags'
// headers. Each tag has a 1024-byte header of its own and a B-tree:
//
//   index header  0 root page, 4 free list (0 or -1 when none), 8 change
//                 counter, 12 key length, 14 options (0x01 unique, 0x04
//                 candidate, 0x08 FOR clause, 0x20 compact, 0x40 compound,
//                 0x80 the tag directory), 15 signature 1, 0x1F6 1 when
//                 descending, 0x1F8/0x1FA offset and length of the FOR
//                 expression, 0x1FC/0x1FE offset and length of the key
//                 expression, 0x200 the expressions, each ending in a zero
//                 byte.
//   interior page 0 attributes (0 interior, 1 root), 2 key count, 4/8 left
//                 and right page of the same level (-1 when none), from 12
//                 entries of key + record number + child page (both high
//                 byte first); each entry holds the last key of its child.
//   exterior page 0 attributes (2 leaf, +1 root), 2 key count, 4/8 left and
//   (leaf)        right, 12 free bytes, 14 record-number mask, 18/19 masks
//                 of the duplicate and trailing counts, 20/21/22 their bit
//                 widths, 23 bytes per entry; from 24 one packed entry per
//                 key (record number, count of leading bytes shared with the
//                 previous key, count of trailing pad bytes dropped), and
//                 from the end of the page backwards the rest of each key.
//
// Free pages (pages no tree uses any more: emptied, merged away, an old
// root, a replaced tag's) form a list from header offset 4: each holds the
// next free page in its first four bytes (0 at the end) and zeros after
// them, as Harbour's DBFCDX and FoxPro keep it; new pages are taken from
// there before the file grows.
//
// Keys: texts as bytes padded with blanks, numbers and dates in the
// sortable 8-byte form (codec.h); trailing pad bytes are blanks for text
// keys and zero bytes for binary ones. Equal keys are ordered by record
// number. Locking follows the family: a read lock (readers) or a write lock
// (writers) on byte 0x7FFFFFFE of the index file.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace dbf::detail {

inline constexpr std::uint32_t kCdxPage = 512;
inline constexpr std::int64_t kCdxLockByte = 0x7FFFFFFE;

// A file that is no compound index, or damaged, or an I/O failure.
struct CdxError : std::runtime_error {
  static constexpr int kNotAnIndex = -1;
  static constexpr int kBusy = -2;  // another program held the index lock, and the user gave up
  CdxError(const std::string& what, int os_errno) : std::runtime_error(what), os_errno(os_errno) {}
  int os_errno;  // 0 for a damaged file, kNotAnIndex for a file that is no compound index at all,
                 // kBusy for a lock given up
};

struct CdxTag {
  std::string name;            // upper case, without the blanks of the directory key
  std::uint32_t header = 0;    // file offset of the tag header
  std::uint32_t root = 0;
  int key_len = 0;
  std::uint8_t options = 0x60;
  bool descending = false;
  std::string key_expr, for_expr;
  char pad = ' ';              // what a trailing count stands for: ' ' text keys, '\0' binary keys

  bool unique() const { return (options & 0x05) != 0; }
};

// The entries of a tag in index order: fixed-size keys side by side.
struct KeyList {
  int key_len = 0;
  std::string keys;
  std::vector<std::uint32_t> recs;

  std::size_t size() const { return recs.size(); }
  std::string_view key(std::size_t i) const {
    return {keys.data() + i * static_cast<std::size_t>(key_len), static_cast<std::size_t>(key_len)};
  }
  void insert(std::size_t at, std::string_view k, std::uint32_t rec);
  void erase(std::size_t at);
  void clear() {
    keys.clear();
    recs.clear();
  }
};

// Order of two entries of a tag: key bytes (reversed when descending),
// then record number.
int compare_entries(std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb, bool descending);

// What changes whenever anyone writes the file.
struct CdxStamp {
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
  std::string counter;
  bool operator==(const CdxStamp&) const = default;
};

class CdxFile;

// The index lock of the family held for one scope: a read lock for readers,
// a write lock for writers, on byte kCdxLockByte of the index file. Other
// programs hold it for one index operation at a time, so it is waited for,
// at most lock_wait() before the user is asked whether to wait on
// (locks.h); a lock given up throws CdxError kBusy, and a lock not had
// releases nothing. Nested guards of one file count: an inner write lock
// turns an outer read lock into a write lock.
class IndexLock {
 public:
  IndexLock(CdxFile& file, bool write);
  ~IndexLock();
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  CdxFile& file_;
};

class CdxFile {
 public:
  // Opens an existing compound index (read-write when allowed, else
  // read-only). Throws CdxError.
  static std::unique_ptr<CdxFile> open(const std::string& path);
  // Creates an empty compound index as a new file, replacing whatever had
  // that name (a link there is removed, not written through).
  static std::unique_ptr<CdxFile> create(const std::string& path);
  ~CdxFile();
  CdxFile(const CdxFile&) = delete;
  CdxFile& operator=(const CdxFile&) = delete;

  const std::string& path() const { return path_; }
  void renamed(const std::string& path) { path_ = path; }
  bool writable() const { return writable_; }

  CdxStamp stamp() const;

  // The tags, in the directory's (name) order.
  std::vector<CdxTag> tags();
  CdxTag read_tag(std::uint32_t header, const std::string& name);

  // Every entry of a tag, in order.
  KeyList read_keys(const CdxTag& tag);

  // Writes a new tag holding `sorted` (entries in index order) and puts it
  // in the directory under def.name, in place of a tag of that name.
  CdxTag write_tag(const CdxTag& def, const KeyList& sorted);

  // One entry in or out of a tag's B-tree. insert() answers false when a
  // unique tag already holds the key (the entry is then left out); remove()
  // answers false when the entry was not there.
  bool insert(CdxTag& tag, std::string_view key, std::uint32_t rec);
  bool remove(CdxTag& tag, std::string_view key, std::uint32_t rec);

  // Checks a tag's B-tree: every page reachable, entries in order, each
  // interior entry holding the last entry of its child, the pages of a
  // level linked both ways. "" when sound, else what is wrong.
  std::string verify(const CdxTag& tag);

  // Marks the file as changed for the readers of every program: the change
  // counters of the file and of the tag.
  void bump(const CdxTag* tag);

  // Raw page access for the B-tree code.
  void read_page(std::uint32_t off, unsigned char* out);
  void write_at(std::uint32_t off, const void* data, std::size_t n);
  // Pages written at `offs`, page i of `pages` at offs[i].
  void write_pages(const std::vector<std::uint32_t>& offs, const std::string& pages);
  // Pages to write on: one page from the free list while it holds any, else
  // at the end of the file; `count` pages side by side at the end (a tag
  // header); `count` pages, the free ones first. A page no tree uses any
  // more goes onto the free list, and so do a replaced tag's pages.
  std::uint32_t alloc_page();
  std::uint32_t alloc_pages(std::uint32_t count);
  std::vector<std::uint32_t> alloc_some(std::uint32_t count);
  void free_page(std::uint32_t off);
  std::uint64_t page_count() const { return size_ / kCdxPage + 1; }

 private:
  friend class IndexLock;
  CdxFile() = default;
  CdxTag directory();
  std::uint32_t free_head();
  void set_free_head(std::uint32_t off);
  bool usable_page(std::uint32_t off) const;
  void free_tag(const CdxTag& tag);
  // The index lock of the family (IndexLock takes and releases it). Nested
  // calls count; one that fails leaves the outer ones as they were.
  void lock(bool write);
  void unlock();

  platform::UniqueFd fd_;
  std::string path_;
  bool writable_ = false;
  int lock_depth_ = 0;
  bool lock_write_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace dbf::detail
