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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  fuzz::clear_workdir();
  comun::JobContext job = fuzz::make_job(comun::InputKind::Dbf);
  fuzz::spit_table(job.CFILECABECERA, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::fresh_ui();

  fuzz::guarded([&] { fuzz::read_whole_table(job.CFILECABECERA); });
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
