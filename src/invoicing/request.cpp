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
  const comun::InvoiceHeader h = records.header();

  double vat_total = 0;
  for (const auto& row : records.ACABIVA) vat_total += platform::val(comun::VatLine(row).vat_amount());
  double other_total = 0;
  for (const auto& row : records.ACABOTI) other_total += platform::val(comun::OtherTaxLine(row).amount());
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
  r.element(12, "PtoVta", plain_width(platform::round_half_away(platform::val(h.point_of_sale()), 0), 5));
  r.element(12, "CbteTipo", trim(h.voucher_type()));
  r.close(9, "FeCabReq");
  r.open(9, "FeDetReq");
  r.open(12, "FECAEDetRequest");
  r.element(15, "Concepto", trim(h.concept_code()));
  r.element(15, "DocTipo", trim(h.doc_type()));
  r.element(15, "DocNro", or_default(h.doc_number(), "0"));
  r.element(15, "CbteDesde", plain_width(first, 8));
  r.element(15, "CbteHasta", plain_width(first + platform::val(h.voucher_count()) - 1, 8));
  r.element(15, "CbteFch", trim(h.voucher_date()));
  r.element(15, "ImpTotal", trim(h.total()));
  r.element(15, "ImpTotConc", or_default(h.not_taxed(), "0.00"));
  r.element(15, "ImpNeto", or_default(h.net_taxed(), "0.00"));
  r.element(15, "ImpOpEx", or_default(h.exempt(), "0.00"));
  r.element(15, "ImpTrib", plain_width(platform::round_half_away(other_total, 2), 13, 2));
  r.element(15, "ImpIVA", plain_width(platform::round_half_away(vat_total, 2), 13, 2));
  if (!blank(h.service_from())) r.element(15, "FchServDesde", trim(h.service_from()));
  if (!blank(h.service_to())) r.element(15, "FchServHasta", trim(h.service_to()));
  if (!blank(h.payment_due_date())) r.element(15, "FchVtoPago", trim(h.payment_due_date()));
  r.element(15, "MonId", trim(h.currency()));
  r.element(15, "MonCotiz", trim(h.exchange_rate()));

  if (!records.AASOCENT.empty()) {
    r.open(15, "CbtesAsoc");
    for (const auto& row : records.AASOCENT) {
      const comun::AssociatedVoucherLine a(row);
      r.open(18, "CbteAsoc");
      r.element(21, "Tipo", trim(a.voucher_type()));
      r.element(21, "PtoVta", trim(a.point_of_sale()));
      r.element(21, "Nro", trim(a.number()));
      r.element(21, "Cuit", trim(a.cuit()));
      r.element(21, "CbteFch", trim(a.voucher_date()));
      r.close(18, "CbteAsoc");
    }
    r.close(15, "CbtesAsoc");
  }
  // Judged on the amount as sent, so taxes that cancel out send no block.
  if (platform::round_half_away(other_total, 2) != 0) {
    r.open(15, "Tributos");
    for (const auto& row : records.ACABOTI) {
      const comun::OtherTaxLine t(row);
      r.open(18, "Tributo");
      r.element(21, "Id", trim(t.tax_code()));
      if (!blank(t.description())) r.element(21, "Desc", trim(t.description()));
      if (!blank(t.taxable_base())) r.element(21, "BaseImp", trim(t.taxable_base()));
      if (!blank(t.rate())) r.element(21, "Alic", trim(t.rate()));
      r.element(21, "Importe", trim(t.amount()));
      r.close(18, "Tributo");
    }
    r.close(15, "Tributos");
  }
  if (!records.ACABIVA.empty()) {
    r.open(15, "Iva");
    for (const auto& row : records.ACABIVA) {
      const comun::VatLine v(row);
      r.open(18, "AlicIva");
      r.element(21, "Id", trim(v.rate_code()));
      r.element(21, "BaseImp", trim(v.taxable_base()));
      r.element(21, "Importe", trim(v.vat_amount()));
      r.close(18, "AlicIva");
    }
    r.close(15, "Iva");
  }
  if (!records.ACABOPC.empty()) {
    r.open(15, "Opcionales");
    for (const auto& row : records.ACABOPC) {
      const comun::OptionalDataLine o(row);
      r.open(18, "Opcional");
      r.element(21, "Id", trim(o.code()));
      r.element(21, "Valor", trim(o.value()));
      r.close(18, "Opcional");
    }
    r.close(15, "Opcionales");
  }
  if (!records.ACABMUL.empty()) {
    r.open(15, "Compradores");
    for (const auto& row : records.ACABMUL) {
      const comun::BuyerLine b(row);
      r.open(18, "Comprador");
      r.element(21, "DocTipo", trim(b.doc_type()));
      r.element(21, "DocNro", trim(b.doc_number()));
      r.element(21, "Porcentaje", trim(b.share()));
      r.close(18, "Comprador");
    }
    r.close(15, "Compradores");
  }
  if (!records.APERASOC.empty()) {
    const comun::AssociatedPeriod p(records.APERASOC.front());
    r.open(15, "PeriodoAsoc");
    r.element(18, "FchDesde", trim(p.from()));
    r.element(18, "FchHasta", trim(p.to()));
    r.close(15, "PeriodoAsoc");
  }
  if (!records.AACTIVI.empty()) {
    r.open(15, "Actividades");
    for (const auto& row : records.AACTIVI) {
      r.open(18, "Actividad");
      r.element(21, "Id", trim(comun::ActivityLine(row).activity_code()));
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
