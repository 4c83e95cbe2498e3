#include "driver/result_writers.h"

#include <cmath>
#include <cstdio>

#include "platform/text.h"

namespace driver {

using platform::padl;
using platform::padr;
using platform::str_digits;
using platform::str_plain;
using platform::trim;
using platform::val;

namespace {

std::string join(const std::vector<std::string>& f) {
  std::string s;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i) s += ',';
    s += f[i];
  }
  return s;
}

// The first `count` elements of a row (fewer when the row is shorter), each
// followed by a comma.
std::string elements_with_commas(const comun::Row& row, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count && i < row.size(); ++i) s += row[i] + ",";
  return s;
}

}  // namespace

std::string result_line(const AuthorizationOutcome& o) {
  return join({o.docnro, o.cae, o.nrocomp, o.vtocae, o.resultado, o.obscod, o.obstxt, o.codbar,
               o.qrurl, o.ptovta});
}

std::string recovery_line(const AuthorizationOutcome& o, const std::string& what) {
  return "CAE " + o.cae + " COMPROBANTE " + o.nrocomp + " VTO " + o.vtocae +
         " AUTORIZADO PERO NO SE PUDO GRABAR " + what;
}

std::string response_log_line(const AuthorizationOutcome& o, const std::string& total,
                              const platform::LocalTime& t, const std::string& address,
                              const std::string& computer, const std::string& user) {
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", t.year, t.month, t.day);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return join({o.docnro, o.cae, o.nrocomp, o.vtocae, o.resultado, o.obscod, o.obstxt, o.qrurl,
               trim(total), date, time, address, computer, user});
}

std::vector<std::string> request_log_lines(const comun::InvoiceRecordSet& r) {
  std::vector<std::string> out;
  // Every header element before the buyer name.
  out.push_back("CABECERA: " + elements_with_commas(r.header().row(), comun::InvoiceHeader::kBuyerName));
  for (const auto& row : r.ACABIVA)
    out.push_back(std::string(22, ' ') + "IVA: " + elements_with_commas(row, row.size()));
  for (const auto& row : r.ACABOTI)
    out.push_back(std::string(10, ' ') + "OTROS IMPUESTOS: " +
                  elements_with_commas(row, row.size()));
  return out;
}

std::string log_file_name(const comun::JobContext& job, const std::string& kind) {
  return job.CFILELOG + kind + str_plain(job.NCUITEMISOR) + ".log";
}

std::string amount15(double v) {
  double r = platform::round_half_away(v, 3);
  bool neg = r < 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", std::fabs(r));
  std::string s = buf;
  auto dot = s.find('.');
  std::string ip = s.substr(0, dot), dec = s.substr(dot + 1);
  if (ip.size() + (neg ? 1 : 0) > 9) return "***,***,***.***";
  std::string grouped;
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i && (ip.size() - i) % 3 == 0) grouped += ',';
    grouped += ip[i];
  }
  if (neg) grouped = "-" + grouped;
  return padl(grouped, 11) + "." + dec;
}

std::string debug_amounts_text(const comun::InvoiceRecordSet& r) {
  const comun::InvoiceHeader h = r.header();
  double iva = 0, trib = 0;
  for (const auto& row : r.ACABIVA) iva += val(comun::VatLine(row).vat_amount());
  for (const auto& row : r.ACABOTI) trib += val(comun::OtherTaxLine(row).amount());
  const std::pair<const char*, double> lines[] = {
      {"Neto gravado (ImpNeto)", val(h.net_taxed())}, {"No gravado   (TotalConc)", val(h.not_taxed())},
      {"Exentos      (OpEx)", val(h.exempt())},       {"Iva          (ImpIva)", iva},
      {"Otros Imp.   (ImpTrib)", trib},               {"Total        (ImpTotal)", val(h.total())},
  };
  std::string s;
  for (const auto& [label, v] : lines) {
    if (!s.empty()) s += "\r\n";
    s += padr(label, 25) + amount15(v);
  }
  return s;
}

std::string qr_total(const std::string& element13) {
  std::string t = trim(element13);
  // Decimals as written: the digits after the point of the number the text begins with.
  int decimals = 0;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++decimals;
      ++i;
    }
  }
  return str_plain(val(t), decimals);
}

std::string qr_file_name(const comun::JobContext& job, double type, double pv,
                         const std::string& nrocomp) {
  std::string ext = trim(job.param(17));
  if (job.LQRDIFERENCIADO)
    return job.CPATHOUT + str_digits(type, 3) + "-" + str_digits(pv, 5) + "-" +
           str_digits(val(nrocomp), 8) + "." + ext;
  return job.CPATHOUT + "qr." + ext;
}

}  // namespace driver
