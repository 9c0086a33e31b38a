// Merit function phi = f_mu + nu*||c||_2 of the barrier algorithm: predicted reduction of its
// local model along the step, the penalty nu for the step (single or flexible rule), the merit
// at the trial point after the slack reset, the actual reduction and the ratio the step
// acceptance tests. Every routine reads and writes the barrier iterate of the context.
#pragma once

struct QBX_context;

// At the start of every barrier run: clears the run's tiny-reduction count (at most five
// tiny-reduction acceptances per run) and the flexible rule's negative-reduction bookkeeping.
void beginMeritRun(QBX_context *kc);

// Predicted reduction for the step stepD scaled by stepScale; chooses meritPenaltyTrial and, under
// the flexible rule, meritPenaltyHigh; clears meritStepUsable when the step cannot be accepted.
void computeModelReduction(QBX_context *kc);
// Slack reset at the trial point (first without, then if needed with the merit test) followed by
// computeActualReduction.
void evalTrialMerit(QBX_context *kc);
// Merit values at the current and trial point, the actual reduction and the penalty safeguards.
void computeActualReduction(QBX_context *kc);
// reductionRatio (and the flexible rule's ratios and bookkeeping).
void computeReductionRatio(QBX_context *kc);
// Flexible rule after an accepted step: moves the lower penalty toward its candidate.
void updateFlexPenalty(QBX_context *kc);
