#include "platform/lazy.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/module.h"

namespace platform::lazy {

const void* table(const char* module, const char* entry) {
  static std::mutex mu;
  static std::map<std::string, const void*> tables;
  std::lock_guard<std::mutex> guard(mu);
  auto it = tables.find(module);
  if (it != tables.end()) return it->second;
  std::string why;
  using Get = const void*();
  const void* t = nullptr;
  if (auto* get = module::function<Get>(module, entry, &why)) t = get();
  if (!t) std::fprintf(stderr, "zorvtak: the module %s cannot be loaded: %s\n", module, why.c_str());
  tables[module] = t;
  return t;
}

}  // namespace platform::lazy
