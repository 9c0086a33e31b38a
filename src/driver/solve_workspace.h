// Work memory of the last solve.
#pragma once

#include "context/context.h"

// Releases the work memory of the last solve, then closes the CSV and log files, except when
// resolveMode is 1 or a multistart run keeps them open.
void freeSolveWorkspace(QBX_context *ctx);
