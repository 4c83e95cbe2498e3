#include "readers/db_input.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "comun/writefile.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/odbc.h"
#include "platform/text.h"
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
  // The INI layer takes the name as the disk holds it.
  const std::string ini = platform::disk_path(job.CFILEINI);
  auto entry = [&](const char* key, const std::string& def) {
    std::string v = platform::ini::read(ini, kSection, key, "");
    return v.empty() ? def : v;
  };
  Settings s;
  s.ip = entry("Ip", "localhost");
  std::string port = platform::ini::read(ini, kSection, "Puerto", "");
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
    // The driver opens the file under its name on disk; the debug box shows
    // the caller's name.
    return "DRIVER=" + brace(platform::settings::odbc_access_driver()) +
           ";DBQ=" + (mask ? path : platform::disk_path(path)) + ";UID=" + s.user +
           ";PWD=" + password_text;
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

// The texts the elements hold, from their columns' values.
template <int Width, int Decimals = 0>
std::string number(const std::string& v) {
  return num(v, Width, Decimals);
}
std::string trimmed(const std::string& v) { return trim(v); }
std::string currency(const std::string& v) { return trim(v).empty() ? "PES" : v; }
std::string exchange_rate(const std::string& v) { return val(v) == 0 ? "1.00" : num(v, 10, 3); }
std::string voucher_count(const std::string& v) { return val(v) == 0 ? "1" : num(v, 5); }

// The element of a row, the column it comes from and the text it becomes.
struct ColumnRule {
  std::size_t element;
  const char* column;
  std::string (*text)(const std::string&);
};

// Whether `rules` name every element of a row once, in the elements' order.
template <std::size_t N>
constexpr bool in_element_order(const ColumnRule (&rules)[N], std::size_t elements) {
  if (N != elements) return false;
  for (std::size_t k = 0; k < N; ++k)
    if (rules[k].element != k) return false;
  return true;
}

// Each table's columns, one per element of its kind of row and in the
// order of its elements.
template <typename Kind>
struct Columns;

template <>
struct Columns<comun::InvoiceHeader> {
  using H = comun::InvoiceHeader;
  static constexpr const char* table = "zorvcabe";
  static constexpr ColumnRule rules[] = {
      {H::kPointOfSale, "PTOVTA", number<5>},
      {H::kVoucherType, "TIPOCOMP", number<3>},
      {H::kConceptCode, "CONCEPTO", number<1>},
      {H::kVoucherDate, "FECHACOMP", date_text},
      {H::kPaymentDueDate, "FECHAVTO", date_text},
      {H::kServiceFrom, "FECHADESDE", date_text},
      {H::kServiceTo, "FECHAHASTA", date_text},
      {H::kDocNumber, "CUIT", number<11>},
      {H::kDocType, "TIPODOC", number<2>},
      {H::kNetTaxed, "GRAVADO", number<13, 2>},
      {H::kNotTaxed, "NOGRAVADO", number<13, 2>},
      {H::kExempt, "EXENTO", number<13, 2>},
      {H::kTotal, "TOTAL", number<13, 2>},
      {H::kCurrency, "MONEDA", currency},
      {H::kExchangeRate, "TIPOCAMBIO", exchange_rate},
      {H::kVoucherCount, "CANTCOMP", voucher_count},
      {H::kBuyerName, "RAZONSOC", trimmed},
  };
};

template <>
struct Columns<comun::VatLine> {
  using V = comun::VatLine;
  static constexpr const char* table = "zorviva";
  static constexpr ColumnRule rules[] = {{V::kRateCode, "CODIGO", number<1>},
                                         {V::kTaxableBase, "GRAVADO", number<13, 2>},
                                         {V::kVatAmount, "IMPUESTO", number<13, 2>}};
};

template <>
struct Columns<comun::OtherTaxLine> {
  using O = comun::OtherTaxLine;
  static constexpr const char* table = "zorvotim";
  // Two columns for the code: codes 13 and 99 exist.
  static constexpr ColumnRule rules[] = {{O::kTaxCode, "CODIGO", number<2>},
                                         {O::kDescription, "DESCRIP", trimmed},
                                         {O::kTaxableBase, "GRAVADO", number<13, 2>},
                                         {O::kRate, "ALICUOTA", number<6, 2>},
                                         {O::kAmount, "IMPUESTO", number<13, 2>}};
};

template <>
struct Columns<comun::BuyerLine> {
  using B = comun::BuyerLine;
  static constexpr const char* table = "zorvmult";
  static constexpr ColumnRule rules[] = {{B::kDocType, "TIPODOC", number<2>},
                                         {B::kDocNumber, "CUIT", number<11>},
                                         {B::kShare, "TOTAL", number<13, 2>}};
};

}  // namespace

template <typename Kind>
const char* TableColumns<Kind>::table() {
  return Columns<Kind>::table;
}

template <typename Kind>
std::optional<TableColumns<Kind>> TableColumns<Kind>::find(const ResultSet& result,
                                                           std::string& missing) {
  static_assert(in_element_order(Columns<Kind>::rules, Kind::kElements),
                "one column for each element of the row, in the row's order");
  TableColumns found;
  for (std::size_t k = 0; k < Kind::kElements; ++k) {
    const int at = result.column(Columns<Kind>::rules[k].column);
    if (at < 0) {
      missing = Columns<Kind>::rules[k].column;
      return std::nullopt;
    }
    found.at_[k] = static_cast<std::size_t>(at);
  }
  return found;
}

template <typename Kind>
comun::Row TableColumns<Kind>::row(const std::vector<std::string>* values) const {
  static const std::string blank;
  comun::Row out(Kind::kElements);
  for (std::size_t k = 0; k < Kind::kElements; ++k) {
    const bool there = values && at_[k] < values->size();
    out[k] = Columns<Kind>::rules[k].text(there ? (*values)[at_[k]] : blank);
  }
  return out;
}

template class TableColumns<comun::InvoiceHeader>;
template class TableColumns<comun::VatLine>;
template class TableColumns<comun::OtherTaxLine>;
template class TableColumns<comun::BuyerLine>;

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

void set_access_code_page() { ::setenv("MDBICONV", "WINDOWS-1252", 1); }

bool LEODATOSENTRADAMYSQL(comun::JobContext& job, comun::InputKind kind) {
  Settings s = read_settings(job);
  std::string location = database_location(job, kind);

  // A MySQL database is no file of the caller's; only its name is checked.
  bool present = is_access(kind) ? platform::is_regular_file(location) : !location.empty();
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

  auto read = [&](const char* table, ResultSet& out) {
    if (conn->query(std::string("SELECT * FROM ") + table, out)) return true;
    box(job, std::string("NO SE PUEDE LEER LA TABLA ") + table + "\r\n" +
                 std::to_string(conn->last_native_error()) + " " + conn->last_error_text());
    return false;
  };
  // A table read with the columns of its rows, all of them there.
  auto read_rows = [&]<typename Kind>(ResultSet& out, std::optional<TableColumns<Kind>>& columns) {
    if (!read(TableColumns<Kind>::table(), out)) return false;
    std::string missing;
    columns = TableColumns<Kind>::find(out, missing);
    if (!columns)
      box(job, "FALTA LA COLUMNA " + missing + " EN LA TABLA " + TableColumns<Kind>::table());
    return columns.has_value();
  };
  ResultSet cabe, iva, otim, mult, cae;
  std::optional<TableColumns<comun::InvoiceHeader>> cabe_columns;
  std::optional<TableColumns<comun::VatLine>> iva_columns;
  std::optional<TableColumns<comun::OtherTaxLine>> otim_columns;
  std::optional<TableColumns<comun::BuyerLine>> mult_columns;
  // zorvcae is read only to learn that it is there: the result step writes into it.
  if (!read_rows(cabe, cabe_columns) || !read_rows(iva, iva_columns) ||
      !read_rows(otim, otim_columns) || !read_rows(mult, mult_columns) || !read("zorvcae", cae))
    return false;

  // Ends the reads' transaction, so the server holds no snapshot or table
  // metadata lock while the voucher is being authorized.
  conn->commit();

  auto& rec = job.records;
  rec.ACABENT.push_back(cabe_columns->row(cabe.rows.empty() ? nullptr : &cabe.rows.front()));
  if (!job.CPTOVTADEFAULT.empty())
    comun::InvoiceHeaderEdit(rec.ACABENT.back()).set_point_of_sale(job.CPTOVTADEFAULT);
  for (const auto& row : iva.rows) rec.ACABIVA.push_back(iva_columns->row(&row));
  for (const auto& row : otim.rows) rec.ACABOTI.push_back(otim_columns->row(&row));
  for (const auto& row : mult.rows) rec.ACABMUL.push_back(mult_columns->row(&row));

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
