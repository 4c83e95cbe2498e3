#include "driver/operations.h"
#include "ivadigital/libro.h"

namespace driver {

void op_vat_book(comun::JobContext& ctx) {
  // The report shows and writes everything itself.
  ivadigital::REPORTEIVADIGITAL(ctx, ctx.CFILEIVADIG, ctx.CFILECDXIVADIG, ctx.param(10),
                                ctx.param(11));
}

}  // namespace driver
