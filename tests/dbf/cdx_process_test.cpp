// Processes sharing an indexed table: two of ours appending at once, and
// the locks of another program (POSIX record locks and flock(), as xBase
// programs on Linux take them) at the offsets of the FoxPro family.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

#include "cdx_support.h"
#include "dbf/cdx.h"
#include "dbf/locks.h"
#include "errorlog/errors.h"
#include "platform/ui.h"

namespace {

// Another program holding a lock: a Python process that takes it, says
// "locked" (or "busy"), and keeps it until told to go.
class Foreign {
 public:
  // `how`: "lockf" (a POSIX lock of `len` bytes at `at`, shared when
  // `shared`) or "flock" (the whole-file lock).
  Foreign(const std::string& file, const std::string& how, std::int64_t at = 0, std::int64_t len = 1,
          bool shared = false) {
    std::string script =
        "import fcntl, os, sys\n"
        "fd = os.open(sys.argv[1], os.O_RDWR)\n"
        "how, at, ln, sh = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == '1'\n"
        "try:\n"
        "    if how == 'flock':\n"
        "        fcntl.flock(fd, (fcntl.LOCK_SH if sh else fcntl.LOCK_EX) | fcntl.LOCK_NB)\n"
        "    else:\n"
        "        fcntl.lockf(fd, (fcntl.LOCK_SH if sh else fcntl.LOCK_EX) | fcntl.LOCK_NB, ln, at, 0)\n"
        "    print('locked', flush=True)\n"
        "except OSError:\n"
        "    print('busy', flush=True)\n"
        "sys.stdin.read()\n";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string a = std::to_string(at), l = std::to_string(len);
      execl(ZORV_PYTHON, ZORV_PYTHON, "-c", script.c_str(), file.c_str(), how.c_str(), a.c_str(), l.c_str(),
            shared ? "1" : "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    // Its answer, to the end of the line.
    char c;
    while (read(out[0], &c, 1) == 1) {
      state_ += c;
      if (c == '\n') break;
    }
    close(out[0]);
  }
  ~Foreign() { release(); }
  bool locked() const { return state_ == "locked\n"; }
  // In a child forked meanwhile: its copy of our end of the pipe would keep
  // the other program waiting.
  void drop_in_child() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    pid_ = -1;
  }
  void release() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  std::string state_;
};

class CdxProcesses : public dbftest::TempDir {
 protected:
  // A table with two tags in its own index; `structural` builds them on
  // the table held exclusively (the header then flags the index).
  std::string make(bool structural) {
    std::string f = dir + (structural ? "shared1" : "shared2");
    dbf::Table::create(f, {{"K", 'C', 12, 0}, {"N", 'N', 8, 0}, {"W", 'C', 1, 0}});
    auto t = dbf::Table::open(f, structural);
    EXPECT_TRUE(t->index_on("K", "K"));
    EXPECT_TRUE(t->index_on("NW", "STR(N,8)+W"));
    return f;
  }
};

TEST_F(CdxProcesses, TwoProcessesAppendingToOneIndexedTableLoseNothing) {
  for (bool structural : {true, false}) {
    SCOPED_TRACE(structural ? "structural index" : "index of a shared table");
    std::string f = make(structural);
    const int per = 300;
    std::vector<pid_t> kids;
    for (int w = 0; w < 2; ++w) {
      pid_t pid = fork();
      if (pid == 0) {
        dbf::select(0);
        if (!dbf::use(f, "T", false)) _exit(2);
        dbf::Table* t = dbf::current();
        if (t->orders().size() != 2) _exit(3);
        for (int i = 0; i < per; ++i) {
          std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
          // Refused while the other one appends: tried again, as NAPPEND does.
          while (!t->append_blank([&](dbf::Table& x) {
            x.put("K", key);
            x.put_number("N", i);
            x.put("W", std::to_string(w));
          }))
            usleep(200);
          // And a change of a key now and then, under its record lock.
          if (i % 10 == 9) {
            t->put("K", key + "x");
            t->unlock();
          }
        }
        dbf::close_all();
        _exit(0);
      }
      kids.push_back(pid);
    }
    for (pid_t k : kids) {
      int status = 0;
      waitpid(k, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    dbf::select(0);
    ASSERT_TRUE(dbf::use(f, "T", false));
    dbf::Table* t = dbf::current();
    ASSERT_EQ(t->reccount(), 2u * per);
    EXPECT_EQ(t->verify_orders(), "");
    // Every key once, on its own record.
    std::map<std::string, std::uint32_t> keys;
    for (const auto& [k, r] : t->order_keys(1)) EXPECT_TRUE(keys.emplace(platform::rtrim(k), r).second) << k;
    ASSERT_EQ(keys.size(), 2u * per);
    for (const auto& [k, r] : keys) {
      t->go_to(r);
      EXPECT_EQ(platform::rtrim(t->get("K")), k);
    }
    // And another program reads the same.
    auto key_k = [](dbf::Table& x) { return cdxtest::text_key(x.get("K")); };
    auto key_nw = [](dbf::Table& x) { return cdxtest::text_key(platform::str_columns(x.get_number("N"), 8) + x.get("W")); };
    EXPECT_EQ(cdxtest::index_dump(dbf::index_file_name(f), "K", "char"), cdxtest::expected_lines(*t, key_k));
    EXPECT_EQ(cdxtest::index_dump(dbf::index_file_name(f), "NW", "char"), cdxtest::expected_lines(*t, key_nw));
    dbf::close_all();
  }
}

TEST_F(CdxProcesses, LocksOfAnotherProgramAndOursSeeEachOther) {
  for (bool structural : {true, false}) {
    SCOPED_TRACE(structural ? "structural index" : "no structural index");
    std::string f = make(structural);
    std::string file = f + ".dbf";
    {
      auto t = dbf::Table::open(f, true);
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(t->append_blank());
    }
    auto t = dbf::Table::open(f, false);
    ASSERT_TRUE(t);
    t->attach_index(dbf::index_file_name(f));
    const dbf::LockOffsets& lo = t->lock_scheme();
    EXPECT_EQ(lo.structural, structural);
    // Record 3 taken by the other program: ours is refused, record 4 is free,
    // and so is no file lock.
    {
      Foreign other(file, "lockf", t->record_lock_offset(3));
      ASSERT_TRUE(other.locked());
      EXPECT_FALSE(t->lock_record(3));
      EXPECT_TRUE(t->lock_record(4));
      EXPECT_FALSE(t->lock_file());
      t->unlock();
    }
    // Header of 3 fields (32 + 3 * 32 + 1 bytes), records of 22 bytes.
    EXPECT_EQ(t->record_lock_offset(3), structural ? dbf::kVfpLockBase - 3 : dbf::kFoxLockBase + 129 + 2 * 22);
    // Our record lock and our file lock are seen by the other program.
    ASSERT_TRUE(t->lock_record(2));
    EXPECT_FALSE(Foreign(file, "lockf", t->record_lock_offset(2)).locked());
    EXPECT_TRUE(Foreign(file, "lockf", t->record_lock_offset(1)).locked());
    t->unlock();
    ASSERT_TRUE(t->lock_file());
    EXPECT_FALSE(Foreign(file, "lockf", t->record_lock_offset(5)).locked());
    EXPECT_FALSE(Foreign(file, "lockf", lo.header).locked());
    t->unlock();
    EXPECT_TRUE(Foreign(file, "lockf", t->record_lock_offset(5)).locked());
    // The other program's append (header) lock refuses our append; so does
    // its file lock.
    {
      Foreign other(file, "lockf", lo.header);
      ASSERT_TRUE(other.locked());
      EXPECT_FALSE(t->append_blank());
      EXPECT_TRUE(errorlog::network_error());
    }
    {
      Foreign other(file, "lockf", lo.file_first, lo.file_last - lo.file_first - 1);
      ASSERT_TRUE(other.locked());
      EXPECT_FALSE(t->append_blank());
    }
    EXPECT_EQ(t->reccount(), 5u);
    ASSERT_TRUE(t->append_blank());
    EXPECT_EQ(t->reccount(), 6u);
    t->unlock();
    // An index reader of the other program holds our index writes back
    // until it lets go.
    {
      Foreign reader(dbf::index_file_name(f), "lockf", 0x7FFFFFFE, 1, true);
      ASSERT_TRUE(reader.locked());
      pid_t writer = fork();
      if (writer == 0) {
        reader.drop_in_child();
        auto w = dbf::Table::open(f, false);
        w->attach_index(dbf::index_file_name(f));
        _exit(w->append_blank() ? 0 : 1);
      }
      usleep(300000);
      EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0);  // still waiting
      reader.release();
      int status = -1;
      waitpid(writer, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(t->reccount(), 7u);
    // Open modes: the other program's exclusive open refuses ours, and ours
    // refuses its.
    t.reset();
    {
      Foreign other(file, "flock");
      ASSERT_TRUE(other.locked());
      EXPECT_EQ(dbf::Table::open(f, false), nullptr);
      EXPECT_TRUE(errorlog::network_error());
    }
    {
      auto mine = dbf::Table::open(f, true);
      ASSERT_TRUE(mine);
      EXPECT_FALSE(Foreign(file, "flock", 0, 1, true).locked());
      EXPECT_FALSE(Foreign(file, "lockf", dbf::kOpenLockByte, 1, true).locked());
    }
  }
}

// The wait for the index lock made short, and the questions answered as
// given; both put back afterwards.
class IndexLockWait {
 public:
  IndexLockWait(int ms, std::unique_ptr<platform::ui::Backend> ui) : saved_(dbf::detail::lock_wait()) {
    dbf::detail::set_lock_wait(ms);
    platform::ui::set_backend(std::move(ui));
  }
  ~IndexLockWait() {
    dbf::detail::set_lock_wait(saved_);
    platform::ui::set_backend(nullptr);
  }

 private:
  int saved_;
};

// Another program that holds the index lock longer than an index operation
// takes: the table is waited for a while, then the user is asked as for a
// locked table. No gives the read up with a lock error; yes waits on.
TEST_F(CdxProcesses, AnIndexLockHeldElsewhereIsWaitedForAWhileThenAsked) {
  using namespace std::chrono;
  const std::string f = make(false);
  const std::string cdx = dbf::index_file_name(f);
  const std::string question = "Archivo " + cdx + " bloqueado por otro usuario, Reintenta (S/N)?";
  Foreign writer(cdx, "lockf", dbf::detail::kCdxLockByte);
  ASSERT_TRUE(writer.locked());
  {
    auto ui = std::make_unique<platform::ui::ScriptedBackend>(std::vector<bool>{false});
    platform::ui::ScriptedBackend* seen = ui.get();
    IndexLockWait wait(300, std::move(ui));
    errorlog::LocalGuard guard;
    errorlog::RunTimeError error;
    const auto start = steady_clock::now();
    try {
      dbf::select(0);
      dbf::use(f, "T", false);
    } catch (const errorlog::GuardedError& e) {
      error = e.error;
    }
    const auto waited = steady_clock::now() - start;
    EXPECT_EQ(error.gencode, errorlog::EG_LOCK);
    EXPECT_EQ(error.filename, cdx);
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_LT(waited, seconds(5));
    ASSERT_EQ(seen->boxes.size(), 1u);
    EXPECT_EQ(seen->boxes[0].kind, platform::ui::Kind::YesNo);
    EXPECT_EQ(seen->boxes[0].title, "Pregunta");
    EXPECT_EQ(seen->boxes[0].text, question);
    EXPECT_EQ(dbf::current(), nullptr);
  }
  {
    // The other program lets go while the question is up.
    struct LetsGo : platform::ui::Backend {
      Foreign* holder = nullptr;
      std::vector<std::string> asked;
      bool show(platform::ui::Kind, const std::string&, const std::string& text, std::string& word) override {
        asked.push_back(text);
        holder->release();
        word = "yes";
        return true;
      }
    };
    auto ui = std::make_unique<LetsGo>();
    LetsGo* user = ui.get();
    user->holder = &writer;
    IndexLockWait wait(300, std::move(ui));
    dbf::select(0);
    ASSERT_TRUE(dbf::use(f, "T", false));
    EXPECT_EQ(user->asked, std::vector<std::string>{question});
    EXPECT_EQ(dbf::current()->orders().size(), 2u);
  }
}

// A nested write lock of the index that cannot be had leaves the outer
// read lock held until its own holder lets it go.
TEST_F(CdxProcesses, ARefusedNestedIndexLockKeepsTheOuterOne) {
  const std::string cdx = dbf::index_file_name(make(false));
  const std::int64_t byte = dbf::detail::kCdxLockByte;
  IndexLockWait wait(100, std::make_unique<platform::ui::ScriptedBackend>(std::vector<bool>{false}));
  auto file = dbf::detail::CdxFile::open(cdx);
  {
    dbf::detail::IndexLock outer(*file, false);
    {
      Foreign reader(cdx, "lockf", byte, 1, true);
      ASSERT_TRUE(reader.locked());
      EXPECT_THROW({ dbf::detail::IndexLock inner(*file, true); }, dbf::detail::CdxError);
    }
    EXPECT_FALSE(Foreign(cdx, "lockf", byte).locked());
    EXPECT_TRUE(Foreign(cdx, "lockf", byte, 1, true).locked());
  }
  EXPECT_TRUE(Foreign(cdx, "lockf", byte).locked());
}

// The memo file's lock, taken while a memo text moves the memo file's
// next free block, is waited for the same way.
TEST_F(CdxProcesses, AMemoLockHeldElsewhereIsAskedForToo) {
  const std::string f = dir + "notas";
  dbf::Table::create(f, {{"NOTE", 'M', 10, 0}});
  auto t = dbf::Table::open(f, false);
  ASSERT_TRUE(t->append_blank());
  Foreign holder(t->memo_file(), "lockf", dbf::detail::kCdxLockByte);
  ASSERT_TRUE(holder.locked());
  auto ui = std::make_unique<platform::ui::ScriptedBackend>(std::vector<bool>{false});
  platform::ui::ScriptedBackend* seen = ui.get();
  IndexLockWait wait(200, std::move(ui));
  errorlog::LocalGuard guard;
  errorlog::RunTimeError error;
  try {
    t->put("NOTE", "una nota");
  } catch (const errorlog::GuardedError& e) {
    error = e.error;
  }
  EXPECT_EQ(error.gencode, errorlog::EG_LOCK);
  EXPECT_EQ(error.filename, t->memo_file());
  ASSERT_EQ(seen->boxes.size(), 1u);
  EXPECT_EQ(seen->boxes[0].text, "Archivo " + t->memo_file() + " bloqueado por otro usuario, Reintenta (S/N)?");
}

}  // namespace
