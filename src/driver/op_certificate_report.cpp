#include "driver/operations.h"

namespace driver {

void op_certificate_report(comun::JobContext& ctx) { not_available(ctx, "DATOS DEL CERTIFICADO"); }

}  // namespace driver
