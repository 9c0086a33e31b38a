// The closing report of a mixed-integer solve: the "EXIT: " lines of its return code, the
// "Final Statistics for MIP" block (gap, node and subproblem counts, cut counts, times), the
// optional constraint and solution vectors, the MINLP timing block in the debug file and the line
// of the CSV statistics file.
#pragma once

#include "context/context.h"

struct CUTS_familyStats;
struct MINLP_run;

// Prints the "EXIT: " text of a mixed-integer return code (misqp: the MISQP method ran; obj: the
// objective reached, which a MISQP run that ended with code 0 reports as the bound its estimate
// satisfies).
void MINLPprintExitText(QBX_context *ctx, int code, int misqp, double obj);

// The whole report. run may be null (nothing was searched: no incumbent, no counts); cutStats
// (the four cut families, knapsack first) may be null (no cut was counted). x (n), lambda and c
// (m) are the final point's arrays; obj its objective.
void printFinalStats(QBX_context *ctx, const MINLP_run *run, const CUTS_familyStats *cutStats, int code,
                     const double *x, const double *lambda, const double *c, double obj);
