// The invoice operation: read the voucher, have it authorized, write the
// results in every form the caller may read.
#pragma once

#include "comun/job_context.h"

namespace driver {

// The invoice branch of MAIN (the last row of the dispatch): ends the run's
// work; the caller then ends the process with exit code 0.
void invoice_branch(comun::JobContext& job);

// The authorization step proper. True when the voucher was authorized and
// its results written.
bool PIDOCAE(comun::JobContext& job);

}  // namespace driver
