// Indexes this engine writes, read back by Debian's index_dump: single and
// multi-tag files, many appends, changes and deletes (page splits and
// joins), and a large bulk-built tag.
#include <random>

#include "cdx_support.h"
#include "errorlog/errors.h"
#include "platform/ui.h"
#include "support/files.h"

namespace {

using cdxtest::ExpectedKey;

struct Tag {
  const char* name;
  const char* expr;
  char type;
  std::function<ExpectedKey(dbf::Table&)> key;
};

std::string dump_type(char t) { return t == 'N' ? "num" : t == 'D' ? "date" : "char"; }

class CdxWriter : public dbftest::TempDir {
 protected:
  // Every tag of `cdx` as index_dump reads it, against the keys worked out
  // from the records, and against the engine's own reading.
  void check(dbf::Table& t, const std::string& cdx, const std::vector<Tag>& tags) {
    auto infos = t.orders();
    for (const Tag& g : tags) {
      SCOPED_TRACE(g.name);
      std::vector<std::string> want = cdxtest::expected_lines(t, g.key);
      std::vector<std::string> dumped = cdxtest::index_dump(cdx, g.name, dump_type(g.type));
      ASSERT_EQ(dumped.size(), want.size());
      EXPECT_EQ(dumped, want);
      int n = 0;
      for (std::size_t i = 0; i < infos.size(); ++i)
        if (infos[i].tag == platform::upper(g.name)) n = static_cast<int>(i) + 1;
      ASSERT_GT(n, 0);
      std::vector<std::string> ours;
      for (const auto& [k, r] : t.order_keys(n)) ours.push_back(cdxtest::dump_text(k, g.type) + " " + std::to_string(r));
      EXPECT_EQ(ours, want);
    }
  }

  static std::vector<Tag> tags() {
    return {
        {"NOMBRE", "UPPER(NOM)+STR(NUM,8,2)", 'C',
         [](dbf::Table& t) { return cdxtest::text_key(platform::upper(t.get("NOM")) + platform::str_columns(t.get_number("NUM"), 8, 2)); }},
        {"NUM", "NUM", 'N', [](dbf::Table& t) { return cdxtest::number_key(t.get_number("NUM")); }},
        {"FECHA", "FECHA", 'D', [](dbf::Table& t) { return cdxtest::date_key(t.get_date("FECHA")); }},
        {"CLAVE", "DTOS(FECHA)+COD", 'C', [](dbf::Table& t) { return cdxtest::text_key(t.get_date("FECHA") + t.get("COD")); }},
        {"LARGO", "LARGO", 'C', [](dbf::Table& t) { return cdxtest::text_key(t.get("LARGO")); }},
        {"OK", "OK", 'C', [](dbf::Table& t) { return cdxtest::text_key(t.get_logical("OK") ? "T" : "F"); }},
    };
  }

  static std::vector<dbf::FieldDef> fields() {
    return {{"NOM", 'C', 12, 0}, {"NUM", 'N', 8, 2}, {"FECHA", 'D', 8, 0}, {"COD", 'C', 3, 0},
            {"LARGO", 'C', 200, 0}, {"OK", 'L', 1, 0}};
  }

  static void fill(dbf::Table& t, std::mt19937& rng, std::uint32_t i) {
    static const char* names[] = {"ana", "Bruno", "carla", "Dario", "eva", "Ñandú", "  ", "zoe"};
    t.put("NOM", platform::W(names[rng() % 8]) + std::to_string(rng() % 50));
    t.put_number("NUM", static_cast<double>(static_cast<int>(rng() % 200000) - 100000) / 100.0);
    if (rng() % 9) {
      char d[16];
      std::snprintf(d, sizeof d, "%04u%02u%02u", unsigned(1990 + rng() % 40), unsigned(1 + rng() % 12), unsigned(1 + rng() % 28));
      t.put_date("FECHA", d);
    }
    t.put("COD", std::to_string(i % 1000));
    // Long keys that share long prefixes: few entries a page, deep trees.
    t.put("LARGO", std::string(rng() % 150, 'x') + std::to_string(rng() % 10000));
    t.put_logical("OK", rng() % 2);
  }
};

// A new index is built under a scratch name beside it (the index's name,
// the process id, ".new"): a link planted there is replaced, never written
// through, and the file it names stays as it was.
TEST_F(CdxWriter, ANewIndexNeverGoesThroughALinkPlantedUnderItsScratchName) {
  const std::string f = dir + "libro";
  const std::string victim = dir + "victim.txt";
  std::ofstream(victim, std::ios::binary) << "precious";
  std::filesystem::create_symlink(victim, f + ".cdx." + std::to_string(::getpid()) + ".new");
  dbf::Table::create(f, fields());
  auto t = dbf::Table::open(f, true);
  std::mt19937 rng(11);
  for (std::uint32_t i = 1; i <= 20; ++i) {
    ASSERT_TRUE(t->append_blank());
    fill(*t, rng, i);
  }
  ASSERT_TRUE(t->index_on("NUM", "NUM"));
  check(*t, f + ".cdx", {tags()[1]});
  EXPECT_EQ(zorvtest::read_file(victim), "precious");
}

TEST_F(CdxWriter, SingleAndMultiTagIndexesReadBackWithIndexDump) {
  std::string f = dir + "multi";
  dbf::Table::create(f, fields());
  auto t = dbf::Table::open(f, true);
  std::mt19937 rng(7);
  for (std::uint32_t i = 1; i <= 700; ++i) {
    ASSERT_TRUE(t->append_blank());
    fill(*t, rng, i);
  }
  for (const Tag& g : tags()) ASSERT_TRUE(t->index_on(g.name, g.expr));
  EXPECT_EQ(t->orders().size(), tags().size());
  check(*t, f + ".cdx", tags());
  // One tag alone in an index of its own.
  ASSERT_TRUE(t->index_on("SOLO", "NOM", dir + "solo.cdx"));
  check(*t, dir + "solo.cdx", {{"SOLO", "NOM", 'C', [](dbf::Table& x) { return cdxtest::text_key(x.get("NOM")); }}});
  EXPECT_EQ(cdxtest::lines_of(dbftest::run("index_dump -type=char " + dir + "solo.cdx 2>&1")),
            std::vector<std::string>{"SOLO"});
  // Replacing a tag keeps one tag of that name.
  ASSERT_TRUE(t->index_on("NUM", "NUM"));
  EXPECT_EQ(t->orders().size(), tags().size() + 1);
  std::string listed = dbftest::run("index_dump -type=char " + f + ".cdx 2>&1");
  EXPECT_EQ(cdxtest::lines_of(listed), (std::vector<std::string>{"CLAVE", "FECHA", "LARGO", "NOMBRE", "NUM", "OK"}));
  // The header flags the table's own index.
  t.reset();
  EXPECT_EQ(static_cast<unsigned char>(zorvtest::read_file(f + ".dbf")[28]), 0x01);
  // A table created anew loses the index of the records that are gone.
  dbf::Table::create(f, fields());
  EXPECT_FALSE(std::filesystem::exists(f + ".cdx"));
  EXPECT_TRUE(std::filesystem::exists(dir + "solo.cdx"));
}

TEST_F(CdxWriter, ForConditionUniqueAndDescendingTags) {
  std::string f = dir + "opts";
  dbf::Table::create(f, fields());
  auto t = dbf::Table::open(f, false);
  std::mt19937 rng(9);
  for (std::uint32_t i = 1; i <= 400; ++i) {
    ASSERT_TRUE(t->append_blank());
    fill(*t, rng, i);
    if (i % 7 == 0) t->delete_record();
  }
  ASSERT_TRUE(t->index_on("VIVOS", "NOM", "", {"!DELETED()", false, false}));
  ASSERT_TRUE(t->index_on("UNICO", "UPPER(NOM)", "", {"", true, false}));
  ASSERT_TRUE(t->index_on("BAJANDO", "NUM", "", {"", false, true}));
  EXPECT_FALSE(t->index_on("MAL", "NOM", "", {"NOM + 1", false, false}));
  auto check_all = [&]() {
    // Live records only.
    std::vector<std::string> want = cdxtest::expected_lines(
        *t, [](dbf::Table& x) { return cdxtest::text_key(x.get("NOM")); }, [](dbf::Table& x) { return !x.deleted(); });
    EXPECT_EQ(cdxtest::index_dump(f + ".cdx", "VIVOS", "char"), want);
    // One record per key: the first one of each.
    std::vector<std::string> all =
        cdxtest::expected_lines(*t, [](dbf::Table& x) { return cdxtest::text_key(platform::upper(x.get("NOM"))); });
    std::vector<std::string> unique;
    std::string last = "\x01";
    for (const auto& l : all) {
      std::string k = l.substr(0, l.rfind(' '));
      if (k != last) unique.push_back(l);
      last = k;
    }
    EXPECT_EQ(cdxtest::index_dump(f + ".cdx", "UNICO", "char"), unique);
    // Greatest number first, equal numbers by record.
    std::vector<cdxtest::ExpectedKey> nums;
    for (std::uint32_t r = 1; r <= t->reccount(); ++r) {
      t->go_to(r);
      cdxtest::ExpectedKey k = cdxtest::number_key(t->get_number("NUM"));
      k.rec = r;
      nums.push_back(k);
    }
    std::stable_sort(nums.begin(), nums.end(), [](const auto& a, const auto& b) { return a.sort > b.sort; });
    std::vector<std::string> down;
    for (const auto& k : nums) down.push_back(k.text + " " + std::to_string(k.rec));
    EXPECT_EQ(cdxtest::index_dump(f + ".cdx", "BAJANDO", "num"), down);
    EXPECT_EQ(t->verify_orders(), "");
  };
  check_all();
  // Deletes and recalls move records in and out of the FOR tag; new keys
  // join the unique tag only when no record holds them yet.
  for (std::uint32_t r = 1; r <= 400; r += 3) {
    t->go_to(r);
    ASSERT_TRUE(t->lock_record());
    if (t->deleted()) t->recall();
    else t->delete_record();
    t->put_number("NUM", static_cast<double>(rng() % 50));
  }
  ASSERT_TRUE(t->append_blank());
  t->put("NOM", "nuevo-unico");
  t->unlock();
  check_all();
  auto infos = t->orders();
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].for_expr, "!DELETED()");
  EXPECT_TRUE(infos[1].unique);
  EXPECT_TRUE(infos[2].descending);
  // The descending order navigates from the greatest number.
  ASSERT_TRUE(t->set_order("BAJANDO"));
  t->go_top();
  double top = t->get_number("NUM");
  t->go_bottom();
  EXPECT_GE(top, t->get_number("NUM"));
  std::vector<std::string> before = cdxtest::index_dump(f + ".cdx", "UNICO", "char");
  EXPECT_NE(std::find(before.begin(), before.end(), "NUEVO-UNICO " + std::to_string(t->reccount())), before.end());
  dbf::close_all();
  t.reset();
  t = dbf::Table::open(f, false);
  t->attach_index(f + ".cdx");
  ASSERT_TRUE(t->set_order("VIVOS"));
  std::uint32_t live = 0;
  for (t->go_top(); !t->eof(); t->skip()) {
    EXPECT_FALSE(t->deleted());
    ++live;
  }
  std::uint32_t expect_live = 0;
  for (std::uint32_t r = 1; r <= t->reccount(); ++r) {
    t->go_to(r);
    if (!t->deleted()) ++expect_live;
  }
  EXPECT_EQ(live, expect_live);
}

TEST_F(CdxWriter, AppendsChangesAndDeletesKeepEveryTagRight) {
  std::string f = dir + "churn";
  dbf::Table::create(f, fields());
  {
    auto t = dbf::Table::open(f, true);
    for (const Tag& g : tags()) ASSERT_TRUE(t->index_on(g.name, g.expr));
  }
  // Shared from here on, as the callers' programs use it.
  dbf::select(0);
  ASSERT_TRUE(dbf::use(f, "churn", false));
  dbf::Table* t = dbf::current();
  ASSERT_EQ(t->orders().size(), tags().size());
  std::mt19937 rng(11);
  std::uint32_t n = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 800; ++i) {
      ASSERT_TRUE(t->append_blank());
      fill(*t, rng, ++n);
    }
    for (int i = 0; i < 900; ++i) {
      t->go_to(1 + rng() % n);
      ASSERT_TRUE(t->lock_record());
      switch (rng() % 4) {
        case 0: t->put("NOM", "mismo"); break;  // many equal keys
        case 1: t->put_number("NUM", static_cast<double>(rng() % 100)); break;
        case 2: t->put("LARGO", ""); break;  // keys of blanks only
        default: fill(*t, rng, static_cast<std::uint32_t>(rng() % 1000)); break;
      }
      if (rng() % 5 == 0) t->delete_record();
    }
    t->unlock();
    check(*t, f + ".cdx", tags());
  }
  // Shrinking: most keys made equal and then different again joins and
  // splits pages in every tag.
  for (std::uint32_t r = 1; r <= n; ++r) {
    t->go_to(r);
    ASSERT_TRUE(t->lock_record());
    t->put("LARGO", r % 10 ? std::string(190, 'z') : std::string());
    t->put_date("FECHA", "");
  }
  t->unlock();
  check(*t, f + ".cdx", tags());
  // Navigation follows the file.
  ASSERT_TRUE(t->set_order("NUM"));
  double last = -1e9;
  std::uint32_t seen = 0;
  for (t->go_top(); !t->eof(); t->skip()) {
    EXPECT_GE(t->get_number("NUM"), last);
    last = t->get_number("NUM");
    ++seen;
  }
  EXPECT_EQ(seen, n);
  EXPECT_EQ(t->verify_orders(), "");
  // dbfread still reads the table.
  dbf::close_all();
  std::string out = dbftest::run(std::string(ZORV_PYTHON) + " -c \"import dbfread; t = dbfread.DBF('" + f +
                                 ".dbf', load=True, encoding='cp1252'); print(len(t.records) + len(t.deleted))\" 2>&1");
  EXPECT_EQ(out, std::to_string(n) + "\n");
  // And so does Perl's XBase, which lists the records not deleted.
  std::uint32_t live = 0;
  {
    auto u = dbf::Table::open(f, false);
    for (std::uint32_t r = 1; r <= n; ++r) {
      u->go_to(r);
      if (!u->deleted()) ++live;
    }
  }
  EXPECT_EQ(cdxtest::lines_of(dbftest::run("dbf_dump '" + f + ".dbf' 2>&1")).size(), live);
}

TEST_F(CdxWriter, AHundredThousandKeys) {
  std::string f = dir + "big";
  dbf::Table::create(f, {{"FECHAEMIS", 'C', 8, 0}, {"NRO", 'N', 10, 0}});
  auto t = dbf::Table::open(f, true);
  std::mt19937 rng(3);
  const std::uint32_t n = 100000;
  for (std::uint32_t i = 1; i <= n; ++i) {
    ASSERT_TRUE(t->append_blank());
    char d[16];
    std::snprintf(d, sizeof d, "%04u%02u%02u", unsigned(2000 + rng() % 25), unsigned(1 + rng() % 12), unsigned(1 + rng() % 28));
    t->put("FECHAEMIS", d);
    t->put_number("NRO", rng() % 1000000);
  }
  ASSERT_TRUE(t->index_on("fechaemis", "FECHAEMIS"));
  ASSERT_TRUE(t->index_on("nro", "NRO"));
  std::vector<Tag> tags = {
      {"FECHAEMIS", "", 'C', [](dbf::Table& x) { return cdxtest::text_key(x.get("FECHAEMIS")); }},
      {"NRO", "", 'N', [](dbf::Table& x) { return cdxtest::number_key(x.get_number("NRO")); }},
  };
  check(*t, f + ".cdx", tags);
  // More records and changes into the full pages of the bulk build.
  for (std::uint32_t i = 0; i < 2000; ++i) {
    ASSERT_TRUE(t->append_blank());
    t->put("FECHAEMIS", "2010" + std::to_string(1000 + i % 1000).substr(1) + "1");
    t->put_number("NRO", i);
    t->go_to(1 + rng() % n);
    t->put("FECHAEMIS", "20240101");
  }
  check(*t, f + ".cdx", tags);
  EXPECT_EQ(t->verify_orders(), "");
}

}  // namespace

namespace {

TEST_F(CdxWriter, RandomChangesKeepTheTreeSound) {
  std::string f = dir + "tree";
  dbf::Table::create(f, {{"K", 'C', 200, 0}});
  auto t = dbf::Table::open(f, true);
  ASSERT_TRUE(t->index_on("K", "K"));
  std::mt19937 rng(5);
  std::uint32_t n = 0;
  for (int op = 0; op < 3000; ++op) {
    if (n < 5 || rng() % 3 == 0) {
      ASSERT_TRUE(t->append_blank());
      ++n;
    } else {
      t->go_to(1 + rng() % n);
    }
    switch (rng() % 4) {
      case 0: t->put("K", ""); break;
      case 1: t->put("K", std::string(190, 'z')); break;
      default: t->put("K", std::string(rng() % 190, 'a' + rng() % 3) + std::to_string(rng() % 100)); break;
    }
    std::string err = t->verify_orders();
    ASSERT_EQ(err, "") << "after operation " << op;
  }
}

// The free pages listed from the index header (offset 4): each one's next
// in its first four bytes, zeros after them. Empty when the list is not
// sound (a page out of the file, a page that is not blank, a circle).
std::vector<std::uint32_t> free_list(const std::string& cdx) {
  const std::string bytes = zorvtest::read_file(cdx);
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  std::vector<std::uint32_t> out;
  for (std::uint32_t at = le32(4); at != 0 && at != 0xFFFFFFFFu; at = le32(at)) {
    if (at % 512 != 0 || at < 1024 || at + 512 > bytes.size() || out.size() > bytes.size() / 512) return {};
    if (bytes.find_first_not_of('\0', at + 4) < at + 512) return {};
    out.push_back(at);
  }
  return out;
}

// Pages freed by changes are used again: records appended blank and then
// given their keys (each key leaves the page of the blank keys), and tags
// built again, keep the index file at the size of its keys, and every
// reader still reads it whole.
TEST_F(CdxWriter, FreedPagesAreUsedAgain) {
  const std::string f = dir + "libre";
  dbf::Table::create(f, {{"K", 'C', 10, 0}, {"N", 'N', 6, 0}});
  const std::string cdx = f + ".cdx";
  auto t = dbf::Table::open(f, false);
  ASSERT_TRUE(t->index_on("K", "K"));
  ASSERT_TRUE(t->index_on("N", "N"));
  auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(t->append_blank());
      t->put("K", "R" + platform::str_digits(i, 6));
      t->put_number("N", (i * 7919) % 100000);
      t->unlock();
    }
  };
  add(0, 3000);
  // About 60 pages of keys; without reuse every append left one behind.
  const auto size = std::filesystem::file_size(cdx);
  EXPECT_LT(size, 100u * 1024) << "index file of " << size << " bytes for 3000 short keys";
  EXPECT_LT(free_list(cdx).size(), 4u);
  // A tag built again frees the pages of the one it replaces; the next
  // build takes them (only its header goes at the end).
  ASSERT_TRUE(t->index_on("K", "K"));
  const auto rebuilt = std::filesystem::file_size(cdx);
  EXPECT_GT(free_list(cdx).size(), 20u);
  ASSERT_TRUE(t->index_on("K", "K"));
  EXPECT_LE(std::filesystem::file_size(cdx), rebuilt + 1024);
  add(3000, 3200);
  EXPECT_EQ(t->verify_orders(), "");
  check(*t, cdx,
        {{"K", "K", 'C', [](dbf::Table& x) { return cdxtest::text_key(x.get("K")); }},
         {"N", "N", 'N', [](dbf::Table& x) { return cdxtest::number_key(x.get_number("N")); }}});
}

}  // namespace
