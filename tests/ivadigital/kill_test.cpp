// A run killed while it records a voucher in the VAT book leaves either no
// new record or a whole one: the header never counts a record before all
// its bytes are in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "ivadigital/ivadigital.h"
#include "ivadigital/record.h"
#include "dbf/dbf.h"
#include "platform/ui.h"
#include "support/kill_loop.h"

namespace ivadigital {
namespace {

namespace fs = std::filesystem;
using comun::Row;

// Every record uses this same header, so the expected fields of a record depend only on its
// voucher number.
Row header() {
  return comun::InvoiceHeader::make({
      .point_of_sale = "3",
      .voucher_type = "11",
      .concept_code = "1",
      .voucher_date = "20240105",
      .payment_due_date = "20240204",
      .doc_number = "20123456786",
      .doc_type = "80",
      .net_taxed = "200.00",
      .total = "1210.50",
      .currency = "PES",
      .exchange_rate = "1.00",
      .buyer_name = "JUAN PEREZ",
  });
}

TEST(VatBookKill, EveryCountedRecordIsWhole) {
  char tmpl[] = "/tmp/zorv_ivakill_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string file = dir + "/zorvivadig.dbf";
  const std::vector<Row> iva = {{"5", "1000.41", "210.09"}, {"4", "10", "1.05"}};
  const std::vector<Row> oti = {{"13", "perc", "0", "0", "1.567"}};
  comun::JobContext ctx;
  ctx.CFILEERROR = dir + "/zorverro.txt";

  // A fresh scripted backend for each recording keeps earlier boxes from building up, and it also
  // covers a child that starts without one.
  auto write_once = [&](long n) {
    platform::ui::set_backend(std::make_unique<platform::ui::ScriptedBackend>());
    GUARDAIVADIGITAL(ctx, {header()}, iva, oti, std::to_string(n), file);
  };
  const auto max_pause = zorvtest::pause_for(write_once, std::chrono::microseconds(40000));
  std::size_t seen = 0;
  std::set<std::string> numbers;
  bool grew = false;  // a round found more records than the parent's own three
  // Batches stop once a round finds more than the parent's three records, once any check has
  // failed, or when kKillBatches is used up.
  for (unsigned batch = 0; batch < zorvtest::kKillBatches && !grew && !HasFailure(); ++batch) {
    zorvtest::kill_loop(
        30, max_pause,
        [&](int round, long i) { write_once((batch * 30 + round) * 100000L + i + 1); },
        [&](int round) {
          if (!fs::exists(file)) return;  // killed before the table was made
          nlohmann::json t = zorvtest::dbfread_records(file);
          ASSERT_TRUE(t.is_object());
          const auto& recs = t["records"];
          // The count in the header must equal the records actually read, so no partly written
          // record is ever counted.
          ASSERT_EQ(t["numrecords"].get<std::size_t>(), recs.size()) << "fewer records than counted" << "round " << round;
          // A killed recording may add nothing, but it must never take away records seen in an
          // earlier round.
          EXPECT_GE(recs.size(), seen) << "records lost in round " << round;
          EXPECT_EQ(t["deleted"], 0);
          grew = grew || recs.size() > 3;
          seen = recs.size();
          numbers.clear();
          for (const auto& r : recs) {
            std::string number = r["NROCOMP"].get<std::string>();
            // The expected record is rebuilt from the same inputs, and each stored field must
            // match it byte for byte.
            VatBookRecord want = build_record({header()}, iva, oti, number);
            for (std::size_t f = 0; f < kFields.size(); ++f)
              ASSERT_EQ(r[kFields[f].name].get<std::string>(), want.values[f])
                  << "field " << kFields[f].name << " of record " << number << ", round " << round;
            EXPECT_TRUE(numbers.insert(number).second) << "recorded twice: " << number;
          }
        },
        20240405 + batch);
  }
  EXPECT_TRUE(grew) << "no child lived long enough to record a voucher";
  // The children were killed, not refused, so no voucher should have reached the error file.
  EXPECT_FALSE(fs::exists(ctx.CFILEERROR)) << "a recording was reported lost";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ivadigital
