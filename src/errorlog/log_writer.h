// The error log: one entry per fatal error, newest first, in ErrorLog.htm
// of the current folder (ErrorLog.txt for the text variant), and the stop
// box that shows the same error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "errorlog/errors.h"

namespace errorlog {

// Our own GUI layer's name and version text (log title, version line, first
// line of the stop box).
inline constexpr const char* kGuiName = "ZorvUI";
inline constexpr const char* kGuiVersion = "ZorvUI 1.0";

class TARU_TErrorHtml {
 public:
  TARU_TErrorHtml();
  virtual ~TARU_TErrorHtml() = default;

  // Chooses the captions: Spanish for "ES" and "ESWIN", English for any
  // other code; an empty code takes the GUI layer's current language.
  TARU_TErrorHtml& New(const std::string& language = "");

  // Writes the fatal entry for `text` with the call stack (innermost first),
  // closes the tables, shows the stop box and ends the process with exit
  // code 1.
  [[noreturn]] void ErrorMessage(const std::string& text, const std::vector<StackFrame>& stack);
  // Fills both buffers as ErrorMessage does, without writing or ending.
  void BuildFatalEntry(const std::string& text, const std::vector<StackFrame>& stack);
  // Title of the stop box.
  std::string StopTitle() const;

  // A non-fatal entry; the stack only when given, the (empty) event list
  // when `events`.
  void PutMsg(const std::string& text, const std::vector<StackFrame>* stack = nullptr,
              bool events = false);
  void Write(const std::string& text);
  virtual std::string Write2(const std::string& text) const;
  virtual void ErrorHeader() {}
  virtual std::string FileHeader(const std::string& title) const;
  // Prepends cBufferFile to the log as its newest entry (through a temporary
  // file and a rename, so the old entries survive a crash).
  void CreateLog();
  bool DeleteLog();
  bool CopyLog(const std::string& target);
  std::string LogFileName() const;

  std::vector<std::string> aMessages;  // the 12 captions
  std::string cBufferFile;
  std::string cBufferScreen;
  std::string cLang;
  std::string FileName = "ErrorLog.htm";
  std::string Path;
  std::string PostHeader = "</p>";
  std::string PreHeader = "<HR>\r\n<p class=\"updated\">";

 protected:
  void WriteStack(const std::vector<StackFrame>& stack);
};

// The same entries as plain text in ErrorLog.txt, without a file head.
class TARU_TErrorTxt : public TARU_TErrorHtml {
 public:
  TARU_TErrorTxt();
  std::string Write2(const std::string& text) const override;
  std::string FileHeader(const std::string&) const override { return ""; }
};

// The writer of the fatal path: always the HTML log (nothing selects the
// text log).
std::unique_ptr<TARU_TErrorHtml> OWNERRORHANDLER();

// Language code of the GUI layer's current texts: "ES" once the driver has
// switched to Spanish, else "EN".
std::string gui_language();

// "&", "<", ">" and '"' as HTML entities.
std::string html_escape(const std::string& text);

}  // namespace errorlog
