// Locks between processes: the offsets of the FoxPro family, the open
// mode, record and file locks, and the settling of records for long reads.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "dbf/table_impl.h"

namespace dbf {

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

bool Table::Impl::lock_rec(std::uint32_t r) {
  if (excl || rlocks.count(r) || flocked) return true;
  if (!ofd_lock(fd.get(), F_WRLCK, locks.record(r, header_len, record_len), 1)) return false;
  rlocks.insert(r);
  return true;
}

void Table::Impl::unlock_all() {
  if (excl) return;
  for (auto r : rlocks) unlock_rec(r);
  rlocks.clear();
  if (flocked) ofd_lock(fd.get(), F_UNLCK, locks.file_first, locks.file_last - locks.file_first + 1);
  flocked = false;
  if (settled) unlock_settled();
  drop_runs();
}

std::pair<std::int64_t, std::int64_t> Table::Impl::record_range(std::uint32_t n) const {
  std::int64_t a = locks.record(1, header_len, record_len), b = locks.record(n, header_len, record_len);
  return {std::min(a, b), std::max(a, b) - std::min(a, b) + 1};
}

void Table::Impl::unlock_settled() {
  auto [at, len] = record_range(settled);
  ofd_lock(fd.get(), F_UNLCK, at, len);
  settled = 0;
}

const LockOffsets& Table::lock_scheme() const { return p_->locks; }

bool Table::set_structural_flag(bool on) {
  auto& p = *p_;
  if (!p.excl) return false;
  const unsigned char flags = static_cast<unsigned char>(on ? (p.flags | 0x01) : (p.flags & ~0x01));
  if (flags != p.flags) {
    p.flags = flags;
    p.write_exact(&p.flags, 1, 28);
    p.locks = lock_offsets(on);
  }
  return true;
}

bool Table::structural_flag() const { return (p_->flags & 0x01) != 0; }

std::int64_t Table::record_lock_offset(std::uint32_t recno) const {
  return p_->locks.record(recno, p_->header_len, p_->record_len);
}

std::optional<std::uint32_t> Table::settle_records(int wait_ms) {
  auto& p = *p_;
  if (p.excl || p.flocked) {
    p.drop_runs();
    p.settled = p.refresh_count();
    return p.settled;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // Under the append lock nobody stands between counting a new record and
    // locking it, so the records counted now are either whole or still
    // locked by the process filling them.
    if (ofd_lock(p.fd.get(), F_WRLCK, p.locks.header, 1)) {
      const std::uint32_t n = p.disk_count();
      bool held = n == 0;
      if (!held) {
        auto [at, len] = p.record_range(n);
        held = ofd_lock(p.fd.get(), F_RDLCK, at, len);
      }
      ofd_lock(p.fd.get(), F_UNLCK, p.locks.header, 1);
      if (held) {
        p.count = std::max(p.count, n);
        p.settled = n;
        p.drop_runs();
        return n;
      }
    }
    // Never wait holding the append lock: the others' appends go on.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(2000);
  }
}

bool Table::lock_record(std::uint32_t recno) { return p_->lock_rec(recno); }
bool Table::lock_record() { return p_->lock_rec(p_->rec); }

bool Table::lock_file() {
  auto& p = *p_;
  if (p.excl || p.flocked) return true;
  // Our own record locks lie inside the file lock's range: merge them into it.
  if (!ofd_lock(p.fd.get(), F_WRLCK, p.locks.file_first, p.locks.file_last - p.locks.file_first + 1)) return false;
  p.rlocks.clear();
  p.flocked = true;
  return true;
}

void Table::unlock() { p_->unlock_all(); }

bool Table::record_locked(std::uint32_t recno) const {
  return p_->excl || p_->flocked || p_->rlocks.count(recno) > 0;
}

bool Table::file_locked() const { return p_->excl || p_->flocked; }

}  // namespace dbf
