// Recording vouchers into the VAT-book table, checked with an independent
// DBF reader and with other processes holding or appending to the table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comun/dbf_access.h"
#include "errorlog/errors.h"
#include "ivadigital/ivadigital.h"
#include "ivadigital/record.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/command.h"
#include "support/table_holder.h"

namespace ivadigital {
namespace {

namespace fs = std::filesystem;
using comun::Row;
using platform::ui::Kind;

const std::string kCreateFailed = "NO SE PUDO CREAR ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)...";
const std::string kOpenFailed = "NO SE PUDO ABRIR ABRIR ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)...";
const std::string kAppendFailed =
    "NO SE PUDO AGREGAR LA FACTURA EN ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)...";

Row header(const std::string& buyer = "JUAN PEREZ") {
  return comun::InvoiceHeader::make({
      .point_of_sale = "3",
      .voucher_type = "11",
      .concept_code = "1",
      .voucher_date = "20240105",
      .payment_due_date = "20240204",
      .doc_number = "20123456786",
      .doc_type = "80",
      .net_taxed = "200.00",
      .not_taxed = "0.00",
      .exempt = "0",
      .total = "1210.50",
      .currency = "PES",
      .exchange_rate = "1.00",
      .buyer_name = buyer,
  });
}

// Reads a table with Debian's dbfread, the raw bytes of every field.
nlohmann::json read_back(const std::string& file) {
  static const char* kScript = R"PY(
import json, sys
from dbfread import DBF
t = DBF(sys.argv[1], raw=True, load=False, ignore_missing_memofile=True)
out = {
  "numrecords": t.header.numrecords,
  "fields": [[f.name, f.type, f.length, f.decimal_count] for f in t.fields],
  "records": [{k: v.decode("latin-1") for k, v in r.items()} for r in t.records],
  "deleted": len(list(t.deleted)),
}
print(json.dumps(out))
)PY";
  return zorvtest::python_json(kScript, file, "reader output: ");
}

// Another open of the table takes its append lock (open-file-description
// locks conflict between two opens even inside one process); the caller
// closes the descriptor to give it back.
void take_append_lock(const std::string& file, int& fd) {
  fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = dbf::lock_offsets(false).header;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
}

class GuardaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorv_ivadig_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/zorvivadig.dbf";
    answers({});
  }
  void TearDown() override {
    dbf::close_all();
    platform::ui::set_backend(nullptr);
    fs::remove_all(dir_);
  }
  platform::ui::ScriptedBackend* answers(std::vector<bool> a) {
    auto b = std::make_unique<platform::ui::ScriptedBackend>(std::move(a));
    ui_ = b.get();
    platform::ui::set_backend(std::move(b));
    return ui_;
  }
  void record(const std::string& number, std::vector<Row> hdr = {header()},
              std::vector<Row> iva = {{"5", "1000.41", "210.09"}},
              std::vector<Row> oti = {}) {
    GUARDAIVADIGITAL(ctx_, hdr, iva, oti, number, file_);
  }

  comun::JobContext ctx_;
  std::string dir_, file_;
  platform::ui::ScriptedBackend* ui_ = nullptr;
};

TEST_F(GuardaTest, FirstRecordingCreatesTheTableThatOtherReadersRead) {
  record("123", {header()}, {{"5", "1000.41", "210.09"}, {"4", "0", "0"}},
         {{"13", "perc", "0", "0", "1.567"}, {"99", "otro", "0", "0", "2"}});
  record("124", {header(std::string(40, 'B'))}, {}, {});
  EXPECT_TRUE(ui_->boxes.empty());

  nlohmann::json t = read_back(file_);
  ASSERT_TRUE(t.is_object());
  ASSERT_EQ(t["fields"].size(), kFields.size());
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    EXPECT_EQ(t["fields"][i][0], kFields[i].name);
    EXPECT_EQ(t["fields"][i][1], "C");
    EXPECT_EQ(t["fields"][i][2], kFields[i].width);
    EXPECT_EQ(t["fields"][i][3], 0);
  }
  EXPECT_EQ(t["numrecords"], 2);
  ASSERT_EQ(t["records"].size(), 2u);
  const auto& r = t["records"][0];
  std::string line;
  for (std::size_t i = 0; i < 22; ++i) line += r[kFields[i].name].get<std::string>();
  EXPECT_EQ(line,
            "20240105" "011" "00003" "00000000000000000123" "00000000000000000123" "80"
            "00000000020123456786" "JUAN PEREZ                    " "000000000121050"
            "000000000000000" "000000000000157" "000000000000000" "000000000000000"
            "000000000000000" "000000000000000" "000000000000000" "PES" "0001000000" "2" " "
            "000000000000200" "20240204");
  EXPECT_EQ(r["NG21"], "000000000100041");
  EXPECT_EQ(r["IMP21"], "000000000021009");
  EXPECT_EQ(r["NG105"], "000000000000000");
  const auto& r2 = t["records"][1];
  EXPECT_EQ(r2["NROCOMP"], "00000000000000000124");
  EXPECT_EQ(r2["RAZONSOC"], std::string(30, 'B'));
  EXPECT_EQ(r2["CANTALICUO"], "0");
  EXPECT_EQ(r2["NG21"], "000000000000000");
}

TEST_F(GuardaTest, AnIndexFileLeftByAnInterruptedReportDoesNotStopTheRecording) {
  record("1");
  std::ofstream(dir_ + "/zorvivadig.cdx") << "left over";
  record("2");
  EXPECT_TRUE(ui_->boxes.empty());
  nlohmann::json t = read_back(file_);
  ASSERT_EQ(t["records"].size(), 2u);
  EXPECT_EQ(t["records"][1]["NROCOMP"], "00000000000000000002");
}

// Every authorization leaves its QR image beside the book: recording a
// voucher must not read the folder, which would grow with every voucher.
TEST_F(GuardaTest, RecordingBesideManyFilesReadsNoFolder) {
  for (int i = 0; i < 300; ++i)
    std::ofstream(dir_ + "/006-00007-" + std::to_string(10000000 + i) + ".jpg");
  const unsigned long before = dbf::folder_reads();
  record("1");  // creates the table
  record("2");
  EXPECT_EQ(dbf::folder_reads(), before);
  EXPECT_TRUE(ui_->boxes.empty());
  EXPECT_EQ(read_back(file_)["records"].size(), 2u);
}

TEST_F(GuardaTest, AValueThatDoesNotFitIsWrittenAndNamedInAWarning) {
  Row h = header();
  h[comun::InvoiceHeader::kPointOfSale] = "123456";
  record("77", {h});
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[0].title, ctx_.CVERSION);
  EXPECT_EQ(ui_->boxes[0].text,
            "EL VALOR 123456 NO CABE EN EL CAMPO PTOVTA DE ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)\r\n"
            "SE GRABO: 23456");
  nlohmann::json t = read_back(file_);
  ASSERT_EQ(t["records"].size(), 1u);
  EXPECT_EQ(t["records"][0]["PTOVTA"], "23456");
}

TEST_F(GuardaTest, ATableThatCannotBeCreatedEndsInItsBoxAndTheRunGoesOn) {
  std::string missing = dir_ + "/no/such/folder/zorvivadig.dbf";
  GUARDAIVADIGITAL(ctx_, {header()}, {}, {}, "1", missing);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::Plain);
  EXPECT_EQ(ui_->boxes[0].title, ctx_.CVERSION);
  EXPECT_EQ(ui_->boxes[0].text, kCreateFailed);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(GuardaTest, ATableThatCannotBeOpenedEndsInItsBoxAndTheRunGoesOn) {
  // A damaged file and a folder under the table's name: both would be
  // fatal errors of the engine; here they end in the open-failure box.
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    fs::remove_all(file_);
    if (variant == 0) {
      std::ofstream(file_) << "this is no table";
    } else {
      fs::create_directory(file_);
    }
    answers({});
    record("5");
    // A folder is no table file: the open helper says so first.
    ASSERT_EQ(ui_->boxes.size(), variant == 0 ? 1u : 2u);
    if (variant == 1) {
      EXPECT_EQ(ui_->boxes[0].text, "Archivo " + file_ + " no encontrado... no puede seguir el programa.");
    }
    EXPECT_EQ(ui_->boxes.back().kind, Kind::Warning);
    EXPECT_EQ(ui_->boxes.back().text, kOpenFailed);
    EXPECT_EQ(dbf::area_of("IVADIG"), 0);
  }
  // The next recording still works once the table is sound again.
  fs::remove_all(file_);
  answers({});
  record("6");
  EXPECT_TRUE(ui_->boxes.empty());
  EXPECT_EQ(read_back(file_)["numrecords"], 1);
}

TEST_F(GuardaTest, ARefusedAppendEndsInTheAppendBoxWithTheTableClosed) {
  record("1");
  // Another open of the table holds the append lock.
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(take_append_lock(file_, fd));
  int pauses = 0;
  comun::set_append_sleeper([&](std::chrono::milliseconds) { ++pauses; });
  answers({false});
  record("2");
  comun::set_append_sleeper(nullptr);
  ::close(fd);
  EXPECT_EQ(pauses, 2);
  ASSERT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::YesNo);
  EXPECT_EQ(ui_->boxes[0].text, "ARCHIVO IVADIG OCUPADO EN APPEND;REINTENTA ?");
  EXPECT_EQ(ui_->boxes[1].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[1].title, ctx_.CVERSION);
  EXPECT_EQ(ui_->boxes[1].text, kAppendFailed);
  EXPECT_EQ(dbf::area_of("IVADIG"), 0);
  EXPECT_EQ(read_back(file_)["numrecords"], 1);
}

using zorvtest::TableHolder;

TEST_F(GuardaTest, AVoucherTheBookFinallyCannotTakeIsNamedInTheErrorFile) {
  // Each way of failing ends in its box and one error line naming the
  // voucher: type, point of sale and number as the QR file names them.
  ctx_.CFILEERROR = dir_ + "/zorverro.txt";
  const std::string line = "LIBRO DE IVA DIGITAL: NO SE GRABO EL COMPROBANTE 011-00003-00000042\r\n";
  auto error_file = [&] {
    std::ifstream f(ctx_.CFILEERROR, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  // Cannot be created.
  GUARDAIVADIGITAL(ctx_, {header()}, {}, {}, "42", dir_ + "/no/such/zorvivadig.dbf");
  EXPECT_EQ(error_file(), line);
  // Held by another process, and the user gives up.
  fs::remove(ctx_.CFILEERROR);
  record("1");
  {
    TableHolder holder(file_, true);
    ASSERT_GT(holder.pid, 0);
    answers({false});
    record("42");
    EXPECT_EQ(holder.release(), 0);
  }
  EXPECT_EQ(error_file(), line);
  // The append lock stays taken, and the user gives up.
  fs::remove(ctx_.CFILEERROR);
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(take_append_lock(file_, fd));
  comun::set_append_sleeper([](std::chrono::milliseconds) {});
  answers({false});
  record("42");
  comun::set_append_sleeper(nullptr);
  ::close(fd);
  EXPECT_EQ(error_file(), line);
  EXPECT_EQ(read_back(file_)["numrecords"], 1);
  // The disk takes half of the record: its box and line, and no part of the
  // record stays for a reader that reads to the end of the file.
  fs::remove(ctx_.CFILEERROR);
  const auto counted = fs::file_size(file_);
  setenv("ZORVTAK_TEST_FAULTS", "short:zorvivadig.dbf", 1);
  answers({});
  record("42");
  unsetenv("ZORVTAK_TEST_FAULTS");
  EXPECT_EQ(error_file(), line);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].text, kAppendFailed);
  EXPECT_EQ(fs::file_size(file_), counted);
  const nlohmann::json back = read_back(file_);
  EXPECT_EQ(back["numrecords"], 1);
  EXPECT_EQ(back["records"].size(), 1u);
  // A recording that works writes no line.
  fs::remove(ctx_.CFILEERROR);
  answers({});
  record("43");
  EXPECT_FALSE(fs::exists(ctx_.CFILEERROR));
}

TEST_F(GuardaTest, ATableHeldExclusivelyAsksAndOnNoShowsTheOpenBox) {
  record("1");
  answers({false});
  TableHolder holder(file_, true);
  ASSERT_GT(holder.pid, 0);
  record("2");
  ASSERT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::YesNo);
  EXPECT_EQ(ui_->boxes[0].title, "Pregunta");
  EXPECT_EQ(ui_->boxes[0].text, "Archivo " + file_ + " Bloqueado por otro usuario, Reintenta (S/N)?");
  EXPECT_EQ(ui_->boxes[0].answer, "no");
  EXPECT_EQ(ui_->boxes[1].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[1].title, ctx_.CVERSION);
  EXPECT_EQ(ui_->boxes[1].text, kOpenFailed);
  EXPECT_EQ(holder.release(), 0);
  nlohmann::json t = read_back(file_);
  EXPECT_EQ(t["numrecords"], 1);
  ASSERT_EQ(t["records"].size(), 1u);
  EXPECT_EQ(t["records"][0]["NROCOMP"], "00000000000000000001");
}

// Answers Yes to the retry question after the holder has let the table go.
class ReleasingBackend : public platform::ui::Backend {
 public:
  explicit ReleasingBackend(std::function<void()> on_question) : on_question_(std::move(on_question)) {}
  bool show(Kind kind, const std::string&, const std::string& text, std::string& answer_word) override {
    shown.push_back(text);
    if (kind != Kind::YesNo) return false;
    on_question_();
    answer_word = "yes";
    return true;
  }
  std::vector<std::string> shown;

 private:
  std::function<void()> on_question_;
};

TEST_F(GuardaTest, ARetryAfterTheHolderLetsGoRecordsTheVoucher) {
  record("1");
  TableHolder holder(file_, true);
  ASSERT_GT(holder.pid, 0);
  auto b = std::make_unique<ReleasingBackend>([&] { holder.release(); });
  auto* backend = b.get();
  platform::ui::set_backend(std::move(b));
  record("2");
  ASSERT_EQ(backend->shown.size(), 1u);
  EXPECT_EQ(backend->shown[0], "Archivo " + file_ + " Bloqueado por otro usuario, Reintenta (S/N)?");
  EXPECT_EQ(read_back(file_)["numrecords"], 2);
}

TEST_F(GuardaTest, TwoProcessesRecordingAtOnceKeepEveryVoucher) {
  constexpr int kEach = 40;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(90);  // both start on the same signal
      auto ui = std::make_unique<platform::ui::ScriptedBackend>();
      auto* boxes = ui.get();
      platform::ui::set_backend(std::move(ui));
      for (int i = 0; i < kEach; ++i) {
        // The first recordings of both race to create the table.
        GUARDAIVADIGITAL(ctx_, {header()}, {{"5", "100", "21"}}, {},
                         std::to_string((k + 1) * 1000 + i), file_);
      }
      _exit(static_cast<int>(boxes->boxes.size()));
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // EOF releases both children at once
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "boxes shown in a child";
  }
  nlohmann::json t = read_back(file_);
  EXPECT_EQ(t["numrecords"], 2 * kEach);
  EXPECT_EQ(t["deleted"], 0);
  std::set<std::string> numbers;
  for (const auto& r : t["records"]) numbers.insert(r["NROCOMP"].get<std::string>());
  std::set<std::string> want;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < kEach; ++i) want.insert(DVS(std::to_string((k + 1) * 1000 + i), 20));
  EXPECT_EQ(numbers, want);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_, ec))
    EXPECT_EQ(e.path().filename(), "zorvivadig.dbf") << "scratch file left behind";
}

}  // namespace
}  // namespace ivadigital
