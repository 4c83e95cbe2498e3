// Entry points of the operations, one row of the dispatch each. Every entry
// point lives in its own file (op_*.cpp, pidocae.cpp), so an operation is
// plugged in by replacing that file. Each one ends the run when it returns
// (exit code 0).
#pragma once

#include <string>

#include "comun/job_context.h"

namespace driver {

void op_dollar_quotes(comun::JobContext& ctx);          // "$"
void op_server_check(comun::JobContext& ctx);           // "T", or parameter 1 "/I"
void op_connectivity_check(comun::JobContext& ctx);     // "X", or parameter 1 "/U"
void op_vat_book(comun::JobContext& ctx);               // "LI"
void op_certificate_report(comun::JobContext& ctx);     // "V"
void op_voucher_query(comun::JobContext& ctx);          // "C"
void op_last_number(comun::JobContext& ctx);            // "L"
void op_currency_quote(comun::JobContext& ctx);         // "E"
void op_taxpayer_lookup(comun::JobContext& ctx);        // "I"
void op_max_records(comun::JobContext& ctx);            // "R"
// The invoice operation (anything else: CSV, "D", "Q", "A") is invoice_branch, in pidocae.h.


}  // namespace driver
