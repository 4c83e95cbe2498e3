#include "driver/operations.h"

namespace driver {

void op_taxpayer_lookup(comun::JobContext& ctx) { not_available(ctx, "CONSULTA DE CONTRIBUYENTE"); }

}  // namespace driver
