// Run-time errors: raised where they happen and answered there.
//
// raise() hands a RunTimeError to the handler. The four settled kinds come
// back as an answer and the raiser carries on; every other error takes the
// fatal path (ErrorLog.htm, stop box, exit code 1) and raise() never returns.
// Inside a LocalGuard, raise() throws GuardedError instead, so a guarded step
// (the SOAP send) can turn the error into its own failure value.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace errorlog {

// Where a routine was called from. clang before 15 lacks the builtin under
// std::source_location (the sanitizer and fuzz build uses clang 14); the
// older builtins give the same answers there.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation s;
    s.file_ = file;
    s.function_ = function;
    s.line_ = line;
    return s;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#endif

// Generic codes of the xBase run-time error system.
enum GenCode : int {
  EG_ARG = 1,
  EG_BOUND = 2,
  EG_STROVERFLOW = 3,
  EG_NUMOVERFLOW = 4,
  EG_ZERODIV = 5,
  EG_NUMERR = 6,
  EG_SYNTAX = 7,
  EG_MEM = 11,
  EG_NOFUNC = 12,
  EG_NOALIAS = 15,
  EG_BADALIAS = 17,
  EG_DUPALIAS = 18,
  EG_CREATE = 20,
  EG_OPEN = 21,
  EG_CLOSE = 22,
  EG_READ = 23,
  EG_WRITE = 24,
  EG_PRINT = 25,
  EG_UNSUPPORTED = 30,
  EG_LIMIT = 31,
  EG_CORRUPTION = 32,
  EG_DATATYPE = 33,
  EG_DATAWIDTH = 34,
  EG_NOTABLE = 35,
  EG_NOORDER = 36,
  EG_SHARED = 37,
  EG_UNLOCKED = 38,
  EG_READONLY = 39,
  EG_APPENDLOCK = 40,
  EG_LOCK = 41,
};

struct StackFrame {
  std::string routine;
  int line = 0;
  std::string file;  // empty when unknown
};

struct RunTimeError {
  int severity = 2;                        // > 1 error, <= 1 warning
  int gencode = 0;
  std::optional<std::string> subsystem;    // e.g. "BASE", "DBFCDX"
  std::optional<int> subcode;
  std::optional<std::string> description;
  std::string filename;
  std::string operation;
  int oscode = 0;                          // Windows error number, 0 when none
  bool can_retry = false;
  bool can_substitute = false;
  bool can_default = false;
  std::vector<StackFrame> stack;           // innermost first; filled by raise()
};

// The handler's answer to a settled error.
enum class Answer { Substitute0, Retry, Fail };

// Hands the error to the handler (or to the innermost LocalGuard).
Answer raise(RunTimeError e, SourceLocation where = SourceLocation::current());

// The handler itself (DEFERROR): settles or takes the fatal path.
Answer DEFERROR(const RunTimeError& e);

// Fatal path with a finished text (MSGTARUERROR); never returns.
[[noreturn]] void MSGTARUERROR(const std::string& text,
                               SourceLocation where = SourceLocation::current());

// The one-line error text.
std::string _TARU_ERRORMESSAGE(const RunTimeError& e);
void _TARU_SETERRORMSGS(const std::string& error_word, const std::string& warning_word);

// Installs the handler: std::set_terminate and friends route everything that
// escapes to the fatal path.
void ERRORSYS();

// The table engine's network-error flag.
bool network_error();
void set_network_error(bool on);

// Process-wide hooks the fatal path needs from layers above it.
void set_version_text(const std::string& cversion);         // CVERSION once the driver has it
void set_close_all_tables(void (*fn)());                    // the DBF engine's close-all
void set_language_spanish(bool spanish);                    // captions of the log writer
void set_current_alias(std::string (*fn)());                // the DBF engine's selected alias ("" when none)

// Routes an exception that escaped every handler to the fatal path.
[[noreturn]] void fatal_exception(std::exception_ptr ep);

// Windows error number for an errno value (one table for every layer).
int win_error_from_errno(int err);

// Thrown by raise() inside a LocalGuard.
class GuardedError : public std::runtime_error {
 public:
  explicit GuardedError(RunTimeError e);
  RunTimeError error;
};

class LocalGuard {
 public:
  LocalGuard();
  ~LocalGuard();
  LocalGuard(const LocalGuard&) = delete;
  LocalGuard& operator=(const LocalGuard&) = delete;
};

// Like LocalGuard, but only for the errors that would take the fatal path:
// the four settled kinds still reach the handler and come back as answers
// (so a refused open still brings its retry question). For steps that must
// never end the run, such as recording an already authorized voucher.
class FatalGuard {
 public:
  FatalGuard();
  ~FatalGuard();
  FatalGuard(const FatalGuard&) = delete;
  FatalGuard& operator=(const FatalGuard&) = delete;
};

// A routine frame for the call stack shown by the fatal path. Routines that
// matter for a post-mortem open one: `errorlog::Frame f("PIDOCAE");`.
class Frame {
 public:
  explicit Frame(const char* routine, SourceLocation where = SourceLocation::current());
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

}  // namespace errorlog
