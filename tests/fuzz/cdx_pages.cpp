// The compound index's page decoder on its own: the tag directory, every
// tag's header and every key of its tree read page by page, and each tree
// checked. No table beside it, nothing written: many inputs a second. A
// damaged index must end in the engine's own error (CdxError), never in a
// crash, a hang or a huge allocation.
//
// Input: the bytes of a .cdx file (the cdx target's inputs serve this one
// too).
#include <cstdint>
#include <string>

#include "dbf/cdx.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string file = fuzz::workdir() + "t.cdx";
  fuzz::spit(file, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    auto cdx = dbf::detail::CdxFile::open(file);
    dbf::detail::IndexLock lock(*cdx, false);
    for (const auto& tag : cdx->tags()) {
      try {
        const auto keys = cdx->read_keys(tag);
        fuzz::must(keys.keys.size() == keys.size() * static_cast<std::size_t>(keys.key_len),
                   "keys and record numbers out of step");
        (void)cdx->verify(tag);
      } catch (const dbf::detail::CdxError&) {
      }
    }
  } catch (const dbf::detail::CdxError&) {
  }
  return 0;
}
