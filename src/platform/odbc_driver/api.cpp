// The module "odbc": unixODBC's driver manager as a table (platform/lazy_odbc.h).
#define ZORV_ODBC_MODULE
#include "platform/lazy_odbc.h"

extern "C" __attribute__((visibility("default"))) const void* zorv_odbc_api() {
#define ZORV_ODBC_ENTRY(f) &::f,
  static const platform::odbc_lib::Api api = {ZORV_ODBC_FUNCTIONS(ZORV_ODBC_ENTRY)};
#undef ZORV_ODBC_ENTRY
  return &api;
}
