#include "driver/operations.h"

namespace driver {

void op_vat_book(comun::JobContext& ctx) { not_available(ctx, "LIBRO IVA DIGITAL"); }

}  // namespace driver
