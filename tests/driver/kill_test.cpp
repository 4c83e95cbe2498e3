// A run killed while it writes zorvcae.dbf leaves no record or a whole one:
// never a counted record with a blank CAE.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "driver/pidocae.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/kill_loop.h"

namespace {

namespace fs = std::filesystem;

driver::AuthorizationOutcome outcome(long n) {
  driver::AuthorizationOutcome o;
  o.docnro = "20123456786";
  o.cae = std::to_string(74000000000000L + n);
  o.nrocomp = std::to_string(n);
  o.vtocae = "20240415";
  o.resultado = "A";
  o.obscod = "10217";
  o.obstxt = "OBSERVACION " + std::to_string(n);
  o.qrurl = "https://www.example.com/fe/qr/?p=" + std::string(380, 'Q') + std::to_string(n);
  return o;
}

// A DBF job whose result table and error file are in `dir`.
comun::JobContext dbf_job(const std::string& dir) {
  comun::JobContext job;
  job.CTIPOCONEX = comun::InputKind::Dbf;
  job.CFILESALIDA = dir + "/zorvcae.dbf";
  job.CFILEERROR = dir + "/zorverro.txt";
  return job;
}

TEST(ResultTableKill, TheResultTableHoldsNoRecordOrAWholeOne) {
  char tmpl[] = "/tmp/zorv_caekill_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  comun::JobContext job = dbf_job(dir);

  auto write_once = [&](long n) {
    platform::ui::set_backend(std::make_unique<platform::ui::ScriptedBackend>());
    driver::write_dbf_result(job, outcome(n));
    dbf::close_all();
  };
  const auto max_pause = zorvtest::pause_for(write_once, std::chrono::microseconds(30000));
  int whole = 0;
  for (unsigned batch = 0; batch < zorvtest::kKillBatches && whole == 0 && !HasFailure(); ++batch) {
    zorvtest::kill_loop(
        30, max_pause,
        [&](int round, long i) { write_once(round * 1000000L + i + 1); },
        [&](int round) {
          if (!fs::exists(job.CFILESALIDA)) return;
          nlohmann::json t = zorvtest::dbfread_records(job.CFILESALIDA);
          ASSERT_TRUE(t.is_object());
          const auto& recs = t["records"];
          ASSERT_EQ(t["numrecords"].get<std::size_t>(), recs.size()) << "fewer records than counted";
          ASSERT_LE(recs.size(), 1u) << "round " << round;
          if (recs.empty()) return;
          ++whole;
          const auto& r = recs[0];
          long n = std::stol(platform::trim(r["NROCOMP"].get<std::string>()));
          driver::AuthorizationOutcome o = outcome(n);
          EXPECT_EQ(platform::trim(r["CAE"].get<std::string>()), o.cae) << "round " << round;
          EXPECT_EQ(platform::trim(r["CUIT"].get<std::string>()), o.docnro);
          EXPECT_EQ(r["VTOCAE"], "20240415");
          EXPECT_EQ(r["RESULTADO"], "A");
          EXPECT_EQ(platform::trim(r["OBSERVACD"].get<std::string>()), o.obstxt);
          EXPECT_EQ(platform::trim(r["QR"].get<std::string>()), o.qrurl);
        },
        20240405 + batch);
  }
  EXPECT_GT(whole, 0) << "no round left a record to look at";
  EXPECT_FALSE(fs::exists(job.CFILEERROR)) << "a result was reported unsaved";
  fs::remove_all(dir);
}

// Every run makes zorvcae.dbf, empty, before its request, and writes its
// record once the reply is there. Another process never sees the table
// less than whole (the moment a kill would leave it so); killed while
// making it, a run leaves no table or a whole one, and the next run writes
// its result there.
TEST(ResultTableKill, ARunKilledWhileMakingTheTableLeavesNoneOrAWholeOne) {
  char tmpl[] = "/tmp/zorv_caemake_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  comun::JobContext job = dbf_job(dir);

  auto write_once = [&](long n) {
    fs::remove(job.CFILESALIDA);  // every run makes the table anew
    platform::ui::set_backend(std::make_unique<platform::ui::ScriptedBackend>());
    ASSERT_TRUE(driver::make_dbf_result_table(job));  // before the request
    driver::write_dbf_result(job, outcome(n));        // after the reply
    dbf::close_all();
  };
  const auto max_pause = zorvtest::pause_for(write_once, std::chrono::microseconds(3000));
  fs::remove(job.CFILESALIDA);

  int made = 0;
  long watched = 0;
  for (unsigned batch = 0; batch < zorvtest::kKillBatches && (made == 0 || watched == 0) && !HasFailure(); ++batch) {
    zorvtest::kill_loop(
        30, max_pause,
        [&](int round, long i) { write_once(round * 1000000L + i + 1); },
        [&](int round) {
          if (!fs::exists(job.CFILESALIDA)) return;
          ++made;
          nlohmann::json t = zorvtest::dbfread_records(job.CFILESALIDA);
          ASSERT_TRUE(t.is_object()) << "round " << round;
          ASSERT_LE(t["records"].size(), 1u) << "round " << round;
          // The run after it finds a table it can write.
          platform::ui::set_backend(std::make_unique<platform::ui::ScriptedBackend>());
          driver::write_dbf_result(job, outcome(99000000L + round));
          dbf::close_all();
          t = zorvtest::dbfread_records(job.CFILESALIDA);
          ASSERT_EQ(t["records"].size(), 1u) << "round " << round;
          EXPECT_EQ(platform::trim(t["records"][0]["NROCOMP"].get<std::string>()), std::to_string(99000000L + round));
        },
        20240405 + batch, [&] {
          struct stat st {};
          if (::stat(job.CFILESALIDA.c_str(), &st) != 0) return;
          ++watched;
          ASSERT_GE(st.st_size, 32) << "zorvcae.dbf seen without its header";
        });
  }
  EXPECT_GT(made, 0) << "no round got as far as making the table (kills within " << max_pause.count() << " us)";
  EXPECT_GT(watched, 0) << "the table was never seen while it was made";
  EXPECT_FALSE(fs::exists(job.CFILEERROR)) << "a result was reported unsaved";
  platform::ui::set_backend(nullptr);
  fs::remove_all(dir);
}

}  // namespace
