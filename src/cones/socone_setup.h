// Set-up of the native second-order cones of a solve: the cone record from identification's
// candidates, the KKT nonzero count of the cone blocks, the start-of-run initialisation of the
// iterate's cone blocks and the kernels' threading, and the affine map to the cone entries.
#pragma once

#include "context/context.h"

// Builds the cone data from n >= 1 candidates: marks the constraints as cones, frees a lower
// bound of exactly 0 on the head variables, builds the triplet map (scaled by the constraint
// factor f for L2-norm cones, by sqrt(f) for cones from quadratic constraints) and decides the
// arrow form. Releases the candidates' own arrays; the caller frees the candidate array.
// Returns 0.
int setupSOConeData(QBX_context *kc, int n, SOCone_candidate *cand);

// Releases what the candidate owns (for an L2-norm candidate the model's body arrays are only
// dropped).
void releaseSOConeCandidate(SOCone_candidate &c);

// coneKktNnz: 3·nCones + 2·nConeEntries in arrow form, else the dense triangles' k(k+1)/2.
void countSOConeKKTNonzeros(QBX_context *kc);

// Points xCone and lambdaCone into the barrier iterate, allocates the scaling arrays, starts
// every cone at the identity (primal and dual), decides the kernels' threading and adjusts the
// working options of a conic solve. Call once the iterate exists. Returns 0.
int initSOConeConsStuff(QBX_context *kc);

// out[i] = sum of coneMapCoef[t]·x[coneMapVar[t]] over the triplets of entry i (no constants),
// for the nConeEntries entries.
void evalSOConeValues(QBX_context *kc, const double *x, double *out);

// Releases every array the cone data owns (not the views xCone and lambdaCone) and zeroes the
// native-cone counts. The constraint and bound kinds are left alone.
void releaseSOConeArrays(QBX_context *kc);
