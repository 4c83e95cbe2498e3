#include "ivadigital/libro.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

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

// One report file, open from its first line to the end of the report and
// written in large blocks. Like WRITEFILE it appends each line with CR LF
// and creates the file only when a line comes, so a range without vouchers
// leaves no file.
class LineFile {
 public:
  explicit LineFile(std::string name) : name_(std::move(name)) {}
  ~LineFile() { close(); }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  void add(std::string_view line) {
    buf_.append(line);
    buf_.append("\r\n", 2);
    if (buf_.size() >= kFlushBytes) flush();
  }
  void close() {
    flush();
    fd_.reset();
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 20;
  void flush() {
    if (buf_.empty()) return;
    if (!fd_)
      fd_.reset(platform::open_file(name_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    // As WRITEFILE: a file that cannot be written loses the lines quietly.
    for (std::size_t done = 0; fd_ && done < buf_.size();) {
      ssize_t n = ::write(fd_.get(), buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }
  std::string name_;
  std::string buf_;
  platform::UniqueFd fd_;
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

  // Field positions, found once.
  int line_fields[kVoucherFields];
  for (std::size_t i = 0; i < kVoucherFields; ++i) line_fields[i] = t->field_pos(kFields[i].name);
  const int tipo = t->field_pos("TIPOCOMP"), ptovta = t->field_pos("PTOVTA"), nro = t->field_pos("NROCOMP");
  int rate_base[std::size(kRates)], rate_vat[std::size(kRates)];
  for (std::size_t k = 0; k < std::size(kRates); ++k) {
    rate_base[k] = t->field_pos(kRates[k].base);
    rate_vat[k] = t->field_pos(kRates[k].vat);
  }

  t->set_order(std::string(kTag));
  t->set_scope(first, last);
  t->go_top();

  LineFile vouchers(voucher_file), rates(rate_file);
  std::string line, head;
  long count = 0;
  for (; !t->eof(); t->skip()) {
    // The run hides deleted records; a report started without that setting
    // must still leave out a voucher that was taken back.
    if (t->deleted() || t->recno() > *settled) continue;
    ++count;
    line.clear();
    for (int pos : line_fields) line.append(t->field_at(pos));
    vouchers.add(line);
    head.clear();
    head.append(t->field_at(tipo)).append(t->field_at(ptovta)).append(t->field_at(nro));
    for (std::size_t k = 0; k < std::size(kRates); ++k) {
      const std::string_view base = t->field_at(rate_base[k]);
      if (!above_zero(base)) continue;
      line.assign(head).append(base).append(kRates[k].code).append(t->field_at(rate_vat[k]));
      rates.add(line);
    }
  }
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
