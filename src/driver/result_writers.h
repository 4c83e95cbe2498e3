// The texts an authorized voucher leaves behind: the result line, the two
// logs, the debug summary of amounts and the QR file name.
#pragma once

#include <string>
#include <vector>

#include "comun/job_context.h"
#include "platform/env.h"

namespace driver {

// The values the result writers share once a voucher is authorized.
struct AuthorizationOutcome {
  std::string docnro;    // header element 8, as the input holds it
  std::string cae;
  std::string nrocomp;
  std::string vtocae;    // YYYYMMDD
  std::string resultado;
  std::string obscod;
  std::string obstxt;    // every "," already replaced by "-"
  std::string ptovta;    // as answered
  std::string codbar;
  std::string qrurl;
};

// Ten fields joined by "," (zorvcae.csv).
std::string result_line(const AuthorizationOutcome& o);

// The line left in the error file when an authorized voucher's result
// cannot be stored: "CAE " + CAE + " COMPROBANTE " + number + " VTO " + CAE
// due date + " AUTORIZADO PERO NO SE PUDO GRABAR " + where (and why).
std::string recovery_line(const AuthorizationOutcome& o, const std::string& what);

// Fourteen fields joined by "," (the response log).
std::string response_log_line(const AuthorizationOutcome& o, const std::string& total,
                              const platform::LocalTime& t, const std::string& address,
                              const std::string& computer, const std::string& user);

// "CABECERA: " line and one indented line per VAT and other-tax row.
std::vector<std::string> request_log_lines(const comun::InvoiceRecordSet& r);

// out + "zorvcae" + kind + CUIT in plain digits + ".log"
std::string log_file_name(const comun::JobContext& job, const std::string& kind);

// An amount right-aligned in 15 characters: up to nine integer digits in
// groups of three, three decimals; asterisks in every digit place when it
// does not fit.
std::string amount15(double v);

// The six lines of the debug summary of amounts (CR LF between them).
std::string debug_amounts_text(const comun::InvoiceRecordSet& r);

// The total as the QR URL carries it: plain digits with as many decimals as
// the header wrote.
std::string qr_total(const std::string& element13);

// out + type(3) + "-" + pv(5) + "-" + number(8) + "." + ext, or out + "qr." + ext.
std::string qr_file_name(const comun::JobContext& job, double type, double pv,
                         const std::string& nrocomp);

}  // namespace driver
