#include "ivadigital/record.h"

#include <algorithm>

#include "ivadigital/ivadigital.h"
#include "platform/text.h"

namespace ivadigital {

const std::array<FieldSpec, kFieldCount> kFields = {{
    {"FECHAEMIS", 8},   {"TIPOCOMP", 3},    {"PTOVTA", 5},      {"NROCOMP", 20},
    {"NROCOMPH", 20},   {"CODDOC", 2},      {"NRODOC", 20},     {"RAZONSOC", 30},
    {"IMPOTOT", 15},    {"NOGRAVADO", 15},  {"PERCNOCAT", 15},  {"EXENTO", 15},
    {"PERCNACION", 15}, {"PERCIIBB", 15},   {"PERCMUNIC", 15},  {"IMPINTERNO", 15},
    {"CODMON", 3},      {"TIPOCAMBIO", 10}, {"CANTALICUO", 1},  {"CODOPER", 1},
    {"OTROSTRIB", 15},  {"FECHAVTO", 8},    {"NG105", 15},      {"IMP105", 15},
    {"NG21", 15},       {"IMP21", 15},      {"NG27", 15},       {"IMP27", 15},
    {"NG5", 15},        {"IMP5", 15},       {"NG250", 15},      {"IMP250", 15},
}};

namespace {

std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (name == kFields[i].name) return i;
  return kFields.size();  // unreachable for the names used below
}

}  // namespace

Fixed dvs_checked(std::string_view value, int width, long long scale) {
  Fixed out;
  std::string text;
  if (scale > 1) {
    Decimal v = Decimal::parse(value).times(static_cast<unsigned long long>(scale));
    text = v.columns(15, 0);
    if (text.find('*') != std::string::npos) out.lost = true;
  } else {
    text = std::string(value);
  }
  text = platform::trim(text);
  if (width < 0) width = 0;
  std::size_t w = static_cast<std::size_t>(width);
  if (text.size() > w) {
    std::string_view dropped = std::string_view(text).substr(0, text.size() - w);
    if (dropped.find_first_not_of('0') != std::string_view::npos) out.lost = true;
    out.text = text.substr(text.size() - w);
  } else {
    out.text = std::string(w - text.size(), '0') + text;
  }
  return out;
}

std::string DVS(std::string_view value, int width, long long scale) {
  return dvs_checked(value, width, scale).text;
}

VatSums sum_vat(const std::vector<comun::Row>& ACABIVA) {
  static constexpr long long kCodes[5] = {4, 5, 6, 8, 9};
  VatSums s;
  for (const auto& row : ACABIVA) {
    const comun::VatLine line(row);
    Decimal code = Decimal::parse(line.rate_code());
    for (std::size_t k = 0; k < 5; ++k) {
      if (code.equals_int(kCodes[k])) {
        s.base[k] += Decimal::parse(line.taxable_base());
        s.vat[k] += Decimal::parse(line.vat_amount());
        break;
      }
    }
  }
  return s;
}

TaxBuckets sum_other_taxes(const std::vector<comun::Row>& ACABOTI) {
  TaxBuckets b;
  for (const auto& row : ACABOTI) {
    const comun::OtherTaxLine line(row);
    Decimal code = Decimal::parse(line.tax_code());
    Decimal amount = Decimal::parse(line.amount());
    auto is = [&](std::initializer_list<long long> codes) {
      for (long long c : codes)
        if (code.equals_int(c)) return true;
      return false;
    };
    if (is({13})) b.nocat += amount;
    else if (is({1, 6})) b.nacion += amount;
    else if (is({2, 5, 7})) b.iibb += amount;
    else if (is({3, 8})) b.munic += amount;
    else if (is({4})) b.interno += amount;
    else b.otros += amount;
  }
  return b;
}

VatBookRecord build_record(const std::vector<comun::Row>& ACABENT,
                           const std::vector<comun::Row>& ACABIVA,
                           const std::vector<comun::Row>& ACABOTI, const std::string& CNROCOMP) {
  const comun::InvoiceHeader h = comun::InvoiceHeader::first_of(ACABENT);
  VatBookRecord r;

  auto put = [&](std::string_view field, std::string_view value, long long scale = 1) {
    std::size_t i = index_of(field);
    Fixed f = dvs_checked(value, kFields[i].width, scale);
    r.values[i] = f.text;
    if (f.lost) r.overflows.push_back({std::string(field), platform::trim(value)});
  };
  // A sum goes through its two-decimal, 15-column text first; a sum too
  // large for those columns becomes asterisks there and zeros in the field.
  auto put_sum = [&](std::string_view field, const Decimal& sum) {
    std::size_t i = index_of(field);
    std::string text = sum.columns(15, 2);
    Fixed f = dvs_checked(text, kFields[i].width, 100);
    r.values[i] = f.text;
    if (f.lost || text.find('*') != std::string::npos)
      r.overflows.push_back({std::string(field), sum.str(2)});
  };
  auto set = [&](std::string_view field, std::string_view value) {
    std::size_t i = index_of(field);
    r.values[i] = platform::padr(value, static_cast<std::size_t>(kFields[i].width));
  };

  put("FECHAEMIS", h.voucher_date());
  put("TIPOCOMP", h.voucher_type());
  put("PTOVTA", h.point_of_sale());
  put("NROCOMP", CNROCOMP);
  put("NROCOMPH", CNROCOMP);
  put("CODDOC", h.doc_type());
  put("NRODOC", h.doc_number());
  set("RAZONSOC", platform::trim(std::string_view(h.buyer_name()).substr(0, 30)));
  put("IMPOTOT", h.total(), 100);
  put("NOGRAVADO", h.not_taxed(), 100);
  put("EXENTO", h.exempt(), 100);

  TaxBuckets b = sum_other_taxes(ACABOTI);
  put_sum("PERCNOCAT", b.nocat);
  put_sum("PERCNACION", b.nacion);
  put_sum("PERCIIBB", b.iibb);
  put_sum("PERCMUNIC", b.munic);
  put_sum("IMPINTERNO", b.interno);
  put_sum("OTROSTRIB", b.otros);

  put("CODMON", h.currency());
  put("TIPOCAMBIO", h.exchange_rate(), 1000000);
  std::size_t rows = ACABIVA.size();
  set("CANTALICUO", rows < 10 ? std::to_string(rows) : std::string("*"));
  if (rows >= 10) r.overflows.push_back({"CANTALICUO", std::to_string(rows)});
  set("CODOPER", " ");
  put("FECHAVTO", h.payment_due_date());

  VatSums v = sum_vat(ACABIVA);
  static constexpr const char* kBase[5] = {"NG105", "NG21", "NG27", "NG5", "NG250"};
  static constexpr const char* kVat[5] = {"IMP105", "IMP21", "IMP27", "IMP5", "IMP250"};
  for (std::size_t k = 0; k < 5; ++k) {
    put_sum(kBase[k], v.base[k]);
    put_sum(kVat[k], v.vat[k]);
  }
  std::stable_sort(r.overflows.begin(), r.overflows.end(),
                   [](const Overflow& a, const Overflow& b) { return index_of(a.field) < index_of(b.field); });
  return r;
}

std::string lost_record_line(const std::vector<comun::Row>& ACABENT, const std::string& CNROCOMP) {
  const comun::InvoiceHeader h = comun::InvoiceHeader::first_of(ACABENT);
  return "LIBRO DE IVA DIGITAL: NO SE GRABO EL COMPROBANTE " +
         platform::str_digits(platform::val(h.voucher_type()), 3) + "-" +
         platform::str_digits(platform::val(h.point_of_sale()), 5) + "-" +
         platform::str_digits(platform::val(CNROCOMP), 8);
}

}  // namespace ivadigital
