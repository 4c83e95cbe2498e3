// The records a reader settled, read in an order or scanned in file order:
// the reader sees what the file holds, and a file another process cuts
// short under it is a damaged table, not a crash.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dbf_fixture.h"
#include "errorlog/errors.h"

using namespace dbftest;

namespace {

class SettledRecords : public TempDir {
 protected:
  // A table of `n` records whose dates run in no order, written and closed.
  std::string make(int n) {
    const std::string f = dir + "book";
    dbf::Table::create(f, {{"FECHA", 'C', 8, 0}, {"NRO", 'C', 6, 0}, {"PAD", 'C', 200, 0}});
    auto t = dbf::Table::open(f, true);
    for (int i = 1; i <= n; ++i) {
      EXPECT_TRUE(t->append_blank());
      dates.push_back("2024" + std::to_string(10 + (i * 7919) % 3) +
                      std::to_string(10 + (i * 104729) % 19));
      t->put("FECHA", dates.back());
      t->put("NRO", std::to_string(i));
    }
    t.reset();
    return f;
  }
  std::vector<std::string> dates;
};

TEST_F(SettledRecords, AnOrderOverSettledRecordsReadsThemAsTheFileHoldsThem) {
  const std::string f = make(3000);
  auto t = dbf::Table::open(f, false);
  ASSERT_EQ(t->settle_records(), 3000u);
  ASSERT_TRUE(t->index_on("fecha", "FECHA"));
  ASSERT_TRUE(t->set_order("fecha"));
  // Another program changes a record in place after the settling: the
  // reader sees the file as it is.
  {
    const int fd = ::open((f + ".dbf").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char h[12];
    ASSERT_EQ(::pread(fd, h, sizeof h, 0), 12);
    const off_t header = h[8] | h[9] << 8, reclen = h[10] | h[11] << 8;
    ASSERT_EQ(::pwrite(fd, "x2000", 5, header + 1999 * reclen + 1 + 8), 5);
    ::close(fd);
  }
  std::vector<std::pair<std::string, int>> want;
  for (int i = 1; i <= 3000; ++i) want.push_back({dates[i - 1], i});
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, int>> seen;
  std::size_t changed = 0;
  for (t->go_top(); !t->eof(); t->skip()) {
    seen.push_back({t->get("FECHA"), static_cast<int>(t->recno())});
    const std::string nro = t->get("NRO");
    if (t->recno() == 2000) changed += nro.rfind("x2000", 0) == 0;
    else EXPECT_EQ(nro.substr(0, nro.find(' ')), std::to_string(t->recno()));
  }
  EXPECT_EQ(seen, want);
  EXPECT_EQ(changed, 1u);
}

TEST_F(SettledRecords, ATableCutShortUnderTheReaderIsDamagedNotACrash) {
  const std::string f = make(2000);
  auto t = dbf::Table::open(f, false);
  ASSERT_EQ(t->settle_records(), 2000u);
  t->go_to(1500);
  EXPECT_EQ(t->get("NRO").substr(0, 4), "1500");
  // Another program, heeding no lock, cuts the file to its first records.
  const int fd = ::open((f + ".dbf").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  ::close(fd);
  int error = 0;
  try {
    errorlog::FatalGuard guard;
    t->go_to(1800);
  } catch (const errorlog::GuardedError& e) {
    error = e.error.gencode;
  }
  EXPECT_EQ(error, errorlog::EG_CORRUPTION);
}

// A scan of the date order's scope meets each entry once, in the order of
// the records in the file, with its place in the date order: the place
// that a walk of the order gives it, deleted records and all.
TEST_F(SettledRecords, AScanMeetsTheScopeInFileOrderWithEachPlaceOfTheOrder) {
  const std::string f = make(3000);
  auto t = dbf::Table::open(f, false);
  ASSERT_EQ(t->settle_records(), 3000u);
  ASSERT_TRUE(t->lock_record(77));
  t->go_to(77);
  t->delete_record();
  ASSERT_TRUE(t->index_on("fecha", "FECHA"));
  const int nro = t->field_pos("NRO");
  for (const auto& [top, bottom] :
       {std::pair<std::string, std::string>{"", ""}, {"202411", "20241215"}}) {
    SCOPED_TRACE(top + ".." + bottom);
    t->set_scope(top, bottom);
    std::vector<std::uint32_t> walked;  // record numbers in key order
    for (t->go_top(); !t->eof(); t->skip()) walked.push_back(t->recno());
    ASSERT_FALSE(walked.empty());
    ASSERT_EQ(t->scope_size(), walked.size());
    t->go_to(5);
    std::vector<std::uint32_t> at(walked.size(), 0);
    std::uint32_t last = 0;
    std::size_t deleted = 0;
    t->scan_scope([&](std::size_t place, std::uint32_t recno, std::string_view rec) {
      EXPECT_GT(recno, last);
      last = recno;
      ASSERT_LT(place, at.size());
      EXPECT_EQ(at[place], 0u);
      at[place] = recno;
      const auto [off, len] = t->field_span(nro);
      EXPECT_EQ(rec.substr(off, len).substr(0, std::to_string(recno).size()),
                std::to_string(recno));
      deleted += rec[0] == '*';
    });
    EXPECT_EQ(at, walked);
    EXPECT_EQ(deleted, std::count(walked.begin(), walked.end(), 77u));
    EXPECT_EQ(t->recno(), 5u);  // the scan moves no record pointer
  }
  // Without an order, every record in its own place.
  t->set_order(0);
  std::size_t seen = 0;
  t->scan_scope([&](std::size_t place, std::uint32_t recno, std::string_view) {
    EXPECT_EQ(place + 1, recno);
    ++seen;
  });
  EXPECT_EQ(seen, 3000u);
}

TEST_F(SettledRecords, ATableCutShortUnderAScanIsDamagedNotACrash) {
  const std::string f = make(5000);
  auto t = dbf::Table::open(f, false);
  ASSERT_EQ(t->settle_records(), 5000u);
  ASSERT_TRUE(t->index_on("fecha", "FECHA"));
  const int fd = ::open((f + ".dbf").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 300000), 0);
  ::close(fd);
  int error = 0;
  std::size_t seen = 0;
  try {
    errorlog::FatalGuard guard;
    t->scan_scope([&](std::size_t, std::uint32_t, std::string_view) { ++seen; });
  } catch (const errorlog::GuardedError& e) {
    error = e.error.gencode;
  }
  EXPECT_EQ(error, errorlog::EG_CORRUPTION);
  EXPECT_LT(seen, 5000u);
}

}  // namespace
