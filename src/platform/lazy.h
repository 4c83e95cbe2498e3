// Calls into a C library that a run-time module brings with it. The module
// exports one table of the library's functions (a struct of function
// pointers); the program's code calls them through lazy::call, so the
// library is loaded by the first call of a run, never at start. The
// lazy_*.h headers map the library's function names onto these calls, so
// the code using the library reads as plain calls to it.
#pragma once

#include <type_traits>
#include <utility>

namespace platform::lazy {

// The table exported as `entry` by module `module`, opened on the first
// call. The entry is `extern "C" const void* entry()`: it is called through
// exactly that type, whatever table it hands out; nullptr when it cannot be loaded (the loader's reason is written to
// standard error once per module).
const void* table(const char* module, const char* entry);

// Calls member M of the table with the function's own parameter types (so
// arguments convert as in a direct call); without the table, the failure
// value of the function's result (a null pointer, 0 or the given error code).
template <class Api, auto M, auto Failure, class F = std::remove_cvref_t<decltype(std::declval<const Api&>().*M)>>
struct Call;

template <class Api, auto M, auto Failure, class R, class... P>
struct Call<Api, M, Failure, R (*)(P...)> {
  static R call(const Api* api, P... args) {
    if (!api) {
      if constexpr (std::is_void_v<R>) return;
      else if constexpr (std::is_pointer_v<R>) return nullptr;
      else return static_cast<R>(Failure);
    }
    return (api->*M)(args...);
  }
};

}  // namespace platform::lazy
