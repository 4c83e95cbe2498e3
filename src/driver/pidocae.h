// The invoice operation: read the voucher, have it authorized, write the
// results in every form the caller may read.
#pragma once

#include "comun/job_context.h"
#include "driver/result_writers.h"

namespace driver {

// The invoice branch of MAIN (the last row of the dispatch): ends the run's
// work; the caller then ends the process with exit code 0.
void invoice_branch(comun::JobContext& job);

// The authorization step proper. True when the voucher was authorized and
// its results written.
bool PIDOCAE(comun::JobContext& job);

// Makes the result table zorvcae.dbf of DBF input, empty, when it is
// missing; true when this call made it. A run killed meanwhile leaves no
// table or a whole one.
bool make_dbf_result_table(const comun::JobContext& job);

// The result table zorvcae.dbf of DBF input: created when missing, opened
// exclusively, emptied and given the one record of this run, whole. A
// failure shows its box where the caller expects one and leaves the
// recovery line in the error file.
void write_dbf_result(comun::JobContext& job, const AuthorizationOutcome& o);

}  // namespace driver
