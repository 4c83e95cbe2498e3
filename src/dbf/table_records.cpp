// Record I/O and the header: reading and writing the table file, runs of
// records, the record count, and the structure read from the header.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "dbf/table_impl.h"
#include "platform/env.h"
#include "platform/text.h"

namespace dbf {

void Table::Impl::read_exact(void* b, std::size_t n, off_t at) const {
  auto* p = static_cast<char*>(b);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd.get(), p + done, n - done, at + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fatal(errorlog::EG_READ, kSubRead, "Read error", file, errorlog::win_error_from_errno(errno));
    if (r == 0) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
    done += r;
  }
}

bool Table::Impl::write_whole(const void* b, std::size_t n, off_t at, std::size_t room) {
  auto* p = static_cast<const char*>(b);
  std::size_t done = 0;
  modified = true;
  drop_runs();
  while (done < n) {
    if (done >= room) {
      errno = ENOSPC;
      return false;
    }
    ssize_t r = pwrite(fd.get(), p + done, std::min(n, room) - done, at + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    done += r;
  }
  return true;
}

void Table::Impl::write_exact(const void* b, std::size_t n, off_t at) {
  if (!write_whole(b, n, at))
    fatal(errorlog::EG_WRITE, kSubWrite, "Write error", file,
          errorlog::win_error_from_errno(errno));
}

const char* Table::Impl::run_record(std::uint32_t r) {
  ++runs_clock;
  for (Run& run : runs)
    if (run.n && r >= run.first && r - run.first < run.n) {
      run.used = runs_clock;
      return run.data.data() + std::size_t(r - run.first) * record_len;
    }
  // Reading on from a run, or a jump: the run used longest ago (or none
  // yet) takes the record alone.
  Run* into = nullptr;
  std::size_t bytes = record_len;
  for (Run& run : runs)
    if (run.n && r >= run.first + run.n && r - (run.first + run.n) < kOnGap) {
      into = &run;
      bytes = std::clamp<std::size_t>(2 * run.data.size(), kOnBytes, kRunBytes);
      break;
    }
  if (!into) {
    into = &runs[0];
    for (Run& run : runs) {
      if (!run.n) {
        into = &run;
        break;
      }
      if (run.used < into->used) into = &run;
    }
  }
  std::uint32_t want = std::min<std::uint32_t>(count - r + 1, std::max<std::size_t>(1, bytes / record_len));
  if (!excl && settled) want = std::min(want, settled - r + 1);
  std::string& data = into->data;
  data.resize(std::size_t(want) * record_len);
  std::size_t done = 0;
  const off_t at = rec_offset(r);
  while (done < data.size()) {
    ssize_t n = pread(fd.get(), data.data() + done, data.size() - done, at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal(errorlog::EG_READ, kSubRead, "Read error", file, errorlog::win_error_from_errno(errno));
    if (n == 0) break;
    done += n;
  }
  // A file cut short holds fewer records than its header counts.
  if (done < record_len) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file);
  into->first = r;
  into->n = static_cast<std::uint32_t>(done / record_len);
  into->used = runs_clock;
  return data.data();
}

std::uint32_t Table::Impl::disk_count() const {
  unsigned char b[4];
  read_exact(b, 4, 4);
  return le32(b);
}

std::uint32_t Table::Impl::refresh_count() {
  if (!excl) count = disk_count();
  return count;
}

bool Table::Impl::write_header_whole(bool with_count) {
  auto t = platform::local_now();
  unsigned char h[8];
  h[0] = static_cast<unsigned char>(t.year - 1900);
  h[1] = static_cast<unsigned char>(t.month);
  h[2] = static_cast<unsigned char>(t.day);
  put_le32(h + 3, count);
  return write_whole(h, with_count ? 7 : 3, 1);
}

void Table::Impl::write_header(bool with_count) {
  if (!write_header_whole(with_count))
    fatal(errorlog::EG_WRITE, kSubWrite, "Write error", file,
          errorlog::win_error_from_errno(errno));
}

void Table::Impl::cut_to_count() {
  // Each step as far as it goes: what the disk refused must not keep what
  // it took. A file cut at the count ends the records for every reader,
  // the end byte or not; the count itself stays where it stood before.
  const int err = errno;
  const off_t end = rec_offset(count + 1);
  if (ftruncate(fd.get(), end) == 0) (void)write_whole("\x1A", 1, end);
  (void)write_header_whole(true);
  errno = err;
}

void Table::Impl::load(std::uint32_t r) {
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

bool Table::Impl::rec_deleted(std::uint32_t r) {
  if (r == rec) return !buf.empty() && buf[0] == '*';
  if (r > count) refresh_count();
  if (r < 1 || r > count) return false;
  if (runs_serve(r)) {
    return run_record(r)[0] == '*';
  }
  char c;
  read_exact(&c, 1, rec_offset(r));
  return c == '*';
}

int Table::Impl::pos_of(const std::string& name) const {
  std::string u = platform::upper(platform::trim(name));
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == u) return static_cast<int>(i);
  return -1;
}

int Table::Impl::need_pos(const std::string& name) const {
  int i = pos_of(name);
  if (i < 0) fatal(kEgNoVar, 1449, "Variable does not exist", file, 0, name);
  return i;
}

std::string Table::Impl::blank_record() const {
  std::string r(record_len, ' ');
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (detail::binary_field(fields[i].type, fields[i].len))
      std::fill_n(r.begin() + offs[i], fields[i].len, '\0');
  return r;
}

void Table::Impl::read_structure() {
  unsigned char h[32];
  struct stat stbuf {};
  fstat(fd.get(), &stbuf);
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

std::vector<std::string> Table::Impl::container_names() {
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

void Table::Impl::read_records(std::uint32_t first, std::uint32_t n, std::string& out) const {
  out.resize(static_cast<std::size_t>(n) * record_len);
  if (n) read_exact(out.data(), out.size(), rec_offset(first));
}

}  // namespace dbf
