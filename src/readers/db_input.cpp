#include "readers/db_input.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "comun/writefile.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ini.h"
#include "platform/odbc.h"
#include "platform/ui.h"

namespace readers {

namespace {

using platform::odbc::ResultSet;
using platform::str_columns;
using platform::trim;
using platform::val;

const char* const kSection = "CONEXION";

struct Settings {
  std::string ip, port, user, password;
};

Settings read_settings(const comun::JobContext& job) {
  auto entry = [&](const char* key, const std::string& def) {
    std::string v = platform::ini::read(job.CFILEINI, kSection, key, "");
    return v.empty() ? def : v;
  };
  Settings s;
  s.ip = entry("Ip", "localhost");
  std::string port = platform::ini::read(job.CFILEINI, kSection, "Puerto", "");
  double port_value = port.empty() ? 3306 : val(port);
  // Five columns: every TCP port fits.
  s.port = trim(str_columns(port_value, 5));
  s.user = entry("Usuario", "root");
  s.password = entry("Password", platform::settings::db_default_password());
  return s;
}

bool is_access(comun::InputKind kind) { return kind == comun::InputKind::Access; }

std::string executable_folder() {
  std::filesystem::path exe(platform::executable_path());
  std::string dir = exe.parent_path().string();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Builds the connection string with `password_text` standing for the
// password. mdbtools reads attribute values literally (no braces), so for
// Access the values go in plain and a value holding ";" is refused instead:
// `refused` names its attribute.
std::string build(const comun::JobContext& job, comun::InputKind kind, const Settings& s,
                  const std::string& password_text, bool mask, std::string* refused) {
  using platform::odbc::brace;
  if (is_access(kind)) {
    std::string path = database_location(job, kind);
    if (refused) {
      if (path.find(';') != std::string::npos) *refused = "DBQ";
      else if (s.user.find(';') != std::string::npos) *refused = "UID";
      else if (s.password.find(';') != std::string::npos) *refused = "PWD";
    }
    return "DRIVER=" + brace(platform::settings::odbc_access_driver()) + ";DBQ=" + path +
           ";UID=" + s.user + ";PWD=" + password_text;
  }
  std::string cs = "DRIVER=" + brace(platform::settings::odbc_mysql_driver()) +
                   ";DATABASE=" + brace(database_location(job, kind)) +
                   ";SERVER=" + brace(s.ip) + ";port=" + brace(s.port) + ";UID=" + brace(s.user) +
                   ";PWD=" + (mask ? "{" + password_text + "}" : brace(password_text)) + ";";
  // The callers' texts are Windows-1252, which the server calls latin1.
  cs += "CHARSET=latin1;";
  std::string socket = platform::settings::mysql_socket();
  if (!socket.empty()) cs += "SOCKET=" + brace(socket) + ";";
  return cs;
}

void box(const comun::JobContext& job, const std::string& text) {
  platform::ui::warning(text, job.CVERSION);
}

// "YYYY-MM-DD..." as a date column reads becomes YYYYMMDD; every other
// text is taken as the database gives it.
std::string date_text(const std::string& v) {
  if (v.size() >= 10 && v[4] == '-' && v[7] == '-')
    return v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
  return v;
}

std::string num(const std::string& v, int width, int decimals = 0) {
  return trim(str_columns(val(v), width, decimals));
}

struct TableSpec {
  const char* name;
  std::vector<const char*> columns;
};

const TableSpec kCabe{"zorvcabe",
                      {"PTOVTA", "TIPOCOMP", "CONCEPTO", "FECHACOMP", "FECHAVTO", "FECHADESDE",
                       "FECHAHASTA", "CUIT", "TIPODOC", "GRAVADO", "NOGRAVADO", "EXENTO", "TOTAL",
                       "MONEDA", "TIPOCAMBIO", "CANTCOMP", "RAZONSOC"}};
const TableSpec kIva{"zorviva", {"CODIGO", "GRAVADO", "IMPUESTO"}};
const TableSpec kOtim{"zorvotim", {"CODIGO", "DESCRIP", "GRAVADO", "ALICUOTA", "IMPUESTO"}};
const TableSpec kMult{"zorvmult", {"TIPODOC", "CUIT", "TOTAL"}};
// Read only to learn that it is there: the result step writes into it.
const TableSpec kCae{"zorvcae", {}};

// A row's values by column name.
class Fields {
 public:
  Fields(const ResultSet& rs, const std::vector<std::string>* row) : rs_(rs), row_(row) {}
  std::string operator()(const char* column) const {
    if (!row_) return "";
    int i = rs_.column(column);
    return (*row_)[static_cast<std::size_t>(i)];
  }

 private:
  const ResultSet& rs_;
  const std::vector<std::string>* row_;
};

comun::Row header_row(const Fields& f) {
  std::string moneda = f("MONEDA");
  std::string rate = f("TIPOCAMBIO");
  std::string count = f("CANTCOMP");
  return comun::InvoiceHeader::make({
      .point_of_sale = num(f("PTOVTA"), 5),
      .voucher_type = num(f("TIPOCOMP"), 3),
      .concept_code = num(f("CONCEPTO"), 1),
      .voucher_date = date_text(f("FECHACOMP")),
      .payment_due_date = date_text(f("FECHAVTO")),
      .service_from = date_text(f("FECHADESDE")),
      .service_to = date_text(f("FECHAHASTA")),
      .doc_number = num(f("CUIT"), 11),
      .doc_type = num(f("TIPODOC"), 2),
      .net_taxed = num(f("GRAVADO"), 13, 2),
      .not_taxed = num(f("NOGRAVADO"), 13, 2),
      .exempt = num(f("EXENTO"), 13, 2),
      .total = num(f("TOTAL"), 13, 2),
      .currency = trim(moneda).empty() ? "PES" : moneda,
      .exchange_rate = val(rate) == 0 ? "1.00" : num(rate, 10, 3),
      .voucher_count = val(count) == 0 ? "1" : num(count, 5),
      .buyer_name = trim(f("RAZONSOC")),
  });
}

}  // namespace

std::string database_location(const comun::JobContext& job, comun::InputKind kind) {
  if (is_access(kind)) {
    if (!job.CFILEDATABASE.empty() && job.CFILEDATABASE.front() == '/') return job.CFILEDATABASE;
    return executable_folder() + job.CFILEDATABASE;
  }
  return trim(job.param(8));
}

std::string connection_string(const comun::JobContext& job, comun::InputKind kind) {
  Settings s = read_settings(job);
  return build(job, kind, s, s.password, false, nullptr);
}

bool LEODATOSENTRADAMYSQL(comun::JobContext& job, comun::InputKind kind) {
  Settings s = read_settings(job);
  std::string location = database_location(job, kind);

  // A MySQL database is no file of the caller's; only its name is checked.
  bool present = is_access(kind) ? std::filesystem::is_regular_file(location) : !location.empty();
  if (!present) {
    box(job, "DATABASE " + location + " INEXISTENTE...");
    return false;
  }

  std::string refused;
  std::string cs = build(job, kind, s, s.password, false, &refused);
  if (job.LDEBUG) {
    std::string stars(s.password.size(), '*');
    platform::ui::msg("TIPO DE CONEXION: " + build(job, kind, s, stars, true, nullptr), "");
  }

  platform::odbc::Error err;
  std::shared_ptr<platform::odbc::Connection> conn;
  if (refused.empty()) {
    // The mdbtools driver hands texts over in the code page MDBICONV names
    // (UTF-8 by default); the callers' texts are Windows-1252.
    if (is_access(kind)) ::setenv("MDBICONV", "WINDOWS-1252", 1);
    conn = platform::odbc::Connection::connect(cs, err);
  } else {
    err = {0, "", "CARACTER ; NO ADMITIDO EN " + refused};
  }
  if (!conn) {
    std::string head = is_access(kind) ? "NO SE PUEDE CONECTAR A ACCESS " : "NO SE PUEDE CONECTAR AL SERVIDOR SQL ";
    std::string detail = std::to_string(err.native) + " " + err.text;
    box(job, head + "\r\n" + detail);
    comun::WRITEFILE(job.CFILEERROR, head + detail);
    return false;
  }

  auto read = [&](const TableSpec& t, ResultSet& out) {
    if (!conn->query(std::string("SELECT * FROM ") + t.name, out)) {
      box(job, std::string("NO SE PUEDE LEER LA TABLA ") + t.name + "\r\n" +
                   std::to_string(conn->last_native_error()) + " " + conn->last_error_text());
      return false;
    }
    for (const char* column : t.columns) {
      if (out.column(column) < 0) {
        box(job, std::string("FALTA LA COLUMNA ") + column + " EN LA TABLA " + t.name);
        return false;
      }
    }
    return true;
  };
  ResultSet cabe, iva, otim, mult, cae;
  if (!read(kCabe, cabe) || !read(kIva, iva) || !read(kOtim, otim) || !read(kMult, mult) ||
      !read(kCae, cae))
    return false;

  // Ends the reads' transaction, so the server holds no snapshot or table
  // metadata lock while the voucher is being authorized.
  conn->commit();

  auto& rec = job.records;
  rec.ACABENT.push_back(header_row(Fields(cabe, cabe.rows.empty() ? nullptr : &cabe.rows.front())));
  if (!job.CPTOVTADEFAULT.empty())
    comun::InvoiceHeaderEdit(rec.ACABENT.back()).set_point_of_sale(job.CPTOVTADEFAULT);

  for (const auto& row : iva.rows) {
    Fields f(iva, &row);
    rec.ACABIVA.push_back(comun::VatLine::make({.rate_code = num(f("CODIGO"), 1),
                                               .taxable_base = num(f("GRAVADO"), 13, 2),
                                               .vat_amount = num(f("IMPUESTO"), 13, 2)}));
  }
  for (const auto& row : otim.rows) {
    Fields f(otim, &row);
    // Two columns: codes 13 and 99 exist.
    rec.ACABOTI.push_back(comun::OtherTaxLine::make({.tax_code = num(f("CODIGO"), 2),
                                                    .description = trim(f("DESCRIP")),
                                                    .taxable_base = num(f("GRAVADO"), 13, 2),
                                                    .rate = num(f("ALICUOTA"), 6, 2),
                                                    .amount = num(f("IMPUESTO"), 13, 2)}));
  }
  for (const auto& row : mult.rows) {
    Fields f(mult, &row);
    rec.ACABMUL.push_back(comun::BuyerLine::make(
        {.doc_type = num(f("TIPODOC"), 2), .doc_number = num(f("CUIT"), 11), .share = num(f("TOTAL"), 13, 2)}));
  }

  job.db = std::move(conn);
  return true;
}

bool database_writable(comun::JobContext& job) {
  bool writable = false;
  if (job.db && !job.db->reports_read_only()) {
    // The result step's first statement, touching no row.
    writable = job.db->execute("DELETE FROM zorvcae WHERE 1 = 0");
    job.db->rollback();
  }
  if (writable) return true;
  std::string location = database_location(job, job.CTIPOCONEX);
  box(job, "LA BASE DE DATOS " + location + " NO ADMITE ESCRITURA\r\n" +
               "NO SE SOLICITA EL CAE: EL RESULTADO NO PODRIA GUARDARSE");
  comun::WRITEFILE(job.CFILEERROR, "LA BASE DE DATOS " + location + " NO ADMITE ESCRITURA: NO SE SOLICITA EL CAE");
  return false;
}

}  // namespace readers
