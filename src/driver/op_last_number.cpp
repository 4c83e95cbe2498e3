#include "driver/operations.h"

namespace driver {

void op_last_number(comun::JobContext& ctx) { not_available(ctx, "ULTIMO NUMERO AUTORIZADO"); }

}  // namespace driver
