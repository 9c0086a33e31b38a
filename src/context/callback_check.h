// Whether the host registered every routine a solve of the older interface needs.
#pragma once

#include "context/context.h"

// 1 in model mode, or when the registered routines cover the current gradopt and the working
// Hessian choice; else 0 (the solve entries then refuse to solve).
int hasRequiredCallbacks(const QBX_context *ctx);
