// The module "crypto": OpenSSL's libcrypto as a table (platform/lazy_crypto.h).
#define ZORV_CRYPTO_MODULE
#include "platform/lazy_crypto.h"

#include <openssl/crypto.h>

extern "C" __attribute__((visibility("default"))) const void* zorv_crypto_api() {
  // The first call into libcrypto of the run: it registers no clean-up at
  // exit, which only gave memory back to a process that is ending (about
  // half a millisecond a run).
  static const bool initialized = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)initialized;
#define ZORV_CRYPTO_ENTRY(f) &::f,
  static const platform::crypto::Api api = {ZORV_CRYPTO_FUNCTIONS(ZORV_CRYPTO_ENTRY)};
#undef ZORV_CRYPTO_ENTRY
  return &api;
}
