#include "driver/operations.h"
#include "invoicing/datosfac.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace driver {

void op_max_records(comun::JobContext& ctx) {
  auto n = invoicing::CONSULTARTABLAS(ctx, ctx.CCUITPROPIO, ctx.CTIPOSERVIDOR, ctx.LDEBUG);
  // Shown in silent mode too; after a failure it reads -1.
  platform::ui::msg("MAXIMO INFORMATIVO CAEA: " +
                        platform::str_columns(n ? static_cast<double>(*n) : -1.0, 4),
                    "");
}

}  // namespace driver
