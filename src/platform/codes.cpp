#include "platform/codes.h"

#include "platform/module.h"

namespace platform::codes {

const Encoder* encoder(std::string* error) {
  static bool tried = false;
  static const Encoder* enc = nullptr;
  static std::string why;
  if (!tried) {
    tried = true;
    using Get = const Encoder*();
    if (auto* get = module::function<Get>("codes", "zorv_code_encoder", &why)) enc = get();
  }
  if (!enc && error) *error = why;
  return enc;
}

}  // namespace platform::codes
