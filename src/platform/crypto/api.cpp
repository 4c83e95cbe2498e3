// The module "crypto": OpenSSL's libcrypto as a table (platform/lazy_crypto.h).
#define ZORV_CRYPTO_MODULE
#include "platform/lazy_crypto.h"

extern "C" __attribute__((visibility("default"))) const void* zorv_crypto_api() {
#define ZORV_CRYPTO_ENTRY(f) &::f,
  static const platform::crypto::Api api = {ZORV_CRYPTO_FUNCTIONS(ZORV_CRYPTO_ENTRY)};
#undef ZORV_CRYPTO_ENTRY
  return &api;
}
