// The INI reader and writer on a file from outside: every key of a few
// sections is read, one key is written, and then the written key must read
// back as written while every other key keeps the value it had.
//
// Input: the file's bytes; its last few bytes choose the section, the key
// and the value (a plain INI file is a usable input as it stands).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/ini.h"
#include "platform/text.h"
#include "support.h"

namespace {

const char* const kSections[] = {"CONEXION", "PROXY", "conexion", "Otra", "A"};
const char* const kKeys[] = {"Ip", "Puerto", "Usuario", "Password", "PASSWORD", "Dominio", "Host", "x", "K"};

bool same(const std::string& a, const std::string& b) {
  return platform::upper(platform::trim(a)) == platform::upper(platform::trim(b));
}

// Values a private-profile file can hold as they are: no line end, no
// blanks or quotes at their ends (those are removed on reading).
const char* const kValues[] = {"", "127.0.0.1", "3306", "clave secreta", "a=b", ";x", "[CONEXION]", "\"q"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  FuzzedDataProvider in(data, size);
  const std::string section = in.PickValueInArray(kSections);
  const std::string key = in.PickValueInArray(kKeys);
  std::string value = in.PickValueInArray(kValues);
  if (in.ConsumeBool()) value += std::to_string(in.ConsumeIntegral<std::uint16_t>());
  const std::string content = in.ConsumeRemainingBytesAsString();

  const std::string file = fuzz::workdir() + "zorvtak.ini";
  fuzz::spit(file, content);

  std::map<std::pair<std::string, std::string>, std::string> before;
  for (const char* s : kSections)
    for (const char* k : kKeys) before[{s, k}] = platform::ini::read(file, s, k, "\x01missing");

  fuzz::must(platform::ini::write(file, section, key, value), "the write failed");
  fuzz::must(platform::ini::read(file, section, key, "\x01missing") == value, "the written key does not read back");
  for (const auto& [where, old] : before) {
    if (same(where.first, section) && same(where.second, key)) continue;
    fuzz::must(platform::ini::read(file, where.first, where.second, "\x01missing") == old,
               "another key changed its value");
  }
  return 0;
}
