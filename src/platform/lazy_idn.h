// libidn2, which turns a host name outside ASCII into the ASCII form DNS
// and certificates use (IDNA2008 with the TR46 mappings), loaded with the
// run-time module "idn" by the first such name of a run (platform/lazy.h):
// a run whose hosts are all ASCII never loads it.
#pragma once

#include <idn2.h>

#include "platform/lazy.h"

#define ZORV_IDN_FUNCTIONS(X) X(idn2_lookup_u8) X(idn2_free)

namespace platform::idn {

struct Api {
#define ZORV_IDN_MEMBER(f) decltype(&::f) f;
  ZORV_IDN_FUNCTIONS(ZORV_IDN_MEMBER)
#undef ZORV_IDN_MEMBER
};

inline const Api* api() { return static_cast<const Api*>(lazy::table("idn", "zorv_idn_api")); }

}  // namespace platform::idn

extern "C" const void* zorv_idn_api();
