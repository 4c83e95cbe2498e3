// Output put off (platform/deferred.h) comes out before the run's next box or
// line, once, and a worker's failure reaches the thread that collects it.
#include "platform/deferred.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "comun/writefile.h"
#include "platform/ui.h"
#include "support/simulator.h"

namespace {

namespace deferred = platform::deferred;
namespace ui = platform::ui;

TEST(Deferred, OutputPutOffComesBeforeTheNextBoxOrLineOnce) {
  zorvtest::TempDir dir;
  const std::string file = dir / "zorvcae.csv";
  auto owned = std::make_unique<ui::ScriptedBackend>();
  auto* boxes = owned.get();
  ui::set_backend(std::move(owned));

  // Work that gives output of its own (a box, a line) when it is done.
  auto put_off = [&](const std::string& name) {
    deferred::set([&, name] {
      ui::warning(name);
      comun::WRITEFILE(file, name);
    });
  };
  put_off("first");
  put_off("second");  // the first comes out before the second is put off
  ui::info("a box");
  comun::WRITEFILE(file, "a line");
  put_off("third");
  comun::WRITEFILE(file, "another line");
  deferred::flush();  // nothing left: nothing more
  EXPECT_FALSE(deferred::pending());

  std::vector<std::string> texts;
  for (const auto& b : boxes->boxes) texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "a box", "third"}));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "first\r\nsecond\r\na line\r\nthird\r\nanother line\r\n");
  ui::set_backend(nullptr);
}

TEST(Deferred, BackgroundRunsJobsInTurnAndHandsOnTheirFailure) {
  deferred::Background worker;
  std::vector<int> done;
  worker.start([&] { done.push_back(1); });
  worker.start([&] { done.push_back(2); });  // waits for the first
  worker.wait();
  EXPECT_EQ(done, (std::vector<int>{1, 2}));

  worker.start([] { throw std::runtime_error("encoder failed"); });
  EXPECT_THROW(worker.wait(), std::runtime_error);
  worker.wait();  // told once
  worker.start([&] { done.push_back(3); });
  worker.wait();
  EXPECT_EQ(done.back(), 3);
}

}  // namespace
