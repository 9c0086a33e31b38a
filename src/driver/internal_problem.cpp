#include "driver/internal_problem.h"

// Scaling of the internal problem is not built yet: the internal objective is the host's one.
double objectiveScaleFactor(const QBX_context *) { return 1.0; }

// Presolve does not substitute variables yet: the internal problem keeps every variable it has.
int presolveSubstitutedCount(const QBX_context *) { return 0; }
