/*
 * With no display variables set, setting the clipboard still writes a "clipboard" entry with the
 * text to the UI transcript file, which this test reads back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clipboard.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace fs = std::filesystem;

TEST(Clipboard, RecordedInTheTranscriptWithoutADisplay) {
  char tmpl[] = "/tmp/cliptestXXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  const std::string log = (dir / "ui.jsonl").string();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The log is set before the call and cleared after it, so the entry lands only in this file.
  platform::ui::set_log_file(log);
  platform::clipboard::set(platform::W("https://x/?p=1 Nº"));
  platform::ui::set_log_file("");
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("\"kind\":\"clipboard\""), std::string::npos);
  EXPECT_NE(ss.str().find("\"text\":\"https://x/?p=1 Nº\""), std::string::npos);
  fs::remove_all(dir);
}
