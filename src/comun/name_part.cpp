#include "comun/name_part.h"

#include "comun/writefile.h"
#include "platform/ui.h"

namespace comun {

bool numeric_name_part(std::string_view value) {
  for (char c : value) {
    const bool ok = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    if (!ok) return false;
  }
  return value.empty() || value.find_first_of("0123456789") != std::string_view::npos;
}

bool check_name_part(const JobContext& job, const std::string& value) {
  if (numeric_name_part(value)) return true;
  const std::string text = "VALOR NO NUMERICO PARA NOMBRE DE ARCHIVO: " + value;
  platform::ui::warning(text, job.CVERSION);
  WRITEFILE(job.CFILEERROR, text);
  return false;
}

}  // namespace comun
