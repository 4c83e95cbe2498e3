#include "driver/operations.h"

namespace driver {

void op_max_records(comun::JobContext& ctx) { not_available(ctx, "CANTIDAD MAXIMA DE REGISTROS"); }

}  // namespace driver
