#include "driver/operations.h"

namespace driver {

void op_connectivity_check(comun::JobContext& ctx) { not_available(ctx, "PRUEBA DE CONECTIVIDAD"); }

}  // namespace driver
