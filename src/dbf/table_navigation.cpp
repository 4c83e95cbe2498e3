// Navigation: record order or the controlling order, scopes, filters,
// hidden deleted records, and seeks.
#include <algorithm>
#include <cmath>

#include "dbf/table_impl.h"
#include "platform/text.h"

namespace dbf {

// Moves the current record in record-number order, or along the controlling order's snapshot of
// sorted keys. A scope narrows the snapshot to a half-open span [lo, hi) of positions found by
// binary search. visible skips deleted records when they are hidden and records the filter
// rejects. top, bottom, skip1 and seek_probe share the bof, eof and found flags and leave the
// record buffer loaded through load or load_at. scan_scope reads the records of the scope in
// chunks of about a megabyte, in record-number order, and reports where each one stands in the
// order.
std::string Table::Impl::probe(const Order& o, const std::string& text) const {
  std::string k = detail::key_of_text(o.kind, text, o.tag.key_len);
  // A probe longer than the tag's key is cut to the key length.
  if (k.size() > static_cast<std::size_t>(o.tag.key_len)) k.resize(static_cast<std::size_t>(o.tag.key_len));
  return k;
}

std::pair<std::size_t, std::size_t> Table::Impl::scope_range(const Order& o) const {
  std::size_t lo = 0, hi = o.snap.size();
  // Gives the first position whose key compares at or above p, or strictly above p when strict is
  // set; the bottom bound uses strict, so keys that match the bottom probe stay in scope.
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
  // A top bound above the bottom bound gives an empty span.
  if (hi < lo) hi = lo;
  return {lo, hi};
}

bool Table::Impl::seek_probe(Order& o, const std::string& q, bool soft) {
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
  // Only the first visible entry at or after the insertion point is checked, so exact matches on
  // hidden records are passed over.
  if (i < hi && cmp_prefix(o, o.snap.key(i), q) == 0) {
    load_at(o, i);
    found = true;
    return true;
  }
  found = false;
  // A soft seek that misses stops on the next visible key in scope; otherwise the table goes to
  // eof.
  if (soft && i < hi) load_at(o, i);
  else go_eof();
  return false;
}

bool Table::Impl::visible(std::uint32_t r) {
  if (settings().deleted_hidden && rec_deleted(r)) return false;
  if (!filter) return true;
  // The filter is evaluated on the loaded record, so checking visibility moves the current record;
  // that is why callers such as skip1 save rec first.
  load(r);
  return filter(*owner);
}

std::size_t Table::Impl::pos_in(const Order& o, std::uint32_t r) const {
  // Tries the hint first, then a key search when r is the loaded record, then a full scan.
  // snap.size() means r is not in the order.
  if (hint < o.snap.size() && o.snap.recs[hint] == r) return hint;
  if (r == rec && !eof && o.key) {
    std::size_t at = find_entry(o, key_of(o, buf, r), r);
    if (at < o.snap.size()) return at;
  }
  for (std::size_t i = 0; i < o.snap.size(); ++i)
    if (o.snap.recs[i] == r) return i;
  return o.snap.size();
}

void Table::Impl::top() {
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
    // When no record is visible, eof and bof are both set.
    bof = true;
    return;
  }
  // The count is refreshed so that records appended by others are seen.
  refresh_count();
  for (std::uint32_t r = 1; r <= count; ++r)
    if (visible(r)) {
      load(r);
      return;
    }
  go_eof();
  bof = true;
}

void Table::Impl::bottom() {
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

void Table::Impl::skip1(bool fwd) {
  const std::uint32_t start = rec;  // a filter moves rec while it looks
  if (Order* o = ready_order()) {
    auto [lo, hi] = scope_range(*o);
    // Skipping forward at eof stays at eof; skipping back lands on the last visible entry in
    // scope.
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
      // When the current record is not in the order, p is snap.size(), so the loop does not run
      // and the table goes to eof.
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
      // Moving back past the first visible record goes to top; if nothing is visible at all, the
      // starting record is reloaded, and bof is set in both cases.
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
    // Starts one below rec; the min keeps an eof position from starting past count. For example,
    // rec 5 tries 4, 3, 2 and 1.
    for (std::uint32_t r = std::min(rec, count + 1); r-- > 1;)
      if (visible(r)) {
        load(r);
        return;
      }
    top();
    // The start <= count test keeps a record number past the end from being loaded.
    if (eof && start <= count) load(start);
    bof = true;
  }
}

void Table::Impl::set_deletion_flag(char flag) {
  if (eof) return;
  // This check comes before the write, so a table whose index expression cannot be maintained is
  // refused rather than left with a stale index.
  require_maintainable();
  std::string before = buf;
  buf[0] = flag;
  write_exact(&flag, 1, rec_offset(rec));
  // The copy taken before the change lets index_record move or drop keys whose FOR condition or
  // key depends on the flag.
  index_record(&before, buf, rec);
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
    // skip(0) reloads the current record.
    p_->load(p_->rec);
    return;
  }
  for (long i = 0; i < std::abs(n); ++i) {
    p_->skip1(n > 0);
    if ((n > 0 && p_->eof) || (n < 0 && p_->bof)) break;
  }
}

void Table::set_scope(const std::string& top, const std::string& bottom) {
  p_->scope_top = top;
  p_->scope_bottom = bottom;
}

void Table::clear_scope() { set_scope("", ""); }

// Without an order, this counts every record, including filtered and deleted ones.
std::size_t Table::scope_size() {
  auto& p = *p_;
  if (Order* o = p.ready_order()) {
    auto [lo, hi] = p.scope_range(*o);
    return hi - lo;
  }
  return p.refresh_count();
}

void Table::scan_scope(const std::function<void(std::size_t place, std::uint32_t recno,
                                                std::string_view record)>& visit) {
  auto& p = *p_;
  constexpr std::uint32_t kNone = UINT32_MAX;
  // The place of each record of the span [first, last], kNone for a record
  // outside the scope; without an order every record is in its own place.
  std::uint32_t first = 1, last = 0;
  std::vector<std::uint32_t> place_of;
  if (Order* o = p.ready_order()) {
    auto [lo, hi] = p.scope_range(*o);
    // An empty scope visits nothing.
    if (lo == hi) return;
    first = UINT32_MAX;
    for (std::size_t i = lo; i < hi; ++i) {
      first = std::min(first, o->snap.recs[i]);
      last = std::max(last, o->snap.recs[i]);
    }
    // For example, the scope records 7, 3 and 9 give first 3, last 9 and seven slots, with
    // place_of[4]=0, place_of[0]=1 and place_of[6]=2.
    place_of.assign(std::size_t(last - first) + 1, kNone);
    for (std::size_t i = lo; i < hi; ++i)
      place_of[o->snap.recs[i] - first] = static_cast<std::uint32_t>(i - lo);
  } else {
    last = p.refresh_count();
  }
  if (first < 1) first = 1;  // a damaged index's record 0 is no record
  // For example, 100-byte records give 10485 records per read.
  const std::uint32_t per = std::max<std::uint32_t>(1, (1u << 20) / p.record_len);
  std::string chunk;
  for (std::uint64_t at = first; at <= last; at += per) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(per, last - at + 1));
    p.read_records(static_cast<std::uint32_t>(at), n, chunk);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto r = static_cast<std::uint32_t>(at + i);
      // Without an order, a record's place is recno - 1.
      const std::uint32_t place = place_of.empty() ? r - 1 : place_of[r - first];
      if (place == kNone) continue;
      visit(place, r, std::string_view(chunk).substr(std::size_t(i) * p.record_len, p.record_len));
    }
  }
}

std::pair<std::size_t, std::size_t> Table::field_span(int pos) const {
  if (pos < 0 || pos >= static_cast<int>(p_->fields.size()))
    fatal(kEgNoVar, 1449, "Variable does not exist", p_->file, 0, std::to_string(pos + 1));
  return {static_cast<std::size_t>(p_->offs[pos]), static_cast<std::size_t>(p_->fields[pos].len)};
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
      // A 4-byte number key holds the rounded integer value; any other length gets number_key.
      q = o->tag.key_len == 4 ? detail::int_key(static_cast<std::int32_t>(std::lround(key))) : detail::number_key(key);
      break;
    case Kind::Date:
      q = detail::number_key(key);  // a Julian day number
      break;
  }
  return p_->seek_probe(*o, q, soft.value_or(settings().softseek));
}

}  // namespace dbf
