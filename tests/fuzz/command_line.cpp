// The command line and the job context, end to end: MAIN runs in debug mode
// on the words of the input and stops at the debug list of the parameters
// (answered No), before anything is deleted or sent; then the job context
// is filled from the same parameters as the driver does. The certificate
// password must never stand in clear in the debug list.
//
// Input: the command line; blanks, tabs and line ends separate its words.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/job_start.h"
#include "driver/run.h"
#include "platform/text.h"
#include "support.h"

namespace {

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::string w;
  for (char c : line) {
    // A program's arguments cannot hold a NUL byte: it separates words here.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

// The debug list shows the password, and only the password, as one asterisk
// per character: line 13 is its label and asterisks, and the list is the
// same whatever the password's characters are.
void check_debug_list(const std::string& list, const std::array<std::string, driver::kParams>& params) {
  const auto lines = platform::split(list, '\n');
  fuzz::must(lines.size() == driver::kParams, "the debug list does not have one line per parameter");
  const std::string& password = params[12];
  const std::string line13 = platform::padr(driver::kParamLabels[12], 25) + ": " + std::string(password.size(), '*');
  fuzz::must(lines[12] == line13 + (lines.size() > 13 ? "\r" : ""), "the password line is not masked");
  auto other = params;
  other[12] = std::string(password.size(), password.empty() || password[0] != 'x' ? 'x' : 'y');
  fuzz::must(driver::debug_list(other) == list, "the debug list depends on the password's characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto words = words_of(line);
  fuzz::clear_workdir();
  // A folder where a companion CUIT file could be looked for: it opens, but
  // cannot be read.
  std::filesystem::create_directory(fuzz::workdir() + "carpeta.cuit");

  // MAIN in debug mode, ended by the No to its debug list.
  ::setenv("DEBUG", "SI", 1);
  auto& ui = fuzz::fresh_ui();
  fuzz::guarded([&] { driver::MAIN(words); });
  ::unsetenv("DEBUG");

  const std::string joined = driver::joined_command_line(words);
  const auto params = driver::apply_defaults(driver::split_params(joined));
  bool listed = false;
  for (const auto& box : ui.boxes) {
    if (box.kind != platform::ui::Kind::YesNo) continue;
    listed = true;
    check_debug_list(box.text, params);
  }
  fuzz::must(listed || joined.empty(), "MAIN in debug mode showed no debug list");

  // The job context of the same parameters.
  fuzz::guarded([&] {
    comun::JobContext job;
    driver::fill_context(job, params, "");
    fuzz::must(job.CCERTIFICADOPASSWORD == platform::trim(params[12]), "the password is not parameter 13");
    fuzz::must(job.CCUITPROPIO.size() <= 11, "a CUIT longer than 11 characters");
    for (const std::string* folder : {&job.CPATHIN, &job.CPATHOUT})
      fuzz::must(folder->empty() || folder->back() == '/', "a folder without its separator");
    driver::fill_context(job, params, "SI");
    fuzz::must(job.LGUARDOLOG && job.LGUARDOLOGPED, "zorvguardalog=SI leaves a log off");
  });
  return 0;
}
