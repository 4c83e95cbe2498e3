#include "errorlog/errors.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "errorlog/fatal.h"

namespace errorlog {

namespace {

struct HandlerState {
  std::string error_word = "Error";
  std::string warning_word = "Warning";
  bool network_error = false;
  int guards = 0;
  int fatal_guards = 0;
  std::vector<StackFrame> frames;  // outermost first
};

HandlerState& st() {
  static HandlerState s;
  return s;
}

// "int ns::Routine(args) [with ...]" -> "Routine"
std::string routine_name(const char* pretty) {
  std::string s = pretty;
  auto paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  auto blank = s.find_last_of(' ');
  if (blank != std::string::npos) s = s.substr(blank + 1);
  auto scope = s.rfind("::");
  if (scope != std::string::npos) s = s.substr(scope + 2);
  return s;
}

std::vector<StackFrame> capture(SourceLocation where) {
  std::vector<StackFrame> out;
  out.push_back({routine_name(where.function_name()), static_cast<int>(where.line()), where.file_name()});
  const auto& fr = st().frames;
  for (auto it = fr.rbegin(); it != fr.rend(); ++it) out.push_back(*it);
  return out;
}

// The kinds DEFERROR settles without the fatal path.
bool settled_kind(const RunTimeError& e) {
  return (e.gencode == EG_ZERODIV && e.can_substitute) || (e.gencode == EG_LOCK && e.can_retry) ||
         (e.gencode == EG_OPEN && e.oscode == 32 && e.can_default) ||
         (e.gencode == EG_APPENDLOCK && e.can_default);
}

}  // namespace

Answer raise(RunTimeError e, SourceLocation where) {
  if (e.stack.empty()) e.stack = capture(where);
  if (st().guards > 0) throw GuardedError(std::move(e));
  if (st().fatal_guards > 0 && !settled_kind(e)) throw GuardedError(std::move(e));
  return DEFERROR(e);
}

Answer DEFERROR(const RunTimeError& e) {
  if (e.gencode == EG_ZERODIV && e.can_substitute) return Answer::Substitute0;
  if (e.gencode == EG_LOCK && e.can_retry) {
    // The engine repeats the lock at once when told to retry; a short pause
    // keeps that from becoming a busy spin against the other process.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Answer::Retry;
  }
  if (e.gencode == EG_OPEN && e.oscode == 32 && e.can_default) {
    st().network_error = true;
    return Answer::Fail;
  }
  if (e.gencode == EG_APPENDLOCK && e.can_default) {
    st().network_error = true;
    return Answer::Fail;
  }
  detail::fatal_path(_TARU_ERRORMESSAGE(e), e.stack);
}

void MSGTARUERROR(const std::string& text, SourceLocation where) {
  detail::fatal_path(text, capture(where));
}

std::string _TARU_ERRORMESSAGE(const RunTimeError& e) {
  std::string s = e.severity > 1 ? st().error_word : st().warning_word;
  s += ' ';
  s += e.subsystem ? *e.subsystem : std::string("???");
  s += e.subcode ? "/" + std::to_string(*e.subcode) : std::string("/???");
  if (e.description) s += "  " + *e.description;
  if (!e.filename.empty()) s += ": " + e.filename;
  else if (!e.operation.empty()) s += ": " + e.operation;
  if (e.oscode != 0) s += " (DOS " + st().error_word + " " + std::to_string(e.oscode) + ")";
  return s;
}

void _TARU_SETERRORMSGS(const std::string& error_word, const std::string& warning_word) {
  st().error_word = error_word;
  st().warning_word = warning_word;
}

bool network_error() { return st().network_error; }
void set_network_error(bool on) { st().network_error = on; }

int win_error_from_errno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;
    case EIO: return 31;
    case EBUSY:
    case ETXTBSY: return 32;
    case EAGAIN: return 33;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC: return 112;
    case ENAMETOOLONG: return 206;
    default: return 31;
  }
}

GuardedError::GuardedError(RunTimeError e)
    : std::runtime_error(_TARU_ERRORMESSAGE(e)), error(std::move(e)) {}

LocalGuard::LocalGuard() { ++st().guards; }
LocalGuard::~LocalGuard() { --st().guards; }

FatalGuard::FatalGuard() { ++st().fatal_guards; }
FatalGuard::~FatalGuard() { --st().fatal_guards; }

Frame::Frame(const char* routine, SourceLocation where) {
  st().frames.push_back({routine, static_cast<int>(where.line()), where.file_name()});
}
Frame::~Frame() { st().frames.pop_back(); }

void fatal_exception(std::exception_ptr ep) {
  RunTimeError e;
  e.subsystem = "BASE";
  e.description = "excepcion no controlada";
  if (ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const GuardedError& g) {
      e = g.error;  // raised inside a guard that did not catch it
    } catch (const std::exception& ex) {
      e.description = ex.what();
    } catch (...) {
    }
  }
  std::vector<StackFrame> stack = e.stack;
  if (stack.empty()) {
    const auto& fr = st().frames;
    for (auto it = fr.rbegin(); it != fr.rend(); ++it) stack.push_back(*it);
  }
  detail::fatal_path(_TARU_ERRORMESSAGE(e), stack);
}

void ERRORSYS() {
  std::set_terminate([] { fatal_exception(std::current_exception()); });
}

}  // namespace errorlog
