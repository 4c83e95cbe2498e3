// The DBF header and record decoder on their own: the engine opens the
// bytes as a table and reads every field of every record as text, number,
// date and logical, deleted records shown and hidden. No voucher reader,
// no index: many inputs a second. A damaged table must end in the engine's
// own run-time error, never in a crash or a huge allocation.
//
// Input: the bytes of a table; when they hold the text "ZORVMEMO.fpt" or
// "ZORVMEMO.dbt", what follows it is the memo file of that kind (as for
// the dbf target, whose inputs serve this one too).
#include <cstdint>
#include <string>

#include "dbf/dbf.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  static bool first = true;
  if (first) {
    first = false;
    dbf::set_autoopen(false);  // the index has a target of its own
  }
  const std::string table = fuzz::workdir() + "t.dbf";
  fuzz::spit_table(table, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::fresh_ui();

  fuzz::guarded([&] { fuzz::read_whole_table(table); });
  dbf::close_all();
  return 0;
}
