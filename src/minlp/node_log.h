// The progress table of the mixed-integer solve: its header, one line per processed node (every
// mip_outinterval-th node and every node with an integral relaxation), the special lines of
// infeasible, unbounded and failed subproblems, the line of a point found by rounding and the
// warning when the incumbent beats the bound that should limit it. Lines go to the context's
// message routine and, while the MINLP debug file is open, into it inside a framed block.
// mip_outlevel 1 prints wide numbers; 2 and above narrower ones and the elapsed real time of the
// mixed-integer solve.
#pragma once

#include "context/context.h"

struct MINLP_run;

// Kind markers of a branch-and-bound line.
enum { MINLP_LOG_PLAIN = 0, MINLP_LOG_PRUNED = 1, MINLP_LOG_FIXED_INT = 2, MINLP_LOG_FORCED = 3 };

void MINLPprintHeader(QBX_context *ctx, int outlevel);
// A root line of the run driver (0 active nodes), marked '*' when iinf is 0.
void MINLPprintNodeLine(MINLP_run *run, int outlevel, int iinf, double obj);
// The final line of the run driver: '*' and iinf 0.
void MINLPprintFinalLine(MINLP_run *run, int outlevel, double obj);
// A line of the branch-and-bound loop at mip_outlevel: iinf -1 when not counted, rc the code of
// the node's last subproblem solve, type one of the kind markers above.
void BBprintNodeLine(MINLP_run *run, int iinf, int rc, int type, double obj);
// The line of a point found by the rounding heuristic (message routine only).
void MINLPprintRoundingLine(MINLP_run *run, int outlevel, double obj);
// Prints text and, with the debug flag positive, writes it into the debug file in a framed block.
void MINLPlogLine(MINLP_run *run, const char *text);
