// Identification of second-order cones among the constraints of the internal problem, and the
// rewrite of L2-norm constraints as quadratic constraints with auxiliary variables.
//
// This build identifies no cones: models without L2-norm constraints go on with every quadratic
// constraint treated as a general one (correct, if slower than a native cone), and models with
// L2-norm constraints are refused with -600 and an ERROR line until identification and the
// quadratic rewrite exist.
#pragma once

struct QBX_context;

// 0 with no cones identified; -1 when the context holds no model (the cone counts are 0);
// -600 when the model has L2-norm constraints.
int identifySOCones(QBX_context *kc);
// 0 when the model has no L2-norm constraints, else -600.
int reformSOConesAsQuadratics(QBX_context *kc);
