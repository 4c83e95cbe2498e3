#include "access/status.h"
#include "driver/operations.h"
#include "invoicing/cotizacion.h"

namespace driver {

void op_server_check(comun::JobContext& ctx) {
  // Both boxes show in silent mode too; no result line.
  const auto st = invoicing::TESTSERVERS(ctx, ctx.CCUITPROPIO, ctx.CTIPOSERVIDOR, ctx.LDEBUG);
  if (st.ok)
    taxaccess::BOXCONEXIONACTIVANG(ctx, "WSFEV1", st.AppServer, st.DbServer, st.AuthServer);
  else
    taxaccess::BOXCONEXIONINACTIVANG(ctx, "WSFEV1");
}

}  // namespace driver
