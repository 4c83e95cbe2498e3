// Output of a shell command, and of a Python script that prints JSON, for
// the tests that look at files through other programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace zorvtest {

// Everything the command writes to its standard output (no output when it
// cannot be started).
inline std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

// The JSON `script` prints when run on `file`; anything else fails the test,
// shown after `what`, and gives null.
inline nlohmann::json python_json(const char* script, const std::string& file, const std::string& what) {
  const std::string out = run(std::string(ZORV_PYTHON) + " -c '" + script + "' '" + file + "' 2>&1");
  try {
    return nlohmann::json::parse(out);
  } catch (const std::exception&) {
    ADD_FAILURE() << what << out;
    return {};
  }
}

}  // namespace zorvtest
