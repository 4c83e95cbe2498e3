/*
 * Tests the comun table-access helpers against real tables in a fresh temporary folder. A forked
 * Peer process, or a second open of the same table in this process, holds the table or a record.
 * The helpers' dialogs go either to a ScriptedBackend with preset yes/no answers or to a
 * HookBackend whose hooks free the table while a box is up. Each test checks the outcome and the
 * exact boxes shown. The fixture records NAPPEND's pauses instead of sleeping them, and puts the
 * run-wide dbf settings back afterwards.
 */
#include "comun/dbf_access.h"

#include "dbf/cdx_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "errorlog/errors.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {

using platform::ui::Kind;
using platform::ui::ScriptedBackend;

// A second process of this program, driven over two pipes: the parent sends
// one byte to let it go on and reads one byte for each step it finished.
class Peer {
 public:
  // Only the child runs body. The child keeps the read end of a and the write end of b, and the
  // parent keeps the other two ends, so each side's in_ reads what the other side's out_ writes.
  explicit Peer(const std::function<int(Peer&)>& body) {
    int a[2], b[2];
    // Without both pipes the two sides could not keep step, so the run stops here.
    if (pipe(a) != 0 || pipe(b) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(a[1]);
      close(b[0]);
      in_ = a[0];
      out_ = b[1];
      int rc = body(*this);
      // _Exit ends the child without running exit handlers or static destructors, so the child
      // does not run the parent's test teardown. The body's result becomes the exit status that
      // finish reads.
      std::_Exit(rc);
    }
    close(a[0]);
    close(b[1]);
    out_ = a[1];
    in_ = b[0];
  }
  ~Peer() { finish(); }
  // Only the byte's arrival matters, so the write result is dropped. The (void)! form keeps an
  // unused-result warning quiet.
  void send(char c = '.') { (void)!write(out_, &c, 1); }
  // Blocks until a byte or end of file arrives. It yields 0 when the other side has closed or the
  // read fails, and never the byte sent.
  char recv() {
    char c = 0;
    return read(in_, &c, 1) == 1 ? c : 0;
  }
  // Closing out_ first makes a child that is blocked in recv see end of file and return, so
  // waitpid cannot hang on it. Setting pid_ to 0 makes later calls, including the one from the
  // destructor, return the stored code. A child killed by a signal reports 99.
  int finish() {
    if (pid_ <= 0) return rc_;
    close(out_);
    close(in_);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = 0;
    rc_ = WIFEXITED(st) ? WEXITSTATUS(st) : 99;
    return rc_;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1, rc_ = 0;
};

// Answers yes to every question after running a hook (e.g. the other
// process lets go), and records the boxes.
class HookBackend : public platform::ui::Backend {
 public:
  std::function<void()> on_question;
  std::function<void()> on_info;
  std::vector<platform::ui::Recorded> boxes;
  // Every call returns true. Only yes/no boxes get the word "yes". The hook runs before the box
  // returns, so the caller's next try already sees the other side's change.
  bool show(Kind kind, const std::string& title, const std::string& text, std::string& word) override {
    boxes.push_back({kind, title, text, kind == Kind::YesNo ? "yes" : ""});
    if (kind != Kind::YesNo) {
      if (on_info) on_info();
      return true;
    }
    if (on_question) on_question();
    word = "yes";
    return true;
  }
};

class DbfAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name into tmpl, so dir names the folder it actually created.
    char tmpl[] = "/tmp/zorv_dbfacc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/";
    // Work areas and dbf settings live for the whole process, so a test must not inherit the
    // tables an earlier test left open.
    dbf::close_all();
    dbf::set_deleted_hidden(false);
    dbf::set_softseek(false);
    dbf::set_autoopen(true);
    // NAPPEND's pauses are stored in sleeps as milliseconds and not slept, so the tests can
    // compare them exactly and stay fast.
    comun::set_append_sleeper([this](std::chrono::milliseconds ms) { sleeps.push_back(ms.count()); });
    errorlog::set_network_error(false);
    dbf::Table::create(dir + "tabla", {{"WHO", 'C', 2, 0}, {"N", 'N', 6, 0}, {"FECHA", 'C', 8, 0}});
  }
  void TearDown() override {
    dbf::close_all();
    // The run-wide settings some tests change, back as a run starts them,
    // for the tests that come after in the same process.
    dbf::set_deleted_hidden(false);
    dbf::set_softseek(false);
    dbf::set_autoopen(true);
    comun::set_append_sleeper(nullptr);
    platform::ui::set_backend(nullptr);
    std::filesystem::remove_all(dir);
  }
  // The backend is moved into platform::ui; the raw pointer is kept only to read the boxes it
  // records.
  ScriptedBackend* script(std::vector<bool> answers) {
    auto b = std::make_unique<ScriptedBackend>(std::move(answers));
    auto* raw = b.get();
    platform::ui::set_backend(std::move(b));
    return raw;
  }
  std::string dir;
  std::vector<long> sleeps;
};

TEST_F(DbfAccessTest, NuseAsksWhileAnotherProcessHoldsTheTableExclusively) {
  // The peer opens the table with the exclusive flag set, then waits for a byte before it closes.
  Peer holder([&](Peer& p) {
    auto t = dbf::Table::open(dir + "tabla", true);
    if (!t) return 2;
    p.send('h');
    p.recv();  // told to close
    t.reset();
    p.send('c');
    p.recv();
    return 0;
  });
  // Waits until the peer really holds the table, so the NUSE calls below meet the conflict.
  ASSERT_EQ(holder.recv(), 'h');
  const std::string question = "Archivo " + dir + "tabla.dbf Bloqueado por otro usuario, Reintenta (S/N)?";

  auto* ui = script({false});
  EXPECT_FALSE(comun::NUSE(dir + "tabla", "ivadig"));
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::YesNo);
  EXPECT_EQ(ui->boxes[0].title, "Pregunta");
  EXPECT_EQ(ui->boxes[0].text, question);
  EXPECT_EQ(dbf::table("IVADIG"), nullptr);
  EXPECT_EQ(dbf::current(), nullptr);
  // Area 1 is free again: a refused NUSE leaves no half-open area behind.
  EXPECT_EQ(dbf::first_free_area(), 1);

  // A shared open is refused the same way; an exclusive one too.
  ui = script({false, false});
  // Two no answers are scripted but only one box appears, so the first no ends the attempt.
  EXPECT_FALSE(comun::NUSE(dir + "tabla", "ivadig", true));
  EXPECT_EQ(ui->boxes.size(), 1u);

  // Yes after the holder has closed: the next try opens it.
  auto hook = std::make_unique<HookBackend>();
  auto* h = hook.get();
  // Asks the holder to close and waits for its 'c' before answering yes, so the retry that follows
  // finds the table free.
  h->on_question = [&] {
    holder.send('x');
    holder.recv();
  };
  platform::ui::set_backend(std::move(hook));
  EXPECT_TRUE(comun::NUSE(dir + "tabla", "ivadig"));
  ASSERT_EQ(h->boxes.size(), 1u);
  EXPECT_EQ(h->boxes[0].text, question);
  ASSERT_NE(dbf::current(), nullptr);
  EXPECT_EQ(dbf::alias(), "IVADIG");
  EXPECT_FALSE(errorlog::network_error());
  // Lets the peer's last recv return, so finish collects exit code 0.
  holder.send('q');
  EXPECT_EQ(holder.finish(), 0);
}

TEST_F(DbfAccessTest, SharedOpensLiveSideBySideAcrossProcesses) {
  Peer other([&](Peer& p) {
    if (!comun::NUSE(dir + "tabla", "t")) return 2;
    p.send('h');
    p.recv();
    return 0;
  });
  ASSERT_EQ(other.recv(), 'h');
  auto* ui = script({});
  EXPECT_TRUE(comun::NUSE(dir + "tabla", "t"));
  EXPECT_TRUE(ui->boxes.empty());
  other.send('q');
  EXPECT_EQ(other.finish(), 0);
}

TEST_F(DbfAccessTest, LockedRecordMakesNrlockAskAfterEachTry) {
  {
    auto t = dbf::Table::open(dir + "tabla", true);
    ASSERT_TRUE(t->append_blank());
    ASSERT_TRUE(t->append_blank());
  }
  Peer holder([&](Peer& p) {
    auto t = dbf::Table::open(dir + "tabla", false);
    // The peer holds record 1 on a shared open until it is told to quit.
    if (!t || !t->lock_record(1)) return 2;
    p.send('h');
    p.recv();
    return 0;
  });
  ASSERT_EQ(holder.recv(), 'h');
  // NUSE itself succeeds because the peer's open is shared; only record 1 is blocked.
  ASSERT_TRUE(comun::NUSE(dir + "tabla", "cae"));
  dbf::current()->go_to(1);
  const std::string question = "Registro en CAE bloqueado por otro usuario, Reintenta (S/N)?";

  auto* ui = script({true, true, true});
  // Even with a yes to every question the lock never holds: three tries, each followed by its
  // question.
  EXPECT_FALSE(comun::NRLOCK());
  ASSERT_EQ(ui->boxes.size(), 3u);
  for (const auto& b : ui->boxes) {
    EXPECT_EQ(b.kind, Kind::YesNo);
    EXPECT_EQ(b.title, "Pregunta");
    EXPECT_EQ(b.text, question);
  }
  ui = script({true, false, true});
  EXPECT_FALSE(comun::NRLOCK());
  EXPECT_EQ(ui->boxes.size(), 2u);  // no gives up at once
  ui = script({});
  // With the argument 0 the lock fails without asking anything.
  EXPECT_FALSE(comun::GETRLOCK(0));
  EXPECT_TRUE(ui->boxes.empty());

  // The file lock is refused by the other's record lock too.
  ui = script({false});
  EXPECT_FALSE(comun::NFLOCK());
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].text, "Archivo CAE bloqueado por otro usuario, Reintenta (S/N)?");

  // Another record is free.
  dbf::current()->go_to(2);
  // Record 2 locks at once, and the box count stays at the single box shown earlier.
  EXPECT_TRUE(comun::NRLOCK());
  EXPECT_EQ(ui->boxes.size(), 1u);

  holder.send('q');
  EXPECT_EQ(holder.finish(), 0);
  dbf::current()->go_to(1);
  // Once the peer has exited its record lock is gone, so both the record lock and the file lock
  // succeed.
  EXPECT_TRUE(comun::NRLOCK());
  EXPECT_TRUE(comun::NFLOCK());
}

TEST_F(DbfAccessTest, EndlessLockFormShowsTheInformationBoxUntilTheLockHolds) {
  {
    auto t = dbf::Table::open(dir + "tabla", true);
    ASSERT_TRUE(t->append_blank());
  }
  auto other = dbf::Table::open(dir + "tabla", false);  // a second open conflicts like a second process
  ASSERT_TRUE(other->lock_file());
  ASSERT_TRUE(comun::NUSE(dir + "tabla", "par"));
  // The holder lets go once the box has been shown twice.
  auto hook = std::make_unique<HookBackend>();
  auto* h = hook.get();
  // The other open lets go only inside the second information box, so LOCKFILE must show exactly
  // two boxes before its lock holds.
  h->on_info = [&] {
    if (h->boxes.size() == 2) other->unlock();
  };
  platform::ui::set_backend(std::move(hook));
  EXPECT_TRUE(comun::LOCKFILE());
  ASSERT_EQ(h->boxes.size(), 2u);
  EXPECT_EQ(h->boxes[0].kind, Kind::Info);
  EXPECT_EQ(h->boxes[0].title, "Informacion");
  EXPECT_EQ(h->boxes[0].text, "Archivo PAR bloqueado por otro usuario, [ENTER] reintenta");
}

TEST_F(DbfAccessTest, NappendTriesPausesAndQuestions) {
  ASSERT_TRUE(comun::NUSE(dir + "tabla", "ivadig"));
  auto holder = dbf::Table::open(dir + "tabla", false);
  ASSERT_TRUE(holder->lock_file());  // holds the append lock
  const std::string msg = "ARCHIVO IVADIG OCUPADO EN APPEND;REINTENTA ?";

  struct Case {
    int tries;
    bool ask_more;
    std::vector<bool> answers;
    std::vector<long> pauses;
    std::size_t questions;
  };
  // Each row reads tries, whether to ask, scripted answers, expected pauses in ms and expected
  // questions. n tries bring n-1 pauses of 500 ms (3 give 2) before the question. A yes starts a
  // new series, so {true, false} doubles both counts.
  const Case cases[] = {
      {3, true, {false}, {500, 500}, 1},
      {0, true, {false}, {500, 500}, 1},                        // 0 counts as 3
      {3, true, {true, false}, {500, 500, 500, 500}, 2},        // yes: a new series at once
      {2, false, {}, {500}, 0},                                 // no question
      {1, true, {false}, {}, 1},
      {-1, true, {}, {}, 0},                                    // nothing tried
  };
  for (const auto& c : cases) {
    sleeps.clear();
    auto* ui = script(c.answers);
    // Streaming c.tries labels any failure with the case that caused it.
    EXPECT_FALSE(comun::NAPPEND(c.tries, c.ask_more)) << c.tries;
    EXPECT_EQ(sleeps, c.pauses) << c.tries;
    ASSERT_EQ(ui->boxes.size(), c.questions) << c.tries;
    for (const auto& b : ui->boxes) {
      EXPECT_EQ(b.title, "Pregunta");
      EXPECT_EQ(b.text, msg);
    }
  }
  auto* ui = script({false});
  EXPECT_FALSE(comun::NAPPEND(1, true, std::string("OTRO TEXTO")));
  EXPECT_EQ(ui->boxes.at(0).text, "OTRO TEXTO");
  // None of the refused appends above added a record.
  EXPECT_EQ(dbf::current()->reccount(), 0u);

  // The holder lets go while the question is up: yes appends.
  auto hook = std::make_unique<HookBackend>();
  hook->on_question = [&] { holder->unlock(); };
  platform::ui::set_backend(std::move(hook));
  sleeps.clear();
  // The default call behaves like the first row: two pauses, then the question. The question's
  // hook frees the table, so the yes leads to a try that appends.
  EXPECT_TRUE(comun::NAPPEND());
  EXPECT_EQ(sleeps, (std::vector<long>{500, 500}));
  EXPECT_EQ(dbf::current()->reccount(), 1u);
  EXPECT_EQ(dbf::current()->recno(), 1u);
  // The new record stays locked after the append.
  EXPECT_TRUE(dbf::current()->record_locked(1));
  EXPECT_FALSE(errorlog::network_error());
  // A negative count tries nothing even when the table is free.
  EXPECT_FALSE(comun::NAPPEND(-2));
  EXPECT_EQ(dbf::current()->reccount(), 1u);
}

TEST_F(DbfAccessTest, TwoProcessesAppendingToOneSharedTable) {
  auto worker = [&](const char* who) {
    return [this, who](Peer& p) {
      auto b = std::make_unique<HookBackend>();  // answers yes to any append question
      platform::ui::set_backend(std::move(b));
      // A real 1 ms pause, so a refused process gives the other time to finish its append.
      comun::set_append_sleeper([](std::chrono::milliseconds) { usleep(1000); });
      if (!comun::NUSE(dir + "tabla", "t")) return 2;
      // Both workers wait here until the parent signals both of them, so their appends overlap.
      p.recv();  // start together
      for (int i = 1; i <= 500; ++i) {
        if (!comun::NAPPEND()) return 3;
        dbf::current()->put("WHO", who);
        dbf::current()->put_number("N", i);
      }
      comun::CIERRA();
      return 0;
    };
  };
  Peer a(worker("A")), b(worker("B"));
  a.send();
  b.send();
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);

  auto t = dbf::Table::open(dir + "tabla", false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->reccount(), 1000u);
  int na = 0, nb = 0;
  long sum = 0;
  for (t->go_top(); !t->eof(); t->skip()) {
    na += t->get("WHO") == "A ";
    nb += t->get("WHO") == "B ";
    sum += static_cast<long>(t->get_number("N"));
  }
  EXPECT_EQ(na, 500);
  EXPECT_EQ(nb, 500);
  // Each worker writes N = 1..500, which sums to 125250, so both give 250500. A lost or doubled
  // record would change this total.
  EXPECT_EQ(sum, 2 * 500 * 501 / 2);
  std::ifstream in(dir + "tabla.dbf", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // In the dBASE header, bytes 4 and 5 are the low half of the little-endian record count.
  unsigned count = static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8;
  EXPECT_EQ(count, 1000u);
  unsigned hlen = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  unsigned rlen = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  // Header length from bytes 8-9 plus 1000 records of the length in bytes 10-11, plus the one 0x1A
  // end-of-file byte. A torn or doubled append would change the size.
  EXPECT_EQ(bytes.size(), hlen + 1000 * rlen + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
}

TEST_F(DbfAccessTest, MissingTableBoxAndNoQuestion) {
  auto* ui = script({true});
  // A missing file gets an error box and no retry question, even though a yes is scripted.
  EXPECT_FALSE(comun::NUSE(dir + "nada", "x"));
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Info);
  EXPECT_EQ(ui->boxes[0].title, "Error");
  EXPECT_EQ(ui->boxes[0].text, "Archivo " + dir + "nada.dbf no encontrado... no puede seguir el programa.");
  // EXPECT_EXIT runs the call in a child process. With these arguments ABREBASE ends that process
  // with code 0.
  EXPECT_EXIT(comun::ABREBASE(dir + "nada", "x", 0, true, true), ::testing::ExitedWithCode(0), "");
}

TEST_F(DbfAccessTest, NameRuleIndexAttachAndReopenUnderAnAlias) {
  std::filesystem::create_directory(dir + "my.data");
  dbf::Table::create(dir + "my.data/iva", {{"FECHA", 'C', 8, 0}});
  {
    auto t = dbf::Table::open(dir + "my.data/iva", true);
    // The later date goes in first, so the FECHA order puts record 2 on top.
    for (const char* f : {"20240210", "20240105"}) {
      ASSERT_TRUE(t->append_blank());
      t->put("FECHA", f);
    }
  }
  script({});
  // Without an index file: no order.
  ASSERT_TRUE(comun::NUSE(dir + "my.data/iva", "iva"));
  EXPECT_EQ(dbf::current()->order(), 0);
  EXPECT_EQ(dbf::current()->recno(), 1u);
  // The same-named .cdx, once built, is attached and controls.
  ASSERT_TRUE(dbf::current()->index_on("fechaemis", "FECHA", dir + "my.data/iva.cdx"));
  dbf::select(0);
  // The same alias opened again lands in area 1 once more, with area 2 still free.
  ASSERT_TRUE(comun::NUSE(dir + "my.data/iva", "iva"));  // same alias: the old one is closed
  EXPECT_EQ(dbf::area_of("IVA"), 1);
  EXPECT_EQ(dbf::first_free_area(), 2);
  EXPECT_EQ(dbf::current()->order(), 1);
  EXPECT_EQ(dbf::current()->orders().at(0).tag, "FECHAEMIS");
  EXPECT_EQ(dbf::current()->recno(), 2u);
  // Without the index when asked.
  ASSERT_TRUE(comun::ABREBASE(dir + "my.data/iva", "iva", 0, false));
  dbf::set_autoopen(false);
  // With autoopen off as well, the fourth argument false leaves the table with no order.
  ASSERT_TRUE(comun::ABREBASE(dir + "my.data/iva", "iva", 0, false));
  EXPECT_EQ(dbf::current()->order(), 0);
  // Without an alias: the file name serves, and a second open replaces the first.
  dbf::close_all();
  ASSERT_TRUE(comun::ABREBASE(dir + "my.data/iva.dbf", ""));
  EXPECT_EQ(dbf::alias(), "IVA");
  // An empty or blank alias takes the file name, "IVA" even with the .dbf suffix. The blank one
  // replaces that area, so area 2 stays free.
  ASSERT_TRUE(comun::ABREBASE(dir + "my.data/iva.dbf", " "));
  EXPECT_EQ(dbf::first_free_area(), 2);
}

TEST_F(DbfAccessTest, AnIndexMadeByAnotherProgramComesWithItsTableAndStaysCurrent) {
  const std::string ref = cdxtest::reference_dir();
  if (ref.empty()) GTEST_SKIP() << "shared/reference/cdx not found";
  // Test1.dbf with TEST1.CDX, made on Windows by Harbour: five tags, the
  // first one (AGE) controlling.
  cdxtest::copy_sample("minigui-test1", dir);
  ScriptedBackend* ui = script({});
  ASSERT_TRUE(comun::NUSE(dir + "Test1", "t1"));
  dbf::Table* t = dbf::current();
  ASSERT_EQ(t->orders().size(), 5u);
  EXPECT_EQ(t->order(), 1);
  // The AGE order puts record 11, aged 23, first.
  EXPECT_EQ(t->recno(), 11u);  // the youngest first
  EXPECT_EQ(t->get_number("AGE"), 23);
  ASSERT_TRUE(comun::NAPPEND());
  t->put("FIRST", "Ana");
  t->put("LAST", "Abad");
  t->put_number("AGE", 19);
  t->put_date("HIREDATE", "20240105");
  // The appended record is record 100, as the index dumps below show.
  ASSERT_TRUE(comun::NRLOCK());
  t->go_to(11);
  ASSERT_TRUE(comun::NRLOCK());
  t->put_number("AGE", 24);
  comun::MYUNLOCK();
  // Another reader of the index sees both changes.
  std::vector<std::string> ages = cdxtest::index_dump(dir + "TEST1.CDX", "AGE", "num");
  ASSERT_FALSE(ages.empty());
  // An outside reader of the index already sees the new record's key of 19 first and record 11
  // with its new age of 24.
  EXPECT_EQ(ages.front(), "19 100");
  EXPECT_NE(std::find(ages.begin(), ages.end(), "24 11"), ages.end());
  EXPECT_EQ(cdxtest::index_dump(dir + "TEST1.CDX", "LAST NAME", "char").front(), "Abad 100");
  t->go_top();
  EXPECT_EQ(t->recno(), 100u);
  EXPECT_TRUE(ui->boxes.empty());
}

TEST_F(DbfAccessTest, UnlockSettingsPositionsAndClose) {
  dbf::Table::create(dir + "otra", {{"X", 'C', 1, 0}});
  ASSERT_TRUE(comun::NUSE(dir + "tabla", "uno"));
  ASSERT_TRUE(comun::NAPPEND());
  ASSERT_TRUE(comun::NUSE(dir + "otra", "dos"));
  ASSERT_TRUE(comun::NAPPEND());
  auto probe1 = dbf::Table::open(dir + "tabla", false);
  auto probe2 = dbf::Table::open(dir + "otra", false);
  // NAPPEND left the new record 1 locked in both tables, so neither probe can lock it.
  EXPECT_FALSE(probe1->lock_record(1));
  EXPECT_FALSE(probe2->lock_record(1));

  comun::MYUNLOCK();  // the current table only
  EXPECT_TRUE(probe2->lock_record(1));
  probe2->unlock();
  EXPECT_FALSE(probe1->lock_record(1));
  comun::MYUNLOCK(false);  // any argument: every table
  EXPECT_TRUE(probe1->lock_record(1));
  probe1->unlock();

  // FT_FEXIST looks in the current area only (DOS, with field X) and matches "x" regardless of
  // case. WHO belongs to UNO, so it is false.
  EXPECT_TRUE(comun::FT_FEXIST("x"));
  EXPECT_FALSE(comun::FT_FEXIST("WHO"));
  dbf::select("uno");
  dbf::current()->index_on("who", "WHO");
  auto pos = comun::SAVESETDB();
  EXPECT_EQ(pos.alias, "UNO");
  EXPECT_EQ(pos.order, 1);
  EXPECT_EQ(pos.recno, 1u);
  dbf::current()->set_order(0);
  dbf::current()->go_bottom();
  dbf::select("dos");
  // Restoring selects UNO again and puts back its order and record after they were changed in the
  // meantime.
  comun::RESTSETDB(pos);
  EXPECT_EQ(dbf::alias(), "UNO");
  EXPECT_EQ(dbf::current()->order(), 1);
  EXPECT_EQ(dbf::current()->recno(), 1u);

  dbf::set_softseek(true);
  dbf::set_autoopen(false);
  // ALSALIR hides deleted records, turns softseek off and turns autoopen on. ALVOLVER turns
  // autoopen back on as well.
  comun::ALSALIR();
  EXPECT_TRUE(dbf::deleted_hidden());
  EXPECT_FALSE(dbf::softseek());
  EXPECT_TRUE(dbf::autoopen());
  dbf::set_autoopen(false);
  comun::ALVOLVER();
  EXPECT_TRUE(dbf::autoopen());

  comun::CIERRA();
  EXPECT_EQ(dbf::current(), nullptr);
  EXPECT_EQ(dbf::table("dos"), nullptr);
  // With every area closed there is no current table, so no field is found.
  EXPECT_FALSE(comun::FT_FEXIST("X"));
}

}  // namespace
