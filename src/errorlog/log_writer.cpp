#include "errorlog/log_writer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "errorlog/fatal.h"
#include "platform/deferred.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace errorlog {

namespace {

const char* const kSpanish[12] = {
    "Registro de Errores de ", "Aplicación: ", "Fecha: ", "Hora: ", "Versión Compilador: ",
    "Alias en uso: ", "Nombre de Equipo: ", "Nombre de Usuario: ", "Error: ", "Llamada desde ",
    "Eventos:", "Error de Programa"};
const char* const kEnglish[12] = {
    " Errors Log", "Application: ", "Date: ", "Time: ", "Version: ", "Alias in use: ",
    "Computer Name: ", "User Name: ", "Error: ", "Called from ", "Events:", "Program Error"};

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

std::string user_name() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  return platform::env_get("USER").value_or("");
}

std::string read_all(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string gui_language() { return detail::hooks().spanish ? "ES" : "EN"; }

TARU_TErrorHtml::TARU_TErrorHtml() = default;

TARU_TErrorHtml& TARU_TErrorHtml::New(const std::string& language) {
  cLang = language.empty() ? gui_language() : language;
  const std::string code = platform::upper(cLang);
  const bool spanish = code == "ES" || code == "ESWIN";
  aMessages.clear();
  for (int i = 0; i < 12; ++i) aMessages.push_back(platform::W(spanish ? kSpanish[i] : kEnglish[i]));
  aMessages[0] = spanish ? aMessages[0] + kGuiName : kGuiName + aMessages[0];
  return *this;
}

std::string TARU_TErrorHtml::Write2(const std::string& text) const {
  // Texts from outside the program (file names, descriptions) must not
  // become markup.
  return html_escape(platform::rtrim(text)) + "<br>\r\n";
}

void TARU_TErrorHtml::Write(const std::string& text) {
  cBufferFile += Write2(text);
  cBufferScreen += text + "\r\n";
}

std::string TARU_TErrorHtml::FileHeader(const std::string& title) const {
  std::string h;
  h += "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>\r\n";
  h += "<style> ";
  h += "body{ font-family: sans-serif;background-color: #ffffff;font-size: 75%;color: #000000;}";
  h += "h1{font-family: sans-serif;font-size: 150%;color: #0000cc;font-weight: bold;background-color: #f0f0f0;}";
  h += ".updated{font-family: sans-serif;color: #cc0000;font-size: 110%;}";
  h += ".normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: normal;"
       "text-transform: none;text-decoration: none;}";
  h += "</style><BODY>\r\n";
  h += "<H1 Align=Center>" + title + "</H1><br>\r\n";
  return h;
}

void TARU_TErrorHtml::WriteStack(const std::vector<StackFrame>& stack) {
  for (const auto& f : stack) {
    if (f.routine.empty()) break;
    std::string line = aMessages[9] + f.routine + " (" + std::to_string(f.line) + ")";
    if (!f.file.empty()) line += " in " + base_name(f.file);
    Write(line);
  }
}

void TARU_TErrorHtml::BuildFatalEntry(const std::string& text, const std::vector<StackFrame>& stack) {
  if (aMessages.size() != 12) New();
  const auto& h = detail::hooks();
  cBufferScreen += std::string(kGuiVersion) + "\r\n" + text + "\r\n";
  cBufferFile += PreHeader;
  cBufferFile += Write2(aMessages[1] + platform::executable_path());
  if (!h.cversion.empty()) cBufferFile += Write2("Version: " + h.cversion);
  const auto t = platform::local_now();
  // Day/month/four-digit year once the driver has set it, else the start-up
  // American form.
  const std::string date = h.spanish ? two(t.day) + "/" + two(t.month) + "/" + std::to_string(t.year)
                                     : two(t.month) + "/" + two(t.day) + "/" + two(t.year);
  cBufferFile += Write2(aMessages[2] + date + "  " + aMessages[3] + two(t.hour) + ":" + two(t.minute) +
                        ":" + two(t.second));
  cBufferFile += Write2(aMessages[4] + kGuiVersion);
  cBufferFile += Write2(aMessages[5] + (h.current_alias ? h.current_alias() : std::string()));
  cBufferFile += Write2(aMessages[6] + platform::host_name());
  cBufferFile += Write2(aMessages[7] + user_name());
  cBufferFile += Write2(aMessages[8] + text);
  ErrorHeader();
  cBufferFile += PostHeader;
  WriteStack(stack);
}

std::string TARU_TErrorHtml::StopTitle() const {
  const auto& v = detail::hooks().cversion;
  return v.empty() ? aMessages[11] : aMessages[11] + " " + v;
}

void TARU_TErrorHtml::ErrorMessage(const std::string& text, const std::vector<StackFrame>& stack) {
  platform::deferred::flush();  // what the run put off comes before its end
  platform::deferred::flush_held();
  BuildFatalEntry(text, stack);
  if (auto close = detail::hooks().close_all_tables) close();
  CreateLog();
  platform::ui::stop(cBufferScreen, StopTitle());
  std::fflush(nullptr);
  std::_Exit(1);
}

void TARU_TErrorHtml::PutMsg(const std::string& text, const std::vector<StackFrame>* stack, bool events) {
  if (aMessages.size() != 12) New();
  cBufferFile += PreHeader + Write2(text) + PostHeader;
  if (stack) WriteStack(*stack);
  if (events) Write(aMessages[10]);  // our GUI layer keeps no event list
  CreateLog();
  cBufferFile.clear();
  cBufferScreen.clear();
}

std::string TARU_TErrorHtml::LogFileName() const {
  std::string folder = Path;
  if (folder.empty()) {
    char buf[4096];
    folder = ::getcwd(buf, sizeof buf) ? buf : ".";
  }
  if (folder.back() != '/') folder += '/';
  return folder + FileName;
}

void TARU_TErrorHtml::CreateLog() {
  const std::string file = LogFileName();
  const std::string old = read_all(file);
  std::string head, rest;
  auto pos = old.find(PreHeader);
  if (pos == std::string::npos) {
    if (aMessages.size() != 12) New();
    head = FileHeader(aMessages[0]);
    rest = old;
  } else {
    head = old.substr(0, pos);
    rest = old.substr(pos);
  }
  // Written whole as a new file and renamed into place: a log that cannot
  // be written is skipped silently, and a link planted in the current
  // folder receives nothing.
  platform::write_whole(file, head + cBufferFile + rest);
}

bool TARU_TErrorHtml::DeleteLog() {
  const std::string file = LogFileName();
  std::remove(file.c_str());
  return ::access(file.c_str(), F_OK) != 0;
}

bool TARU_TErrorHtml::CopyLog(const std::string& target) {
  if (target.empty()) return false;
  const std::string file = LogFileName();
  if (::access(file.c_str(), F_OK) != 0) return false;
  struct stat sb;
  if (::stat(target.c_str(), &sb) == 0) {
    // A read-only target is not erased, whoever runs us.
    if (!(sb.st_mode & S_IWUSR) || std::remove(target.c_str()) != 0) return false;
  }
  platform::write_whole(target, read_all(file));
  return ::access(target.c_str(), F_OK) == 0;
}

TARU_TErrorTxt::TARU_TErrorTxt() {
  PreHeader = " \r\n" + std::string(80, '-') + "\r\n \r\n";
  PostHeader = "\r\n\r\n";
  FileName = "ErrorLog.txt";
}

std::string TARU_TErrorTxt::Write2(const std::string& text) const { return platform::rtrim(text) + "\r\n"; }

std::unique_ptr<TARU_TErrorHtml> OWNERRORHANDLER() {
  auto w = std::make_unique<TARU_TErrorHtml>();
  w->New();
  return w;
}

}  // namespace errorlog
