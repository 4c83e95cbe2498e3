#include "driver/operations.h"
#include "taxpayer/datoscuit.h"

namespace driver {

void op_taxpayer_lookup(comun::JobContext& ctx) {
  // The lookup writes its own result, tax and error lines and shows its boxes.
  taxpayer::TRAIGODATOSCUIT(ctx, ctx.param(8), ctx.param(9), ctx.param(10), ctx.CCUITPROPIO,
                            ctx.CTIPOSERVIDOR, ctx.LDEBUG);
}

}  // namespace driver
