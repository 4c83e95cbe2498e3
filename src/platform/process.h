// Running external programs: an argument vector, never a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::process {

struct Result {
  int exit_code = -1;   // -1: the program could not be started; 128+n: killed by signal n
  std::string out;      // standard output (empty when redirected to a file)
  std::string err;      // standard error
};

struct EnvVar {
  std::string name;
  std::string value;
};

struct Options {
  // Standard output goes to this file instead of `out`: a new file, put in
  // the place of whatever stood under the name once the program has ended
  // (empty when it could not start).
  std::string stdout_file;
  // Standard input reads these bytes (else /dev/null): a text a program
  // would otherwise read from a scratch file, such as a certificate, reaches
  // it without ever lying on disk.
  std::optional<std::string> input;
  // One variable added to the child's environment only. Secrets (the
  // certificate password) reach a child this way, never on its command line.
  std::optional<EnvVar> extra_env;
};

// Runs argv[0] (looked up in PATH) with standard input from /dev/null (or
// `input`) and waits for its end.
Result run(const std::vector<std::string>& argv, const Options& options = {});

}  // namespace platform::process
