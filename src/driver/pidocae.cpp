#include "driver/pidocae.h"

#include "driver/operations.h"

namespace driver {

bool PIDOCAE(comun::JobContext& ctx) {
  not_available(ctx, "AUTORIZACION DE COMPROBANTE");
  return false;
}

}  // namespace driver
