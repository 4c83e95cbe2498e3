#include "access/status.h"
#include "driver/operations.h"

namespace driver {

void op_connectivity_check(comun::JobContext& ctx) { taxaccess::VERIFICARCONEXAFIP(ctx); }

}  // namespace driver
