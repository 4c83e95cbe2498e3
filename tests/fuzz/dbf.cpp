// A dBASE table from outside, end to end: the engine opens it and reads
// every field of every record (memo texts too), with deleted records shown
// and hidden; then the DBF voucher reader takes it as zorvcabe.dbf and the
// request is built from what it read. A damaged table must end in the
// engine's own run-time error, never in a crash or a huge allocation.
//
// Input: the table's bytes; when they hold the text "ZORVMEMO.fpt" or
// "ZORVMEMO.dbt", what follows it is the memo file of that kind.
#include <cstdint>
#include <string>

#include "invoicing/request.h"
#include "dbf/dbf.h"
#include "readers/dbf_input.h"
#include "support.h"

namespace {

void read_everything(const std::string& file) {
  auto t = dbf::Table::open(file, false);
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
    t->go_bottom();
    t->skip(-1);
    t->go_to(0);
    t->go_to(count + 1);
    fuzz::must(t->eof(), "a record past the end");
    for (const auto& f : t->fields()) (void)t->get(f.name);  // the blank record
  }
}

}  // namespace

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

  fuzz::clear_workdir();
  comun::JobContext job = fuzz::make_job(comun::InputKind::Dbf);
  fuzz::spit(job.CFILECABECERA, bytes);
  if (!memo_ext.empty()) fuzz::spit(job.CPATHIN + "zorvcabe." + memo_ext, memo);
  fuzz::fresh_ui();

  fuzz::guarded([&] { read_everything(job.CFILECABECERA); });
  dbf::close_all();

  dbf::set_deleted_hidden(true);  // as the driver runs
  fuzz::guarded([&] {
    if (!readers::LEODATOSENTRADADBF(job) || job.records.ACABENT.empty()) return;
    comun::AccessCredentials cred{"T", "S"};
    (void)invoicing::authorization_request(job.records, &cred, fuzz::kCuit, 1, job.CVERSION);
  });
  dbf::close_all();
  return 0;
}
