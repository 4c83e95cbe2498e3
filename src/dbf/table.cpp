// The public surface of a table: opening and creating it, its fields,
// appends, zap and commit. The rest of Table lives beside it by section
// (table_impl.h says where).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "dbf/table_impl.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/text.h"

namespace dbf {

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

std::string stem_of(const std::string& file) {
  auto dot = base_part(file).rfind('.');
  if (dot == std::string::npos) return file;
  return file.substr(0, file.size() - base_part(file).size() + dot);
}

std::string companion_ext(const std::string& table_file, const char* lower_ext) {
  std::string ext = table_file.substr(stem_of(table_file).size());
  bool upper = std::any_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isupper(c); }) &&
               std::none_of(ext.begin(), ext.end(), [](unsigned char c) { return std::islower(c); });
  return upper ? platform::upper(lower_ext) : std::string(lower_ext);
}

errorlog::Answer raise_err(int gencode, int subcode, const std::string& desc, const std::string& file,
                           int oscode, bool can_default, const std::string& op) {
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

void fatal(int gencode, int subcode, const std::string& desc, const std::string& file, int oscode,
           const std::string& op) {
  raise_err(gencode, subcode, desc, file, oscode, false, op);
  throw std::runtime_error(desc + ": " + file);
}

void index_fatal(const CdxError& e, const std::string& file) {
  if (e.os_errno == CdxError::kBusy) fatal(errorlog::EG_LOCK, kSubLock, "Lock error", file, 33, e.what());
  if (e.os_errno <= 0) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", file, 0, e.what());
  fatal(errorlog::EG_WRITE, kSubWrite, e.what(), file, errorlog::win_error_from_errno(e.os_errno));
}

void set_deleted_hidden(bool on) { settings().deleted_hidden = on; }
bool deleted_hidden() { return settings().deleted_hidden; }
void set_softseek(bool on) { settings().softseek = on; }
bool softseek() { return settings().softseek; }
void set_autoopen(bool on) { settings().autoopen = on; }
bool autoopen() { return settings().autoopen; }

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

Table::Table() : p_(std::make_unique<Impl>()) { p_->owner = this; }

Table::~Table() {
  if (!p_ || !p_->fd) return;
  if (p_->modified) p_->write_header(false);
  p_->unlock_all();
  p_->orders.clear();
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
  p.fd.reset(fd);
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
  p.fd.reset(fd);
  p.file = file;
  p.excl = false;
  p.read_structure();
  p.modified = false;
  return t;
}

namespace {

// A field as create() writes it: name upper-cased and trimmed, the fixed
// widths of D, L and M; ok when the format holds it.
struct NewField {
  std::string name;
  char type;
  int len, dec;
  bool ok;
};

NewField new_field(const FieldDef& f) {
  NewField n{platform::upper(platform::trim(f.name)), static_cast<char>(std::toupper(static_cast<unsigned char>(f.type))),
             f.len, f.dec, false};
  if (n.type == 'D') n.len = 8, n.dec = 0;
  if (n.type == 'L') n.len = 1, n.dec = 0;
  if (n.type == 'M') n.len = 10, n.dec = 0;
  n.ok = !n.name.empty() && n.name.size() <= 10 && n.len >= 1 && std::string("CNFDLM").find(n.type) != std::string::npos;
  if (n.type == 'C') n.ok = n.ok && n.len <= 0xFFFF;
  else n.ok = n.ok && n.len <= 255 && n.dec >= 0 && n.dec <= 255;
  return n;
}

// What keeps `fields` from making a table: "" when nothing does.
std::string unfit(const std::vector<FieldDef>& fields) {
  if (fields.empty() || fields.size() > 2046) return "field list";
  int reclen = 1;
  for (const auto& f : fields) {
    NewField n = new_field(f);
    if (!n.ok) return n.name.empty() ? "field list" : n.name;
    reclen += n.len;
  }
  return reclen > 0xFFFF ? "record length" : "";
}

}  // namespace

bool Table::can_create(const std::vector<FieldDef>& fields) { return unfit(fields).empty(); }

void Table::create(const std::string& name, const std::vector<FieldDef>& fields, const std::string& memo_file) {
  std::string file = table_file_name(name);
  if (platform::faults::injected("create", file))  // a test's injected fault
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 5);
  if (std::string bad = unfit(fields); !bad.empty())
    fatal(errorlog::EG_CREATE, kSubCreate, "Create error", file, 0, bad);
  std::string hdr(32, '\0');
  int reclen = 1;
  std::string desc;
  bool memo = false;
  for (const auto& f : fields) {
    const NewField n = new_field(f);
    const std::string& nm = n.name;
    const char type = n.type;
    const int len = n.len, dec = n.dec;
    memo = memo || type == 'M';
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
    std::string old_index = existing_index(index_file_name(file), nullptr);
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

std::string_view Table::field_at(int pos) const {
  if (pos < 0 || pos >= static_cast<int>(p_->fields.size()))
    fatal(kEgNoVar, 1449, "Variable does not exist", p_->file, 0, std::to_string(pos + 1));
  return std::string_view(p_->buf).substr(p_->offs[pos], p_->fields[pos].len);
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
  if (take_lock && !ofd_lock(p.fd.get(), F_WRLCK, p.locks.header, 1)) return refuse();
  // The append lock goes whatever happens below (a fill or a write that
  // fails reaches the caller as an exception).
  struct AppendLock {
    Impl& p;
    bool held;
    ~AppendLock() {
      p.filling = false;
      if (held && !p.flocked) ofd_lock(p.fd.get(), F_UNLCK, p.locks.header, 1);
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
      !ofd_lock(p.fd.get(), F_WRLCK, p.locks.record(r, p.header_len, p.record_len), 1))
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
  // A record the disk cannot take whole, or whose count it cannot take, is
  // undone: the file goes back to its counted records and their end byte,
  // so that no reader that reads to the end of the file rather than to the
  // count finds part of a record, or a record its writer was told is not
  // stored. Memo texts the fill wrote stay in the memo file, where no record
  // points to them (another process may have written after them); the
  // indexes are only written once the record counts.
  std::string whole = p.buf;
  whole += '\x1A';
  const std::size_t room =
      platform::faults::injected("short", p.file) ? whole.size() / 2 : whole.size();
  bool stored = p.write_whole(whole.data(), whole.size(), p.rec_offset(r), room);
  if (stored) {
    p.count = r;
    stored = p.write_header_whole(true);
  }
  if (!stored) {
    const int err = errno;
    p.count = r - 1;
    p.cut_to_count();
    if (!p.excl && !p.flocked && !p.rlocks.count(r)) p.unlock_rec(r);
    p.load(p.count + 1);
    fatal(errorlog::EG_WRITE, kSubWrite, "Write error", p.file,
          errorlog::win_error_from_errno(err));
  }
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
  if (ftruncate(p.fd.get(), p.header_len) != 0)
    fatal(errorlog::EG_WRITE, kSubWrite, "Write error", p.file, errorlog::win_error_from_errno(errno));
  p.write_exact("\x1A", 1, p.header_len);
  // Every tag of the open indexes is emptied with the table.
  for (auto& o : p.orders) {
    try {
      detail::IndexLock held(*o.file->cdx, true);
      o.tag = o.file->cdx->write_tag(o.tag, KeyList{o.tag.key_len, {}, {}});
      o.snap = KeyList{o.tag.key_len, {}, {}};
      o.file->seen = o.file->cdx->stamp();
      o.snap_gen = o.file->gen;
    } catch (const CdxError& e) {
      index_fatal(e, o.file->path);
    }
  }
  p.top();
}

void Table::commit() {
  if (p_->modified) p_->write_header(false);
  fsync(p_->fd.get());
  if (p_->memo_fd) fsync(p_->memo_fd.get());
}

}  // namespace dbf
