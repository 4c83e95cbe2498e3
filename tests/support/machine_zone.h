// The machine's time zone for one test: TZ set (and read again by the C
// library) while the object lives, the previous setting back afterwards.
// Tests that run the program in a zone other than the authority's use it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zorvtest {

class MachineZone {
 public:
  explicit MachineZone(const std::string& zone) {
    if (const char* was = std::getenv("TZ")) previous_ = was;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }
  ~MachineZone() {
    if (previous_) ::setenv("TZ", previous_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  MachineZone(const MachineZone&) = delete;
  MachineZone& operator=(const MachineZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The zones the tests run the program in: the authority's, the usual one of
// servers, and one far to the east.
inline const char* const kMachineZones[] = {"America/Argentina/Buenos_Aires", "UTC", "Asia/Tokyo"};

}  // namespace zorvtest
