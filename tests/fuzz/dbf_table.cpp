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
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view memo;
  std::string memo_ext;
  for (const char* ext : {"fpt", "dbt"}) {
    const std::string marker = std::string("ZORVMEMO.") + ext;
    auto at = bytes.find(marker);
    if (at == std::string_view::npos) continue;
    memo = bytes.substr(at + marker.size());
    memo_ext = ext;
    bytes = bytes.substr(0, at);
    break;
  }
  static bool first = true;
  if (first) {
    first = false;
    dbf::set_autoopen(false);  // the index has a target of its own
  }
  const std::string table = fuzz::workdir() + "t.dbf";
  fuzz::spit(table, bytes);
  for (const char* ext : {"fpt", "dbt"}) std::remove((fuzz::workdir() + "t." + ext).c_str());
  if (!memo_ext.empty()) fuzz::spit(fuzz::workdir() + "t." + memo_ext, memo);
  fuzz::fresh_ui();

  fuzz::guarded([&] {
    auto t = dbf::Table::open(table, false);
    if (!t) return;
    const std::uint32_t count = t->reccount();
    for (bool hidden : {false, true}) {
      dbf::set_deleted_hidden(hidden);
      std::uint32_t seen = 0;
      for (t->go_top(); !t->eof(); t->skip()) {
        fuzz::must(++seen <= count, "more records than the table counts");
        (void)t->deleted();
        for (const auto& f : t->fields()) {
          (void)t->get(f.name);
          (void)t->get_number(f.name);
          (void)t->get_date(f.name);
          (void)t->get_logical(f.name);
        }
      }
      t->go_to(count + 1);
      fuzz::must(t->eof(), "a record past the end");
      for (const auto& f : t->fields()) (void)t->get(f.name);  // the blank record
    }
  });
  dbf::close_all();
  return 0;
}
