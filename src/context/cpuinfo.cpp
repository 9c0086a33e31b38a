#include "context/cpuinfo.h"

#include <cpuid.h>
#include <omp.h>
#include <string.h>

#include "context/messages.h"

// Vendor text ECX words: "ntel" of "GenuineIntel", "cAMD" of "AuthenticAMD".
static const unsigned kVendorIntelEcx = 0x6c65746eu;
static const unsigned kVendorAmdEcx = 0x444d4163u;

int cpuidQuery(QBX_context *, int, unsigned leaf, unsigned subleaf, int *eax, int *ebx, int *ecx, int *edx) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid_count checks the leaf against the highest one of its range and leaves the
  // outputs alone when the processor does not have it.
  if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) == 0) a = b = c = d = 0;
  *eax = static_cast<int>(a);
  *ebx = static_cast<int>(b);
  *ecx = static_cast<int>(c);
  *edx = static_cast<int>(d);
  return 0;
}

static unsigned vendorEcx(void) {
  int a, b, c, d;
  cpuidQuery(nullptr, 0, 0, 0, &a, &b, &c, &d);
  return static_cast<unsigned>(c);
}

static int bit(int word, int k) { return (static_cast<unsigned>(word) >> k) & 1u; }

// One cpuid instruction for (leaf, subleaf), the caller having checked the leaf against the
// highest one of its range (__get_cpuid_count would ask for that highest leaf again each time).
static void cpuidLeaf(unsigned leaf, unsigned subleaf, int regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  regs[0] = static_cast<int>(a);
  regs[1] = static_cast<int>(b);
  regs[2] = static_cast<int>(c);
  regs[3] = static_cast<int>(d);
}

// The cpuid part of the record. Every cpuid leaves a virtual machine for its host (several
// microseconds each), and the answers never change while the process runs: they are read once
// per process, one instruction per leaf, and copied into a record when it is first needed.
static QBX_cpuinfo readCpuid(void) {
  QBX_cpuinfo r;
  memset(&r, 0, sizeof r);
  QBX_cpuinfo *info = &r;
  info->cpuidRead = 1;
  int regs[4] = {0, 0, 0, 0};
  cpuidLeaf(0, 0, regs);  // x86-64 always has cpuid
  const unsigned maxBasic = static_cast<unsigned>(regs[0]);
  if (maxBasic == 0) return r;  // no leaf beyond 0: everything stays zero, as cpuidQuery gives
  int b = regs[1], c = regs[2], d = regs[3];
  memcpy(info->cpuVendor + 0, &b, 4);
  memcpy(info->cpuVendor + 4, &d, 4);
  memcpy(info->cpuVendor + 8, &c, 4);
  info->cpuVendor[12] = '\0';
  info->isIntel = static_cast<unsigned>(c) == kVendorIntelEcx;
  info->isAMD = static_cast<unsigned>(c) == kVendorAmdEcx;

  if (maxBasic >= 1) {
    cpuidLeaf(1, 0, regs);
    c = regs[2];
    d = regs[3];
    info->hasHTT = bit(d, 28);
    info->hasSSE = bit(d, 25);
    info->hasSSE2 = bit(d, 26);
    info->hasSSE3 = bit(c, 0);
    info->hasSSE41 = bit(c, 19);
    info->hasSSE42 = bit(c, 20);
    info->hasAVX = bit(c, 28);
  }

  if (maxBasic >= 7) {
    cpuidLeaf(7, 0, regs);
    info->hasAVX2 = bit(regs[1], 5);
  }

  cpuidLeaf(0x80000000u, 0, regs);
  const unsigned maxExtended = static_cast<unsigned>(regs[0]);
  for (unsigned k = 0; k < 3; ++k) {
    int words[4] = {0, 0, 0, 0};
    if (maxExtended >= 0x80000002u + k) cpuidLeaf(0x80000002u + k, 0, words);
    memcpy(info->cpuModel + 16 * k, words, 16);
  }
  info->cpuModel[48] = '\0';
  return r;
}

static const QBX_cpuinfo &processCpuid(void) {
  static const QBX_cpuinfo once = readCpuid();  // initialised once, safely across threads
  return once;
}

int fillCpuInfo(QBX_cpuinfo *info) {
  const int branch = info->cbwrBranch;
  *info = processCpuid();
  info->cbwrBranch = branch;
  info->numProcs = omp_get_num_procs();
  return info->numProcs;
}

void completeCpuInfo(QBX_cpuinfo *info) {
  if (info->cpuidRead == 0) {
    const int branch = info->cbwrBranch, procs = info->numProcs;
    *info = processCpuid();
    info->cbwrBranch = branch;
    info->numProcs = procs;
  }
  if (info->numProcs == 0) info->numProcs = omp_get_num_procs();
}

int isIntelCpu(void) { return vendorEcx() == kVendorIntelEcx ? 1 : 0; }

int isAmdCpu(void) { return vendorEcx() == kVendorAmdEcx ? 1 : 0; }

void printCpuReport(QBX_context *ctx) {
  QBX_cpuinfo info;
  memset(&info, 0, sizeof info);
  fillCpuInfo(&info);
  printMessage(ctx, "---------------------------------------\n");
  printMessage(ctx, "CPU Information\n");
  printMessage(ctx, "vendor: %s\n", info.cpuVendor);
  printMessage(ctx, "model:  %s\n", info.cpuModel);
  printMessage(ctx, "Number of processors = %d\n", info.numProcs);
  printMessage(ctx, "Hyper threaded: %d\n", info.hasHTT);
  printMessage(ctx, "SSE:    %d\n", info.hasSSE);
  printMessage(ctx, "SSE2:   %d\n", info.hasSSE2);
  printMessage(ctx, "SSE3:   %d\n", info.hasSSE3);
  printMessage(ctx, "SSE41:  %d\n", info.hasSSE41);
  printMessage(ctx, "SSE42:  %d\n", info.hasSSE42);
  printMessage(ctx, "AVX:    %d\n", info.hasAVX);
  printMessage(ctx, "AVX2:   %d\n", info.hasAVX2);
  printMessage(ctx, "---------------------------------------\n");
}
