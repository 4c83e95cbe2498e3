// The invoice operation: the last row of the dispatch.
#pragma once

#include "comun/job_context.h"

namespace driver {

// Reads the voucher, has it authorized and writes the results. True when the
// voucher was authorized; the dispatch ignores the answer (the operation
// writes its own error lines).
bool PIDOCAE(comun::JobContext& ctx);

}  // namespace driver
