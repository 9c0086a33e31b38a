// Debug files of the algorithms (debug 1 with a positive outlev): one set of trace files for a
// barrier run and one for an active-set/SQP run, and the timing reports that close them.
#pragma once

#include <stdio.h>

#include "context/context.h"

enum {
  QBX_IPDBG_SUMMARY = 0,
  QBX_IPDBG_STEP,
  QBX_IPDBG_BARRIER,
  QBX_IPDBG_NORMAL,
  QBX_IPDBG_TANGENTIAL,
  QBX_IPDBG_DIRECT,
  QBX_IPDBG_PROFILE,
  QBX_IPDBG_COUNT
};
enum {
  QBX_ASDBG_SUMMARY = 0,
  QBX_ASDBG_STEP,
  QBX_ASDBG_LP,
  QBX_ASDBG_EQP,
  QBX_ASDBG_ACTSET,
  QBX_ASDBG_PROFILE,
  QBX_ASDBG_COUNT
};

// Open streams of a barrier run, in slot order (the direct slot only for the Direct algorithm).
struct fpdebugIP {
  FILE *files[QBX_IPDBG_COUNT];
};
// Open streams of an active-set run, in slot order.
struct fpdebugAS {
  FILE *files[QBX_ASDBG_COUNT];
};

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

// Closing reports: the profile of the run, then every stream is closed and the record freed.
// Each does nothing unless debug is 1, outlev is positive and the record exists.
void printBarrierTiming(QBX_context *ctx);
void printActiveSetTiming(QBX_context *ctx);
// The same texts into a given stream, testing nothing and closing nothing.
void writeBarrierTimingTo(QBX_context *ctx, FILE *f);
void writeActiveSetTimingTo(QBX_context *ctx, FILE *profile, FILE *lpFile);
// Common timing lines and the CPU block.
struct QBX_cpuinfo;
void printTotalTiming(QBX_context *ctx, FILE *f);
void printCpuInfo(QBX_context *ctx, const QBX_cpuinfo *info, FILE *f);

// Closes and frees whatever debug-file records the context still holds (a run that ended by a
// jump leaves them open); no report is written.
void closeDebugFileSets(QBX_context *ctx);
