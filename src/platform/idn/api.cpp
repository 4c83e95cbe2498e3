// The module "idn": libidn2 as a table (platform/lazy_idn.h).
#include "platform/lazy_idn.h"

extern "C" __attribute__((visibility("default"))) const void* zorv_idn_api() {
#define ZORV_IDN_ENTRY(f) &::f,
  static const platform::idn::Api api = {ZORV_IDN_FUNCTIONS(ZORV_IDN_ENTRY)};
#undef ZORV_IDN_ENTRY
  return &api;
}
