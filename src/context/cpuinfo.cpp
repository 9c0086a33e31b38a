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

// The cpuid part of the record. Every cpuid leaves a virtual machine for its host (microseconds
// each), and the answers never change while the process runs: they are read once per process
// and copied into each context's record (a child of a parallel run makes one too).
static QBX_cpuinfo readCpuid(void) {
  QBX_cpuinfo r;
  memset(&r, 0, sizeof r);
  QBX_cpuinfo *info = &r;
  int a, b, c, d;
  cpuidQuery(nullptr, 0, 0, 0, &a, &b, &c, &d);
  memcpy(info->cpuVendor + 0, &b, 4);
  memcpy(info->cpuVendor + 4, &d, 4);
  memcpy(info->cpuVendor + 8, &c, 4);
  info->cpuVendor[12] = '\0';
  info->isIntel = static_cast<unsigned>(c) == kVendorIntelEcx;
  info->isAMD = static_cast<unsigned>(c) == kVendorAmdEcx;

  cpuidQuery(nullptr, 0, 1, 0, &a, &b, &c, &d);
  info->hasHTT = bit(d, 28);
  info->hasSSE = bit(d, 25);
  info->hasSSE2 = bit(d, 26);
  info->hasSSE3 = bit(c, 0);
  info->hasSSE41 = bit(c, 19);
  info->hasSSE42 = bit(c, 20);
  info->hasAVX = bit(c, 28);

  cpuidQuery(nullptr, 0, 7, 0, &a, &b, &c, &d);
  info->hasAVX2 = bit(b, 5);

  for (unsigned k = 0; k < 3; ++k) {
    int regs[4];
    cpuidQuery(nullptr, 0, 0x80000002u + k, 0, &regs[0], &regs[1], &regs[2], &regs[3]);
    memcpy(info->cpuModel + 16 * k, regs, 16);
  }
  info->cpuModel[48] = '\0';
  return r;
}

int fillCpuInfo(QBX_cpuinfo *info) {
  static const QBX_cpuinfo once = readCpuid();  // initialised once, safely across threads
  const int branch = info->cbwrBranch;
  *info = once;
  info->cbwrBranch = branch;
  info->numProcs = omp_get_num_procs();
  return info->numProcs;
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
