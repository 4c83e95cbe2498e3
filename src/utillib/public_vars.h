// Process-wide public variables of an application built on the utility
// library: readable and assignable by name from anywhere until the process
// ends. Names are case-insensitive (kept upper-case). A variable may exist
// without a value (a Nil value).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "comun/lib_apli.h"

namespace utillib {

void set_public(const std::string& name, const comun::Value& value);
// The variable's value; nullopt when no such variable exists.
std::optional<comun::Value> get_public(const std::string& name);
bool public_exists(const std::string& name);
void release_public(const std::string& name);
void release_all_publics();

// Application settings the library reads.
// DE88: the application's data folder ("" when unset or not a text).
std::string setting_DE88();
// DP13: per-code voucher counters; true for a logical true or a text
// beginning with "S".
bool setting_DP13();

}  // namespace utillib
