#include "driver/operations.h"
#include "driver/run.h"
#include "invoicing/cotizacion.h"
#include "platform/ui.h"

namespace driver {

void op_currency_quote(comun::JobContext& ctx) {
  auto quote = invoicing::CONSULTARCOTIZ(ctx, ctx.CCUITPROPIO, ctx.CTIPOSERVIDOR, ctx.LDEBUG,
                                         ctx.param(8));
  if (!quote) return;
  if (!ctx.LSILENCIOSO)
    platform::ui::msg("CODIGO DE MONEDA: " + quote->MonId + "\r\nTIPO DE CAMBIO AFIP: " +
                          quote->MonCotiz + "\r\nFECHA: " + quote->FchCotiz,
                      ctx.CVERSION);
  WRITEFILE1(ctx.CFILESALIDA, quote->MonId + "," + quote->MonCotiz + "," + quote->FchCotiz);
}

}  // namespace driver
