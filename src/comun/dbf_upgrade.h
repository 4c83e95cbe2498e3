// Bringing a table to a wanted field structure while keeping its records,
// a browser for the tables of the data folder, and the sort of a table held
// in memory as columns.
//
// An upgrade holds the table exclusively from before the copy until the new
// table is in its place (a table held by another process brings the retry
// question), builds the new table beside the old one (NAME.nue, with a memo
// file of its own when it has memo fields), keeps the old file as NAME.BAK
// (its memo file as NAME.TBK) and only then puts the new table in its place
// with one rename: at every moment NAME.dbf is either the old table or the
// finished new one, so a failure never leaves the application without its
// table. The tags of the table's own index (NAME.cdx) are then built again
// on the new records; a tag whose fields are gone is left out. A table file
// whose name differs from NAME.dbf only in case (NAME.DBF) is the one
// upgraded. Values of a field whose type changed are converted (see
// copy_fields in the source): texts, numbers, dates, logicals and memos
// into one another.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "comun/lib_apli.h"

namespace comun {

// One field of a wanted structure: name, type ("C", "N", "D", "L", "M"),
// length, decimals and, for QMX_DYNCHSTRUC only, the value that a field
// added by the upgrade receives in every record.
struct WantedField {
  std::string name;
  std::string type;
  int len = 0;
  int dec = 0;
  std::optional<Value> fill;
};
using WantedStructure = std::vector<WantedField>;

// Brings the table `de88` + name (trimmed) + ".dbf" to `adbf`: creates it
// empty when missing; rebuilds it when a wanted field is missing or differs
// (names and types compared trimmed and upper-cased), copying every record
// field by field by name. Failures are told by warning boxes.
void ACTUESTRUC(const std::string& name, const WantedStructure& adbf, const std::string& de88 = "");

// The condition of the records that ACTUESTRUC copies: every one.
bool VEREGIS();

// Like ACTUESTRUC for the table `folder`/name (the data folder `de88` when
// no folder is given), with names and types compared exactly, added fields
// filled with their `fill` value, and a report on `console` (standard
// output when null). True when the table was created or converted, false
// when it already had the structure or could not be converted.
bool QMX_DYNCHSTRUC(const std::string& name, const WantedStructure& adbf,
                    const std::optional<std::string>& folder = std::nullopt, const std::string& de88 = "",
                    std::ostream* console = nullptr);

// Lets the user choose a table of the data folder and edit its records.
// On the desktop (ui back end "desktop"): the file picker "EDICION BASES DE
// DATOS" with the filter "BASES DE DATOS" (*.DBF, any case), then the table
// editor (browse, add, change, delete, search, print) on the table opened
// shared under "transit". Without a display: each table of the folder is
// offered by a yes/no question titled "EDICION BASES DE DATOS", and the
// chosen table is shown read-only in a text window.
void EDITARBASES(const std::string& de88 = "");

// A table in columns: element r of every column belongs to row r.
using TableColumn = std::vector<Value>;
using ColumnTable = std::vector<TableColumn>;

// Sorts the rows by up to three key columns (1-based, 0 = none): order
// beginning with "A" ascending, anything else descending. Rows whose key1
// value is empty (blank text, 0, false, the empty date, nothing) are left
// out and the columns shortened to the rows kept. key1 0, or a key past the
// last column, leaves the table unchanged.
ColumnTable& QMX_TABLESORT(ColumnTable& table, const std::string& order = "A", int key1 = 0, int key2 = 0,
                           int key3 = 0);

}  // namespace comun
