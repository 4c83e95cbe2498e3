// The environment every desktop test runs in, set before any test starts:
// Qt's offscreen platform and the module folder of this build.
#include <cstdlib>

namespace {
const bool kSet = [] {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("ZORVTAK_MODULE_DIR", ZORV_BINARY_DIR, 1);
  ::setenv("TZ", "America/Argentina/Buenos_Aires", 1);
  return true;
}();
}  // namespace
