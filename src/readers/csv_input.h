// The voucher from the caller's eight comma-separated files in the input
// folder (zorvcabe.csv required, the other seven optional).
#pragma once

#include "comun/job_context.h"

namespace readers {

// Reads the files named by the job's CFILECABECERA, CFILEIVA, CFILEOTROSIMP,
// CFILEOPCI, CFILEMULT, CFILEASOC, CFILEPERASOC and CFILEACTI into
// job.records (and nothing else of the job). True when every file present was
// read and passed its checks; false after the first failure, its boxes shown
// (lists read before it stay filled). Writes no error line: the caller does.
bool LEODATOSENTRADA(comun::JobContext& job);

}  // namespace readers
