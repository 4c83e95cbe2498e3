#include "ivadigital/libro.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/borra.h"
#include "comun/dbf_access.h"
#include "dbf/dbf.h"
#include "errorlog/errors.h"
#include "ivadigital/decimal.h"
#include "ivadigital/record.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/unique_fd.h"

namespace ivadigital {

namespace {

constexpr const char* kAlias = "iva";
constexpr const char* kEngineAlias = "IVA";  // as the engine keeps it
constexpr const char* kTag = "fechaemis";
constexpr const char* kKey = "FECHAEMIS";

// Fields 1 to 22 of the table make the voucher line, in table order.
constexpr std::size_t kVoucherFields = 22;

struct RateColumns {
  const char* base;
  const char* code;
  const char* vat;
};
// The order of the rate lines of one voucher.
constexpr RateColumns kRates[] = {
    {"NG105", "0004", "IMP105"}, {"NG21", "0005", "IMP21"}, {"NG27", "0006", "IMP27"},
    {"NG5", "0008", "IMP5"},     {"NG250", "0009", "IMP250"},
};
constexpr std::size_t kRateCount = std::size(kRates);

// What the report files may hold in memory between them, and the bounds
// of the blocks they are written in.
constexpr std::size_t kHeldBytes = 16u << 20, kMinBlock = 4096, kMaxBlock = 1u << 20;

ReportOutcome fail(ReportOutcome::Kind kind, const std::string& message, const std::string& title) {
  platform::ui::warning(message, title);
  return {kind, message};
}

// The numeric value of a field's text is above zero: a number with no minus
// sign and a digit other than 0 (blanks and tabs before it skipped, reading
// stops at the first character that cannot belong to it).
bool above_zero(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  bool point = false, nonzero = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '1' && c <= '9') nonzero = true;
    else if (c == '.' && !point) point = true;
    else if (c != '0') break;
  }
  return nonzero && !neg;
}

// Fields of a record copied one after the other: neighbours in the record
// are copied in one piece.
class Pieces {
 public:
  void add(std::pair<std::size_t, std::size_t> span) {
    if (!spans_.empty() && spans_.back().first + spans_.back().second == span.first)
      spans_.back().second += span.second;
    else spans_.push_back(span);
    width_ += span.second;
  }
  void append_to(std::string& line, std::string_view record) const {
    for (const auto& [at, n] : spans_) line.append(record.data() + at, n);
  }
  std::string_view of(std::string_view record) const {
    return record.substr(spans_[0].first, width_);
  }
  std::size_t width() const { return width_; }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::size_t width_ = 0;
};

// One report file whose lines are put where the date order places them
// while the table is read in record order: the file's size is known ahead,
// and each line goes to its offset. A block of the file is held in memory
// until its bytes are all there, or until the lines that reach its end
// leave it (a run of lines in date order that are also in record order
// fills a block from front to back, and once past it puts nothing more
// there); it is then written where it belongs. So about a block for each
// such run is held at a time; past `most` bytes held, the block just put
// into is written out at once. Like WRITEFILE the file is created only
// when it has lines, and a file that cannot be written loses them quietly.
class PlacedFile {
 public:
  PlacedFile(const std::string& name, std::uint64_t size, std::size_t block, std::size_t most)
      : size_(size), block_(block), most_(most) {
    if (size_ == 0) return;
    fd_.reset(platform::open_file(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    blocks_.resize(static_cast<std::size_t>((size_ + block_ - 1) / block_));
  }
  ~PlacedFile() { close(); }
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;

  void put(std::uint64_t at, std::string_view bytes) {
    while (!bytes.empty() && at < size_) {
      const std::size_t b = static_cast<std::size_t>(at / block_);
      const std::size_t from = static_cast<std::size_t>(at % block_), len = length(b);
      const std::size_t n = std::min(bytes.size(), len - from);
      auto& blk = blocks_[b];
      if (!blk) blk = std::make_unique<Block>();
      if (!blk->data) {
        blk->data.reset(new char[len]);  // every byte written is put first
        held_ += len;
      }
      std::memcpy(blk->data.get() + from, bytes.data(), n);
      blk->hold(from, from + n);
      blk->done += n;
      // Complete, left behind, or more than may be held: out it goes.
      if (blk->done == len || from + n == len || held_ > most_) write_out(b);
      at += n;
      bytes.remove_prefix(n);
    }
  }

  void close() {
    for (std::size_t b = 0; b < blocks_.size(); ++b)
      if (blocks_[b]) write_out(b);
    blocks_.clear();
    fd_.reset();
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;  // the block's bytes while some are held
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // [from, to) held
    std::size_t done = 0;                                    // bytes put, held or written out
    void hold(std::size_t from, std::size_t to) {
      for (auto& p : parts)
        if (p.second == from) {
          p.second = to;
          for (auto& q : parts)
            if (&q != &p && q.first == to) {
              p.second = q.second;
              q = parts.back();
              parts.pop_back();
              break;
            }
          return;
        }
      parts.emplace_back(from, to);
    }
  };

  std::size_t length(std::size_t b) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(block_, size_ - std::uint64_t(b) * block_));
  }

  void write_out(std::size_t b) {
    auto& blk = blocks_[b];
    for (const auto& [from, to] : blk->parts)
      for (std::size_t done = from; fd_ && done < to;) {
        ssize_t n = ::pwrite(fd_.get(), blk->data.get() + done, to - done,
                             static_cast<off_t>(std::uint64_t(b) * block_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    blk->parts.clear();
    if (blk->data) {
      held_ -= length(b);
      blk->data.reset();
    }
    if (blk->done == length(b)) blk.reset();
  }

  std::uint64_t size_;
  std::size_t block_, most_;
  std::size_t held_ = 0;
  std::vector<std::unique_ptr<Block>> blocks_;
  platform::UniqueFd fd_;
};

// What each place of the date order puts into the two files: nothing for a
// voucher taken back (or recorded after the report began), else the voucher
// line and one rate line for each rate whose bit is set. Where a place's
// lines go is what the places before it put: kept as sums every kStep
// places, and added up from there.
class Places {
 public:
  static constexpr std::uint8_t kHidden = 0x80, kSeen = 0x40, kRates = 0x1F;

  Places(std::size_t n, std::size_t line_len, const std::size_t (&rate_len)[kRateCount])
      : what_(n, kHidden), line_len_(line_len) {
    for (unsigned m = 0; m < 32; ++m)
      for (std::size_t k = 0; k < kRateCount; ++k)
        if (m & (1u << k)) rate_bytes_[m] += rate_len[k];
  }
  std::uint8_t& operator[](std::size_t place) { return what_[place]; }

  // Once every place is known: the sums, and the two files' sizes.
  void settle() {
    sums_.clear();
    Offsets at{0, 0};
    for (std::size_t p = 0; p < what_.size(); ++p) {
      if (p % kStep == 0) sums_.push_back(at);
      add(at, what_[p]);
    }
    total_ = at;
  }
  struct Offsets {
    std::uint64_t line, rates;
  };
  Offsets total() const { return total_; }
  Offsets at(std::size_t place) const {
    Offsets o = sums_[place / kStep];
    for (std::size_t p = place - place % kStep; p < place; ++p) add(o, what_[p]);
    return o;
  }

 private:
  static constexpr std::size_t kStep = 16;
  void add(Offsets& o, std::uint8_t w) const {
    if (w & kHidden) return;
    o.line += line_len_;
    o.rates += rate_bytes_[w & kRates];
  }
  std::vector<std::uint8_t> what_;
  std::size_t line_len_;
  std::size_t rate_bytes_[32] = {};
  std::vector<Offsets> sums_;
  Offsets total_{0, 0};
};

}  // namespace

ReportOutcome REPORTEIVADIGITAL(const comun::JobContext& ctx, const std::string& CFILEIVADIG,
                                const std::string& CFILECDXIVADIG, const std::string& first,
                                const std::string& last) {
  errorlog::Frame frame("REPORTEIVADIGITAL");
  const std::string& title = ctx.CVERSION;
  using Kind = ReportOutcome::Kind;

  // The engine has a single table driver (DBF with CDX orders); only the
  // automatic opening of a same-named index needs switching off.
  dbf::set_autoopen(false);

  if (!comun::BORRA(CFILECDXIVADIG, ctx)) return fail(Kind::DeleteFailed, "ERROR AL BORRAR INDICES ANTIGUOS", title);

  // The table is opened shared, not exclusive, and kept open from the
  // building of the date order to the last line: a voucher being recorded
  // meanwhile must not be refused (it would be lost). settle_records()
  // waits for a recording still filling its record and keeps the records
  // counted then unchanged; the report covers exactly those, and later
  // recordings append after them undisturbed.
  if (!comun::NUSE(CFILEIVADIG, kAlias, false))
    return fail(Kind::OpenFailed, "ERROR AL ABRIR BD EN FORMA EXCLUSIVA", title);
  dbf::Table* t = dbf::table(kEngineAlias);
  const std::optional<std::uint32_t> settled = t->settle_records();
  if (!settled) {
    dbf::close_alias(kEngineAlias);
    return fail(Kind::OpenFailed, "ERROR AL ABRIR BD EN FORMA EXCLUSIVA", title);
  }
  t->index_on(kTag, kKey, platform::disk_path(CFILECDXIVADIG));
  dbf::set_autoopen(true);

  const std::string voucher_file = ctx.CPATHOUT + kVoucherFileName;
  const std::string rate_file = ctx.CPATHOUT + kRateFileName;
  for (const std::string& f : {voucher_file, rate_file})
    if (!comun::BORRA(f, ctx)) return fail(Kind::DeleteFailed, "ERROR AL BORRAR " + f, title);

  // Where the fields of the lines lie in a record, found once (a field the
  // table lacks is a run-time error here).
  auto span = [&](const char* name) { return t->field_span(t->field_pos(name)); };
  Pieces voucher_line, rate_head;
  for (std::size_t i = 0; i < kVoucherFields; ++i) voucher_line.add(span(kFields[i].name));
  for (const char* name : {"TIPOCOMP", "PTOVTA", "NROCOMP"}) rate_head.add(span(name));
  Pieces rate_base[kRateCount], rate_vat[kRateCount];
  std::size_t rate_len[kRateCount];
  for (std::size_t k = 0; k < kRateCount; ++k) {
    rate_base[k].add(span(kRates[k].base));
    rate_vat[k].add(span(kRates[k].vat));
    rate_len[k] = rate_head.width() + rate_base[k].width() + 4 + rate_vat[k].width() + 2;
  }

  t->set_order(std::string(kTag));
  t->set_scope(first, last);

  // The date order is walked as the table lies: a table in date order
  // would be read in order either way, but one whose dates run in no order
  // would be read a record here and a record there, or held in memory
  // whole. A first reading finds what each place of the order puts into
  // the files, and so where each place's lines go; a second one puts them
  // there. A run of places whose records also follow each other in the
  // file goes to the files in order: how many such runs there are decides
  // how much of the files is held at a time.
  Places places(t->scope_size(), voucher_line.width() + 2, rate_len);
  std::size_t runs = 0;
  auto shown = [&](std::uint32_t recno, std::string_view rec) {
    // The run hides deleted records; a report started without that setting
    // must still leave out a voucher that was taken back.
    return !(rec[0] == '*' || recno > *settled);
  };
  t->scan_scope([&](std::size_t place, std::uint32_t recno, std::string_view rec) {
    std::uint8_t what = Places::kSeen;
    if (place == 0 || !(places[place - 1] & Places::kSeen)) ++runs;
    if (!shown(recno, rec)) what |= Places::kHidden;
    else
      for (std::size_t k = 0; k < kRateCount; ++k)
        if (above_zero(rate_base[k].of(rec))) what |= static_cast<std::uint8_t>(1u << k);
    places[place] = what;
  });
  places.settle();
  long count = 0;
  const std::size_t block = std::clamp<std::size_t>(
      std::bit_floor(kHeldBytes / std::max<std::size_t>(1, 2 * runs)), kMinBlock, kMaxBlock);
  PlacedFile vouchers(voucher_file, places.total().line, block, kHeldBytes / 2),
      rates(rate_file, places.total().rates, block, kHeldBytes / 2);
  std::string line;
  t->scan_scope([&](std::size_t place, std::uint32_t, std::string_view rec) {
    const std::uint8_t what = places[place];
    if (what & Places::kHidden) return;
    ++count;
    const Places::Offsets at = places.at(place);
    line.clear();
    voucher_line.append_to(line, rec);
    line.append("\r\n", 2);
    vouchers.put(at.line, line);
    line.clear();
    for (std::size_t k = 0; k < kRateCount; ++k) {
      if (!(what & (1u << k))) continue;
      rate_head.append_to(line, rec);
      rate_base[k].append_to(line, rec);
      line.append(kRates[k].code);
      rate_vat[k].append_to(line, rec);
      line.append("\r\n", 2);
    }
    rates.put(at.rates, line);
  });
  vouchers.close();
  rates.close();

  if (count == 0)
    platform::ui::msg("NO EXISTEN REGISTROS ENTRE LAS FECHAS SELECCIONADAS: " + first + " " + last, title);
  else
    platform::ui::msg("SE PROCESARON " + std::to_string(count) + " REGISTROS", title);

  dbf::close_alias(kEngineAlias);
  comun::BORRA(CFILECDXIVADIG, ctx);
  return {Kind::Written, ""};
}

}  // namespace ivadigital
