// Opening the system's tables, appending and locking with the user asked
// whether to try again when another process holds a table or a record.
// Every question is shown in silent mode too: a run blocked by another
// process waits for a user.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dbf {
class Table;
}

namespace comun {

// Opens `name` (".dbf" added when its file-name part has no ".") under
// `alias` in the first free work area, which becomes current. mode 1 opens
// exclusive, any other mode shared; use_index attaches the same-named ".cdx"
// when it exists and makes its first order controlling. A missing table:
// box titled "Error" and false (the process ends when quit_when_missing).
// A table held by another process: the retry question, repeated while the
// answer is yes.
bool ABREBASE(const std::string& name, const std::string& alias, int mode = 0, bool use_index = true,
              bool quit_when_missing = false);

// ABREBASE with the index, without quitting.
bool NUSE(const std::string& name, const std::string& alias, bool exclusive = false);

// Appends a blank record to the current table: `tries` tries half a second
// apart (0 counts as 3, a negative number gives false without a try), then,
// when ask_more, the question `message` (default "ARCHIVO " + alias +
// " OCUPADO EN APPEND;REINTENTA ?"); yes starts a new series at once.
bool NAPPEND(int tries = 3, bool ask_more = true, const std::optional<std::string>& message = std::nullopt);
// NAPPEND of a record that `fill` sets before it is counted in the table
// (dbf::Table::append_blank): a process killed meanwhile leaves no record
// or a whole one.
bool NAPPEND(const std::function<void(dbf::Table&)>& fill, int tries = 3, bool ask_more = true,
             const std::optional<std::string>& message = std::nullopt);

bool NRLOCK(int tries = 3);   // GETRLOCK(tries)
bool NFLOCK(int tries = 3);   // LOCKFILE(tries)

// Record lock / file lock of the current table. With a number of tries: a
// question after each failed try (no gives false at once; the last try's
// answer ends with false either way); a number below 1 gives false without
// a try. Without a number: an information box after each failure and
// again, until the lock is held.
bool GETRLOCK(std::optional<int> tries = std::nullopt);
bool LOCKFILE(std::optional<int> tries = std::nullopt);

// Releases the locks of the current table (MYUNLOCK()) or of every table
// (MYUNLOCK(any)), then writes every open table to disk.
void MYUNLOCK();
void MYUNLOCK(bool any_argument);

void ALVOLVER();   // release every lock; automatic index opening on
void ALSALIR();    // deleted records hidden; soft seek off; automatic index opening on
void CIERRA();     // ALVOLVER, write every table, close every table

struct SavedPosition {
  std::string alias;       // "" when no table is open in the current area
  int order = 0;           // controlling order, 0 when none
  std::uint32_t recno = 0;
};
SavedPosition SAVESETDB();
void RESTSETDB(const SavedPosition& position);

// True when the current table has a field of that name.
bool FT_FEXIST(const std::string& field);

// The pause between two append tries (tests replace it; nullptr restores
// the real sleep).
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void set_append_sleeper(Sleeper s);

}  // namespace comun
