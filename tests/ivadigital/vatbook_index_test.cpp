// The VAT book's index file zorvivadig.cdx as other programs see it: the
// report's tag "fechaemis" read by Debian's index_dump while the report runs,
// and a recording that keeps an existing index current.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comun/job_context.h"
#include "ivadigital/ivadigital.h"
#include "ivadigital/libro.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/command.h"
#include "vat_book_folder.h"

namespace ivadigital {
namespace {

namespace fs = std::filesystem;
using comun::Row;
using platform::ui::Kind;

using zorvtest::run;

Row header(const std::string& date, const std::string& name) {
  return comun::InvoiceHeader::make({
      .point_of_sale = "2",
      .voucher_type = "6",
      .concept_code = "1",
      .voucher_date = date,
      .doc_number = "12345678",
      .doc_type = "96",
      .net_taxed = "0",
      .not_taxed = "0.00",
      .exempt = "0",
      .total = "121.00",
      .currency = "PES",
      .exchange_rate = "1.00",
      .buyer_name = name,
  });
}

// Every box answered; a hook runs when a plain message box shows.
struct Watcher : platform::ui::Backend {
  std::function<void(const std::string&)> on_message;
  std::vector<std::string> texts;
  bool show(Kind kind, const std::string&, const std::string& text, std::string& word) override {
    texts.push_back(text);
    if (kind == Kind::Plain && on_message) on_message(text);
    word = "no";
    return false;
  }
};

class VatBookIndex : public VatBookFolder {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VatBookFolder::SetUp());
    auto w = std::make_unique<Watcher>();
    watcher_ = w.get();
    platform::ui::set_backend(std::move(w));
  }
  void TearDown() override {
    VatBookFolder::TearDown();
    dbf::set_autoopen(true);
  }
  void record(const std::string& number, const std::string& date) {
    GUARDAIVADIGITAL(ctx_, {header(date, "CLIENTE " + number)}, {{"5", "100", "21"}}, {}, number, table_);
  }
  // "date recno" lines in date order, equal dates by record.
  std::vector<std::string> by_date(const std::vector<std::string>& dates) {
    std::vector<std::pair<std::string, std::size_t>> v;
    for (std::size_t i = 0; i < dates.size(); ++i) v.emplace_back(dates[i], i + 1);
    std::stable_sort(v.begin(), v.end());
    std::vector<std::string> out;
    for (const auto& [d, r] : v) out.push_back(d + " " + std::to_string(r));
    return out;
  }
  // The tag as index_dump reads it (tag names are kept upper-case, as the
  // family keeps them, and found whatever their case).
  std::vector<std::string> dump() {
    std::vector<std::string> out;
    std::string text = run("index_dump -type=char '" + index_ + "' FECHAEMIS 2>&1");
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }

  Watcher* watcher_ = nullptr;
};

TEST_F(VatBookIndex, TheReportWritesARealIndexFileThatItRemovesAfter) {
  std::vector<std::string> dates;
  for (int i = 0; i < 60; ++i) {
    dates.push_back("2024" + std::string(i % 3 == 0 ? "03" : "01") + (i % 2 ? "15" : "07"));
    record(std::to_string(100 + i), dates.back());
  }
  EXPECT_FALSE(fs::exists(index_));
  std::vector<std::string> seen;
  watcher_->on_message = [&](const std::string&) { seen = dump(); };
  REPORTEIVADIGITAL(ctx_, table_, index_, "20240101", "20240131");
  ASSERT_FALSE(watcher_->texts.empty());
  EXPECT_EQ(watcher_->texts.back(), "SE PROCESARON 40 REGISTROS");
  // While the report ran: its tag over every record, in date order.
  EXPECT_EQ(seen, by_date(dates));
  EXPECT_FALSE(fs::exists(index_));
}

TEST_F(VatBookIndex, ARecordingKeepsAnExistingIndexCurrent) {
  std::vector<std::string> dates = {"20240110", "20240105", "20240120"};
  for (std::size_t i = 0; i < dates.size(); ++i) record(std::to_string(i + 1), dates[i]);
  {
    // The index another run's report keeps while it writes its files.
    auto t = dbf::Table::open(table_, false);
    ASSERT_TRUE(t->index_on("fechaemis", "FECHAEMIS", index_));
  }
  record("4", "20240101");
  dates.push_back("20240101");
  EXPECT_EQ(dump(), by_date(dates));
  EXPECT_TRUE(watcher_->texts.empty());
}

}  // namespace
}  // namespace ivadigital
