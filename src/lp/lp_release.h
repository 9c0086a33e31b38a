// Release of the LP subproblem's arrays and of the back-end models of a solve.
#pragma once

#include "context/context.h"

// Frees every array of the context's QBX_lpmodel, deletes both Clp models, frees both CPLEX
// problems and closes their environments, destroys both Xpress problems (and ends the Xpress
// session opened for them). Whatever exists is released, whichever act_lpsolver made it; the
// loaded libraries and their entry points stay. Safe to call on an empty record.
void freeLPModel(QBX_context *ctx);
