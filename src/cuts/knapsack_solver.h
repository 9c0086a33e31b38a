// Exact 0-1 knapsack solver: max sum p_j x_j subject to sum w_j x_j <= c, x_j in {0, 1}, with
// profits and weights held as doubles. An expanding core around the break item is enumerated by
// dynamic programming over undominated (profit, weight) states; states whose bound cannot beat
// the incumbent are dropped as the core grows, and the solution vector is rebuilt from 64-bit
// decision vectors with exact re-solves of the inner range those vectors no longer cover.
//
// The solver never jumps: a state set that outgrows its limit or a failed allocation makes the
// call return -1, which callers read as "no cut".
#pragma once

#include <stdint.h>

#include "context/context.h"

// One item. The solver reorders the caller's array in place (whole records) and writes chosen
// flags; callers find their items again through the reference.
struct knapsackItem {
  double profit;
  double weight;
  int32_t chosen;     // 1 in the solution, 0 not
  int32_t reference;  // the caller's, carried along unchanged
};

// One dynamic-programming state: profit and weight sums and the decisions on the last 64 items
// multiplied in (bit set = switched relative to the break solution).
struct knapsackState {
  double profit;
  double weight;
  uint64_t decisions;
};

// State buffers, kept by the caller across solves so that a series of solves (a separation
// round, its liftings) allocates once. Zero-initialise; release with knapsackReleaseBuffers.
struct knapsackBuffers {
  knapsackState *states;
  knapsackState *scratch;
  int64_t capacity;  // states each buffer holds
};

// Upper limit of the state set of one core solve; beyond it the solve gives up (-1).
constexpr int64_t kKnapsackMaxStates = 1500000;

// Solves the knapsack over items[0..n). define = 1: the chosen flags describe an optimal solution
// on return. define = 0: flags are written only for the items decided before the core solve
// (profit 0, too heavy, weight 0) and, when every remaining item fits, for those.
// lb: a known lower bound of the optimum (the search looks only for better ones); ub: an upper
// bound, or exactly 0 to use the Dantzig bound. Items of weight 0 are chosen and add their profit.
// buffers may be null (then the call allocates and releases its own).
// Returns the optimal profit truncated toward zero, or -1: capacity <= 0, a negative weight or
// profit, a NaN, a state set beyond kKnapsackMaxStates, a failed allocation, or a rebuilt
// solution that does not fit (then every flag is set to 1, so no item reads as unchosen).
int64_t knapsackSolve(QBX_context *ctx, knapsackItem *items, int64_t n, int define, double c, double lb, double ub,
                      knapsackBuffers *buffers);

void knapsackReleaseBuffers(knapsackBuffers *buffers);
