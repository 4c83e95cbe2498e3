#include "invoicing/request.h"

#include "invoicing/datosfac.h"
#include "platform/text.h"
#include "platform/xml.h"

namespace invoicing {

using platform::trim;


void RequestText::markup(int indent, std::string_view fixed) {
  lines_.push_back(std::string(static_cast<std::size_t>(indent), ' ') + std::string(fixed));
}

void RequestText::open(int indent, std::string_view name) {
  markup(indent, "<" + std::string(name) + ">");
}

void RequestText::close(int indent, std::string_view name) {
  markup(indent, "</" + std::string(name) + ">");
}

void RequestText::element(int indent, std::string_view name, std::string_view value) {
  std::string n(name);
  markup(indent, "<" + n + ">" + platform::xml::escape(value) + "</" + n + ">");
}

std::string RequestText::text() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void RequestText::auth(int indent, const comun::AccessCredentials* cred, std::string_view cuit) {
  open(indent, "Auth");
  if (cred) {
    element(indent + 3, "Token", cred->CTOKEN);
    element(indent + 3, "Sign", cred->CSIGN);
  }
  cuit_line_ = lines_.size();
  element(indent + 3, "Cuit", cuit);
  close(indent, "Auth");
}

std::string envelope_start() {
  return "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";
}

namespace {

std::string operation_start(std::string_view operation) {
  return "<" + std::string(operation) + " xmlns=\"" + kWsfeNamespace + "\">";
}

void envelope_end(RequestText& r) {
  r.markup(0, "</soap:Body>");
  r.markup(0, "</soap:Envelope>");
}

// Element n (1-based) of a row; rows shorter than their type are read as
// holding empty texts there.
std::string el(const comun::Row& row, std::size_t n) {
  return n >= 1 && n <= row.size() ? row[n - 1] : std::string();
}

bool blank(const std::string& s) { return trim(s).empty(); }

// "plain digits of width w": right-aligned in w columns, then trimmed.
std::string plain_width(double v, int width, int decimals = 0) {
  return trim(platform::str_columns(v, width, decimals));
}

std::string or_default(const std::string& s, const char* fallback) {
  std::string t = trim(s);
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

RequestText query_request(std::string_view operation, const comun::AccessCredentials* cred,
                          std::string_view cuit,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
  RequestText r;
  r.markup(0, envelope_start());
  r.markup(0, "<soap:Body>   ");
  r.markup(3, operation_start(operation));
  r.auth(6, cred, cuit);
  for (const auto& [name, value] : fields) r.element(6, name, value);
  r.close(3, operation);
  envelope_end(r);
  return r;
}

RequestText authorization_request(const comun::InvoiceRecordSet& records,
                                  const comun::AccessCredentials* cred, std::string_view cuit,
                                  long long number, std::string_view version_text) {
  static const comun::Row kNoRow;
  const comun::Row& h = records.ACABENT.empty() ? kNoRow : records.ACABENT.front();

  double vat_total = 0;
  for (const auto& row : records.ACABIVA) vat_total += platform::val(el(row, 3));
  double other_total = 0;
  for (const auto& row : records.ACABOTI) other_total += platform::val(el(row, 5));
  const double first = static_cast<double>(number);

  RequestText r;
  r.markup(0, envelope_start());
  r.markup(0, "<soap:Header/>");
  r.markup(0, "<soap:Body>");
  r.markup(3, operation_start("FECAESolicitar"));
  r.auth(6, cred, cuit);
  r.open(6, "FeCAEReq");
  r.open(9, "FeCabReq");
  r.element(12, "CantReg", plain_width(static_cast<double>(records.ACABENT.size()), 5));
  r.element(12, "PtoVta", plain_width(platform::round_half_away(platform::val(el(h, 1)), 0), 5));
  r.element(12, "CbteTipo", trim(el(h, 2)));
  r.close(9, "FeCabReq");
  r.open(9, "FeDetReq");
  r.open(12, "FECAEDetRequest");
  r.element(15, "Concepto", trim(el(h, 3)));
  r.element(15, "DocTipo", trim(el(h, 9)));
  r.element(15, "DocNro", or_default(el(h, 8), "0"));
  r.element(15, "CbteDesde", plain_width(first, 8));
  r.element(15, "CbteHasta", plain_width(first + platform::val(el(h, 16)) - 1, 8));
  r.element(15, "CbteFch", trim(el(h, 4)));
  r.element(15, "ImpTotal", trim(el(h, 13)));
  r.element(15, "ImpTotConc", or_default(el(h, 11), "0.00"));
  r.element(15, "ImpNeto", or_default(el(h, 10), "0.00"));
  r.element(15, "ImpOpEx", or_default(el(h, 12), "0.00"));
  r.element(15, "ImpTrib", plain_width(platform::round_half_away(other_total, 2), 13, 2));
  r.element(15, "ImpIVA", plain_width(platform::round_half_away(vat_total, 2), 13, 2));
  if (!blank(el(h, 6))) r.element(15, "FchServDesde", trim(el(h, 6)));
  if (!blank(el(h, 7))) r.element(15, "FchServHasta", trim(el(h, 7)));
  if (!blank(el(h, 5))) r.element(15, "FchVtoPago", trim(el(h, 5)));
  r.element(15, "MonId", trim(el(h, 14)));
  r.element(15, "MonCotiz", trim(el(h, 15)));

  if (!records.AASOCENT.empty()) {
    r.open(15, "CbtesAsoc");
    for (const auto& row : records.AASOCENT) {
      r.open(18, "CbteAsoc");
      r.element(21, "Tipo", trim(el(row, 1)));
      r.element(21, "PtoVta", trim(el(row, 2)));
      r.element(21, "Nro", trim(el(row, 3)));
      r.element(21, "Cuit", trim(el(row, 4)));
      r.element(21, "CbteFch", trim(el(row, 5)));
      r.close(18, "CbteAsoc");
    }
    r.close(15, "CbtesAsoc");
  }
  // Judged on the amount as sent, so taxes that cancel out send no block.
  if (platform::round_half_away(other_total, 2) != 0) {
    r.open(15, "Tributos");
    for (const auto& row : records.ACABOTI) {
      r.open(18, "Tributo");
      r.element(21, "Id", trim(el(row, 1)));
      if (!blank(el(row, 2))) r.element(21, "Desc", trim(el(row, 2)));
      if (!blank(el(row, 3))) r.element(21, "BaseImp", trim(el(row, 3)));
      if (!blank(el(row, 4))) r.element(21, "Alic", trim(el(row, 4)));
      r.element(21, "Importe", trim(el(row, 5)));
      r.close(18, "Tributo");
    }
    r.close(15, "Tributos");
  }
  if (!records.ACABIVA.empty()) {
    r.open(15, "Iva");
    for (const auto& row : records.ACABIVA) {
      r.open(18, "AlicIva");
      r.element(21, "Id", trim(el(row, 1)));
      r.element(21, "BaseImp", trim(el(row, 2)));
      r.element(21, "Importe", trim(el(row, 3)));
      r.close(18, "AlicIva");
    }
    r.close(15, "Iva");
  }
  if (!records.ACABOPC.empty()) {
    r.open(15, "Opcionales");
    for (const auto& row : records.ACABOPC) {
      r.open(18, "Opcional");
      r.element(21, "Id", trim(el(row, 1)));
      r.element(21, "Valor", trim(el(row, 2)));
      r.close(18, "Opcional");
    }
    r.close(15, "Opcionales");
  }
  if (!records.ACABMUL.empty()) {
    r.open(15, "Compradores");
    for (const auto& row : records.ACABMUL) {
      r.open(18, "Comprador");
      r.element(21, "DocTipo", trim(el(row, 1)));
      r.element(21, "DocNro", trim(el(row, 2)));
      r.element(21, "Porcentaje", trim(el(row, 3)));
      r.close(18, "Comprador");
    }
    r.close(15, "Compradores");
  }
  if (!records.APERASOC.empty()) {
    const comun::Row& p = records.APERASOC.front();
    r.open(15, "PeriodoAsoc");
    r.element(18, "FchDesde", trim(el(p, 1)));
    r.element(18, "FchHasta", trim(el(p, 2)));
    r.close(15, "PeriodoAsoc");
  }
  if (!records.AACTIVI.empty()) {
    r.open(15, "Actividades");
    for (const auto& row : records.AACTIVI) {
      r.open(18, "Actividad");
      r.element(21, "Id", trim(el(row, 1)));
      r.close(18, "Actividad");
    }
    r.close(15, "Actividades");
  }

  r.close(12, "FECAEDetRequest");
  r.close(9, "FeDetReq");
  r.close(6, "FeCAEReq");
  r.close(3, "FECAESolicitar");
  envelope_end(r);
  if (!version_text.empty())
    r.markup(0, "<!" + platform::xml::escape(platform::lower(version_text)) + ">");
  return r;
}

}  // namespace invoicing
