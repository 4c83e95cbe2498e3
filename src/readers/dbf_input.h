// Voucher input from dBASE tables in the input folder.
#pragma once

#include "comun/job_context.h"

namespace readers {

// Fills the record set from zorvcabe.dbf and the optional zorviva, zorvotim,
// zorvopci, zorvmult, zorvasoc and zorvpaso tables (CFILE* names of the
// job). Each table is opened shared in a work area of its own under its
// alias (CABE, IVA, OTIM, OPCI, MULT, ASOC, PASO) and stays open for the
// rest of the run. False after its box: an empty table, a table that cannot
// be opened, or a field that is missing or of the wrong type.
bool LEODATOSENTRADADBF(comun::JobContext& job);

}  // namespace readers
