// Database helpers of the library: connections to six kinds of database,
// SQL on them and results as lists. They run on the ODBC layer; the engine
// name picks the ODBC driver (a ZORVTAK_ODBC_* setting). Where no driver is
// installed the connection fails and is explained like any other failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/odbc.h"

namespace utillib {

struct AdoConnection {
  std::shared_ptr<platform::odbc::Connection> odbc;
  std::string engine;
  long connect_timeout = 7;
  long command_timeout = 15;
};
using AdoHandle = std::shared_ptr<AdoConnection>;

// ADOCONN's answer: the open connection, or the text of the failure.
struct AdoConnResult {
  AdoHandle connection;
  std::string text;
  bool ok() const { return connection != nullptr; }
};

struct AdoSettings {
  std::string server;
  std::string database;  // a file (SQLITE) or folder (DBASE) for the file engines
  std::string user;
  std::string password;
  std::string engine = "MYSQL";  // MYSQL MARIADB MSSQL MSSQL_OLD SQLITE DBASE, any case
  long port = 0;                 // 0: the driver's default
  long connect_timeout = 7;
  long command_timeout = 15;
  int error_detail = 1;          // only 2 changes anything
};

// Engine of the latest ADOCONN call.
std::string& ENG();
// The caller's current connection; ADO uses it by default, GETROWS always.
AdoHandle& OCONN();

// The classic provider string of an engine (how the connection is described
// to the user); "" for an unknown engine.
std::string ado_connection_string(const AdoSettings& s);
// The ODBC connection string actually used: every value braced, so no value
// can add or end an attribute. "" for an unknown engine.
std::string ado_odbc_connection_string(const AdoSettings& s);

AdoConnResult ADOCONN(const AdoSettings& s);

// Explains the first error of a failed connection: shows its box and
// returns its one-line text. Judged by ENG().
std::string ADOERROR(const platform::odbc::Error& error, const std::string& database,
                     const std::string& server, const std::string& user,
                     const std::string& password, long port, int error_detail);

using AdoTable = std::vector<std::vector<std::string>>;

// Runs SQL on the connection (default OCONN) and returns its result. Values
// from outside go in `params`, one per `?`. A failure of the SQL or of the
// connection is a run-time error.
std::optional<platform::odbc::ResultSet> ADO(const std::string& sql, AdoHandle connection = nullptr,
                                             const std::vector<std::string>& params = {});

// Runs SQL on OCONN: columns first (one list per field); rows first when
// `transpose`. No row: one empty value per column.
AdoTable GETROWS(const std::string& sql, bool transpose = false,
                 const std::vector<std::string>& params = {});

AdoTable ATRANSPOSE(const AdoTable& table);

}  // namespace utillib
