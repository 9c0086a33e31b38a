// Debug files of the algorithms (debug 1 with a positive outlev): the records of the set of trace
// files of a barrier run and of an active-set/SQP run, and the timing reports that close them.
// The writers of the files: barrier/debug_files.h.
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
