// The barrier algorithm's record in the solver context. Only the run state that the shared
// kernels read is declared so far (the quasi-Newton update reads the phase and the objective
// weighting); the barrier itself adds the layout, the iterate and the work vectors.
#pragma once

#include <stdint.h>

struct BAR_iterate {
  // Phase of the barrier run: 1 at solve set-up, 2 optimality run, 3 feasibility run,
  // 4 a feasibility run is requested, 5 an optimality run is requested.
  int32_t barrierPhase;
  int32_t itersInPhase2;    // accepted iterations of the current optimality run
  int32_t itersInPhase3;    // accepted iterations of the current feasibility run
  int32_t feasPhaseActive;  // 1 while the feasibility problem is solved (objective switched off)
  int32_t penaltyActive;    // 1 when elastic variables weight the objective
  double objectiveWeight;   // weight of the objective while penaltyActive is set
};
