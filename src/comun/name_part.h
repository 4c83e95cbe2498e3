// Values from the caller's files or the command line that become part of a
// file name (CUIT, voucher type, point of sale, numbers) may hold only what a
// number may hold, so they can never turn into a path.
#pragma once

#include <string>
#include <string_view>

#include "comun/job_context.h"

namespace comun {

// Digits with a sign, dashes or a decimal point; signs and points alone are
// no number. Empty passes.
bool numeric_name_part(std::string_view value);

// numeric_name_part, and when it fails a warning box (shown in silent mode
// too) and the line "VALOR NO NUMERICO PARA NOMBRE DE ARCHIVO: " + value.
bool check_name_part(const JobContext& job, const std::string& value);

}  // namespace comun
