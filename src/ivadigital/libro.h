// The sales part of the digital VAT book as the two fixed-width text files
// the authority's import takes, written from the VAT-book table for a range
// of issue dates.
#pragma once

#include <string>

#include "comun/job_context.h"

namespace ivadigital {

inline constexpr const char* kVoucherFileName = "libro_iva_digital_ventas_cbte.txt";
inline constexpr const char* kRateFileName = "libro_iva_digital_ventas_alicuotas.txt";

// How a report ended. Written: both files were rewritten (possibly with no
// line at all when the range held no voucher). DeleteFailed: an old index or
// text file could not be deleted. OpenFailed: the table could not be opened.
// `message` is the text of the warning box shown for the failure.
struct ReportOutcome {
  enum class Kind { Written, DeleteFailed, OpenFailed };
  Kind kind = Kind::Written;
  std::string message;
  bool written() const { return kind == Kind::Written; }
};

// Writes ctx.CPATHOUT + kVoucherFileName (one 266-character line per
// voucher) and ctx.CPATHOUT + kRateFileName (one 62-character line per rate
// with a taxed base above zero) from the table CFILEIVADIG, in issue-date
// order, for the vouchers whose FECHAEMIS starts within [first, last] (each
// bound compared on as many leading characters as it has; an empty bound is
// no limit). The table is opened shared, so that vouchers can be recorded
// while the report runs; the report covers the records counted when it
// starts, once no recording is still filling one of them, and builds its
// date order once under the index name CFILECDXIVADIG. Every outcome shows its box (titled
// ctx.CVERSION), also in silent mode: the count of vouchers written, the
// empty range, or the failure; failed deletions also add their line to
// ctx.CFILEERROR.
ReportOutcome REPORTEIVADIGITAL(const comun::JobContext& ctx, const std::string& CFILEIVADIG,
                                const std::string& CFILECDXIVADIG, const std::string& first,
                                const std::string& last);

}  // namespace ivadigital
