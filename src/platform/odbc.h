// SQL over ODBC (unixODBC): one connection, statements with text
// parameters, SELECT results as rows of texts, the last native error.
// Texts cross this layer as the program's Windows-1252 bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::odbc {

// The last diagnostic the driver gave: native error number (0 when the
// driver gave none), SQLSTATE and message text.
struct Error {
  long native = 0;
  std::string state;
  std::string text;
};

// A SELECT read whole. NULL values read as empty texts.
struct ResultSet {
  std::vector<std::string> columns;             // names as the driver gives them
  std::vector<std::vector<std::string>> rows;   // one text per column
  // Position of a column by name, ignoring case; -1 when absent.
  int column(std::string_view name) const;
};

// One value of a connection string braced by the ODBC rules: "{" + value
// with every "}" doubled + "}", so a value can never end its attribute or
// add another one.
std::string brace(std::string_view value);

class Connection {
 public:
  // Connects with a full connection string (no prompt). On failure answers
  // nullptr and fills `error` with the driver's diagnostic. A login
  // time-out above 0 bounds the wait for the server, in seconds.
  static std::shared_ptr<Connection> connect(const std::string& connection_string, Error& error,
                                             long login_timeout = 0);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement; every `?` is bound, in order, to a text parameter.
  // Changes take effect at commit(): the connection is in manual-commit
  // mode when the driver allows it (see manual_commit()).
  bool execute(const std::string& sql, const std::vector<std::string>& params = {});

  // Runs a SELECT and reads every row. False on failure (last_error()).
  bool query(const std::string& sql, ResultSet& result,
             const std::vector<std::string>& params = {});

  bool commit();
  bool rollback();

  // False when the driver refused manual-commit mode (each statement then
  // stands on its own).
  bool manual_commit() const { return manual_commit_; }

  // The driver's own answer to "is this data source read-only?"; true
  // when it says so or cannot say.
  bool reports_read_only();

  // Every later statement is cancelled after this many seconds (0: no
  // limit); a cancelled statement fails like any other.
  void set_query_timeout(long seconds) { query_timeout_ = seconds; }
  long query_timeout() const { return query_timeout_; }

  const Error& last_error() const { return error_; }
  long last_native_error() const { return error_.native; }
  const std::string& last_error_text() const { return error_.text; }

 private:
  Connection() = default;
  bool end_transaction(short how);  // SQL_COMMIT or SQL_ROLLBACK
  void* env_ = nullptr;  // SQLHENV
  void* dbc_ = nullptr;  // SQLHDBC
  bool manual_commit_ = false;
  long query_timeout_ = 0;
  Error error_;
};

}  // namespace platform::odbc
