// The process's date display settings (SET DATE, SET CENTURY) put back as
// they were when a test that changes them ends: the next test in the same
// process expects the defaults.
#pragma once

#include "comun/lib_apli.h"

namespace zorvtest {

struct DateSettingsGuard {
  int date = comun::SET_DATE();
  bool century = comun::SETCENT();
  DateSettingsGuard() = default;
  DateSettingsGuard(const DateSettingsGuard&) = delete;
  DateSettingsGuard& operator=(const DateSettingsGuard&) = delete;
  ~DateSettingsGuard() {
    comun::SET_DATE(date);
    comun::SETCENT(century);
  }
};

}  // namespace zorvtest
