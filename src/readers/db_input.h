// Voucher input from the caller's database (MySQL/MariaDB or an Access
// file) over ODBC.
#pragma once

#include <string>

#include "comun/job_context.h"

namespace readers {

// Reads zorvcabe, zorviva, zorvotim and zorvmult into the record set and
// checks that zorvcae exists. `kind` is Mysql or Access. On success the
// connection stays open in job.db (manual-commit mode) for the result step.
// False after its box (and, for a failed connection, its error line).
bool LEODATOSENTRADAMYSQL(comun::JobContext& job, comun::InputKind kind);

// The connection string of the run (password in the clear); exposed for the
// debug box and tests. Settings come from section CONEXION of CFILEINI.
std::string connection_string(const comun::JobContext& job, comun::InputKind kind);

// Where the database of the run is: the MySQL database name (parameter 8
// trimmed) or the Access file (CFILEDATABASE when absolute, else the
// executable's folder followed by it).
std::string database_location(const comun::JobContext& job, comun::InputKind kind);

// Whether the result step will be able to write into the connected
// database. Call it after the reader and before a CAE is requested: when it
// answers false it has shown its box (title CVERSION) and written its line to
// CFILEERROR, and no CAE must be requested.
bool database_writable(comun::JobContext& job);

}  // namespace readers
