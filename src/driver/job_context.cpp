// The driver fills the job context (job start lives in its own files).
#include "comun/job_context.h"
