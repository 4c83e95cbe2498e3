#include "driver/operations.h"

namespace driver {

void op_dollar_quotes(comun::JobContext& ctx) { not_available(ctx, "COTIZACIONES DEL DOLAR"); }

}  // namespace driver
