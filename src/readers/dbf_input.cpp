#include "readers/dbf_input.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace readers {

namespace {

using platform::str_columns;
using platform::trim;
using platform::upper;

enum class Type { Number, Date, Text };

struct Field {
  const char* name;
  Type type;
};

struct TableSpec {
  std::string comun::JobContext::*file;
  const char* alias;
  const char* empty_box;
  std::vector<Field> fields;
};

void fail(const comun::JobContext& job, const std::string& text) {
  platform::ui::beep();
  platform::ui::warning(text, job.CVERSION);
}

std::string display_name(const std::string& file) {
  return upper(std::filesystem::path(dbf::table_file_name(file)).filename().string());
}

// Every field the conversions need, present and of a type they can read.
bool structure_ok(const comun::JobContext& job, const dbf::Table& t, const std::string& file,
                  const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    int pos = t.field_pos(f.name);
    if (pos < 0) {
      fail(job, std::string("FALTA EL CAMPO ") + f.name + " EN " + display_name(file));
      return false;
    }
    char type = t.fields()[static_cast<std::size_t>(pos)].type;
    if (f.type == Type::Number && type != 'N' && type != 'F') {
      fail(job, std::string("EL CAMPO ") + f.name + " DE " + display_name(file) + " DEBE SER NUMERICO");
      return false;
    }
    if (f.type == Type::Date && type != 'D') {
      fail(job, std::string("EL CAMPO ") + f.name + " DE " + display_name(file) + " DEBE SER FECHA");
      return false;
    }
  }
  return true;
}

// Opens a table shared in a new work area; nullptr after its box.
dbf::Table* open(const comun::JobContext& job, const TableSpec& layout) {
  const std::string& file = job.*layout.file;
  dbf::select(0);
  if (!dbf::use(file, layout.alias, false)) {
    fail(job, "NO SE PUEDE ABRIR " + display_name(file));
    return nullptr;
  }
  dbf::Table* t = dbf::current();
  if (!structure_ok(job, *t, file, layout.fields)) return nullptr;
  if (t->reccount() == 0) {  // deleted records count
    fail(job, layout.empty_box);
    return nullptr;
  }
  return t;
}

// The first record that is not deleted; the blank record past the end when
// there is none.
void first(dbf::Table& t) {
  t.go_top();
  while (!t.eof() && t.deleted()) t.skip();
}
void next(dbf::Table& t) {
  t.skip();
  while (!t.eof() && t.deleted()) t.skip();
}

std::string num(const dbf::Table& t, const char* field, int width, int decimals = 0) {
  return trim(str_columns(t.get_number(field), width, decimals));
}
std::string text_trimmed(const dbf::Table& t, const char* field) { return trim(t.get(field)); }

comun::Row header_row(const dbf::Table& t) {
  std::string moneda = t.get("MONEDA");
  return comun::InvoiceHeader::make({
      // Five columns: points of sale reach 99999.
      .point_of_sale = num(t, "PTOVTA", 5),
      .voucher_type = num(t, "TIPOCOMP", 3),
      .concept_code = num(t, "CONCEPTO", 1),
      .voucher_date = t.get_date("FECHACOMP"),
      .payment_due_date = t.get_date("FECHAVTO"),
      .service_from = t.get_date("FECHADESDE"),
      .service_to = t.get_date("FECHAHASTA"),
      .doc_number = num(t, "CUIT", 11),
      .doc_type = num(t, "TIPODOC", 2),
      .net_taxed = num(t, "GRAVADO", 13, 2),
      .not_taxed = num(t, "NOGRAVADO", 13, 2),
      .exempt = num(t, "EXENTO", 13, 2),
      .total = num(t, "TOTAL", 13, 2),
      .currency = trim(moneda).empty() ? "PES" : moneda,
      .exchange_rate = t.get_number("TIPOCAMBIO") == 0 ? "1.00" : num(t, "TIPOCAMBIO", 10, 3),
      .voucher_count = t.get_number("CANTCOMP") == 0 ? "1" : num(t, "CANTCOMP", 5),
      .buyer_name = text_trimmed(t, "RAZONSOC"),
  });
}

}  // namespace

bool LEODATOSENTRADADBF(comun::JobContext& job) {
  using JC = comun::JobContext;
  auto& rec = job.records;

  const TableSpec cabe{&JC::CFILECABECERA, "cabe", "ARCHIVO CABECERA VACIO",
                       {{"PTOVTA", Type::Number}, {"TIPOCOMP", Type::Number}, {"CONCEPTO", Type::Number},
                        {"FECHACOMP", Type::Date}, {"FECHAVTO", Type::Date}, {"FECHADESDE", Type::Date},
                        {"FECHAHASTA", Type::Date}, {"CUIT", Type::Number}, {"TIPODOC", Type::Number},
                        {"GRAVADO", Type::Number}, {"NOGRAVADO", Type::Number}, {"EXENTO", Type::Number},
                        {"TOTAL", Type::Number}, {"MONEDA", Type::Text}, {"TIPOCAMBIO", Type::Number},
                        {"CANTCOMP", Type::Number}, {"RAZONSOC", Type::Text}}};
  dbf::Table* t = open(job, cabe);
  if (!t) return false;
  first(*t);
  rec.ACABENT.push_back(header_row(*t));
  if (!job.CPTOVTADEFAULT.empty())
    comun::InvoiceHeaderEdit(rec.ACABENT.back()).set_point_of_sale(job.CPTOVTADEFAULT);

  struct Optional {
    TableSpec layout;
    bool all_records;
    std::vector<comun::Row>* list;
    std::function<comun::Row(const dbf::Table&)> row;
  };
  const std::vector<Optional> optional = {
      {{&JC::CFILEIVA, "iva", "ARCHIVO IVA VACIO",
        {{"CODIGO", Type::Number}, {"GRAVADO", Type::Number}, {"IMPUESTO", Type::Number}}},
       true, &rec.ACABIVA,
       [](const dbf::Table& r) {
         return comun::VatLine::make({.rate_code = num(r, "CODIGO", 1),
                                     .taxable_base = num(r, "GRAVADO", 13, 2),
                                     .vat_amount = num(r, "IMPUESTO", 13, 2)});
       }},
      {{&JC::CFILEOTROSIMP, "otim", "ARCHIVO OTROS IMPUESTOS VACIO",
        {{"CODIGO", Type::Number}, {"DESCRIP", Type::Text}, {"GRAVADO", Type::Number},
         {"ALICUOTA", Type::Number}, {"IMPUESTO", Type::Number}}},
       true, &rec.ACABOTI,
       [](const dbf::Table& r) {
         // Two columns: codes 13 and 99 exist.
         return comun::OtherTaxLine::make({.tax_code = num(r, "CODIGO", 2),
                                          .description = text_trimmed(r, "DESCRIP"),
                                          .taxable_base = num(r, "GRAVADO", 13, 2),
                                          .rate = num(r, "ALICUOTA", 6, 2),
                                          .amount = num(r, "IMPUESTO", 13, 2)});
       }},
      {{&JC::CFILEOPCI, "opci", "ARCHIVO OPCIONALES VACIO", {{"ID", Type::Text}, {"DESCRIP", Type::Text}}},
       true, &rec.ACABOPC,
       [](const dbf::Table& r) {
         return comun::OptionalDataLine::make({.code = text_trimmed(r, "ID"), .value = text_trimmed(r, "DESCRIP")});
       }},
      {{&JC::CFILEMULT, "mult", "ARCHIVO COMPRADORES MULTIPLES",
        {{"DOCTIPO", Type::Text}, {"DOCNRO", Type::Text}, {"PORCENTAJE", Type::Text}}},
       false, &rec.ACABMUL,
       [](const dbf::Table& r) {
         return comun::BuyerLine::make(
             {.doc_type = r.get("DOCTIPO"), .doc_number = r.get("DOCNRO"), .share = r.get("PORCENTAJE")});
       }},
      {{&JC::CFILEASOC, "asoc", "ARCHIVO COMPROBANTES ASOCIADOS VACIO",
        {{"TIPOCOMP", Type::Number}, {"PTOVTA", Type::Number}, {"NROCOMP", Type::Number},
         {"CUIT", Type::Number}, {"FECHA", Type::Number}}},
       true, &rec.AASOCENT,
       [](const dbf::Table& r) {
         return comun::AssociatedVoucherLine::make({.voucher_type = num(r, "TIPOCOMP", 3),
                                                   .point_of_sale = num(r, "PTOVTA", 5),
                                                   .number = num(r, "NROCOMP", 8),
                                                   .cuit = num(r, "CUIT", 11),
                                                   .voucher_date = num(r, "FECHA", 8)});
       }},
      {{&JC::CFILEPERASOC, "paso", "ARCHIVO PERIODOS ASOCIADOS VACIO",
        {{"FECHADESDE", Type::Number}, {"FECHAHASTA", Type::Number}}},
       false, &rec.APERASOC,
       [](const dbf::Table& r) {
         return comun::AssociatedPeriod::make({.from = num(r, "FECHADESDE", 8), .to = num(r, "FECHAHASTA", 8)});
       }},
  };

  for (const Optional& o : optional) {
    const std::string& file = job.*o.layout.file;
    if (file.empty() || !platform::is_regular_file(dbf::table_file_name(file))) continue;
    dbf::Table* table = open(job, o.layout);
    if (!table) return false;
    first(*table);
    // A table whose records are all deleted gives no row.
    while (!table->eof()) {
      o.list->push_back(o.row(*table));
      if (!o.all_records) break;
      next(*table);
    }
  }
  return true;
}

}  // namespace readers
