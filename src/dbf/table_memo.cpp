// Memo texts: FoxPro .fpt and dBASE .dbt files, read and written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dbf/table_impl.h"
#include "platform/text.h"

namespace dbf {

// Reads and writes memo texts that a record field addresses by block number, stored either as four
// little-endian bytes or as decimal text. open_memo finds and opens the memo file, picks the
// FoxPro (.fpt) or dBASE (.dbt) layout and reads the block size. memo_text reads a text in
// whichever layout was picked. memo_store builds a new body, rewrites the old blocks in place when
// they are big enough, or else takes fresh blocks from the next-free counter in the file's first
// four bytes under a lock byte, and returns the new field value. memo_io repeats partial reads and
// writes until done and turns any failure into a fatal error.
std::uint32_t Table::Impl::memo_block_of(const std::string& ptr) const {
  if (ptr.size() == 4) return le32(reinterpret_cast<const unsigned char*>(ptr.data()));
  // A block number no memo file can have (negative, or past four billion
  // blocks) is a damaged record.
  const double n = platform::val(ptr);
  // The negated test also rejects a NaN from val, which fails both comparisons.
  if (!(n >= 0 && n <= 4294967295.0)) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
  return static_cast<std::uint32_t>(n);
}

void Table::Impl::memo_must_hold(off_t at, std::uint32_t len) const {
  struct stat st {};
  // The subtraction is done only after at is known to be within the file, so at plus len is never
  // formed and cannot overflow.
  if (fstat(memo_fd.get(), &st) != 0 || at > st.st_size || off_t(len) > st.st_size - at)
    fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", memo_file);
}

std::string Table::Impl::memo_text(const std::string& ptr) const {
  std::uint32_t block = memo_block_of(ptr);
  if (block == 0 || !memo_fd) return "";
  // For example, block 3 with 64-byte blocks starts at byte 192.
  off_t at = off_t(block) * memo_block;
  if (fpt) {
    unsigned char h[8];
    if (pread(memo_fd.get(), h, 8, at) != 8) return "";
    // The .fpt block header holds a big-endian length in bytes 4 to 7, and the text follows at
    // offset 8.
    std::uint32_t len = be32(h + 4);
    memo_must_hold(at + 8, len);
    std::string s(len, '\0');
    ssize_t r = pread(memo_fd.get(), s.data(), len, at + 8);
    // A short read shrinks the text to what was actually read.
    s.resize(r < 0 ? 0 : r);
    return s;
  }
  // dBASE: dBASE IV blocks start FF FF 08 00 + length; dBASE III text ends at 0x1A.
  unsigned char h[8];
  if (pread(memo_fd.get(), h, 8, at) == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
    std::uint32_t len = le32(h + 4);
    // The dBASE IV length counts the 8 header bytes, so the text is len - 8 bytes long; a length
    // under 8 gives an empty text.
    if (len < 8) return "";
    memo_must_hold(at + 8, len - 8);
    std::string s(len - 8, '\0');
    ssize_t r = pread(memo_fd.get(), s.data(), s.size(), at + 8);
    s.resize(r < 0 ? 0 : r);
    return s;
  }
  // With no dBASE IV header, the text is read in 512-byte chunks until a 0x1A byte or the end of
  // the file.
  std::string out;
  char chunk[512];
  for (off_t o = at;; o += sizeof chunk) {
    ssize_t r = pread(memo_fd.get(), chunk, sizeof chunk, o);
    if (r <= 0) break;
    for (ssize_t k = 0; k < r; ++k) {
      if (chunk[k] == 0x1A) return out;
      out += chunk[k];
    }
  }
  return out;
}

std::uint32_t Table::Impl::memo_blocks(std::size_t len) const {
  // For example, 100 bytes of .fpt text with 64-byte blocks is 108 bytes, which needs 2 blocks;
  // dBASE III adds only its two 0x1A terminators.
  std::size_t bytes = fpt || dbase4_memo() ? len + 8 : len + 2;
  return static_cast<std::uint32_t>((bytes + memo_block - 1) / memo_block);
}

void Table::Impl::memo_io(bool write, void* p, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = write ? pwrite(memo_fd.get(), static_cast<char*>(p) + done, n - done, at + done)
                      : pread(memo_fd.get(), static_cast<char*>(p) + done, n - done, at + done);
    // A zero-byte result is treated as a failure, so the loop cannot spin without progress.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0)
      fatal(write ? errorlog::EG_WRITE : errorlog::EG_READ, write ? kSubWrite : kSubRead,
            write ? "Write error" : "Read error", memo_file, r < 0 ? errorlog::win_error_from_errno(errno) : 0);
    done += static_cast<std::size_t>(r);
  }
}

std::string Table::Impl::memo_store(const FieldDef& f, const std::string& old_ptr, const std::string& text) {
  if (!memo_fd || !memo_writable)
    fatal(errorlog::EG_READONLY, kSubReadOnly, "Memo file is read-only", memo_file.empty() ? file : memo_file);
  // An empty text writes no blocks and stores block 0, which memo_text reads back as "".
  if (text.empty()) return f.len == 4 ? std::string(4, '\0') : std::string(f.len, ' ');
  std::string body;
  if (fpt) {
    body.assign(8, '\0');
    put_be32(reinterpret_cast<unsigned char*>(body.data()), 1);
    put_be32(reinterpret_cast<unsigned char*>(body.data()) + 4, static_cast<std::uint32_t>(text.size()));
    body += text;
  } else if (dbase4_memo()) {
    body = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0');
    // The stored length includes the 8 header bytes, which matches the len - 8 in memo_text.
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
    // The old blocks are reused only if they can hold the new body; otherwise new blocks are
    // taken.
    reuse = memo_blocks(old.size()) >= need;
  }
  // The lock is held from reading the next-free counter until the body is written, so two sharing
  // processes cannot take the same blocks.
  if (!excl && !ofd_lock_bounded(memo_fd.get(), F_WRLCK, detail::kCdxLockByte, 1, memo_file))
    fatal(errorlog::EG_LOCK, kSubLock, "Lock error", memo_file, 33);
  if (!reuse) {
    unsigned char h[4];
    memo_io(false, h, 4, 0);
    block = fpt ? be32(h) : le32(h);
    struct stat st {};
    fstat(memo_fd.get(), &st);
    std::uint32_t end_block = static_cast<std::uint32_t>((st.st_size + memo_block - 1) / memo_block);
    // A counter that is 0 or points inside the file moves to the first block after the file's end.
    // For example, a 1000-byte file with 512-byte blocks gives end_block 2, so a counter of 1
    // becomes 2.
    if (block == 0 || block < end_block) block = std::max(block, end_block);
    // Block 0 is never handed out, because 0 means no memo.
    if (block == 0) block = 1;
    std::uint32_t next = block + need;
    if (fpt) put_be32(h, next);
    else put_le32(h, next);
    memo_io(true, h, 4, 0);
  }
  // Whole blocks, so that the file always ends on a block boundary.
  body.resize(static_cast<std::size_t>(need) * memo_block, fpt ? '\0' : ' ');
  memo_io(true, body.data(), body.size(), off_t(block) * memo_block);
  if (!excl) ofd_lock(memo_fd.get(), F_UNLCK, detail::kCdxLockByte, 1);
  // A four-byte field gets the block as little-endian binary; a wider field gets decimal text of
  // the field's width, which memo_block_of reads back with val.
  if (f.len == 4) {
    std::string p(4, '\0');
    put_le32(reinterpret_cast<unsigned char*>(p.data()), block);
    return p;
  }
  return platform::padl(std::to_string(block), static_cast<std::size_t>(f.len));
}

void Table::Impl::open_memo(const std::string& given) {
  bool has_memo = std::any_of(fields.begin(), fields.end(), is_memo);
  if (!has_memo) return;
  std::string stem = stem_of(file);
  std::string ext = platform::upper(file.substr(stem.size()));
  std::vector<std::string> exts = {".fpt", ".dbt"};
  if (ext == ".DBC") exts.insert(exts.begin(), ".dct");
  std::vector<std::string> candidates;
  for (const std::string& e : exts) candidates.push_back(stem + e);
  // A name given by the caller replaces every default candidate.
  if (!given.empty()) candidates = {given};
  // Every kind of memo file is looked for under its usual spellings before
  // the folder is read for any.
  const std::string name = first_existing(candidates);
  // The file is opened read-only when read-write fails, and memo_writable records which open
  // succeeded.
  int m = name.empty() ? -1 : ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  memo_writable = m >= 0;
  if (m < 0 && !name.empty()) m = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (m >= 0) {
    memo_fd.reset(m);
    memo_file = name;
    std::string mext = platform::upper(name.substr(stem_of(name).size()));
    // Any extension other than .DBT gets the .fpt layout.
    fpt = mext != ".DBT";
    unsigned char h[8];
    if (pread(m, h, 8, 0) == 8) {
      if (fpt) {
        // The .fpt block size is big-endian in bytes 6 and 7; a zero there means 512.
        memo_block = (h[6] << 8) | h[7];
        if (memo_block == 0) memo_block = 512;
      } else {
        memo_block = 512;
        unsigned char b[2];
        // The little-endian word at offset 20 sets the block size only when it is nonzero and the
        // first header byte is not 0x03; otherwise 512 is kept.
        if (pread(m, b, 2, 20) == 2 && (b[0] | (b[1] << 8)) != 0 && h[0] != 0x03)
          memo_block = b[0] | (b[1] << 8);
      }
    }
    return;
  }
  fatal(errorlog::EG_OPEN, kSubMemo, "Memo file not found", given.empty() ? stem + ".fpt" : given, 2);
}

}  // namespace dbf
