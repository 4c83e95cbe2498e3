// Orders: the tags of the attached compound indexes, read again when
// another program changed them, kept current by every write, and built.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <utility>

#include "dbf/table_impl.h"
#include "platform/text.h"

namespace dbf {

// Keeps each order's snapshot of sorted key and record pairs in step with its compound index file.
// Each IndexFile carries a generation gen that rises when the file's stamp changes; an Order
// remembers the generation its snapshot (snap_gen) and tag (tag_gen) were read at. ensure_current
// rereads the snapshot under a shared IndexLock when these differ. index_record edits the file's
// tags under an exclusive IndexLock on every record write, and patches the snapshot only when it
// was current. index_on builds a tag with collect, writing a new index file under a temporary name
// and renaming it into place; attach_index adds the tags of an existing file. ctl is the 1-based
// position of the controlling order, and 0 means record order.
void Table::Impl::notice_changes(IndexFile& f) {
  CdxStamp now = f.cdx->stamp();
  if (now != f.seen) {
    f.seen = now;
    ++f.gen;
  }
}

void Table::Impl::reread_tag(Order& o) {
  // The pad is kept because make_order derives it from the key's kind, not from the file. A tag
  // that can no longer be found leaves root 0, which makes the order empty.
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

void Table::Impl::ensure_current(Order& o) {
  IndexFile& f = *o.file;
  // With exclusive use no other process changes the file, so the stamp is not read.
  if (excl && o.snap_gen == f.gen) return;
  // Settled records do not change, and what others append after them is
  // not followed: the entries read once serve to the end.
  if (settled && o.snap_gen != 0) return;
  if (!excl) notice_changes(f);
  if (o.snap_gen == f.gen) return;
  try {
    detail::IndexLock held(*f.cdx, false);
    // The stamp is checked again under the lock, since it can change between the unlocked check
    // and taking the lock.
    notice_changes(f);
    reread_tag(o);
    if (o.tag.root == 0) o.snap = KeyList{o.tag.key_len, {}, {}};
    else o.snap = f.cdx->read_keys(o.tag);
  } catch (const CdxError& e) {
    index_fatal(e, f.path);
  }
  o.snap_gen = f.gen;
}

void Table::Impl::require_maintainable() const {
  // Any order whose key or FOR expression did not compile makes writes fatal; the error names the
  // tag and its expressions.
  for (const auto& o : orders)
    if (!o.maintainable)
      fatal(errorlog::EG_UNSUPPORTED, kSubIndexExpr, "Index expression not supported", o.file->path, 0,
            o.tag.name + ": " + o.tag.key_expr + (o.tag.for_expr.empty() ? "" : " FOR " + o.tag.for_expr));
}

void Table::Impl::index_record(const std::string* before, const std::string& after, std::uint32_t r) {
  if (orders.empty()) return;
  std::vector<IndexFile*> files;
  for (auto& o : orders)
    if (std::find(files.begin(), files.end(), o.file.get()) == files.end()) files.push_back(o.file.get());
  for (IndexFile* f : files) {
    try {
      detail::IndexLock held(*f->cdx, true);
      if (!excl) notice_changes(*f);
      bool changed = false;
      for (auto& o : orders) {
        if (o.file.get() != f) continue;
        // before is null for a new record, which can then only be inserted.
        bool was = before && in_order(o, *before, r), is = in_order(o, after, r);
        std::string old_key = was ? key_of(o, *before, r) : std::string();
        std::string new_key = is ? key_of(o, after, r) : std::string();
        if (was == is && old_key == new_key) continue;
        // A snapshot that was already stale is left alone; its snap_gen still differs from gen, so
        // ensure_current rereads it later.
        const bool patch = o.snap_gen == f->gen;
        // In shared use another writer may have moved the tag, so it is reread before it is
        // edited.
        if (!excl && o.tag_gen != f->gen) reread_tag(o);
        if (o.tag.root == 0) continue;
        // The snapshot is patched only where the file reports that the remove or insert took
        // effect.
        if (was && f->cdx->remove(o.tag, old_key, r) && patch) {
          std::size_t at = find_entry(o, old_key, r);
          if (at < o.snap.size()) o.snap.erase(at);
        }
        if (is && f->cdx->insert(o.tag, new_key, r) && patch) o.snap.insert(lower_entry(o, new_key, r), new_key, r);
        f->cdx->bump(&o.tag);
        changed = true;
      }
      // The file's own new stamp is recorded so that this write is not taken for another program's
      // change and does not raise gen.
      if (changed) f->seen = f->cdx->stamp();
    } catch (const CdxError& e) {
      index_fatal(e, f->path);
    }
  }
}

std::size_t Table::Impl::lower_entry(const Order& o, std::string_view key, std::uint32_t r) const {
  std::size_t lo = 0, hi = o.snap.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (detail::compare_entries(o.snap.key(mid), o.snap.recs[mid], key, r, o.tag.descending) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::size_t Table::Impl::find_entry(const Order& o, std::string_view key, std::uint32_t r) const {
  std::size_t at = lower_entry(o, key, r);
  // When the binary-search position does not hold the pair, every entry is checked; snap.size()
  // means absent.
  if (at < o.snap.size() && o.snap.recs[at] == r && o.snap.key(at) == key) return at;
  for (std::size_t i = 0; i < o.snap.size(); ++i)
    if (o.snap.recs[i] == r && o.snap.key(i) == key) return i;
  return o.snap.size();
}

std::unique_ptr<KeyExpr> Table::Impl::compile(const std::string& expr) {
  auto e = KeyExpr::compile(expr, layout);
  // The first failure loads container_names into the layout once and retries the compile with
  // them.
  if (!e && !long_names_tried) {
    long_names_tried = true;
    layout.long_names = container_names();
    if (!layout.long_names.empty()) e = KeyExpr::compile(expr, layout);
  } else if (!e && !layout.long_names.empty()) {
    e = KeyExpr::compile(expr, layout);
  }
  return e;
}

KeyList Table::Impl::collect(const Order& o) {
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
  // In pieces of a megabyte.
  std::string chunk, one;
  for (std::uint32_t first = 1; first <= upto; first += per) {
    std::uint32_t n = std::min(per, upto - first + 1);
    read_records(first, n, chunk);
    const char* base = chunk.data();
    for (std::uint32_t i = 0; i < n; ++i) {
      one.assign(base + static_cast<std::size_t>(i) * record_len, record_len);
      std::uint32_t r = first + i;
      if (!in_order(o, one, r)) continue;
      keys += key_of(o, one, r);
      recs.push_back(r);
    }
  }
  std::vector<std::uint32_t> idx(recs.size());
  std::iota(idx.begin(), idx.end(), 0u);
  const bool desc = o.tag.descending;
  if (kl <= 8) {
    // Short keys (a date) are sorted as numbers: the key's bytes in order,
    // then the record number, which also keeps equal keys in record order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byval(recs.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
      std::uint64_t v = 0;
      // For example, the 4-byte key 01 02 03 04 gives v = 0x0102030400000000; a descending tag
      // sorts on ~v, which reverses the order.
      for (std::size_t b = 0; b < 8; ++b)
        v = (v << 8) | (b < kl ? static_cast<unsigned char>(keys[i * kl + b]) : 0u);
      byval[i] = {desc ? ~v : v, static_cast<std::uint32_t>(i)};
    }
    std::sort(byval.begin(), byval.end());  // records were collected in rising order
    for (std::size_t i = 0; i < byval.size(); ++i) idx[i] = byval[i].second;
  } else {
    // Longer keys are compared bytewise, with the record number breaking ties.
    std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
      int c = std::memcmp(keys.data() + a * kl, keys.data() + b * kl, kl);
      if (c != 0) return (c < 0) != desc;
      return recs[a] < recs[b];
    });
  }
  out.keys.reserve(keys.size());
  out.recs.reserve(recs.size());
  const bool unique = o.tag.unique();
  for (std::size_t i = 0; i < idx.size(); ++i) {
    std::string_view k(keys.data() + idx[i] * kl, kl);
    // A unique tag keeps only the first entry of each run of equal keys in sort order.
    if (unique && !out.recs.empty() && out.key(out.size() - 1) == k) continue;
    out.keys.append(k);
    out.recs.push_back(recs[idx[i]]);
  }
  return out;
}

std::shared_ptr<IndexFile> Table::Impl::attached(const std::string& path) {
  for (auto& o : orders)
    if (o.file->path == path) return o.file;
  return nullptr;
}

bool Table::Impl::structural_name(const std::string& path) const {
  return platform::upper(stem_of(path)) == platform::upper(stem_of(file));
}

Order Table::Impl::make_order(const std::shared_ptr<IndexFile>& f, const CdxTag& t) {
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

bool Table::index_on(const std::string& tag, const std::string& key_expr, const std::string& cdx_file,
                     const IndexOptions& options) {
  auto& p = *p_;
  auto expr = p.compile(key_expr);
  if (!expr) return false;
  // The tag name is trimmed, upper-cased and cut to 10 characters; an empty name returns false.
  std::string name = platform::upper(platform::trim(tag)).substr(0, 10);
  if (name.empty()) return false;
  std::string path = cdx_file.empty() ? index_file_name(p.file) : cdx_file;
  if (std::string found = existing_index(path, this); !found.empty()) path = found;

  // A file that is already attached is reused, and the tag is added to it.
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
        // The temporary name is the path plus the process id plus ".new".
        building = path + "." + std::to_string(getpid()) + ".new";
        f->cdx = CdxFile::create(building);
      }
    } catch (const CdxError& e) {
      // An os_errno of zero or less is reported as corruption; anything else is reported as a
      // create error.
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
  // The options byte sets 0x01 for a unique tag and 0x08 for a FOR condition on top of 0x60.
  def.options = static_cast<std::uint8_t>(0x60 | (options.unique ? 0x01 : 0) | (def.for_expr.empty() ? 0 : 0x08));
  def.descending = options.descending;
  if (!def.for_expr.empty()) {
    auto cond = p.compile(def.for_expr);
    // The FOR condition must compile to a logical value.
    if (!cond || cond->kind() != Kind::Logical) return false;
  }
  Order o = p.make_order(f, def);
  // The keys are collected from the records before the index lock is taken.
  o.snap = p.collect(o);
  try {
    detail::IndexLock held(*f->cdx, true);
    if (!p.excl) p.notice_changes(*f);
    CdxTag written = f->cdx->write_tag(o.tag, o.snap);
    written.pad = o.tag.pad;
    o.tag = written;
    if (!building.empty()) {
      // A failed rename removes the temporary file and is reported through index_fatal.
      if (::rename(building.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(building.c_str());
        throw CdxError("Create error: " + path, e);
      }
      f->cdx->renamed(path);
    }
    f->seen = f->cdx->stamp();
    o.snap_gen = f->gen;
  } catch (const CdxError& e) {
    if (!building.empty()) ::unlink(building.c_str());
    index_fatal(e, path);
  }
  // The table's own index is flagged in its header, so that other programs
  // open and keep it with the table; only while no one else has it open,
  // since the flag also chooses the lock offsets.
  if (p.excl && p.structural_name(path)) set_structural_flag(true);
  // An existing tag of the same name in the same file is dropped. The new order goes last and
  // becomes the controlling order, the scope is cleared, and the table moves to the top.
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
  std::string path = existing_index(cdx_file, this);
  if (path.empty()) return false;
  // A file that is already attached returns true and changes nothing.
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
    // A busy file goes through index_fatal; an os_errno of 0 is reported as corruption, and
    // anything else as an open error.
    if (e.os_errno == CdxError::kBusy) index_fatal(e, path);
    if (e.os_errno == 0) fatal(errorlog::EG_CORRUPTION, kSubCorrupt, "Corruption detected", path);
    fatal(errorlog::EG_OPEN, kSubOpen, "Open error", path, errorlog::win_error_from_errno(e.os_errno));
  }
  int first = 0;
  // A tag whose upper-case name matches any attached order, in any file, is skipped. The first tag
  // added becomes the controlling order; if none is added, the order and position stay as they
  // were.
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
  // 0 selects record order; 1 to orders.size() select an order.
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

// The current record is not moved.
void Table::clear_orders() {
  p_->orders.clear();
  p_->ctl = 0;
}

std::vector<std::pair<std::string, std::uint32_t>> Table::order_keys(int n) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  // n is 1-based; an out-of-range n gives an empty list.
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
    std::string e;
    try {
      e = o.file->cdx->verify(o.tag);
    } catch (const CdxError& x) {
      index_fatal(x, o.file->path);
    }
    // Each tag that reports a problem adds one line of the form "TAG: message".
    if (!e.empty()) out += o.tag.name + ": " + e + "\n";
  }
  return out;
}

}  // namespace dbf
