#include "comun/dolar.h"
#include "driver/operations.h"
#include "driver/run.h"
#include "platform/text.h"

namespace driver {

void op_dollar_quotes(comun::JobContext& ctx) {
  const auto rows = comun::QMX_GETDOLARVALUE(ctx.LSILENCIOSO, ctx.CVERSION);
  int counter = 0;
  for (const auto& r : rows) {
    ++counter;
    // The row number takes one column: "*" from the tenth row on.
    const std::string number = counter <= 9 ? std::to_string(counter) : "*";
    WRITEFILE1(ctx.CFILESALIDA, number + "," + platform::upper(r.name()) + "," + r.updated() +
                                    "," + r.buying() + "," + r.selling());
  }
}

}  // namespace driver
