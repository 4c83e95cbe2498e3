// The VAT-book text files: vouchers recorded through GUARDAIVADIGITAL, then
// the report's two files compared byte for byte, and its failure boxes.
#include "ivadigital/libro.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "comun/job_context.h"
#include "dbf/dbf.h"
#include "ivadigital/ivadigital.h"
#include "ivadigital/record.h"
#include "platform/ui.h"
#include "support/command.h"
#include "support/files.h"
#include "support/table_holder.h"
#include "vat_book_folder.h"

namespace ivadigital {
namespace {

namespace fs = std::filesystem;
using comun::Row;
using platform::ui::Kind;

std::string cat(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

// The voucher lines and rate lines of the fixture, by voucher number.
const std::string kLine10 = cat({"20240110", "001", "00002", "00000000000000000010", "00000000000000000010",
                                 "80", "00000000030712345678", "ALFA SA                       ",
                                 "000000000144950", "000000000000000", "000000000000000", "000000000000000",
                                 "000000000000000", "000000000001550", "000000000000000", "000000000000000",
                                 "PES", "0001000000", "2", " ", "000000000000300", "00000000"});
const std::string kRates10 = cat({"001", "00002", "00000000000000000010", "000000000020000", "0004",
                                  "000000000002100", "\r\n",  //
                                  "001", "00002", "00000000000000000010", "000000000100000", "0005",
                                  "000000000021000", "\r\n"});
const std::string kLine11 = cat({"20240105", "006", "00002", "00000000000000000011", "00000000000000000011",
                                 "96", "00000000000012345678", "BETA                          ",
                                 "000000000022050", "000000000000000", "000000000000000", "000000000000000",
                                 "000000000000000", "000000000000000", "000000000000000", "000000000000000",
                                 "DOL", "0850500000", "3", " ", "000000000000000", "20240205"});
const std::string kRates11 = cat({"006", "00002", "00000000000000000011", "000000000010000", "0006",
                                  "000000000002700", "\r\n",  //
                                  "006", "00002", "00000000000000000011", "000000000005000", "0008",
                                  "000000000000250", "\r\n",  //
                                  "006", "00002", "00000000000000000011", "000000000004000", "0009",
                                  "000000000000100", "\r\n"});
const std::string kLine12 = cat({"20240105", "006", "00002", "00000000000000000012", "00000000000000000012",
                                 "96", "00000000000012345678", "GAMMA                         ",
                                 "000000000010000", "000000000000000", "000000000000000", "000000000010000",
                                 "000000000000000", "000000000000000", "000000000000000", "000000000000000",
                                 "PES", "0001000000", "1", " ", "000000000000000", "00000000"});
const std::string kLine13 = cat({"20240201", "006", "00002", "00000000000000000013", "00000000000000000013",
                                 "96", "00000000000012345678", "DELTA                         ",
                                 "000000000001210", "000000000000000", "000000000000000", "000000000000000",
                                 "000000000000000", "000000000000000", "000000000000000", "000000000000000",
                                 "PES", "0001000000", "1", " ", "000000000000000", "00000000"});
const std::string kRates13 = cat({"006", "00002", "00000000000000000013", "000000000001000", "0005",
                                  "000000000000210", "\r\n"});

Row header(const std::string& type, const std::string& date, const std::string& doc_type,
           const std::string& doc, const std::string& total, const std::string& name) {
  return comun::InvoiceHeader::make({
      .point_of_sale = "2",
      .voucher_type = type,
      .concept_code = "1",
      .voucher_date = date,
      .doc_number = doc,
      .doc_type = doc_type,
      .net_taxed = "0",
      .not_taxed = "0.00",
      .exempt = "0",
      .total = total,
      .currency = "PES",
      .exchange_rate = "1.00",
      .buyer_name = name,
  });
}

class LibroTest : public VatBookFolder {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VatBookFolder::SetUp());
    vouchers_ = dir_ + "/libro_iva_digital_ventas_cbte.txt";
    rates_ = dir_ + "/libro_iva_digital_ventas_alicuotas.txt";
    dbf::set_deleted_hidden(true);  // as the run sets it
    answers({});
  }
  void TearDown() override {
    VatBookFolder::TearDown();
    dbf::set_deleted_hidden(false);
  }
  platform::ui::ScriptedBackend* answers(std::vector<bool> a) {
    auto b = std::make_unique<platform::ui::ScriptedBackend>(std::move(a));
    ui_ = b.get();
    platform::ui::set_backend(std::move(b));
    return ui_;
  }

  // Five vouchers, recorded out of date order: 10 (10 January, 10.5 % and
  // 21 %, gross-income and other taxes), 11 and 12 (both 5 January; 11 in
  // dollars with 27 %, 5 % and 2.5 %; 12 only at 0 %), 13 (1 February) and
  // 14 (20 January, recorded and then taken back).
  void record_fixture() {
    GUARDAIVADIGITAL(ctx_, {header("1", "20240110", "80", "30712345678", "1449.50", "ALFA SA")},
                     {{"5", "1000.00", "210.00"}, {"4", "200.00", "21.00"}},
                     {{"2", "IIBB", "0", "0", "15.50"}, {"99", "otro", "0", "0", "3"}}, "10", table_);
    Row dollars = header("6", "20240105", "96", "12345678", "220.50", "BETA");
    dollars[comun::InvoiceHeader::kCurrency] = "DOL";
    dollars[comun::InvoiceHeader::kExchangeRate] = "850.5";
    dollars[comun::InvoiceHeader::kPaymentDueDate] = "20240205";
    GUARDAIVADIGITAL(ctx_, {dollars}, {{"6", "100", "27"}, {"8", "50", "2.5"}, {"9", "40", "1"}}, {}, "11",
                     table_);
    Row exempt = header("6", "20240105", "96", "12345678", "100", "GAMMA");
    exempt[comun::InvoiceHeader::kExempt] = "100";
    GUARDAIVADIGITAL(ctx_, {exempt}, {{"3", "0", "0"}}, {}, "12", table_);
    GUARDAIVADIGITAL(ctx_, {header("6", "20240201", "96", "12345678", "12.10", "DELTA")},
                     {{"5", "10", "2.10"}}, {}, "13", table_);
    GUARDAIVADIGITAL(ctx_, {header("6", "20240120", "96", "12345678", "121", "EPSILON")},
                     {{"5", "100", "21"}}, {}, "14", table_);
    auto t = dbf::Table::open(table_, false);
    ASSERT_TRUE(t);
    t->go_to(5);
    ASSERT_TRUE(t->lock_record());
    t->delete_record();
    t.reset();
    ASSERT_TRUE(ui_->boxes.empty());
  }

  ReportOutcome report(const std::string& first, const std::string& last) {
    return REPORTEIVADIGITAL(ctx_, table_, index_, first, last);
  }

  std::string vouchers_, rates_;
  platform::ui::ScriptedBackend* ui_ = nullptr;
};

TEST_F(LibroTest, WritesTheVouchersOfTheRangeInDateOrder) {
  record_fixture();
  struct Case {
    const char* first;
    const char* last;
    std::string vouchers, rates, box;
  };
  const std::string jan = kLine11 + "\r\n" + kLine12 + "\r\n" + kLine10 + "\r\n";
  const std::string jan_rates = kRates11 + kRates10;
  const Case cases[] = {
      {"20240101", "20240131", jan, jan_rates, "SE PROCESARON 3 REGISTROS"},
      {"", "", jan + kLine13 + "\r\n", jan_rates + kRates13, "SE PROCESARON 4 REGISTROS"},
      // A year and month covers the whole month.
      {"202401", "202401", jan, jan_rates, "SE PROCESARON 3 REGISTROS"},
      // Both bounds are inclusive; an empty one is no limit.
      {"20240110", "", kLine10 + "\r\n" + kLine13 + "\r\n", kRates10 + kRates13, "SE PROCESARON 2 REGISTROS"},
      {"", "20240105", kLine11 + "\r\n" + kLine12 + "\r\n", kRates11, "SE PROCESARON 2 REGISTROS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + ".." + c.last);
    answers({});
    ReportOutcome out = report(c.first, c.last);
    EXPECT_TRUE(out.written());
    EXPECT_EQ(zorvtest::read_file(vouchers_), c.vouchers);
    EXPECT_EQ(zorvtest::read_file(rates_), c.rates);
    ASSERT_EQ(ui_->boxes.size(), 1u);
    EXPECT_EQ(ui_->boxes[0].kind, Kind::Plain);
    EXPECT_EQ(ui_->boxes[0].title, ctx_.CVERSION);
    EXPECT_EQ(ui_->boxes[0].text, c.box);
    EXPECT_FALSE(fs::exists(index_));
    EXPECT_EQ(dbf::area_of("IVA"), 0);
    EXPECT_FALSE(fs::exists(ctx_.CFILEERROR));
  }
  // The table keeps every record, the taken-back one too.
  auto t = dbf::Table::open(table_, false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->reccount(), 5u);
}

// The report opens the book, builds its date order into a new index and
// deletes it, beside every QR image of the folder: without reading it.
TEST_F(LibroTest, TheReportBesideManyFilesReadsNoFolder) {
  record_fixture();
  for (int i = 0; i < 300; ++i)
    std::ofstream(dir_ + "/006-00007-" + std::to_string(10000000 + i) + ".jpg");
  const unsigned long before = dbf::folder_reads();
  EXPECT_TRUE(report("", "").written());
  EXPECT_EQ(dbf::folder_reads(), before);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].text, "SE PROCESARON 4 REGISTROS");
}

TEST_F(LibroTest, ATakenBackVoucherStaysOutWhateverTheDeletedSetting) {
  record_fixture();
  dbf::set_deleted_hidden(false);
  EXPECT_TRUE(report("20240115", "20240125").written());
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].text, "NO EXISTEN REGISTROS ENTRE LAS FECHAS SELECCIONADAS: 20240115 20240125");
}

TEST_F(LibroTest, AnEmptyRangeLeavesNoFileAndSaysSo) {
  record_fixture();
  std::ofstream(vouchers_) << "old";
  std::ofstream(rates_) << "old";
  EXPECT_TRUE(report("20230101", "20231231").written());
  EXPECT_FALSE(fs::exists(vouchers_));
  EXPECT_FALSE(fs::exists(rates_));
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::Plain);
  EXPECT_EQ(ui_->boxes[0].title, ctx_.CVERSION);
  EXPECT_EQ(ui_->boxes[0].text, "NO EXISTEN REGISTROS ENTRE LAS FECHAS SELECCIONADAS: 20230101 20231231");
}

TEST_F(LibroTest, AMissingTableEndsAfterTheExclusiveOpenBox) {
  std::ofstream(vouchers_) << "old";
  ReportOutcome out = report("", "");
  EXPECT_EQ(out.kind, ReportOutcome::Kind::OpenFailed);
  EXPECT_EQ(out.message, "ERROR AL ABRIR BD EN FORMA EXCLUSIVA");
  ASSERT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::Info);
  EXPECT_EQ(ui_->boxes[0].title, "Error");
  EXPECT_EQ(ui_->boxes[0].text, "Archivo " + table_ + " no encontrado... no puede seguir el programa.");
  EXPECT_EQ(ui_->boxes[1].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[1].title, ctx_.CVERSION);
  EXPECT_EQ(ui_->boxes[1].text, "ERROR AL ABRIR BD EN FORMA EXCLUSIVA");
  EXPECT_EQ(zorvtest::read_file(vouchers_), "old");
  EXPECT_FALSE(fs::exists(ctx_.CFILEERROR));
}

TEST_F(LibroTest, AFileThatCannotBeDeletedEndsTheReportWithItsBox) {
  struct Case {
    std::string file, message;
    ReportOutcome::Kind kind;
  };
  // A non-empty folder under a file's name cannot be deleted, even by root.
  const Case cases[] = {
      {"zorvivadig.cdx", "ERROR AL BORRAR INDICES ANTIGUOS", ReportOutcome::Kind::DeleteFailed},
      {"libro_iva_digital_ventas_cbte.txt", "", ReportOutcome::Kind::DeleteFailed},
      {"libro_iva_digital_ventas_alicuotas.txt", "", ReportOutcome::Kind::DeleteFailed},
  };
  record_fixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_ + "/" + c.file;
    const std::string message = c.message.empty() ? "ERROR AL BORRAR " + path : c.message;
    fs::create_directories(path + "/inner");
    fs::remove(ctx_.CFILEERROR);
    answers({});
    ReportOutcome out = report("", "");
    fs::remove_all(path);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, message);
    ASSERT_EQ(ui_->boxes.size(), 2u);
    EXPECT_EQ(ui_->boxes[0].text, "ERROR    5 ACCESS DENIED\r\nAL BORRAR ARCHIVO " + path);
    EXPECT_EQ(ui_->boxes[1].kind, Kind::Warning);
    EXPECT_EQ(ui_->boxes[1].title, ctx_.CVERSION);
    EXPECT_EQ(ui_->boxes[1].text, message);
    EXPECT_EQ(zorvtest::read_file(ctx_.CFILEERROR), "ERROR    5 ACCESS DENIED AL BORRAR " + path + "\r\n");
    dbf::close_all();
  }
  // Nothing of the failures stands in the way of the next report.
  answers({});
  EXPECT_TRUE(report("", "").written());
  EXPECT_EQ(ui_->boxes.size(), 1u);
}

// Another process holds the table open. Shared, as a recording in progress
// does: the report goes on beside it. Exclusive: the retry question.
using zorvtest::TableHolder;

TEST_F(LibroTest, ASharedHolderDoesNotStopTheReport) {
  record_fixture();
  TableHolder holder(table_, false);
  ASSERT_GT(holder.pid, 0);
  EXPECT_TRUE(report("20240101", "20240131").written());
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].text, "SE PROCESARON 3 REGISTROS");
  EXPECT_EQ(holder.release(), 0);
}

TEST_F(LibroTest, AnExclusiveHolderAsksAndOnNoEndsWithTheBox) {
  record_fixture();
  TableHolder holder(table_, true);
  ASSERT_GT(holder.pid, 0);
  answers({false});
  ReportOutcome out = report("", "");
  EXPECT_EQ(out.kind, ReportOutcome::Kind::OpenFailed);
  ASSERT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::YesNo);
  EXPECT_EQ(ui_->boxes[0].title, "Pregunta");
  EXPECT_EQ(ui_->boxes[0].text, "Archivo " + table_ + " Bloqueado por otro usuario, Reintenta (S/N)?");
  EXPECT_EQ(ui_->boxes[1].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[1].title, ctx_.CVERSION);
  EXPECT_EQ(ui_->boxes[1].text, "ERROR AL ABRIR BD EN FORMA EXCLUSIVA");
  EXPECT_FALSE(fs::exists(vouchers_));
  EXPECT_EQ(holder.release(), 0);
}

// Answers Yes to the retry question after letting the holder go.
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

TEST_F(LibroTest, ARetryAfterTheHolderLetsGoWritesTheFiles) {
  record_fixture();
  TableHolder holder(table_, true);
  ASSERT_GT(holder.pid, 0);
  auto b = std::make_unique<ReleasingBackend>([&] { holder.release(); });
  auto* backend = b.get();
  platform::ui::set_backend(std::move(b));
  EXPECT_TRUE(report("20240101", "20240131").written());
  ASSERT_EQ(backend->shown.size(), 2u);
  EXPECT_EQ(backend->shown[0], "Archivo " + table_ + " Bloqueado por otro usuario, Reintenta (S/N)?");
  EXPECT_EQ(backend->shown[1], "SE PROCESARON 3 REGISTROS");
  EXPECT_EQ(zorvtest::read_file(vouchers_), kLine11 + "\r\n" + kLine12 + "\r\n" + kLine10 + "\r\n");
}

// Grows the table to `n` records, copies of record 1 with issue dates
// spread over 2024, written straight into the file (the engine would take
// far longer to append them one by one).
void grow(const std::string& file, std::uint32_t n) {
  std::string all = zorvtest::read_file(file);
  const auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(all[at])) | std::uint8_t(all[at + 1]) << 8; };
  const std::uint32_t hlen = u16(8), rlen = u16(10);
  const std::string first = all.substr(hlen, rlen);
  all.resize(hlen);
  all.reserve(hlen + std::size_t(n) * rlen + 1);
  char date[9];
  for (std::uint32_t r = 0; r < n; ++r) {
    std::string rec = first;
    std::snprintf(date, sizeof date, "2024%02u%02u", 1 + (r * 7) % 12, 1 + (r * 13) % 28);
    rec.replace(1, 8, date);
    all += rec;
  }
  all += '\x1A';
  for (int k = 0; k < 4; ++k) all[4 + k] = static_cast<char>((n >> (8 * k)) & 0xFF);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << all;
}

// A recording that meets a report in progress is neither refused nor made
// to wait for the report: every voucher recorded meanwhile is kept, whole,
// and the report covers the records counted when it started.
TEST_F(LibroTest, VouchersRecordedWhileALargeReportRunsAreKept) {
  GUARDAIVADIGITAL(ctx_, {header("1", "20240110", "80", "30712345678", "1449.50", "ALFA SA")},
                   {{"5", "1000.00", "210.00"}}, {}, "10", table_);
  constexpr std::uint32_t kRecords = 300000;
  grow(table_, kRecords);

  int started[2], stop[2], done[2];
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Records vouchers one after the other until told to stop; any box (a
    // refused open or append) means a voucher could have been lost.
    answers({});
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    std::uint32_t recorded = 0;
    char c;
    while (recorded < 100000 && read(stop[0], &c, 1) != 1) {
      GUARDAIVADIGITAL(ctx_, {header("6", "20240301", "96", "12345678", "121", "CONCURRENTE")},
                       {{"5", "100", "21"}}, {}, std::to_string(1000 + recorded), table_);
      if (!ui_->boxes.empty()) _exit(2);
      if (++recorded == 1 && write(started[1], "s", 1) != 1) _exit(3);
    }
    if (write(done[1], &recorded, sizeof recorded) != sizeof recorded) _exit(4);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(started[0], &c, 1), 1);
  ReportOutcome out = report("", "");
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  std::uint32_t recorded = 0;
  ASSERT_EQ(read(done[0], &recorded, sizeof recorded), static_cast<ssize_t>(sizeof recorded));
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {started[0], started[1], stop[0], stop[1], done[0], done[1]}) close(fd);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(recorded, 1u);
  EXPECT_TRUE(out.written());
  ASSERT_EQ(ui_->boxes.size(), 1u);
  const std::string lines = zorvtest::read_file(vouchers_);
  ASSERT_EQ(lines.size() % 268, 0u);
  const std::size_t written = lines.size() / 268;
  EXPECT_EQ(ui_->boxes[0].text, "SE PROCESARON " + std::to_string(written) + " REGISTROS");
  // At least the records there before the recordings began, at most all.
  EXPECT_GE(written, kRecords + 1);
  EXPECT_LE(written, kRecords + recorded);
  for (std::size_t i = 0; i < written; ++i) {
    const std::string_view l(lines.data() + i * 268, 268);
    ASSERT_EQ(l.substr(0, 4), "2024") << "line " << i + 1;
    ASSERT_EQ(l.substr(266), "\r\n") << "line " << i + 1;
  }
  // Every voucher recorded is in the table, whole.
  auto t = dbf::Table::open(table_, false);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->reccount(), kRecords + recorded);
  t->go_to(kRecords + recorded);
  EXPECT_EQ(t->get("RAZONSOC"), "CONCURRENTE                   ");
  EXPECT_EQ(t->get("FECHAEMIS"), "20240301");
}

// A book of `n` vouchers whose issue date is date_of(record index),
// written straight into the file: rates above zero in a pattern that
// changes from record to record, every 37th voucher taken back.
void write_book(const std::string& file, std::uint32_t n,
                const std::function<std::string(std::uint32_t)>& date_of) {
  std::vector<dbf::FieldDef> fields;
  std::vector<std::size_t> at;  // each field's offset in the record
  std::size_t reclen = 1;
  for (const auto& f : kFields) {
    fields.push_back({f.name, 'C', f.width, 0});
    at.push_back(reclen);
    reclen += static_cast<std::size_t>(f.width);
  }
  dbf::Table::create(file, fields);
  std::string all = zorvtest::read_file(file);
  all.pop_back();  // the end byte goes after the records
  const std::size_t header = all.size();
  all.resize(header + n * reclen, '0');
  auto put = [&](std::size_t rec, std::size_t k, const std::string& v) {
    const auto w = static_cast<std::size_t>(kFields[k].width);
    all.replace(rec + at[k], w, (v + std::string(w, ' ')).substr(0, w));
  };
  char num[32];
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t rec = header + std::size_t(i) * reclen;
    all[rec] = i % 37 == 36 ? '*' : ' ';
    for (std::size_t k = 0; k < kFields.size(); ++k) {
      const std::string_view name = kFields[k].name;
      if (name == "FECHAEMIS") {
        put(rec, k, date_of(i));
      } else if (name == "NROCOMP" || name == "NROCOMPH") {
        std::snprintf(num, sizeof num, "%020u", i + 1);
        put(rec, k, num);
      } else if (name == "RAZONSOC") {
        put(rec, k, "CLIENTE " + std::to_string(i % 977));
      } else if (name.substr(0, 2) == "NG" && (i >> (k % 5)) % 3 != 0) {
        std::snprintf(num, sizeof num, "%015u", 1 + i % 1000);
        put(rec, k, num);
      }
    }
  }
  all += '\x1A';
  for (int b = 0; b < 4; ++b) all[4 + b] = static_cast<char>((n >> (8 * b)) & 0xFF);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << all;
}

std::string ymd(int days_from_2000) {
  const std::time_t t = 946684800 + std::time_t(days_from_2000) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y%m%d", &tm);
  return out;
}

// However the dates run through the table, the files are those of an
// independent reader: dates rising with the records (the date order reads
// the table in order), dates at random (a few hundred runs of records that
// follow each other in both orders) and dates falling with every record
// (every record a run of its own: the files are written a few lines at a
// time).
TEST_F(LibroTest, AnyOrderOfTheDatesGivesTheFilesOfAnIndependentReader) {
  struct Case {
    const char* name;
    std::function<std::string(std::uint32_t)> date_of;
  };
  const Case cases[] = {
      {"rising", [](std::uint32_t i) { return ymd(8766 + int(i) / 20); }},
      {"random", [](std::uint32_t i) { return ymd(8766 + int((i * 2654435761u) % 366)); }},
      {"falling", [](std::uint32_t i) { return ymd(9200 - int(i)); }},
  };
  const std::string ref_out = dir_ + "/ref";
  fs::create_directory(ref_out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_book(table_, 6000, c.date_of);
    for (const auto& [first, last] :
         {std::pair<const char*, const char*>{"", ""}, {"20240301", "202409"}}) {
      answers({});
      ASSERT_TRUE(report(first, last).written());
      fs::remove_all(ref_out);
      fs::create_directory(ref_out);
      zorvtest::run(std::string(ZORV_PYTHON) + " " + ZORV_SOURCE_DIR +
                    "/scripts/vatbook_reference.py " + table_ + " " + ref_out + " '" + first +
                    "' '" + last + "'");
      const std::string want = zorvtest::read_file(ref_out + "/" + kVoucherFileName);
      ASSERT_GT(want.size(), 268u * 100);
      EXPECT_TRUE(zorvtest::read_file(vouchers_) == want) << first << ".." << last;
      EXPECT_TRUE(zorvtest::read_file(rates_) ==
                  zorvtest::read_file(ref_out + "/" + kRateFileName));
      ASSERT_EQ(ui_->boxes.size(), 1u);
      EXPECT_EQ(ui_->boxes[0].text,
                "SE PROCESARON " + std::to_string(want.size() / 268) + " REGISTROS");
    }
  }
}

// A user's monitor, or a container's memory limit, must not see the size
// of the table: whatever the order of its dates, the report holds a part
// of it in memory.
TEST_F(LibroTest, TheReportHoldsABoundedPartOfALargeTableInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer keeps freed memory";
#endif
#endif
  constexpr std::uint32_t kRecords = 150000;  // 62 MB
  write_book(table_, kRecords,
             [](std::uint32_t i) { return ymd(8766 + int((i * 2654435761u) % 366)); });
  auto resident_kib = [] {
    std::ifstream in("/proc/self/status");
    for (std::string l; std::getline(in, l);)
      if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
    return 0L;
  };
  const long before = resident_kib();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(report("", "").written() ? 0 : 1);
  int status = 0;
  struct rusage use {};
  ASSERT_EQ(wait4(child, &status, 0, &use), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(vouchers_) % 268, 0u);
  EXPECT_LT(use.ru_maxrss - before, 31L << 10) << "KiB, beside " << before << " KiB before";
}

}  // namespace
}  // namespace ivadigital
