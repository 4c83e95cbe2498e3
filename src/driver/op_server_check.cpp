#include "driver/operations.h"

namespace driver {

void op_server_check(comun::JobContext& ctx) { not_available(ctx, "PRUEBA DE SERVIDORES"); }

}  // namespace driver
