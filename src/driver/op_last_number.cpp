#include "driver/operations.h"
#include "driver/run.h"
#include "invoicing/datosfac.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace driver {

using platform::str_columns;
using platform::str_digits;
using platform::val;

void op_last_number(comun::JobContext& ctx) {
  auto last = invoicing::TRAERULTIMONRO(ctx, ctx.CCUITPROPIO, ctx.CTIPOSERVIDOR, ctx.LDEBUG,
                                        ctx.param(8), ctx.param(9));
  if (!last || *last < 0) return;
  const double n = static_cast<double>(*last);
  if (!ctx.LSILENCIOSO)
    platform::ui::msg("TIPO COMPROBANTE " + ctx.param(8) + "\r\n" + platform::W("PUNTO DE EMISION Nº ") +
                          ctx.param(9) + "\r\nULTIMO AUTORIZADO " + str_columns(n, 8),
                      ctx.CVERSION);
  WRITEFILE1(ctx.CFILESALIDA, str_digits(val(ctx.param(8)), 3) + "," +
                                  str_digits(val(ctx.param(9)), 5) + "," + str_digits(n, 8));
}

}  // namespace driver
