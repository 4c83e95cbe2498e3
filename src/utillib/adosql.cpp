#include "utillib/adosql.h"

#include <cctype>
#include <string>

#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace utillib {

using platform::odbc::brace;

namespace {

// Full column widths, matched rows as found rows, automatic reconnection and
// several statements in one call.
const char* const kMySqlOption = "71303171";

std::string port_text(long port) { return std::to_string(port); }

std::string mask(const std::string& password) { return std::string(password.size(), '*'); }

const char* const kCr = "\r\n";

std::string causes(bool cloud) {
  std::string t = "Causas posibles:";
  t += kCr;
  t += "1. Sin servicio de internet";
  t += kCr;
  t += "2. Microcortes de internet";
  t += kCr;
  t += cloud ? "3. Servidor CLOUD fuera de servicio" : "3. Servidores fuera de servicio";
  t += kCr;
  t += "4. Problemas de red o conexionado";
  t += kCr;
  t += cloud ? "5. Otras causas no determinadas" : "5. Otras causas de conectividad";
  t += kCr;
  t += "CONSULTE CON SU PROFESIONAL DE SISTEMAS";
  return t;
}

[[noreturn]] void sql_failure(const platform::odbc::Error& e, const std::string& operation) {
  errorlog::RunTimeError err;
  err.severity = 2;
  err.gencode = 1001;
  err.subsystem = "WINOLE";
  err.subcode = 1001;
  err.description = e.text.empty() ? std::string("ADODB") : e.text;
  err.operation = operation;
  errorlog::raise(err);
  // Only a guard of the caller brings raise() back; the SQL did not run.
  throw errorlog::GuardedError(err);
}

// Statements that answer with rows; the rest only run (fetching from them
// is an invalid cursor state for the driver).
bool returns_rows(const std::string& sql) {
  std::string head;
  for (char c : sql) {
    if (std::isalpha(static_cast<unsigned char>(c))) head += c;
    else if (!head.empty() || !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(')) break;
  }
  head = platform::upper(head);
  for (const char* w : {"SELECT", "SHOW", "WITH", "DESCRIBE", "DESC", "EXPLAIN", "CALL", "VALUES", "PRAGMA", "TABLE"})
    if (head == w) return true;
  return false;
}

// SQLite keeps its texts in UTF-8, and other programs that share a file
// read and write them so; the program's texts are Windows-1252. A value
// that is no UTF-8 was stored in the callers' code page (by earlier
// versions) and reads as it is.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string from_stored(const std::string& text) { return valid_utf8(text) ? platform::from_utf8(text) : text; }

bool stores_utf8(const AdoConnection& c) { return c.engine == "SQLITE"; }

}  // namespace

std::string& ENG() {
  static std::string eng;
  return eng;
}

AdoHandle& OCONN() {
  static AdoHandle conn;
  return conn;
}

std::string ado_connection_string(const AdoSettings& s) {
  const std::string engine = platform::upper(s.engine.empty() ? std::string("MYSQL") : s.engine);
  const bool has_port = s.port != 0;
  if (engine == "MARIADB")
    return "Provider=MSDASQL;Driver={MariaDB ODBC 3.0 Driver};Server=" + s.server + ";Database=" +
           s.database + ";User=" + s.user + ";Password=" + s.password + ";Option=" + kMySqlOption +
           (has_port ? ";Port=" + port_text(s.port) : std::string(";"));
  if (engine == "MYSQL")
    return "Provider=MSDASQL;Driver={MySQL ODBC 3.51 Driver};Server=" + s.server + ";Database=" +
           s.database + ";User=" + s.user + ";Password=" + s.password + ";Option=" + kMySqlOption +
           (has_port ? ";Port=" + port_text(s.port) : std::string()) +
           ";UseCompression=True;Pooling=True;";
  if (engine == "MSSQL" || engine == "MSSQL_OLD")
    return std::string("Provider=") + (engine == "MSSQL" ? "MSOLEDBSQL" : "SQLOLEDB") +
           ";server=" + s.server + (has_port ? "," + port_text(s.port) : std::string()) +
           ";database=" + s.database + ";user ID=" + s.user + ";password=" + s.password;
  if (engine == "SQLITE")
    return "Driver=SQLite3 ODBC Driver;Database=" + s.database +
           ";LongNames=0;Timeout=1000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
  if (engine == "DBASE") {
    std::string t = std::string("Provider=Microsoft.Jet.OLEDB.4.0") + ";" + "Extended Properties=dBASE IV";
    if (!s.server.empty()) t += ";Server=" + s.server;
    if (!s.database.empty()) t += ";Data Source=" + s.database;
    if (!s.user.empty()) t += ";User ID=" + s.user;
    if (!s.password.empty()) t += ";Password=" + s.password + ";";
    return t;
  }
  return "";
}

std::string ado_odbc_connection_string(const AdoSettings& s) {
  const std::string engine = platform::upper(s.engine.empty() ? std::string("MYSQL") : s.engine);
  const bool has_port = s.port != 0;
  if (engine == "MARIADB" || engine == "MYSQL") {
    std::string t = "DRIVER=" + brace(platform::settings::odbc_mysql_driver()) +
                    ";SERVER=" + brace(s.server) + ";DATABASE=" + brace(s.database) +
                    ";UID=" + brace(s.user) + ";PWD=" + brace(s.password) +
                    ";OPTION=" + kMySqlOption + ";CHARSET=latin1";
    if (has_port) t += ";PORT=" + port_text(s.port);
    if (s.connect_timeout > 0) t += ";CONN_TIMEOUT=" + std::to_string(s.connect_timeout);
    const std::string socket = platform::settings::mysql_socket();
    if (!socket.empty()) t += ";SOCKET=" + brace(socket);
    return t + ";";
  }
  // SQL Server speaks TDS 7: naming it keeps FreeTDS from retrying with
  // the older protocol of other servers, a retry that waits without a
  // limit (past the login time-out) for a server that never answers.
  if (engine == "MSSQL" || engine == "MSSQL_OLD")
    return "DRIVER=" + brace(platform::settings::odbc_mssql_driver()) + ";SERVER=" +
           brace(s.server + (has_port ? "," + port_text(s.port) : std::string())) +
           ";DATABASE=" + brace(s.database) + ";UID=" + brace(s.user) + ";PWD=" +
           brace(s.password) + ";TDS_Version=7.4;";
  if (engine == "SQLITE") {
    // The SQLite driver takes its file name as written (it would keep the
    // braces as part of the name), so a name that could end the attribute
    // is refused instead.
    if (s.database.find_first_of(";{}") != std::string::npos) return "";
    return "DRIVER=" + brace(platform::settings::odbc_sqlite_driver()) + ";DATABASE=" + s.database +
           ";LongNames=0;Timeout=1000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
  }
  if (engine == "DBASE") {
    std::string t = "DRIVER=" + brace(platform::settings::odbc_dbase_driver());
    if (!s.server.empty()) t += ";SERVER=" + brace(s.server);
    if (!s.database.empty()) t += ";DBQ=" + brace(s.database);
    if (!s.user.empty()) t += ";UID=" + brace(s.user);
    if (!s.password.empty()) t += ";PWD=" + brace(s.password);
    return t + ";";
  }
  return "";
}

AdoConnResult ADOCONN(const AdoSettings& given) {
  AdoSettings s = given;
  if (s.engine.empty()) s.engine = "MYSQL";
  s.engine = platform::upper(s.engine);
  ENG() = s.engine;

  AdoConnResult result;
  platform::odbc::Error error;
  const std::string cs = ado_odbc_connection_string(s);
  std::shared_ptr<platform::odbc::Connection> odbc;
  if (cs.empty() && s.engine == "SQLITE") {
    error.text = "[SQLite]invalid database file name (holds ';', '{' or '}'): " + s.database;
    error.state = "HY024";
  } else if (cs.empty()) {
    // No driver answers for an engine we do not know.
    error.text = "[unixODBC][Driver Manager]Data source name not found and no default driver specified";
    error.state = "IM002";
  } else {
    odbc = platform::odbc::Connection::connect(cs, error, s.connect_timeout);
    if (odbc) odbc->set_query_timeout(s.command_timeout);
  }
  // The MariaDB client library reports a server it cannot reach, over TCP
  // or through the local socket ("localhost"), with the code 2002; MySQL's
  // own drivers, whose numbers the explanations follow, say 2003 for it.
  if (!odbc && error.native == 2002 && (s.engine == "MYSQL" || s.engine == "MARIADB")) error.native = 2003;
  if (odbc) {
    auto c = std::make_shared<AdoConnection>();
    c->odbc = std::move(odbc);
    c->engine = s.engine;
    c->connect_timeout = s.connect_timeout;
    c->command_timeout = s.command_timeout;
    result.connection = std::move(c);
    return result;
  }
  result.text = ADOERROR(error, s.database, s.server, s.user, s.password, s.port, s.error_detail);
  return result;
}

std::string ADOERROR(const platform::odbc::Error& error, const std::string& database,
                     const std::string& server, const std::string& user,
                     const std::string& password, long /*port*/, int error_detail) {
  const long n = error.native;
  const std::string& d = error.text;
  const std::string n_trim = std::to_string(n);
  if (ENG() == "MYSQL") {
    if (n == 160 || n == 0) {
      const std::string code = "ERROR " + platform::str_columns(static_cast<double>(n), 5);
      platform::ui::stop(std::string("FALTA DE COMPLEMENTOS ODBC") + kCr + code + kCr +
                         "CONSULTE CON SU PROFESIONAL DE SISTEMAS");
      return "FALTA DE COMPLEMENTOS ODBC. " + code;
    }
    if (n == 1045) {
      platform::ui::stop(platform::W("ERROR EN NOMBRE DE USUARIO O CONTRASEÑA") + kCr + "USUARIO: " +
                         user + kCr + platform::W("CONTRASEÑA: ") + mask(password));
      return platform::W("ERROR EN NOMBRE DE USUARIO O CONTRASEÑA SQL");
    }
    if (n == 1049) {
      const std::string t = "BASE DE DATOS " + database + " INEXISTENTE";
      platform::ui::stop(t, "Error");
      return t;
    }
    if (n == 2003) {
      platform::ui::stop(std::string("ERROR DE CONEXION 2003") + kCr + kCr + causes(false), "Error");
      return platform::W("ERROR DE CONEXIÓN 2003");
    }
    if (n == 2005) {
      const std::string t = "HOST " + server + " INEXISTENTE ";
      platform::ui::stop(t + kCr + kCr + causes(true) + kCr + kCr + n_trim + kCr + d, "Error");
      return t;
    }
    if (error_detail == 2) {
      platform::ui::stop(std::string("ERROR NATIVO ") + kCr + kCr + n_trim + kCr + d, "Error");
      return "ERROR NATIVO " + d;
    }
    return "";
  }
  platform::ui::msg("Error " + n_trim + kCr + d, "Error");
  return "ERROR " + d;
}

std::optional<platform::odbc::ResultSet> ADO(const std::string& sql, AdoHandle connection,
                                             const std::vector<std::string>& params) {
  if (!connection) connection = OCONN();
  if (!connection || !connection->odbc) {
    platform::odbc::Error e;
    e.text = "ADODB.Recordset: no connection";
    sql_failure(e, "OPEN");
  }
  const bool utf8 = stores_utf8(*connection);
  std::vector<std::string> values = params;
  if (utf8)
    for (auto& v : values) v = platform::to_utf8(v);
  const std::string text = utf8 ? platform::to_utf8(sql) : sql;
  platform::odbc::ResultSet rs;
  const bool ok = returns_rows(sql) ? connection->odbc->query(text, rs, values)
                                    : connection->odbc->execute(text, values);
  if (!ok) {
    platform::odbc::Error e = connection->odbc->last_error();
    if (utf8) e.text = from_stored(e.text);
    connection->odbc->rollback();
    sql_failure(e, "OPEN");
  }
  if (utf8) {
    for (auto& name : rs.columns) name = from_stored(name);
    for (auto& row : rs.rows)
      for (auto& value : row) value = from_stored(value);
  }
  // Each statement stands on its own, as with an automatic commit.
  connection->odbc->commit();
  return rs;
}

AdoTable GETROWS(const std::string& sql, bool transpose, const std::vector<std::string>& params) {
  auto rs = ADO(sql, OCONN(), params);
  AdoTable columns;
  if (rs) {
    if (rs->rows.empty()) {
      columns.assign(rs->columns.size(), std::vector<std::string>{std::string()});
    } else {
      columns.assign(rs->columns.size(), {});
      for (const auto& row : rs->rows)
        for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) columns[i].push_back(row[i]);
    }
  }
  return transpose ? ATRANSPOSE(columns) : columns;
}

AdoTable ATRANSPOSE(const AdoTable& table) {
  if (table.empty()) return table;
  AdoTable rows(table.front().size());
  for (const auto& inner : table)
    // A shorter list leaves its missing places empty rather than reading past its end.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].push_back(i < inner.size() ? inner[i] : std::string());
  return rows;
}

}  // namespace utillib
