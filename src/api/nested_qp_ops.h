// The public entries the SQP iteration's nested QP solve needs, for the rooms below that cannot
// call them by name.
#pragma once

#include "activeset/nested_qp.h"

const AS_nestedQPOps *nestedQPOps(void);
