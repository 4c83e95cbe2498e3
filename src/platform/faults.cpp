#include "platform/faults.h"

#include <string>

#include "platform/env.h"

namespace platform::faults {

bool injected(std::string_view kind, std::string_view path) {
  const std::string list = settings::test_faults();
  if (list.empty()) return false;
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string want(kind);
  want += ':';
  want += name;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (std::string_view(list).substr(at, comma - at) == want) return true;
    at = comma + 1;
  }
  return false;
}

}  // namespace platform::faults
