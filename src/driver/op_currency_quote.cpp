#include "driver/operations.h"

namespace driver {

void op_currency_quote(comun::JobContext& ctx) { not_available(ctx, "COTIZACION DE MONEDA"); }

}  // namespace driver
