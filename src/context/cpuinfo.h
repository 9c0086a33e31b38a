// Description of the processor the solve runs on, read with the cpuid instruction. One record
// per context, made at the first solve by initThreading and kept until QBX_free. The record is
// made empty (the processor count is stored only when automatic threading asks for it); the
// cpuid part and the count are filled in when something reads the record (completeCpuInfo),
// since cpuid is slow under a virtual machine, the count costs a system call, and most runs
// never look.
#pragma once

#include "context/context.h"

struct QBX_cpuinfo {
  char cpuVendor[13];  // leaf 0: EBX, EDX, ECX as text
  char cpuModel[49];   // brand string of leaves 0x80000002..0x80000004
  int cbwrBranch;      // reproducibility branch the math library would choose, capped at 10
  int numProcs;        // processor count from the OpenMP runtime
  int isIntel, isAMD;  // vendor ends in "ntel" / "cAMD"
  int hasHTT, hasSSE, hasSSE2;            // leaf 1 EDX bits 28, 25, 26
  int hasSSE3, hasSSE41, hasSSE42, hasAVX;  // leaf 1 ECX bits 0, 19, 20, 28
  int hasAVX2;                            // leaf 7 subleaf 0 EBX bit 5
  int cpuidRead;                          // 1 once the fields from vendor to hasAVX2 are filled
};

// Runs cpuid for (leaf, subleaf) and stores EAX, EBX, ECX, EDX; a leaf the processor does not
// have gives zeros. The context argument and the second argument are not used. Returns 0.
int cpuidQuery(QBX_context *ctx, int unused, unsigned leaf, unsigned subleaf, int *eax, int *ebx, int *ecx,
               int *edx);

// Fills a caller's record (everything but cbwrBranch) and returns the processor count.
int fillCpuInfo(QBX_cpuinfo *info);

// Fills the cpuid part of a record made without it (cpuidRead 0), keeping its branch and its
// processor count, which is asked for only when the record has none (0).
void completeCpuInfo(QBX_cpuinfo *info);

// 1 when the processor's vendor text ends in "ntel" (Intel) or "cAMD" (AMD), else 0.
int isIntelCpu(void);
int isAmdCpu(void);

// Prints the processor description, queried afresh, through the context's message routine.
void printCpuReport(QBX_context *ctx);
