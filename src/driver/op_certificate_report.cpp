#include "access/certinfo.h"
#include "driver/operations.h"
#include "driver/run.h"
#include "platform/ui.h"

namespace driver {

void op_certificate_report(comun::JobContext& ctx) {
  const auto info = taxaccess::VERDATOSCERTI(ctx, ctx.CCERTIFICADO, ctx.CCERTIFICADOPASSWORD,
                                             ctx.LDEBUG);
  const auto e = info.elements();
  if (!ctx.LSILENCIOSO)
    platform::ui::msg(e[5] + "\r\n" + e[6] + "\r\n" + e[7] + "\r\n" + e[8] + "\r\n" + e[9],
                      ctx.CVERSION);
  WRITEFILE1(ctx.CFILESALIDA, e[0] + "," + e[1] + "," + e[2] + "," + e[3] + "," + e[4]);
}

}  // namespace driver
