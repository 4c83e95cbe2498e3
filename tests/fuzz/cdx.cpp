// A compound index file from outside, beside a sound table: the engine
// opens it with the table, reads and walks every tag, seeks in it, checks
// its trees, and then writes into it (appends, changes, deletes, recalls,
// a new tag). A damaged index must end in the engine's own run-time error,
// never in a crash, a hang or a huge allocation.
//
// Input: the bytes of the .cdx file. The table is always the same: fields
// K C(10), N N(8,2), D D, L L, T C(30); 40 records (the starting inputs
// are indexes of it made by this engine).
#include <cstdint>
#include <string>

#include "dbf/dbf.h"
#include "support.h"

namespace {

const char* kBase = "base.dbf";

void make_base(const std::string& file) {
  dbf::Table::create(file, {{"K", 'C', 10, 0}, {"N", 'N', 8, 2}, {"D", 'D', 8, 0}, {"L", 'L', 1, 0},
                            {"T", 'C', 30, 0}});
  auto t = dbf::Table::open(file, true);
  for (int i = 0; i < 40; ++i) {
    t->append_blank();
    t->put("K", std::string(1, static_cast<char>('A' + i % 7)) + std::to_string(i));
    t->put_number("N", (i * 37 % 23) - 11.5);
    if (i % 5) t->put_date("D", "2024" + std::string(i % 2 ? "01" : "11") + std::to_string(10 + i % 19));
    t->put_logical("L", i % 3 == 0);
    t->put("T", std::string(static_cast<std::size_t>(i % 25), 'x'));
    if (i % 9 == 0) t->delete_record();
  }
}

void walk(dbf::Table& t) {
  const auto orders = t.orders();
  for (std::size_t n = 1; n <= orders.size(); ++n) {
    const std::size_t entries = t.order_keys(static_cast<int>(n)).size();
    t.set_order(static_cast<int>(n));
    std::size_t steps = 0;
    for (t.go_top(); !t.eof(); t.skip()) fuzz::must(++steps <= entries + 1, "a walk longer than the order");
    t.go_bottom();
    t.skip(-3);
    t.seek("A", true);
    t.seek(5.0, false);
    t.set_scope("B", "D");
    t.go_top();
    t.clear_scope();
  }
  (void)t.verify_orders();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string base = fuzz::workdir() + kBase;
  if (fuzz::slurp(base).empty()) make_base(base);
  fuzz::clear_workdir({kBase});
  const std::string table = fuzz::workdir() + "t.dbf";
  fuzz::spit(table, fuzz::slurp(base));
  fuzz::spit(fuzz::workdir() + "t.cdx", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::fresh_ui();

  dbf::set_autoopen(true);
  fuzz::guarded([&] {
    dbf::select(0);
    if (!dbf::use(table, "T", false)) return;
    walk(*dbf::current());
  });
  fuzz::guarded([&] {
    dbf::Table* t = dbf::current();
    if (!t) return;
    for (std::uint32_t r : {1u, 7u, 20u}) {
      t->go_to(r);
      t->put("K", "Z" + std::to_string(r));
      t->put_number("N", r);
      t->delete_record();
      t->recall();
    }
    t->append_blank([](dbf::Table& x) {
      x.put("K", "NEW");
      x.put_date("D", "20240229");
    });
    t->unlock();
    walk(*t);
    t->index_on("EXTRA", "T+K", "", {"!DELETED()", false, true});
    walk(*t);
  });
  dbf::close_all();
  return 0;
}
