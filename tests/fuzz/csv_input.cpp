// The caller's comma-separated voucher files, end to end: the text-line
// reader and the splitter on the raw bytes, then the voucher reader and the
// whole authorization of what it read (the authority's stand-in approves
// it), down to the result line, the logs, the QR image and the VAT book.
//
// Input: the bytes of zorvcabe.csv; a byte 0x1E starts the next file, in
// the order zorviva, zorvotim, zorvopci, zorvmult, zorvasoc, zorvpaso,
// zorvacti (a file that gets no piece is absent).
#include <cstdint>
#include <string>

#include "comun/csv.h"
#include "driver/pidocae.h"
#include "driver/result_writers.h"
#include "invoicing/request.h"
#include "readers/csv_input.h"
#include "support.h"

namespace {

const char* const kFiles[] = {"zorvcabe.csv", "zorviva.csv", "zorvotim.csv", "zorvopci.csv",
                              "zorvmult.csv", "zorvasoc.csv", "zorvpaso.csv", "zorvacti.csv"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto pieces = fuzz::split_at(bytes, '\x1E');

  // The splitter on the bytes as they stand.
  for (const auto& line : comun::split_text_lines(pieces[0]))
    fuzz::must(line.find('\x1A') == std::string::npos, "a line holds the Ctrl-Z that ends it");
  for (const auto& row : comun::parse_csv_text(pieces[0])) {
    fuzz::must(!row.empty(), "a row without fields");
    for (const auto& f : row) fuzz::must(f.find('"') == std::string::npos, "a field keeps a double quote");
  }

  fuzz::clear_workdir();
  comun::JobContext job = fuzz::make_job(comun::InputKind::Csv);
  for (std::size_t i = 0; i < pieces.size() && i < std::size(kFiles); ++i)
    fuzz::spit(job.CPATHIN + kFiles[i], pieces[i]);
  fuzz::guarded([&] { comun::FPARSEQMX(job.CFILECABECERA); });

  auto& au = fuzz::authority();
  au.last_number = fuzz::sample("invoicing/data/FECompUltimoAutorizado-response.xml");
  au.authorization = fuzz::sample("invoicing/data/FECAESolicitar-approved-with-obs-response.xml");
  au.fail_login = true;  // the stored ticket is valid: no login may be needed
  fuzz::store_valid_tickets(job);
  fuzz::fresh_ui();

  fuzz::guarded([&] {
    comun::JobContext first = job;
    if (!readers::LEODATOSENTRADA(first) || first.records.ACABENT.empty()) return;
    // What the driver and the service client make of any record set read.
    (void)driver::debug_amounts_text(first.records);
    (void)driver::request_log_lines(first.records);
    comun::AccessCredentials cred{"T", "S"};
    (void)invoicing::authorization_request(first.records, &cred, fuzz::kCuit, 1, first.CVERSION);
  });
  // The driver's own road: it reads the files again.
  fuzz::guarded([&] { driver::invoice_branch(job); });
  return 0;
}
