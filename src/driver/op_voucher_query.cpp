#include "driver/operations.h"

namespace driver {

void op_voucher_query(comun::JobContext& ctx) { not_available(ctx, "CONSULTA DE COMPROBANTES"); }

}  // namespace driver
