// Linked into every unit-test binary: run directly (not under ctest, which
// sets the same), a binary finds the run-time modules of its own build,
// not whatever another build or an installed package left elsewhere.
#include <stdlib.h>

namespace {

[[maybe_unused]] const bool module_dir_set = [] {
  ::setenv("ZORVTAK_MODULE_DIR", ZORV_BINARY_DIR, 0);
  return true;
}();

}  // namespace
