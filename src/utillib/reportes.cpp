#include "utillib/reportes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/public_vars.h"

namespace utillib {

namespace {

const char* kLabels[] = {"Pantalla", "Impresora", "Pdf", "Excel", "Word", "Html", "Impresora (Sorvik)"};

bool is_file_writer(int kind) { return kind >= 3 && kind <= 6; }

// Kind 1 previews on the screen; without the preview it goes straight to
// the default printer.
bool to_screen(const PrintArgs& a) { return a.kind == 1 && a.preview; }

bool lp_available() {
  const std::string path = platform::env_get("PATH").value_or("/usr/bin:/bin");
  for (const auto& dir : platform::split(path, ':')) {
    if (dir.empty()) continue;
    if (::access((dir + "/lp").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Calling the print object of a report that was never started is a
// run-time error, as it is for any missing object.
PrintObject& started() {
  auto& r = report();
  if (!r.OPRINT) {
    errorlog::RunTimeError e;
    e.gencode = errorlog::EG_NOFUNC;
    e.subsystem = "BASE";
    e.description = "No report started (OPRINT)";
    e.operation = "OPRINT";
    errorlog::raise(e);
    std::abort();  // raise() does not come back from a fatal error
  }
  return *r.OPRINT;
}

void print_to_lp(const PrintArgs& a, const std::string& text) {
  std::string dir = platform::env_get("TMPDIR").value_or("/tmp");
  if (dir.empty()) dir = "/tmp";
  std::string name = dir + "/zorvrep_XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    platform::ui::stop("No se pudo crear " + name, "Error");
    return;
  }
  const std::string body = platform::to_utf8(text);
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ::close(fd);
  if (ok) {
    std::vector<std::string> argv = {"lp", "-s"};
    if (a.printer && !a.printer->empty()) argv.insert(argv.end(), {"-d", *a.printer});
    if (a.document && !a.document->empty()) argv.insert(argv.end(), {"-t", *a.document});
    if (a.landscape) argv.insert(argv.end(), {"-o", "landscape"});
    if (a.paper && !a.paper->empty()) argv.insert(argv.end(), {"-o", "media=" + *a.paper});
    argv.push_back("--");
    argv.push_back(name);
    auto r = platform::process::run(argv);
    if (r.exit_code != 0) {
      std::string err = platform::from_utf8(r.err);
      while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
      err = platform::trim(err);
      platform::ui::stop(err.empty() ? "lp: " + std::to_string(r.exit_code) : err, "Error");
    }
  }
  std::remove(name.c_str());
}

}  // namespace

ReportVars& report() {
  static ReportVars r;
  return r;
}

PrintObject::PrintObject(const PrintArgs& args) : args_(args) {}

void PrintObject::say(int row, int column, const std::string& text, std::optional<double>) {
  if (row < 0 || column < 0) return;
  if (!in_page_) start_page();
  if (rows_.size() <= static_cast<std::size_t>(row)) rows_.resize(static_cast<std::size_t>(row) + 1);
  std::string& line = rows_[static_cast<std::size_t>(row)];
  const auto col = static_cast<std::size_t>(column);
  if (line.size() < col + text.size()) line.resize(col + text.size(), ' ');
  line.replace(col, text.size(), text);
}

void PrintObject::start_page() {
  rows_.clear();
  in_page_ = true;
}

void PrintObject::end_page() {
  if (!in_page_) return;
  pages_.push_back(rows_);
  rows_.clear();
  in_page_ = false;
}

void PrintObject::end_doc() {
  end_page();
  const bool screen = to_screen(args_);
  const std::string eol = screen ? "\r\n" : "\n";
  std::string text;
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    if (p) text += screen ? eol : std::string("\f");
    for (const auto& row : pages_[p]) text += row + eol;
  }
  pages_.clear();
  if (screen) platform::ui::text_window(text, args_.document.value_or(""));
  else print_to_lp(args_, text);
}

int SELIMPRESORA(int initial) {
  const int start = initial >= 1 && initial <= 7 ? initial : 1;
  for (int i = 0; i < 7; ++i) {
    const int kind = (start - 1 + i) % 7 + 1;
    if (platform::ui::yesno(std::string("Seleccione\r\n") + kLabels[kind - 1], "SELECCIONE IMPRESION"))
      return kind;
  }
  return 0;
}

bool INICIOIMPRESION(const PrintArgs& args) {
  auto& r = report();
  PrintArgs a = args;
  if (platform::upper(platform::trim(a.font)) == "COURIER") a.font = "COURIER NEW";
  r.OPRINT_declared = true;
  r.OPRINT = std::make_unique<PrintObject>(a);
  set_public("NLINEAI", comun::Value(0));
  set_public("NHOJAI", comun::Value(0));
  // Selecting the output: the file writers are not here, and a printer
  // needs the spooler's `lp`.
  r.OPRINT->error_ = is_file_writer(a.kind) || (!to_screen(a) && !lp_available());
  if (r.OPRINT->error_) {
    r.OPRINT.reset();
    return false;
  }
  r.OPRINT->font_name = a.font;
  r.OPRINT->start_page();
  return true;
}

void TIT_LIS(std::optional<comun::Date> date, bool print_date) {
  PrintObject& o = started();
  auto company = get_public("DE1");
  o.say(0, 0, company ? comun::display_text(*company) : std::string());
  if (print_date) o.say(0, 66, comun::DTOC(date ? *date : comun::DATE_TODAY()));
}

void PIEPAG(std::optional<int> page, const std::string& paper, bool print_number) {
  PrintObject& o = started();
  auto hojai = get_public("HOJAI");
  const int number = page ? *page : hojai ? static_cast<int>(hojai->number) : 0;
  const int rule_row = platform::starts_with(paper, "LEGAL") ? 85 : 65;
  o.say(rule_row, 0, std::string(132, '\xAF'), 7);
  if (print_number) o.say(rule_row + 1, 65, platform::W("Página ") + platform::str_columns(number, 4));
}

void FINIMPRESION() {
  auto& r = report();
  started().end_doc();
  r.OPRINT.reset();
  r.OPRINT_declared = false;
}

void FINIMPRESION2() {
  auto& r = report();
  started().end_doc();
  r.OPRINT.reset();
}

void IMPRIMEPLANTILLA(bool landscape) {
  auto& r = report();
  // A print object of its own: the application's report is left alone.
  auto saved = std::move(r.OPRINT);
  const bool saved_declared = r.OPRINT_declared;
  if (INICIOIMPRESION({.kind = 1, .document = "PRUEBA", .preview = true, .landscape = landscape})) {
    PrintObject& o = *r.OPRINT;
    std::string digits;
    for (int i = 0; i < 17; ++i) digits += "0123456789";
    digits += "0";
    std::string tens(171, ' ');
    for (int m = 0; m <= 17; ++m) tens[static_cast<std::size_t>(10 * m)] = static_cast<char>('0' + m % 10);
    for (int s = 7; s <= 18; ++s) {
      const int k = s - 7;
      o.say(5 * k + 1, 0, platform::str_columns(s, 2), s);
      o.say(5 * k + 2, 0, digits, s);
      o.say(5 * k + 3, 0, tens, s);
    }
    o.end_doc();
  }
  r.OPRINT = std::move(saved);
  r.OPRINT_declared = saved_declared;
}

}  // namespace utillib
