// Writers of the algorithms' debug files (debug 1 with a positive outlev): opening, headers and
// iteration lines of the barrier and active-set/SQP runs. The records and the closing timing
// reports: context/debug_files.h.
#pragma once

#include "context/context.h"
#include "context/debug_files.h"

// File names of the slots.
extern const char *const kBarrierDebugFileNames[QBX_IPDBG_COUNT];
extern const char *const kActiveSetDebugFileNames[QBX_ASDBG_COUNT];

// 1 on success or when there is nothing to do (debug not 1, or outlev 0); 0 on failure with
// the reason in returnCode (-503, -505).
int openBarrierDebugFiles(QBX_context *ctx);
int openActiveSetDebugFiles(QBX_context *ctx);

void writeBarrierDebugHeaders(QBX_context *ctx, fpdebugIP *rec, int iter, double obj, double feasError, double mu,
                              double trustRadius, double nu, double barrierObj, const double *barResid,
                              int residLen);
void writeBarrierDebugIter(QBX_context *ctx, fpdebugIP *rec);
void writeActiveSetDebugHeaders(QBX_context *ctx, fpdebugAS *rec, int iter, double obj, double feasError,
                                double nu);
void writeActiveSetDebugIter(QBX_context *ctx, fpdebugAS *rec);

// Code tables of the debug lines.
const char *normalStepTypeCode(int type);      // 1..10, else "UNKN"
const char *tangentialTermCode(int code);      // 1..8, else "UNKN"
const char *eqpStepTypeCode(int byCG, int type);

// Closes and frees whatever debug-file records the context still holds (a run that ended by a
// jump leaves them open); no report is written.
void closeDebugFileSets(QBX_context *ctx);
